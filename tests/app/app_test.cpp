/*
 * Checks the window, tray and activation handlers against recording fakes, then runs set-up on a
 * real App whose tray is a plain object. In the handler tests the fake window and the fake
 * application append to one list of strings, so a single comparison settles which effects happened
 * and in what order. The set-up tests point XDG_DATA_HOME into a temporary folder and look at the
 * captured TraySpec, the registered state and the files on disk. The last ones follow an App
 * through letting go and coming back, and through failures of set-up.
 */
#include "app/app.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/commands.hpp"
#include "app/handlers.hpp"
#include "app/setup.hpp"
#include "command_harness.hpp"
#include "core/task.hpp"
#include "engine/state.hpp"
#include "support/test_support.hpp"

namespace qorv_vantora::app {
namespace {

// A window and an application that record what the handlers do to them.
struct Record {
  // One entry per effect, in call order. FakeApp and its window append to the same list, so their
  // order relative to each other is kept too.
  std::vector<std::string> calls;
};

class FakeWindow final : public Window {
 public:
  explicit FakeWindow(Record& r) : r_(r) {}
  void show() override { r_.calls.push_back("show"); }
  void focus() override { r_.calls.push_back("focus"); }
  void unminimize() override { r_.calls.push_back("unminimize"); }
  void hide() override { r_.calls.push_back("hide"); }
  // The id is part of the entry, so a test sees both which id was handed over and where it fell
  // among the other calls.
  void set_startup_id(std::string_view id) override { r_.calls.push_back("startup id " + std::string(id)); }

 private:
  Record& r_;
};

class FakeApp final : public AppControl {
 public:
  explicit FakeApp(bool has_main = true)
      : main_(has_main ? std::optional<FakeWindow>(record) : std::nullopt) {}
  // Only the label "main" can give a window; another label, or an application built without one,
  // gives null.
  Window* window(std::string_view label) override { return label == "main" && main_ ? &*main_ : nullptr; }
  void exit(int code) override { record.calls.push_back("exit " + std::to_string(code)); }
  bool tray_icon_shown() const override { return tray_shown; }
  // Declared ahead of main_, whose window holds a reference to it. Members are built in
  // declaration order and destroyed in reverse, so the window never outlives the list.
  Record record;
  bool tray_shown = false;

