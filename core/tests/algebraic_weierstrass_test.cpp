// Weierstrass models of y² = cubic and y² = quartic, checked against the classical invariants of
// the original polynomial (discriminant of a cubic, the invariants I and J of a quartic) and by
// substituting the coordinate maps; and the genus-one logarithmic part, whose answers are
// differentiated and whose non-torsion verdict is checked by the Nagell–Lutz theorem.
#include <gtest/gtest.h>

#include <gmp.h>

#include <cmath>
#include <string>
#include <vector>

#include "algebraic/elliptic_curve.hpp"
#include "algebraic/genus1_log.hpp"
#include "algebraic/weierstrass.hpp"
#include "diff/diff.hpp"
#include "integrate/gate.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "poly/ratfn.hpp"

namespace talvoro::algebraic_weierstrass_test {

namespace {

BigRat r(std::int64_t n, std::int64_t d = 1) { return BigRat::from_i64(n, d); }
BigRat quo(const BigRat& a, const BigRat& b) {
  BigRat q;
  mpq_div(q.get(), a.get(), b.get());
  return q;
}
BigRat cube(const BigRat& a) { return a * a * a; }
// The j-invariant 1728·4a³/(4a³ + 27b²) of Y² = X³ + aX + b.
BigRat short_j(const BigRat& a, const BigRat& b) {
  const BigRat f = r(4) * cube(a);
  return quo(r(1728) * f, f + r(27) * b * b);
}
// The j-invariant of y² = quartic from its invariants I, J: j = 6912·I³/(4I³ − J²).
BigRat quartic_j(const RatUniPoly& p) {
  const BigRat &e = p[0], &d = p[1], &c = p[2], &b = p[3], &a = p[4];
  const BigRat I = r(12) * a * e - r(3) * b * d + c * c;
  const BigRat J = r(72) * a * c * e + r(9) * b * c * d - r(27) * a * d * d - r(27) * e * b * b - r(2) * cube(c);
  return quo(r(6912) * cube(I), r(4) * cube(I) - J * J);
}
BigRat eval(const RatUniPoly& p, const BigRat& t) { return qpoly_eval(p.span(), t); }

TEST(AlgebraicWeierstrass, CubicModelsKeepTheDiscriminantAndCarryTheCurve) {
  struct Row {
    RatUniPoly p;
    BigRat a, b;
  };
  const std::vector<Row> rows{{RatUniPoly::from_i64s({0, -1, 0, 1}), r(-1), r(0)},
                              {RatUniPoly::from_i64s({1, 0, 3, 2}), r(-3), r(6)},
                              {RatUniPoly::from_i64s({1, 0, 3, 2, 0, 0}), r(-3), r(6)},
                              {RatUniPoly({r(5, 2), r(-7), r(1, 3), r(-3, 4)}), {}, {}}};
  for (const Row& row : rows) {
    auto m = curve_to_weierstrass(row.p);
    ASSERT_TRUE(m);
    const RatUniPoly p = qpoly_trim(row.p);
    if (row.a.sign() != 0 || row.b.sign() != 0) {
      EXPECT_EQ(m->a, row.a);
      EXPECT_EQ(m->b, row.b);
    }
    EXPECT_EQ(m->lead, p[3]);
    EXPECT_EQ(m->shift, p[2]);
    // disc(X³ + aX + b) = c₃²·disc(P), the discriminant of c₃x³ + c₂x² + c₁x + c₀ written out.
    const BigRat &c0 = p[0], &c1 = p[1], &c2 = p[2], &c3 = p[3];
    const BigRat disc = c2 * c2 * c1 * c1 - r(4) * c3 * cube(c1) - r(4) * cube(c2) * c0 - r(27) * c3 * c3 * c0 * c0 +
                        r(18) * c3 * c2 * c1 * c0;
    EXPECT_EQ(r(-4) * cube(m->a) - r(27) * m->b * m->b, c3 * c3 * disc);
    // Y² = c₃²·y² = c₃²·P(x) must equal X³ + aX + b at X = c₃x + c₂/3, for every x.
    for (std::int64_t k = -3; k <= 3; ++k) {
      const BigRat xv = r(k, 2);
      const BigRat X = m->lead * xv + quo(m->shift, r(3));
      EXPECT_EQ(cube(X) + m->a * X + m->b, m->lead * m->lead * eval(p, xv));
    }
  }
  // Singular, wrong degree, zero.
  for (const RatUniPoly& p : {RatUniPoly::from_i64s({0, 0, 1, 1}), RatUniPoly::from_i64s({1, 0, 0, 0, 1}),
                              RatUniPoly::from_i64s({1, 0, 1}), RatUniPoly()})
    EXPECT_FALSE(curve_to_weierstrass(p));
}

TEST(AlgebraicWeierstrass, QuarticWithRootSendsTheRootToInfinity) {
  auto R = quartic_root_to_cubic(RatUniPoly::from_i64s({-1, 0, 0, 0, 1}), r(1));
  ASSERT_TRUE(R);
  EXPECT_EQ(*R, (std::vector<BigRat>{r(1), r(4), r(6), r(4)}));
  auto m = weierstrass_model_with_root(RatUniPoly::from_i64s({-1, 0, 0, 0, 1}), r(1));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->a, r(4));
  EXPECT_EQ(m->b, r(0));
  EXPECT_EQ(m->root, r(1));
  EXPECT_EQ(m->lead, r(4));
  EXPECT_EQ(m->shift, r(6));
  EXPECT_FALSE(quartic_root_to_cubic(RatUniPoly::from_i64s({-1, 0, 0, 0, 1}), r(2)));
  EXPECT_FALSE(weierstrass_model_with_root(RatUniPoly::from_i64s({-1, 0, 0, 0, 1}), r(2)));
  // (x − 1)²(x² + 1): a double root leaves R of degree 2.
  EXPECT_FALSE(weierstrass_model_with_root(RatUniPoly::from_i64s({1, -2, 2, -2, 1}), r(1)));

