// The updater module against the test backend's update endpoint: what check offers, what an
// install puts in place of the executable, what it refuses, its progress events, and its limits.
// Update files are signed with the real minisign tool; the module trusts the tests' key.

#include <elf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "build_info.hpp"
#include "core/http.hpp"
#include "core/json.hpp"
#include "engine/api.hpp"
#include "modules/child.hpp"
#include "shell/linux/modules.hpp"
#include "shell/linux/program_header.hpp"
#include "support/backend/fake_backend.hpp"
#include "support/test_support.hpp"
#include "updater/signing.hpp"

namespace qorv_vantora::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// What stands in for the installed program. It is a shell script, not ELF, so an installed update
// can't be mistaken for it, and reading it back unchanged shows that nothing was installed.
constexpr std::string_view kOldBuild = "#!/bin/sh\necho old build\n";
// Bounds the wait in finish(), so a call that gets no answer fails its test instead of hanging the
// run.
constexpr auto kAnswerLimit = std::chrono::seconds(60);

// The defaults are what finish() returns when no answer came: not ok, with an empty payload.
struct Answered {
  bool ok = false;
  std::string payload;
};

// Keeps the messages sent on each channel.
class RecordingPage : public shell::PageSink {
 public:
  // Dropped, since the tests look at channel messages alone.
  void emit(std::string_view, std::string_view) override {}
  // The module may send from another thread while the test reads, so both sides take the lock.
  void send(uint64_t channel, std::string_view message) override {
    std::lock_guard lock(mutex_);
    messages_.emplace_back(channel, message);
  }
  // Returns copies in order of arrival, so the caller can walk them without holding the lock.
  std::vector<std::string> on(uint64_t channel) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [c, m] : messages_) {
      if (c == channel) out.push_back(m);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<uint64_t, std::string>> messages_;
};

// A call as the channel makes it; the answer may come from another thread.
std::future<Answered> start_call(shell::Module& module, const std::string& command, std::string args,
                                 std::shared_ptr<shell::PageSink> page = nullptr) {
  // Shared because the callback may run after this function has returned. A promise can't be
  // copied, but the pointer to it can be.
  auto answered = std::make_shared<std::promise<Answered>>();
  auto future = answered->get_future();
  shell::Call call;
  call.command = "plugin:updater|" + command;
  call.args_json = std::move(args);
  call.source = {"main", "main", shell::acl::Origin::stored()};
  call.page = std::move(page);
  // set_value throws on a second call for the same promise, so this also relies on the module
  // answering a call just once.
  module.call(command, std::move(call), shell::Responder([answered](bool ok, std::string payload) {
                answered->set_value({ok, std::move(payload)});
              }));
  return future;
}

Answered finish(std::future<Answered> future) {
  // A timeout is recorded as a failure without ending the test function. The caller goes on with
  // an empty answer, and its own checks on `ok` or the payload report the rest.
  if (future.wait_for(kAnswerLimit) != std::future_status::ready) {
    ADD_FAILURE() << "no answer";
    return {};
  }
  return future.get();
}

Answered call(shell::Module& module, const std::string& command, std::string args = "{}",
              std::shared_ptr<shell::PageSink> page = nullptr) {
  return finish(start_call(module, command, std::move(args), std::move(page)));
}

// With the error code given, a folder that does not exist yields an empty list instead of
// throwing, so "empty" and "absent" look the same here. The order of names is unspecified; the
// tests expect one name at most, so they need no sorting.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  return names;
}

