// Lazy formal power series: the memo, from_fn and shift, the rules of the ODE series solver,
// and the failure an expression series keeps.
#include <gtest/gtest.h>

#include <vector>

#include "budget/budget.hpp"
#include "diff/diff.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "series/fps.hpp"

namespace talvoro::fps_test {
namespace {

// With the default denominator a single argument gives an integer, so r(3) is 3 and r(1, 2) is one
// half.
BigRat r(long p, long d = 1) { return BigRat::from_i64(p, d); }

// Each pair is a numerator and a denominator, listed from the constant term upwards: {{0, 1}, {1,
// 3}} is 0 + x/3.
std::vector<BigRat> rs(std::initializer_list<std::pair<long, long>> v) {
  std::vector<BigRat> out;
  for (auto [p, d] : v) out.push_back(r(p, d));
  return out;
}

// The rule gets the index n and a prefix holding exactly the n coefficients before it. At n = 0
// the prefix is empty, so the first value must not read p[n - 1]. Asking for coefficient 10
// therefore runs the rule 11 times, for n = 0 to 10.
TEST(Fps, FromFnComputesEachCoefficientOnceInOrder) {
  std::vector<std::uint64_t> calls;
  const Fps f = Fps::from_fn([&calls](std::uint64_t n, const FpsPrefix& p) {
    calls.push_back(n);
    EXPECT_EQ(p.size(), n);
    return n == 0 ? r(1) : p[n - 1] * r(2);  // 2^n
  });
  EXPECT_EQ(f.coeff(10), r(1024));
  EXPECT_EQ(calls.size(), 11u);
  EXPECT_EQ(f.coeff(5), r(32));
  EXPECT_EQ(calls.size(), 11u);  // read from the memo
  const Fps copy = f;
  EXPECT_EQ(copy.coeff(11), r(2048));
  // The argument is a count, not an index: twelve coefficients end at index 11, which the copy has
  // already computed, so the rule is not called again.
  EXPECT_EQ(f.coeffs(12).back(), r(2048));
  EXPECT_EQ(calls.size(), 12u);  // copies share the memo
  for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i], i);
}

// The sum pulls coefficients 0 to 10 from f, which is 11 calls of its rule, and they stay in f's
// own memo. The later direct read of f adds no call. Coefficient 10 of x is zero, so the sum there
// is just 10.
TEST(Fps, DerivedSeriesFillTheirOperands) {
  int reads_f = 0;
  const Fps f = Fps::from_fn([&reads_f](std::uint64_t n, const FpsPrefix&) {
    ++reads_f;
    return r(static_cast<long>(n));
  });
  const Fps s = Fps::add(f, Fps::x());
  EXPECT_EQ(s.coeff(10), r(10));
  EXPECT_EQ(reads_f, 11);
  EXPECT_EQ(f.coeff(10), r(10));
  EXPECT_EQ(reads_f, 11);
}

// Shifting by k multiplies by x^k, putting k zeros in front. Integration sets the constant term to
// 0 and moves the others up one place, so differentiating afterwards restores the series exactly.
TEST(Fps, ShiftAndIntegralDerivative) {
  const Fps f = Fps::from_coeffs(rs({{1, 1}, {2, 1}, {3, 1}}));
  EXPECT_EQ(Fps::shift(f, 0).coeffs(4), f.coeffs(4));
  EXPECT_EQ(Fps::shift(f, 3).coeffs(6), rs({{0, 1}, {0, 1}, {0, 1}, {1, 1}, {2, 1}, {3, 1}}));
  const Fps e = Fps::exp_series();
  EXPECT_EQ(Fps::derivative(Fps::integral(e)).coeffs(8), e.coeffs(8));
  EXPECT_EQ(Fps::integral(e).coeff(0), r(0));
}

TEST(Fps, ClosedFormsAndIdentities) {
  // These are the coefficients of (1 + x)^a. For a = -1 the signs alternate without end; for a = 2
  // the series stops at 1 + 2x + x², and the later coefficients must be exact zeros.
  EXPECT_EQ(Fps::binomial_series(r(-1)).coeffs(4), rs({{1, 1}, {-1, 1}, {1, 1}, {-1, 1}}));
  EXPECT_EQ(Fps::binomial_series(r(2)).coeffs(5), rs({{1, 1}, {2, 1}, {1, 1}, {0, 1}, {0, 1}}));
  EXPECT_EQ(Fps::sin_series().coeffs(6), rs({{0, 1}, {1, 1}, {0, 1}, {-1, 6}, {0, 1}, {1, 120}}));
  // revert(atan) = tan: 0, 1, 0, 1/3, 0, 2/15, 0, 17/315.
  auto tan = Fps::revert(Fps::atan_series());
  ASSERT_TRUE(tan);
  EXPECT_EQ(tan->coeffs(8), rs({{0, 1}, {1, 1}, {0, 1}, {1, 3}, {0, 1}, {2, 15}, {0, 1}, {17, 315}}));
  // exp(log(1 + x)) = 1 + x.
  auto c = Fps::compose(Fps::exp_series(), Fps::log1p_series());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->coeffs(7), rs({{1, 1}, {1, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}}));
  // sin² + cos² = 1.
  const Fps sc = Fps::add(Fps::mul(Fps::sin_series(), Fps::sin_series()), Fps::mul(Fps::cos_series(), Fps::cos_series()));
  EXPECT_EQ(sc.coeffs(10), rs({{1, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}}));
  // The geometric series 1/(1 - x) is inverted back to its denominator, so only 1 and -x remain.
  auto geo = Fps::from_rational(rs({{1, 1}}), rs({{1, 1}, {-1, 1}}));
  ASSERT_TRUE(geo);
  auto inv = Fps::inverse(*geo);
  ASSERT_TRUE(inv);
  EXPECT_EQ(inv->coeffs(4), rs({{1, 1}, {-1, 1}, {0, 1}, {0, 1}}));
}

