// Short Weierstrass models Y² = X³ + a·X + b of genus-one curves y² = P(x), deg P ∈ {3, 4}, with
// the exact maps that carry rational points of the curve onto the model.
//
//   curve_to_weierstrass         a cubic P = c₃x³ + c₂x² + c₁x + c₀: X = c₃x + c₂/3, Y = c₃y.
//   quartic_root_to_cubic        a quartic P with a rational root x₀: x = x₀ + 1/t, y = w/t² turn
//                                y² = P into w² = R(t) with R = t³·Q(x₀ + 1/t), P = (x − x₀)·Q.
//   weierstrass_model_with_root  the two steps above composed; (x₀, 0) goes to the point at ∞.
//   weierstrass_model_with_point a quartic through (x₀, y₀), y₀ ≠ 0: writing y = y₀ + k·u + X·u²
//                                (u = x − x₀, k = e₁/2y₀) makes y² = P(x₀ + u) a quadratic in u
//                                whose discriminant is the cubic C(X) = W².
//   map_point_to_cubic_model     the point (X, W) of W² = C(X) of a curve point with x ≠ x₀.
// Every refusal (wrong degree, singular model, a point off the curve) is an empty optional.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "kernel/number.hpp"
#include "poly/rat_uni_poly.hpp"

namespace talvoro {

struct WeierstrassModel {
  BigRat a, b;
  BigRat lead;   // c₃
  BigRat shift;  // c₂
};

struct RootedWeierstrassModel {
  BigRat a, b;
  BigRat root;  // x₀
  BigRat lead, shift;
};

struct CubicModelAtPoint {
  std::vector<BigRat> cubic;  // C, four coefficients, constant term first
  BigRat x0, y0;
  BigRat k;  // e₁/(2·y₀)
  BigRat e3, e4;
};

std::optional<WeierstrassModel> curve_to_weierstrass(const RatUniPoly& P);
std::optional<std::vector<BigRat>> quartic_root_to_cubic(const RatUniPoly& P, const BigRat& x0);
std::optional<RootedWeierstrassModel> weierstrass_model_with_root(const RatUniPoly& P, const BigRat& x0);
std::optional<CubicModelAtPoint> weierstrass_model_with_point(const RatUniPoly& P, const BigRat& x0,
                                                              const BigRat& y0);
std::optional<std::pair<BigRat, BigRat>> map_point_to_cubic_model(const CubicModelAtPoint& m, const BigRat& x,
                                                                  const BigRat& y);
// The full product of two coefficient lists (length m + n − 1, untrimmed; empty if either is).
std::vector<BigRat> rational_poly_mul_full(const std::vector<BigRat>& p, const std::vector<BigRat>& q);

}  // namespace talvoro
