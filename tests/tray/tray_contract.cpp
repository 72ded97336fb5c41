// What the tray icon does on every back end: how it looks to the desktop and which events a click
// and a menu choice give. tray.sni runs it against the StatusNotifierItem, tray.xembed against the
// XEmbed icon in an X11 tray.

#include <functional>
#include <ostream>

#include "shell/linux/tray.hpp"
#include "tray/tray_host.hpp"

namespace qorv_vantora::shell {

// GoogleTest finds this through the argument's namespace, so it has to stay in `shell` beside the
// event type; elsewhere a failed comparison would print raw bytes. Both tables are indexed by the
// enum's number: they must follow the order of the enumerators, and a new one without an entry
// would read past the end.
void PrintTo(const TrayIconEvent& e, std::ostream* os) {
  static constexpr const char* kKinds[] = {"click", "double_click", "enter", "move", "leave"};
  static constexpr const char* kButtons[] = {"left", "right", "middle"};
  *os << kKinds[static_cast<int>(e.kind)] << ' ' << kButtons[static_cast<int>(e.button)] << ' '
      << (e.state == TrayIconEvent::ButtonState::pressed ? "pressed" : "released") << " on \"" << e.icon_id
      << '"';
}

}  // namespace qorv_vantora::shell

namespace qorv_vantora::testing {
namespace {

using Event = shell::TrayIconEvent;
using Button = Event::Button;

// The id repeats the one product_spec() sets; change both together.
Event click(Button button, Event::ButtonState state) {
  return Event{.kind = Event::Kind::click, .button = button, .state = state, .icon_id = "main"};
}

// Runs each case against the back end given as the parameter. A test builds a spec, calls show(),
// acts through host_ and reads what the callbacks left in calls_.
class TrayContract : public ::testing::TestWithParam<BackEnd> {
 protected:
  // An ASSERT here leaves only this method, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
  // as well. The host comes first, and wait_shown() last, because clicks and menu reads need an
  // icon that is already on the desktop.
  void show(shell::TraySpec spec) {
    host_ = GetParam().make_host(calls_);
    auto made = linux_desktop::make_tray(std::move(spec));
    ASSERT_TRUE(made) << made.error().message() << ": " << made.error().cause();
    tray_ = std::move(*made);
    host_->wait_shown();
  }

  // The record is emptied only after the icon is gone, so an event that arrives during the removal
  // cannot leak into the next case. It is assigned in place, which keeps the references held by
  // the host and the callbacks valid.
  void hide() {
    close_menus();
    tray_.reset();
    host_->wait_gone();
    calls_ = {};
  }

  // The tray is null when show() failed to make it or when the test released it itself; there is
  // then nothing left to take down.
  void TearDown() override {
    if (tray_) hide();
  }

