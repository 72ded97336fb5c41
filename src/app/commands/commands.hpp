#pragma once
// The ten commands the window calls, and the routines they share. Each takes the inputs the command
// table hands it, in the table's order: the application handle (`Host`), the shared state, then its
// named arguments. Command tasks also get their worker's stop token: quitting ends their waits.
// Nothing here writes JSON; the table does.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "engine/api_records.hpp"
#include "engine/app_handle.hpp"
#include "engine/credential_store.hpp"
#include "engine/fs_notifier.hpp"
#include "engine/pipeline.hpp"
#include "engine/state.hpp"

namespace qorv_vantora::app::commands {

// The start-at-login switch of the desktop.
struct Autostart {
  std::function<Status()> enable;
  std::function<Status()> disable;
  std::function<Result<bool>()> is_enabled;
};

// The application as the commands use it. Set up once at start; read-only afterwards, so any
// thread may use it.
struct Host {
  // The per-user application data folder, where the old token file lies.
  std::function<Result<std::filesystem::path>()> data_dir;
  std::shared_ptr<CredentialStore> credentials;
  Autostart autostart;
  // Where the watcher's notifications and events go.
  std::shared_ptr<AppHandle> app;
  // The backend, the client settings and the stability interval, for the commands and the watcher.
  watcher::Settings settings;
  FsNotifierFactory make_notifier;
};

// The answer of "poll_login".
struct PollResponse {
  std::string status;
};

// The answer of "get_status".
struct StatusResponse {
  std::optional<std::string> email;
  std::optional<std::string> vantora_parent_id;
  std::optional<std::string> vantora_parent_name;
  std::optional<std::string> watch_folder;
  std::string watcher_state;
  std::optional<std::string> current_file;
  std::optional<uint64_t> progress_pct;
  std::optional<UploadedRecord> last_uploaded;
  std::optional<std::string> last_error;
  bool autostart_enabled = false;
};

using SharedState = std::shared_ptr<state::AppState>;

// ---------------------------------------------------------------------------------------------
// Shared routines

// The data folder, or the reason it cannot be resolved.
Result<std::filesystem::path> app_data_dir(const Host& host);
// The text a failed command answers: the error's own message, without its causes.
std::string err(const Error& error);
// Milliseconds since the Unix epoch by the system clock; 0 before the epoch.
int64_t now_ms();
// A random version-4 UUID as 36 lower-case characters, from the system's secure random source.
std::string new_nonce();

// ---------------------------------------------------------------------------------------------
// Inline: run on the main thread, never touch the network or the state file.

StatusResponse get_status(const Host& host, const SharedState& state);
Status set_autostart(const Host& host, bool enabled);

// ---------------------------------------------------------------------------------------------
// Tasks: each call on its own worker.

Result<bool> has_jwt(const Host& host, const SharedState& state, std::stop_token stop);
Status request_login_link(const Host& host, const SharedState& state, std::string email, std::stop_token stop);
Result<PollResponse> poll_login(const Host& host, const SharedState& state, std::stop_token stop);
Status logout(const Host& host, const SharedState& state);

// Starts the watcher for the stored folder and token, stopping the one it replaces; does nothing
// when either is missing or the folder cannot be looked at. Never waits.
void start_watcher_if_ready(const Host& host, const SharedState& state);
// Takes the watcher task out of its slot and stops it, without waiting for it.
void stop_watcher(state::AppState& state);
Status set_watch_folder(const Host& host, const SharedState& state, std::string path);

Result<std::vector<api::UploadHistoryItem>> get_uploads(const Host& host, const SharedState& state,
                                                        std::stop_token stop);
Result<std::vector<api::VantoraFolder>> list_vantora_folders(const Host& host, const SharedState& state,
                                                            std::stop_token stop);
Status set_vantora_folder(const Host& host, const SharedState& state, std::string parent_id,
                          std::string parent_name, std::stop_token stop);

}  // namespace qorv_vantora::app::commands

QV_JSON_RECORD(qorv_vantora::app::commands::PollResponse, field("status", &R::status));
QV_JSON_RECORD(qorv_vantora::app::commands::StatusResponse, field("email", &R::email),
               field("vantora_parent_id", &R::vantora_parent_id),
               field("vantora_parent_name", &R::vantora_parent_name), field("watch_folder", &R::watch_folder),
               field("watcher_state", &R::watcher_state), field("current_file", &R::current_file),
               field("progress_pct", &R::progress_pct), field("last_uploaded", &R::last_uploaded),
               field("last_error", &R::last_error), field("autostart_enabled", &R::autostart_enabled));
