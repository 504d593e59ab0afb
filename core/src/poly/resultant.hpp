// Resultants of polynomial expressions and subresultant remainder sequences.
//
// `resultant` eliminates one variable from two polynomials with integer coefficients in any
// number of variables, over the union of their symbols. Structural steps come first
// (resultant_reduce.hpp): zero operands and operands free of the variable, the powers of the
// variable taken out of either operand, and a sparse operand of large degree reduced modulo one
// of small degree whose leading coefficient is ±1 — Res(x^100003, x^3 + y) = y^100003 without
// any dense work. What is left goes, when only the variable occurs, to resultants modulo word
// primes and Chinese remaindering, one prime per checkpoint; with other variables, to the same
// at points of them after a Kronecker substitution, with interpolation (resultant_eval.hpp),
// checkpoints between its steps; only where that would take far longer, FLINT's multivariate
// subresultant algorithm in one call, its time guessed and checked against the wall time left.
// Before either, the size of the result — its terms bounded by the degree box, the total degree
// and the sums of the operands' supports, its coefficients by ‖p‖₁^deg q·‖q‖₁^deg p — is admitted
// against the memory that remains. A budget stop, cancellation or refused size parks its error
// in pending_budget_error_slot and answers flint_failure.
//
// `subresultant_prs` computes the subresultant sequence of two univariate polynomials over the
// integers (Ducos' form with Lazard's shortcut for degree gaps), exactly and without removing
// contents; it does not tick the budget.
//
// Each reports the one step of its derivation ("Resultant" from p to the result,
// "SubresultantPRS" from the first to the last element); the bindings turn it into the
// derivation log of their result (the log type belongs to a module above this one).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/expr.hpp"
#include "kernel/number.hpp"
#include "poly/conversion_error.hpp"

namespace talvoro {

class ExprPool;

class ResultantError {
 public:
  // NotPolynomial (E-RES-001) carries the conversion's error; FlintFailure is E-RES-003.
  static ResultantError not_polynomial(ConversionError e) { return ResultantError(std::move(e)); }
  static ResultantError flint_failure() { return ResultantError(std::nullopt); }

  bool is_flint_failure() const noexcept { return !conversion_; }
  const std::optional<ConversionError>& conversion() const noexcept { return conversion_; }

  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;

 private:
  explicit ResultantError(std::optional<ConversionError> e) : conversion_(std::move(e)) {}
  std::optional<ConversionError> conversion_;
};

// The single step of a resultant's or a sequence's derivation.
struct PolyStep {
  std::string_view rule;  // "Resultant" or "SubresultantPRS"
  ExprId before = 0;
  ExprId after = 0;
};

struct ResultantOutcome {
  ExprId value = 0;
  PolyStep step;
};

struct SubresultantOutcome {
  IdList sequence;
  PolyStep step;
};

// The resultant of p and q with respect to var, a polynomial in the other symbols (ascending id
// order) or an integer.
std::expected<ResultantOutcome, ResultantError> resultant(const ExprPool& pool, ExprId p, ExprId q, ExprId var);

// [A, B, S_2, …]: A the input of larger degree (p when the degrees are equal).
std::expected<SubresultantOutcome, ResultantError> subresultant_prs(const ExprPool& pool, ExprId p, ExprId q,
                                                                    ExprId var);

// Integer coefficient lists, lowest degree first, trimmed (the zero polynomial is empty).
using IntCoeffs = std::vector<BigInt>;
// The resultant of two non-zero integer polynomials (trimmed), by resultants modulo word primes
// and Chinese remaindering, one checkpoint (checkpoint_or_park) per prime: nothing, the error
// parked in pending_budget_error_slot, when cancellation or the budget stops it or the memory
// of the result is refused.
std::optional<BigInt> int_resultant_by_primes(const IntCoeffs& a, const IntCoeffs& b);
// lc(b)^(deg a − deg b + 1)·a mod b; a copy of a when deg b > deg a; nothing for an empty b or
// a division that is not exact.
std::optional<IntCoeffs> int_prem(const IntCoeffs& a, const IntCoeffs& b);
// The exact quotients by d, trimmed; nothing for d = 0 or a coefficient d does not divide.
std::optional<IntCoeffs> exact_div_scalar(const IntCoeffs& v, const BigInt& d);

}  // namespace talvoro
