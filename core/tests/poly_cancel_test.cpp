// Cancellation of expressions to lowest terms, and the polynomials over a parameter field.
#include <gtest/gtest.h>

#include <string>

#include "budget/budget.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/pool.hpp"
#include "poly/cancel_expr.hpp"
#include "poly/param_poly.hpp"

namespace talvoro::poly_cancel_test {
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

TEST_F(CancelTest, PowersOfFractionsStayInLowestTerms) {
  // ((x + y)/(2 − x))^3 and its inverse power: numerator and denominator powers, with the
  // denominator's greatest term made positive, equal to the product of three factors cancelled.
  const ExprId f = mul(pool, {add(pool, {x, y}), inv(add(pool, {n(2), mul(pool, {n(-1), x})}))});
  for (long e : {3L, -3L}) {
    const ExprId direct = pow(pool, f, n(e));
    const ExprId base = e > 0 ? f : inv(f);
    const ExprId product = mul(pool, {base, base, base});
    auto a = cancel_num_den(pool, direct, {x, y});
    auto b = cancel_num_den(pool, product, {x, y});
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->first, b->first);
    EXPECT_EQ(a->second, b->second);
  }
  EXPECT_FALSE(cancel(pool, pow(pool, mul(pool, {x, n(0)}), n(-2)), {x}).has_value());
}

TEST_F(CancelTest, ExpansionSizeEstimateBoundsWithoutExpanding) {
  // (x + 1)^100000 has 100001 terms of up to 100000 bits: far above a gigabyte, estimated at once.
  EXPECT_GT(expansion_size_estimate(pool, pow(pool, add(pool, {x, n(1)}), n(100000))), 1e9);
  // (x + y + 1)^2 has at most 6 terms of small coefficients, each with two exponents; a
  // generator is one term.
  const double small = expansion_size_estimate(pool, pow(pool, add(pool, {x, y, n(1)}), n(2)));
  EXPECT_GT(small, 6 * (24.0 + 2 * 4.0) - 1);
  EXPECT_LT(small, 6 * 40.0);
  // A linear sum of 2000 symbols: 2000 terms of 2000 exponents each, 16 MB, though the sum itself
  // is small.
  IdList symbols;
  for (int i = 0; i < 2000; ++i) symbols.push_back(pool.intern_symbol("s" + std::to_string(i), Domain::Real, true));
  EXPECT_GT(expansion_size_estimate(pool, add(pool, symbols)), 2000.0 * 2000 * 4);
  EXPECT_LT(expansion_size_estimate(pool, pow(pool, pool.intern_func("sin", IdList{x}), n(1000000))), 1e6);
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
}  // namespace talvoro::poly_cancel_test

namespace talvoro::poly_cancel_test {
namespace {

class ParamPolyTest : public ::testing::Test {
 protected:
  ExprPool pool;
  ExprId s = pool.intern_symbol("s", Domain::Real, true);
  ExprId a = pool.intern_symbol("a", Domain::Real, true);
  ExprId b = pool.intern_symbol("b", Domain::Real, true);
  IdList params{a, b};
  // The coefficient of an expression in the parameters.
  RationalFunction rf(ExprId e) { return *expr_to_rational_function(pool, e, params); }
  ExprId n(long v) { return expr_from_i64(pool, v); }
};

TEST_F(ParamPolyTest, Structure) {
  const ParamUniPoly zeros{rf_zero(params), rf_zero(params)};
  EXPECT_EQ(param_poly_degree(zeros), -1);
  EXPECT_TRUE(param_poly_trim(zeros).empty());
  EXPECT_TRUE(param_poly_mul({}, {rf_one(params)}, params)->empty());
  EXPECT_TRUE(param_poly_monic({}, params)->empty());
  EXPECT_EQ(param_poly_divmod({rf_one(params)}, {rf_zero(params)}, params).error().kind(),
            ApartError::Kind::ZeroDenominator);
  // Lower degree than the divisor: empty quotient, the trimmed dividend as remainder.
  auto d = param_poly_divmod({rf(a), rf_zero(params)}, {rf(b), rf_one(params)}, params);
  ASSERT_TRUE(d.has_value());
  EXPECT_TRUE(d->quo.empty());
  EXPECT_EQ(d->rem.size(), 1u);
  EXPECT_EQ(param_poly_pow({}, 0, params)->size(), 1u);
  // 1 in powers of s + b with m = 2: [[], [1]].
  auto digits = factor_adic_expansion({rf_one(params)}, {rf(b), rf_one(params)}, 2, params);
  ASSERT_TRUE(digits.has_value());
  ASSERT_EQ(digits->size(), 2u);
  EXPECT_TRUE((*digits)[0].empty());
  EXPECT_EQ((*digits)[1].size(), 1u);
}

TEST_F(ParamPolyTest, ConversionsAndDivision) {
  const IdList gens{s, a, b};
  EXPECT_EQ(param_poly_from_multipoly(MultiPoly{gens, {}}, params)->size(), 1u);
  auto cube = param_poly_from_multipoly(*MultiPoly::from_expr(pool, pow(pool, s, n(3)), gens), params);
  ASSERT_TRUE(cube.has_value());
  EXPECT_EQ(cube->size(), 4u);
  EXPECT_EQ(param_poly_degree(*cube), 3);
  // [1/a, 0, 1] is a^-1 + s^2.
  const ParamUniPoly p{rf(pow(pool, a, n(-1))), rf_zero(params), rf_one(params)};
  EXPECT_EQ(param_poly_to_expr(p, s, pool), add(pool, {pow(pool, a, n(-1)), pow(pool, s, n(2))}));
  // (s² − a²) / (s − a) = s + a exactly; (s² + 1) / (s − a) leaves a remainder.
  const ParamUniPoly num{rf(mul(pool, {n(-1), pow(pool, a, n(2))})), rf_zero(params), rf_one(params)};
  const ParamUniPoly den{rf(mul(pool, {n(-1), a})), rf_one(params)};
  auto q = param_poly_exact_div(num, den, params);
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(param_poly_to_expr(*q, s, pool), param_poly_to_expr({rf(a), rf_one(params)}, s, pool));
  EXPECT_EQ(param_poly_exact_div({rf_one(params), rf_zero(params), rf_one(params)}, den, params).error().kind(),
            ApartError::Kind::FactorizationFailed);
}

TEST_F(ParamPolyTest, ARefusedProductIsTheBudgetErrorNotARefusalOfTheInput) {
  // (2^(2^24)·a + 1)(2^(2^24)·b + 1): a product of about 4 MB, whose peak (eight times that) a
  // byte budget of 16 MiB refuses; the operation answers with that budget error.
  BigInt big;
  mpz_ui_pow_ui(big.get(), 2, 1u << 24);
  const ExprId c = integer_to_expr(pool, big);
  const ParamUniPoly f{rf(add(pool, {mul(pool, {c, a}), n(1)}))};
  const ParamUniPoly g{rf(add(pool, {mul(pool, {c, b}), n(1)}))};
  RefusedAllocationScope refusals;
  budget_push(Budget{.max_bytes = std::uint64_t{16} << 20});
  const auto product = param_poly_mul(f, g, params);
  budget_pop();
  ASSERT_FALSE(product.has_value());
  ASSERT_EQ(product.error().kind(), ApartError::Kind::Budget);
  EXPECT_EQ(product.error().budget_error()->code(), "E-BUDGET-004");
}

}  // namespace
}  // namespace talvoro::poly_cancel_test
