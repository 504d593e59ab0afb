// FlintPoly: an owned FLINT integer polynomial (fmpz_poly), and the univariate polynomial
// with a variable (UniPoly) whose arithmetic it carries.
//
// Exposes FLINT types: include it only from .cpp files that use FLINT.
//
// Coefficient i belongs to x^i. The zero polynomial has length 0 and degree -1; otherwise
// FLINT keeps the length normalised (degree = length - 1, non-zero leading coefficient).
// A regular value: copying copies the coefficients, moving leaves the source the zero
// polynomial.
//
// Factor lists come in one canonical order that depends only on the factors: by the order of
// FlintPoly values (compare_flint_poly: the shorter polynomial first, then the coefficients
// from the leading one down), then by multiplicity.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <flint/fmpz_poly.h>

#include "flint/factor_error.hpp"
#include "flint/flint_int.hpp"
#include "kernel/expr.hpp"
#include "kernel/number.hpp"

namespace talvoro {

class BudgetError;
struct UniPoly;
struct UniPolyFactorization;
struct FlintPolyFactorization;
struct FlintPolyPseudoDivision;
struct UniPolyPseudoDivision;

class FlintPoly {
 public:
  FlintPoly() noexcept { flint_thread_guard(); fmpz_poly_init(p_); }
  FlintPoly(const FlintPoly& o) { flint_thread_guard(); fmpz_poly_init(p_); fmpz_poly_set(p_, o.p_); }
  FlintPoly(FlintPoly&& o) noexcept { fmpz_poly_init(p_); fmpz_poly_swap(p_, o.p_); }
  FlintPoly& operator=(const FlintPoly& o) { fmpz_poly_set(p_, o.p_); return *this; }
  FlintPoly& operator=(FlintPoly&& o) noexcept { fmpz_poly_swap(p_, o.p_); return *this; }
  ~FlintPoly() {
    if (p_->alloc >= kReleasedLength) [[unlikely]] release_or_clear(p_);
    else fmpz_poly_clear(p_);
  }

  // Entry i becomes the coefficient of x^i.
  static FlintPoly from_i64s(std::span<const std::int64_t> coefficients);
  static FlintPoly from_integers(std::span<const BigInt> coefficients);

  fmpz_poly_struct* get() noexcept { return p_; }
  const fmpz_poly_struct* get() const noexcept { return p_; }

  std::int64_t degree() const noexcept { return fmpz_poly_degree(p_); }
  std::uint64_t length() const noexcept { return static_cast<std::uint64_t>(fmpz_poly_length(p_)); }
  bool is_zero() const noexcept { return fmpz_poly_is_zero(p_) != 0; }
  // The coefficient of x^i; zero at or beyond the length.
  BigInt coefficient(std::uint64_t i) const;
  FlintInt coefficient_fmpz(std::uint64_t i) const;
  // Zero for the zero polynomial.
  BigInt leading_coefficient() const;
  FlintInt leading_coefficient_fmpz() const;
  // Sets the coefficient of x^i. An index of 2^60 - 1 or more is a fatal assertion.
  void set_coefficient(std::uint64_t i, const BigInt& c);
  void set_coefficient(std::uint64_t i, const fmpz* c);

  // p^n, or nothing when the result's estimated size is refused (more than 2^31 bits per
  // coefficient, or an allocation the budget, the physical memory or the address space cannot
  // take). Estimates below 1 MiB are accepted without asking the budget.
  std::optional<FlintPoly> try_pow(std::uint32_t n) const;
  // try_pow, with a refusal as a fatal assertion.
  FlintPoly pow(std::uint32_t n) const;

