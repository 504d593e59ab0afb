// Rational-function integration: driver, Hermite reduction and the logarithmic part.
#include <gtest/gtest.h>

#include <random>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "integrate/thread_state.hpp"
#include "integrate/verify.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "simplify/engine.hpp"
#include "risch/k_rational_integrate.hpp"
#include "risch/number_field.hpp"
#include "risch/rational_integrate.hpp"
#include "risch_check.hpp"

using namespace talvoro;
using namespace talvoro::risch_test_support;

namespace {

struct RatIntFixture : ::testing::Test {
  ExprPool pool;
  ExprId x = pool.intern_symbol("x", Domain::Real, true);

  ExprId n(std::int64_t v) { return expr_from_i64(pool, v); }
  ExprId q(std::int64_t a, std::int64_t b) { return rational_to_expr(pool, BigRat::from_i64(a, b)); }
  ExprId p(ExprId b, std::int64_t e) { return pool.intern(NodeKind::Pow, std::array<ExprId, 2>{b, n(e)}); }
  ExprId poly(std::initializer_list<std::int64_t> c) { return qpoly_to_expr(pool, RatUniPoly::from_i64s(c), x); }
  ExprId ratio(ExprId num, ExprId den) { return mul(pool, {num, p(den, -1)}); }
  ExprId lg(ExprId a) { return pool.intern_func("log", std::array<ExprId, 1>{a}); }

  // Integrates f and checks the answer by differentiation.
  ExprId integrate_checked(ExprId f) {
    std::optional<ExprId> r = rational_integrate(f, x, pool);
    EXPECT_TRUE(r) << "declined";
    if (!r) return 0;
    EXPECT_EQ(risch_antiderivative_mismatch(pool, *r, f, x), "");
    return *r;
  }
};

RatUniPoly ri_q(std::initializer_list<std::int64_t> c) { return RatUniPoly::from_i64s(c); }
RatUniPoly ri_vec(const std::vector<std::int64_t>& c) {
  std::vector<BigRat> r;
  for (std::int64_t v : c) r.push_back(BigRat::from_i64(v));
  return qpoly_trim(RatUniPoly(std::move(r)));
}

}  // namespace

TEST_F(RatIntFixture, ExactShapesOfSmallAnswers) {
  EXPECT_EQ(integrate_checked(p(x, -1)), lg(x));
  EXPECT_EQ(integrate_checked(ratio(n(1), mul(pool, {n(2), x}))), mul(pool, {q(1, 2), lg(x)}));
  EXPECT_EQ(integrate_checked(p(x, -2)), mul(pool, {n(-1), p(x, -1)}));
  // 1/x³: the second reduction step has B = 0 and its term stays.
  EXPECT_EQ(integrate_checked(p(x, -3)), add(pool, {mul(pool, {q(-1, 2), p(x, -2)}), mul(pool, {n(0), p(x, -1)})}));
  // (x³ + 1)/x: polynomial part first, then the logarithm.
  EXPECT_EQ(integrate_checked(ratio(poly({1, 0, 0, 1}), x)),
            add(pool, {qpoly_to_expr(pool, RatUniPoly({BigRat(), BigRat(), BigRat(), BigRat::from_i64(1, 3)}), x), lg(x)}));
  // (x + 1)/(2x² + 2x) cancels to (1/2)/x.
  EXPECT_EQ(integrate_checked(ratio(poly({1, 1}), poly({0, 2, 2}))), mul(pool, {q(1, 2), lg(x)}));
  // 1/(x² − 1): residues ±1/2.
  EXPECT_EQ(integrate_checked(ratio(n(1), poly({-1, 0, 1}))),
            add(pool, {mul(pool, {q(1, 2), lg(poly({-1, 1}))}), mul(pool, {q(-1, 2), lg(poly({1, 1}))})}));
  // x/(x² + 1): the resultant is a square of a linear factor; one logarithm.
  EXPECT_EQ(integrate_checked(ratio(x, poly({1, 0, 1}))), mul(pool, {q(1, 2), lg(poly({1, 0, 1}))}));
  // 1/(x² + 1): 2·√4⁻¹·atan((2x + 0)·√4⁻¹), the square root left unevaluated.
  const ExprId s4 = pool.intern_func("sqrt", std::array<ExprId, 1>{n(4)});
  const ExprId at = pool.intern_func("atan", std::array<ExprId, 1>{mul(pool, {add(pool, {mul(pool, {n(2), x}), n(0)}), p(s4, -1)})});
  EXPECT_EQ(integrate_checked(ratio(n(1), poly({1, 0, 1}))), mul(pool, {mul(pool, {n(2), p(s4, -1)}), at}));
}

