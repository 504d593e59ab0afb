// The series engine: the exact truncated-power-series route against closed-form coefficients,
// the symbolic routes against each other, `series` with its retries, refusals and stops.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "diff/diff.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/pool.hpp"
#include "numeric/eval_f64.hpp"
#include "series/series.hpp"
#include "series/tps.hpp"
#include "series/tps_param.hpp"
#include "simplify/engine.hpp"

namespace talvoro::series_expand_test {
namespace {

struct Fixture : ::testing::Test {
  ExprPool pool;
  ExprId x = pool.intern_symbol("x", Domain::Real, true);
  ExprId a = pool.intern_symbol("a", Domain::Real, true);
  ExprId n(long v) { return expr_from_i64(pool, v); }
  ExprId q(long p, long d) { return rational_to_expr(pool, BigRat::from_i64(p, d)); }
  ExprId f(const char* name, ExprId arg) { return pool.intern_func(name, std::span<const ExprId>(&arg, 1)); }
  ExprId sum(IdList v) { return add(pool, std::move(v)); }
  ExprId prod(IdList v) { return mul(pool, std::move(v)); }
  ExprId pw(ExprId b, ExprId e) { return pow(pool, b, e); }
  ExprId zero() { return n(0); }
  std::string text(ExprId e) { return fmt_expr(pool, e); }
  ExprId simp(ExprId e) { return simplify(e, pool).value; }
};

std::vector<BigRat> rats(std::initializer_list<std::pair<long, long>> v) {
  std::vector<BigRat> out;
  for (auto [p, d] : v) out.push_back(BigRat::from_i64(p, d));
  return out;
}

using TpsTest = Fixture;

TEST_F(TpsTest, ClosedFormCoefficients) {
  struct Case {
    ExprId g;
    std::uint32_t order;
    std::int32_t valuation;
    std::vector<BigRat> coeffs;
  };
  const ExprId one_minus_x = sum({n(1), prod({n(-1), x})});
  const std::vector<Case> cases{
      {pw(one_minus_x, n(-1)), 5, 0, rats({{1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}})},
      {pw(x, n(-1)), 3, -1, rats({{1, 1}, {0, 1}, {0, 1}})},
      {f("exp", x), 5, 0, rats({{1, 1}, {1, 1}, {1, 2}, {1, 6}, {1, 24}})},
      // tan(sin x) − sin(tan x) = x^7/30 + 29x^9/756 + …
      {sum({f("tan", f("sin", x)), prod({n(-1), f("sin", f("tan", x))})}), 10, 0,
       rats({{0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 30}, {0, 1}, {29, 756}})},
      // sqrt(4 + x) = 2 + x/4 − x²/64 + …
      {f("sqrt", sum({n(4), x})), 3, 0, rats({{2, 1}, {1, 4}, {-1, 64}})},
      // 1/sin(x) = 1/x + x/6 + 7x³/360: the power loses relative precision and needs more terms.
      {pw(f("sin", x), n(-1)), 5, -1, rats({{1, 1}, {0, 1}, {1, 6}, {0, 1}, {7, 360}})},
      // atan, asinh, atanh and log through their derivatives.
      {f("atan", x), 6, 0, rats({{0, 1}, {1, 1}, {0, 1}, {-1, 3}, {0, 1}, {1, 5}})},
      {f("asinh", x), 6, 0, rats({{0, 1}, {1, 1}, {0, 1}, {-1, 6}, {0, 1}, {3, 40}})},
      {f("log", sum({n(1), x})), 4, 0, rats({{0, 1}, {1, 1}, {-1, 2}, {1, 3}})},
      // (1 + x)^(1/3) = 1 + x/3 − x²/9 + 5x³/81
      {pw(sum({n(1), x}), q(1, 3)), 4, 0, rats({{1, 1}, {1, 3}, {-1, 9}, {5, 81}})},
  };
  for (const Case& c : cases) {
    auto r = tps_series(pool, c.g, x, c.order);
    ASSERT_TRUE(r) << text(c.g);
    EXPECT_EQ(r->valuation, c.valuation) << text(c.g);
    ASSERT_EQ(r->coeffs.size(), c.coeffs.size()) << text(c.g);
    for (std::size_t i = 0; i < c.coeffs.size(); ++i) EXPECT_EQ(r->coeffs[i], c.coeffs[i]) << text(c.g) << " at " << i;
  }
}

TEST_F(TpsTest, Declines) {
  const ExprId cases[] = {
      f("exp", sum({n(1), x})), f("log", sum({n(2), x})), f("log", x),          f("sqrt", x),
      f("sqrt", sum({n(2), x})), pw(x, q(1, 2)),          prod({a, x}),          float_from_f64(pool, 53, 1.5),
      f("gamma", x),
  };
  for (ExprId g : cases) EXPECT_FALSE(tps_series(pool, g, x, 4)) << text(g);
  EXPECT_FALSE(tps_series(pool, x, x, 0));
  // Past kTpsMaxOrder only rational functions of x are taken, up to kTpsMaxRationalOrder.
  EXPECT_FALSE(tps_series(pool, f("exp", x), x, kTpsMaxOrder + 1));
  EXPECT_TRUE(tps_series(pool, x, x, kTpsMaxOrder + 1));
  EXPECT_FALSE(tps_series(pool, x, x, kTpsMaxRationalOrder + 1));
  request_cancel();
  EXPECT_FALSE(tps_series(pool, f("exp", x), x, 4));
  clear_cancel();
}

using SeriesExpandTest = Fixture;

// exp(a·sin x) needs the differentiation loop (a parameter): its coefficients agree with the
// product of the exact series of exp and sin composed by hand: 1, a, a²/2, a³/6 − a/6.
TEST_F(SeriesExpandTest, ParametricByDifferentiation) {
  const ExprId g = f("exp", prod({a, f("sin", x)}));
  auto r = series_expand(pool, g, x, zero(), 4);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->valuation, 0);
  ASSERT_EQ(r->coeffs.size(), 4u);
  const ExprId expected[] = {
      n(1), a, simp(prod({q(1, 2), pw(a, n(2))})),
      simp(sum({prod({q(1, 6), pw(a, n(3))}), prod({q(-1, 6), a})})),
  };
  for (int i = 0; i < 4; ++i) {
    for (double av : {0.7, -1.3, 2.5}) {
      const F64Bindings at{{a, av}};
      auto got = eval_f64_opt(r->coeffs[i], at, pool);
      auto want = eval_f64_opt(expected[i], at, pool);
      ASSERT_TRUE(got && *got && want && *want) << i;
      EXPECT_NEAR(**got, **want, 1e-12) << i << ": " << text(r->coeffs[i]) << " vs " << text(expected[i]);
    }
  }
}

// A Laurent expansion with a parameter: the quotient route divides the numerator's series by
// the denominator's. a/(x·(1 + x)) = a/x − a + a·x − …
TEST_F(SeriesExpandTest, QuotientRoute) {
  const ExprId g = prod({a, pw(prod({x, sum({n(1), x})}), n(-1))});
  auto r = series_expand(pool, g, x, zero(), 3);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->valuation, -1);
  ASSERT_EQ(r->coeffs.size(), 3u);
  EXPECT_EQ(r->coeffs[0], a);
  EXPECT_EQ(r->coeffs[1], simp(prod({n(-1), a})));
  EXPECT_EQ(r->coeffs[2], a);
}