// The number between `prefix` and `suffix` that make up all of `text`, if they do.
std::optional<std::string> number_in(std::string_view text, std::string_view prefix,
                                     std::string_view suffix) {
  // The `<=` asks for at least one character between the two parts. It also rules out a text in
  // which prefix and suffix overlap, for which the length computed below would wrap around.
  if (!text.starts_with(prefix) || !text.ends_with(suffix) || text.size() <= prefix.size() + suffix.size())
    return std::nullopt;
  const std::string_view digits = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
  if (digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  return std::string(digits);
}

// The id of a check's answer {"id":N,...}.
std::string id_of(const Answered& offer) {
  const std::string_view payload = offer.payload;
  // Cuts the payload just after its first comma: {"id":2,"version":... becomes {"id":2, and gives
  // "2". Without a comma, as in "null", find gives npos, npos + 1 wraps to 0, and the empty text
  // is reported as no offer.
  const auto id = number_in(payload.substr(0, payload.find(',') + 1), R"({"id":)", ",");
  if (!id) ADD_FAILURE() << "not an offer: " << offer.payload;
  // After the failure is recorded, "0" keeps the caller's next JSON well formed.
  return id.value_or("0");
}

// Waits until `done` holds, at most `limit`.
template <class Fn>
bool eventually(Fn done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  // The steady clock is not moved by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the deadline, so it runs at least once however short the limit
  // is.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Gives each test a temporary folder with an installed program in it, and helpers that sign a
// file, serve it and have a module offer it. The usual path is sign() and serve(), then offered(),
// which runs the check and returns the id that the install commands need.
class UpdaterModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Drops rules and recorded requests left from before, since several tests look at the whole
    // list of requests.
    backend().reset();
    fs::create_directories(app_dir_);
    write_file(executable(), kOldBuild);
    // The install test expects the same mode on the file that replaces this one.
    fs::permissions(executable(), fs::perms(0755));
  }

  fs::path executable() const { return app_dir_ / "qorv-vantora"; }
  // SetUp does not create this folder. Until something does, entries() reports it as empty.
  fs::path download_dir() const { return tmp_ / "cache/org.qorv.vantora"; }
  // The module fills in the two placeholders; check_path() is the path that results.
  std::string endpoint() const {
    return backend().https_base() + "/api/updater/{{target}}/{{current_version}}";
  }
  // Must agree with options(): 0.3.0 is its current_version, and "linux" is the target it leaves
  // at the default.
  static std::string check_path() { return "/api/updater/linux/0.3.0"; }

  linux_desktop::UpdaterOptions options() const {
    linux_desktop::UpdaterOptions o{
        .settings = {.endpoints = {endpoint()}, .pubkey = QV_TEST_UPDATE_PUBKEY},
        .current_version = "0.3.0",
        .platform = linux_desktop::updater_platform(),
        .http = api::http_config(),
        .executable = executable(),
        .download_dir = download_dir(),
    };
    // The backend's certificate comes from its own authority, so HTTPS requests to it fail unless
    // that root is given.
    o.http.roots_pem = backend().ca_pem();
    return o;
  }

  // Serves `file` at a path of its own (with further rule fields, JSON) and gives its URL.
  std::string serve(std::string_view file, const std::string& extra = "") {
    // The number keeps files and URLs apart within a test. It starts at 1, and a test may name a
    // file by it.
    const std::string name = "update-" + std::to_string(++served_) + ".gz";
    write_file(tmp_ / name, file);
    // `extra` is pasted in just before the closing brace, so it has to be empty or start with a
    // comma.
    backend().add_rule(R"({"method":"GET","path":"/updates/)" + name + R"(","status":200,"file":")" +
                       (tmp_ / name).string() + "\"" + extra + "}");
    return backend().https_base() + "/updates/" + name;
  }

  // The endpoint offers version 0.4.0 with this download once.
  void offer(const std::string& url, const std::string& signature_file) {
    // The manifest carries the whole signature file in base64, comment lines included.
    backend().add_rule(R"({"method":"GET","path":")" + check_path() +
                       R"(","status":200,"body":{"version":"0.4.0","notes":"Fixes","url":")" + url +
                       R"(","signature":")" + base64(signature_file) + R"("}})");
  }

  // The signature file of `file` by `key`.
  std::string sign(std::string_view file, const fs::path& key = trusted_key(), const SignOptions& o = {}) {
    // Signing works on a copy of its own, apart from the one serve() writes, so a test can sign
    // one content and serve another.
    const fs::path path = tmp_ / ("signed-" + std::to_string(++signed_) + ".gz");
    write_file(path, file);
    return minisign(path, key, o);
  }

  // The module offers an update whose download is `served` and whose signature is `signature_file`;
  // gives the offer's id.
  std::string offered(shell::Module& module, const std::string& url, const std::string& signature_file) {
    // The rule has to be in place before the check that uses it up. The id returned belongs to
    // this module instance; another one counts its offers from 1 again.
    offer(url, signature_file);
    const Answered offer = call(module, "check");
    EXPECT_TRUE(offer.ok) << offer.payload;
    return id_of(offer);
  }

  void expect_unchanged() const {
    // A failed install must leave the old program in place, and the full folder listings below
    // also catch temporary files left behind. A file without a name does not show in a listing;
    // tests that care about those look through /proc/self/fd.
    EXPECT_EQ(read_file(executable()), kOldBuild);
    EXPECT_EQ(entries(app_dir_), std::vector<std::string>{"qorv-vantora"}) << "nothing beside the executable";
    EXPECT_EQ(entries(download_dir()), std::vector<std::string>{}) << "no named download";
  }

  // Declared before app_dir_, whose initializer uses it; members are initialized in the order of
  // declaration.
  TempDir tmp_;
  fs::path app_dir_ = tmp_ / "app";
  int served_ = 0;
  int signed_ = 0;
};