TEST_F(RatIntFixture, DeclinesWhatIsNotARationalFunctionOrIsAPolynomial) {
  const ExprId y = pool.intern_symbol("y", Domain::Real, true);
  for (ExprId f : {x, n(0), poly({1, 2, 3}), ratio(n(1), y), lg(x), ratio(poly({-1, 0, 1}), poly({-1, 1}))})
    EXPECT_FALSE(rational_integrate(f, x, pool));
  // A denominator above the degree cap is declined before any factorisation.
  RatUniPoly big(std::vector<BigRat>(static_cast<std::size_t>(kRationalIntegrateMaxDegree) + 2));
  big[0] = BigRat::from_i64(1);
  big.coeffs().back() = BigRat::from_i64(1);
  EXPECT_FALSE(rational_integrate(ratio(n(1), qpoly_to_expr(pool, big, x)), x, pool));
}

TEST_F(RatIntFixture, HermiteReductionOfASquaredQuadratic) {
  // 1/(x² + 1)²: B = x/2, remaining (1/2)/(x² + 1).
  const auto h = hermite_reduce_rational(ri_q({1}), ri_q({1, 0, 2, 0, 1}), x, pool);
  ASSERT_TRUE(h);
  ASSERT_EQ(h->terms.size(), 1u);
  EXPECT_EQ(h->terms[0], mul(pool, {mul(pool, {q(1, 2), x}), p(poly({1, 0, 1}), -1)}));
  EXPECT_TRUE(qpoly_eq(h->numerator, RatUniPoly({BigRat::from_i64(1, 2)})));
  EXPECT_TRUE(qpoly_eq(h->denominator, ri_q({1, 0, 1})));
  integrate_checked(ratio(n(1), poly({1, 0, 2, 0, 1})));
}

TEST(RatIntParts, SquarefreeAndPartialFractions) {
  const auto s = qpoly_squarefree(qpoly_mul(ri_q({-1, 1}), qpoly_pow(ri_q({-2, 1}), 3)));
  ASSERT_TRUE(s && s->size() == 2);
  EXPECT_TRUE(qpoly_eq((*s)[0].factor, ri_q({-1, 1})) && (*s)[0].multiplicity == 1);
  EXPECT_TRUE(qpoly_eq((*s)[1].factor, ri_q({-2, 1})) && (*s)[1].multiplicity == 3);
  const auto s2 = qpoly_squarefree(ri_q({0, 0, 2}));
  ASSERT_TRUE(s2 && s2->size() == 1);
  EXPECT_TRUE(qpoly_eq((*s2)[0].factor, ri_q({0, 1})) && (*s2)[0].multiplicity == 2);
  const auto s3 = qpoly_squarefree(ri_q({1, 0, 1}));
  ASSERT_TRUE(s3 && s3->size() == 1 && (*s3)[0].multiplicity == 1);
  EXPECT_TRUE(qpoly_squarefree(ri_q({7}))->empty());
  EXPECT_TRUE(qpoly_squarefree({})->empty());
  // Repeated factors of equal multiplicity come as one factor: (x−1)²(x+1)²(x−3).
  const auto s4 = qpoly_squarefree(qpoly_mul(qpoly_pow(ri_q({-1, 0, 1}), 2), ri_q({-3, 1})));
  ASSERT_TRUE(s4 && s4->size() == 2);
  EXPECT_TRUE(qpoly_eq((*s4)[1].factor, ri_q({-1, 0, 1})));

  EXPECT_FALSE(qpoly_partial_fractions(ri_q({1}), {ri_q({0, 1}), ri_q({0, 1})}));
  EXPECT_FALSE(qpoly_partial_fractions(ri_q({1}), {}));
  EXPECT_TRUE(qpoly_eq((*qpoly_partial_fractions(ri_q({1, 2, 3}), {ri_q({1, 1})}))[0], ri_q({2})));
  // 1/((x+1)(x−1)²) = (1/4)/(x+1) + ((3 − x)/4)/(x − 1)².
  const auto pf = qpoly_partial_fractions(ri_q({1}), {ri_q({1, 1}), ri_q({1, -2, 1})});
  ASSERT_TRUE(pf);
  EXPECT_TRUE(qpoly_eq((*pf)[0], RatUniPoly({BigRat::from_i64(1, 4)})));
  EXPECT_TRUE(qpoly_eq((*pf)[1], RatUniPoly({BigRat::from_i64(3, 4), BigRat::from_i64(-1, 4)})));
}

