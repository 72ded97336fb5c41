/*
 * Starts, stops and replaces the watcher task. The public methods take the lifecycle mutex and
 * leave the work to the _locked helpers, which expect it to be held already. A start reads folder
 * and token from the state, spawns the task and swaps its handle into the slot; whatever handle
 * comes out is told to stop.
 */
#include "engine/watcher_lifecycle.hpp"

#include "core/file_io.hpp"
#include "engine/state.hpp"
#include "engine/watcher.hpp"

namespace qorv_vantora::watcher {

void Lifecycle::start_if_ready(const std::shared_ptr<state::AppState>& state, const Launch& launch) {
  std::lock_guard lock(lifecycle_);
  start_locked(state, launch);
}

void Lifecycle::stop() {
  std::lock_guard lock(lifecycle_);
  stop_locked();
}

// The mutex is not recursive, so `change` must not call start_if_ready, stop or this method on the
// same object: it would lock itself out.
Status Lifecycle::change_then_restart(const std::shared_ptr<state::AppState>& state, const Launch& launch,
                                      const std::function<Status()>& change) {
  std::lock_guard lock(lifecycle_);
  if (auto changed = change(); !changed) return changed;
  // The old task is stopped before the new start is tried, so a change that clears the folder or
  // the token leaves no watcher at all.
  stop_locked();
  start_locked(state, launch);
  return {};
}

void Lifecycle::stop_locked() {
  // The handle is moved out under the slot's write lock and stopped after that lock is released,
  // so readers of the slot do not wait for the stop.
  std::optional<TaskHandle> old = task_.write([](auto& slot) { return std::exchange(slot, std::nullopt); });
  if (old) old->stop();
}

void Lifecycle::start_locked(const std::shared_ptr<state::AppState>& state, const Launch& launch) {
  const std::optional<std::string> folder =
      state->persisted.read([](const PersistedState& p) { return p.watch_folder; });
  const std::optional<std::string> token = state->jwt.get();
  if (!folder || !token) return;
  if (!file_io::has_metadata(*folder)) return;

  // The task keeps its own copies: a later change of folder or token reaches it only by a new start.
  Task task{launch.app, state, *folder, *token, launch.settings, launch.make_notifier};
  TaskHandle handle =
      spawn_task("qv-watcher", [task = std::move(task)](std::stop_token stop) { run_watcher(task, stop); });

  std::optional<TaskHandle> replaced =
      task_.write([&](auto& slot) { return std::exchange(slot, std::move(handle)); });
  // After change_then_restart the slot is already empty; a handle turns up here when
  // start_if_ready runs over a live watcher.
  if (replaced) replaced->stop();
}

}  // namespace qorv_vantora::watcher
