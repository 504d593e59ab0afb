// Limits at +∞ through the limit engine and its Gruntz step, and the Gruntz rewriting pieces.
#include <gtest/gtest.h>

#include <cmath>

#include "budget/cancel.hpp"
#include "diff/diff.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/pool.hpp"
#include "limit/gruntz.hpp"
#include "limit/limit.hpp"
#include "numeric/eval_f64.hpp"
#include "simplify/engine.hpp"

namespace talvoro::gruntz_test {
namespace {

struct GruntzTest : ::testing::Test {
  ExprPool pool;
  ExprId x = pool.intern_symbol("x", Domain::Real, true);
  ExprId inf = pos_infinity(pool);
  ExprId n(long v) { return expr_from_i64(pool, v); }
  ExprId q(long p, long d) { return rational_to_expr(pool, BigRat::from_i64(p, d)); }
  ExprId f(const char* name, ExprId arg) { return pool.intern_func(name, std::span<const ExprId>(&arg, 1)); }
  ExprId neg(ExprId e) { return mul(pool, {n(-1), e}); }
  ExprId inv(ExprId e) { return pow(pool, e, n(-1)); }
  std::expected<ExprId, LimitError> at_inf(ExprId e) { return limit(e, x, inf, LimitDirection::TwoSided, pool); }
  double value(ExprId e) {
    auto v = eval_f64_opt(e, {}, pool);
    return v && *v ? **v : NAN;
  }
};

// Limits at +∞ whose values are known in closed form, typed from the classical examples.
TEST_F(GruntzTest, KnownLimits) {
  struct Case {
    ExprId e;
    double want;  // ±INFINITY for the infinities
  };
  const ExprId ex = f("exp", x);
  const Case cases[] = {
      // exp(x+1) − 2·exp(x) = (e − 2)·exp(x): the cofactor exp(1) decides the sign.
      {add(pool, {f("exp", add(pool, {x, n(1)})), mul(pool, {n(-2), ex})}), INFINITY},
      // exp(x)·(exp(1/x − exp(−x)) − exp(1/x)) → −1: the series in ω decides, not a split.
      {mul(pool, {ex, add(pool, {f("exp", add(pool, {inv(x), neg(f("exp", neg(x)))})), neg(f("exp", inv(x)))})}), -1},
      {add(pool, {f("exp", pow(pool, x, n(2))), ex}), INFINITY},
      {mul(pool, {x, inv(ex)}), 0},
      {mul(pool, {ex, inv(x)}), INFINITY},
      {mul(pool, {add(pool, {ex, x}), f("exp", neg(x))}), 1},
      {mul(pool, {ex, add(pool, {f("exp", inv(x)), n(-1)})}), INFINITY},
      {add(pool, {f("exp", add(pool, {x, f("exp", neg(x))})), neg(ex)}), 1},
      {mul(pool, {ex, inv(add(pool, {ex, n(1)}))}), 1},
      {pow(pool, add(pool, {n(1), inv(x)}), x), std::exp(1.0)},
      {mul(pool, {x, f("log", add(pool, {n(1), inv(x)}))}), 1},
      {neg(f("exp", x)), -INFINITY},
  };
  for (const Case& c : cases) {
    auto r = at_inf(c.e);
    ASSERT_TRUE(r) << fmt_expr(pool, c.e) << ": " << r.error().message();
    if (std::isinf(c.want)) {
      EXPECT_EQ(*r, c.want > 0 ? inf : neg_infinity(pool)) << fmt_expr(pool, c.e) << " gave " << fmt_expr(pool, *r);
    } else {
      EXPECT_NEAR(value(*r), c.want, 1e-12) << fmt_expr(pool, c.e) << " gave " << fmt_expr(pool, *r);
    }
  }
}

// Inputs that once gave a wrong value: each must now give the true one or no answer.
TEST_F(GruntzTest, NoWrongAnswers) {
  const ExprId ex = f("exp", x);
  const ExprId eex = f("exp", ex);
  // exp(exp(exp(x))) / exp(exp(exp(x − exp(−exp(x))))) → +∞: the cofactor of the outer candidate
  // must see the cofactor of the inner one (rewritten with powers only, the argument cancels
  // and the answer was 1).
  const ExprId inner = f("exp", f("exp", add(pool, {x, neg(f("exp", neg(ex)))})));
  const ExprId nested = mul(pool, {f("exp", eex), inv(f("exp", inner))});
  // sinh(x)/exp(x) → 1/2: sinh(x) hides exponential growth from the exponentials collected
  // (it was taken for a coefficient free of ω and the answer was 0).
  const ExprId sinh_ratio = mul(pool, {f("sinh", x), inv(ex)});
  // Both are decided: the expansion in ω holds the nested cofactors.
  for (ExprId e : {nested, sinh_ratio}) {
    auto r = at_inf(e);
    ASSERT_TRUE(r) << fmt_expr(pool, e);
    if (e == nested) EXPECT_EQ(*r, inf) << fmt_expr(pool, *r);
    else EXPECT_NEAR(value(*r), 0.5, 1e-12) << fmt_expr(pool, *r);
  }
  // sinh is written through exp before the comparison, so the procedure itself answers 1/2.
  const LimitOutcome sinh_outcome = gruntz_limit(pool, sinh_ratio, x);
  ASSERT_TRUE(std::holds_alternative<ExprId>(sinh_outcome));
  EXPECT_NEAR(value(std::get<ExprId>(sinh_outcome)), 0.5, 1e-12);
  // exp(1/s)·s^6 at 0+ → +∞: direct substitution saw 0^6 as a factor that only simplifies to 0
  // and answered 0·exp(1/0) = 0.
  const ExprId s = pool.intern_symbol("s", Domain::Positive, true);
  auto r = limit(mul(pool, {f("exp", inv(s)), pow(pool, s, n(6))}), s, n(0), LimitDirection::Plus, pool);
  if (r) {
    EXPECT_EQ(*r, inf) << fmt_expr(pool, *r);
  }
  // (3^x + 5^x)^(1/x) → 5: after x = 1/t, direct substitution met (3^(1/0) + 5^(1/0))^0 and the
  // simplifier's b^0 = 1 made it 1.
  auto p = at_inf(pow(pool, add(pool, {pow(pool, n(3), x), pow(pool, n(5), x)}), inv(x)));
  if (p) {
    EXPECT_NEAR(value(*p), 5.0, 1e-12) << fmt_expr(pool, *p);
  }
}

TEST_F(GruntzTest, UnknownSignNamesTheParameter) {
  const ExprId a = pool.intern_symbol("a", Domain::Real, true);
  auto r = at_inf(mul(pool, {a, f("exp", x)}));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<LimitError::NotComputable>()) << r.error().message();
  auto b = limit_blocker_snapshot();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->param, "a");
  const ExprId p = pool.intern_symbol("p", Domain::Positive, true);
  auto ok = at_inf(mul(pool, {p, f("exp", x)}));
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, inf);
}

