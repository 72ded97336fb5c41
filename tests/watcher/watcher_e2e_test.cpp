// The watcher end to end: the headless runner (a separate process, as the agent runs it) and the
// pipeline in this process, against the test backend and its real tus server.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

#include "core/log.hpp"
#include "engine/api.hpp"
#include "engine/classify.hpp"
#include "engine/status.hpp"
#include "engine/uploader.hpp"
#include "engine/watcher.hpp"
#include "shell/linux/inotify_notifier.hpp"
#include "support/backend/fake_backend.hpp"
#include "support/test_support.hpp"

namespace qorv_vantora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::backend;
using testing::read_file;
using testing::sha256_hex;
using testing::TempDir;
using testing::write_file;

constexpr auto kLook = 20ms;  // six unchanged looks make a file complete

void set_mtime_ms(const fs::path& path, int64_t ms) {
  const timespec t[2] = {{ms / 1000, (ms % 1000) * 1'000'000}, {ms / 1000, (ms % 1000) * 1'000'000}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, 0), 0);
}

// Polls until `done` holds (a request seen, a status written); fails the test after a minute.
void wait_until(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << "gave up waiting";
    std::this_thread::sleep_for(2ms);
  }
}

std::string upload_id(const std::string& endpoint_or_video) {
  return endpoint_or_video.substr(endpoint_or_video.find_last_of("/-") + 1);
}

// The command line and the environment of a child: this process's, with `more_env` ("NAME=value")
// added. The vectors of pointers point into `args` and `more_env`.
struct ChildArgs {
  ChildArgs(std::vector<std::string> a, std::vector<std::string> e)
      : args(std::move(a)), more_env(std::move(e)) {
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    for (char** var = environ; *var; ++var) envp.push_back(*var);
    for (auto& var : more_env) envp.push_back(var.data());
    envp.push_back(nullptr);
  }
  std::vector<std::string> args, more_env;
  std::vector<char*> argv, envp;
};

// The headless runner as a child process; its standard output is collected line by line.
class Runner {
 public:
  // `more_args` follow the usual ones (a second option replaces the first); `more_env` is added to
  // this process's environment.
  Runner(const fs::path& data, const fs::path& watch, std::vector<std::string> more_args = {},
         std::vector<std::string> more_env = {}) {
    std::vector<std::string> args = {QV_WATCHER_RUNNER, "--data-dir", data, "--watch", watch,
                                     "--token",         "token-e2e"};
    args.insert(args.end(), {"--api-base", backend().http_base()});
    args.insert(args.end(), {"--look-interval-ms", std::to_string(kLook.count())});
    args.insert(args.end(), more_args.begin(), more_args.end());
    ChildArgs child(std::move(args), std::move(more_env));
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(out[1], 2);
      execve(QV_WATCHER_RUNNER, child.argv.data(), child.envp.data());
      _exit(127);
    }
    close(out[1]);
    reader_ = std::thread([this, fd = out[0]] {
      std::string pending;
      char buf[4096];
      for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
        pending.append(buf, static_cast<size_t>(n));
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
          std::lock_guard lock(mutex_);
          lines_.push_back(pending.substr(0, nl));
          changed_.notify_all();
        }
      }
      close(fd);
    });
  }
  ~Runner() { stop(); }

  // Ends the runner as the agent's stop would (SIGTERM) and reads its output to the end; gives its
  // exit status.
  int stop() {
    if (pid_ <= 0) return status_;
    kill(pid_, SIGTERM);
    waitpid(pid_, &status_, 0);
    pid_ = -1;
    reader_.join();
    return status_;
  }

  // Waits until `count` lines contain `text`; gives every line so far.
  std::vector<std::string> wait_for(std::string_view text, size_t count = 1, std::chrono::seconds limit = 20s) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return matching(text) >= count; });
    EXPECT_GE(matching(text), count) << "waiting for: " << text << "\n" << joined();
    return lines_;
  }
  size_t count(std::string_view text) {
    std::lock_guard lock(mutex_);
    return matching(text);
  }
  std::string output() {
    std::lock_guard lock(mutex_);
    return joined();
  }

 private:
  size_t matching(std::string_view text) const {
    return static_cast<size_t>(std::ranges::count_if(lines_, [&](const auto& l) { return l.find(text) != std::string::npos; }));
  }
  std::string joined() const {
    std::string all;
    for (const auto& l : lines_) all += l + "\n";
    return all;
  }

  pid_t pid_ = -1;
  int status_ = 0;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

