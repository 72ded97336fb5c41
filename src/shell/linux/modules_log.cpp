// "log": the program's logging outputs. The level filter (information and above) and standard
// output belong to the logging facade; this adds the per-user log file, kept under the state
// directory so that the data directory holds only what the program itself keeps there.

#include <sys/stat.h>

#include <cerrno>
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

// Creates `dir` and its missing parents with mode 0700, as the XDG rules ask for the user's
// directories, and sets an existing `dir` to 0700: logs name the user's files. The parents that were
// there already are left as they are.
Status make_private_dirs(const std::filesystem::path& dir) {
  const auto refused = [&dir](std::string cause) {
    return fail("cannot create the logs directory " + dir.string(), std::move(cause));
  };
  std::filesystem::path built;
  for (const auto& part : dir) {
    built /= part;
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return refused(file_io::os_error_text(errno));
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return refused("a file of that name is in the way");
  // Not the user's, or not changeable: the logs do not go there.
  if (::chmod(dir.c_str(), 0700) != 0) {
    return file_io::os_fail(errno, "cannot make the logs directory " + dir.string() + " private");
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
  return log::add_file(*dir / kLogFile);
}

std::unique_ptr<shell::Module> make_log_module() {
  if (auto started = start_log_file(); !started) {
    // Said once, here: standard output still gets every record.
    const Error& why = started.error();
    const std::string line =
        "logging to standard output only: " + why.message() + (why.cause().empty() ? "" : ": " + why.cause());
    std::fprintf(stderr, "qorv_vantora: %s\n", text::log_escaped(line).c_str());
    log::logger<log_target::kLog>()->warn("{}", line);
  }
  // Its one command is granted to no page: the program logs through the facade.
  return std::make_unique<modules::UnsupportedModule>("log");
}

}  // namespace qorv_vantora::linux_desktop
