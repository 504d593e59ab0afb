// The asymptotics helpers, the expansion at infinity, coefficient asymptotics, Euler–Maclaurin
// summation, the Bernoulli table and the service routines of the series area.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "diff/diff.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "numeric/eval_f64.hpp"
#include "poly/rat_uni_poly.hpp"
#include "series/asymptotic.hpp"
#include "series/bernoulli.hpp"
#include "series/service_routines.hpp"
#include "simplify/engine.hpp"

namespace talvoro::asymptotic_test {
namespace {

// Checks asymptotic expansion, coefficient asymptotics, Euler–Maclaurin sums, Bernoulli numbers
// and small recognisers by building expressions in an ExprPool and comparing results. Expansions
// are mostly checked numerically: a returned term is evaluated at a sample point and set against
// an independently computed value, so its exact shape may change without failing a test. Refusals
// are checked by error code instead. The fixtures give each test a fresh pool, but the cancel
// flag, the pending budget error slot and the integration hook live outside it, so tests that
// touch them must put them back.
BigRat r(long p, long d = 1) { return BigRat::from_i64(p, d); }

// The pool has to stay declared ahead of x, because members initialise in declaration order and x
// is interned into it.
struct AsymptoticFixture : ::testing::Test {
  ExprPool pool;
  ExprId x = pool.intern_symbol("x", Domain::Real, true);
  ExprId n(long v) { return expr_from_i64(pool, v); }
  ExprId f(const char* name, ExprId arg) { return pool.intern_func(name, std::span<const ExprId>(&arg, 1)); }
  // Two layers are unwrapped: the evaluation may fail, or succeed without a value. Both become
  // NAN, which fails every EXPECT_NEAR, EXPECT_EQ and EXPECT_LT comparison, so a term that cannot
  // be evaluated never passes by accident.
  double at(ExprId e, ExprId var, double v) {
    auto val = eval_f64_opt(e, F64Bindings{{var, v}}, pool);
    return val && *val ? **val : NAN;
  }
};

TEST(AsymptoticHelpers, NumericGate) {
  // A single row: only the residual tests; a residual of exactly 0 passes without the shrink test.
  const std::vector<double> exact{1.0, 2.0, 3.0};
  EXPECT_EQ(fit_scale_terms(exact, std::vector<std::vector<double>>{{1.0, 2.0, 3.0}}), 1u);
  // A remainder that does not shrink relative to the term is refused.
  EXPECT_EQ(fit_scale_terms(std::vector<double>{1.5, 3.0}, std::vector<std::vector<double>>{{1.0, 2.0}}), 0u);
  // The remainder is 0.5 in both rows while the term grows from 1 to 2, so the ratio falls from
  // 0.5 to 0.25 and the term is kept. In the refused case above the remainders 0.5 and 1 give the
  // ratio 0.5 twice.
  EXPECT_EQ(fit_scale_terms(std::vector<double>{1.5, 2.5}, std::vector<std::vector<double>>{{1.0, 2.0}}), 1u);
  // A zero in the previous row stops the gate at the next row.
  EXPECT_EQ(fit_scale_terms(std::vector<double>{1.0, 0.0}, std::vector<std::vector<double>>{{1.0, 0.0}, {0.5, 0.5}}),
            1u);
  EXPECT_EQ(fit_scale_terms({}, std::vector<std::vector<double>>{{1.0}}), 0u);
  // One point with the value 2 and two terms: the approximation is 1.5 + 0.25 = 1.75, and the
  // relative error is |1.75 − 2| / 2 = 0.125.
  const auto rows = eval_scale_model(std::vector<double>{10.0}, std::vector<double>{2.0},
                                     std::vector<std::vector<double>>{{1.5}, {0.25}}, 2);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].approximation, 1.75);
  EXPECT_EQ(rows[0].relative_error, 0.125);
}