class WatcherE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    backend().reset();
    fs::create_directories(dir_ / "data");
    fs::create_directories(watch_);
  }
  // Starts with an activation time and, optionally, history entries.
  void write_state(int64_t activated_at, const std::string& uploaded = "{}") {
    write_file(dir_ / "data/state.json", R"({"watch_folder":null,"uploaded":)" + uploaded +
                                             R"(,"activated_at_ms":)" + std::to_string(activated_at) + "}");
  }
  PersistedState saved() { return state::AppState::load(dir_ / "data/state.json")->persisted.get(); }

  TempDir dir_;
  fs::path watch_ = dir_ / "watch";
};

TEST_F(WatcherE2E, PassAndEventsUploadExactlyTheRightFiles) {
  const int64_t activated = 1'700'000'000'000;
  write_file(watch_ / "old.mp4", "old");
  set_mtime_ms(watch_ / "old.mp4", activated);  // not after the activation time
  write_file(watch_ / "new.MOV", "new video bytes");
  write_file(watch_ / "sent.mp4", "sent");
  set_mtime_ms(watch_ / "sent.mp4", activated + 5);
  write_file(watch_ / ".hidden.mp4", "h");
  write_file(watch_ / "_private/x.mp4", "p");
  write_file(watch_ / "notes.txt", "n");
  write_state(activated, R"({")" + (watch_ / "sent.mp4").string() +
                             R"(::4::1700000000005":{"path":"p","size":4,"mtime_ms":1,"video_id":"v","play_link":"l","title":"t","uploaded_at_ms":1}})");

  Runner runner(dir_ / "data", watch_);
  runner.wait_for(R"("state":"watching")");
  runner.wait_for(R"("name":"upload:done")");
  runner.wait_for(R"({"watch":"started"})");  // events are seen from here on

  // In a date-and-time folder, which names the title. (How a growing file is waited for is pinned,
  // look by look, by PipelineStop.StabilityWaitCountsLooks.)
  const std::string slow(8000, 's');
  write_file(watch_ / "2024-05-17 14-03-59 Weekly sync/slow.mp4", slow);
  // A folder made after the watch started, filled at once.
  fs::create_directories(watch_ / "later/deeper");
  write_file(watch_ / "later/deeper/late.webm", "late");
  runner.wait_for(R"("name":"upload:done")", 3);
  runner.stop();

  const auto requests = backend().requests();
  std::vector<std::string> opened;
  for (const auto& r : requests) {
    if (r.path == "/api/upload/init") opened.push_back(*r.body);
  }
  const auto slow_mtime = *watcher::mtime_ms(watch_ / "2024-05-17 14-03-59 Weekly sync/slow.mp4");
  const auto new_mtime = *watcher::mtime_ms(watch_ / "new.MOV");
  ASSERT_EQ(opened.size(), 3u) << runner.output();
  EXPECT_EQ(opened[0], R"({"filename":"new.MOV","size":15,"mtime":)" + std::to_string(new_mtime) + "}");
  EXPECT_EQ(opened[1], R"({"filename":"slow.mp4","size":8000,"mtime":)" + std::to_string(slow_mtime) + "}");
  EXPECT_TRUE(opened[2].starts_with(R"({"filename":"late.webm","size":4,"mtime":)")) << opened[2];

  const PersistedState after = saved();
  EXPECT_EQ(after.uploaded.size(), 4u);
  const auto& rec = after.uploaded.at(watcher::file_key(watch_ / "2024-05-17 14-03-59 Weekly sync/slow.mp4", 8000, slow_mtime));
  EXPECT_EQ(rec.title, "2024-05-17 14:03 Weekly sync");
  EXPECT_EQ(rec.size, 8000u);
  const auto stored = backend().upload(upload_id(rec.video_id));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->sha256, sha256_hex(slow));
  EXPECT_EQ(runner.count("\"title\":\"✅ Загружено в Vantora\",\"body\":\"2024-05-17 14:03 Weekly sync\\n" + rec.play_link + "\""), 1u)
      << runner.output();
  EXPECT_EQ(runner.count(R"({"event":{"name":"upload:done","payload":)" + json::to_json(rec) + "}}"), 1u);
  EXPECT_EQ(runner.count("Ошибка"), 0u);
}

