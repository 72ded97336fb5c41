// The inotify notifier and the directory walk, on real folders, and the watcher's vanished-file markers.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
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

constexpr auto kPatience = 10s;  // an upper bound only: every wait ends as soon as its event is seen

const char* kind_name(FsEvent::Kind kind) {
  switch (kind) {
    case FsEvent::Kind::create: return "create";
    case FsEvent::Kind::modify: return "modify";
    case FsEvent::Kind::remove: return "remove";
    case FsEvent::Kind::rename: return "rename";
    case FsEvent::Kind::other: return "other";
    case FsEvent::Kind::watch_lost: return "lost";
  }
  return "?";
}

// Everything a notifier reports, one line per path ("create w/a.mp4", paths relative to a base folder),
// or "error <message>". Can hold the notifier's thread inside the callback at a chosen line.
class EventLog {
 public:
  explicit EventLog(const fs::path& base) : base_(base.native() + "/") {}
  ~EventLog() { release(); }

  FsEventCallback callback() {
    return [this](Result<FsEvent> ev) {
      std::unique_lock lock(mutex_);
      ++inside_;
      const size_t first = lines_.size();
      if (!ev) {
        lines_.push_back("error " + ev.error().message());
      } else {
        for (const auto& p : ev->paths) lines_.push_back(std::string(kind_name(ev->kind)) + " " + shorten(p));
      }
      const auto added = std::ranges::subrange(lines_.begin() + static_cast<ptrdiff_t>(first), lines_.end());
      if (!hold_at_.empty() && std::ranges::count(added, hold_at_) > 0) {
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return hold_at_.empty(); });
      }
      --inside_;
      changed_.notify_all();
    };
  }

  // The next callback that records `line` waits inside until release().
  void hold_at(std::string line) {
    std::lock_guard lock(mutex_);
    hold_at_ = std::move(line);
  }
  bool wait_held() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return held_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    hold_at_.clear();
    changed_.notify_all();
  }

  // Waits until `line` was reported `times` times in all.
  bool wait_for(const std::string& line, long times = 1) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return std::ranges::count(lines_, line) >= times; });
  }
  long count(const std::string& line) {
    std::lock_guard lock(mutex_);
    return std::ranges::count(lines_, line);
  }
  int callbacks_running() {
    std::lock_guard lock(mutex_);
    return inside_;
  }
  // What was reported, without modifications (a write gives a varying number of them) and without
  // the markers of settle().
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> kept;
    for (const auto& line : lines_) {
      if (!line.starts_with("modify ") && line.find("/.marker-") == std::string::npos) kept.push_back(line);
    }
    return kept;
  }

  // Makes sure everything due for `folders` has been reported: inotify reports the events of one watch
  // in order, so once a marker made in a folder is reported, everything done there before it was too.
  // Folders go parents first, so that a folder moved in is watched before its marker is made.
  void settle(const std::vector<fs::path>& folders) {
    for (const auto& folder : folders) {
      const fs::path marker = folder / (".marker-" + std::to_string(++markers_));
      write_file(marker, "");
      EXPECT_TRUE(wait_for("create " + shorten(marker))) << "not reported: " << marker;
    }
  }

 private:
  std::string shorten(const fs::path& p) const {
    return p.native().starts_with(base_) ? p.native().substr(base_.size()) : p.native();
  }

  const std::string base_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::string hold_at_;
  bool held_ = false;
  int inside_ = 0;
  int markers_ = 0;
};

// A folder `w` in a fresh temporary folder, watched by a real notifier that reports to `events`.
class WatchedFolder {
 public:
  WatchedFolder() { fs::create_directory(root()); }
  ~WatchedFolder() {
    events.release();  // a thread held in the callback would keep the notifier from ending
    notifier.reset();
  }

  fs::path root() const { return dir / "w"; }
  ::testing::AssertionResult start() {
    auto made = linux_desktop::make_inotify_notifier(events.callback());
    if (!made) return ::testing::AssertionFailure() << made.error().message();
    notifier = std::move(*made);
    if (auto watching = notifier->watch_recursive(root()); !watching) {
      return ::testing::AssertionFailure() << watching.error().message();
    }
    return ::testing::AssertionSuccess();
  }
  // The watched folder and every folder below it, parents first, links not followed.
  std::vector<fs::path> folders() const {
    std::vector<fs::path> all{root()};
    for (const auto& e : fs::recursive_directory_iterator(root())) {
      if (e.is_directory() && !e.is_symlink()) all.push_back(e.path());
    }
    return all;
  }
  void settle() { events.settle(folders()); }

