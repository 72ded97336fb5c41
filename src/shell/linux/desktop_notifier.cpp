#include "shell/linux/desktop_notifier.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "build_info.hpp"
#include "core/text.hpp"
#include "shell/linux/glib_handles.hpp"

namespace qorv_vantora::linux_desktop {
namespace {

constexpr const char* kAppName = "Ostrel × Vantora";
constexpr const char* kServerName = "org.freedesktop.Notifications";
constexpr const char* kServerPath = "/org/freedesktop/Notifications";
constexpr const char* kServerInterface = "org.freedesktop.Notifications";
// How long a call waits for the server's answer. A server that hangs costs the notification, no more.
constexpr int kCallLimitMs = 3000;

struct Notification {
  std::string summary, body;
};

// Whether the server's GetCapabilities answer announces "body-markup".
bool announces_markup(GVariant* reply) {
  GVariantIter* caps = nullptr;
  g_variant_get(reply, "(as)", &caps);
  bool markup = false;
  const char* cap = nullptr;
  while (g_variant_iter_loop(caps, "&s", &cap)) {
    if (std::string_view(cap) == "body-markup") markup = true;
  }
  g_variant_iter_free(caps);
  return markup;
}

}  // namespace

// show() is called from any thread, the engine's watcher among them, and must never wait for the
// server. GDBus answers an asynchronous call on the main context that was the calling thread's
// default when the call was made, and not every owner of a notifier turns one: the agent's only loop
// is GTK's on the main thread, which a notification must not depend on, and tests and tools turn
// none. So each notifier turns a context of its own on a thread of its own: show() queues the
// notification there and returns, and every call to the server is made there, asynchronously and with
// a time limit, so that a call the server leaves unanswered holds up nothing but itself.
//
// Other threads only post jobs to that context; everything else is touched on the worker's thread.
class DesktopNotifier::Worker {
 public:
  Worker()
      : context_(g_main_context_new()),
        loop_(g_main_loop_new(context_, FALSE)),
        cancellable_(g_cancellable_new()),
        thread_([this] { run(); }) {}

