// Truncated series at places: the branch series substituted back into the curve vanish to the
// truncation order, the arithmetic on small series by hand, and residues over ∞ against values by
// hand and against a contour integral on a large circle.
#include <gtest/gtest.h>
#include <gmp.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "algebraic/genus1_log.hpp"
#include "algebraic/place_series.hpp"
#include "algebraic/residue_divisor.hpp"
#include "diff/diff.hpp"
#include "integrate/gate.hpp"
#include "kernel/pool.hpp"
#include "poly/rat_uni_poly.hpp"
#include "rational_builders.hpp"

namespace talvoro::algebraic_place_series_test {

namespace {

using test_support::q;
using test_support::qp;
using test_support::rf;
const RatFn kZero = ratfn_from_i64(0);

// p(1/u)·u^d, the coefficients of p reversed.
RatUniPoly reversed(const RatUniPoly& p) {
  std::vector<BigRat> c(p.begin(), p.end());
  return qpoly_trim(RatUniPoly(std::vector<BigRat>(c.rbegin(), c.rend())));
}

RatUniPoly monomial(std::int64_t k, const BigRat& c) {
  std::vector<BigRat> v(static_cast<std::size_t>(k) + 1);
  v.back() = c;
  return RatUniPoly(std::move(v));
}

double dbl(const BigRat& r) { return mpq_get_d(r.get()); }

std::complex<double> horner(const RatUniPoly& p, std::complex<double> z) {
  std::complex<double> v = 0;
  for (std::size_t i = p.size(); i-- > 0;) v = v * z + dbl(p[i]);
  return v;
}

}  // namespace

TEST(AlgebraicPlaceSeries, ArithmeticOnSmallSeries) {
  EXPECT_EQ(series_add({{1, q(1)}}, {{1, q(-1)}}), PlaceSeries{});
  const PlaceSeries s{{0, q(1)}, {1, q(1)}};
  struct MulCase {
    PlaceSeries a, b;
    std::int64_t B;
    PlaceSeries want;
  };
  const MulCase muls[] = {
      {s, s, 2, {{0, q(1)}, {1, q(2)}}},
      {s, s, 1, {{0, q(1)}}},
      {s, s, 0, {}},
      {{{-1, q(1)}}, {{1, q(1)}}, 1, {{0, q(1)}}},     // Laurent exponents cancel
      {{{-2, q(3)}}, {{0, q(1)}}, -1, {{-2, q(3)}}},  // a negative bound
  };
  for (const MulCase& c : muls) EXPECT_EQ(series_mul_trunc(c.a, c.b, c.B), c.want) << c.B;
  EXPECT_EQ(series_pow_trunc(s, 0, -3), (PlaceSeries{{0, q(1)}}));
  EXPECT_EQ(series_pow_trunc({{1, q(1)}}, 3, 3), PlaceSeries{});

  // x² at 1 + t²; at 0 only the top term survives; x = 1/t is the step −1 about 0.
  const RatUniPoly sq = qp({0, 0, 1});
  EXPECT_EQ(poly_series_at_place(sq.span(), q(1), 2, 5), (PlaceSeries{{0, q(1)}, {2, q(2)}, {4, q(1)}}));
  EXPECT_EQ(poly_series_at_place(sq.span(), q(1), 2, 4), (PlaceSeries{{0, q(1)}, {2, q(2)}}));
  EXPECT_EQ(poly_series_at_place(sq.span(), q(0), 2, 5), (PlaceSeries{{4, q(1)}}));
  const RatUniPoly p = qp({3, -1, 0, 2});
  EXPECT_EQ(poly_series_at_place(p.span(), q(0), -1, 1), poly_series_at_infinity(p, 1, 1));
  EXPECT_EQ(poly_series_at_place(p.span(), q(2), 1, 9), poly_series_at_point(p, q(2), 1, 9));
  EXPECT_FALSE(poly_series_at_place(p.span(), q(1), std::int64_t{1} << 62, INT64_MAX));  // 2·2⁶² overflows

  // c₁ = 1/(x − 1) at x = 1 + t with y = 2: 2/t; the c₀ entry is skipped.
  EXPECT_EQ(series_along_branch({kZero, rf(qp({1}), qp({-1, 1}))}, q(1), 1, 3, {{0, q(2)}}),
            (PlaceSeries{{-1, q(2)}}));

  const std::vector<std::pair<BigRat, BigRat>> terms{{q(1, 2), q(3)}, {q(1), q(5)}, {q(1), q(0)}};
  EXPECT_EQ(puiseux_terms_to_series(std::span(terms).first(2), 2), (PlaceSeries{{1, q(3)}, {2, q(5)}}));
  EXPECT_EQ(puiseux_terms_to_series(terms, 2), (PlaceSeries{{1, q(3)}, {2, q(0)}}));  // replaced, zero kept
  EXPECT_FALSE(puiseux_terms_to_series(terms, 3));                                    // 3/2 is no exponent
}

TEST(AlgebraicPlaceSeries, SquareTestOverFactors) {
  const RatUniPoly P = qp({3, 0, 1});  // x² + 3: P(1) = 4, P(2) = 7
  const MonicFactor xm1{{q(-1), q(1)}, 1}, xm2{{q(-2), q(1)}, 1}, quad{{q(1), q(0), q(1)}, 2};
  EXPECT_TRUE(any_factor_fails_square_test({xm1, xm2}, P.span()));
  EXPECT_FALSE(any_factor_fails_square_test({xm1}, P.span()));
  EXPECT_TRUE(any_factor_fails_square_test({quad}, P.span()));
  EXPECT_FALSE(any_factor_fails_square_test({}, P.span()));
  EXPECT_TRUE(any_factor_fails_square_test({MonicFactor{{q(3), q(1)}, 1}}, qp({-20, 0, 1})));  // P(−3) < 0
}

// Every branch, finite or over ∞, substituted into the curve leaves nothing below the order it
// was expanded to (in the local parameter, e·order).
TEST(AlgebraicPlaceSeries, BranchesSatisfyTheCurveToTheirOrder) {
  struct Curve {
    std::uint64_t n;
    RatUniPoly P;
  };
  const Curve curves[] = {
      {2, qp({-71, -96, 10, 0, 1})},  // two places over ∞
      {2, qp({1, 0, 0, 1})},  // one ramified place (e = 2)
      {2, qp({5, -1, 0, 0, 4})},
      {3, qp({1, 1, 0, 0, 1})},  // y³ = x⁴ + x + 1: e = 3
      {2, qp({0, -1, 0, 0, 0, 1})},  // x⁵ − x
  };
  constexpr std::int32_t kOrder = 9;
  for (const Curve& c : curves) {
    const auto d = qpoly_degree(c.P);
    // Over ∞: u^d·P(1/u)·v^n − u^d in v = V(t), u = t^e.
    auto inf = branches_at_infinity(c.n, c.P, kOrder);
    ASSERT_TRUE(inf);
    EXPECT_FALSE(inf->empty());
    for (const PuiseuxBranch& br : *inf) {
      const auto e = static_cast<std::int64_t>(br.ramification);
      auto V = puiseux_terms_to_series(br.terms, e);
      ASSERT_TRUE(V);
      std::vector<RatFn> F(c.n + 1, kZero);
      F[0] = rf(monomial(d, q(-1)), qp({1}));
      F[c.n] = rf(reversed(c.P), qp({1}));
      auto r = series_along_branch(F, q(0), e, e * kOrder, *V);
      ASSERT_TRUE(r);
      EXPECT_TRUE(r->empty()) << "n = " << c.n << ", d = " << d << ", lowest " << r->begin()->first;
    }
    // y^n − P(x) along the finite branches over the rational roots of P and over x = 2.
    std::vector<BigRat> xs{q(2), q(-1), q(0)};
    for (const BigRat& x0 : xs) {
      std::vector<CurveTerm> terms{CurveTerm{0, static_cast<std::uint32_t>(c.n), q(1)}};
      for (std::size_t i = 0; i < c.P.size(); ++i)
        if (c.P[i].sign() != 0) terms.push_back(CurveTerm{static_cast<std::uint32_t>(i), 0, BigRat() - c.P[i]});
      auto fin = newton_puiseux_expand_at(terms, x0, kOrder);
      ASSERT_TRUE(fin);
      for (const PuiseuxBranch& br : *fin) {
        const auto e = static_cast<std::int64_t>(br.ramification);
        std::vector<RatFn> F(c.n + 1, kZero);
        F[0] = ratfn_neg(rf(c.P, qp({1})));
        F[c.n] = ratfn_from_i64(1);
        auto r = series_along_branch(F, x0, e, e * kOrder, *puiseux_terms_to_series(br.terms, e));
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->empty()) << "x0 = " << dbl(x0);
      }
    }
  }
}

