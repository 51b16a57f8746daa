// Generic passwords kept by the system's secret store (the Keychain on macOS, the Secret Service here),
// found by service and account. Operations report nothing: a failed read reads as "no secret".
//
// The blocking operations suit tools and tests. A program's main thread uses the asynchronous ones,
// which never block it (an unlocking prompt may take long): they run one after another strictly in the
// order they were made, and a read hands its result to `done` on the calling thread's main context.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qv::sys {

class Keychain {
 public:
  virtual ~Keychain() = default;

  // The stored secret; nullopt when there is none, the store cannot be reached, or the data are not
  // valid UTF-8.
  std::optional<std::string> read(std::string_view service, std::string_view account) {
    return read_impl(service, account);
  }
  // Replaces the secret (delete, then add).
  void write(std::string_view service, std::string_view account, std::string_view secret) {
    write_impl(service, account, secret);
  }
  // Removes every secret with this service and account.
  void remove(std::string_view service, std::string_view account) { remove_impl(service, account); }

  using ReadDone = std::function<void(std::optional<std::string>)>;
  void read_async(std::string_view service, std::string_view account, ReadDone done) {
    read_async_impl(service, account, std::move(done));
  }
  void write_async(std::string_view service, std::string_view account, std::string_view secret) {
    write_async_impl(service, account, secret);
  }
  void remove_async(std::string_view service, std::string_view account) {
    remove_async_impl(service, account);
  }

 protected:
  // By default the blocking operation, finished before the call returns (and so in order).
  virtual void read_async_impl(std::string_view service, std::string_view account, ReadDone done) {
    done(read_impl(service, account));
  }
  virtual void write_async_impl(std::string_view service, std::string_view account, std::string_view secret) {
    write_impl(service, account, secret);
  }
  virtual void remove_async_impl(std::string_view service, std::string_view account) {
    remove_impl(service, account);
  }

  virtual std::optional<std::string> read_impl(std::string_view service, std::string_view account) = 0;
  virtual void write_impl(std::string_view service, std::string_view account, std::string_view secret) = 0;
  virtual void remove_impl(std::string_view service, std::string_view account) = 0;
};

// In memory, for tests: nothing leaves the process.
std::unique_ptr<Keychain> make_memory_keychain();

// The Secret Service through libsecret. When no Secret Service answers, a written secret is kept in this
// process only, and one line on standard error says so.
std::unique_ptr<Keychain> make_secret_service_keychain();

// True when a Secret Service answers on the session bus (for tests that need a real one).
bool secret_service_reachable();

}  // namespace qv::sys
