#include "engine/watcher.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "core/dir_walk.hpp"
#include "core/log.hpp"
#include "engine/classify.hpp"
#include "engine/status.hpp"

namespace qorv_vantora::watcher {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<spdlog::logger> logger() { return log::get("qorv_vantora_lib::watcher"); }

bool exists_following_links(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

bool names_vanished_file(std::string_view message) {
  for (std::string_view marker : {"no such file", "ENOENT", "NotFound"}) {
    if (message.find(marker) != std::string_view::npos) return true;
  }
  // Error number 2 only: "os error 20" to "os error 29" are other failures.
  constexpr std::string_view kNumber = "os error 2";
  for (size_t at = message.find(kNumber); at != std::string_view::npos; at = message.find(kNumber, at + 1)) {
    const size_t next = at + kNumber.size();
    if (next == message.size() || message[next] < '0' || message[next] > '9') return true;
  }
  return false;
}

void on_fs_event(StopQueue<fs::path>& queue, Result<FsEvent> event) {
  if (!event || event->kind != FsEvent::Kind::create) return;
  for (auto& path : event->paths) {
    if (is_video(path) && !is_hidden_or_underscore(path)) queue.push(std::move(path));
  }
}

void scan_existing(const Task& task, std::stop_token stop) {
  const int64_t threshold =
      task.state->persisted.read([](const PersistedState& p) { return p.activated_at_ms.value_or(0); });
  walk_tree(task.folder, [&](const WalkEntry& entry) {
    if (!is_video(entry.path) || is_hidden_or_underscore(entry.path)) return true;
    struct stat st {};
    if (::fstatat(entry.dir_fd, entry.name, &st, 0) != 0) return true;  // unreadable: skipped without a message
    const int64_t mtime = st.st_mtim.tv_sec < 0 ? 0 : watcher::epoch_ms(st.st_mtim);
    if (mtime <= threshold) return true;
    const std::string key = file_key(entry.path, static_cast<uint64_t>(st.st_size), mtime);
    if (task.state->persisted.read([&](const PersistedState& p) { return p.uploaded.contains(key); })) return true;
    const fs::path path(entry.path);
    auto handled = handle_new_file(*task.app, task.state, path, task.token, task.settings, stop);
    if (!handled) {
      if (handled.error().is_stopped()) return false;
      logger()->warn("scan upload {} failed: {}", path.string(), handled.error().message());
      notify_failure(*task.app, path.string(), handled.error().message());
    }
    return true;
  });
}

void run_watcher(const Task& task, std::stop_token stop) {
  set_state(*task.state, "scanning", std::nullopt, std::nullopt);
  scan_existing(task, stop);
  if (stop.stop_requested()) return;
  set_state(*task.state, "watching", std::nullopt, std::nullopt);

  StopQueue<fs::path> queue;
  auto notifier = task.make_notifier([&queue](Result<FsEvent> event) { on_fs_event(queue, std::move(event)); });
  if (!notifier) {
    logger()->error("watcher init failed: {}", notifier.error().message());
    set_state(*task.state, "error", std::nullopt, std::nullopt, notifier.error().message());
    return;
  }
  if (auto watching = (*notifier)->watch_recursive(task.folder); !watching) {
    logger()->error("watch start failed: {}", watching.error().message());
    set_state(*task.state, "error", std::nullopt, std::nullopt, watching.error().message());
    return;
  }

  while (auto path = queue.pop(stop)) {
    auto handled = handle_new_file(*task.app, task.state, *path, task.token, task.settings, stop);
    if (handled) continue;
    if (handled.error().is_stopped()) return;
    const std::string& message = handled.error().message();
    if (names_vanished_file(message) || !exists_following_links(*path)) {
      logger()->info("file vanished, skip: {}", path->string());
      set_state(*task.state, "watching", std::nullopt, std::nullopt);
    } else {
      logger()->warn("handle file {} failed: {}", path->string(), message);
      notify_failure(*task.app, path->string(), message);
      set_state(*task.state, "watching", std::nullopt, std::nullopt, message);
    }
  }
}

}  // namespace qorv_vantora::watcher
