/*
 * Gives the updater's download and install steps their file primitives: writing a block whole,
 * mapping a file read-only, and making a temporary file that has a name only where the file system
 * leaves no other way.
 */
#include "shell/linux/update_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/file_io.hpp"

namespace qorv_vantora::linux_desktop {

Status write_all(int fd, std::span<const char> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return file_io::os_fail(errno);
    }
    // Drops what this call accepted: if 3 of 10 bytes were written, the next round offers the
    // remaining 7.
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return {};
}

Result<FileMapping> FileMapping::of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return file_io::os_fail(errno);
  FileMapping m;
  m.size_ = static_cast<size_t>(st.st_size);
  // mmap refuses a length of zero, so an empty file gives an empty mapping with no pointer, which
  // the destructor skips.
  if (m.size_ == 0) return m;
  void* p = ::mmap(nullptr, m.size_, PROT_READ, MAP_PRIVATE, fd, 0);
  if (p == MAP_FAILED) return file_io::os_fail(errno);
  m.data_ = p;
  return m;
}

FileMapping::~FileMapping() {
  if (data_) ::munmap(data_, size_);
}

// Kernels that do not know O_TMPFILE see the O_DIRECTORY bit inside it and answer EISDIR, since a
// folder cannot be opened for writing.
bool no_unnamed_files(int err) {
  return err == EOPNOTSUPP || err == EISDIR;
}

Result<TemporaryFile> open_temporary_file(const std::filesystem::path& dir, const std::string& name_prefix,
                                          int access, mode_t mode, const std::string& failure) {
  const auto failed = [&](int err) { return file_io::os_fail(err, failure); };
  TemporaryFile file;
  file.fd.reset(::open(dir.c_str(), O_TMPFILE | access | O_CLOEXEC, mode));
  if (file.fd) return file;
  if (!no_unnamed_files(errno)) return failed(errno);
  std::string name = (dir / (name_prefix + "XXXXXX")).string();
  // mkostemp overwrites the six X's in place, so `name` holds the real path afterwards.
  file.fd.reset(::mkostemp(name.data(), O_CLOEXEC));
  if (!file.fd) return failed(errno);
  file.name = std::move(name);
  return file;
}

}  // namespace qorv_vantora::linux_desktop
