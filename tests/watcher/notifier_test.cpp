// The inotify notifier, the directory walk and the watcher's event filter, on real folders.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "core/dir_walk.hpp"
#include "engine/watcher.hpp"
#include "shell/linux/inotify_notifier.hpp"
#include "support/test_support.hpp"

namespace qorv_vantora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using testing::write_file;

// Collects created paths reported by a real notifier.
class Collector {
 public:
  FsEventCallback callback() {
    return [this](Result<FsEvent> ev) {
      if (!ev || ev->kind != FsEvent::Kind::create) return;
      std::lock_guard lock(mutex_);
      for (auto& p : ev->paths) created_.push_back(p.string());
      changed_.notify_all();
    };
  }
  // Waits until `path` was reported (or a second passed), then a little more for duplicates.
  std::vector<std::string> wait_for(const fs::path& path) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 5s, [&] { return std::ranges::count(created_, path.string()) > 0; });
    lock.unlock();
    std::this_thread::sleep_for(200ms);
    lock.lock();
    return created_;
  }
  std::vector<std::string> created() {
    std::lock_guard lock(mutex_);
    return created_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> created_;
};

TEST(InotifyNotifier, ReportsCreationsBelowTheFolderOnce) {
  TempDir dir;
  fs::create_directories(dir / "watched/old-sub");
  Collector events;
  auto notifier = linux_desktop::make_inotify_notifier(events.callback());
  ASSERT_TRUE(notifier);
  ASSERT_TRUE((*notifier)->watch_recursive(dir / "watched"));

  write_file(dir / "watched/a.mp4", "x");
  write_file(dir / "watched/old-sub/b.mp4", "x");
  // A folder made and filled at once: its files exist before the notifier can watch it.
  fs::create_directories(dir / "watched/new/deeper/deepest");
  write_file(dir / "watched/new/deeper/deepest/c.mp4", "x");
  write_file(dir / "watched/new/d.mp4", "x");
  const auto created = events.wait_for(dir / "watched/new/deeper/deepest/c.mp4");
  std::this_thread::sleep_for(300ms);

  for (const char* rel : {"watched/a.mp4", "watched/old-sub/b.mp4", "watched/new", "watched/new/deeper",
                          "watched/new/deeper/deepest", "watched/new/deeper/deepest/c.mp4", "watched/new/d.mp4"}) {
    EXPECT_EQ(std::ranges::count(created, (dir / rel).string()), 1) << rel;
  }

  // Files created later inside the new folders are seen too.
  write_file(dir / "watched/new/deeper/e.mp4", "x");
  EXPECT_EQ(std::ranges::count(events.wait_for(dir / "watched/new/deeper/e.mp4"), (dir / "watched/new/deeper/e.mp4").string()), 1);
}

TEST(InotifyNotifier, FolderThatCannotBeWatched) {
  TempDir dir;
  Collector events;
  auto notifier = linux_desktop::make_inotify_notifier(events.callback());
  ASSERT_TRUE(notifier);
  auto started = (*notifier)->watch_recursive(dir / "missing");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), "No such file or directory (os error 2)");
}

TEST(InotifyNotifier, OutOfInstancesIsAClearStartFailure) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit none = saved;
  none.rlim_cur = 0;  // no new descriptor of any kind: inotify_init1 fails as when instances run out
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  Collector events;
  auto notifier = linux_desktop::make_inotify_notifier(events.callback());
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_FALSE(notifier);
  EXPECT_EQ(notifier.error().message(),
            "too many open files or inotify instances (fs.inotify.max_user_instances); close other programs that "
            "watch files, or raise the limit: Too many open files (os error 24)");
}

TEST(InotifyNotifier, ReleasedNotifierReportsNothing) {
  TempDir dir;
  Collector events;
  {
    auto notifier = linux_desktop::make_inotify_notifier(events.callback());
    ASSERT_TRUE(notifier);
    ASSERT_TRUE((*notifier)->watch_recursive(dir.path()));
  }
  write_file(dir / "late.mp4", "x");
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(events.created().empty());
}

TEST(WalkTree, FolderFirstLinksNotFollowedRootLinkFollowed) {
  TempDir dir;
  write_file(dir / "real/sub/a.mp4", "x");
  write_file(dir / "outside/b.mp4", "x");
  fs::create_directory_symlink(dir / "outside", dir / "real/link-to-dir");
  fs::create_symlink(dir / "outside/b.mp4", dir / "real/link-to-file.mp4");
  fs::create_directory_symlink(dir / "real", dir / "root-link");

  std::vector<std::string> seen;
  walk_tree(dir / "root-link", [&](const WalkEntry& e) {
    seen.push_back(fs::path(e.path).lexically_relative(dir.path()).string());
    return true;
  });
  std::vector<std::string> sorted = seen;
  std::ranges::sort(sorted);
  EXPECT_EQ(sorted, (std::vector<std::string>{"root-link", "root-link/link-to-dir", "root-link/link-to-file.mp4",
                                              "root-link/sub", "root-link/sub/a.mp4"}));
  EXPECT_EQ(seen.front(), "root-link");
  const auto sub = std::ranges::find(seen, "root-link/sub");
  EXPECT_EQ(*(sub + 1), "root-link/sub/a.mp4");  // a folder's contents follow it at once

  int visits = 0;
  EXPECT_FALSE(walk_tree(dir / "real", [&](const WalkEntry&) { return ++visits < 2; }));
  EXPECT_EQ(visits, 2);
  EXPECT_TRUE(walk_tree(dir / "missing", [](const WalkEntry&) { return true; }));
}

TEST(WatcherEvents, VanishedMarkers) {
  const struct {
    std::string text;
    bool vanished;
  } cases[] = {
      {"No such file or directory (os error 2)", true},
      {"Is a directory (os error 21)", false},
      {"x (os error 20)", false},
      {"os error 2", true},
      {"os error 2x", true},
      {"no such file", true},
      {"No such file", false},
      {"ENOENT: gone", true},
      {"NotFound", true},
      {"notfound", false},
      {"os error 29 and os error 2.", true},
      {"upload/init failed: 500 Internal Server Error ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(watcher::names_vanished_file(c.text), c.vanished) << c.text;
}

TEST(WatcherEvents, OnlyCreatedVisibleVideosAreQueued) {
  StopQueue<fs::path> queue;
  watcher::on_fs_event(queue, FsEvent{FsEvent::Kind::create,
                                      {"/w/a.mp4", "/w/_drafts/b.mp4", "/w/c.txt", "/w/folder.MOV", "/w/d.mkv"}});
  watcher::on_fs_event(queue, FsEvent{FsEvent::Kind::modify, {"/w/e.mp4"}});
  watcher::on_fs_event(queue, FsEvent{FsEvent::Kind::rename, {"/w/f.mp4"}});
  watcher::on_fs_event(queue, FsEvent{FsEvent::Kind::remove, {"/w/g.mp4"}});
  watcher::on_fs_event(queue, fail("inotify queue overflow"));
  std::stop_source live;
  std::vector<std::string> queued;
  for (int i = 0; i < 3; ++i) queued.push_back(queue.pop(live.get_token())->string());
  EXPECT_EQ(queued, (std::vector<std::string>{"/w/a.mp4", "/w/folder.MOV", "/w/d.mkv"}));
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_FALSE(queue.pop(stopped.get_token()));  // nothing else was queued, and a stop ends the wait
}

}  // namespace
}  // namespace qorv_vantora
