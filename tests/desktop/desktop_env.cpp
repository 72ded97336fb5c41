/*
 * Starts mock notification servers as child processes, controls them with signals and reads back
 * the calls they logged. A server counts as ready once the bus reports its PID as the owner of the
 * notification name; from then on pid_ tells which process to signal, and -1 means there is none.
 * The log file is read afresh on each query, so one log object can be asked repeatedly.
 */
#include "desktop/desktop_env.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>
#include <thread>

#include "support/test_support.hpp"

namespace qorv_vantora::testing {
namespace fs = std::filesystem;

std::string wrapper_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) {
    ADD_FAILURE() << name << " is not set: run this test through tests/support/with-desktop-bus.sh";
    return {};
  }
  return value;
}

NotificationLog::NotificationLog() : path_(wrapper_env("QV_NOTIFY_LOG")) {
  std::error_code ec;
  start_ = static_cast<size_t>(fs::file_size(path_, ec));
  // When the file's size cannot be read, file_size returns an error value that is no offset; the
  // log then counts from its beginning.
  if (ec) start_ = 0;
}

NotificationLog::NotificationLog(fs::path path) : path_(std::move(path)) {}

std::vector<std::string> NotificationLog::calls(std::string_view method) const {
  // Each record starts with a "<seconds>.<millis> <method>" stamp; lines without one continue a record.
  static const std::regex record_start(R"(^\d+\.\d{3} )");
  std::string text = read_file(path_);
  // erase throws when its position lies past the end, hence the clamp for a log now shorter than
  // start_.
  text.erase(0, std::min(start_, text.size()));
  std::vector<std::string> records;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // An unstamped first line still opens a record, so back() below never meets an empty vector.
    if (std::regex_search(line, record_start) || records.empty()) {
      records.push_back(line);
    } else {
      records.back() += "\n" + line;
    }
  }
  std::vector<std::string> calls;
  for (auto& r : records) {
    // In `12.345 Notify "x"` the name starts at 7 and ends before 13. The whole word is compared,
    // so a longer method name that begins with "Notify" does not match.
    const size_t name = r.find(' ') + 1;
    const size_t end = r.find_first_of(" \n", name);
    if (r.compare(name, end - name, method) == 0) calls.push_back(std::move(r));
  }
  return calls;
}

namespace {

constexpr const char* kNotificationsName = "org.freedesktop.Notifications";

// The process that owns org.freedesktop.Notifications, 0 when none does.
pid_t notification_server_pid(GDBusConnection* bus) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", kNotificationsName), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (!reply) {
    g_error_free(error);
    return 0;
  }
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return static_cast<pid_t>(pid);
}

}  // namespace

NotificationServer::NotificationServer(const fs::path& dir, const std::string& name,
                                       const std::string& capabilities)
    : log_path_(dir / (name + ".log")), out_path_(dir / (name + ".out")) {
  // Debian's Python, as in the wrapper: the one on PATH may lack the dbus and dbusmock modules.
  std::vector<std::string> args = {"/usr/bin/python3",    "-m", "dbusmock",        "--template",
                                   "notification_daemon", "-l", log_path_.string()};
  if (!capabilities.empty()) {
    args.push_back("-p");
    args.push_back(R"({"capabilities": ")" + capabilities + R"("})");
  }
  std::vector<char*> argv;
  // These pointers lead into the strings of args, which must not change or go away before the
  // spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    pid_ = -1;
    ADD_FAILURE() << "the notification server " << name << " did not start: " << std::strerror(spawned);
    return;
  }
  // Asked on the process's shared connection, the one the notifier uses: the bus's word that the
  // name changed hands reaches the notifier before this answer reaches the test.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) {
    ADD_FAILURE() << "no session bus";
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  // A former owner may still hold the name, so having some owner is not enough: with 4100 holding
  // it and pid_ at 4200, the wait goes on.
  while (notification_server_pid(bus) != pid_) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      // waitpid has reaped the child, so its PID may be reused and must not be signalled by end().
      pid_ = -1;
      ADD_FAILURE() << "the notification server " << name << " ended: " << read_file(out_path_);
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the notification server " << name
                    << " did not take its name: " << read_file(out_path_);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  g_object_unref(bus);
}

NotificationServer::~NotificationServer() {
  end();
}

void NotificationServer::stop() {
  // With -1, kill would signal every process this user may signal.
  ASSERT_GT(pid_, 0);
  ::kill(pid_, SIGSTOP);
  int status = 0;
  // kill does not wait for the stop; WUNTRACED makes waitpid return on it and not only on an exit.
  ASSERT_EQ(::waitpid(pid_, &status, WUNTRACED), pid_);
  ASSERT_TRUE(WIFSTOPPED(status));
}

void NotificationServer::resume() {
  ASSERT_GT(pid_, 0);
  ::kill(pid_, SIGCONT);
}

// SIGCONT goes first because a stopped process leaves SIGTERM pending, and the wait would never
// return. The guard makes a second call do nothing, as when the destructor follows a test's own
// call.
void NotificationServer::end() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGCONT);
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::vector<fs::path> files_containing(const fs::path& root, std::string_view needle) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // An error here skips this entry only, since increment(ec) sets ec anew before the loop tests
    // it. An error while walking ends the search with what was found so far.
    if (!it->is_regular_file(ec)) continue;
    if (read_file(it->path()).find(needle) != std::string::npos) found.push_back(it->path());
  }
  return found;
}

}  // namespace qorv_vantora::testing
