// Upload notifications through libnotify to a notification server (the mock server on the wrapper's
// private bus, which logs every call it receives).

#include "shell/linux/desktop_notifier.hpp"

#include <gtest/gtest.h>

#include <functional>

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
    const auto calls = server.notify_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].find(notify_record(c.title, c.body)), std::string::npos) << calls[0];
    EXPECT_NE(calls[0].find("\"desktop-entry\": \"" + std::string(build_info::kIdentifier) + "\""),
              std::string::npos)
        << calls[0];
    EXPECT_EQ(logs.lines(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace qorv_vantora::testing
