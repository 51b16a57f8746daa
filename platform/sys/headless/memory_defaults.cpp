/*
 * Keeps typed settings in a mutex-guarded map that lives as long as the object, behind the typed
 * getters and setters of the base class.
 */
#include <map>
#include <mutex>

#include "qv/sys/user_defaults.h"

namespace qv::sys {

namespace {

class MemoryDefaults final : public UserDefaults {
 protected:
  std::optional<Value> get_impl(std::string_view key) const override {
    std::lock_guard lock(mu_);
    // The map's transparent std::less<> lets a string_view be looked up without building a string.
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  void set_impl(std::string_view key, std::optional<Value> value) override {
    std::lock_guard lock(mu_);
    // An empty optional means removal; removing an absent key changes nothing.
    if (value) {
      values_.insert_or_assign(std::string(key), std::move(*value));
    } else if (auto it = values_.find(key); it != values_.end()) {
      values_.erase(it);
    }
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, Value, std::less<>> values_;
};

}  // namespace

std::unique_ptr<UserDefaults> make_memory_defaults() {
  return std::make_unique<MemoryDefaults>();
}

}  // namespace qv::sys
