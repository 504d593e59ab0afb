// RatUniPoly: a dense univariate polynomial over Q in one implicit variable.
//
// Element i is the coefficient of x^i (constant term first); every coefficient is a canonical
// GMP rational. The canonical form has no zero at the top end, so the zero polynomial is the
// empty sequence and a polynomial of length n has degree n - 1. Operations accept operands that
// still carry zeros at the top (they ignore them) and return canonical results; only the
// accumulator of expr_to_qpoly_untrimmed may end in zeros.
//
// A plain value: copies are deep, operations take operands by reference and return new values,
// nothing is shared, cached or kept between calls. Products, divisions and gcds of larger
// operands run on FLINT's fmpq_poly (the results are the same exact rationals); small operands
// use the schoolbook algorithms directly.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kernel/expr.hpp"
#include "kernel/number.hpp"

namespace talvoro {

class ExprPool;

class RatUniPoly {
 public:
  RatUniPoly() = default;
  explicit RatUniPoly(std::vector<BigRat> coeffs) : c_(std::move(coeffs)) {}
  // Integer coefficients, constant term first (as given: zeros at the top are kept).
  static RatUniPoly from_i64s(std::initializer_list<std::int64_t> coeffs);
  // The constant polynomial c ([] when c = 0).
  static RatUniPoly constant(BigRat c);
  // The polynomial x, [0, 1].
  static RatUniPoly x();

  std::vector<BigRat>& coeffs() noexcept { return c_; }
  const std::vector<BigRat>& coeffs() const noexcept { return c_; }
  std::span<const BigRat> span() const noexcept { return c_; }

  std::size_t size() const noexcept { return c_.size(); }
  bool empty() const noexcept { return c_.empty(); }
  BigRat& operator[](std::size_t i) { return c_[i]; }
  const BigRat& operator[](std::size_t i) const { return c_[i]; }
  auto begin() noexcept { return c_.begin(); }
  auto end() noexcept { return c_.end(); }
  auto begin() const noexcept { return c_.begin(); }
  auto end() const noexcept { return c_.end(); }

  // The arithmetic of the shared dense representation under the names its users call it by
  // (rat_uni_poly_ops.cpp): operands trimmed, results trimmed.
  static RatUniPoly trim(RatUniPoly p);
  static RatUniPoly add(const RatUniPoly& a, const RatUniPoly& b);
  static RatUniPoly sub(const RatUniPoly& a, const RatUniPoly& b);
  static RatUniPoly mul(const RatUniPoly& a, const RatUniPoly& b);
  static RatUniPoly mul_owned(RatUniPoly a, RatUniPoly b);
  // Every coefficient times c: a copy for c = 1, the zero polynomial for c = 0.
  static RatUniPoly scale(const RatUniPoly& p, const BigRat& c);
  // Long division; a zero divisor is the fatal assertion "assertion failed: !b.is_zero()".
  static std::pair<RatUniPoly, RatUniPoly> div_rem(const RatUniPoly& a, const RatUniPoly& b);
  // The exact quotient; a remainder is the fatal assertion "RatUniPoly::exquo: not divisible".
  static RatUniPoly exquo(const RatUniPoly& a, const RatUniPoly& b);
  // The exact quotient, or none for a zero divisor or a non-zero remainder.
  static std::optional<RatUniPoly> try_exquo(const RatUniPoly& a, const RatUniPoly& b);
  // (s, t, g) with g = s·a + t·b the monic gcd (zero only for gcd(0, 0)), by the recursive
  // extended Euclidean algorithm (cofactors not reduced further).
  struct Gcdex;
  static Gcdex gcd(const RatUniPoly& a, const RatUniPoly& b);
  static std::int64_t degree(const RatUniPoly& p);
  // The lowest bit of the degree: the zero polynomial (degree −1) counts as odd.
  static bool has_odd_degree(const RatUniPoly& p);
  // p(x) = 0 by Horner's rule; the zero polynomial vanishes everywhere.
  static bool vanishes_at(const RatUniPoly& p, const BigRat& x);
  // p(c·x + d) by Horner's rule with the linear polynomial c·x + d, trimmed; zero stays zero.
  static RatUniPoly compose_affine(const RatUniPoly& p, const BigRat& c, const BigRat& d);
  // Arithmetic in Q[x]/(phi) for a non-zero phi: each result is the trimmed remainder by phi.
  // (a + b) mod phi; (a·b) mod phi (zero when either factor is zero); the inverse of a modulo
  // phi by the extended Euclidean algorithm, none when a is zero or not coprime to phi.
  static RatUniPoly add_mod(const RatUniPoly& phi, const RatUniPoly& a, const RatUniPoly& b);
  static RatUniPoly mul_mod(const RatUniPoly& phi, const RatUniPoly& a, const RatUniPoly& b);
  static std::optional<RatUniPoly> inv_mod(const RatUniPoly& phi, const RatUniPoly& a);

