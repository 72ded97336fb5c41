// The watcher's event filter: what reaches the task's queue from the notifier's thread.

#include <gtest/gtest.h>

#include "engine/watcher.hpp"

namespace qorv_vantora {
namespace {

namespace fs = std::filesystem;

TEST(WatcherEvents, OnlyCreatedVisibleVideosAndTheLossOfTheFolderAreQueued) {
  StopQueue<watcher::QueueItem> queue;
  watcher::on_fs_event(queue, FsEvent{FsEvent::Kind::create,
                                      {"/w/a.mp4", "/w/_drafts/b.mp4", "/w/c.txt", "/w/folder.MOV", "/w/d.mkv"}});
  watcher::on_fs_event(queue, FsEvent{FsEvent::Kind::modify, {"/w/e.mp4"}});
  watcher::on_fs_event(queue, FsEvent{FsEvent::Kind::rename, {"/w/f.mp4"}});
  watcher::on_fs_event(queue, FsEvent{FsEvent::Kind::remove, {"/w/g.mp4"}});
  watcher::on_fs_event(queue, fail("inotify queue overflow"));
  watcher::on_fs_event(queue, FsEvent{FsEvent::Kind::watch_lost, {"/w"}});
  std::stop_source live;
  std::vector<std::string> queued;
  for (int i = 0; i < 3; ++i) queued.push_back(std::get<fs::path>(*queue.pop(live.get_token())).string());
  EXPECT_EQ(queued, (std::vector<std::string>{"/w/a.mp4", "/w/folder.MOV", "/w/d.mkv"}));
  EXPECT_TRUE(std::holds_alternative<watcher::WatchLost>(*queue.pop(live.get_token())));
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_FALSE(queue.pop(stopped.get_token()));  // nothing else was queued, and a stop ends the wait
}

}  // namespace
}  // namespace qorv_vantora
