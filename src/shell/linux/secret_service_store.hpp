#pragma once
// The credential store on Linux: one Secret Service item in the user's default collection (the login
// keyring), found by the attributes service="qorv-vantora" and account="session-token". Error texts
// are libsecret's, unchanged, but for the reachability check's own.

#include "engine/credential_store.hpp"

namespace qorv_vantora::linux_desktop {

inline constexpr const char* kSecretService = "qorv-vantora";
inline constexpr const char* kSecretAccount = "session-token";
// The Secret Service's well-known name on the session bus.
inline constexpr const char* kSecretServiceName = "org.freedesktop.secrets";

class SecretServiceStore final : public CredentialStore {
 public:
  // Asks the session bus's daemon whether the Secret Service's name has an owner or can be
  // started; starts nothing and opens no collection, so a locked keyring is reachable.
  Status reachable() override;
  Result<std::optional<std::string>> lookup() override;
  Status store(std::string_view secret) override;
  Status clear() override;
};

}  // namespace qorv_vantora::linux_desktop
