#include "desktop/desktop_env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>

#include "support/test_support.hpp"

namespace qorv_vantora::testing {
namespace fs = std::filesystem;

std::string wrapper_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) {
    ADD_FAILURE() << name << " is not set: run this test through tests/support/with-desktop-bus.sh";
    return {};
  }
  return value;
}

NotificationLog::NotificationLog() : path_(wrapper_env("QV_NOTIFY_LOG")) {
  std::error_code ec;
  start_ = static_cast<size_t>(fs::file_size(path_, ec));
  if (ec) start_ = 0;
}

std::vector<std::string> NotificationLog::notify_calls() const {
  // Each record starts with a "<seconds>.<millis> " time stamp; lines without one continue a record.
  static const std::regex record_start(R"(^\d+\.\d{3} )");
  std::string text = read_file(path_);
  text.erase(0, std::min(start_, text.size()));
  std::vector<std::string> records;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, record_start) || records.empty()) {
      records.push_back(line);
    } else {
      records.back() += "\n" + line;
    }
  }
  std::vector<std::string> calls;
  for (auto& r : records) {
    if (r.find(" Notify ") != std::string::npos) calls.push_back(std::move(r));
  }
  return calls;
}

std::vector<fs::path> files_containing(const fs::path& root, std::string_view needle) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    if (read_file(it->path()).find(needle) != std::string::npos) found.push_back(it->path());
  }
  return found;
}

}  // namespace qorv_vantora::testing
