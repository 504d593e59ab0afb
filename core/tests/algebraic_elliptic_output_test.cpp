// Legendre's reduction and the elliptic outputs: the reduction's numbers on the classical
// examples, the two-pair Möbius map checked against dx/√P, the sample plan, and the first-kind
// output differentiated and compared with quadrature of the integrand on its interval.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <functional>
#include <optional>
#include <limits>
#include <string>

#include "algebraic/elliptic_output.hpp"
#include "diff/diff.hpp"
#include "integrate/gate.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/pool.hpp"
#include "canonical_builder.hpp"

namespace talvoro::algebraic_elliptic_output_test {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

double horner(const std::vector<double>& c, double t) {
  double v = 0;
  for (auto it = c.rbegin(); it != c.rend(); ++it) v = v * t + *it;
  return v;
}

struct AlgebraicEllipticOutput : ::testing::Test, test_support::CanonicalBuilder {
  ExprId sqrt(ExprId a) { return pool.intern_func("sqrt", std::span<const ExprId>(&a, 1)); }
  // Σ c_i·x^i with integer coefficients.
  ExprId poly(const std::vector<long>& cs) {
    IdList terms;
    long i = 0;
    for (long c : cs) {
      if (c != 0) terms.push_back(prod({n(c), pw(x, i)}));
      ++i;
    }
    return add(pool, terms);
  }
};

// ∫_a^b g by composite Gauss–Legendre (5 points on each of 400 panels): a smooth integrand on a
// closed interval inside the domain, accurate far beyond the 1e-8 asked.
double quadrature(const std::function<double(double)>& g, double a, double b) {
  static constexpr double kNodes[] = {0, -0.5384693101056831, 0.5384693101056831, -0.9061798459386640,
                                      0.9061798459386640};
  static constexpr double kWeights[] = {0.5688888888888889, 0.4786286704993665, 0.4786286704993665,
                                        0.2369268850561891, 0.2369268850561891};
  const int panels = 400;
  const double h = (b - a) / panels;
  double s = 0;
  for (int i = 0; i < panels; ++i) {
    const double c = a + (i + 0.5) * h;
    for (int k = 0; k < 5; ++k) s += kWeights[k] * g(c + 0.5 * h * kNodes[k]);
  }
  return s * h / 2;
}

}  // namespace

TEST_F(AlgebraicEllipticOutput, LegendreReductionOfTheClassicalShapes) {
  const double r2 = std::sqrt(2.0), r3 = std::sqrt(3.0), r5 = std::sqrt(5.0);
  struct Row {
    const char* label;
    std::vector<double> p;
    double scale, parameter, lower, upper;
  };
  const Row rows[] = {
      {"x^3 - x", {0, -1, 0, 1}, -r2, 0.5, 1, kInf},
      {"x^3 + 1", {1, 0, 0, 1}, 1 / std::sqrt(r3), (2 + r3) / 4, -1, kInf},
      {"1 - x^4", {1, 0, 0, 0, -1}, 1 / r2, 0.5, -1, 1},
      {"(1 - x^2)(x^2 - 2x + 2)", {2, -2, -1, 2, -1}, 1 / std::sqrt(r5), (r5 - 1) / (2 * r5), -1, 1},
      {"x^4 + 5x^2 + 4", {4, 0, 5, 0, 1}, 0.5, 0.75, -kInf, kInf},
      // four real roots 2 > 1 > −1 > −2: interval (−1, 1), m = (1 + 1)(2 + 2)/((2 + 1)(1 + 2))
      {"(x^2 - 1)(x^2 - 4)", {4, 0, -5, 0, 1}, 2.0 / 3.0, 8.0 / 9.0, -1, 1},
  };
  for (const Row& r : rows) {
    auto R = legendre_reduce(pool, r.p, static_cast<int>(r.p.size()) - 1, x, r.p.back());
    ASSERT_TRUE(R) << r.label;
    EXPECT_NEAR(R->scale, r.scale, 1e-9) << r.label;
    EXPECT_NEAR(R->parameter, r.parameter, 1e-9) << r.label;
    EXPECT_EQ(R->lower, r.lower) << r.label;
    EXPECT_EQ(R->upper, r.upper) << r.label;
    EXPECT_TRUE(R->exact) << r.label;
  }
  // x^3 - x: the amplitude is asin(sqrt(2/(x+1))).
  auto R = legendre_reduce(pool, {0, -1, 0, 1}, 3, x, 1);
  ASSERT_TRUE(R);
  for (double t : {1.3, 2.0, 5.5})
    EXPECT_NEAR(*gate_eval_f64(pool, R->amplitude, x, t), std::asin(std::sqrt(2 / (t + 1))), 1e-12);
  // Degrees outside 3 and 4 are refused.
  EXPECT_FALSE(legendre_reduce(pool, {1, 0, 0, 0, 0, 1}, 5, x, 1));
  EXPECT_FALSE(legendre_reduce(pool, {1, 0, 1}, 2, x, 1));
}