TEST_F(SeriesExpandTest, PointAndOffset) {
  // exp(x) about 1: e·(1, 1, 1/2) in h = x − 1.
  auto r = series_expand(pool, f("exp", x), x, n(1), 3);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->h, sum({x, prod({n(-1), n(1)})}));
  ASSERT_EQ(r->coeffs.size(), 3u);
  const ExprId e1 = simp(f("exp", n(1)));
  EXPECT_EQ(r->coeffs[0], e1);
  EXPECT_EQ(r->coeffs[2], simp(prod({q(1, 2), e1})));
  EXPECT_EQ(series_offset(pool, x, zero()), x);
}

// Values that are not numbers where a float shows a finite one: constants whose every
// enclosure contains 0 taken to a negative power or into log, and functions at their poles.
// Constants that only come close to 0, or whose enclosure is wide only at 64 bits, are numbers.
TEST_F(SeriesExpandTest, SingularFormsOfConstants) {
  const ExprId pi = pool.intern_symbol("pi", Domain::Real, true);
  const ExprId sqrt2 = f("sqrt", n(2));
  const ExprId pi_close = sum({pi, q(-355, 113)});  // about 2.7e-7
  struct Case {
    ExprId e;
    bool singular;
  };
  const std::vector<Case> cases{
      {pw(f("sin", pi), n(-1)), true},
      {pw(sum({pw(sqrt2, n(2)), n(-2)}), n(-1)), true},
      {f("log", f("sin", prod({n(2), pi}))), true},
      {f("tan", prod({q(1, 2), pi})), true},
      {prod({n(0), f("tan", prod({q(3, 2), pi}))}), true},
      {pw(n(0), prod({n(-1), pi})), true},
      {pw(sum({n(1), f("cos", pi)}), q(-1, 2)), true},
      {pw(pi_close, n(-1)), false},
      {f("log", pi_close), false},
      {pw(f("sin", pw(n(10), n(30))), n(-1)), false},
      {f("tan", n(1)), false},
      {pw(prod({a, pw(f("sin", pi), n(2))}), n(-1)), true},  // a factor that may be 0
      {pw(sum({a, f("sin", pi)}), n(-1)), false},  // a parameter: no enclosure to judge
      {pw(n(0), pi), false},
  };
  for (const Case& c : cases) EXPECT_EQ(has_singular_form(pool, c.e), c.singular) << text(c.e);
  // The tests are questions: under a cancellation they leave no parked error behind.
  pending_budget_error_slot().reset();
  request_cancel();
  EXPECT_TRUE(has_singular_form(pool, pw(pi_close, n(-1))));
  clear_cancel();
  EXPECT_FALSE(pending_budget_error_slot());
}

