// The Puiseux series type and its arithmetic; the expander and its checks through
// puiseux_series.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "budget/cancel.hpp"
#include "diff/diff.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/pool.hpp"
#include "series/puiseux.hpp"
#include "series/series.hpp"
#include "simplify/engine.hpp"

namespace talvoro::puiseux_test {
namespace {

// Two levels are covered: truncated series arithmetic on hand-built maps from exponent to
// coefficient, and the whole expander, puiseux_series, run on pool expressions. The fixture owns
// one pool into which its helpers build expressions, so expected coefficients are compared as
// plain ExprIds. A series carries a truncation exponent that is exclusive: a term sitting exactly
// on it is dropped. Expander results add the ramification and the outcome of numerical checks, and
// failures come back as error values whose codes are compared.
struct PuiseuxTest : ::testing::Test {
  ExprPool pool;
  // Must stay below pool: members are initialised in declaration order, and this initialiser
  // already interns into the pool.
  ExprId x = pool.intern_symbol("x", Domain::Real, true);
  ExprId n(long v) { return expr_from_i64(pool, v); }
  ExprId q(long p, long d) { return rational_to_expr(pool, BigRat::from_i64(p, d)); }
  ExprId f(const char* name, ExprId arg) { return pool.intern_func(name, std::span<const ExprId>(&arg, 1)); }
  static BigRat r(long p, long d = 1) { return BigRat::from_i64(p, d); }
  PuiseuxSeries series(std::initializer_list<std::pair<BigRat, ExprId>> terms, BigRat trunc) {
    PuiseuxSeries s;
    s.trunc = std::move(trunc);
    for (const auto& [e, c] : terms) s.terms.emplace(e, c);
    return s;
  }
};

TEST_F(PuiseuxTest, AddKeepsOnlyTermsBelowTheSmallerTruncation) {
  // The sum is known only below min(3, 2) = 2. The x^2 term of a lies exactly on that bound and
  // goes, as does x^(5/2) of b, which leaves the exponents 0 and 1/2.
  const auto a = series({{r(0), n(1)}, {r(2), n(3)}}, r(3));
  const auto b = series({{r(1, 2), n(2)}, {r(5, 2), n(4)}}, r(2));
  const PuiseuxSeries s = puiseux::series_add(pool, a, b);
  EXPECT_EQ(s.trunc, r(2));
  ASSERT_EQ(s.terms.size(), 2u);
  EXPECT_EQ(s.terms.begin()->first, r(0));
  EXPECT_EQ(std::next(s.terms.begin())->first, r(1, 2));
}

TEST_F(PuiseuxTest, MulTruncatesAtTheRelativePrecision) {
  // The factor x^(1/2) is known up to x^(5/2), so the first unknown term of the square is at 1/2 +
  // 5/2 = 3, not at 5/2 or 5. The one known product has exponent 1/2 + 1/2 = 1.
  const auto a = series({{r(1, 2), n(1)}}, r(5, 2));
  const PuiseuxSeries s = puiseux::series_mul(pool, a, a);
  EXPECT_EQ(s.trunc, r(3));
  ASSERT_EQ(s.terms.size(), 1u);
  EXPECT_EQ(s.terms.begin()->first, r(1));
}

TEST_F(PuiseuxTest, PowerByTheBinomialSeries) {
  // (1 + h)^(1/2) to order 5: 1, 1/2, −1/8, 1/16, −5/128.
  const auto s = series({{r(0), n(1)}, {r(1), n(1)}}, r(5));
  auto p = puiseux::series_pow(pool, s, r(1, 2), r(5));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->trunc, r(5));
  // Each coefficient is the one before times (1/2 − k + 1)/k: for k = 3, −1/8 · (−3/2)/3 = 1/16,
  // and for k = 4, 1/16 · (−5/2)/4 = −5/128.
  const ExprId want[] = {n(1), q(1, 2), q(-1, 8), q(1, 16), q(-5, 128)};
  ASSERT_EQ(p->terms.size(), 5u);
  // The index doubles as the expected exponent, which relies on the terms iterating in ascending
  // order of exponent.
  int i = 0;
  for (const auto& [e, c] : p->terms) {
    EXPECT_EQ(e, r(i));
    EXPECT_EQ(c, want[i]) << fmt_expr(pool, c);
    ++i;
  }
  // A series without terms: a positive integer power scales the truncation, others stop.
  auto empty = puiseux::series_pow(pool, series({}, r(2)), r(3), r(10));
  ASSERT_TRUE(empty);
  // An unknown remainder from h^2 on, cubed, starts at h^(2·3) = h^6. That is below the requested
  // order 10, so the result may not claim more than 6.
  EXPECT_EQ(empty->trunc, r(6));
  auto refused = puiseux::series_pow(pool, series({}, r(2)), r(1, 2), r(10));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "E-SERIES-003");
}

