// The web-view host in a real WebKitGTK window: calls answered from other threads, answers of
// dropped calls, events and channel messages reaching the page, the context menu and downloads that
// the window refuses, and the page's native dialogs.
// Runs on a display (tests/support/with-desktop-bus.sh --display); the page is a test page of its
// own, stored and served the way the agent's front end is.

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/linux/script_dialogs.hpp"
#include "shell/linux/web_context_menu.hpp"
#include "shell/linux/web_window.hpp"
#include "tray/gtk_test_support.hpp"

namespace qorv_vantora::linux_desktop {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// Speaks the page's side of the bridge. The test drives it with "do" events; the page reports what
// it saw through "report" calls.
// Its text field and links sit where the test right-clicks them.
constexpr std::string_view kPage = R"HTML(<!doctype html><meta charset="utf-8"><title>host</title>
<style>
  input, a { position: fixed; left: 20px; width: 200px; height: 30px; display: block; }
  #field { top: 20px; } #outside { top: 80px; } #save { top: 140px; }
</style>
<input id="field" value="текст">
<a id="outside" href="https://outside.invalid/page">outside</a>
<a id="save" href="index.html" download="saved-page.html">save</a>
<script>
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
// the text arrives as it was. A NUL in an error text does not end it there.
TEST_F(WebHost, TextsThatAreNotUtf8ReachThePageWithReplacementCharacters) {
  handler_ = [](shell::Call call, shell::Responder r) {
    if (call.command == "fail") r.reject("cannot read /tmp/\xff\xfe clip.mp4: Нет доступа\0 and on"s);
    if (call.command == "path") r.resolve("{\"path\":\"/tmp/\xd0\x97\xc3(.mp4\"}");
  };
  page_calls("fail", "{}");
  EXPECT_TRUE(wait_for_report(R"({"what":"rejected","value":"cannot read /tmp/�� clip.mp4: Нет доступа� and on"})"));
  page_calls("path", "{}");
  EXPECT_TRUE(wait_for_report(R"({"what":"resolved","value":{"path":"/tmp/З�(.mp4"}})"));

  window_->page()->emit("upload:failed", "{\"error\":\"\xe2\x82 gone\"}");
  EXPECT_TRUE(wait_for_report(
      R"({"what":"event","value":{"kind":"event","event":"upload:failed","payload":{"error":"� gone"}}})"));
}

// ---------------------------------------------------------------------------------------------
// What the window offers outside the page: its context menu and the page's downloads.

using Actions = std::vector<WebKitContextMenuAction>;

Actions actions_of(WebKitContextMenu* menu) {
  Actions actions;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    actions.push_back(webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(l->data)));
  }
  return actions;
}

// One right-click as WebKit saw it: what it hit, the menu it proposed, and the menu left to show
// after the window's filter (none when the window showed no menu).
struct MenuRequest {
  bool link = false;
  bool editable = false;
  Actions proposed;
  std::optional<Actions> shown;
};

// Watches the view's context menus: an emission hook sees each one as WebKit proposes it, before
// any handler; a handler connected after the window's sees what the window left.
class MenuWatch {
 public:
  explicit MenuWatch(WebKitWebView* view) : view_(view) {
    signal_ = g_signal_lookup("context-menu", WEBKIT_TYPE_WEB_VIEW);
    hook_ = g_signal_add_emission_hook(signal_, 0, &MenuWatch::on_proposed, this, nullptr);
    handler_ = g_signal_connect(view, "context-menu", G_CALLBACK(&MenuWatch::on_shown), this);
  }
  ~MenuWatch() {
    g_signal_handler_disconnect(view_, handler_);
    g_signal_remove_emission_hook(signal_, hook_);
  }
  MenuWatch(const MenuWatch&) = delete;
  MenuWatch& operator=(const MenuWatch&) = delete;

  std::vector<MenuRequest> requests;

 private:
  static gboolean on_proposed(GSignalInvocationHint*, guint, const GValue* params, gpointer data) {
    auto* menu = WEBKIT_CONTEXT_MENU(g_value_get_object(&params[1]));
    auto* hit = WEBKIT_HIT_TEST_RESULT(g_value_get_object(&params[3]));
    static_cast<MenuWatch*>(data)->requests.push_back(
        {.link = webkit_hit_test_result_context_is_link(hit) != FALSE,
         .editable = webkit_hit_test_result_context_is_editable(hit) != FALSE,
         .proposed = actions_of(menu),
         .shown = std::nullopt});
    return TRUE;  // stays
  }
  static gboolean on_shown(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                           gpointer data) {
    static_cast<MenuWatch*>(data)->requests.back().shown = actions_of(menu);
    return FALSE;  // WebKit shows it
  }

  WebKitWebView* view_;
  guint signal_ = 0;
  gulong hook_ = 0;
  gulong handler_ = 0;
};

