#include "shell/linux/app_activation.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <cstdlib>

#include "core/text.hpp"
#include "shell/linux/glib_handles.hpp"

// GApplication hands the platform data of a call (the launcher's startup id among them) only to
// its before_emit and after_emit methods, so the application is a subclass that keeps it for the
// length of one emission. Plain C GObject boilerplate: the type lives at file scope.
struct QvActivatedApp {
  GApplication parent_instance;
  GVariant* platform_data;  // the call's a{sv}, during its emission only
};

struct QvActivatedAppClass {
  GApplicationClass parent_class;
};

G_DEFINE_TYPE(QvActivatedApp, qv_activated_app, G_TYPE_APPLICATION)

static void qv_activated_app_before_emit(GApplication* app, GVariant* platform_data) {
  G_APPLICATION_CLASS(qv_activated_app_parent_class)->before_emit(app, platform_data);
  reinterpret_cast<QvActivatedApp*>(app)->platform_data = platform_data;
}

static void qv_activated_app_after_emit(GApplication* app, GVariant* platform_data) {
  reinterpret_cast<QvActivatedApp*>(app)->platform_data = nullptr;
  G_APPLICATION_CLASS(qv_activated_app_parent_class)->after_emit(app, platform_data);
}

static void qv_activated_app_class_init(QvActivatedAppClass* klass) {
  GApplicationClass* app_class = G_APPLICATION_CLASS(klass);
  app_class->before_emit = qv_activated_app_before_emit;
  app_class->after_emit = qv_activated_app_after_emit;
}

static void qv_activated_app_init(QvActivatedApp* app) {
  app->platform_data = nullptr;
}

namespace qorv_vantora::linux_desktop {

namespace {

constexpr const char* kApplicationInterface = "org.freedesktop.Application";
// How long a second launch waits for the running agent's answer: its main thread answers, and may be
// busy for a moment.
constexpr int kActivateTimeoutMs = 10'000;

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string string_entry(GVariant* platform_data, const char* key) {
  if (!platform_data) return {};
  const GVariantOwner value(g_variant_lookup_value(platform_data, key, G_VARIANT_TYPE_STRING));
  if (!value) return {};
  return g_variant_get_string(value.get(), nullptr);
}

// The launch's id in the form this display takes: Wayland activates with the activation token (or,
// from an older launcher, the startup notification id), X11 with the startup notification id.
std::string startup_id_for_display(GVariant* platform_data) {
  const std::string startup_id = string_entry(platform_data, "desktop-startup-id");
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default())) {
    std::string token = string_entry(platform_data, "activation-token");
    return token.empty() ? startup_id : token;
  }
#endif
  return startup_id;
}

}  // namespace

LaunchIds launch_ids_from_environment() {
  return LaunchIds{.desktop_startup_id = environment("DESKTOP_STARTUP_ID"),
                   .activation_token = environment("XDG_ACTIVATION_TOKEN")};
}

std::string application_object_path(std::string_view app_id) {
  std::string path = "/";
  for (const char c : app_id) path += c == '.' ? '/' : c == '-' ? '_' : c;
  return path;
}

struct AppActivation::Impl {
  GObjectPtr<GApplication> app;
  OnActivate on_activate;

  static void on_activate_signal(GApplication* app, gpointer data) {
    const auto* self = static_cast<Impl*>(data);
    const std::string startup_id =
        startup_id_for_display(reinterpret_cast<QvActivatedApp*>(app)->platform_data);
    if (self->on_activate) self->on_activate(startup_id);
    // The launch is over whether a window was shown for it or not: the launcher's busy feedback ends
    // now, not at its time limit. A window shown with the id has said so already, which does no harm.
    if (!startup_id.empty() && gdk_display_get_default())
      gdk_notify_startup_complete_with_id(startup_id.c_str());
  }

  ~Impl() {
    if (app) g_signal_handlers_disconnect_by_data(app.get(), this);
  }
};

AppActivation::AppActivation(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

AppActivation::~AppActivation() = default;

void AppActivation::add_action(std::string_view name, std::function<void()> run) {
  GObjectPtr<GSimpleAction> action(g_simple_action_new(std::string(name).c_str(), nullptr));
  using Run = std::function<void()>;
  g_signal_connect_data(
      action.get(), "activate",
      G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) { (*static_cast<Run*>(data))(); }),
      new Run(std::move(run)), +[](gpointer data, GClosure*) { delete static_cast<Run*>(data); },
      GConnectFlags{});
  g_action_map_add_action(G_ACTION_MAP(impl_->app.get()), G_ACTION(action.get()));
}

Result<std::unique_ptr<AppActivation>> AppActivation::register_on_session_bus(std::string_view app_id,
                                                                              OnActivate on_activate) {
  const std::string id(app_id);
  const std::string what = "cannot register " + id + " on the session bus";
  if (!g_application_id_is_valid(id.c_str())) return fail(what, "not a valid application id");
  // GApplication would go on without a bus and say nothing: ask for it first, for the reason.
  GErrorOwner error;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) return fail(what, error.get()->message);

  auto impl = std::make_unique<Impl>();
  impl->on_activate = std::move(on_activate);
  // The default flags: no command line and no files are taken over from another launch.
  impl->app.reset(G_APPLICATION(g_object_new(qv_activated_app_get_type(), "application-id", id.c_str(),
                                             "flags", G_APPLICATION_DEFAULT_FLAGS, nullptr)));
  if (!g_application_register(impl->app.get(), nullptr, error.out())) return fail(what, error.get()->message);
  // Remote: another process owns the name, and calls would go to it.
  if (g_application_get_is_remote(impl->app.get())) return fail(what, "another process owns the name");
  g_signal_connect(impl->app.get(), "activate", G_CALLBACK(Impl::on_activate_signal), impl.get());
  return std::unique_ptr<AppActivation>(new AppActivation(std::move(impl)));
}

Status activate_running_instance(std::string_view app_id, const LaunchIds& ids, std::stop_token stop) {
  const std::string id(app_id);
  GErrorOwner error;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) return fail("no session bus", error.get()->message);

  GVariantBuilder platform_data;
  g_variant_builder_init(&platform_data, G_VARIANT_TYPE_VARDICT);
  const auto add = [&](const char* key, const std::string& value) {
    // A D-Bus string must be UTF-8; an id that is not cannot be handed on.
    if (value.empty() || !text::is_valid_utf8(value)) return;
    g_variant_builder_add(&platform_data, "{sv}", key, g_variant_new_string(value.c_str()));
  };
  add("desktop-startup-id", ids.desktop_startup_id);
  add("activation-token", ids.activation_token);

  GObjectPtr<GCancellable> cancellable(g_cancellable_new());
  const std::stop_callback cancel(stop, [c = cancellable.get()] { g_cancellable_cancel(c); });
  // No auto-start: only an agent that runs is asked, nothing is started in its place.
  const GVariantOwner reply(g_dbus_connection_call_sync(
      bus.get(), id.c_str(), application_object_path(id).c_str(), kApplicationInterface, "Activate",
      g_variant_new("(a{sv})", &platform_data), G_VARIANT_TYPE_UNIT, G_DBUS_CALL_FLAGS_NO_AUTO_START,
      kActivateTimeoutMs, cancellable.get(), error.out()));
  if (!reply) {
    // The remote error's name says nothing to a reader; its text does.
    g_dbus_error_strip_remote_error(error.get());
    return fail("no answer from " + id + " on the session bus", error.get()->message);
  }
  return {};
}

}  // namespace qorv_vantora::linux_desktop
