#include "shell/linux/tray.hpp"

#include "core/text.hpp"
#include "shell/linux/glib_handles.hpp"
#include "shell/linux/tray_backends.hpp"

namespace qorv_vantora::linux_desktop {
namespace tray_detail {

PopupMenu::PopupMenu(const std::vector<shell::TrayMenuItem>& items,
                     std::function<void(std::string_view)> on_chosen)
    : menu_(GTK_WIDGET(g_object_ref_sink(gtk_menu_new()))), on_chosen_(std::move(on_chosen)) {
  for (const auto& item : items) {
    // A plain label: an underscore is shown, not taken as a mnemonic.
    GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
    gtk_widget_set_sensitive(widget, item.enabled);
    auto& bound = items_.emplace_back(std::make_unique<Item>(Item{this, item.id, widget}));
    g_signal_connect(widget, "activate", G_CALLBACK(on_activate), bound.get());
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
  }
  gtk_widget_show_all(menu_);
}

PopupMenu::~PopupMenu() {
  // An emission under way keeps the widgets alive past this point; it must not reach freed items.
  for (const auto& item : items_) g_signal_handlers_disconnect_by_data(item->widget, item.get());
  gtk_widget_destroy(menu_);
  g_object_unref(menu_);
}

void PopupMenu::on_activate(GtkMenuItem*, gpointer data) {
  const auto* item = static_cast<const Item*>(data);
  if (item->menu->on_chosen_) item->menu->on_chosen_(item->id);
}

void PopupMenu::popup_at_pointer(const GdkEvent* trigger) {
  gtk_menu_popup_at_pointer(GTK_MENU(menu_), trigger);
}

void PopupMenu::popup_at(int x, int y) {
  // GTK takes the pointer from the event that opens a menu; a request over D-Bus has none, so it gets
  // one that stands for the click the host has already seen end.
  GdkDisplay* display = gdk_display_get_default();
  GdkWindow* root = gdk_get_default_root_window();
  GdkEvent* trigger = gdk_event_new(GDK_BUTTON_RELEASE);
  trigger->button.window = GDK_WINDOW(g_object_ref(root));
  trigger->button.send_event = TRUE;
  trigger->button.time = GDK_CURRENT_TIME;
  trigger->button.button = GDK_BUTTON_SECONDARY;
  trigger->button.x = trigger->button.x_root = x;
  trigger->button.y = trigger->button.y_root = y;
  gdk_event_set_device(trigger, gdk_seat_get_pointer(gdk_display_get_default_seat(display)));
  const GdkRectangle at{x, y, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(menu_), root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
  gdk_event_free(trigger);
}

void report(const shell::TraySpec& spec, shell::TrayIconEvent::Kind kind, shell::TrayIconEvent::Button button,
            shell::TrayIconEvent::ButtonState state) {
  if (!spec.on_icon_event) return;
  spec.on_icon_event(
      shell::TrayIconEvent{.kind = kind, .button = button, .state = state, .icon_id = spec.id});
}

void report_click(const shell::TraySpec& spec, shell::TrayIconEvent::Button button) {
  using Event = shell::TrayIconEvent;
  report(spec, Event::Kind::click, button, Event::ButtonState::pressed);
  report(spec, Event::Kind::click, button, Event::ButtonState::released);
}

}  // namespace tray_detail

namespace {

Status check_spec(const shell::TraySpec& spec) {
  const auto& icon = spec.icon;
  const size_t row = size_t{4} * icon.width;
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() % row != 0 ||
      icon.rgba.size() / row != icon.height) {
    return fail("the tray icon's image is not width × height RGBA pixels");
  }
  if (!text::is_valid_utf8(spec.tooltip)) return fail("the tray icon's tooltip is not UTF-8");
  for (const auto& item : spec.menu) {
    if (!text::is_valid_utf8(item.label))
      return fail("the label of tray menu item " + item.id + " is not UTF-8");
  }
  return {};
}

bool status_notifier_watcher_runs(GDBusConnection* bus) {
  GErrorOwner error;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
      -1, nullptr, error.out());
  if (!reply) return false;
  gboolean has_owner = FALSE;
  g_variant_get(reply, "(b)", &has_owner);
  g_variant_unref(reply);
  return has_owner;
}

}  // namespace

Result<std::unique_ptr<shell::Tray>> make_tray(shell::TraySpec spec) {
  if (auto checked = check_spec(spec); !checked) return std::unexpected(checked.error());
  // No session bus (or none that answers) leaves the X11 tray.
  GErrorOwner error;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (bus && status_notifier_watcher_runs(bus.get())) {
    return tray_detail::make_status_notifier_item(std::move(spec), bus.get());
  }
  return tray_detail::make_status_icon(std::move(spec));
}

}  // namespace qorv_vantora::linux_desktop
