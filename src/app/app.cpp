#include "app/app.hpp"

#include "core/task.hpp"
#include "shell/linux/desktop_notifier.hpp"
#include "shell/linux/web_window.hpp"
#include "shell/linux/xdg_dirs.hpp"

namespace qorv_vantora::app {

class App::ShellWindow final : public Window {
 public:
  ShellWindow(const shell::WindowSettings& settings, App& app) {
    linux_desktop::WebWindowOptions options{
        .open_links_outside = app.settings_.open_links_outside,
        .on_close_request =
            [this] {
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
  GtkWindow* gtk_window() const { return web_->gtk_window(); }
  std::shared_ptr<shell::PageSink> page() const { return web_->page(); }

  void show() override { web_->show(); }
  void focus() override { web_->focus(); }
  void unminimize() override { web_->unminimize(); }
  void hide() override { web_->hide(); }

 private:
  std::unique_ptr<linux_desktop::WebWindow> web_;
};

App::App(shell::AppContext context, AppSettings settings)
    : context_(std::move(context)),
      settings_(std::move(settings)),
      dispatcher_(context_.manifest),
      notifier_(std::make_unique<linux_desktop::DesktopNotifier>()) {}

App::~App() = default;

void App::create_windows() {
  for (const auto& settings : context_.config.windows) {
    if (!settings.create) continue;
    windows_.push_back(std::make_unique<ShellWindow>(settings, *this));
    if (settings.label == kMainWindow) main_page_ = windows_.back()->page();
  }
}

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

Status App::add_tray(shell::TraySpec spec) {
  if (!settings_.make_tray) return fail("no tray is available");
  auto tray = settings_.make_tray(std::move(spec));
  if (!tray) return std::unexpected(tray.error());
  trays_.push_back(std::move(*tray));
  return {};
}

Window* App::window(std::string_view label) {
  for (const auto& w : windows_) {
    if (w->label() == label) return w.get();
  }
  return nullptr;
}

void App::exit(int code) {
  quit_process(code);
}

void App::notify(std::string_view title, std::string_view body) {
  notifier_->show(title, body);
}

void App::emit(std::string_view event, std::string_view json_payload) {
  if (main_page_) main_page_->emit(event, json_payload);
}

}  // namespace qorv_vantora::app
