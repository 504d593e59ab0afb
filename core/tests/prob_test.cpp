// The probability module where Python does not reach: the double-exponential quadrature, the
// integration and summation at a parameter point, the admissible points and allowances of the
// checks, the complex arithmetic of the characteristic-function check and the expression
// operations of the expectation.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <mpfr.h>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "prob/complex_float.hpp"
#include "prob/dists.hpp"
#include "prob/expr_ops.hpp"
#include "prob/point_integral.hpp"
#include "prob/prob.hpp"
#include "prob/quadrature.hpp"
#include "prob/verify.hpp"
#include "simplify/poly_expand.hpp"
#include "expr_builder.hpp"

namespace talvoro::prob_test {
namespace {

using namespace talvoro::prob;  // NOLINT: the module under test
using test_support::ExprBuilder;

// The double is taken over exactly, so bf(0.1) is the double nearest 1/10 and not a 192-bit tenth.
BigFloat bf(double v) { return BigFloat::from_f64(192, v); }
// Rounds to the nearest double. A tolerance far below double spacing, such as 1e-30 around 1.0,
// therefore demands that the 192-bit value round to exactly that double.
double dbl(const BigFloat& v) { return mpfr_get_d(v.get(), MPFR_RNDN); }

// The error slot, the recorded side conditions, the cancel flag and the budget frames live outside
// the fixture. SetUp and TearDown clear them so that one test cannot change the outcome of the
// next.
struct ProbFixture : ::testing::Test {
  void SetUp() override {
    pending_budget_error_slot().reset();
    take_prob_side_conditions();
  }
  // A failed ASSERT leaves a test at once, possibly between a push and its pop or while
  // cancellation is still requested. Frames are popped here while budget_pop reports a positive
  // count.
  void TearDown() override {
    clear_cancel();
    while (budget_pop() > 0) {
    }
    pending_budget_error_slot().reset();
  }
  // The builder must stay declared before pool and x: members are initialised in order of
  // declaration, pool is a reference into the builder, and x is created through it.
  ExprBuilder b;
  ExprPool& pool = b.pool;
  ExprId x = b.sym("x");
  ExprId n(long v) { return b.num(v); }
  ExprId q(long p, long d) { return b.rat(p, d); }
  ExprId fn(const char* name, ExprId a) { return b.fn(name, {a}); }
  std::string text(ExprId e) { return fmt_expr(pool, e); }
  ExprId simplify_expanded_value(ExprId e) { return simplify_expanded(e, pool).value; }
  // The fixture's x is the integration variable; the other symbols of the expression need values
  // in the point, which may stay empty when x is the sole symbol.
  PointEvalCtx ctx(ExprId e, const ParameterPoint& point = {}) { return build_point_eval_ctx(pool, e, x, point); }
  // e^(−x²/2)/√(2π).
  ExprId phi() { return standard_normal_density(pool, x); }
  // EXPECT is used because ASSERT expands to a plain return, which a function with a result cannot
  // contain.
  Distribution dist(DistResult r) {
    EXPECT_TRUE(r.has_value());
    return *r;
  }
};

// ---------------------------------------------------------------- 28.103 quadrature

TEST_F(ProbFixture, QuadratureOnIntervals) {
  // The field value is compared for Converged rows alone; in the others the 0 is a filler.
  struct Row {
    const char* what;
    ExprId f;
    double lo, hi;
    QuadOutcome::Kind kind;
    double value;
  };
  // Divergent is a verdict of the quadrature and not a proof that the integral is infinite:
  // 1/sqrt(x) integrates to 2 over [0,1], yet its row expects Divergent. Failed stands for an
  // integrand without usable values, as log(x − 5) has no real value on [0,1]. Reversed ends keep
  // their orientation, hence −1/3.
  const Row rows[] = {
      {"x^2 on [0,1]", b.pw(x, n(2)), 0, 1, QuadOutcome::Kind::Converged, 1.0 / 3},
      {"e^x on [0,1]", fn("exp", x), 0, 1, QuadOutcome::Kind::Converged, std::exp(1.0) - 1},
      {"x^2 on [1,0]", b.pw(x, n(2)), 1, 0, QuadOutcome::Kind::Converged, -1.0 / 3},
      {"x on [1,1]", x, 1, 1, QuadOutcome::Kind::Converged, 0.0},
      {"1/x on [0,1]", b.pw(x, n(-1)), 0, 1, QuadOutcome::Kind::Divergent, 0},
      {"1/sqrt(x) on [0,1]", b.pw(fn("sqrt", x), n(-1)), 0, 1, QuadOutcome::Kind::Divergent, 0},
      {"log(x - 5) on [0,1]", fn("log", b.sum({x, n(-5)})), 0, 1, QuadOutcome::Kind::Failed, 0},
  };
  for (const Row& r : rows) {
    PointEvalCtx c = ctx(r.f);
    QuadOutcome o = quad_integrate(c, QuadDomain::interval(bf(r.lo), bf(r.hi)));
    EXPECT_EQ(o.kind, r.kind) << r.what;
    // The reference values are doubles, so 1e-15 is about as sharp as this comparison can be.
    if (r.kind == QuadOutcome::Kind::Converged) EXPECT_NEAR(dbl(o.value), r.value, 1e-15) << r.what;
  }
  // The exact values at 192 bits: ∫₀¹ x² = 1/3 well inside the error, and lo = hi gives 0 with error 0.
  PointEvalCtx c = ctx(b.pw(x, n(2)));
  QuadOutcome o = quad_integrate(c, QuadDomain::interval(bf(0), bf(1)));
  BigFloat third(192);
  mpfr_set_ui(third.get(), 1, MPFR_RNDN);
  mpfr_div_ui(third.get(), third.get(), 3, MPFR_RNDN);
  mpfr_sub(third.get(), third.get(), o.value.get(), MPFR_RNDN);
  // The difference is formed at 192 bits before the conversion to double; subtracting two doubles
  // near 1/3 could not resolve anything close to 1e-40.
  EXPECT_LT(std::fabs(dbl(third)), 1e-40);
  PointEvalCtx z = ctx(x);
  QuadOutcome empty = quad_integrate(z, QuadDomain::interval(bf(1), bf(1)));
  EXPECT_TRUE(empty.value.is_zero());
  EXPECT_TRUE(empty.error.is_zero());
}

// Each node costs one budget step of the quadrature's checkpoint and the steps of one evaluation
// of the integrand, so the steps used tell how many nodes the levels evaluated: 17, then 18, 36,
// 70, … new ones, 9011 in all when ten levels pass without convergence.
TEST_F(ProbFixture, QuadratureNodeSchedule) {
  // Counts nodes through the budget. A first frame measures the steps of one evaluation at 0.5, a
  // second one the whole quadrature, and the quotient by per_eval + 1 is the number of nodes. If
  // an evaluation took 3 steps, 68 steps would mean 17 nodes.
  const auto nodes_used = [&](ExprId f) {
    PointEvalCtx c = ctx(f);
    budget_push(Budget{.max_steps = 1'000'000});
    const BigFloat probe = bf(0.5);
    (void)ball_eval_mid_at(c, probe.get());
    // The snapshot has to be read before the pop, which discards the frame and its counter.
    const std::uint64_t per_eval = budget_frame_snapshot()->steps_used;
    budget_pop();
    // A fresh frame starts counting at zero. Its limit leaves about 110 steps for each of the 9011
    // nodes of the longest run, so the budget does not cut the count short.
    budget_push(Budget{.max_steps = 1'000'000});
    QuadOutcome o = quad_integrate(c, QuadDomain::interval(bf(0), bf(1)));
    const std::uint64_t steps = budget_frame_snapshot()->steps_used;
    budget_pop();
    // A remainder would mean that the nodes do not cost the same number of steps, and the quotient
    // would then not be a node count.
    EXPECT_EQ(steps % (per_eval + 1), 0u);
    return std::make_pair(o.kind, steps / (per_eval + 1));
  };
  const std::uint64_t per_level[] = {17, 18, 36, 70, 140, 282, 564, 1126, 2252, 4506};
  // Running totals after each level: 17, 35, 71, 141, 281, 563, 1127, 2253, 4505, 9011.
  std::vector<std::uint64_t> prefix;
  std::uint64_t total = 0;
  for (std::uint64_t k : per_level) prefix.push_back(total += k);
  EXPECT_EQ(total, 9011u);
  auto [kind, used] = nodes_used(x);
  EXPECT_EQ(kind, QuadOutcome::Kind::Converged);
  // The quadrature must stop at the end of a level, so the count has to be one of the totals. The
  // search skips the first one, 17, because agreement between sums takes at least two levels.
  EXPECT_NE(std::find(prefix.begin() + 1, prefix.end(), used), prefix.end()) << used;
  // A jump inside the interval: the trapezoid sums never agree to 1e-20, and the tails decay.
  const ExprId step = b.piecewise({{b.pred(PredicateKind::Ge, {x, q(1, 3)}), n(1)}}, n(0));
  auto [jump_kind, jump_used] = nodes_used(step);
  // Failed and not Divergent: the ends behave well, and what is missing is agreement between
  // levels, even after the full schedule has run.
  EXPECT_EQ(jump_kind, QuadOutcome::Kind::Failed);
  EXPECT_EQ(jump_used, 9011u);
}

TEST_F(ProbFixture, QuadratureOnInfiniteRanges) {
  // ∫ φ over the line is 1; the reflected forms give the mass below and above c.
  PointEvalCtx c = ctx(phi());
  QuadOutcome whole = quad_integrate(c, QuadDomain::whole_line());
  ASSERT_TRUE(whole.converged());
  EXPECT_NEAR(dbl(whole.value), 1.0, 1e-30);
  const BigFloat half = bf(0.5);
  // Both calls take the positive half line as their domain, since the part on either side of 0.5
  // is reflected or shifted onto it. The two masses add up to 1, and the value below is the normal
  // distribution function at 0.5.
  QuadOutcome below = quad_integrate_below(c, half, QuadDomain::positive_half_line());
  QuadOutcome above = quad_integrate_above(c, half, QuadDomain::positive_half_line());
  ASSERT_TRUE(below.converged() && above.converged());
  EXPECT_NEAR(dbl(below.value), 0.6914624612740131, 1e-15);
  EXPECT_NEAR(dbl(above.value), 1 - 0.6914624612740131, 1e-15);
  // A tail that does not decay fast enough.
  PointEvalCtx slow = ctx(b.pw(b.sum({n(1), b.pw(x, n(2))}), q(-1, 4)));
  EXPECT_EQ(quad_integrate(slow, QuadDomain::whole_line()).kind, QuadOutcome::Kind::Divergent);
  // ∫₀^∞ e^{−x} on the logarithmic scale.
  PointEvalCtx e = ctx(fn("exp", b.prod({n(-1), x})));
  QuadOutcome half_line = quad_integrate(e, QuadDomain::positive_half_line());
  ASSERT_TRUE(half_line.converged());
  EXPECT_NEAR(dbl(half_line.value), 1.0, 1e-30);
}

TEST_F(ProbFixture, BulkProbeVanishingNeedsHalfTheGrid) {
  // 0·log(x) answers at the 73 positive grid points (and is 0 there): Vanishing, value 0. With
  // log(x − 2^−12) one of them drops out, and 72 answered zeros are Failed.
  const ExprId zero_log = b.prod({n(0), fn("log", x)});
  PointEvalCtx c = ctx(zero_log);
  EXPECT_EQ(quad_locate_bulk(c, false).kind, BulkLocation::Kind::Vanishing);
  QuadOutcome o = quad_integrate(c, QuadDomain::whole_line());
  ASSERT_TRUE(o.converged());
  EXPECT_TRUE(o.value.is_zero());
  // The argument of this logarithm is zero at x = 2^−12 and negative below it, which costs the one
  // positive grid point that tips the count from 73 to 72.
  const ExprId shifted = b.prod({n(0), fn("log", b.sum({x, b.prod({n(-1), b.pw(n(2), n(-12))})}))});
  PointEvalCtx d = ctx(shifted);
  EXPECT_EQ(quad_locate_bulk(d, false).kind, BulkLocation::Kind::Failed);
  // The integral over the whole line inherits the verdict of the bulk search: too few answered
  // zeros must not be passed off as an integral of 0.
  EXPECT_EQ(quad_integrate(d, QuadDomain::whole_line()).kind, QuadOutcome::Kind::Failed);
  // A maximum met twice is located at the first grid point: |x| peaks at ±2^24 alike.
  PointEvalCtx a = ctx(fn("exp", b.prod({n(-1), b.pw(x, n(2))})));
  BulkLocation bulk = quad_locate_bulk(a, false);
  ASSERT_EQ(bulk.kind, BulkLocation::Kind::Found);
  // The centre only has to lie close to the peak of exp(−x²) at 0, hence the loose tolerance
  // compared with those of the integrals.
  EXPECT_NEAR(dbl(bulk.center), 0.0, 1e-3);
}

// ---------------------------------------------------------------- 28.104 point integration

TEST_F(ProbFixture, DiscreteSums) {
  const Distribution poisson = dist(poisson_distribution(pool, q(3, 2)));
  const Support nn = distribution_support(pool, poisson);
  // A discrete support turns the integral into a sum over its points. The null pointer stands for
  // no density domain, and the two empty arguments for no cuts and no parameter values.
  QuadOutcome mean = integrate_at_point(pool, b.prod({x, distribution_pdf(pool, poisson, x)}), x, nn, nullptr, {}, {});
  ASSERT_TRUE(mean.converged());
  EXPECT_NEAR(dbl(mean.value), 1.5, 1e-40);
  // The infinite sum is cut off, so its error must be positive as well as tiny; a finite sum, as
  // in the Binomial case below, reports exactly zero.
  EXPECT_GT(dbl(mean.error), 0.0);
  EXPECT_LT(dbl(mean.error), 1e-40);
  // An all-zero summand never starts a run of small terms.
  EXPECT_EQ(integrate_at_point(pool, b.prod({n(0), x}), x, nn, nullptr, {}, {}).kind, QuadOutcome::Kind::Failed);
  // Binomial: 2000 is summed (2001 terms, error 0), 2001 is not.
  for (long count : {2000L, 2001L}) {
    const Distribution bin = dist(binomial_distribution(pool, n(count), q(1, 2)));
    // The support of Binomial(count) runs from 0 to count, so it has count + 1 terms and the limit
    // falls between 2001 and 2002 of them.
    QuadOutcome mass = integrate_at_point(pool, distribution_pdf(pool, bin, x), x, distribution_support(pool, bin),
                                          nullptr, {}, {});
    if (count == 2000) {
      ASSERT_TRUE(mass.converged());
      EXPECT_NEAR(dbl(mass.value), 1.0, 1e-30);
      EXPECT_TRUE(mass.error.is_zero());
    } else {
      EXPECT_EQ(mass.kind, QuadOutcome::Kind::Failed);
    }
  }
}

TEST_F(ProbFixture, ContinuousPointIntegrals) {
  const Distribution expo = dist(exponential_distribution(pool, n(1)));
  const Support half = distribution_support(pool, expo);
  const ExprId p = distribution_pdf(pool, expo, x);
  // The range found for the density is kept and handed to the payoff integral below, which has the
  // same density as a factor.
  std::optional<DensityDomain> dd = density_domain_at_point(pool, p, x, half, {});
  ASSERT_TRUE(dd.has_value());
  // max(x − 5, 0)·e^{−x} split at 5: [0, 5] and [5, ∞) summed; e^{−5}.
  const ExprId payoff = numeric_form(pool, b.prod({b.fn("max", {b.sum({x, n(-5)}), n(0)}), p}));
  // The cut at −1 lies outside the support [0, ∞) and must not add a segment; the one at 5
  // separates the zero part of the payoff from the rising part.
  const std::vector<BigFloat> cuts{bf(-1), bf(5)};
  QuadOutcome o = integrate_at_point(pool, payoff, x, half, &*dd, cuts, {});
  ASSERT_TRUE(o.converged());
  EXPECT_NEAR(dbl(o.value), std::exp(-5.0), 1e-18);
  // A density with a wrong constant fails its domain.
  EXPECT_FALSE(density_domain_at_point(pool, b.prod({n(2), p}), x, half, {}).has_value());
  // The CDF integral below the lower end of an interval is oriented.
  QuadOutcome neg = cdf_integral_at_point(pool, n(1), x, SupportKind::Interval, n(0), bf(-1), {});
  ASSERT_TRUE(neg.converged());
  EXPECT_NEAR(dbl(neg.value), -1.0, 1e-30);
  // Symbolic ends of a uniform support are evaluated at the point.
  const ExprId a = b.sym("a"), c = b.sym("c");
  const Distribution uni = dist(uniform_distribution(pool, a, c));
  const ParameterPoint point{{a, bf(-2)}, {c, bf(3)}};
  std::optional<DensityDomain> ud =
      density_domain_at_point(pool, distribution_pdf(pool, uni, x), x, distribution_support(pool, uni), point);
  ASSERT_TRUE(ud.has_value());
  EXPECT_EQ(dbl(ud->domain.lo), -2.0);
  EXPECT_EQ(dbl(ud->domain.hi), 3.0);
}

// ---------------------------------------------------------------- 28.105 checks

TEST_F(ProbFixture, AdmissiblePoints) {
  const ExprId mu = b.sym("mu"), s = b.sym("s");
  const Distribution normal = dist(normal_distribution(pool, mu, s));
  // The closed form passed here contains s alone; mu reaches the points through the density and
  // the law. Without those sources mu would have no value when the integrand is evaluated.
  std::vector<ParameterPoint> pts = admissible_parameter_points(pool, s, distribution_pdf(pool, normal, x), x, normal,
                                                                nullptr, {});
  ASSERT_EQ(pts.size(), 3u);
  const double sigmas[] = {1, 0.5, 2}, mus[] = {0, 2, -1.5};
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(pts[i].size(), 2u);
    // Bindings are matched by symbol because their order within a point is not part of what is
    // tested. The rows pair up as (mu, sigma) = (0, 1), (2, 0.5), (−1.5, 2).
    for (const PointBinding& bd : pts[i]) EXPECT_EQ(dbl(bd.value), bd.symbol == s ? sigmas[i] : mus[i]);
  }
  // sigma = 2·s: s is not a bare parameter and takes the generic values.
  const Distribution scaled = dist(normal_distribution(pool, n(0), b.prod({n(2), s})));
  pts = admissible_parameter_points(pool, s, n(0), x, scaled, nullptr, {});
  ASSERT_FALSE(pts.empty());
  // The value 0.6 belongs to the symbol s itself, so the scale of the law at this point is 2·0.6 =
  // 1.2, which keeps it positive.
  EXPECT_EQ(dbl(pts[0][0].value), 0.6);
  // Five free symbols: no point; none with satisfied constraints: one empty point.
  const ExprId five = b.sum({b.sym("p1"), b.sym("p2"), b.sym("p3"), b.sym("p4"), b.sym("p5")});
  EXPECT_TRUE(admissible_parameter_points(pool, five, n(0), x, scaled, nullptr, {}).empty());
  const Distribution fixed = dist(normal_distribution(pool, n(0), n(1)));
  // One empty point is different from no point: it still allows a check, with nothing to bind,
  // whereas an empty list leaves nowhere to compare.
  pts = admissible_parameter_points(pool, n(1), n(0), x, fixed, nullptr, {});
  ASSERT_EQ(pts.size(), 1u);
  EXPECT_TRUE(pts[0].empty());
  // Two laws: the candidate rows (0, 1), (0, 2), …; a symbol of both takes the first law's row.
  const ExprId m2 = b.sym("m2"), s2 = b.sym("s2");
  const Distribution other = dist(normal_distribution(pool, m2, s2));
  // For the pair (0, 1) the first law takes row 0 and the second row 1, so sigma is 1 while m2 = 2
  // and s2 = 0.5. Different rows keep the two laws from coinciding at the point.
  pts = admissible_parameter_points(pool, b.sum({mu, s, m2, s2}), n(0), x, normal, &other, {});
  ASSERT_FALSE(pts.empty());
  for (const PointBinding& bd : pts[0]) {
    if (bd.symbol == m2) EXPECT_EQ(dbl(bd.value), 2.0);
    if (bd.symbol == s2) EXPECT_EQ(dbl(bd.value), 0.5);
    if (bd.symbol == s) EXPECT_EQ(dbl(bd.value), 1.0);
  }
  const Distribution shared = dist(normal_distribution(pool, mu, s));
  // Both laws use the same mu and s. The first law's row 0 wins, giving mu = 0 and s = 1, where
  // row 1 of the second would have given 2 and 0.5.
  pts = admissible_parameter_points(pool, b.sum({mu, s}), n(0), x, normal, &shared, {});
  ASSERT_FALSE(pts.empty());
  for (const PointBinding& bd : pts[0]) EXPECT_EQ(dbl(bd.value), bd.symbol == s ? 1.0 : 0.0);
  // With a second law of numbers, repeated candidates are not kept: rows 0, 1, 2 of the first.
  pts = admissible_parameter_points(pool, b.sum({mu, s}), n(0), x, normal, &fixed, {});
  // The pairs (0, 1) and (0, 2) bind the same values when the second law has no symbols. Dropping
  // the repeats lets the three points reach all three rows instead of staying on the first.
  ASSERT_EQ(pts.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i)
    for (const PointBinding& bd : pts[i])
      if (bd.symbol == s) EXPECT_EQ(dbl(bd.value), sigmas[i]);
}

TEST_F(ProbFixture, AllowancesAndTexts) {
  // The text is in scientific form with trailing zeros kept and an exponent without plus sign or
  // padding. Error messages carry such digits, as the search for the closed form's text below
  // shows.
  EXPECT_EQ(prob_number_text(bf(0.25)), "2.50000000000000000e-1");
  EXPECT_EQ(prob_number_text(bf(10)), "1.00000000000000000e1");
  // A ball of radius zero, so that the outcome depends on the allowance and the quadrature error
  // and not on the uncertainty of the closed form.
  const auto exact = [](double v) { return Ball(bf(v), BigFloat::zero(192), 192); };
  // Relative 1e-12 at |Q| = 2: agreement inside the allowance, withheld just past it.
  BigFloat err = BigFloat::zero(192);
  // The allowance here is 2·1e-12 = 2e-12, which lies between the two deviations 1.9e-12 and
  // 2.2e-12. At 0.25 further down a relative rule would allow 0.25e-12, yet 0.9e-12 passes; with
  // error 0.04 the allowance is 16·0.04 = 0.64, enough for a difference of 0.5.
  EXPECT_TRUE(check_within_allowance(exact(2 + 1.9e-12), bf(2), err).has_value());
  std::expected<double, ProbError> off = check_within_allowance(exact(2 + 2.2e-12), bf(2), err);
  ASSERT_FALSE(off.has_value());
  EXPECT_EQ(off.error().code(), "E-PROB-005");
  EXPECT_NE(off.error().message().find("closed form 2.00000000000220"), std::string::npos) << off.error().message();
  // Below |Q| = 1 the allowance is absolute.
  EXPECT_TRUE(check_within_allowance(exact(0.25 + 0.9e-12), bf(0.25), err).has_value());
  // A quadrature error widens the allowance to 16 times itself.
  EXPECT_TRUE(check_within_allowance(exact(1.5), bf(1), bf(0.04)).has_value());
  // The polarity is the reverse of check_within_allowance: here an empty optional means agreement
  // and a value is the error. The difference 2e-12 is refused with a quadrature error of zero and
  // accepted once that error is 1e-12.
  EXPECT_FALSE(check_absolute_agreement(bf(0.5), bf(0.5 + 2e-12), BigFloat::zero(192), "L") == std::nullopt);
  EXPECT_EQ(check_absolute_agreement(bf(0.5), bf(0.5 + 2e-12), bf(1e-12), "L"), std::nullopt);
}

TEST_F(ProbFixture, VerifiedClosedForms) {
  // The variance of Normal(0, s) and a wrong one.
  const ExprId s = b.sym("s");
  const Distribution normal = dist(normal_distribution(pool, n(0), s));
  const ExprId integrand = b.prod({b.pw(x, n(2)), distribution_pdf(pool, normal, x)});
  EXPECT_EQ(verify_closed_form(pool, b.pw(s, n(2)), integrand, x, normal), std::nullopt);
  // s³ and the true variance s² coincide at s = 1, so a single check there would accept the wrong
  // form. The mismatch has to come from another point, such as s = 0.5, where 0.125 stands against
  // 0.25.
  std::optional<ProbError> wrong = verify_closed_form(pool, b.pw(s, n(3)), integrand, x, normal);
  ASSERT_TRUE(wrong.has_value());
  EXPECT_EQ(wrong->reason(), WithheldReason::DisagreesWithQuadrature);
  // An integrand that fails to decay at every point.
  std::optional<ProbError> none = verify_closed_form(
      pool, n(1), b.prod({fn("exp", b.pw(x, n(4))), distribution_pdf(pool, normal, x)}), x, normal);
  // exp(x⁴) outgrows the normal density whatever s is, so there is no quadrature value to compare
  // with. That is reported under its own code, apart from the E-PROB-005 of a disagreement.
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->code(), "E-PROB-006");
}

