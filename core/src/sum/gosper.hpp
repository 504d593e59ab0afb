// Gosper's algorithm, the term-ratio walk it starts from, and the indefinite and definite sums
// built on it.
//
// A hypergeometric term t(k) is read as its ratio t(k+1)/t(k) in Q(k) (hypergeometric_ratio).
// Gosper's algorithm decides whether t has a hypergeometric antidifference T(k) = R(k)·t(k),
// T(k+1) − T(k) = t(k), with R in Q(k) (gosper_certificate): the Gosper–Petkovšek normal form of
// the ratio, a degree bound, and a polynomial solution of a(k)·x(k+1) − b(k−1)·x(k) = c(k) found
// by exact linear algebra. sum_indefinite turns R into T; sum_definite telescopes T(hi+1) − T(lo)
// behind pole checks, evaluates the even zeta values to infinity (special.hpp) and sums
// geometric terms with a symbolic ratio.
//
// Every loop whose length comes from the input (the shift scan, the degrees, the powers and
// gamma slopes of the ratio walk) polls cancellation and ticks the thread's budget. A stop parks
// its BudgetError in the thread's slot (budget/budget.hpp) and ends the operation with an error
// of this area; the bindings raise the parked error in its place.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "holonomic/qx_frac.hpp"
#include "kernel/derivation_log.hpp"
#include "kernel/expr.hpp"
#include "poly/rat_uni_poly.hpp"

namespace talvoro {

class ExprPool;

// The error of sum_indefinite, sum_definite and hypergeometric_ratio (E-SUM-001 .. 003).
class SumError {
 public:
  // OutsideInfiniteFamily: a sum with an infinite bound that is not one of the even p-series,
  // the only such sums evaluated; it shares the code of NotGosperSummable but says what is true.
  enum class Kind : std::uint8_t {
    NotHypergeometric = 0,
    NotGosperSummable = 1,
    BoundSubstitution = 2,
    OutsideInfiniteFamily = 3
  };
  static SumError not_hypergeometric(std::string reason) { return {Kind::NotHypergeometric, std::move(reason)}; }
  static SumError not_gosper_summable() { return {Kind::NotGosperSummable, {}}; }
  static SumError outside_infinite_family() { return {Kind::OutsideInfiniteFamily, {}}; }
  static SumError bound_substitution(std::string reason) { return {Kind::BoundSubstitution, std::move(reason)}; }

  Kind kind() const noexcept { return kind_; }
  const std::string& detail() const noexcept { return detail_; }
  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;
  friend bool operator==(const SumError&, const SumError&) = default;

