#pragma once
// The user's credential store as the engine sees it: the one session-token entry of this
// application. The desktop shell provides the implementation (Secret Service on Linux).

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace qorv_vantora {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Whether the store can be reached at all, asked before anything that will need it. A store that
  // is there but locked counts as reachable: unlocking it is the store's own business. The error
  // names the cause and what the user can do about it.
  virtual Status reachable() = 0;
  // The entry's secret as UTF-8 text, or none when there is no entry.
  virtual Result<std::optional<std::string>> lookup() = 0;
  // Creates the entry or replaces its secret; there is never more than one entry.
  virtual Status store(std::string_view secret) = 0;
  // Deletes the entry; a missing entry is not an error.
  virtual Status clear() = 0;
};

}  // namespace qorv_vantora
