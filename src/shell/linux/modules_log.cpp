// "log": the program's logging outputs. The level filter (information and above) and standard
// output belong to the logging facade; this adds the per-user log file, kept under the state
// directory so that the data directory holds only what the program itself keeps there.

#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string>

#include "build_info.hpp"
#include "core/file_io.hpp"
#include "core/log.hpp"
#include "shell/linux/modules.hpp"
#include "shell/linux/modules_common.hpp"
#include "shell/linux/xdg_dirs.hpp"

namespace qorv_vantora::linux_desktop {
namespace {

constexpr std::string_view kLogTarget = "qorv_vantora_lib::log";
constexpr std::string_view kLogFile = "qorv-vantora.log";

// Creates `dir` and its missing parents with mode 0700, as the XDG rules ask for the user's
// directories: logs name the user's files.
Status make_private_dirs(const std::filesystem::path& dir) {
  std::filesystem::path built;
  for (const auto& part : dir) {
    built /= part;
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) {
      return fail("cannot create the logs directory " + dir.string(), file_io::os_error_text(errno));
    }
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    return fail("cannot create the logs directory " + dir.string(), "a file of that name is in the way");
  }
  return {};
}

}  // namespace

Result<std::filesystem::path> log_directory() {
  auto state = xdg::state_home();
  if (!state) return std::unexpected(state.error());
  return *state / build_info::kIdentifier;
}

Status start_log_file() {
  auto dir = log_directory();
  if (!dir) return std::unexpected(dir.error());
  if (auto made = make_private_dirs(*dir); !made) return made;
  log::add_file(*dir / kLogFile);
  return {};
}

std::unique_ptr<shell::Module> make_log_module() {
  if (auto started = start_log_file(); !started) {
    // Standard output still gets every record.
    log::get(kLogTarget)
        ->warn("logging to standard output only: {}: {}", started.error().message(), started.error().cause());
  }
  // Its one command is granted to no page: the program logs through the facade.
  return std::make_unique<modules::UnsupportedModule>("log");
}

}  // namespace qorv_vantora::linux_desktop
