/*
 * Carries either a value or an error out of a function, with macros that pass the error on to the
 * next caller. A caller tests ok() first and then reads value() or error(), which assert that
 * their side is the one held. The rvalue overloads move the content out, and the macros use them
 * to hand it over.
 */
#pragma once
// Result<T>: a value or an AppError. Failures travel as values; nothing throws across units.

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "infra/errors.h"

namespace infra {

template <class T>
class [[nodiscard]] Result {
 public:
  // Neither constructor is explicit, so a function returning Result<T> can return a T or an
  // AppError directly.
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(AppError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(state_); }
  const T& value() const& { assert(ok()); return std::get<0>(state_); }
  // Moving the value out does not switch the variant: ok() stays true while the value left behind
  // is moved-from.
  T&& value() && { assert(ok()); return std::get<0>(std::move(state_)); }

  const AppError& error() const& { assert(!ok()); return std::get<1>(state_); }
  AppError&& error() && { assert(!ok()); return std::get<1>(std::move(state_)); }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::variant<T, AppError> state_;
};

// A variant cannot hold void, so success here is the absence of an error, and a
// default-constructed Status is a success.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(AppError error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const AppError& error() const& { assert(!ok()); return *error_; }
  AppError&& error() && { assert(!ok()); return std::move(*error_); }

 private:
  std::optional<AppError> error_;
};

using Status = Result<void>;

inline Status ok_status() { return {}; }

}  // namespace infra

// The extra step lets __LINE__ expand before ## joins it; pasted directly, two uses in one scope
// would declare the same name.
#define CORVANE_CONCAT_INNER(a, b) a##b
#define CORVANE_CONCAT(a, b) CORVANE_CONCAT_INNER(a, b)

// Returns the error of a failed Result or Status from the enclosing function.
#define CORVANE_RETURN_IF_ERROR(expr)                  \
  do {                                                 \
    auto&& corvane_status_ = (expr);                   \
    if (!corvane_status_.ok()) {                       \
      return std::move(corvane_status_).error();       \
    }                                                  \
  } while (0)

// Declares `lhs` from a successful Result, or returns its error from the enclosing function.
#define CORVANE_ASSIGN_OR_RETURN(lhs, expr) \
  CORVANE_ASSIGN_OR_RETURN_IMPL(CORVANE_CONCAT(corvane_result_, __LINE__), lhs, expr)
// Expands to several statements, so that `lhs` stays visible afterwards; it therefore cannot be
// the body of an unbraced if.
#define CORVANE_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr) \
  auto tmp = (expr);                                  \
  if (!tmp.ok()) return std::move(tmp).error();       \
  lhs = std::move(tmp).value()