TEST_F(UpdaterModuleTest, CheckAnswersNullOrTheOfferedUpdate) {
  // Nothing is fetched from this address during a check. Nor is the signature judged yet: one this
  // short can't be a signature file, and the update is offered all the same.
  const std::string download = R"(,"url":"https://127.0.0.1:1/a.gz","signature":"c2ln")";
  struct Case {
    const char* what;
    // Pasted between the rule's path and its closing brace, so it starts without a comma.
    std::string rule;  // the answer's fields; none: the endpoint's own 204
    bool ok;
    // Compared in full. For the answer that is not JSON, the text {"version": is 11 characters
    // long, hence column 11. The long answer of 300 characters is quoted up to 200 and ends in an
    // ellipsis.
    std::string answer;
  } cases[] = {
      {"no update", "", true, "null"},
      {"a newer version",
       R"("status":200,"body":{"version":"0.4.0","notes":"Fixes","pub_date":"2024-05-01T12:00:00Z")" +
           download + "}",
       true, R"({"id":1,"version":"0.4.0","body":"Fixes","date":"2024-05-01T12:00:00Z"})"},
      {"a newer version without notes", R"("status":200,"body":{"version":"v0.3.1")" + download + "}", true,
       R"({"id":2,"version":"0.3.1","body":null,"date":null})"},
      {"the same version", R"("status":200,"body":{"version":"0.3.0")" + download + "}", true, "null"},
      {"an older version", R"("status":200,"body":{"version":"0.2.0")" + download + "}", true, "null"},
      {"not JSON", R"("status":200,"body":"{\"version\":")", false,
       "invalid update manifest: EOF while parsing an object at line 1 column 11"},
      {"no download for this machine",
       R"("status":200,"body":{"version":"0.4.0","platforms":{"darwin-aarch64":{"url":"https://u.test/a","signature":"c2ln"}}})",
       false, "no update for " + linux_desktop::updater_platform()},
      {"a server error", R"("status":500,"body":"database unavailable")", false,
       "update check failed: 500 Internal Server Error: database unavailable"},
      {"not found", R"("status":404)", false, "update check failed: 404 Not Found"},
      {"a long answer", R"("status":502,"body":")" + std::string(300, 'x') + "\"", false,
       "update check failed: 502 Bad Gateway: " + std::string(200, 'x') + "…"},
  };
  // One module runs through all the cases and its ids count on: the first offer gets 1, the next
  // 2, and answers of null use none up. Reordering the cases changes the expected ids.
  auto module = linux_desktop::make_updater_module(options());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the previous case's rule and request, so that the single request expected below is
    // this case's own.
    backend().reset();
    if (!c.rule.empty())
      backend().add_rule(R"({"method":"GET","path":")" + check_path() + "\"," + c.rule + "}");
    const Answered answer = call(*module, "check");
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_EQ(answer.payload, c.answer);
    // One request, with the target and the running version in its path, by the API's client.
    const auto requests = backend().requests();
    // Fatal on a mismatch, because the lines below index the first request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, check_path());
    EXPECT_EQ(requests[0].scheme, "https");
    EXPECT_EQ(requests[0].header("user-agent"), build_info::kUserAgent);
  }
}

// A manifest over the limit of a body held in memory is not read, though it would offer an update.
TEST_F(UpdaterModuleTest, CheckReadsNoManifestOverTheLimit) {
  const uint64_t limit = http::kMaxBodyInMemory;
  const std::string head =
      R"({"version":"0.4.0","url":"https://127.0.0.1:1/a.gz","signature":"c2ln","notes":")";
  // Exactly one byte over the limit: the head, then limit + 1 - head - 2 filler characters, then
  // the two closing characters. The manifest is complete and valid, so its size is the one reason
  // to refuse it.
  const std::string manifest = head + std::string(limit + 1 - head.size() - 2, 'n') + "\"}";
  struct Case {
    const char* what;
    // A chunked answer declares no length, so the limit can take effect only while the body is
    // arriving.
    bool chunked;
    std::string cause;  // its start
  } cases[] = {
      {"by its length", false,
       "the body's Content-Length, " + std::to_string(limit + 1) + " bytes, is over the limit of " +
           std::to_string(limit) + " bytes"},
      {"as it arrives", true, "the body passed the limit of " + std::to_string(limit) + " bytes: "},
  };
  auto module = linux_desktop::make_updater_module(options());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The manifest is encoded as a JSON string, which makes the backend send it as plain text of
    // exactly that size.
    backend().add_rule(R"({"method":"GET","path":")" + check_path() + R"(","status":200,"chunked":)" +
                       (c.chunked ? "true" : "false") + R"(,"body":)" + json::to_json(manifest) + "}");
    const Answered answer = call(*module, "check");
    EXPECT_FALSE(answer.ok);
    EXPECT_THAT(answer.payload,
                StartsWith("update check failed: the answer could not be read to its end: " + c.cause));
  }
}