TEST_F(RatIntFixture, RealQuadraticAndRootSums) {
  // 1/(x² − 2): (1/√8)·(log(2x − √8) − log(2x + √8)).
  integrate_checked(ratio(n(1), poly({-2, 0, 1})));
  // 1/(x³ + x + 1): one RootSum in "$root$" with a cubic.
  const ExprId f = ratio(n(1), poly({1, 1, 0, 1}));
  const ExprId r = integrate_checked(f);
  ASSERT_EQ(pool.kind(r), NodeKind::RootSum);
  const ExprId t = pool.intern_symbol("$root$", Domain::Complex, true);
  EXPECT_EQ(pool.root_sum_var(r), t);
  EXPECT_EQ(qpoly_degree(*expr_to_qpoly(pool, pool.root_sum_poly(r), t)), 3);
  {
    LogPartModeScope forbid(2);
    EXPECT_FALSE(rational_integrate(f, x, pool));
  }
  {
    // Mode 1 with no registered root writer cannot write the roots.
    LogPartModeScope explicit_only(1);
    EXPECT_FALSE(rational_integrate(f, x, pool));
  }
  // Rational residues of a cubic factor still give plain logarithms beside a root sum:
  // (x⁴ − 2)·(x³ + x + 1) has a quartic with residues ±1/8 (pairs) and ±i/8.
  integrate_checked(ratio(poly({3, 0, 1}), qpoly_to_expr(pool, qpoly_mul(ri_q({-2, 0, 0, 0, 1}), ri_q({1, 1, 0, 1})), x)));
}

TEST_F(RatIntFixture, RootSumBindsAnotherSymbolWhenTheVariableIsRoot) {
  const ExprId root = pool.intern_symbol("$root$", Domain::Complex, true);
  const ExprId f = mul(pool, {n(1), pool.intern(NodeKind::Pow, std::array<ExprId, 2>{qpoly_to_expr(pool, ri_q({1, 1, 0, 1}), root), n(-1)})});
  const auto r = rational_integrate(f, root, pool);
  ASSERT_TRUE(r);
  ASSERT_EQ(pool.kind(*r), NodeKind::RootSum);
  EXPECT_NE(pool.root_sum_var(*r), root);
  EXPECT_EQ(risch_antiderivative_mismatch(pool, *r, f, root), "");
}

TEST_F(RatIntFixture, StopsGiveNothing) {
  {
    struct Cancel {
      Cancel() { request_cancel(); }
      ~Cancel() { clear_cancel(); }
    } cancel;
    EXPECT_FALSE(rational_integrate(p(x, -1), x, pool));
  }
  budget_push(Budget{.max_steps = 2});
  EXPECT_FALSE(rational_integrate(ratio(n(1), poly({1, 1, 0, 1})), x, pool));
  budget_pop();
}

