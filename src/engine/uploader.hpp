#pragma once
// The resumable uploader (tus 1.0.0, core protocol only): continues an upload that the backend has
// already created. One HEAD learns the server's offset, then PATCH requests append the rest of the
// file in chunks of at most 10 MiB, one at a time, each streamed from the file while it is sent.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/http.hpp"

namespace qorv_vantora::uploader {

inline constexpr uint64_t kChunkSize = 10 * 1024 * 1024;

// Called after every accepted chunk with the new offset and the total size.
using Progress = std::function<void(uint64_t offset, uint64_t total)>;

// Sends the bytes of `path` from the server's offset up to `total` (the size the caller read; the
// file system is not asked again). No retries: the first failure ends the call. A file that is
// neither a regular file nor a folder is refused with "Illegal seek (os error 29)". A file that
// ends before `total` fails with "unexpected EOF", its last PATCH broken off mid-body. A stop
// requested through `stop` ends every wait (requests and file reads) with Error::stopped().
Status tus_upload(const http::Client& client, const std::string& endpoint, const std::filesystem::path& path,
                  uint64_t total, Progress progress, std::stop_token stop);

// The value of an "Upload-Offset" header: tab and visible ASCII only, then an optional "+" and
// decimal digits that fit in 64 bits; anything else is 0.
uint64_t parse_offset(std::optional<std::string_view> value);

}  // namespace qorv_vantora::uploader
