// The tray as tray hosts come and go: a StatusNotifierWatcher that starts after the tray (a tray
// extension switched on) gets the item and takes the icon from the X11 tray, one that ends gives it
// back, and a desktop with no host at all is no failure. Each case runs in the desktop it is about,
// from the wrapper: tray.hosts.x11 (an X display, no host), tray.hosts.xembed (an X display with
// trayer), tray.hosts.wayland (a headless Wayland compositor, no host). The test watcher is started
// and stopped here, by PID.

#include <signal.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sys/wait.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "shell/linux/tray.hpp"
#include "tray/tray_host.hpp"

namespace qorv_vantora::testing {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kNoHost = "no tray host on this desktop";

bool name_has_owner(GDBusConnection* bus, const char* name) {
  VariantPtr reply = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "NameHasOwner", g_variant_new("(s)", name), "(b)");
  gboolean owned = FALSE;
  if (reply) g_variant_get(reply.get(), "(b)", &owned);
  return owned;
}

// tests/support/sni_watcher.py as a process of its own, from when it owns the watcher's name until
// that name is gone again.
class Watcher {
 public:
  explicit Watcher(GDBusConnection* bus) : bus_(bus) {
    const gchar* argv[] = {"/usr/bin/python3", QV_SNI_WATCHER_SCRIPT, nullptr};
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                       nullptr, &pid_, &error)) {
      ADD_FAILURE() << "the test watcher did not start: " << error->message;
      g_error_free(error);
      return;
    }
    EXPECT_TRUE(spin_until([&] { return name_has_owner(bus_, kWatcherName); })) << "no watcher on the bus";
  }

  ~Watcher() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    g_spawn_close_pid(pid_);
    EXPECT_TRUE(spin_until([&] { return !name_has_owner(bus_, kWatcherName); }));
  }

  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // The items registered with it, "<bus name><object path>" each.
  std::vector<std::string> items() {
    std::vector<std::string> out;
    VariantPtr list = get_property(bus_, kWatcherName, "/StatusNotifierWatcher", kWatcherName,
                                   "RegisteredStatusNotifierItems");
    if (!list) return out;
    GVariantIter iter;
    g_variant_iter_init(&iter, list.get());
    const gchar* item = nullptr;
    while (g_variant_iter_next(&iter, "&s", &item)) out.emplace_back(item);
    return out;
  }

 private:
  GDBusConnection* bus_;
  GPid pid_ = 0;
};

class HostsComeAndGo : public ::testing::Test {
 protected:
  void SetUp() override {
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_TRUE(bus_) << "no session bus: " << error->message;
    log::add_sink(sink_);
  }

  void TearDown() override {
    close_menus();
    tray_.reset();
    log::remove_sink(sink_);
    if (bus_) g_object_unref(bus_);
  }

  void make_tray() {
    auto made = linux_desktop::make_tray(product_spec(calls_, picture_));
    ASSERT_TRUE(made) << made.error().message() << ": " << made.error().cause();
    tray_ = std::move(*made);
  }

  // How often the log holds `text`.
  size_t logged(const std::string& text) {
    sink_->flush();
    const std::string all = log_.str();
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }

  // Whether the X11 tray shows the XEmbed icon (its window is classed by the icon's id). The icon's
  // window is ours: once the X server has our requests, it is shown or it is not.
  static bool in_x11_tray() {
    gdk_display_sync(gdk_display_get_default());
    CommandResult found;
    // The tray destroys windows of its own while it settles, which xdotool reports as an X error.
    for (int attempt = 0; attempt < 5; ++attempt) {
      found = run({"xdotool", "search", "--onlyvisible", "--classname", "^main$"});
      if (found.err.find("X Error") == std::string::npos) break;
    }
    return found.status == 0;
  }

  GDBusConnection* bus_ = nullptr;
  std::ostringstream log_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_ =
      std::make_shared<spdlog::sinks::ostream_sink_mt>(log_);
  TrayCalls calls_;
  const std::vector<uint8_t> picture_ = test_picture_rgba();
  std::unique_ptr<shell::Tray> tray_;
};

TEST_F(HostsComeAndGo, NoHostOnX11IsNoFailureAndAWatcherLaterGetsTheItem) {
  ASSERT_EQ(std::getenv("QV_XEMBED_TRAY"), nullptr) << "run this without an X11 tray";
  ASSERT_NO_FATAL_FAILURE(make_tray());
  EXPECT_FALSE(tray_->shown());
  EXPECT_EQ(logged(std::string(kNoHost) +
                   " (no StatusNotifierWatcher on the session bus, no X11 system tray): no "
                   "tray icon is shown until one starts; launch the program again to show its window"),
            1u);
  // Said once per process, however often the tray is made.
  tray_.reset();
  ASSERT_NO_FATAL_FAILURE(make_tray());
  EXPECT_EQ(logged(kNoHost), 1u);

  {
    Watcher watcher(bus_);
    EXPECT_TRUE(spin_until([&] { return watcher.items().size() == 1 && tray_->shown(); }))
        << "the item was not registered with the watcher that started";
  }
  EXPECT_TRUE(spin_until([&] { return !tray_->shown(); })) << "shown without a watcher";
  EXPECT_EQ(logged("the StatusNotifierWatcher went away; the tray icon goes back to the X11 tray"), 1u);
}

TEST_F(HostsComeAndGo, AWatcherTakesTheIconFromTheX11TrayAndGivesItBack) {
  ASSERT_NE(std::getenv("QV_XEMBED_TRAY"), nullptr) << "run this through with-desktop-bus.sh --xembed-tray";
  ASSERT_NO_FATAL_FAILURE(make_tray());
  EXPECT_TRUE(spin_until([&] { return tray_->shown() && in_x11_tray(); })) << "not embedded in the X11 tray";
  EXPECT_EQ(logged(kNoHost), 0u);

  // Twice: the item, once published, registers again with the next watcher.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    {
      Watcher watcher(bus_);
      // Never two icons: the X11 tray's goes once the watcher has taken the item.
      EXPECT_TRUE(spin_until([&] { return watcher.items().size() == 1 && !in_x11_tray(); }))
          << "the item was not registered, or the X11 tray still shows the icon";
      EXPECT_TRUE(tray_->shown());
    }
    EXPECT_TRUE(spin_until([&] { return tray_->shown() && in_x11_tray(); })) << "not back in the X11 tray";
  }
  EXPECT_EQ(logged("the tray icon is shown through the StatusNotifierWatcher; the X11 tray's icon goes"), 2u);

  // Released, it leaves the X11 tray: no item or icon outlives the tray.
  tray_.reset();
  EXPECT_FALSE(in_x11_tray());
}

TEST_F(HostsComeAndGo, OnWaylandOnlyTheItemIsShown) {
  ASSERT_NE(std::getenv("WAYLAND_DISPLAY"), nullptr) << "run this through with-desktop-bus.sh --wayland";
  ASSERT_NO_FATAL_FAILURE(make_tray());
  EXPECT_FALSE(tray_->shown());
  EXPECT_EQ(logged(std::string(kNoHost) + " (no StatusNotifierWatcher on the session bus): "), 1u);
  {
    Watcher watcher(bus_);
    EXPECT_TRUE(spin_until([&] { return watcher.items().size() == 1 && tray_->shown(); }))
        << "the item was not registered with the watcher that started";
  }
  EXPECT_TRUE(spin_until([&] { return !tray_->shown(); })) << "shown without a watcher";
  EXPECT_EQ(logged("the StatusNotifierWatcher went away; no tray icon is shown"), 1u);
}

}  // namespace
}  // namespace qorv_vantora::testing