TEST_F(UpdaterModuleTest, InstallsAVerifiedUpdateAndReportsItsProgress) {
  // Large enough to arrive in several blocks, which the last check of the loop needs.
  const std::string new_build = program(noise(700'000, 7));
  const std::string file = gzip(new_build);
  struct Case {
    const char* what;
    SignOptions signing;
    bool chunked;
  } cases[] = {
      {"hashed signature, with a length", {}, false},
      {"legacy signature, without a length", {.legacy = true}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Puts the old program back, since the case before has replaced it.
    write_file(executable(), kOldBuild);
    auto module = linux_desktop::make_updater_module(options());
    const std::string url = serve(file, c.chunked ? R"(,"chunked":true)" : "");
    const std::string id = offered(*module, url, sign(file, trusted_key(), c.signing));
    auto page = std::make_shared<RecordingPage>();
    // The number after __CHANNEL__: is the channel the progress goes to, the one read back with
    // on(7) below.
    const Answered installed =
        call(*module, "download_and_install", R"({"id":)" + id + R"(,"on_event":"__CHANNEL__:7"})", page);
    ASSERT_TRUE(installed.ok) << installed.payload;
    EXPECT_EQ(installed.payload, "null");

    // Compared as a bool, so that a failure does not print two binaries of about 700 kB.
    EXPECT_TRUE(read_file(executable()) == new_build) << "the executable is the unpacked update";
    EXPECT_EQ(fs::status(executable()).permissions(), fs::perms(0755));
    EXPECT_EQ(entries(app_dir_), std::vector<std::string>{"qorv-vantora"});
    EXPECT_EQ(entries(download_dir()), std::vector<std::string>{});

    // "Started" with the announced length, a "Progress" for every block received, "Finished" once.
    const auto events = page->on(7);
    // One event of each kind at least. It is fatal because front() and back() on an empty list are
    // undefined.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), R"({"event":"Started","data":{"contentLength":)" +
                                  (c.chunked ? std::string("null") : std::to_string(file.size())) + "}}");
    EXPECT_EQ(events.back(), R"({"event":"Finished"})");
    // The block lengths have to add up to the packed file's size, not the unpacked program's,
    // since progress counts the bytes received.
    uint64_t received = 0;
    // Skips the first and last events, which are Started and Finished.
    for (size_t i = 1; i + 1 < events.size(); ++i) {
      const auto chunk = number_in(events[i], R"({"event":"Progress","data":{"chunkLength":)", "}}");
      ASSERT_TRUE(chunk) << events[i];
      received += std::stoull(*chunk);
    }
    EXPECT_EQ(received, file.size());
    // More than four events means Started, Finished and at least three blocks between them.
    EXPECT_GT(events.size(), 4u) << "several blocks";
  }
}

TEST_F(UpdaterModuleTest, WhatFailsItsCheckIsNotInstalled) {
  const std::string file = gzip(noise(300'000, 3));
  std::string flipped = file;
  // One flipped bit, well past the gzip header, leaves the size as it was, so the signature has to
  // catch it.
  flipped[flipped.size() / 3] ^= 0x01;
  std::string damaged_comment = sign(file);
  // The search text is 18 characters long, so this is the first character of the comment's own
  // text. The leading newline keeps the search from matching inside "untrusted comment: " on the
  // first line.
  const size_t comment = damaged_comment.find("\ntrusted comment: ") + 18;
  // A minisign file holds a second signature that covers the trusted comment. The update file's
  // own signature still matches here, so this case reaches that second check.
  damaged_comment[comment] ^= 0x01;
  const std::string not_gzip = "#!/bin/sh\necho not packed\n";
  // Signed and packed, but no program this machine runs.
  const std::string script = gzip("#!/bin/sh\necho new build\n");
  std::string elsewhere_build = program("new build");
  // Picks a machine that differs from the one the tests were built for: 183 (AArch64) on x86-64,
  // and 62 (x86-64) elsewhere. The rest of the header stays valid, so the machine number alone
  // causes the refusal.
  const bool on_x86_64 = elf_half(elsewhere_build, offsetof(Elf64_Ehdr, e_machine)) == EM_X86_64;
  set_elf_half(elsewhere_build, offsetof(Elf64_Ehdr, e_machine), on_x86_64 ? EM_AARCH64 : EM_X86_64);
  const std::string elsewhere = gzip(elsewhere_build);
  const std::string not_a_program = "the update is not a program for this machine: ";
  struct Case {
    const char* what;
    std::string served;  // the download's body
    std::string rule;    // further fields of its rule
    std::string signature_file;
    // How the error starts. For another key, for example, the text goes on with details that are
    // not fixed here.
    std::string error;
  } cases[] = {
      {"a flipped byte", flipped, "", sign(file), "the update file does not match its signature"},
      {"another key", file, "", sign(file, other_key()), "the update is signed with key "},
      {"a damaged trusted comment", file, "", damaged_comment,
       "the update's trusted comment does not match its signature"},
      {"a download that breaks off", file, R"(,"break_body":true)", sign(file),
       "update download failed: the answer broke off after " + std::to_string(file.size()) + " bytes"},
      {"a signed file that is not gzip", not_gzip, "", sign(not_gzip),
       "the update file is not valid gzip data"},
      {"a signed shell script", script, "", sign(script), not_a_program + "it is not an ELF file"},
      {"a signed program for another machine", elsewhere, "", sign(elsewhere),
       not_a_program + "it is built for " + (on_x86_64 ? "AArch64 (machine 183)" : "x86-64 (machine 62)")},
      {"no file there", "gone", R"(,"status":404)", sign(file),
       "update download failed: 404 Not Found: gone"},
      // Read only as far as the excerpt shown: an answer without end does not hold the download.
      {"an error answer without end", "busy ", R"(,"status":503,"endless":true)", sign(file),
       "update download failed: 503 Service Unavailable: busy busy busy"},
  };
  // Shared by all the cases, so each refusal must also leave the module ready for the next install
  // instead of still busy.
  auto module = linux_desktop::make_updater_module(options());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Files are numbered from 1 in the order of the cases, so the one signed by another key is
    // update-2.gz. The check after the loop relies on that name; a case put in front of it shifts
    // the number.
    const std::string url = serve(c.served, c.rule);
    const std::string id = offered(*module, url, c.signature_file);
    const Answered refused = call(*module, "download_and_install", R"({"id":)" + id + "}");
    ASSERT_FALSE(refused.ok);
    EXPECT_THAT(refused.payload, StartsWith(c.error));
    expect_unchanged();
  }
  // A signature by another key is refused before anything is fetched.
  for (const auto& r : backend().requests()) EXPECT_NE(r.path, "/updates/update-2.gz");
}

TEST_F(UpdaterModuleTest, OnlyAnOfferedUpdateIsInstalledAndDownloadAndInstallMayGoApart) {
  auto module = linux_desktop::make_updater_module(options());
  // Tried before anything has been offered. The third entry names an id that does not exist
  // either, yet the error is about the channel, so arguments are checked before the id is looked
  // up. In the second, {"id":"1" is 9 characters long, hence column 9.
  const std::pair<std::string, std::string> refused[] = {
      {R"({"id":99})", "no update with id 99 was offered"},
      {R"({"id":"1"})",
       "invalid args for command plugin:updater|download_and_install: invalid type: string \"1\", "
       "expected u64 at line 1 column 9"},
      {R"({"id":1,"on_event":"7"})",
       "invalid args for command plugin:updater|download_and_install: `on_event` is not a channel"},
  };
  for (const auto& [args, error] : refused) {
    const Answered answer = call(*module, "download_and_install", args);
    EXPECT_FALSE(answer.ok) << args;
    EXPECT_EQ(answer.payload, error);
  }
  EXPECT_EQ(call(*module, "uninstall").payload, "Command plugin:updater|uninstall not found");

  const std::string new_build = program("new build");
  const std::string file = gzip(new_build);
  const std::string id = offered(*module, serve(file), sign(file));
  // Refused for coming too early, but the offer stays valid: the download below uses the same id.
  const Answered install_first = call(*module, "install", R"({"id":)" + id + "}");
  EXPECT_EQ(install_first.payload, "the update with id " + id + " has not been downloaded");
  const Answered downloaded = call(*module, "download", R"({"id":)" + id + "}");
  ASSERT_TRUE(downloaded.ok) << downloaded.payload;
  EXPECT_EQ(read_file(executable()), kOldBuild) << "a download alone installs nothing";
  // Works from what the download before it has kept; the id ties the two commands together.
  const Answered installed = call(*module, "install", R"({"id":)" + id + "}");
  ASSERT_TRUE(installed.ok) << installed.payload;
  EXPECT_EQ(read_file(executable()), new_build);
  EXPECT_EQ(entries(app_dir_), std::vector<std::string>{"qorv-vantora"});
}

TEST_F(UpdaterModuleTest, ADownloadEndsWhenItStallsNotWhenItTakesLong) {
  // Must stay large after packing, since both the slow and the stalled download below depend on
  // the size.
  const std::string file = gzip(program(noise(400'000, 5)));
  const std::string signature_file = sign(file);

  // Slower than the whole-exchange limit, but never still: it is installed.
  auto short_limit = options();
  // Far shorter than the download will take. At 50,000 bytes every 300 ms, a file of about 400 kB
  // needs some 2.4 seconds.
  short_limit.http.timeout = std::chrono::seconds(1);
  auto slow = linux_desktop::make_updater_module(short_limit);
  const std::string id =
      offered(*slow, serve(file, R"(,"chunk_bytes":50000,"chunk_delay_ms":300)"), signature_file);
  const auto started = std::chrono::steady_clock::now();
  const Answered installed = call(*slow, "download_and_install", R"({"id":)" + id + "}");
  ASSERT_TRUE(installed.ok) << installed.payload;
  // Shows that the download really outlasted the limit; a faster one would prove nothing.
  EXPECT_GT(std::chrono::steady_clock::now() - started, short_limit.http.timeout);
  EXPECT_NE(read_file(executable()), kOldBuild);

  // The check keeps the whole-exchange limit.
  backend().add_rule(R"({"method":"GET","path":")" + check_path() + R"(","delay_ms":60000,"status":204})");
  // The answer is held back for 60 seconds, so the one-second limit ends the check first. Code 28
  // is curl's timeout.
  const Answered late = call(*slow, "check");
  EXPECT_FALSE(late.ok);
  EXPECT_THAT(late.payload, HasSubstr("curl code 28"));

  // A download that stops moving ends after the stall limit. Meanwhile its bytes lie in an unnamed
  // file in the download folder, and a second install is refused.
  write_file(executable(), kOldBuild);
  auto stalling = options();
  // The checks between start and stall need the download still pending, so they have to fit into
  // this time.
  stalling.stall_limit = std::chrono::seconds(1);
  auto module = linux_desktop::make_updater_module(stalling);
  // The backend sends this many bytes and then goes quiet with the connection open.
  const size_t half = file.size() / 2;
  const std::string stalled_id =
      offered(*module, serve(file, R"(,"pause_after":)" + std::to_string(half)), signature_file);
  // Not waited for yet, because the test has to look at the download while it is under way.
  auto pending = start_call(*module, "download_and_install", R"({"id":)" + stalled_id + "}");
  // Finds the download among this process's own descriptors, which works because the module runs
  // in the same process. A match lies under the download folder and holds exactly the bytes sent
  // so far, so they have all been written out.
  const auto held_file = [&]() -> std::optional<std::string> {
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
      // A descriptor closed in the meantime gives an empty path, which does not match, and no
      // exception.
      const auto target = fs::read_symlink(fd.path(), ec).string();
      struct stat st {};
      // stat on the /proc entry reaches the open file itself, so it works although the file has no
      // name. Stat on the link's text would fail.
      if (target.starts_with(download_dir().string() + "/") && ::stat(fd.path().c_str(), &st) == 0 &&
          static_cast<size_t>(st.st_size) == half)
        return target;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(eventually([&] { return held_file().has_value(); }))
      << "the received half in the download folder";
  // Linux adds this mark to the link of an open file that has no directory entry.
  EXPECT_THAT(*held_file(), HasSubstr("(deleted)")) << "the file has no name";
  EXPECT_EQ(entries(download_dir()), std::vector<std::string>{});
  // Answered while the first install is still waiting, so the refusal does not queue behind it.
  const Answered second = call(*module, "download_and_install", R"({"id":)" + stalled_id + "}");
  EXPECT_EQ(second.payload, "an update is already being downloaded or installed");

  const Answered stalled = finish(std::move(pending));
  EXPECT_FALSE(stalled.ok);
  EXPECT_EQ(stalled.payload,
            "update download failed: the answer broke off after " + std::to_string(half) + " bytes");
  expect_unchanged();
  EXPECT_FALSE(held_file().has_value()) << "the download's file is gone with it";
}

// An update file over the limit is refused by its declared length before any of it is stored, or
// stopped once more than the limit has arrived; nothing of it is left in the cache folder or beside
// the executable, and no file of it stays open.
TEST_F(UpdaterModuleTest, AnUpdateOverTheLimitIsNotDownloaded) {
  const uint64_t limit = linux_desktop::kMaxUpdateDownload;
  // Matches nothing that is served, which does not matter because the limit ends the download
  // before the file is verified. It still has to be a proper signature by the trusted key, since
  // one by another key is refused before the fetch.
  const std::string signature_file = sign(gzip("#!/bin/sh\necho new build\n"));
  const auto open_downloads = [&] {
    size_t n = 0;
    std::error_code ec;
    // Each comparison adds 0 or 1, so n counts the open files under the download folder.
    for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec))
      n += fs::read_symlink(fd.path(), ec).string().starts_with(download_dir().string() + "/");
    return n;
  };
  struct Case {
    const char* what;
    std::string headers;
    // Left empty for the endless answer, and used below to tell the two cases apart.
    std::string cause;  // its start
  } cases[] = {
      {"a declared length over the limit", R"({"content-length":")" + std::to_string(limit + 1) + "\"}",
       "its Content-Length is " + std::to_string(limit + 1) + " bytes"},
      {"no end", "{}", ""},
  };
  auto module = linux_desktop::make_updater_module(options());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    backend().add_rule(R"({"method":"GET","path":"/updates/endless","status":200,"endless":true,"headers":)" +
                       c.headers + "}");
    const std::string id = offered(*module, backend().http_base() + "/updates/endless", signature_file);
    auto page = std::make_shared<RecordingPage>();
    const Answered refused =
        call(*module, "download_and_install", R"({"id":)" + id + R"(,"on_event":"__CHANNEL__:3"})", page);
    EXPECT_FALSE(refused.ok);
    EXPECT_THAT(refused.payload, StartsWith("update download failed: the update file is over the limit of " +
                                            std::to_string(limit) + " bytes: " + c.cause));
    expect_unchanged();
    EXPECT_EQ(open_downloads(), 0u);

    // Progress events are the measure of what was stored, since the file itself is gone by now.
    uint64_t stored = 0;
    const auto events = page->on(3);
    for (const auto& e : events) {
      if (const auto chunk = number_in(e, R"({"event":"Progress","data":{"chunkLength":)", "}}"))
        stored += std::stoull(*chunk);
    }
    if (c.cause.empty()) {
      // Stopped at the limit: the block that would pass it is not stored.
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events.front(), R"({"event":"Started","data":{"contentLength":null}})");
      EXPECT_LE(stored, limit);
      // The last block accepted may end short of the limit by up to the size of the block refused
      // after it; 1 MiB leaves room for that.
      EXPECT_GT(stored, limit - 1024 * 1024);
      EXPECT_THAT(refused.payload, HasSubstr(" bytes had arrived when the download was stopped"));
    } else {
      EXPECT_EQ(events, std::vector<std::string>{}) << "refused before it started";
    }
  }
}

TEST_F(UpdaterModuleTest, AConfiguredKeyThatDoesNotReadInstallsNothing) {
  auto bad_key = options();
  // A comment line with no key line after it, which is valid base64 but holds no key.
  bad_key.settings.pubkey = base64("untrusted comment: no key here\n");
  auto module = linux_desktop::make_updater_module(bad_key);
  const std::string file = gzip("#!/bin/sh\necho new build\n");
  // The check still succeeds with this key; it is read when the install begins.
  const std::string id = offered(*module, serve(file), sign(file));
  const Answered refused = call(*module, "download_and_install", R"({"id":)" + id + "}");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.payload, "invalid updater public key: expected a comment line and a key line");
  expect_unchanged();

  // Without its options at all, every command says why.
  auto unusable = linux_desktop::make_updater_module(fail("cannot find the program's own executable"));
  EXPECT_EQ(call(*unusable, "check").payload, "cannot find the program's own executable");
}

TEST(UpdaterOptions, ComeFromTheContextAndThisProcess) {
  // Becomes the cache folder through XDG_CACHE_HOME, so the expected download folder does not
  // depend on the user's home.
  TempDir cache;
  ::setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
  shell::AppContext context;
  context.config.identifier = "org.qorv.vantora";
  // The settings arrive as JSON text. The key here is passed through as it stands; reading the
  // options does not check it.
  context.config.modules.emplace(
      "updater",
      R"({"endpoints":["https://b.test/api/updater/{{target}}/{{current_version}}"],"pubkey":"cGs="})");
  context.product.version = *shell::parse_version("0.3.0");
  auto o = linux_desktop::system_updater_options(context);
  ASSERT_TRUE(o) << o.error().message();
  EXPECT_EQ(o->settings.endpoints,
            std::vector<std::string>{"https://b.test/api/updater/{{target}}/{{current_version}}"});
  EXPECT_EQ(o->settings.pubkey, "cGs=");
  EXPECT_EQ(o->current_version, "0.3.0");
  EXPECT_EQ(o->target, "linux");
  EXPECT_EQ(o->platform, linux_desktop::updater_platform());
  EXPECT_EQ(o->http.user_agent, build_info::kUserAgent);
  EXPECT_EQ(o->http.timeout, std::chrono::seconds(30));
  // The link is resolved to the real file, since that is what an install has to replace.
  EXPECT_EQ(o->executable, fs::read_symlink("/proc/self/exe"));
  EXPECT_EQ(o->download_dir, cache.path() / "org.qorv.vantora");

  // Endpoints are present but the key is missing, and the error must name the missing field.
  context.config.modules["updater"] = R"({"endpoints":[]})";
  auto broken = linux_desktop::system_updater_options(context);
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error().message(), StartsWith("invalid updater settings: missing field `pubkey`"));
}

// The key of the build this executable is, by its own ELF header's machine, class and byte order.
std::string key_of_running_build() {
  auto header = linux_desktop::running_program_header();
  if (!header) return "unreadable: " + header.error().message();
  const std::vector<uint8_t>& h = *header;
  // The 32-bit header is the smaller of the two, and the bytes read below lie within it, so this
  // bound serves both classes.
  if (h.size() < sizeof(Elf32_Ehdr)) return "unreadable: the header is cut short";
  const uint8_t elf_class = h[EI_CLASS];
  const uint8_t byte_order = h[EI_DATA];
  // The machine field is at offset 18 in both classes, after 16 identification bytes and a
  // two-byte type, so the 64-bit layout does for 32-bit programs too.
  const size_t at = offsetof(Elf64_Ehdr, e_machine);
  // Joins the two bytes by the file's own byte order. Little-endian 62, 0 gives 62 (x86-64);
  // big-endian 0, 22 gives 22 (S/390).
  const auto machine =
      static_cast<uint16_t>(byte_order == ELFDATA2MSB ? h[at] << 8 | h[at + 1] : h[at + 1] << 8 | h[at]);
  // All three fields have to match. The machine alone is not enough: 64-bit PowerPC appears twice
  // and differs in byte order.
  static constexpr struct {
    uint16_t machine;
    uint8_t elf_class, byte_order;
    const char* key;
  } kKeys[] = {
      {EM_X86_64, ELFCLASS64, ELFDATA2LSB, "linux-x86_64"},
      {EM_386, ELFCLASS32, ELFDATA2LSB, "linux-i686"},
      {EM_AARCH64, ELFCLASS64, ELFDATA2LSB, "linux-aarch64"},
      {EM_ARM, ELFCLASS32, ELFDATA2LSB, "linux-armv7l"},
      {EM_RISCV, ELFCLASS64, ELFDATA2LSB, "linux-riscv64"},
      {EM_PPC64, ELFCLASS64, ELFDATA2LSB, "linux-ppc64le"},
      {EM_PPC64, ELFCLASS64, ELFDATA2MSB, "linux-ppc64"},
      {EM_S390, ELFCLASS64, ELFDATA2MSB, "linux-s390x"},
      {EM_LOONGARCH, ELFCLASS64, ELFDATA2LSB, "linux-loongarch64"},
  };
  for (const auto& k : kKeys) {
    if (k.machine == machine && k.elf_class == elf_class && k.byte_order == byte_order) return k.key;
  }
  // No real key looks like this, so the comparison fails and shows the numbers a new table row
  // would need.
  return "no key for machine " + std::to_string(machine) + ", class " + std::to_string(elf_class) +
         ", byte order " + std::to_string(byte_order);
}

// Not the kernel's machine: an update for it would be refused by the install's header check.
TEST(UpdaterPlatform, NamesTheBuildThatRuns) {
  // The expected key is worked out separately from the header bytes, not with the function under
  // test.
  EXPECT_EQ(linux_desktop::updater_platform(), key_of_running_build());
}

// `setarch linux32` makes uname name a 64-bit kernel's 32-bit machine; the key stays the build's.
TEST(UpdaterPlatform, StaysTheBuildsUnderSetarchLinux32) {
  // A trial run first: where setarch is absent or not permitted, the test is skipped, not failed.
  const auto machine = run_child({"setarch", "linux32", "uname", "-m"});
  if (!machine.started || machine.exit_status != 0) {
    GTEST_SKIP() << "setarch linux32 is not available: " << machine.err;
  }
  // Starts this same test program again under the changed personality. The filter picks the one
  // test above, so this test does not start itself over and over.
  const auto r = run_child({"setarch", "linux32", fs::read_symlink("/proc/self/exe").string(),
                            "--gtest_filter=UpdaterPlatform.NamesTheBuildThatRuns"});
  EXPECT_EQ(r.exit_status, 0) << "uname -m there says " << machine.out << r.out << r.err;
  // The exit status alone would not do: a filter that matches no test also ends with 0. This makes
  // sure that one test really ran.
  EXPECT_THAT(r.out, HasSubstr("[  PASSED  ] 1 test."));
}

// In a process of its own (updater_probe).
class UpdaterProbeTest : public UpdaterModuleTest {
 protected:
  void SetUp() override {
    UpdaterModuleTest::SetUp();
    // The probe may run as nobody: it must reach these.
    fs::permissions(tmp_.path(), fs::perms(0755));
    fs::permissions(app_dir_, fs::perms(0755));
    // The probe is a separate process and can't ask backend() for the certificate, so it gets it
    // as a file.
    write_file(tmp_ / "ca.pem", backend().ca_pem());
    fs::permissions(tmp_ / "ca.pem", fs::perms(0644));
  }
  std::vector<std::string> probe_args(bool as_nobody) const {
    // The first five are told apart by position, so their order has to match what the probe
    // expects.
    std::vector<std::string> args = {QV_UPDATER_PROBE, endpoint(), executable().string(),
                                     download_dir().string(), (tmp_ / "ca.pem").string()};
    if (as_nobody) args.push_back("--as-nobody");
    return args;
  }
  // The next line of the probe's own (log lines aside) that begins with `prefix`.
  static std::string line_with(RunningChild& probe, std::string_view prefix) {
    // Lines read on the way are used up, so calls have to follow the order of the output, and a
    // second call with the same prefix gives the next such line. An empty line ends the search.
    for (std::string line = probe.read_line(); !line.empty(); line = probe.read_line()) {
      if (line.starts_with(prefix)) return line;
    }
    return "";
  }
};

TEST_F(UpdaterProbeTest, AnExecutableFolderThatIsNotWritableGivesAClearErrorAndChangesNothing) {
  const std::string file = gzip("#!/bin/sh\necho new build\n");
  const std::string url = serve(file);
  // Has to be set up before the probe starts, since the probe runs its check on its own.
  offer(url, sign(file));
  // Read and enter, but not write. Root is not held back by these bits, which is why the probe
  // runs as nobody.
  fs::permissions(app_dir_, fs::perms(0555));
  RunningChild probe(probe_args(true));
  ASSERT_TRUE(probe.started());
  EXPECT_THAT(line_with(probe, "check "), StartsWith("check ok {\"id\":1,"));
  EXPECT_EQ(line_with(probe, "install "),
            "install error cannot install the update: the program's folder " + app_dir_.string() +
                " is not writable (a program installed by the system's package manager is updated through "
                "it): Permission denied (os error 13)");
  EXPECT_EQ(probe.wait(), 0);
  // Writable again before the test ends, because the files in a folder can't be deleted without
  // write permission on it.
  fs::permissions(app_dir_, fs::perms(0755));
  expect_unchanged();
  // The folder is tested before the download, so the backend must have seen nothing but the check.
  for (const auto& r : backend().requests()) EXPECT_EQ(r.target, check_path()) << "nothing was downloaded";
}

TEST_F(UpdaterProbeTest, AProcessThatEndsMidDownloadLeavesNoPartOfIt) {
  // Plain noise instead of a program will do, since the process is killed before the file is
  // complete and could be verified.
  const std::string file = gzip(noise(300'000, 9));
  offer(serve(file, R"(,"pause_after":100000)"), sign(file));
  RunningChild probe(probe_args(false));
  ASSERT_TRUE(probe.started());
  // Waiting for Started and then Progress makes sure that bytes have arrived before the kill;
  // earlier there might be nothing to leave behind.
  EXPECT_THAT(line_with(probe, "event "), HasSubstr("\"Started\""));
  EXPECT_THAT(line_with(probe, "event "), HasSubstr("\"Progress\""));
  ::kill(probe.pid(), SIGKILL);
  // SIGKILL can't be caught, so no cleanup code runs in the probe. Once it has ended, the kernel
  // has closed its files, and a file without a name disappears with its last descriptor.
  probe.wait();
  expect_unchanged();
}

}  // namespace
}  // namespace qorv_vantora::testing
