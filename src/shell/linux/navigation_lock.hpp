#pragma once
// Keeps the window on our own pages: a navigation of the page or of any frame to another address
// is refused before it loads, and no second window is ever opened.

#include <string_view>

typedef struct _WebKitWebView WebKitWebView;

namespace qorv_vantora::linux_desktop {

// Whether the window may load `uri` in its page or in a frame of it.
bool may_navigate(std::string_view uri);

void lock_navigation(WebKitWebView* view);

}  // namespace qorv_vantora::linux_desktop
