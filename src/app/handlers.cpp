/*
 * Turns window, tray and relaunch events into calls on AppControl and Window; each way back to the
 * window goes through show_main_window.
 */
#include "app/handlers.hpp"

#include "app/setup.hpp"

namespace qorv_vantora::app {

void show_main_window(AppControl& app) {
  Window* window = app.window(kMainWindow);
  if (!window) return;
  window->show();
  window->focus();
  window->unminimize();
}

void handle_main_window_event(Window& window, WindowEvent& event) {
  if (event.kind != WindowEvent::Kind::close_requested) return;
  window.hide();
  event.close_prevented = true;
}

void handle_tray_icon_event(AppControl& app, const shell::TrayIconEvent& event) {
  using E = shell::TrayIconEvent;
  // All three must match: a right click, or the left button's press, falls through and does
  // nothing.
  if (event.kind == E::Kind::click && event.button == E::Button::left &&
      event.state == E::ButtonState::released) {
    show_main_window(app);
  }
}

void handle_tray_menu_event(AppControl& app, std::string_view item_id) {
  if (item_id == kShowItem) {
    show_main_window(app);
  } else if (item_id == kQuitItem) {
    app.exit(0);
  }
}

bool handle_activation(AppControl& app, std::string_view startup_id) {
  if (app.tray_icon_shown()) return false;
  Window* window = app.window(kMainWindow);
  if (!window) return false;
  // Must come before show_main_window, whose show and focus take the id.
  if (!startup_id.empty()) window->set_startup_id(startup_id);
  show_main_window(app);
  return true;
}

}  // namespace qorv_vantora::app
