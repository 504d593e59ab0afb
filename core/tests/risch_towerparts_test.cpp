// The pieces of the Risch tower route that integrate() cannot reach one by one: shape tests,
// conversions, algebraic generators, Q(x)(√p), polynomial radicals, the coupled Risch equation
// over algebraic function fields and its bounds, radical extensions over the tower, the f64
// evaluator, sample intervals, box midpoints and interned integer powers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "expr_builder.hpp"
#include "risch_check.hpp"
#include "integrate/expr_shape.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/pool.hpp"
#include "risch/alg_field.hpp"
#include "risch/alg_rde.hpp"
#include "risch/algebraic_generator.hpp"
#include "risch/rde_error.hpp"
#include "risch/tower_cases.hpp"
#include "risch/tower_convert.hpp"
#include "risch/tower_elements.hpp"
#include "risch/tower_integrate.hpp"
#include "risch/tower_shape.hpp"
#include "simplify/engine.hpp"
#include "validated/bounds.hpp"

namespace talvoro::risch_towerparts_test {

namespace {

using test_support::ExprBuilder;

// Coefficients start with the constant term: {1, 1} is x + 1.
RatUniPoly tp_q(std::initializer_list<std::int64_t> c) { return RatUniPoly::from_i64s(c); }
RatFn tp_r(std::initializer_list<std::int64_t> num, std::initializer_list<std::int64_t> den = {1}) {
  return ratfn_new(tp_q(num), tp_q(den));
}

// Gives each test a fresh pool and short builders. The members depend on their order: pool refers
// into b, and x is interned through b, so b has to be declared first.
struct TpFixture : ::testing::Test {
  ExprBuilder b;
  ExprPool& pool = b.pool;
  ExprId x = b.sym("x");
  // Interns a one-argument call directly by its name, so tests can choose a spelling such as
  // sqrt(r) over r^(1/2).
  ExprId fx(std::string_view name, ExprId a) {
    const ExprId args[1] = {a};
    return pool.intern_func(name, args);
  }
  ExprId ex(ExprId a) { return fx("exp", a); }
  ExprId lg(ExprId a) { return fx("log", a); }
  ExprId sq(ExprId a) { return fx("sqrt", a); }
  ExprId n(long v) { return b.num(v); }
  ExprId add2(ExprId a, ExprId c) { return add(pool, {a, c}); }
  ExprId mul2(ExprId a, ExprId c) { return mul(pool, {a, c}); }
  ExprId pw(ExprId a, ExprId e) { return pow(pool, a, e); }
  ExprId half() { return b.rat(1, 2); }
};

}  // namespace

// --- Shape tests ------------------------------------------------------------------------------

TEST_F(TpFixture, ExponentialShape) {
  const ExprId x2 = pw(x, n(2));
  // In this table a bare exponential matches when its exponent is not linear: x², 1/x and sin(x)
  // pass, 3x + 1 and 2 do not. In products the cofactor and the exponent both count: x·exp(x) is
  // refused, but x²·exp(x), (x + 1)·exp(x) and x·exp(2x) match. The cofactors (x + 1)² and 2^x are
  // refused.
  struct Row {
    ExprId e;
    bool want;
  } rows[] = {
      {ex(x2), true},
      {ex(pw(x, n(-1))), true},
      {ex(fx("sin", x)), true},
      {ex(add2(mul2(n(3), x), n(1))), false},
      {ex(n(2)), false},
      {mul2(x, ex(x)), false},
      {mul(pool, {n(5), x, ex(x)}), false},
      {mul2(x2, ex(x)), true},
      {mul2(add2(x, n(1)), ex(x)), true},
      {mul2(x, ex(mul2(n(2), x))), true},
      {mul2(ex(x), pw(x, n(-1))), true},
      {mul2(ex(x), sq(x)), true},
      {mul2(pw(add2(x, n(1)), n(2)), ex(x)), false},
      {mul2(pw(n(2), x), ex(x)), false},
  };
  for (const Row& r : rows) EXPECT_EQ(matches_exp_case_shape(pool, r.e, x), r.want) << fmt_expr(pool, r.e);
  // (x·exp(x))^2 is tested as x^2·exp(x)^2; exp(x)^2 is a power, not an exponential.
  EXPECT_FALSE(matches_exp_case_shape(pool, pw(mul2(x, ex(x)), n(2)), x));
}

TEST_F(TpFixture, LogarithmicShape) {
  // The test goes by form and not by dependence on x, so log(2)³ and log(2)·x match. A bare log(x)
  // and a product of two different logarithms do not.
  struct Row {
    ExprId e;
    bool want;
  } rows[] = {
      {pw(lg(x), n(2)), true},       {pw(lg(n(2)), n(3)), true},     {lg(x), false},
      {mul2(lg(x), lg(add2(x, n(1)))), false},                         {mul2(x, lg(x)), true},
      {mul2(lg(x), pw(x, n(-1))), true},                               {mul(pool, {n(2), x, lg(x)}), true},
      {mul2(lg(n(2)), x), true},
  };
  for (const Row& r : rows) EXPECT_EQ(matches_log_case_shape(pool, r.e, x), r.want) << fmt_expr(pool, r.e);
}

TEST_F(TpFixture, TowerRadicals) {
  const ExprId r1 = add2(ex(x), n(1));
  auto u = unique_tower_radical(pool, sq(r1), x);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->index, 2);
  EXPECT_EQ(u->radicand, r1);
  // The radicand must involve an exponential or the like. The root of x + 1 is a polynomial
  // radical, which unique_poly_radical handles.
  EXPECT_FALSE(unique_tower_radical(pool, sq(add2(x, n(1))), x));
  EXPECT_EQ(unique_tower_radical(pool, pw(r1, b.rat(1, 3)), x)->index, 3);
  // sqrt(r) and r^(1/2) are two spellings of one root and do not break uniqueness, but a square
  // root and a cube root of the same radicand do.
  EXPECT_TRUE(unique_tower_radical(pool, mul2(sq(r1), pw(r1, half())), x));
  EXPECT_FALSE(unique_tower_radical(pool, add2(sq(r1), fx("cbrt", r1)), x));
  // A radical inside the argument of another function does not count as the radical of the tower.
  EXPECT_FALSE(unique_tower_radical(pool, ex(sq(r1)), x));
  // The search has to go into the branches of a Piecewise.
  EXPECT_TRUE(contains_subexpr(pool, b.piecewise({{b.pred(PredicateKind::True, {}), x}}, n(0)), x));
}

