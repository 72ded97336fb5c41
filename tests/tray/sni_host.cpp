// The StatusNotifierItem seen from a panel: the test's own bus connection follows the test watcher's
// announcements and calls the item and its exported menu as a host does.

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>

#include "shell/linux/tray.hpp"
#include "tray/tray_host.hpp"

namespace qorv_vantora::testing {
namespace {

using Button = shell::TrayIconEvent::Button;

// Serves as both the bus name and the interface name when the constructor subscribes to the
// watcher's signals.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
// Where the host says it was clicked.
constexpr int kClickX = 100;
// Differs from kClickX, so a swapped x and y would show in the menu position test.
constexpr int kClickY = 200;

// The signal callback records what the watcher announces, and wait_shown() turns the newest
// announcement into the bus name, object path and menu path that the other calls address. So
// wait_shown() has to succeed before tooltip(), menu(), click() or choose(). The object passes its
// own address to the subscription, so it must stay where it was built.
class SniHost final : public TrayHost {
 public:
  explicit SniHost(const TrayCalls& calls) : calls_(calls) {
    EXPECT_NE(std::getenv("QV_SNI_WATCHER"), nullptr)
        << "no test watcher: run this through tests/support/with-desktop-bus.sh --sni-watcher";
    // A connection of its own, as a panel has.
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address) {
      // Unlike g_bus_get_sync, this opens a private connection instead of the one shared within
      // the process. The message bus flag makes it register with the bus and get a unique name of
      // its own.
      bus_ = g_dbus_connection_new_for_address_sync(
          address,
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
    }
    // Runs on both paths, as g_free accepts null. Whichever of the two steps failed has set
    // `error`, which the branch below relies on.
    g_free(address);
    if (!bus_) {
      ADD_FAILURE() << "no session bus: " << error->message;
      g_error_free(error);
      return;
    }
    // The null member lets both the registered and the unregistered signal reach one callback. It
    // is called from the main loop, so the lists grow only while a test turns that loop.
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_, kWatcherName, kWatcherName, nullptr, "/StatusNotifierWatcher", nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_watcher_signal, this, nullptr);
    // One round trip: the bus has the subscription before any item can register.
    call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", nullptr,
         "(s)");
  }

  ~SniHost() override {
    // Null when the constructor found no bus; there is no subscription to drop then.
    if (!bus_) return;
    g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    g_object_unref(bus_);
  }

  void wait_shown() override {
    // Signals sent before the subscription are not seen, so the host must exist before the tray is
    // made.
    ASSERT_TRUE(spin_until([&] { return !registered_.empty(); })) << "no item registered with the watcher";
    item_ = registered_.back();
    // A bus name cannot hold a slash, so the first one starts the object path: ":1.42/Item" splits
    // into ":1.42" and "/Item".
    const size_t slash = item_.find('/');
    ASSERT_NE(slash, std::string::npos) << item_;
    name_ = item_.substr(0, slash);
    path_ = item_.substr(slash);
    VariantPtr menu = item_property("Menu");
    ASSERT_TRUE(menu);
    // The menu's object path is asked of the item, not assumed. It is copied, because the variant
    // that owns the text is freed on return.
    menu_path_ = g_variant_get_string(menu.get(), nullptr);
  }

  void wait_gone() override {
    // Compares the whole string that wait_shown() kept, so the removal of some other item does not
    // end the wait.
    EXPECT_TRUE(spin_until([&] { return std::ranges::find(unregistered_, item_) != unregistered_.end(); }))
        << item_ << " is still registered";
  }

  std::string tooltip() override {
    VariantPtr tip = item_property("ToolTip");
    if (!tip) return {};
    const gchar* title = nullptr;
    // Child 2 of the tooltip tuple is the title, after the icon name and the pixmaps. "&s" borrows
    // the text from `tip`; the returned string copies it before `tip` is freed.
    g_variant_get_child(tip.get(), 2, "&s", &title);
    return title;
  }