// At an infinite point the expansion is in h = 1/x: x²/(x − 1) = x + 1 + 1/x + 1/x² + …, the
// same at +∞ and at −∞.
TEST_F(SeriesExpandTest, InfinitePointExpandsInTheReciprocal) {
  const ExprId inf = pos_infinity(pool);
  const ExprId g = prod({pw(x, n(2)), pw(sum({x, n(-1)}), n(-1))});
  for (ExprId point : {inf, prod({n(-1), inf})}) {
    auto r = series_expand(pool, g, x, point, 3);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->h, pw(x, n(-1)));
    EXPECT_EQ(r->valuation, -1);
    ASSERT_EQ(r->coeffs.size(), 3u);  // exponents -1 .. 1 of h; `series` retries for h^2
    for (ExprId c : r->coeffs) EXPECT_EQ(c, n(1)) << text(c);
    auto s = series(pool, g, x, point, 3);
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, add(pool, {mul(pool, {n(1), x}), mul(pool, {n(1), n(1)}), mul(pool, {n(1), pw(x, n(-1))}),
                             mul(pool, {n(1), pw(x, n(-2))}), big_o(pool, pw(x, n(-3)))}));
  }
}

TEST_F(SeriesExpandTest, OrderZero) {
  const ExprId z = zero();
  const auto before = pool.len();
  auto r = series_expand(pool, x, x, z, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "E-SERIES-002");
  EXPECT_EQ(pool.len(), before);
}

using SeriesTest = Fixture;

TEST_F(SeriesTest, PoleRetriesToTheRequestedOrder) {
  // 1/x + sin(x) with order 3: the first answer covers x^-1 .. x^1, the retry reaches x^2.
  auto r = series(pool, sum({pw(x, n(-1)), f("sin", x)}), x, zero(), 3);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(text(*r), text(build_series_expr(pool, std::vector<ExprId>{n(1), n(0), n(1)}, -1, x, 3)));
  EXPECT_FALSE(take_series_refusal());
}

TEST_F(SeriesTest, PolynomialKeepsOnlyTheOTerm) {
  auto r = series(pool, sum({n(2), x}), x, zero(), 5);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, add(pool, {mul(pool, {n(2), n(1)}), mul(pool, {n(1), x}), big_o(pool, pw(x, n(5)))}));
}

TEST_F(SeriesTest, IndeterminateCoefficientIsRefused) {
  auto r = series(pool, f("log", x), x, zero(), 3);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_order());
  auto refusal = take_series_refusal();
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->kind, SeriesRefusal::Kind::Indeterminate);
  EXPECT_EQ(refusal->index, 0u);
  EXPECT_EQ(refusal->code(), "E-SERIES-004");
  EXPECT_FALSE(take_series_refusal());
}

TEST_F(SeriesTest, BudgetStopIsRecordedWithTheBudgetError) {
  // A parameter keeps the exact route out; the budget runs out in the differentiation loop.
  const ExprId g = f("exp", prod({a, f("sqrt", sum({n(1), x}))}));
  budget_push(Budget{.max_steps = 200});
  auto r = series(pool, g, x, zero(), 30);
  budget_pop();
  ASSERT_FALSE(r);
  auto refusal = take_series_refusal();
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->kind, SeriesRefusal::Kind::Stopped);
  ASSERT_TRUE(refusal->budget);
  EXPECT_EQ(refusal->budget->code(), "E-BUDGET-002");
  EXPECT_EQ(refusal->count, 30u);
  EXPECT_LT(refusal->index, 30u);
}

