// The logarithm of a torsion residue divisor on a hyperelliptic curve y² = P(x) of odd degree
// (one place at infinity), by Coates' construction.
//
// The residue divisor D = Σ rᵢ·(Pᵢ) of B·y·dx, scaled to coprime integers and multiplied by its
// order n, is a principal divisor n·D' = div(f). The construction finds f by adding the places
// one at a time to a Mumford pair (u, v) on the monic model Y² = P̃(X), X = lc·x, Y = lc^g·y,
// and reducing the pair with Cantor's step after every insertion; each step u → (P̃ − v²)/u
// contributes the factor (Y − v)/u' to f, and a place met together with its opposite (or a
// Weierstrass place met twice) is cancelled against the factor X − a. Once every place is in,
// the pair is (1, 0) exactly when the divisor was principal.
//
// Because D is anti-invariant under y → −y, f·f̄ is a constant (f̄ the conjugate), and
// log f = ½·log(f/f̄) + const. Multiplying out the factors gives f = N·(A + B·Y)/Dn with
// polynomials N, Dn in X, so f/f̄ = (A + B·Y)/(A − B·Y): the antiderivative is written as
// c·log((a + b·√P)/(a − b·√P)), real on the real branch of the curve: the argument is
// (a + b·y)²/(a² − b²·P), and a² − b²·P = f·f̄·(denominator/numerator)² is not negative, since
// f·f̄ < 0 would make b²·P a sum of two real squares, of even degree. The answer is returned
// only once a numeric check of its derivative against the integrand passes.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "algebraic/coates.hpp"
#include "algebraic/residues.hpp"
#include "kernel/derivation_log.hpp"
#include "kernel/expr.hpp"
#include "kernel/number.hpp"
#include "poly/rat_uni_poly.hpp"
#include "poly/ratfn.hpp"

namespace talvoro {

class ExprPool;

// The most point additions one construction makes (the sum of |kᵢ| over the scaled places):
// the pair's coefficients and the factor list grow with every addition.
inline constexpr std::uint64_t kCoatesMaxMultiplicity = std::uint64_t{1} << 16;

// The working record: the reduction state (whose accumulator w collects the u' of every
// reduction step, and whose extra polynomial `denominator` collects the factors X − a of the
// opposite places added for negative multiplicities), and the numerator polynomial, which
// collects the X − a of cancelled pairs. The function built so far is
// numerator·Π(Y − v_j)/(w·denominator).
struct CoatesLogState {
  CoatesState reduce;
  RatUniPoly numerator = RatUniPoly::from_i64s({1});
  std::shared_ptr<const RatUniPoly> model;  // P̃, the same polynomial as reduce.d
};

// A fresh record on Y² = model (monic, odd degree 2g + 1): u = 1, v = 0, everything else 1.
CoatesLogState coates_log_state(const RatUniPoly& model);

// Adds the point (a, b) of the model to the divisor (see the file comment); false when an
// insertion or a reduction fails. One poll and budget tick per reduction step.
bool coates_add_point(CoatesLogState& s, const BigRat& a, const BigRat& b);
// Drops one point over X = a from the divisor: u := monic(u/(X − a)), v := v mod u.
void coates_remove_point(CoatesLogState& s, const BigRat& a);

enum class CoatesStop : std::uint8_t {
  Failed,   // outside the handled scope, or the divisor did not become principal
  Ceiling,  // more than kCoatesMaxMultiplicity additions would be needed
  Budget,   // the thread's budget or cancellation stopped the construction
};

// The function, back in x: f = numerator·(a + b·y)/denominator with div f = n·D' (D' the
// scaled divisor), and the coefficient c of the logarithmic part c·log((a + b·y)/(a − b·y))
// (c = G/(2·L·n) for residues of common denominator L and numerator gcd G).
struct CoatesLogFunction {
  RatUniPoly a, b;
  RatUniPoly numerator, denominator;
  BigRat coefficient;
};

// The construction for the finite places of `places` (the residue divisor of an integrand on
// y² = P) and the order n ≥ 1 of its scaled class.
std::expected<CoatesLogFunction, CoatesStop> coates_log_function(const RatUniPoly& P,
                                                                 std::span<const PlaceResidue> places,
                                                                 std::uint32_t n);

// The antiderivative c·log((a + b·√P)/(a − b·√P)), simplified, once it passes
// check_sqrt_antiderivative against weights (the coefficients of y⁰ and y¹); the step
// "genus2_coates_torsion_log" (sqrt(P) → F) is appended to steps. The error says why there is
// none.
std::expected<ExprId, CoatesStop> coates_torsion_log(const RatUniPoly& P, std::span<const PlaceResidue> places,
                                                     std::uint32_t n, const std::vector<RatFn>& weights, ExprId x,
                                                     const ExprPool& pool, DerivationLog& steps);

// F′ against Σ R_j(t)·√P(t)^j in f64 at the given points t (relative 1e-6, plus 1e-6 absolute),
// skipping the t with P(t) ≤ 1e-6; true when at least two points were used and all agreed. When
// fewer than two of the given points are usable, points of the real domain of P (where P > 0.001
// and the integrand is below 1e6 in size) are checked as well. No weights: F′ must vanish there.
bool sqrt_antiderivative_agrees(ExprId F, const std::vector<RatFn>& weights, const RatUniPoly& P, ExprId x,
                                const ExprPool& pool, std::span<const double> points);
// The same at t = 0.3, 1.4, 2.7, 3.6, 4.9, 5.8.
bool check_sqrt_antiderivative(ExprId F, const std::vector<RatFn>& weights, const RatUniPoly& P, ExprId x,
                               const ExprPool& pool);

}  // namespace talvoro
