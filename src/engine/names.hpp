#pragma once
// Names that other parts of the system and the window rely on: the watcher states. The log targets
// are in core/log_targets.hpp.

#include <string_view>

namespace qorv_vantora {

// The values of WatcherInfo::state; no other is ever written.
namespace watcher_state {
inline constexpr std::string_view kIdle = "idle";
inline constexpr std::string_view kScanning = "scanning";
inline constexpr std::string_view kWatching = "watching";
inline constexpr std::string_view kUploading = "uploading";
inline constexpr std::string_view kError = "error";
}  // namespace watcher_state

}  // namespace qorv_vantora
