// What only a process of its own can show: the single-instance guard, the restart, the log file
// and the desktop's URL handler, each driven in modules_probe (see probe.cpp).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "child.hpp"
#include "shell/linux/single_instance.hpp"
#include "support/test_support.hpp"

namespace qorv_vantora::testing {
namespace {

namespace fs = std::filesystem;

const std::string kProbe = QV_MODULES_PROBE;

std::vector<std::string> lines_of_text(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t start = 0, end; start < text.size(); start = end + 1) {
    end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

std::vector<std::string> lines_of(const fs::path& file) {
  return lines_of_text(read_file(file));
}

// The child's session: no bus, no display, so nothing reaches the caller's desktop.
std::map<std::string, std::string> isolated(std::map<std::string, std::string> env) {
  for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"}) env.emplace(name, "");
  return env;
}

TEST(SingleInstance, ASecondHolderIsRefusedUntilTheFirstEnds) {
  TempDir tmp;
  const fs::path file = tmp / "instance.lock";
  {
    auto mine = linux_desktop::try_lock_instance(file);
    ASSERT_TRUE(mine && *mine);
    const auto other = run_child({kProbe, "lock", file.string()});
    EXPECT_EQ(other.out, "busy\n") << other.err;
    EXPECT_EQ(other.exit_status, 0);
  }
  // Released with its holder, however the holder ends.
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed" : "ended");
    RunningChild child({kProbe, "lock", file.string()});
    ASSERT_EQ(child.read_line(), "held");
    auto refused = linux_desktop::try_lock_instance(file);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(*refused);
    if (killed)
      ::kill(child.pid(), SIGKILL);
    else
      child.close_input();
    child.wait();
    auto taken = linux_desktop::try_lock_instance(file);
    ASSERT_TRUE(taken);
    EXPECT_TRUE(*taken);
  }
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Launches from different environments (a desktop's, a login shell's without a runtime directory)
// meet one lock, in the data folder they share, and that folder is made private.
TEST(SingleInstance, LaunchesFromAnyEnvironmentMeetOneLockInTheDataFolder) {
  TempDir tmp;
  fs::create_directories(tmp / "run");
  const fs::path folder = tmp / "data/org.qorv.vantora";
  fs::create_directories(folder);
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  const std::map<std::string, std::string> desktop{{"XDG_DATA_HOME", (tmp / "data").string()},
                                                   {"XDG_RUNTIME_DIR", (tmp / "run").string()}};
  const std::map<std::string, std::string> login{{"XDG_DATA_HOME", (tmp / "data").string()},
                                                 {"XDG_RUNTIME_DIR", ""}};

  RunningChild first({kProbe, "ensure"}, isolated(desktop));
  ASSERT_EQ(first.read_line(), "running");
  EXPECT_TRUE(fs::exists(folder / "instance.lock"));
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_TRUE(fs::is_empty(tmp / "run"));

  // Without a session bus the running one cannot be asked to show its window (the end-to-end tests
  // show that on a bus): once its patience is spent, the launch ends and says why in its one line.
  const auto second = run_child({kProbe, "ensure", "300"}, isolated(login));
  EXPECT_EQ(second.exit_status, 0);
  EXPECT_EQ(second.out, "");
  EXPECT_TRUE(
      second.err.starts_with("qorv_vantora: already running for this user; this launch ends without "
                             "reaching it: no session bus: "))
      << second.err;
  EXPECT_EQ(std::ranges::count(second.err, '\n'), 1) << second.err;
  EXPECT_TRUE(second.err.ends_with("\n")) << second.err;

  EXPECT_EQ(::kill(first.pid(), 0), 0) << "the first instance ended";
  first.close_input();
  EXPECT_EQ(first.wait(), 0);
}

// A launch that cannot reach the running agent (one that quits and waits for its uploads answers
// nobody) takes the lock once that agent has ended, and goes on as the agent.
TEST(SingleInstance, AWaitingLaunchTakesTheLockOnceItsHolderEnds) {
  TempDir tmp;
  const std::map<std::string, std::string> env{{"XDG_DATA_HOME", (tmp / "data").string()}};
  RunningChild first({kProbe, "ensure"}, isolated(env));
  ASSERT_EQ(first.read_line(), "running");
  RunningChild second({kProbe, "ensure"}, isolated(env));
  // Its thread that asks the running agent is there only while the launch waits.
  const auto waiting = [pid = second.pid()] {
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
      if (read_file(task.path() / "comm") == "qv-launch-wait\n") return true;
    }
    return false;
  };
  while (!waiting()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  first.close_input();
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(second.read_line(), "running");
  second.close_input();
  EXPECT_EQ(second.wait(), 0);
}

// A lock that cannot be opened or taken for any reason but another holder fails the start: the
// agent never runs unguarded.
TEST(SingleInstance, ALockThatCannotBeTakenFailsTheStart) {
  TempDir tmp;
  const fs::path blocked = tmp / "blocked";
  write_file(blocked / "org.qorv.vantora", "in the way");
  fs::create_directories(tmp / "folder/org.qorv.vantora/instance.lock");
  struct Case {
    const char* name;
    fs::path data_home;
    std::string line;
  } cases[] = {
      {"a file in the data folder's place", blocked,
       "error cannot make sure that no other instance runs: cannot create the data folder " +
           (blocked / "org.qorv.vantora").string() + ": Not a directory (os error 20)\n"},
      {"a folder in the lock's place", tmp / "folder",
       "error cannot make sure that no other instance runs: cannot open the instance lock " +
           (tmp / "folder/org.qorv.vantora/instance.lock").string() + ": Is a directory (os error 21)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run_child({kProbe, "ensure"}, isolated({{"XDG_DATA_HOME", c.data_home.string()}}));
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, c.line);
  }
}

TEST(ProcessRestart, RunsTheSameExecutableAgainWithoutArguments) {
  TempDir tmp;
  const fs::path log = tmp / "probe.log";
  const auto r = run_child({kProbe, "restart"},
                           {{"XDG_DATA_HOME", (tmp / "data").string()}, {"QV_PROBE_LOG", log.string()}});
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  const auto lines = lines_of(log);
  ASSERT_EQ(lines.size(), 3u) << read_file(log);
  ASSERT_TRUE(lines[0].starts_with("generation 1 pid "));
  const std::string pid = lines[0].substr(std::string("generation 1 pid ").size());
  // The task was stopped before the new run began; the new run is the same process (exec, not a
  // child), got no arguments, and found the instance lock free.
  EXPECT_EQ(lines[1], "task stopped");
  EXPECT_EQ(lines[2], "generation 2 pid " + pid + " argc 1");
  // What the first run logged was flushed before the process was replaced.
  EXPECT_NE(r.out.find("[qorv_vantora_lib::probe][info] before restart"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
}

// The hooks the application hands the process module: it lets go before the wait for the tasks, and
// an exec that fails once they stopped is taken back before the page is answered.
TEST(ProcessRestart, AnExecThatFailsAfterTheTasksStoppedCallsBackAndAnswers) {
  TempDir tmp;
  // A copy of its own, which the probe replaces.
  const fs::path probe = tmp / "app" / "modules_probe";
  fs::create_directories(probe.parent_path());
  fs::copy_file(kProbe, probe);
  const fs::path log = tmp / "probe.log";
  const auto r = run_child({probe.string(), "restart-fails"}, {{"QV_PROBE_LOG", log.string()}});
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(lines_of(log),
            (std::vector<std::string>{
                "letting go",
                "task stopped",
                "restart failed",
                "answer Failed to restart " + probe.string() + ": Exec format error (os error 8)",
            }));
}

TEST(LogModule, TheLogFileHoldsInformationAndAboveInThePerUserLogsDirectory) {
  TempDir tmp;
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    fs::path dir;
  } cases[] = {
      {"XDG_STATE_HOME", {{"XDG_STATE_HOME", (tmp / "state").string()}}, tmp / "state/org.qorv.vantora"},
      {"default",
       {{"XDG_STATE_HOME", ""}, {"HOME", (tmp / "home").string()}},
       tmp / "home/.local/state/org.qorv.vantora"},
      // The user's own folder and file from before, open to others: both are made private.
      {"existing", {{"XDG_STATE_HOME", (tmp / "old").string()}}, tmp / "old/org.qorv.vantora"},
  };
  fs::create_directories(tmp / "old/org.qorv.vantora");
  ASSERT_EQ(::chmod((tmp / "old/org.qorv.vantora").c_str(), 0755), 0);
  write_file(tmp / "old/org.qorv.vantora/qorv-vantora.log", "an older record\n");
  ASSERT_EQ(::chmod((tmp / "old/org.qorv.vantora/qorv-vantora.log").c_str(), 0644), 0);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = c.env;
    env["XDG_DATA_HOME"] = (tmp / "data").string();
    const auto r = run_child({kProbe, "log"}, env);
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("log command: Command plugin:log|log is not supported"), std::string::npos) << r.out;

    const fs::path file = c.dir / "qorv-vantora.log";
    ASSERT_TRUE(fs::exists(file)) << r.out << r.err;
    const std::string logged = read_file(file);
    EXPECT_NE(logged.find("[qorv_vantora_lib::probe][info] information record\n"), std::string::npos)
        << logged;
    EXPECT_NE(logged.find("[qorv_vantora_lib::probe][warning] warning record\n"), std::string::npos)
        << logged;
    EXPECT_EQ(logged.find("debug record"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("trace record"), std::string::npos) << logged;
    // Standard output gets the same records.
    EXPECT_NE(r.out.find("[info] information record"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("debug record"), std::string::npos) << r.out;

    EXPECT_EQ(mode_of(c.dir), 0700u);
    EXPECT_EQ(mode_of(file), 0600u);
    // The data directory is left alone.
    EXPECT_FALSE(fs::exists(tmp / "data"));
  }
  // Records are added to an existing file.
  EXPECT_TRUE(read_file(tmp / "old/org.qorv.vantora/qorv-vantora.log").starts_with("an older record\n"));
}

TEST(LogModule, ALoggedTextStaysOneLineWithItsControlCharactersEscaped) {
  TempDir tmp;
  const auto r = run_child({kProbe, "log"}, {{"XDG_STATE_HOME", tmp.path().string()}});
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  const std::string forged =
      "[qorv_vantora_lib::probe][info] new file: clip\\x0a[2024-05-17][09:30:00][qorv_vantora_lib::watcher]"
      "[info] uploaded \\x1b[31mred\\x1b[0m.mp4";
  const std::string cyrillic = "[qorv_vantora_lib::probe][info] new file: Запись экрана.mp4";
  const auto file_lines = lines_of(tmp / "org.qorv.vantora/qorv-vantora.log");
  const auto out_lines = lines_of_text(r.out);
  for (const auto* lines : {&file_lines, &out_lines}) {
    SCOPED_TRACE(lines == &file_lines ? "file" : "standard output");
    size_t forged_at = 0, cyrillic_at = 0;
    for (size_t i = 0; i < lines->size(); ++i) {
      const std::string& line = (*lines)[i];
      // Every line is a record of the probe's, and none holds a control character.
      EXPECT_TRUE(line.starts_with("[") || line.starts_with("log command: ")) << line;
      EXPECT_TRUE(std::ranges::none_of(line, [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
          << line;
      if (line.ends_with(forged)) forged_at = i + 1;
      if (line.ends_with(cyrillic)) cyrillic_at = i + 1;
    }
    EXPECT_NE(forged_at, 0u);
    EXPECT_EQ(cyrillic_at, forged_at + 1);
  }
}

TEST(LogModule, TheLogFileRotatesAtItsSizeKeepingThreeFiles) {
  TempDir tmp;
  const auto r = run_child({kProbe, "log-fill", "17"}, {{"XDG_STATE_HOME", tmp.path().string()}});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  // The file open after the rotations stays with this process: a restart's exec does not take it.
  EXPECT_NE(r.out.find("log files open across exec: 0\n"), std::string::npos) << r.out;
  const fs::path dir = tmp / "org.qorv.vantora";
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  EXPECT_EQ(names,
            (std::vector<std::string>{"qorv-vantora.1.log", "qorv-vantora.2.log", "qorv-vantora.log"}));

  // Oldest first; each file near its limit but never past it, and the records run on from one
  // file to the next: the oldest were dropped, the newest is the last record of the current file.
  const uintmax_t limit = 5 * 1024 * 1024;
  long expected_next = -1;
  for (const char* name : {"qorv-vantora.2.log", "qorv-vantora.1.log", "qorv-vantora.log"}) {
    SCOPED_TRACE(name);
    const fs::path file = dir / name;
    EXPECT_EQ(mode_of(file), 0600u);
    const auto lines = lines_of(file);
    ASSERT_FALSE(lines.empty());
    const auto record_number = [](const std::string& line) {
      const size_t at = line.find("] record ");
      return at == std::string::npos ? -1 : std::stol(line.substr(at + 9));
    };
    if (expected_next >= 0) {
      EXPECT_EQ(record_number(lines.front()), expected_next);
    } else {
      EXPECT_GT(record_number(lines.front()), 0);
    }
    expected_next = record_number(lines.back()) + 1;
    if (std::string(name) != "qorv-vantora.log") {
      EXPECT_LE(fs::file_size(file), limit);
      EXPECT_GT(fs::file_size(file), limit - 2 * lines.front().size());
    }
  }
  EXPECT_EQ(expected_next, 17 * 16);
}

TEST(LogModule, ALogFileThatCannotBeOpenedIsReportedOnceAndStandardOutputGoesOn) {
  TempDir tmp;
  struct Case {
    const char* name;
    fs::path state;
    const char* report;
  } cases[] = {
      {"a folder in the file's place", tmp / "a",
       "cannot open the log file {dir}/qorv-vantora.log: Failed opening file {dir}/qorv-vantora.log for "
       "writing: "},
      {"a file in the folder's place", tmp / "b", "cannot create the logs directory {dir}: "},
  };
  fs::create_directories(tmp / "a/org.qorv.vantora/qorv-vantora.log");
  write_file(tmp / "b/org.qorv.vantora", "in the way");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run_child({kProbe, "log"}, {{"XDG_STATE_HOME", c.state.string()}});
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    std::string report = "qorv_vantora: logging to standard output only: " + std::string(c.report);
    for (size_t at; (at = report.find("{dir}")) != std::string::npos;) {
      report.replace(at, 5, (c.state / "org.qorv.vantora").string());
    }
    EXPECT_TRUE(r.err.starts_with(report)) << r.err;
    EXPECT_EQ(std::ranges::count(r.err, '\n'), 1) << r.err;
    EXPECT_NE(r.out.find("[qorv_vantora_lib::probe][info] information record\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[qorv_vantora_lib::probe][warning] warning record\n"), std::string::npos) << r.out;
  }
}

// The real launcher, with a default handler for https of the test's own: the probe in another mode.
TEST(OpenerModule, TheDesktopsDefaultHandlerReceivesTheUrl) {
  TempDir tmp;
  const fs::path urls = tmp / "urls";
  write_file(tmp / "data/applications/qv-test-browser.desktop",
             "[Desktop Entry]\nType=Application\nName=Test browser\nExec=\"" + kProbe +
                 "\" record-url %u\nMimeType=x-scheme-handler/https;\n");
  write_file(tmp / "config/mimeapps.list",
             "[Default Applications]\nx-scheme-handler/https=qv-test-browser.desktop\n");
  fs::create_directories(tmp / "empty");
  const auto env = isolated({{"XDG_DATA_HOME", (tmp / "data").string()},
                             {"XDG_CONFIG_HOME", (tmp / "config").string()},
                             {"XDG_DATA_DIRS", (tmp / "empty").string()},
                             {"XDG_CONFIG_DIRS", (tmp / "empty").string()},
                             {"HOME", (tmp / "home").string()},
                             {"QV_PROBE_LOG", urls.string()}});

  const std::string url = "https://vantora.app/help?a=1&b=%D0%B2#top";
  const auto opened = run_child({kProbe, "open-url", url}, env);
  EXPECT_EQ(opened.out, "ok\n") << opened.err;
  // The handler runs on its own; wait for what it writes.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (read_file(urls).empty() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(read_file(urls), url + "\n");

  // In scope, but nothing handles it here: the desktop's reason goes to the page.
  const auto unhandled = run_child({kProbe, "open-url", "mailto:help@vantora.app"}, env);
  EXPECT_EQ(unhandled.exit_status, 1);
  EXPECT_TRUE(unhandled.out.starts_with("error Failed to open url mailto:help@vantora.app: "))
      << unhandled.out;
}

}  // namespace
}  // namespace qorv_vantora::testing
