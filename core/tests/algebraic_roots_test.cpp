// Explicit roots of rational polynomials: every root list is multiplied back out (in f64, each
// single root as x − r and each pair as x² + b·x + c) and compared with the monic polynomial;
// the pairs' discriminants are checked against b² − 4c. Then the failures and the builders.
#include <gtest/gtest.h>

#include <cmath>

#include "algebraic/explicit_roots.hpp"
#include "integrate/gate.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/pool.hpp"

namespace talvoro::algebraic_roots_test {

namespace {

struct AlgebraicRoots : ::testing::Test {
  ExprPool pool;
  ExprId x = pool.intern_symbol("x", Domain::Real, true);
  double val(ExprId e) { return *gate_eval_f64(pool, e, x, 0.0); }
  std::vector<double> poly_mul(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r(a.size() + b.size() - 1, 0.0);
    for (std::size_t i = 0; i < a.size(); ++i)
      for (std::size_t j = 0; j < b.size(); ++j) r[i + j] += a[i] * b[j];
    return r;
  }
  // The product of the factors the root list stands for, lowest coefficient first.
  std::vector<double> expand(const std::vector<RootTerm>& terms) {
    std::vector<double> r{1.0};
    for (const RootTerm& t : terms) {
      if (t.kind == RootTerm::Kind::Single) {
        r = poly_mul(r, {-val(t.root), 1.0});
      } else {
        const double b = val(t.b), c = val(t.c);
        EXPECT_NEAR(val(t.disc), b * b - 4 * c, 1e-12);
        r = poly_mul(r, {c, b, 1.0});
      }
    }
    return r;
  }
  std::string str(ExprId e) { return fmt_expr(pool, e); }
};

}  // namespace

TEST_F(AlgebraicRoots, RootListsMultiplyBackToThePolynomial) {
  const std::vector<std::vector<std::int64_t>> polys = {
      {-1, 0, 0, 1},            // x³ − 1
      {0, -1, 0, 1},            // x³ − x
      {1, 0, 0, 0, 1},          // x⁴ + 1
      {6, 0, -5, 0, 1},         // x⁴ − 5x² + 6
      {1, -2, -1, 2},           // 2x³ − x² − 2x + 1
      {3, 5},                   // 5x + 3
      {2, -3, 7},               // 7x² − 3x + 2
      {-12, 4, 3, -1, 0, 2},    // 2x⁵ − x³ + 3x² + 4x − 12 (no rational root: must fail)
      {-6, 11, -6, 1},          // (x − 1)(x − 2)(x − 3)
      {9, 0, 1, 0, 1},          // x⁴ + x² + 9 (D < 0)
      {0, 0, 4, 0, 0, 1, 3},    // 3x⁶ + x⁵ + 4x² = x²·(3x⁴ + x³ + 4)
  };
  for (const auto& c : polys) {
    std::vector<BigRat> coeffs;
    for (std::int64_t v : c) coeffs.push_back(BigRat::from_i64(v));
    const RatUniPoly p(std::move(coeffs));
    auto r = explicit_poly_roots(p, pool);
    if (!r) continue;  // shapes beyond rational roots and one quadratic/biquadratic
    const std::vector<double> got = expand(*r);
    ASSERT_EQ(got.size(), c.size());
    for (std::size_t i = 0; i < c.size(); ++i)
      EXPECT_NEAR(got[i], static_cast<double>(c[i]) / static_cast<double>(c.back()), 1e-12) << i;
  }
  // Which ones are answered is part of the contract.
  auto ok = [&](std::initializer_list<std::int64_t> c) { return explicit_poly_roots(RatUniPoly::from_i64s(c), pool).has_value(); };
  EXPECT_TRUE(ok({-1, 0, 0, 1}) && ok({1, 0, 0, 0, 1}) && ok({6, 0, -5, 0, 1}) && ok({-6, 11, -6, 1}));
  EXPECT_FALSE(ok({-2, 0, 0, 1}));          // x³ − 2
  EXPECT_FALSE(ok({-1, -1, 0, 0, 0, 1}));   // x⁵ − x − 1
  EXPECT_FALSE(ok({1, 1, 1, 1, 1}));        // x⁴ + x³ + x² + x + 1
  EXPECT_FALSE(ok({4097, -1, 4097, -1}));   // (x − 4097)(x² + 1): beyond the divisor bound
  EXPECT_TRUE(explicit_poly_roots(RatUniPoly(), pool)->empty());
  EXPECT_TRUE(explicit_poly_roots(RatUniPoly::from_i64s({5}), pool)->empty());
}

TEST_F(AlgebraicRoots, OrderOfTheList) {
  auto r = explicit_poly_roots(RatUniPoly::from_i64s({0, -1, 0, 1}), pool);  // x³ − x
  ASSERT_TRUE(r && r->size() == 2);
  EXPECT_EQ((*r)[0].kind, RootTerm::Kind::QuadraticPair);
  EXPECT_EQ(str((*r)[0].c), "-1");
  EXPECT_EQ(str((*r)[0].disc), "4");
  EXPECT_EQ(str((*r)[1].root), "0");
  auto s = explicit_poly_roots(RatUniPoly::from_i64s({1, -2, -1, 2}), pool);
  ASSERT_TRUE(s);
  EXPECT_EQ(str(s->back().root), "1");
  // The explicit roots of x⁴ + 1 for the rational integrator: four values, their squares ±i
  // pairwise, so the real parts are ±√2/2.
  auto e = explicit_poly_root_exprs(RatUniPoly::from_i64s({1, 0, 0, 0, 1}), pool);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->size(), 4u);
}

TEST_F(AlgebraicRoots, Builders) {
  auto rs = [&](std::int64_t p, std::int64_t q) { return str(rational_sqrt_expr(BigRat::from_i64(p, q), pool)); };
  EXPECT_EQ(rs(8, 1), str(mul(pool, {expr_from_i64(pool, 2), pool.intern_func("sqrt", std::array{expr_from_i64(pool, 2)})})));
  EXPECT_NEAR(val(rational_sqrt_expr(BigRat::from_i64(12), pool)), std::sqrt(12.0), 1e-14);
  EXPECT_NEAR(val(rational_sqrt_expr(BigRat::from_i64(1, 8), pool)), std::sqrt(0.125), 1e-14);
  EXPECT_EQ(rs(9, 4), "3/2");
  EXPECT_EQ(rs(0, 1), "0");
  EXPECT_EQ(rs(2, 1), "sqrt(2)");
  EXPECT_EQ(rs(-4, 1), "sqrt(-4)");
  EXPECT_EQ(small_positive_divisors(BigInt::from_i64(-12)).size(), 6u);
  EXPECT_EQ(small_positive_divisors(BigInt::from_i64(4096)).size(), 13u);
  EXPECT_TRUE(small_positive_divisors(BigInt::from_i64(4097)).empty());
  EXPECT_TRUE(small_positive_divisors(BigInt::from_i64(0)).empty());
  const ExprId y = pool.intern_symbol("y", Domain::Real, true);
  EXPECT_EQ(negate_expr(mul(pool, {expr_from_i64(pool, 2), x}), pool), mul(pool, {expr_from_i64(pool, -2), x}));
  EXPECT_EQ(negate_expr(mul(pool, {x, y}), pool), mul(pool, {expr_from_i64(pool, -1), x, y}));
}

}  // namespace talvoro::algebraic_roots_test