TEST(ContextMenuFilter, KeepsOnlyEditingSpellingAndInputItemsWithSeparatorsBetweenThem) {
  constexpr ProposedMenuItem sep{.separator = true};
  const auto item = [](WebKitContextMenuAction action) { return ProposedMenuItem{.action = action}; };
  struct Case {
    const char* what;
    std::vector<ProposedMenuItem> proposed;
    std::vector<std::size_t> kept;
  };
  const Case cases[] = {
      {"nothing", {}, {}},
      {"a link",
       {item(WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK), item(WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW),
        item(WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK),
        item(WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD)},
       {}},
      {"the page itself",
       {item(WEBKIT_CONTEXT_MENU_ACTION_GO_BACK), item(WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD),
        item(WEBKIT_CONTEXT_MENU_ACTION_STOP), item(WEBKIT_CONTEXT_MENU_ACTION_RELOAD), sep,
        item(WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT)},
       {}},
      {"an image, media and a frame",
       {item(WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW),
        item(WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK),
        item(WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD),
        item(WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD),
        item(WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW),
        item(WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW),
        item(WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK),
        item(WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK), item(WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY),
        item(WEBKIT_CONTEXT_MENU_ACTION_CUSTOM)},
       {}},
      {"a text field",
       {item(WEBKIT_CONTEXT_MENU_ACTION_CUT), item(WEBKIT_CONTEXT_MENU_ACTION_COPY),
        item(WEBKIT_CONTEXT_MENU_ACTION_PASTE), item(WEBKIT_CONTEXT_MENU_ACTION_DELETE), sep,
        item(WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL), sep, item(WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI), sep,
        item(WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS), item(WEBKIT_CONTEXT_MENU_ACTION_UNICODE)},
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"a misspelt word",
       {item(WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS), item(WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS), sep,
        item(WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING), item(WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING),
        item(WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR), sep,
        item(WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND), sep, item(WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU),
        item(WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT)},
       {0, 1, 2, 3, 4, 6, 7}},
      {"selected text of a link: only copy, no separators around it",
       {sep, item(WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK), sep, sep, item(WEBKIT_CONTEXT_MENU_ACTION_COPY), sep,
        item(WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK), sep},
       {4}},
      {"one separator for a gap of dropped groups",
       {item(WEBKIT_CONTEXT_MENU_ACTION_COPY), sep, item(WEBKIT_CONTEXT_MENU_ACTION_RELOAD), sep, sep,
        item(WEBKIT_CONTEXT_MENU_ACTION_BOLD), sep, item(WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL)},
       {0, 1, 7}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kept_menu_items(c.proposed), c.kept) << c.what;
  }
}

class WebHostOutside : public WebHost {
 protected:
  WebKitWebView* view() const { return WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window_->gtk_window()))); }

  // Right-clicks the page at (x, y) with real pointer events and waits for WebKit's menu request.
  void right_click(MenuWatch& watch, int x, int y) {
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(view())) != FALSE; }));
    gdk_display_sync(gdk_display_get_default());
    GtkAllocation box;
    gtk_widget_get_allocation(GTK_WIDGET(view()), &box);
    int root_x = 0;
    int root_y = 0;
    gdk_window_get_root_coords(gtk_widget_get_window(GTK_WIDGET(view())), box.x + x, box.y + y, &root_x,
                               &root_y);
    const size_t before = watch.requests.size();
    const auto clicked = qorv_vantora::testing::run(
        {"xdotool", "mousemove", "--sync", std::to_string(root_x), std::to_string(root_y), "click", "3"});
    ASSERT_EQ(clicked.status, 0) << clicked.err;
    ASSERT_TRUE(pump_until([&] { return watch.requests.size() > before; })) << "no context menu request";
  }
};

TEST_F(WebHostOutside, AContextMenuOffersOnlyTheEditingItemsAndALinkNone) {
  using qorv_vantora::testing::close_menus;
  using qorv_vantora::testing::item_widgets;
  using qorv_vantora::testing::visible_menus;
  MenuWatch watch(view());

  // The link: WebKit proposes opening, saving and copying it; nothing is left and no menu shows.
  ASSERT_NO_FATAL_FAILURE(right_click(watch, 40, 95));
  const MenuRequest link = watch.requests.back();
  EXPECT_TRUE(link.link);
  EXPECT_TRUE(std::ranges::find(link.proposed, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK) !=
              link.proposed.end());
  EXPECT_TRUE(std::ranges::find(link.proposed, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW) !=
              link.proposed.end());
  EXPECT_EQ(link.shown, std::nullopt);
  EXPECT_TRUE(visible_menus().empty());
  close_menus();  // one shown in error would hold the pointer

  // The text field: the editing items, shown in a menu of as many entries.
  ASSERT_NO_FATAL_FAILURE(right_click(watch, 40, 35));
  const MenuRequest field = watch.requests.back();
  EXPECT_TRUE(field.editable);
  // WebKitGTK's menu of a text field, with its emoji item and Unicode submenu; separators have no action.
  constexpr auto sep = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
  EXPECT_EQ(field.shown,
            (Actions{WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
                     WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_DELETE, sep,
                     WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI, sep,
                     WEBKIT_CONTEXT_MENU_ACTION_UNICODE}));
  ASSERT_TRUE(field.shown.has_value());
  ASSERT_TRUE(pump_until([] { return !visible_menus().empty(); })) << "no menu shown";
  const auto menus = visible_menus();
  ASSERT_EQ(menus.size(), 1u);
  EXPECT_EQ(item_widgets(menus[0]).size(), field.shown->size());
  close_menus();
}

