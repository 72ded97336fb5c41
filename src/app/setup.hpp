#pragma once
// The set-up step: run once on the main thread when the event loop has started, right after the
// window "main" was created. It loads the shared state and builds the tray icon; it contacts no
// backend, starts no watcher, and creates or writes no file.

#include <expected>
#include <string>

#include "app/app.hpp"

namespace qorv_vantora::app {

struct SetupFailure {
  std::string text;
  // An aborted set-up (no data folder, no icon) is reported with its text alone; a returned error
  // after "Failed to setup app: ".
  bool aborted = false;
};

// The tray menu's items, in order.
inline constexpr std::string_view kShowItem = "show";
inline constexpr std::string_view kQuitItem = "quit";
inline constexpr std::string_view kTrayIcon = "main";
inline constexpr std::string_view kTrayTooltip = "Ostrel × Vantora";

std::expected<void, SetupFailure> setup_app(App& app);

// The line standard error gets for a failed set-up.
std::string setup_failure_line(const SetupFailure& failure);

}  // namespace qorv_vantora::app
