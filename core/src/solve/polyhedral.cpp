/*
 * Bounds the number of non-zero solutions of two bivariate polynomials and builds binomial start
 * systems for reaching them. Both paths reduce each polynomial to its exponent points and those to
 * a convex hull. The bound merges the two hulls into their Minkowski sum and compares areas, while
 * the cell builder pairs hull edges and solves each non-parallel pair through logarithms and
 * phases. A cell stores only these numbers, and its points are computed later, by index.
 */
#include "solve/polyhedral.hpp"

#include <gmp.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace talvoro {

namespace {

// Exponents up to this size fit std::int32_t, their sums in the Minkowski step stay within 2^21,
// and the 64-bit cross products stay within 2^43.
constexpr std::uint32_t kPolyhedralExponentLimit = 1048576;  // 2^20

// Positive when p lies left of the line from a to b, zero when the three are collinear. For (0,
// 0), (1, 0), (0, 1) it is 1·1 − 0·0 = 1.
std::int64_t polyhedral_cross(LatticePoint a, LatticePoint b, LatticePoint p) {
  return (std::int64_t{b.x} - a.x) * (std::int64_t{p.y} - a.y) - (std::int64_t{b.y} - a.y) * (std::int64_t{p.x} - a.x);
}

std::vector<LatticePoint> polyhedral_support(const GbPoly& p) {
  std::vector<LatticePoint> out;
  for (const auto& [e, c] : p.terms)
    out.push_back(LatticePoint{static_cast<std::int32_t>(e.size() > 0 ? e[0] : 0), static_cast<std::int32_t>(e.size() > 1 ? e[1] : 0)});
  return out;
}

// Twice the area of a hull with at least three vertices (shoelace), else 0.
std::int64_t polyhedral_twice_area(const std::vector<LatticePoint>& h) {
  if (h.size() < 3) return 0;
  std::int64_t s = 0;
  for (std::size_t i = 0; i < h.size(); ++i) {
    const LatticePoint a = h[i], b = h[(i + 1) % h.size()];
    s += std::int64_t{a.x} * b.y - std::int64_t{b.x} * a.y;
  }
  return s < 0 ? -s : s;
}

// Ties go to the leftmost point, so the counter-clockwise edges from here rise in angle from 0
// towards 2π, as the merge in mixed_area needs. An empty h also gives 0, so the caller rules that
// out first.
std::size_t polyhedral_lowest(const std::vector<LatticePoint>& h) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < h.size(); ++i)
    if (h[i].y < h[best].y || (h[i].y == h[best].y && h[i].x < h[best].x)) best = i;
  return best;
}

double polyhedral_coeff(const GbPoly& p, LatticePoint at) {
  for (const auto& [e, c] : p.terms)
    if (static_cast<std::int32_t>(e.size() > 0 ? e[0] : 0) == at.x && static_cast<std::int32_t>(e.size() > 1 ? e[1] : 0) == at.y)
      return mpz_get_d(mpq_numref(c.get())) / mpz_get_d(mpq_denref(c.get()));
  return 0.0;
}

GbPoly polyhedral_term(const GbPoly& p, LatticePoint at) {
  for (const auto& [e, c] : p.terms)
    if (static_cast<std::int32_t>(e.size() > 0 ? e[0] : 0) == at.x && static_cast<std::int32_t>(e.size() > 1 ? e[1] : 0) == at.y)
      return GbPoly::monomial(ExpVec{static_cast<std::uint32_t>(at.x), static_cast<std::uint32_t>(at.y)}, c);
  return GbPoly::monomial(ExpVec{0, 0}, BigRat());
}

}  // namespace

