// Result<T>: a value or an error text. Errors cross the command bridge as
// texts, so the error side is a plain string.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace vantel::core {

struct Error {
  std::string text;
};

inline Error fail(std::string text) { return Error{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}      // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error_text() const { return std::get<1>(v_).text; }
  Error error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : err_(std::move(e.text)), failed_(true) {}  // NOLINT
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error_text() const { return err_; }
  Error error() const { return Error{err_}; }

 private:
  std::string err_;
  bool failed_ = false;
};

}  // namespace vantel::core

// Unwraps a Result into `var`, or returns its error from the enclosing
// function (whose return type must be constructible from Error).
#define VT_CONCAT_INNER(a, b) a##b
#define VT_CONCAT(a, b) VT_CONCAT_INNER(a, b)
#define VT_TRY(var, expr)                                  \
  auto VT_CONCAT(vt_try_, __LINE__) = (expr);              \
  if (!VT_CONCAT(vt_try_, __LINE__)) return VT_CONCAT(vt_try_, __LINE__).error(); \
  var = std::move(*VT_CONCAT(vt_try_, __LINE__))
#define VT_CHECK(expr)                                     \
  do {                                                     \
    auto vt_check_ = (expr);                               \
    if (!vt_check_) return vt_check_.error();              \
  } while (0)
