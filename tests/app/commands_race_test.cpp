// Commands racing the watcher and one another: status polls during real uploads, sign-out in the
// middle of an upload, and folder changes racing the sign-ins that start the watcher.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "command_harness.hpp"
#include "core/json.hpp"
#include "engine/uploader.hpp"

namespace qorv_vantora::app {
namespace {

class CommandRaces : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    fs::create_directories(videos);
  }

  // One status answer, checked for what any status must hold, whenever it is taken.
  commands::StatusResponse consistent_status() {
    const Reply reply = status();
    auto parsed = json::from_json<commands::StatusResponse>(reply.payload);
    EXPECT_TRUE(reply.ok && parsed) << reply.payload;
    if (!parsed) return {};
    const auto& s = *parsed;
    const auto known = {"idle", "scanning", "watching", "uploading", "error"};
    EXPECT_NE(std::ranges::find(known, s.watcher_state), known.end()) << reply.payload;
    // The file and its progress come and go together, and only while uploading.
    EXPECT_EQ(s.current_file.has_value(), s.watcher_state == "uploading") << reply.payload;
    EXPECT_EQ(s.progress_pct.has_value(), s.watcher_state == "uploading") << reply.payload;
    EXPECT_LE(s.progress_pct.value_or(0), 100u) << reply.payload;
    return s;
  }
  size_t requests_to(std::string_view path) {
    const auto all = backend().requests();
    return static_cast<size_t>(std::ranges::count_if(all, [&](const auto& r) { return r.path.starts_with(path); }));
  }
  std::string path_args(const fs::path& path) const {
    return R"({"path":)" + json::to_json(path.string()) + "}";
  }

  fs::path videos = dir / "videos";
};

TEST_F(CommandRaces, StatusPollsWhileTheWatcherUploadsRealFiles) {
  sign_in();
  state->email.set("ana@example.com");
  // One file found by the pass over the folder, two by events; the big one goes in two chunks, the
  // first of them held a while so that polls see it under way.
  const std::string big(uploader::kChunkSize + 300'000, 'b');
  testing::write_file(videos / "2024-05-17 14-03-59 Sync/talk.mp4", big);
  backend().add_rule(R"({"method":"PATCH","path":"/files/*","delay_ms":300})");
  ASSERT_EQ(call("set_watch_folder", path_args(videos)), ok("null"));

  std::map<std::string, uint64_t> progress;  // by file: never goes back
  size_t uploading = 0;
  bool written = false;
  const auto limit = std::chrono::steady_clock::now() + 120s;
  for (;;) {
    if (!written && !watches.live().empty()) {  // the pass is over and events are seen
      testing::write_file(videos / "a.mov", "first small one");
      testing::write_file(videos / "sub/b.webm", "second small one");
      written = true;
    }
    const auto s = consistent_status();
    EXPECT_EQ(s.email, "ana@example.com");
    if (s.current_file) {
      ++uploading;
      auto& last = progress[*s.current_file];
      EXPECT_GE(*s.progress_pct, last) << *s.current_file;
      last = *s.progress_pct;
    }
    if (desktop->events().size() == 3) break;  // each upload's last sign
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the uploads did not end";
    std::this_thread::sleep_for(2ms);  // the window's polling pace
  }
  EXPECT_GT(uploading, 0u);
  EXPECT_TRUE(progress.contains("2024-05-17 14:03 Sync"));
  EXPECT_EQ(requests_to("/api/upload/done"), 3u);
  EXPECT_EQ(state->persisted.get().uploaded.size(), 3u);
  const auto last = consistent_status();
  EXPECT_EQ(last.watcher_state, "watching");
  EXPECT_TRUE(last.last_uploaded);
}

TEST_F(CommandRaces, SignOutInTheMiddleOfAnUploadStopsItAndLeavesNothingBehind) {
  sign_in();
  ASSERT_EQ(call("set_watch_folder", path_args(videos)), ok("null"));
  expect_watching({videos.string()});
  backend().add_rule(R"({"method":"PATCH","path":"/files/*","delay_ms":60000})");
  testing::write_file(videos / "held.mp4", std::string(200'000, 'h'));
  ASSERT_TRUE(backend().await_requests("PATCH", 1));
  ASSERT_TRUE(wait_until([&] { return consistent_status().watcher_state == "uploading"; }));

  const auto logout = start("logout");
  while (logout->count() == 0) consistent_status();
  EXPECT_EQ(logout->wait(), ok("null"));
  expect_watching({});  // the held request ended by the stop

  const auto after = consistent_status();
  EXPECT_EQ(after.watcher_state, "idle");
  EXPECT_FALSE(after.last_uploaded);
  EXPECT_FALSE(after.last_error);
  EXPECT_FALSE(state->jwt.get());
  EXPECT_EQ(credentials->entry(), std::nullopt);
  EXPECT_TRUE(state->persisted.get().uploaded.empty());
  EXPECT_TRUE(state->in_flight.get().empty());
  EXPECT_TRUE(desktop->notifications().empty());  // a stopped upload is no failure
  EXPECT_EQ(requests_to("/api/upload/done"), 0u);
}

// Each round, a folder change races the two sign-ins that start the watcher from the stored folder
// and token. Afterwards exactly one watcher runs, on the folder that was stored last.
TEST_F(CommandRaces, FolderChangesRacingSignInsLeaveOneWatcherOnTheStoredFolder) {
  const fs::path other = dir / "other";
  fs::create_directories(other);
  credentials->set_entry("tok-stored");
  ASSERT_EQ(call("set_watch_folder", path_args(videos)), ok("null"));
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    const fs::path folder = round % 2 ? videos : other;
    state->jwt.set(std::nullopt);  // so that the stored token is checked again
    ASSERT_EQ(call("request_login_link", R"({"email":"ana@example.com"})"), ok("null"));
    backend().add_rule(R"({"method":"GET","path":"/api/auth/check","status":200,"body":"{\"status\":\"ready\",\"jwt\":\"tok-link\"}"})");

    const std::shared_ptr<Answers> racing[] = {start("has_jwt"), start("set_watch_folder", path_args(folder)),
                                               start("poll_login")};
    EXPECT_EQ(racing[0]->wait(), ok("true"));
    EXPECT_EQ(racing[1]->wait(), ok("null"));
    EXPECT_EQ(racing[2]->wait(), ok(R"({"status":"ready"})"));
    EXPECT_EQ(state->persisted.get().watch_folder, folder.string());
    expect_watching({folder.string()});
  }
}

}  // namespace
}  // namespace qorv_vantora::app