// ---------------------------------------------------------------- 28.101 helpers

TEST_F(ProbFixture, SymbolsAndSideConditions) {
  const ExprId z0 = pool.intern_symbol("_prob_z", Domain::Real, true);
  // Freshness is judged against the expressions passed in and not against the pool. The name
  // _prob_z is avoided because z0 occurs in the sum; with an empty list the next call returns z0
  // again, although the pool already holds it.
  EXPECT_EQ(pool.symbol_name(fresh_prob_symbol(pool, std::vector<ExprId>{b.sum({z0, x})})), "_prob_z1");
  EXPECT_EQ(fresh_prob_symbol(pool, std::vector<ExprId>{}), z0);
  const ExprId e = b.sym("e");
  DerivationLog log{RewriteStep{{{FactKind::InDomain, Domain::NonNegative, e}}, "a", e, e},
                    RewriteStep{{{FactKind::Positive, Domain::Real, e}, {FactKind::Positive, Domain::Real, e}}, "b", e, e}};
  // Three recorded facts about e shrink to one: the duplicate Positive is dropped, and NonNegative
  // adds nothing once e is known to be positive.
  const std::vector<SideCondition> merged = collect_side_conditions(log);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].kind, FactKind::Positive);
  // A violated, a decided and an undecided constraint.
  EXPECT_FALSE(constraint_side_condition(pool, b.pred(PredicateKind::Gt, {n(2), n(0)})).has_value());
  // Whether e ≥ 0 holds cannot be decided for a bare symbol, so it is returned as a condition to
  // record, phrased as membership in the non-negative domain.
  std::optional<SideCondition> c = constraint_side_condition(pool, b.pred(PredicateKind::Ge, {e, n(0)}));
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->kind, FactKind::InDomain);
  EXPECT_EQ(c->domain, Domain::NonNegative);
  // A computed zero is an exact zero; a symbol is undecided.
  EXPECT_EQ(ball_sign(pool, b.sum({n(1), b.prod({n(-1), n(1)})})), BallSign::Zero);
  EXPECT_EQ(ball_sign(pool, b.flt(0.0)), BallSign::Zero);
  // e^−800 is about 1e-348, below the smallest positive double. Evaluating in doubles would turn
  // it into zero and report the wrong sign.
  EXPECT_EQ(ball_sign(pool, fn("exp", n(-800))), BallSign::Positive);
  EXPECT_EQ(ball_sign(pool, e), BallSign::Unknown);
}

