#include "shell/linux/link_opener.hpp"

#include <webkit2/webkit2.h>

#include "shell/linux/web_bridge.hpp"

namespace qorv_vantora::linux_desktop {

namespace {

// A qualifying click: primary button, neither Meta nor Alt, on a link that targets "_blank" (or
// with Ctrl or Shift held) to a web, mail or telephone address. A click the page has handled
// already (cancelled it) is left alone, so nothing opens twice. The listener sits on the window,
// after the page's own handlers on the way up.
constexpr const char* kLinkOpenerScript = R"JS((() => {
  const handler = window.webkit.messageHandlers.qv;
  const outside = new Set(['http:', 'https:', 'mailto:', 'tel:']);
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.composedPath().find((node) => node instanceof HTMLAnchorElement);
    if (!link || !link.href) return;
    if (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let protocol;
    try { protocol = new URL(link.href).protocol; } catch { return; }
    if (!outside.has(protocol)) return;
    event.preventDefault();
    handler.postMessage({ cmd: 'plugin:opener|open_url', args: JSON.stringify({ url: link.href }) })
      .catch((error) => console.error(String(error instanceof Error ? error.message : error)));
  });
})();)JS";

}  // namespace

void add_link_opener(WebKitUserContentManager* content) {
  add_own_page_script(content, kLinkOpenerScript);
}

}  // namespace qorv_vantora::linux_desktop
