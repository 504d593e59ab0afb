// Weierstrass models of y² = P(x), deg P ∈ {3, 4} (see weierstrass.hpp). All arithmetic is exact.
#include "algebraic/weierstrass.hpp"

#include <gmp.h>

#include "algebraic/elliptic_curve.hpp"

namespace talvoro {

namespace {

BigRat weier_div(const BigRat& p, const BigRat& q) {
  BigRat r;
  mpq_div(r.get(), p.get(), q.get());  // callers never divide by zero
  return r;
}

BigRat weier_int(std::int64_t n, std::int64_t d = 1) { return BigRat::from_i64(n, d); }

}  // namespace

std::vector<BigRat> rational_poly_mul_full(const std::vector<BigRat>& p, const std::vector<BigRat>& q) {
  // Without this return, two empty lists would make the size below wrap round to the largest
  // size_t.
  if (p.empty() || q.empty()) return {};
  std::vector<BigRat> r(p.size() + q.size() - 1);
  for (std::size_t i = 0; i < p.size(); ++i)
    for (std::size_t j = 0; j < q.size(); ++j) r[i + j] = r[i + j] + p[i] * q[j];
  return r;
}

std::optional<WeierstrassModel> curve_to_weierstrass(const RatUniPoly& P) {
  const RatUniPoly p = qpoly_trim(P);
  if (qpoly_degree(p) != 3) return std::nullopt;
  const BigRat &c0 = p[0], &c1 = p[1], &c2 = p[2], &c3 = p[3];
  // Multiply y² = P by c₃² and put X = c₃x + c₂/3, Y = c₃y.
  BigRat a = c3 * c1 - weier_div(c2 * c2, weier_int(3));
  // Expanding with x = (X − c₂/3)/c₃ leaves no X² term, which is what the shift c₂/3 is for. For P
  // = x³ + 3x² + 3x + 2 this gives a = 3 − 9/3 = 0 and b = 2 − 9/3 + 54/27 = 1, which is (x + 1)³
  // + 1 with X = x + 1.
  BigRat b = c3 * c3 * c0 - weier_div(c1 * c2 * c3, weier_int(3)) + weier_div(weier_int(2) * c2 * c2 * c2, weier_int(27));
  // A zero discriminant means that P has a repeated root, so the curve is singular and has no
  // genus-one model.
  if (ec_discriminant(a, b).sign() == 0) return std::nullopt;
  return WeierstrassModel{std::move(a), std::move(b), c3, c2};
}

std::optional<std::vector<BigRat>> quartic_root_to_cubic(const RatUniPoly& P, const BigRat& x0) {
  const RatUniPoly p = qpoly_trim(P);
  if (qpoly_degree(p) != 4) return std::nullopt;
  // Synthetic division by x − x₀: Q = q₃x³ + q₂x² + q₁x + q₀.
  std::vector<BigRat> q(4);
  q[3] = p[4];
  for (int i = 2; i >= 0; --i) q[i] = p[i + 1] + x0 * q[i + 1];
  // This sum is the remainder P(x₀), so an x₀ that is not a root is refused here. For x⁴ − 1 and
  // x₀ = 1 the quotient is 1, 1, 1, 1 and the remainder −1 + 1 = 0.
  if ((p[0] + x0 * q[0]).sign() != 0) return std::nullopt;
  // R(t) = Σ qᵢ·t^(3−i)·(1 + x₀t)^i.
  const std::vector<BigRat> lin{weier_int(1), x0};
  std::vector<BigRat> pw{weier_int(1)};
  std::vector<BigRat> r(4);
  for (std::size_t i = 0; i <= 3; ++i) {
    // pw holds (1 + x₀t)^i with i + 1 entries, so the index 3 − i + j stays within 0 … 3. For x⁴ −
    // 1 and x₀ = 1 the four passes add up to 4t³ + 6t² + 4t + 1.
    for (std::size_t j = 0; j < pw.size(); ++j) r[3 - i + j] = r[3 - i + j] + q[i] * pw[j];
    pw = rational_poly_mul_full(pw, lin);
  }
  return r;
}

std::optional<RootedWeierstrassModel> weierstrass_model_with_root(const RatUniPoly& P, const BigRat& x0) {
  auto r = quartic_root_to_cubic(P, x0);
  if (!r) return std::nullopt;
  // The t³ coefficient of R is Q(x₀), which vanishes when x₀ is a multiple root of P; the cubic
  // step then refuses the lower degree.
  auto m = curve_to_weierstrass(RatUniPoly(std::move(*r)));
  if (!m) return std::nullopt;
  return RootedWeierstrassModel{std::move(m->a), std::move(m->b), x0, std::move(m->lead), std::move(m->shift)};
}

std::optional<CubicModelAtPoint> weierstrass_model_with_point(const RatUniPoly& P, const BigRat& x0,
                                                              const BigRat& y0) {
  const RatUniPoly p = qpoly_trim(P);
  if (qpoly_degree(p) != 4 || y0.sign() == 0) return std::nullopt;
  // e = the coefficients of P(x₀ + u).
  std::vector<BigRat> e(5);
  const std::vector<BigRat> lin{x0, weier_int(1)};
  std::vector<BigRat> pw{weier_int(1)};
  for (std::size_t i = 0; i <= 4; ++i) {
    for (std::size_t j = 0; j < pw.size() && j < 5; ++j) e[j] = e[j] + p[i] * pw[j];
    pw = rational_poly_mul_full(pw, lin);
    if (pw.size() > 5) pw.resize(5);
  }
  // e₀ is P(x₀), so a point off the curve stops here.
  if (!(e[0] == y0 * y0)) return std::nullopt;
  BigRat k = weier_div(e[1], weier_int(2) * y0);
  // With e₀ = y₀² and e₁ = 2·k·y₀ cancelled, dividing by u² leaves (X² − e₄)u² + (2kX − e₃)u + (k²
  // + 2y₀X − e₂) = 0. These are the coefficients of its discriminant in X, constant first. For P =
  // x⁴ + 1 at (0, 1), k = 0 and C = 8X − 8X³.
  std::vector<BigRat> c{e[3] * e[3] - weier_int(4) * e[4] * (e[2] - k * k),
                        weier_int(8) * e[4] * y0 - weier_int(4) * e[3] * k, weier_int(4) * e[2],
                        weier_int(-8) * y0};
  return CubicModelAtPoint{std::move(c), x0, y0, std::move(k), e[3], e[4]};
}

std::optional<std::pair<BigRat, BigRat>> map_point_to_cubic_model(const CubicModelAtPoint& m, const BigRat& x,
                                                                  const BigRat& y) {
  const BigRat u = x - m.x0;
  // Both points over x₀ have u = 0, where the division by u² below has no value.
  if (u.sign() == 0) return std::nullopt;
  BigRat X = weier_div(y - m.y0 - m.k * u, u * u);
  // W is the derivative in u of that quadratic, 2(X² − e₄)u + 2kX − e₃; at a root its square
  // equals the discriminant, which puts (X, W) on W² = C(X).
  BigRat W = weier_int(2) * u * (X * X - m.e4) + weier_int(2) * m.k * X - m.e3;
  return std::pair{std::move(X), std::move(W)};
}

}  // namespace talvoro
