#pragma once
// The application's shared states, one per type, each behind a counted reference.

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace qorv_vantora::app {

class StateRegistry {
 public:
  // Registers `state` as the one of its type. A state already registered for the type stays, and
  // `state` is dropped: false then.
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    std::lock_guard lock(mutex_);
    return states_.try_emplace(std::type_index(typeid(T)), std::move(state)).second;
  }

  // The registered state of type T, or null.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    const auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace qorv_vantora::app