// ---------------------------------------------------------------- 28.111 complex arithmetic

TEST_F(ProbFixture, ComplexArithmetic) {
  const auto c = [](double re, double im) { return ComplexFloat{bf(re), bf(im)}; };
  // A missing result compares as false, so this tests both that a value exists and that its two
  // parts are right.
  const auto is = [](const std::optional<ComplexFloat>& z, double re, double im) {
    return z && std::fabs(dbl(z->re) - re) < 1e-40 && std::fabs(dbl(z->im) - im) < 1e-40;
  };
  EXPECT_TRUE(is(complex_pow(c(0, 0), c(0, 0)), 1, 0));
  EXPECT_TRUE(is(complex_pow(c(0, 0), c(3, 0)), 0, 0));
  EXPECT_FALSE(complex_pow(c(0, 0), c(-1, 0)).has_value());
  // A non-integer exponent needs the logarithm of the base, and −8 lies on the branch cut. The
  // power is refused instead of returning the real root −2 or a complex one.
  EXPECT_FALSE(complex_pow(c(-8, 0), c(1.0 / 3, 0)).has_value());
  // Integer exponents are handled by multiplication and so avoid the logarithm, which is why a
  // base on the negative axis works here: (−2)³ = −8.
  EXPECT_TRUE(is(complex_pow(c(-2, 0), c(3, 0)), -8, 0));
  EXPECT_TRUE(is(complex_pow(c(0, 1), c(-1, 0)), 0, -1));
  EXPECT_FALSE(complex_log(c(-1, 0)).has_value());
  EXPECT_FALSE(complex_log(c(0, 0)).has_value());
  std::optional<ComplexFloat> near_cut = complex_log(c(-1, 1e-100));
  ASSERT_TRUE(near_cut.has_value());
  // Just above the cut the argument is close to π, so the refusal applies to the negative axis
  // itself and not to its surroundings.
  EXPECT_NEAR(dbl(near_cut->im), M_PI, 1e-15);
  BigFloat pi(192);
  mpfr_const_pi(pi.get(), MPFR_RNDN);
  ComplexFloat ipi = complex_exp(ComplexFloat{BigFloat::zero(192), pi});
  EXPECT_NEAR(dbl(ipi.re), -1.0, 1e-50);
  EXPECT_NEAR(dbl(ipi.im), 0.0, 1e-50);
  // 2^32 takes the general path and is refused on the cut; 2^32 − 1 squares its way quickly.
  EXPECT_FALSE(complex_pow(c(-1, 0), c(4294967296.0, 0)).has_value());
  // The exponent is odd, so the result is −1. Repeated squaring needs about 32 rounds for it, and
  // the double holds the exponent exactly.
  EXPECT_TRUE(is(complex_pow(c(-1, 0), c(4294967295.0, 0)), -1, 0));
  std::optional<ComplexFloat> root = complex_pow(c(1, 0), c(0.5, 0));
  EXPECT_TRUE(is(root, 1, 0));
}

