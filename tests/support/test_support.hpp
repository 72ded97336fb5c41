#pragma once
// Shared fixtures of the tests: a temporary folder, a recording desktop, and captured log lines.

#include <spdlog/sinks/base_sink.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "engine/app_handle.hpp"

namespace qorv_vantora::testing {

// A fresh folder under the system's temporary directory, removed with its content at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, std::string_view content);
std::string read_file(const std::filesystem::path& path);

// Records notifications and events instead of showing them.
class RecordingAppHandle : public AppHandle {
 public:
  struct Notification {
    std::string title, body;
  };
  struct Event {
    std::string name, payload;
  };
  void notify(std::string_view title, std::string_view body) override;
  void emit(std::string_view event, std::string_view json_payload) override;
  std::vector<Notification> notifications() const;
  std::vector<Event> events() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Notification> notifications_;
  std::vector<Event> events_;
};

// Captures every log line ("<target> <level> <text>") while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::vector<std::string> lines() const;

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace qorv_vantora::testing
