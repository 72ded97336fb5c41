// The tray as tray hosts come and go: a StatusNotifierWatcher that starts after the tray (a tray
// extension switched on) gets the item and takes the icon from the X11 tray, one that ends gives it
// back, and a desktop with no host at all is no failure. A watcher without a host of its own, or one
// that does not take the item, is as none. Each case runs in the desktop it is about, from the
// wrapper: tray.hosts.x11 (an X display, no host), tray.hosts.xembed (an X display with trayer),
// tray.hosts.wayland (a headless Wayland compositor, no host), and the watcher's cases in both of the
// last two. The test watcher is started and stopped here, by PID.

#include <signal.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sys/wait.h>

#include <chrono>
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
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kTestWatcherInterface = "org.qorv.vantora.TestWatcher";
constexpr const char* kNoHost = "no tray host on this desktop";
constexpr const char* kWatcherWithoutHost =
    "a StatusNotifierWatcher runs but no tray host is registered with it";

// Waits until `name` is owned, or not, as the bus reports it: a question asked in a loop would wait
// for some other event to wake the loop between two asks.
bool wait_owned(GDBusConnection* bus, const char* name, bool owned) {
  // On the heap and freed with the watch: a report may still be on its way after the unwatch.
  auto* seen = new bool(false);
  const guint watch = g_bus_watch_name_on_connection(
      bus, name, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer data) { *static_cast<bool*>(data) = true; },
      [](GDBusConnection*, const gchar*, gpointer data) { *static_cast<bool*>(data) = false; }, seen,
      [](gpointer data) { delete static_cast<bool*>(data); });
  const bool reported = spin_until([&] { return *seen == owned; });
  g_bus_unwatch_name(watch);
  return reported;
}

