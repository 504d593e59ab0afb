// MatGroupError: the error of the matrix groups over GF(q) (construction, stabilizer chain,
// orbits, classical generators, centre and normal closure).
//
// The own variants have the codes "E-MATGRP-001" … "E-MATGRP-013" and carry their remediation
// texts. Three variants carry another error and report its code and message: a
// FiniteFieldError of the matrix layer (remediation: the error catalogue's row for its code), a
// GroupError of the permutation layer (its own remediation) and a budget stop (time, steps,
// cancellation, a refused allocation), which the bindings raise as BudgetExceededError.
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

namespace talvoro {

class MatGroupError {
 public:
  struct NonSquareElement {  // E-MATGRP-001
    std::uint64_t rows, cols;
  };
  struct WrongDimension {  // E-MATGRP-002
    std::uint64_t expected, got;
  };
  struct WrongField {  // E-MATGRP-003
    std::string group_field, matrix_field;
  };
  struct SingularGenerator {  // E-MATGRP-004
    std::uint64_t index;
  };
  struct DegreeAboveLimit {  // E-MATGRP-005
    std::uint64_t degree, limit;
  };
  struct OrbitAboveCap {  // E-MATGRP-006
    std::uint64_t passed, cap;
  };
  struct ChainBudgetExhausted {  // E-MATGRP-007
    std::uint64_t budget;
  };
  struct ElementsAboveCap {  // E-MATGRP-008
    std::string order;
    std::uint64_t cap;
  };
  struct FieldAboveCap {  // E-MATGRP-009
    std::string q;
    std::uint64_t cap;
  };
  struct NoConstruction {  // E-MATGRP-010
    std::string_view what, reason;
  };
  struct CommutantAboveCap {  // E-MATGRP-011
    std::uint64_t dimension;
    std::string count;
    std::uint64_t cap;
  };
  struct ZeroVector {};  // E-MATGRP-012
  struct Internal {      // E-MATGRP-013
    std::string_view what;
  };
  using Variant =
      std::variant<FiniteFieldError, GroupError, NonSquareElement, WrongDimension, WrongField, SingularGenerator,
                   DegreeAboveLimit, OrbitAboveCap, ChainBudgetExhausted, ElementsAboveCap, FieldAboveCap,
                   NoConstruction, CommutantAboveCap, ZeroVector, Internal, BudgetError>;

  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  MatGroupError(V&& v) : v_(std::forward<V>(v)) {}  // NOLINT: every variant is an error

  // A field-layer error; a refused allocation (E-GFQ-012) whose budget error was parked on the
  // thread becomes that budget error, and the slot is emptied.
  static MatGroupError from_field(FiniteFieldError e);
  // A permutation-layer error; a carried budget stop becomes the stop itself.
  static MatGroupError from_group(GroupError e);

  const Variant& value() const noexcept { return v_; }
  const BudgetError* budget() const noexcept { return std::get_if<BudgetError>(&v_); }
  // A budget stop or a refused allocation: an outcome of the calling thread, not of the group.
  bool is_transient() const noexcept;

  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;

 private:
  Variant v_;
};

}  // namespace talvoro
