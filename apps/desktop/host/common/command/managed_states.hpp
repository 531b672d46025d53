#pragma once
// Managed states: one value per application, looked up by its type.
#include <memory>
#include <mutex>
#include <unordered_map>

namespace vrel {

namespace detail {
// One address per type; unlike typeid it also works for a type that is only
// declared where it is registered (its owner keeps the definition private).
template <class T>
inline char managed_state_key = 0;  // writable, so never merged with another
}  // namespace detail

class ManagedStates {
 public:
  // Registers `value` as the state of type T. A second value for a type that
  // is already managed is refused (false), so each state exists exactly once.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return states_.try_emplace(&detail::managed_state_key<T>, std::move(value)).second;
  }

  // The state of type T, or null while none is registered.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(&detail::managed_state_key<T>);
    return it == states_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<const void*, std::shared_ptr<void>> states_;
};

}  // namespace vrel
