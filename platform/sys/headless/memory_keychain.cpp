/*
 * Keeps secrets in a mutex-guarded map for the life of the object. The asynchronous calls fall
 * through to these blocking ones by the base class's defaults, so they finish before returning.
 */
#include <map>
#include <mutex>
#include <utility>

#include "qv/sys/keychain.h"

namespace qv::sys {

namespace {

class MemoryKeychain final : public Keychain {
 protected:
  std::optional<std::string> read_impl(std::string_view service, std::string_view account) override {
    // The lock ends with this call, so a read_async callback, run afterwards, can use the keychain
    // again without deadlock.
    std::lock_guard lock(mu_);
    auto it = items_.find(key(service, account));
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }
  void write_impl(std::string_view service, std::string_view account, std::string_view secret) override {
    std::lock_guard lock(mu_);
    items_[key(service, account)] = std::string(secret);
  }
  void remove_impl(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mu_);
    items_.erase(key(service, account));
  }

 private:
  // A pair keeps ("ab", "c") and ("a", "bc") apart, which joined text would not.
  static std::pair<std::string, std::string> key(std::string_view service, std::string_view account) {
    return {std::string(service), std::string(account)};
  }
  std::mutex mu_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
};

}  // namespace

std::unique_ptr<Keychain> make_memory_keychain() {
  return std::make_unique<MemoryKeychain>();
}

}  // namespace qv::sys