TEST(AlgebraicPlaceSeries, ResiduesOverInfinityByHand) {
  // y² = x³ + 1 and dx/x: one ramified place, x = t^(−2), residue −2 (the first of its two
  // conjugate branches is the one listed).
  const RatUniPoly cubic = qp({1, 0, 0, 1});
  auto r = infinity_place_residues(2, cubic, {rf(qp({1}), qp({0, 1})), kZero});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].residue, q(-2));
  EXPECT_EQ((*r)[0].ramification, 2u);
  EXPECT_TRUE((*r)[0].at_infinity);
  auto br = branches_at_infinity(2, cubic, infinity_residue_order(2, cubic, {rf(qp({1}), qp({0, 1})), kZero}));
  ASSERT_TRUE(br);
  for (std::size_t b = 0; b < (*r)[0].branch; ++b) EXPECT_NE((*br)[b].ramification, 2u);

  // Chebyshev's x·dx/y on y² = x⁴ + 10x² − 96x − 71: x/y = ±(1/x + …) at ∞±, residues ∓1; the
  // holomorphic dx/y has none.
  const RatUniPoly P = qp({-71, -96, 10, 0, 1});
  auto c = infinity_place_residues(2, P, {kZero, rf(qp({0, 1}), P)});
  ASSERT_TRUE(c);
  ASSERT_EQ(c->size(), 2u);
  EXPECT_EQ(series_add({{0, (*c)[0].residue}}, {{0, (*c)[1].residue}}), PlaceSeries{});
  EXPECT_EQ(compare((*c)[0].residue, q(1)) == 0 || compare((*c)[0].residue, q(-1)) == 0, true);
  auto none = infinity_place_residues(2, P, {kZero, rf(qp({1}), P)});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(infinity_place_residues(2, RatUniPoly{}, {kZero})->empty());

  // The closed formulas of the residue divisor agree on y² = x⁴ + 1 with 2/x + y/x³.
  const RatUniPoly Q4 = qp({1, 0, 0, 0, 1});
  const std::vector<RatFn> w{rf(qp({2}), qp({0, 1})), rf(qp({1}), qp({0, 0, 0, 1}))};
  auto I = infinity_residue_data(Q4, w);
  auto s = infinity_place_residues(2, Q4, w);
  ASSERT_TRUE(I && s);
  ASSERT_EQ(s->size(), 2u);
  EXPECT_EQ(series_add({{0, (*s)[0].residue}}, {{0, (*s)[1].residue}}), (PlaceSeries{{0, I->c0 + I->c0}}));
}

