#pragma once
// Native notifications on Linux (org.freedesktop.Notifications on the session bus), posted in the
// name of the application. This is the notify half of the shell's AppHandle.

#include <memory>
#include <string_view>

namespace qorv_vantora::linux_desktop {

class DesktopNotifier {
 public:
  DesktopNotifier();
  ~DesktopNotifier();
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  // Hands one notification over, to be shown with the server's defaults, and returns at once from
  // any thread, whatever the server does. One that cannot be shown (no notification service, a
  // refusal, a server that does not answer in time) is dropped without a trace.
  void show(std::string_view title, std::string_view body);

  // Returns once every notification handed over before has been answered by the server or dropped,
  // which takes at most the calls' time limit (a few seconds) per call. For tests.
  void wait_until_settled();

 private:
  class Worker;
  std::unique_ptr<Worker> worker_;
};

}  // namespace qorv_vantora::linux_desktop
