// Cancellation of expressions to lowest terms, checked by display and by the normal form.
#include <gtest/gtest.h>

#include <string>

#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/pool.hpp"
#include "poly/cancel_expr.hpp"

namespace talvoro {
namespace {

class CancelTest : public ::testing::Test {
 protected:
  ExprPool pool;
  ExprId x = pool.intern_symbol("x", Domain::Real, true);
  ExprId y = pool.intern_symbol("y", Domain::Real, true);
  ExprId n(long v) { return expr_from_i64(pool, v); }
  ExprId inv(ExprId e) { return pow(pool, e, n(-1)); }
  std::string show(ExprId e) { return fmt_expr(pool, e); }
  std::string cancelled(ExprId e, IdList vars) {
    auto r = cancel(pool, e, vars);
    EXPECT_TRUE(r.has_value());
    return r ? show(*r) : std::string();
  }
};

TEST_F(CancelTest, LowestTerms) {
  // (x² − 1)/(x − 1) = x + 1
  const ExprId xm1 = add(pool, {x, n(-1)});
  const ExprId x2m1 = add(pool, {pow(pool, x, n(2)), n(-1)});
  EXPECT_EQ(cancel(pool, mul(pool, {x2m1, inv(xm1)}), {x}), cancel(pool, add(pool, {x, n(1)}), {x}));
  // x/x = 1 exactly.
  EXPECT_EQ(*cancel(pool, mul(pool, {x, inv(x)}), {x}), n(1));
  // 1/x + 1/(x + 1) = (2x + 1)·(x² + x)^-1
  const ExprId sum = add(pool, {inv(x), inv(add(pool, {x, n(1)}))});
  auto nd = cancel_num_den(pool, sum, {x});
  ASSERT_TRUE(nd.has_value());
  auto expect_num = MultiPoly::to_expr(*MultiPoly::from_expr(pool, add(pool, {mul(pool, {n(2), x}), n(1)}), {x}), pool);
  auto expect_den =
      MultiPoly::to_expr(*MultiPoly::from_expr(pool, add(pool, {pow(pool, x, n(2)), x}), {x}), pool);
  EXPECT_EQ(nd->first, expect_num);
  EXPECT_EQ(nd->second, expect_den);
  EXPECT_EQ(*cancel(pool, sum, {x}), mul(pool, {expect_num, inv(expect_den)}));
  // A polynomial comes back without a power node.
  const ExprId poly = add(pool, {pow(pool, x, n(2)), n(3)});
  EXPECT_EQ(pool.kind(*cancel(pool, poly, {x})), NodeKind::Add);
}

TEST_F(CancelTest, ZeroNumeratorIsTheIntegerZero) {
  // (x − x)/(y + 1): a zero numerator over a denominator in another generator stays 0/d in the
  // pair, and cancel gives the Integer 0.
  const ExprId zero_num = mul(pool, {add(pool, {x, mul(pool, {n(-1), x})}), inv(add(pool, {y, n(1)}))});
  EXPECT_EQ(*cancel(pool, zero_num, {x}), n(0));
}

TEST_F(CancelTest, GeneratorsAndErrors) {
  const ExprId s = pool.intern_func("sin", std::vector<ExprId>{x});
  EXPECT_EQ(*cancel(pool, mul(pool, {s, inv(s)}), {}), n(1));
  // x^(1/2) is a generator unrelated to x.
  const ExprId root = pow(pool, x, rational_to_expr(pool, BigRat::from_i64(1, 2)));
  auto r = rational_function_from_expr(pool, mul(pool, {root, x}), {x});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->second, (IdList{x, root}));
  // Empty variable list: symbols in walk order.
  auto g = rational_function_from_expr(pool, add(pool, {y, x}), {});
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->second.size(), 2u);
  // A float outside any generator fails; inside a function argument it does not.
  const ExprId half = float_from_f64(pool, 53, 0.5);
  EXPECT_EQ(cancel(pool, mul(pool, {half, x}), {x}).error().kind(), ConversionError::Kind::NonIntegerCoefficient);
  EXPECT_TRUE(cancel(pool, pool.intern_func("sin", std::vector<ExprId>{half}), {x}).has_value());
  // Exponent 0 gives 1 even for a zero base; a zero base to a negative power fails.
  const ExprId zero_base = add(pool, {x, mul(pool, {n(-1), x})});
  EXPECT_EQ(*cancel(pool, pow(pool, zero_base, n(0)), {x}), n(1));
  EXPECT_EQ(cancel(pool, pow(pool, zero_base, n(-2)), {x}).error().kind(), ConversionError::Kind::DenominatorIsZero);
  // Exponent magnitudes from 2^32 on are too large.
  EXPECT_EQ(cancel(pool, pow(pool, x, expr_from_i64(pool, 4294967296LL)), {x}).error().kind(),
            ConversionError::Kind::DegreeTooLarge);
  // −1/2 converts to numerator −1 over 2.
  auto h = cancel_num_den(pool, rational_to_expr(pool, BigRat::from_i64(-1, 2)), {x});
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->first, n(-1));
  EXPECT_EQ(h->second, n(2));
}

}  // namespace
}  // namespace talvoro
