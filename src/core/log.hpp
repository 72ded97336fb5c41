#pragma once
// Logging facade: one logger per target (the module path, e.g. "qorv_vantora_lib::watcher"), all
// writing through one shared set of outputs at level information and above.

#include <spdlog/spdlog.h>

#include <filesystem>
#include <memory>
#include <string_view>

namespace qorv_vantora::log {

// The logger for a target, created on first use.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// Adds the per-user log file to the outputs (standard output is always one). Fails quietly: logging
// to the terminal still works when the file cannot be opened.
void add_file(const std::filesystem::path& file);

// Writes out whatever the outputs still hold.
void flush();

// Extra outputs, for tests that read what was logged.
void add_sink(spdlog::sink_ptr sink);
void remove_sink(const spdlog::sink_ptr& sink);

}  // namespace qorv_vantora::log
