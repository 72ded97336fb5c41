/*
 * Checks how the persisted state travels between memory and "state.json": AppState::load reads it,
 * `persisted` holds it, and save_persisted writes it by way of "state.json.tmp". Loading does not
 * fail towards its caller: a missing or unreadable file gives defaults, and an unreadable one is
 * moved out of the way by the first save, not by the load. The later tests put saving under
 * stress, with a blocked temporary file, with many threads, and with a separate saver program that
 * is killed at random moments.
 */
#include "engine/state.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "support/test_support.hpp"

namespace qorv_vantora::state {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// One complete record as JSON. The reading cases embed it, and one cuts off its closing brace to
// add a further key.
const std::string kRecord =
    R"({"path":"/a.mp4","size":1,"mtime_ms":2,"video_id":"v","play_link":"l","title":"t","uploaded_at_ms":3})";

// Holds what is hardest to write and read back: quotes, a backslash, control characters with and
// without a short escape, Cyrillic text, and both ends of the 64-bit ranges. The pretty-form test
// compares its output with a stored file, so a change here needs the same change there.
PersistedState sample_state() {
  PersistedState p;
  p.watch_folder = "/home/u/Видео \"q\"";
  p.uploaded["/a.mp4::1::-2"] = {"/a.mp4", 1, -2, "v\\1/x", "https://p/1", "t\n\x01\t\b\f\r\x1f", 0};
  p.uploaded["/b.mp4::18446744073709551615::9223372036854775807"] = {
      "/b.mp4", UINT64_MAX, INT64_MAX, "", "", "Запись", INT64_MIN};
  p.activated_at_ms = 1700000000000;
  return p;
}

// A text that breaks a rule loads as defaults, with no error to the caller. The same key twice is
// treated by place: at the top level it spoils the file, but inside the `uploaded` map the later
// record replaces the earlier. The array form needs all three fields, so ["/w",{}] is refused and
// "/w" does not appear in the result.
TEST(StateFile, LoadingFollowsTheReadingRules) {
  const PersistedState defaults;
  PersistedState one;
  one.uploaded["k"] = {"/a.mp4", 1, 2, "v", "l", "t", 3};
  PersistedState with_folder = one;
  with_folder.watch_folder = "/w";
  with_folder.activated_at_ms = -5;
  const struct {
    std::string name, text;
    PersistedState expected;
  } cases[] = {
      {"empty object", "{}", defaults},
      {"only uploaded", R"({"uploaded":{}})", defaults},
      {"nulls", R"({"watch_folder":null,"uploaded":{},"activated_at_ms":null})", defaults},
      {"unknown keys", R"({"x":1,"uploaded":{"k":)" + kRecord.substr(0, kRecord.size() - 1) + R"(,"extra":[]}},"y":{}})", one},
      {"fraction", R"({"uploaded":{},"activated_at_ms":1.0})", defaults},
      {"exponent", R"({"uploaded":{},"activated_at_ms":1e3})", defaults},
      {"negative size", R"({"uploaded":{"k":{"path":"/a.mp4","size":-1,"mtime_ms":2,"video_id":"v","play_link":"l","title":"t","uploaded_at_ms":3}}})", defaults},
      {"size as string", R"({"uploaded":{"k":{"path":"/a.mp4","size":"1","mtime_ms":2,"video_id":"v","play_link":"l","title":"t","uploaded_at_ms":3}}})", defaults},
      {"record lacks a key", R"({"uploaded":{"k":{"path":"/a.mp4","size":1,"mtime_ms":2,"video_id":"v","play_link":"l","title":"t"}}})", defaults},
      {"top-level key twice", R"({"uploaded":{},"uploaded":{}})", defaults},
      {"map key twice: later wins", R"({"uploaded":{"k":{"path":"x","size":9,"mtime_ms":9,"video_id":"x","play_link":"x","title":"x","uploaded_at_ms":9},"k":)" + kRecord + "}}", one},
      {"trailing text", R"({"uploaded":{}} x)", defaults},
      {"trailing whitespace", "{\"uploaded\":{}} \r\n\t", defaults},
      {"byte-order mark", "\xEF\xBB\xBF{\"uploaded\":{}}", defaults},
      {"array form", R"(["/w",{"k":)" + kRecord + "},-5]", with_folder},
      {"array form, record as array", R"(["/w",{"k":["/a.mp4",1,2,"v","l","t",3]},-5])", with_folder},
      {"array too short", R"(["/w",{}])", defaults},
      {"not UTF-8", "{\"watch_folder\":\"\xFF\",\"uploaded\":{}}", defaults},
      {"unknown key nested 10000 deep", R"({"x":)" + std::string(10000, '[') + std::string(10000, ']') +
                                            R"(,"uploaded":{"k":)" + kRecord + "}}", one},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / "state.json", c.text);
    auto app = AppState::load(dir / "state.json");
    EXPECT_EQ(app->persisted.get(), c.expected) << c.name;
  }
}

