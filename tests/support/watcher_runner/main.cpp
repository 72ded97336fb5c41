// Headless runner of the watcher task, for integration tests and benchmarks (not installed).
//
//   watcher_runner --data-dir DIR --api-base URL --watch FOLDER --token TOKEN
//                  [--ca-file PEM] [--look-interval-ms N]
//
// Logs to standard output, prints one JSON line per status change, notification and event
// ({"status":…}, {"notification":…}, {"event":…}, and {"watch":"started"} once the folder is watched),
// and on SIGTERM or SIGINT quits the way the agent
// does: every task is stopped and awaited, the last status is printed, and the process ends with 0.
// It readies libcurl as the agent's start-up does (http::init_process).

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "core/file_io.hpp"
#include "core/http.hpp"
#include "core/json.hpp"
#include "core/task.hpp"
#include "engine/api.hpp"
#include "engine/watcher.hpp"
#include "shell/linux/inotify_notifier.hpp"

namespace {

using namespace qorv_vantora;

std::mutex out_mutex;

void print_line(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

class PrintingAppHandle : public AppHandle {
 public:
  void notify(std::string_view title, std::string_view body) override {
    json::Writer w;
    w.begin_object();
    w.key("notification");
    w.begin_object();
    w.key("title");
    w.string(title);
    w.key("body");
    w.string(body);
    w.end_object();
    w.end_object();
    print_line(w.take());
  }
  void emit(std::string_view event, std::string_view payload) override {
    print_line(R"({"event":{"name":)" + json::to_json(std::string(event)) + R"(,"payload":)" + std::string(payload) +
               "}}");
  }
};

// The real notifier; prints {"watch":"started"} once its watch is in place, which is after the
// "watching" status, so that tests make their files only when the events can be seen.
class AnnouncingNotifier final : public FsNotifier {
 public:
  explicit AnnouncingNotifier(std::unique_ptr<FsNotifier> inner) : inner_(std::move(inner)) {}
  Status watch_recursive(const std::filesystem::path& folder) override {
    auto started = inner_->watch_recursive(folder);
    if (started) print_line(R"({"watch":"started"})");
    return started;
  }

 private:
  std::unique_ptr<FsNotifier> inner_;
};

Result<std::unique_ptr<FsNotifier>> make_notifier(FsEventCallback callback) {
  auto inner = linux_desktop::make_inotify_notifier(std::move(callback));
  if (!inner) return std::unexpected(inner.error());
  return std::make_unique<AnnouncingNotifier>(std::move(*inner));
}

std::string status_line(const WatcherInfo& w) {
  json::Writer out;
  out.begin_object();
  out.key("status");
  out.begin_object();
  out.key("state");
  out.string(w.state);
  out.key("current_file");
  json::write_value(out, w.current_file);
  out.key("progress_pct");
  if (w.progress_pct) out.integer(static_cast<uint64_t>(*w.progress_pct));
  else out.null();
  out.key("last_uploaded");
  json::write_value(out, w.last_uploaded);
  out.key("last_error");
  json::write_value(out, w.last_error);
  out.end_object();
  out.end_object();
  return out.take();
}

int usage() {
  std::fputs("usage: watcher_runner --data-dir DIR --api-base URL --watch FOLDER --token TOKEN "
             "[--ca-file PEM] [--look-interval-ms N]\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // As the agent starts.
  qorv_vantora::http::init_process();
  std::map<std::string, std::string> args;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strncmp(argv[i], "--", 2) != 0) return usage();
    args[argv[i] + 2] = argv[i + 1];
  }
  for (const char* required : {"data-dir", "api-base", "watch", "token"}) {
    if (!args.contains(required)) return usage();
  }

  // Signals are taken by sigtimedwait below, never by a handler on another thread.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  watcher::Settings settings = watcher::Settings::product();
  settings.api_base = args["api-base"];
  if (args.contains("ca-file")) {
    auto pem = file_io::read_whole_file(args["ca-file"]);
    if (!pem) {
      std::fprintf(stderr, "cannot read %s: %s\n", args["ca-file"].c_str(), pem.error().message().c_str());
      return 2;
    }
    settings.http.roots_pem = *pem;
  }
  if (args.contains("look-interval-ms")) settings.look_interval = std::chrono::milliseconds(std::stoll(args["look-interval-ms"]));

  const auto state = state::AppState::load(std::filesystem::path(args["data-dir"]) / "state.json");
  const watcher::Task task{std::make_shared<PrintingAppHandle>(), state, args["watch"], args["token"], settings,
                           make_notifier};
  spawn_task("qv-watcher", [task](std::stop_token stop) { watcher::run_watcher(task, stop); });

  std::string last;
  const timespec tick{0, 20'000'000};
  while (true) {
    const std::string line = status_line(state->watcher.get());
    if (line != last) {
      print_line(line);
      last = line;
    }
    if (sigtimedwait(&signals, nullptr, &tick) > 0) break;
  }
  if (!stop_all_tasks(kQuitGrace)) print_line(R"({"quit":"a task was still running"})");
  print_line(status_line(state->watcher.get()));
  quit_process(0);
}