// --- Conversions and builders --------------------------------------------------------------------

TEST_F(TpFixture, IntegerCoefficientsAndBuilders) {
  const ExprId p = add(pool, {pw(x, n(2)), mul2(n(3), x), n(1)});
  // For x² + 3x + 1 the pair is the coefficient of x and then the constant term. Without a linear
  // term, as in x² + 1, there is no result.
  auto lc = int_linear_coeffs(pool, p, x);
  ASSERT_TRUE(lc);
  EXPECT_EQ(lc->first, n(3));
  EXPECT_EQ(lc->second, n(1));
  EXPECT_FALSE(int_linear_coeffs(pool, add2(pw(x, n(2)), n(1)), x));
  // The denominator {1, 0} has a trailing zero and equals 1, so no quotient may appear. A real
  // denominator becomes a factor with exponent −1.
  EXPECT_EQ(ratfn_to_expr(pool, tp_q({0, 1}), tp_q({1, 0}), x), x);
  EXPECT_EQ(ratfn_to_expr(pool, tp_q({0, 1}), tp_q({2}), x), mul2(x, pw(n(2), n(-1))));
  const ExprId t = ex(x);
  // Powers 0 and 1 give 1 and t itself. Other powers put the factor into the exponent, so −1 gives
  // exp(−1·x) and not a power of t.
  EXPECT_EQ(exp_power_expr(pool, 0, x, t), n(1));
  EXPECT_EQ(exp_power_expr(pool, 1, x, t), t);
  EXPECT_EQ(exp_power_expr(pool, -1, x, t), ex(mul2(n(-1), x)));
  const ExprId s = add2(x, n(1));
  EXPECT_EQ(mul_unless_one(pool, n(1), s), s);
  const ExprId y = b.sym("y");
  // A function of a number contains no x, so it belongs to the constant factor together with 3.
  const ExprId sin2 = fx("sin", n(2));
  ConstantSplit c = split_constant_factor(pool, mul(pool, {n(3), x, sin2}), x);
  EXPECT_EQ(c.constant, mul2(n(3), sin2));
  EXPECT_EQ(c.variable, x);
  // When the whole expression is constant, the variable part is 1, so the product of both parts
  // still gives the input.
  c = split_constant_factor(pool, n(5), x);
  EXPECT_EQ(c.constant, n(5));
  EXPECT_EQ(c.variable, n(1));
  // Constant means free of x: another symbol such as y goes to the constant side.
  c = split_constant_factor(pool, mul2(x, y), x);
  EXPECT_EQ(c.constant, y);
  EXPECT_EQ(c.variable, x);
}

TEST(RischTowerParts, RdeErrorTexts) {
  EXPECT_EQ(rde_error_text(RdeError::MalformedInput), "malformed input (zero denominator)");
  EXPECT_EQ(rde_error_text(RdeError::NotProvedIrreducible),
            "the minimal polynomial of the algebraic generator was not proved irreducible over ℚ(x)");
  // The message joins the description of the integral with the text of the error, so both must
  // read well inside one sentence.
  const IntegrationError e = rde_undecided_error(RdeError::AnsatzSizeCap, "∫ x dx");
  EXPECT_EQ(e.text(), "the Risch differential equation for ∫ x dx could not be decided: the RDE ansatz exceeds the internal size cap");
}

// --- Algebraic generators -------------------------------------------------------------------------

TEST_F(TpFixture, IntegerRadicalGenerators) {
  const ExprId s2 = sq(n(2)), s3 = sq(n(3));
  // Two different square roots are described by one generator, their sum, and p and q record the
  // numbers under the roots.
  auto g = collect_integer_radicals(pool, add2(s2, mul2(s3, x)));
  ASSERT_TRUE(g);
  auto* ss = std::get_if<AlgebraicGenerator::SqrtSum>(&g->value);
  ASSERT_TRUE(ss);
  EXPECT_EQ(ss->p, 2);
  EXPECT_EQ(ss->q, 3);
  const GeneratorField gf = generator_minpoly(*g);
  // For α = √2 + √3, α² = 5 + 2√6, so (α² − 5)² = 24 and α⁴ − 10α² + 1 = 0.
  EXPECT_TRUE(qpoly_eq(gf.minpoly, tp_q({1, 0, -10, 0, 1})));
  ASSERT_EQ(gf.images.size(), 2u);
  // From α³ = 11√2 + 9√3 follows √2 = (α³ − 9α)/2 and √3 = (11α − α³)/2. The index in elem is the
  // power of α.
  EXPECT_EQ(gf.images[0].elem[1], BigRat::from_i64(-9, 2));
  EXPECT_EQ(gf.images[0].elem[3], BigRat::from_i64(1, 2));
  EXPECT_EQ(gf.images[1].elem[1], BigRat::from_i64(11, 2));
  // The closed form of each image is its radical.
  auto K = generator_field(gf);
  ASSERT_TRUE(K);
  // The closed form is a polynomial in √2 + √3, so it equals √2 only after simplification.
  EXPECT_EQ(simplify(nf_elem_closed_form(pool, gf.images[0].elem, *g), pool).value, s2);
  // √2 with √8 (√8 = 2√2) and 9^(1/4) (= √3) lie in smaller fields: no generator.
  EXPECT_FALSE(collect_integer_radicals(pool, add2(s2, mul2(sq(n(8)), x))));
  EXPECT_FALSE(collect_integer_radicals(pool, mul2(pw(n(9), b.rat(1, 4)), x)));
  // 2^(1/3) and cbrt(2) are one root; sqrt(4) and sqrt(1) are ignored.
  auto r = collect_integer_radicals(pool, add(pool, {pw(n(2), b.rat(1, 3)), fx("cbrt", n(2)), sq(n(4)), x}));
  ASSERT_TRUE(r);
  EXPECT_TRUE(std::holds_alternative<AlgebraicGenerator::NthRoot>(r->value));
  // A square root together with a cube root is refused, and so are three independent square roots.
  EXPECT_FALSE(collect_integer_radicals(pool, add(pool, {s2, fx("cbrt", n(3))})));
  EXPECT_FALSE(collect_integer_radicals(pool, add(pool, {s2, s3, sq(n(5))})));
  EXPECT_TRUE(is_perfect_power(1024, 10));
  EXPECT_FALSE(is_perfect_power(1025, 10));
  // 3037000499 is the largest integer whose square fits into 64 signed bits, so this checks that
  // the test is exact where a double would round.
  EXPECT_TRUE(is_perfect_square(3037000499LL * 3037000499LL));
  EXPECT_FALSE(is_perfect_square(-4));
}

