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

#include "app/single_instance.hpp"
#include "child.hpp"
#include "support/test_support.hpp"

namespace qorv_vantora::testing {
namespace {

namespace fs = std::filesystem;

const std::string kProbe = QV_MODULES_PROBE;

std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> lines;
  std::string text = read_file(file);
  for (size_t start = 0, end; start < text.size(); start = end + 1) {
    end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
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
    auto mine = app::try_lock_instance(file);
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
    auto refused = app::try_lock_instance(file);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(*refused);
    if (killed)
      ::kill(child.pid(), SIGKILL);
    else
      child.close_input();
    child.wait();
    auto taken = app::try_lock_instance(file);
    ASSERT_TRUE(taken);
    EXPECT_TRUE(*taken);
  }
}

TEST(SingleInstance, ASecondLaunchEndsAtOnceAndLeavesTheFirstRunning) {
  TempDir tmp;
  fs::create_directories(tmp / "run");
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    fs::path lock_file;
  } cases[] = {
      {"runtime dir", {{"XDG_RUNTIME_DIR", (tmp / "run").string()}}, tmp / "run/org.qorv.vantora.lock"},
      // Without one, beside the data directory: private to the user as well.
      {"no runtime dir",
       {{"XDG_RUNTIME_DIR", ""}, {"XDG_DATA_HOME", (tmp / "data").string()}},
       tmp / "data/org.qorv.vantora.lock"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunningChild first({kProbe, "ensure"}, isolated(c.env));
    ASSERT_EQ(first.read_line(), "running");
    EXPECT_TRUE(fs::exists(c.lock_file));

    // Without a session bus the running one cannot be asked to show its window (the end-to-end tests
    // show that on a bus); the launch still ends at once, and says why in its one line.
    const auto second = run_child({kProbe, "ensure"}, isolated(c.env));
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
}

TEST(ProcessRestart, RunsTheSameExecutableAgainWithoutArguments) {
  TempDir tmp;
  fs::create_directories(tmp / "run");
  const fs::path log = tmp / "probe.log";
  const auto r = run_child({kProbe, "restart"},
                           {{"XDG_RUNTIME_DIR", (tmp / "run").string()}, {"QV_PROBE_LOG", log.string()}});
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = c.env;
    env["XDG_DATA_HOME"] = (tmp / "data").string();
    const auto r = run_child({kProbe, "log"}, env);
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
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

    struct stat st {};
    ASSERT_EQ(::stat(c.dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The data directory is left alone.
    EXPECT_FALSE(fs::exists(tmp / "data"));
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
