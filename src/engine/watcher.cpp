/*
 * Feeds the videos of one folder to handle_new_file, first those a directory walk finds and then
 * those the notifier reports. The notifier's callback and the task loop meet in a StopQueue:
 * on_fs_event filters and pushes, run_watcher pops and handles one item at a time. Both routes
 * apply the same test for videos and hidden names. Progress and failures go out through set_state
 * and notify_failure. A stop arrives as a stopped error from handle_new_file or an empty pop, and
 * ends the task without a further state change.
 */
#include "engine/watcher.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/dir_walk.hpp"
#include "core/file_io.hpp"
#include "core/log.hpp"
#include "core/log_targets.hpp"
#include "engine/classify.hpp"
#include "engine/names.hpp"
#include "engine/status.hpp"

namespace qorv_vantora::watcher {
namespace {

namespace fs = std::filesystem;

const std::shared_ptr<spdlog::logger>& logger() { return log::logger<log_target::kWatcher>(); }

// The cause beside a failure's message, where it has one (curl's code, errno), for whoever reads the
// log; the message itself stays what the user is shown.
void log_cause(const Error& error) {
  if (!error.cause().empty()) logger()->info("cause: {}", error.cause());
}

std::string watch_lost_text(const fs::path& folder) {
  return "the watched folder is gone: " + folder.string() + ": " + file_io::os_error_text(ENOENT);
}

}  // namespace

// The markers are matched as plain, case-sensitive substrings, so "No such file" with a capital
// does not count by itself.
bool names_vanished_file(std::string_view message) {
  for (std::string_view marker : {"no such file", "ENOENT", "NotFound"}) {
    if (message.find(marker) != std::string_view::npos) return true;
  }
  // Error number 2 only: "os error 20" to "os error 29" are other failures.
  constexpr std::string_view kNumber = "os error 2";
  // Looks at each occurrence, not just the first: in "os error 21, then os error 2" the first is
  // followed by the digit 1 and passed over, while the second ends the text and matches.
  for (size_t at = message.find(kNumber); at != std::string_view::npos; at = message.find(kNumber, at + 1)) {
    const size_t next = at + kNumber.size();
    if (next == message.size() || message[next] < '0' || message[next] > '9') return true;
  }
  return false;
}

bool is_vanished_file(const Error& error) {
  return error.os_errno() == ENOENT || names_vanished_file(error.message());
}

void on_fs_event(StopQueue<QueueItem>& queue, Result<FsEvent> event) {
  // A notifier error carries no path to work on, so it is dropped here and the watch goes on.
  if (!event) return;
  if (event->kind == FsEvent::Kind::watch_lost) {
    queue.push(WatchLost{});
    return;
  }
  if (event->kind != FsEvent::Kind::create) return;
  for (auto& path : event->paths) {
    if (is_video(path) && !is_hidden_or_underscore(path)) queue.push(std::move(path));
  }
}

void scan_existing(const Task& task, std::stop_token stop) {
  // Without an activation time the threshold is 0, so every video with a modification time after
  // the epoch counts as new.
  const int64_t threshold =
      task.state->persisted.read([](const PersistedState& p) { return p.activated_at_ms.value_or(0); });
  // The callback's result steers the walk: true goes on to the next entry, which is also how a
  // file is skipped, and false ends it once a stop is seen.
  walk_tree(task.folder, [&](const WalkEntry& entry) {
    if (!is_video(entry.path) || is_hidden_or_underscore(entry.path)) return true;
    struct stat st {};
    if (::fstatat(entry.dir_fd, entry.name, &st, 0) != 0) return true;  // unreadable: skipped without a message
    // Times before the epoch are clamped to 0, which cannot exceed a threshold of 0 and so leaves
    // such files out.
    const int64_t mtime = st.st_mtim.tv_sec < 0 ? 0 : watcher::epoch_ms(st.st_mtim);
    if (mtime <= threshold) return true;
    // The key joins path, size and modification time, so a file rewritten under the same name gets
    // a new key and is not taken for the one already uploaded.
    const std::string key = file_key(entry.path, static_cast<uint64_t>(st.st_size), mtime);
    if (task.state->persisted.read([&](const PersistedState& p) { return p.uploaded.contains(key); })) return true;
    const fs::path path(entry.path);
    auto handled = handle_new_file(*task.app, task.state, path, task.token, task.settings, stop);
    if (!handled) {
      if (handled.error().is_stopped()) return false;
      logger()->warn("scan upload {} failed: {}", path.string(), handled.error().message());
      log_cause(handled.error());
      notify_failure(*task.app, path.string(), handled.error().message());
    }
    return true;
  });
}

void run_watcher(const Task& task, std::stop_token stop) {
  using namespace watcher_state;
  set_state(*task.state, stop, kScanning, std::nullopt, std::nullopt);
  scan_existing(task, stop);
  if (stop.stop_requested()) return;
  set_state(*task.state, stop, kWatching, std::nullopt, std::nullopt);

  // Declared before the notifier, hence destroyed after it: the callback holds a reference to this
  // queue.
  StopQueue<QueueItem> queue;
  auto notifier = task.make_notifier([&queue](Result<FsEvent> event) { on_fs_event(queue, std::move(event)); });
  if (!notifier) {
    logger()->error("watcher init failed: {}", notifier.error().message());
    set_state(*task.state, stop, kError, std::nullopt, std::nullopt, notifier.error().message());
    return;
  }
  if (auto watching = (*notifier)->watch_recursive(task.folder); !watching) {
    logger()->error("watch start failed: {}", watching.error().message());
    set_state(*task.state, stop, kError, std::nullopt, std::nullopt, watching.error().message());
    return;
  }

  while (auto item = queue.pop(stop)) {
    if (std::holds_alternative<WatchLost>(*item)) {
      // Nothing is watched any more, and a folder made again under the same name would not be:
      // report it the way a folder that cannot be watched is reported, so the window shows it.
      const std::string message = watch_lost_text(task.folder);
      logger()->error("watch lost: {}", message);
      set_state(*task.state, stop, kError, std::nullopt, std::nullopt, message);
      return;
    }
    const fs::path& path = std::get<fs::path>(*item);
    auto handled = handle_new_file(*task.app, task.state, path, task.token, task.settings, stop);
    if (handled) continue;
    if (handled.error().is_stopped()) return;
    const std::string& message = handled.error().message();
    // The file is looked up again because the error text may not tell that it went away; a file
    // missing by now counts as vanished whatever the error was, and the user gets no notification.
    if (is_vanished_file(handled.error()) || !file_io::has_metadata(path)) {
      logger()->info("file vanished, skip: {}", path.string());
      set_state(*task.state, stop, kWatching, std::nullopt, std::nullopt);
    } else {
      logger()->warn("handle file {} failed: {}", path.string(), message);
      log_cause(handled.error());
      notify_failure(*task.app, path.string(), message);
      // One file's failure does not end the watcher: the state stays at watching, with the message
      // beside it, and the loop takes the next item.
      set_state(*task.state, stop, kWatching, std::nullopt, std::nullopt, message);
    }
  }
}

}  // namespace qorv_vantora::watcher
