#include "shell/linux/inotify_notifier.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/file_io.hpp"
#include "core/log.hpp"
#include "core/log_targets.hpp"
#include "core/unique_fd.hpp"

namespace qorv_vantora::linux_desktop {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kMask =
    IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CLOSE_WRITE | IN_MODIFY | IN_ONLYDIR;
// The watched folder also reports its own end; a subfolder's end shows as its parent's event.
constexpr uint32_t kRootMask = kMask | IN_DELETE_SELF | IN_MOVE_SELF;
// Any of these on the watched folder's own watch means it is gone from where it was watched.
constexpr uint32_t kRootGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;

std::string add_watch_error(int err) {
  if (err == ENOSPC) {
    return "the system's limit of inotify watches is reached (fs.inotify.max_user_watches); raise it or "
           "choose a folder with fewer subfolders";
  }
  return file_io::os_error_text(err);
}

// After watch_recursive has started the thread, only the thread touches the watch state.
class InotifyNotifier final : public FsNotifier {
 public:
  InotifyNotifier(UniqueFd fd, UniqueFd wake, FsEventCallback callback)
      : fd_(std::move(fd)),
        wake_(std::move(wake)),
        callback_(std::move(callback)),
        log_(log::logger<log_target::kWatcher>()) {}

  ~InotifyNotifier() override {
    if (thread_.joinable()) {
      const uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(wake_.get(), &one, sizeof one);
      thread_.join();
    }
  }

  Status watch_recursive(const fs::path& folder) override {
    const int wd = inotify_add_watch(fd_.get(), folder.c_str(), kRootMask);
    if (wd < 0) {
      const int err = errno;
      return std::unexpected(Error::os(err, add_watch_error(err)));
    }
    root_ = folder;
    root_wd_ = wd;
    dirs_[wd] = folder;
    watch_below(folder, wd, nullptr);
    thread_ = std::thread([this] { run(); });
    pthread_setname_np(thread_.native_handle(), "qv-inotify");
    return {};
  }

 private:
  // Watches every folder below `folder` (whose own watch is `wd`, or -1 if it has none), not following
  // links. With `created`, also collects every entry found: they were made before their folder's watch
  // existed. Their own creation events may still be queued; those are dropped (reported_early_).
  void watch_below(const fs::path& folder, int wd, std::vector<fs::path>* created) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
      const fs::path& path = it->path();
      if (created) {
        created->push_back(path);
        if (wd >= 0) reported_early_[wd].insert(path.filename().native());
      }
      std::error_code type_ec;
      if (!it->is_symlink(type_ec) && it->is_directory(type_ec)) watch_below(path, add_watch(path), created);
    }
  }

  int add_watch(const fs::path& path) {
    const int wd = inotify_add_watch(fd_.get(), path.c_str(), kMask);
    if (wd < 0) {
      log_->warn("cannot watch {}: {}", path.string(), add_watch_error(errno));
      return -1;
    }
    dirs_[wd] = path;
    return wd;
  }

  void run() {
    alignas(inotify_event) char buf[64 * 1024];
    pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    while (true) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        callback_(file_io::os_fail(errno));
        return;
      }
      if (fds[1].revents) return;
      const ssize_t n = ::read(fd_.get(), buf, sizeof buf);
      if (n <= 0) {
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        callback_(n < 0 ? file_io::os_fail(errno) : fail("inotify closed"));
        return;
      }
      for (ssize_t off = 0; off < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
        if (!handle(*ev)) {
          // Nothing is reported after the loss; closing the instance drops the watches still left.
          fd_.reset();
          return;
        }
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
  }

  // Reports what one event means; false once the watched folder is lost.
  bool handle(const inotify_event& ev) {
    if (ev.mask & IN_Q_OVERFLOW) {
      log_->warn(
          "file-system events were lost (inotify queue overflow); files created meanwhile wait for the "
          "next start of the watcher");
      callback_(fail("inotify queue overflow"));
      return true;
    }
    if (ev.wd == root_wd_ && (ev.mask & kRootGone)) {
      callback_(FsEvent{FsEvent::Kind::watch_lost, {root_}});
      return false;
    }
    if (ev.mask & IN_IGNORED) {
      forget(ev.wd);
      return true;
    }
    const auto dir = dirs_.find(ev.wd);
    if (dir == dirs_.end() || ev.len == 0) return true;
    const fs::path path = dir->second / ev.name;
    const bool is_dir = ev.mask & IN_ISDIR;
    std::vector<fs::path> created;
    FsEvent event;
    if (ev.mask & IN_CREATE) {
      event.kind = FsEvent::Kind::create;
      if (!take_reported_early(ev.wd, ev.name)) {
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
      take_reported_early(ev.wd, ev.name);
      if (is_dir && (ev.mask & IN_MOVED_FROM)) unwatch_tree(path);
    } else {
      event.kind = FsEvent::Kind::modify;
      event.paths.push_back(path);
    }
    if (!event.paths.empty()) callback_(std::move(event));
    // Entries found in a new folder are reported as created after the folder itself.
    if (!created.empty()) callback_(FsEvent{FsEvent::Kind::create, std::move(created)});
    return true;
  }

  void watch_new_folder(const fs::path& path, std::vector<fs::path>* created) {
    const int wd = add_watch(path);
    if (wd >= 0) watch_below(path, wd, created);
  }

  // Whether `name` in the folder watched as `wd` was already reported by a listing; forgets it.
  bool take_reported_early(int wd, const char* name) {
    const auto folder = reported_early_.find(wd);
    if (folder == reported_early_.end() || folder->second.erase(name) == 0) return false;
    if (folder->second.empty()) reported_early_.erase(folder);
    return true;
  }

  // A folder whose watch is gone reports no more creations, so nothing waits for them either.
  void forget(int wd) {
    dirs_.erase(wd);
    reported_early_.erase(wd);
  }

  // A folder moved away (or about to come back under another name) keeps no watch under its old path.
  void unwatch_tree(const fs::path& path) {
    const std::string prefix = path.native() + "/";
    for (auto it = dirs_.begin(); it != dirs_.end();) {
      if (it->second == path || it->second.native().starts_with(prefix)) {
        inotify_rm_watch(fd_.get(), it->first);
        reported_early_.erase(it->first);
        it = dirs_.erase(it);
      } else {
        ++it;
      }
    }
  }

  UniqueFd fd_;
  UniqueFd wake_;
  FsEventCallback callback_;
  std::shared_ptr<spdlog::logger> log_;
  fs::path root_;
  int root_wd_ = -1;
  std::unordered_map<int, fs::path> dirs_;
  // Per folder watch: names already reported by the folder's listing whose own creation event may
  // still be queued.
  std::unordered_map<int, std::unordered_set<std::string>> reported_early_;
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<FsNotifier>> make_inotify_notifier(FsEventCallback callback) {
  UniqueFd fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd) {
    const int err = errno;
    if (err == EMFILE) {
      // Either this process has used up its open files or the user has used up inotify instances.
      return std::unexpected(Error::os(
          err, "too many open files or inotify instances (fs.inotify.max_user_instances); close other programs "
               "that watch files, or raise the limit: " + file_io::os_error_text(err)));
    }
    return file_io::os_fail(err);
  }
  UniqueFd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return file_io::os_fail(errno);
  return std::make_unique<InotifyNotifier>(std::move(fd), std::move(wake), std::move(callback));
}

}  // namespace qorv_vantora::linux_desktop