// ---------------------------------------------------------------- 28.116 expression operations

TEST_F(ProbFixture, PolynomialCoefficients) {
  const ExprId y = b.sym("y");
  // The list is indexed by degree, so 3x² + x yields 0, 1, 3, with an explicit zero for the
  // missing constant term.
  std::optional<IdList> c = poly_coefficients_simplified(pool, b.sum({b.prod({n(3), b.pw(x, n(2))}), x}), x);
  ASSERT_TRUE(c.has_value());
  ASSERT_EQ(c->size(), 3u);
  EXPECT_EQ(text((*c)[0]), "0");
  EXPECT_EQ(text((*c)[1]), "1");
  EXPECT_EQ(text((*c)[2]), "3");
  // An expression without x counts as a polynomial of degree 0: y is its own single coefficient.
  EXPECT_EQ(poly_coefficients(pool, y, x)->size(), 1u);
  EXPECT_EQ(poly_coefficients(pool, x, x)->size(), 2u);
  // Refused are a function of x, fractional and negative exponents, an exponent above 12, and a
  // product whose degree 7 + 7 = 14 is too high.
  for (ExprId none : {fn("sin", x), b.pw(x, q(1, 2)), b.pw(x, n(-1)), b.pw(x, n(13)),
                      b.prod({b.pw(x, n(7)), b.pw(b.sum({x, n(1)}), n(7))})})
    EXPECT_FALSE(poly_coefficients(pool, none, x).has_value()) << text(none);
  EXPECT_EQ(poly_coefficients(pool, b.pw(b.sum({x, n(1)}), n(12)), x)->size(), 13u);
  // The result has degree 14, beyond what the product above was allowed, yet it is accepted: both
  // exponents, 2 and 7, are small. The limits for powers and products are therefore not one common
  // bound on the degree.
  EXPECT_EQ(poly_coefficients(pool, b.pw(b.pw(x, n(2)), n(7)), x)->size(), 15u);
}

