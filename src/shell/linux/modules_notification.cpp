// "notification": the page's notifications go to the desktop's notification server, the same way
// as the engine's.

#include <memory>
#include <optional>
#include <string>

#include "shell/linux/desktop_notifier.hpp"
#include "shell/linux/modules.hpp"
#include "shell/linux/modules_common.hpp"

namespace qorv_vantora::linux_desktop {
namespace {

struct NotifyOptions {
  std::string title;
  std::optional<std::string> body;
};
struct NotifyArgs {
  NotifyOptions options;
};

}  // namespace
}  // namespace qorv_vantora::linux_desktop

QV_JSON_RECORD(qorv_vantora::linux_desktop::NotifyOptions, qorv_vantora::json::field("title", &R::title),
               qorv_vantora::json::field("body", &R::body));
QV_JSON_RECORD(qorv_vantora::linux_desktop::NotifyArgs, qorv_vantora::json::field("options", &R::options));

namespace qorv_vantora::linux_desktop {
namespace {

class NotificationModule : public shell::Module {
 public:
  explicit NotificationModule(ShowNotification show) : show_(std::move(show)) {}

  std::string_view name() const override { return "notification"; }

  void call(std::string_view command, shell::Call call, shell::Responder responder) override {
    // Permissions, channels, actions and the list of shown notifications have no counterpart
    // here: the desktop's server decides what is shown and for how long.
    if (command != "notify" && command != "show")
      return responder.reject(modules::not_supported(call.command));
    auto args = modules::read_args<NotifyArgs>(call);
    if (!args) return responder.reject(args.error().message());
    show_(args->options.title, args->options.body.value_or(""));
    responder.resolve("null");
  }

 private:
  ShowNotification show_;
};

}  // namespace

std::unique_ptr<shell::Module> make_notification_module(ShowNotification show) {
  if (!show) {
    auto notifier = std::make_shared<DesktopNotifier>();
    show = [notifier](std::string_view title, std::string_view body) { notifier->show(title, body); };
  }
  return std::make_unique<NotificationModule>(std::move(show));
}

}  // namespace qorv_vantora::linux_desktop
