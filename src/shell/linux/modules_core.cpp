// The core modules. The manifest's default grant admits many of their commands; those the agent
// has a use for are carried out, and every other admitted one gets a clear "not supported" instead
// of "not found", as the file-system and store modules answer.

#include <string>
#include <utility>

#include "shell/linux/modules.hpp"
#include "shell/linux/modules_common.hpp"

namespace qorv_vantora::linux_desktop {
namespace {

class AppModule final : public shell::Module {
 public:
  explicit AppModule(AppFacts facts) : facts_(std::move(facts)) {}
  std::string_view name() const override { return "app"; }

  void call(std::string_view command, shell::Call call, shell::Responder responder) override {
    const std::string* fact = command == "name"            ? &facts_.name
                              : command == "version"       ? &facts_.version
                              : command == "identifier"    ? &facts_.identifier
                              : command == "shell_version" ? &facts_.shell_version
                                                           : nullptr;
    if (!fact) return responder.reject(modules::not_supported(call.command));
    responder.resolve(modules::json_string(*fact));
  }

 private:
  AppFacts facts_;
};

class WindowModule final : public shell::Module {
 public:
  explicit WindowModule(WindowTitle title) : title_(std::move(title)) {}
  std::string_view name() const override { return "window"; }

  void call(std::string_view command, shell::Call call, shell::Responder responder) override {
    if (command != "title") return responder.reject(modules::not_supported(call.command));
    // The title bar's text of the window the call came from; its label ("main") only names it.
    const std::string& label = call.source.window;
    if (auto title = title_(label)) return responder.resolve(modules::json_string(*title));
    responder.reject("window not found: " + label);
  }

 private:
  WindowTitle title_;
};

}  // namespace

AppFacts app_facts(const shell::AppContext& context) {
  return {.name = context.config.product_name,
          .version = context.config.version,
          .identifier = context.config.identifier,
          .shell_version = shell::to_string(context.product.version)};
}

std::unique_ptr<shell::Module> make_app_module(AppFacts facts) {
  return std::make_unique<AppModule>(std::move(facts));
}

std::unique_ptr<shell::Module> make_window_module(WindowTitle title) {
  return std::make_unique<WindowModule>(std::move(title));
}

std::unique_ptr<shell::Module> make_unsupported_module(std::string name) {
  return std::make_unique<modules::UnsupportedModule>(std::move(name));
}

}  // namespace qorv_vantora::linux_desktop
