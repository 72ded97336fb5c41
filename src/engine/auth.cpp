#include "engine/auth.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "core/file_io.hpp"
#include "core/log.hpp"
#include "core/log_targets.hpp"
#include "core/text.hpp"

namespace qorv_vantora::auth {
namespace fs = std::filesystem;
namespace {

// Moving a token out of the old file reads one place and writes two; a sign-out or a new sign-in
// running in between would be undone by it. The three operations therefore run one at a time.
std::mutex& ops_mutex() {
  static std::mutex m;
  return m;
}

std::unexpected<Error> not_text() {
  return fail(file_io::os_error_text(EILSEQ));
}

// The token travels in an HTTP header: a line break or NUL in it would end that header and start
// another. Such a token is never stored, so it can never be sent from the store either.
Status store_token(CredentialStore& store, std::string_view token) {
  if (token.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return fail("the session token contains a line break or NUL character; it was not stored");
  }
  return store.store(token);
}

// Puts a token found only in the old file into the store, and removes the file once the store holds
// it. Neither failure is the caller's: the token was found either way, and the file keeps it.
void move_into_store(CredentialStore& store, const fs::path& file, const std::string& token) {
  const auto& logger = log::logger<log_target::kAuth>();
  if (auto stored = store_token(store, token); !stored) {
    logger->warn("the session token in {} was kept there: the credential store refused it: {}", file.string(),
                 stored.error().message());
    return;
  }
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
    logger->warn("the session token was moved into the credential store, but {} could not be removed: {}",
                 file.string(), file_io::os_error_text(errno));
  }
}

}  // namespace

Result<std::optional<std::string>> load_jwt(CredentialStore& store, const fs::path& data_dir) {
  std::lock_guard lock(ops_mutex());
  auto entry = store.lookup();
  if (!entry) return std::unexpected(entry.error());
  if (*entry) {
    if (!text::is_valid_utf8(**entry)) return not_text();
    const std::string_view token = text::trim(**entry);
    if (!token.empty()) return std::string(token);
  }

  const fs::path file = data_dir / kLegacyTokenFile;
  if (!file_io::has_metadata(file)) return std::nullopt;
  auto content = file_io::read_whole_file(file);
  if (!content) return std::unexpected(content.error());
  if (!text::is_valid_utf8(*content)) return not_text();
  std::string token(text::trim(*content));
  if (token.empty()) return std::nullopt;
  move_into_store(store, file, token);
  return token;
}

Status save_jwt(CredentialStore& store, const fs::path& /*data_dir*/, std::string_view token) {
  std::lock_guard lock(ops_mutex());
  return store_token(store, token);
}

Status clear_jwt(CredentialStore& store, const fs::path& data_dir) {
  std::lock_guard lock(ops_mutex());
  if (auto cleared = store.clear(); !cleared) return cleared;
  const fs::path file = data_dir / kLegacyTokenFile;
  if (!file_io::has_metadata(file)) return {};
  if (::unlink(file.c_str()) != 0) return file_io::os_fail(errno);
  return {};
}

}  // namespace qorv_vantora::auth