  ~Worker() {
    // Quit from inside the loop: a quit before the thread has entered it would be lost.
    post([this] { g_main_loop_quit(loop_); });
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void show(Notification n) {
    post([this, n = std::move(n)]() mutable { handle(std::move(n)); });
  }

  void wait_until_settled() {
    std::promise<void> settled;
    auto done = settled.get_future();
    post([this, settled = std::move(settled)]() mutable {
      settle_waiters_.push_back(std::move(settled));
      check_settled();
    });
    done.wait();
  }

 private:
  using Job = std::move_only_function<void()>;

  // Runs `job` on the worker's thread; jobs run in the order they were posted.
  void post(Job job) {
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<Job*>(data))();
          return G_SOURCE_REMOVE;
        },
        new Job(std::move(job)), [](gpointer data) { delete static_cast<Job*>(data); });
  }

  void run() {
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    // Calls in flight end at once as cancelled; what waits for the server's capabilities is dropped.
    stopping_ = true;
    waiting_.clear();
    g_cancellable_cancel(cancellable_.get());
    if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
    while (in_flight_ > 0 || watching_) g_main_context_iteration(context_, TRUE);
    check_settled();
    g_main_context_pop_thread_default(context_);
  }

  void handle(Notification n) {
    if (stopping_) return;
    if (!bus_ && !connect()) return check_settled();  // no session bus: dropped
    waiting_.push_back(std::move(n));
    advance();
  }

  // The session bus, and a watch on the server's name: a new owner may read markup differently. The
  // watch's first word (who owns the name now) goes out before any call, and so comes before any
  // answer.
  bool connect() {
    GErrorOwner error;
    bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!bus_) return false;
    watching_ = true;
    watch_id_ = g_bus_watch_name_on_connection(
        bus_.get(), kServerName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar* owner, gpointer self) {
          static_cast<Worker*>(self)->server_changed(owner);
        },
        [](GDBusConnection*, const gchar*, gpointer self) { static_cast<Worker*>(self)->server_changed(""); },
        this, [](gpointer self) { static_cast<Worker*>(self)->watching_ = false; });
    return true;
  }

  // `owner`: the server's unique name, empty when none runs.
  void server_changed(std::string owner) {
    if (stopping_ || owner == owner_) return;
    owner_ = std::move(owner);
    ++generation_;
    markup_.reset();
    advance();
  }

  // Where calls go: the server's unique name, so that an answer is known to be that server's; while
  // none is known, the well-known name, which lets the bus start a server that it can activate.
  const char* destination() const { return owner_.empty() ? kServerName : owner_.c_str(); }

  // Moves the waiting notifications on as far as what is known of the server allows.
  void advance() {
    if (!waiting_.empty()) {
      if (!markup_) {
        if (!asking_ || !answers_for_now(*asking_)) ask_capabilities();
      } else {
        for (const auto& n : waiting_) send(n);
        waiting_.clear();
      }
    }
    check_settled();
  }

  // A capabilities query, by the server it went to: the owner of that generation of the name, or
  // whoever took the name first when it had none.
  struct Query {
    uint64_t generation;
    bool to_first_owner;
    bool operator==(const Query&) const = default;
  };

  // Whether the query's answer is the current server's: the name has not changed hands since, or it
  // had no owner then and the one it has now is the first since.
  bool answers_for_now(const Query& q) const {
    return generation_ == q.generation ||
           (q.to_first_owner && generation_ == q.generation + 1 && !owner_.empty());
  }

  struct CapabilitiesCall {
    Worker* worker;
    Query query;
  };

  void ask_capabilities() {
    asking_ = Query{generation_, owner_.empty()};
    ++in_flight_;
    g_dbus_connection_call(
        bus_.get(), destination(), kServerPath, kServerInterface, "GetCapabilities", nullptr,
        G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, cancellable_.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
          const std::unique_ptr<CapabilitiesCall> call(static_cast<CapabilitiesCall*>(data));
          const GVariantOwner reply(
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
          call->worker->capabilities_answered(call->query, reply.get());
        },
        new CapabilitiesCall{this, *asking_});
  }

  // `reply` is null when the server did not answer (no server, an error, the time limit).
  void capabilities_answered(const Query& query, GVariant* reply) {
    --in_flight_;
    if (asking_ == query) asking_.reset();
    if (stopping_) return;
    // From a server that has since been replaced, the answer says nothing: advance() asks the new one.
    if (answers_for_now(query)) {
      if (reply)
        markup_ = announces_markup(reply);
      else
        waiting_.clear();  // dropped; the next notification asks again
    }
    advance();
  }

  void send(const Notification& n) {
    std::string body = n.body;
    // File names and error texts (which can carry a server's answer) are plain text.
    if (*markup_) {
      const GCharPtr escaped(g_markup_escape_text(body.data(), static_cast<gssize>(body.size())));
      body = escaped.get();
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string(build_info::kIdentifier.data()));
    g_variant_builder_add(&hints, "{sv}", "sender-pid", g_variant_new_int64(static_cast<gint64>(getpid())));
    // app name, replaces id, icon, summary, body, actions, hints, expiry (the server's default)
    GVariant* args = g_variant_new("(susss@asa{sv}i)", kAppName, 0U, "", n.summary.c_str(), body.c_str(),
                                   g_variant_new_array(G_VARIANT_TYPE_STRING, nullptr, 0), &hints, -1);
    ++in_flight_;
    g_dbus_connection_call(
        bus_.get(), destination(), kServerPath, kServerInterface, "Notify", args, G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, cancellable_.get(),
        [](GObject* source, GAsyncResult* result, gpointer self) {
          // A refusal or no answer in time: the notification is dropped.
          const GVariantOwner reply(
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
          auto* w = static_cast<Worker*>(self);
          --w->in_flight_;
          w->check_settled();
        },
        this);
  }

  void check_settled() {
    if (in_flight_ > 0 || !waiting_.empty()) return;
    for (auto& s : settle_waiters_) s.set_value();
    settle_waiters_.clear();
  }

  GMainContext* context_;
  GMainLoop* loop_;
  GObjectPtr<GCancellable> cancellable_;

  GObjectPtr<GDBusConnection> bus_;
  guint watch_id_ = 0;
  bool watching_ = false;              // until the watch's data is released
  std::string owner_;                  // the server's unique name; empty: none runs, or not known yet
  uint64_t generation_ = 0;            // counts the changes of owner
  std::optional<bool> markup_;         // whether that server reads the body as markup, once asked
  std::optional<Query> asking_;        // the latest capabilities query, until it is answered
  std::vector<Notification> waiting_;  // for the capabilities' answer
  int in_flight_ = 0;                  // calls not yet answered
  std::vector<std::promise<void>> settle_waiters_;
  bool stopping_ = false;

  std::thread thread_;  // last: it starts on the members above
};

DesktopNotifier::DesktopNotifier() : worker_(std::make_unique<Worker>()) {}

DesktopNotifier::~DesktopNotifier() = default;

void DesktopNotifier::show(std::string_view title, std::string_view body) {
  // D-Bus carries only valid UTF-8; a stray byte would make the whole message invalid.
  worker_->show(Notification{text::utf8_lossy(title), text::utf8_lossy(body)});
}

void DesktopNotifier::wait_until_settled() {
  worker_->wait_until_settled();
}

}  // namespace qorv_vantora::linux_desktop
