// Upload notifications sent to a notification server: to the wrapper's mock server, which logs every
// call it receives (desktop.services), and to mock servers of the test's own that take the name over
// from one another, end, and hang (desktop.notification_servers).

#include "shell/linux/desktop_notifier.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "build_info.hpp"
#include "desktop/desktop_env.hpp"
#include "engine/status.hpp"
#include "support/test_support.hpp"

namespace qorv_vantora::testing {
namespace {

// The server's record of one Notify call: app name, replaces id, icon, summary, body, actions, hints.
std::string notify_record(std::string_view title, std::string_view body) {
  return std::string(" Notify \"Ostrel × Vantora\" 0 \"\" \"") + std::string(title) + "\" \"" +
         std::string(body) + "\" [] {";
}

TEST(DesktopNotifier, UploadNotificationsReachTheServerAsTheApplication) {
  struct Case {
    const char* name;
    std::function<void(AppHandle&)> send;
    std::string_view title;
    std::string body;
  } cases[] = {
      {"success",
       [](AppHandle& h) {
         watcher::notify_success(h, "Запись 2024-05-01.mp4", "https://vantora.test/v/abc123");
       },
       watcher::kSuccessTitle, "Запись 2024-05-01.mp4\nhttps://vantora.test/v/abc123"},
      {"failure",
       [](AppHandle& h) {
         watcher::notify_failure(h, "/home/u/Видео/clip one.mov", "upload session expired");
       },
       watcher::kFailureTitle, "/home/u/Видео/clip one.mov\nupload session expired"},
      {"empty title", [](AppHandle& h) { watcher::notify_success(h, "", "https://vantora.test/v/x"); },
       watcher::kSuccessTitle, "\nhttps://vantora.test/v/x"},
      // The mock server announces "body-markup": plain text must not turn into markup.
      {"markup characters",
       [](AppHandle& h) { watcher::notify_failure(h, "/v/a & b <i>.mp4", "HTTP 502: <html>"); },
       watcher::kFailureTitle, "/v/a &amp; b &lt;i&gt;.mp4\nHTTP 502: &lt;html&gt;"},
  };
  linux_desktop::DesktopNotifier notifier;
  NotifierAppHandle handle(notifier);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    NotificationLog server;
    c.send(handle);
    notifier.wait_until_settled();
    const auto calls = server.notify_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].find(notify_record(c.title, c.body)), std::string::npos) << calls[0];
    EXPECT_NE(calls[0].find("\"desktop-entry\": \"" + std::string(build_info::kIdentifier) + "\""),
              std::string::npos)
        << calls[0];
    EXPECT_EQ(logs.lines(), std::vector<std::string>{});
  }
}

// A failure notification whose text holds markup characters, and its body as a server that reads
// markup and one that does not must receive it.
constexpr std::string_view kFile = "/v/a & b.mp4";
constexpr std::string_view kError = "HTTP 502: <html>";
const std::string kEscapedBody = "/v/a &amp; b.mp4\nHTTP 502: &lt;html&gt;";
const std::string kPlainBody = "/v/a & b.mp4\nHTTP 502: <html>";

size_t count_containing(const std::vector<std::string>& calls, std::string_view needle) {
  return static_cast<size_t>(std::count_if(
      calls.begin(), calls.end(), [&](const auto& c) { return c.find(needle) != std::string::npos; }));
}

TEST(NotificationServers, CapabilitiesAreAskedOncePerServer) {
  struct Step {
    const char* name;
    const char* capabilities;  // empty: the template's, "body-markup" among them
    bool previous_ends;        // else the new server takes the name over from the running one
    const std::string& body;
  } steps[] = {
      {"the first server", "", false, kEscapedBody},
      {"one that reads no markup takes the name over", "body", false, kPlainBody},
      {"another starts after that one ended", "", true, kEscapedBody},
  };
  TempDir tmp;
  linux_desktop::DesktopNotifier notifier;
  NotifierAppHandle handle(notifier);
  std::vector<std::unique_ptr<NotificationServer>> servers;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    if (s.previous_ends) servers.back()->end();
    servers.push_back(std::make_unique<NotificationServer>(
        tmp.path(), "server" + std::to_string(servers.size()), s.capabilities));
    for (int i = 0; i < 3; ++i) {
      watcher::notify_failure(handle, kFile, kError);
      notifier.wait_until_settled();
    }
    const NotificationLog log = servers.back()->log();
    EXPECT_EQ(log.calls("GetCapabilities").size(), 1u);
    const auto notified = log.notify_calls();
    EXPECT_EQ(notified.size(), 3u);
    EXPECT_EQ(count_containing(notified, notify_record(watcher::kFailureTitle, s.body)), 3u);
  }
  // None went to a server after it had lost the name.
  for (const auto& server : servers) EXPECT_EQ(server->log().notify_calls().size(), 3u);
}

