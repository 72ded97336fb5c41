#pragma once
// The checks the shell runs against the permission manifest: may this page call this module
// command, and may the opener open this URL.

#include <optional>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "shell/manifest.hpp"

namespace qorv_vantora::shell::acl {

// Whole-text match, case-sensitive; "*" stands for any run of characters, "/" included. No other
// character is special.
bool wildcard_match(std::string_view pattern, std::string_view text);

// Whether a call of this name is held against the manifest: module commands ("plugin:...")
// always; the program's own commands only with the own-command check on (it is off).
bool is_checked(const Manifest& manifest, std::string_view command);

// The allowed entries that admit a call of `command` (the name as called) from this window and
// web view and a page of this origin. Refused with "Command {command} not allowed by ACL" when the
// key is denied, has no entry, or none fits.
Result<std::vector<const CommandEntry*>> check_access(const Manifest& manifest, std::string_view command,
                                                      std::string_view window, std::string_view webview,
                                                      const Origin& origin);

// The opener's scope test of a URL; `app` is the application the call names, if any. Denied
// entries first, then an allowed "url" pattern must match the whole text. The entries name no
// application, so a call that names one is refused. Refused with "Not allowed to open url <url>".
Status check_open_url(const Manifest& manifest, std::string_view url, std::optional<std::string_view> app);

}  // namespace qorv_vantora::shell::acl
