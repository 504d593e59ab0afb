// Rational-function integration: driver, Hermite reduction and the logarithmic part.
#include <gtest/gtest.h>

#include <random>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "integrate/thread_state.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "risch/k_rational_integrate.hpp"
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

TEST_F(RatIntFixture, TheDerivativeCheckSeesAWrongAnswer) {
  EXPECT_NE(risch_antiderivative_mismatch(pool, lg(x), p(x, -2), x), "");
  // A root sum with the wrong sign of its body.
  const ExprId f = ratio(n(1), poly({1, 1, 0, 1}));
  const ExprId r = *rational_integrate(f, x, pool);
  const ExprId wrong = pool.intern(NodeKind::RootSum, std::array<ExprId, 3>{pool.root_sum_poly(r), pool.root_sum_var(r),
                                                                          mul(pool, {n(-1), pool.root_sum_body(r)})});
  EXPECT_NE(risch_antiderivative_mismatch(pool, wrong, f, x), "");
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