// A web server on 127.0.0.1 with one file to download, answered while the main loop runs.
class DownloadServer {
 public:
  DownloadServer() : server_(soup_server_new(nullptr, nullptr)) {
    soup_server_add_handler(
        server_, "/saved-page.bin",
        [](SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer) {
          soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
          soup_message_headers_append(soup_server_message_get_response_headers(message),
                                      "Content-Disposition", "attachment; filename=\"saved-page.bin\"");
          soup_server_message_set_response(message, "application/octet-stream", SOUP_MEMORY_STATIC, "saved",
                                           5);
        },
        nullptr, nullptr);
    GError* error = nullptr;
    if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1: " << error->message;
      g_error_free(error);
      return;
    }
    GSList* uris = soup_server_get_uris(server_);
    char* base = g_uri_to_string(static_cast<GUri*>(uris->data));
    url_ = std::string(base) + "saved-page.bin";
    g_free(base);
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~DownloadServer() { g_object_unref(server_); }
  DownloadServer(const DownloadServer&) = delete;
  DownloadServer& operator=(const DownloadServer&) = delete;

  const std::string& url() const { return url_; }

 private:
  SoupServer* server_;
  std::string url_;
};

// What became of one download.
struct DownloadSeen {
  WebKitDownload* download = nullptr;
  bool destination_asked = false;
  bool cancelled = false;
  bool finished = false;
};

// An emission hook on "download-started": it runs before the window's handler, so the download's
// own signals are connected before the window can cancel it.
gboolean on_download_started(GSignalInvocationHint*, guint, const GValue* params, gpointer data) {
  auto* seen = static_cast<DownloadSeen*>(data);
  seen->download = WEBKIT_DOWNLOAD(g_value_dup_object(&params[1]));
  g_signal_connect(seen->download, "decide-destination",
                   G_CALLBACK(+[](WebKitDownload*, gchar*, gpointer d) -> gboolean {
                     static_cast<DownloadSeen*>(d)->destination_asked = true;
                     return FALSE;  // WebKit's own choice: the user's download folder
                   }),
                   seen);
  g_signal_connect(seen->download, "failed", G_CALLBACK(+[](WebKitDownload*, GError* error, gpointer d) {
                     static_cast<DownloadSeen*>(d)->cancelled = g_error_matches(
                         error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
                   }),
                   seen);
  g_signal_connect(
      seen->download, "finished",
      G_CALLBACK(+[](WebKitDownload*, gpointer d) { static_cast<DownloadSeen*>(d)->finished = true; }), seen);
  return TRUE;  // stays
}

TEST_F(WebHostOutside, EveryDownloadIsCancelledBeforeAnythingIsWritten) {
  DownloadServer server;
  struct Case {
    const char* what;
    std::function<void()> start;
  };
  const Case cases[] = {
      {"the page's link with \"download\"",
       [&] {
         webkit_web_view_evaluate_javascript(view(), "document.getElementById('save').click()", -1, nullptr,
                                             nullptr, nullptr, nullptr, nullptr);
       }},
      {"a file on a web server, fetched as a menu's \"download linked file\" would",
       [&] { g_object_unref(webkit_web_view_download_uri(view(), server.url().c_str())); }},
  };
  const guint started = g_signal_lookup("download-started", WEBKIT_TYPE_WEB_CONTEXT);
  for (const auto& c : cases) {
    DownloadSeen seen;
    const gulong hook = g_signal_add_emission_hook(started, 0, on_download_started, &seen, nullptr);
    c.start();
    EXPECT_TRUE(pump_until([&] { return seen.finished; })) << c.what << ": no download ended";
    g_signal_remove_emission_hook(started, hook);
    if (!seen.download) continue;
    EXPECT_TRUE(seen.cancelled) << c.what;
    EXPECT_FALSE(seen.destination_asked) << c.what;
    EXPECT_EQ(webkit_download_get_destination(seen.download), nullptr) << c.what;
    g_signal_handlers_disconnect_by_data(seen.download, &seen);
    g_object_unref(seen.download);
  }

  // Neither is in the user's download folder, where WebKit would have put it, nor in the home folder.
  for (const char* folder : {g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), g_get_home_dir()}) {
    if (!folder || !std::filesystem::is_directory(folder)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      EXPECT_FALSE(entry.path().filename().string().starts_with("saved-page")) << entry.path();
    }
  }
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
