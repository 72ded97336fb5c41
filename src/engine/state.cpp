/*
 * Loads the state from a JSON file and writes it back. Loading notes in a flag whether a file is
 * there that it could not use, and the first save acts on that flag before replacing the file.
 * Each save turns the state into text under its read lock and does the disk work after releasing
 * it.
 */
#include "engine/state.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "core/file_io.hpp"
#include "core/log.hpp"
#include "core/log_targets.hpp"
#include "core/text.hpp"

namespace qorv_vantora::state {
namespace fs = std::filesystem;

namespace {

// The history names the user's files and holds links to videos that may be unlisted.
constexpr mode_t kStateFileMode = 0600;

}  // namespace

Status make_private(const fs::path& state_path) {
  if (::chmod(state_path.c_str(), kStateFileMode) != 0 && errno != ENOENT) {
    return file_io::os_fail(errno, "cannot make " + state_path.string() + " private");
  }
  return {};
}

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
  // symlink_status does not follow links, so a dangling link counts as present. So does a path
  // whose check fails for a reason other than absence, since the type is then not not_found.
  const bool present = fs::symlink_status(state_path, ec).type() != fs::file_type::not_found;
  const bool keep_aside = !parsed && present;
  PersistedState loaded = parsed ? std::move(*parsed) : PersistedState{};
  return std::shared_ptr<AppState>(new AppState(std::move(state_path), std::move(loaded), keep_aside));
}

Status AppState::save_persisted() {
  std::lock_guard save_lock(save_mutex_);
  // Taken while save_mutex_ is held, so an older snapshot cannot land after a newer one. Never
  // save from inside a persisted callback: that lock is not recursive.
  const std::string text = persisted.read([](const PersistedState& p) { return json::to_json_pretty(p); });

  if (state_path.has_parent_path()) {
    if (auto made = file_io::create_private_dirs(state_path.parent_path()); !made) return made;
  }
  if (keep_existing_aside_) {
    const fs::path aside = kept_aside_path(state_path);
    if (std::rename(state_path.c_str(), aside.c_str()) != 0 && errno != ENOENT) {
      return file_io::os_fail(errno);
    }
    // Reached once the rename worked or found no file. Any other failure returns above with the
    // flag still set, so the next save tries the move again before overwriting.
    keep_existing_aside_ = false;
    log::logger<log_target::kState>()->warn("{} could not be read; kept it as {} and started a new one",
                                            state_path.string(), aside.string());
  }
  fs::path temp = state_path;
  temp.replace_filename("state.json.tmp");
  return file_io::replace_file(state_path, temp, text, kStateFileMode);
}

}  // namespace qorv_vantora::state
