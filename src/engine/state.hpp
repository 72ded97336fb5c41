#pragma once
// The one shared state of the process and its file "state.json".

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/error.hpp"
#include "core/json.hpp"
#include "engine/names.hpp"
#include "engine/rw_locked.hpp"
#include "engine/watcher_lifecycle.hpp"

namespace qorv_vantora {

// One uploaded version of one file.
struct UploadedRecord {
  std::string path;
  uint64_t size = 0;
  int64_t mtime_ms = 0;
  std::string video_id;
  std::string play_link;
  std::string title;
  int64_t uploaded_at_ms = 0;

  friend bool operator==(const UploadedRecord&, const UploadedRecord&) = default;
};

// The content of "state.json". The history is keyed by file key.
struct PersistedState {
  std::optional<std::string> watch_folder;
  std::map<std::string, UploadedRecord> uploaded;
  std::optional<int64_t> activated_at_ms;

  friend bool operator==(const PersistedState&, const PersistedState&) = default;
};

// A pending e-mailed sign-in.
struct LoginState {
  std::optional<std::string> nonce;
  std::optional<std::string> email;
};

// The watcher's live status. `state` is one of the watcher_state names (engine/names.hpp).
struct WatcherInfo {
  std::string state{watcher_state::kIdle};
  std::optional<std::string> current_file;
  std::optional<uint8_t> progress_pct;
  std::optional<UploadedRecord> last_uploaded;
  std::optional<std::string> last_error;
};

namespace state {

class AppState {
 public:
  // Never fails: an absent, unreadable or invalid file gives the defaults. Logs and writes nothing.
  static std::shared_ptr<AppState> load(std::filesystem::path state_path);

  // Writes the current PersistedState to state_path, whole and crash-safe. One save at a time.
  Status save_persisted();

  const std::filesystem::path state_path;
  RwLocked<PersistedState> persisted;
  RwLocked<LoginState> login;
  RwLocked<WatcherInfo> watcher;
  RwLocked<std::optional<std::string>> jwt;
  RwLocked<std::optional<std::string>> email;
  RwLocked<std::optional<std::string>> vantora_parent_id;
  RwLocked<std::optional<std::string>> vantora_parent_name;
  // Started and stopped only through its lifecycle, which owns the handle and orders the two.
  watcher::Lifecycle watcher_task;
  RwLocked<std::set<std::string>> in_flight;

 private:
  AppState(std::filesystem::path path, PersistedState persisted, bool keep_existing_aside);

  std::mutex save_mutex_;
  // "state.json" existed but could not be loaded: the first save moves it aside instead of
  // overwriting it, so a damaged or foreign file never silently destroys a history. Guarded by
  // save_mutex_.
  bool keep_existing_aside_;
};

// Sets an existing state file to be the user's alone (0600), as every save writes it; an absent one
// is left absent.
Status make_private(const std::filesystem::path& state_path);

// Name under which an unloadable "state.json" is kept by the first save.
std::filesystem::path kept_aside_path(const std::filesystem::path& state_path);

}  // namespace state
}  // namespace qorv_vantora

QV_JSON_RECORD(qorv_vantora::UploadedRecord, field("path", &R::path), field("size", &R::size),
               field("mtime_ms", &R::mtime_ms), field("video_id", &R::video_id), field("play_link", &R::play_link),
               field("title", &R::title), field("uploaded_at_ms", &R::uploaded_at_ms));
QV_JSON_RECORD(qorv_vantora::PersistedState, field("watch_folder", &R::watch_folder), field("uploaded", &R::uploaded),
               field("activated_at_ms", &R::activated_at_ms));