// Runs `send` while `server` is stopped and tells whether it returned before the server was
// resumed. A watchdog resumes it after a generous while, so that a send waiting for it still ends.
bool returns_while_stopped(NotificationServer& server, const std::function<void()>& send) {
  std::mutex m;
  std::condition_variable cv;
  bool returned = false;
  bool resumed = false;
  std::thread watchdog([&] {
    std::unique_lock lock(m);
    if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return returned; })) {
      server.resume();
      resumed = true;
    }
  });
  send();
  {
    std::lock_guard lock(m);
    returned = true;
  }
  cv.notify_one();
  watchdog.join();
  return !resumed;
}

TEST(NotificationServers, AHungServerHoldsUpNoNotification) {
  struct Case {
    const char* name;
    bool asked_before;  // the server's capabilities are known before it hangs
    bool replaced;      // else it answers again
  } cases[] = {
      {"asked before, answers again", true, false},
      {"asked while it hangs, answers again", false, false},
      {"asked before, replaced", true, true},
      {"asked while it hangs, replaced", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    LogCapture logs;
    NotificationServer hung(tmp.path(), "hung");
    linux_desktop::DesktopNotifier notifier;
    NotifierAppHandle handle(notifier);
    if (c.asked_before) {
      watcher::notify_success(handle, "before.mp4", "https://vantora.test/v/before");
      notifier.wait_until_settled();
    }
    hung.stop();
    EXPECT_TRUE(returns_while_stopped(hung, [&] {
      watcher::notify_success(handle, "while it hangs.mp4", "https://vantora.test/v/hung");
    })) << "show() waited for the server";

    std::unique_ptr<NotificationServer> next;
    if (c.replaced) {
      next = std::make_unique<NotificationServer>(tmp.path(), "next");
    } else {
      // The call runs out of time while the server still hangs, and costs that notification only.
      notifier.wait_until_settled();
      hung.resume();
    }
    watcher::notify_success(handle, "after.mp4", "https://vantora.test/v/after");
    notifier.wait_until_settled();
    const NotificationLog log = c.replaced ? next->log() : hung.log();
    EXPECT_EQ(count_containing(log.notify_calls(), "after.mp4"), 1u);
    EXPECT_EQ(logs.lines(), std::vector<std::string>{});
  }
}

// A desktop whose notification server the bus starts on the first call to its name.
TEST(ActivatedNotificationServer, GetsTheFirstNotification) {
  const std::filesystem::path tmp = wrapper_env("QV_DESKTOP_TMP");
  ASSERT_FALSE(tmp.empty());
  const auto log_path = tmp / "activated.log";
  write_file(tmp / "services/org.freedesktop.Notifications.service",
             "[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=/usr/bin/python3 -m dbusmock "
             "--template notification_daemon -l " +
                 log_path.string() + "\n");
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  GVariant* reloaded = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", "ReloadConfig", nullptr, nullptr,
                                                   G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  ASSERT_NE(reloaded, nullptr);
  g_variant_unref(reloaded);
  g_object_unref(bus);

  linux_desktop::DesktopNotifier notifier;
  NotifierAppHandle handle(notifier);
  watcher::notify_failure(handle, kFile, kError);
  notifier.wait_until_settled();
  const NotificationLog log(log_path);
  EXPECT_EQ(log.calls("GetCapabilities").size(), 1u);
  EXPECT_EQ(count_containing(log.notify_calls(), notify_record(watcher::kFailureTitle, kEscapedBody)), 1u);
}

}  // namespace
}  // namespace qorv_vantora::testing