TEST_F(AlgebraicEllipticOutput, TwoPairMapTurnsDxOverRootPIntoTheLegendreForm) {
  // For t = (αx + β)/(γx + δ): scale·t'(x)/√((1 + t²)(1 + (1 − m)t²)) = 1/√P(x), with its sign.
  struct Row {
    double b1, a1, b2, a2, lc;
  };
  const Row rows[] = {{0, 1, 0, 2, 1}, {0, 2, 0, 1, 1}, {1, 1, -1, 2, 1}, {0.5, 0.3, 2, 1.5, 3}, {-1, 0.5, 0.25, 0.75, 0.5}};
  for (const Row& r : rows) {
    auto T = two_pair_transform(r.b1, r.a1, r.b2, r.a2, r.lc);
    ASSERT_TRUE(T) << r.b1 << " " << r.a1 << " " << r.b2 << " " << r.a2;
    EXPECT_GT(T->parameter, 0);
    EXPECT_LT(T->parameter, 1);
    int checked = 0;
    for (double v : {-2.7, -1.1, -0.3, 0.4, 1.6, 3.2}) {
      const double den = T->gamma * v + T->delta;
      if (std::fabs(den) < 1e-3) continue;
      const double t = (T->alpha * v + T->beta) / den;
      const double dt = (T->alpha * T->delta - T->beta * T->gamma) / (den * den);
      const double lhs = T->scale * dt / std::sqrt((1 + t * t) * (1 + (1 - T->parameter) * t * t));
      const double P = r.lc * ((v - r.b1) * (v - r.b1) + r.a1 * r.a1) * ((v - r.b2) * (v - r.b2) + r.a2 * r.a2);
      EXPECT_NEAR(lhs, 1 / std::sqrt(P), 1e-9 / std::sqrt(P)) << v;
      ++checked;
    }
    EXPECT_GE(checked, 4);
  }
  // x^4 + 5x^2 + 4: λ = 1/2, so m = 3/4 and scale 1/2.
  auto T = two_pair_transform(0, 1, 0, 2, 1);
  ASSERT_TRUE(T);
  EXPECT_NEAR(T->parameter, 0.75, 1e-12);
  EXPECT_NEAR(std::fabs(T->scale), 0.5, 1e-12);
  EXPECT_FALSE(two_pair_transform(0, 0, 0, 1, 1));   // a real double root is no pair
  EXPECT_FALSE(two_pair_transform(0, 1, 0, 1, -1));  // lc < 0: P < 0 everywhere
}

