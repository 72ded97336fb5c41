#pragma once
// The opener's link setting: a click that would open an outside link in a new window opens it with
// the system's default handler instead, through the opener module like any call of the page.

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace qorv_vantora::linux_desktop {

// Adds the click handling to the top frame of our own pages, in the bridge's script world.
void add_link_opener(WebKitUserContentManager* content);

}  // namespace qorv_vantora::linux_desktop
