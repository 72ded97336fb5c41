/*
 * Serves a flat tray menu on D-Bus as a com.canonical.dbusmenu object and turns clicks on it into
 * callbacks. The constructor copies the items, publish() registers the object, and GDBus then
 * calls the two static handlers, which get the menu back from the user data pointer. Requests for
 * the layout or for properties are answered from the copied items, which nothing changes after
 * construction. Events are answered first and then go through handle_event() to the callback. Ids
 * come from the caller, so each method branch checks them with known() before an item is looked
 * up.
 */
#include "shell/linux/tray_sni_menu.hpp"

#include "shell/linux/glib_handles.hpp"

namespace qorv_vantora::linux_desktop::tray_detail {
namespace {

// GDBus checks incoming calls against this description, so the argument types here and the format
// strings in on_method_call() must be changed together.
constexpr const char* kMenuInterfaceXml = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

// The layout never changes, so it keeps its first revision.
constexpr guint32 kRevision = 1;

// Parsed on the first call and kept for the life of the process. The returned pointer belongs to
// the node info, so the node must not be released while an object is registered with it.
GDBusInterfaceInfo* menu_interface() {
  static GDBusNodeInfo* const node = g_dbus_node_info_new_for_xml(kMenuInterfaceXml, nullptr);
  return node->interfaces[0];
}

// dbusmenu labels take "_" as the mark of a mnemonic; the tray shows its labels as they are.
std::string dbusmenu_label(std::string_view label) {
  std::string out;
  for (char c : label) {
    // Doubling keeps the underscore visible: "save_as" becomes "save__as", which a host shows as
    // "save_as" with no mnemonic.
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

// An empty list of names asks for every property.
bool wanted(GVariant* names, std::string_view property) {
  // A null list counts as an empty one; GetProperty passes null to get the full set.
  if (!names || g_variant_n_children(names) == 0) return true;
  GVariantIter it;
  g_variant_iter_init(&it, names);
  const gchar* name = nullptr;
  // "&s" borrows each name from the variant, so there is nothing to free and an early return is
  // fine.
  while (g_variant_iter_next(&it, "&s", &name)) {
    if (property == name) return true;
  }
  return false;
}

// This completes the invocation, so the caller must not send another reply after it.
void return_unknown(GDBusMethodInvocation* invocation, gint32 id) {
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                        "there is no menu item %d", static_cast<int>(id));
}

std::vector<gint32> ids_of(GVariant* ids) {
  gsize n = 0;
  // The array belongs to the variant, hence the copy into a vector. For an empty list n is 0 and
  // the vector comes out empty.
  const auto* values = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &n, sizeof(gint32)));
  return std::vector<gint32>(values, values + n);
}

// Copies the values into a floating variant, which the "@ai" of the enclosing g_variant_new()
// takes over.
GVariant* int_array(const std::vector<gint32>& values) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, values.data(), values.size(), sizeof(gint32));
}

}  // namespace

ExportedMenu::ExportedMenu(const std::vector<shell::TrayMenuItem>& items,
                           std::function<void(std::string_view)> on_chosen)
    : on_chosen_(std::move(on_chosen)) {
  // Position fixes the menu id: the item at index 0 is served as id 1. The string id is kept
  // beside it because that is what the callback receives.
  for (const auto& item : items) items_.push_back({item.id, dbusmenu_label(item.label), item.enabled});
}

ExportedMenu::~ExportedMenu() {
  // Zero means that nothing was registered, either because publish() never ran or because it
  // failed. Otherwise the object has to leave the bus here, since the registration holds a raw
  // pointer to this.
  if (object_id_) g_dbus_connection_unregister_object(bus_.get(), object_id_);
}

Status ExportedMenu::publish(GDBusConnection* bus, std::string path) {
  // The null entry is the property setter: each property in the XML is read-only.
  static const GDBusInterfaceVTable vtable{on_method_call, on_get_property, nullptr, {}};
  // The added reference keeps the connection alive until the destructor has unregistered the
  // object.
  bus_.reset(G_DBUS_CONNECTION(g_object_ref(bus)));
  GErrorOwner error;
  object_id_ = g_dbus_connection_register_object(bus_.get(), path.c_str(), menu_interface(), &vtable, this,
                                                 nullptr, error.out());
  if (!object_id_)
    return fail("the tray menu could not be published on the session bus", error.get()->message);
  return {};
}

// The id must have passed known(), because the index is not checked here. The result is a floating
// reference that the caller has to sink or hand to a container.
GVariant* ExportedMenu::properties(gint32 id, GVariant* names) const {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
  if (id == 0) {
    if (wanted(names, "children-display")) {
      g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    }
  } else {
    // Ids of items start at 1 and the vector at 0, so id 3 reads items_[2]; id 0 was handled above
    // and never reaches the subtraction.
    const Item& item = items_[static_cast<size_t>(id) - 1];
    if (wanted(names, "label"))
      g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(item.label.c_str()));
    if (wanted(names, "enabled"))
      g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(item.enabled));
  }
  return g_variant_builder_end(&props);
}

GVariant* ExportedMenu::node(gint32 id, gint32 depth, GVariant* names) const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  // A depth of -1 asks for the whole tree, 0 for the node alone.
  if (id == 0 && depth != 0) {
    // With two items and a depth of -1, this adds nodes 1 and 2 with a depth of -2. They stop
    // there whatever the depth, since only id 0 has children.
    for (size_t i = 1; i <= items_.size(); ++i) {
      g_variant_builder_add(&children, "v", node(static_cast<gint32>(i), depth - 1, names));
    }
  }
  // "av" takes the builder itself and ends it, so the builder needs no clearing. An item yields an
  // empty child array.
  return g_variant_new("(i@a{sv}av)", id, properties(id, names), &children);
}