  // The factorisation over the integers in canonical order; nothing for the zero polynomial,
  // and nothing when the budget stopped it (factor_checked.hpp): its error is then parked on the
  // thread (pending_budget_error_slot) and kept in the refused-allocation slot.
  std::optional<FlintPolyFactorization> factor() const;
  // lc(B)^d · A = Q·B + R. A zero B is a fatal assertion.
  static FlintPolyPseudoDivision pseudo_divrem(const FlintPoly& a, const FlintPoly& b);
  // The quotient of Euclidean division (fmpz_poly_div). A zero B is a fatal assertion.
  static FlintPoly divide(const FlintPoly& a, const FlintPoly& b);
  // The gcd with positive leading coefficient, integer content included; gcd(0, 0) = 0.
  static FlintPoly gcd(const FlintPoly& a, const FlintPoly& b);
  FlintPoly derivative() const;
  // The value at r, by Horner's rule over the rationals.
  BigRat eval_rational(const BigRat& r) const;
  // FLINT's pretty form in the variable x ("x^2+2*x-1"); "0" for the zero polynomial.
  std::string to_string() const;

  // The polynomial divided by the gcd with its derivative until that gcd is constant; the
  // integer content is kept (2x^2 + 2 stays, (x + 1)^2 becomes x + 1).
  static UniPoly squarefree_part(const UniPoly& u);
  // squarefree_part with each gcd and division admitted first (flint/gcd_checked.hpp); a
  // refusal is the budget's error.
  static std::expected<UniPoly, BudgetError> squarefree_part_checked(const UniPoly& u);
  // The content (sign and integer content) and the irreducible factors in u's variable.
  static std::expected<UniPolyFactorization, FactorError> factor_with_content(const UniPoly& u);

  friend bool operator==(const FlintPoly& a, const FlintPoly& b) noexcept { return fmpz_poly_equal(a.p_, b.p_) != 0; }

 private:
  // From this many coefficients, a polynomial destroyed once its thread's budget has run out goes
  // to the release thread: clearing walks every coefficient (about 4 ms at 10^6), and the
  // unwinding of a stopped gcd or root isolation destroys several such polynomials.
  static constexpr slong kReleasedLength = slong{1} << 16;
  // Hands p to the release thread when the budget is spent, else clears it.
  static void release_or_clear(fmpz_poly_struct* p) noexcept;
  fmpz_poly_t p_;
};

// The order of FlintPoly values: negative, zero or positive as a sorts before, with or after b.
int compare_flint_poly(const FlintPoly& a, const FlintPoly& b) noexcept;

struct FlintPolyFactorization {
  FlintInt content;  // the sign and the integer content
  std::vector<std::pair<FlintPoly, std::uint32_t>> factors;
};

struct FlintPolyPseudoDivision {
  FlintPoly quotient;
  FlintPoly remainder;
  std::uint64_t d = 0;
};

// A univariate integer polynomial in the variable `var`. Operations give their results the
// variable of their first operand; those of two operands give nothing for different variables.
struct UniPoly {
  FlintPoly poly;
  ExprId var = 0;

  static UniPoly zero(ExprId var) { return UniPoly{FlintPoly(), var}; }
  std::int64_t degree() const noexcept { return poly.degree(); }
  bool is_zero() const noexcept { return poly.length() == 0; }
  UniPoly derivative() const { return UniPoly{poly.derivative(), var}; }

  static std::optional<UniPoly> gcd(const UniPoly& a, const UniPoly& b);
  // Q and R in a's variable with lc(B)^d · A = Q·B + R. A zero B is a fatal assertion.
  static std::optional<UniPolyPseudoDivision> pseudo_divrem(const UniPoly& a, const UniPoly& b);
};

struct UniPolyPseudoDivision {
  UniPoly quotient;
  UniPoly remainder;
  std::uint64_t d = 0;
};

struct UniPolyFactorization {
  BigInt content;
  std::vector<std::pair<UniPoly, std::uint32_t>> factors;
};

// L·p as an integer polynomial and L, the lcm of the denominators of p's rational coefficients.
struct ClearedUniPoly {
  UniPoly poly;
  BigInt scale;
};

}  // namespace talvoro
