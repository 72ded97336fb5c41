#pragma once
// The tray icon: a picture, a tooltip, a menu, and the events a user makes on it. Two Linux back
// ends stand behind it (a StatusNotifierItem where a StatusNotifierWatcher runs, an XEmbed tray
// icon otherwise on X11); the handlers see the same events from both.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "shell/config.hpp"

namespace qorv_vantora::shell {

struct TrayMenuItem {
  std::string id;
  std::string label;
  bool enabled = true;
};

struct TrayIconEvent {
  enum class Kind { click, double_click, enter, move, leave };
  enum class Button { left, right, middle };
  enum class ButtonState { pressed, released };
  Kind kind = Kind::click;
  Button button = Button::left;
  ButtonState state = ButtonState::released;
  std::string icon_id;
  friend bool operator==(const TrayIconEvent&, const TrayIconEvent&) = default;
};

struct TraySpec {
  std::string id;
  RgbaImage icon;  // copied by the back end
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
  bool menu_on_left_click = false;
  std::function<void(const TrayIconEvent&)> on_icon_event;  // on the main thread
  std::function<void(std::string_view item_id)> on_menu_event;  // on the main thread
};

// A live tray icon; releasing it removes the icon.
class Tray {
 public:
  virtual ~Tray() = default;
  // Whether the desktop shows the icon now. A desktop without a tray host shows none, and one may
  // come or go while the application runs.
  virtual bool shown() const = 0;
};

}  // namespace qorv_vantora::shell
