// Dense rational polynomials, rational functions over Q, their expression conversions, and the
// Gaussian-rational helpers of the residue.
#include <gmp.h>
#include <gtest/gtest.h>

#include <random>

#include "budget/budget.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/fatal.hpp"
#include "kernel/pool.hpp"
#include "poly/gauss.hpp"
#include "poly/rat_uni_poly.hpp"
#include "poly/ratfn.hpp"
#include "test_support.hpp"

namespace talvoro::poly_rational_test {
namespace {

using test_support::q;
// Exact arithmetic is checked from dense polynomials up to residues, each layer using the one
// below. Two short builders make polynomials from rational or integer coefficients, lowest degree
// first, so {-1, 0, 1} is x^2 − 1. Small cases compare with results worked by hand, while larger
// random ones are checked through identities such as a = q·b + r. Failure takes two forms:
// breaking a precondition, such as a zero divisor, throws FatalAssertion, while input that cannot
// be handled gives an empty result. The tests pin down which form each function uses.
RatUniPoly P(std::initializer_list<BigRat> c) { return RatUniPoly(std::vector<BigRat>(c)); }
RatUniPoly I(std::initializer_list<std::int64_t> c) { return RatUniPoly::from_i64s(c); }

TEST(RatUniPoly, Arithmetic) {
  // Results carry no zeros at the high end, so a sum that cancels is the empty polynomial and not
  // {0, 0}.
  EXPECT_TRUE(qpoly_add(I({1, 2}), I({-1, -2})).empty());
  EXPECT_TRUE(qpoly_add(I({0, 0}), RatUniPoly()).empty());
  EXPECT_TRUE(qpoly_mul(I({0}), I({1, 1})).empty());
  EXPECT_TRUE(qpoly_scale(I({1, 2}), q(0)).empty());
  EXPECT_EQ(qpoly_scale(I({1, 0, 0}), q(2)), I({2}));
  // x^2 + 1 = (x − 1)(x + 1) + 2. The quotient is named qq because q is already the helper that
  // builds rationals.
  auto [qq, r] = qpoly_divrem(I({1, 0, 1}), I({1, 1}));
  EXPECT_EQ(qq, I({-1, 1}));
  EXPECT_EQ(r, I({2}));
  auto d2 = qpoly_divrem(I({1, 2}), I({0, 0, 1}));
  EXPECT_TRUE(d2.quo.empty());
  EXPECT_EQ(d2.rem, I({1, 2}));
  auto d3 = qpoly_divrem(RatUniPoly(), I({3}));
  EXPECT_TRUE(d3.quo.empty() && d3.rem.empty());
  EXPECT_EQ(qpoly_divrem(I({2, 4}), I({5})).quo, P({q(2, 5), q(4, 5)}));
  // {0, 0} is the zero polynomial despite its two coefficients, so the check for a zero divisor
  // has to look past the length.
  EXPECT_THROW(qpoly_divrem(I({1}), I({0, 0})), FatalAssertion);
  EXPECT_EQ(qpoly_monic(I({2, 4, 0})), P({q(1, 2), q(1)}));
  EXPECT_TRUE(qpoly_monic(I({0, 0})).empty());
  EXPECT_TRUE(qpoly_eq(I({1, 0}), I({1})));
  EXPECT_TRUE(qpoly_eq(RatUniPoly(), I({0, 0})));
  // Indices outside the polynomial, negative ones included, read as 0, so callers can run past
  // either end.
  EXPECT_EQ(qpoly_coeff(I({1, 2}), -1), q(0));
  EXPECT_EQ(qpoly_coeff(I({1, 2}), 2), q(0));
  EXPECT_EQ(qpoly_eval(I({1, 2, 3}).span(), q(2)), q(17));
  EXPECT_EQ(qpoly_eval(RatUniPoly().span(), q(2)), q(0));
  // The constant of integration is 0: 3 + x^2 becomes 3x + x^3/3.
  EXPECT_EQ(qpoly_antiderivative(I({3, 0, 1})), P({q(0), q(3), q(0), q(1, 3)}));
  EXPECT_EQ(qpoly_degree(I({0, 0})), -1);
  EXPECT_EQ(qpoly_degree(I({1, 0})), 0);
  // The gcd is made monic: x^2 − 1 and 2x + 2 share x + 1, and coprime inputs give 1.
  EXPECT_EQ(qpoly_gcd(I({-1, 0, 1}), I({2, 2})), I({1, 1}));
  EXPECT_EQ(qpoly_gcd(I({3}), I({1, 1})), I({1}));
}

TEST(RatUniPoly, CappedPower) {
  // The cap of 8192 applies to the degree of the result: x^8192 passes, while (x^2)^4097 would
  // have degree 8194 and is refused.
  EXPECT_TRUE(qpoly_pow_capped(I({0, 1}), 8192).has_value());
  EXPECT_FALSE(qpoly_pow_capped(I({0, 1}), 8193).has_value());
  EXPECT_FALSE(qpoly_pow_capped(I({0, 0, 1}), 4097).has_value());
  // A constant to the power 8193 is refused too, although its degree stays 0, so the exponent is
  // bounded on its own.
  EXPECT_FALSE(qpoly_pow_capped(I({5}), 8193).has_value());
  EXPECT_EQ(*qpoly_pow_capped(RatUniPoly(), 0), I({1}));
}

// The FLINT paths of products and divisions agree with the schoolbook ones on random operands:
// a = q·b + r with deg r < deg b, checked with schoolbook-sized pieces.
TEST(RatUniPoly, LargeOperandsDivideBack) {
  // A fixed seed repeats the same operands on each run, so a failure can be reproduced.
  std::mt19937 rng(7);
  std::uniform_int_distribution<long> c(-50, 50), d(1, 9);
  for (int t = 0; t < 20; ++t) {
    std::vector<BigRat> a, b;
    for (int i = 0; i < 40; ++i) a.push_back(q(c(rng), d(rng)));
    for (int i = 0; i < 15; ++i) b.push_back(q(c(rng), d(rng)));
    // The random coefficients may be zero; this added leading one, from 1 to 20, never is, so b
    // has degree exactly 15.
    b.push_back(q(1 + t));
    const RatUniPoly A(a), B(b);
    auto [qq, r] = qpoly_divrem(A, B);
    EXPECT_LT(qpoly_degree(r), qpoly_degree(B));
    EXPECT_TRUE(qpoly_eq(qpoly_add(qpoly_mul(qq, B), r), A));
    // Evaluate the product at a point: (A·B)(t) = A(t)·B(t).
    const BigRat x = q(3, 7);
    // Evaluating at 3/7 checks the product without relying on division, so matching errors in the
    // two operations cannot hide each other here.
    EXPECT_EQ(qpoly_eval(qpoly_mul(A, B).span(), x), qpoly_eval(A.span(), x) * qpoly_eval(B.span(), x));
  }
}

// The division in blocks with checkpoints gives the quotient and remainder of the single call,
// for divisors of every small degree with leading coefficients that are not 1 (the quotient's
// coefficients then grow with its degree), and a budget stops it.
TEST(RatUniPoly, DivisionInBlocksAgreesAndStops) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<long> c(-9, 9), d(1, 5);
  for (int nb : {1, 2, 3, 7, 33, 40}) {
    std::vector<BigRat> a, b;
    for (int i = 0; i < 300; ++i) a.push_back(q(c(rng), d(rng)));
    for (int i = 0; i < nb; ++i) b.push_back(q(c(rng), d(rng)));
    // The leading coefficient is never zero, for instance 3/2 for nb = 1 and 3/4 for nb = 3, so
    // the divisor's degree is exactly nb.
    b.push_back(q(3, 1 + nb % 4));
    const RatUniPoly A(a), B(b);
    const QPolyDivRem whole = qpoly_divrem(A, B);
    const std::optional<QPolyDivRem> blocks = qpoly_divrem_checked(A, B);
    ASSERT_TRUE(blocks);
    EXPECT_EQ(blocks->quo, whole.quo) << nb;
    EXPECT_EQ(blocks->rem, whole.rem) << nb;
  }
  // (x + 1)^4000 by 3x + 5: a few seconds in one call; a step limit stops it between blocks.
  std::vector<BigRat> a(4001);
  // One GMP integer is reused for the 4001 binomials; as a raw mpz_t it needs the explicit init
  // and clear around the loop.
  mpz_t binom;
  mpz_init(binom);
  for (unsigned long k = 0; k <= 4000; ++k) {
    mpz_bin_uiui(binom, 4000, k);
    // The coefficient of x^k is C(4000, k), stored as a rational with denominator 1.
    mpq_set_z(a[k].get(), binom);
  }
  mpz_clear(binom);
  Budget limit;
  limit.max_steps = 20;
  budget_push(limit);
  const std::optional<QPolyDivRem> stopped = qpoly_divrem_checked(RatUniPoly(a), I({5, 3}));
  budget_pop();
  EXPECT_FALSE(stopped);
}

TEST(RatFn, NormalForm) {
  // Zero has one form, 0/1, whatever its denominator was, so plain == works as a test of equal
  // value.
  EXPECT_EQ(ratfn_new(RatUniPoly(), I({1, 0, 0})), (RatFn{RatUniPoly(), I({1})}));
  EXPECT_EQ(ratfn_new(I({0, 0}), I({5})), (RatFn{RatUniPoly(), I({1})}));
  EXPECT_THROW(ratfn_new(I({1}), RatUniPoly()), FatalAssertion);
  EXPECT_THROW(ratfn_new(I({1}), I({0, 0})), FatalAssertion);
  // The denominator is checked even when the numerator is zero, so 0/0 does not turn into 0.
  EXPECT_THROW(ratfn_new(RatUniPoly(), RatUniPoly()), FatalAssertion);
  EXPECT_EQ(ratfn_new(I({2, 4}), I({6})), (RatFn{P({q(1, 3), q(2, 3)}), I({1})}));
  EXPECT_EQ(ratfn_new(I({-1, 0, 1}), I({-1, 1})), (RatFn{I({1, 1}), I({1})}));
  // The denominator is made monic by moving its leading coefficient into the numerator: 1/(−2x)
  // becomes (−1/2)/x.
  EXPECT_EQ(ratfn_new(I({1}), I({0, -2})), (RatFn{P({q(-1, 2)}), I({0, 1})}));
  EXPECT_EQ(ratfn_from_i64(0), (RatFn{RatUniPoly(), I({1})}));
  EXPECT_EQ(ratfn_from_i64(-7), (RatFn{I({-7}), I({1})}));
  EXPECT_EQ(ratfn_derivative(ratfn_from_i64(3)), ratfn_from_i64(0));
  EXPECT_EQ(ratfn_derivative(ratfn_new(I({0, 1}), I({1}))), ratfn_from_i64(1));
  EXPECT_EQ(ratfn_derivative(ratfn_new(I({1}), I({0, 1}))), (RatFn{I({-1}), I({0, 0, 1})}));
  EXPECT_EQ(ratfn_derivative(ratfn_new(I({1}), I({1, 0, 1}))), (RatFn{I({0, -2}), I({1, 0, 2, 0, 1})}));
  const RatFn a = ratfn_new(I({1, 3}), I({2, 0, 5}));
  EXPECT_TRUE(ratfn_is_zero(ratfn_add(a, ratfn_neg(a))));
  const RatFn inv_x = ratfn_new(I({1}), I({0, 1}));
  // Adding over a product of denominators would give 2x/x^2; the expected 2/x shows that sums are
  // reduced.
  EXPECT_EQ(ratfn_add(inv_x, inv_x), (RatFn{I({2}), I({0, 1})}));
  EXPECT_EQ(ratfn_div(ratfn_mul(a, inv_x), inv_x), a);
}

TEST(RatFn, ExpressionConversions) {
  ExprPool pool;
  const ExprId x = pool.intern_symbol("x", Domain::Real, true);
  const ExprId y = pool.intern_symbol("y", Domain::Real, true);
  auto n = [&](long v) { return expr_from_i64(pool, v); };
  auto r = expr_to_ratfn(pool, mul(pool, {x, pow(pool, add(pool, {pow(pool, x, n(2)), n(-1)}), n(-1))}), x);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->num, I({0, 1}));
  EXPECT_EQ(r->den, I({-1, 0, 1}));
  // Unlike ratfn_new, the conversion does not cancel: x·x^-1 stays x/x.
  auto xx = expr_to_ratfn(pool, mul(pool, {x, pow(pool, x, n(-1))}), x);
  EXPECT_EQ(xx->num, I({0, 1}));
  EXPECT_EQ(xx->den, I({0, 1}));
  EXPECT_FALSE(expr_to_ratfn(pool, pow(pool, y, n(2)), x).has_value());
  EXPECT_FALSE(expr_to_ratfn(pool, float_from_f64(pool, 53, 0.5), x).has_value());
  BigInt big;
  mpz_ui_pow_ui(big.get(), 2, 100);
  // An integer past 64 bits is a constant like any other: 2¹⁰⁰/1.
  auto huge = expr_to_ratfn(pool, integer_to_expr(pool, big), x);
  ASSERT_TRUE(huge.has_value());
  EXPECT_EQ(huge->num, P({BigRat(big, BigInt(1))}));
  EXPECT_EQ(huge->den, I({1}));
  EXPECT_TRUE(expr_to_ratfn(pool, rational_to_expr(pool, BigRat(big, BigInt(3))), x).has_value());
  // Fractional powers of x, a zero base to a negative power, and a result of degree 15000 all come
  // back empty instead of throwing.
  EXPECT_FALSE(expr_to_ratfn(pool, pow(pool, x, rational_to_expr(pool, q(1, 2))), x).has_value());
  EXPECT_FALSE(expr_to_ratfn(pool, pow(pool, n(0), n(-1)), x).has_value());
  EXPECT_FALSE(expr_to_ratfn(pool, pow(pool, add(pool, {pow(pool, x, n(3)), n(1)}), n(5000)), x).has_value());