  // The model has the quartic's j-invariant, and the map t = 1/(x − x₀), w = y·t² takes
  // y² = P(x) to Y² = X³ + aX + b: lead²·P(x)·t⁴ = X³ + aX + b at X = lead·t + shift/3.
  for (const auto& [p, x0] : std::vector<std::pair<RatUniPoly, BigRat>>{
           {RatUniPoly::from_i64s({-1, 0, 0, 0, 1}), r(-1)},
           {RatUniPoly::from_i64s({0, 1, -5, 13, -5}), r(0)},
           {RatUniPoly({r(-6), r(7, 2), r(0), r(1, 3), r(2)}), r(1)}}) {
    if (qpoly_eval(p.span(), x0).sign() != 0) {
      EXPECT_FALSE(weierstrass_model_with_root(p, x0));
      continue;
    }
    auto w = weierstrass_model_with_root(p, x0);
    ASSERT_TRUE(w);
    EXPECT_EQ(short_j(w->a, w->b), quartic_j(p));
    for (std::int64_t k = 2; k <= 6; ++k) {
      const BigRat t = quo(r(1), r(k, 3) - x0);
      const BigRat X = w->lead * t + quo(w->shift, r(3));
      EXPECT_EQ(cube(X) + w->a * X + w->b, w->lead * w->lead * eval(p, r(k, 3)) * t * t * t * t);
    }
  }
}

TEST(AlgebraicWeierstrass, QuarticThroughAPointMapsCurvePointsOntoTheModel) {
  const RatUniPoly p = RatUniPoly::from_i64s({3, 0, 0, 0, 1});
  auto c = weierstrass_model_with_point(p, r(1), r(2));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->k, r(1));
  EXPECT_EQ(c->e3, r(4));
  EXPECT_EQ(c->e4, r(1));
  EXPECT_EQ(c->cubic, (std::vector<BigRat>{r(-4), r(0), r(24), r(-16)}));
  auto img = map_point_to_cubic_model(*c, r(-1), r(2));
  ASSERT_TRUE(img);
  EXPECT_EQ(img->first, r(1, 2));
  EXPECT_EQ(img->second, r(0));
  EXPECT_FALSE(map_point_to_cubic_model(*c, r(1), r(-2)));
  EXPECT_FALSE(weierstrass_model_with_point(p, r(1), r(0)));
  EXPECT_FALSE(weierstrass_model_with_point(p, r(1), r(3)));
  EXPECT_FALSE(weierstrass_model_with_point(RatUniPoly::from_i64s({3, 0, 0, 1}), r(1), r(2)));