TEST_F(WatcherE2E, FailuresOfEventsAndOfThePass) {
  write_state(0);
  write_file(watch_ / "in-pass.mp4", "p");
  backend().add_rule(R"({"method":"POST","path":"/api/upload/init","status":500,"body":"boom","times":2})");
  Runner runner(dir_ / "data", watch_);
  runner.wait_for("scan upload " + (watch_ / "in-pass.mp4").string() +
                  " failed: upload/init failed: 500 Internal Server Error boom");
  // A failure of the pass is notified but not kept as the last error.
  runner.wait_for(R"("state":"watching","current_file":null,"progress_pct":null,"last_uploaded":null,"last_error":null)");
  runner.wait_for(R"({"watch":"started"})");

  write_file(watch_ / "refused.mp4", "r");
  runner.wait_for("handle file " + (watch_ / "refused.mp4").string() +
                  " failed: upload/init failed: 500 Internal Server Error boom");
  runner.wait_for(R"("last_error":"upload/init failed: 500 Internal Server Error boom")");

  // Gone before its stability wait can end: the event is queued all the same, and the wait's first
  // look fails.
  write_file(watch_ / "vanishing.mp4", "v");
  fs::remove(watch_ / "vanishing.mp4");
  runner.wait_for("file vanished, skip: " + (watch_ / "vanishing.mp4").string());
  runner.stop();
  EXPECT_EQ(runner.count("❌ Ошибка загрузки"), 2u) << runner.output();
  EXPECT_EQ(runner.count("vanishing.mp4\\n"), 0u);  // no notification for it
  const auto lines = runner.wait_for("{\"status\"");
  const auto last_status = std::ranges::find_if(lines.rbegin(), lines.rend(),
                                                [](const auto& l) { return l.starts_with("{\"status\""); });
  ASSERT_NE(last_status, lines.rend());
  // A vanished file leaves the last error as it was.
  EXPECT_NE(last_status->find(R"("last_error":"upload/init failed: 500 Internal Server Error boom")"),
            std::string::npos)
      << *last_status;
}