void ExportedMenu::handle_event(gint32 id, std::string_view event) const {
  // The root must return before the lookup: 0 - 1 in size_t would wrap to a huge index.
  if (id == 0 || event != "clicked") return;
  const Item& item = items_[static_cast<size_t>(id) - 1];
  if (item.enabled && on_chosen_) on_chosen_(item.id);
}

// GDBus rejects methods and argument types that the XML doesn't declare before it gets here, so
// g_variant_get() can rely on the types. Each declared method needs a branch that replies exactly
// once, or its caller waits until it times out.
void ExportedMenu::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar* method, GVariant* parameters,
                                  GDBusMethodInvocation* invocation, gpointer data) {
  const auto* self = static_cast<const ExportedMenu*>(data);
  const std::string_view name(method);
  if (name == "GetLayout") {
    gint32 parent = 0;
    gint32 depth = 0;
    GVariantOwner names;
    g_variant_get(parameters, "(ii@as)", &parent, &depth, names.out());
    if (self->known(parent)) {
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(u@(ia{sv}av))", kRevision, self->node(parent, depth, names.get())));
    } else {
      return_unknown(invocation, parent);
    }
  } else if (name == "GetGroupProperties") {
    GVariantOwner ids;
    GVariantOwner names;
    g_variant_get(parameters, "(@ai@as)", ids.out(), names.out());
    GVariantBuilder found;
    g_variant_builder_init(&found, G_VARIANT_TYPE("a(ia{sv})"));
    // Unknown ids are left out of the answer instead of failing the whole call.
    for (gint32 id : ids_of(ids.get())) {
      if (self->known(id)) g_variant_builder_add(&found, "(i@a{sv})", id, self->properties(id, names.get()));
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &found));
  } else if (name == "GetProperty") {
    gint32 id = 0;
    const gchar* property = nullptr;
    g_variant_get(parameters, "(i&s)", &id, &property);
    // Sinking gives the floating dictionary an owner, so that it is freed after the lookup. An
    // unknown id leaves props null and ends in the same error as a missing property, such as
    // "label" on the root.
    const GVariantOwner props(self->known(id) ? g_variant_ref_sink(self->properties(id, nullptr)) : nullptr);
    const GVariantOwner value(props ? g_variant_lookup_value(props.get(), property, nullptr) : nullptr);
    if (value) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value.get()));
    } else {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                            "menu item %d has no property %s", static_cast<int>(id),
                                            property);
    }
  } else if (name == "Event") {
    gint32 id = 0;
    const gchar* event = nullptr;
    GVariantOwner event_data;
    guint32 timestamp = 0;
    g_variant_get(parameters, "(i&svu)", &id, &event, event_data.out(), &timestamp);
    if (!self->known(id)) {
      return_unknown(invocation, id);
      return;
    }
    // Answered first: the handler may run long, or end the process ("quit").
    const std::string chosen_event(event);
    // Replying gives up the invocation and with it possibly the parameters that `event` points
    // into, which is why the handler gets the copy.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    self->handle_event(id, chosen_event);
  } else if (name == "EventGroup") {
    std::vector<std::pair<gint32, std::string>> events;
    std::vector<gint32> unknown;
    GVariantIter* it = nullptr;
    g_variant_get(parameters, "(a(isvu))", &it);
    gint32 id = 0;
    const gchar* event = nullptr;
    GVariant* event_data = nullptr;
    guint32 timestamp = 0;
    // The loop frees event_data at each step and after the last one. Leaving it early would make
    // that release the code's own task.
    while (g_variant_iter_loop(it, "(i&svu)", &id, &event, &event_data, &timestamp)) {
      if (self->known(id)) {
        events.emplace_back(id, event);
      } else {
        unknown.push_back(id);
      }
    }
    g_variant_iter_free(it);
    // With two items, events for ids 1, 9 and 2 are answered with [9]; then 1 and 2 are handled in
    // the order sent. The names were copied into the vector, so they outlive the invocation.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", int_array(unknown)));
    for (const auto& [event_id, event_name] : events) self->handle_event(event_id, event_name);
  } else if (name == "AboutToShow") {
    gint32 id = 0;
    g_variant_get(parameters, "(i)", &id);
    if (self->known(id)) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));  // nothing to update
    } else {
      return_unknown(invocation, id);
    }
  } else if (name == "AboutToShowGroup") {
    GVariantOwner ids;
    g_variant_get(parameters, "(@ai)", ids.out());
    std::vector<gint32> unknown;
    for (gint32 id : ids_of(ids.get())) {
      if (!self->known(id)) unknown.push_back(id);
    }
    // The first array lists menus that need an update, always none here; the second returns the
    // unknown ids.
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(@ai@ai)", int_array({}), int_array(unknown)));
  }
}

GVariant* ExportedMenu::on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                        const gchar* property, GError**, gpointer) {
  const std::string_view name(property);
  if (name == "Version") return g_variant_new_uint32(3);
  if (name == "TextDirection") return g_variant_new_string("ltr");
  if (name == "Status") return g_variant_new_string("normal");
  // Reached by elimination, so a property added to the XML needs its own test above this line or
  // it will be answered with an empty string array.
  return g_variant_new_strv(nullptr, 0);  // IconThemePath: none
}

}  // namespace qorv_vantora::linux_desktop::tray_detail
