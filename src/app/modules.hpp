#pragma once
// The shell's built-in modules as start-up registers them: in a fixed order, each with the settings
// it is given. They are made once the application exists, since some read the context.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/channel.hpp"

namespace qorv_vantora::app {

class App;

struct ModuleEntry {
  std::string name;
  std::function<std::unique_ptr<shell::Module>(App&)> make;
};

struct ModulePlan {
  std::vector<ModuleEntry> modules;  // in registration order
  // The opener's link setting: outside links that would open a new window go to the system.
  bool open_links_outside = false;
};

ModulePlan module_plan();

// Makes the planned modules in order and registers them with the application's dispatcher.
void start_modules(const ModulePlan& plan, App& app);

}  // namespace qorv_vantora::app