  std::vector<ShownItem> menu() override {
    std::vector<ShownItem> items;
    // Cleared before the call, so after a failed one choose() finds no stale ids and asks again.
    ids_.clear();
    // Parent 0 is the root, depth -1 asks for the whole tree and an empty name list for all
    // properties. The answer is a revision followed by the root node: its id, its properties and
    // its children.
    VariantPtr layout =
        call(bus_, name_.c_str(), menu_path_.c_str(), kMenuInterface, "GetLayout",
             g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
    if (!layout) return items;
    VariantPtr root(g_variant_get_child_value(layout.get(), 1));
    VariantPtr children(g_variant_get_child_value(root.get(), 2));
    for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
      // Children travel as an array of variants, so each has to be unboxed before its id and
      // properties can be read.
      VariantPtr boxed(g_variant_get_child_value(children.get(), i));
      VariantPtr child(g_variant_get_variant(boxed.get()));
      gint32 id = 0;
      g_variant_get_child(child.get(), 0, "i", &id);
      VariantPtr props(g_variant_get_child_value(child.get(), 1));
      const gchar* label = "";
      // A lookup that finds nothing leaves the variable alone, so an item without a label gives an
      // empty one. The text is borrowed from `props` and copied into `items` within this turn.
      g_variant_lookup(props.get(), "label", "&s", &label);
      gboolean enabled = TRUE;  // absent means enabled
      g_variant_lookup(props.get(), "enabled", "b", &enabled);
      items.push_back({label, enabled != FALSE});
      // Pushed in step with `items`: position i in the returned list has its menu id at ids_[i],
      // which is how choose() maps an index.
      ids_.push_back(id);
    }
    return items;
  }

  void click(Button button) override {
    // The three methods take the same two coordinates, so only the name varies; anything but left
    // or middle becomes ContextMenu.
    const char* method = button == Button::left     ? "Activate"
                         : button == Button::middle ? "SecondaryActivate"
                                                    : "ContextMenu";
    call(bus_, name_.c_str(), path_.c_str(), kItemInterface, method, g_variant_new("(ii)", kClickX, kClickY));
  }

  void choose(size_t index) override {
    // Ids from an earlier menu() are reused; the layout is fetched only when there are none.
    if (ids_.empty()) menu();
    ASSERT_LT(index, ids_.size());
    // Counted before the call, because the loop turns while it waits for its answer and the menu
    // event may arrive by then.
    const size_t before = calls_.menu_events.size();
    // The arguments are the item's id, the event's name, event data that is unused here, and a
    // timestamp of 0.
    call(bus_, name_.c_str(), menu_path_.c_str(), kMenuInterface, "Event",
         g_variant_new("(isvu)", ids_[index], "clicked", g_variant_new_int32(0), 0u));
    ASSERT_TRUE(spin_until([&] { return calls_.menu_events.size() > before; })) << "no menu event";
  }

  VariantPtr item_property(const char* property) {
    return get_property(bus_, name_.c_str(), path_.c_str(), kItemInterface, property);
  }

  VariantPtr menu_call(const char* method, GVariant* parameters, std::string* error = nullptr) {
    // No reply type is passed, since the menu's methods answer with different ones.
    return call(bus_, name_.c_str(), menu_path_.c_str(), kMenuInterface, method, parameters, nullptr, error);
  }

 private:
  static void on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar* signal, GVariant* parameters, gpointer data) {
    auto* self = static_cast<SniHost*>(data);
    const gchar* item = nullptr;
    // The subscription is not limited to the item signals, and others carry different arguments or
    // none. Unpacking those as "(s)" would be a GLib error, so they are dropped first.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) return;
    g_variant_get(parameters, "(&s)", &item);
    const std::string_view name(signal);
    if (name == "StatusNotifierItemRegistered") self->registered_.emplace_back(item);
    if (name == "StatusNotifierItemUnregistered") self->unregistered_.emplace_back(item);
  }

  // A reference, so the recorder must outlive the host.
  const TrayCalls& calls_;
  GDBusConnection* bus_ = nullptr;
  guint subscription_ = 0;
  // Entries are added and never removed: this is what was announced, not what is registered now.
  std::vector<std::string> registered_;
  std::vector<std::string> unregistered_;
  std::string item_;  // "<bus name><object path>", as the watcher announced it
  std::string name_;
  std::string path_;
  std::string menu_path_;
  // Menu ids in the order of the items menu() last returned.
  std::vector<gint32> ids_;
};

// What only the StatusNotifierItem shows: its properties, the picture as pixels, and the menu that it
// shows itself for a host that asks with ContextMenu.
class SniItem : public ::testing::Test {
 protected:
  // start() asserts inside a void function, which ends only that function; the wrapper stops the
  // set-up as well.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(start(product_spec(calls_, picture_))); }
  void TearDown() override { close_menus(); }

  void start(shell::TraySpec spec) {
    // The old tray goes first, then the new host subscribes, and only then is the new tray made,
    // so its registration cannot be missed. A test may call this again to replace the tray from
    // SetUp().
    tray_.reset();
    host_ = std::make_unique<SniHost>(calls_);
    auto made = linux_desktop::make_tray(std::move(spec));
    ASSERT_TRUE(made) << made.error().message() << ": " << made.error().cause();
    tray_ = std::move(*made);
    host_->wait_shown();
  }

