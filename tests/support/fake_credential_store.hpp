#pragma once
// An in-memory credential store for unit tests, with failures that a test can switch on.

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "engine/credential_store.hpp"

namespace qorv_vantora::testing {

class FakeCredentialStore : public CredentialStore {
 public:
  Status reachable() override;
  Result<std::optional<std::string>> lookup() override;
  Status store(std::string_view secret) override;
  Status clear() override;

  std::optional<std::string> entry() const;
  void set_entry(std::optional<std::string> secret);
  // While set, the operation fails with this text and changes nothing. An unreachable store still
  // answers its other operations as told: the two are switched apart.
  void fail_reachable(std::optional<std::string> message);
  void fail_lookup(std::optional<std::string> message);
  void fail_store(std::optional<std::string> message);
  void fail_clear(std::optional<std::string> message);
  // Runs at the start of every store(), outside the fake's lock, before anything changes.
  void on_store(std::function<void()> hook);

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> entry_;
  std::optional<std::string> reachable_error_, lookup_error_, store_error_, clear_error_;
  std::function<void()> on_store_;
};

}  // namespace qorv_vantora::testing