// The residue at ∞₊ of ω = (a₀ + a₁·y) dx is −(1/2πi)·∮ ω over a circle enclosing every finite
// singularity, y continued as x²·√(P(x)/x⁴) (the principal root, near 1 on the circle).
TEST(AlgebraicPlaceSeries, ResiduesOverInfinityAgainstAContourIntegral) {
  const RatUniPoly P = qp({-71, -96, 10, 0, 1});
  const RatFn a0 = rf(qp({5}), qp({-3, 1}));
  const RatFn a1 = rf(qp({0, 1, 0, 2}), qpoly_mul(qp({1, 0, 1}), qp({2, 1})));  // (2x³ + x)/((x² + 1)(x + 2))
  auto res = infinity_place_residues(2, P, {a0, a1});
  auto br = branches_at_infinity(2, P, infinity_residue_order(2, P, {a0, a1}));
  ASSERT_TRUE(res && br);
  ASSERT_EQ(res->size(), 2u);
  for (int sign : {1, -1}) {
    const double R = 40.0;
    constexpr int kSteps = 8192;
    std::complex<double> sum = 0;
    for (int j = 0; j < kSteps; ++j) {
      const std::complex<double> z = std::polar(R, 2 * std::numbers::pi * j / kSteps);
      const std::complex<double> y = double(sign) * z * z * std::sqrt(horner(P, z) / (z * z * z * z));
      const std::complex<double> w =
          horner(a0.num, z) / horner(a0.den, z) + horner(a1.num, z) / horner(a1.den, z) * y;
      sum += w * z * std::complex<double>(0, 2 * std::numbers::pi / kSteps);  // dx = i·z·dθ
    }
    const std::complex<double> want = -sum / std::complex<double>(0, 2 * std::numbers::pi);
    // v = 1/y = ±u²·(…): the branch's leading coefficient tells the place.
    bool found = false;
    for (const PlaceResidue& pl : *res) {
      if ((*br)[pl.branch].terms.front().second.sign() != sign) continue;
      found = true;
      EXPECT_NEAR(dbl(pl.residue), want.real(), 1e-8) << sign;
      EXPECT_NEAR(want.imag(), 0.0, 1e-8);
    }
    EXPECT_TRUE(found) << sign;
  }
}

// On a quartic with a square leading coefficient the places over ∞ are rational points of the
// curve. Chebyshev's x·dx/√(x⁴ + 10x² − 96x − 71) has residues ∓1 there, and ∞₊ − ∞₋ has order 8
// (the least m with a² − P·b² constant for polynomials a of degree m): its logarithm is found.
// With the leading coefficient 4 the class has infinite order, which proves the integral is not
// elementary.
TEST(AlgebraicPlaceSeries, GenusOneLogarithmWithResiduesOverInfinity) {
  ExprPool pool;
  const ExprId x = pool.intern_symbol("x", Domain::Real, true);
  const RatUniPoly P = qp({-71, -96, 10, 0, 1});
  const RatFn B = rf(qp({0, 1}), P);
  const Genus1LogOutcome out = genus1_log_part(P, {kZero, B}, x, pool);
  ASSERT_EQ(out.kind, Genus1LogOutcome::Kind::Verified);
  EXPECT_EQ(out.order, 8u);
  auto d = diff(out.antiderivative, x, pool);
  ASSERT_TRUE(d);
  for (double p : {-3.1, -1.2, 4.3, 5.7, 7.9}) {
    auto got = gate_eval_f64(pool, d->value, x, p);
    ASSERT_TRUE(got) << p;
    const double want = p / std::sqrt(horner(P, p).real());
    EXPECT_NEAR(*got, want, 1e-9 * (std::fabs(want) + 1)) << p;
  }
  const RatUniPoly P4 = qp({-71, -96, 10, 0, 4});
  EXPECT_EQ(genus1_log_part(P4, {kZero, rf(qp({0, 1}), P4)}, x, pool).kind, Genus1LogOutcome::Kind::NotTorsion);
}

}  // namespace talvoro::algebraic_place_series_test
