#pragma once

#include <memory>
#include <stdexcept>
#include <typeindex>
#include <unordered_map>

namespace corvane::shell {

// One shared object per type for the whole run; commands receive them by type.
class StateRegistry {
 public:
  // Registers `value` as the state of type T. A type is registered once:
  // a second registration keeps the first object and answers false.
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    return objects_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  // nullptr when T was never registered.
  template <typename T>
  std::shared_ptr<T> find() const {
    auto found = objects_.find(std::type_index(typeid(T)));
    if (found == objects_.end()) return nullptr;
    return std::static_pointer_cast<T>(found->second);
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
};

}  // namespace corvane::shell
