// Residues of B·y·dx on y² = P against residues computed by hand (the value of y at a simple pole,
// the expansion of y at infinity), the residue theorem, the fixed-denominator Risch equation
// against integrands built from a known b, and the series helpers against products by hand.
#include <gtest/gtest.h>

#include <string>

#include "algebraic/residue_divisor.hpp"
#include "poly/rat_uni_poly.hpp"
#include "rational_builders.hpp"

namespace talvoro::algebraic_residue_divisor_test {

namespace {

using test_support::q;
using test_support::qp;
using test_support::rf;
const RatFn kZero = ratfn_from_i64(0);

}  // namespace

TEST(AlgebraicResidueDivisor, SeriesHelpers) {
  const LocalSeries a{{0, q(1)}, {1, q(1)}}, b{{0, q(1)}, {1, q(-1)}};
  EXPECT_EQ(series_mul_trunc(a, b, 5), (LocalSeries{{0, q(1)}, {2, q(-1)}}));  // (1 + t)(1 − t)
  EXPECT_EQ(series_mul_trunc(a, b, 2), (LocalSeries{{0, q(1)}}));
  EXPECT_EQ(series_pow_trunc(a, 3, 3), (LocalSeries{{0, q(1)}, {1, q(3)}, {2, q(3)}}));
  EXPECT_EQ(series_pow_trunc(a, 0, 3), (LocalSeries{{0, q(1)}}));
  EXPECT_EQ(series_add(a, b), (LocalSeries{{0, q(2)}}));
  // x^2 at x = 1 + t^2: 1 + 2t^2 + t^4
  EXPECT_EQ(poly_series_at_point(qp({0, 0, 1}), q(1), 2, 10), (LocalSeries{{0, q(1)}, {2, q(2)}, {4, q(1)}}));
  EXPECT_EQ(poly_series_at_point(qp({0, 0, 1}), q(1), 2, 3), (LocalSeries{{0, q(1)}, {2, q(2)}}));
  // x = 1/t: x^2 + 3 is t^-2 + 3; 1/(x − 1) = t + t^2 + t^3 + …
  EXPECT_EQ(poly_series_at_infinity(qp({3, 0, 1}), 1, 5), (LocalSeries{{-2, q(1)}, {0, q(3)}}));
  EXPECT_EQ(ratfn_series_at_infinity(rf(qp({1}), qp({-1, 1})), 1, 4),
            (LocalSeries{{1, q(1)}, {2, q(1)}, {3, q(1)}}));
}

TEST(AlgebraicResidueDivisor, ResiduesAtRationalPlacesAndAtInfinity) {
  // y/(x − 2) on y² = x³ + 1: simple poles at (2, ±3) with residues y(2) = ±3.
  const RatUniPoly P = qp({1, 0, 0, 1});
  const std::vector<RatFn> w = {kZero, rf(qp({1}), qp({-2, 1}))};
  auto L = rational_place_residues(2, P, w);
  ASSERT_TRUE(L);
  ASSERT_EQ(L->size(), 2u);
  for (const PlaceResidue& p : *L) {
    EXPECT_EQ(p.x, q(2));
    EXPECT_EQ(p.residue, p.y);
    EXPECT_EQ(compare(p.y, q(3)) == 0 || compare(p.y, q(-3)) == 0, true);
    EXPECT_FALSE(p.at_infinity);
  }
  auto div = residue_divisor(P, w);
  ASSERT_TRUE(div);
  EXPECT_EQ(div->rational_places.size(), 2u);
  EXPECT_TRUE(div->algebraic_families.empty());

  // Over ∞ of y² = x⁴ + 1 (y = ±(x² + 1/(2x²) + …)): 2/x has residue −2 at each place, and
  // y/x³ = ±(1/x + …) has residue ∓1: c0 = −2, √lc·c1 = −1.
  auto I = infinity_residue_data(qp({1, 0, 0, 0, 1}), {rf(qp({2}), qp({0, 1})), rf(qp({1}), qp({0, 0, 0, 1}))});
  ASSERT_TRUE(I);
  EXPECT_TRUE(I->two_places);
  EXPECT_EQ(I->c0, q(-2));
  EXPECT_EQ(I->c1, q(-1));
  EXPECT_EQ(I->c2, q(1));
  // y² = x³ + 1: one ramified place, x = t^-2 doubles the residue −1 of dx/(x − 1).
  auto I3 = infinity_residue_data(P, {rf(qp({1}), qp({-1, 1}))});
  ASSERT_TRUE(I3);
  EXPECT_FALSE(I3->two_places);
  EXPECT_EQ(I3->c0, q(-2));
}

TEST(AlgebraicResidueDivisor, FamiliesOfIrrationalPlaces) {
  const RatUniPoly P = qp({1, 0, 0, 1});
  // y/(x² + 1): at the roots α = ±i the residue is ρ1(α)·β with ρ1(α) = 1/(2α) = −α/2.
  auto M = algebraic_place_residues(2, P, {kZero, rf(qp({1}), qp({1, 0, 1}))});
  ASSERT_EQ(M.size(), 1u);
  EXPECT_EQ(M[0].min_poly, qp({1, 0, 1}));
  EXPECT_EQ(M[0].residue_y_part, RatUniPoly({q(0), q(-1, 2)}));
  EXPECT_TRUE(qpoly_is_zero(M[0].residue_rational_part));
  EXPECT_EQ(M[0].degree, 2u);
  // y/(x − 3): P(3) = 28 is no square, so its two places form a family of degree 1; y/(x − 2)
  // has rational places (P(2) = 9) and no family.
  auto M1 = algebraic_place_residues(2, P, {kZero, rf(qp({1}), qp({-3, 1}))});
  ASSERT_EQ(M1.size(), 1u);
  EXPECT_EQ(M1[0].residue_y_part, qp({1}));
  EXPECT_TRUE(algebraic_place_residues(2, P, {kZero, rf(qp({1}), qp({-2, 1}))}).empty());
  EXPECT_TRUE(algebraic_place_residues(3, P, {kZero, rf(qp({1}), qp({-3, 1}))}).empty());
  EXPECT_TRUE(has_irrational_pole_place(pole_factors(qp({-3, 1})), P));
  EXPECT_FALSE(has_irrational_pole_place(pole_factors(qp({-2, 1})), P));
  EXPECT_TRUE(has_irrational_pole_place(pole_factors(qp({1, 0, 1})), P));
}

TEST(AlgebraicResidueDivisor, DivisorRefusals) {
  const RatUniPoly P5 = qp({1, 0, 0, 0, 0, 1});
  auto empty = residue_divisor(P5, {kZero, ratfn_from_i64(1)});  // sqrt(x^5 + 1): no residue anywhere
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->rational_places.empty() && empty->algebraic_families.empty());
  EXPECT_FALSE(residue_divisor(qp({0, 0, 1, 1}), {kZero, ratfn_from_i64(1)}));  // x²(x + 1): not squarefree
  EXPECT_FALSE(residue_divisor(qp({5}), {kZero, ratfn_from_i64(1)}));           // constant
  // a rational part with a pole at a branch point
  EXPECT_FALSE(residue_divisor(P5, {rf(qp({1}), qp({1, 1})), ratfn_from_i64(1)}));
  EXPECT_EQ(curve_description(P5), "on y² = P, deg P = 5 squarefree ⇒ genus 2");
  EXPECT_EQ(curve_description(qp({0, 0, 1, 1})),
            "on y² = P, deg P = 3, genus not determined (P is not squarefree, so ⌊(deg P − 1)/2⌋ does not describe the "
            "normalised curve)");
}

