#pragma once
// Downloading an update: the release's update file goes into an unnamed file in the per-user cache
// folder (at most kMaxUpdateDownload bytes), and its signature is checked against the configured key.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "core/error.hpp"
#include "core/unique_fd.hpp"
#include "shell/channel.hpp"
#include "shell/linux/modules.hpp"
#include "shell/update_manifest.hpp"
#include "shell/update_signature.hpp"

namespace qorv_vantora::linux_desktop {

// The progress events of one download, sent on the page's channel when the call gave one.
class DownloadEvents {
 public:
  DownloadEvents(std::shared_ptr<shell::PageSink> page, std::optional<uint64_t> channel)
      : page_(channel ? std::move(page) : nullptr), channel_(channel.value_or(0)) {}

  void started(std::optional<uint64_t> length);
  void progress(size_t chunk);
  void finished();

 private:
  void send(const std::string& message);
  std::shared_ptr<shell::PageSink> page_;
  uint64_t channel_;
};

// Downloads the release's update file into an unnamed file in `options.download_dir` (made private
// to the user when missing) and checks its signature against `key`. The signer is checked before
// anything is fetched. A stop ends it with Error::stopped().
Result<UniqueFd> download_verified(const UpdaterOptions& options, const shell::MinisignKey& key,
                                   const shell::UpdateRelease& release, DownloadEvents& events,
                                   std::stop_token stop);

}  // namespace qorv_vantora::linux_desktop
