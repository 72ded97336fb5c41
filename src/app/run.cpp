#include "app/run.hpp"

#include <cstdio>
#include <string>

#include "app/app.hpp"
#include "app/context_thread.hpp"
#include "app/modules.hpp"
#include "app/setup.hpp"
#include "core/http.hpp"
#include "core/log.hpp"
#include "core/log_targets.hpp"
#include "core/task.hpp"
#include "shell/linux/app_activation.hpp"
#include "shell/linux/automation.hpp"
#include "shell/linux/event_loop.hpp"
#include "shell/linux/single_instance.hpp"
#include "shell/linux/tray.hpp"

namespace qorv_vantora::app {

namespace {

// The exit status of every failed start-up.
constexpr int kStartupFailed = 101;

[[noreturn]] void fail_startup(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  quit_process(kStartupFailed);
}

}  // namespace

void run() {
  // While this is the only thread: in every build, test builds too.
  http::init_process();
  linux_desktop::automation::prepare_process();
  if (auto guarded = linux_desktop::ensure_single_instance(); !guarded) {
    fail_startup("qorv_vantora: " + text_of(guarded.error()));
  }

  // The modules, in their order, each with its settings; they start once the context exists.
  const ModulePlan modules = module_plan();

  auto context = build_context(shell::StoredFrontEnd{});
  if (!context) fail_startup(context.error());

  if (auto shown = linux_desktop::init_toolkit(context->config.product_name, context->config.identifier);
      !shown) {
    fail_startup("error while running the application: " + shown.error().message());
  }
  // Lives as long as the process: run() never returns.
  App app(std::move(*context), AppSettings{
                                   .make_tray = linux_desktop::make_tray,
                                   .open_links_outside = modules.open_links_outside,
                               });
  start_modules(modules, app);
  // The session's end (logout, a service manager, Ctrl+C) quits as the tray's "quit" does.
  linux_desktop::on_end_request([&app] { app.exit(0); });

  std::unique_ptr<linux_desktop::AppActivation> activation;
  linux_desktop::when_loop_ready([&app, &activation] {
    app.create_windows();
    if (auto set_up = setup_app(app); !set_up) fail_startup(setup_failure_line(set_up.error()));
    // The way back to the window for a desktop without a tray: a second launch asks this one through
    // the session bus. Offered once the window exists, so that no request finds none to show; a launch
    // that asks earlier asks again. Without a bus the agent runs on, reached through its tray icon only.
    auto registered = linux_desktop::AppActivation::register_on_session_bus(
        app.context().config.identifier, [&app](std::string_view startup_id) { app.activate(startup_id); });
    if (!registered) {
      log::logger<log_target::kWindow>()->warn("{}: {}; another launch of the program cannot show the window",
                                               registered.error().message(), registered.error().cause());
      return;
    }
    activation = std::move(*registered);
    linux_desktop::automation::offer_close_request(*activation);
  });
  linux_desktop::run_loop();
  quit_process(0);
}

}  // namespace qorv_vantora::app