  // Declared first and so destroyed last: the tray's callbacks write to it by reference.
  TrayCalls calls_;
  const std::vector<uint8_t> picture_ = test_picture_rgba();
  std::unique_ptr<TrayHost> host_;
  std::unique_ptr<shell::Tray> tray_;
};

// Reading the menu must not choose anything, hence the check on menu_events. The icon events are
// left out, since the XEmbed host opens the menu with a right click to read it.
TEST_P(TrayContract, ShowsTheTooltipAndTheMenuInOrder) {
  ASSERT_NO_FATAL_FAILURE(show(product_spec(calls_, picture_)));
  EXPECT_EQ(host_->tooltip(), "Ostrel × Vantora");
  EXPECT_EQ(host_->menu(), (std::vector<ShownItem>{{"Показать окно", true}, {"Выйти из приложения", true}}));
  EXPECT_TRUE(calls_.menu_events.empty());
}

TEST_P(TrayContract, ListsADisabledItemAsDisabled) {
  auto spec = product_spec(calls_, picture_);
  spec.menu.push_back({.id = "later", .label = "Позже", .enabled = false});
  ASSERT_NO_FATAL_FAILURE(show(std::move(spec)));
  const auto items = host_->menu();
  // Stops here on a wrong count, as the lines below index the list.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[2], (ShownItem{"Позже", false}));
  EXPECT_TRUE(items[0].enabled);
}

// One left click is a press and a release, whichever way the desktop reports it; the menu opens on
// it only when menu_on_left_click asks for that.
TEST_P(TrayContract, LeftClickIsAPressThenARelease) {
  struct Case {
    const char* name;
    bool menu_on_left_click;
  };
  // The flag is part of the spec, so each pass needs a tray of its own.
  for (const Case c : {Case{"menu on left click off", false}, Case{"menu on left click on", true}}) {
    SCOPED_TRACE(c.name);
    auto spec = product_spec(calls_, picture_);
    spec.menu_on_left_click = c.menu_on_left_click;
    ASSERT_NO_FATAL_FAILURE(show(std::move(spec)));
    host_->click(Button::left);
    EXPECT_EQ(calls_.icon_events, (std::vector<Event>{click(Button::left, Event::ButtonState::pressed),
                                                      click(Button::left, Event::ButtonState::released)}));
    // With the flag on, the right side is false, so the list of open menus must not be empty; with
    // it off, it must be.
    EXPECT_EQ(visible_menus().empty(), !c.menu_on_left_click);
    EXPECT_TRUE(calls_.menu_events.empty());
    // Closes the menu the click may have opened and empties the record; otherwise the second pass
    // would find four events instead of two.
    hide();
  }
}

// The middle and the right button are reported as such, so that the icon handler can leave them
// alone; the right one opens the menu. Only the press is certain for the right button: on the XEmbed
// icon the menu it opens takes the pointer, and the release goes to the menu.
TEST_P(TrayContract, OtherButtonsAreReportedAsTheirOwn) {
  ASSERT_NO_FATAL_FAILURE(show(product_spec(calls_, picture_)));
  struct Case {
    const char* name;
    Button button;
    bool opens_menu;
  };
  for (const Case c : {Case{"middle", Button::middle, false}, Case{"right", Button::right, true}}) {
    SCOPED_TRACE(c.name);
    // Both cases share one tray, so the middle button's events have to go before the right button
    // is clicked.
    calls_.icon_events.clear();
    host_->click(c.button);
    ASSERT_FALSE(calls_.icon_events.empty());
    EXPECT_EQ(calls_.icon_events.front(), click(c.button, Event::ButtonState::pressed));
    // Covers the release too where one arrives, without requiring it.
    for (const auto& e : calls_.icon_events) {
      EXPECT_EQ(e.kind, Event::Kind::click);
      EXPECT_EQ(e.button, c.button);
    }
    EXPECT_EQ(!visible_menus().empty(), c.opens_menu);
    EXPECT_TRUE(calls_.menu_events.empty());
    close_menus();
  }
}

// The record is not cleared between the choices, so the second comparison also shows that each
// choice gave exactly one event.
TEST_P(TrayContract, MenuItemsReportTheirIds) {
  ASSERT_NO_FATAL_FAILURE(show(product_spec(calls_, picture_)));
  host_->choose(0);
  EXPECT_EQ(calls_.menu_events, std::vector<std::string>{"show"});
  host_->choose(1);
  EXPECT_EQ(calls_.menu_events, (std::vector<std::string>{"show", "quit"}));
}

TEST_P(TrayContract, ReleasingTheTrayRemovesTheIcon) {
  ASSERT_NO_FATAL_FAILURE(show(product_spec(calls_, picture_)));
  tray_.reset();
  host_->wait_gone();
}

// Calls make_tray() directly, as show() treats an error as a test failure.
TEST_P(TrayContract, RefusesWhatItCannotShow) {
  struct Case {
    const char* name;
    // Damages a valid spec in one place, so the expected message can have only that cause.
    std::function<void(shell::TraySpec&)> spoil;
    const char* message;
  };
  // One RGBA pixel is four bytes: 32 × 32 × 4 = 4096 bytes become 4092, while width and height
  // still say 32.
  const std::vector<uint8_t> short_picture(picture_.begin(), picture_.end() - 4);
  // The byte ff never occurs in UTF-8, and c3 opens a two-byte sequence that "(" cannot continue.
  // Entry 1 of the menu is "quit", the id the last message must name.
  const Case cases[] = {
      {"a pixel missing", [&](shell::TraySpec& s) { s.icon.rgba = short_picture; },
       "the tray icon's image is not width × height RGBA pixels"},
      {"no width", [](shell::TraySpec& s) { s.icon.width = 0; },
       "the tray icon's image is not width × height RGBA pixels"},
      {"a tooltip that is not UTF-8", [](shell::TraySpec& s) { s.tooltip = "Ostrel \xff"; },
       "the tray icon's tooltip is not UTF-8"},
      {"a label that is not UTF-8", [](shell::TraySpec& s) { s.menu[1].label = "\xc3("; },
       "the label of tray menu item quit is not UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto spec = product_spec(calls_, picture_);
    c.spoil(spec);
    const auto made = linux_desktop::make_tray(std::move(spec));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message(), c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(Sni, TrayContract, ::testing::Values(sni_back_end()), back_end_name);
INSTANTIATE_TEST_SUITE_P(XEmbed, TrayContract, ::testing::Values(xembed_back_end()), back_end_name);

}  // namespace

// Row by row from y = 0, four bytes a pixel. The largest index is 31, so red and green end at 248,
// blue at 124 + 62 + 1 = 187, and alpha falls to 255 - 31 - 93 = 131: nothing wraps in a byte. A
// larger kTestPictureSize would break that.
std::vector<uint8_t> test_picture_rgba() {
  std::vector<uint8_t> rgba;
  for (uint32_t y = 0; y < kTestPictureSize; ++y) {
    for (uint32_t x = 0; x < kTestPictureSize; ++x) {
      rgba.push_back(static_cast<uint8_t>(x * 8));
      rgba.push_back(static_cast<uint8_t>(y * 8));
      rgba.push_back(static_cast<uint8_t>(x * 4 + y * 2 + 1));
      rgba.push_back(static_cast<uint8_t>(255 - x - y * 3));
    }
  }
  return rgba;
}

// The callbacks hold `calls` by reference, so it must outlive the tray made from this spec. The
// menu id arrives as a view and is copied into a string, so the record stays valid after the
// callback returns.
shell::TraySpec product_spec(TrayCalls& calls, const std::vector<uint8_t>& rgba) {
  return shell::TraySpec{
      .id = "main",
      .icon = {.rgba = rgba, .width = kTestPictureSize, .height = kTestPictureSize},
      .tooltip = "Ostrel × Vantora",
      .menu = {{.id = "show", .label = "Показать окно"}, {.id = "quit", .label = "Выйти из приложения"}},
      .menu_on_left_click = false,
      .on_icon_event = [&calls](const shell::TrayIconEvent& e) { calls.icon_events.push_back(e); },
      .on_menu_event = [&calls](std::string_view id) { calls.menu_events.emplace_back(id); },
  };
}

}  // namespace qorv_vantora::testing
