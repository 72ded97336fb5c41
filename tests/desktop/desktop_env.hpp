#pragma once
// What the desktop tests take from with-desktop-bus.sh, and a delegating AppHandle.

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

// The mock notification server's call log, read from where it stood when this object was made.
class NotificationLog {
 public:
  NotificationLog();
  // The Notify calls logged since, each as the server wrote it (a body's line feeds appear as such).
  // The server logs a call before it answers, so a call that has returned is already there.
  std::vector<std::string> notify_calls() const;

 private:
  std::filesystem::path path_;
  size_t start_ = 0;
};

// Every regular file under `root` whose content contains `needle`.
std::vector<std::filesystem::path> files_containing(const std::filesystem::path& root,
                                                    std::string_view needle);

}  // namespace qorv_vantora::testing