TEST(AsymptoticHelpers, ComplexRoots) {
  EXPECT_FALSE(complex_poly_roots({}));
  // Coefficients run from the constant term upwards. A constant succeeds with an empty root list,
  // unlike the empty polynomial, which has no result; a leading coefficient as tiny as 1e-301
  // counts as zero, so the next case is a constant too.
  EXPECT_TRUE(complex_poly_roots(std::vector<double>{5})->empty());
  EXPECT_TRUE(complex_poly_roots(std::vector<double>{5, 1e-301})->empty());
  auto roots = complex_poly_roots(std::vector<double>{-2, 0, 1});
  ASSERT_TRUE(roots);
  ASSERT_EQ(roots->size(), 2u);
  // The order in which the roots come back is not part of the contract, so the real parts are
  // sorted before they are compared.
  std::vector<double> re{(*roots)[0].real(), (*roots)[1].real()};
  std::sort(re.begin(), re.end());
  EXPECT_NEAR(re[0], -std::numbers::sqrt2, 1e-14);
  EXPECT_NEAR(re[1], std::numbers::sqrt2, 1e-14);
  // x^3 − 6x^2 + 11x − 6 = (x − 1)(x − 2)(x − 3): each root is a root.
  auto three = complex_poly_roots(std::vector<double>{-6, 11, -6, 1});
  ASSERT_TRUE(three);
  for (auto z : *three) EXPECT_LT(std::abs(((z - 6.0) * z + 11.0) * z - 6.0), 1e-12);
}

TEST(AsymptoticHelpers, DensePolynomials) {
  // The zero polynomial is a single zero coefficient, never an empty list. Trimming, multiplying
  // by an empty operand and subtracting equal operands must all arrive at that same form, since
  // the comparisons are on the vectors themselves.
  EXPECT_EQ(dense_trim_nonempty({r(0), r(0)}), DenseRationalPoly{r(0)});
  EXPECT_EQ(dense_mul({}, {r(1), r(2)}), DenseRationalPoly{r(0)});
  EXPECT_EQ(dense_sub({r(1), r(2)}, {r(1), r(2)}), DenseRationalPoly{r(0)});
  EXPECT_EQ(dense_pow({r(1), r(1)}, 2), (DenseRationalPoly{r(1), r(2), r(1)}));
  // Zero has no reciprocal, so a negative power of it gives no result, whereas exponent 0 gives
  // the constant 1.
  EXPECT_FALSE(ratfn_pow(ratfn_constant(r(0)), -1));
  EXPECT_EQ(ratfn_pow(DenseRationalFn{{r(0), r(1)}, {r(1)}}, 0)->num, DenseRationalPoly{r(1)});
  ExprPool pool;
  const ExprId x = pool.intern_symbol("x", Domain::Real, true);
  EXPECT_FALSE(expr_to_dense_rational_poly(pool, pow(pool, x, expr_from_i64(pool, 65)), x));
  EXPECT_FALSE(expr_to_dense_rational_poly(pool, pool.intern_symbol("y", Domain::Real, true), x));
  // x·x^(−1) as a product node: not cancelled.
  auto q = expr_to_dense_rational_poly(pool, pool.intern(NodeKind::Mul, std::array<ExprId, 2>{x, pow(pool, x, expr_from_i64(pool, -1))}), x);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->num, (DenseRationalPoly{r(0), r(1)}));
  EXPECT_EQ(q->den, (DenseRationalPoly{r(0), r(1)}));
}

TEST(AsymptoticHelpers, RationalLinearFactors) {
  // The result pairs the leading coefficient with the roots, repeated by multiplicity: x^3 − x^2 =
  // x·x·(x − 1) gives 1 and {0, 0, 1}.
  auto a = split_over_rationals(DenseRationalPoly{r(0), r(0), r(-1), r(1)});  // x^3 − x^2
  ASSERT_TRUE(a);
  EXPECT_EQ(a->first, r(1));
  EXPECT_EQ(a->second, (std::vector<BigRat>{r(0), r(0), r(1)}));
  // The roots ±1/√2 are irrational, and the split is all or nothing, so no partial factorisation
  // is returned.
  EXPECT_FALSE(split_over_rationals(DenseRationalPoly{r(-1), r(0), r(2)}));  // 2x^2 − 1
  // 6x^2 − 5x + 1 = 6(x − 1/2)(x − 1/3). The vector comparison also fixes the order of the roots,
  // with 1/2 ahead of 1/3.
  auto b = split_over_rationals(DenseRationalPoly{r(1), r(-5), r(6)});       // 6x^2 − 5x + 1
  ASSERT_TRUE(b);
  EXPECT_EQ(b->first, r(6));
  EXPECT_EQ(b->second, (std::vector<BigRat>{r(1, 2), r(1, 3)}));
  // The zero polynomial is refused, while a nonzero constant splits into itself and no roots.
  EXPECT_FALSE(split_over_rationals(RatUniPoly{}));
  auto c = split_over_rationals(RatUniPoly({r(3)}));
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->second.empty());
  EXPECT_EQ(positive_divisors(12), (std::vector<std::int64_t>{1, 2, 3, 4, 6, 12}));
  std::vector<std::size_t> idx{0, 1, 2};
  const std::vector<std::vector<double>> rows{{1.0}, {-3.0}, {3.0}};
  // Indices are ordered by falling absolute value in column 0. Rows 1 and 2 tie at 3, and the
  // expected {1, 2, 0} requires ties to keep their incoming order.
  sort_terms_by_magnitude(idx, rows, 0);
  EXPECT_EQ(idx, (std::vector<std::size_t>{1, 2, 0}));
}

