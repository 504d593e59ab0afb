// Elliptic curves over Q: the group law against its axioms and the curve equation, point
// orders against repeated addition, and Miller's line functions against the pole order at
// infinity (a sloped line has a pole of order 3 at O, a vertical one of order 2, so the function
// of Σ mᵢ·(Pᵢ) − (Σ mᵢ)·(O) has Σ mᵢ = 3·(sloped above − below) + 2·(vertical above − below)).
#include <gtest/gtest.h>

#include <algorithm>

#include "algebraic/elliptic_curve.hpp"
#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"

namespace talvoro::algebraic_elliptic_test {

namespace {

EllipticPoint ell_pt(std::int64_t x, std::int64_t y) {
  return EllipticAffine{BigRat::from_i64(x), BigRat::from_i64(y)};
}

BigRat ell_q(std::int64_t v) { return BigRat::from_i64(v); }

std::int64_t ell_pole_order(const LineFunction& f) {
  auto weight = [](const std::vector<EllipticLine>& ls) {
    std::int64_t w = 0;
    for (const auto& l : ls) w += l.second ? 3 : 2;
    return w;
  };
  return weight(f.numerator) - weight(f.denominator);
}

}  // namespace

TEST(AlgebraicElliptic, GroupLawAxiomsOnTheCurve) {
  // y² = x³ + 17 has the rational points below; sums stay on the curve, the law is
  // commutative and associative, O is neutral and P + (−P) = O.
  const BigRat a = ell_q(0), b = ell_q(17);
  const std::vector<EllipticPoint> pts = {ell_pt(-2, 3), ell_pt(-1, 4), ell_pt(2, 5), ell_pt(4, 9), ell_pt(8, 23),
                                          std::nullopt};
  for (const auto& p : pts) ASSERT_TRUE(ec_contains_point(a, b, p));
  for (const auto& p : pts) {
    EXPECT_EQ(ec_add(a, p, std::nullopt), p);
    EXPECT_EQ(ec_add(a, std::nullopt, p), p);
    EXPECT_EQ(ec_add(a, p, ec_negate(p)), std::nullopt);
    for (const auto& q : pts) {
      const EllipticPoint s = ec_add(a, p, q);
      EXPECT_TRUE(ec_contains_point(a, b, s));
      EXPECT_EQ(s, ec_add(a, q, p));
      for (const auto& r : {pts[0], pts[2], pts[4]})
        EXPECT_EQ(ec_add(a, s, r), ec_add(a, p, ec_add(a, q, r)));
    }
  }
  EXPECT_EQ(ec_discriminant(ell_q(0), ell_q(0)), ell_q(0));
  EXPECT_EQ(ec_discriminant(ell_q(-1), ell_q(0)), ell_q(64));
}

TEST(AlgebraicElliptic, ScalarMultiplesAndOrders) {
  const BigRat a = ell_q(0);
  // y² = x³ + 1: (2, 3) of order 6, (0, 1) of order 3, (−1, 0) of order 2; on y² = x³ − 2 the
  // point (3, 5) has infinite order.
  struct Row {
    EllipticPoint p;
    std::optional<std::uint32_t> order;
  };
  const Row rows[] = {{ell_pt(2, 3), 6}, {ell_pt(0, 1), 3}, {ell_pt(-1, 0), 2}, {std::nullopt, 1},
                      {ell_pt(3, 5), std::nullopt}};
  for (const Row& r : rows) {
    EXPECT_EQ(ec_point_order(a, r.p), r.order);
    EllipticPoint acc;  // n·P by repeated addition
    for (std::uint64_t n = 0; n <= 13; ++n) {
      EXPECT_EQ(ec_mul(a, n, r.p), acc) << n;
      if (r.order && n > 0) EXPECT_EQ(!acc.has_value(), n % *r.order == 0) << n;
      acc = ec_add(a, acc, r.p);
    }
  }
  EXPECT_TRUE(ec_contains_point(a, ell_q(-2), ec_mul(a, 5, ell_pt(3, 5))));
  // Models with fractional coefficients: y² = x³ + 1/64 and y² = x³ − x/16 + 0 are
  // y² = x³ + 1 and y² = x³ − x scaled by (x, y) ↦ (x/4, y/8); orders are kept (counted by
  // repeated addition), so the integrality test must read coordinates on the integral model.
  const EllipticPoint half{EllipticAffine{BigRat::from_i64(1, 2), BigRat::from_i64(3, 8)}};
  EXPECT_TRUE(ec_contains_point(a, BigRat::from_i64(1, 64), half));
  EXPECT_EQ(ec_point_order(a, half), std::optional<std::uint32_t>(6));
  const BigRat a16 = BigRat::from_i64(-1, 16);
  const EllipticPoint quarter{EllipticAffine{BigRat::from_i64(1, 4), BigRat::from_i64(0)}};
  EXPECT_EQ(ec_point_order(a16, quarter), std::optional<std::uint32_t>(2));
  // A point of infinite order with coordinates of thousands of digits (60·(3, 5)): its
  // x-denominator already rules out finite order.
  const EllipticPoint far = ec_mul(a, 60, ell_pt(3, 5));
  ASSERT_TRUE(far && ec_contains_point(a, ell_q(-2), far));
  EXPECT_GT(mpz_sizeinbase(mpq_denref(far->x.get()), 10), 1000u);
  EXPECT_EQ(ec_point_order(a, far), std::nullopt);
  // A large count: 6·k·P = O for the 6-torsion point.
  EXPECT_EQ(ec_mul(a, 6ULL * 1000003ULL, ell_pt(2, 3)), std::nullopt);
}

TEST(AlgebraicElliptic, MillerLineFunctions) {
  const BigRat a = ell_q(0);
  const EllipticPoint P = ell_pt(-2, 3), Q = ell_pt(2, 5);  // on y² = x³ + 17
  const EllipticPoint PQ = ec_add(a, P, Q);
  auto f = ec_principal_function(a, {{P, 1}, {Q, 1}, {PQ, -1}});
  ASSERT_TRUE(f);
  ASSERT_EQ(f->numerator.size(), 1u);
  ASSERT_EQ(f->denominator.size(), 1u);
  // The chord through P and Q over the vertical line at P + Q.
  const BigRat lambda = BigRat::from_i64(1, 2);
  EXPECT_EQ(f->numerator[0], (EllipticLine{lambda, BigRat::from_i64(4)}));
  EXPECT_EQ(f->denominator[0], (EllipticLine{PQ->x, std::nullopt}));

  auto empty = ec_principal_function(a, {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->numerator.empty() && empty->denominator.empty());
  auto inverse = ec_principal_function(a, {{P, 1}, {P, -1}});
  ASSERT_TRUE(inverse);
  EXPECT_TRUE(inverse->numerator.empty() && inverse->denominator.empty());
  EXPECT_FALSE(ec_principal_function(a, {{P, 2}}));  // 2·P ≠ O: not principal

  // Torsion points of y² = x³ + 1: the function of n·(P) − n·(O) has a pole of order n at O.
  for (auto [p, n] : {std::pair{ell_pt(2, 3), 6}, std::pair{ell_pt(0, 1), 3}, std::pair{ell_pt(-1, 0), 2}}) {
    auto g = ec_principal_function(a, {{p, n}});
    ASSERT_TRUE(g) << n;
    EXPECT_EQ(ell_pole_order(*g), n);
    EXPECT_FALSE(ec_principal_function(a, {{p, n - 1}}));
    auto h = ec_principal_function(a, {{p, 2 * n}, {ec_negate(p), n}});
    ASSERT_TRUE(h);
    EXPECT_EQ(ell_pole_order(*h), 3 * n);  // 2n·(P) + n·(−P) − 3n·(O)
  }
  // Past a total multiplicity of 2^16 nothing is built.
  EXPECT_FALSE(ec_principal_function(a, {{ell_pt(2, 3), 6 * 10923}, {ell_pt(2, 3), -6}}));
}

TEST(AlgebraicElliptic, MillerAdditionsStopOnTheBudgetAndOnCancellation) {
  const BigRat a = ell_q(0);
  const EllipticPoint P = ell_pt(2, 3);  // order 6 on y² = x³ + 1
  // 6·10922 additions, just under the ceiling: principal, with a pole of that order at O.
  auto big = ec_principal_function(a, {{P, 6 * 10922}});
  ASSERT_TRUE(big);
  EXPECT_EQ(ell_pole_order(*big), 6 * 10922);
  budget_push(Budget{.max_steps = 50});
  EXPECT_FALSE(ec_principal_function(a, {{P, 6 * 10922}}));
  budget_pop();
  request_cancel();
  EXPECT_FALSE(ec_principal_function(a, {{P, 6}}));
  clear_cancel();
  EXPECT_TRUE(ec_principal_function(a, {{P, 6}}));
}

TEST(AlgebraicElliptic, CancelCommonLines) {
  const EllipticLine v1{ell_q(1), std::nullopt}, v2{ell_q(2), std::nullopt}, s1{ell_q(1), ell_q(0)};
  LineFunction f{{v1, s1, v1}, {v1, v2}};
  cancel_common_lines(f);
  EXPECT_EQ(f.numerator, (std::vector<EllipticLine>{s1, v1}));
  EXPECT_EQ(f.denominator, (std::vector<EllipticLine>{v2}));
  // A vertical line never equals a sloped one with the same first value.
  LineFunction g{{s1}, {v1}};
  cancel_common_lines(g);
  EXPECT_EQ(g.numerator.size(), 1u);
  EXPECT_EQ(g.denominator.size(), 1u);
  // Against the definition (each numerator line, front to back, removes the first equal
  // denominator line) on lists drawn from a few lines with many repeats.
  const EllipticLine pool_lines[] = {v1, v2, s1, {ell_q(1), ell_q(1)}, {ell_q(2), ell_q(0)}};
  std::uint64_t seed = 12345;
  auto next = [&seed] { return (seed = seed * 6364136223846793005ULL + 1442695040888963407ULL) >> 33; };
  for (int round = 0; round < 200; ++round) {
    LineFunction h;
    for (std::uint64_t i = 0, m = next() % 12; i < m; ++i) h.numerator.push_back(pool_lines[next() % 5]);
    for (std::uint64_t i = 0, m = next() % 12; i < m; ++i) h.denominator.push_back(pool_lines[next() % 5]);
    LineFunction want = h;
    for (std::size_t i = 0; i < want.numerator.size();) {
      auto it = std::find(want.denominator.begin(), want.denominator.end(), want.numerator[i]);
      if (it == want.denominator.end()) {
        ++i;
        continue;
      }
      want.denominator.erase(it);
      want.numerator.erase(want.numerator.begin() + static_cast<std::ptrdiff_t>(i));
    }
    cancel_common_lines(h);
    EXPECT_EQ(h.numerator, want.numerator) << round;
    EXPECT_EQ(h.denominator, want.denominator) << round;
  }
}

TEST(AlgebraicElliptic, IsZeroConstant) {
  ExprPool pool;
  EXPECT_TRUE(is_zero_constant(expr_from_i64(pool, 0), pool));
  EXPECT_FALSE(is_zero_constant(expr_from_i64(pool, 1), pool));
  EXPECT_FALSE(is_zero_constant(rational_to_expr(pool, BigRat::from_i64(1, 3)), pool));
  EXPECT_FALSE(is_zero_constant(pool.intern_symbol("x", Domain::Real, true), pool));
}

}  // namespace talvoro::algebraic_elliptic_test
