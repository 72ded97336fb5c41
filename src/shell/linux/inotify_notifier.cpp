#include "shell/linux/inotify_notifier.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/file_io.hpp"
#include "core/log.hpp"

namespace qorv_vantora::linux_desktop {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kMask = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CLOSE_WRITE | IN_MODIFY;

std::string add_watch_error(int err) {
  if (err == ENOSPC) {
    return "the system's limit of inotify watches is reached (fs.inotify.max_user_watches); raise it or "
           "choose a folder with fewer subfolders";
  }
  return file_io::os_error_text(err);
}

class InotifyNotifier final : public FsNotifier {
 public:
  InotifyNotifier(int fd, int wake_fd, FsEventCallback callback)
      : fd_(fd), wake_fd_(wake_fd), callback_(std::move(callback)) {}

  ~InotifyNotifier() override {
    const uint64_t one = 1;
    if (thread_.joinable()) {
      [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
      thread_.join();
    }
    ::close(fd_);
    ::close(wake_fd_);
  }

  Status watch_recursive(const fs::path& folder) override {
    {
      std::lock_guard lock(mutex_);
      const int wd = inotify_add_watch(fd_, folder.c_str(), kMask | IN_ONLYDIR);
      if (wd < 0) return fail(add_watch_error(errno));
      dirs_[wd] = folder;
      add_subfolders(folder, nullptr);
    }
    thread_ = std::thread([this] { run(); });
    pthread_setname_np(thread_.native_handle(), "qv-inotify");
    return {};
  }

 private:
  // Watches every folder below `dir` (not following links). With `created`, also collects every
  // entry found: they were made before their folder's watch existed.
  void add_subfolders(const fs::path& dir, std::vector<fs::path>* created) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (created) created->push_back(it->path());
      if (it->is_directory(ec) && !it->is_symlink(ec)) {
        const int wd = inotify_add_watch(fd_, it->path().c_str(), kMask | IN_ONLYDIR);
        if (wd >= 0) {
          dirs_[wd] = it->path();
        } else {
          log::get("qorv_vantora_lib::watcher")
              ->warn("cannot watch {}: {}", it->path().string(), add_watch_error(errno));
        }
      }
    }
  }

  void run() {
    alignas(inotify_event) char buf[64 * 1024];
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    while (true) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        callback_(fail(file_io::os_error_text(errno)));
        return;
      }
      if (fds[1].revents) return;
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) {
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        callback_(fail(n < 0 ? file_io::os_error_text(errno) : "inotify closed"));
        return;
      }
      for (ssize_t off = 0; off < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
        handle(*ev);
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
  }

  void handle(const inotify_event& ev) {
    if (ev.mask & IN_Q_OVERFLOW) {
      log::get("qorv_vantora_lib::watcher")
          ->warn(
              "file-system events were lost (inotify queue overflow); files created meanwhile wait for the "
              "next start of the watcher");
      callback_(fail("inotify queue overflow"));
      return;
    }
    std::vector<fs::path> created;
    FsEvent event;
    {
      std::lock_guard lock(mutex_);
      if (ev.mask & IN_IGNORED) {
        dirs_.erase(ev.wd);
        return;
      }
      const auto dir = dirs_.find(ev.wd);
      if (dir == dirs_.end() || ev.len == 0) return;
      const fs::path path = dir->second / ev.name;
      const bool is_dir = ev.mask & IN_ISDIR;
      if (ev.mask & IN_CREATE) {
        event.kind = FsEvent::Kind::create;
        // An entry already reported by a new folder's listing (and, if a folder, already watched).
        if (reported_early_.erase(path.native()) == 0) {
          event.paths.push_back(path);
          if (is_dir) watch_new_folder(path, &created);
        }
      } else if (ev.mask & IN_MOVED_TO) {
        event.kind = FsEvent::Kind::rename;
        event.paths.push_back(path);
        if (is_dir) watch_new_folder(path, nullptr);
      } else if (ev.mask & (IN_MOVED_FROM | IN_DELETE)) {
        event.kind = ev.mask & IN_DELETE ? FsEvent::Kind::remove : FsEvent::Kind::rename;
        event.paths.push_back(path);
        reported_early_.erase(path.native());
        if (is_dir && (ev.mask & IN_MOVED_FROM)) unwatch_tree(path);
      } else {
        event.kind = FsEvent::Kind::modify;
        event.paths.push_back(path);
      }
    }
    if (!event.paths.empty()) callback_(std::move(event));
    // Entries found in a new folder are reported as created; their own creation events, if they
    // come after the listing, are then dropped (reported_early_).
    if (!created.empty()) callback_(FsEvent{FsEvent::Kind::create, std::move(created)});
  }

  void watch_new_folder(const fs::path& path, std::vector<fs::path>* created) {
    const int wd = inotify_add_watch(fd_, path.c_str(), kMask | IN_ONLYDIR);
    if (wd < 0) {
      log::get("qorv_vantora_lib::watcher")
          ->warn("cannot watch {}: {}", path.string(), add_watch_error(errno));
      return;
    }
    dirs_[wd] = path;
    const size_t first = created ? created->size() : 0;
    add_subfolders(path, created);
    if (created) {
      for (size_t i = first; i < created->size(); ++i) reported_early_.insert((*created)[i].native());
    }
  }

  // A folder moved away (or about to come back under another name) keeps no watch under its old path.
  void unwatch_tree(const fs::path& path) {
    const std::string prefix = path.native() + "/";
    for (auto it = dirs_.begin(); it != dirs_.end();) {
      if (it->second == path || it->second.native().starts_with(prefix)) {
        inotify_rm_watch(fd_, it->first);
        it = dirs_.erase(it);
      } else {
        ++it;
      }
    }
  }

  int fd_;
  int wake_fd_;
  FsEventCallback callback_;
  std::mutex mutex_;
  std::unordered_map<int, fs::path> dirs_;
  // Paths reported from a new folder's listing whose own creation event may still be queued.
  std::unordered_set<std::string> reported_early_;
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<FsNotifier>> make_inotify_notifier(FsEventCallback callback) {
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == EMFILE) {
      // Either this process has used up its open files or the user has used up inotify instances.
      return fail("too many open files or inotify instances (fs.inotify.max_user_instances); close other programs "
                  "that watch files, or raise the limit: " + file_io::os_error_text(err));
    }
    return fail(file_io::os_error_text(err));
  }
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    const int err = errno;
    ::close(fd);
    return fail(file_io::os_error_text(err));
  }
  return std::make_unique<InotifyNotifier>(fd, wake, std::move(callback));
}

}  // namespace qorv_vantora::linux_desktop