TEST_F(ProbFixture, Kinks) {
  const ExprId K = b.sym("K"), a = b.sym("a");
  std::optional<Kink> k = find_kink(pool, b.fn("max", {b.sum({x, b.prod({n(-1), K})}), n(0)}), x);
  ASSERT_TRUE(k.has_value());
  // The field below is the branch in force for x less than the kink. Left of K the difference x −
  // K is negative, so the max is 0.
  EXPECT_EQ(text(k->below), "0");
  EXPECT_EQ(text(k->at), "K");
  k = find_kink(pool, b.fn("min", {b.sum({n(2), b.prod({n(-1), x})}), n(1)}), x);
  ASSERT_TRUE(k.has_value());
  // For x < 1 the argument 2 − x exceeds 1, so the min takes the constant 1 there; both arguments
  // meet at x = 1.
  EXPECT_EQ(text(k->below), "1");
  EXPECT_EQ(text(k->at), "1");
  // No single kink can be reported in these four cases: equal arguments never cross, the slope a
  // has an unknown sign so the lower side is undecided, sin(x) against a nested max is not linear,
  // and x² meets 1 twice, at −1 and 1.
  EXPECT_FALSE(find_kink(pool, b.fn("max", {x, x}), x).has_value());
  EXPECT_FALSE(find_kink(pool, b.fn("max", {b.prod({a, x}), n(0)}), x).has_value());
  EXPECT_FALSE(find_kink(pool, b.fn("max", {fn("sin", x), b.fn("max", {x, n(0)})}), x).has_value());
  EXPECT_FALSE(find_kink(pool, b.fn("max", {b.pw(x, n(2)), n(1)}), x).has_value());
}

