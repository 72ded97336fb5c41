#include "shell/linux/tray_sni_watcher.hpp"

#include <fmt/format.h>

#include <utility>

namespace qorv_vantora::linux_desktop::tray_detail {
namespace {

constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
// A watcher answers at once; one that has not answered by then is hung, or busy past being useful.
constexpr int kTimeoutSeconds = 10;

std::string no_answer() {
  return fmt::format("the StatusNotifierWatcher did not answer within {} s", kTimeoutSeconds);
}

}  // namespace

WatcherRegistration::WatcherRegistration(GDBusConnection* bus, std::string watcher,
                                         const std::string& item_name, OnStanding on_standing)
    : bus_(bus),
      watcher_(std::move(watcher)),
      on_standing_(std::move(on_standing)),
      registering_(g_cancellable_new()) {
  // Subscribed before the item registers: the bus has the match before any answer comes, so no
  // change of hosts falls between the property's read and the signals.
  subscription_ =
      g_dbus_connection_signal_subscribe(bus_, watcher_.c_str(), kWatcherInterface, nullptr, kWatcherPath,
                                         nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_host_signal, this, nullptr);
  g_dbus_connection_call(bus_, watcher_.c_str(), kWatcherPath, kWatcherInterface,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", item_name.c_str()), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, kTimeoutSeconds * 1000, registering_.get(),
                         on_register_reply, this);
}

WatcherRegistration::~WatcherRegistration() {
  // Answers still to come report to nobody; a signal already queued is dropped with the subscription.
  g_cancellable_cancel(registering_.get());
  g_cancellable_cancel(reading_.get());
  g_dbus_connection_signal_unsubscribe(bus_, subscription_);
}

WatcherRegistration* WatcherRegistration::finish(GObject* bus, GAsyncResult* result, gpointer data,
                                                 GVariantOwner& reply, GErrorOwner& error) {
  *reply.out() = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, error.out());
  // Cancelled: this registration may be gone already, or a later call took this one's place.
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return nullptr;
  auto* self = static_cast<WatcherRegistration*>(data);
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
    self->settle(WatcherStanding::refused, no_answer());
    return nullptr;
  }
  if (!reply) g_dbus_error_strip_remote_error(error.get());
  return self;
}

void WatcherRegistration::on_register_reply(GObject* bus, GAsyncResult* result, gpointer data) {
  GVariantOwner reply;
  GErrorOwner error;
  auto* self = finish(bus, result, data, reply, error);
  if (!self) return;
  if (!reply) {
    self->settle(WatcherStanding::refused,
                 fmt::format("the StatusNotifierWatcher refused the tray icon: {}", error.get()->message));
  } else {
    self->read_host();
  }
}

void WatcherRegistration::read_host() {
  g_cancellable_cancel(reading_.get());
  reading_.reset(g_cancellable_new());
  g_dbus_connection_call(bus_, watcher_.c_str(), kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kTimeoutSeconds * 1000,
                         reading_.get(), on_host_reply, this);
}

void WatcherRegistration::on_host_reply(GObject* bus, GAsyncResult* result, gpointer data) {
  GVariantOwner reply;
  GErrorOwner error;
  auto* self = finish(bus, result, data, reply, error);
  if (!self) return;
  GVariantOwner value;
  if (reply) g_variant_get(reply.get(), "(v)", value.out());
  if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN)) {
    self->settle(WatcherStanding::refused,
                 fmt::format("the StatusNotifierWatcher did not say whether a tray host is registered: {}",
                             reply ? "the answer is not a boolean" : error.get()->message));
    return;
  }
  if (g_variant_get_boolean(value.get())) {
    self->settle(WatcherStanding::hosted, {});
  } else {
    self->settle(WatcherStanding::no_host,
                 "a StatusNotifierWatcher runs but no tray host is registered with it");
  }
}

void WatcherRegistration::on_host_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                         const gchar* signal, GVariant*, gpointer data) {
  auto* self = static_cast<WatcherRegistration*>(data);
  const std::string_view name(signal);
  if (name != "StatusNotifierHostRegistered" && name != "StatusNotifierHostUnregistered") return;
  // Before the item is taken the read that follows will tell; a refusing watcher is done with.
  if (self->standing_ == WatcherStanding::registering || self->standing_ == WatcherStanding::refused) return;
  self->read_host();
}

void WatcherRegistration::settle(WatcherStanding standing, std::string_view why) {
  if (standing == standing_) return;
  standing_ = standing;
  if (on_standing_) on_standing_(standing, why);
}

}  // namespace qorv_vantora::linux_desktop::tray_detail