TEST_F(TpFixture, NumberFieldConversions) {
  const ExprId s2 = sq(n(2));
  auto K = nf_ctx_new(tp_q({-2, 0, 1}));
  ASSERT_TRUE(K);
  // 1/(x − √2) = [1] / [−α, 1].
  auto f = expr_to_sqrt_nf_fraction(pool, pw(add2(x, mul2(n(-1), s2)), n(-1)), x, s2, *K);
  ASSERT_TRUE(f);
  ASSERT_EQ(f->den.size(), 2u);
  // The outer index is the power of x and each entry is a polynomial in α, so {0, −1} is −α.
  EXPECT_TRUE(qpoly_eq(f->den[0], tp_q({0, -1})));
  // (1 + √2)^(−1) = −1 + √2 as a polynomial.
  auto p = expr_to_sqrt_nfpoly(pool, pw(add2(n(1), s2), n(-1)), x, s2, *K);
  ASSERT_TRUE(p);
  // (1 + √2)(√2 − 1) = 1, so the inverse stays a polynomial of degree 0 in x. An inverse of x
  // itself does not, and the next check refuses it.
  EXPECT_TRUE(qpoly_eq((*p)[0], tp_q({-1, 1})));
  EXPECT_FALSE(expr_to_sqrt_nfpoly(pool, pw(x, n(-1)), x, s2, *K));
  EXPECT_FALSE(expr_to_sqrt_nfpoly(pool, fx("sin", x), x, s2, *K));
  EXPECT_EQ(sqrt_nfpoly_to_expr(pool, NfPoly{RatUniPoly{}, tp_q({1})}, x, s2), x);
  // The quotient is written as a product with exponent −1 and left unsimplified, even when the
  // numerator is 1.
  EXPECT_EQ(sqrt_nf_fraction_to_expr(pool, NfPoly{tp_q({1})}, NfPoly{tp_q({2})}, x, s2), mul2(n(1), pw(n(2), n(-1))));
}

TEST_F(TpFixture, NumberFieldBaseIntegrators) {
  using risch_test_support::risch_antiderivative_mismatch;
  const ExprId s2 = sq(n(2));
  const ExprId q = add2(pw(x, n(2)), s2);  // x² + √2, irreducible over Q(√2)
  // (x/(x² + √2))' = (√2 − x²)/(x² + √2)²: an antiderivative in Q(√2)(x), found by the Risch
  // equation with a zero coefficient.
  const ExprId h1 = mul2(add2(s2, mul2(n(-1), pw(x, n(2)))), pw(q, n(-2)));
  auto F1 = radical_field_rde_integrate(pool, h1, x);
  ASSERT_TRUE(F1);
  // The helper returns a description of the mismatch, so an empty string means that the derivative
  // agrees with the integrand.
  EXPECT_EQ(risch_antiderivative_mismatch(pool, *F1, h1, x), "");
  // 1/(x² − 2√2·x + 1) = 1/((x − 1 − √2)(x + 1 − √2)): no rational antiderivative, and a
  // logarithmic part whose roots 1 + √2 and −1 + √2 lie in Q(√2).
  const ExprId h2 = pw(add(pool, {pw(x, n(2)), mul(pool, {n(-2), s2, x}), n(1)}), n(-1));
  EXPECT_FALSE(radical_field_rde_integrate(pool, h2, x));
  auto F2 = radical_field_rational_integrate(pool, h2, x);
  ASSERT_TRUE(F2);
  EXPECT_EQ(risch_antiderivative_mismatch(pool, *F2, h2, x), "");
  // Counts the logarithms by the shape of the answer: the terms are products, and their function
  // factors are collected. Two are expected, one for each root.
  std::vector<ExprId> logs;
  for (ExprId term : pool.args(*F2)) {
    ASSERT_EQ(pool.kind(term), NodeKind::Mul);
    for (ExprId f : pool.args(term))
      if (pool.kind(f) == NodeKind::Func) logs.push_back(f);
  }
  EXPECT_EQ(logs.size(), 2u);
  // The rational part and the logarithms together: (√2 − x²)/(x² + √2)² + 1/(x² − 2√2·x + 1).
  const ExprId h3 = add2(h1, h2);
  auto F3 = radical_field_rational_integrate(pool, h3, x);
  ASSERT_TRUE(F3);
  EXPECT_EQ(risch_antiderivative_mismatch(pool, *F3, h3, x), "");
  // The roots of x² + √2·x + 1 are not in Q(√2): no answer over that field.
  const ExprId h4 = pw(add(pool, {pw(x, n(2)), mul2(s2, x), n(1)}), n(-1));
  EXPECT_FALSE(radical_field_rational_integrate(pool, h4, x));
  // Without an integer radical neither integrator applies.
  const ExprId h5 = pw(add2(pw(x, n(2)), n(-2)), n(-1));
  EXPECT_FALSE(radical_field_rde_integrate(pool, h5, x));
  EXPECT_FALSE(radical_field_rational_integrate(pool, h5, x));
}

// --- Q(x)(√p) ---------------------------------------------------------------------------------------

