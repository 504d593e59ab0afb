// The one-generator route where Python does not reach: the radical walker, the closed forms for
// ∫ B·sqrt(P) with deg P ≤ 2 (each answer differentiated and compared with B·sqrt(P) on the
// real domain of P), their refusal texts, and the decline texts of the dispatch.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "algebraic/genus1.hpp"
#include "diff/diff.hpp"
#include "integrate/gate.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "canonical_builder.hpp"

namespace talvoro::algebraic_genus1_test {

namespace {

struct AlgebraicGenus1 : ::testing::Test, test_support::CanonicalBuilder {
  // d/dx F agrees with B·y at every point (relative 1e-9).
  void expect_antiderivative(ExprId F, ExprId B, ExprId y, std::initializer_list<double> points,
                             const std::string& label) {
    auto d = diff(F, x, pool);
    ASSERT_TRUE(d) << label;
    const ExprId f = prod({B, y});
    for (double p : points) {
      auto got = gate_eval_f64(pool, d->value, x, p);
      auto want = gate_eval_f64(pool, f, x, p);
      ASSERT_TRUE(got && want) << label << " at " << p;
      EXPECT_NEAR(*got, *want, 1e-9 * (std::fabs(*want) + 1)) << label << " at " << p;
    }
  }
  using SqrtForm = SqrtFormResult (*)(ExprId, ExprId, ExprId, ExprId, const ExprPool&, DerivationLog&);
  // One form of an entry: the answer, its single step named `rule` (whose before is `before`
  // unless that is 0), its derivative.
  void check_form(SqrtForm entry, ExprId B, ExprId P, const char* rule, std::initializer_list<double> points,
                  ExprId before = 0) {
    DerivationLog steps;
    const ExprId y = f1("sqrt", P);
    auto F = entry(B, P, y, x, pool, steps);
    ASSERT_TRUE(F) << rule;
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].rule, rule);
    if (before != 0) EXPECT_EQ(steps[0].before, before);
    expect_antiderivative(*F, B, y, points, rule);
  }
  std::string refusal(const SqrtFormResult& r) {
    if (r) return "(answered)";
    return std::string(r.error().text());
  }
};

}  // namespace

TEST_F(AlgebraicGenus1, CollectRadicalsKeepsDuplicatesAndSkipsRadicands) {
  const ExprId s = f1("sqrt", x);
  const ExprId ss = f1("sqrt", s);
  const ExprId args[3] = {s, s, ss};
  std::vector<ExprId> out;
  collect_radicals(pool, pool.intern_func("f", args), out);
  EXPECT_EQ(out, (std::vector<ExprId>{s, s, ss}));
  out.clear();
  const ExprId r23 = pow(pool, sum({x, n(1)}), q(2, 3));
  collect_radicals(pool, sum({prod({n(2), r23}), pow(pool, n(2), s), pw(x, 2)}), out);
  EXPECT_EQ(out, (std::vector<ExprId>{r23}));  // an exponent is not searched
}

TEST_F(AlgebraicGenus1, LinearRadicandForms) {
  struct Row {
    ExprId B, P;
    const char* rule;
  };
  const ExprId P1 = sum({prod({n(2), x}), n(1)});
  const ExprId P2 = sum({x, n(1)});
  const ExprId P3 = sum({prod({n(-3), x}), n(5)});
  const Row rows[] = {
      {x, P1, "alg_poly_linear"},
      {sum({pw(x, 3), prod({n(-2), x}), n(7)}), P3, "alg_poly_linear"},
      {pw(P2, -2), P2, "alg_p_power_linear"},
      {pw(P3, 2), P3, "alg_p_power_linear"},
      {prod({n(3), pw(P2, -1)}), P2, "alg_rational_linear"},
  };
  // Inside the domain of each radicand (P3 > 0 for x < 5/3).
  for (const Row& r : rows) check_form(&integrate_sqrt_linear_radicand, r.B, r.P, r.rule, {0.1, 0.7, 1.3}, r.B);
}

