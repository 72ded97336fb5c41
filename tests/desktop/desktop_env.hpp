#pragma once
// What the desktop tests take from with-desktop-bus.sh, and a delegating AppHandle.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/app_handle.hpp"
#include "shell/linux/desktop_notifier.hpp"

namespace qorv_vantora::testing {

// The variable's value; a test fails (not skips) when the wrapper did not set it.
std::string wrapper_env(const char* name);

// The AppHandle as the shell will build it: notifications go to the Linux notifier.
class NotifierAppHandle : public AppHandle {
 public:
  explicit NotifierAppHandle(linux_desktop::DesktopNotifier& notifier) : notifier_(notifier) {}
  void notify(std::string_view title, std::string_view body) override { notifier_.show(title, body); }
  void emit(std::string_view, std::string_view) override {}

 private:
  linux_desktop::DesktopNotifier& notifier_;
};

// A mock notification server's call log.
class NotificationLog {
 public:
  // The wrapper's server's log, from where it stood when this object was made.
  NotificationLog();
  // The whole log at `path`.
  explicit NotificationLog(std::filesystem::path path);
  // The calls of `method` logged since, each as the server wrote it (a body's line feeds appear as
  // such). The server logs a call before it answers, so a call that has returned is already there.
  std::vector<std::string> calls(std::string_view method) const;
  std::vector<std::string> notify_calls() const { return calls("Notify"); }

 private:
  std::filesystem::path path_;
  size_t start_ = 0;
};

// A mock notification server of the test's own on the wrapper's bus (python3-dbusmock's template),
// from when it owns org.freedesktop.Notifications, which it takes over from any other owner, until
// it is ended, by PID. `capabilities`: the ones it announces, space-separated; empty: the template's,
// "body-markup" among them. Its call log and output go to `dir`/`name`.log and .out.
class NotificationServer {
 public:
  NotificationServer(const std::filesystem::path& dir, const std::string& name,
                     const std::string& capabilities = {});
  ~NotificationServer();
  NotificationServer(const NotificationServer&) = delete;
  NotificationServer& operator=(const NotificationServer&) = delete;

  // Every call it received.
  NotificationLog log() const { return NotificationLog(log_path_); }
  // Stops the process (SIGSTOP) and waits until it is: it answers nothing until resumed.
  void stop();
  void resume();
  // Ends the process and waits until it has.
  void end();

 private:
  std::filesystem::path log_path_;
  std::filesystem::path out_path_;
  pid_t pid_ = -1;
};

// Every regular file under `root` whose content contains `needle`.
std::vector<std::filesystem::path> files_containing(const std::filesystem::path& root,
                                                    std::string_view needle);

}  // namespace qorv_vantora::testing
