/*
 * Puts a downloaded update in the executable's place. The gzip data is read through a mapping and
 * unpacked into a temporary file in the same folder, while the first bytes are kept aside for the
 * program header check. Permissions and flushing come next, then a name if the file has none yet,
 * and last the rename over the executable, so a failure before that step leaves the old program in
 * place.
 */
#include "shell/linux/update_install.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/file_io.hpp"
#include "core/unique_fd.hpp"
#include "shell/linux/program_header.hpp"
#include "shell/linux/update_file.hpp"
#include "shell/update_gzip.hpp"

namespace qorv_vantora::linux_desktop {
namespace {

namespace fs = std::filesystem;

// ".<name>.update-<random>" beside the executable.
fs::path temporary_name(const fs::path& executable) {
  uint64_t random = 0;
  if (::getrandom(&random, sizeof random, 0) != sizeof random) random ^= static_cast<uint64_t>(::getpid());
  // 64 bits need at most 16 hex digits. to_chars writes no terminating NUL, so the text is taken
  // up to `end`: 255 gives "ff".
  char hex[17];
  const auto [end, ec] = std::to_chars(hex, hex + 16, random, 16);
  return executable.parent_path() /
         ("." + executable.filename().string() + ".update-" + std::string(hex, end));
}

}  // namespace

Status check_install_folder(const fs::path& executable) {
  const fs::path dir = executable.parent_path();
  // The probe file has no name, so it vanishes when the descriptor closes at the end of this
  // statement.
  if (UniqueFd probe(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600)); probe) return {};
  int err = errno;
  if (no_unnamed_files(err)) {
    if (::access(dir.c_str(), W_OK | X_OK) == 0) return {};
    // Takes the reason from access(), so that the test below sees a missing permission and not the
    // lack of unnamed files.
    err = errno;
  }
  if (err == EACCES || err == EPERM || err == EROFS) {
    return file_io::os_fail(
        err, "cannot install the update: the program's folder " + dir.string() +
                 " is not writable (a program installed by the system's package manager is updated "
                 "through it)");
  }
  return file_io::os_fail(err, "cannot install the update in " + dir.string());
}

Status install_executable(const fs::path& executable, int update_fd) {
  const fs::path dir = executable.parent_path();
  const std::string os_failure = "cannot install the update in " + dir.string();
  const auto os_failed = [&](int err) { return file_io::os_fail(err, os_failure); };
  auto packed = FileMapping::of(update_fd);
  if (!packed) return fail("cannot read the update's download", packed.error().message());
  // What the next start runs must be a program like the one that runs now.
  const auto running = running_program_header();
  if (!running) return fail("cannot install the update", text_of(running.error()));
  struct stat st {};
  // Keeps only the permission bits: 0104755 becomes 0755, without set-user-ID. 0755 also serves
  // when the executable cannot be read by stat.
  const mode_t mode = ::stat(executable.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0755;

  // Unnamed until it is whole: a process that ends meanwhile leaves nothing.
  auto opened =
      open_temporary_file(dir, "." + executable.filename().string() + ".update-", O_WRONLY, 0700, os_failure);
  if (!opened) return std::unexpected(opened.error());
  UniqueFd out = std::move(opened->fd);
  std::optional<fs::path> named = std::move(opened->name);
  // Removes the temporary file if it has a name; an unnamed one goes with its descriptor. Callers
  // build the error first, before unlink can change errno.
  const auto failed = [&](Error e) {
    if (named) ::unlink(named->c_str());
    return std::unexpected(std::move(e));
  };
  std::vector<uint8_t> head;  // the unpacked file's start, for the check
  Status unpacked = shell::gunzip(packed->bytes(), [&](std::span<const char> block) -> Status {
    // `head` never grows past kProgramHeaderBytes, so the subtraction cannot wrap; once it is
    // full, `wanted` is 0 and blocks only go to the file.
    const size_t wanted = std::min(kProgramHeaderBytes - head.size(), block.size());
    head.insert(head.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(wanted));
    if (auto written = write_all(out.get(), block); !written)
      return fail(os_failure, written.error().message());
    return {};
  });
  if (!unpacked) return failed(unpacked.error());
  if (auto program = check_program_header(head, *running); !program)
    return failed(Error("the update is not a program for this machine", program.error().message()));
  // fchmod sets the mode exactly, unaffected by the umask. The flush must precede the rename, or a
  // crash could leave the executable's name on incomplete data.
  if (::fchmod(out.get(), mode) != 0 || ::fsync(out.get()) != 0) return failed(os_failed(errno).error());

  if (!named) {
    // Gives the whole file its name beside the executable; retried on the rare name already taken.
    const std::string self = "/proc/self/fd/" + std::to_string(out.get());
    for (int attempt = 0; !named && attempt < 8; ++attempt) {
      fs::path name = temporary_name(executable);
      // Linking through /proc needs `out` still open. linkat never replaces an existing file, so a
      // taken name shows up as EEXIST and another is tried.
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        named = std::move(name);
      } else if (errno != EEXIST) {
        return os_failed(errno);
      }
    }
    if (!named) return os_failed(EEXIST);
  }
  // Closed before the rename because Linux refuses to run a file that is still open for writing
  // (ETXTBSY).
  if (out.close() != 0) return failed(os_failed(errno).error());
  if (::rename(named->c_str(), executable.c_str()) != 0) return failed(os_failed(errno).error());
  // The rename itself made durable; a folder that cannot be flushed does not undo it.
  if (UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dfd) ::fsync(dfd.get());
  return {};
}

}  // namespace qorv_vantora::linux_desktop