TEST_F(PuiseuxTest, BuildersAndExactValues) {
  const ExprId u = pool.intern_symbol("u", Domain::Real, true);
  const ExprId w = pool.intern_symbol("w", Domain::Real, true);
  EXPECT_EQ(puiseux::distribute_power(pool, mul(pool, {f("sqrt", u), w}), r(2)), mul(pool, {u, pow(pool, w, n(2))}));
  EXPECT_EQ(puiseux::h_power(pool, x, r(0)), n(1));
  EXPECT_EQ(puiseux::h_power(pool, x, r(1)), x);
  EXPECT_EQ(*puiseux::exact_rational(pool, n(3)), r(3));
  // A float converts to the exact value of its bits, not to the fraction it was meant as: the
  // double nearest to 1/3 is 6004799503160661/2^54.
  EXPECT_EQ(*puiseux::exact_rational(pool, float_from_f64(pool, 53, 1.0 / 3.0)),
            BigRat(BigInt::from_i64(6004799503160661), BigInt::from_i64(18014398509481984)));
  EXPECT_FALSE(puiseux::exact_rational(pool, float_from_f64(pool, 53, NAN)));
  EXPECT_EQ(puiseux::ceil_rational(r(7, 2)), BigInt::from_i64(4));
  // The ceiling goes towards plus infinity, so −3.5 gives −3; rounding away from zero would give
  // −4.
  EXPECT_EQ(puiseux::ceil_rational(r(-7, 2)), BigInt::from_i64(-3));
}

TEST_F(PuiseuxTest, SqrtOfSinIsVerified) {
  // sin(x) = x·(1 − x²/6 + x⁴/120 − …), so the root is x^(1/2) times 1 − x²/12 + (1/240 −
  // 1/288)·x⁴, and 1/240 − 1/288 = 1/1440. The next exponent, 13/2, is beyond the order 5. The
  // ramification 2 is the common denominator of the exponents.
  auto e = puiseux_series(pool, f("sqrt", f("sin", x)), x, n(0), 5);
  ASSERT_TRUE(e) << e.error().message();
  EXPECT_EQ(e->ramification, 2u);
  ASSERT_EQ(e->terms.size(), 3u);
  EXPECT_EQ(e->terms[0].first, r(1, 2));
  EXPECT_EQ(e->terms[1].first, r(5, 2));
  EXPECT_EQ(e->terms[1].second, q(-1, 12));
  EXPECT_EQ(e->terms[2].first, r(9, 2));
  EXPECT_EQ(e->terms[2].second, q(1, 1440));
  EXPECT_TRUE(e->power_check_passed);
  EXPECT_EQ(e->rungs, 4u);
  EXPECT_GE(e->conclusive_rungs, 1u);
  EXPECT_FALSE(series_node_ceiling());
}

TEST_F(PuiseuxTest, CubeRootAndLaurent) {
  // The factor x^(1/3) multiplies a series in x², so exponents rise in steps of 2: 1/3, 7/3, 13/3.
  // The next, 19/3, exceeds the order 5.
  auto e = puiseux_series(pool, pow(pool, f("sin", x), q(1, 3)), x, n(0), 5);
  ASSERT_TRUE(e) << e.error().message();
  EXPECT_EQ(e->ramification, 3u);
  ASSERT_EQ(e->terms.size(), 3u);
  EXPECT_EQ(e->terms[0].first, r(1, 3));
  EXPECT_EQ(e->terms[1].first, r(7, 3));
  EXPECT_EQ(e->terms[2].first, r(13, 3));
  // x^(-1)·sin(x) = 1 − x²/6 to order 3, an integer expansion: no power check.
  auto l = puiseux_series(pool, mul(pool, {pow(pool, x, n(-1)), f("sin", x)}), x, n(0), 3);
  ASSERT_TRUE(l) << l.error().message();
  EXPECT_EQ(l->ramification, 1u);
  EXPECT_FALSE(l->power_check_passed);
  ASSERT_EQ(l->terms.size(), 2u);
  EXPECT_EQ(l->terms[1].second, q(-1, 6));
}

