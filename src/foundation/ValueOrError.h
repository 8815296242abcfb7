#pragma once
// A value, or the small error code that kept it from being made (C++20 has no std::expected).

#include <utility>
#include <variant>

namespace quillomat {

template <typename T, typename Error>
class value_or_error {
 public:
  value_or_error(T value) : state_(std::move(value)) {}
  value_or_error(Error error) : state_(error) {}
  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  Error error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

}  // namespace quillomat
