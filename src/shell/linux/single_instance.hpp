#pragma once
// One running agent per user. The running one holds an exclusive lock on a file in the user's
// runtime directory for its whole life; a second launch finds the lock taken and ends at once, so
// two processes never watch one folder or write one state file. The kernel drops the lock when
// the holder ends, however it ends, and the descriptor is close-on-exec: a restart releases it
// before the new run takes it.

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

// Where the lock lives: <identifier>.lock in $XDG_RUNTIME_DIR, else beside the data directory
// (in $XDG_DATA_HOME), both private to the user.
Result<std::filesystem::path> instance_lock_file();

// Takes the lock on `file` (created if missing): the holder, none when another process holds it,
// or an error when the file cannot be opened or locked.
Result<std::optional<InstanceLock>> try_lock_instance(const std::filesystem::path& file);

// For start-up, once per process: takes the user's lock for the life of the process. When another instance
// holds it, asks that one through the session bus to come forward (it shows its window when it shows no
// tray icon), writes one line on standard error and ends the process with exit status 0. When the lock
// cannot be taken at all, says so on standard error and goes on without it.
void ensure_single_instance();

}  // namespace qorv_vantora::linux_desktop