using AsymptoticExpandTest = AsymptoticFixture;

TEST_F(AsymptoticExpandTest, PowerScaleAndPeels) {
  // 1/(x + 1): x^(−1), −x^(−2), x^(−3); each term checked against its value at x = 50.
  auto a = asymptotic_expand(pool, pow(pool, add(pool, {x, n(1)}), n(-1)), x, 3);
  ASSERT_TRUE(a);
  ASSERT_EQ(a->size(), 3u);
  // The values of 1/x, −1/x^2 and 1/x^3 at x = 50.
  const double want[] = {1.0 / 50, -1.0 / 2500, 1.0 / 125000};
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(at((*a)[i], x, 50), want[i], 1e-15);
  // x^2 + x: x^2 then x.
  auto p = asymptotic_expand(pool, add(pool, {pow(pool, x, n(2)), x}), x, 2);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->size(), 2u);
  EXPECT_EQ(at((*p)[0], x, 7), 49);
  EXPECT_EQ(at((*p)[1], x, 7), 7);
  // log(x^2 + 1): 2·log(x) leads.
  auto l = asymptotic_expand(pool, f("log", add(pool, {pow(pool, x, n(2)), n(1)})), x, 3);
  ASSERT_TRUE(l);
  EXPECT_NEAR(at((*l)[0], x, 10), 2 * std::log(10.0), 1e-12);
  // x·exp(−x): the product peel keeps the single term.
  auto e = asymptotic_expand(pool, mul(pool, {x, f("exp", mul(pool, {n(-1), x}))}), x, 2);
  ASSERT_TRUE(e);
  ASSERT_EQ(e->size(), 1u);
  EXPECT_NEAR(at((*e)[0], x, 3), 3 * std::exp(-3.0), 1e-15);
}

TEST_F(AsymptoticExpandTest, Refusals) {
  // Asking for zero terms is an argument error, with a code of its own, distinct from the one for
  // functions that have no expansion on the supported scale.
  EXPECT_EQ(asymptotic_expand(pool, x, x, 0).error().code(), "E-ASYMPT-001");
  for (ExprId g : {f("sin", x), f("exp", x), pow(pool, x, x), f("gamma", x)})
    EXPECT_EQ(asymptotic_expand(pool, g, x, 2).error().code(), "E-ASYMPT-005") << fmt_expr(pool, g);
}

TEST_F(AsymptoticExpandTest, StoppedExpansionIsNotPadded) {
  // A parameter keeps the exact route out: the expansion of f(1/t) needs the differentiation
  // loop, which the cancelled flag stops; the expansion fails instead of returning zeros.
  const ExprId a = pool.intern_symbol("a", Domain::Positive, true);
  // Emptied first, so that the error found in the slot afterwards must come from this call.
  pending_budget_error_slot().reset();
  request_cancel();
  auto r = expand_at_infinity(pool, f("exp", mul(pool, {a, pow(pool, x, n(-1))})), x, 6);
  // The flag is cleared before the first ASSERT, because a failing ASSERT leaves the test at once
  // and would otherwise leave cancellation switched on for the tests that follow.
  clear_cancel();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "E-ASYMPT-002");
  ASSERT_TRUE(pending_budget_error_slot());
  EXPECT_EQ(pending_budget_error_slot()->code(), "E-BUDGET-003");
  pending_budget_error_slot().reset();
}

