#include "core/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace qorv_vantora::file_io {

std::string os_error_text(int err) {
  return std::system_category().message(err) + " (os error " + std::to_string(err) + ")";
}

std::unexpected<Error> os_fail(int err) { return std::unexpected(Error::os(err, os_error_text(err))); }

std::unexpected<Error> os_fail(int err, std::string message) {
  return std::unexpected(Error::os(err, std::move(message), os_error_text(err)));
}

bool has_metadata(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

Result<UniqueFd> open_for_reading(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer, and nothing could stop
  // that wait. It changes nothing for regular files and folders.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return os_fail(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_fail(errno);
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return os_fail(ESPIPE);
  // From here on reads wait for the disk as usual.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return os_fail(errno);
  return fd;
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  auto fd = open_for_reading(path);
  if (!fd) return std::unexpected(fd.error());
  struct stat st {};
  std::string out;
  if (::fstat(fd->get(), &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[64 * 1024];
  while (true) {
    const ssize_t n = ::read(fd->get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fail(errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

Status replace_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                    std::string_view data, mode_t mode) {
  auto failed = [&](int err) {
    ::unlink(temp.c_str());
    return os_fail(err);
  };
  // A temporary file left by an earlier run would keep its own permission bits through the open, and
  // the target takes the temporary file's with the rename: start from a new one.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return os_fail(errno);
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd) return os_fail(errno);
  for (size_t done = 0; done < data.size();) {
    const ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return failed(errno);
  if (fd.close() != 0) return failed(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return failed(errno);
  // Make the rename itself durable. A directory that cannot be opened or flushed (some file systems
  // refuse) does not undo a rename that already happened, so this step reports nothing.
  const auto dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  const UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd) ::fsync(dfd.get());
  return {};
}

Status create_private_dirs(const std::filesystem::path& dir) {
  std::filesystem::path built;
  for (const auto& part : dir) {
    built /= part;
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return os_fail(errno);
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return os_fail(ENOTDIR);
  return {};
}

Status make_private_dirs(const std::filesystem::path& dir, std::string_view what) {
  if (auto made = create_private_dirs(dir); !made) {
    return os_fail(made.error().os_errno(), "cannot create the " + std::string(what) + " " + dir.string());
  }
  // Not the user's, or not changeable: nothing private goes there.
  if (::chmod(dir.c_str(), 0700) != 0) {
    return os_fail(errno, "cannot make the " + std::string(what) + " " + dir.string() + " private");
  }
  return {};
}

}  // namespace qorv_vantora::file_io
