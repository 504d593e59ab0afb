// The coefficient fields of the Risch code: polynomials over Q and Q(x), number fields.
#include <gtest/gtest.h>

#include <random>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "kernel/fatal.hpp"
#include "risch/field_poly.hpp"
#include "risch/number_field.hpp"

namespace talvoro::risch_field_test {

namespace {

// Exact arithmetic is tested for polynomials over Q, over Q(x) and over number fields given by a
// minimal polynomial. Tables fix the results for small and degenerate operands, while seeded
// random operands set two algorithms against each other or check an identity. Coefficients run
// from the constant term upwards, and an empty list is zero. Polynomials over Q are lifted to
// constant coefficients in Q(x) where both extended gcds are compared. Cancellation and step
// budgets are shared state, which each test that sets them must undo.
RatUniPoly rf_q(std::initializer_list<std::int64_t> c) { return RatUniPoly::from_i64s(c); }

RatUniPoly rf_qr(std::vector<std::pair<std::int64_t, std::int64_t>> c) {
  std::vector<BigRat> v;
  for (auto [n, d] : c) v.push_back(BigRat::from_i64(n, d));
  return RatUniPoly(std::move(v));
}

// Turns each coefficient c into the constant function c/1, so the result is a polynomial over Q(x)
// in which x itself does not occur.
RatFnPoly rf_as_ratfn(const RatUniPoly& p) {
  RatFnPoly out;
  for (const BigRat& c : p.coeffs()) out.push_back(ratfn_new(RatUniPoly::constant(c), qpoly_one()));
  return ratfnpoly_trim(std::move(out));
}

// The comparison is coefficient by coefficient. The right side is taken as it is, so a result with
// leading zeros left on it fails here.
bool rf_same_as_ratfn(const RatUniPoly& p, const RatFnPoly& r) { return rf_as_ratfn(qpoly_trim(p)) == r; }

// Cancels for the length of a scope. The destructor also runs when an ASSERT leaves the test
// early, so the request cannot leak into later tests.
struct RfCancelGuard {
  RfCancelGuard() { request_cancel(); }
  ~RfCancelGuard() { clear_cancel(); }
};

// Q(√2), with elements written as polynomials in α = √2 of degree below 2.
NfCtx rf_sqrt2() { return *nf_ctx_new(rf_q({-2, 0, 1})); }

}  // namespace

TEST(RischFieldPoly, ExtendedEuclidOverQTable) {
  struct Row {
    RatUniPoly a, b, g, s, t;
  };
  // The gcd is monic and the cofactors are scaled with it: 4x + 2 against zero gives x + 1/2 with
  // s = 1/4. Two zeros give g = 0 with s = 1. When b divides a, the answer rests on b alone, so s
  // is zero. For x² + 1 and x, 1·(x² + 1) − x·x = 1.
  const std::vector<Row> rows{
      {{}, {}, {}, rf_q({1}), {}},
      {rf_q({2, 4}), {}, rf_qr({{1, 2}, {1, 1}}), rf_qr({{1, 4}}), {}},
      {{}, rf_q({3}), rf_q({1}), {}, rf_qr({{1, 3}})},
      {rf_q({-1, 0, 1}), rf_q({1, 1}), rf_q({1, 1}), {}, rf_q({1})},
      {rf_q({1, 0, 1}), rf_q({0, 1}), rf_q({1}), rf_q({1}), rf_q({0, -1})},
      {rf_q({1, 1}), rf_q({-1, 0, 1}), rf_q({1, 1}), rf_q({1}), {}},
      {rf_q({2, 2}), rf_q({1, 1}), rf_q({1, 1}), {}, rf_q({1})},
  };
  for (const Row& r : rows) {
    const QPolyXgcd x = fpoly_xgcd_q(r.a, r.b);
    EXPECT_TRUE(qpoly_eq(x.g, r.g));
    EXPECT_TRUE(qpoly_eq(x.s, r.s));
    EXPECT_TRUE(qpoly_eq(x.t, r.t));
  }
}

TEST(RischFieldPoly, ExtendedEuclidOverQMatchesTheRemainderSequence) {
  // FLINT's extended gcd against the plain remainder-sequence algorithm, run over Q(x) with
  // constant coefficients, on random operands with common factors.
  std::mt19937_64 rng(7);
  // A length of 0 is allowed, so zero polynomials are among the operands.
  std::uniform_int_distribution<int> coef(-5, 5), len(0, 6);
  auto rnd = [&] {
    std::vector<BigRat> c(static_cast<std::size_t>(len(rng)));
    // The shift by 5 keeps the remainder non-negative, so denominators are 1, 2 or 3 and never
    // zero.
    for (auto& v : c) v = BigRat::from_i64(coef(rng), 1 + (coef(rng) + 5) % 3);
    return qpoly_trim(RatUniPoly(std::move(c)));
  };
  for (int i = 0; i < 300; ++i) {
    const RatUniPoly common = rnd();
    RatUniPoly a = qpoly_mul(rnd(), common), b = qpoly_mul(rnd(), common);
    // These two lines force one operand to be a multiple of the other, so that the remainder
    // sequence ends at once, a case random operands would seldom give.
    if (i % 5 == 0) b = qpoly_mul(a, rnd());
    if (i % 7 == 0) a = qpoly_mul(b, rnd());
    const QPolyXgcd q = fpoly_xgcd_q(a, b);
    const RatFnPolyXgcd r = fpoly_xgcd_ratfn(rf_as_ratfn(a), rf_as_ratfn(b));
    ASSERT_TRUE(rf_same_as_ratfn(q.g, r.g));
    ASSERT_TRUE(rf_same_as_ratfn(q.s, r.s));
    ASSERT_TRUE(rf_same_as_ratfn(q.t, r.t));
    // The Bézout identity is checked directly as well, since agreement of the two algorithms alone
    // would not catch an error they share.
    ASSERT_TRUE(qpoly_eq(qpoly_add(qpoly_mul(q.s, a), qpoly_mul(q.t, b)), q.g));
  }
}

TEST(RischFieldPoly, InverseModuloTable) {
  // x·(−x) = −x² = 1 modulo x² + 1. In the next line x + 1 divides x² − 1, and a common factor
  // rules out an inverse.
  EXPECT_TRUE(qpoly_eq(*qpoly_invmod(rf_q({0, 1}), rf_q({1, 0, 1})), rf_q({0, -1})));
  EXPECT_FALSE(qpoly_invmod(rf_q({1, 1}), rf_q({-1, 0, 1})));
  EXPECT_FALSE(qpoly_invmod({}, rf_q({0, 1})));
  // Modulo a nonzero constant every polynomial is zero, so an inverse exists and is the zero
  // polynomial: a value that is present but empty.
  EXPECT_TRUE(qpoly_invmod(rf_q({3, 4}), rf_q({5}))->empty());
  EXPECT_FALSE(fpoly_invmod_ratfn(rf_as_ratfn(rf_q({1, 1})), rf_as_ratfn(rf_q({-1, 0, 1}))));
  EXPECT_TRUE(rf_same_as_ratfn(rf_q({0, -1}), *fpoly_invmod_ratfn(rf_as_ratfn(rf_q({0, 1})), rf_as_ratfn(rf_q({1, 0, 1})))));
}

TEST(RischFieldPoly, RatFnCoefficientsStayNormal) {
  // Polynomials in t over Q(x): (x·t + 1)·(t/x − 1) and its division back.
  const RatFn xr = ratfn_new(rf_q({0, 1}), qpoly_one());
  const RatFn inv_x = ratfn_new(qpoly_one(), rf_q({0, 1}));
  const RatFnPoly a{ratfn_from_i64(1), xr}, b{ratfn_from_i64(-1), inv_x};
  const RatFnPoly p = fpoly_mul_ratfn(a, b);
  // The product is t² + (1/x − x)·t − 1.
  ASSERT_EQ(p.size(), 3u);
  // Rebuilding a coefficient from its own numerator and denominator must change nothing, which
  // shows it was already in normal form. Comparisons by == depend on that.
  for (const RatFn& c : p) EXPECT_EQ(c, ratfn_new(c.num, c.den));
  const RatFnPolyDivRem qr = fpoly_divrem_ratfn(p, b);
  EXPECT_EQ(qr.quo, a);
  EXPECT_TRUE(qr.rem.empty());
  const RatFnPolyXgcd g = fpoly_xgcd_ratfn(p, a);
  EXPECT_EQ(g.g.back(), ratfn_from_i64(1));
  EXPECT_EQ(fpoly_divrem_ratfn(a, g.g).rem, RatFnPoly{});
  EXPECT_TRUE(fpoly_sub_ratfn(p, p).empty());
  EXPECT_TRUE(ratfnpoly_scale(p, ratfn_from_i64(0)).empty());
  // A divisor whose only coefficient is zero counts as zero. Here that is a fatal assertion,
  // whereas nfpoly_divrem reports it by an empty result.
  EXPECT_THROW(fpoly_divrem_ratfn(a, RatFnPoly{ratfn_from_i64(0)}), FatalAssertion);
}

TEST(RischNumberField, ElementsOfQSqrt2) {
  const NfCtx k = rf_sqrt2();
  EXPECT_TRUE(qpoly_eq(nf_mul(k, rf_q({0, 1}), rf_q({0, 1})), rf_q({2})));
  EXPECT_TRUE(qpoly_eq(nf_from_i64(k, 3), rf_q({3})));
  EXPECT_TRUE(qpoly_eq(nf_neg(k, rf_q({1, 1})), rf_q({-1, -1})));
  // 1/√2 = √2/2, hence the coordinates 0 and 1/2. Likewise (1 + √2)(−1 + √2) = 1 below.
  EXPECT_TRUE(qpoly_eq(*qpoly_invmod(rf_q({0, 1}), k.minpoly), rf_qr({{0, 1}, {1, 2}})));
  EXPECT_FALSE(qpoly_invmod({}, k.minpoly));
  EXPECT_TRUE(qpoly_eq(*qpoly_invmod(rf_q({1, 1}), k.minpoly), rf_q({-1, 1})));
  // Column j holds the coordinates of α·α^j: α·1 = α gives (0, 1) and α·α = 2 gives (2, 0). The
  // trace is the sum of the diagonal, so α has trace 0 and the constant 3 has 3 + 3 = 6.
  const auto m = nf_mul_matrix(k, rf_q({0, 1}));
  EXPECT_TRUE(m[0][0] == BigRat::from_i64(0) && m[0][1] == BigRat::from_i64(2));
  EXPECT_TRUE(m[1][0] == BigRat::from_i64(1) && m[1][1] == BigRat::from_i64(0));
  EXPECT_TRUE(nf_trace(k, rf_q({0, 1})) == BigRat::from_i64(0));
  EXPECT_TRUE(nf_trace(k, rf_q({3})) == BigRat::from_i64(6));
  const NfCtx gi = *nf_ctx_new(rf_q({1, 0, 1}));
  EXPECT_TRUE(qpoly_eq(nf_add(gi, rf_q({0, 1}), rf_q({1, 1})), rf_q({1, 2})));
  // An operand may come unreduced: α² is brought below the degree of the minimal polynomial and
  // becomes −1.
  EXPECT_TRUE(qpoly_eq(nf_add(gi, rf_q({0, 0, 1}), {}), rf_q({-1})));
}

TEST(RischNumberField, OnlyIrreducibleMinimalPolynomialsMakeAField) {
  // √2 + √8 = 3√2 has the "minimal polynomial" x⁴ − 20x² + 36 = (x² − 2)(x² − 18) of a sum
  // of two square roots; it is reducible, so it defines no field.
  EXPECT_FALSE(nf_ctx_new(rf_q({36, 0, -20, 0, 1})));
  EXPECT_FALSE(nf_ctx_new(rf_q({5})));
  EXPECT_FALSE(nf_ctx_new({}));
  EXPECT_TRUE(nf_ctx_new(rf_q({-2, 0, 1})));
  EXPECT_TRUE(nf_ctx_new(rf_q({1, 0, -10, 0, 1})));  // √2 + √3
  EXPECT_TRUE(nf_ctx_new(rf_q({-3, 2})));             // a linear minimal polynomial: K = Q
}

TEST(RischNumberField, PolynomialsOverQSqrt2) {
  const NfCtx k = rf_sqrt2();
  const RatUniPoly a = rf_q({0, 1});  // α = √2
  EXPECT_FALSE(nfpoly_divrem(k, NfPoly{rf_q({1})}, NfPoly{}));
  // A coefficient made only of zeros is the zero element, so this divisor is zero too, although
  // neither list is empty.
  EXPECT_FALSE(nfpoly_divrem(k, NfPoly{rf_q({1})}, NfPoly{rf_q({0, 0})}));
  const NfPoly t2m2{rf_q({-2}), {}, rf_q({1})};
  const NfPoly tma{rf_q({0, -1}), rf_q({1})};
  // t² − 2 = (t − √2)(t + √2), so the quotient is t + √2 and nothing remains.
  const auto qr = nfpoly_divrem(k, t2m2, tma);
  ASSERT_TRUE(qr);
  EXPECT_TRUE(nfpoly_eq(qr->quo, NfPoly{a, rf_q({1})}));
  EXPECT_TRUE(qr->rem.empty());
  EXPECT_TRUE(nfpoly_eq(*nfpoly_exact_div(k, t2m2, tma), NfPoly{a, rf_q({1})}));
  // The plain gcd of two zeros has no result, while the extended one below returns g = 0 with s =
  // 1 and t = 0. Callers cannot swap one for the other without handling this case.
  EXPECT_FALSE(nfpoly_gcd(k, {}, {}));
  EXPECT_TRUE(nfpoly_eq(*nfpoly_gcd(k, {}, NfPoly{rf_q({2}), rf_q({4})}), NfPoly{rf_qr({{1, 2}}), rf_q({1})}));
  const auto x00 = nfpoly_xgcd(k, {}, {});
  ASSERT_TRUE(x00);
  EXPECT_TRUE(x00->g.empty() && nfpoly_eq(x00->s, NfPoly{rf_q({1})}) && x00->t.empty());
  EXPECT_TRUE(nfpoly_make_monic(k, {})->empty());
  EXPECT_TRUE(nfpoly_eq(*nfpoly_make_monic(k, NfPoly{rf_q({2}), a}), NfPoly{a, rf_q({1})}));
  // t·(t/2) = t²/2 = 1 modulo t² − 2. The factor t − √2 has no inverse there, because it divides
  // the modulus.
  EXPECT_TRUE(nfpoly_eq(*nfpoly_invmod(k, NfPoly{{}, rf_q({1})}, t2m2), NfPoly{{}, rf_qr({{1, 2}})}));
  EXPECT_FALSE(nfpoly_invmod(k, tma, t2m2));
  EXPECT_TRUE(nfpoly_eq(nfpoly_integrate(k, NfPoly{rf_q({3})}), NfPoly{{}, rf_q({3})}));
  EXPECT_TRUE(nfpoly_eq(nfpoly_integrate(k, NfPoly{{}, a}), NfPoly{{}, {}, rf_qr({{0, 1}, {1, 2}})}));
  EXPECT_TRUE(nfpoly_eq(*nfpoly_pow(k, tma, 0), NfPoly{rf_q({1})}));
  EXPECT_TRUE(nfpoly_mul(k, NfPoly{rf_q({0}), {}}, t2m2).empty());
  // Equality ignores trailing zeros at both levels, in the list of coefficients and inside each
  // coefficient.
  EXPECT_TRUE(nfpoly_eq(NfPoly{rf_q({1}), {}}, NfPoly{rf_q({1, 0})}));
  EXPECT_TRUE(nfpoly_derivative(k, NfPoly{rf_q({5})}).empty());
  // (t − √2)^5 expands to the same polynomial by squaring as by repeated products.
  NfPoly p5{rf_q({1})};
  for (int i = 0; i < 5; ++i) p5 = nfpoly_mul(k, p5, tma);
  EXPECT_TRUE(nfpoly_eq(*nfpoly_pow(k, tma, 5), p5));
  EXPECT_TRUE(qpoly_eq(nfpoly_eval(k, t2m2, a), {}));
}

TEST(RischNumberField, EuclidStopsOnCancellationAndPowersAreCapped) {
  const NfCtx k = rf_sqrt2();
  const NfPoly a{rf_q({1}), rf_q({2}), rf_q({1})}, b{rf_q({0, 1}), rf_q({1})};
  {
    RfCancelGuard cancel;
    EXPECT_FALSE(nfpoly_divrem(k, a, b));
    EXPECT_FALSE(nfpoly_gcd(k, a, b));
    EXPECT_FALSE(nfpoly_pow(k, b, 3));
    // Nothing to divide: the answer comes before the first step.
    EXPECT_TRUE(nfpoly_divrem(k, b, a));
  }
  // No cancellation is in force any more: the power is refused for its size alone, since b has
  // degree 1 and the result would have degree 8193.
  EXPECT_FALSE(nfpoly_pow(k, b, 8193));
  EXPECT_FALSE(nfpoly_pow(k, NfPoly{rf_q({1, 1})}, 8193));  // constants count as degree 1
  // Three steps do not suffice for this gcd, whose operands share the factor a. The pop must
  // follow, or the small budget would go on limiting later work.
  budget_push(Budget{.max_steps = 3});
  EXPECT_FALSE(nfpoly_gcd(k, nfpoly_mul(k, a, a), nfpoly_mul(k, a, b)));
  budget_pop();
}

// Inverses of elements of large height (hundreds of bits per coordinate) in fields of degree 3
// to 16 whose minimal polynomials have 60-bit coefficients: a·a⁻¹ = 1 exactly, and a⁻¹ equals the
// inverse by the extended Euclidean algorithm over Q. A budget or a cancellation stops them.
TEST(RischNumberField, InversesOfElementsOfLargeHeight) {
  std::mt19937_64 rng(4101);
  // Appends 64 random bits per word by shifting and adding, then draws the sign.
  auto big = [&](int words) {
    BigInt v;
    for (int i = 0; i < words; ++i) {
      mpz_mul_2exp(v.get(), v.get(), 64);
      mpz_add(v.get(), v.get(), BigInt::from_u64(rng()).get());
    }
    if (rng() % 2) mpz_neg(v.get(), v.get());
    return v;
  };
  auto element = [&](std::int64_t d) {
    std::vector<BigRat> c;
    for (std::int64_t i = 0; i < d; ++i) {
      BigInt den = big(3);
      mpz_abs(den.get(), den.get());
      // Adding 1 to the absolute value keeps the denominator positive even if the draw was zero.
      mpz_add_ui(den.get(), den.get(), 1);
      c.emplace_back(BigRat(big(6), den));
    }
    return RatUniPoly(std::move(c));
  };
  for (std::int64_t d : {3, 7, 16}) {
    std::vector<BigRat> m(static_cast<std::size_t>(d + 1));
    // Setting the lowest bit keeps the constant term nonzero; otherwise x would divide the
    // polynomial and it could not be irreducible. The shift leaves 60 bits.
    m[0] = BigRat(BigInt::from_u64((rng() >> 4) | 1));
    m[1] = BigRat(BigInt::from_u64(rng() >> 4));
    m[static_cast<std::size_t>(d)] = BigRat::from_i64(1);
    const std::optional<NfCtx> k = nf_ctx_new(RatUniPoly(std::move(m)));
    // This holds for the fixed seed: a change to the seed or to the order of draws gives other
    // polynomials and has to be checked again.
    ASSERT_TRUE(k) << d;  // x^d + c1·x + c0 with these draws is irreducible
    for (int trial = 0; trial < 3; ++trial) {
      const RatUniPoly a = element(d);
      const std::optional<RatUniPoly> inv = nf_inv(*k, a);
      ASSERT_TRUE(inv) << d;
      EXPECT_TRUE(qpoly_eq(nf_mul(*k, a, *inv), rf_q({1}))) << d;
      EXPECT_TRUE(qpoly_eq(*inv, *qpoly_invmod(a, k->minpoly))) << d;
    }
    // The same element is tried under cancellation, under a budget of three steps and then freely.
    // The final success shows that the limits caused the refusals, not the element.
    const RatUniPoly a = element(d);
    {
      RfCancelGuard cancel;
      EXPECT_FALSE(nf_inv(*k, a)) << d;
    }
    budget_push(Budget{.max_steps = 3});
    EXPECT_FALSE(nf_inv(*k, a)) << d;
    budget_pop();
    EXPECT_TRUE(nf_inv(*k, a)) << d;
  }
}

TEST(RischFieldPoly, GcdOverQxMatchesTheRemainderSequence) {
  std::mt19937_64 rng(31);
  std::uniform_int_distribution<int> coef(-3, 3), len(1, 3);
  auto rnd_ratfn = [&] {
    std::vector<BigRat> n(static_cast<std::size_t>(len(rng))), d(static_cast<std::size_t>(len(rng)));
    for (auto& v : n) v = BigRat::from_i64(coef(rng), 1 + (coef(rng) + 3) % 2);
    for (auto& v : d) v = BigRat::from_i64(coef(rng));
    // A leading coefficient of 1 keeps the denominator from being zero, while the numerator may
    // still be.
    d.back() = BigRat::from_i64(1);
    return ratfn_new(RatUniPoly(std::move(n)), RatUniPoly(std::move(d)));
  };
  auto rnd = [&](int l) {
    RatFnPoly p;
    for (int i = 0; i < l; ++i) p.push_back(rnd_ratfn());
    return ratfnpoly_trim(std::move(p));
  };
  for (int i = 0; i < 40; ++i) {
    const RatFnPoly common = rnd(len(rng));
    const RatFnPoly a = fpoly_mul_ratfn(rnd(len(rng)), common), b = fpoly_mul_ratfn(rnd(len(rng)), common);
    // Comparing with == works only because both functions return the gcd in the same form, made
    // monic and with coefficients in normal form.
    ASSERT_EQ(fpoly_gcd_ratfn(a, b), fpoly_xgcd_ratfn(a, b).g) << i;
  }
  EXPECT_TRUE(fpoly_gcd_ratfn({}, {}).empty());
}

}  // namespace talvoro::risch_field_test
