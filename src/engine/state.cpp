#include "engine/state.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "core/file_io.hpp"
#include "core/log.hpp"
#include "core/log_targets.hpp"
#include "core/text.hpp"

namespace qorv_vantora::state {
namespace fs = std::filesystem;

std::filesystem::path kept_aside_path(const fs::path& state_path) {
  fs::path p = state_path;
  p += ".bad";
  return p;
}

AppState::AppState(fs::path path, PersistedState initial, bool keep_existing_aside)
    : state_path(std::move(path)), persisted(std::move(initial)), keep_existing_aside_(keep_existing_aside) {}

std::shared_ptr<AppState> AppState::load(fs::path state_path) {
  std::optional<PersistedState> parsed;
  auto text = file_io::read_whole_file(state_path);
  if (text && text::is_valid_utf8(*text)) {
    if (auto p = json::from_json<PersistedState>(*text)) parsed = std::move(*p);
  }
  std::error_code ec;
  const bool present = fs::symlink_status(state_path, ec).type() != fs::file_type::not_found;
  const bool keep_aside = !parsed && present;
  PersistedState loaded = parsed ? std::move(*parsed) : PersistedState{};
  return std::shared_ptr<AppState>(new AppState(std::move(state_path), std::move(loaded), keep_aside));
}

Status AppState::save_persisted() {
  std::lock_guard save_lock(save_mutex_);
  const std::string text = persisted.read([](const PersistedState& p) { return json::to_json_pretty(p); });

  std::error_code ec;
  if (state_path.has_parent_path()) {
    fs::create_directories(state_path.parent_path(), ec);
    if (ec) return fail(file_io::os_error_text(ec.value()));
  }
  if (keep_existing_aside_) {
    const fs::path aside = kept_aside_path(state_path);
    if (std::rename(state_path.c_str(), aside.c_str()) != 0 && errno != ENOENT) {
      return file_io::os_fail(errno);
    }
    keep_existing_aside_ = false;
    log::logger<log_target::kState>()
        ->warn("{} could not be read; kept it as {} and started a new one", state_path.string(), aside.string());
  }
  fs::path temp = state_path;
  temp.replace_filename("state.json.tmp");
  return file_io::replace_file(state_path, temp, text);
}

}  // namespace qorv_vantora::state
