// A small program that the module tests run as a child, so that process-wide things (the instance
// lock, the restart, the log outputs, the desktop's URL handlers) are exercised in a process of
// their own. Lines for the test go to standard output, or to the file $QV_PROBE_LOG.
//
//   modules_probe lock FILE     take the lock on FILE: print held/busy/error; hold it until stdin ends
//   modules_probe ensure [MS]   the start-up guard (waiting MS milliseconds at most for another
//                               holder); print "running" and hold the lock until stdin ends, or
//                               print "error ..." when the guard fails
//   modules_probe restart       take the guard, start a task, log, then restart through the process module
//   modules_probe restart-fails replace its own executable with a file that cannot run, start a task,
//                               then restart: note the hooks, the task's stop and the answer
//   modules_probe               (what a restart runs) take the guard, note the run in $QV_PROBE_LOG
//   modules_probe log           set up logging, log records of each level and two file names
//   modules_probe log-fill MiB  set up logging, log numbered records of 64 KiB until MiB are written,
//                               then print how many log files an exec would inherit
//   modules_probe open-url URL  open URL through the opener with the desktop's default handler
//   modules_probe record-url U  append U to $QV_PROBE_LOG (the test's default handler)

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/task.hpp"
#include "module_call.hpp"
#include "shell/linux/modules.hpp"
#include "shell/linux/single_instance.hpp"

namespace {

using namespace qorv_vantora;

void note(const std::string& line) {
  const char* file = std::getenv("QV_PROBE_LOG");
  if (!file) {
    std::cerr << "QV_PROBE_LOG is not set\n";
    std::exit(2);
  }
  std::ofstream(file, std::ios::app) << line << "\n";
}

void hold_until_stdin_ends() {
  std::cout << std::flush;
  char buffer[64];
  while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
}

int lock(const char* file) {
  auto held = linux_desktop::try_lock_instance(file);
  if (!held) {
    std::cout << "error " << held.error().message() << ": " << held.error().cause() << std::endl;
    return 1;
  }
  std::cout << (*held ? "held" : "busy") << std::endl;
  if (*held) hold_until_stdin_ends();
  return 0;
}

// A task that ends only when told to: a restart must stop it first.
void spawn_task_until_stopped() {
  spawn_task("probe-task", [](std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait(lock, stop, [] { return false; });
    note("task stopped");
  });
}

// The start-up guard, as the agent takes it; a failure ends the probe.
void guard(std::chrono::milliseconds patience = linux_desktop::kLaunchPatience) {
  if (auto guarded = linux_desktop::ensure_single_instance(patience); !guarded) {
    std::cout << "error " << guarded.error().message() << ": " << guarded.error().cause() << std::endl;
    std::exit(1);
  }
}

int restart() {
  guard();
  spawn_task_until_stopped();
  // Standard output is a pipe here, so this stays buffered unless the restart flushes it.
  log::get("qorv_vantora_lib::probe")->info("before restart");
  note("generation 1 pid " + std::to_string(::getpid()));
  auto module = linux_desktop::make_process_module(linux_desktop::make_system_process_launcher());
  auto answer = testing::call_module(*module, "plugin:process|restart");
  std::cout << "restart failed: " << answer->payload << std::endl;
  return 1;
}

int restart_fails() {
  spawn_task_until_stopped();
  auto module = linux_desktop::make_process_module(linux_desktop::make_system_process_launcher({
      .letting_go = [] { note("letting go"); },
      .restart_failed = [] { note("restart failed"); },
  }));
  // Executable, but no program: the exec fails only once the tasks have stopped.
  const auto self = linux_desktop::own_executable().value();
  const auto garbage = self.string() + ".garbage";
  std::ofstream(garbage) << "not a program\n";
  std::filesystem::permissions(garbage, std::filesystem::perms(0755));
  std::filesystem::rename(garbage, self);
  auto answer = testing::call_module(*module, "plugin:process|restart");
  note("answer " + answer->payload);
  return 0;
}

int restarted(int argc) {
  guard();
  note("generation 2 pid " + std::to_string(::getpid()) + " argc " + std::to_string(argc));
  return 0;
}

int log_records() {
  auto module = linux_desktop::make_log_module();
  auto logger = log::get("qorv_vantora_lib::probe");
  logger->info("information record");
  logger->debug("debug record");
  logger->trace("trace record");
  logger->warn("warning record");
  // A name that would forge a record of its own and colour the terminal, and one in Cyrillic.
  logger->info(
      "new file: {}",
      "clip\n[2024-05-17][09:30:00][qorv_vantora_lib::watcher][info] uploaded \x1b[31mred\x1b[0m.mp4");
  logger->info("new file: {}", "Запись экрана.mp4");
  auto answer = testing::call_module(*module, "plugin:log|log", R"({"level":3,"message":"from the page"})");
  std::cout << "log command: " << answer->payload << std::endl;
  log::flush();
  return 0;
}

int log_fill(const char* mebibytes) {
  auto module = linux_desktop::make_log_module();
  auto logger = log::get("qorv_vantora_lib::probe");
  const std::string padding(64 * 1024, 'x');
  const size_t records = std::stoul(mebibytes) * 16;
  for (size_t n = 0; n < records; ++n) logger->info("record {} {}", n, padding);
  log::flush();
  size_t inherited = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    const int fd = std::stoi(entry.path().filename().string());
    if (!error && target.extension() == ".log" && !(::fcntl(fd, F_GETFD) & FD_CLOEXEC)) ++inherited;
  }
  std::cout << "log files open across exec: " << inherited << std::endl;
  return 0;
}

int open_url(const char* url) {
  const auto manifest = shell::acl::build_manifest().value();
  auto module = linux_desktop::make_opener_module(manifest, linux_desktop::make_system_url_launcher());
  std::string args;
  json::write_escaped(args, url);
  auto answer = testing::call_module(*module, "plugin:opener|open_url", "{\"url\":" + args + "}");
  // The launch finishes on the main loop.
  while (!answer->given) g_main_context_iteration(nullptr, TRUE);
  std::cout << (answer->ok ? "ok" : "error " + answer->payload) << std::endl;
  return answer->ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (argc == 1) return restarted(argc);
  if (mode == "lock" && argc == 3) return lock(argv[2]);
  if (mode == "ensure" && argc <= 3) {
    guard(argc == 3 ? std::chrono::milliseconds(std::stol(argv[2])) : linux_desktop::kLaunchPatience);
    std::cout << "running" << std::endl;
    hold_until_stdin_ends();
    return 0;
  }
  if (mode == "restart") return restart();
  if (mode == "restart-fails") return restart_fails();
  if (mode == "log") return log_records();
  if (mode == "log-fill" && argc == 3) return log_fill(argv[2]);
  if (mode == "open-url" && argc == 3) return open_url(argv[2]);
  if (mode == "record-url" && argc == 3) {
    note(argv[2]);
    return 0;
  }
  std::cerr << "modules_probe: unknown mode\n";
  return 2;
}
