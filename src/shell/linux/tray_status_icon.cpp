// The tray icon as an XEmbed icon in an X11 tray (GtkStatusIcon, deprecated in GTK 3 but the only
// GTK way into such a tray).
//
// GtkStatusIcon's own "activate" fires on the left button's press; the icon reports the raw presses
// and releases instead, so that the handler can act on the release. "popup-menu" (the right button's
// press) opens the menu, which then takes the pointer: that click's release goes to the menu, not to
// the icon.

#include <optional>

#include "core/log.hpp"
#include "core/log_targets.hpp"
#include "shell/linux/pixbuf.hpp"
#include "shell/linux/tray_backends.hpp"

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace qorv_vantora::linux_desktop::tray_detail {
namespace {

using Event = shell::TrayIconEvent;

std::optional<Event::Button> button_of(guint button) {
  switch (button) {
    case GDK_BUTTON_PRIMARY:
      return Event::Button::left;
    case GDK_BUTTON_MIDDLE:
      return Event::Button::middle;
    case GDK_BUTTON_SECONDARY:
      return Event::Button::right;
    default:
      return std::nullopt;  // extra buttons: back, forward and the like
  }
}

class StatusIconTray final : public shell::Tray {
 public:
  explicit StatusIconTray(shell::TraySpec spec)
      : spec_(std::move(spec)), menu_(spec_.menu, [this](std::string_view id) {
          if (spec_.on_menu_event) spec_.on_menu_event(id);
        }) {
    icon_ = gtk_status_icon_new_from_pixbuf(pixbuf_of(spec_.icon).get());
    // The icon window's class name: how the tray (and a test) tells the icon apart.
    gtk_status_icon_set_name(icon_, spec_.id.c_str());
    gtk_status_icon_set_title(icon_, spec_.tooltip.c_str());
    if (!spec_.tooltip.empty()) gtk_status_icon_set_tooltip_text(icon_, spec_.tooltip.c_str());
    g_signal_connect(icon_, "button-press-event", G_CALLBACK(on_press), this);
    g_signal_connect(icon_, "button-release-event", G_CALLBACK(on_release), this);
    g_signal_connect(icon_, "popup-menu", G_CALLBACK(on_popup_menu), this);
    g_signal_connect(icon_, "notify::embedded", G_CALLBACK(on_embedded_changed), this);
  }

  ~StatusIconTray() override {
    g_signal_handlers_disconnect_by_data(icon_, this);
    gtk_status_icon_set_visible(icon_, FALSE);
    g_object_unref(icon_);
  }

  StatusIconTray(const StatusIconTray&) = delete;
  StatusIconTray& operator=(const StatusIconTray&) = delete;

  // Only while a tray has embedded it: before (or without) one, the icon exists but nobody sees it.
  bool shown() const override { return gtk_status_icon_is_embedded(icon_); }

 private:
  // Both return FALSE so that GtkStatusIcon goes on to its own handling ("popup-menu").
  static gboolean on_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<StatusIconTray*>(data);
    const auto button = button_of(event->button);
    if (!button) return FALSE;
    if (event->type == GDK_BUTTON_PRESS) {
      report(self->spec_, Event::Kind::click, *button, Event::ButtonState::pressed);
    } else if (event->type == GDK_2BUTTON_PRESS) {
      // GDK sends it after the second press of a quick pair, which was reported as a press too.
      report(self->spec_, Event::Kind::double_click, *button, Event::ButtonState::pressed);
    }
    return FALSE;
  }

  static gboolean on_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<StatusIconTray*>(data);
    const auto button = button_of(event->button);
    if (!button) return FALSE;
    report(self->spec_, Event::Kind::click, *button, Event::ButtonState::released);
    if (*button == Event::Button::left && self->spec_.menu_on_left_click) {
      self->menu_.popup_at_pointer(reinterpret_cast<const GdkEvent*>(event));
    }
    return FALSE;
  }

  static void on_embedded_changed(GtkStatusIcon* icon, GParamSpec*, gpointer) {
    log::logger<log_target::kTray>()
        ->info(gtk_status_icon_is_embedded(icon) ? "the tray icon is shown in the X11 tray"
                                                 : "the tray icon left the X11 tray");
  }

  static void on_popup_menu(GtkStatusIcon*, guint, guint, gpointer data) {
    auto* self = static_cast<StatusIconTray*>(data);
    GdkEvent* current = gtk_get_current_event();  // the press (or key) that asks for the menu
    self->menu_.popup_at_pointer(current);
    if (current) gdk_event_free(current);
  }

  shell::TraySpec spec_;
  PopupMenu menu_;
  GtkStatusIcon* icon_ = nullptr;
};

}  // namespace

std::unique_ptr<shell::Tray> make_status_icon(shell::TraySpec spec) {
  return std::make_unique<StatusIconTray>(std::move(spec));
}

}  // namespace qorv_vantora::linux_desktop::tray_detail

G_GNUC_END_IGNORE_DEPRECATIONS