std::vector<LatticePoint> convex_hull_2d(std::vector<LatticePoint> pts) {
  std::sort(pts.begin(), pts.end(), [](LatticePoint a, LatticePoint b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
  pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
  // A single point must leave here: it would be the last point of both chains below and be dropped
  // from both.
  if (pts.size() <= 2) return pts;
  std::vector<LatticePoint> lower, upper;
  // Popping on 0 as well as on negative values removes collinear points. For (0, 0), (0, 1), (1,
  // 0) the third point gives −1, so (0, 1) is popped from the lower chain.
  for (LatticePoint p : pts) {
    while (lower.size() >= 2 && polyhedral_cross(lower[lower.size() - 2], lower.back(), p) <= 0) lower.pop_back();
    lower.push_back(p);
  }
  for (auto it = pts.rbegin(); it != pts.rend(); ++it) {
    while (upper.size() >= 2 && polyhedral_cross(upper[upper.size() - 2], upper.back(), *it) <= 0) upper.pop_back();
    upper.push_back(*it);
  }
  // Each chain ends where the other begins, so keeping the last points would repeat two vertices.
  lower.pop_back();
  upper.pop_back();
  lower.insert(lower.end(), upper.begin(), upper.end());
  return lower;
}

std::vector<HullEdge> hull_edges(const std::vector<LatticePoint>& hull) {
  std::vector<HullEdge> out;
  // The index wraps round, so a two-point hull gives its segment once in each direction and a
  // single point gives one edge of length zero.
  for (std::size_t k = 0; k < hull.size(); ++k) {
    const LatticePoint a = hull[k], b = hull[(k + 1) % hull.size()];
    out.push_back(HullEdge{a, b, LatticePoint{b.x - a.x, b.y - a.y}});
  }
  return out;
}

std::uint64_t mixed_area(const std::vector<LatticePoint>& s, const std::vector<LatticePoint>& t) {
  const std::vector<LatticePoint> p = convex_hull_2d(s), q = convex_hull_2d(t);
  std::vector<LatticePoint> sum;
  if (!p.empty() && !q.empty()) {
    // Minkowski sum by merging the edges in angular order from the lowest vertices.
    std::size_t c = polyhedral_lowest(p), d = polyhedral_lowest(q), used_p = 0, used_q = 0;
    const std::size_t np = p.size(), nq = q.size();
    // Each pass uses at least one edge; guard caps the passes whatever the counters do.
    for (std::size_t guard = 0; (used_q < nq || used_p < np) && guard < 4 * (np + nq) + 8; ++guard) {
      sum.push_back(LatticePoint{p[c].x + q[d].x, p[c].y + q[d].y});
      const LatticePoint ep{p[(c + 1) % np].x - p[c].x, p[(c + 1) % np].y - p[c].y};
      const LatticePoint eq{q[(d + 1) % nq].x - q[d].x, q[(d + 1) % nq].y - q[d].y};
      const std::int64_t cr = std::int64_t{ep.x} * eq.y - std::int64_t{ep.y} * eq.x;
      // A positive cross product means that p's edge has the smaller angle and goes first. Once q
      // is used up, its index is back at the start and the comparison no longer counts.
      if (cr > 0 || used_q == nq) {
        c = (c + 1) % np;
        ++used_p;
      } else {
        d = (d + 1) % nq;
        ++used_q;
        // Parallel edges are taken together and form one longer edge of the sum.
        if (cr == 0 && used_p < np) {
          c = (c + 1) % np;
          ++used_p;
        }
      }
    }
  }
  // Two unit triangles sum to one of side 2, so e = 4 − 1 − 1 = 2 and the result is 1. An empty
  // operand leaves sum empty, and e cannot be positive.
  const std::int64_t e =
      polyhedral_twice_area(convex_hull_2d(std::move(sum))) - polyhedral_twice_area(p) - polyhedral_twice_area(q);
  return e <= 0 ? 0 : static_cast<std::uint64_t>(e / 2);
}

std::optional<std::uint64_t> mixed_area_2d(std::span<const GbPoly> polys) {
  if (polys.size() != 2) return std::nullopt;
  for (const GbPoly& p : polys) {
    if (p.n_vars != 2) return std::nullopt;
    // Checked before polyhedral_support narrows the exponents to 32-bit signed integers.
    for (const auto& [e, c] : p.terms)
      for (std::uint32_t x : e)
        if (x > kPolyhedralExponentLimit) return std::nullopt;
  }
  return mixed_area(polyhedral_support(polys[0]), polyhedral_support(polys[1]));
}

std::uint64_t PolyhedralCell::point_count() const noexcept { return static_cast<std::uint64_t>(det < 0 ? -det : det); }

std::pair<std::complex<double>, std::complex<double>> PolyhedralCell::start_point(std::uint64_t i) const {
  const double two_pi = 2.0 * std::numbers::pi;
  const double k = static_cast<double>(i % first_order), m = static_cast<double>(i / first_order);
  const double phi1 = k * two_pi + theta1, phi2 = m * two_pi + theta2;
  const double d = static_cast<double>(det);
  // Cramer's rule for u·(a1, a2) = phi1 and v·(a1, a2) = phi2. With u = (2, 0), v = (0, 2), both
  // thetas 0 and i = 3, k = m = 1 and both angles are 2π·2/4 = π.
  const double a1 = (phi1 * v.y - phi2 * u.y) / d;
  const double a2 = (phi2 * u.x - phi1 * v.x) / d;
  return {std::complex<double>(rho1 * std::cos(a1), rho1 * std::sin(a1)),
          std::complex<double>(rho2 * std::cos(a2), rho2 * std::sin(a2))};
}

std::vector<PolyhedralCell> polyhedral_cells_2d(const GbPoly& f1, const GbPoly& f2) {
  const std::vector<HullEdge> e1 = hull_edges(convex_hull_2d(polyhedral_support(f1)));
  const std::vector<HullEdge> e2 = hull_edges(convex_hull_2d(polyhedral_support(f2)));
  std::vector<PolyhedralCell> out;
  for (const HullEdge& p : e1)
    for (const HullEdge& q : e2) {
      // Dividing a·x^A + b·x^B = 0 by a·x^B leaves x^(A − B) = −b/a, hence start minus end.
      const LatticePoint u{p.a.x - p.b.x, p.a.y - p.b.y}, v{q.a.x - q.b.x, q.a.y - q.b.y};
      const std::int64_t det = std::int64_t{u.x} * v.y - std::int64_t{u.y} * v.x;
      if (det == 0) continue;
      const double a = polyhedral_coeff(f1, p.a), b = polyhedral_coeff(f1, p.b);
      const double a2 = polyhedral_coeff(f2, q.a), b2 = polyhedral_coeff(f2, q.b);
      // Coefficients that are nearly zero are replaced by 1, which keeps the quotient defined and
      // its logarithm finite.
      const double r1 = (std::fabs(b) < 1e-14 ? -1.0 : -b) / (std::fabs(a) < 1e-14 ? 1.0 : a);
      const double r2 = (std::fabs(b2) < 1e-14 ? -1.0 : -b2) / (std::fabs(a2) < 1e-14 ? 1.0 : a2);
      PolyhedralCell cell;
      cell.u = u;
      cell.v = v;
      cell.det = det;
      // The phase of a real number: 0 when r1 is positive, π when it is negative.
      cell.theta1 = std::atan2(0.0, r1);
      cell.theta2 = std::atan2(0.0, r2);
      const double l1 = std::log(std::fabs(r1)), l2 = std::log(std::fabs(r2));
      const double d = static_cast<double>(det);
      // The same linear system as in start_point, on logarithms: u = (2, 0), v = (0, 1), r1 = 4
      // gives rho1 = exp(ln 4 / 2) = 2.
      cell.rho1 = std::exp((l1 * v.y - l2 * u.y) / d);
      cell.rho2 = std::exp((l2 * u.x - l1 * v.x) / d);
      // (1, 0) is M·n for an integer n exactly when adj(M)·(k, 0) ≡ 0 mod det, so its order is
      // |det| / gcd(|det|, v.x, v.y).
      const std::uint64_t ad = static_cast<std::uint64_t>(det < 0 ? -det : det);
      // For u = (2, 0), v = (0, 2) this is 4 / gcd(4, 0, 2) = 2, so start_point splits its four
      // indices into two values of k for each of two values of m.
      cell.first_order = ad / std::gcd(ad, std::gcd(static_cast<std::uint64_t>(std::llabs(v.x)), static_cast<std::uint64_t>(std::llabs(v.y))));
      cell.start_system = {GbPoly::add(polyhedral_term(f1, p.a), polyhedral_term(f1, p.b)),
                           GbPoly::add(polyhedral_term(f2, q.a), polyhedral_term(f2, q.b))};
      out.push_back(std::move(cell));
    }
  return out;
}

}  // namespace talvoro
