#pragma once
// The tray menu exported beside the StatusNotifierItem (com.canonical.dbusmenu), which the host reads
// to show the menu itself and drives with events. The layout is fixed: a root (id 0) whose children
// are the items in order (ids 1 to n), none with a submenu.

#include <gio/gio.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "shell/linux/glib_handles.hpp"
#include "shell/tray.hpp"

namespace qorv_vantora::linux_desktop::tray_detail {

class ExportedMenu {
 public:
  ExportedMenu(const std::vector<shell::TrayMenuItem>& items,
               std::function<void(std::string_view)> on_chosen);
  ~ExportedMenu();
  ExportedMenu(const ExportedMenu&) = delete;
  ExportedMenu& operator=(const ExportedMenu&) = delete;

  // Registers the menu at `path`; done before the item is announced, so that a host that asks for
  // the menu at once finds it.
  Status publish(GDBusConnection* bus, std::string path);

 private:
  struct Item {
    std::string id;
    std::string label;  // as dbusmenu writes it
    bool enabled;
  };

  GVariant* properties(gint32 id, GVariant* names) const;
  GVariant* node(gint32 id, gint32 depth, GVariant* names) const;
  bool known(gint32 id) const { return id >= 0 && static_cast<size_t>(id) <= items_.size(); }
  // A "clicked" event on an enabled item chooses it; the host sends other events too (hovered,
  // opened, closed), which change nothing.
  void handle_event(gint32 id, std::string_view event) const;

  static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data);
  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* property, GError**, gpointer);

  std::vector<Item> items_;
  std::function<void(std::string_view)> on_chosen_;
  GObjectPtr<GDBusConnection> bus_;  // once published
  guint object_id_ = 0;
};

}  // namespace qorv_vantora::linux_desktop::tray_detail