TEST_F(AlgebraicEllipticOutput, ValidationPlanKeepsPointsWhereTheReductionHolds) {
  const std::vector<double> p = {0, -1, 0, 1};  // x^3 − x
  GateSamples s = build_validation_plan(p, SampleDomain{1, kInf, {2.0}});
  ASSERT_GE(s.points.size(), 6u);
  for (double v : s.points) {
    EXPECT_GT(v, 1);
    EXPECT_GT(std::fabs(v - 2), 3e-6);
    EXPECT_GT(horner(p, v), 1e-6);
    EXPECT_TRUE(s.in_domain(v));
  }
  EXPECT_FALSE(s.in_domain(0.5));
  EXPECT_FALSE(s.in_domain(2.0));
  EXPECT_TRUE(s.boxes.empty());
  // where P < 0 on the whole domain nothing survives
  EXPECT_TRUE(build_validation_plan({0, 1, 0, -1}, SampleDomain{1, kInf, {}}).points.empty());
}

TEST_F(AlgebraicEllipticOutput, FirstKindOutputAgreesWithQuadratureOnItsInterval) {
  GateOptions opts;
  opts.rtol = 1e-7;
  opts.min_samples = 3;
  struct Row {
    const char* label;
    ExprId kappa;
    std::vector<long> p;
    double a, b;  // a closed interval inside the reduction's interval
  };
  const Row rows[] = {
      {"1/sqrt(x^3 - x)", n(1), {0, -1, 0, 1}, 1.2, 6.0},
      {"3/sqrt(x^3 + 1)", n(3), {1, 0, 0, 1}, -0.8, 4.0},
      {"1/sqrt(1 - x^4)", n(1), {1, 0, 0, 0, -1}, -0.9, 0.95},
      {"1/sqrt(x^4 + 5x^2 + 4)", n(1), {4, 0, 5, 0, 1}, 0.2, 3.0},
      {"-2/sqrt(x^4 - 5x^2 + 4)", n(-2), {4, 0, -5, 0, 1}, -0.9, 0.9},
  };
  for (const Row& r : rows) {
    const ExprId P = poly(r.p);
    auto out = elliptic_first_kind_output(pool, n(0), prod({r.kappa, pw(P, -1)}), P, x, opts);
    ASSERT_TRUE(out) << r.label;
    EXPECT_LE(out->lower, r.a) << r.label;
    EXPECT_GE(out->upper, r.b) << r.label;
    std::vector<double> c(r.p.begin(), r.p.end());
    const double k = static_cast<double>(pool.integer(r.kappa).to_i64());
    auto f = [&](double v) { return k / std::sqrt(horner(c, v)); };
    const double F = *gate_eval_f64(pool, out->value, x, r.b) - *gate_eval_f64(pool, out->value, x, r.a);
    EXPECT_NEAR(F, quadrature(f, r.a, r.b), 1e-8) << r.label << ": " << fmt_expr(pool, out->value);
    auto d = diff(out->value, x, pool);
    ASSERT_TRUE(d);
    for (double v : {r.a, (r.a + r.b) / 2, r.b}) EXPECT_NEAR(*gate_eval_f64(pool, d->value, x, v), f(v), 1e-8 * (std::fabs(f(v)) + 1));
  }
}

TEST_F(AlgebraicEllipticOutput, FirstKindOutputDeclines) {
  GateOptions opts;
  opts.rtol = 1e-7;
  const ExprId P3 = poly({1, 0, 0, 1});
  const ExprId inv = pw(P3, -1);
  EXPECT_FALSE(elliptic_first_kind_output(pool, n(1), inv, P3, x, opts));                    // A ≠ 0
  EXPECT_FALSE(elliptic_first_kind_output(pool, n(0), prod({x, inv}), P3, x, opts));         // κ depends on x
  EXPECT_FALSE(elliptic_first_kind_output(pool, n(0), n(0), P3, x, opts));                   // κ = 0
  const ExprId P5 = poly({1, 0, 0, 0, 0, 1}), P2 = poly({1, 0, 1});
  EXPECT_FALSE(elliptic_first_kind_output(pool, n(0), pw(P5, -1), P5, x, opts));            // degree 5
  EXPECT_FALSE(elliptic_first_kind_output(pool, n(0), pw(P2, -1), P2, x, opts));            // degree 2
  const ExprId Pn = poly({0, 1, 0, -1});                                                    // x − x^3 < 0 on (1, ∞)
  EXPECT_FALSE(elliptic_first_kind_output(pool, n(0), pw(Pn, -1), Pn, x, opts));
  // 2x^3 + 5: the real root −(5/2)^(1/3) has no closed form among the recognised constants, so
  // the answer would carry binary fractions true only to rounding; it is declined.
  const ExprId Pc = poly({5, 0, 0, 2});
  EXPECT_FALSE(elliptic_first_kind_output(pool, n(0), pw(Pc, -1), Pc, x, opts));
}

