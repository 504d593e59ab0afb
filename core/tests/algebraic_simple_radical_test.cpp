// The simple-radical route y^n = P, n ≥ 3: answers differentiated back to the integrand (also
// where P < 0 for a real cube root), the non-squarefree case on integrands built as derivatives,
// the declines, the verdict texts and how the driver holds the verdict.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "algebraic/driver.hpp"
#include "algebraic/simple_radical.hpp"
#include "diff/diff.hpp"
#include "integrate/gate.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/pool.hpp"
#include "canonical_builder.hpp"

namespace talvoro::algebraic_simple_radical_test {

namespace {

struct AlgebraicSimpleRadical : ::testing::Test, test_support::CanonicalBuilder {
  ExprId cbrt(ExprId a) { return pool.intern_func("cbrt", std::span<const ExprId>(&a, 1)); }
  ExprId sqrt(ExprId a) { return pool.intern_func("sqrt", std::span<const ExprId>(&a, 1)); }
  ExprId d(ExprId F) {
    auto r = diff(F, x, pool);
    EXPECT_TRUE(r);
    return r->value;
  }
  // d/dx F agrees with f at every point (relative 1e-9).
  void expect_antiderivative(ExprId F, ExprId f, std::initializer_list<double> points, const std::string& label) {
    const ExprId dF = d(F);
    for (double p : points) {
      auto got = gate_eval_f64(pool, dF, x, p);
      auto want = gate_eval_f64(pool, f, x, p);
      ASSERT_TRUE(got && want) << label << " at " << p;
      EXPECT_NEAR(*got, *want, 1e-9 * (std::fabs(*want) + 1)) << label << " at " << p;
    }
  }
};

}  // namespace

TEST_F(AlgebraicSimpleRadical, AnswersDifferentiateBackToTheIntegrand) {
  const ExprId p3 = sum({pw(x, 3), n(1)});
  const ExprId nsq = sum({pw(x, 5), pw(x, 4)});                                 // x^4·(x+1)
  const ExprId nsq2 = sum({pw(x, 5), prod({n(3), pw(x, 4)}), prod({n(3), pw(x, 3)}), pw(x, 2)});  // x^2·(x+1)^3
  const ExprId nsq4 = sum({pw(x, 6), prod({n(2), pw(x, 5)}), pw(x, 4)});        // x^4·(x+1)^2
  struct Row {
    const char* label;
    ExprId f;
    const char* rule;
    std::initializer_list<double> points;
  };
  const Row rows[] = {
      // A1 = x^2: b = (x^3+1)/4; real cube root, so also checked where x^3 + 1 < 0
      {"x^2 cbrt(x^3+1)", prod({pw(x, 2), cbrt(p3)}), "simple_radical_risch", {-2.3, -1.4, -0.5, 0.7, 1.9}},
      // A2 = x^2/(x^3+1) (the y^-1 is y^2/P): b = 1/2
      {"x^2/(x^3+1)^(2/3)", prod({pw(x, 2), pow(pool, p3, q(-2, 3))}), "simple_radical_risch", {0.2, 0.9, 2.5}},
      // components 0 and 3 on y^4 = x^4 + 1
      {"x^3 (x^4+1)^(1/4) + 3x^2 - 1",
       sum({prod({pw(x, 3), pow(pool, sum({pw(x, 4), n(1)}), q(1, 4))}), prod({n(3), pw(x, 2)}), n(-1)}),
       "simple_radical_risch", {-1.7, -0.3, 0.6, 2.2}},
      // A2 with a pole: ∫ = −cbrt(x^3+1)^2/(2x^2)
      {"1/(x^3 cbrt(x^3+1))", pw(prod({pw(x, 3), cbrt(p3)}), -1), "simple_radical_risch", {-2.1, -0.6, 0.4, 1.3}},
      {"d/dx (x^3+1)^(2/3)/(x+2)", d(prod({pow(pool, p3, q(2, 3)), pw(sum({x, n(2)}), -1)})), "simple_radical_risch",
       {0.3, 1.1, 3.2}},
      // P = x^4·(x+1): Q = x, R = x·(x+1), D1 = 1
      {"d/dx x·cbrt(x^5+x^4)", d(prod({x, cbrt(nsq)})), "simple_radical_risch_general", {-3.1, -0.5, 0.4, 1.6}},
      // P = x^2·(x+1)^3: Q = x+1, R = x^2, D2 = x
      {"d/dx cbrt(x^2(x+1)^3)^2/x", d(prod({pw(cbrt(nsq2), 2), pw(x, -1)})), "simple_radical_risch_general",
       {-2.6, -0.4, 0.5, 1.7}},
      // n = 4, P = x^4·(x+1)^2: Q = x, R = (x+1)^2, D1 = 1, D3 = x+1
      {"d/dx x (x^6+2x^5+x^4)^(1/4) + (x^6+2x^5+x^4)^(3/4)",
       d(sum({prod({x, pow(pool, nsq4, q(1, 4))}), pow(pool, nsq4, q(3, 4))})), "simple_radical_risch_general",
       {0.3, 1.2, 2.9}},
  };
  for (const Row& r : rows) {
    StrategyOutcome o = simple_radical_risch(pool, r.f, x);
    ASSERT_EQ(o.kind, StrategyOutcome::Kind::Solved) << r.label << (o.failed ? " " + o.failed->message() : "");
    EXPECT_EQ(o.solved->log.back().rule, r.rule) << r.label;
    EXPECT_EQ(o.solved->log.back().before, r.f) << r.label;
    EXPECT_EQ(o.solved->log.back().after, o.solved->value) << r.label;
    expect_antiderivative(o.solved->value, r.f, r.points, r.label);
  }
}

TEST_F(AlgebraicSimpleRadical, DeclinesOutsideOneRadicalOfIndexThreeOrMore) {
  const ExprId rows[] = {
      sqrt(x),                                                   // n = 2
      sum({cbrt(x), sqrt(x)}),                                   // two radicals
      prod({cbrt(n(2)), x}),                                     // no radicand of positive degree
      cbrt(sum({prod({n(2), pw(x, 3)}), prod({n(2), pw(x, 2)})})),  // not squarefree and not monic
      pow(pool, sum({pw(x, 2), n(1)}), q(1, 2000)),              // index beyond the field's cap
      prod({cbrt(sum({pw(x, 2), n(1)})), pool.intern_func("sin", std::span<const ExprId>(&x, 1))}),
  };
  for (ExprId f : rows)
    EXPECT_EQ(simple_radical_risch(pool, f, x).kind, StrategyOutcome::Kind::Declined) << fmt_expr(pool, f);
}

TEST_F(AlgebraicSimpleRadical, VerdictAndUndecidedTexts) {
  const ExprId f = cbrt(sum({pw(x, 2), n(1)}));
  StrategyOutcome o = simple_radical_risch(pool, f, x);
  ASSERT_EQ(o.kind, StrategyOutcome::Kind::Failed);
  ASSERT_TRUE(o.failed->is<IntegrationError::NonElementary>());
  const std::string verdict = "∫ " + fmt_expr(pool, f) +
                              " dx: the Risch differential equation over ℚ(x) for a simple-radical component has no "
                              "rational solution";
  EXPECT_EQ(o.failed->text(), verdict);

  // The driver holds the verdict as a decline; nothing later answers this integrand.
  IntegrationOutcome g = integrate_algebraic(pool, f, x);
  ASSERT_FALSE(g);
  EXPECT_TRUE(g.error().is_plain_decline());
  EXPECT_EQ(g.error().text(), "simple-radical route: " + verdict +
                                  " — reported without a logarithmic-part analysis, so it is a decline, not a proof of "
                                  "non-elementarity");

  const char* details[] = {
      "malformed input (zero denominator)",
      "the integer-residue search needed for the denominator bound exceeds the internal cap",
      "the RDE ansatz exceeds the internal size cap",
      "the candidate solution failed the exact substitution check",
      "no provably complete denominator/degree bound is available for this coupled equation over an algebraic "
      "extension",
      "the minimal polynomial of the algebraic generator was not proved irreducible over ℚ(x)",
  };
  for (int code = 0; code < 6; ++code) {
    IntegrationError e = simple_radical_undecided_error(static_cast<RdeError>(code), f, pool);
    EXPECT_TRUE(e.is_plain_decline());
    EXPECT_EQ(e.text(), "∫ " + fmt_expr(pool, f) +
                            " dx: the Risch differential equation for a simple-radical component could not be decided: " +
                            details[code]);
  }
}

}  // namespace talvoro::algebraic_simple_radical_test
