#pragma once
// Checking for an update: the update endpoints are asked in order for a release above the running
// version.

#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "shell/config.hpp"
#include "shell/linux/modules.hpp"
#include "shell/update_manifest.hpp"

namespace qorv_vantora::linux_desktop {

// How much of an unexpected answer's body goes into the error text.
inline constexpr size_t kAnswerExcerptBytes = 200;

// The text of an answer that is not the one asked for: "500 Internal Server Error: <the body's
// start>", the body cut after kAnswerExcerptBytes at a character boundary.
std::string unexpected_answer_text(long status, std::string_view body);

// Asks the endpoints in order until one offers a release or says there is none (204): the release
// for `options.platform`, none, or the last endpoint's failure. A stop ends it with Error::stopped().
Result<std::optional<shell::UpdateRelease>> check_for_update(const UpdaterOptions& options,
                                                             const shell::Version& running,
                                                             std::stop_token stop);

}  // namespace qorv_vantora::linux_desktop