TEST(AlgebraicResidueDivisor, SqrtRdeFindsTheUniqueRationalSolution) {
  // b' + (P'/2P)·b = B for P = x³ + 1; the homogeneous solution P^(−1/2) is not rational, so a
  // rational solution is unique and must be the b the right-hand side was built from.
  const RatUniPoly P = qp({1, 0, 0, 1});
  struct Row {
    RatUniPoly n, d, v, q;
  };
  const Row rows[] = {
      {qp({2, 0, 0, 5}), qp({2, 0, 0, 2}), qp({0, 1}), qp({1})},                 // b = x
      {qp({-2, 0, 0, 1}), qp({0, 0, 2, 0, 0, 2}), qp({1}), qp({0, 1})},          // b = 1/x
      {qp({}), qp({1}), qp({}), qp({1})},                                        // B = 0
  };
  for (const Row& r : rows) {
    SqrtRdeOutcome o = sqrt_rde(P, r.n, r.d);
    ASSERT_EQ(o.kind, SqrtRdeOutcome::Kind::Solved);
    EXPECT_EQ(qpoly_trim(o.v), r.v);
    EXPECT_EQ(qpoly_trim(o.q), r.q);
  }
  EXPECT_EQ(sqrt_rde(qp({1, 0, 0, 0, 0, 1}), qp({1}), qp({1, 0, 0, 0, 0, 1})).kind, SqrtRdeOutcome::Kind::NoSolution);
  EXPECT_EQ(sqrt_rde(qp({1, 0, 0, 0, 0, 1}), qp({1}), qp({1})).kind, SqrtRdeOutcome::Kind::NoSolution);
  EXPECT_EQ(sqrt_rde(qp({0, 0, 1, 1}), qp({1}), qp({1})).kind, SqrtRdeOutcome::Kind::Declined);  // not squarefree
  EXPECT_EQ(sqrt_rde(P, qp({1}), qp({})).kind, SqrtRdeOutcome::Kind::Declined);                 // D = 0
}

}  // namespace talvoro::algebraic_residue_divisor_test