// Runs a command with `more_env` added to the environment and gives its exit status.
int run_command(std::vector<std::string> args, std::vector<std::string> more_env) {
  ChildArgs child(std::move(args), std::move(more_env));
  pid_t pid = -1;
  if (posix_spawnp(&pid, child.argv[0], nullptr, nullptr, child.argv.data(), child.envp.data()) != 0)
    return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// The runner readies libcurl as the agent's start-up does: SSLKEYLOGFILE, which this machine's
// libcurl honours, gets no file of the secrets of the TLS sessions that carry the token.
TEST_F(WatcherE2E, TlsSecretsAreNotWrittenWhereSslKeyLogFileSays) {
  write_state(0);
  write_file(dir_ / "ca.pem", backend().ca_pem());
  // curl, on the same library, writes them.
  const fs::path curl_keys = dir_ / "curl-keys.log";
  ASSERT_EQ(run_command({"curl", "--silent", "--show-error", "--cacert", (dir_ / "ca.pem").string(),
                         "--output", "/dev/null", backend().https_base() + "/api/me"},
                        {"SSLKEYLOGFILE=" + curl_keys.string()}),
            0);
  EXPECT_NE(read_file(curl_keys).find("CLIENT_TRAFFIC_SECRET_0 "), std::string::npos);

  const fs::path keys = dir_ / "keys.log";
  write_file(watch_ / "clip.mp4", "sent over TLS");
  Runner runner(dir_ / "data", watch_,
                {"--api-base", backend().https_base(), "--ca-file", (dir_ / "ca.pem").string()},
                {"SSLKEYLOGFILE=" + keys.string()});
  runner.wait_for(R"("name":"upload:done")");
  EXPECT_EQ(runner.stop(), 0);
  size_t over_tls = 0;
  for (const auto& r : backend().requests()) over_tls += r.scheme == "https" && r.path != "/api/me";
  EXPECT_GE(over_tls, 3u) << "the opening, the upload and the finish";
  EXPECT_FALSE(fs::exists(keys));
}

TEST_F(WatcherE2E, FolderThatCannotBeWatchedIsAnError) {
  write_state(0);
  Runner runner(dir_ / "data", dir_ / "missing");
  runner.wait_for(
      R"x("state":"error","current_file":null,"progress_pct":null,"last_uploaded":null,"last_error":"No such file or directory (os error 2)")x");
  runner.wait_for("watch start failed: No such file or directory (os error 2)");
  EXPECT_EQ(runner.stop(), 0);
}

// The pipeline in this process, where a test can stop it at each kind of wait.
class PipelineStop : public WatcherE2E {
 protected:
  std::shared_ptr<state::AppState> state_ = state::AppState::load(dir_ / "data/state.json");
  testing::RecordingAppHandle desktop_;
  watcher::Settings settings_{backend().http_base(), api::http_config(), kLook};

  // Runs the pipeline for `file`, stopping it when `stop_when` first holds (polled).
  Status run(const fs::path& file, std::function<bool()> stop_when = {}) {
    std::stop_source stop;
    std::jthread stopper;
    if (stop_when) {
      stopper = std::jthread([&, stop_when](std::stop_token done) {
        while (!done.stop_requested() && !stop_when()) std::this_thread::sleep_for(2ms);
        stop.request_stop();
      });
    }
    auto result = watcher::handle_new_file(desktop_, state_, file, "token", settings_, stop.get_token());
    if (stopper.joinable()) stopper.request_stop();
    return result;
  }
  bool in_flight() const { return !state_->in_flight.get().empty(); }

  size_t requests_to(std::string_view method, std::string_view path_prefix) {
    size_t n = 0;
    for (const auto& r : backend().requests()) n += r.method == method && r.path.starts_with(path_prefix);
    return n;
  }
};

TEST_F(PipelineStop, StopAtEachWaitLeavesNoTraceAndTheNextRunResumes) {
  const std::string bytes(uploader::kChunkSize + 5000, 'q');
  write_file(watch_ / "big.mp4", bytes);

  // During the stability wait.
  settings_.look_interval = 10s;
  const auto t0 = std::chrono::steady_clock::now();
  auto during_wait = run(watch_ / "big.mp4", [] { return true; });
  ASSERT_FALSE(during_wait);
  EXPECT_TRUE(during_wait.error().is_stopped());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  settings_.look_interval = kLook;

  // During the open request.
  backend().add_rule(R"({"method":"POST","path":"/api/upload/init","delay_ms":20000})");
  auto during_open = run(watch_ / "big.mp4", [&] { return requests_to("POST", "/api/upload/init") > 0; });
  ASSERT_FALSE(during_open);
  EXPECT_TRUE(during_open.error().is_stopped());
  EXPECT_FALSE(in_flight());

  // During the second PATCH, after the first chunk was accepted.
  backend().reset();
  backend().add_rule(R"({"method":"PATCH","path":"/files/*","skip":1,"delay_ms":20000})");
  auto during_patch = run(watch_ / "big.mp4", [&] { return requests_to("PATCH", "/files/") > 1; });
  ASSERT_FALSE(during_patch);
  EXPECT_TRUE(during_patch.error().is_stopped());
  EXPECT_FALSE(in_flight());
  EXPECT_TRUE(state_->persisted.get().uploaded.empty());
  EXPECT_TRUE(desktop_.notifications().empty());

  // The next run gets the same upload back and sends only the rest.
  backend().reset();
  ASSERT_TRUE(run(watch_ / "big.mp4"));
  std::vector<std::string> offsets;
  for (const auto& r : backend().requests()) {
    if (r.method == "PATCH") offsets.push_back(r.header("Upload-Offset").value_or(""));
  }
  EXPECT_EQ(offsets, std::vector<std::string>{std::to_string(uploader::kChunkSize)});
  const auto uploaded = state_->persisted.get().uploaded;
  ASSERT_EQ(uploaded.size(), 1u);
  EXPECT_EQ(backend().upload(upload_id(uploaded.begin()->second.video_id))->sha256, sha256_hex(bytes));
  EXPECT_EQ(desktop_.notifications().size(), 1u);
}

TEST_F(PipelineStop, OverlappingTasksNeverSendOneVersionTwice) {
  write_file(watch_ / "once.mp4", "once");
  testing::LogCapture logs;
  // The first task holds the key while its open request hangs; the second starts only then.
  backend().add_rule(R"({"method":"POST","path":"/api/upload/init","delay_ms":60000})");
  std::stop_source stop_first;
  Status first;
  std::thread a([&] {
    first = watcher::handle_new_file(desktop_, state_, watch_ / "once.mp4", "token", settings_, stop_first.get_token());
  });
  wait_until([&] { return requests_to("POST", "/api/upload/init") == 1; });
  const Status second = run(watch_ / "once.mp4");
  stop_first.request_stop();
  a.join();
  EXPECT_TRUE(second);
  EXPECT_TRUE(!first && first.error().is_stopped());
  EXPECT_EQ(requests_to("POST", "/api/upload/init"), 1u);
  EXPECT_EQ(std::ranges::count(logs.lines(), "qorv_vantora_lib::watcher info skip duplicate (already uploading): " +
                                                 (watch_ / "once.mp4").string()),
            1);
  // Once recorded, a later call for the same version returns at once, without a request.
  ASSERT_TRUE(run(watch_ / "once.mp4"));
  EXPECT_EQ(requests_to("POST", "/api/upload/init"), 2u);
  EXPECT_TRUE(run(watch_ / "once.mp4"));
  EXPECT_EQ(requests_to("POST", "/api/upload/init"), 2u);
}

TEST_F(PipelineStop, EmptyFileAndFailedSave) {
  write_file(watch_ / "empty.mp4", "");
  fs::create_directories(dir_ / "data/state.json.tmp");  // every save fails
  ASSERT_TRUE(run(watch_ / "empty.mp4"));
  EXPECT_EQ(requests_to("PATCH", "/files/"), 0u);
  const auto record = state_->watcher.get().last_uploaded;
  ASSERT_TRUE(record);
  EXPECT_EQ(record->size, 0u);
  EXPECT_EQ(state_->persisted.get().uploaded.size(), 1u);  // kept in memory for the next save
  EXPECT_EQ(desktop_.notifications().size(), 1u);
  ASSERT_EQ(desktop_.events().size(), 1u);
  EXPECT_EQ(desktop_.events()[0].payload, json::to_json(*record));
}

// The status through one upload: taken up at 0 %, a 25 MiB file at 40 % and 80 % after its first
// two chunks, left at "uploading" by a failed chunk, and "watching" with the record once done.
TEST_F(PipelineStop, StatusFollowsTheUpload) {
  const fs::path file = watch_ / "2024-05-17 14-03-59 Sync/talk.mp4";
  const std::string title = "2024-05-17 14:03 Sync";
  const std::string bytes(25 * 1024 * 1024, 's');
  write_file(file, bytes);
  watcher::set_state(*state_, "watching", std::nullopt, std::nullopt, "an older failure");
  const auto expect_uploading = [&](const WatcherInfo& w, int pct) {
    EXPECT_EQ(w.state, "uploading");
    EXPECT_EQ(w.current_file, title);
    EXPECT_EQ(w.progress_pct, pct);
    EXPECT_EQ(w.last_error, "an older failure");  // only a success clears it
  };

  // Each run is stopped while the backend holds the PATCH that follows an accepted chunk: the
  // status then shows that chunk's percentage. The next run resumes at the server's offset.
  for (const int pct : {40, 80}) {
    SCOPED_TRACE(pct);
    backend().reset();
    backend().add_rule(R"({"method":"PATCH","path":"/files/*","skip":1,"delay_ms":60000})");
    std::optional<WatcherInfo> at_open, at_held_patch;
    auto r = run(file, [&] {
      if (!at_open && requests_to("POST", "/api/upload/init") > 0) at_open = state_->watcher.get();
      if (requests_to("PATCH", "/files/") < 2) return false;
      at_held_patch = state_->watcher.get();
      return true;
    });
    ASSERT_TRUE(!r && r.error().is_stopped());
    ASSERT_TRUE(at_open && at_held_patch);
    expect_uploading(*at_open, 0);
    expect_uploading(*at_held_patch, pct);
  }

  backend().reset();
  backend().add_rule(R"({"method":"PATCH","path":"/files/*","status":409,"body":"offset mismatch"})");
  auto failed = run(file);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "PATCH failed: 409 Conflict offset mismatch");
  expect_uploading(state_->watcher.get(), 0);  // the caller writes "watching" next

  backend().reset();
  ASSERT_TRUE(run(file));
  const WatcherInfo done = state_->watcher.get();
  EXPECT_EQ(done.state, "watching");
  EXPECT_EQ(done.current_file, std::nullopt);
  EXPECT_EQ(done.progress_pct, std::nullopt);
  EXPECT_EQ(done.last_error, std::nullopt);
  ASSERT_TRUE(done.last_uploaded);
  EXPECT_EQ(done.last_uploaded->title, title);
  EXPECT_EQ(backend().upload(upload_id(done.last_uploaded->video_id))->sha256, sha256_hex(bytes));
}

// The stability wait, look by look: the first look is at once, an unchanged file is accepted at its
// seventh look (six sleeps), an empty file at the epoch already matches the initial observation,
// and a change restarts the count. The key of the final version is in the history, so each run
// ends right after the wait, without a request.
TEST_F(PipelineStop, StabilityWaitCountsLooks) {
  const int64_t t1 = 1'700'000'000'000, t2 = t1 + 1;
  const struct {
    const char* name;
    std::string content;
    int64_t mtime;
    int change_at_sleep;  // 0: never
    int sleeps;
  } cases[] = {
      {"unchanged file", "abc", t1, 0, 6},
      {"empty file at the epoch", "", 0, 0, 5},
      {"grew during the third sleep", "abc", t1, 3, 9},
      {"grew during the sixth sleep", "abc", t1, 6, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = watch_ / (std::string(c.name) + ".mp4");
    write_file(file, c.content);
    set_mtime_ms(file, c.mtime);
    const bool grows = c.change_at_sleep > 0;
    const auto final_size = c.content.size() + (grows ? 3 : 0);
    state_->persisted.write([&](PersistedState& p) {
      p.uploaded[watcher::file_key(file, final_size, grows ? t2 : c.mtime)] = {};
    });
    int sleeps = 0;
    settings_.sleep = [&](std::chrono::milliseconds, std::stop_token) {
      if (++sleeps == c.change_at_sleep) {
        write_file(file, c.content + "def");
        set_mtime_ms(file, t2);
      }
      return true;
    };
    ASSERT_TRUE(run(file));
    EXPECT_EQ(sleeps, c.sleeps);
  }
  EXPECT_EQ(backend().requests().size(), 0u);
}

// A stop that lands while the finish request is out waits for its answer and records the video:
// otherwise the backend holds a finished video the history does not know, and the next pass sends
// the same version again.
TEST_F(PipelineStop, StopDuringTheFinishRequestStillRecordsTheUpload) {
  write_file(watch_ / "finish.mp4", "finish");
  backend().add_rule(R"({"method":"POST","path":"/api/upload/done","delay_ms":3000})");
  auto r = run(watch_ / "finish.mp4", [&] { return requests_to("POST", "/api/upload/done") > 0; });
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_stopped());
  EXPECT_EQ(state_->persisted.get().uploaded.size(), 1u);
  EXPECT_EQ(saved().uploaded.size(), 1u);
  EXPECT_FALSE(in_flight());
  EXPECT_TRUE(desktop_.notifications().empty());  // the one who stopped the task owns what is shown

  ASSERT_TRUE(run(watch_ / "finish.mp4"));
  EXPECT_EQ(requests_to("POST", "/api/upload/init"), 1u);
}

// Quitting (SIGTERM to the runner) while the finish request is out: the process waits for the
// answer, records it, and still ends with 0.
TEST_F(WatcherE2E, QuitDuringTheFinishRequestRecordsTheUploadThenEnds) {
  write_state(0);
  write_file(watch_ / "quit.mp4", "quit");
  backend().add_rule(R"({"method":"POST","path":"/api/upload/done","delay_ms":3000})");
  Runner runner(dir_ / "data", watch_);
  wait_until([] {
    const auto requests = backend().requests();
    return std::ranges::any_of(requests, [](const auto& r) { return r.path == "/api/upload/done"; });
  });
  const int status = runner.stop();
  ASSERT_TRUE(WIFEXITED(status)) << runner.output();
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(saved().uploaded.size(), 1u) << runner.output();
}

// The real notifier, telling the test once its watch is in place (the "watching" status comes
// before it, so a test that acts on the status alone could remove the folder before the watch).
class SignallingNotifier final : public FsNotifier {
 public:
  SignallingNotifier(std::unique_ptr<FsNotifier> inner, std::promise<void>& watching)
      : inner_(std::move(inner)), watching_(watching) {}
  Status watch_recursive(const fs::path& folder) override {
    auto started = inner_->watch_recursive(folder);
    watching_.set_value();
    return started;
  }

 private:
  std::unique_ptr<FsNotifier> inner_;
  std::promise<void>& watching_;
};

// The watched folder itself going away is the watcher's failure, shown like a folder that cannot be
// watched; a folder made again under the name is not silently left unwatched.
TEST_F(PipelineStop, WatchedFolderThatGoesAwayIsAnError) {
  for (const bool moved : {false, true}) {
    SCOPED_TRACE(moved ? "moved away" : "deleted");
    state_->watcher.set(WatcherInfo{});
    fs::create_directories(watch_ / "sub");
    testing::LogCapture logs;
    std::promise<void> watching;
    auto watch_started = watching.get_future();
    const watcher::Task task{std::make_shared<testing::RecordingAppHandle>(), state_, watch_, "token", settings_,
                             [&](FsEventCallback callback) -> Result<std::unique_ptr<FsNotifier>> {
                               auto inner = linux_desktop::make_inotify_notifier(std::move(callback));
                               if (!inner) return std::unexpected(inner.error());
                               return std::make_unique<SignallingNotifier>(std::move(*inner), watching);
                             }};
    std::jthread running([&](std::stop_token stop) { watcher::run_watcher(task, stop); });
    watch_started.wait();
    if (moved) {
      fs::rename(watch_, dir_ / "elsewhere");
    } else {
      fs::remove_all(watch_);
    }
    wait_until([&] { return state_->watcher.get().state == "error"; });
    running.join();  // the task ends by itself
    const std::string message =
        "the watched folder is gone: " + watch_.string() + ": No such file or directory (os error 2)";
    const WatcherInfo status = state_->watcher.get();
    EXPECT_EQ(status.last_error, message);
    EXPECT_EQ(status.current_file, std::nullopt);
    EXPECT_EQ(std::ranges::count(logs.lines(), "qorv_vantora_lib::watcher error watch lost: " + message), 1);
    fs::remove_all(dir_ / "elsewhere");
  }
}

// A FIFO named like a video (met by the pass and by an event) fails at once with the system's text
// and never holds up the videos after it or the quit.
TEST_F(WatcherE2E, FifoNamedLikeAVideoNeverBlocks) {
  write_state(0);
  ASSERT_EQ(mkfifo((watch_ / "pass-pipe.mp4").c_str(), 0600), 0);
  Runner runner(dir_ / "data", watch_);
  runner.wait_for("scan upload " + (watch_ / "pass-pipe.mp4").string() + " failed: Illegal seek (os error 29)");
  runner.wait_for(R"({"watch":"started"})");
  ASSERT_EQ(mkfifo((watch_ / "event-pipe.mp4").c_str(), 0600), 0);
  write_file(watch_ / "after.mp4", "after");
  runner.wait_for("handle file " + (watch_ / "event-pipe.mp4").string() + " failed: Illegal seek (os error 29)");
  runner.wait_for(R"("name":"upload:done")");
  EXPECT_EQ(runner.stop(), 0);
  EXPECT_EQ(saved().uploaded.size(), 1u);
}

}  // namespace
}  // namespace qorv_vantora
