#pragma once
// The command channel's carrier in the web view. A bridge script, injected only into the top frame
// of our own pages and living in a script world of its own, is the one holder of the native
// message handler: the page's scripts and every frame see no handler at all. The page talks to the
// bridge with DOM events (ui/src/shell/invoke.ts is the other end); the bridge forwards each call
// and hands the answer back the same way, as it does with events and channel messages.

#include <functional>
#include <memory>
#include <string>

#include "shell/channel.hpp"

typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebView WebKitWebView;

namespace qorv_vantora::linux_desktop {

// The script world of the bridge and of the shell's other page scripts.
inline constexpr const char* kBridgeWorld = "qv-bridge";
// The native message handler, visible in that world only.
inline constexpr const char* kBridgeHandler = "qv";

// Injects `source` at document start into the top frame of our own pages only, in the bridge's
// world: the one way the shell's scripts reach a page, so no other page and no frame gets them.
void add_own_page_script(WebKitUserContentManager* content, const char* source);

class WebBridge {
 public:
  using OnCall = std::function<void(shell::Call, shell::Responder)>;

  // Registers the handler and the bridge script on `content`, which the web view is then created
  // with. Calls are labelled with `label` as window and web view.
  WebBridge(WebKitUserContentManager* content, std::string label, OnCall on_call);
  ~WebBridge();
  WebBridge(const WebBridge&) = delete;
  WebBridge& operator=(const WebBridge&) = delete;

  // The view whose page the calls come from; it must outlive the bridge.
  void attach(WebKitWebView* view);

  // Events and channel messages to the page; usable from any thread, and after the bridge is gone
  // (they are dropped then).
  std::shared_ptr<shell::PageSink> page() const;

 private:
  struct Core;
  class Sink;
  std::shared_ptr<Core> core_;
};

}  // namespace qorv_vantora::linux_desktop