TEST_F(ProbFixture, DistributeAndSplit) {
  const ExprId a = b.sym("a"), bb = b.sym("bb"), c = b.sym("c"), d = b.sym("d");
  const ExprId prod = b.prod({b.sum({a, bb}), b.sum({c, d})});
  const ExprId out = distribute_products(pool, prod);
  ASSERT_EQ(pool.kind(out), NodeKind::Add);
  EXPECT_EQ(pool.arity(out), 4u);
  IdList seven;
  for (int i = 0; i < 7; ++i) seven.push_back(b.sum({b.sym("u" + std::to_string(i)), n(1)}));
  const ExprId big = b.prod(seven);
  // Multiplying out seven sums of two terms would give 2^7 = 128 terms. The product is returned
  // unchanged, as the equal id shows.
  EXPECT_EQ(distribute_products(pool, big), big);
  const ExprId power = b.pw(b.sum({a, bb}), n(2));
  // A power of a sum is left alone as well, even though it would expand to just three terms.
  EXPECT_EQ(distribute_products(pool, power), power);
  const ExprId z = b.sym("z");
  const ExprId term = b.prod({n(2), z, fn("exp", z), fn("exp", b.prod({q(-1, 2), b.pw(z, n(2))})), c});
  // The term is divided into a factor free of z, here 2·c, and the rest. The two exponentials are
  // merged into one, so the rest has two factors, z and a single exponential, instead of three.
  auto [coef, zpart] = split_term(pool, term, z);
  EXPECT_EQ(coef, simplified(pool, b.prod({n(2), c})));
  ASSERT_EQ(pool.kind(zpart), NodeKind::Mul);
  EXPECT_EQ(pool.arity(zpart), 2u);
  // A term without z gets 1 as its second part, so that the product of both parts still equals the
  // term.
  auto [free_coef, one] = split_term(pool, b.prod({n(3), c}), z);
  EXPECT_EQ(text(one), "1");
  EXPECT_EQ(free_coef, simplified(pool, b.prod({n(3), c})));
}

