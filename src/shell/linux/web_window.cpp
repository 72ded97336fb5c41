/*
 * Builds one GTK window around a WebKit view and keeps both, with their bridge and settings, in a
 * heap-allocated state object. The constructor prepares the web context first, then the content
 * manager and bridge, then the view and the window, and starts the load last. Signal handlers
 * receive the address of that state object, so the destructor disconnects them before it takes
 * anything apart. The other methods are thin calls on the finished window, apart from the startup
 * id, which depends on the display in use.
 */
#include "shell/linux/web_window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <cmath>

#include "build_info.hpp"
#include "core/log.hpp"
#include "core/log_targets.hpp"
#include "shell/crash_budget.hpp"
#include "shell/linux/automation.hpp"
#include "shell/linux/glib_handles.hpp"
#include "shell/linux/link_opener.hpp"
#include "shell/linux/navigation_lock.hpp"
#include "shell/linux/pixbuf.hpp"
#include "shell/linux/script_dialogs.hpp"
#include "shell/linux/web_bridge.hpp"
#include "shell/linux/web_context_menu.hpp"
#include "shell/linux/web_downloads.hpp"
#include "shell/linux/web_scheme.hpp"
#include "shell/linux/xdg_dirs.hpp"

namespace qorv_vantora::linux_desktop {

namespace {

// Rounds to the nearest whole number, halves away from zero: 799.5 becomes 800, where a plain cast
// would give 799.
gint pixels(double logical) {
  return static_cast<gint>(std::lround(logical));
}

// WebKit keeps its storage and caches in folders of its own under the user's state and cache
// folders, never beside "state.json" in the data folder. Without a home to put them in, it keeps
// nothing on disk.
WebKitWebContext* new_web_context() {
  const auto state = xdg::state_home();
  const auto cache = xdg::cache_home();
  if (!state || !cache) return webkit_web_context_new_ephemeral();
  const auto data_dir = *state / build_info::kIdentifier / "webkit";
  const auto cache_dir = *cache / build_info::kIdentifier / "webkit";
  GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  return webkit_web_context_new_with_website_data_manager(data.get());
}

}  // namespace

struct WebWindow::Impl {
  std::string label;
  // The full address under the page's own scheme, kept after construction so that a crashed page
  // can be loaded again.
  std::string start_url;
  WebWindowOptions options;
  shell::CrashBudget crash_budget;
  GObjectPtr<WebKitWebContext> context;
  std::unique_ptr<WebBridge> bridge;
  GtkWidget* window = nullptr;  // owned by GTK's toplevel list
  // Belongs to the window once it is added as its child, so it must not be used after the window
  // is destroyed.
  WebKitWebView* view = nullptr;

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    const auto& on_close = static_cast<Impl*>(data)->options.on_close_request;
    // TRUE stops GTK's default handling, which would destroy the window. Without a callback the
    // close goes ahead.
    return on_close && on_close() ? TRUE : FALSE;
  }

  // A page whose web process is gone shows its last frame and reacts to nothing: it is loaded
  // again, in a new web process, unless it keeps dying.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        gpointer data) {
    // An end that the program itself asked for is no crash: it neither counts against the budget
    // nor brings the page back.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    auto& w = *static_cast<Impl*>(data);
    const char* why =
        reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it went over its memory limit" : "it crashed";
    const auto& logger = log::logger<log_target::kWindow>();
    if (!w.crash_budget.reload_after_end(shell::CrashBudget::Clock::now())) {
      logger->error(
          "the web process of window \"{}\" ended ({}), the third time within a minute; its page is "
          "not loaded again",
          w.label, why);
      return;
    }
    logger->warn("the web process of window \"{}\" ended ({}); loading its page again", w.label, why);
    // Loads the start address, not whatever the view showed last, so the page begins afresh and
    // its state in memory is gone.
    webkit_web_view_load_uri(view, w.start_url.c_str());
  }
};

