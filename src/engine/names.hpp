#pragma once
// Names that other parts of the system and the window rely on: log targets and watcher states.

#include <string_view>

namespace qorv_vantora {

namespace log_target {
inline constexpr std::string_view kWatcher = "qorv_vantora_lib::watcher";
inline constexpr std::string_view kState = "qorv_vantora_lib::state";
inline constexpr std::string_view kAuth = "qorv_vantora_lib::auth";
}  // namespace log_target

// The values of WatcherInfo::state; no other is ever written.
namespace watcher_state {
inline constexpr std::string_view kIdle = "idle";
inline constexpr std::string_view kScanning = "scanning";
inline constexpr std::string_view kWatching = "watching";
inline constexpr std::string_view kUploading = "uploading";
inline constexpr std::string_view kError = "error";
}  // namespace watcher_state

}  // namespace qorv_vantora
