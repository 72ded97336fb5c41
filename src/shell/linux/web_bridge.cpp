#include "shell/linux/web_bridge.hpp"

#include <webkit2/webkit2.h>

#include <utility>

#include "core/json.hpp"
#include "core/text.hpp"
#include "shell/linux/glib_handles.hpp"
#include "shell/linux/main_thread.hpp"
#include "shell/linux/web_scheme.hpp"

namespace qorv_vantora::linux_desktop {

namespace {

// Runs at document start in the bridge's world. The page dispatches "qv:call" (cancelable, detail:
// JSON {id, cmd, args}, or {id, cmd, bytes: true} for a byte payload); taking the call cancels the event, which tells the page that a bridge is
// there. Answers go back as "qv:answer" (detail: JSON {id, ok, value | error}, value being the
// answer's JSON text); events and channel messages as "qv:message".
constexpr const char* kBridgeScript = R"JS((() => {
  const handler = window.webkit.messageHandlers.qv;
  const answer = (id, ok, payload) => document.dispatchEvent(new CustomEvent('qv:answer', {
    detail: JSON.stringify(ok ? { id, ok, value: payload } : { id, ok, error: payload }),
  }));
  document.addEventListener('qv:call', (event) => {
    if (typeof event.detail !== 'string') return;
    let call;
    try { call = JSON.parse(event.detail); } catch { return; }
    if (!call || typeof call.id !== 'number') return;
    event.preventDefault();
    if (typeof call.cmd !== 'string') { answer(call.id, false, 'a command name must be a string'); return; }
    const message = call.bytes === true ? { cmd: call.cmd, args: '{}', bytes: true }
      : { cmd: call.cmd, args: JSON.stringify(call.args ?? {}) };
    handler.postMessage(message).then(
      (json) => answer(call.id, true, json),
      (error) => answer(call.id, false, String(error instanceof Error ? error.message : error)));
  });
  globalThis.__qvDeliver = (text) => document.dispatchEvent(new CustomEvent('qv:message', { detail: text }));
})();)JS";

bool string_property(JSCValue* object, const char* name, std::string& out) {
  GObjectPtr<JSCValue> value(jsc_value_object_get_property(object, name));
  if (!value || !jsc_value_is_string(value.get())) return false;
  GCharPtr text(jsc_value_to_string(value.get()));
  out = text.get();
  return true;
}

// One pending reply of the page, released on the main thread only.
struct ReplyBox {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  ~ReplyBox() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

// Everything handed to the page passes here: answers, their error texts, events and channel
// messages. A text that carries bytes of another encoding (a raw path, a system's message) reaches
// the page with U+FFFD in their place instead of breaking the page's string or its JSON. So does a
// NUL, where WebKit's C-string calls would end the text.
std::string page_text(std::string text) {
  if (!text::is_valid_utf8(text)) text = text::utf8_lossy(text);
  for (size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', at))
    text.replace(at, 1, "\uFFFD");
  return text;
}

void answer(const ReplyBox& box, bool ok, std::string payload) {
  const std::string text = page_text(std::move(payload));
  if (ok) {
    GObjectPtr<JSCValue> value(jsc_value_new_string(box.context, text.c_str()));
    webkit_script_message_reply_return_value(box.reply, value.get());
  } else {
    webkit_script_message_reply_return_error_message(box.reply, text.c_str());
  }
}

std::string quoted(std::string_view text) {
  std::string out;
  json::write_escaped(out, text);
  return out;
}

}  // namespace

struct WebBridge::Core : std::enable_shared_from_this<WebBridge::Core> {
  std::string label;
  OnCall on_call;
  WebKitUserContentManager* content = nullptr;  // held for the handler's disconnection
  WebKitWebView* view = nullptr;
  std::shared_ptr<shell::PageSink> sink;

  // Hands one message to the page's bridge, if the page has one.
  void deliver(std::string message) const {
    if (!view) return;
    const std::string script = "globalThis.__qvDeliver?.(" + quoted(page_text(std::move(message))) + ");";
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                        kBridgeWorld, nullptr, nullptr, nullptr, nullptr);
  }

  shell::CallSource source() const {
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    const std::string_view page = uri ? uri : "";
    return {label, label,
            is_own_page(page) ? shell::acl::Origin::stored() : shell::acl::Origin::remote(std::string(page))};
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* self = static_cast<Core*>(data);
    std::string command;
    std::string args;
    if (!string_property(message, "cmd", command) || !string_property(message, "args", args)) {
      webkit_script_message_reply_return_error_message(reply, "malformed call");
      return TRUE;
    }
    auto* box = new ReplyBox{webkit_script_message_reply_ref(reply),
                             JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
    shell::Responder responder([box](bool ok, std::string payload) {
      std::shared_ptr<ReplyBox> owned(box);
      run_on_main([owned = std::move(owned), ok, payload = std::move(payload)]() mutable {
        answer(*owned, ok, std::move(payload));
      });
    });
    GObjectPtr<JSCValue> bytes(jsc_value_object_get_property(message, "bytes"));
    const bool bytes_payload = bytes && jsc_value_is_boolean(bytes.get()) && jsc_value_to_boolean(bytes.get());
    if (self->on_call)
      self->on_call(
          shell::Call{std::move(command), std::move(args), self->source(), self->sink, bytes_payload},
          std::move(responder));
    return TRUE;
  }
};

class WebBridge::Sink final : public shell::PageSink {
 public:
  explicit Sink(std::weak_ptr<const Core> core) : core_(std::move(core)) {}

  void emit(std::string_view event, std::string_view json_payload) override {
    post(R"({"kind":"event","event":)" + quoted(event) + R"(,"payload":)" + std::string(json_payload) + "}");
  }
  void send(uint64_t channel_id, std::string_view json_message) override {
    post(R"({"kind":"channel","id":)" + std::to_string(channel_id) + R"(,"message":)" +
         std::string(json_message) + "}");
  }

 private:
  void post(std::string message) const {
    run_on_main([core = core_, message = std::move(message)]() mutable {
      if (auto c = core.lock()) c->deliver(std::move(message));
    });
  }
  std::weak_ptr<const Core> core_;
};

void add_own_page_script(WebKitUserContentManager* content, const char* source) {
  const std::string own_pages = std::string(kPageOrigin) + "*";
  const char* allow[] = {own_pages.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new_for_world(
      source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld,
      allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

WebBridge::WebBridge(WebKitUserContentManager* content, std::string label, OnCall on_call)
    : core_(std::make_shared<Core>()) {
  core_->label = std::move(label);
  core_->on_call = std::move(on_call);
  core_->sink = std::make_shared<Sink>(core_);

  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler,
                                                                         kBridgeWorld);
  g_signal_connect(content, "script-message-with-reply-received::qv", G_CALLBACK(Core::on_message),
                   core_.get());
  add_own_page_script(content, kBridgeScript);
  core_->content = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content));
}

WebBridge::~WebBridge() {
  g_signal_handlers_disconnect_by_data(core_->content, core_.get());
  g_object_unref(core_->content);
  core_->view = nullptr;
}

void WebBridge::attach(WebKitWebView* view) {
  core_->view = view;
}

std::shared_ptr<shell::PageSink> WebBridge::page() const {
  return core_->sink;
}

}  // namespace qorv_vantora::linux_desktop
