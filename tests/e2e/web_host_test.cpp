// The web-view host in a real WebKitGTK window: calls answered from other threads, answers of
// dropped calls, events and channel messages reaching the page, and the page's native dialogs.
// Runs on a display (tests/support/with-desktop-bus.sh --display); the page is a test page of its
// own, stored and served the way the agent's front end is.

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "shell/linux/script_dialogs.hpp"
#include "shell/linux/web_window.hpp"

namespace qorv_vantora::linux_desktop {
namespace {

using namespace std::chrono_literals;

// Speaks the page's side of the bridge. The test drives it with "do" events; the page reports what
// it saw through "report" calls.
constexpr std::string_view kPage = R"HTML(<!doctype html><meta charset="utf-8"><title>host</title><script>
let last = 0;
const pending = new Map();
document.addEventListener('qv:answer', (e) => {
  const a = JSON.parse(e.detail);
  const p = pending.get(a.id);
  if (!p) return;
  pending.delete(a.id);
  a.ok ? p.resolve(JSON.parse(a.value)) : p.reject(a.error);
});
const call = (cmd, args = {}) => new Promise((resolve, reject) => {
  const id = ++last;
  pending.set(id, { resolve, reject });
  const detail = JSON.stringify({ id, cmd, args });
  if (document.dispatchEvent(new CustomEvent('qv:call', { detail, cancelable: true }))) reject('no bridge');
});
const report = (what, value) => call('report', { what, value });
document.addEventListener('qv:message', (e) => {
  const m = JSON.parse(e.detail);
  if (m.kind !== 'event' || m.event !== 'do') return report(m.kind, m);
  const a = m.payload;
  call(a.cmd, a.args).then((v) => report('resolved', v), (e) => report('rejected', e));
});
report('ready', location.href);
</script>)HTML";

std::string brotli(std::string_view text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                                    text.size(), reinterpret_cast<const uint8_t*>(text.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

const shell::StoredFrontEnd& test_front_end() {
  static const std::string page = brotli(kPage);
  static const shell::StoredFile files[] = {
      {"/index.html", {reinterpret_cast<const uint8_t*>(page.data()), page.size()}}};
  static const shell::StoredFrontEnd front_end(shell::StoredTables{files, {}, {}});
  return front_end;
}

// Runs the main loop until `done` holds, at most `limit`.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Wakes the loop now and then, so that the deadline is seen while nothing else happens.
  const guint tick = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return done();
}

class WebHost : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::WindowSettings settings{
        .label = "main", .url = "index.html", .title = "host", .width = 480, .height = 720};
    window_ =
        std::make_unique<WebWindow>(settings, test_front_end(), shell::RgbaImage{},
                                    WebWindowOptions{.on_call = [this](shell::Call c, shell::Responder r) {
                                      on_call(std::move(c), std::move(r));
                                    }});
    ASSERT_TRUE(wait_for_report(R"({"what":"ready","value":"qorv://main/index.html"})"));
  }
  void TearDown() override {
    window_.reset();
    for (auto& t : workers_) t.join();
  }

  void on_call(shell::Call call, shell::Responder responder) {
    if (call.command == "report") {
      reports_.push_back(call.args_json);
      responder.resolve("null");
      return;
    }
    calls_.push_back(call);
    if (handler_) handler_(std::move(call), std::move(responder));
  }

  // Asks the page to make a call.
  void page_calls(std::string_view command, std::string_view args_json) {
    window_->page()->emit(
        "do", R"({"cmd":")" + std::string(command) + R"(","args":)" + std::string(args_json) + "}");
  }

  bool wait_for_report(const std::string& report) {
    return pump_until([&] { return std::find(reports_.begin(), reports_.end(), report) != reports_.end(); });
  }

  // Runs `fn` on a thread of its own, as a command task would.
  template <class Fn>
  void on_worker(Fn fn) {
    workers_.emplace_back(std::move(fn));
  }

  std::unique_ptr<WebWindow> window_;
  std::function<void(shell::Call, shell::Responder)> handler_;
  std::vector<shell::Call> calls_;
  std::vector<std::string> reports_;
  std::vector<std::thread> workers_;
};

TEST_F(WebHost, CallsCarryTheirArgumentsAndSourceAndAreAnsweredFromAnyThread) {
  handler_ = [this](shell::Call call, shell::Responder r) {
    on_worker([call = std::move(call), r = std::move(r)]() mutable {
      if (call.command == "echo") r.resolve(call.args_json);
      if (call.command == "fail") r.reject("не вышло: \"quoted\"");
      // Anything else is dropped unanswered here.
    });
  };
  page_calls("echo", R"({"a":[1,"é",null],"b":{"c":true}})");
  EXPECT_TRUE(wait_for_report(R"({"what":"resolved","value":{"a":[1,"é",null],"b":{"c":true}}})"));
  page_calls("fail", "{}");
  EXPECT_TRUE(wait_for_report(R"({"what":"rejected","value":"не вышло: \"quoted\""})"));
  page_calls("drop", "{}");
  EXPECT_TRUE(
      wait_for_report(R"({"what":"rejected","value":")" + std::string(shell::kDroppedAnswer) + R"("})"));

  ASSERT_EQ(calls_.size(), 3u);
  const auto& source = calls_[0].source;
  EXPECT_EQ(source.window, "main");
  EXPECT_EQ(source.webview, "main");
  EXPECT_TRUE(source.origin.local);
  EXPECT_TRUE(calls_[0].page);
}

TEST_F(WebHost, EventsAndChannelMessagesReachThePage) {
  handler_ = [this](shell::Call call, shell::Responder r) {
    // The page names its channel among the arguments; messages follow, from another thread.
    const auto ref = call.args_json.substr(call.args_json.find(shell::kChannelPrefix));
    const auto id = shell::parse_channel_ref(ref.substr(0, ref.find('"')));
    ASSERT_TRUE(id);
    on_worker([page = call.page, id = *id, r = std::move(r)]() mutable {
      page->send(id, R"({"event":"Started","data":{"contentLength":null}})");
      page->send(id, R"({"event":"Finished"})");
      r.resolve("null");
    });
  };
  page_calls("download", R"({"onEvent":"__CHANNEL__:7"})");
  EXPECT_TRUE(wait_for_report(
      R"({"what":"channel","value":{"kind":"channel","id":7,"message":{"event":"Started","data":{"contentLength":null}}}})"));
  EXPECT_TRUE(wait_for_report(
      R"({"what":"channel","value":{"kind":"channel","id":7,"message":{"event":"Finished"}}})"));
  EXPECT_TRUE(wait_for_report(R"({"what":"resolved","value":null})"));

  on_worker([page = window_->page()] { page->emit("upload:done", R"({"title":"clip \"1\"\n"})"); });
  EXPECT_TRUE(wait_for_report(
      R"({"what":"event","value":{"kind":"event","event":"upload:done","payload":{"title":"clip \"1\"\n"}}})"));
}

// A raw path or a system's message in another encoding: the bytes that are not UTF-8 reach the
// page as U+FFFD, in an error text, inside an answer's JSON and inside an event, and the rest of
// the text arrives as it was.
TEST_F(WebHost, TextsThatAreNotUtf8ReachThePageWithReplacementCharacters) {
  handler_ = [](shell::Call call, shell::Responder r) {
    if (call.command == "fail") r.reject("cannot read /tmp/\xff\xfe clip.mp4: Нет доступа");
    if (call.command == "path") r.resolve("{\"path\":\"/tmp/\xd0\x97\xc3(.mp4\"}");
  };
  page_calls("fail", "{}");
  EXPECT_TRUE(wait_for_report(R"({"what":"rejected","value":"cannot read /tmp/�� clip.mp4: Нет доступа"})"));
  page_calls("path", "{}");
  EXPECT_TRUE(wait_for_report(R"({"what":"resolved","value":{"path":"/tmp/З�(.mp4"}})"));

  window_->page()->emit("upload:failed", "{\"error\":\"\xe2\x82 gone\"}");
  EXPECT_TRUE(wait_for_report(
      R"({"what":"event","value":{"kind":"event","event":"upload:failed","payload":{"error":"� gone"}}})"));
}

// ---------------------------------------------------------------------------------------------
// The page's dialogs, on a bare web view: the test build of the agent keeps WebKit's own dialogs
// for WebDriver, these are the product's.

GtkMessageDialog* find_dialog(std::string_view text) {
  GList* all = gtk_window_list_toplevels();
  GtkMessageDialog* found = nullptr;
  for (GList* w = all; w; w = w->next) {
    if (!GTK_IS_MESSAGE_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
    gchar* shown = nullptr;
    g_object_get(w->data, "text", &shown, nullptr);
    if (shown && text == shown) found = GTK_MESSAGE_DIALOG(w->data);
    g_free(shown);
  }
  g_list_free(all);
  return found;
}

TEST(ScriptDialogs, AnAlertDoesNotHoldThePageUpAConfirmWaitsForItsAnswer) {
  for (const auto& [response, expected] :
       {std::pair{GTK_RESPONSE_OK, "true"}, std::pair{GTK_RESPONSE_CANCEL, "false"}}) {
    // The page tells where it is through a message handler of its own; its messages arrive in order.
    std::vector<std::string> said;
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content, "probe");
    g_signal_connect(
        content, "script-message-received::probe",
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
          gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
          static_cast<std::vector<std::string>*>(data)->push_back(text);
          g_free(text);
        }),
        &said);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    g_object_unref(content);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    use_native_script_dialogs(view, GTK_WINDOW(window));
    gtk_widget_show_all(window);
    webkit_web_view_load_html(view, R"(<script>
      const say = (text) => window.webkit.messageHandlers.probe.postMessage(text);
      alert('Обновление не удалось');
      say('after alert');
      say('confirmed: ' + confirm('Выйти?'));
    </script>)",
                              "about:blank");

    // The page went on past the alert while the alert is still shown, and stops at the confirm.
    ASSERT_TRUE(pump_until([&] { return find_dialog("Выйти?") != nullptr; }));
    EXPECT_TRUE(find_dialog("Обновление не удалось"));
    ASSERT_TRUE(pump_until([&] { return !said.empty(); }));
    EXPECT_EQ(said, std::vector<std::string>{"after alert"});

    gtk_dialog_response(GTK_DIALOG(find_dialog("Выйти?")), response);
    EXPECT_TRUE(pump_until([&] { return said.size() == 2; }));
    EXPECT_EQ(said.back(), std::string("confirmed: ") + expected);
    EXPECT_FALSE(find_dialog("Выйти?"));

    gtk_dialog_response(GTK_DIALOG(find_dialog("Обновление не удалось")), GTK_RESPONSE_OK);
    EXPECT_FALSE(find_dialog("Обновление не удалось"));
    gtk_widget_destroy(window);
  }
}

}  // namespace
}  // namespace qorv_vantora::linux_desktop

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "no display: run this through with-desktop-bus.sh --display\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
