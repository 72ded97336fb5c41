#pragma once
// The desktop's side of a tray back end: what a panel shows of the icon and what a user does with
// it, each the way that back end's hosts do it. The behaviour suite (tray_contract.cpp) runs the
// same cases through both: the StatusNotifierItem against a test watcher on the bus, and the XEmbed
// icon in a real X11 tray (trayer on Xvfb) clicked with xdotool.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/tray.hpp"
#include "tray/gtk_test_support.hpp"

namespace qorv_vantora::testing {

// What the tray's callbacks received.
struct TrayCalls {
  std::vector<shell::TrayIconEvent> icon_events;
  std::vector<std::string> menu_events;
};

class TrayHost {
 public:
  virtual ~TrayHost() = default;
  // Waits until the desktop shows the icon.
  virtual void wait_shown() = 0;
  // Waits until the desktop no longer shows it.
  virtual void wait_gone() = 0;
  virtual std::string tooltip() = 0;
  // The menu as the desktop lists it.
  virtual std::vector<ShownItem> menu() = 0;
  // One click of a button on the icon; returns once the tray has handled it.
  virtual void click(shell::TrayIconEvent::Button button) = 0;
  // Chooses the menu's item at `index` the way this desktop does; returns once the tray has
  // reported a menu event.
  virtual void choose(size_t index) = 0;
};

struct BackEnd {
  std::string name;
  std::function<std::unique_ptr<TrayHost>(const TrayCalls&)> make_host;
};

inline std::string back_end_name(const ::testing::TestParamInfo<BackEnd>& info) {
  return info.param.name;
}

BackEnd sni_back_end();
BackEnd xembed_back_end();

// A 32 × 32 RGBA picture whose every pixel and channel differ: x in red, y in green, both in blue,
// and an alpha that is neither 0 nor 255 for most pixels.
std::vector<uint8_t> test_picture_rgba();
inline constexpr uint32_t kTestPictureSize = 32;

// The tray as the application builds it, with callbacks that record into `calls`.
shell::TraySpec product_spec(TrayCalls& calls, const std::vector<uint8_t>& rgba);

}  // namespace qorv_vantora::testing
