// Partial fractions of rational functions of one variable.
//
// apart decomposes over Q: the polynomial part plus, for every monic irreducible factor f of the
// denominator with multiplicity m, the terms c_1·f^-1, ..., c_m·f^-m with deg c_j < deg f.
// apart_expr falls back to the decomposition over Q(parameters) (poly/apart_param.hpp) when the
// input mentions other symbols, and keeps the hypotheses of that one in the calling thread's apart
// register. Both tick the thread's budget and poll cancellation in their loops.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include "budget/budget.hpp"
#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

class ApartError {
 public:
  enum class Kind : std::uint8_t {
    NotRationalFunction = 0,  // "apart: input is not a rational function of the variable"
    ZeroDenominator = 1,      // "apart: zero denominator"
    FactorizationFailed = 2,  // "apart: denominator factorization failed"
    Budget = 3,               // stopped by the budget or cancellation; carries that error
    TooLarge = 4,             // a rational function beyond the sizes handled; carries its degree
  };
  ApartError(Kind k) : kind_(k) {}  // NOLINT: the three plain kinds convert implicitly
  ApartError(BudgetError e) : kind_(Kind::Budget), budget_(std::move(e)) {}  // NOLINT
  ApartError(const BudgetTimeError& e) : kind_(Kind::Budget), budget_(BudgetError(e)) {}  // NOLINT

  // A rational function whose numerator and denominator together have degree up to `degree`
  // in the variable, which the decompositions here do not form.
  static ApartError too_large(std::uint64_t degree) {
    ApartError e(Kind::TooLarge);
    e.degree_ = degree;
    return e;
  }
  // A rational function of low degree whose expanded form, of about `bytes`, is beyond what the
  // decompositions convert (coefficients such as 3^(10^8)).
  static ApartError too_large_expansion(double bytes) {
    ApartError e(Kind::TooLarge);
    e.expansion_bytes_ = bytes;
    return e;
  }

  Kind kind() const noexcept { return kind_; }
  const std::optional<BudgetError>& budget_error() const noexcept { return budget_; }
  // The display text (the budget error's message for Budget).
  std::string message() const;
  friend bool operator==(const ApartError&, const ApartError&) = default;

 private:
  Kind kind_;
  std::optional<BudgetError> budget_;
  std::uint64_t degree_ = 0;
  double expansion_bytes_ = 0;
};

// The checkpoint of the partial-fraction engines: a cancellation request or an exhausted budget
// of the calling thread, as an ApartError. The tick is booked at the caller's site.
std::expected<void, ApartError> apart_checkpoint(std::source_location where = std::source_location::current());

// The error of a conversion or an operation on rational functions that answered nothing: a stop
// of the budget or cancellation, or an allocation refused meanwhile (kept in the thread's
// refused-allocation slot inside a RefusedAllocationScope), each reported as such; else
// NotRationalFunction.
ApartError apart_not_rational();

// The error of a factorisation of a denominator that answered nothing: the budget stop it
// parked on the thread (taken from the slot), else FactorizationFailed.
ApartError apart_factor_failure();

// A hypothesis of a decomposition over Q(parameters): the expression is not zero.
struct ApartSideCondition {
  ExprId expr = 0;
  friend bool operator==(const ApartSideCondition&, const ApartSideCondition&) = default;
};

// The decomposition of e in the variable x over Q.
std::expected<ExprId, ApartError> apart(const ExprPool& pool, ExprId e, ExprId x);

// apart, and on NotRationalFunction the parametric decomposition; empties the register first and
// stores the parametric side conditions after a success there (none after the rational path).
std::expected<ExprId, ApartError> apart_expr(const ExprPool& pool, ExprId e, ExprId x);

// Replaces the calling thread's apart register.
void record_apart_side_conditions(std::vector<ApartSideCondition> conditions);
// Moves the register's list out, leaving it empty.
std::vector<ApartSideCondition> take_apart_side_conditions();

}  // namespace talvoro