  static std::string printed(const VariantPtr& value) {
    // A null answer becomes text, so a comparison fails with a readable message instead of reading
    // a null variant.
    if (!value) return "(no answer)";
    gchar* text = g_variant_print(value.get(), FALSE);
    std::string out = text;
    g_free(text);
    return out;
  }

  // Declared before the host and the tray, hence destroyed after them. The tray, declared last,
  // goes first.
  TrayCalls calls_;
  const std::vector<uint8_t> picture_ = test_picture_rgba();
  std::unique_ptr<SniHost> host_;
  std::unique_ptr<shell::Tray> tray_;
};

TEST_F(SniItem, PublishesThePictureAsArgbInNetworkByteOrder) {
  VariantPtr pixmaps = host_->item_property("IconPixmap");
  ASSERT_TRUE(pixmaps);
  ASSERT_STREQ(g_variant_get_type_string(pixmaps.get()), "a(iiay)");
  ASSERT_EQ(g_variant_n_children(pixmaps.get()), 1u);
  VariantPtr pixmap(g_variant_get_child_value(pixmaps.get(), 0));
  gint32 width = 0;
  gint32 height = 0;
  g_variant_get_child(pixmap.get(), 0, "i", &width);
  g_variant_get_child(pixmap.get(), 1, "i", &height);
  EXPECT_EQ(width, 32);
  EXPECT_EQ(height, 32);
  VariantPtr bytes(g_variant_get_child_value(pixmap.get(), 2));
  gsize size = 0;
  // `argb` points into `bytes`, which must live as long as it is read. With an element size of 1,
  // `size` counts bytes: 32 * 32 * 4 = 4096.
  const auto* argb = static_cast<const uint8_t*>(g_variant_get_fixed_array(bytes.get(), &size, 1));
  ASSERT_EQ(size, 32u * 32u * 4u);

  // Every pixel: the RGBA bytes r, g, b, a become a, r, g, b.
  for (size_t p = 0; p < 32 * 32; ++p) {
    const uint8_t* in = &picture_[p * 4];
    const uint8_t* out = &argb[p * 4];
    ASSERT_EQ((std::array{out[0], out[1], out[2], out[3]}), (std::array{in[3], in[0], in[1], in[2]}))
        << "pixel " << p % 32 << "," << p / 32;
  }
  // And by value, rows from the top: the last pixel of the first row, the first of the last row.
  const auto pixel = [&](size_t x, size_t y) {
    const uint8_t* out = &argb[(y * 32 + x) * 4];
    return std::array<int, 4>{out[0], out[1], out[2], out[3]};
  };
  // The loop only compares with the source picture; fixed values also pin the picture itself and
  // its row order. Here the RGBA source is 248, 0, 125, 224, found at byte 31 * 4 = 124.
  EXPECT_EQ(pixel(31, 0), (std::array<int, 4>{224, 248, 0, 125}));
  EXPECT_EQ(pixel(0, 31), (std::array<int, 4>{162, 0, 248, 63}));
}

