#include "shell/linux/update_download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "core/file_io.hpp"
#include "core/http.hpp"
#include "shell/linux/update_check.hpp"
#include "shell/linux/update_file.hpp"

namespace qorv_vantora::linux_desktop {
namespace {

namespace fs = std::filesystem;

// An update file over kMaxUpdateDownload is refused by its declared length, or stopped once more
// than that arrived; its unnamed file goes with the failure.
Error too_large_download(std::string cause) {
  return Error("update download failed: the update file is over the limit of " +
                   std::to_string(kMaxUpdateDownload) + " bytes",
               std::move(cause));
}

// The download's file: unnamed, in `dir` (made private to the user when missing), so that nothing
// of it is left behind however the process ends.
Result<UniqueFd> open_download_file(const fs::path& dir) {
  const std::string failure = "cannot store the update's download in " + dir.string();
  std::error_code ec;
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    const int err = errno;
    return file_io::os_fail(err, failure);
  }
  auto file = open_temporary_file(dir, "download-", O_RDWR, 0600, failure);
  if (!file) return std::unexpected(file.error());
  // A file system without unnamed files: a named one, unlinked at once.
  if (file->name) ::unlink(file->name->c_str());
  return std::move(file->fd);
}

}  // namespace

void DownloadEvents::started(std::optional<uint64_t> length) {
  send(R"({"event":"Started","data":{"contentLength":)" + (length ? std::to_string(*length) : "null") + "}}");
}

void DownloadEvents::progress(size_t chunk) {
  send(R"({"event":"Progress","data":{"chunkLength":)" + std::to_string(chunk) + "}}");
}

void DownloadEvents::finished() {
  send(R"({"event":"Finished"})");
}

void DownloadEvents::send(const std::string& message) {
  if (page_) page_->send(channel_, message);
}

Result<UniqueFd> download_verified(const UpdaterOptions& options, const shell::MinisignKey& key,
                                   const shell::UpdateRelease& release, DownloadEvents& events,
                                   std::stop_token stop) {
  auto signature = shell::read_signature(release.signature);
  if (!signature) return std::unexpected(signature.error());
  if (auto signer = shell::check_signer(key, *signature); !signer) return std::unexpected(signer.error());

  auto file = open_download_file(options.download_dir);
  if (!file) return std::unexpected(file.error());
  std::optional<long> refused;  // the status of an answer that is not the file
  std::string refused_body;
  uint64_t received = 0;
  const http::BodySink sink{
      .start = [&](const http::Response& head) -> Status {
        if (head.status != 200) {
          refused = head.status;
          return {};
        }
        const auto declared = head.content_length();
        if (declared && *declared > kMaxUpdateDownload)
          return std::unexpected(
              too_large_download("its Content-Length is " + std::to_string(*declared) + " bytes"));
        events.started(declared);
        return {};
      },
      .write = [&](std::span<const char> bytes) -> Status {
        if (refused) {
          // Only the excerpt is shown: once it is in, the rest of an error answer is not waited for.
          refused_body.append(bytes.data(), bytes.size());
          if (refused_body.size() <= kAnswerExcerptBytes + 4) return {};
          return fail("update download failed: " + unexpected_answer_text(*refused, refused_body));
        }
        if (received + bytes.size() > kMaxUpdateDownload) {
          return std::unexpected(too_large_download(std::to_string(received + bytes.size()) +
                                                    " bytes had arrived when the download was stopped"));
        }
        if (auto written = write_all(file->get(), bytes); !written)
          return fail("cannot store the update's download", written.error().message());
        received += bytes.size();
        events.progress(bytes.size());
        return {};
      },
  };
  const http::Client client(options.http);
  auto answer = client.send(
      {.method = "GET", .url = release.url, .sink = sink, .stall_limit = options.stall_limit}, stop);
  if (!answer) return std::unexpected(answer.error());
  if (refused) return fail("update download failed: " + unexpected_answer_text(*refused, refused_body));
  if (!answer->body_complete)
    return fail("update download failed: the answer broke off after " + std::to_string(received) + " bytes");
  events.finished();

  auto bytes = FileMapping::of(file->get());
  if (!bytes) return fail("cannot read the update's download", bytes.error().message());
  if (auto verified = shell::verify_signature(key, *signature, bytes->bytes()); !verified)
    return std::unexpected(verified.error());
  return file;
}

}  // namespace qorv_vantora::linux_desktop
