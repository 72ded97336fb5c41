#include "shell/linux/secret_service_store.hpp"

#include <libsecret/secret.h>

#include <string>
#include <string_view>

#include "shell/linux/glib_handles.hpp"

namespace qorv_vantora::linux_desktop {
namespace {

// Matched by attributes only, not by schema name, so that other Secret Service clients (secret-tool)
// find the same item by service and account.
const SecretSchema kSchema = {
    "org.qorv.Vantora.Session",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

constexpr const char* kLabel = "Ostrel × Vantora session token";

std::unexpected<Error> fail_with(const GErrorOwner& error) {
  return fail(error.get()->message);
}

struct PasswordFree {
  void operator()(gchar* p) const { secret_password_free(p); }
};

std::unexpected<Error> unavailable(std::string_view cause) {
  return fail("the Secret Service is not available on this desktop (" + std::string(cause) +
              "); start or install a keyring such as GNOME Keyring or KWallet and try again");
}

// The error's text without the D-Bus error name that GDBus puts in front of a remote error.
std::string text_of(GError* error) {
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  return error->message;
}

// One method of the bus daemon itself, answered with `reply_type`.
Result<GVariantOwner> ask_bus(GDBusConnection* bus, const char* method, GVariant* args,
                              const char* reply_type) {
  GErrorOwner error;
  GVariantOwner reply(g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, args,
      G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
  if (!reply) {
    return fail("the session bus did not answer " + std::string(method) + ": " + text_of(error.get()));
  }
  return reply;
}

}  // namespace

Status SecretServiceStore::reachable() {
  GErrorOwner error;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) return unavailable("no session bus: " + text_of(error.get()));

  auto owned = ask_bus(bus.get(), "NameHasOwner", g_variant_new("(s)", kSecretServiceName), "(b)");
  if (!owned) return unavailable(owned.error().message());
  gboolean has_owner = FALSE;
  g_variant_get(owned->get(), "(b)", &has_owner);
  if (has_owner) return {};

  auto activatable = ask_bus(bus.get(), "ListActivatableNames", nullptr, "(as)");
  if (!activatable) return unavailable(activatable.error().message());
  std::unique_ptr<const gchar*, GFree> names;
  {
    const gchar** raw = nullptr;
    g_variant_get(activatable->get(), "(^a&s)", &raw);
    names.reset(raw);
  }
  for (const gchar** name = names.get(); name && *name; ++name) {
    if (std::string_view(*name) == kSecretServiceName) return {};
  }
  return unavailable(std::string("nothing on the session bus owns or can start ") + kSecretServiceName);
}

Result<std::optional<std::string>> SecretServiceStore::lookup() {
  GErrorOwner error;
  std::unique_ptr<gchar, PasswordFree> secret(secret_password_lookup_sync(
      &kSchema, nullptr, error.out(), "service", kSecretService, "account", kSecretAccount, nullptr));
  if (error.get()) return fail_with(error);
  if (!secret) return std::nullopt;
  return std::string(secret.get());
}

// The item goes into the default collection of the user's own Secret Service (reached over the user's
// session bus), which no other user can open.
Status SecretServiceStore::store(std::string_view secret) {
  const std::string text(secret);
  GErrorOwner error;
  secret_password_store_sync(&kSchema, SECRET_COLLECTION_DEFAULT, kLabel, text.c_str(), nullptr, error.out(),
                             "service", kSecretService, "account", kSecretAccount, nullptr);
  if (error.get()) return fail_with(error);
  return {};
}

Status SecretServiceStore::clear() {
  GErrorOwner error;
  // FALSE without an error means that there was nothing to delete.
  secret_password_clear_sync(&kSchema, nullptr, error.out(), "service", kSecretService, "account",
                             kSecretAccount, nullptr);
  if (error.get()) return fail_with(error);
  return {};
}

}  // namespace qorv_vantora::linux_desktop
