#include "shell/linux/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "build_info.hpp"
#include "core/file_io.hpp"
#include "shell/linux/app_activation.hpp"
#include "shell/linux/xdg_dirs.hpp"

namespace qorv_vantora::linux_desktop {

Result<std::filesystem::path> instance_lock_file() {
  const std::string name = std::string(build_info::kIdentifier) + ".lock";
  if (auto runtime = xdg::runtime_dir()) return *runtime / name;
  // No runtime directory (a session without one, a plain ssh login): the data directory's parent
  // is the user's own too. The shared /tmp is not: anyone could take the name there first.
  auto data = xdg::data_home();
  if (!data) return std::unexpected(data.error());
  std::error_code ec;
  std::filesystem::create_directories(*data, ec);
  if (ec) return fail("cannot create " + data->string(), file_io::os_error_text(ec.value()));
  return *data / name;
}

Result<std::optional<InstanceLock>> try_lock_instance(const std::filesystem::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return file_io::os_fail(errno, "cannot open the instance lock " + file.string());
  // flock, not fcntl locks: it belongs to this open file, so it is neither shared with nor lost by
  // other descriptors of the same file in this process.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::nullopt;
    return file_io::os_fail(errno, "cannot lock the instance lock " + file.string());
  }
  return InstanceLock(std::move(fd));
}

void ensure_single_instance() {
  auto file = instance_lock_file();
  auto lock =
      file ? try_lock_instance(*file) : Result<std::optional<InstanceLock>>(std::unexpected(file.error()));
  if (!lock) {
    std::fprintf(stderr, "qorv_vantora: cannot make sure that no other instance runs: %s: %s\n",
                 lock.error().message().c_str(), lock.error().cause().c_str());
    return;
  }
  if (!*lock) {
    // The running one shows its window where no tray icon is the way back to it.
    const auto asked = activate_running_instance(build_info::kIdentifier, launch_ids_from_environment());
    if (asked) {
      std::fprintf(stderr, "qorv_vantora: already running for this user; this launch ends\n");
    } else {
      std::fprintf(
          stderr,
          "qorv_vantora: already running for this user; this launch ends without reaching it: %s: %s\n",
          asked.error().message().c_str(), asked.error().cause().c_str());
    }
    std::exit(0);
  }
  // Held until the process ends.
  static InstanceLock held(std::move(**lock));
}

}  // namespace qorv_vantora::linux_desktop