TEST_F(RatIntFixture, RandomRationalFunctionsDifferentiateBack) {
  std::mt19937_64 rng(2024);
  std::uniform_int_distribution<int> coef(-4, 4), deg(0, 4), mult(1, 3), nf(1, 3);
  auto rnd_poly = [&](int d) {
    std::vector<BigRat> c(static_cast<std::size_t>(d) + 1);
    for (auto& v : c) v = BigRat::from_i64(coef(rng), 1 + (coef(rng) + 4) % 2);
    c.back() = BigRat::from_i64(1 + (coef(rng) + 4) % 3);
    return RatUniPoly(std::move(c));
  };
  for (int iter = 0; iter < 40; ++iter) {
    RatUniPoly den = qpoly_one();
    const int factors = nf(rng);
    for (int k = 0; k < factors; ++k) den = qpoly_mul(den, qpoly_pow(rnd_poly(1 + deg(rng) % 4), static_cast<std::uint32_t>(mult(rng))));
    const RatUniPoly num = rnd_poly(deg(rng) + 2);
    const ExprId f = ratio(qpoly_to_expr(pool, num, x), qpoly_to_expr(pool, den, x));
    const auto r = rational_integrate(f, x, pool);
    ASSERT_TRUE(r) << "iteration " << iter;
    ASSERT_EQ(risch_antiderivative_mismatch(pool, *r, f, x), "") << "iteration " << iter;
  }
}

TEST(RatIntParts, RothsteinTragerResultantMatchesTheCharacteristicPolynomialRoots) {
  // 1/(x² − 1): Res_x(1 − t·2x, x² − 1) ∝ (2t − 1)(2t + 1).
  const auto r = rothstein_trager_resultant(ri_q({1}), ri_q({0, 2}), ri_q({-1, 0, 1}));
  ASSERT_EQ(r.size(), 3u);
  // ±(4t² − 1) up to the content.
  EXPECT_TRUE(r[1].is_zero());
  BigInt prod;
  mpz_mul(prod.get(), r[0].get(), BigInt(4).get());
  mpz_add(prod.get(), prod.get(), r[2].get());
  EXPECT_TRUE(prod.is_zero());
  // A stop between two evaluations gives nothing.
  request_cancel();
  EXPECT_TRUE(rothstein_trager_resultant(ri_q({1}), ri_q({0, 2}), ri_q({-1, 0, 1})).empty());
  clear_cancel();
}

