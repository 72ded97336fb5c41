/*
 * Updates the shared watcher status and hands upload notifications to the app. Both set_state
 * overloads run one helper inside a single write callback, so readers see state, file and progress
 * change together.
 */
#include "engine/status.hpp"

namespace qorv_vantora::watcher {

namespace {

void write_state(WatcherInfo& w, std::string_view state, std::optional<std::string>& current_file,
                 std::optional<uint8_t> progress, std::optional<std::string>& last_error) {
  w.state = state;
  w.current_file = std::move(current_file);
  w.progress_pct = progress;
  // Without a new error the earlier one stays, so progress writes after a failure keep it until
  // last_error is reset elsewhere.
  if (last_error) w.last_error = std::move(last_error);
}

}  // namespace

void set_state(state::AppState& app, std::string_view state, std::optional<std::string> current_file,
               std::optional<uint8_t> progress, std::optional<std::string> last_error) {
  app.watcher.write([&](WatcherInfo& w) { write_state(w, state, current_file, progress, last_error); });
}

void set_state(state::AppState& app, const std::stop_token& stop, std::string_view state,
               std::optional<std::string> current_file, std::optional<uint8_t> progress,
               std::optional<std::string> last_error) {
  app.watcher.write([&](WatcherInfo& w) {
    // A stop requested just after this check does not undo the write, but the stopper's own status
    // write has to wait for the lock and so lands last.
    if (!stop.stop_requested()) write_state(w, state, current_file, progress, last_error);
  });
}

void notify_success(AppHandle& app, std::string_view title, std::string_view play_link) {
  app.notify(kSuccessTitle, std::string(title) + "\n" + std::string(play_link));
}

void notify_failure(AppHandle& app, std::string_view file, std::string_view error_text) {
  app.notify(kFailureTitle, std::string(file) + "\n" + std::string(error_text));
}

}  // namespace qorv_vantora::watcher
