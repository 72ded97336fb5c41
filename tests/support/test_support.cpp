/*
 * Gives the tests their temporary folder, plain file helpers and recorders for notifications,
 * events and log lines. The recorders append under a mutex and hand out copies, so a test can read
 * them while other threads still write. LogCapture registers its sink with the logger when made
 * and takes it out when destroyed.
 */
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "core/log.hpp"

namespace qorv_vantora::testing {

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "qv-test-XXXXXX").string();
  // mkdtemp() replaces the six X's in place, so templ holds the real path afterwards.
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  // Errors go to ec throughout, since an exception leaving a destructor would end the process.
  std::error_code ec;
  // Tests may take permissions away; give them back so the tree can be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // A folder is reached before the iterator enters it, so the rights come back in time to list
    // it.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string read_file(const std::filesystem::path& path) {
  // A file that can't be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void RecordingAppHandle::notify(std::string_view title, std::string_view body) {
  std::lock_guard lock(mutex_);
  notifications_.push_back({std::string(title), std::string(body)});
}

void RecordingAppHandle::emit(std::string_view event, std::string_view json_payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(event), std::string(json_payload)});
}

std::vector<RecordingAppHandle::Notification> RecordingAppHandle::notifications() const {
  std::lock_guard lock(mutex_);
  return notifications_;
}

std::vector<RecordingAppHandle::Event> RecordingAppHandle::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // base_sink calls this with mutex_ held, so it must not be locked again here. The message's
    // text is copied because it is only borrowed for the call.
    lines_.push_back(std::string(msg.logger_name.data(), msg.logger_name.size()) + " " +
                     std::string(spdlog::level::to_string_view(msg.level).data()) + " " +
                     std::string(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) { log::add_sink(sink_); }
LogCapture::~LogCapture() { log::remove_sink(sink_); }
std::vector<std::string> LogCapture::lines() const { return sink_->lines(); }

}  // namespace qorv_vantora::testing
