#pragma once
// The window saves nothing the page offers: every download its page starts (a link with
// "download", a file it cannot show) is cancelled before anything is written.

typedef struct _WebKitWebContext WebKitWebContext;

namespace qorv_vantora::linux_desktop {

void refuse_downloads(WebKitWebContext* context);

}  // namespace qorv_vantora::linux_desktop