using CoefficientAsymptoticsTest = AsymptoticFixture;

TEST_F(CoefficientAsymptoticsTest, FibonacciAndFriends) {
  const ExprId z = pool.intern_symbol("z", Domain::Real, true);
  // The index prints as n, but the C++ name n already belongs to the fixture's integer builder.
  const ExprId k = pool.intern_symbol("n", Domain::Real, true);
  // 1/(1 − z − z^2), whose coefficient of z^n is F(n + 1). Its pole nearest the origin is 1/φ ≈
  // 0.618.
  const ExprId fib = pow(pool, add(pool, {n(1), mul(pool, {n(-1), z}), mul(pool, {n(-1), pow(pool, z, n(2))})}), n(-1));
  auto rep = coefficient_asymptotics(pool, fib, z, k);
  ASSERT_TRUE(rep) << rep.error().message();
  EXPECT_EQ(rep->method, "singularity-analysis");
  ASSERT_EQ(rep->terms.size(), 1u);
  // F(n+1) ≈ φ^(n+1)/√5.
  const double phi = (1 + std::sqrt(5.0)) / 2;
  // The ratio is tested because the values are large. At n = 30 the other pole contributes only
  // about 0.382^31 ≈ 1e-13 of the total, far inside the tolerance.
  EXPECT_NEAR(at(rep->terms[0], k, 30) / (std::pow(phi, 31) / std::sqrt(5.0)), 1.0, 1e-9);
  ASSERT_EQ(rep->verification.size(), 4u);
  for (const auto& row : rep->verification) EXPECT_LT(row.relative_error, 1e-9);
  ASSERT_EQ(rep->hypotheses.size(), 4u);
  EXPECT_FALSE(rep->hypotheses[0].assumed);
  EXPECT_TRUE(rep->hypotheses[3].assumed);
  EXPECT_EQ(rep->derivation[0], "dominant pole at z \u2248 0.618033988750 with multiplicity 1");

  auto two = coefficient_asymptotics(pool, pow(pool, add(pool, {n(1), mul(pool, {n(-2), z})}), n(-1)), z, k);
  ASSERT_TRUE(two);
  // Ids are compared, so the expected 2^n has to pass through simplify to reach the same interned
  // node.
  EXPECT_EQ(two->terms[0], simplify(pow(pool, n(2), k), pool).value);
  // (1 − z)^(−2): a double pole gives the factor n.
  auto dbl = coefficient_asymptotics(pool, pow(pool, add(pool, {n(1), mul(pool, {n(-1), z})}), n(-2)), z, k);
  ASSERT_TRUE(dbl) << dbl.error().message();
  // The exact coefficient is n + 1, which is 101 here; the leading term alone is n, hence 100.
  EXPECT_NEAR(at(dbl->terms[0], k, 100), 100, 1e-6);

  const auto code = [&](ExprId g, ExprId var, ExprId idx) {
    auto res = coefficient_asymptotics(pool, g, var, idx);
    return res ? std::string("ok") : std::string(res.error().code());
  };
  // Refusals by cause: poles at ±1 and then at ±i tie for the smallest modulus, z^(−1) has its
  // pole at the origin, and 1 + z has no pole at all. The zero function and an index equal to the
  // variable carry different codes.
  EXPECT_EQ(code(pow(pool, add(pool, {n(1), mul(pool, {n(-1), pow(pool, z, n(2))})}), n(-1)), z, k), "E-ASYMPT-005");
  EXPECT_EQ(code(pow(pool, add(pool, {n(1), pow(pool, z, n(2))}), n(-1)), z, k), "E-ASYMPT-005");
  EXPECT_EQ(code(pow(pool, z, n(-1)), z, k), "E-ASYMPT-005");
  EXPECT_EQ(code(add(pool, {n(1), z}), z, k), "E-ASYMPT-005");
  EXPECT_EQ(code(n(0), z, k), "E-ASYMPT-004");
  EXPECT_EQ(code(fib, z, z), "E-ASYMPT-001");
  EXPECT_EQ(code(f("exp", z), z, k), "E-ASYMPT-005");
  EXPECT_EQ(float_to_rational_expr(pool, 0.5), rational_to_expr(pool, r(1, 2)));
  EXPECT_EQ(float_to_rational_expr(pool, NAN), n(0));
}