TEST_F(SeriesTest, CancellationStopsTheLoopEvenWithoutACeiling) {
  const ExprId g = f("exp", prod({a, f("sin", x)}));
  request_cancel();
  auto r = series_expand(pool, g, x, zero(), 20);
  clear_cancel();
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->stopped);
  ASSERT_TRUE(r->stopped->budget);
  EXPECT_EQ(r->stopped->budget->code(), "E-BUDGET-003");
  EXPECT_LE(r->coeffs.size(), 1u);
}

// tan(x) to 4096 coefficients is one FLINT call of seconds, which no checkpoint reaches: under a
// wall-clock budget too small for it the exact route refuses the call beforehand, and the
// expansion ends with that stop instead of running the symbolic routes.
TEST_F(SeriesTest, AnExactCallTooLongForTheWallBudgetIsAStop) {
  pending_budget_error_slot().reset();
  budget_push(Budget{.wall_limit = std::chrono::milliseconds(100)});
  auto r = series_expand(pool, f("tan", x), x, zero(), 4096);
  budget_pop();
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->stopped);
  ASSERT_TRUE(r->stopped->budget);
  EXPECT_EQ(r->stopped->budget->code(), "E-BUDGET-001");
  EXPECT_FALSE(pending_budget_error_slot());
}

TEST_F(SeriesTest, WorkCeilingWithoutBudget) {
  // Nested radicals grow by a constant factor per derivative: the 50,000-node ceiling stops it.
  const ExprId g = f("sqrt", sum({a, f("sqrt", sum({a, f("sqrt", sum({a, x}))}))}));
  auto r = series(pool, g, x, zero(), 60);
  ASSERT_FALSE(r);
  auto refusal = take_series_refusal();
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->kind, SeriesRefusal::Kind::Stopped);
  EXPECT_FALSE(refusal->budget);
  EXPECT_NE(refusal->message().find("internal work ceiling"), std::string::npos);
  EXPECT_FALSE(series_node_ceiling());
}

using ParamTpsTest = Fixture;

// The simplifier of constants handed to the route: the coefficients as they are built.
ExprId as_is(const ExprPool&, ExprId e) { return e; }

// Coefficients of one term come out in the form the symbolic routes simplify them to: the
// monomial's powers, then the rational factor when it is not 1.
TEST_F(ParamTpsTest, SingleTermCoefficients) {
  const ExprId b = pool.intern_symbol("b", Domain::Real, true);
  struct Case {
    ExprId g;
    std::uint32_t order;
    std::int32_t valuation;
    std::vector<ExprId> coeffs;
  };
  const std::vector<Case> cases{
      // (a + x)^3: a positive power of a series whose leading coefficient is a parameter
      {pw(sum({a, x}), n(3)), 5, 0, {pw(a, n(3)), prod({pw(a, n(2)), n(3)}), prod({a, n(3)}), n(1), n(0)}},
      // 1/(x^2 (1 - a x)) = Σ a^k x^(k−2)
      {prod({pw(x, n(-2)), pw(sum({n(1), prod({n(-1), a, x})}), n(-1))}), 4, -2, {n(1), a, pw(a, n(2)), pw(a, n(3))}},
      // log(1 + a b x) = a b x − a² b² x²/2 + …
      {f("log", sum({n(1), prod({a, b, x})})), 3, 0, {n(0), prod({a, b}), prod({pw(a, n(2)), pw(b, n(2)), q(-1, 2)})}},
  };
  for (const Case& c : cases) {
    auto r = param_tps_series(pool, c.g, x, c.order, as_is);
    ASSERT_TRUE(r) << text(c.g);
    EXPECT_EQ(r->valuation, c.valuation) << text(c.g);
    ASSERT_EQ(r->coeffs.size(), c.coeffs.size()) << text(c.g);
    for (std::size_t k = 0; k < c.coeffs.size(); ++k)
      EXPECT_EQ(r->coeffs[k], c.coeffs[k]) << text(c.g) << " coefficient " << k << ": " << text(r->coeffs[k]);
  }
}