  // The stored sequences are equal (zeros at the top count); qpoly_eq ignores them.
  friend bool operator==(const RatUniPoly&, const RatUniPoly&) = default;

 private:
  std::vector<BigRat> c_;
};

struct RatUniPoly::Gcdex {
  RatUniPoly s, t, g;
};

// The remainder of a by b through qpoly_divrem, trimmed.
RatUniPoly poly_rem(const RatUniPoly& a, const RatUniPoly& b);
// x − a.
RatUniPoly poly_x_minus(const BigRat& a);
// r^n; a zero base with a negative exponent is the fatal assertion "division by zero".
BigRat rational_pow(const BigRat& r, std::int64_t n);
// p(c·x).
RatUniPoly poly_scale_x(const RatUniPoly& p, const BigRat& c);
// None when the truncated quotient k/d is zero, else (r2, r1, (k/d)·m); d = 0 is the fatal
// assertion "division by zero".
struct QuotientEntry {
  BigRat first, second;
  BigInt value;
};
std::optional<QuotientEntry> quotient_entry(const BigInt& d, const BigInt& m, const std::pair<BigRat, BigRat>& r,
                                            const BigInt& k);

struct QPolyDivRem {
  RatUniPoly quo;
  RatUniPoly rem;
};

// --- Structure --------------------------------------------------------------------------------

RatUniPoly qpoly_one();
// p without the zero coefficients at its top end.
RatUniPoly qpoly_trim(RatUniPoly p);
// The index of the last non-zero coefficient; -1 for the zero polynomial (any stored zeros).
std::int64_t qpoly_degree(const RatUniPoly& p) noexcept;
// Equality after the zeros at the top are dropped from both.
bool qpoly_eq(const RatUniPoly& a, const RatUniPoly& b);
// A copy of stored coefficient i for 0 <= i < length, otherwise 0.
BigRat qpoly_coeff(const RatUniPoly& p, std::int64_t i);
// True when the polynomial (ignoring zeros at the top) is zero.
bool qpoly_is_zero(const RatUniPoly& p) noexcept;

// --- Ring arithmetic (results canonical) --------------------------------------------------------

RatUniPoly qpoly_add(const RatUniPoly& a, const RatUniPoly& b);
RatUniPoly qpoly_sub(const RatUniPoly& a, const RatUniPoly& b);
RatUniPoly qpoly_scale(const RatUniPoly& p, const BigRat& c);
RatUniPoly qpoly_mul(const RatUniPoly& a, const RatUniPoly& b);
// Euclidean division by a non-zero divisor; a zero divisor is the fatal assertion
// "qpoly_divrem: division by the zero polynomial".
QPolyDivRem qpoly_divrem(const RatUniPoly& a, const RatUniPoly& b);
// The same division with a poll and a budget tick before each block of the quotient's
// coefficients (a quotient of thousands of terms with large coefficients takes seconds); none
// when cancellation or the budget stops it.
std::optional<QPolyDivRem> qpoly_divrem_checked(const RatUniPoly& a, const RatUniPoly& b);
RatUniPoly qpoly_quo(const RatUniPoly& a, const RatUniPoly& b);
RatUniPoly qpoly_rem(const RatUniPoly& a, const RatUniPoly& b);
// p divided by its leading coefficient; zero stays zero.
RatUniPoly qpoly_monic(const RatUniPoly& p);
// p^k by k multiplications; no cap and no budget (callers bound k).
RatUniPoly qpoly_pow(const RatUniPoly& p, std::uint32_t k);
// p^e, or none when max(deg p, 1)·e passes 8192, or when cancellation or the thread's budget
// stops one of the e multiplications (each is preceded by a poll and a tick).
std::optional<RatUniPoly> qpoly_pow_capped(const RatUniPoly& p, std::uint32_t e);
// The monic gcd of a and b (flint/qgcd.hpp); the empty polynomial for gcd(0, 0).
RatUniPoly qpoly_gcd(const RatUniPoly& a, const RatUniPoly& b);
// qpoly_gcd after a cancellation poll and a budget tick; none when either stops it.
std::optional<RatUniPoly> qpoly_gcd_guarded(const RatUniPoly& a, const RatUniPoly& b);

// Passes over long dense polynomials, one GMP rational per coefficient (a polynomial of degree
// 10^6 takes 0.1 s to 0.3 s a pass): each polls cancellation and the wall clock every
// kQPolyPollStride coefficients and answers none when either stops it; the caller's next
// checkpoint reports the stop. qpoly_gcd_polled runs FLINT's gcd itself as one call between its
// polled conversions (so does qpoly_quo_polled its division): callers admit it as a pass of its
// operands' length.
inline constexpr std::size_t kQPolyPollStride = 4096;
// Whether the pass at coefficient i stops here (polled at every kQPolyPollStride-th index).
bool qpoly_pass_stopped(std::size_t i);
std::optional<RatUniPoly> qpoly_scale_polled(const RatUniPoly& p, const BigRat& c);
std::optional<RatUniPoly> qpoly_monic_polled(const RatUniPoly& p);
std::optional<RatUniPoly> qpoly_gcd_polled(const RatUniPoly& a, const RatUniPoly& b);
// The quotient of a by a non-zero b, FLINT's division between polled conversions.
std::optional<RatUniPoly> qpoly_quo_polled(const RatUniPoly& a, const RatUniPoly& b);

// --- Calculus and evaluation -----------------------------------------------------------------

// The value at t by Horner's rule over the stored coefficients; 0 for an empty sequence.
BigRat qpoly_eval(std::span<const BigRat> coeffs, const BigRat& t);
// d/dx: [1·c1, 2·c2, ...], trimmed.
RatUniPoly qpoly_derivative(const RatUniPoly& p);
// The antiderivative with constant term 0.
RatUniPoly qpoly_antiderivative(const RatUniPoly& p);

// --- Conversions with expressions --------------------------------------------------------------

// The exact value of a constant expression made of integers (64-bit), rationals, products and
// integer powers; none for anything else (sums included) or for powers too large to compute.
std::optional<BigRat> eval_rational_const(const ExprPool& pool, ExprId e);
// The exact 64-bit value of an expression of integers, sums, products and powers with exponents
// 0..32, nested at most `nesting` levels; none on overflow or for anything else.
std::optional<std::int64_t> eval_small_int(const ExprPool& pool, ExprId e, std::int32_t nesting);
// Adds the polynomial of e in x into acc (which may grow and may end in zeros). False when e is
// not a polynomial in x with rational coefficients of the accepted shapes (a product of several
// factors containing x, a power of anything but x, symbols other than x, floats, functions ...).
bool expr_to_qpoly_untrimmed(const ExprPool& pool, ExprId e, ExprId x, RatUniPoly& acc);
// expr_to_qpoly_untrimmed into an empty accumulator, trimmed; none when refused.
std::optional<RatUniPoly> expr_to_qpoly(const ExprPool& pool, ExprId e, ExprId x);
// The sum of c_i·x^i in increasing degree; coefficient 1 gives x or x^i alone, -1 stays a
// factor; the zero polynomial is the Integer 0.
ExprId qpoly_to_expr(const ExprPool& pool, const RatUniPoly& p, ExprId x);
// The term c·x^i (c non-zero) as qpoly_to_expr writes it.
ExprId qpoly_term_to_expr(const ExprPool& pool, const BigRat& c, std::uint64_t i, ExprId x);

}  // namespace talvoro
