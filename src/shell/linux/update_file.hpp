#pragma once
// What the updater's download and install both do with files: write blocks whole, read a whole file
// through a mapping, and make a file in a folder that nothing else sees while it is being written.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "core/error.hpp"
#include "core/unique_fd.hpp"

namespace qorv_vantora::linux_desktop {

// Writes the whole of `bytes`, going on after short writes and interruptions; fails with the
// system's text.
Status write_all(int fd, std::span<const char> bytes);

// A whole file mapped for reading: the signature check and the unpacking read the very bytes that
// were downloaded, without holding them in memory.
class FileMapping {
 public:
  static Result<FileMapping> of(int fd);
  FileMapping() = default;
  FileMapping(FileMapping&& o) noexcept : data_(std::exchange(o.data_, nullptr)), size_(o.size_) {}
  FileMapping& operator=(FileMapping&&) = delete;
  ~FileMapping();
  std::span<const uint8_t> bytes() const { return {static_cast<const uint8_t*>(data_), data_ ? size_ : 0}; }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};

// Whether an open with O_TMPFILE failed because the folder's file system has no unnamed files.
bool no_unnamed_files(int err);

// A new file in a folder, unnamed where the file system has unnamed files (O_TMPFILE), so that
// nothing of it is left behind however the process ends.
struct TemporaryFile {
  UniqueFd fd;
  // Set where the file system has no unnamed files: the name the file was made under, which the
  // caller removes or renames.
  std::optional<std::filesystem::path> name;
};

// Opens a new file in `dir`: unnamed, with `access` (O_RDWR or O_WRONLY) and `mode`; or, where the
// file system has no unnamed files, named `name_prefix` and six random characters, read-write and
// private to the user. Fails with `failure` and the system's text.
Result<TemporaryFile> open_temporary_file(const std::filesystem::path& dir, const std::string& name_prefix,
                                          int access, mode_t mode, const std::string& failure);

}  // namespace qorv_vantora::linux_desktop