TEST_F(AlgebraicEllipticOutput, PolesOfTheAmplitudeAndOfTheWeight) {
  const double r3 = std::sqrt(3.0);
  struct Row {
    const char* label;
    std::vector<double> p;
    std::optional<double> pole;
  };
  const Row rows[] = {
      {"x^3 - x", {0, -1, 0, 1}, -1.0},                     // e3
      {"x^3 + 1", {1, 0, 0, 1}, -1 - r3},                   // e1 − A, A = √3
      {"x^4 - 5x^2 + 4", {4, 0, -5, 0, 1}, -2.0},           // e4
      {"1 - x^4", {1, 0, 0, 0, -1}, std::nullopt},          // A = B: the acos argument has no pole
      {"(x^2-1)(x^2+4x+5)", {-5, -4, 4, 4, 1}, std::nullopt},
  };
  for (const Row& r : rows) {
    auto got = amplitude_pole(r.p, static_cast<int>(r.p.size()) - 1);
    if (!r.pole) {
      // where a pole is reported, the amplitude's argument really blows up there
      if (got) {
        auto R = legendre_reduce(pool, r.p, static_cast<int>(r.p.size()) - 1, x, r.p.back());
        ASSERT_TRUE(R);
        const ExprId arg = pool.args(R->amplitude)[0];
        EXPECT_GT(std::fabs(*gate_eval_f64(pool, arg, x, *got + 1e-9)), 1e6) << r.label;
      }
      continue;
    }
    ASSERT_TRUE(got) << r.label;
    EXPECT_NEAR(*got, *r.pole, 1e-9) << r.label;
  }
  // real poles of num/den: simple roots kept once, roots that num cancels dropped
  auto sorted = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  const std::vector<double> den1 = {-2, 1, -1, 1, 1};   // (x^2 + x − 2)(x^2 + 1) = x^4 + x^3 − x^2 + x − 2
  auto p1 = sorted(real_poles({1}, den1));
  ASSERT_EQ(p1.size(), 2u);
  EXPECT_NEAR(p1[0], -2, 1e-9);
  EXPECT_NEAR(p1[1], 1, 1e-9);
  EXPECT_EQ(real_poles({1}, {1, -2, 1}).size(), 1u);     // (x − 1)², one pole
  auto p3 = real_poles({-1, 1}, {-3, 2, 1});             // (x − 1)/((x − 1)(x + 3)): only −3
  ASSERT_EQ(p3.size(), 1u);
  EXPECT_NEAR(p3[0], -3, 1e-9);
  EXPECT_TRUE(real_poles({1}, {2}).empty());
}

