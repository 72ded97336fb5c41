// "log": the program's logging outputs. The level filter (information and above) and standard
// output belong to the logging facade; this adds the per-user log file, kept under the state
// directory so that the data directory holds only what the program itself keeps there.

#include <cstdio>
#include <memory>
#include <string>

#include "build_info.hpp"
#include "core/file_io.hpp"
#include "core/log.hpp"
#include "core/log_targets.hpp"
#include "core/text.hpp"
#include "shell/linux/modules.hpp"
#include "shell/linux/modules_common.hpp"
#include "shell/linux/xdg_dirs.hpp"

namespace qorv_vantora::linux_desktop {
namespace {

constexpr std::string_view kLogFile = "qorv-vantora.log";

}  // namespace

Result<std::filesystem::path> log_directory() {
  auto state = xdg::state_home();
  if (!state) return std::unexpected(state.error());
  return *state / build_info::kIdentifier;
}

Status start_log_file() {
  auto dir = log_directory();
  if (!dir) return std::unexpected(dir.error());
  // Logs name the user's files.
  if (auto made = file_io::make_private_dirs(*dir, "logs directory"); !made) return made;
  return log::add_file(*dir / kLogFile);
}

std::unique_ptr<shell::Module> make_log_module() {
  if (auto started = start_log_file(); !started) {
    // Said once, here: standard output still gets every record.
    const std::string line = "logging to standard output only: " + text_of(started.error());
    std::fprintf(stderr, "qorv_vantora: %s\n", text::log_escaped(line).c_str());
    log::logger<log_target::kLog>()->warn("{}", line);
  }
  // Its one command is granted to no page: the program logs through the facade.
  return std::make_unique<modules::UnsupportedModule>("log");
}

}  // namespace qorv_vantora::linux_desktop
