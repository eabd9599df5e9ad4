// Result<T>: a value or the error text the product shows. Errors travel up
// with TRY without exceptions; the text is never translated or wrapped by
// the layers it passes through.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tovrane {

struct Error {
  std::string message;
};

inline Error make_error(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}
  template <class U>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Result> &&
           !std::is_same_v<std::decay_t<U>, Error> && !std::is_same_v<std::decay_t<U>, T>) Result(U&& value)
      : state_(std::in_place_index<0>, T(std::forward<U>(value))) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const std::string& error() const { return std::get<1>(state_).message; }
  Error take_error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  using value_type = void;
  Result() = default;
  Result(Error error) : error_(std::move(error.message)), failed_(true) {}
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }
  Error take_error() && { return Error{std::move(error_)}; }

 private:
  std::string error_;
  bool failed_ = false;
};

}  // namespace tovrane

// auto x = TRY(expr); returns the error of expr from the enclosing function.
#define TOVRANE_TRY_CONCAT_(a, b) a##b
#define TOVRANE_TRY_NAME_(line) TOVRANE_TRY_CONCAT_(try_result_, line)
#define TRY(...)                                                                                       \
  ({                                                                                                   \
    auto&& TOVRANE_TRY_NAME_(__LINE__) = (__VA_ARGS__);                                                \
    if (!TOVRANE_TRY_NAME_(__LINE__).ok()) return std::move(TOVRANE_TRY_NAME_(__LINE__)).take_error(); \
    std::move(TOVRANE_TRY_NAME_(__LINE__)).value();                                                    \
  })
// Same for Result<void>.
#define TRY_VOID(...)                                                                                  \
  do {                                                                                                 \
    auto&& TOVRANE_TRY_NAME_(__LINE__) = (__VA_ARGS__);                                                \
    if (!TOVRANE_TRY_NAME_(__LINE__).ok()) return std::move(TOVRANE_TRY_NAME_(__LINE__)).take_error(); \
  } while (0)
// Inside coroutines (co_return instead of return). GCC 12 can fail with an
// internal error on a statement expression in some coroutines; spell the
// check out there.
#define CO_TRY(...)                                                                                       \
  ({                                                                                                      \
    auto&& TOVRANE_TRY_NAME_(__LINE__) = (__VA_ARGS__);                                                   \
    if (!TOVRANE_TRY_NAME_(__LINE__).ok()) co_return std::move(TOVRANE_TRY_NAME_(__LINE__)).take_error(); \
    std::move(TOVRANE_TRY_NAME_(__LINE__)).value();                                                       \
  })