// A quotient or inverse needs a non-zero constant term below the line, and an empty denominator is
// refused like one that starts with 0. Composition needs an inner series with constant term 0.
// Reversion needs that too, plus a non-zero coefficient of x, which is why x·x fails with a
// different code than the constant 1.
TEST(Fps, ConstantTermPreconditions) {
  EXPECT_EQ(Fps::from_rational(rs({{1, 1}}), rs({{0, 1}, {1, 1}})).error().code(), "E-FPS-001");
  EXPECT_EQ(Fps::from_rational(rs({{1, 1}}), {}).error().code(), "E-FPS-001");
  EXPECT_EQ(Fps::inverse(Fps::x()).error().code(), "E-FPS-006");
  EXPECT_EQ(Fps::div(Fps::constant(r(1)), Fps::x()).error().code(), "E-FPS-006");
  EXPECT_EQ(Fps::compose(Fps::x(), Fps::constant(r(1))).error().code(), "E-FPS-004");
  EXPECT_EQ(Fps::revert(Fps::constant(r(1))).error().code(), "E-FPS-004");
  EXPECT_EQ(Fps::revert(Fps::mul(Fps::x(), Fps::x())).error().code(), "E-FPS-006");
  EXPECT_EQ(Fps::revert(Fps::x())->coeffs(4), rs({{0, 1}, {1, 1}, {0, 1}, {0, 1}}));
}

TEST(Fps, OdeSolverRules) {
  // The rules act on x^s·(1 + 2x) with s = 1/2, so term n is scaled using its full exponent n + s.
  // For x·y' that gives 1/2·1 and 3/2·2 = 3. For 2x·y' - y the factors are 0 and 2, giving 0 and
  // 4. For x²·y'' they are 1/2·(-1/2) and 3/2·1/2, giving -1/4 and 3/2. Past the end of c the
  // result is 0.
  const std::vector<BigRat> c = rs({{1, 1}, {2, 1}});
  EXPECT_EQ(Fps::from_fn(ode_rule_x_dy(c, r(1, 2))).coeffs(3), rs({{1, 2}, {3, 1}, {0, 1}}));
  EXPECT_EQ(Fps::from_fn(ode_rule_2x_dy_minus_y(c, r(1, 2))).coeffs(3), rs({{0, 1}, {4, 1}, {0, 1}}));
  EXPECT_EQ(Fps::from_fn(ode_rule_x2_d2y(c, r(1, 2))).coeffs(3), rs({{-1, 4}, {3, 2}, {0, 1}}));
  for (const CoeffRule& rule : {ode_rule_x_dy({}, r(1, 2)), ode_rule_2x_dy_minus_y({}, r(3)), ode_rule_x2_d2y({}, r(5))})
    EXPECT_EQ(Fps::from_fn(rule).coeffs(4), rs({{0, 1}, {0, 1}, {0, 1}, {0, 1}}));
}

TEST(FpsExpr, CoefficientsAndTheFailureOfARefill) {
  ExprPool pool;
  const ExprId x = pool.intern_symbol("x", Domain::Real, true);
  const ExprId a = pool.intern_symbol("a", Domain::Real, true);
  const ExprId one = expr_from_i64(pool, 1);
  const ExprId geometric = pow(pool, add(pool, {one, mul(pool, {expr_from_i64(pool, -1), x})}), expr_from_i64(pool, -1));
  auto g = Fps::from_expr(pool, geometric, x);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->coeffs(20), std::vector<BigRat>(20, r(1)));
  EXPECT_FALSE(g->failure());

  // Both errors appear when the series is built, before any coefficient is read: x^-1 has a pole
  // at 0, and the constant term of a + x is the symbol a, not a rational number.
  EXPECT_EQ(Fps::from_expr(pool, pow(pool, x, expr_from_i64(pool, -1)), x).error().code(), "E-FPS-002");
  EXPECT_EQ(Fps::from_expr(pool, add(pool, {a, x}), x).error().code(), "E-FPS-003");
  // a·x passes the probe (its constant term is 0); every refill fails on the coefficient a, and
  // the series keeps that failure beside the zeros it reads.
  auto ax = Fps::from_expr(pool, mul(pool, {a, x}), x);
  ASSERT_TRUE(ax);
  EXPECT_EQ(ax->coeff(3), r(0));
  ASSERT_TRUE(ax->failure());
  EXPECT_EQ(ax->failure()->code(), "E-FPS-003");

  // Three terms are kept, then the order term: 1 + x + x²/2 + O(x³). The expected tree is built in
  // the same pool because the comparison is between node ids. With zero terms only O(x^0) is left.
  EXPECT_EQ(Fps::to_expr(Fps::exp_series(), pool, x, 3),
            add(pool, {one, mul(pool, {one, x}),
                       mul(pool, {rational_to_expr(pool, r(1, 2)), pow(pool, x, expr_from_i64(pool, 2))}),
                       big_o(pool, pow(pool, x, expr_from_i64(pool, 3)))}));
  EXPECT_EQ(Fps::to_expr(Fps::zero(), pool, x, 0), big_o(pool, pow(pool, x, expr_from_i64(pool, 0))));
}