// The integration engine is not part of this program: a stand-in that knows the two
// antiderivatives these tests need (log k for 1/k, k·log k − k for log k).
std::expected<ExprId, IntegrationRefusal> known_antiderivative(const ExprPool& pool, ExprId integrand, ExprId k) {
  const ExprId minus_one = expr_from_i64(pool, -1);
  const ExprId log_k = pool.intern_func("log", std::span<const ExprId>(&k, 1));
  // Structurally equal nodes share an id within a pool, so rebuilding k^(−1) here yields the
  // integrand itself. A differently built form of 1/k would fall through to the refusal.
  if (integrand == pow(pool, k, minus_one)) return log_k;
  if (integrand == log_k) return add(pool, {mul(pool, {k, log_k}), mul(pool, {minus_one, k})});
  return std::unexpected(IntegrationRefusal{});
}

// The hook is global, so it is installed per test and removed in TearDown, which runs even when an
// ASSERT ends the test early.
struct EulerMaclaurinTest : AsymptoticFixture {
  ExprId k = pool.intern_symbol("k", Domain::Positive, true);
  ExprId m = pool.intern_symbol("n", Domain::Positive, true);
  void SetUp() override { set_core_integrate_hook(&known_antiderivative); }
  void TearDown() override { set_core_integrate_hook(nullptr); }
};

TEST_F(EulerMaclaurinTest, HarmonicNumbers) {
  auto rep = euler_maclaurin(pool, pow(pool, k, n(-1)), k, 1, m, 2);
  ASSERT_TRUE(rep) << rep.error().message();
  EXPECT_EQ(rep->method, "euler-maclaurin");
  ASSERT_GE(rep->terms.size(), 2u);
  // log n leads, Euler's constant comes second.
  EXPECT_NEAR(at(rep->terms[0], m, 100), std::log(100.0), 1e-12);
  EXPECT_NEAR(at(rep->terms[1], m, 100), 0.5772156649015329, 1e-10);
  // The reference is the harmonic number H_2000 summed directly; the whole expansion, not just its
  // leading term, must match it.
  double h = 0;
  for (int i = 1; i <= 2000; ++i) h += 1.0 / i;
  double approx = 0;
  for (ExprId t : rep->terms) approx += at(t, m, 2000);
  EXPECT_NEAR(approx, h, 1e-9);
  EXPECT_TRUE(rep->hypotheses[2].assumed);
  EXPECT_EQ(rep->derivation[0], "\u222bf dk = log(k), evaluated at n");
  EXPECT_EQ(rep->derivation[2], "Bernoulli correction j = 1 (B_2 term)");
}

TEST_F(EulerMaclaurinTest, StirlingAndRefusals) {
  auto rep = euler_maclaurin(pool, f("log", k), k, 1, m, 2);
  ASSERT_TRUE(rep) << rep.error().message();
  double c = NAN;
  // The constant is recognised by its node kind. If no term is a plain rational, c stays NAN and
  // the comparison with ½·log(2π) ≈ 0.9189 fails.
  for (ExprId t : rep->terms)
    if (pool.kind(t) == NodeKind::Rational) c = mpq_get_d(pool.rational(t).get());
  EXPECT_NEAR(c, 0.5 * std::log(2 * std::numbers::pi), 1e-9);
  EXPECT_EQ(euler_maclaurin(pool, pow(pool, k, n(-1)), k, 1, m, 9).error().code(), "E-ASYMPT-001");
  EXPECT_EQ(euler_maclaurin(pool, pow(pool, k, n(-1)), k, 1, k, 2).error().code(), "E-ASYMPT-001");
  EXPECT_EQ(euler_maclaurin(pool, f("sin", k), k, 1, m, 2).error().code(), "E-ASYMPT-005");
  // 1/(k − 100) is not finite at k = 100.
  set_core_integrate_hook([](const ExprPool& p, ExprId, ExprId var) -> std::expected<ExprId, IntegrationRefusal> {
    return var == p.intern_symbol("k", Domain::Positive, true) ? var : var;
  });
  // The replacement hook accepts any integrand, so this refusal comes from the summation and not
  // from a missing antiderivative.
  EXPECT_EQ(euler_maclaurin(pool, pow(pool, add(pool, {k, n(-100)}), n(-1)), k, 1, m, 1).error().code(), "E-ASYMPT-004");
}

