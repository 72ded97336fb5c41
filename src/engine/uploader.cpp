#include "engine/uploader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <span>

#include "core/file_io.hpp"
#include "core/text.hpp"
#include "core/unique_fd.hpp"

namespace qorv_vantora::uploader {
namespace {

ssize_t read_at(int fd, std::span<char> into, uint64_t at) {
  ssize_t n = 0;
  do n = ::pread(fd, into.data(), into.size(), static_cast<off_t>(at));
  while (n < 0 && errno == EINTR);
  return n;
}

// Whether the file has a byte at `at`: a chunk with none is not sent at all.
Result<bool> has_byte_at(int fd, uint64_t at) {
  char byte = 0;
  const ssize_t n = read_at(fd, std::span<char>(&byte, 1), at);
  if (n < 0) return file_io::os_fail(errno);
  return n > 0;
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
  if (!http::is_success(head->status)) return fail("HEAD failed: " + http::status_text(head->status));
  uint64_t offset = parse_offset(head->header("upload-offset"));

  auto file = file_io::open_for_reading(path);
  if (!file) return std::unexpected(file.error());
  const int fd = file->get();
  if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return file_io::os_fail(EINVAL);
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return file_io::os_fail(errno);

  while (offset < total) {
    const uint64_t length = std::min(total - offset, kChunkSize);
    auto any = has_byte_at(fd, offset);
    if (!any) return std::unexpected(any.error());
    if (!*any) return fail("unexpected EOF");

    // Each PATCH body is read from the file while it goes out; no chunk is ever held in memory.
    // Reads name their position, so that each body starts at its own offset whatever became of
    // the one before.
    http::BodySource body{.length = length,
                          .read = [fd, at = offset](std::span<char> into) mutable -> Result<size_t> {
                            const ssize_t n = read_at(fd, into, at);
                            if (n < 0) return file_io::os_fail(errno);
                            // The file ended before the total: break this PATCH off rather than
                            // complete it with bytes that are not the file's.
                            if (n == 0) return fail("unexpected EOF");
                            at += static_cast<uint64_t>(n);
                            return static_cast<size_t>(n);
                          }};
    auto patch = client.send({.method = "PATCH",
                              .url = endpoint,
                              .headers = {"Tus-Resumable: 1.0.0", "Upload-Offset: " + std::to_string(offset),
                                          "Content-Type: application/offset+octet-stream"},
                              .body = std::move(body)},
                             stop);
    if (!patch) return std::unexpected(patch.error());
    if (!http::is_success(patch->status)) {
      const std::string answer = patch->body_complete ? text::utf8_lossy(patch->body) : std::string();
      return fail("PATCH failed: " + http::status_text(patch->status) + " " + answer);
    }
    offset += length;
    if (progress) progress(offset, total);
  }
  return {};
}

}  // namespace qorv_vantora::uploader