  // expr_to_qpoly and qpoly_to_expr.
  const ExprId p = add(pool, {pow(pool, x, n(3)), mul(pool, {rational_to_expr(pool, q(-1, 2)), x}), n(7)});
  EXPECT_EQ(*expr_to_qpoly(pool, p, x), P({q(7), q(-1, 2), q(0), q(1)}));
  EXPECT_FALSE(expr_to_qpoly(pool, mul(pool, {n(3), x, y}), x).has_value());
  // x(x + 1) and (x + 1)^2 are polynomials, but expr_to_qpoly takes only sums of monomials and
  // refuses both. A power of constants is evaluated, so 2^3·x gives 8x.
  EXPECT_FALSE(expr_to_qpoly(pool, mul(pool, {x, add(pool, {x, n(1)})}), x).has_value());
  EXPECT_FALSE(expr_to_qpoly(pool, pow(pool, add(pool, {x, n(1)}), n(2)), x).has_value());
  EXPECT_EQ(*expr_to_qpoly(pool, mul(pool, {pow(pool, n(2), n(3)), x}), x), I({0, 8}));
  EXPECT_FALSE(expr_to_qpoly(pool, pow(pool, x, n(-1)), x).has_value());
  // Coefficient 1 and exponent 1 leave no product or power node, so the result is the very id of
  // x.
  EXPECT_EQ(qpoly_to_expr(pool, I({0, 1}), x), x);
  EXPECT_EQ(qpoly_to_expr(pool, RatUniPoly(), x), n(0));
  EXPECT_EQ(qpoly_to_expr(pool, P({q(1, 2), q(0), q(-1)}), x),
            add(pool, {rational_to_expr(pool, q(1, 2)), mul(pool, {n(-1), pow(pool, x, n(2))})}));
  // Degrees of factors add up, 3 + 1 = 4, while a power of a sum gives no answer.
  EXPECT_EQ(*poly_degree_in(pool, mul(pool, {pow(pool, x, n(3)), add(pool, {x, n(1)})}), x), 4u);
  EXPECT_FALSE(poly_degree_in(pool, pow(pool, add(pool, {x, n(1)}), n(2)), x).has_value());
}

