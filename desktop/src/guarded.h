// A value behind its own mutex. A lock is held for one read or change and is never kept across operations.
//
// Poisoning: when a holder leaves its scope by an exception (an allocation failure, a throwing library
// call), the value may be half changed, so the lock is marked poisoned and every later lock() answers
// nothing. Each user then falls back to its documented default or stops the process.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace qv::desktop {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  class Lock {
   public:
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    ~Lock() {
      if (std::uncaught_exceptions() > exceptions_at_entry_) owner_->poisoned_ = true;
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    Lock(Lock&&) = delete;
    Lock& operator=(Lock&&) = delete;

   private:
    friend class Guarded;
    explicit Lock(Guarded* owner) : owner_(owner), hold_(owner->mu_) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> hold_;
    int exceptions_at_entry_ = std::uncaught_exceptions();
  };

  // Runs `fn` with the value under the lock. Answers nothing (and runs nothing) when the lock is poisoned.
  template <class Fn>
  auto with(Fn&& fn) -> std::optional<std::invoke_result_t<Fn, T&>>
  requires(!std::is_void_v<std::invoke_result_t<Fn, T&>>) {
    Lock lock(this);
    if (poisoned_) return std::nullopt;
    return std::forward<Fn>(fn)(*lock);
  }
  // Same for functions without a result; answers whether `fn` ran.
  template <class Fn>
  bool with(Fn&& fn) requires(std::is_void_v<std::invoke_result_t<Fn, T&>>) {
    Lock lock(this);
    if (poisoned_) return false;
    std::forward<Fn>(fn)(*lock);
    return true;
  }

  // For users whose only answer to a poisoned lock is to stop the process.
  template <class Fn>
  decltype(auto) with_or_die(std::string_view what, Fn&& fn) {
    Lock lock(this);
    if (poisoned_) die(what);
    return std::forward<Fn>(fn)(*lock);
  }

  bool poisoned() const {
    std::lock_guard hold(mu_);
    return poisoned_;
  }

 private:
  // Ends the process as every unrecoverable fault of the app does: the message, then status 101.
  [[noreturn]] static void die(std::string_view what) {
    std::fprintf(stderr, "%.*s: lock poisoned\n", static_cast<int>(what.size()), what.data());
    std::fflush(stderr);
    std::_Exit(101);
  }

  mutable std::mutex mu_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace qv::desktop
