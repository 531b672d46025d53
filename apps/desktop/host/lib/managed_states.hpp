#pragma once
// Managed states: one value per application, looked up by its type.
#include <memory>
#include <mutex>
#include <type_traits>
#include <typeindex>
#include <unordered_map>

namespace vrel {

class ManagedStates {
 public:
  // Registers `value` as the state of type T. A second value for a type that
  // is already managed is refused (false), so each state exists exactly once.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return states_.try_emplace(key<T>(), std::move(value)).second;
  }

  // The state of type T, or null while none is registered.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(key<T>());
    return it == states_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  // typeid of a wrapper, so a state whose type is only declared (its
  // definition private to its subsystem) can still be managed and found.
  template <class T>
  static std::type_index key() {
    return std::type_index(typeid(std::type_identity<std::remove_cv_t<T>>));
  }

  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace vrel