TEST_F(AlgebraicEllipticOutput, ThirdKindCharacteristicsAndPartnerPoints) {
  // x^3 − x: φ = asin(sqrt(2/(x + 1))), so sin²φ(x0) = 2/(x0 + 1) and n = (x0 + 1)/2.
  auto R = legendre_reduce(pool, {0, -1, 0, 1}, 3, x, 1);
  ASSERT_TRUE(R);
  const std::vector<double> roots = {-1, 0, 1};
  auto pairs = pi_characteristics({3.0, 1.0 + 1e-9, 5.0, 1.0}, roots, R->amplitude, x, pool);
  ASSERT_EQ(pairs.size(), 2u);  // 1 + 1e-9 lies on a root; at 1 sin²φ = 1, so n = 1 is dropped
  EXPECT_NEAR(pairs[0].first, 3, 0);
  EXPECT_NEAR(pairs[0].second, 2, 1e-12);
  EXPECT_NEAR(pairs[1].second, 3, 1e-12);
  // x^3 + 1: the acos amplitude; a partner x1 ≠ x0 has the same sin²φ
  auto R1 = legendre_reduce(pool, {1, 0, 0, 1}, 3, x, 1);
  ASSERT_TRUE(R1);
  auto pr = pi_characteristics({3.0}, {-1}, R1->amplitude, x, pool);
  ASSERT_EQ(pr.size(), 1u);
  auto partners = partner_points(pr, R1->amplitude, x, pool);
  ASSERT_EQ(partners.size(), 1u);
  EXPECT_GT(std::fabs(partners[0] - 3), 1e-4);
  const double s0 = std::sin(*gate_eval_f64(pool, R1->amplitude, x, 3.0)),
               s1 = std::sin(*gate_eval_f64(pool, R1->amplitude, x, partners[0]));
  EXPECT_NEAR(s0 * s0, s1 * s1, 1e-9);
}

TEST_F(AlgebraicEllipticOutput, FittingGridAvoidsPolesAndNegativeRadicand) {
  const std::vector<double> p = {1, 0, 0, 1}, den = {-2, 0, 1};  // x^3 + 1; x^2 − 2
  auto pts = grid_sample_points(p, den, SampleDomain{-1, kInf, {0.5}});
  ASSERT_GE(pts.size(), 30u);
  for (double v : pts) {
    EXPECT_GT(v, -1);
    EXPECT_LE(v, 6);
    EXPECT_GT(std::fabs(v - 0.5), 1.5e-6);
    EXPECT_GT(horner(p, v), 1e-6);
    EXPECT_GT(std::fabs(horner(den, v)), 0.001);
  }
}

TEST_F(AlgebraicEllipticOutput, HigherKindOutputDeclines) {
  GateOptions opts;
  opts.rtol = 1e-7;
  const ExprId P3 = poly({1, 0, 0, 1});
  EXPECT_FALSE(elliptic_higher_kind_output(pool, n(1), n(1), P3, x, opts));  // A ≠ 0
  EXPECT_FALSE(elliptic_higher_kind_output(pool, n(0), n(0), P3, x, opts));  // B = 0
  const ExprId P5 = poly({1, 0, 0, 0, 0, 1});
  EXPECT_FALSE(elliptic_higher_kind_output(pool, n(0), n(1), P5, x, opts));  // degree 5
  const ExprId Pn = poly({0, 1, 0, -1});                                   // P < 0 on the interval
  EXPECT_FALSE(elliptic_higher_kind_output(pool, n(0), n(1), Pn, x, opts));
  EXPECT_FALSE(elliptic_higher_kind_output(pool, n(0), pool.intern_func("sin", std::span<const ExprId>(&x, 1)), P3, x,
                                           opts));  // B not rational
  // and one that answers: sqrt(x^3 + 1) = (2/5)·x·y + (3/5)·Fterm, checked against quadrature
  auto out = elliptic_higher_kind_output(pool, n(0), n(1), P3, x, opts);
  ASSERT_TRUE(out);
  const double I = *gate_eval_f64(pool, out->value, x, 2.5) - *gate_eval_f64(pool, out->value, x, -0.5);
  EXPECT_NEAR(I, quadrature([](double v) { return std::sqrt(v * v * v + 1); }, -0.5, 2.5), 1e-8);
}

}  // namespace talvoro::algebraic_elliptic_output_test