// What the route does not take, it declines without making a node.
TEST_F(ParamTpsTest, DeclinesLeaveThePoolAsItWas) {
  const ExprId b = pool.intern_symbol("b", Domain::Real, true);
  const ExprId m = pool.intern_symbol("m", Domain::Real, false);
  const ExprId pi = pool.intern_symbol("pi", Domain::Real, true);
  const ExprId cases[] = {
      pw(sum({a, x}), n(-1)),                                 // 1/a has no polynomial value
      f("log", sum({a, x})),                                  // log(a)
      f("sqrt", sum({a, x})),                                 // sqrt(a)
      prod({f("exp", prod({a, x})), f("cos", prod({b, x}))}),  // a² − b²: two terms
      f("exp", prod({sum({a, n(1)}), x})),                    // (a + 1)²: two terms
      prod({m, x}),                                           // a non-commutative symbol
      prod({imaginary_unit(pool), x}),
      prod({float_from_f64(pool, 53, 1.5), a, x}),
      f("gamma", prod({a, x})),
  };
  for (ExprId g : cases) {
    const std::uint64_t before = pool.len();
    EXPECT_FALSE(param_tps_series(pool, g, x, 6, as_is)) << text(g);
    EXPECT_EQ(pool.len(), before) << text(g);
  }
  EXPECT_FALSE(param_tps_series(pool, prod({a, x}), x, 0, as_is));
  EXPECT_FALSE(param_tps_series(pool, prod({a, x}), x, 4097, as_is));
  // Constants that are no rationals are generators: π·x, √(2 + a·x) and exp(a + x) (with the
  // generator exp(a)) are taken, and so is exp(x), free of them.
  EXPECT_TRUE(param_tps_series(pool, prod({pi, x}), x, 6, as_is));
  EXPECT_TRUE(param_tps_series(pool, f("exp", sum({a, x})), x, 6, as_is));
  EXPECT_TRUE(param_tps_series(pool, f("exp", x), x, 6, as_is));
  EXPECT_TRUE(param_tps_series(pool, f("sqrt", sum({n(2), prod({a, x})})), x, 6, as_is));
}

// Cancellation and the budget stop the route; a stop is not remembered as a decline.
TEST_F(ParamTpsTest, StopsAreDeclinesThatAreNotKept) {
  const ExprId g = f("sqrt", sum({n(1), prod({a, x}), pw(x, n(2))}));
  ParamTpsMemo memo;
  request_cancel();
  EXPECT_FALSE(param_tps_series(pool, g, x, 40, as_is, &memo));
  clear_cancel();
  budget_push(Budget{.max_steps = 20});
  EXPECT_FALSE(param_tps_series(pool, g, x, 40, as_is, &memo));
  budget_pop();
  auto r = param_tps_series(pool, g, x, 2, as_is, &memo);
  ASSERT_TRUE(r);  // 1 + a x/2 + (1/2 − a²/8) x² has a coefficient of two terms only from x² on
  EXPECT_FALSE(param_tps_series(pool, g, x, 40, as_is, &memo));
  // sqrt(1 + a x) to 40 terms from the memo's larger expansion, then asked again at 10
  const ExprId h = f("sqrt", sum({n(1), prod({a, x})}));
  auto long_run = param_tps_series(pool, h, x, 40, as_is, &memo);
  auto short_run = param_tps_series(pool, h, x, 10, as_is, &memo);
  ASSERT_TRUE(long_run && short_run);
  EXPECT_EQ(std::vector<ExprId>(long_run->coeffs.begin(), long_run->coeffs.begin() + 10), short_run->coeffs);
  EXPECT_EQ(long_run->coeffs[2], prod({pw(a, n(2)), q(-1, 8)}));
}

// The rational route keeps its expansions and its declines the same way.
TEST_F(ParamTpsTest, TheRationalRouteMemoKeepsNoStop) {
  const ExprId g = f("exp", f("sin", x));
  TpsMemo memo;
  request_cancel();
  EXPECT_FALSE(tps_series(pool, g, x, 12, &memo));
  clear_cancel();
  auto long_run = tps_series(pool, g, x, 12, &memo);
  auto short_run = tps_series(pool, g, x, 5, &memo);
  ASSERT_TRUE(long_run && short_run);
  EXPECT_EQ(std::vector<BigRat>(long_run->coeffs.begin(), long_run->coeffs.begin() + 5), short_run->coeffs);
  EXPECT_EQ(short_run->coeffs[3], BigRat::from_i64(0));  // exp(sin x) = 1 + x + x²/2 − x⁴/8 + …
  EXPECT_EQ(short_run->coeffs[4], BigRat::from_i64(-1, 8));
  EXPECT_FALSE(tps_series(pool, prod({a, x}), x, 4, &memo));
  EXPECT_FALSE(tps_series(pool, prod({a, x}), x, 4, &memo));
}

}  // namespace
}  // namespace talvoro::series_expand_test
