#pragma once
// The command channel between the page and the native side, independent of the web view that
// carries it. A call from the page names a command and carries JSON arguments; it is answered
// exactly once, with a JSON value or a plain error text, through its Responder. Module commands
// ("plugin:<module>|<command>") are held against the permission manifest before a module sees
// them; every other name goes to the program's own command table.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/manifest.hpp"

namespace qorv_vantora::shell {

// Who called: the window and web view labels and the origin of the calling page.
struct CallSource {
  std::string window;
  std::string webview;
  acl::Origin origin;
};

// The way back to the page that made a call, beyond the call's one answer: events for whoever
// listens, and messages on a channel the page created and passed among the arguments. Both may be
// sent from any thread; whatever the page can no longer receive (it was left, it is loading) is
// dropped.
class PageSink {
 public:
  virtual ~PageSink() = default;
  virtual void emit(std::string_view event, std::string_view json_payload) = 0;
  virtual void send(uint64_t channel_id, std::string_view json_message) = 0;
};

struct Call {
  std::string command;    // the full name as called
  std::string args_json;  // a JSON object ("{}" when the page passed none)
  CallSource source;
  std::shared_ptr<PageSink> page;  // null where no page made the call (tests)
  // The page passed raw bytes (an ArrayBuffer or a typed array) instead of an argument object.
  // Nothing takes bytes, so only the fact travels; `args_json` is "{}" then.
  bool bytes_payload = false;
};

// A channel travels among the arguments as this text followed by its id in decimal.
inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";
// The channel id of an argument text, if it is a channel reference.
std::optional<uint64_t> parse_channel_ref(std::string_view text);

// The one answer of one call. Move-only; may be answered from any thread (the carrier hands the
// answer to the main thread). Dropped unanswered, it rejects the call, so the page never waits
// for an answer that cannot come.
class Responder {
 public:
  // Receives the answer once: ok with a JSON value, or not ok with an error text.
  using Deliver = std::function<void(bool ok, std::string payload)>;

  explicit Responder(Deliver deliver);
  Responder(Responder&&) noexcept;
  Responder& operator=(Responder&&) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  // The first answer goes to the caller; any later one is dropped.
  void resolve(std::string json);
  void reject(std::string message);

 private:
  Deliver deliver_;
};

// The text a call gets when its responder was dropped unanswered.
inline constexpr std::string_view kDroppedAnswer = "the command ended without an answer";

// One built-in module of the shell ("dialog", "notification", "opener", ...). The module name is
// the manifest's module key without "core:".
class Module {
 public:
  virtual ~Module() = default;
  virtual std::string_view name() const = 0;
  // Runs `command` (the part after "|"), already admitted by the manifest. An unknown command is
  // rejected with "Command {full name} not found".
  virtual void call(std::string_view command, Call call, Responder responder) = 0;
};

// The program's own commands: every call whose name does not begin with "plugin:".
using OwnCommands = std::function<void(Call call, Responder responder)>;

// Routes calls: module commands through the access check to their module, the rest to the own
// command table ("Command {name} not found" while there is none).
class Dispatcher {
 public:
  Dispatcher(const acl::Manifest& manifest, OwnCommands own = {});
  // A module registered under a name already taken replaces the earlier one.
  void add(std::unique_ptr<Module> module);
  void set_own_commands(OwnCommands own);
  // Answers through `responder`, here or later.
  void dispatch(Call call, Responder responder) const;

 private:
  const acl::Manifest& manifest_;
  OwnCommands own_;
  std::map<std::string, std::unique_ptr<Module>, std::less<>> modules_;
};

// Texts the page receives for calls that reach nothing.
std::string command_not_found(std::string_view name);

}  // namespace qorv_vantora::shell