// The argument of a root sum's logarithms by linear algebra over Q against the gcd over Q(α) by
// Euclid's algorithm, for irreducible denominators whose residues generate the whole field
// (e = 1) and proper subfields (e = 2: −4x/(x⁴ + 1) has the residues β², roots of t² + 1, and
// −12x/(x⁶ + 2) the residues β², roots of t³ + 2).
TEST(RatIntParts, LogArgumentAgreesWithTheGcdOverTheResidueField) {
  struct Case {
    std::vector<std::int64_t> a, d;
    std::int64_t e;  // deg D / deg r
  };
  const std::vector<Case> cases{{{0, -4}, {1, 0, 0, 0, 1}, 2},
                                {{0, -12}, {2, 0, 0, 0, 0, 0, 1}, 2},
                                {{1}, {1, -1, 0, 0, 0, 1}, 1},
                                {{5, 0, 1}, {3, 3, 0, 0, 0, 0, 0, 1}, 1},
                                {{7, -1, 0, 0, 3}, {2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 1}};
  for (const Case& c : cases) {
    const RatUniPoly a = ri_vec(c.a), d = ri_vec(c.d), dp = qpoly_derivative(d);
    std::vector<BigRat> rc;
    for (const BigInt& v : rothstein_trager_resultant(a, dp, d)) rc.emplace_back(v);
    const RatUniPoly res(std::move(rc));
    const RatUniPoly sf = qpoly_monic(qpoly_quo(res, qpoly_gcd(res, qpoly_derivative(res))));
    const auto factors = qpoly_irreducible_factors(sf);
    ASSERT_TRUE(factors && factors->size() == 1) << qpoly_degree(d);
    const RatUniPoly& r = factors->front();
    ASSERT_EQ(qpoly_degree(d), c.e * qpoly_degree(r));
    const auto g = root_sum_log_argument(r, a, d);
    ASSERT_TRUE(g);
    EXPECT_EQ(nfpoly_degree(*g), c.e);
    const NfCtx k = *nf_ctx_new(r);
    NfPoly lhs, rhs;
    for (std::int64_t i = 0; i <= std::max(qpoly_degree(a), qpoly_degree(dp)); ++i) {
      BigRat neg;
      mpq_neg(neg.get(), qpoly_coeff(dp, i).get());
      lhs.push_back(nf_reduce(k, RatUniPoly(std::vector<BigRat>{qpoly_coeff(a, i), neg})));
    }
    for (const BigRat& v : d.coeffs()) rhs.push_back(RatUniPoly::constant(v));
    const auto euclid = nfpoly_gcd(k, lhs, rhs);
    ASSERT_TRUE(euclid);
    EXPECT_TRUE(nfpoly_eq(*g, *euclid)) << qpoly_degree(d);
  }
}

// Factors of degree 25 to 41, beyond the f64 root finder: the logarithmic part is a root sum over
// the full degree, its derivative agrees with the integrand at 256 bits (roots exact by qqbar),
// and the check that accepts antiderivatives accepts it.
TEST_F(RatIntFixture, HighDegreeFactorsGiveCheckedRootSums) {
  const RatUniPoly p41 = RatUniPoly::from_i64s({3, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  std::vector<std::int64_t> c33(34, 0), c26(27, 0);
  c33[0] = 2, c33[33] = 1;
  for (std::size_t i = 0; i < c26.size(); ++i) c26[i] = static_cast<std::int64_t>((i * 7 + 3) % 11) - 5;
  c26[26] = 2;
  const std::vector<std::pair<RatUniPoly, RatUniPoly>> cases{
      {ri_q({1}), p41},
      {ri_q({1}), ri_vec(c33)},
      {ri_q({7, -1, 0, 0, 3}), ri_vec(c26)},
      {ri_q({1, 1}), qpoly_mul(ri_vec(c26), qpoly_pow(ri_q({3, 3, 0, 1}), 2))}};
  // The largest degree of the polynomial of a root sum in e.
  auto root_sum_degree = [&](auto&& self, ExprId e) -> std::int64_t {
    if (pool.kind(e) == NodeKind::RootSum) {
      auto q = expr_to_qpoly(pool, pool.root_sum_poly(e), pool.root_sum_var(e));
      return q ? qpoly_degree(*q) : -1;
    }
    std::int64_t d = 0;
    for (ExprId c : pool.args(e)) d = std::max(d, self(self, c));
    return d;
  };
  for (const auto& [num, den] : cases) {
    const ExprId f = ratio(qpoly_to_expr(pool, num, x), qpoly_to_expr(pool, den, x));
    const auto r = rational_integrate(f, x, pool);
    ASSERT_TRUE(r) << qpoly_degree(den);
    EXPECT_GE(root_sum_degree(root_sum_degree, *r), 26) << qpoly_degree(den);
    EXPECT_EQ(risch_antiderivative_mismatch(pool, *r, f, x), "") << qpoly_degree(den);
    const ExprId simplified = simplify(*r, pool).value;
    EXPECT_EQ(check_by_differentiation(pool, simplified, f, x).verdict, AntiderivativeVerdict::Numeric);
  }
  // The check sees a root sum of degree 41 whose body has the wrong sign: a disagreement.
  const ExprId f = ratio(n(1), qpoly_to_expr(pool, p41, x));
  const ExprId r = *rational_integrate(f, x, pool);
  ASSERT_EQ(pool.kind(r), NodeKind::RootSum);
  const ExprId wrong = pool.intern(NodeKind::RootSum, std::array<ExprId, 3>{pool.root_sum_poly(r), pool.root_sum_var(r),
                                                                          mul(pool, {n(-1), pool.root_sum_body(r)})});
  const AntiderivativeCheck c = check_by_differentiation(pool, wrong, f, x);
  EXPECT_EQ(c.verdict, AntiderivativeVerdict::NotVerified);
  EXPECT_FALSE(c.too_few_points);
}

TEST_F(RatIntFixture, TheDerivativeCheckSeesAWrongAnswer) {
  EXPECT_NE(risch_antiderivative_mismatch(pool, lg(x), p(x, -2), x), "");
  // A root sum with the wrong sign of its body.
  const ExprId f = ratio(n(1), poly({1, 1, 0, 1}));
  const ExprId r = *rational_integrate(f, x, pool);
  const ExprId wrong = pool.intern(NodeKind::RootSum, std::array<ExprId, 3>{pool.root_sum_poly(r), pool.root_sum_var(r),
                                                                          mul(pool, {n(-1), pool.root_sum_body(r)})});
  EXPECT_NE(risch_antiderivative_mismatch(pool, wrong, f, x), "");
}

// A dense numerator of degree 60 over an irreducible quartic: the quotient and the remainder of
// the division have coefficients near 10¹⁹ at the sample points, so the polynomial part of F′ and
// its root sum are two such numbers whose sum is the integrand (about 1). The doubles cannot
// judge a point; the check compares in balls, the root sum enclosed through its isolated roots,
// and sees an error of 10⁻⁵ in F as well as a wrong body.
TEST_F(RatIntFixture, TheCheckJudgesAnswersWhosePartsCancel) {
  const RatUniPoly num = ri_vec({55,  -38, -10, -42, -5,  -1,  59,  -7,  48,  -22, -16, -37, -35, 2,   -49, -4,
                                 -25, -6,  -40, 1,   -20, -62, -58, 36,  -24, -56, 51,  58,  -41, -50, -20, 60,
                                 -27, -61, 10,  -11, 50,  24,  41,  -4,  26,  -64, -32, 52,  -14, 44,  -46, 27,
                                 -34, 30,  1,   25,  -12, -4,  59,  33,  -30, 10,  -50, 25,  -44});
  const ExprId f = ratio(qpoly_to_expr(pool, num, x), poly({24, 11, 56, -42, 15}));
  const auto r = rational_integrate(f, x, pool);
  ASSERT_TRUE(r);
  EXPECT_EQ(risch_antiderivative_mismatch(pool, *r, f, x), "");
  const ExprId F = simplify(*r, pool).value;
  EXPECT_EQ(check_by_differentiation(pool, F, f, x).verdict, AntiderivativeVerdict::Numeric);
  // F + x/10⁵, and F with the root sum's body negated.
  const ExprId shifted = add(pool, {F, mul(pool, {q(1, 100000), x})});
  ExprId flipped = 0;
  IdList terms;
  for (ExprId c : pool.args(F)) {
    if (pool.kind(c) == NodeKind::RootSum)
      c = pool.intern(NodeKind::RootSum, std::array<ExprId, 3>{pool.root_sum_poly(c), pool.root_sum_var(c),
                                                               mul(pool, {n(-1), pool.root_sum_body(c)})});
    terms.push_back(c);
  }
  ASSERT_EQ(pool.kind(F), NodeKind::Add);
  flipped = add(pool, terms);
  ASSERT_NE(flipped, F);
  for (ExprId wrong : {shifted, flipped}) {
    const AntiderivativeCheck c = check_by_differentiation(pool, wrong, f, x);
    EXPECT_EQ(c.verdict, AntiderivativeVerdict::NotVerified);
    EXPECT_FALSE(c.too_few_points);
  }
}

// --- Cross-check with the integration over Q(√d) ------------------------------------------------

namespace {

// The terms of an antiderivative that are not logarithms, arctangents or root sums.
bool ratint_is_transcendental(const ExprPool& pool, ExprId e) {
  if (pool.kind(e) == NodeKind::RootSum) return true;
  if (pool.kind(e) == NodeKind::Func) return true;
  for (ExprId c : pool.args(e))
    if (ratint_is_transcendental(pool, c)) return true;
  return false;
}

}  // namespace

TEST_F(RatIntFixture, AgreesWithTheIntegrationOverAQuadraticField) {
  std::mt19937_64 rng(77);
  std::uniform_int_distribution<int> coef(-5, 5), pick(0, 2), mult(1, 3);
  for (int iter = 0; iter < 30; ++iter) {
    const std::int64_t d = std::array<std::int64_t, 3>{2, 3, 5}[static_cast<std::size_t>(pick(rng))];
    const NfCtx k = *nf_ctx_new(RatUniPoly::from_i64s({-d, 0, 1}));
    // A squarefree part of degree 2 that splits over Q(√d): x² − d, or two rational roots.
    RatUniPoly den = iter % 2 == 0 ? qpoly_pow(ri_q({-d, 0, 1}), static_cast<std::uint32_t>(mult(rng)))
                                   : qpoly_mul(qpoly_pow(ri_q({-1, 1}), static_cast<std::uint32_t>(mult(rng))),
                                               qpoly_pow(ri_q({2, 1}), static_cast<std::uint32_t>(mult(rng))));
    std::vector<BigRat> nc(static_cast<std::size_t>(qpoly_degree(den)) + 1);
    for (auto& v : nc) v = BigRat::from_i64(coef(rng));
    const RatUniPoly num = qpoly_trim(RatUniPoly(std::move(nc)));
    if (num.empty()) continue;
    const ExprId f = ratio(qpoly_to_expr(pool, num, x), qpoly_to_expr(pool, den, x));
    const auto fq = rational_integrate(f, x, pool);
    ASSERT_TRUE(fq);
    ASSERT_EQ(risch_antiderivative_mismatch(pool, *fq, f, x), "");
    NfPoly a, dd;
    for (const BigRat& c : num.coeffs()) a.push_back(RatUniPoly::constant(c));
    for (const BigRat& c : den.coeffs()) dd.push_back(RatUniPoly::constant(c));
    const auto fk = k_rational_integrate(k, AlgebraicGenerator{AlgebraicGenerator::Sqrt{0, d}}, a, dd);
    if (!fk) continue;  // a polynomial after cancellation
    // The K answer as an expression with √d, and its rational part.
    const ExprId sq = pool.intern_func("sqrt", std::array<ExprId, 1>{n(d)});
    auto elem = [&](const RatUniPoly& e) {
      return add(pool, {rational_to_expr(pool, qpoly_coeff(e, 0)), mul(pool, {rational_to_expr(pool, qpoly_coeff(e, 1)), sq})});
    };
    auto poly = [&](const NfPoly& p) {
      IdList terms;
      for (std::size_t i = 0; i < p.size(); ++i) terms.push_back(mul(pool, {elem(p[i]), this->p(x, static_cast<std::int64_t>(i))}));
      return add(pool, terms);
    };
    const ExprId rat_k = mul(pool, {poly(fk->num), this->p(poly(fk->den), -1)});
    IdList all{rat_k};
    for (const KLogTerm& t : fk->logs)
      all.push_back(mul(pool, {elem(t.coeff), lg(add(pool, {x, mul(pool, {n(-1), elem(t.root)})}))}));
    ASSERT_EQ(risch_antiderivative_mismatch(pool, add(pool, all), f, x), "") << iter;
    // The rational parts of the two answers are the same function.
    IdList rat_q;
    const IdList parts = pool.kind(*fq) == NodeKind::Add ? IdList(pool.args(*fq).begin(), pool.args(*fq).end()) : IdList{*fq};
    for (ExprId t : parts)
      if (!ratint_is_transcendental(pool, t)) rat_q.push_back(t);
    RischBindings at;
    at.insert_or_assign(x, RischAcb(0.3, 0.8));
    const auto vq = risch_eval_acb(pool, add(pool, rat_q), at), vk = risch_eval_acb(pool, rat_k, at);
    ASSERT_TRUE(vq && vk);
    EXPECT_TRUE(risch_close(*vq, *vk)) << iter;
  }
}