 private:
  std::optional<FakeWindow> main_;
};

using Calls = std::vector<std::string>;
// What bringing the window back leaves in the record. Vectors compare element by element, so the
// order counts as well.
const Calls kShown{"show", "focus", "unminimize"};

TEST(ShowMainWindow, ShowsThenFocusesThenUnminimises) {
  FakeApp app;
  show_main_window(app);
  EXPECT_EQ(app.record.calls, kShown);

  // With no main window the call must quietly do nothing.
  FakeApp without(false);
  show_main_window(without);
  EXPECT_TRUE(without.record.calls.empty());
}

// The handler answers through the event itself, so close_prevented is read back after the call.
TEST(MainWindowEvent, ACloseRequestHidesAndIsCancelled) {
  Record r;
  FakeWindow window(r);
  WindowEvent close{.kind = WindowEvent::Kind::close_requested};
  handle_main_window_event(window, close);
  EXPECT_TRUE(close.close_prevented);
  EXPECT_EQ(r.calls, Calls{"hide"});

  WindowEvent other{.kind = WindowEvent::Kind::other};
  handle_main_window_event(window, other);
  EXPECT_FALSE(other.close_prevented);
  // Still the single "hide" of the first event: the second one must add nothing.
  EXPECT_EQ(r.calls, Calls{"hide"});
}

TEST(TrayIconEvent, OnlyTheLeftButtonsReleaseShowsTheWindow) {
  using E = shell::TrayIconEvent;
  // Each row after the first differs from it in kind, button or state alone, so a handler that
  // ignored one of the three would fail a row.
  struct Case {
    E::Kind kind;
    E::Button button;
    E::ButtonState state;
    bool shows;
  } cases[] = {
      {E::Kind::click, E::Button::left, E::ButtonState::released, true},
      {E::Kind::click, E::Button::left, E::ButtonState::pressed, false},
      {E::Kind::click, E::Button::right, E::ButtonState::released, false},
      {E::Kind::click, E::Button::middle, E::ButtonState::released, false},
      {E::Kind::double_click, E::Button::left, E::ButtonState::released, false},
      {E::Kind::enter, E::Button::left, E::ButtonState::released, false},
      {E::Kind::move, E::Button::left, E::ButtonState::released, false},
      {E::Kind::leave, E::Button::left, E::ButtonState::released, false},
  };
  for (const auto& c : cases) {
    FakeApp app;
    handle_tray_icon_event(app, E{.kind = c.kind, .button = c.button, .state = c.state, .icon_id = "main"});
    EXPECT_EQ(app.record.calls, c.shows ? kShown : Calls{})
        << static_cast<int>(c.kind) << " " << static_cast<int>(c.button) << " " << static_cast<int>(c.state);
  }
}

// Ids are compared whole: another case, a trailing blank, an empty id or an unknown one must leave
// the record empty.
TEST(TrayMenuEvent, ActsOnExactlyShowAndQuit) {
  struct Case {
    std::string_view id;
    Calls calls;
  } cases[] = {
      {"show", kShown}, {"quit", {"exit 0"}}, {"Show", {}}, {"quit ", {}}, {"", {}}, {"open", {}},
  };
  for (const auto& c : cases) {
    FakeApp app;
    handle_tray_menu_event(app, c.id);
    EXPECT_EQ(app.record.calls, c.calls) << "\"" << c.id << "\"";
  }
}

// Another launch brings the window back only where no tray icon is; the launch's startup id comes
// before the show that it is for.
TEST(Activation, ShowsTheWindowOnlyWithoutATrayIcon) {
  struct Case {
    const char* name;
    bool tray_shown;
    bool has_main;
    std::string_view startup_id;
    Calls calls;
  } cases[] = {
      {"no tray icon", false, true, "", kShown},
      {"no tray icon, a startup id",
       false,
       true,
       "launch-1_TIME42",
       {"startup id launch-1_TIME42", "show", "focus", "unminimize"}},
      {"a tray icon", true, true, "launch-1_TIME42", {}},
      {"no window yet", false, false, "launch-1_TIME42", {}},
  };
  for (const auto& c : cases) {
    FakeApp app(c.has_main);
    app.tray_shown = c.tray_shown;
    // The result tells whether the window was brought back, and the expected calls double as that
    // answer. In the last row no tray icon is shown, yet the result is false because there is no
    // window to show.
    EXPECT_EQ(handle_activation(app, c.startup_id), !c.calls.empty()) << c.name;
    EXPECT_EQ(app.record.calls, c.calls) << c.name;
  }
}

// ---------------------------------------------------------------------------------------------
// Set-up, against an application without a display: its tray is a fake that keeps the TraySpec it was given.

class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied into a string before set() changes the variable, since the pointer from getenv may
    // not survive that. A variable that was not set stays nullopt here and is unset again at the
    // end.
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  // Nested guards for one variable end in reverse order, so an inner one puts back the value that
  // the outer one had set.
  ~ScopedEnv() { set(old_); }

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      setenv(name_, value->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  // Only the pointer is kept, so the name must outlive the guard; the tests pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

// Gives each test its own home folder and a tray factory that reports back into the fixture. The
// factory and the trays it makes refer to the fixture's members, so an App must be gone before the
// fixture is; the tests keep it in a local variable.
class SetupTest : public ::testing::Test {
 protected:
  // Counts the icons shown.
  struct NoTray final : shell::Tray {
    // Pre-increment yields the counter itself, so one expression counts the icon and binds the
    // reference that the destructor counts down.
    explicit NoTray(int& shown) : shown_(++shown) {}
    ~NoTray() override { --shown_; }
    int& shown_;
    bool shown() const override { return false; }
  };

  // `tray_result` decides how making the tray ends: its error becomes the factory's error, and the
  // default succeeds.
  std::unique_ptr<App> make_app(std::function<Status()> tray_result = [] { return Status{}; }) {
    auto context = run::inner(shell::StoredFrontEnd{});
    EXPECT_TRUE(context) << context.error().message();
    AppSettings settings{
        .make_tray = [this, tray_result](shell::TraySpec spec) -> Result<std::unique_ptr<shell::Tray>> {
          // Kept before the outcome is decided, so `tray` is filled even when the factory fails.
          // An empty `tray` therefore means that the factory was not asked.
          tray = std::move(spec);
          if (auto made = tray_result(); !made) return std::unexpected(made.error());
          return std::make_unique<NoTray>(trays_shown);
        },
    };
    return std::make_unique<App>(std::move(*context), std::move(settings));
  }

  // Comes first because the two members below are built from its path; being destroyed last, it is
  // still there when the variable is put back.
  testing::TempDir home;
  ScopedEnv data_home{"XDG_DATA_HOME", (home / "data").string()};
  std::filesystem::path data_dir = home / "data" / "org.qorv.vantora";
  std::optional<shell::TraySpec> tray;
  int trays_shown = 0;
};

TEST_F(SetupTest, LoadsTheDefaultsAndBuildsTheTrayWithoutTouchingTheDataFolder) {
  auto app = make_app();
  ASSERT_TRUE(setup_app(*app));

  const auto state = app->states().get<state::AppState>();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->state_path, data_dir / "state.json");
  EXPECT_EQ(state->persisted.get(), PersistedState{});
  // Not even the parent folder may appear: with nothing stored, the defaults live in memory only.
  EXPECT_FALSE(std::filesystem::exists(home / "data"));

  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->id, "main");
  EXPECT_EQ(tray->tooltip, "Ostrel × Vantora");
  EXPECT_FALSE(tray->menu_on_left_click);
  ASSERT_EQ(tray->menu.size(), 2u);
  EXPECT_EQ(tray->menu[0].id, "show");
  EXPECT_EQ(tray->menu[0].label, "Показать окно");
  EXPECT_EQ(tray->menu[1].id, "quit");
  EXPECT_EQ(tray->menu[1].label, "Выйти из приложения");
  EXPECT_TRUE(tray->menu[0].enabled && tray->menu[1].enabled);
  const auto& icon = app->context().default_window_icon;
  EXPECT_EQ(tray->icon.width, icon.width);
  EXPECT_EQ(tray->icon.height, icon.height);
  // Equal addresses, not just equal sizes: the tray uses the context's own pixels and no copy of
  // them.
  EXPECT_EQ(tray->icon.rgba.data(), icon.rgba.data());
}

TEST_F(SetupTest, LoadsAStoredStateAndLeavesItsFileAsItWas) {
  const std::string stored = R"({"watch_folder":"/videos","uploaded":{},"activated_at_ms":1700000000000})";
  testing::write_file(data_dir / "state.json", stored);
  // Taken after the test's own write, so that a rewrite with the very same bytes can show as well.
  const auto written = std::filesystem::last_write_time(data_dir / "state.json");

  auto app = make_app();
  ASSERT_TRUE(setup_app(*app));
  EXPECT_EQ(app->states().get<state::AppState>()->persisted.get().watch_folder, "/videos");
  EXPECT_EQ(testing::read_file(data_dir / "state.json"), stored);
  EXPECT_EQ(std::filesystem::last_write_time(data_dir / "state.json"), written);
  // Exactly one entry: set-up left no second file beside the stored one.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data_dir), {}), 1);
}

TEST_F(SetupTest, AStateRegisteredBeforeStays) {
  auto app = make_app();
  const auto earlier = state::AppState::load(home / "elsewhere.json");
  app->states().manage(earlier);
  ASSERT_TRUE(setup_app(*app));
  // Compares the pointers, so set-up must keep the very object registered before it, not load an
  // equal one in its place.
  EXPECT_EQ(app->states().get<state::AppState>(), earlier);
}

// Around a restart: the tray icon goes before the wait for the tasks, and when the restart fails it
// comes back from the same TraySpec, and the watcher that the wait stopped starts again.
TEST_F(SetupTest, LettingGoReleasesTheTrayAndComingBackRebuildsItAndStartsTheWatcher) {
  auto app = make_app();
  ASSERT_TRUE(setup_app(*app));
  ASSERT_EQ(trays_shown, 1);
  const auto state = app->states().get<state::AppState>();
  const std::filesystem::path folder = home / "videos";
  std::filesystem::create_directories(folder);
  state->persisted.write([&](PersistedState& p) { p.watch_folder = folder.string(); });
  state->jwt.set("token");

  app->let_go();
  EXPECT_EQ(trays_shown, 0);
  // Cleared so that the TraySpec checked below can only come from come_back(), not from set-up.
  tray.reset();
  ASSERT_TRUE(stop_all_tasks(60s));

  app->come_back();
  EXPECT_EQ(trays_shown, 1);
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->id, "main");
  ASSERT_EQ(tray->menu.size(), 2u);
  EXPECT_EQ(tray->menu[1].id, "quit");
  EXPECT_TRUE(tray->on_menu_event && tray->on_icon_event);
  EXPECT_TRUE(state->watcher_task.get());
  // The watcher works on its own thread, so its state is polled. The handle in watcher_task alone
  // does not show that it got as far as watching.
  EXPECT_TRUE(wait_until(
      [&] { return state->watcher.read([](const WatcherInfo& w) { return w.state == "watching"; }); }));
  // Stopped before the wait, and both while the fixture still holds the temporary folder that is
  // being watched.
  commands::stop_watcher(*state);
  EXPECT_TRUE(stop_all_tasks(60s));
}

TEST_F(SetupTest, FailuresAndTheirLines) {
  {
    // No absolute data folder can be found: set-up stops before it loads anything.
    ScopedEnv relative_data("XDG_DATA_HOME", "data");
    // HOME is the fallback for XDG_DATA_HOME, so both must be relative for the lookup to fail.
    ScopedEnv relative_home("HOME", "home");
    auto app = make_app();
    const auto failed = setup_app(*app);
    ASSERT_FALSE(failed);
    EXPECT_EQ(
        setup_failure_line(failed.error()),
        "app_data_dir: cannot find the folder for XDG_DATA_HOME: neither it nor HOME is an absolute path");
    EXPECT_FALSE(app->states().get<state::AppState>());
    // The factory was not reached either, so the failure came before the tray.
    EXPECT_FALSE(tray);
  }
  {
    // Here the data folder is found and only the tray fails, so its text stands behind the general
    // prefix, which the line above does not have.
    auto app = make_app([] { return Status(fail("no tray for you")); });
    const auto failed = setup_app(*app);
    ASSERT_FALSE(failed);
    EXPECT_EQ(setup_failure_line(failed.error()), "Failed to setup app: no tray for you");
  }
}

}  // namespace
}  // namespace qorv_vantora::app
