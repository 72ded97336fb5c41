#pragma once
// The credential store on Linux: one Secret Service item in the user's default collection (the login
// keyring), found by the attributes service="qorv-vantora" and account="session-token". Error texts
// are libsecret's, unchanged.

#include "engine/credential_store.hpp"

namespace qorv_vantora::linux_desktop {

inline constexpr const char* kSecretService = "qorv-vantora";
inline constexpr const char* kSecretAccount = "session-token";

class SecretServiceStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> lookup() override;
  Status store(std::string_view secret) override;
  Status clear() override;
};

}  // namespace qorv_vantora::linux_desktop
