#pragma once
// What the update endpoint offers: the release it describes in a 200 answer, read for one platform,
// and the semantic-version order that decides whether it is newer than the running version.

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "shell/config.hpp"

namespace qorv_vantora::shell {

// Semantic-version precedence: negative, zero or positive as `a` is lower than, equal to or higher
// than `b`. Build metadata does not count; a pre-release is lower than its release.
int compare_versions(const Version& a, const Version& b);

// Whole-text RFC 3339 date-time: "2024-05-01T12:30:00Z", fractions and offsets allowed.
bool is_rfc3339_date_time(std::string_view text);

// One release as the endpoint describes it.
struct UpdateRelease {
  Version version{};
  std::optional<std::string> notes{};
  std::optional<std::string> pub_date{};  // RFC 3339, as given
  std::string url{};                      // where the update file is; http or https
  std::string signature{};                // Base64 of the update file's minisign signature file
};

// Reads the body of a 200 answer: {"version", "notes"?, "pub_date"?, and either "url" and
// "signature" or "platforms" with an entry for `platform` holding both}. A leading "v" of the
// version is accepted. None when the version is not above `running`; then nothing else needs to be
// there. Fails with "invalid update manifest: " and the JSON reader's error or what else is wrong,
// or with "no update for <platform>" when the release has nothing for this platform.
Result<std::optional<UpdateRelease>> read_update_manifest(std::string_view body, const Version& running,
                                                          std::string_view platform);

}  // namespace qorv_vantora::shell