  TempDir dir;
  EventLog events{dir.path()};
  std::unique_ptr<FsNotifier> notifier;
};

// One file operation of a script, paths relative to the temporary folder: "mkdir P", "touch P" (a file
// with content, folders made as needed), "mv FROM TO", "rm P" (with everything below), "ln TARGET LINK"
// (a link to a folder).
void run_op(const fs::path& base, const std::string& op) {
  std::istringstream words(op);
  std::string verb, a, b;
  words >> verb >> a >> b;
  if (verb == "mkdir") {
    fs::create_directories(base / a);
  } else if (verb == "touch") {
    write_file(base / a, "x");
  } else if (verb == "mv") {
    fs::rename(base / a, base / b);
  } else if (verb == "rm") {
    fs::remove_all(base / a);
  } else if (verb == "ln") {
    fs::create_directory_symlink(base / a, base / b);
  } else {
    FAIL() << "unknown operation: " << op;
  }
}

// A behaviour script: the tree before the watch starts, what is done while `w` is watched, and every
// event that must be reported for it, each once, in any order (modifications aside). "settle" among the
// operations waits until everything done so far has been reported. A script that expects "lost w"
// ends when that is reported; nothing may follow it.
struct Script {
  std::string name;
  std::vector<std::string> before;
  std::vector<std::string> ops;
  std::vector<std::string> expect;
  friend void PrintTo(const Script& s, std::ostream* os) { *os << s.name; }
};

const Script kScripts[] = {
    {"FileInTheFolder", {}, {"touch w/a.mp4"}, {"create w/a.mp4"}},
    {"FileInAnExistingSubfolder", {"mkdir w/old"}, {"touch w/old/b.mp4"}, {"create w/old/b.mp4"}},
    // Its files exist before the notifier can watch the new folders: the listing reports them.
    {"FolderMadeAndFilledAtOnce",
     {},
     {"mkdir w/new/deeper/deepest", "touch w/new/deeper/deepest/c.mp4", "touch w/new/d.mp4", "settle",
      "touch w/new/deeper/e.mp4"},
     {"create w/new", "create w/new/deeper", "create w/new/deeper/deepest", "create w/new/deeper/deepest/c.mp4",
      "create w/new/d.mp4", "create w/new/deeper/e.mp4"}},
    {"RenameAndRemove",
     {"touch w/a.mp4", "touch w/sub/b.mp4"},
     {"mv w/a.mp4 w/b.mp4", "rm w/sub"},
     {"rename w/a.mp4", "rename w/b.mp4", "remove w/sub/b.mp4", "remove w/sub"}},
    // A subfolder leaving is no loss of the watched folder; away it is not watched, back in it is.
    {"SubfolderMovedOutAndBackIn",
     {"mkdir w/sub", "mkdir out"},
     {"mv w/sub out/sub", "settle", "touch out/sub/away.mp4", "mv out/sub w/back", "settle", "touch w/back/c.mp4"},
     {"rename w/sub", "rename w/back", "create w/back/c.mp4"}},
    {"LinkToAFolderIsNotFollowed",
     {"mkdir outside", "ln outside w/old-link"},
     {"ln outside w/new-link", "touch outside/a.mp4"},
     {"create w/new-link"}},
    {"WatchedFolderDeleted",
     {"touch w/a.mp4", "touch w/sub/b.mp4"},
     {"rm w"},
     {"remove w/a.mp4", "remove w/sub/b.mp4", "remove w/sub", "lost w"}},
    // The watches of its subfolders still see the moved tree; none of that is reported.
    {"WatchedFolderMovedAway",
     {"mkdir w/sub"},
     {"mv w elsewhere", "touch elsewhere/late.mp4", "touch elsewhere/sub/late.mp4"},
     {"lost w"}},
    {"WatchedFolderRenamedInPlace", {}, {"mv w w2", "touch w2/late.mp4"}, {"lost w"}},
};

class NotifierScript : public ::testing::TestWithParam<Script> {};

TEST_P(NotifierScript, ReportsWhatItMust) {
  const Script& script = GetParam();
  WatchedFolder watched;
  for (const auto& op : script.before) run_op(watched.dir.path(), op);
  ASSERT_TRUE(watched.start());
  for (const auto& op : script.ops) {
    if (op == "settle") {
      watched.settle();
    } else {
      run_op(watched.dir.path(), op);
    }
  }
  const bool loses_root = std::ranges::count(script.expect, "lost w") > 0;
  if (loses_root) {
    ASSERT_TRUE(watched.events.wait_for("lost w"));
    watched.notifier.reset();  // waits for the notifier's thread: whatever it was going to report is in
  } else {
    watched.settle();
  }
  auto seen = watched.events.lines();
  if (loses_root) {
    EXPECT_EQ(seen.back(), "lost w") << "reported after the loss";
  }
  auto expected = script.expect;
  std::ranges::sort(seen);
  std::ranges::sort(expected);
  EXPECT_EQ(seen, expected);
}