TEST_F(TpFixture, SqrtExtensionElements) {
  // Elements have the form a + b·√p, with a and b each held as a separate numerator and
  // denominator. Here p = x.
  const ExprId r = sq(x);
  const RatUniPoly p = tp_q({0, 1});
  auto rr = expr_to_sqrt_ext(pool, mul2(r, r), r, p, x);
  ASSERT_TRUE(rr);
  EXPECT_EQ(ratfn_new(rr->a_num, rr->a_den), tp_r({0, 1}));
  // The numerator is trimmed before the check, so stored zero coefficients would not make the test
  // fail.
  EXPECT_TRUE(qpoly_trim(rr->b_num).empty());
  auto inv = expr_to_sqrt_ext(pool, pw(r, n(-1)), r, p, x);
  ASSERT_TRUE(inv);
  // 1/√x = (1/x)·√x, so the inverse has b = 1/x.
  EXPECT_EQ(ratfn_new(inv->b_num, inv->b_den), tp_r({1}, {0, 1}));
  auto c = expr_to_sqrt_ext(pool, pw(x, b.rat(3, 2)), r, p, x);
  ASSERT_TRUE(c);
  // x^(3/2) = x·√x: the whole part of the exponent moves into b.
  EXPECT_EQ(ratfn_new(c->b_num, c->b_den), tp_r({0, 1}));
  // √(x + 1) is not in Q(x)(√x), so the conversion gives up instead of introducing a second
  // radical.
  EXPECT_FALSE(expr_to_sqrt_ext(pool, pw(add2(x, n(1)), half()), r, p, x));
  EXPECT_FALSE(expr_to_sqrt_ext(pool, fx("sin", r), r, p, x));
  // The denominators of zero are 1 and not empty, which keeps both quotients well formed. A
  // negative power of it has no value.
  const SqrtExtElem zero{RatUniPoly{}, qpoly_one(), RatUniPoly{}, qpoly_one()};
  EXPECT_FALSE(sqrt_ext_pow(zero, -1, p));
}

// --- Polynomial radicals ------------------------------------------------------------------------------

TEST_F(TpFixture, PolynomialRadicals) {
  const ExprId xp1 = add2(x, n(1));
  // (x + 1)^(3/2) is a power of the same square root, so both terms agree on index 2 and the
  // radicand x + 1.
  auto u = unique_poly_radical(pool, add2(mul2(sq(xp1), x), pw(xp1, b.rat(3, 2))), x);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->index, 2);
  EXPECT_TRUE(qpoly_eq(u->radicand, tp_q({1, 1})));
  // √x and x^(1/4) are not merged into one radical of index 4; different indices give no result.
  EXPECT_FALSE(unique_poly_radical(pool, add2(sq(x), pw(x, b.rat(1, 4))), x));
  // Neither radicand qualifies: 2 is constant and exp(x) is not a polynomial.
  EXPECT_FALSE(unique_poly_radical(pool, add2(sq(n(2)), sq(ex(x))), x));
  // (x^2 + 1)^(2/3) is y^2 in the field of y^3 = x^2 + 1.
  const RatUniPoly p = tp_q({1, 0, 1});
  const AlgFnField k3 = algfn_field_new(3, p);
  auto e = expr_to_algfn(pool, pw(add2(pw(x, n(2)), n(1)), b.rat(2, 3)), 3, p, k3, x);
  ASSERT_TRUE(e);
  ASSERT_EQ(e->size(), 3u);
  // The exponent 2/3 times the index 3 gives the power y², so the entry at index 2 is 1.
  EXPECT_EQ((*e)[2], tp_r({1}));
  // In y^4 = P, sqrt(P) is y^2; in y^3 = P it has no image.
  const AlgFnField k4 = algfn_field_new(4, p);
  auto s4 = expr_to_algfn(pool, sq(add2(pw(x, n(2)), n(1))), 4, p, k4, x);
  ASSERT_TRUE(s4);
  // 4/2 = 2 is whole, so the root is y². For index 3 the power would be 3/2, and the conversion is
  // refused.
  EXPECT_EQ((*s4)[2], tp_r({1}));
  EXPECT_FALSE(expr_to_algfn(pool, sq(add2(pw(x, n(2)), n(1))), 3, p, k3, x));
  // Exponents of 2^32 and more are refused, not worked through.
  const ExprId big = integer_to_expr(pool, BigInt::from_i64(std::int64_t{1} << 32));
  EXPECT_FALSE(expr_to_algfn(pool, pw(pw(add2(pw(x, n(2)), n(1)), b.rat(1, 3)), big), 3, p, k3, x));
  // Numerator and denominator must both be squares: 9/4 gives 3/2, while 2 has no rational root
  // and −4 no real one.
  EXPECT_EQ(*rational_sqrt_exact(BigRat::from_i64(9, 4)), BigRat::from_i64(3, 2));
  EXPECT_FALSE(rational_sqrt_exact(BigRat::from_i64(2)));
  EXPECT_FALSE(rational_sqrt_exact(BigRat::from_i64(-4)));
}

TEST(RischTowerParts, AlgebraicFieldDerivation) {
  const AlgFnField k = algfn_field_new(2, tp_q({0, 1}));
  // y' = y/(2x), and (x·y)' = (3/2)·y.
  EXPECT_TRUE(algfn_eq(k, algfn_derivative(k, algfn_generator()), k.dy));
  const RatFnPoly xy{ratfn_from_i64(0), tp_r({0, 1})};
  // y + x·y/(2x) = (1 + 1/2)·y, so the coefficient of y is 3/2.
  EXPECT_TRUE(algfn_eq(k, algfn_derivative(k, xy), RatFnPoly{ratfn_from_i64(0), ratfn_new(tp_q({3}), tp_q({2}))}));
  EXPECT_TRUE(algfn_derivative(k, {}).empty());
}

// --- The coupled Risch equation -------------------------------------------------------------------------

