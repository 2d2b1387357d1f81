#pragma once

#include <map>
#include <memory>
#include <typeindex>

namespace shell {

// Application state registered by type; commands obtain it as their "state" argument.
// Filled before the application runs and only read afterwards, so reads need no lock.
class StateRegistry {
 public:
  // Registering a second value of the same type replaces the first.
  template <class T>
  void manage(std::shared_ptr<T> state) {
    states_[std::type_index(typeid(T))] = std::move(state);
  }

  // nullptr when no value of type T is managed.
  template <class T>
  std::shared_ptr<T> get() const {
    auto found = states_.find(std::type_index(typeid(T)));
    if (found == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(found->second);
  }

 private:
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace shell
