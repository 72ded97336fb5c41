#pragma once
// The watcher's live status writes and the upload notifications.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "engine/app_handle.hpp"
#include "engine/state.hpp"

namespace qorv_vantora::watcher {

inline constexpr std::string_view kSuccessTitle = "✅ Загружено в Vantora";
inline constexpr std::string_view kFailureTitle = "❌ Ошибка загрузки";

// Replaces state, current file and progress; replaces the last error only when one is given; never
// touches the last uploaded record.
void set_state(state::AppState& app, std::string_view state, std::optional<std::string> current_file,
               std::optional<uint8_t> progress, std::optional<std::string> last_error = std::nullopt);

// The same from a watcher task: once `stop` is requested it writes nothing. The check is made under
// the status's lock, so a stopped task never overwrites what its stopper wrote after the stop (the
// idle status of a sign-out).
void set_state(state::AppState& app, const std::stop_token& stop, std::string_view state,
               std::optional<std::string> current_file, std::optional<uint8_t> progress,
               std::optional<std::string> last_error = std::nullopt);

void notify_success(AppHandle& app, std::string_view title, std::string_view play_link);
void notify_failure(AppHandle& app, std::string_view file, std::string_view error_text);

}  // namespace qorv_vantora::watcher