TEST_F(PuiseuxTest, Refusals) {
  struct Case {
    ExprId e;
    std::string code;
  };
  // A logarithm and an essential singularity have no expansion in fractional powers, and a float
  // exponent is refused as well, although it has an exact rational value. The zero expression has
  // a code of its own.
  const Case cases[] = {
      {f("log", x), "E-SERIES-005"},
      {mul(pool, {f("sqrt", x), f("log", x)}), "E-SERIES-005"},
      {f("exp", pow(pool, x, n(-1))), "E-SERIES-005"},
      {pow(pool, x, float_from_f64(pool, 53, 1.0 / 3.0)), "E-SERIES-005"},
      {n(0), "E-SERIES-006"},
  };
  for (const Case& c : cases) {
    auto e = puiseux_series(pool, c.e, x, n(0), 3);
    ASSERT_FALSE(e) << fmt_expr(pool, c.e);
    EXPECT_EQ(e.error().code(), c.code) << fmt_expr(pool, c.e) << ": " << e.error().message();
  }
  auto zero_order = puiseux_series(pool, x, x, n(0), 0);
  ASSERT_FALSE(zero_order);
  EXPECT_EQ(zero_order.error().message(), "puiseux order must be >= 1 (exclusive truncation exponent in h)");
  // A symbolic point cannot be measured.
  const ExprId a = pool.intern_symbol("a", Domain::Real, true);
  auto sym = puiseux_series(pool, f("sqrt", x), x, a, 2);
  ASSERT_FALSE(sym);
  EXPECT_EQ(sym.error(), PuiseuxError::withheld(WithheldReason::NothingMeasured));
  request_cancel();
  auto c = puiseux_series(pool, f("sqrt", f("sin", x)), x, n(0), 5);
  // Cancellation is shared state, so it is cleared before the assertions: a failing ASSERT returns
  // from the test at once and would leave later tests cancelled.
  clear_cancel();
  ASSERT_FALSE(c);
  ASSERT_NE(c.error().budget_stop(), nullptr);
}

TEST_F(PuiseuxTest, ConstantAndHighPower) {
  auto one = puiseux_series(pool, n(1), x, n(0), 1);
  ASSERT_TRUE(one) << one.error().message();
  EXPECT_EQ(one->conclusive_rungs, 1u);
  EXPECT_EQ(one->worst_margin, 0);
  // The only term lies beyond the order, so the expansion succeeds with no terms, unlike the zero
  // expression, which is refused. The margin of about 5 equals the gap 10 − 5.
  auto ten = puiseux_series(pool, pow(pool, x, n(10)), x, n(0), 5);
  ASSERT_TRUE(ten) << ten.error().message();
  EXPECT_TRUE(ten->terms.empty());
  EXPECT_NEAR(ten->worst_margin, 5, 0.5);
}

TEST(PuiseuxSamples, DedupNearEqualComparesWithTheLastKeptValue) {
  const double e = std::ldexp(1.0, -52), nan = std::nan("");
  struct Case {
    std::vector<double> in, out;
  };
  // In the second row 2e-16 is dropped against 0, then 4e-16 is measured against the kept 0 and
  // stays; measured against its dropped neighbour it would vanish too. A gap of exactly 2^-52
  // still counts as near, and equal values that are not adjacent both stay.
  const Case cases[] = {{{0.0, e}, {0.0}},
                        {{0.0, 2e-16, 4e-16}, {0.0, 4e-16}},
                        {{1.0, 1.0 + e, 1.0 + 2 * e}, {1.0, 1.0 + 2 * e}},
                        {{3.0, 3.0, 3.0}, {3.0}},
                        {{1.0, 2.0, 1.0}, {1.0, 2.0, 1.0}},
                        {{5.0}, {5.0}},
                        {{}, {}}};
  for (const Case& c : cases) {
    std::vector<double> v = c.in;
    puiseux::dedup_near_equal(v);
    EXPECT_EQ(v, c.out);
  }
  std::vector<double> with_nan{1.0, nan, nan};
  puiseux::dedup_near_equal(with_nan);
  // Only the size is compared, because NaN differs from itself and a vector comparison would fail
  // even on the right result.
  EXPECT_EQ(with_nan.size(), 3u);
}

}  // namespace
}  // namespace talvoro::puiseux_test