WebWindow::WebWindow(const shell::WindowSettings& settings, const shell::StoredFrontEnd& front_end,
                     const shell::RgbaImage& icon, WebWindowOptions options)
    : impl_(std::make_unique<Impl>()) {
  // The state object stays at one address for the window's whole life, which the raw pointers
  // given to the signal handlers below rely on.
  Impl& w = *impl_;
  w.label = settings.label;
  w.start_url = page_url(settings.url);
  w.options = std::move(options);

  w.context.reset(new_web_context());
  // The scheme and the download refusal are set on the context before a view exists, so even the
  // first load goes through them.
  serve_stored_front_end(w.context.get(), front_end);
  refuse_downloads(w.context.get());

  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  // The bridge reads its callback from the stored options, so the options must have been moved
  // into place before this line.
  w.bridge = std::make_unique<WebBridge>(content.get(), w.label, w.options.on_call);
  if (w.options.open_links_outside) add_link_opener(content.get());

  // The context, the content manager and the automation flag can only be given while the view is
  // being constructed, hence the generic constructor with properties.
  w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", w.context.get(),
                                        "user-content-manager", content.get(), "is-controlled-by-automation",
                                        automation::enabled(), nullptr));
  w.bridge->attach(w.view);
  WebKitSettings* web = webkit_web_view_get_settings(w.view);
  webkit_settings_set_enable_javascript(web, settings.javascript);
  lock_navigation(w.view);
  restrict_context_menu(w.view);
  g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(Impl::on_web_process_terminated), &w);

  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(w.window);
  gtk_window_set_title(window, settings.title.c_str());
  gtk_window_set_default_size(window, pixels(settings.width), pixels(settings.height));
  gtk_window_set_resizable(window, settings.resizable);
  gtk_window_set_decorated(window, settings.decorations);
  gtk_window_set_deletable(window, settings.closable);
  gtk_window_set_accept_focus(window, settings.focusable);
  gtk_window_set_skip_taskbar_hint(window, settings.skip_taskbar);
  gtk_window_set_keep_above(window, settings.always_on_top);
  if (settings.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (auto pixbuf = pixbuf_of(icon)) gtk_window_set_icon(window, pixbuf.get());
  // The view starts with a floating reference, which the container takes over; from here on,
  // destroying the window also lets go of the view.
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  g_signal_connect(w.window, "delete-event", G_CALLBACK(Impl::on_delete), &w);

  if (automation::enabled()) {
    automation::allow(w.context.get(), w.view, w.options.on_automation_closed);
  } else {
    use_native_script_dialogs(w.view, window);
  }

  // Loading starts only now that the navigation lock, the bridge, the dialogs and the crash
  // handler are in place, so the first page already runs under them.
  webkit_web_view_load_uri(w.view, w.start_url.c_str());
  // The view is marked visible even if the window stays hidden, so a later call to show needs to
  // touch only the window.
  gtk_widget_show(GTK_WIDGET(w.view));
  if (settings.visible) {
    gtk_widget_show(w.window);
    if (settings.focus) gtk_window_present(window);
  }
}

WebWindow::~WebWindow() {
  // Handlers go first, since they hold a raw pointer to the state object and destroying the
  // widgets can still emit signals. The bridge is released next, while the view it was attached to
  // still exists, and the window after it. The web context goes last, with the state object
  // itself.
  g_signal_handlers_disconnect_by_data(impl_->window, impl_.get());
  g_signal_handlers_disconnect_by_data(impl_->view, impl_.get());
  impl_->bridge.reset();
  gtk_widget_destroy(impl_->window);
}

const std::string& WebWindow::label() const {
  return impl_->label;
}

std::string WebWindow::title() const {
  // GTK returns null for a window that has no title, and a string must not be built from null.
  const char* title = gtk_window_get_title(GTK_WINDOW(impl_->window));
  return title ? title : "";
}

void WebWindow::show() {
  gtk_widget_show(impl_->window);
}

void WebWindow::focus() {
  // The time of the click that asked for it, so that the window manager lets the window come forward.
  gtk_window_present_with_time(GTK_WINDOW(impl_->window), gtk_get_current_event_time());
}

void WebWindow::unminimize() {
  gtk_window_deiconify(GTK_WINDOW(impl_->window));
}

void WebWindow::hide() {
  gtk_widget_hide(impl_->window);
}

void WebWindow::set_startup_id(const std::string& id) {
#ifdef GDK_WINDOWING_WAYLAND
  GdkDisplay* display = gtk_widget_get_display(impl_->window);
  // Support for Wayland at build time does not mean the program runs on it: the same binary can be
  // on an X11 display, so the type is checked at run time and X11 falls through to the call below.
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    // Taken by the next present: GDK activates the window with it.
    gdk_wayland_display_set_startup_notification_id(display, id.c_str());
    return;
  }
#endif
  gtk_window_set_startup_id(GTK_WINDOW(impl_->window), id.c_str());
}

GtkWindow* WebWindow::gtk_window() const {
  return GTK_WINDOW(impl_->window);
}

std::shared_ptr<shell::PageSink> WebWindow::page() const {
  return impl_->bridge->page();
}

}  // namespace qorv_vantora::linux_desktop
