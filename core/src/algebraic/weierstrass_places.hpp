// The genus-one half of the torsion question for the residue divisor of an integrand on
// y² = P(x), deg P ∈ {3, 4}: the places of the divisor are carried onto a short Weierstrass
// model E: Y² = X³ + A·X + B of the curve, summed there with the group law, and the order of the
// sum (at most 12 for a point of finite order over Q) is the order of the divisor class.
//
// The model maps (each X = a·s + b/3, Y = a·t for a point (s, t) of a cubic model whose
// coefficients of s³ and s² are a and b):
//   Cubic       (s, t) = (x, y)                               no image: the places over ∞
//   QuarticRoot (s, t) = (1/(x − x0), y/(x − x0)²)            no image: ∞ and the place (x0, 0)
//   QuarticPoint, from a rational point (m0, m1) with e = x − m0:
//               s = w = (y − m1 − m2·e)/e², t = 2·(w² − m4)·e − m3 + 2·m2·w
//                                                             no image: ∞ and the places over m0
// A place without image is the identity of the group and adds nothing to a sum.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "algebraic/elliptic_curve.hpp"
#include "algebraic/residues.hpp"
#include "algebraic/torsion_order.hpp"
#include "algebraic/weierstrass.hpp"
#include "budget/budget.hpp"
#include "kernel/number.hpp"
#include "poly/rat_uni_poly.hpp"

namespace talvoro {

struct ModelMap {
  enum class Kind : std::uint8_t { CubicModel, QuarticRootModel, QuarticPointModel };
  Kind kind = Kind::CubicModel;
  BigRat a, b;                            // the coefficients of s³ and s² of the cubic model
  BigRat x0;                              // QuarticRootModel: the rational root
  std::optional<CubicModelAtPoint> at_point;  // QuarticPointModel: m0 … m4 = x0, y0, k, e3, e4
};

// A short Weierstrass model of the curve with the map that carries places onto it.
struct GenusOneModel {
  BigRat A, B;  // Y² = X³ + A·X + B
  ModelMap map;
};

// (a·x + b/3, a·y).
EllipticAffine weierstrass_map_point(const BigRat& a, const BigRat& b, const BigRat& x, const BigRat& y);
// weierstrass_map_point at (1/(x − x0), y/(x − x0)²); x = x0 is the fatal assertion "division by zero".
EllipticAffine weierstrass_map_point_scaled(const BigRat& x0, const BigRat& a, const BigRat& b, const BigRat& x,
                                            const BigRat& y);
// The image of a place on the model, or nothing for a place without image.
std::optional<EllipticAffine> map_place(const ModelMap& model, const PlaceResidue& place);

// The first rational root of P met by the rational root test on the integral multiple of P:
// 0 when the constant term vanishes, then +p/q and −p/q for p over the divisors of the constant
// term (outer) and q over those of the leading coefficient (inner). Nothing for constants.
std::expected<std::optional<BigRat>, BudgetError> qpoly_rational_root(const RatUniPoly& P);
// A rational point (x, y), y > 0, of y² = P for a quartic P, among x = p/q with |p| ≤ 8 and
// 1 ≤ q ≤ 4 (q outer, p from −8 upwards inner); nothing for other degrees or when none is found.
std::optional<std::pair<BigRat, BigRat>> search_rational_point(const RatUniPoly& P);

// The model for the divisor `places` on the genus-one curve y² = P: a cubic is put into short
// form; a quartic goes through its first rational root, or else through a small rational point.
// Nothing when no model is found or when the divisor rules the model out (a finite place over
// the x of the rational point used).
// With `wide` set, a quartic without a usable small point is tried further: the first rational
// point with x = ±p/q, 0 ≤ p ≤ 24, 1 ≤ q ≤ 4, that is no finite place of the divisor.
std::expected<std::optional<GenusOneModel>, BudgetError> genus_one_model(const RatUniPoly& P,
                                                                        std::span<const PlaceResidue> places,
                                                                        bool wide = false);
// That wider search alone (q outer, p from 0 upwards, +p/q before −p/q; y > 0).
std::expected<std::optional<std::pair<BigRat, BigRat>>, BudgetError> search_rational_point_wide(
    const RatUniPoly& P, std::span<const PlaceResidue> places);

// Σ kᵢ·Qᵢ on a model whose X coefficient is A; a torsion point is multiplied by its multiple modulo
// its order. Nothing when a point of infinite order carries a multiple beyond 64 (the height of
// k·Q grows like k², so the exact multiple would cost memory without bound).
std::expected<std::optional<EllipticPoint>, BudgetError> model_weighted_sum(
    const BigRat& A, std::span<const std::pair<EllipticPoint, std::int64_t>> terms);

// The order of the class of the residue divisor `places` on the genus-one curve y² = P, with the
// residues already known to sum to zero: the places are mapped onto the model, the primitive
// integral multiple Σ nᵢ·φ(placeᵢ) is summed on E, and its order is the verdict (NotTorsion when
// the sum has none up to 12). Undecided when no model is found, a place over ∞ of a quartic
// carries a residue, an image is off the model, or a multiple is too large to be formed exactly.
std::expected<TorsionVerdict, BudgetError> find_order_genus_one(const RatUniPoly& P,
                                                                std::span<const PlaceResidue> places);

}  // namespace talvoro
