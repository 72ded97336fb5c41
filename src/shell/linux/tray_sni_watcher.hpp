#pragma once
// The StatusNotifierItem's registration with one StatusNotifierWatcher, and what follows it: whether
// a host is registered with that watcher. A watcher that runs without a host (KDE with its tray
// widget removed, a panel restarting while the watcher lives on) takes the item and nobody draws it;
// only the watcher's IsStatusNotifierHostRegistered property tells. It is read once the item is
// taken and again on each StatusNotifierHostRegistered or StatusNotifierHostUnregistered signal: the
// latter does not say whether other hosts remain.
//
// Every call is asynchronous with a bounded timeout: a watcher that does not answer in time counts as
// one that refused the item.

#include <gio/gio.h>

#include <string>
#include <string_view>

#include "shell/linux/glib_handles.hpp"
#include "shell/linux/tray_backends.hpp"

namespace qorv_vantora::linux_desktop::tray_detail {

class WatcherRegistration {
 public:
  // Registers the item that owns `item_name` on `bus` with the watcher whose unique bus name is
  // `watcher`. `on_standing` runs on each change of standing(), never after this is released. `bus`
  // must outlive this.
  WatcherRegistration(GDBusConnection* bus, std::string watcher, const std::string& item_name,
                      OnStanding on_standing);
  ~WatcherRegistration();
  WatcherRegistration(const WatcherRegistration&) = delete;
  WatcherRegistration& operator=(const WatcherRegistration&) = delete;

  WatcherStanding standing() const { return standing_; }

 private:
  // Finishes one of this registration's calls into `reply` and `error` (its remote name stripped).
  // Null when the call was cancelled (`data` may be gone) or timed out (the watcher then counts as
  // refusing the item); otherwise the registration.
  static WatcherRegistration* finish(GObject* bus, GAsyncResult* result, gpointer data, GVariantOwner& reply,
                                     GErrorOwner& error);
  static void on_register_reply(GObject* bus, GAsyncResult* result, gpointer data);
  static void on_host_reply(GObject* bus, GAsyncResult* result, gpointer data);
  static void on_host_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                             GVariant*, gpointer data);
  // Asks whether a host is registered; an answer still to come is no longer wanted.
  void read_host();
  void settle(WatcherStanding standing, std::string_view why);

  GDBusConnection* bus_;
  const std::string watcher_;
  OnStanding on_standing_;
  guint subscription_ = 0;
  GObjectPtr<GCancellable> registering_;
  GObjectPtr<GCancellable> reading_;  // the host property's read under way, if any
  WatcherStanding standing_ = WatcherStanding::registering;
};

}  // namespace qorv_vantora::linux_desktop::tray_detail