 private:
  SumError(Kind k, std::string d) : kind_(k), detail_(std::move(d)) {}
  Kind kind_;
  std::string detail_;
};

// --- Gosper's algorithm -------------------------------------------------------------------------

// t(k+1)/t(k) = (a(k)/b(k))·(c(k+1)/c(k)), b and c monic, a carrying the constant factor.
struct GosperForm {
  RatUniPoly a, b, c;
};

// R(k) with T(k) = R(k)·t(k) an antidifference of the term of ratio num/den, or none (no
// solution up to the degree bound, or a stop parked on the thread).
std::optional<QxFrac> gosper_certificate(const RatUniPoly& num, const RatUniPoly& den);
// The normal form, shifts j = 1 .. max(deg A + deg B, 1) + 32 examined; a zero den is the fatal
// "gosper_normal_form: denominator is zero". A stop parks its error and returns the form reached.
GosperForm gosper_normal_form(RatUniPoly num, RatUniPoly den);
// A non-zero x of degree at most max_degree with a(k)·x(k+1) − b'(k)·x(k) = c(k), the lowest
// degree first; none when there is none or a stop was parked.
std::optional<RatUniPoly> solve_gosper_equation(const RatUniPoly& a, const RatUniPoly& b_shifted,
                                                const RatUniPoly& c, std::int64_t max_degree);
// The degree bound N >= 25 of the search, from a, b(k−1) and c; the candidate e is taken only
// when it is an exact integer.
std::int64_t gosper_degree_bound(const RatUniPoly& a, const RatUniPoly& b_shifted, const RatUniPoly& c);

// --- The term-ratio walk --------------------------------------------------------------------------

// t(k+1)/t(k) reduced in Q(k), or the not-hypergeometric refusal naming the offending piece.
std::expected<QxFrac, SumError> hypergeometric_ratio(const ExprPool& pool, ExprId term, ExprId k);

// Gosper's certificate R(k), T = R·t, of a term whose ratio t(k+1)/t(k) is a rational function
// of k over Q(p): p its one parameter symbol (binomial(n, k)·k, k·x^k), else π where the term
// holds it, else the constant ratio of its geometric part (k·√2^k, k·e^k), for which the
// certificate is proved to hold (param_gosper.cpp). NotGosperSummable when there is none for a
// generic parameter; NotHypergeometric naming the piece that is not read.
// `divisors` are the quantities in a parameter symbol that R divides by, each not 0 where the
// certificate holds.
struct ParametricCertificate {
  ExprId certificate;
  IdList divisors;
};
std::expected<ParametricCertificate, SumError> parametric_gosper_certificate(const ExprPool& pool, ExprId term,
                                                                             ExprId k);

// The same for a sum of such terms, one certificate per class of similar parts (their quotients
// rational in k): each class, the sum of its parts, has the antidifference R·(that sum). A class
// without one makes the whole NotGosperSummable (the classes are linearly independent over
// Q(p)(k)). None where a part is not read, or whether two parts are similar is not decided.
struct ParametricClassCertificate {
  ExprId class_sum;
  ParametricCertificate certificate;
};
std::optional<std::expected<std::vector<ParametricClassCertificate>, SumError>> parametric_class_certificates(
    const ExprPool& pool, ExprId term, ExprId k);
// The integer slope a of an exponent a·k + b.
std::expected<std::int64_t, SumError> affine_split(const ExprPool& pool, ExprId exponent, ExprId k);
// The exact value of a constant built from integers, rationals, products and integer powers.
std::expected<BigRat, SumError> rational_constant(const ExprPool& pool, ExprId e);
// base^a for a constant base and an exponent of slope a.
std::expected<QxFrac, SumError> geometric_ratio(const ExprPool& pool, ExprId base, ExprId exponent, ExprId k);
// Γ(a·(k+1) + b)/Γ(a·k + b) = (a·k + b)(a·k + b + 1)···(a·k + b + a − 1).
std::expected<QxFrac, SumError> gamma_linear_ratio(std::int64_t a, const BigRat& b);
// Whether a gcd of a and b, one FLINT call that no checkpoint reaches, may be begun: false, with
// the budget's refusal parked, when its estimated time would pass the wall limit.
bool sum_gcd_fits(const RatUniPoly& a, const RatUniPoly& b);
// p(k + h), by a Taylor shift of the integer numerator.
RatUniPoly sum_shifted(const RatUniPoly& p, std::int64_t h);
// The monic gcd of f(k) and g(k + h).
RatUniPoly shifted_gcd(const RatUniPoly& f, const RatUniPoly& g, std::int64_t h);
inline RatUniPoly gcd_with_shift(const RatUniPoly& f, const RatUniPoly& g, std::int64_t h) {
  return shifted_gcd(f, g, h);
}
// p^e (e >= 0) by FLINT after an allocation estimate; none (with the refusal parked) when the
// power would not fit.
std::optional<RatUniPoly> sum_poly_pow(const RatUniPoly& p, std::uint64_t e);

// --- Sums -----------------------------------------------------------------------------------------

// The value of a sum and its derivation (one step).
struct SumResult {
  DerivationLog steps;
  ExprId value = 0;
};

// T with T(k+1) − T(k) = t(k); one step "gosper_indefinite".
std::expected<SumResult, SumError> sum_indefinite(const ExprPool& pool, ExprId term, ExprId k);
// Σ_{k=lo}^{hi} t(k); one step "basel_zeta_even", "gosper_definite_telescope" or
// "geometric_symbolic_ratio".
std::expected<SumResult, SumError> sum_definite(const ExprPool& pool, ExprId term, ExprId k, ExprId lo, ExprId hi);

// Whether a budget stop has been parked on the calling thread.
bool summation_stopped() noexcept;

}  // namespace talvoro
