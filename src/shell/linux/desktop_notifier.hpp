#pragma once
// Native notifications on Linux (freedesktop notifications through libnotify), posted in the name of
// the application. This is the notify half of the shell's AppHandle.

#include <string_view>

namespace qorv_vantora::linux_desktop {

class DesktopNotifier {
 public:
  DesktopNotifier();
  // Shows one notification with the server's defaults. One that cannot be shown (no notification
  // service, a refusal) is dropped without a trace.
  void show(std::string_view title, std::string_view body);
};

}  // namespace qorv_vantora::linux_desktop
