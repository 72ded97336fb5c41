#pragma once
// The log targets: each record's module path, by which tests and whoever reads the log file find the
// records of one part. Every layer takes its own from here (with log::logger<>()).

#include <string_view>

namespace qorv_vantora::log_target {

// The core and the engine.
inline constexpr std::string_view kTask = "qorv_vantora_lib::task";
inline constexpr std::string_view kHttp = "qorv_vantora_lib::http";
inline constexpr std::string_view kWatcher = "qorv_vantora_lib::watcher";
inline constexpr std::string_view kState = "qorv_vantora_lib::state";
inline constexpr std::string_view kAuth = "qorv_vantora_lib::auth";

// The desktop: the shell and the application on it.
inline constexpr std::string_view kApp = "qorv_vantora_lib::app";
inline constexpr std::string_view kWindow = "qorv_vantora_lib::window";
inline constexpr std::string_view kTray = "qorv_vantora_lib::tray";
inline constexpr std::string_view kProcess = "qorv_vantora_lib::process";
inline constexpr std::string_view kUpdater = "qorv_vantora_lib::updater";
// The log module's own: where the records go.
inline constexpr std::string_view kLog = "qorv_vantora_lib::log";

}  // namespace qorv_vantora::log_target
