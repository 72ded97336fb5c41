/*
 * Follows the watcher status held in AppState and the texts of the desktop notifications.
 * set_state replaces the state, current file and progress on each call, but changes the last error
 * only when one is given and leaves the last upload alone. Given a stop token, it writes nothing
 * once a stop was requested. Notifications go to a recording handle, so no desktop is needed.
 */
#include "engine/status.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace qorv_vantora::watcher {
namespace {

TEST(WatcherStatus, FreshStateIsIdleWithNothingElse) {
  testing::TempDir dir;
  auto app = state::AppState::load(dir / "state.json");
  const WatcherInfo w = app->watcher.get();
  EXPECT_EQ(w.state, "idle");
  // These test for presence, not value: a progress of 0 would count as set.
  EXPECT_FALSE(w.current_file || w.progress_pct || w.last_uploaded || w.last_error);
}

TEST(WatcherStatus, SetStateKeepsLastErrorAndLastUploadedUnlessGiven) {
  testing::TempDir dir;
  auto app = state::AppState::load(dir / "state.json");
  const UploadedRecord rec{"/w/a.mp4", 1, 2, "v", "l", "t", 3};
  app->watcher.write([&](WatcherInfo& w) { w.last_uploaded = rec; });

  set_state(*app, "watching", std::nullopt, std::nullopt, "upload/init failed: 500 Internal Server Error x");
  // Gives no error, so the one from the call before has to survive; the progress of 0 is a real
  // value, unlike nullopt.
  set_state(*app, "uploading", "clip.mp4", 0);
  WatcherInfo w = app->watcher.get();
  EXPECT_EQ(w.state, "uploading");
  EXPECT_EQ(w.current_file, "clip.mp4");
  EXPECT_EQ(w.progress_pct, 0);
  EXPECT_EQ(w.last_error, "upload/init failed: 500 Internal Server Error x");
  EXPECT_EQ(w.last_uploaded, rec);

  // nullopt clears the file and the progress, whereas leaving out the error keeps it.
  set_state(*app, "scanning", std::nullopt, std::nullopt);
  w = app->watcher.get();
  EXPECT_FALSE(w.current_file || w.progress_pct);
  EXPECT_EQ(w.last_error, "upload/init failed: 500 Internal Server Error x");

  set_state(*app, "error", std::nullopt, std::nullopt, "watch start failed: x");
  EXPECT_EQ(app->watcher.get().last_error, "watch start failed: x");
}

TEST(WatcherStatus, AStoppedTaskNoLongerWritesTheStatus) {
  testing::TempDir dir;
  auto app = state::AppState::load(dir / "state.json");
  std::stop_source task;
  set_state(*app, task.get_token(), "uploading", "clip.mp4", 10);
  EXPECT_EQ(app->watcher.get().progress_pct, 10);

  // A sign-out stops the task, then resets the status; the task's late progress must not undo that.
  task.request_stop();
  app->watcher.set(WatcherInfo{});
  // The whole call is dropped, its error text included, so the fresh status set just above
  // remains.
  set_state(*app, task.get_token(), "uploading", "clip.mp4", 20, "late");
  const WatcherInfo w = app->watcher.get();
  EXPECT_EQ(w.state, "idle");
  EXPECT_FALSE(w.current_file || w.progress_pct || w.last_error);
}

TEST(WatcherStatus, NotificationTexts) {
  testing::RecordingAppHandle desktop;
  notify_success(desktop, "2024-05-17 14:03 Weekly sync", "https://play/v1");
  notify_failure(desktop, "/w/Видео/a.mp4", "upload session expired");
  // An empty title is not replaced: the body then starts with the line break that separates it
  // from the link.
  notify_success(desktop, "", "https://play/v2");
  const auto n = desktop.notifications();
  ASSERT_EQ(n.size(), 3u);
  EXPECT_EQ(n[0].title, "✅ Загружено в Vantora");
  EXPECT_EQ(n[0].body, "2024-05-17 14:03 Weekly sync\nhttps://play/v1");
  EXPECT_EQ(n[1].title, "❌ Ошибка загрузки");
  EXPECT_EQ(n[1].body, "/w/Видео/a.mp4\nupload session expired");
  EXPECT_EQ(n[2].body, "\nhttps://play/v2");
}

}  // namespace
}  // namespace qorv_vantora::watcher
