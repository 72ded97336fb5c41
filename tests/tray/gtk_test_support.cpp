/*
 * Lets tests wait for asynchronous GLib, D-Bus and GTK work as if it were synchronous, and reads
 * what GTK shows on screen. spin_until() runs the default main context until a condition holds or
 * a time limit passes; call(), run() and wait_painted() start an operation whose callback sets a
 * flag on their stack and wait for it that way. visible_menus() and visible_tooltip() walk GTK's
 * list of toplevel windows, and the other menu helpers build on the menus found.
 */
#include "tray/gtk_test_support.hpp"

#include <gtest/gtest.h>

namespace qorv_vantora::testing {

bool spin_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  bool expired = false;
  // The timer also wakes the blocking iteration below, which would otherwise sleep on with no
  // events and miss the limit.
  const guint timer = g_timeout_add_seconds(
      static_cast<guint>(limit.count()),
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  // A timer that has fired is already gone. One that hasn't must be removed, or it would later
  // write to expired after this function returned.
  if (!expired) g_source_remove(timer);
  // Asked once more, so a condition met in the same round as the timeout still counts.
  return done();
}

namespace {

struct PendingCall {
  GVariant* reply = nullptr;
  GError* error = nullptr;
  bool finished = false;
};

}  // namespace

VariantPtr call(GDBusConnection* bus, const char* destination, const char* path, const char* interface,
                const char* method, GVariant* parameters, const char* reply_type, std::string* error) {
  PendingCall pending;
  // The call's own time limit lies below the wait's, so the callback has run when the wait ends.
  g_dbus_connection_call(
      bus, destination, path, interface, method, parameters,
      reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* p = static_cast<PendingCall*>(data);
        p->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &p->error);
        p->finished = true;
      },
      &pending);
  spin_until([&] { return pending.finished; }, std::chrono::seconds(20));
  // With error given, the caller gets the text and judges it; without it, a failed call fails the
  // test. Either way the returned reply is null then.
  if (pending.error) {
    if (error) {
      *error = pending.error->message;
    } else {
      ADD_FAILURE() << interface << "." << method << " on " << destination << path << ": "
                    << pending.error->message;
    }
    g_error_free(pending.error);
  }
  return VariantPtr(pending.reply);
}

VariantPtr get_property(GDBusConnection* bus, const char* destination, const char* path,
                        const char* interface, const char* property) {
  VariantPtr reply = call(bus, destination, path, "org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", interface, property), "(v)");
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  // Unpacks the variant: a reply of (<5>,) gives 5. value is a new reference, so it outlives
  // reply.
  g_variant_get(reply.get(), "(v)", &value);
  return VariantPtr(value);
}

namespace {

struct PendingCommand {
  char* out = nullptr;
  char* err = nullptr;
  GError* error = nullptr;
  bool finished = false;
};

}  // namespace

CommandResult run(const std::vector<std::string>& argv, std::chrono::seconds limit) {
  std::vector<const char*> args;
  for (const auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  GError* error = nullptr;
  GSubprocess* process = g_subprocess_newv(
      args.data(), GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE), &error);
  if (!process) {
    ADD_FAILURE() << argv[0] << " did not start: " << error->message;
    g_error_free(error);
    return {};
  }
  PendingCommand pending;
  g_subprocess_communicate_utf8_async(
      process, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* p = static_cast<PendingCommand*>(data);
        g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), result, &p->out, &p->err, &p->error);
        p->finished = true;
      },
      &pending);
  if (!spin_until([&] { return pending.finished; }, limit)) {
    ADD_FAILURE() << argv[0] << " did not end within " << limit.count() << " s";
    g_subprocess_force_exit(process);
    // The callback still has to run, as it writes to pending on this stack.
    spin_until([&] { return pending.finished; });
  }
  CommandResult result;
  if (pending.error) {
    ADD_FAILURE() << argv[0] << ": " << pending.error->message;
    g_error_free(pending.error);
  } else if (g_subprocess_get_if_exited(process)) {
    // Set only for a normal exit; a child ended by a signal leaves the default status.
    result.status = g_subprocess_get_exit_status(process);
  }
  if (pending.out) result.out = pending.out;
  if (pending.err) result.err = pending.err;
  g_free(pending.out);
  g_free(pending.err);
  g_object_unref(process);
  return result;
}

