#pragma once
// Recursive file-system notifier on inotify: one watch per folder. A folder created later is watched
// as soon as its creation is seen and then listed once, so entries made inside it before its watch
// existed are still reported as created. When the watched folder itself goes away (deleted, moved,
// unmounted), that is reported once as `watch_lost` and nothing more after it.

#include "engine/fs_notifier.hpp"

namespace qorv_vantora::linux_desktop {

// Creates an inotify notifier. Fails with a message a user can act on when the system's limit of
// inotify instances is reached.
Result<std::unique_ptr<FsNotifier>> make_inotify_notifier(FsEventCallback callback);

}  // namespace qorv_vantora::linux_desktop