TEST_F(AlgebraicGenus1, LinearPolyFormCoefficients) {
  // ∫ x·sqrt(2x + 1) dx = (−1/6·P + 1/10·P²)·sqrt(P).
  const ExprId P = sum({prod({n(2), x}), n(1)});
  const ExprId y = f1("sqrt", P);
  DerivationLog steps;
  auto F = integrate_sqrt_linear_radicand(x, P, y, x, pool, steps);
  ASSERT_TRUE(F);
  const ExprId want = prod({sum({prod({q(-1, 6), P}), prod({q(1, 10), pw(P, 2)})}), y});
  EXPECT_EQ(*F, want);
}

TEST_F(AlgebraicGenus1, QuadraticRadicandForms) {
  struct Row {
    ExprId B, P;
    const char* rule;
    std::initializer_list<double> points;
  };
  const ExprId Pp = sum({pw(x, 2), x, n(1)});                      // positive everywhere
  const ExprId Pn = sum({prod({n(-1), pw(x, 2)}), x, n(2)});       // positive on (−1, 2)
  const ExprId Pm = sum({prod({n(2), pw(x, 2)}), n(-3)});           // positive outside ±√(3/2)
  const Row rows[] = {
      {n(3), Pp, "alg_const_sqrt_quad", {-2.1, 0.3, 1.7}},
      {n(1), Pn, "alg_const_sqrt_quad", {-0.6, 0.4, 1.5}},
      {sum({prod({n(2), x}), n(-5)}), Pp, "alg_linear_sqrt_quad", {-2.1, 0.3, 1.7}},
      {sum({prod({n(2), x}), n(-5)}), Pn, "alg_linear_sqrt_quad", {-0.6, 0.4, 1.5}},
      {pw(Pp, -1), Pp, "alg_j0_quad", {-2.1, 0.3, 1.7}},
      {pw(Pn, -1), Pn, "alg_j0_quad", {-0.6, 0.4, 1.5}},
      // On x < −√(3/2) the logarithm's argument is negative (a complex constant apart): the
      // forms are checked on the branch where it is real.
      {pw(Pm, -1), Pm, "alg_j0_quad", {1.5, 2.7, 4.0}},
      {pow(pool, Pn, n(1)), Pn, "alg_p_3_2_quad", {-0.6, 0.4, 1.5}},
      // P^0 as a power node (the simplifier folds it to 1 before the dispatch sees it): k = 0.
      {pow(pool, Pp, n(0)), Pp, "alg_sqrt_quad_base", {-2.1, 0.3, 1.7}},
      {pow(pool, Pm, n(0)), Pm, "alg_sqrt_quad_base", {1.5, 2.7, 4.0}},
      {prod({q(5, 2), pw(Pm, -1)}), Pm, "alg_j0_quad", {1.5, 2.7, 4.0}},
  };
  for (const Row& r : rows) check_form(&integrate_sqrt_quadratic_radicand, r.B, r.P, r.rule, r.points);
}

TEST_F(AlgebraicGenus1, NegativeLeadingQuadraticGivesARealArcsine) {
  // c2 < 0 < c1² − 4·c2·c0: the antiderivative of 1/sqrt(P) is an arcsine, real on the interval.
  const ExprId P = sum({prod({n(-1), pw(x, 2)}), n(1)});
  const ExprId y = f1("sqrt", P);
  const ExprId L = build_sqrt_term(y, x, BigRat::from_i64(-1), BigRat::from_i64(0), BigRat::from_i64(1), pool);
  for (double p : {-0.8, 0.0, 0.6}) EXPECT_NEAR(*gate_eval_f64(pool, L, x, p), std::asin(p), 1e-14);
}