std::vector<GtkMenu*> visible_menus() {
  std::vector<GtkMenu*> menus;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
    // An open menu sits as the child of its own popup toplevel, which is how it is told from other
    // windows.
    if (gtk_widget_get_visible(GTK_WIDGET(l->data)) && child && GTK_IS_MENU(child)) {
      menus.push_back(GTK_MENU(child));
    }
  }
  // Frees the list alone; the windows belong to GTK.
  g_list_free(toplevels);
  return menus;
}

void close_menus() {
  for (GtkMenu* menu : visible_menus()) gtk_menu_popdown(menu);
}

std::vector<GtkWidget*> item_widgets(GtkMenu* menu) {
  std::vector<GtkWidget*> widgets;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* l = children; l; l = l->next) widgets.push_back(GTK_WIDGET(l->data));
  g_list_free(children);
  return widgets;
}

std::vector<ShownItem> items_of(GtkMenu* menu) {
  std::vector<ShownItem> items;
  for (GtkWidget* widget : item_widgets(menu)) {
    items.push_back(
        {gtk_menu_item_get_label(GTK_MENU_ITEM(widget)), gtk_widget_get_sensitive(widget) != FALSE});
  }
  return items;
}

ScreenPoint centre_on_screen(GtkWidget* widget) {
  GtkAllocation box;
  gtk_widget_get_allocation(widget, &box);
  ScreenPoint p;
  // The middle of the allocation, in root window coordinates: x = 4 and width = 101 give 4 + 50 =
  // 54 before the window's offset is added. The widget must be realized, or it has no window.
  gdk_window_get_root_coords(gtk_widget_get_window(widget), box.x + box.width / 2, box.y + box.height / 2,
                             &p.x, &p.y);
  return p;
}

namespace {

GtkLabel* first_label(GtkWidget* widget) {
  if (GTK_IS_LABEL(widget)) return GTK_LABEL(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkLabel* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* l = children; l && !found; l = l->next) found = first_label(GTK_WIDGET(l->data));
  g_list_free(children);
  return found;
}

}  // namespace

std::string visible_tooltip() {
  std::string text;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next) {
    GtkWidget* window = GTK_WIDGET(l->data);
    // GTK keeps this type private, so it is recognised by name.
    if (std::string_view(G_OBJECT_TYPE_NAME(window)) != "GtkTooltipWindow" ||
        !gtk_widget_get_visible(window)) {
      continue;
    }
    if (GtkLabel* label = first_label(window)) text = gtk_label_get_text(label);
  }
  g_list_free(toplevels);
  return text;
}

bool wait_painted(GtkWidget* widget) {
  // A widget gets its frame clock from its window, so wait until it is mapped before asking for
  // the clock.
  if (!spin_until([&] { return gtk_widget_get_mapped(widget) != FALSE; })) return false;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
  bool painted = false;
  const gulong handler = g_signal_connect(
      clock, "after-paint",
      G_CALLBACK(+[](GdkFrameClock*, gpointer flag) { *static_cast<bool*>(flag) = true; }), &painted);
  gtk_widget_queue_draw(widget);
  const bool ok = spin_until([&] { return painted; });
  // Needed on a timeout too, since the handler points at painted on this stack.
  g_signal_handler_disconnect(clock, handler);
  // Waits until the display server has processed the requests sent so far.
  gdk_display_sync(gtk_widget_get_display(widget));
  return ok;
}

}  // namespace qorv_vantora::testing
