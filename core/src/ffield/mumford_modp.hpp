// Arithmetic modulo a word-size prime p for the torsion of divisor classes on y² = F(x): dense
// polynomials over GF(p), the reduction of rationals and rational polynomials modulo p, the
// group law of the Jacobian over GF(p) on Mumford pairs (Cantor's algorithm), the order of a
// reduced class over GF(p), and the reconstruction of a global order from local ones.
//
// Polynomials are FpPoly (poly/fp_arith.hpp: residues in [0, p), lowest degree first); here the
// normalised form has no trailing zero and the zero polynomial is the EMPTY list. Inputs may
// carry trailing zeros; results are normalised. Products are formed in 128 bits.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "budget/budget.hpp"
#include "kernel/number.hpp"
#include "poly/fp_arith.hpp"
#include "poly/rat_uni_poly.hpp"

namespace talvoro {

// The curve y² = F(x) over GF(p) with genus g (reduced classes have deg u <= g).
struct FpCurve {
  FpPoly f;
  std::uint64_t p = 0;
  std::uint64_t genus = 0;
};
using CurveModP = FpCurve;

struct FpMumford {
  FpPoly u;
  FpPoly v;
};
using MumfordPairModP = FpMumford;

// The residue of q modulo p, or nothing when p divides the denominator.
std::optional<std::uint64_t> rational_mod_p(const BigRat& q, std::uint64_t p);
// The residues of the coefficients, normalised; nothing when one has none.
std::optional<FpPoly> qpoly_mod_p(const RatUniPoly& a, std::uint64_t p);
FpPoly fp_poly_mul(const FpPoly& a, const FpPoly& b, std::uint64_t p);
FpPoly fp_poly_derivative(const FpPoly& a, std::uint64_t p);
// (quotient, remainder); a zero divisor is a fatal assertion.
std::pair<FpPoly, FpPoly> fp_poly_divrem(const FpPoly& a, const FpPoly& b, std::uint64_t p);
// (a / lc(a), lc(a)); (zero, 0) for the zero polynomial.
std::pair<FpPoly, std::uint64_t> fp_poly_monic_lc(const FpPoly& a, std::uint64_t p);
// The monic gcd by Euclid's division steps; zero when both are zero.
FpPoly fp_poly_gcd_by_divrem(const FpPoly& a, const FpPoly& b, std::uint64_t p);
struct FpXgcd {
  FpPoly g, s, t;  // g = s·a + t·b, g monic
};
FpXgcd fp_poly_xgcd(const FpPoly& a, const FpPoly& b, std::uint64_t p);
FpMumford fp_mumford_of_point(std::uint64_t p, std::uint64_t x, std::uint64_t y);
FpMumford cantor_add_mod_p(const FpCurve& c, const FpMumford& d1, const FpMumford& d2);
FpMumford fp_mumford_mul(const FpCurve& c, std::uint64_t n, const FpMumford& d);
FpMumford fp_mumford_negate(std::uint64_t p, const FpMumford& d);

struct LocalOrder {
  bool found = false;
  std::uint64_t order = 0;  // meaningful only when found
};
// The order of the reduced class D over GF(p), by repeated addition up to ⌈(√p + 1)^(2g)⌉ + 4
// multiples (2^26 when that bound reaches 2^64). Each addition ticks the budget and polls
// cancellation; a stop is returned as the BudgetError.
std::expected<LocalOrder, BudgetError> class_order_mod_p(const FpCurve& c, const FpMumford& d);
// A candidate global order from local orders (p, n_p), or nothing when they contradict a
// finite order or the product passes 64 bits.
std::optional<std::uint64_t> reconstruct_order(std::span<const std::pair<std::uint64_t, std::uint64_t>> local);

}  // namespace talvoro