TEST(RischTowerParts, PerfectSquaresAndIrreducibility) {
  // 4x² + 4x + 1 = (2x + 1)². Rational coefficients count too, as (9/4)·x² = ((3/2)·x)² shows
  // next.
  EXPECT_TRUE(qpoly_is_perfect_square(tp_q({1, 4, 4})));
  EXPECT_TRUE(qpoly_is_perfect_square(RatUniPoly(std::vector<BigRat>{BigRat(), BigRat(), BigRat::from_i64(9, 4)})));
  EXPECT_FALSE(qpoly_is_perfect_square(tp_q({1, 0, 1})));
  // The leading coefficient must be a rational square, which rules out −x² and 2x², and the degree
  // must be even, which rules out x³. The zero polynomial counts as a square.
  EXPECT_FALSE(qpoly_is_perfect_square(tp_q({0, 0, -1})));
  EXPECT_FALSE(qpoly_is_perfect_square(tp_q({0, 0, 2})));
  EXPECT_FALSE(qpoly_is_perfect_square(tp_q({0, 0, 0, 1})));
  EXPECT_TRUE(qpoly_is_perfect_square(RatUniPoly{}));
  EXPECT_FALSE(radical_irreducibility_unproved(3, tp_q({1, 0, 1})));
  // y² − x² = (y − x)(y + x) is reducible. With index 3 the same radicand is accepted, because x²
  // is not a cube.
  EXPECT_TRUE(radical_irreducibility_unproved(2, tp_q({0, 0, 1})));
  EXPECT_FALSE(radical_irreducibility_unproved(3, tp_q({0, 0, 1})));
  // True means that no proof was made, not that the polynomial splits: index 1 and constant
  // radicands are reported this way, although y² − 5 has no root in Q(x).
  EXPECT_TRUE(radical_irreducibility_unproved(1, tp_q({0, 1})));
  EXPECT_TRUE(radical_irreducibility_unproved(2, tp_q({5})));
}

TEST(RischTowerParts, DenominatorBoundAndDeterminants) {
  // n = 1, M = (−2/x): no positive integer residue, D = 1; M = (2/x): k = 2 gives D = x².
  auto d = alg_rde_denominator_bound(RatFnMatrix{{tp_r({-2}, {0, 1})}}, {ratfn_from_i64(0)}, 1);
  ASSERT_TRUE(d.d);
  EXPECT_TRUE(qpoly_eq(*d.d, qpoly_one()));
  d = alg_rde_denominator_bound(RatFnMatrix{{tp_r({2}, {0, 1})}}, {ratfn_from_i64(0)}, 1);
  ASSERT_TRUE(d.d);
  // x^(−2) solves z' + (2/x)·z = 0, so a solution can have a pole of order 2 at 0 and the
  // denominator must allow for it.
  EXPECT_TRUE(qpoly_eq(*d.d, tp_q({0, 0, 1})));
  // The entry 1/x² has a double pole, for which no bound is given. The result then carries an
  // error instead of a denominator.
  d = alg_rde_denominator_bound(RatFnMatrix{{tp_r({1}, {0, 0, 1})}}, {ratfn_from_i64(0)}, 1);
  EXPECT_FALSE(d.d);
  EXPECT_EQ(d.error, RdeError::NoCompleteBound);
  // The residue 300 lies beyond the range that is searched. This has its own error, so a search
  // that was cut short isn't mistaken for a bound.
  d = alg_rde_denominator_bound(RatFnMatrix{{tp_r({300}, {0, 1})}}, {ratfn_from_i64(0)}, 1);
  EXPECT_EQ(d.error, RdeError::ResidueSearchCap);
  // This matrix needs a row exchange before the first pivot, and the exchange has to flip the
  // sign. The determinant of the empty matrix is 1, the empty product.
  EXPECT_EQ(qmatrix_det({{BigRat(), BigRat::from_i64(1)}, {BigRat::from_i64(1), BigRat()}}), BigRat::from_i64(-1));
  EXPECT_EQ(qmatrix_det({}), BigRat::from_i64(1));
  EXPECT_EQ(qpoly_eval(tp_q({3, 0, 2}).span(), BigRat::from_i64(1, 2)), BigRat::from_i64(7, 2));
}

TEST(RischTowerParts, CoupledSolverErrorsAndZeroRightHandSide) {
  const AlgFnField k = algfn_field_new(2, tp_q({0, 1}));
  const RatFnPoly f{tp_r({0, 1})};
  // The last argument says that irreducibility was not proved. With a non-zero right-hand side the
  // solver then declines instead of deciding the equation.
  auto r = alg_rde_complete(k, f, RatFnPoly{ratfn_from_i64(1)}, 2, true);
  EXPECT_EQ(r.kind, AlgRdeResult::Kind::Failed);
  EXPECT_EQ(r.error, RdeError::NotProvedIrreducible);
  // The degree 9 is refused even though the right-hand side is zero, while the same call with
  // degree 2 returns the zero solution.
  EXPECT_EQ(alg_rde_complete(k, f, {}, 9, false).error, RdeError::NoCompleteBound);
  r = alg_rde_complete(k, f, {}, 2, false);
  ASSERT_EQ(r.kind, AlgRdeResult::Kind::Solved);
  // Trimmed first, because a zero solution may be stored with explicit zero entries.
  EXPECT_TRUE(ratfnpoly_trim(r.z).empty());
  EXPECT_EQ(alg_rde_height(algfn_field_new(2, tp_q({2})), {}, {}), 2u);  // constant data
  EXPECT_EQ(alg_rde_height(k, {}, {}), 3u);                             // y' = y/(2x)
  // A default-constructed field has no defining polynomial, and the solver reports that as
  // malformed input.
  const AlgFnField zero_q{};
  EXPECT_EQ(alg_rde_solve(zero_q, f, f, false).error, RdeError::MalformedInput);
}

