#pragma once
// The new-file pipeline: one candidate video from its appearance to the platform and the history.

#include <time.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "core/error.hpp"
#include "core/http.hpp"
#include "core/queue.hpp"
#include "engine/app_handle.hpp"
#include "engine/state.hpp"

namespace qorv_vantora::watcher {

// Where the engine reaches the backend, and how often it looks at a growing file. The product uses
// the defaults; tests and the headless runner hand in their own backend and a shorter interval.
struct Settings {
  using Sleep = std::function<bool(std::chrono::milliseconds, std::stop_token)>;

  std::string api_base;
  http::Config http;
  std::chrono::milliseconds look_interval{5000};
  // How the stability wait sleeps between two looks: false when stopped meanwhile. Tests count looks.
  Sleep sleep = [](std::chrono::milliseconds d, std::stop_token stop) { return sleep_for(d, std::move(stop)); };

  static Settings product();
};

// Each unchanged look adds 5 s of stable time; 30 s make a file complete.
inline constexpr int kStableLooks = 30'000 / 5'000;

// A time after the epoch in whole milliseconds (the fraction dropped).
inline int64_t epoch_ms(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000; }

// A file's modification time in whole milliseconds since the epoch.
Result<int64_t> mtime_ms(const std::filesystem::path& path, uint64_t* size = nullptr);

// Waits until the file stopped changing, then opens, sends, closes and records one upload. Success
// also when this version is already in the history or in flight. A stop ends it with
// Error::stopped() at its current wait, leaving no record, except once the backend has been told
// that the upload is finished: that answer is awaited and recorded before the stop takes effect.
Status handle_new_file(AppHandle& app, const std::shared_ptr<state::AppState>& state,
                       const std::filesystem::path& path, const std::string& token, const Settings& settings,
                       std::stop_token stop);

}  // namespace qorv_vantora::watcher
