#include "engine/pipeline.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>

#include "build_info.hpp"
#include "core/file_io.hpp"
#include "core/log.hpp"
#include "core/log_targets.hpp"
#include "core/text.hpp"
#include "engine/api.hpp"
#include "engine/classify.hpp"
#include "engine/names.hpp"
#include "engine/status.hpp"
#include "engine/uploader.hpp"

namespace qorv_vantora::watcher {
namespace {

namespace fs = std::filesystem;

struct Observation {
  uint64_t size = 0;
  int64_t mtime_ms = 0;
  friend bool operator==(const Observation&, const Observation&) = default;
};

Result<Observation> observe(const fs::path& path) {
  Observation o;
  auto t = mtime_ms(path, &o.size);
  if (!t) return std::unexpected(t.error());
  o.mtime_ms = *t;
  return o;
}

// Holds a file key in the in-flight set and frees it however the pipeline ends.
class Guard {
 public:
  Guard(std::shared_ptr<state::AppState> state, std::string key) : state_(std::move(state)), key_(std::move(key)) {}
  ~Guard() {
    state_->in_flight.write([&](std::set<std::string>& keys) { keys.erase(key_); });
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  std::shared_ptr<state::AppState> state_;
  std::string key_;
};

uint8_t percent(uint64_t offset, uint64_t total) {
  const double pct = static_cast<double>(offset) / static_cast<double>(total) * 100.0;
  if (!(pct > 0)) return 0;  // also NaN
  return pct >= 255 ? 255 : static_cast<uint8_t>(pct);
}

int64_t now_ms() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ms < 0 ? 0 : static_cast<int64_t>(ms);
}

}  // namespace

Settings Settings::product() {
  return Settings{std::string(build_info::kApiBase), api::http_config(), std::chrono::milliseconds(5000)};
}

Result<int64_t> mtime_ms(const fs::path& path, uint64_t* size) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return file_io::os_fail(errno);
  if (st.st_mtim.tv_sec < 0) return fail("modification time lies before the Unix epoch");
  if (size) *size = static_cast<uint64_t>(st.st_size);
  return epoch_ms(st.st_mtim);
}

Status handle_new_file(AppHandle& app, const std::shared_ptr<state::AppState>& state, const fs::path& path,
                       const std::string& token, const Settings& settings, std::stop_token stop) {
  // Wait until size and time have stayed the same for six looks in a row; the first look is at once.
  Observation previous;
  for (int stable = 0; stable < kStableLooks;) {
    auto seen = observe(path);
    if (!seen) return std::unexpected(seen.error());
    if (*seen == previous) {
      if (++stable >= kStableLooks) break;
    } else {
      stable = 0;
      previous = *seen;
    }
    if (!settings.sleep(settings.look_interval, stop)) return stopped();
  }

  // The version as it is now names it; skip it if it was sent before or is being sent.
  auto current = observe(path);
  if (!current) return std::unexpected(current.error());
  const std::string key = file_key(path, current->size, current->mtime_ms);
  if (state->persisted.read([&](const PersistedState& p) { return p.uploaded.contains(key); })) return {};
  const bool claimed = state->in_flight.write([&](std::set<std::string>& keys) { return keys.insert(key).second; });
  if (!claimed) {
    log::logger<log_target::kWatcher>()->info("skip duplicate (already uploading): {}", path.string());
    return {};
  }
  Guard guard(state, key);

  // Open the upload at the backend and send the bytes.
  const std::string title = title_for(path);
  set_state(*state, stop, watcher_state::kUploading, title, 0);
  const http::Client client(settings.http);
  auto init = api::upload_init(client, settings.api_base, token, filename_of(path), current->size,
                               current->mtime_ms, stop);
  if (!init) return std::unexpected(init.error());
  auto progress = [state, title, stop](uint64_t offset, uint64_t total) {
    set_state(*state, stop, watcher_state::kUploading, title, percent(offset, total));
  };
  if (auto sent = uploader::tus_upload(client, init->endpoint, path, current->size, progress, stop); !sent) {
    return sent;
  }

  // Tell the backend the upload is finished. Once this request is out, a stop no longer abandons it:
  // the backend would hold a finished video that the history does not know, and the next pass would
  // send the same version again. It ends within the client's own time limit.
  if (stop.stop_requested()) return stopped();
  auto done = api::upload_done(client, settings.api_base, token, init->videoId, title, std::stop_token{});
  if (!done) return stop.stop_requested() ? stopped() : std::unexpected(done.error());

  // Record it in the history and in "state.json".
  const UploadedRecord record{text::utf8_lossy(path.native()), current->size, current->mtime_ms, init->videoId,
                              done->playLink, title, now_ms()};
  state->persisted.write([&](PersistedState& p) { p.uploaded.insert_or_assign(key, record); });
  (void)state->save_persisted();  // the upload counts as done; a later save writes the entry again

  // A stop that came meanwhile hands the status to whoever stopped the task (sign-out resets it);
  // looked at under the status's lock, so that a reset made after the stop is never overwritten.
  const bool shown = state->watcher.write([&](WatcherInfo& w) {
    if (stop.stop_requested()) return false;
    w.state = watcher_state::kWatching;
    w.current_file.reset();
    w.progress_pct.reset();
    w.last_uploaded = record;
    w.last_error.reset();
    return true;
  });
  if (!shown) return stopped();
  notify_success(app, title, done->playLink);
  app.emit("upload:done", json::to_json(record));
  return {};
}

}  // namespace qorv_vantora::watcher