TEST(Gauss, ArithmeticAndResidues) {
  const GaussianRational i{q(0), q(1)}, one{q(1), q(0)}, zero;
  EXPECT_FALSE(one.div(zero).has_value());
  const GaussianRational one_plus_i{q(1), q(1)}, one_minus_i{q(1), q(-1)};
  // (1 + i)/(1 − i) = (1 + i)^2/2 = i.
  EXPECT_EQ(*one_plus_i.div(one_minus_i), i);
  // A normalised zero keeps one zero coefficient here, whereas a zero RatUniPoly is empty. The
  // quotient of a division can still be empty, as the next check on 1 divided by x − i shows.
  EXPECT_EQ(gauss_poly_normalize({}), GaussPoly{zero});
  EXPECT_EQ(gauss_poly_normalize(GaussPoly{zero, zero}), GaussPoly{zero});
  EXPECT_EQ(gauss_poly_normalize(GaussPoly{one, zero}), GaussPoly{one});
  auto dr = gauss_poly_divrem(GaussPoly{one}, gauss_linear_factor(i));
  EXPECT_TRUE(dr.quo.empty());
  EXPECT_EQ(dr.rem, GaussPoly{one});
  // (x − 1/2)^3 (x^2 + 4): order 3 at 1/2, 1 at 2i, 0 at 1.
  RatUniPoly d = qpoly_mul(qpoly_pow(P({q(-1, 2), q(1)}), 3), I({4, 0, 1}));
  EXPECT_EQ(pole_order_at(d, {q(1, 2), q(0)}), 3u);
  EXPECT_EQ(pole_order_at(d, {q(0), q(2)}), 1u);
  EXPECT_EQ(pole_order_at(d, one), 0u);
  // Residue of 1/(x^2 + 1)^2 at i is −i/4.
  const GaussPoly den = gauss_poly_from_rat(I({1, 0, 2, 0, 1}));
  // With (x − i)^2 removed, what remains is (x + i)^-2. For order 2 the residue is its derivative
  // at i: −2/(2i)^3 = 1/(4i) = −i/4.
  EXPECT_EQ(*residue_at_gaussian_pole(GaussPoly{one}, den, i, 2), (GaussianRational{q(0), q(-1, 4)}));
  // Too small an order leaves a cofactor vanishing at the pole.
  EXPECT_FALSE(residue_at_gaussian_pole(GaussPoly{one}, den, i, 1).has_value());
  // The result has as many terms as the input: 1/(1 + x) gives 1 − x. A series with a zero
  // constant term has no such inverse.
  auto inv = gaussian_series_inverse(std::vector<GaussianRational>{one, one});
  const GaussianRational minus_one{q(-1), q(0)};
  EXPECT_EQ(*inv, (std::vector<GaussianRational>{one, minus_one}));
  EXPECT_FALSE(gaussian_series_inverse(std::vector<GaussianRational>{zero, one}).has_value());
}

}  // namespace
}  // namespace talvoro::poly_rational_test
