/*
 * Joins the web windows, tray icons, command dispatcher and engine host into one application
 * object. A call from a page goes through its window to the dispatcher, which passes the
 * application's own commands to the handler set in the constructor; events travel back through the
 * main window's page sink, kept by create_windows. let_go hides the windows and drops the trays
 * but keeps their specs, so that come_back can rebuild them, while exit lets go and then ends the
 * process. Callbacks hold the App by address, so it must neither move nor end before they do.
 */
#include "app/app.hpp"

#include <algorithm>

#include "core/log.hpp"
#include "core/log_targets.hpp"
#include "core/task.hpp"
#include "shell/linux/automation.hpp"
#include "shell/linux/desktop_notifier.hpp"
#include "shell/linux/event_loop.hpp"
#include "shell/linux/inotify_notifier.hpp"
#include "shell/linux/modules.hpp"
#include "shell/linux/secret_service_store.hpp"
#include "shell/linux/web_window.hpp"
#include "shell/linux/xdg_dirs.hpp"

namespace qorv_vantora::app {

// Adapts a WebWindow to the Window interface. Being nested in App, it may read App's private
// settings, context and dispatcher.
class App::ShellWindow final : public Window {
 public:
  ShellWindow(const shell::WindowSettings& settings, App& app) {
    linux_desktop::WebWindowOptions options{
        .open_links_outside = app.settings_.open_links_outside,
        .on_close_request =
            [this] {
              // The handler gets the event by reference and may set close_prevented; that flag is
              // the answer handed back to the web window.
              WindowEvent event{.kind = WindowEvent::Kind::close_requested};
              handle_main_window_event(*this, event);
              return event.close_prevented;
            },
        .on_call =
            [&app](shell::Call call, shell::Responder responder) {
              app.dispatcher_.dispatch(std::move(call), std::move(responder));
            },
        .on_automation_closed = [&app] { app.exit(0); },
    };
    web_ = std::make_unique<linux_desktop::WebWindow>(settings, *app.context_.front_end,
                                                      app.context_.default_window_icon, std::move(options));
  }

  std::string_view label() const { return web_->label(); }
  std::string title() const { return web_->title(); }
  GtkWindow* gtk_window() const { return web_->gtk_window(); }
  std::shared_ptr<shell::PageSink> page() const { return web_->page(); }

  void show() override { web_->show(); }
  void focus() override { web_->focus(); }
  void unminimize() override { web_->unminimize(); }
  void hide() override { web_->hide(); }
  // Copies the view into a string of its own, as the view need not outlive the call or end in a
  // null character.
  void set_startup_id(std::string_view id) override { web_->set_startup_id(std::string(id)); }

