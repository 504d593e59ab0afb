// Real-root isolation of univariate integer polynomials.
//
// isolate_real_roots lists every distinct real root of a non-zero integer polynomial as an
// interval with rational endpoints, sorted by lower endpoint: an exact rational root r as [r, r],
// every other root as a closed interval [lo, hi] (lo < hi) that holds exactly that one root and
// whose endpoints are not roots. Repeated roots appear once (the square-free part is isolated).
//
// The method is Descartes' rule of signs on Möbius transforms of (0, ∞) (the Vincent–Collins–
// Akritas bisection with a lower-bound shift), run on p(x) for the positive and on p(−x) for the
// negative roots, followed by an exact pass that turns intervals around rational roots into
// points. The search is bounded: every task ticks the thread's budget and polls cancellation, and
// a search that would need more than kRealRootTaskCap tasks stops with a budget error (Steps, the
// cap as its limit) instead of returning an incomplete list. Each Taylor shift is one FLINT call
// that no checkpoint reaches: it is checked first against the memory and the wall time left,
// and refused (ResultTooLarge) beyond the largest single integer computed here, since it packs
// the whole shifted polynomial into one integer.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "budget/budget.hpp"
#include "kernel/expr.hpp"
#include "kernel/number.hpp"
#include "poly/conversion_error.hpp"

namespace talvoro {

class ExprPool;
class FlintPoly;

inline constexpr std::uint64_t kRealRootTaskCap = 500000;

// A closed interval with canonical rational endpoints, lo <= hi; lo == hi marks an exact root.
struct RationalInterval {
  BigRat lo;
  BigRat hi;
  friend bool operator==(const RationalInterval&, const RationalInterval&) = default;
};

class RealRootError {
 public:
  enum class Kind : std::uint8_t {
    NotPolynomial = 0,   // E-ROOT-001, wraps the ConversionError of the input
    ZeroPolynomial = 1,  // E-ROOT-002
    Budget = 2,          // the budget error that stopped the search (its own code)
    NotIsolating = 3,    // E-ROOT-003, an interval that holds no root of the polynomial
  };

  static RealRootError not_polynomial(ConversionError e) { return RealRootError(Kind::NotPolynomial, std::move(e)); }
  static RealRootError zero_polynomial() { return RealRootError(Kind::ZeroPolynomial, std::nullopt); }
  static RealRootError not_isolating() { return RealRootError(Kind::NotIsolating, std::nullopt); }
  static RealRootError budget(BudgetError e) {
    RealRootError r(Kind::Budget, std::nullopt);
    r.budget_ = std::move(e);
    return r;
  }

  Kind kind() const noexcept { return kind_; }
  const std::optional<ConversionError>& conversion() const noexcept { return conversion_; }
  const std::optional<BudgetError>& budget_error() const noexcept { return budget_; }

  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;

 private:
  RealRootError(Kind k, std::optional<ConversionError> c) : kind_(k), conversion_(std::move(c)) {}
  Kind kind_;
  std::optional<ConversionError> conversion_;
  std::optional<BudgetError> budget_;
};

// The isolating intervals of the real roots of p, sorted by lower endpoint (stable). The zero
// polynomial is ZeroPolynomial; a non-zero constant has no roots.
std::expected<std::vector<RationalInterval>, RealRootError> isolate_real_roots(const FlintPoly& p);

// The same for integer coefficients given as GMP integers, constant term first.
std::expected<std::vector<RationalInterval>, RealRootError> isolate_real_roots(const std::vector<BigInt>& coeffs);

// The real roots of the expression e as a polynomial in x: the conversion multiplies rational
// coefficients through by their common denominator; a failed conversion is NotPolynomial.
std::expected<std::vector<RationalInterval>, RealRootError> real_roots_of_expr(const ExprPool& pool, ExprId e,
                                                                               ExprId x);

// The terms (exponent → integer coefficient, denominators cleared) of e as a polynomial in x
// when it has two or three terms and a degree above its lowest exponent of at least 4096 and
// above a bound from the coefficients' sizes, beyond which its only rational roots are 0 and ±1:
// such a polynomial is isolated from its terms, not its dense form. None otherwise.
std::optional<std::map<std::uint32_t, BigInt>> sparse_root_terms(const ExprPool& pool, ExprId e, ExprId x);

// The sign of such a polynomial at r: exact at 0 and ±1, from balls of growing precision
// elsewhere (no other rational point is a root). Each precision is a budget checkpoint.
std::expected<int, BudgetError> sparse_terms_sign_at(const std::map<std::uint32_t, BigInt>& terms, const BigRat& r);

// The isolating intervals of the real roots of such a polynomial.
std::expected<std::vector<RationalInterval>, RealRootError> sparse_terms_real_roots(
    const std::map<std::uint32_t, BigInt>& terms);

// The number of distinct real roots of the non-zero integer polynomial p in the half-open
// interval (lo, hi], lo < hi, by the Sturm sequence of its square-free part. Each remainder step
// ticks the thread's budget and polls cancellation.
std::expected<std::uint64_t, BudgetError> count_real_roots_in(const FlintPoly& p, const BigRat& lo,
                                                              const BigRat& hi);

// The sign (-1, 0, 1) of the integer polynomial p (constant term first) at the rational r.
int int_poly_sign_at(const FlintPoly& p, const BigRat& r);

// The upper endpoint as a double, truncated toward zero (GMP's mpq_get_d).
double interval_hi_f64(const RationalInterval& iv);

}  // namespace talvoro
