#include "shell/linux/secret_service_store.hpp"

#include <libsecret/secret.h>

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

}  // namespace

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
