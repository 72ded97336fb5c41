// The XEmbed icon in a real X11 tray (trayer on the wrapper's Xvfb): found on the screen with
// xdotool and clicked there with real pointer events.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/linux/tray.hpp"
#include "tray/tray_host.hpp"

namespace qorv_vantora::testing {
namespace {

using Event = shell::TrayIconEvent;
using Button = Event::Button;

// The icon window's class name is the tray icon's id.
constexpr const char* kIconClass = "^main$";

const char* x_button(Button button) {
  return button == Button::left ? "1" : button == Button::middle ? "2" : "3";
}

// xdotool, run again when a window it looked at vanished under it, which it reports as an X error:
// the tray destroys windows of its own while it settles after an icon comes or goes.
CommandResult xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  CommandResult result;
  for (int attempt = 0; attempt < 5; ++attempt) {
    result = run(args);
    if (result.err.find("X Error") == std::string::npos) break;
  }
  return result;
}

size_t releases(const TrayCalls& calls, Button button) {
  return std::ranges::count_if(calls.icon_events, [&](const Event& e) {
    return e.kind == Event::Kind::click && e.button == button && e.state == Event::ButtonState::released;
  });
}

class XembedHost final : public TrayHost {
 public:
  explicit XembedHost(const TrayCalls& calls) : calls_(calls) {
    EXPECT_NE(std::getenv("QV_XEMBED_TRAY"), nullptr)
        << "no X11 tray: run this through tests/support/with-desktop-bus.sh --xembed-tray";
  }

  void wait_shown() override {
    const auto found = xdotool({"search", "--sync", "--onlyvisible", "--classname", kIconClass});
    ASSERT_EQ(found.status, 0) << "the icon did not appear in the tray: " << found.err;
    window_ = found.out.substr(0, found.out.find('\n'));
    const auto geometry = xdotool({"getwindowgeometry", "--shell", window_});
    ASSERT_EQ(geometry.status, 0) << geometry.err;
    std::istringstream lines(geometry.out);
    int width = 0;
    int height = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("WIDTH=")) width = std::atoi(line.c_str() + 6);
      if (line.starts_with("HEIGHT=")) height = std::atoi(line.c_str() + 7);
    }
    ASSERT_GT(width, 0) << geometry.out;
    centre_ = {std::to_string(width / 2), std::to_string(height / 2)};
  }

  void wait_gone() override {
    // The icon's window is ours: once the X server has our requests, it is gone or it never will be.
    gdk_display_sync(gdk_display_get_default());
    const auto found = xdotool({"search", "--onlyvisible", "--classname", kIconClass});
    EXPECT_NE(found.status, 0) << "the icon is still in the tray: " << found.out;
  }

  std::string tooltip() override {
    // Off the icon and back: a pointer that rests on the icon already would send no motion.
    EXPECT_EQ(
        xdotool({"mousemove", "0", "0", "mousemove", "--window", window_, centre_.first, centre_.second})
            .status,
        0);
    std::string text;
    EXPECT_TRUE(spin_until([&] { return !(text = visible_tooltip()).empty(); })) << "no tooltip appeared";
    return text;
  }

  std::vector<ShownItem> menu() override {
    click(Button::right);
    const auto menus = visible_menus();
    if (menus.empty()) return {};
    auto items = items_of(menus.front());
    close_menus();
    return items;
  }

  void click(Button button) override {
    const size_t before = releases(calls_, button);
    ASSERT_EQ(click_icon({x_button(button)}).status, 0);
    // The right button's press opens the menu, which takes the release.
    const bool handled = spin_until([&] {
      return button == Button::right ? !visible_menus().empty() : releases(calls_, button) > before;
    });
    ASSERT_TRUE(handled) << "the icon did not handle the click of button " << x_button(button);
  }

  void choose(size_t index) override {
    ASSERT_NO_FATAL_FAILURE(click(Button::right));
    const auto items = item_widgets(visible_menus().front());
    ASSERT_LT(index, items.size());
    const size_t before = calls_.menu_events.size();
    const ScreenPoint p = centre_on_screen(items[index]);
    ASSERT_EQ(xdotool({"mousemove", std::to_string(p.x), std::to_string(p.y), "click", "1"}).status, 0);
    ASSERT_TRUE(spin_until([&] { return calls_.menu_events.size() > before; })) << "no menu event";
  }

  // Moves the pointer onto the icon, where the tray has it now, and clicks there. The X server
  // handles one client's requests in order, so the click lands where the pointer went.
  CommandResult click_icon(const std::vector<std::string>& click_args) {
    std::vector<std::string> args{"mousemove", "--window", window_, centre_.first, centre_.second, "click"};
    args.insert(args.end(), click_args.begin(), click_args.end());
    return xdotool(args);
  }

 private:
  const TrayCalls& calls_;
  std::string window_;
  std::pair<std::string, std::string> centre_;  // in the icon's window
};