TEST_F(SniItem, DescribesItselfToTheHost) {
  struct Case {
    const char* property;
    const char* printed;  // as GVariant prints it
  };
  const Case cases[] = {
      {"Category", "'ApplicationStatus'"},
      {"Status", "'Active'"},
      {"Id", "'org.qorv.vantora'"},
      {"Title", "'Ostrel × Vantora'"},
      {"ItemIsMenu", "false"},
      {"ToolTip", "('', @a(iiay) [], 'Ostrel × Vantora', '')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.property);
    VariantPtr value = host_->item_property(c.property);
    ASSERT_TRUE(value);
    // TRUE adds type annotations where the text alone would be ambiguous, hence the "@a(iiay) []"
    // expected for the tooltip's empty pixmap list.
    gchar* printed = g_variant_print(value.get(), TRUE);
    EXPECT_EQ(std::string_view(printed), c.printed);
    g_free(printed);
  }
}

// A host that cannot show the exported menu asks the item to show it.
TEST_F(SniItem, ContextMenuShowsTheMenuAtTheHostsPoint) {
  host_->click(Button::right);
  // Looked up with no wait in between: the menu has to be up by the time ContextMenu is answered.
  const auto menus = visible_menus();
  ASSERT_EQ(menus.size(), 1u);
  EXPECT_EQ(items_of(menus[0]),
            (std::vector<ShownItem>{{"Показать окно", true}, {"Выйти из приложения", true}}));
  int x = 0;
  int y = 0;
  // Measures the popup window that holds the menu, in root window coordinates, so its top left
  // corner must be the host's point.
  gdk_window_get_origin(gtk_widget_get_window(gtk_widget_get_toplevel(GTK_WIDGET(menus[0]))), &x, &y);
  EXPECT_EQ(x, kClickX);
  EXPECT_EQ(y, kClickY);

  // A real click on its second item.
  const ScreenPoint quit = centre_on_screen(item_widgets(menus[0])[1]);
  const auto clicked =
      run({"xdotool", "mousemove", std::to_string(quit.x), std::to_string(quit.y), "click", "1"});
  EXPECT_EQ(clicked.status, 0);
  // The click can still be on its way through the X server when xdotool has exited.
  ASSERT_TRUE(spin_until([&] { return !calls_.menu_events.empty(); })) << "no menu event";
  EXPECT_EQ(calls_.menu_events, std::vector<std::string>{"quit"});
}

// The exported menu answers the partial questions hosts ask: a node without its children, chosen
// properties, several items at once.
TEST_F(SniItem, MenuAnswersPartialQueries) {
  struct Case {
    const char* name;
    const char* method;
    GVariant* parameters;
    const char* answer;  // as GVariant prints it
  };
  const char* label[] = {"label", nullptr};
  const char* enabled[] = {"enabled", nullptr};
  // Out of menu order and with an unknown id, to show that the answer follows the order asked and
  // skips 99.
  const gint32 ids[] = {2, 1, 99};
  const Case cases[] = {
      {"root without children", "GetLayout", g_variant_new("(ii^as)", 0, 0, label), "(1, (0, {}, []))"},
      {"one item, its label", "GetLayout", g_variant_new("(ii^as)", 2, -1, label),
       "(1, (2, {'label': <'Выйти из приложения'>}, []))"},
      {"items by id, unknown ones left out", "GetGroupProperties",
       g_variant_new("(@ai^as)", g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, ids, 3, sizeof(gint32)),
                     enabled),
       "([(2, {'enabled': <true>}), (1, {'enabled': <true>})],)"},
      {"one property", "GetProperty", g_variant_new("(is)", 1, "label"), "(<'Показать окно'>,)"},
      {"nothing to update before showing", "AboutToShow", g_variant_new("(i)", 0), "(false,)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(printed(host_->menu_call(c.method, c.parameters)), c.answer);
  }
  // Questions alone must not choose anything.
  EXPECT_TRUE(calls_.menu_events.empty());
}

// Only a click on an enabled item chooses it; the other events a host sends change nothing, and an
// item that does not exist is refused.
TEST_F(SniItem, OnlyAClickOnAnEnabledItemChoosesIt) {
  auto spec = product_spec(calls_, picture_);
  // Becomes the third item and so has id 3, after 1 for showing the window and 2 for quitting.
  spec.menu.push_back({.id = "later", .label = "Позже", .enabled = false});
  ASSERT_NO_FATAL_FAILURE(start(std::move(spec)));
  const auto event = [](gint32 id, const char* name) {
    return g_variant_new("(isvu)", id, name, g_variant_new_int32(0), 0u);
  };
  struct Case {
    const char* name;
    GVariant* parameters;
    bool refused;
  };
  const Case cases[] = {
      {"hovered", event(1, "hovered"), false},
      {"opened", event(0, "opened"), false},
      {"clicked on the menu itself", event(0, "clicked"), false},
      {"clicked on a disabled item", event(3, "clicked"), false},
      {"clicked on no item", event(99, "clicked"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    // Passing `error` keeps a refused call from failing the test by itself; the text stays empty
    // when the call was accepted.
    host_->menu_call("Event", c.parameters, &error);
    EXPECT_EQ(!error.empty(), c.refused) << error;
  }
  EXPECT_TRUE(calls_.menu_events.empty());

  // A group of events: the known ones count, the unknown come back.
  GVariantBuilder group;
  g_variant_builder_init(&group, G_VARIANT_TYPE("a(isvu)"));
  g_variant_builder_add(&group, "(isvu)", 42, "clicked", g_variant_new_int32(0), 0u);
  g_variant_builder_add(&group, "(isvu)", 2, "clicked", g_variant_new_int32(0), 0u);
  EXPECT_EQ(printed(host_->menu_call("EventGroup", g_variant_new("(a(isvu))", &group))), "([42],)");
  ASSERT_TRUE(spin_until([&] { return !calls_.menu_events.empty(); }));
  // Exactly one entry, which also rules out a late effect of the single events sent before.
  EXPECT_EQ(calls_.menu_events, std::vector<std::string>{"quit"});
}

}  // namespace

BackEnd sni_back_end() {
  // Each call builds a fresh host with its own connection and lists, so nothing recorded in one
  // test reaches the next.
  return {"sni", [](const TrayCalls& calls) { return std::make_unique<SniHost>(calls); }};
}

}  // namespace qorv_vantora::testing
