#pragma once

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace util {

// Wraps an error value so that `Result<T, E>` can be built from it unambiguously, even when T and E are the same
// type (as for Result<std::string, std::string>).
template <class E>
struct Err {
  E value;
};
template <class E>
Err(E) -> Err<E>;

// The value of a fallible call: either a T or an E. Callers must look at it.
template <class T, class E>
class [[nodiscard]] Result {
 public:
  template <class U = T, std::enable_if_t<std::is_constructible_v<T, U&&>, int> = 0>
  Result(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <class F>
  Result(Err<F> err) : v_(std::in_place_index<1>, std::move(err.value)) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { assert(has_value()); return std::get<0>(v_); }
  const T& value() const& { assert(has_value()); return std::get<0>(v_); }
  T&& value() && { assert(has_value()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { assert(!has_value()); return std::get<1>(v_); }
  const E& error() const& { assert(!has_value()); return std::get<1>(v_); }
  E&& error() && { assert(!has_value()); return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

// Success without a value.
struct Ok {};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(Ok) {}
  template <class F>
  Result(Err<F> err) : err_(std::move(err.value)) {}

  bool has_value() const { return !err_.has_value(); }
  explicit operator bool() const { return has_value(); }
  E& error() & { assert(!has_value()); return *err_; }
  const E& error() const& { assert(!has_value()); return *err_; }
  E&& error() && { assert(!has_value()); return std::move(*err_); }

 private:
  std::optional<E> err_;
};

}  // namespace util
