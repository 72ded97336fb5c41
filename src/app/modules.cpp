#include "app/modules.hpp"

#include "app/app.hpp"
#include "shell/linux/automation.hpp"
#include "shell/linux/modules.hpp"

namespace qorv_vantora::app {

ModulePlan module_plan() {
  namespace ld = linux_desktop;
  ModulePlan plan;
  plan.modules = {
      {"dialog",
       [](App& app) {
         return ld::make_dialog_module(ld::automation::adjust_dialogs(
             ld::make_gtk_dialogs([&app] { return app.main_gtk_window(); })));
       }},
      {"fs", [](App&) { return ld::make_fs_module(); }},
      {"store", [](App&) { return ld::make_store_module(); }},
      {"notification", [](App&) { return ld::make_notification_module(); }},
      // A per-user autostart entry launching the program without extra arguments.
      {"autostart", [](App&) { return ld::make_autostart_module(); }},
      // Its link setting is on: open_links_outside below.
      {"opener",
       [](App& app) {
         return ld::make_opener_module(app.context().manifest, ld::make_system_url_launcher());
       }},
      // Its endpoint and public key from the context; downloads wait in the per-user cache folder.
      {"updater",
       [](App& app) { return ld::make_updater_module(ld::system_updater_options(app.context())); }},
      // Lets go of the window and tray icon before it waits for the tasks; a restart that fails
      // brings them back and starts the watcher again.
      {"process",
       [](App& app) {
         return ld::make_process_module(ld::make_system_process_launcher({
             .letting_go = [&app] { app.let_go(); },
             .restart_failed = [&app] { app.come_back(); },
         }));
       }},
      // Information and above, to standard output and the per-user log file.
      {"log", [](App&) { return ld::make_log_module(); }},
      // Of the core modules' commands, the application's facts and the calling window's title.
      {"app", [](App& app) { return ld::make_app_module(ld::app_facts(app.context())); }},
      {"window",
       [](App& app) {
         return ld::make_window_module([&app](std::string_view label) { return app.window_title(label); });
       }},
  };
  for (std::string_view name : ld::kUnsupportedCoreModules) {
    plan.modules.push_back(
        {std::string(name), [name](App&) { return ld::make_unsupported_module(std::string(name)); }});
  }
  plan.open_links_outside = true;
  return plan;
}

void start_modules(const ModulePlan& plan, App& app) {
  for (const auto& entry : plan.modules) {
    if (auto module = entry.make(app)) app.dispatcher().add(std::move(module));
  }
}

}  // namespace qorv_vantora::app
