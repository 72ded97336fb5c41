// The tray icon as a StatusNotifierItem: an object on the session bus that the desktop's tray host
// finds through the StatusNotifierWatcher, with the menu exported beside it (com.canonical.dbusmenu).
//
// The host turns clicks into method calls: Activate (primary), SecondaryActivate (middle) and
// ContextMenu (right). Each is a click that has already ended, so it is reported as a press followed
// by a release of that button, as the XEmbed icon reports a real click. Most hosts show the exported
// menu themselves; a host that calls ContextMenu instead gets the menu shown by us at its point.

#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>

#include "build_info.hpp"
#include "shell/linux/glib_handles.hpp"
#include "shell/linux/tray_backends.hpp"
#include "shell/linux/tray_sni_menu.hpp"
#include "shell/linux/tray_sni_watcher.hpp"

namespace qorv_vantora::linux_desktop::tray_detail {
namespace {

using Event = shell::TrayIconEvent;

constexpr const char* kItemPath = "/StatusNotifierItem";

constexpr const char* kItemInterfaceXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/>
    </method>
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

GDBusInterfaceInfo* item_interface() {
  static GDBusNodeInfo* const node = g_dbus_node_info_new_for_xml(kItemInterfaceXml, nullptr);
  return node->interfaces[0];
}

GVariant* no_pixmaps() {
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

// The picture as the item publishes it: one pixmap of 32-bit ARGB pixels in network byte order, that
// is the bytes A, R, G, B of each pixel, rows from the top.
GVariant* argb_pixmaps(const shell::RgbaImage& image) {
  std::vector<uint8_t> argb(image.rgba.size());
  for (size_t i = 0; i + 3 < argb.size(); i += 4) {
    argb[i] = image.rgba[i + 3];
    argb[i + 1] = image.rgba[i];
    argb[i + 2] = image.rgba[i + 1];
    argb[i + 3] = image.rgba[i + 2];
  }
  GVariant* pixmap =
      g_variant_new("(ii@ay)", static_cast<gint32>(image.width), static_cast<gint32>(image.height),
                    g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
  return g_variant_ref_sink(g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &pixmap, 1));
}

class StatusNotifierItem final : public StatusNotifierItemTray {
 public:
  StatusNotifierItem(shell::TraySpec spec, GDBusConnection* bus)
      : spec_(std::move(spec)),
        popup_(spec_.menu, [this](std::string_view id) { choose(id); }),
        menu_(spec_.menu, [this](std::string_view id) { choose(id); }),
        bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
        pixmaps_(argb_pixmaps(spec_.icon)) {
    static std::atomic<unsigned> instances{0};
    const unsigned n = ++instances;
    bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(n);
    menu_path_ = "/MenuBar/" + std::to_string(n);
  }

  ~StatusNotifierItem() override {
    // The registration first: it reports to nobody from here on.
    watcher_.reset();
    if (name_id_) g_bus_unown_name(name_id_);
    if (object_id_) g_dbus_connection_unregister_object(bus_.get(), object_id_);
  }

  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  Status publish() {
    if (auto exported = menu_.publish(bus_.get(), menu_path_); !exported) return exported;
    static const GDBusInterfaceVTable vtable{on_method_call, on_get_property, nullptr, {}};
    GErrorOwner error;
    object_id_ = g_dbus_connection_register_object(bus_.get(), kItemPath, item_interface(), &vtable, this,
                                                   nullptr, error.out());
    if (!object_id_)
      return fail("the tray icon could not be published on the session bus", error.get()->message);
    // The name is requested before the watcher hears of it: the bus handles one connection's messages
    // in order, so the watcher finds the name owned.
    name_id_ =
        g_bus_own_name_on_connection(bus_.get(), bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                     nullptr, nullptr, nullptr, nullptr);
    return {};
  }

  bool shown() const override { return watcher_ && watcher_->standing() == WatcherStanding::hosted; }

  void register_with(const char* watcher, OnStanding on_standing) override {
    // A registration still there was with a watcher that has gone.
    watcher_.reset();
    watcher_ = std::make_unique<WatcherRegistration>(bus_.get(), watcher, bus_name_, std::move(on_standing));
  }

  void watcher_gone() override { watcher_.reset(); }

 private:
  void choose(std::string_view id) {
    if (spec_.on_menu_event) spec_.on_menu_event(id);
  }

  static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StatusNotifierItem*>(data);
    const std::string_view name(method);
    gint32 x = 0;
    gint32 y = 0;
    if (name != "Scroll") g_variant_get(parameters, "(ii)", &x, &y);
    if (name == "Activate") {
      report_click(self->spec_, Event::Button::left);
      if (self->spec_.menu_on_left_click) self->popup_.popup_at(x, y);
    } else if (name == "SecondaryActivate") {
      report_click(self->spec_, Event::Button::middle);
    } else if (name == "ContextMenu") {
      report_click(self->spec_, Event::Button::right);
      self->popup_.popup_at(x, y);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* property, GError**, gpointer data) {
    const auto* self = static_cast<const StatusNotifierItem*>(data);
    const std::string_view name(property);
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(build_info::kIdentifier.data());
    if (name == "Title") return g_variant_new_string(self->spec_.tooltip.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconPixmap") return g_variant_ref(self->pixmaps_.get());
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return no_pixmaps();
    if (name == "ToolTip") {
      return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), self->spec_.tooltip.c_str(), "");
    }
    if (name == "ItemIsMenu") return g_variant_new_boolean(self->spec_.menu_on_left_click);
    if (name == "Menu") return g_variant_new_object_path(self->menu_path_.c_str());
    return g_variant_new_string("");  // the icon, overlay and attention names and the movie: none
  }

  shell::TraySpec spec_;
  PopupMenu popup_;
  ExportedMenu menu_;
  GObjectPtr<GDBusConnection> bus_;
  const GVariantOwner pixmaps_;
  std::string bus_name_;
  std::string menu_path_;
  guint object_id_ = 0;
  guint name_id_ = 0;
  std::unique_ptr<WatcherRegistration> watcher_;  // with the watcher that runs, if any
};

}  // namespace

Result<std::unique_ptr<StatusNotifierItemTray>> make_status_notifier_item(shell::TraySpec spec,
                                                                          GDBusConnection* bus) {
  auto item = std::make_unique<StatusNotifierItem>(std::move(spec), bus);
  if (auto published = item->publish(); !published) return std::unexpected(published.error());
  return item;
}

}  // namespace qorv_vantora::linux_desktop::tray_detail
