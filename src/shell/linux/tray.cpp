#include "shell/linux/tray.hpp"

#include <string_view>
#include <utility>

#include "core/log.hpp"
#include "core/log_targets.hpp"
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

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

bool status_notifier_watcher_runs(GDBusConnection* bus) {
  GErrorOwner error;
  const GVariantOwner reply(
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kWatcherName),
                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
  if (!reply) return false;
  gboolean has_owner = FALSE;
  g_variant_get(reply.get(), "(b)", &has_owner);
  return has_owner;
}

const std::shared_ptr<spdlog::logger>& logger() {
  return log::logger<log_target::kTray>();
}

// The tray as the desktop offers it at the moment: the StatusNotifierItem while a watcher runs that
// has taken it and has a host, otherwise the XEmbed icon on X11 and nothing elsewhere. It follows the
// watcher on the bus and the hosts registered with it, so that a tray host switched on later gets the
// icon, and there is never more than one icon.
class HostFollowingTray final : public shell::Tray {
 public:
  HostFollowingTray(shell::TraySpec spec, GDBusConnection* bus)
      : spec_(std::move(spec)), x11_(tray_detail::display_is_x11()) {
    if (bus) bus_.reset(G_DBUS_CONNECTION(g_object_ref(bus)));
  }

  ~HostFollowingTray() override {
    if (watch_id_) g_bus_unwatch_name(watch_id_);
  }

  HostFollowingTray(const HostFollowingTray&) = delete;
  HostFollowingTray& operator=(const HostFollowingTray&) = delete;

  Status start() {
    const bool watcher = bus_ && status_notifier_watcher_runs(bus_.get());
    if (watcher) {
      if (auto started = start_item(); !started) return started;
    } else {
      fall_back();
      if (!x11_ || !tray_detail::x11_system_tray_runs()) log_no_host();
    }
    // Reports the watcher as it is now, then each change; the item registers on the first report.
    if (bus_) {
      watch_id_ = g_bus_watch_name_on_connection(bus_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                 on_watcher_appeared, on_watcher_vanished, this, nullptr);
    }
    return {};
  }

  bool shown() const override { return (item_ && item_->shown()) || (status_icon_ && status_icon_->shown()); }

 private:
  Status start_item() {
    auto item = tray_detail::make_status_notifier_item(spec_, bus_.get());
    if (!item) return std::unexpected(item.error());
    item_ = std::move(*item);
    return {};
  }

  // Without a watcher: the XEmbed icon where there is X11, which shows itself whenever an X11 tray
  // runs; nothing on other displays, where it does not exist.
  void fall_back() {
    if (x11_ && !status_icon_) status_icon_ = tray_detail::make_status_icon(spec_);
  }

  // The watcher that runs does not show the item: as without a watcher.
  void fall_back_from_watcher(std::string_view why) {
    const bool had_icon = status_icon_ != nullptr;
    fall_back();
    logger()->warn("{}; {}", why,
                   !x11_      ? "no tray icon is shown"
                   : had_icon ? "the tray icon stays in the X11 tray"
                              : "the tray icon goes to the X11 tray");
  }

  void on_standing(tray_detail::WatcherStanding standing, std::string_view why) {
    using enum tray_detail::WatcherStanding;
    if (standing == hosted) {
      // The XEmbed icon goes only now that a host shows the item, and never two icons are shown.
      logger()->info("the tray icon is shown through the StatusNotifierWatcher{}",
                     status_icon_ ? "; the X11 tray's icon goes" : "");
      status_icon_.reset();
    } else if (standing == refused || standing == no_host) {
      fall_back_from_watcher(why);
    }
  }

  static void log_no_host() {
    // Once per process, however often the tray is made again.
    static bool said = false;
    if (std::exchange(said, true)) return;
    logger()->warn(
        "no tray host on this desktop (no StatusNotifierWatcher on the session bus{}): no tray icon is shown "
        "until one starts; launch the program again to show its window",
        tray_detail::display_is_x11() ? ", no X11 system tray" : "");
  }

  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
    auto* self = static_cast<HostFollowingTray*>(data);
    if (!self->item_) {
      if (auto started = self->start_item(); !started) {
        logger()->warn("the tray icon cannot move to the StatusNotifierWatcher: {}: {}",
                       started.error().message(), started.error().cause());
        return;
      }
    }
    // Whatever icon there is stays until the watcher's answers say where the icon belongs.
    self->item_->register_with(owner, [self](tray_detail::WatcherStanding standing, std::string_view why) {
      self->on_standing(standing, why);
    });
  }

  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<HostFollowingTray*>(data);
    if (!self->item_) return;  // the first report, with no watcher from the start
    self->item_->watcher_gone();
    logger()->info("the StatusNotifierWatcher went away{}",
                   self->x11_ ? "; the tray icon goes back to the X11 tray" : "; no tray icon is shown");
    self->fall_back();
  }

  shell::TraySpec spec_;
  GObjectPtr<GDBusConnection> bus_;  // null without a session bus
  const bool x11_;
  // Published once a watcher was seen, and kept: it registers again with the next watcher.
  std::unique_ptr<tray_detail::StatusNotifierItemTray> item_;
  std::unique_ptr<shell::Tray> status_icon_;
  guint watch_id_ = 0;
};

}  // namespace

Result<std::unique_ptr<shell::Tray>> make_tray(shell::TraySpec spec) {
  if (auto checked = check_spec(spec); !checked) return std::unexpected(checked.error());
  // Without a session bus (or one that answers) only the X11 tray is left.
  GErrorOwner error;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  auto tray = std::make_unique<HostFollowingTray>(std::move(spec), bus.get());
  if (auto started = tray->start(); !started) return std::unexpected(started.error());
  return tray;
}

}  // namespace qorv_vantora::linux_desktop