// What only the XEmbed icon shows: the double click that X reports, and the menu on the screen.
class XEmbedIcon : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = std::make_unique<XembedHost>(calls_);
    auto made = linux_desktop::make_tray(product_spec(calls_, picture_));
    ASSERT_TRUE(made) << made.error().message() << ": " << made.error().cause();
    tray_ = std::move(*made);
    host_->wait_shown();
  }
  void TearDown() override {
    close_menus();
    if (tray_) {
      tray_.reset();
      host_->wait_gone();
    }
  }

  TrayCalls calls_;
  const std::vector<uint8_t> picture_ = test_picture_rgba();
  std::unique_ptr<XembedHost> host_;
  std::unique_ptr<shell::Tray> tray_;
};

Event left(Event::Kind kind, Event::ButtonState state) {
  return Event{.kind = kind, .button = Button::left, .state = state, .icon_id = "main"};
}

// The second press of a quick pair is followed by a double-click event; every release is reported,
// so the handler sees the same released left click twice.
TEST_F(XEmbedIcon, DoubleClickFollowsTheSecondPress) {
  ASSERT_EQ(host_->click_icon({"--repeat", "2", "--delay", "50", "1"}).status, 0);
  ASSERT_TRUE(spin_until([&] { return releases(calls_, Button::left) == 2; }));
  using enum Event::ButtonState;
  EXPECT_EQ(calls_.icon_events,
            (std::vector<Event>{left(Event::Kind::click, pressed), left(Event::Kind::click, released),
                                left(Event::Kind::click, pressed), left(Event::Kind::double_click, pressed),
                                left(Event::Kind::click, released)}));
  EXPECT_TRUE(visible_menus().empty());
}

// A picture of the tray with its menu open, kept in the build tree for review.
TEST_F(XEmbedIcon, ScreenshotOfTheMenu) {
  host_->click(Button::right);
  const auto menus = visible_menus();
  ASSERT_EQ(menus.size(), 1u);
  ASSERT_TRUE(wait_painted(gtk_widget_get_toplevel(GTK_WIDGET(menus[0])))) << "the menu was not painted";
  const std::filesystem::path dir = QV_TRAY_ARTIFACTS;
  std::filesystem::create_directories(dir);
  const auto file = dir / "tray-menu.png";
  std::filesystem::remove(file);
  ASSERT_EQ(run({"import", "-window", "root", file.string()}).status, 0);
  std::ifstream png(file, std::ios::binary);
  char signature[8] = {};
  png.read(signature, sizeof signature);
  EXPECT_EQ(std::string_view(signature, sizeof signature), std::string_view("\x89PNG\r\n\x1a\n", 8));
}

}  // namespace

BackEnd xembed_back_end() {
  return {"xembed", [](const TrayCalls& calls) { return std::make_unique<XembedHost>(calls); }};
}

}  // namespace qorv_vantora::testing
