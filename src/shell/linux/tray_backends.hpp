#pragma once
// What the two tray back ends share: the tray menu as a GTK popup, the click they report, and their
// constructors, between which make_tray's tray switches as tray hosts come and go.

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

// The StatusNotifierItem's standing with the watcher it registered with. A watcher takes items
// whether or not a host (a panel that draws them) is registered with it, so taken is not yet shown.
enum class WatcherStanding {
  registering,  // no answer yet
  refused,      // refused, or no answer in time: as good as no watcher
  no_host,      // taken, but no host is registered with the watcher: nobody draws the item
  hosted,       // taken, and a host is registered: the item is shown
};
// Told each change of standing; `why` says what happened, for the log, when the item is not shown.
using OnStanding = std::function<void(WatcherStanding, std::string_view why)>;

// The StatusNotifierItem: published on the bus when made, shown while a watcher has taken it and a
// host is registered with that watcher.
class StatusNotifierItemTray : public shell::Tray {
 public:
  // Registers the item with the watcher whose unique bus name is `watcher` and follows whether a
  // host is registered with it; `on_standing` runs on each change, never after the item is released
  // or told that the watcher has gone.
  virtual void register_with(const char* watcher, OnStanding on_standing) = 0;
  // The watcher went away: not shown until another one takes the item.
  virtual void watcher_gone() = 0;
};

Result<std::unique_ptr<StatusNotifierItemTray>> make_status_notifier_item(shell::TraySpec spec,
                                                                          GDBusConnection* bus);
// The XEmbed icon: shown while an X11 tray embeds it. Only on an X11 display.
std::unique_ptr<shell::Tray> make_status_icon(shell::TraySpec spec);

// The X11 questions, answered in a file of their own (tray_x11.cpp), apart from Xlib's macros.
// Whether GDK's default display is an X11 one.
bool display_is_x11();
// Whether an X11 system tray (the owner of the _NET_SYSTEM_TRAY_S<n> selection) runs on the default
// display's screen. Only on an X11 display.
bool x11_system_tray_runs();

}  // namespace qorv_vantora::linux_desktop::tray_detail
