#include "engine/uploader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>

#include "core/file_io.hpp"
#include "core/text.hpp"
#include "engine/api.hpp"

namespace qorv_vantora::uploader {
namespace {

// Largest single read, so that a stop is seen between reads of a chunk.
constexpr size_t kReadStep = 1024 * 1024;

class File {
 public:
  explicit File(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::unexpected<Error> os_fail(int err) {
  return fail(file_io::os_error_text(err));
}

bool success(long status) {
  return status >= 200 && status <= 299;
}

// Fills buf[0, want) from the file's current position; fewer bytes only at the end of the file.
Result<size_t> fill(int fd, char* buf, size_t want, const std::stop_token& stop) {
  size_t filled = 0;
  while (filled < want) {
    if (stop.stop_requested()) return stopped();
    const ssize_t n = ::read(fd, buf + filled, std::min(want - filled, kReadStep));
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fail(errno);
    }
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  return filled;
}

}  // namespace

uint64_t parse_offset(std::optional<std::string_view> value) {
  if (!value) return 0;
  std::string_view v = *value;
  for (const char c : v) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 32 || b > 126)) return 0;
  }
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return 0;
  uint64_t out = 0;
  for (const char c : v) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<uint64_t>(c - '0');
    if (out > (std::numeric_limits<uint64_t>::max() - digit) / 10) return 0;
    out = out * 10 + digit;
  }
  return out;
}

Status tus_upload(const http::Client& client, const std::string& endpoint, const std::filesystem::path& path,
                  uint64_t total, Progress progress, std::stop_token stop) {
  auto head = client.send({.method = "HEAD", .url = endpoint, .headers = {"Tus-Resumable: 1.0.0"}}, stop);
  if (!head) return std::unexpected(head.error());
  if (head->status == 403 || head->status == 404 || head->status == 410)
    return fail("upload session expired");
  if (!success(head->status)) return fail("HEAD failed: " + api::status_text(head->status));
  uint64_t offset = parse_offset(head->header("upload-offset"));

  File file(path);
  if (file.fd() < 0) return os_fail(errno);
  if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return os_fail(EINVAL);
  if (::lseek(file.fd(), static_cast<off_t>(offset), SEEK_SET) < 0) return os_fail(errno);
  if (offset >= total) return {};

  // The one chunk buffer of this call; every PATCH body is sent straight from it.
  const std::unique_ptr<char[]> buffer(new char[kChunkSize]());
  while (offset < total) {
    const auto want = static_cast<size_t>(std::min<uint64_t>(total - offset, kChunkSize));
    auto filled = fill(file.fd(), buffer.get(), want, stop);
    if (!filled) return std::unexpected(filled.error());
    if (*filled == 0) return fail("unexpected EOF");

    auto patch = client.send({.method = "PATCH",
                              .url = endpoint,
                              .headers = {"Tus-Resumable: 1.0.0", "Upload-Offset: " + std::to_string(offset),
                                          "Content-Type: application/offset+octet-stream"},
                              .body = std::string_view(buffer.get(), *filled)},
                             stop);
    if (!patch) return std::unexpected(patch.error());
    if (!success(patch->status)) {
      const std::string body = patch->body_complete ? text::utf8_lossy(patch->body) : std::string();
      return fail("PATCH failed: " + api::status_text(patch->status) + " " + body);
    }
    offset += *filled;
    if (progress) progress(offset, total);
  }
  return {};
}

}  // namespace qorv_vantora::uploader
