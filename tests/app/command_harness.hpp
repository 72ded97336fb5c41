#pragma once
// The command table over a desktop made of fakes: the test backend, an in-memory credential store, a
// recording start-at-login switch and real folder watches whose folders are recorded. Each call's
// answers are kept, so a test can wait for the one it needs and teardown can check that every call
// got exactly one.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/command_table.hpp"
#include "app/commands/commands.hpp"
#include "app/state_registry.hpp"
#include "core/worker_pool.hpp"
#include "support/backend/fake_backend.hpp"
#include "support/fake_credential_store.hpp"
#include "support/test_support.hpp"

namespace qorv_vantora::app {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::backend;

// One answer as the page receives it: a JSON value, or an error text.
struct Reply {
  bool ok = false;
  std::string payload;
  friend bool operator==(const Reply&, const Reply&) = default;
  friend void PrintTo(const Reply& r, std::ostream* os) { *os << (r.ok ? "ok " : "error ") << r.payload; }
};
inline Reply ok(std::string json) { return {true, std::move(json)}; }
inline Reply error(std::string text) { return {false, std::move(text)}; }

// What one call was answered, and on which thread.
class Answers {
 public:
  shell::Responder responder();
  // The first answer, once it came (failing the test after a minute).
  Reply wait();
  size_t count() const;
  std::thread::id thread() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Reply> replies_;
  std::thread::id thread_;
};

// A call as the page makes it, from no page in particular.
shell::Call make_call(std::string command, std::string args = "{}", bool bytes_payload = false);

// Polls until `done` holds; false after `limit`.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s);

// How many threads of this process bear `name`.
size_t threads_named(std::string_view name);

// The start-at-login switch: records each call; while a failure is set, all three fail with it.
class FakeAutostart {
 public:
  commands::Autostart functions();
  void fail_with(std::optional<std::string> text);
  // Forgets the calls and the failure, and switches off.
  void reset();
  void set_enabled(bool enabled);
  std::vector<std::string> calls() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::optional<std::string> failure_;
  bool enabled_ = false;
};

// The watcher tasks' inotify watches: a folder counts from its watch until its notifier is released.
class Watches {
 public:
  FsNotifierFactory factory() const;
  std::vector<std::string> live() const;  // sorted
  size_t started() const;                 // watches started so far

 private:
  class Recording;
  struct Shared {
    std::mutex mutex;
    std::vector<std::string> live;
    size_t started = 0;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

inline constexpr std::string_view kWatcherThread = "qv-watcher";

class CommandTest : public ::testing::Test {
 protected:
  CommandTest();
  void SetUp() override;
  // Stops the watcher and every worker, then checks that each call was answered exactly once.
  void TearDown() override;

  // Loads "state.json" from the data folder (written first from `file`, if given) as the one
  // registered state.
  void use_state(std::optional<std::string> file = std::nullopt);
  // Registers no state at all.
  void use_no_state();

  std::shared_ptr<Answers> start(std::string command, std::string args = "{}", bool bytes_payload = false);
  Reply call(std::string command, std::string args = "{}", bool bytes_payload = false);
  Reply status() { return call("get_status"); }

  // A session as after a sign-in: the token in the store and in memory.
  void sign_in(const std::string& token = "tok-1");
  // "METHOD target" of every request the backend saw, in order.
  static std::vector<std::string> requests_seen();
  // Waits until exactly `folders` are watched, by one watcher task each, and the slot holds the
  // one un-stopped handle (none for no folder).
  void expect_watching(const std::vector<std::string>& folders);

  testing::TempDir dir;
  fs::path data = dir / "data";
  std::shared_ptr<testing::FakeCredentialStore> credentials = std::make_shared<testing::FakeCredentialStore>();
  std::shared_ptr<testing::RecordingAppHandle> desktop = std::make_shared<testing::RecordingAppHandle>();
  FakeAutostart autostart;
  Watches watches;
  // While set, the data folder cannot be found, with this text.
  std::optional<std::string> data_dir_failure;
  commands::Host host;
  std::unique_ptr<StateRegistry> states;
  std::shared_ptr<state::AppState> state;
  WorkerPool workers{"qv-test-cmd"};

 private:
  std::mutex answers_mutex_;
  std::vector<std::shared_ptr<Answers>> answers_;
};

}  // namespace qorv_vantora::app
