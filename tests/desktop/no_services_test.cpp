// A session bus with neither a Secret Service nor a notification server on it, and no session bus
// at all.

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "desktop/desktop_env.hpp"
#include "engine/auth.hpp"
#include "engine/status.hpp"
#include "shell/linux/desktop_notifier.hpp"
#include "shell/linux/secret_service_store.hpp"
#include "support/test_support.hpp"

namespace qorv_vantora::testing {
namespace {

class NoServices : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(wrapper_env("QV_DESKTOP_TMP").empty());
    ASSERT_EQ(std::getenv("QV_KEYRING"), nullptr) << "a keyring runs on this bus";
    ASSERT_EQ(std::getenv("QV_NOTIFY_LOG"), nullptr) << "a notification server runs on this bus";
  }
};

TEST_F(NoServices, TokenOperationsFailWithTheStoresTextAndLoseNothing) {
  // The bus's own answer, which libsecret passes on.
  const std::string no_service = "The name org.freedesktop.secrets was not provided by any .service files";
  linux_desktop::SecretServiceStore store;
  TempDir data;
  write_file(data / "jwt.txt", "tok-file\n");

  const auto loaded = auth::load_jwt(store, data.path());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(), no_service);
  const auto saved = auth::save_jwt(store, data.path(), "tok-new");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), no_service);
  const auto cleared = auth::clear_jwt(store, data.path());
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error().message(), no_service);

  EXPECT_EQ(read_file(data / "jwt.txt"), "tok-file\n");
}

const std::string kNoSecretService =
    "the Secret Service is not available on this desktop (nothing on the session bus owns or can start "
    "org.freedesktop.secrets); start or install a keyring such as GNOME Keyring or KWallet and try again";

// Asks the bus daemon to read its service folders again; it answers once it has.
void reload_bus_config() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  ASSERT_NE(bus, nullptr) << error->message;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ReloadConfig", nullptr, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  g_object_unref(bus);
  ASSERT_NE(reply, nullptr) << error->message;
  g_variant_unref(reply);
}

// A service file for `name` in the private bus's service folder while this lives: the name becomes
// activatable. Its program is never started by the tests, and would fail if it were.
class ActivatableName {
 public:
  explicit ActivatableName(const std::string& name)
      : file_(std::filesystem::path(wrapper_env("QV_DESKTOP_TMP")) / "services" / (name + ".service")) {
    write_file(file_, "[D-BUS Service]\nName=" + name + "\nExec=/bin/false\n");
    reload_bus_config();
  }
  ~ActivatableName() {
    std::filesystem::remove(file_);
    reload_bus_config();
  }

 private:
  std::filesystem::path file_;
};

// Reachable means owned or activatable; nothing is started by asking.
TEST_F(NoServices, TheSecretServiceIsReachableOnceTheBusCanStartIt) {
  linux_desktop::SecretServiceStore store;
  const auto missing = store.reachable();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), kNoSecretService);
  {
    ActivatableName secrets(linux_desktop::kSecretServiceName);
    const auto activatable = store.reachable();
    EXPECT_TRUE(activatable) << activatable.error().message();
  }
  const auto gone = store.reachable();
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), kNoSecretService);
}

// Run with the session bus's address pointing at a socket that is not there.
TEST(NoSessionBus, TheSecretServiceIsUnreachableAndTheTextSaysWhy) {
  ASSERT_STREQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), "unix:path=/nonexistent/qv-no-bus");
  const auto reached = linux_desktop::SecretServiceStore().reachable();
  ASSERT_FALSE(reached);
  EXPECT_EQ(reached.error().message(),
            "the Secret Service is not available on this desktop (no session bus: Could not connect: No such "
            "file or directory); start or install a keyring such as GNOME Keyring or KWallet and try again");
}

// Standard error goes to a file while this lives (GLib libraries warn there, not through our log).
class StderrCapture {
 public:
  explicit StderrCapture(std::filesystem::path file) : file_(std::move(file)) {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrCapture() { restore(); }
  std::string text() {
    restore();
    return read_file(file_);
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  std::filesystem::path file_;
  int saved_ = -1;
};

TEST_F(NoServices, NotificationIsDroppedQuietly) {
  TempDir tmp;
  LogCapture logs;
  StderrCapture err(tmp / "stderr");
  linux_desktop::DesktopNotifier notifier;
  NotifierAppHandle handle(notifier);
  watcher::notify_success(handle, "clip.mp4", "https://vantora.test/v/abc");
  watcher::notify_failure(handle, "/v/clip.mp4", "upload session expired");
  notifier.wait_until_settled();
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(logs.lines(), std::vector<std::string>{});
}

}  // namespace
}  // namespace qorv_vantora::testing
