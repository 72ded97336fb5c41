#pragma once
// The tray icon on Linux. Where a StatusNotifierWatcher runs on the session bus (KDE Plasma, GNOME
// with its AppIndicator extension, most Wayland sessions) the icon is a StatusNotifierItem of our own
// with its menu exported over D-Bus; elsewhere it is an XEmbed icon (GtkStatusIcon) in the X11 tray,
// which exists on X11 only. The item counts as shown only while a host (a panel that draws items) is
// registered with the watcher; a watcher without one, or one that refuses the item or does not
// answer, is as none. The tray follows the watcher and its hosts: one that comes later (a tray
// extension switched on) takes the icon from the X11 tray, and when it ends or loses its host the
// icon goes back there. A desktop without any tray host is no failure: the tray shows nothing until
// one starts.
//
// Both back ends report a click as a press followed by a release of the left, middle or right
// button; the XEmbed icon also reports a double click, and its right button's release goes to the
// menu that the press opened. The tray menu opens on the right button (or when the host asks for the
// context menu), on the left one only when menu_on_left_click is set. Hover is not reported.

#include <memory>

#include "core/error.hpp"
#include "shell/tray.hpp"

namespace qorv_vantora::linux_desktop {

// Shows the icon. Call on the main thread once GTK is initialised; the TraySpec's callbacks run on
// that thread's main loop. Fails when the TraySpec cannot be shown (an image that is not width ×
// height RGBA pixels, a text that is not UTF-8) or the icon cannot be published on the bus for the
// watcher that runs; never for what the watcher answers. A tray must not be released from inside one
// of its own callbacks.
Result<std::unique_ptr<shell::Tray>> make_tray(shell::TraySpec spec);

}  // namespace qorv_vantora::linux_desktop