  // x⁴ + (x − 1)(x − 2)(x − 3)(x − 6) passes through (r, ±r²) for r = 0 (y = 6), 1, 2, 3, 6. Each
  // point goes to a point of W² = C(X) and on to the short model, whose j is the quartic's.
  const RatUniPoly q = qpoly_add(RatUniPoly::from_i64s({0, 0, 0, 0, 1}),
                                 qpoly_mul(qpoly_mul(RatUniPoly::from_i64s({-1, 1}), RatUniPoly::from_i64s({-2, 1})),
                                           qpoly_mul(RatUniPoly::from_i64s({-3, 1}), RatUniPoly::from_i64s({-6, 1}))));
  auto cm = weierstrass_model_with_point(q, r(0), r(6));
  ASSERT_TRUE(cm);
  auto w = curve_to_weierstrass(RatUniPoly(cm->cubic));
  ASSERT_TRUE(w);
  EXPECT_EQ(short_j(w->a, w->b), quartic_j(q));
  int mapped = 0;
  for (std::int64_t xv : {1, 2, 3, 6})
    for (std::int64_t s : {1, -1}) {
      auto pt = map_point_to_cubic_model(*cm, r(xv), r(s * xv * xv));
      ASSERT_TRUE(pt);
      EXPECT_EQ(pt->second * pt->second, qpoly_eval(cm->cubic, pt->first));
      const EllipticPoint e{EllipticAffine{w->lead * pt->first + quo(w->shift, r(3)), w->lead * pt->second}};
      EXPECT_TRUE(ec_contains_point(w->a, w->b, e));
      ++mapped;
    }
  EXPECT_EQ(mapped, 8);
}

TEST(AlgebraicWeierstrass, FullProductKeepsItsLength) {
  EXPECT_EQ(rational_poly_mul_full({r(1), r(1)}, {r(1), r(1)}), (std::vector<BigRat>{r(1), r(2), r(1)}));
  EXPECT_EQ(rational_poly_mul_full({r(1), r(0)}, {r(2), r(0)}), (std::vector<BigRat>{r(2), r(0), r(0)}));
  EXPECT_TRUE(rational_poly_mul_full({}, {r(1)}).empty());
}

struct AlgebraicGenus1Log : ::testing::Test {
  ExprPool pool;
  ExprId x = pool.intern_symbol("x", Domain::Real, true);
  // B = (u·P'/(2P) − u')/(P − u²), so that B·y = d/dx ½·log((y − u)/(y + u)) minus nothing:
  // the y-part of d log(y − u), an elementary integrand with residues where y = ±u.
  RatFn log_weight(const RatUniPoly& P, const RatUniPoly& u) {
    const RatFn first = ratfn_new(qpoly_mul(u, qpoly_derivative(P)), qpoly_scale(P, r(2)));
    const RatFn num = ratfn_new(qpoly_sub(qpoly_mul(first.num, qpoly_one()),
                                          qpoly_mul(qpoly_derivative(u), first.den)),
                                first.den);
    return ratfn_new(num.num, qpoly_mul(num.den, qpoly_sub(P, qpoly_mul(u, u))));
  }
  void expect_antiderivative(ExprId F, const RatUniPoly& P, const RatFn& B, const std::vector<double>& points,
                             const std::string& label) {
    auto d = diff(F, x, pool);
    ASSERT_TRUE(d) << label;
    const ExprId y = pool.intern_func("sqrt", std::span<const ExprId>(std::vector<ExprId>{qpoly_to_expr(pool, P, x)}));
    const ExprId f = alg_element_to_expr({ratfn_from_i64(0), B}, y, x, pool);
    int checked = 0;
    for (double p : points) {
      auto got = gate_eval_f64(pool, d->value, x, p);
      auto want = gate_eval_f64(pool, f, x, p);
      ASSERT_TRUE(want) << label << " at " << p;
      ASSERT_TRUE(got) << label << " at " << p;
      EXPECT_NEAR(*got, *want, 1e-9 * (std::fabs(*want) + 1)) << label << " at " << p;
      ++checked;
    }
    EXPECT_GE(checked, 3);
  }
};

