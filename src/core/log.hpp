#pragma once
// Logging facade: one logger per target (the module path, e.g. "qorv_vantora_lib::watcher"), all
// writing through one shared set of outputs at level information and above. Standard output and
// the log file write each record as one line: the logged text's control characters and bytes that
// are not UTF-8 appear as \xNN (text::append_log_escaped), so no logged name or answer can forge a
// line or reach the terminal as a control sequence.

#include <spdlog/spdlog.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>

#include "core/error.hpp"

namespace qorv_vantora::log {

// The log file's bounds: before a record would take it past kFileBytes it is moved aside, and
// kFiles files are kept in all, the current one and the ones moved aside before it
// ("qorv-vantora.1.log" the newest of those).
inline constexpr size_t kFileBytes = 5 * 1024 * 1024;
inline constexpr size_t kFiles = 3;

// The logger for a target, created on first use. Each call looks it up under the registry's lock;
// code that logs uses logger<>() below.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// The logger for one of the named targets (log_target::), looked up on the first call only.
template <const std::string_view& Target>
const std::shared_ptr<spdlog::logger>& logger() {
  static const std::shared_ptr<spdlog::logger> found = get(Target);
  return found;
}

// Adds the per-user log file to the outputs (standard output is always one). The file is created
// with mode 0600, and an existing one is set to it. Fails with the reason when it cannot be
// opened; logging to the other outputs goes on.
Status add_file(const std::filesystem::path& file);

// Writes out whatever the outputs still hold.
void flush();

// Extra outputs, for tests that read what was logged. They keep their own formatter.
void add_sink(spdlog::sink_ptr sink);
void remove_sink(const spdlog::sink_ptr& sink);

}  // namespace qorv_vantora::log