TEST_F(EulerMaclaurinTest, DirectSumsAreBoundedAndStop) {
  // More than 2^20 terms from a to 1024 is refused before anything is summed.
  EXPECT_EQ(euler_maclaurin(pool, pow(pool, k, n(-1)), k, -2000000, m, 1).error().code(), "E-ASYMPT-004");
  pending_budget_error_slot().reset();
  request_cancel();
  auto r = euler_maclaurin(pool, pow(pool, k, n(-1)), k, 1, m, 0);
  clear_cancel();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "E-ASYMPT-004");
  ASSERT_TRUE(pending_budget_error_slot());
  EXPECT_EQ(pending_budget_error_slot()->code(), "E-BUDGET-003");
  pending_budget_error_slot().reset();
}

TEST(Bernoulli, TableValuesAndOneBuild) {
  std::span<const BigRat> a, b;
  std::thread t1([&] { a = bernoulli_table(); });
  std::thread t2([&] { b = bernoulli_table(); });
  t1.join();
  t2.join();
  // Equal addresses show that both threads received the same table and not two equal copies.
  EXPECT_EQ(a.data(), b.data());
  ASSERT_EQ(a.size(), 97u);
  EXPECT_EQ(a[0], r(1));
  EXPECT_EQ(a[1], r(-1, 2));
  EXPECT_EQ(a[2], r(1, 6));
  EXPECT_EQ(a[4], r(-1, 30));
  EXPECT_EQ(a[6], r(1, 42));
  EXPECT_EQ(a[10], r(5, 66));
  EXPECT_EQ(a[12], r(-691, 2730));
  for (std::size_t i = 3; i < 97; i += 2) EXPECT_EQ(a[i].sign(), 0) << i;
  // The recurrence Σ_{k=0}^{m} C(m + 1, k)·B_k = 0 holds for every entry.
  for (std::size_t m = 1; m < 97; ++m) {
    BigRat s;
    BigInt c = BigInt::from_i64(1);
    for (std::size_t i = 0; i <= m; ++i) {
      BigRat t = BigRat(c) * a[i];
      mpq_add(s.get(), s.get(), t.get());
      // Steps c from C(m + 1, i) to C(m + 1, i + 1). Multiplication must come first, since
      // mpz_divexact_ui is only valid for exact division: with m = 4 and i = 1, 5·4/2 = 10, but 5
      // is not divisible by 2.
      mpz_mul_ui(c.get(), c.get(), m + 1 - i);
      mpz_divexact_ui(c.get(), c.get(), i + 1);
    }
    EXPECT_EQ(s.sign(), 0) << m;
  }
  EXPECT_THROW(bernoulli_entry(97), FatalAssertion);
}

