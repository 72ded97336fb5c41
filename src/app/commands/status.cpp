#include "app/commands/commands.hpp"

namespace qorv_vantora::app::commands {

StatusResponse get_status(const Host& host, const SharedState& state) {
  StatusResponse out;
  const WatcherInfo watcher = state->watcher.get();
  out.watcher_state = watcher.state;
  out.current_file = watcher.current_file;
  if (watcher.progress_pct) out.progress_pct = *watcher.progress_pct;
  out.last_uploaded = watcher.last_uploaded;
  out.last_error = watcher.last_error;

  // Asked with no lock held; a failed query reads as off.
  const auto enabled = host.autostart.is_enabled();
  out.autostart_enabled = enabled && *enabled;

  // The four values are copied under their locks held together, so they agree with one another.
  state->email.read([&](const auto& email) {
    state->vantora_parent_id.read([&](const auto& id) {
      state->vantora_parent_name.read([&](const auto& name) {
        state->persisted.read([&](const PersistedState& persisted) {
          out.email = email;
          out.vantora_parent_id = id;
          out.vantora_parent_name = name;
          out.watch_folder = persisted.watch_folder;
        });
      });
    });
  });
  return out;
}

Status set_autostart(const Host& host, bool enabled) {
  auto done = enabled ? host.autostart.enable() : host.autostart.disable();
  if (!done) return fail(err(done.error()));
  return {};
}

}  // namespace qorv_vantora::app::commands