// tests/support/sni_watcher.py as a process of its own, with `options` of that script, from when it
// owns the watcher's name until that name is gone again.
class Watcher {
 public:
  explicit Watcher(GDBusConnection* bus, const std::vector<std::string>& options = {}) : bus_(bus) {
    std::vector<const gchar*> argv{"/usr/bin/python3", QV_SNI_WATCHER_SCRIPT};
    for (const auto& option : options) argv.push_back(option.c_str());
    argv.push_back(nullptr);
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, const_cast<gchar**>(argv.data()), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                       nullptr, &pid_, &error)) {
      ADD_FAILURE() << "the test watcher did not start: " << error->message;
      g_error_free(error);
      return;
    }
    EXPECT_TRUE(wait_owned(bus_, kWatcherName, true)) << "no watcher on the bus";
  }

  ~Watcher() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    g_spawn_close_pid(pid_);
    EXPECT_TRUE(wait_owned(bus_, kWatcherName, false));
  }

  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // The items registered with it, "<bus name><object path>" each.
  std::vector<std::string> items() {
    std::vector<std::string> out;
    VariantPtr list =
        get_property(bus_, kWatcherName, kWatcherPath, kWatcherName, "RegisteredStatusNotifierItems");
    if (!list) return out;
    GVariantIter iter;
    g_variant_iter_init(&iter, list.get());
    const gchar* item = nullptr;
    while (g_variant_iter_next(&iter, "&s", &item)) out.emplace_back(item);
    return out;
  }

  // Reports `count` hosts from now on, with a StatusNotifierHostRegistered or
  // StatusNotifierHostUnregistered signal for each one added or removed.
  void set_hosts(unsigned count) {
    call(bus_, kWatcherName, kWatcherPath, kTestWatcherInterface, "SetHosts", g_variant_new("(u)", count));
  }

  // How often IsStatusNotifierHostRegistered was read. This process has one connection to the bus,
  // so once this counts a read of the tray's, the tray has had the answer to it too.
  unsigned host_reads() {
    VariantPtr reads = get_property(bus_, kWatcherName, kWatcherPath, kTestWatcherInterface, "HostReads");
    return reads ? g_variant_get_uint32(reads.get()) : 0;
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

  // The desktop the watcher's cases run in: an X display with an X11 tray, or Wayland.
  static bool xembed_desktop() {
    const bool xembed = std::getenv("QV_XEMBED_TRAY") != nullptr;
    EXPECT_TRUE(xembed || std::getenv("WAYLAND_DISPLAY"))
        << "run this through with-desktop-bus.sh --xembed-tray or --wayland";
    return xembed;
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

// A watcher takes items whether or not a host draws them: the item counts as shown only while one is
// registered with it, and the rest of the time the icon is where it would be without a watcher.
TEST_F(HostsComeAndGo, TheItemIsShownOnlyWhileTheWatcherHasAHost) {
  const bool x11 = xembed_desktop();
  Watcher watcher(bus_, {"--hosts", "0"});
  ASSERT_NO_FATAL_FAILURE(make_tray());
  const std::string without_host = std::string(kWatcherWithoutHost) +
                                   (x11 ? "; the tray icon goes to the X11 tray" : "; no tray icon is shown");
  // Registered all along, shown in the X11 tray if anywhere.
  const auto expect_without_host = [&](size_t times) {
    EXPECT_TRUE(spin_until([&] { return logged(without_host) == times; }))
        << "not said " << times << " times";
    EXPECT_EQ(watcher.items().size(), 1u);
    if (x11) {
      EXPECT_TRUE(spin_until([&] { return tray_->shown() && in_x11_tray(); })) << "not in the X11 tray";
    } else {
      EXPECT_FALSE(tray_->shown());
    }
  };
  expect_without_host(1);
  EXPECT_EQ(logged(kNoHost), 0u);

  watcher.set_hosts(1);
  EXPECT_TRUE(spin_until([&] { return tray_->shown() && !(x11 && in_x11_tray()); }))
      << "the item was not shown, or the X11 tray still shows the icon";
  EXPECT_EQ(logged(x11 ? "the tray icon is shown through the StatusNotifierWatcher; the X11 tray's icon goes"
                       : "the tray icon is shown through the StatusNotifierWatcher"),
            1u);

  // One of two hosts leaves: the signal does not say whether another remains, the property does.
  const unsigned reads = watcher.host_reads();
  watcher.set_hosts(2);
  watcher.set_hosts(1);
  ASSERT_TRUE(spin_until([&] { return watcher.host_reads() >= reads + 2; }))
      << "the property was not read again on each signal";
  EXPECT_TRUE(tray_->shown());
  EXPECT_FALSE(x11 && in_x11_tray());
  EXPECT_EQ(logged(kWatcherWithoutHost), 1u);

  watcher.set_hosts(0);
  expect_without_host(2);
}

// A watcher that refuses the item, or never answers, is as none: the tray is made all the same, and
// the icon is where it would be without a watcher. The next watcher is asked afresh.
TEST_F(HostsComeAndGo, AWatcherThatDoesNotTakeTheItemCountsAsNone) {
  const bool x11 = xembed_desktop();
  struct Case {
    const char* registration;  // sni_watcher.py's --register
    const char* logged;
  };
  const Case cases[] = {
      {"refuse", "the StatusNotifierWatcher refused the tray icon: this watcher takes no items"},
      {"ignore", "the StatusNotifierWatcher did not answer within 10 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.registration);
    {
      Watcher watcher(bus_, {"--register", c.registration});
      ASSERT_NO_FATAL_FAILURE(make_tray());
      const std::string said =
          std::string(c.logged) + (x11 ? "; the tray icon goes to the X11 tray" : "; no tray icon is shown");
      // Past the watcher's time to answer.
      EXPECT_TRUE(spin_until([&] { return logged(said) == 1; }, std::chrono::seconds(40)))
          << "not said: " << said;
      if (x11) {
        EXPECT_TRUE(spin_until([&] { return tray_->shown() && in_x11_tray(); })) << "not in the X11 tray";
      } else {
        EXPECT_FALSE(tray_->shown());
      }
    }
    Watcher watcher(bus_);
    EXPECT_TRUE(spin_until([&] {
      return watcher.items().size() == 1 && tray_->shown() && !(x11 && in_x11_tray());
    })) << "the next watcher did not get the item, or the X11 tray still shows the icon";
    tray_.reset();
  }
}

}  // namespace
}  // namespace qorv_vantora::testing