 private:
  std::unique_ptr<linux_desktop::WebWindow> web_;
};

namespace {

// Runs while App's members are still being initialised, so it only stores the address of app.
// data_dir reads the context later, each time it is called.
commands::Host desktop_command_host(App& app) {
  watcher::Settings settings = watcher::Settings::product();
  // Adjusts the product defaults in place, so it has to come before settings is moved into the
  // host.
  linux_desktop::automation::adjust_engine_settings(settings);
  return commands::Host{
      .data_dir = [&app] { return app.app_data_dir(); },
      .credentials = std::make_shared<linux_desktop::SecretServiceStore>(),
      .autostart = {.enable = [] { return linux_desktop::autostart_enable(); },
                    .disable = [] { return linux_desktop::autostart_disable(); },
                    .is_enabled = [] { return linux_desktop::autostart_is_enabled(); }},
      // The application lives until the process ends, so the watcher may hold it without owning it.
      .app = std::shared_ptr<AppHandle>(std::shared_ptr<void>(), &app),
      .settings = std::move(settings),
      .make_notifier = linux_desktop::make_inotify_notifier,
  };
}

}  // namespace

// The dispatcher is given context_.manifest, the member, because the context parameter has already
// been moved from. This needs context_ to be declared ahead of dispatcher_, since members are
// initialised in declaration order.
App::App(shell::AppContext context, AppSettings settings)
    : context_(std::move(context)),
      settings_(std::move(settings)),
      dispatcher_(context_.manifest),
      command_host_(desktop_command_host(*this)),
      notifier_(std::make_unique<linux_desktop::DesktopNotifier>()) {
  dispatcher_.set_own_commands([this](shell::Call call, shell::Responder responder) {
    // The call and responder are passed without a move, so the responder can still reject when
    // dispatch_command returns false.
    if (!dispatch_command(commands_, call, responder)) responder.reject(shell::command_not_found(call.command));
  });
}

// Defined here, where ShellWindow is a complete type, because destroying the owned windows needs
// its full definition.
App::~App() = default;

void App::create_windows() {
  for (const auto& settings : context_.config.windows) {
    if (!settings.create) continue;
    windows_.push_back(std::make_unique<ShellWindow>(settings, *this));
    // Only the main window's page is kept, so events from emit reach no other window.
    if (settings.label == kMainWindow) main_page_ = windows_.back()->page();
  }
}

// Appends the configured identifier to the data home: "/data" and "abc" give "/data/abc". It
// creates no folder, and passes on the error when there is no data home.
Result<std::filesystem::path> App::app_data_dir() const {
  auto data_home = linux_desktop::xdg::data_home();
  if (!data_home) return std::unexpected(data_home.error());
  return *data_home / context_.config.identifier;
}

GtkWindow* App::main_gtk_window() {
  for (const auto& w : windows_) {
    if (w->label() == kMainWindow) return w->gtk_window();
  }
  return nullptr;
}

std::optional<std::string> App::window_title(std::string_view label) const {
  for (const auto& w : windows_) {
    if (w->label() == label) return w->title();
  }
  return std::nullopt;
}

Status App::add_tray(shell::TraySpec spec) {
  if (!settings_.make_tray) return fail("no tray is available");
  auto tray = settings_.make_tray(spec);
  if (!tray) return std::unexpected(tray.error());
  trays_.push_back(std::move(*tray));
  // The spec is stored only once its tray exists, so a failed add leaves nothing for come_back to
  // rebuild.
  tray_specs_.push_back(std::move(spec));
  return {};
}

void App::let_go() {
  for (const auto& w : windows_) w->hide();
  // A quit chosen in the tray's menu arrives here inside the tray's own callback. Releasing the tray
  // there is safe only because that callback is never returned to: the process ends first.
  trays_.clear();
  // The main thread may not get back to the event loop for a while.
  linux_desktop::flush_display();
}

// Undoes let_go. It appends to trays_ and relies on let_go having emptied it; otherwise each icon
// would be there twice.
void App::come_back() {
  for (const auto& spec : tray_specs_) {
    auto tray = settings_.make_tray(spec);
    if (!tray) {
      log::logger<log_target::kApp>()
          ->error("the tray icon cannot be shown again: {}", tray.error().message());
      // One failed tray does not stop the others or the window, and its spec stays for a later
      // attempt.
      continue;
    }
    trays_.push_back(std::move(*tray));
  }
  show_main_window(*this);
  // Without a registered AppState the watcher is not started.
  if (auto state = states_.get<state::AppState>()) commands::start_watcher_if_ready(command_host_, state);
}

// The pointer stays owned by windows_, so callers must not delete it; an unknown label gives null.
Window* App::window(std::string_view label) {
  for (const auto& w : windows_) {
    if (w->label() == label) return w.get();
  }
  return nullptr;
}

void App::exit(int code) {
  // Windows and icons disappear first, so the user does not watch them linger while the process
  // ends.
  let_go();
  quit_process(code);
}

// False when there are no trays, as after let_go.
bool App::tray_icon_shown() const {
  return std::ranges::any_of(trays_, [](const auto& tray) { return tray->shown(); });
}

// Logs which way the launch was handled; when no window was shown and no icon is visible, it logs
// nothing.
void App::activate(std::string_view startup_id) {
  if (handle_activation(*this, startup_id)) {
    log::logger<log_target::kApp>()->info("another launch asked for the agent: the window is shown");
  } else if (tray_icon_shown()) {
    log::logger<log_target::kApp>()
        ->info("another launch asked for the agent: the tray icon stays the way to the window");
  }
}

void App::notify(std::string_view title, std::string_view body) {
  notifier_->show(title, body);
}

void App::emit(std::string_view event, std::string_view json_payload) {
  // Events sent before create_windows has made the main window are dropped, not queued.
  if (main_page_) main_page_->emit(event, json_payload);
}

}  // namespace qorv_vantora::app