// The complete solver and the cheap ansatz agree on random solvable equations: both answers
// satisfy the equation exactly.
TEST(RischTowerParts, CompleteSolverAgreesWithTheAnsatzOnSolvableSystems) {
  std::mt19937 gen(12345);
  std::uniform_int_distribution<int> c(-3, 3);
  for (int trial = 0; trial < 12; ++trial) {
    // Odd trials use x + 1 or x + 2 and even ones x² + 1. None of them is a square, so y² = p
    // defines a true extension of degree 2.
    const RatUniPoly p = trial % 2 ? tp_q({c(gen) == 0 ? 1 : 2, 1}) : tp_q({1, 0, 1});
    const AlgFnField k = algfn_field_new(2, p);
    // The slope runs through 1, 2 and 3, so f is never zero whatever constant is drawn.
    const RatFnPoly f{ratfn_new(tp_q({c(gen), 1 + (trial % 3)}), qpoly_one())};
    // The constant 1 in the second entry keeps the y-part non-zero, so the system is not reduced
    // to its rational part.
    const RatFnPoly z{ratfn_new(tp_q({c(gen), c(gen)}), qpoly_one()), ratfn_new(tp_q({1, c(gen)}), qpoly_one())};
    // The right-hand side is made from z, so a solution is known to exist and a decline by either
    // solver is a failure.
    const RatFnPoly g = algfn_add(k, algfn_derivative(k, z), algfn_mul(k, f, z));
    const AlgRdeResult cheap = alg_rde_solve(k, f, g, false);
    const AlgRdeResult full = alg_rde_complete(k, f, g, 2, false);
    for (const AlgRdeResult* r : {&cheap, &full}) {
      ASSERT_EQ(r->kind, AlgRdeResult::Kind::Solved) << trial;
      // Both answers are put back into the equation instead of being compared with z, so the check
      // does not depend on how the solver writes them.
      EXPECT_TRUE(algfn_eq(k, algfn_add(k, algfn_derivative(k, r->z), algfn_mul(k, f, r->z)), g)) << trial;
    }
  }
}

// --- Radical extensions over the tower ------------------------------------------------------------------

TEST(RischTowerParts, RadicalExtensionArithmetic) {
  const TExpr xr = texpr_from_ratfn(tp_r({0, 1}));
  const RadicalExt ext = radical_ext_new(ratfn_from_i64(1), xr, 2);
  const TExprPoly one_y{texpr_from_int(1), texpr_from_int(1)};
  const TExprPoly sq = radext_mul(ext, one_y, one_y);
  // (1 + y)² = (1 + x) + 2y after y² is replaced by x.
  EXPECT_TRUE(radext_eq(sq, TExprPoly{texpr_from_ratfn(tp_r({1, 1})), texpr_from_int(2)}));
  const TExprPoly y = radical_ext_generator();
  EXPECT_TRUE(radext_eq(radext_mul(ext, radext_mul(ext, y, y), y), TExprPoly{texpr_from_int(0), xr}));
  EXPECT_TRUE(radext_mul(ext, y, {}).empty());
  EXPECT_TRUE(radext_eq(radext_derivative(MonomialKind::Exp, ext, y),
                        TExprPoly{texpr_from_int(0), texpr_from_ratfn(tp_r({1}, {0, 2}))}));
  // b = 0 gives z = 0; a zero radicand gives none in the scalar route.
  auto z = radext_rde(MonomialKind::Exp, ext, TExprPoly{texpr_from_int(1)}, {});
  ASSERT_TRUE(z);
  // The optional is filled but holds the empty list: that is the solution zero, different from the
  // empty optional for a zero radicand below.
  EXPECT_TRUE(z->empty());
  const RadicalExt zero_ext = radical_ext_new(ratfn_from_i64(1), texpr_from_int(0), 2);
  EXPECT_FALSE(radext_rde(MonomialKind::Exp, zero_ext, TExprPoly{texpr_from_int(1)}, {}));
}

// The exponential case's decline names what η' is: a constant or a rational function of x whose
// coefficients are outside ℚ, or an algebraic function of x, is not transcendental, and none of
// them is in the route's reach.
TEST_F(TpFixture, ExponentialDeclineNamesTheExponentDerivative) {
  const ExprId k = b.sym("k"), lam = b.sym("lam"), mu = b.sym("mu");
  const ExprId i = pool.intern_symbol("I", Domain::Complex, true);
  const ExprId over_square = pw(add2(pw(x, n(2)), n(1)), n(-1));
  // The text describes the derivative and not η itself: for −k·x it is −k, for k/x it is −k/x²,
  // for x^(3/2) it is (3/2)·√x, and for x·log(x) it is log(x) + 1.
  struct Row {
    ExprId eta;
    const char* says;
  } rows[] = {
      {mul(pool, {n(-1), k, x}), "is a constant, but not a rational number"},
      {mul(pool, {n(-1), lam, x}), "is a constant, but not a rational number"},
      {mul(pool, {n(-2), i, x}), "is a constant, but not a rational number"},
      {mul(pool, {n(-1), add2(x, mul2(n(-1), mu)), pw(lam, n(-2))}), "is a constant, but not a rational number"},
      {mul(pool, {n(-1), k, pw(x, n(2))}), "is a rational function of x whose coefficients are not rational numbers"},
      {mul2(k, pw(x, n(-1))), "is a rational function of x whose coefficients are not rational numbers"},
      {pw(x, b.rat(3, 2)), "is an algebraic function of x, not a rational one"},
      {sq(add2(pw(x, n(2)), n(1))), "is an algebraic function of x, not a rational one"},
      {mul2(x, lg(x)), "is transcendental"},
  };
  for (const Row& r : rows) {
    const ExprId f = mul2(ex(r.eta), over_square);
    // The level pairs the exponent η with the exponential exp(η), which must be the same interned
    // node that occurs in f.
    const TowerMonomial level{TowerMonomial::Kind::Exp, r.eta, ex(r.eta)};
    DerivationLog log;
    auto got = integrate_exp_tower(pool, f, level, x, log);
    ASSERT_FALSE(got) << fmt_expr(pool, f);
    // The answer has to be a decline. It must not be a statement that no elementary antiderivative
    // exists.
    EXPECT_TRUE(got.error().is<IntegrationError::NotImplemented>()) << got.error().text();
    EXPECT_NE(got.error().text().find(r.says), std::string_view::npos) << got.error().text();
    // Comparing as string_view compares the characters and not the pointers. For the other rows
    // the word must not appear at all, not even in a negated phrase.
    if (std::string_view(r.says) != "is transcendental") {
      EXPECT_EQ(got.error().text().find("transcendental"), std::string_view::npos) << got.error().text();
    }
  }
}

