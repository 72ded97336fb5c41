/*
 * Carries a page's call to the module or own command that answers it. dispatch checks access
 * first, then moves the call and its Responder on to the handler, which may keep the Responder and
 * answer later. An empty deliver_ marks a Responder as answered or moved from, and this is what
 * keeps the answer single.
 */
#include "shell/channel.hpp"

#include <utility>

#include "shell/access.hpp"

namespace qorv_vantora::shell {

Responder::Responder(Deliver deliver) : deliver_(std::move(deliver)) {}

// A moved-from std::function may still hold its target, so the source is emptied explicitly;
// otherwise its destructor could answer the call too.
Responder::Responder(Responder&& other) noexcept : deliver_(std::exchange(other.deliver_, nullptr)) {}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    // The call this responder held must not be left waiting.
    reject(std::string(kDroppedAnswer));
    deliver_ = std::exchange(other.deliver_, nullptr);
  }
  return *this;
}

// Does nothing when an answer was given or the responder was moved away, as deliver_ is empty
// then.
Responder::~Responder() {
  reject(std::string(kDroppedAnswer));
}

// deliver_ is emptied before the callback runs, so a second answer made from inside the callback
// finds nothing to call.
void Responder::resolve(std::string json) {
  if (auto deliver = std::exchange(deliver_, nullptr)) deliver(true, std::move(json));
}

void Responder::reject(std::string message) {
  if (auto deliver = std::exchange(deliver_, nullptr)) deliver(false, std::move(message));
}

std::string command_not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

Dispatcher::Dispatcher(const acl::Manifest& manifest, OwnCommands own)
    : manifest_(manifest), own_(std::move(own)) {}

void Dispatcher::add(std::unique_ptr<Module> module) {
  const std::string name(module->name());
  modules_.insert_or_assign(name, std::move(module));
}

void Dispatcher::set_own_commands(OwnCommands own) {
  own_ = std::move(own);
}

void Dispatcher::dispatch(Call call, Responder responder) const {
  if (acl::is_checked(manifest_, call.command)) {
    const auto& s = call.source;
    if (auto admitted = acl::check_access(manifest_, call.command, s.window, s.webview, s.origin);
        !admitted) {
      responder.reject(admitted.error().message());
      return;
    }
  }
  constexpr std::string_view kPlugin = "plugin:";
  if (!call.command.starts_with(kPlugin)) {
    if (!own_) {
      responder.reject(command_not_found(call.command));
      return;
    }
    own_(std::move(call), std::move(responder));
    return;
  }
  const std::string_view rest = std::string_view(call.command).substr(kPlugin.size());
  // For "plugin:opener|open_url" the bar is at 6 in `rest`, giving module "opener" and command
  // "open_url". A name without a bar is answered as not found.
  const size_t bar = rest.find('|');
  const auto module = bar == std::string_view::npos ? modules_.end() : modules_.find(rest.substr(0, bar));
  if (module == modules_.end()) {
    responder.reject(command_not_found(call.command));
    return;
  }
  // The command name outlives the move of the call into the module.
  const std::string command(rest.substr(bar + 1));
  module->second->call(command, std::move(call), std::move(responder));
}

std::optional<uint64_t> parse_channel_ref(std::string_view text) {
  if (!text.starts_with(kChannelPrefix)) return std::nullopt;
  text.remove_prefix(kChannelPrefix.size());
  // Fifteen digits at most keep the sum below 10^15, so the multiplication in the loop cannot
  // overflow 64 bits.
  if (text.empty() || text.size() > 15) return std::nullopt;
  uint64_t id = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    id = id * 10 + static_cast<uint64_t>(c - '0');
  }
  return id;
}

}  // namespace qorv_vantora::shell
