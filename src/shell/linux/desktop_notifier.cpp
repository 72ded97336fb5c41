#include "shell/linux/desktop_notifier.hpp"

#include <libnotify/notify.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "build_info.hpp"
#include "core/text.hpp"
#include "shell/linux/glib_handles.hpp"

namespace qorv_vantora::linux_desktop {
namespace {

constexpr const char* kAppName = "Ostrel × Vantora";

// libnotify keeps one process-wide connection to the server and is not safe for concurrent use.
std::mutex& notify_mutex() {
  static std::mutex m;
  return m;
}

// Whether the notification server reads the body as markup (it announces "body-markup"), or none
// when no server answers. Asked over D-Bus directly: libnotify's own query warns on standard error
// when there is no server, and a notification that cannot be shown must leave no trace.
std::optional<bool> server_reads_markup() {
  GErrorOwner error;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) return std::nullopt;
  const GVariantOwner reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
  if (!reply) return std::nullopt;
  GVariantIter* caps = nullptr;
  g_variant_get(reply.get(), "(as)", &caps);
  bool markup = false;
  const char* cap = nullptr;
  while (g_variant_iter_loop(caps, "&s", &cap)) {
    if (std::string_view(cap) == "body-markup") markup = true;
  }
  g_variant_iter_free(caps);
  return markup;
}

}  // namespace

DesktopNotifier::DesktopNotifier() {
  std::lock_guard lock(notify_mutex());
  if (!notify_is_initted()) notify_init(kAppName);
}

void DesktopNotifier::show(std::string_view title, std::string_view body) {
  std::lock_guard lock(notify_mutex());
  // D-Bus carries only valid UTF-8; a stray byte would make the whole message invalid.
  const std::string summary = text::utf8_lossy(title);
  std::string message = text::utf8_lossy(body);
  const auto markup = server_reads_markup();
  if (!markup) return;
  // File names and error texts (which can carry a server's answer) are plain text.
  if (*markup) {
    GCharPtr escaped(g_markup_escape_text(message.data(), static_cast<gssize>(message.size())));
    message = escaped.get();
  }
  GObjectPtr<NotifyNotification> n(notify_notification_new(summary.c_str(), message.c_str(), nullptr));
  notify_notification_set_app_name(n.get(), kAppName);
  notify_notification_set_hint(n.get(), "desktop-entry",
                               g_variant_new_string(build_info::kIdentifier.data()));
  GErrorOwner error;
  notify_notification_show(n.get(), error.out());
}

}  // namespace qorv_vantora::linux_desktop
