#pragma once
// The session token: kept in the credential store; the file "jwt.txt" in the data directory is its
// older place, read when the store has no entry and removed at sign-out. Error texts are those of the
// store or the operating system, unchanged. The token never goes to a log.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "engine/credential_store.hpp"

namespace qorv_vantora::auth {

inline constexpr std::string_view kLegacyTokenFile = "jwt.txt";

// The stored token (trimmed of White_Space), or none when no user is signed in. A token found only
// in the old file is moved into the store: the file is removed once the store holds it, and stays
// (the token is still given) when storing fails.
Result<std::optional<std::string>> load_jwt(CredentialStore& store, const std::filesystem::path& data_dir);

// Stores the token unchanged. The data directory is not touched. A token holding CR, LF or NUL is
// refused: it could not be sent as a header value. `data_dir` is not read; it stays so that the
// token store's operations all take the same arguments, the data directory among them.
Status save_jwt(CredentialStore& store, const std::filesystem::path& data_dir, std::string_view token);

// Deletes the store entry, then the old file. Either missing counts as success.
Status clear_jwt(CredentialStore& store, const std::filesystem::path& data_dir);

}  // namespace qorv_vantora::auth
