#pragma once
// The window's page comes from the stored front end through a URL scheme of our own: every page of
// the window lives under one origin, and nothing else is ever served under it.

#include <string>
#include <string_view>

#include "shell/stored_front_end.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace qorv_vantora::linux_desktop {

inline constexpr std::string_view kPageScheme = "qorv";
// Everything the window may show starts with this text.
inline constexpr std::string_view kPageOrigin = "qorv://main/";

// The address of a stored page: "index.html" -> "qorv://main/index.html".
std::string page_url(std::string_view page);
bool is_own_page(std::string_view uri);

// The content type the scheme gives a stored file, by the extension of its path.
std::string_view content_type_for(std::string_view path);

// Registers the scheme on `context` (before its first load) as secure and CORS-enabled, answered
// from `front_end`, which must outlive the context. A path outside the table gets a plain 404.
void serve_stored_front_end(WebKitWebContext* context, const shell::StoredFrontEnd& front_end);

}  // namespace qorv_vantora::linux_desktop
