#pragma once
// A value or the error that kept it from being made, for calls whose failure the caller handles on
// the spot. `error()` and `value()` on the wrong side throw std::bad_variant_access (or read an empty
// optional): check first.

#include <optional>
#include <utility>
#include <variant>

// Wraps an error so that it converts to any ZQExpected with that error type.
template <class E>
struct ZQUnexpected {
  E error;
};

template <class T, class E>
class ZQExpected {
 public:
  ZQExpected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  ZQExpected(ZQUnexpected<E> failure) : state_(std::in_place_index<1>, std::move(failure.error)) {}

  bool has_value() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, E> state_;
};

template <class E>
class ZQExpected<void, E> {
 public:
  ZQExpected() = default;
  ZQExpected(ZQUnexpected<E> failure) : error_(std::move(failure.error)) {}

  bool has_value() const noexcept { return !error_; }
  explicit operator bool() const noexcept { return has_value(); }
  const E& error() const { return *error_; }

 private:
  std::optional<E> error_;
};
