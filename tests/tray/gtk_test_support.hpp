#pragma once
// Waiting on the GTK main loop in tests: the tray under test answers only while the loop runs, so a
// test never blocks it; it turns the loop until what it waits for has happened.

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qorv_vantora::testing {

// Runs the main loop until `done` holds or `limit` has passed; gives `done` at the end.
bool spin_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(15));

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// A D-Bus method call made the way a host makes it, answered while the loop runs. A failed call
// gives null; it fails the test unless `error` takes its message.
VariantPtr call(GDBusConnection* bus, const char* destination, const char* path, const char* interface,
                const char* method, GVariant* parameters, const char* reply_type = nullptr,
                std::string* error = nullptr);

// A property of an object on the bus, unwrapped.
VariantPtr get_property(GDBusConnection* bus, const char* destination, const char* path,
                        const char* interface, const char* property);

// A command's exit status and output; the loop runs while it does.
struct CommandResult {
  int status = -1;
  std::string out;
  std::string err;
};
CommandResult run(const std::vector<std::string>& argv,
                  std::chrono::seconds limit = std::chrono::seconds(20));

// The popup menus this process shows now.
std::vector<GtkMenu*> visible_menus();
void close_menus();

struct ShownItem {
  std::string label;
  bool enabled = true;
  friend bool operator==(const ShownItem&, const ShownItem&) = default;
};
std::vector<ShownItem> items_of(GtkMenu* menu);
std::vector<GtkWidget*> item_widgets(GtkMenu* menu);

// The centre of a widget on the screen.
struct ScreenPoint {
  int x = 0;
  int y = 0;
};
ScreenPoint centre_on_screen(GtkWidget* widget);

// The text of a tooltip this process shows now, empty when none.
std::string visible_tooltip();

// Waits until `widget`'s window has been painted once more and the X server has the result.
bool wait_painted(GtkWidget* widget);

}  // namespace qorv_vantora::testing
