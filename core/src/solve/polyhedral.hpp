// Polyhedral start systems for two equations in two variables.
//
// The mixed area of the two Newton polygons (the two-dimensional mixed volume, Bernstein's bound
// on the isolated solutions with non-zero coordinates) is the area of their Minkowski sum minus
// the areas of the polygons. A pair of edges, one from each polygon, that are not parallel gives
// a binomial start system g_1 = a·x^A + b·x^B, g_2 = a'·x^{A'} + b'·x^{B'} whose |det| solutions
// are known in closed form; the homotopy driver tracks these cells instead of the total-degree
// start points when the mixed area is below the Bézout number.
#pragma once

#include <complex>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "poly/gbpoly.hpp"

namespace talvoro {

struct LatticePoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const LatticePoint&, const LatticePoint&) = default;
};

struct HullEdge {
  LatticePoint a, b, d;  // start, end, end − start
};

// A binomial start system x^u = r1, x^v = r2 (u = A − B, v = A' − B') and its |det| solutions,
// made one at a time. Solution (k, m) takes the phases 2πk + θ1 and 2πm + θ2 of the two right
// sides; k runs through the order of the first unit vector in Z²/MZ² (M the matrix of rows u and
// v) and m through the index of that subgroup, so the |det| points are distinct. When the first
// unit vector generates the group (the usual case) m stays 0 and only the first phase advances.
struct PolyhedralCell {
  std::vector<GbPoly> start_system;  // two binomials
  LatticePoint u, v;
  std::int64_t det = 0;
  std::uint64_t first_order = 1;  // the order of (1, 0) in Z²/MZ²
  double rho1 = 0, rho2 = 0, theta1 = 0, theta2 = 0;

  std::uint64_t point_count() const noexcept;
  std::pair<std::complex<double>, std::complex<double>> start_point(std::uint64_t i) const;
};

// None unless exactly two polynomials in 2 variables with every exponent at most 2^20.
std::optional<std::uint64_t> mixed_area_2d(std::span<const GbPoly> polys);
// Monotone chain, counter-clockwise from the lexicographically smallest vertex; collinear
// points removed; up to two distinct points returned as they are (ascending).
std::vector<LatticePoint> convex_hull_2d(std::vector<LatticePoint> points);
std::vector<HullEdge> hull_edges(const std::vector<LatticePoint>& hull);
std::uint64_t mixed_area(const std::vector<LatticePoint>& s, const std::vector<LatticePoint>& t);
std::vector<PolyhedralCell> polyhedral_cells_2d(const GbPoly& f1, const GbPoly& f2);

}  // namespace talvoro
