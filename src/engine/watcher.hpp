#pragma once
// The folder watcher: the body of the long-lived watcher task. A pass over the videos already in the
// folder, then a recursive notifier whose creation events feed the pipeline one file at a time.

#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "core/queue.hpp"
#include "engine/app_handle.hpp"
#include "engine/fs_notifier.hpp"
#include "engine/pipeline.hpp"
#include "engine/state.hpp"

namespace qorv_vantora::watcher {

// Everything a watcher task works with, copied at its start.
struct Task {
  std::shared_ptr<AppHandle> app;
  std::shared_ptr<state::AppState> state;
  std::filesystem::path folder;
  std::string token;
  Settings settings;
  FsNotifierFactory make_notifier;
};

// What a start hands every watcher besides the folder and token it reads from the state; the start
// copies into the task what it keeps.
struct Launch {
  const std::shared_ptr<AppHandle>& app;
  const Settings& settings;
  const FsNotifierFactory& make_notifier;
};

// Runs until `stop` is requested, or ends by itself when the notifier cannot be set up.
void run_watcher(const Task& task, std::stop_token stop);

// The pass over the existing files: videos newer than the activation time and not in the history.
void scan_existing(const Task& task, std::stop_token stop);

// What the notifier hands the task: a newly created, visible video, or the news that the watched
// folder itself is gone.
struct WatchLost {};
using QueueItem = std::variant<std::filesystem::path, WatchLost>;

// The notifier's callback: queues the paths of newly created, visible videos, and the loss of the
// watched folder; never blocks.
void on_fs_event(StopQueue<QueueItem>& queue, Result<FsEvent> event);

// Whether a failure text says that the file is gone.
bool names_vanished_file(std::string_view message);

// Whether a failure says that the file is gone: by the system's ENOENT, or by its text, which is all
// that a failure passed on without its kind still tells.
bool is_vanished_file(const Error& error);

}  // namespace qorv_vantora::watcher