INSTANTIATE_TEST_SUITE_P(InotifyNotifier, NotifierScript, ::testing::ValuesIn(kScripts),
                         [](const auto& p) { return p.param.name; });

// A file made in a new folder before its watch existed is reported by the folder's listing, and its
// own creation event never comes. When that folder goes and a folder of the same name comes back, a
// file made there again is a new creation and must be reported.
struct FolderGoes {
  std::string name;
  std::string folder;  // holds rec.mp4
  std::string goes;    // the operation that takes Rec away
  friend void PrintTo(const FolderGoes& c, std::ostream* os) { *os << c.name; }
};

class RemadeFolder : public ::testing::TestWithParam<FolderGoes> {};

TEST_P(RemadeFolder, ReportsTheFileMadeAgain) {
  const FolderGoes& c = GetParam();
  const std::string file = c.folder + "/rec.mp4";
  WatchedFolder watched;
  fs::create_directory(watched.dir / "away");
  ASSERT_TRUE(watched.start());

  // Hold the notifier's thread so that Rec is surely filled before its watch is added.
  watched.events.hold_at("create w/gate");
  write_file(watched.root() / "gate", "");
  ASSERT_TRUE(watched.events.wait_held());
  run_op(watched.dir.path(), "mkdir " + c.folder);
  run_op(watched.dir.path(), "touch " + file);
  watched.events.release();
  ASSERT_TRUE(watched.events.wait_for("create " + file));
  ASSERT_TRUE(watched.events.wait_for("create w/Rec"));

  run_op(watched.dir.path(), c.goes);
  run_op(watched.dir.path(), "mkdir " + c.folder);
  ASSERT_TRUE(watched.events.wait_for("create " + c.folder, 2));  // watched by the time it is reported
  run_op(watched.dir.path(), "touch " + file);
  EXPECT_TRUE(watched.events.wait_for("create " + file, 2));
  watched.settle();
  EXPECT_EQ(watched.events.count("create " + file), 2);
}

INSTANTIATE_TEST_SUITE_P(InotifyNotifier, RemadeFolder,
                         ::testing::Values(FolderGoes{"MovedOutOfTheTree", "w/Rec", "mv w/Rec away/Rec"},
                                           FolderGoes{"RenamedInsideTheTree", "w/Rec", "mv w/Rec w/Old"},
                                           FolderGoes{"Deleted", "w/Rec", "rm w/Rec"},
                                           FolderGoes{"MovedOutOneFolderDeeper", "w/Rec/day", "mv w/Rec away/Rec"}),
                         [](const auto& p) { return p.param.name; });

TEST(InotifyNotifier, FolderThatCannotBeWatched) {
  TempDir dir;
  EventLog events(dir.path());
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
  EventLog events("/");
  auto notifier = linux_desktop::make_inotify_notifier(events.callback());
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_FALSE(notifier);
  EXPECT_EQ(notifier.error().message(),
            "too many open files or inotify instances (fs.inotify.max_user_instances); close other programs that "
            "watch files, or raise the limit: Too many open files (os error 24)");
}

// Released while its thread is inside the callback: the release waits for the callback, and nothing
// is reported afterwards. A second notifier on the same folder shows when a late file was seen.
TEST(InotifyNotifier, ReleasedNotifierReportsNothing) {
  WatchedFolder released;
  ASSERT_TRUE(released.start());
  EventLog witness(released.dir.path());
  auto witness_notifier = linux_desktop::make_inotify_notifier(witness.callback());
  ASSERT_TRUE(witness_notifier);
  ASSERT_TRUE((*witness_notifier)->watch_recursive(released.root()));

  released.events.hold_at("create w/a.mp4");
  write_file(released.root() / "a.mp4", "x");
  ASSERT_TRUE(released.events.wait_held());
  std::thread releasing([&] { released.notifier.reset(); });
  released.events.release();
  releasing.join();
  EXPECT_EQ(released.events.callbacks_running(), 0);

  const auto before = released.events.lines();
  write_file(released.root() / "late.mp4", "x");
  ASSERT_TRUE(witness.wait_for("create w/late.mp4"));
  EXPECT_EQ(released.events.lines(), before);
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

}  // namespace
}  // namespace qorv_vantora