// Reads of an expression series stopped at every stage of its refills, by step budgets of
// growing size: a stopped read parks the stop and records no failure, and nothing it computed
// stays behind, so the unbudgeted read afterwards gives the exact coefficients of
// exp(x)·cos(x), the Cauchy product of the two closed forms.
TEST(FpsExpr, ARefillCutShortLeavesNoZerosBehind) {
  ExprPool pool;
  const ExprId x = pool.intern_symbol("x", Domain::Real, true);
  const auto fn = [&](const char* name, ExprId arg) { return pool.intern_func(name, std::span<const ExprId>(&arg, 1)); };
  const ExprId e = mul(pool, {fn("exp", x), fn("cos", x)});
  // The reference is computed before any budget is pushed, so no step limit can cut it short.
  const std::vector<BigRat> exact = Fps::mul(Fps::exp_series(), Fps::cos_series()).coeffs(40);
  std::size_t stops = 0;
  // The limits run 1, 2, 4, 7, 11, 17 and so on. The + 1 is needed at the start, since 1·3/2
  // rounds down to 1 and the loop would never advance.
  for (std::uint64_t steps = 1; steps < 100000; steps = steps * 3 / 2 + 1) {
    // A new series each round keeps coefficients memoized by the previous f from satisfying this
    // read without work.
    auto f = Fps::from_expr(pool, e, x);
    ASSERT_TRUE(f);
    // The slot is emptied first so that whatever is taken after the read belongs to this read
    // alone. The budget covers only that one call, and is popped before the second read below.
    pending_budget_error_slot().reset();
    budget_push(Budget{.max_steps = steps});
    const std::vector<BigRat> got = f->coeffs(40);
    budget_pop();
    if (auto stop = take_pending_budget_error()) {
      ++stops;
      EXPECT_EQ(stop->code(), "E-BUDGET-002");
    } else {
      // The values are compared only when no stop was parked; after a stop, got is not a result to
      // rely on.
      EXPECT_EQ(got, exact) << "steps " << steps;
    }
    EXPECT_FALSE(f->failure()) << "steps " << steps;
    EXPECT_TRUE(f->coeffs(40) == exact) << "steps " << steps;
    EXPECT_FALSE(pending_budget_error_slot());
  }
  // If no limit were small enough to interrupt a read, the loop would pass without testing a stop
  // at all.
  EXPECT_GT(stops, 0u);
}

// Only exact rational values come back: 0^0 counts as 1, sin(0) + cosh(0) is 0 + 1, and log(1) is
// 0. There is no value for 0^-1, for the irrational exp(1), or for a Float, even 0.5, which equals
// one half exactly.
TEST(FpsExpr, ExactValuesOfConstants) {
  ExprPool pool;
  const auto v = [&](ExprId e) { return expr_to_rational(pool, e); };
  const auto fn = [&](const char* name, ExprId arg) { return pool.intern_func(name, std::span<const ExprId>(&arg, 1)); };
  const ExprId zero = expr_from_i64(pool, 0), two = expr_from_i64(pool, 2);
  EXPECT_EQ(*v(pow(pool, two, expr_from_i64(pool, -3))), r(1, 8));
  EXPECT_FALSE(v(pow(pool, zero, expr_from_i64(pool, -1))));
  EXPECT_EQ(*v(pow(pool, zero, zero)), r(1));
  EXPECT_EQ(*v(add(pool, {fn("sin", zero), fn("cosh", zero)})), r(1));
  EXPECT_EQ(*v(fn("log", expr_from_i64(pool, 1))), r(0));
  EXPECT_FALSE(v(fn("exp", expr_from_i64(pool, 1))));
  EXPECT_FALSE(v(float_from_f64(pool, 53, 0.5)));
  // A power too large for memory has no value rather than a 256 MiB number.
  EXPECT_FALSE(v(pow(pool, two, expr_from_i64(pool, 2147483647))));
}

}  // namespace
}  // namespace talvoro::fps_test
