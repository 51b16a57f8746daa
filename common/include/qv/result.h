// A value-or-error for every call that can fail across a layer boundary. Nothing here throws: reading the
// wrong side of a Result is a programming error and aborts.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace qv {

// Marks a value as an error, so that Result<std::string>, whose value and error are both strings,
// can tell `return text` from `return fail(text)`.
template <class E>
struct Unexpected {
  E error;
};
// Spelled out for compilers that do not deduce an aggregate's arguments themselves.
template <class E>
Unexpected(E) -> Unexpected<E>;

template <class E>
Unexpected<std::decay_t<E>> fail(E&& e) {
  return {std::forward<E>(e)};
}
// A string literal picks this overload over the template, so the error owns its text instead of
// holding a bare pointer. `e` must not be null.
inline Unexpected<std::string> fail(const char* e) { return {std::string(e)}; }

namespace detail {
[[noreturn]] inline void bad_result_access(const char* what) {
  std::fprintf(stderr, "qv::Result: %s\n", what);
  std::abort();
}
}  // namespace detail

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  // Alternatives are chosen by index, since choosing by type would be ambiguous when T and E are
  // the same.
  Result(const T& v) : v_(std::in_place_index<0>, v) {}
  Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
  // Lets a Result<std::string> function return a literal. Result itself is excluded so copies and
  // moves keep their own constructors, and T so that the two above take it.
  template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                              !std::is_same_v<std::decay_t<U>, Result> &&
                                              !std::is_same_v<std::decay_t<U>, T>>>
  Result(U&& v) : v_(std::in_place_index<0>, T(std::forward<U>(v))) {}
  template <class G>
  Result(Unexpected<G> u) : v_(std::in_place_index<1>, E(std::move(u.error))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // The comma gives the failing branch the type of the other one; its std::get is never reached,
  // because bad_result_access aborts.
  T& value() & { return ok() ? std::get<0>(v_) : (detail::bad_result_access("value() on an error"), std::get<0>(v_)); }
  const T& value() const& {
    return ok() ? std::get<0>(v_) : (detail::bad_result_access("value() on an error"), std::get<0>(v_));
  }
  // Inside this method *this is an lvalue, so value() picks the & overload and does not recurse.
  T&& value() && { return std::move(value()); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const& {
    return !ok() ? std::get<1>(v_) : (detail::bad_result_access("error() on a value"), std::get<1>(v_));
  }
  E&& error() && {
    if (ok()) detail::bad_result_access("error() on a value");
    return std::move(std::get<1>(v_));
  }

  template <class U>
  T value_or(U&& fallback) const& {
    return ok() ? std::get<0>(v_) : T(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> v_;
};

// Result of an operation that yields nothing but may fail.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  // A default-constructed result is a success, so `return {};` reports one.
  Result() = default;
  template <class G>
  Result(Unexpected<G> u) : err_(E(std::move(u.error))), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const E& error() const& {
    if (!failed_) detail::bad_result_access("error() on success");
    return err_;
  }

 private:
  E err_{};
  // Decides the outcome alone: err_ exists on success too, and fail("") is still a failure.
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace qv
