/*
 * Implements the fixture that sends calls to the command table and keeps track of the threads that
 * serve them. A call goes from start() through dispatch_command to a responder, which appends to
 * an Answers object that the test can wait on. The fakes lock their own mutexes because workers
 * and watchers reach them from other threads. TearDown ends the watcher and the tasks before it
 * counts answers, so a late or doubled one is still noticed.
 */
#include "command_harness.hpp"

#include <algorithm>

#include "core/task.hpp"
#include "engine/api.hpp"
#include "shell/linux/inotify_notifier.hpp"

namespace qorv_vantora::app {

// The callback holds a bare pointer to this object, which must therefore outlive the responder;
// CommandTest::start keeps each Answers in answers_ until the fixture ends.
shell::Responder Answers::responder() {
  return shell::Responder([this](bool ok, std::string payload) {
    std::lock_guard lock(mutex_);
    // Only the first answer sets the thread, to match wait(). Later ones are still stored, so
    // count() gives a double answer away.
    if (replies_.empty()) thread_ = std::this_thread::get_id();
    replies_.push_back({ok, std::move(payload)});
    arrived_.notify_all();
  });
}

Reply Answers::wait() {
  std::unique_lock lock(mutex_);
  // The predicate also covers an answer that came before the wait, and wake-ups without one.
  if (!arrived_.wait_for(lock, 60s, [&] { return !replies_.empty(); })) {
    ADD_FAILURE() << "no answer within a minute";
    return error("<no answer>");
  }
  // Copied and left in place, so a repeated wait() returns the same answer at once.
  return replies_.front();
}

size_t Answers::count() const {
  std::lock_guard lock(mutex_);
  return replies_.size();
}

std::thread::id Answers::thread() const {
  std::lock_guard lock(mutex_);
  return thread_;
}

shell::Call make_call(std::string command, std::string args, bool bytes_payload) {
  shell::Call call;
  call.command = std::move(command);
  call.args_json = std::move(args);
  call.bytes_payload = bytes_payload;
  return call;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so one that already holds gives true even with a
  // limit of zero.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Linux keeps at most 15 bytes of a thread's name, so a longer `name` matches nothing.
size_t threads_named(std::string_view name) {
  size_t n = 0;
  // With an error code, a folder that cannot be opened gives an empty range and a count of 0
  // instead of an exception.
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::string comm = testing::read_file(task.path() / "comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    n += comm == name;
  }
  return n;
}

commands::Autostart FakeAutostart::functions() {
  // All three functions pass through here. The call is recorded before the failure is looked at,
  // so a failed one is listed but leaves the switch as it was; nullopt asks without switching.
  const auto switch_to = [this](const char* call, std::optional<bool> enabled) -> Status {
    std::lock_guard lock(mutex_);
    calls_.emplace_back(call);
    if (failure_) return fail(*failure_);
    if (enabled) enabled_ = *enabled;
    return {};
  };
  return {
      .enable = [switch_to] { return switch_to("enable", true); },
      .disable = [switch_to] { return switch_to("disable", false); },
      .is_enabled = [this, switch_to]() -> Result<bool> {
        // switch_to has released the mutex when it returns, so it can be locked again below;
        // std::mutex must not be locked twice by one thread.
        if (auto asked = switch_to("is_enabled", std::nullopt); !asked) return std::unexpected(asked.error());
        std::lock_guard lock(mutex_);
        return enabled_;
      },
  };
}

void FakeAutostart::fail_with(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(text);
}

void FakeAutostart::reset() {
  std::lock_guard lock(mutex_);
  calls_.clear();
  failure_.reset();
  enabled_ = false;
}

void FakeAutostart::set_enabled(bool enabled) {
  std::lock_guard lock(mutex_);
  enabled_ = enabled;
}

std::vector<std::string> FakeAutostart::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

class Watches::Recording final : public FsNotifier {
 public:
  Recording(std::unique_ptr<FsNotifier> inner, std::shared_ptr<Shared> shared)
      : inner_(std::move(inner)), shared_(std::move(shared)) {}
  ~Recording() override {
    // The real notifier goes before the entry does, so a folder is not reported as gone while its
    // watch is still being taken down.
    inner_.reset();
    if (!folder_) return;
    std::lock_guard lock(shared_->mutex);
    // Removes a single entry: of two notifiers on the same folder, the other's stays listed. The
    // search finds one because this object added it.
    shared_->live.erase(std::ranges::find(shared_->live, *folder_));
  }
  Status watch_recursive(const fs::path& folder) override {
    auto started = inner_->watch_recursive(folder);
    if (started) {
      folder_ = folder.string();
      std::lock_guard lock(shared_->mutex);
      shared_->live.push_back(*folder_);
      ++shared_->started;
    }
    return started;
  }

 private:
  std::unique_ptr<FsNotifier> inner_;
  std::shared_ptr<Shared> shared_;
  std::optional<std::string> folder_;
};

FsNotifierFactory Watches::factory() const {
  // Shares ownership of the record, so a notifier that outlives the Watches object still has a
  // list to leave.
  return [shared = shared_](FsEventCallback callback) -> Result<std::unique_ptr<FsNotifier>> {
    auto inner = linux_desktop::make_inotify_notifier(std::move(callback));
    if (!inner) return std::unexpected(inner.error());
    return std::make_unique<Recording>(std::move(*inner), shared);
  };
}

std::vector<std::string> Watches::live() const {
  std::lock_guard lock(shared_->mutex);
  auto out = shared_->live;
  std::ranges::sort(out);
  return out;
}

size_t Watches::started() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->started;
}

// The data folder's lambda reads data_dir_failure at each call, so a test can set it later. The
// members used here are declared before `host` and so exist already.
CommandTest::CommandTest()
    : host{
          .data_dir = [this]() -> Result<fs::path> {
            if (data_dir_failure) return fail(*data_dir_failure);
            return data;
          },
          .credentials = credentials,
          .autostart = autostart.functions(),
          .app = desktop,
          .settings = watcher::Settings{backend().http_base(), api::http_config(), 20ms},
          .make_notifier = watches.factory(),
      } {}

void CommandTest::SetUp() {
  backend().reset();
  use_state();
}

void CommandTest::TearDown() {
  if (state) commands::stop_watcher(*state);
  EXPECT_TRUE(stop_all_tasks(60s)) << "a worker or watcher did not end";
  std::lock_guard lock(answers_mutex_);
  // Counted only now, because a task still running could add an answer after the check.
  for (const auto& answers : answers_) EXPECT_EQ(answers->count(), 1u);
}

void CommandTest::use_state(std::optional<std::string> file) {
  // Without `file`, whatever is already on disk gets loaded.
  if (file) testing::write_file(data / "state.json", *file);
  states = std::make_unique<StateRegistry>();
  state = state::AppState::load(data / "state.json");
  states->manage(state);
}

void CommandTest::use_no_state() {
  states = std::make_unique<StateRegistry>();
  state = nullptr;
}

// Returns as soon as the dispatch does: an inline command has answered by then, another may still
// be running.
std::shared_ptr<Answers> CommandTest::start(std::string command, std::string args, bool bytes_payload) {
  auto answers = std::make_shared<Answers>();
  {
    std::lock_guard lock(answers_mutex_);
    answers_.push_back(answers);
  }
  shell::Call call = make_call(std::move(command), std::move(args), bytes_payload);
  shell::Responder responder = answers->responder();
  EXPECT_TRUE(dispatch_command(CommandContext{host, *states, workers}, call, responder)) << call.command;
  return answers;
}

Reply CommandTest::call(std::string command, std::string args, bool bytes_payload) {
  return start(std::move(command), std::move(args), bytes_payload)->wait();
}

// Needs a registered state; after use_no_state() the pointer is null.
void CommandTest::sign_in(const std::string& token) {
  credentials->set_entry(token);
  state->jwt.set(token);
}

std::vector<std::string> CommandTest::requests_seen() {
  std::vector<std::string> out;
  for (const auto& r : backend().requests()) out.push_back(r.method + " " + r.target);
  return out;
}

void CommandTest::expect_watching(const std::vector<std::string>& folders) {
  auto wanted = folders;
  std::ranges::sort(wanted);
  const bool settled = wait_until([&] {
    // Watches and threads must agree in the same check. After a change from one folder to another,
    // the right watch with two threads still alive is not settled: the old watcher has yet to end.
    return watches.live() == wanted && threads_named(kWatcherThread) == wanted.size();
  });
  EXPECT_TRUE(settled) << "watched: " << ::testing::PrintToString(watches.live())
                       << ", watcher threads: " << threads_named(kWatcherThread);
  // A handle that was asked to stop counts as not running, so with no folders wanted the slot may
  // be empty or hold a stopped one.
  const bool running = state->watcher_task.read([](const auto& slot) { return slot && !slot->stop_requested(); });
  EXPECT_EQ(running, !wanted.empty());
}

}  // namespace qorv_vantora::app
