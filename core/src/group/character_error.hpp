// CharacterError: the error of the character area (conjugacy classes, character tables and
// their certificates).
//
// Three variants carry an error of another area (a GroupError, a NumberFieldError, a
// FiniteFieldError) and report its code, message and remediation unchanged; nine own variants
// have the codes "E-CHAR-001" … "E-CHAR-009" with fixed remediation texts. A last variant carries
// a budget stop (time, steps, cancellation, a refused allocation), which the bindings raise as
// BudgetExceededError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "budget/budget.hpp"
#include "ffield/finite_field.hpp"
#include "group/group_error.hpp"
#include "nfield/number_field.hpp"

namespace talvoro {

class CharacterError {
 public:
  struct ClassCapExceeded {  // E-CHAR-001
    std::uint64_t cap;
    std::string order;
  };
  struct CapAboveCeiling {  // E-CHAR-002
    std::uint64_t cap, ceiling;
  };
  struct ExponentFieldTooLarge {  // E-CHAR-003
    std::uint64_t exponent, degree, ceiling;
  };
  struct PrimeSearchFailed {  // E-CHAR-004
    std::uint64_t exponent, bound;
    std::string order;
  };
  struct NotAnElement {  // E-CHAR-005
    std::string element;
  };
  struct IndexOutOfRange {  // E-CHAR-006
    std::uint64_t index, count;
  };
  struct CheckFailed {  // E-CHAR-007
    std::string_view check;
    std::string detail;
  };
  struct EigenspaceMismatch {  // E-CHAR-008
    std::uint64_t found, required;
  };
  struct Internal {  // E-CHAR-009
    std::string detail;
  };
  using Variant = std::variant<GroupError, NumberFieldError, FiniteFieldError, ClassCapExceeded, CapAboveCeiling,
                               ExponentFieldTooLarge, PrimeSearchFailed, NotAnElement, IndexOutOfRange, CheckFailed,
                               EigenspaceMismatch, Internal, BudgetError>;

  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  CharacterError(V&& v) : v_(std::forward<V>(v)) {}  // NOLINT: every variant is an error

  // A permutation-layer error; a carried budget stop becomes the stop itself.
  static CharacterError from_group(GroupError e);
  // A field-layer error; a refused allocation (E-GFQ-012) whose budget error was parked on the
  // thread becomes that budget error, and the slot is emptied.
  static CharacterError from_field(FiniteFieldError e);

  const Variant& value() const noexcept { return v_; }
  const BudgetError* budget() const noexcept { return std::get_if<BudgetError>(&v_); }

  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;

 private:
  Variant v_;
};

}  // namespace talvoro