TEST_F(AlgebraicGenus1Log, TorsionDivisorsGiveTheLogarithmOfMillersFunction) {
  const RatUniPoly u4 = qpoly_mul(RatUniPoly::from_i64s({0, 1}), RatUniPoly::from_i64s({0, 1}));
  struct Row {
    const char* label;
    RatUniPoly P;
    RatFn B;
    std::vector<double> points;
  };
  const std::vector<Row> rows{
      // ∫ dx/(x·√(x³ + 1)): residues ±1/3 at (0, ±1), a point of order 3.
      {"cubic", RatUniPoly::from_i64s({1, 0, 0, 1}),
       ratfn_new(RatUniPoly::from_i64s({1}), RatUniPoly::from_i64s({0, 1, 0, 0, 1})), {0.4, 1.3, 2.2, 3.7}},
      // The same differential pulled back by x ↦ 1/x lives on a quartic with the root 0.
      {"quartic with root", RatUniPoly::from_i64s({0, 1, -5, 13, -5}),
       log_weight(RatUniPoly::from_i64s({0, 1, -5, 13, -5}), RatUniPoly::from_i64s({0, 1, 1})),
       {0.15, 0.4, 0.8, 1.7}},
      // No rational root: the model goes through the point (0, 6).
      {"quartic through a point",
       qpoly_add(RatUniPoly::from_i64s({0, 0, 0, 0, 1}),
                 qpoly_mul(qpoly_mul(RatUniPoly::from_i64s({-1, 1}), RatUniPoly::from_i64s({-2, 1})),
                           qpoly_mul(RatUniPoly::from_i64s({-3, 1}), RatUniPoly::from_i64s({-6, 1})))),
       {}, {-1.5, 0.6, 2.5, 4.4, 7.3}},
  };
  for (Row row : rows) {
    if (row.B.num.empty()) row.B = log_weight(row.P, u4);
    const Genus1LogOutcome out = genus1_log_part(row.P, {ratfn_from_i64(0), row.B}, x, pool);
    ASSERT_EQ(out.kind, Genus1LogOutcome::Kind::Verified) << row.label << " order " << out.order;
    EXPECT_GE(out.order, 1u) << row.label;
    expect_antiderivative(out.antiderivative, row.P, row.B, row.points, row.label);
  }
}

TEST_F(AlgebraicGenus1Log, NonTorsionDivisorIsAProofAndOtherCasesGiveNoAnswer) {
  // ∫ dx/((x − 3)·√(x³ − 2)): residues ±1/5 at (3, ±5), so L·D = (P) − (−P) with P = (3, 5), whose
  // class is 2P. Nagell–Lutz: a torsion point of y² = x³ − 2 has integer coordinates, and 2P has
  // x = (3·9/(2·5))² − 2·3 = 129/100, so P and 2P have infinite order.
  const BigRat lambda = quo(r(27), r(10));
  EXPECT_FALSE((lambda * lambda - r(6)).is_integer());
  const RatUniPoly P = RatUniPoly::from_i64s({-2, 0, 0, 1});
  const RatFn B = ratfn_new(RatUniPoly::from_i64s({1}), qpoly_mul(RatUniPoly::from_i64s({-3, 1}), P));
  EXPECT_EQ(genus1_log_part(P, {ratfn_from_i64(0), B}, x, pool).kind, Genus1LogOutcome::Kind::NotTorsion);

  // Genus 2, a non-squarefree cubic, and an integrand with no logarithmic part at all
  // (x/√(x³ + 1) is torsion-free trivially but needs an elliptic integral): no answer, no proof.
  const RatFn one = ratfn_from_i64(1);
  EXPECT_EQ(genus1_log_part(RatUniPoly::from_i64s({1, 0, 0, 0, 0, 1}), {ratfn_from_i64(0), one}, x, pool).kind,
            Genus1LogOutcome::Kind::NoAnswer);
  EXPECT_EQ(genus1_log_part(RatUniPoly::from_i64s({0, 0, 1, 1}), {ratfn_from_i64(0), one}, x, pool).kind,
            Genus1LogOutcome::Kind::NoAnswer);
  const RatUniPoly P1 = RatUniPoly::from_i64s({1, 0, 0, 1});
  const Genus1LogOutcome plain =
      genus1_log_part(P1, {ratfn_from_i64(0), ratfn_new(RatUniPoly::from_i64s({0, 1}), P1)}, x, pool);
  EXPECT_EQ(plain.kind, Genus1LogOutcome::Kind::NoAnswer);
}

TEST_F(AlgebraicGenus1Log, AlgebraicElementsAsExpressions) {
  const ExprId y = pool.intern_symbol("y", Domain::Real, true);
  EXPECT_EQ(alg_element_to_expr({ratfn_from_i64(0), ratfn_from_i64(0)}, y, x, pool), expr_from_i64(pool, 0));
  const ExprId e = alg_element_to_expr(
      {ratfn_from_i64(0), ratfn_new(RatUniPoly::from_i64s({1}), RatUniPoly::from_i64s({0, 1}))}, y, x, pool);
  EXPECT_EQ(e, mul(pool, {expr_from_i64(pool, 1), pow(pool, x, expr_from_i64(pool, -1)), pow(pool, y, expr_from_i64(pool, 1))}));
}

}  // namespace

}  // namespace talvoro::algebraic_weierstrass_test
