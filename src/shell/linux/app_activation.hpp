#pragma once
// The way back to a running agent through the session bus. The running agent owns its identifier
// there as a GApplication (registered only: the application's own start-up, arguments and exit
// statuses stay as they are), and a second launch asks it to come forward with
// org.freedesktop.Application.Activate, handing over the startup id its launcher gave it, so that the
// desktop lets the shown window take the focus.

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace qorv_vantora::linux_desktop {

// What a launcher hands the program it starts, from the environment: DESKTOP_STARTUP_ID (X11
// startup notification) and XDG_ACTIVATION_TOKEN (Wayland activation); empty where not set.
struct LaunchIds {
  std::string desktop_startup_id;
  std::string activation_token;
};
LaunchIds launch_ids_from_environment();

// The object path GApplication derives from an application id: "/" + the id with '.' as '/' and
// '-' as '_'.
std::string application_object_path(std::string_view app_id);

// The running agent's side: `app_id` owned on the session bus while this lives.
class AppActivation {
 public:
  // On the main thread, for every Activate call; `startup_id` is the launch's id in the form this
  // display takes (the activation token on Wayland, the startup notification id on X11), empty
  // when the launcher gave none.
  using OnActivate = std::function<void(std::string_view startup_id)>;

  // Needs the toolkit. Fails when there is no session bus or another process owns `app_id` there.
  static Result<std::unique_ptr<AppActivation>> register_on_session_bus(std::string_view app_id,
                                                                        OnActivate on_activate);
  ~AppActivation();
  AppActivation(const AppActivation&) = delete;

  // Offers `run`, on the main thread, as the application's action `name` (without a parameter) to
  // callers on the bus: org.freedesktop.Application.ActivateAction. Only the test build offers one.
  void add_action(std::string_view name, std::function<void()> run);

  AppActivation& operator=(const AppActivation&) = delete;

 private:
  struct Impl;
  explicit AppActivation(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The second launch's side: asks the agent that owns `app_id` on the session bus to come forward,
// and waits for its answer. Fails when there is no session bus, nobody owns the name, no answer
// comes, or `stop` is requested meanwhile.
Status activate_running_instance(std::string_view app_id, const LaunchIds& ids, std::stop_token stop = {});

}  // namespace qorv_vantora::linux_desktop
