#pragma once
// The running application: its context, its one window, its tray, its shared states and the
// command channel's dispatcher. Everything here lives until the process ends; it is created and
// used on the main thread, except notify() and emit(), which the engine may call from any thread.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_table.hpp"
#include "app/handlers.hpp"
#include "app/state_registry.hpp"
#include "core/error.hpp"
#include "engine/app_handle.hpp"
#include "shell/channel.hpp"
#include "shell/context.hpp"
#include "shell/tray.hpp"

typedef struct _GtkWindow GtkWindow;

namespace qorv_vantora::linux_desktop {
class DesktopNotifier;
}  // namespace qorv_vantora::linux_desktop

namespace qorv_vantora::app {

struct AppSettings {
  // Builds a live tray icon; fails with the reason when the icon or its menu cannot be made.
  std::function<Result<std::unique_ptr<shell::Tray>>(shell::TraySpec)> make_tray;
  // The opener's link setting (see linux_desktop::WebWindowOptions).
  bool open_links_outside = false;
};

class App final : public AppControl, public AppHandle {
 public:
  App(shell::AppContext context, AppSettings settings);
  ~App() override;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const shell::AppContext& context() const { return context_; }
  shell::Dispatcher& dispatcher() { return dispatcher_; }
  StateRegistry& states() { return states_; }

  // Creates the configured windows and loads their pages. Needs the toolkit.
  void create_windows();

  // The per-user application data folder; nothing is created.
  Result<std::filesystem::path> app_data_dir() const;

  // Builds a tray icon and keeps it, and its TraySpec, for the application's life.
  Status add_tray(shell::TraySpec spec);

  // For a quit or a restart that is about to wait for the background tasks: hides the windows and
  // releases the tray icons (keeping their TraySpecs), and sends that to the display at once.
  void let_go();
  // After a restart that did not happen: builds the tray icons again, shows the window "main" and
  // starts the watcher again where it is ready to start.
  void come_back();

  // The toolkit's window "main", for dialogs placed over it; null before it exists.
  GtkWindow* main_gtk_window();

  // The title the window of this label shows; none when there is no such window.
  std::optional<std::string> window_title(std::string_view label) const;

  Window* window(std::string_view label) override;
  // Lets go of the windows and tray icons, stops the background tasks, waits for them, and ends the
  // process with `code`.
  [[noreturn]] void exit(int code) override;
  bool tray_icon_shown() const override;

  // Another launch of the program asked for this one (see handle_activation); says in the log what
  // came of it.
  void activate(std::string_view startup_id);

  void notify(std::string_view title, std::string_view body) override;
  void emit(std::string_view event, std::string_view json_payload) override;

 private:
  class ShellWindow;

  shell::AppContext context_;
  AppSettings settings_;
  shell::Dispatcher dispatcher_;
  StateRegistry states_;
  commands::Host command_host_;
  WorkerPool command_workers_{"qv-command"};
  CommandContext commands_{command_host_, states_, command_workers_};
  std::vector<std::unique_ptr<ShellWindow>> windows_;
  std::vector<std::unique_ptr<shell::Tray>> trays_;
  // What the tray icons were built from, to build them again after let_go().
  std::vector<shell::TraySpec> tray_specs_;
  // Where events go; set once when the windows are created, before any command can run.
  std::shared_ptr<shell::PageSink> main_page_;
  std::unique_ptr<linux_desktop::DesktopNotifier> notifier_;
};

}  // namespace qorv_vantora::app