// ---------------------------------------------------------------- steps of answers

TEST_F(ProbFixture, StepsOfAnswers) {
  // A failed result gives an empty list, so the comparisons below also fail when an operation
  // returns an error instead of an answer.
  const auto rules = [](const ProbResult& r) {
    std::vector<std::string> out;
    if (r)
      for (const RewriteStep& s : r->steps) out.emplace_back(s.rule);
    return out;
  };
  using Rules = std::vector<std::string>;
  const ExprId t = b.sym("t"), s = b.sym("s");
  const Distribution n01 = dist(normal_distribution(pool, n(0), n(1)));
  EXPECT_EQ(rules(distribution_characteristic_function(pool, n01, t)),
            (Rules{"prob_characteristic_function", "prob_charfun_matches_fourier_transform_at_minus_t_over_two_pi",
                   "prob_verified_against_quadrature"}));
  const Distribution expo = dist(exponential_distribution(pool, b.sym("lam")));
  EXPECT_EQ(rules(distribution_characteristic_function(pool, expo, t)).size(), 3u);
  const Distribution poisson = dist(poisson_distribution(pool, q(3, 2)));
  // The continuous Normal law above has an extra step that relates its answer to the Fourier
  // transform; the discrete Poisson law goes straight to the check.
  EXPECT_EQ(rules(distribution_characteristic_function(pool, poisson, t)),
            (Rules{"prob_characteristic_function", "prob_verified_against_quadrature"}));
  EXPECT_EQ(rules(distribution_pgf(pool, poisson, t))[1], "prob_pgf_is_entire_so_converges_for_all_z");
  const Distribution uni = dist(uniform_distribution(pool, n(0), n(1)));
  // With support [0, 1] the value at 2 is settled by position alone, so no quadrature step
  // follows. For the symbol x the position is open, and being inside the support is recorded as a
  // step of its own.
  EXPECT_EQ(rules(distribution_cdf(pool, uni, n(2))), (Rules{"prob_cdf_outside_support"}));
  EXPECT_EQ(rules(distribution_cdf(pool, uni, x)),
            (Rules{"prob_cdf_argument_inside_support", "prob_cdf", "prob_verified_against_quadrature"}));
  const Distribution ns = dist(normal_distribution(pool, n(0), s));
  ProbResult mean = distribution_mean(pool, ns);
  ProbResult k1 = distribution_cumulant(pool, ns, 1);
  ASSERT_TRUE(mean && k1);
  // The first cumulant is the mean, so both routes must give the same steps and the same value.
  EXPECT_EQ(rules(mean), rules(k1));
  EXPECT_EQ(mean->value, k1->value);
  EXPECT_EQ(rules(distribution_cumulant(pool, ns, 4)),
            (Rules{"prob_cumulant", "prob_cumulant_matches_its_central_moment_expression",
                   "prob_verified_against_quadrature"}));
  EXPECT_EQ(rules(distribution_mgf(pool, ns, t))[1], "prob_mgf_converges_for_every_real_t");
  // With rate 2 the moment generating function exists for t < 2 only, so this answer carries a
  // step about the convergence strip, unlike the Normal law above, which converges for every real
  // t.
  const ProbResult cgf = distribution_cgf(pool, dist(exponential_distribution(pool, n(2))), t);
  EXPECT_EQ(rules(cgf), (Rules{"prob_cumulant_generating_function", "prob_mgf_argument_inside_the_convergence_strip",
                               "prob_cgf_exponentiated_matches_the_moment_generating_integral",
                               "prob_verified_against_quadrature"}));
  const Distribution bern = dist(bernoulli_distribution(pool, n(0)));
  // Bernoulli(0) puts its whole mass on 0. The entropy follows without a computation, hence a
  // single step and no quadrature check.
  EXPECT_EQ(rules(distribution_entropy(pool, bern, std::nullopt)), (Rules{"prob_entropy_of_a_point_mass_is_zero"}));
  EXPECT_EQ(rules(mutual_information_core(pool, uni, bern, std::nullopt)),
            (Rules{"prob_mutual_information_under_assumed_independence"}));
  // The Poisson moment expansion and the Binomial finite sum.
  EXPECT_EQ(rules(expectation(pool, b.pw(x, n(2)), x, poisson))[0], "prob_moment_expansion");
  const Distribution bin = dist(binomial_distribution(pool, n(3), b.sym("p")));
  ProbResult sum = expectation(pool, x, x, bin);
  EXPECT_EQ(rules(sum), (Rules{"prob_finite_expectation_sum", "prob_verified_against_quadrature"}));
  ASSERT_TRUE(sum.has_value());
  // The sum over 0 to 3 of k times its Binomial probability equals 3p. It is expanded before the
  // comparison, so the test does not depend on the form in which the sum is returned.
  EXPECT_EQ(text(simplify_expanded_value(sum->value)), "(3 * p)");
  // The payoff max(x − K, 0) of a log-normal: one split, the hypothesis K > 0 on both segments.
  const ExprId K = b.sym("K");
  const Distribution ln = dist(lognormal_distribution(pool, b.sym("mu"), q(1, 2)));
  const ProbResult call = expectation(pool, b.fn("max", {b.sum({x, b.prod({n(-1), K})}), n(0)}), x, ln);
  ASSERT_TRUE(call.has_value()) << call.error().message();
  const Rules got = rules(call);
  EXPECT_EQ(got.front(), "prob_split_payoff_at_kink");
  // The split at K produces two integrals, and each contributes its own step for the assumption
  // that K lies inside the support.
  EXPECT_EQ(std::count(got.begin(), got.end(), "prob_kink_inside_support"), 2);
  EXPECT_EQ(got.back(), "prob_verified_against_quadrature");
  const std::vector<SideCondition> recorded = take_prob_side_conditions();
  // Membership is tested instead of the exact list, since earlier answers in this test may have
  // recorded conditions too.
  EXPECT_NE(std::find(recorded.begin(), recorded.end(), SideCondition{FactKind::Positive, Domain::Real, K}),
            recorded.end());
}