TEST(RischTowerParts, RadicalExtensionRdeWithNonzeroRightHandSides) {
  // Each right-hand side b = D(z) + a·z is worked out by hand from a known z, so the solver's
  // answer is compared with calculus and not with its own arithmetic.
  const TExpr t = texpr_lift();
  // Builds a tower element free of t from a rational function of x.
  auto rf = [](std::initializer_list<std::int64_t> num, std::initializer_list<std::int64_t> den = {1}) {
    return texpr_from_ratfn(tp_r(num, den));
  };
  // One equation D(z) + a·z = b with its known solution z; the lists are indexed by the power of
  // y.
  struct Row {
    const char* name;
    MonomialKind kind;
    RadicalExt ext;
    TExprPoly a, b, z;
  };
  // y² = exp(x) + 1 over t = exp(x): D(y) = t/(2(t + 1))·y.
  const RadicalExt exp_ext = radical_ext_new(ratfn_from_i64(1), texpr_add(t, texpr_from_int(1)), 2);
  // The factor t/(2t + 2) is D(y)/y, from 2y·D(y) = t. Multiplied by y it gives the derivative of
  // y.
  const TExpr dy_exp = texpr_new({tp_r({0}), tp_r({1})}, {tp_r({2}), tp_r({2})});
  // y³ = x·log(x) over t = log(x): D(y) = (1/(3x) + 1/(3x·t))·y.
  const RadicalExt log_ext = radical_ext_new(tp_r({1}, {0, 1}), texpr_mul(rf({0, 1}), t), 3);
  // Written over the common denominator t: (1/(3x) + t/(3x))/t. It comes from 3·D(y)/y = u'/u with
  // u = x·log(x).
  const TExpr dy_log = texpr_new({tp_r({1}, {0, 3}), tp_r({1}, {0, 3})}, {tp_r({0}), tp_r({1})});
  const TExpr two_x = rf({0, 2});
  // In the third row the factor for y² is twice that for y, so the coefficient of y² in b is t
  // from a·z, 1/x from D(t) and 2t·dy_log from D(y²).
  const Row rows[] = {
      // (e^(x²)·√(e^x + 1))' = e^(x²)·(2x + e^x/(2(e^x + 1)))·√(e^x + 1): Y = y.
      {"y over exp", MonomialKind::Exp, exp_ext, {two_x}, {texpr_from_int(0), texpr_add(dy_exp, two_x)},
       {texpr_from_int(0), texpr_from_int(1)}},
      // Y = x·t + y: both powers of y carry a nonzero equation, D(x·t) + 2x·x·t = (1 + x + 2x²)·t.
      {"x·t + y over exp", MonomialKind::Exp, exp_ext, {two_x},
       {texpr_mul(rf({1, 1, 2}), t), texpr_add(dy_exp, two_x)},
       {texpr_mul(rf({0, 1}), t), texpr_from_int(1)}},
      // (e^x·t·y)' = e^x·(t·y + y/x + t·D(y)): the scalar route per power with a logarithmic t and n = 3.
      {"t·y² over log", MonomialKind::Log, log_ext, {texpr_from_int(1)},
       {texpr_from_int(0), texpr_from_int(0),
        texpr_add(texpr_add(t, rf({1}, {0, 1})), texpr_mul(t, texpr_mul(texpr_from_int(2), dy_log)))},
       {texpr_from_int(0), texpr_from_int(0), t}},
      // a with a y-part takes the coupled route: D(x) + y·x = 1 + x·y.
      {"coupled", MonomialKind::Exp, exp_ext, {texpr_from_int(0), texpr_from_int(1)},
       {texpr_from_int(1), rf({0, 1})}, {rf({0, 1})}},
  };
  for (const Row& r : rows) {
    auto z = radext_rde(r.kind, r.ext, r.a, r.b);
    ASSERT_TRUE(z) << r.name;
    // The answer can be compared with z directly where a = 2x or a = 1: the homogeneous solutions
    // are multiples of exp(−x²) and exp(−x), which lie outside these fields, so no second solution
    // exists.
    EXPECT_TRUE(radext_eq(*z, r.z)) << r.name;
  }
  // D(z) = 1/x + D(y): the power y⁰ asks for log(x), which Q(x)(e^x) does not hold, so the answer
  // is none although the power y¹ alone (z₁ = 1) would be solvable.
  EXPECT_FALSE(radext_rde(MonomialKind::Exp, exp_ext, {}, {rf({1}, {0, 1}), dy_exp}));
  // With a = 0 a constant could be added to z. The expected answer has 0 at y⁰, where the
  // right-hand side is zero.
  auto y_only = radext_rde(MonomialKind::Exp, exp_ext, {}, {texpr_from_int(0), dy_exp});
  ASSERT_TRUE(y_only);
  EXPECT_TRUE(radext_eq(*y_only, {texpr_from_int(0), texpr_from_int(1)}));
}

TEST_F(TpFixture, TowerElementConversions) {
  const ExprId t = ex(x);
  const ExprId r = add2(t, n(1));
  // The radicand is converted first, because the extension y⁶ = exp(x) + 1 is built over tower
  // elements and not over expressions.
  const RadicalExt ext = radical_ext_new(ratfn_from_i64(1), *expr_to_texpr(pool, r, x, t), 6);
  auto y3 = expr_to_radical_ext(pool, pw(r, half()), 6, r, ext, x, t);
  ASSERT_TRUE(y3);
  // r^(1/2) = y^(6/2) = y³, so the list has four entries. The exponent 1/4 would need y^(3/2) and
  // is refused.
  EXPECT_EQ(y3->size(), 4u);
  EXPECT_TRUE(expr_to_radical_ext(pool, sq(r), 6, r, ext, x, t));
  EXPECT_FALSE(expr_to_radical_ext(pool, pw(r, b.rat(1, 4)), 6, r, ext, x, t));
  // The radicand is exp(x) + 2 here, so its root is not a power of y.
  EXPECT_FALSE(expr_to_radical_ext(pool, pw(add2(r, n(1)), half()), 6, r, ext, x, t));
  // exp(2x) equals t², but the conversion does not rewrite it. Exponentials have to be expressed
  // through t beforehand.
  EXPECT_FALSE(expr_to_texpr(pool, ex(mul2(n(2), x)), x, t));
  EXPECT_FALSE(expr_to_texpr(pool, b.flt(0.5), x, t));
  // An exponent of 2^32 is refused, as the result would be far too large to build. A negative
  // power of zero is refused because it has no inverse.
  EXPECT_FALSE(texpr_pow(texpr_from_int(2), std::int64_t{1} << 32));
  EXPECT_FALSE(texpr_pow(texpr_from_int(0), -1));
  EXPECT_EQ(texpr_to_expr(pool, texpr_from_ratfn(tp_r({0, 1})), x, t), x);
}

