// The command that changes the watched folder, and the two entry points that start and stop the
// watcher through its lifecycle (engine/watcher_lifecycle.hpp).
#include "app/commands/commands.hpp"
#include "engine/watcher.hpp"

namespace qorv_vantora::app::commands {

namespace {

watcher::Launch launch(const Host& host) {
  return {host.app, host.settings, host.make_notifier};
}

}  // namespace

void stop_watcher(state::AppState& state) {
  state.watcher_task.stop();
}

void start_watcher_if_ready(const Host& host, const SharedState& state) {
  state->watcher_task.start_if_ready(state, launch(host));
}

Status set_watch_folder(const Host& host, const SharedState& state, std::string path) {
  // The save happens under the lifecycle lock too: a start in between would otherwise begin watching
  // a folder that a failed save then takes back.
  return state->watcher_task.change_then_restart(state, launch(host), [&]() -> Status {
    std::optional<std::string> previous = state->persisted.write(
        [&](PersistedState& p) { return std::exchange(p.watch_folder, std::optional<std::string>(path)); });

    if (auto saved = state->save_persisted(); !saved) {
      // The old watcher goes on with the old folder, so the status must not show the new one.
      state->persisted.write([&](PersistedState& p) {
        if (p.watch_folder == path) p.watch_folder = std::move(previous);
      });
      return fail(err(saved.error()));
    }
    return {};
  });
}

}  // namespace qorv_vantora::app::commands