TEST_F(GruntzTest, StopsAndDepth) {
  request_cancel();
  auto r = gruntz_limit(pool, f("exp", x), x);
  clear_cancel();
  ASSERT_TRUE(std::holds_alternative<LimitError>(r));
  EXPECT_TRUE(std::get<LimitError>(r).is<LimitError::RefinementDepth>());
  ASSERT_TRUE(limit_pending_budget_error());
  EXPECT_EQ(limit_pending_budget_error()->code(), "E-BUDGET-003");
  EXPECT_EQ(gruntz_depth(), 0u);
}

TEST_F(GruntzTest, RewriteMergesPowersOfPowersOnlySoundly) {
  const ExprId omega = f("exp", neg(x));
  const ExprId y = pool.intern_symbol("y", Domain::Real, true);
  const absl::flat_hash_map<ExprId, ExprId> none;
  // (y²)^(1/2) is |y|, not y: it stays a power of a power.
  const ExprId root = pool.intern(NodeKind::Pow, std::array<ExprId, 2>{pool.intern(NodeKind::Pow, std::array<ExprId, 2>{y, n(2)}), q(1, 2)});
  const ExprId r1 = gruntz_detail::rewrite_by_map(pool, root, none, omega);
  ASSERT_EQ(pool.kind(r1), NodeKind::Pow);
  EXPECT_NE(r1, pow(pool, y, n(1)));
  EXPECT_NE(r1, y);
  // (y^(1/2))^2 and (ω²)^(1/2) merge.
  const ExprId sq = pool.intern(NodeKind::Pow, std::array<ExprId, 2>{pool.intern(NodeKind::Pow, std::array<ExprId, 2>{y, q(1, 2)}), n(2)});
  EXPECT_EQ(gruntz_detail::rewrite_by_map(pool, sq, none, omega), y);
  const ExprId w = pool.intern(NodeKind::Pow, std::array<ExprId, 2>{pool.intern(NodeKind::Pow, std::array<ExprId, 2>{omega, n(2)}), q(1, 2)});
  EXPECT_EQ(gruntz_detail::rewrite_by_map(pool, w, none, omega), omega);
}

TEST_F(GruntzTest, SplitMonomialNeedsOmegaFreeCofactors) {
  const ExprId omega = f("exp", neg(x));
  auto m = gruntz_detail::split_monomial(pool, mul(pool, {n(3), pow(pool, omega, n(-2))}), omega);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->coeff, n(3));
  EXPECT_EQ(m->exponent, BigRat::from_i64(-2));
  // ω^(-1)·(1 + ω): the second factor depends on ω, so no monomial is claimed.
  EXPECT_FALSE(gruntz_detail::split_monomial(pool, mul(pool, {inv(omega), add(pool, {n(1), omega})}), omega));
}

}  // namespace
}  // namespace talvoro::gruntz_test
