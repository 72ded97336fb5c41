// The agent's name on the session bus and a second launch's call on it, over the wrapper's private bus:
// the running side answers on this thread's main loop, the launching side calls from a thread of its
// own, as it would from another process.

#include "shell/linux/app_activation.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "desktop/desktop_env.hpp"

namespace qorv_vantora::testing {
namespace {

using linux_desktop::activate_running_instance;
using linux_desktop::AppActivation;
using linux_desktop::LaunchIds;

// Calls activate_running_instance from another thread while this one runs the main loop.
Status activate_while_looping(const std::string& app_id, const LaunchIds& ids) {
  std::atomic<bool> done = false;
  Status result;
  std::thread launcher([&] {
    result = activate_running_instance(app_id, ids);
    done = true;
    g_main_context_wakeup(nullptr);
  });
  while (!done) g_main_context_iteration(nullptr, TRUE);
  launcher.join();
  return result;
}

class AppActivationTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(wrapper_env("QV_DESKTOP_TMP").empty()); }
};

TEST_F(AppActivationTest, ObjectPathsAreDerivedAsGApplicationDoes) {
  EXPECT_EQ(linux_desktop::application_object_path("org.qorv.vantora"), "/org/qorv/vantora");
  EXPECT_EQ(linux_desktop::application_object_path("org.example.my-app2"), "/org/example/my_app2");
}

// Without a display the launch's startup notification id is the one taken; the activation token is
// Wayland's.
TEST_F(AppActivationTest, EachCallReachesTheRegisteredAgentWithTheLaunchersId) {
  std::vector<std::string> calls;
  auto registered = AppActivation::register_on_session_bus(
      "org.qorv.vantora.activation_test",
      [&](std::string_view startup_id) { calls.emplace_back(startup_id); });
  ASSERT_TRUE(registered) << registered.error().message() << ": " << registered.error().cause();

  const struct {
    const char* name;
    LaunchIds ids;
    std::string startup_id;
  } cases[] = {
      {"both ids",
       {.desktop_startup_id = "launch-1_TIME42", .activation_token = "token-1"},
       "launch-1_TIME42"},
      {"no ids", {}, ""},
      // Not UTF-8: a D-Bus string cannot carry it, and the call goes without it.
      {"an id that is not UTF-8", {.desktop_startup_id = "launch-\xff", .activation_token = ""}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls.clear();
    const auto asked = activate_while_looping("org.qorv.vantora.activation_test", c.ids);
    ASSERT_TRUE(asked) << asked.error().message() << ": " << asked.error().cause();
    // Answered only after the agent has handled it.
    EXPECT_EQ(calls, std::vector<std::string>{c.startup_id});
  }

  // Released, the name is free again, and a call finds nobody.
  registered->reset();
  const auto unanswered = activate_while_looping("org.qorv.vantora.activation_test", {});
  ASSERT_FALSE(unanswered);
  EXPECT_EQ(unanswered.error().message(),
            "no answer from org.qorv.vantora.activation_test on the session bus");
  EXPECT_EQ(calls.size(), 1u);
}

TEST_F(AppActivationTest, ANameThatAnotherProcessOwnsIsNotTaken) {
  // Another connection to the bus stands for another process.
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  ASSERT_TRUE(address) << error->message;
  GDBusConnection* other = g_dbus_connection_new_for_address_sync(
      address,
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  ASSERT_TRUE(other) << error->message;
  GVariant* owned = g_dbus_connection_call_sync(
      other, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.qorv.vantora.taken_test", 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  ASSERT_TRUE(owned) << error->message;
  g_variant_unref(owned);

  bool activated = false;
  const auto registered = AppActivation::register_on_session_bus("org.qorv.vantora.taken_test",
                                                                 [&](std::string_view) { activated = true; });
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error().message(), "cannot register org.qorv.vantora.taken_test on the session bus");
  // GApplication asks the owner for its actions first; an owner that has none to give fails that.
  EXPECT_FALSE(registered.error().cause().empty());
  EXPECT_FALSE(activated);
  g_object_unref(other);
}

}  // namespace
}  // namespace qorv_vantora::testing
