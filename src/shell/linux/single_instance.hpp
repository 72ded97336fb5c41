#pragma once
// One running agent per user. The running one holds an exclusive lock on a file in its data folder,
// beside the state file it guards, for its whole life. A second launch that finds the lock taken asks
// the running one to come forward and ends, so two processes never watch one folder or write one
// state file. The kernel drops the lock when the holder ends, however it ends, and the descriptor is
// close-on-exec: a restart releases it before the new run takes it.

#include <chrono>
#include <filesystem>
#include <optional>

#include "core/error.hpp"
#include "core/unique_fd.hpp"

namespace qorv_vantora::linux_desktop {

// Holds the lock while it lives.
class InstanceLock {
 public:
  explicit InstanceLock(UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  UniqueFd fd_;
};

// Where the lock lives: "instance.lock" in the data folder, $XDG_DATA_HOME/<identifier>, whatever
// else the environment says, so that every launch for this data folder meets the same lock. The
// folder is created private to the user (0700), or set so where it was there already.
Result<std::filesystem::path> instance_lock_file();

// Takes the lock on `file` (created if missing): the holder, none when another process holds it,
// or an error when the file cannot be opened or locked.
Result<std::optional<InstanceLock>> try_lock_instance(const std::filesystem::path& file);

// How long a launch that finds the lock taken keeps trying to reach the running agent or to take its
// place: longer than an agent that quits may wait for its uploads.
inline constexpr std::chrono::milliseconds kLaunchPatience{45'000};

// For start-up, once per process: takes the user's lock for the life of the process. When another
// instance holds it, asks that one through the session bus to come forward (it shows its window when
// it shows no tray icon). While the asking fails (an agent still starting or quitting, a stopped one,
// no bus) it goes on asking and waits for the lock, for at most `patience`: a lock let go is taken and
// the launch goes on as the agent; an answer, or the end of the patience, ends the process with exit
// status 0 after one line on standard error. Fails when the lock cannot be opened or taken for a
// reason other than another holder: the agent never runs unguarded.
Status ensure_single_instance(std::chrono::milliseconds patience = kLaunchPatience);

}  // namespace qorv_vantora::linux_desktop