// Loading runs at start-up with nothing to interrupt it: a file that is no regular file must not
// block it (a FIFO with no writer would wait for ever) and loads as unreadable.
TEST(StateFile, NonRegularFileLoadsAsDefaultsWithoutBlocking) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "state.json").c_str(), 0600), 0);
  auto app = AppState::load(dir / "state.json");
  EXPECT_EQ(app->persisted.get(), PersistedState{});
}

TEST(StateFile, MissingFileGivesDefaultsAndFirstSaveCreatesIt) {
  TempDir dir;
  const auto path = dir / "a/b/state.json";
  auto app = AppState::load(path);
  EXPECT_EQ(app->persisted.get(), PersistedState{});
  EXPECT_FALSE(std::filesystem::exists(dir / "a"));  // loading creates nothing
  ASSERT_TRUE(app->save_persisted());
  // Absent values are written as null, not left out, and the text ends at the brace without a line
  // break.
  EXPECT_EQ(read_file(path), "{\n  \"watch_folder\": null,\n  \"uploaded\": {},\n  \"activated_at_ms\": null\n}");
  EXPECT_FALSE(std::filesystem::exists(dir / "a/b/state.json.tmp"));
  // There was no earlier file, so there is nothing to keep aside.
  EXPECT_FALSE(std::filesystem::exists(kept_aside_path(path)));
}

// The mask drops the file type and keeps the permission and special bits. If stat fails, the
// zeroed struct gives mode 0, so the caller's comparison fails as well.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The history names the user's files and links to videos that may be unlisted: the file is the
// user's alone, and so are the folders a save creates for it. A file and a temporary file left open
// to others by an earlier version are made private too.
TEST(StateFile, TheFileAndTheFoldersASaveCreatesAreTheUsersAlone) {
  TempDir dir;
  const auto fresh = dir / "new/data/state.json";
  ASSERT_TRUE(AppState::load(fresh)->save_persisted());
  EXPECT_EQ(mode_of(fresh), 0600u);
  EXPECT_EQ(mode_of(dir / "new/data"), 0700u);
  EXPECT_EQ(mode_of(dir / "new"), 0700u);

  const auto old = dir / "old/state.json";
  write_file(old, kRecord);
  // A leftover temporary file with open permissions must not pass them on to the state file that
  // replaces it.
  write_file(dir / "old/state.json.tmp", "left by a crash");
  for (const char* name : {"state.json", "state.json.tmp"})
    ASSERT_EQ(::chmod((dir / "old" / name).c_str(), 0644), 0);
  ASSERT_TRUE(AppState::load(old)->save_persisted());
  EXPECT_EQ(mode_of(old), 0600u);
  EXPECT_FALSE(std::filesystem::exists(dir / "old/state.json.tmp"));
  // Opened up again, so that make_private is tried by itself, without a save.
  ASSERT_EQ(::chmod(old.c_str(), 0644), 0);
  ASSERT_TRUE(make_private(old));
  EXPECT_EQ(mode_of(old), 0600u);

  // A missing file counts as success and is not created, so a caller need not check for it first.
  EXPECT_TRUE(make_private(dir / "absent/state.json"));
  EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
}

// Compares byte for byte, so indentation, key order and the choice of escapes are all part of the
// format.
TEST(StateFile, PrettyFormIsExact) {
  TempDir dir;
  auto app = AppState::load(dir / "state.json");
  app->persisted.set(sample_state());
  ASSERT_TRUE(app->save_persisted());
  const std::string written = read_file(dir / "state.json");
  EXPECT_EQ(written, read_file(QV_TEST_DATA_DIR "/state_pretty.json"));
  // And it reads back equal.
  EXPECT_EQ(AppState::load(dir / "state.json")->persisted.get(), sample_state());
}

TEST(StateFile, CompactRecordForm) {
  EXPECT_EQ(json::to_json(UploadedRecord{"/a \"b\".mp4", 1, -2, "v", "l", "Т\x01", 3}),
            R"({"path":"/a \"b\".mp4","size":1,"mtime_ms":-2,"video_id":"v","play_link":"l","title":"Т\u0001",)"
            R"("uploaded_at_ms":3})");
}

TEST(StateFile, FailedSaveReportsTheSystemTextAndKeepsThePreviousFile) {
  TempDir dir;
  const auto path = dir / "state.json";
  auto app = AppState::load(path);
  app->persisted.set(sample_state());
  ASSERT_TRUE(app->save_persisted());
  const std::string before = read_file(path);

  // A directory in the place of the temporary file makes opening it fail with EISDIR (21). The
  // failure comes before "state.json" is replaced, so the previous file has to be intact
  // afterwards.
  std::filesystem::create_directory(dir / "state.json.tmp");  // the temporary file cannot be written
  app->persisted.write([](PersistedState& p) { p.watch_folder = "/other"; });
  auto saved = app->save_persisted();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "Is a directory (os error 21)");
  EXPECT_EQ(read_file(path), before);
  // A failed save does not roll memory back, so the next successful save still writes the change.
  EXPECT_EQ(app->persisted.get().watch_folder, "/other");  // memory keeps the change
  std::filesystem::remove(dir / "state.json.tmp");
  ASSERT_TRUE(app->save_persisted());
  EXPECT_EQ(AppState::load(path)->persisted.get().watch_folder, "/other");

  // A regular file stands where a folder is needed, so creating the path fails with ENOTDIR (20).
  write_file(dir / "plain-file", "x");  // the directory cannot be created
  auto blocked = AppState::load(dir / "plain-file/sub/state.json");
  auto failed = blocked->save_persisted();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Not a directory (os error 20)");
}

