#pragma once
// What the two tray back ends share: the tray menu as a GTK popup, the click they report, and their
// constructors, which make_tray chooses between.

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "shell/tray.hpp"

namespace qorv_vantora::linux_desktop::tray_detail {

// The tray menu as a GTK popup menu: the XEmbed icon opens it on a right click, the
// StatusNotifierItem when the host asks for its context menu. Choosing an item calls `on_chosen`
// with the item's id.
class PopupMenu {
 public:
  PopupMenu(const std::vector<shell::TrayMenuItem>& items, std::function<void(std::string_view)> on_chosen);
  ~PopupMenu();
  PopupMenu(const PopupMenu&) = delete;
  PopupMenu& operator=(const PopupMenu&) = delete;

  // At the pointer of `trigger`, the event that asks for the menu.
  void popup_at_pointer(const GdkEvent* trigger);
  // With its top-left corner at a point of the screen, for a request that came without an event.
  void popup_at(int x, int y);

 private:
  struct Item {
    PopupMenu* menu;
    std::string id;
    GtkWidget* widget;  // owned by the menu
  };
  static void on_activate(GtkMenuItem* widget, gpointer data);

  GtkWidget* menu_;  // our own reference
  std::vector<std::unique_ptr<Item>> items_;
  std::function<void(std::string_view)> on_chosen_;
};

// Reports one event to the TraySpec's icon-event handler, if it has one.
void report(const shell::TraySpec& spec, shell::TrayIconEvent::Kind kind, shell::TrayIconEvent::Button button,
            shell::TrayIconEvent::ButtonState state);

// Reports a whole click: a press, then a release.
void report_click(const shell::TraySpec& spec, shell::TrayIconEvent::Button button);

Result<std::unique_ptr<shell::Tray>> make_status_notifier_item(shell::TraySpec spec, GDBusConnection* bus);
Result<std::unique_ptr<shell::Tray>> make_status_icon(shell::TraySpec spec);

}  // namespace qorv_vantora::linux_desktop::tray_detail
