// The one place that starts the folder watcher, and the command that changes its folder.
#include <mutex>

#include "app/commands/commands.hpp"
#include "core/file_io.hpp"
#include "core/task.hpp"
#include "engine/watcher.hpp"

namespace qorv_vantora::app::commands {

namespace {

// Held by every start and stop of a watcher, from reading the folder and token to storing the new
// handle. Without it a sign-out or a folder change that ran wholly inside a start's gap between
// reading and storing would leave a watcher working with the old token or folder. Nothing taken
// while it is held waits for it, and no state lock is held while it is taken.
std::mutex& lifecycle() {
  static std::mutex m;
  return m;
}

void stop_watcher_locked(state::AppState& state) {
  std::optional<TaskHandle> old = state.watcher_task.write([](auto& slot) { return std::exchange(slot, std::nullopt); });
  if (old) old->stop();
}

void start_watcher_locked(const Host& host, const SharedState& state) {
  const std::optional<std::string> folder =
      state->persisted.read([](const PersistedState& p) { return p.watch_folder; });
  const std::optional<std::string> token = state->jwt.get();
  if (!folder || !token) return;
  if (!file_io::has_metadata(*folder)) return;

  // The task keeps its own copies: a later change of folder or token reaches it only by a new start.
  watcher::Task task{host.app, state, *folder, *token, host.settings, host.make_notifier};
  TaskHandle handle =
      spawn_task("qv-watcher", [task = std::move(task)](std::stop_token stop) { watcher::run_watcher(task, stop); });

  std::optional<TaskHandle> replaced =
      state->watcher_task.write([&](auto& slot) { return std::exchange(slot, std::move(handle)); });
  if (replaced) replaced->stop();
}

}  // namespace

void stop_watcher(state::AppState& state) {
  std::lock_guard lock(lifecycle());
  stop_watcher_locked(state);
}

void start_watcher_if_ready(const Host& host, const SharedState& state) {
  std::lock_guard lock(lifecycle());
  start_watcher_locked(host, state);
}

Status set_watch_folder(const Host& host, const SharedState& state, std::string path) {
  // Held across the save too: a start in between would otherwise begin watching a folder that a
  // failed save then takes back.
  std::lock_guard lock(lifecycle());
  std::optional<std::string> previous = state->persisted.write(
      [&](PersistedState& p) { return std::exchange(p.watch_folder, std::optional<std::string>(path)); });

  if (auto saved = state->save_persisted(); !saved) {
    // The old watcher goes on with the old folder, so the status must not show the new one.
    state->persisted.write([&](PersistedState& p) {
      if (p.watch_folder == path) p.watch_folder = std::move(previous);
    });
    return fail(err(saved.error()));
  }

  stop_watcher_locked(*state);
  start_watcher_locked(host, state);
  return {};
}

}  // namespace qorv_vantora::app::commands
