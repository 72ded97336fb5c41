#include "shell/linux/automation.hpp"

#include <webkit2/webkit2.h>

#include "shell/linux/app_activation.hpp"
#include "shell/linux/modules.hpp"

#ifndef QV_AUTOMATION
#define QV_AUTOMATION 0
#endif

#if QV_AUTOMATION
#include <gtk/gtk.h>
#include <sys/prctl.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "build_info.hpp"
#endif

namespace qorv_vantora::linux_desktop::automation {

bool enabled() {
  return QV_AUTOMATION != 0;
}

#if QV_AUTOMATION

void prepare_process() {
  // Whoever starts this build can tell it from the product.
  std::fputs(
      "this is a test build (QV_AUTOMATION): it takes settings from QV_E2E_* variables and lets "
      "WebDriver drive its window\n",
      stderr);
  // The driver kills only the launcher it started; the agent must not outlive it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
}

namespace {

struct Session {
  WebKitWebView* view;
  std::function<void()> on_closed;
  bool handed_out = false;
};

// The one window's session, once allow() has made it; it lives as long as the process.
Session* g_session = nullptr;

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  // One window: the first request of a session gets it, any "new window" afterwards fails cleanly.
  auto* s = static_cast<Session*>(data);
  if (s->handed_out) return nullptr;
  s->handed_out = true;
  return s->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  // A session ends with its page's web process; a driver may then attach a new one to this process.
  static_cast<Session*>(data)->handed_out = false;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "qorv-vantora");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

}  // namespace

void adjust_engine_settings(watcher::Settings& settings) {
  if (const char* base = std::getenv("QV_E2E_API_BASE"); base && *base) settings.api_base = base;
  if (const char* ms = std::getenv("QV_E2E_LOOK_INTERVAL_MS"); ms && *ms) {
    long value = 0;
    const auto [end, ec] = std::from_chars(ms, ms + std::strlen(ms), value);
    if (ec == std::errc() && *end == '\0' && value > 0) settings.look_interval = std::chrono::milliseconds(value);
  }
}

void adjust_updater_settings(shell::UpdaterSettings& settings) {
  const char* base = std::getenv("QV_E2E_API_BASE");
  if (!base || !*base) return;
  for (auto& endpoint : settings.endpoints) {
    if (endpoint.starts_with(build_info::kApiBase))
      endpoint = base + endpoint.substr(build_info::kApiBase.size());
  }
}

namespace {

class ChosenFolderDialogs : public DialogBackend {
 public:
  ChosenFolderDialogs(std::string folder, std::unique_ptr<DialogBackend> dialogs)
      : folder_(std::move(folder)), dialogs_(std::move(dialogs)) {}

  void choose_folder(FolderChosen done) override { done(std::optional<std::string>(folder_)); }
  void show_message(Message message, std::function<void(bool)> done) override {
    dialogs_->show_message(std::move(message), std::move(done));
  }

 private:
  std::string folder_;
  std::unique_ptr<DialogBackend> dialogs_;
};

}  // namespace

std::unique_ptr<DialogBackend> adjust_dialogs(std::unique_ptr<DialogBackend> dialogs) {
  const char* folder = std::getenv("QV_E2E_CHOSEN_FOLDER");
  if (!folder || !*folder) return dialogs;
  return std::make_unique<ChosenFolderDialogs>(folder, std::move(dialogs));
}

void allow(WebKitWebContext* context, WebKitWebView* view, std::function<void()> on_session_closed) {
  auto* s = new Session{view, std::move(on_session_closed)};
  g_session = s;
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), s);
  g_signal_connect(
      view, "close",
      G_CALLBACK(+[](WebKitWebView*, gpointer data) { static_cast<Session*>(data)->on_closed(); }), s);
}

void offer_close_request(AppActivation& activation) {
  // A Wayland compositor offers clients no way to close another's window, so the tests ask the agent
  // over the bus. Not by a signal: JavaScriptCore, which runs in this process, stops threads with
  // SIGUSR1 for its garbage collector, and a handler of ours would leave a collection waiting forever.
  activation.add_action("close-window", [] {
    if (!g_session) return;
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(g_session->view));
    if (GTK_IS_WINDOW(toplevel)) gtk_window_close(GTK_WINDOW(toplevel));
  });
}

#else

void prepare_process() {
  g_unsetenv("WEBKIT_INSPECTOR_SERVER");
  g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
}

void allow(WebKitWebContext*, WebKitWebView*, std::function<void()>) {}

void offer_close_request(AppActivation&) {}

void adjust_engine_settings(watcher::Settings&) {}

void adjust_updater_settings(shell::UpdaterSettings&) {}

std::unique_ptr<DialogBackend> adjust_dialogs(std::unique_ptr<DialogBackend> dialogs) {
  return dialogs;
}

#endif

}  // namespace qorv_vantora::linux_desktop::automation
