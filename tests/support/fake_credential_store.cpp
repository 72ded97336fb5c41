/*
 * Keeps one secret in memory and lets a test choose which operations fail. The fail_ setters store
 * an error text that the matching operation checks before it touches the entry; the text stays
 * until it is set to nullopt. One mutex guards the members, so a test can change them while
 * another thread uses the store.
 */
#include "fake_credential_store.hpp"

namespace qorv_vantora::testing {

Status FakeCredentialStore::reachable() {
  std::lock_guard lock(mutex_);
  if (reachable_error_) return fail(*reachable_error_);
  return {};
}

Result<std::optional<std::string>> FakeCredentialStore::lookup() {
  std::lock_guard lock(mutex_);
  if (lookup_error_) return fail(*lookup_error_);
  return entry_;
}

Status FakeCredentialStore::store(std::string_view secret) {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    // Copied so that it can run with the mutex free: a hook that calls entry() or set_entry()
    // would otherwise lock it twice on one thread, which std::mutex forbids.
    hook = on_store_;
  }
  if (hook) hook();
  std::lock_guard lock(mutex_);
  // Read after the hook, so a hook that calls fail_store() decides the outcome of this very call.
  if (store_error_) return fail(*store_error_);
  entry_ = std::string(secret);
  return {};
}

Status FakeCredentialStore::clear() {
  std::lock_guard lock(mutex_);
  if (clear_error_) return fail(*clear_error_);
  entry_.reset();
  return {};
}

std::optional<std::string> FakeCredentialStore::entry() const {
  std::lock_guard lock(mutex_);
  return entry_;
}

void FakeCredentialStore::set_entry(std::optional<std::string> secret) {
  std::lock_guard lock(mutex_);
  entry_ = std::move(secret);
}

void FakeCredentialStore::fail_reachable(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  reachable_error_ = std::move(message);
}

void FakeCredentialStore::fail_lookup(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  lookup_error_ = std::move(message);
}

void FakeCredentialStore::fail_store(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  store_error_ = std::move(message);
}

void FakeCredentialStore::fail_clear(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  clear_error_ = std::move(message);
}

void FakeCredentialStore::on_store(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  on_store_ = std::move(hook);
}

}  // namespace qorv_vantora::testing
