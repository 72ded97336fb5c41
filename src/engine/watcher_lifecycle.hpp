#pragma once
// The watcher task's handle and the one lock that orders its starts and stops: the only way to start
// or stop a watcher.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/error.hpp"
#include "core/task.hpp"
#include "engine/rw_locked.hpp"

namespace qorv_vantora {
namespace state {
class AppState;
}

namespace watcher {

struct Launch;

// The lifecycle lock is held by every start and stop, from reading the folder and token to storing
// the new handle. Without it a sign-out or a folder change that ran wholly inside a start's gap
// between reading and storing would leave a watcher working with the old token or folder. Nothing
// taken while it is held waits for it, and no state lock is held while it is taken. The handle keeps
// its own reader-writer lock, so that reading it never waits for a start.
class Lifecycle {
 public:
  // Starts the watcher for the folder and token stored in `state` (the state that holds this),
  // stopping the one it replaces; does nothing when either is missing or the folder cannot be looked
  // at. Never waits.
  void start_if_ready(const std::shared_ptr<state::AppState>& state, const Launch& launch);

  // Takes the task out of its slot and stops it, without waiting for it.
  void stop();

  // Runs `change` under the lifecycle lock and, when it succeeds, replaces the watcher by one started
  // afresh as start_if_ready does; when it fails, gives its failure and leaves the watcher running.
  Status change_then_restart(const std::shared_ptr<state::AppState>& state, const Launch& launch,
                             const std::function<Status()>& change);

  // The running watcher's handle, for looking at only.
  std::optional<TaskHandle> get() const { return task_.get(); }
  template <class F>
  decltype(auto) read(F&& f) const {
    return task_.read(std::forward<F>(f));
  }

 private:
  void stop_locked();
  void start_locked(const std::shared_ptr<state::AppState>& state, const Launch& launch);

  std::mutex lifecycle_;
  RwLocked<std::optional<TaskHandle>> task_;
};

}  // namespace watcher
}  // namespace qorv_vantora