TEST_F(AlgebraicGenus1, RefusalTexts) {
  const ExprId Pq = sum({pw(x, 2), n(1)});
  const ExprId yq = f1("sqrt", Pq);
  DerivationLog steps;
  EXPECT_EQ(refusal(integrate_sqrt_linear_radicand(n(1), sum({prod({q(1, 2), x}), n(1)}),
                                                   f1("sqrt", sum({prod({q(1, 2), x}), n(1)})), x, pool, steps)),
            "linear radicand extraction failed");
  EXPECT_EQ(refusal(integrate_sqrt_quadratic_radicand(pw(x, 2), Pq, yq, x, pool, steps)),
            "∫ B(x)·sqrt(quadratic): B = x^2 not handled");
  // The radicand itself (an Add, not a power of P) matches no form; P² is outside k = −1 … 1.
  EXPECT_EQ(refusal(integrate_sqrt_quadratic_radicand(Pq, Pq, yq, x, pool, steps)).rfind("∫ B(x)·sqrt(quadratic): B = ", 0), 0u);
  EXPECT_EQ(refusal(integrate_sqrt_quadratic_radicand(pw(Pq, 2), Pq, yq, x, pool, steps)).rfind("∫ B(x)·sqrt(quadratic): B = ", 0), 0u);
  EXPECT_EQ(refusal(integrate_sqrt_quadratic_radicand(n(1), sum({prod({q(1, 3), pw(x, 2)}), n(1)}), yq, x, pool, steps)),
            "quadratic radicand extraction failed");
  EXPECT_TRUE(steps.empty());  // refusals leave no step behind
}

TEST_F(AlgebraicGenus1, DispatchDeclineTexts) {
  auto text = [&](ExprId f) {
    auto r = genus1_dispatch(pool, f, x);
    if (r) return std::string("(answered)");
    EXPECT_TRUE(r.error().is_plain_decline());
    return std::string(r.error().text());
  };
  const std::string one_generator =
      "algebraic integrator requires exactly one sqrt(P(x)) generator; multiple or nested generators are not "
      "supported in v1.1";
  EXPECT_EQ(text(pw(x, 2)), one_generator);
  EXPECT_EQ(text(sum({f1("sqrt", x), f1("sqrt", sum({x, n(1)}))})), one_generator);
  EXPECT_EQ(text(f1("cbrt", x)), one_generator);
  EXPECT_EQ(text(pow(pool, x, q(3, 2))), one_generator);
  // deg P ≥ 3 with no rational solution of b' + (P'/2P)·b = B: the logarithmic part stays open.
  EXPECT_EQ(text(pow(pool, x, q(-1, 2))), one_generator);  // P^(−1/2) is no square-root generator
  // A triple pole at x = 3, where y = ±sqrt(244) is irrational: the family's residues are not
  // enumerated, so the divisor is not certified.
  EXPECT_EQ(text(prod({f1("sqrt", sum({pw(x, 5), n(1)})), pw(sum({x, n(-3)}), -3)}))
                .rfind("residue divisor completeness could not be certified", 0),
            0u);
  // With a double pole the Hermite remainder has simple poles there, its residues ±405/(2·sqrt(244))
  // are certified, and their component is not torsion: a proof.
  auto proved = genus1_dispatch(pool, prod({f1("sqrt", sum({pw(x, 5), n(1)})), pw(sum({x, n(-3)}), -2)}), x);
  ASSERT_FALSE(proved);
  EXPECT_EQ(proved.error().code(), "E-INT-004");
  EXPECT_EQ(text(prod({pw(x, 2), f1("sqrt", sum({pw(x, 4), prod({n(-3), pw(x, 2)}), prod({n(2), x})}))})),
            "non-squarefree radicand at deg ≥ 3");
}

TEST_F(AlgebraicGenus1, DispatchSolvesTheRischEquationOverQ) {
  // ∫ (5x⁴ + 3x²)/(2·sqrt(x⁵ + x³ + 1)) dx = sqrt(x⁵ + x³ + 1).
  const ExprId P = sum({pw(x, 5), pw(x, 3), n(1)});
  const ExprId f = prod({sum({prod({n(5), pw(x, 4)}), prod({n(3), pw(x, 2)})}), q(1, 2), pw(f1("sqrt", P), -1)});
  auto r = genus1_dispatch(pool, f, x);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->log.back().rule, "algebraic_risch");
  for (double p : {0.2, 1.1, 2.3})
    EXPECT_NEAR(*gate_eval_f64(pool, r->value, x, p), std::sqrt(std::pow(p, 5) + std::pow(p, 3) + 1), 1e-12);
}

}  // namespace talvoro::algebraic_genus1_test