TEST(ServiceRoutines, Recognisers) {
  ExprPool pool;
  const ExprId x = pool.intern_symbol("x", Domain::Real, true);
  const ExprId y = pool.intern_symbol("y", Domain::Real, true);
  const auto i = [&](long v) { return expr_from_i64(pool, v); };
  EXPECT_EQ(pow_integer_exponent(pool, pow(pool, x, i(3))), std::make_pair(x, std::int64_t{3}));
  EXPECT_EQ(pow_integer_exponent(pool, pow(pool, x, i(-2))), std::make_pair(x, std::int64_t{-2}));
  EXPECT_FALSE(pow_integer_exponent(pool, pow(pool, x, rational_to_expr(pool, r(1, 2)))));
  EXPECT_FALSE(pow_integer_exponent(pool, pow(pool, x, y)));
  // 2^63 is one past the largest int64 and must not match, while its negation is exactly the
  // smallest int64 and must.
  BigInt two63;
  mpz_ui_pow_ui(two63.get(), 2, 63);
  EXPECT_FALSE(pow_integer_exponent(pool, pow(pool, x, integer_to_expr(pool, two63))));
  mpz_neg(two63.get(), two63.get());
  EXPECT_EQ(pow_integer_exponent(pool, pow(pool, x, integer_to_expr(pool, two63)))->second,
            std::numeric_limits<std::int64_t>::min());
  const ExprId xinv = pow(pool, x, i(-1));
  // The product node is interned directly instead of through mul, so that the recogniser sees the
  // listed factors, such as two reciprocals.
  const auto itr = [&](IdList f) { return integer_times_reciprocal(pool, pool.intern(NodeKind::Mul, f), x); };
  EXPECT_TRUE(itr({i(3), xinv}).matched);
  EXPECT_EQ(itr({i(3), xinv}).k, 3);
  // Integer factors are multiplied together, (−2)·5 = −10. Further down, a product that leaves the
  // int64 range is a non-match, not a wrapped value.
  EXPECT_EQ(itr({i(-2), i(5), xinv}).k, -10);
  EXPECT_FALSE(integer_times_reciprocal(pool, xinv, x).matched);
  EXPECT_FALSE(itr({i(3), pow(pool, x, i(-2))}).matched);
  EXPECT_FALSE(itr({i(3), xinv, xinv}).matched);
  EXPECT_FALSE(itr({rational_to_expr(pool, r(1, 2)), xinv}).matched);
  EXPECT_FALSE(itr({i(std::numeric_limits<std::int64_t>::max()), i(2), xinv}).matched);
  const auto sym = [&](const char* s) { return pool.intern_symbol(s, Domain::Real, true); };
  // A name starting with a lowercase letter, Greek included, is a wildcard; a capital, an
  // underscore or a digit in front makes it a literal symbol.
  for (const char* w : {"x", "foo", "\u00b5", "\u00b5x", "\u03b1\u03b2"})
    EXPECT_TRUE(std::holds_alternative<pattern::Wildcard>(pattern_view(pool, sym(w)))) << w;
  for (const char* s : {"X", "Foo", "_x", "1x", ""})
    EXPECT_TRUE(std::holds_alternative<pattern::Symbol>(pattern_view(pool, sym(s)))) << s;
  EXPECT_TRUE(std::holds_alternative<pattern::Other>(pattern_view(pool, i(2))));
  const ExprId fxy = pool.intern_func("f", std::array<ExprId, 2>{x, y});
  EXPECT_EQ(std::get<pattern::Func>(pattern_view(pool, fxy)), (pattern::Func{"f", {x, y}}));
}

TEST(ServiceRoutines, SequencesIntegrandsRows) {
  EXPECT_TRUE(coeffs_equal_trimmed(std::vector<BigRat>{r(1), r(0), r(2)}, {r(1), r(0), r(2), r(0), r(0)}));
  // Only the second argument has its trailing zeros ignored. The first must already be trimmed, so
  // two identical lists ending in zero compare unequal.
  EXPECT_FALSE(coeffs_equal_trimmed(std::vector<BigRat>{r(1), r(0), r(2), r(0)}, {r(1), r(0), r(2), r(0)}));
  EXPECT_TRUE(coeffs_equal_trimmed({}, {}));
  EXPECT_TRUE(coeffs_equal_trimmed({}, {r(0), r(0)}));
  ExprPool pool;
  const ExprId x = pool.intern_symbol("x", Domain::Real, true);
  const ExprId a = pool.intern_symbol("a", Domain::Real, true);
  const ExprId w = pool.intern_symbol("w", Domain::Real, true);
  EXPECT_TRUE(centred_power_integrands({}, x, a, w, pool).empty());
  const std::uint32_t orders[] = {0, 2};
  auto out = centred_power_integrands(orders, x, a, w, pool);
  ASSERT_EQ(out.size(), 2u);
  // Interned by hand because the order 0 entry keeps (x − a)^0 as a power node instead of folding
  // it to 1.
  const ExprId zero_power = pool.intern(NodeKind::Pow, std::array<ExprId, 2>{expr_sub(pool, x, a), expr_from_i64(pool, 0)});
  EXPECT_EQ(out[0], std::make_pair(std::uint32_t{0}, mul(pool, {zero_power, w})));
  const std::int64_t row[] = {1, -1, 0};
  // Each integer is multiplied by the scale, and zeros keep their place: {1, −1, 0} becomes {1/2,
  // −1/2, 0}.
  EXPECT_EQ(scaled_rationals_from_i64(row, r(1, 2)), (std::vector<BigRat>{r(1, 2), r(-1, 2), r(0)}));
  EXPECT_TRUE(scaled_rationals_from_i64({}, r(1, 2)).empty());
}

}  // namespace
}  // namespace talvoro::asymptotic_test