TEST(StateFile, UnloadableFileIsKeptAsideByTheFirstSave) {
  TempDir dir;
  const auto path = dir / "state.json";
  write_file(path, "{\"uploaded\": {\"k\": ");  // cut short: its history must not be lost silently
  // An older kept-aside file is already there: loading has to leave it alone, and the first save
  // replaces it with the newer unreadable text.
  write_file(kept_aside_path(path), "older");
  testing::LogCapture logs;
  auto app = AppState::load(path);
  EXPECT_EQ(app->persisted.get(), PersistedState{});
  EXPECT_TRUE(logs.lines().empty());  // loading logs nothing and writes nothing
  EXPECT_EQ(read_file(kept_aside_path(path)), "older");

  ASSERT_TRUE(app->save_persisted());
  EXPECT_EQ(read_file(kept_aside_path(path)), "{\"uploaded\": {\"k\": ");
  // The second save finds a good "state.json" and must not keep it aside, which would overwrite
  // the only copy of the unreadable text. That is also why a single warning is expected after two
  // saves.
  ASSERT_TRUE(app->save_persisted());
  EXPECT_EQ(read_file(kept_aside_path(path)), "{\"uploaded\": {\"k\": ");
  const auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("qorv_vantora_lib::state warning ")) << lines[0];
  EXPECT_EQ(AppState::load(path)->persisted.get(), PersistedState{});
}

// Each thread changes the shared state and then saves it, so a save that took an older snapshot
// but finished last would lose records. The keys are t * 100 + i with i below 25, so k0 to k24 and
// on to k700 to k724 never collide, and 8 * 25 gives the 200 expected.
TEST(StateFile, ConcurrentSavesLeaveTheNewestCompleteSnapshot) {
  TempDir dir;
  auto app = AppState::load(dir / "state.json");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        app->persisted.write([&](PersistedState& p) {
          p.uploaded["k" + std::to_string(t * 100 + i)] = {"/p", 1, 2, "v", "l", "t", 3};
        });
        ASSERT_TRUE(app->save_persisted());
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(AppState::load(dir / "state.json")->persisted.get().uploaded.size(), 200u);
}

// A child saves in a loop (each round one more record) and is killed at random moments: every time,
// "state.json" must parse whole, and its records must be exactly those of one round.
TEST(StateFile, KillAtAnyMomentLeavesACompleteSnapshot) {
  TempDir dir;
  const auto path = dir / "state.json";
  // The fixed seed repeats the same delays on each run, though where the kill lands still depends
  // on scheduling.
  std::mt19937 rng(12345);
  size_t last_count = 0;
  for (int round = 0; round < 40; ++round) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // After fork the child only redirects its output and starts the saver. If that fails, _exit
    // leaves without running the test program's own exit handlers.
    if (pid == 0) {
      dup2(ready[1], 1);
      execl(QV_STATE_SAVER, QV_STATE_SAVER, path.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // With the parent's write end closed, a child that dies early ends the read below instead of
    // leaving it waiting for ever.
    close(ready[1]);
    char line[6] = {};
    // The saver's six bytes tell that it is running, so the delay that follows, under 20 ms, falls
    // within its saving and not within program start.
    ASSERT_EQ(read(ready[0], line, sizeof line), 6) << "the saver did not start";
    close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saver ended by itself, status " << status;
    if (!std::filesystem::exists(path)) continue;  // killed during its first save
    const std::string text = read_file(path);
    auto loaded = json::from_json<PersistedState>(text);
    ASSERT_TRUE(loaded) << loaded.error().message();
    const size_t n = loaded->uploaded.size();
    // The saver keeps this number equal to its record count, which ties the two parts of a
    // snapshot together: with n = 3 the keys have to be key-0, key-1 and key-2. A mixture of two
    // rounds would break one of these checks.
    ASSERT_EQ(loaded->activated_at_ms, static_cast<int64_t>(n));
    for (size_t i = 0; i < n; ++i) ASSERT_TRUE(loaded->uploaded.contains("key-" + std::to_string(i)));
    // The file outlives each child, so the count may not fall from one round to the next.
    EXPECT_GE(n, last_count);
    last_count = n;
    // A kept-aside file would mean that a saver had found "state.json" unreadable when it started.
    EXPECT_FALSE(std::filesystem::exists(kept_aside_path(path)));
  }
  EXPECT_GT(last_count, 0u);
}

}  // namespace
}  // namespace qorv_vantora::state