// --- Numeric helpers ------------------------------------------------------------------------------------------

TEST_F(TpFixture, EvalF64At) {
  // A point outside the domain gives a value, namely NaN. The empty result is kept for expressions
  // that the evaluator does not handle, such as the float, the foreign symbol and sin below.
  EXPECT_TRUE(std::isnan(*eval_f64_at(pool, lg(n(-1)), x, 1.0)));
  // The real cube root is used, so a negative argument gives −2 and not NaN.
  EXPECT_DOUBLE_EQ(*eval_f64_at(pool, fx("cbrt", n(-8)), x, 1.0), -2.0);
  EXPECT_FALSE(eval_f64_at(pool, b.flt(0.5), x, 1.0));
  EXPECT_FALSE(eval_f64_at(pool, b.sym("y"), x, 1.0));
  EXPECT_FALSE(eval_f64_at(pool, fx("sin", x), x, 1.0));
  EXPECT_DOUBLE_EQ(*eval_f64_at(pool, add2(ex(x), sq(x)), x, 4.0), std::exp(4.0) + 2.0);
  // A DAG of 60 nested doublings is evaluated once per node.
  ExprId e = x;
  // Both operands are the same node, so an evaluator that did not remember its results would visit
  // about 2^60 leaves.
  for (int i = 0; i < 60; ++i) e = b.sum({e, e});
  EXPECT_DOUBLE_EQ(*eval_f64_at(pool, e, x, 1.0), std::ldexp(1.0, 60));
}

TEST(RischTowerParts, SampleIntervals) {
  auto all = [](double) { return true; };
  EXPECT_TRUE(valid_sample_intervals({}, all).empty());
  const std::vector<double> pts{0.0, 1.0};
  auto r = valid_sample_intervals(pts, all);
  ASSERT_EQ(r.size(), 1u);
  // A run of length 1 loses 0.12 at both ends, which keeps the samples away from points where the
  // integrand may break down.
  EXPECT_DOUBLE_EQ(r[0].lo, 0.12);
  EXPECT_DOUBLE_EQ(r[0].hi, 0.88);
  // A run of length 0.26 is too short to be kept, although its points are all usable.
  const std::vector<double> short_run{0.0, 0.26};
  EXPECT_TRUE(valid_sample_intervals(short_run, all).empty());
  // Runs of lengths 0.5, 2, 1, 2, 0.3 separated by unusable points.
  const std::vector<double> runs{0, 0.5, 9, 10, 12, 19, 20, 21, 29, 30, 32, 39, 40, 40.3};
  auto usable = [](double v) { return v != 9 && v != 19 && v != 29 && v != 39; };
  r = valid_sample_intervals(runs, usable);
  // Five runs are reduced to the three longest, with the longest first. The remaining width of a
  // run of length 2 is 2·0.76 = 1.52.
  ASSERT_EQ(r.size(), 3u);
  EXPECT_NEAR(r[0].hi - r[0].lo, 1.52, 1e-12);
  EXPECT_NEAR(r[1].hi - r[1].lo, 1.52, 1e-12);
  // The sum 10.24 + 30.24 is tested, so the order of the two equally long runs is left open.
  EXPECT_NEAR(r[0].lo + r[1].lo, 40.48, 1e-12);  // the two runs of length 2
  EXPECT_DOUBLE_EQ(r[2].lo, 20.12);
}

TEST(RischTowerParts, BoxMidpoints) {
  // The middle field is the variable index. It is 7 for every side here, since the midpoints do
  // not depend on it.
  auto side = [](double lo, double hi, std::uint32_t p) {
    return AxisInterval{BigFloat::from_f64(p, lo), 7, BigFloat::from_f64(p, hi)};
  };
  const std::vector<AxisInterval> box{side(1, 2, 128), side(0, 1, 128), side(-3, 3, 128), side(5, 5, 128)};
  auto m = box_midpoints(box, 128);
  ASSERT_EQ(m.size(), 4u);
  // These values are exact in binary, so comparing without a tolerance is correct.
  const double want[] = {1.5, 0.5, 0.0, 5.0};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(mpfr_get_d(m[i].get(), MPFR_RNDN), want[i]);
  EXPECT_TRUE(box_midpoints({}, 0).empty());
  // The midpoint of −∞ and +∞ is undefined, so both ends of the resulting side are NaN. The
  // variable index has to survive even then.
  const std::vector<AxisInterval> inf{AxisInterval{BigFloat::from_f64(53, -INFINITY), 3, BigFloat::from_f64(53, INFINITY)}};
  Box mb = midpoint_box(inf, 53);
  ASSERT_EQ(mb.size(), 1u);
  EXPECT_EQ(mb[0].var, 3u);
  EXPECT_TRUE(mpfr_nan_p(mb[0].lo.get()) && mpfr_nan_p(mb[0].hi.get()));
}

TEST_F(TpFixture, InternIntPowers) {
  const ExprId u = add2(x, n(1));
  // Covers a repeated pair, the exponent 1 and the smallest 64-bit value, whose negation would
  // overflow.
  const std::pair<ExprId, std::int64_t> pairs[] = {{u, 2}, {u, 2}, {u, 1}, {u, std::numeric_limits<std::int64_t>::min()}};
  IdList r = intern_int_powers(pool, pairs);
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0], r[1]);
  // u¹ stays a power node and isn't shortened to u, so a caller can read base and exponent from
  // the results in the same way.
  EXPECT_EQ(pool.kind(r[2]), NodeKind::Pow);
  EXPECT_EQ(pool.pow_exp(r[3]), integer_to_expr(pool, BigInt::from_i64(std::numeric_limits<std::int64_t>::min())));
  EXPECT_TRUE(intern_int_powers(pool, {}).empty());
}

}  // namespace talvoro::risch_towerparts_test
