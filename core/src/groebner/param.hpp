// Exact arithmetic in the field Q(p_1, …, p_m) of rational functions of the parameters and in
// the polynomial ring over it:
//
//   ParamPoly         a sparse polynomial in the parameters with integer coefficients;
//   ParamCoeff        an element of Q(params), a reduced fraction of two ParamPoly values;
//   ParametricGbPoly  a sparse polynomial in the ring variables with ParamCoeff coefficients.
//
// Term maps are ordered by their exponent vectors compared entry by entry from slot 0 (a
// proper prefix first); vectors have one entry per parameter (per ring variable for a
// ParametricGbPoly), zeros stored. Gcds, exact divisions and factorisations of ParamPoly values
// go through FLINT's multivariate integer polynomials.
//
// ParamCoeff invariants, kept by every operation: num and den have the same n_params, no common
// factor of positive degree and no common integer factor other than ±1, den has a positive
// leading coefficient (the coefficient of its greatest key), zero is 0/1. The representation is
// then canonical. When FLINT reports a failure the fraction stays uncancelled (only its sign is
// normalised): values stay correct, only the canonical form can be lost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <absl/container/btree_map.h>

#include "kernel/number.hpp"
#include "poly/gbpoly.hpp"

namespace talvoro {

struct ParamPoly {
  absl::btree_map<ExpVec, BigInt> terms;
  std::uint64_t n_params = 0;

  bool is_zero() const noexcept { return terms.empty(); }
  // A single term whose exponents are all zero.
  bool is_constant() const noexcept;
  bool is_one() const noexcept;
  // The coefficient of the greatest key (the last entry); zero for the zero polynomial.
  const BigInt& leading_coefficient() const;

  static ParamPoly constant(const BigInt& c, std::uint64_t n);
  // The parameter i as a polynomial.
  static ParamPoly generator(std::size_t i, std::uint64_t n);
  static ParamPoly add(const ParamPoly& a, const ParamPoly& b);
  static ParamPoly neg(const ParamPoly& a);
  // Exponent overflow in a product is the exponent-overflow stop.
  static ParamPoly mul(const ParamPoly& a, const ParamPoly& b);
  static BigInt content(const ParamPoly& a);
  // a over its content, with a positive leading coefficient; zero stays zero.
  static ParamPoly primitive_part(const ParamPoly& a);
  // The exact value at a point (a slot without a value counts as 0).
  static BigRat evaluate(const ParamPoly& a, std::span<const BigRat> values);
  // The distinct irreducible non-constant factors, each primitive with a positive leading
  // coefficient, in FLINT's canonical factor order; the primitive part of a itself when FLINT
  // fails or finds no non-constant factor; empty for zero and constants.
  static std::vector<ParamPoly> irreducible_factors(const ParamPoly& a);
  // (a / g, b / g) with g = int_mpoly_gcd(a, b), or copies when that cannot be done.
  static std::pair<ParamPoly, ParamPoly> cancel_common(const ParamPoly& a, const ParamPoly& b);

  friend bool operator==(const ParamPoly& a, const ParamPoly& b) {
    return a.n_params == b.n_params && a.terms == b.terms;
  }
};

// The ParamPoly order: the term sequences compared pair by pair in ascending key order (key,
// then coefficient), a proper prefix first; then n_params.
int param_poly_compare(const ParamPoly& a, const ParamPoly& b);

// The gcd with positive leading coefficient (integer content included); 1 when FLINT fails.
ParamPoly int_mpoly_gcd(const ParamPoly& a, const ParamPoly& b);
// The exact quotient a / b, or none (b zero, or the division is not exact).
std::optional<ParamPoly> int_mpoly_divexact(const ParamPoly& a, const ParamPoly& b);

struct ParamCoeff {
  ParamPoly num;
  ParamPoly den;

  bool is_zero() const noexcept { return num.is_zero(); }
  bool is_one() const noexcept { return num.is_one() && den.is_one(); }

  static ParamCoeff one(std::uint64_t n);
  static ParamCoeff zero(std::uint64_t n);
  static ParamCoeff from_numerator(ParamPoly p);
  static ParamCoeff from_rational(const BigRat& q, std::uint64_t n);
  // The canonical coefficient num/den for a non-zero den.
  static ParamCoeff reduce(ParamPoly num, ParamPoly den);
  static ParamCoeff normalize_sign(ParamPoly num, ParamPoly den);
  static ParamCoeff add(const ParamCoeff& a, const ParamCoeff& b);
  static ParamCoeff mul(const ParamCoeff& a, const ParamCoeff& b);
  static ParamCoeff neg(const ParamCoeff& a);
  static std::optional<ParamCoeff> inv(const ParamCoeff& a);
  static std::optional<ParamCoeff> checked_div(const ParamCoeff& a, const ParamCoeff& b);
  // None when the denominator vanishes at the point.
  static std::optional<BigRat> evaluate(const ParamCoeff& a, std::span<const BigRat> values);

  friend bool operator==(const ParamCoeff& a, const ParamCoeff& b) { return a.num == b.num && a.den == b.den; }
};

struct ParametricGbPoly {
  absl::btree_map<ExpVec, ParamCoeff> terms;
  std::uint64_t n_vars = 0;
  std::uint64_t n_params = 0;

  bool is_zero() const noexcept { return terms.empty(); }

  static ParametricGbPoly zero(std::uint64_t n_vars, std::uint64_t n_params);
  static ParametricGbPoly constant(ParamCoeff c, std::uint64_t n_vars);
  static ParametricGbPoly add(const ParametricGbPoly& a, const ParametricGbPoly& b);
  static ParametricGbPoly neg(const ParametricGbPoly& a);
  static ParametricGbPoly mul(const ParametricGbPoly& a, const ParametricGbPoly& b);
  // Every term (e, c) becomes (e + m, c·k).
  static ParametricGbPoly mul_term(const ParametricGbPoly& p, const ExpVec& m, const ParamCoeff& k);
  static std::optional<ExpVec> leading_monomial(const ParametricGbPoly& p, MonomialOrder order);
  static std::optional<ParamCoeff> leading_coefficient(const ParametricGbPoly& p, MonomialOrder order);
  // The coefficient of a polynomial without ring-variable terms (zero counts, as 0/1).
  static std::optional<ParamCoeff> as_constant(const ParametricGbPoly& p);
  // The GbPoly at a rational parameter point; none at a pole of a coefficient.
  static std::optional<GbPoly> specialize(const ParametricGbPoly& p, std::span<const BigRat> values);
  // p divided by its leading coefficient under the order; a leading coefficient other than 1
  // records its numerator and denominator in `conditions` (push_condition, parametric.hpp).
  static ParametricGbPoly make_monic(const ParametricGbPoly& p, MonomialOrder order,
                                     std::vector<ParamPoly>& conditions);
  // p with k zero slots appended to every exponent vector.
  static ParametricGbPoly extend_vars(const ParametricGbPoly& p, std::uint64_t k);
};

}  // namespace talvoro
