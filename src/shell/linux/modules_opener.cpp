// "opener": opens the page's outside links (web, mail, telephone) with the desktop's default
// handler, after the manifest's URL scope admitted them.

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>

#include "shell/access.hpp"
#include "shell/linux/modules.hpp"
#include "shell/linux/modules_common.hpp"

namespace qorv_vantora::linux_desktop {
namespace {

struct OpenUrlArgs {
  std::string url;
  std::optional<std::string> with;  // the application to open it with
};

}  // namespace
}  // namespace qorv_vantora::linux_desktop

QV_JSON_RECORD(qorv_vantora::linux_desktop::OpenUrlArgs, qorv_vantora::json::field("url", &R::url),
               qorv_vantora::json::field("with", &R::with));

namespace qorv_vantora::linux_desktop {
namespace {

class SystemUrlLauncher : public UrlLauncher {
 public:
  void open(std::string url, std::function<void(Status)> done) override {
    using Done = std::function<void(Status)>;
    auto* pending = new std::pair<std::string, Done>(url, std::move(done));
    // Asynchronous: finding and starting the handler may take a D-Bus round trip, and the main
    // loop must not wait for it.
    g_app_info_launch_default_for_uri_async(
        url.c_str(), nullptr, nullptr,
        +[](GObject*, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::pair<std::string, Done>> p(static_cast<std::pair<std::string, Done>*>(data));
          GError* error = nullptr;
          if (g_app_info_launch_default_for_uri_finish(result, &error)) return p->second({});
          Error failure("Failed to open url " + p->first, error->message);
          g_error_free(error);
          p->second(std::unexpected(std::move(failure)));
        },
        pending);
  }
};

class OpenerModule : public shell::Module {
 public:
  OpenerModule(const shell::acl::Manifest& manifest, std::unique_ptr<UrlLauncher> launcher)
      : manifest_(manifest), launcher_(std::move(launcher)) {}

  std::string_view name() const override { return "opener"; }

  void call(std::string_view command, shell::Call call, shell::Responder responder) override {
    if (command == "reveal_item_in_dir") return responder.reject(modules::not_supported(call.command));
    if (command != "open_url") return responder.reject(shell::command_not_found(call.command));
    auto args = modules::read_args<OpenUrlArgs>(call);
    if (!args) return responder.reject(args.error().message());
    auto allowed = shell::acl::check_open_url(
        manifest_, args->url, args->with ? std::optional<std::string_view>(*args->with) : std::nullopt);
    if (!allowed) return responder.reject(allowed.error().message());
    auto answer = std::make_shared<shell::Responder>(std::move(responder));
    launcher_->open(std::move(args->url), [answer](Status opened) {
      if (opened) return answer->resolve("null");
      // The reason (no handler for the scheme, a handler that failed to start) is what the user
      // can act on, so it goes with the text.
      const Error& e = opened.error();
      answer->reject(text_of(e));
    });
  }

 private:
  const shell::acl::Manifest& manifest_;
  std::unique_ptr<UrlLauncher> launcher_;
};

}  // namespace

std::unique_ptr<UrlLauncher> make_system_url_launcher() {
  return std::make_unique<SystemUrlLauncher>();
}

std::unique_ptr<shell::Module> make_opener_module(const shell::acl::Manifest& manifest,
                                                  std::unique_ptr<UrlLauncher> launcher) {
  return std::make_unique<OpenerModule>(manifest, std::move(launcher));
}

}  // namespace qorv_vantora::linux_desktop