// ---------------------------------------------------------------- budget

TEST_F(ProbFixture, StopsAreParkedAndEndTheOperation) {
  const Distribution normal = dist(normal_distribution(pool, n(0), b.sym("s")));
  // A condition is planted beforehand so that the check further down can show that a stopped
  // operation leaves none of them behind.
  record_prob_side_conditions({SideCondition{FactKind::Positive, Domain::Real, x}});
  // A limit of 500 steps lets the variance begin but runs out before its check against the
  // quadrature is finished.
  budget_push(Budget{.max_steps = 500});
  ProbResult r = distribution_variance(pool, normal);
  budget_pop();
  ASSERT_FALSE(r.has_value());
  // The returned error only marks that the operation was stopped. The actual cause waits in the
  // pending slot, from which the caller has to take it.
  EXPECT_EQ(r.error().detail(), kProbStoppedDetail);
  std::optional<BudgetError> parked = take_pending_budget_error();
  ASSERT_TRUE(parked.has_value());
  EXPECT_EQ(parked->code(), "E-BUDGET-002");
  EXPECT_TRUE(take_prob_side_conditions().empty());
  // Cancellation, from the quadrature itself.
  request_cancel();
  PointEvalCtx c = ctx(phi());
  // The quadrature reports a stop as Failed, the same kind as a numerical failure; prob_stopped is
  // what tells the two apart.
  EXPECT_EQ(quad_integrate(c, QuadDomain::whole_line()).kind, QuadOutcome::Kind::Failed);
  ASSERT_TRUE(prob_stopped());
  EXPECT_EQ(take_pending_budget_error()->code(), "E-BUDGET-003");
  // The request stays in force until it is cleared. Left standing, it could end the Beta
  // computation below with the wrong code.
  clear_cancel();
  // The integer-Beta sum grows through the list check: 2^32 − 1 terms are refused at once.
  const Distribution huge = dist(beta_distribution(pool, n(4294967295L), n(4294967295L)));
  ProbResult cdf = distribution_cdf(pool, huge, x);
  ASSERT_FALSE(cdf.has_value());
  EXPECT_EQ(take_pending_budget_error()->code(), "E-BUDGET-002");
}

}  // namespace
}  // namespace talvoro::prob_test
