#pragma once
// What the window and the tray do: closing the window hides it, the tray (or, without a tray icon,
// another launch of the program) brings it back, the tray ends the application. The handlers see
// the application and its window through the small interfaces below, so that they run the same
// against the desktop and against a test's fakes.

#include <string_view>

#include "shell/tray.hpp"

namespace qorv_vantora::app {

// The label of the application's one window.
inline constexpr std::string_view kMainWindow = "main";

class Window {
 public:
  virtual ~Window() = default;
  // Each is attempted; a failure is the toolkit's and nobody hears of it.
  virtual void show() = 0;
  virtual void focus() = 0;
  virtual void unminimize() = 0;
  virtual void hide() = 0;
  // The startup id of the launch that asks for the window, taken by the next show and focus.
  virtual void set_startup_id(std::string_view id) = 0;
};

struct WindowEvent {
  enum class Kind { close_requested, other };
  Kind kind = Kind::other;
  bool close_prevented = false;
};

// The application as the handlers use it.
class AppControl {
 public:
  virtual ~AppControl() = default;
  // Null when there is no window of that label.
  virtual Window* window(std::string_view label) = 0;
  // Ends the application with `code`; does not come back in the application itself.
  virtual void exit(int code) = 0;
  // Whether the desktop shows a tray icon of the application now.
  virtual bool tray_icon_shown() const = 0;
};

// Shows the window "main", then focuses it, then unminimises it.
void show_main_window(AppControl& app);

// A close request hides the window and is cancelled; the application stays in the tray.
void handle_main_window_event(Window& window, WindowEvent& event);

// Only the left button's release shows the window.
void handle_tray_icon_event(AppControl& app, const shell::TrayIconEvent& event);

// "show" shows the window, "quit" ends the application with code 0; other ids change nothing.
void handle_tray_menu_event(AppControl& app, std::string_view item_id);

// Another launch of the program asks for the running one. While a tray icon is shown the tray is the
// way back to the window and nothing changes; without one that launch is the only way back, so the
// window is shown as by the tray, with the launch's startup id (none when empty). Returns whether it
// was shown.
bool handle_activation(AppControl& app, std::string_view startup_id);

}  // namespace qorv_vantora::app
