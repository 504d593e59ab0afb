// Risch differential equations (polynomial, over Q(x), over a number field) and rational
// integration over a number field.
#include <gtest/gtest.h>

#include <random>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "kernel/fatal.hpp"
#include "risch/field_poly.hpp"
#include "risch/k_rational_integrate.hpp"
#include "risch/nf_rde.hpp"
#include "risch/poly_rde.hpp"
#include "risch/rational_rde.hpp"

namespace talvoro::risch_rde_test {

namespace {

// Coefficients run from the constant term upwards, so {1, 2} is 1 + 2x and {0, 0, 1} is x².
RatUniPoly rde_q(std::initializer_list<std::int64_t> c) { return RatUniPoly::from_i64s(c); }
// Each pair is a numerator and a denominator, lowest degree first: {{0, 1}, {-1, 2}} is −x/2.
RatUniPoly rde_qr(std::initializer_list<std::pair<std::int64_t, std::int64_t>> c) {
  std::vector<BigRat> v;
  for (auto [n, d] : c) v.push_back(BigRat::from_i64(n, d));
  return RatUniPoly(std::move(v));
}
// a + b·α.
RatUniPoly rde_el(std::int64_t a, std::int64_t b = 0, std::int64_t den = 1) {
  // Both coefficients share den, so rde_el(0, -1, 2) is −α/2. The trim drops zero top
  // coefficients: a rational element keeps one coefficient and zero becomes the empty polynomial,
  // the form in which the solvers' results are compared.
  return qpoly_trim(RatUniPoly({BigRat::from_i64(a, den), BigRat::from_i64(b, den)}));
}
// A polynomial over K whose coefficients are all rational, lowest degree first. The outer list is
// not trimmed, so a caller must end it with a non-zero entry.
NfPoly rde_nq(std::initializer_list<std::int64_t> c) {
  NfPoly p;
  for (auto v : c) p.push_back(rde_el(v));
  return p;
}
// The result of nf_ctx_new is dereferenced unchecked, so m has to be a polynomial it accepts. {-2,
// 0, 1} gives Q(√2) with α = √2.
NfCtx rde_field(std::initializer_list<std::int64_t> m) { return *nf_ctx_new(RatUniPoly::from_i64s(m)); }

// The cancel request outlives the call that makes it. Clearing it in the destructor also covers an
// ASSERT that returns early from a test; otherwise the tests that follow would run stopped.
struct RdeCancel {
  RdeCancel() { request_cancel(); }
  ~RdeCancel() { clear_cancel(); }
};

// y' + f·y − g over Q(x) is zero.
bool rde_satisfies(const RatFn& y, const RatFn& f, const RatFn& g) {
  // Substitution is exact and accepts whichever solution the solver picked, which matters when the
  // equation has a whole family of them.
  return ratfn_is_zero(ratfn_sub(ratfn_add(ratfn_derivative(y), ratfn_mul(f, y)), g));
}

}  // namespace

// --- Polynomial Risch equations ------------------------------------------------------------

TEST(RischPolyRde, Table) {
  // A row is the equation y' + k·b·y = c. The expected y is compared for solved rows alone.
  struct Row {
    std::int64_t k;
    RatUniPoly b, c;
    RdeVerdict verdict;
    RatUniPoly y;
  };
  // With c = 0 the answer is y = 0 even for k = 0, and with b = 0 it is the antiderivative with
  // constant term 0, whatever k is. Row five: b = 1, c = x gives y = x − 1, since 1 + (x − 1) = x.
  // With b = x and c = 1 there is none, because x·y has degree at least 1 for any non-zero y and
  // y' cannot cancel its top term. The last row passes b with a zero top coefficient, which must
  // not upset the degree count.
  const std::vector<Row> rows{
      {0, rde_q({1}), {}, RdeVerdict::Solved, {}},
      {3, rde_q({1, 1}), {}, RdeVerdict::Solved, {}},
      {0, {}, rde_q({1, 2}), RdeVerdict::Solved, rde_q({0, 1, 1})},
      {5, {}, rde_q({1, 2}), RdeVerdict::Solved, rde_q({0, 1, 1})},
      {1, rde_q({1}), rde_q({0, 1}), RdeVerdict::Solved, rde_q({-1, 1})},
      {2, rde_q({0, 1}), rde_q({0, 2}), RdeVerdict::Solved, rde_q({1})},
      {1, rde_q({0, 1}), rde_q({1, 1}), RdeVerdict::NoSolution, {}},
      {1, rde_q({0, 1}), rde_q({1}), RdeVerdict::NoSolution, {}},
      {-1, rde_q({1}), rde_q({1}), RdeVerdict::Solved, rde_q({-1})},
      {-1, rde_q({0, 0, 5, 0}), rde_q({0, 0, -5}), RdeVerdict::Solved, rde_q({1})},
  };
  for (const Row& r : rows) {
    const PolyRdeResult res = solve_poly_rde(r.k, r.b, r.c);
    EXPECT_EQ(res.verdict, r.verdict);
    if (r.verdict == RdeVerdict::Solved) {
      EXPECT_TRUE(qpoly_eq(res.y, r.y));
    }
  }
  // Here b and c are both non-zero, so k = 0 reaches neither of the shortcuts in the table and has
  // to raise the fatal assertion. ADD_FAILURE runs if the call returns normally.
  try {
    solve_poly_rde(0, rde_q({1}), rde_q({1}));
    ADD_FAILURE();
  } catch (const FatalAssertion& e) {
    EXPECT_STREQ(e.what(), "solve_poly_rde called with k=0: caller bug");
  }
}

TEST(RischPolyRde, OverANumberFieldAndRandomRoundTrips) {
  // α is √2 here, so rde_el(0, 1) is √2, and an empty element in a coefficient list is a zero
  // coefficient.
  const NfCtx k = rde_field({-2, 0, 1});
  // y' + √2·y = √2·x: y = x − 1/√2.
  const NfPolyRdeResult r = solve_poly_rde_k(k, 1, NfPoly{rde_el(0, 1)}, NfPoly{{}, rde_el(0, 1)});
  ASSERT_EQ(r.verdict, RdeVerdict::Solved);
  // The constant term −1/√2 is stored as −√2/2. Check: 1 + √2·(x − √2/2) = √2·x.
  EXPECT_TRUE(nfpoly_eq(r.y, NfPoly{rde_el(0, -1, 2), rde_el(1)}));
  try {
    solve_poly_rde_k(k, 0, NfPoly{rde_el(1)}, NfPoly{rde_el(1)});
    ADD_FAILURE();
  } catch (const FatalAssertion& e) {
    EXPECT_STREQ(e.what(), "solve_poly_rde_k called with k=0: caller bug");
  }
  // c = y' + k·b·y for random y recovers y (the solution is unique when b, k are non-zero).
  std::mt19937_64 rng(11);
  std::uniform_int_distribution<int> coef(-6, 6), len(1, 5);
  for (int i = 0; i < 50; ++i) {
    NfPoly y, b;
    // One to five random coefficients, so the degree is at most 4. After trimming y may be zero,
    // which makes c zero and must still come back as y = 0.
    for (int j = len(rng); j > 0; --j) y.push_back(rde_el(coef(rng), coef(rng)));
    for (int j = len(rng); j > 0; --j) b.push_back(rde_el(coef(rng), coef(rng)));
    y = nfpoly_trim(y);
    b = nfpoly_trim(b);
    // With b = 0 the equation fixes y only up to a constant, so the comparison with the chosen y
    // would be meaningless.
    if (b.empty()) continue;
    // kk must not be 0, which is a fatal error in the solver. It is either 2 or an odd number,
    // since setting the lowest bit turns 0 into 1, 4 into 5 and −6 into −5.
    const std::int64_t kk = coef(rng) == 0 ? 2 : coef(rng) | 1;
    const NfPoly c = nfpoly_add(k, nfpoly_derivative(k, y), nfpoly_scale(k, nfpoly_mul(k, b, y), nf_from_i64(k, kk)));
    const NfPolyRdeResult s = solve_poly_rde_k(k, kk, b, c);
    ASSERT_EQ(s.verdict, RdeVerdict::Solved);
    // Equality with y is justified: the difference u of two solutions has u' = −kk·b·u, and for u
    // ≠ 0 the right side has degree at least that of u, while u' has a lower one.
    ASSERT_TRUE(nfpoly_eq(s.y, y));
    // Over Q with the rational parts.
    RatUniPoly yq, bq;
    // Taking rational parts does not respect products (√2·√2 = 2, but the rational parts are 0 and
    // 0). That is why cq below is computed afresh from yq and bq and not projected from c.
    for (const auto& e : y) yq.coeffs().push_back(qpoly_coeff(e, 0));
    for (const auto& e : b) bq.coeffs().push_back(qpoly_coeff(e, 0));
    // A top coefficient such as 3√2 has rational part 0, so the projected lists need trimming
    // again.
    yq = qpoly_trim(yq);
    bq = qpoly_trim(bq);
    // A non-zero b can have no rational part at all, for example b = √2, and then the equation
    // over Q has b = 0.
    if (bq.empty()) continue;
    const RatUniPoly cq = qpoly_add(qpoly_derivative(yq), qpoly_scale(qpoly_mul(bq, yq), BigRat::from_i64(kk)));
    const PolyRdeResult sq = solve_poly_rde(kk, bq, cq);
    ASSERT_EQ(sq.verdict, RdeVerdict::Solved);
    ASSERT_TRUE(qpoly_eq(sq.y, yq));
  }
}

TEST(RischPolyRde, AStopIsUndecidedNotNoSolution) {
  RdeCancel cancel;
  // Unstopped, this equation has the solution x − 1, as in the table. Reporting NoSolution under a
  // stop would turn an interruption into a false mathematical statement.
  EXPECT_EQ(solve_poly_rde(1, rde_q({1}), rde_q({0, 1})).verdict, RdeVerdict::Undecided);
  EXPECT_EQ(solve_poly_rde_k(rde_field({-2, 0, 1}), 1, rde_nq({1}), rde_nq({0, 1})).verdict, RdeVerdict::Undecided);
  // The answers that need no recurrence still come.
  EXPECT_EQ(solve_poly_rde(1, rde_q({0, 1}), rde_q({1})).verdict, RdeVerdict::NoSolution);
  // With b = 0 the answer is a plain antiderivative.
  EXPECT_EQ(solve_poly_rde(1, {}, rde_q({1})).verdict, RdeVerdict::Solved);
}

// --- Over Q(x) --------------------------------------------------------------------------------

TEST(RischRationalRde, Table) {
  const RatUniPoly x = rde_q({0, 1});
  // Arguments below are f_num, f_den, g_num, g_den of y' + f·y = g. The first case has f = 0 and g
  // = 1/x², so y = −1/x.
  auto solved = [](const RdeOutcome& o, const RatFn& y) { return o.kind == RdeOutcome::Kind::Solved && o.y == y; };
  EXPECT_TRUE(solved(solve_rational_rde({}, rde_q({1}), rde_q({1}), rde_q({0, 0, 1})), ratfn_new(rde_q({-1}), x)));
  // The antiderivative of 1/x is a logarithm, so no rational y exists.
  EXPECT_EQ(solve_rational_rde({}, rde_q({1}), rde_q({1}), x).kind, RdeOutcome::Kind::NoSolution);
  EXPECT_TRUE(solved(solve_rational_rde(rde_q({2}), x, rde_q({2}), x), ratfn_from_i64(1)));
  // Check: −1/2 + (−3/x)·(−x/2) = −1/2 + 3/2 = 1. Adding any multiple of x³ also solves it; the
  // expected answer is the one without that term.
  EXPECT_TRUE(solved(solve_rational_rde(rde_q({-3}), x, rde_q({1}), rde_q({1})), ratfn_new(rde_qr({{0, 1}, {-1, 2}}), rde_q({1}))));
  // The equation does have the solution x/2001, so running into the cap must be reported as Failed
  // and not as NoSolution.
  const RdeOutcome cap = solve_rational_rde(rde_q({2000}), x, rde_q({1}), rde_q({1}));
  EXPECT_TRUE(cap.kind == RdeOutcome::Kind::Failed && cap.error == RdeError::ResidueSearchCap);
  // The same large residue does no harm when g = 0: y = 0 is returned without a residue search.
  EXPECT_TRUE(solved(solve_rational_rde(rde_q({2000}), x, {}, rde_q({1})), ratfn_from_i64(0)));
  // A vector of 510 coefficients is a polynomial of degree 509. The two inputs sit on either side
  // of the size cap: the antiderivative of x⁵⁰⁹ is still found, that of x⁵¹⁰ is refused.
  RatUniPoly x509(std::vector<BigRat>(510)), x510(std::vector<BigRat>(511));
  x509.coeffs().back() = BigRat::from_i64(1);
  x510.coeffs().back() = BigRat::from_i64(1);
  EXPECT_EQ(rational_rde_poly_part({}, x509, rde_q({1})).kind, RdeOutcome::Kind::Solved);
  const RdeOutcome big = rational_rde_poly_part({}, x510, rde_q({1}));
  EXPECT_TRUE(big.kind == RdeOutcome::Kind::Failed && big.error == RdeError::AnsatzSizeCap);
  // f has a zero denominator. That is reported even though g = 0 would otherwise give y = 0.
  const RdeOutcome bad = solve_rational_rde(rde_q({1}), {}, {}, rde_q({1}));
  EXPECT_TRUE(bad.kind == RdeOutcome::Kind::Failed && bad.error == RdeError::MalformedInput);
  // f_den = [2, 0, 0] is the constant 2: y' + (x/2)·y = x/2 has y = 1.
  EXPECT_TRUE(solved(solve_rational_rde(x, rde_q({2, 0, 0}), x, rde_q({2, 0})), ratfn_from_i64(1)));
  // The texts are compared word for word, so a change of wording has to be made here too.
  EXPECT_EQ(rde_error_text(RdeError::VerificationFailed), "the candidate solution failed the exact substitution check");
  EXPECT_EQ(rde_error_text(RdeError::NotProvedIrreducible),
            "the minimal polynomial of the algebraic generator was not proved irreducible over ℚ(x)");
}

TEST(RischRationalRde, Bounds) {
  const RatUniPoly x = rde_q({0, 1});
  // With f = 2/x the homogeneous solution is C/x², so the bound must allow a double pole at 0
  // although g has a simple one.
  EXPECT_TRUE(qpoly_eq(*rde_denominator_bound(rde_q({2}), x, x), rde_q({0, 0, 1})));
  // f = (5x − 2)/(x² − x): residues 2 at 0 and 3 at 1, so x²·(x − 1)³.
  const auto h = rde_denominator_bound(rde_q({-2, 5}), rde_q({0, -1, 1}), rde_q({1}));
  EXPECT_TRUE(qpoly_eq(*h, qpoly_mul(qpoly_pow(x, 2), qpoly_pow(rde_q({-1, 1}), 3))));
  EXPECT_TRUE(qpoly_eq(*rde_denominator_bound(rde_q({1}), rde_q({0, 0, 1}), rde_q({0, 0, 1})), x));
  // The residue −3 belongs to the homogeneous solution x³, which has no pole, so the denominator
  // bound is 1.
  EXPECT_TRUE(qpoly_eq(*rde_denominator_bound(rde_q({-3}), x, rde_q({1})), rde_q({1})));
  // For y of degree m the leading term of y' − 3y/x carries the factor m − 3, which vanishes at m
  // = 3. The degree can therefore reach 3, although g = 1 alone would give 1.
  EXPECT_EQ(*rde_degree_bound(rde_q({-3}), x, rde_q({1}), rde_q({1}), rde_q({1})), 3);
  // Here the factor is m + 1/2, which is non-zero for every integer m, so g = 1 alone sets the
  // degree to 1.
  EXPECT_EQ(*rde_degree_bound(rde_qr({{1, 2}}), x, rde_q({1}), rde_q({1}), rde_q({1})), 1);
  EXPECT_EQ(rde_denominator_bound(rde_q({2000}), x, rde_q({1})).error(), RdeError::ResidueSearchCap);
  EXPECT_EQ(rde_poly_part_bound({}, RatUniPoly(std::vector<BigRat>{{}, {}, BigRat::from_i64(1)}), rde_q({1})).q, 4);
}

TEST(RischRationalRde, RandomEquationsWithKnownSolutions) {
  std::mt19937_64 rng(5);
  std::uniform_int_distribution<int> coef(-4, 4), len(1, 4);
  // With monic set the top coefficient is 1, so a polynomial used as a denominator cannot be zero.
  auto rnd = [&](bool monic) {
    std::vector<BigRat> c(static_cast<std::size_t>(len(rng)));
    for (auto& v : c) v = BigRat::from_i64(coef(rng));
    if (monic) c.back() = BigRat::from_i64(1);
    return qpoly_trim(RatUniPoly(std::move(c)));
  };
  int solved = 0;
  for (int i = 0; i < 60; ++i) {
    const RatUniPoly yd = rnd(true), fd = rnd(true);
    if (yd.empty() || fd.empty()) continue;
    const RatFn y = ratfn_new(rnd(false), yd), f = ratfn_new(rnd(false), fd);
    // g is built from y, so a solution exists and NoSolution would be wrong.
    const RatFn g = ratfn_add(ratfn_derivative(y), ratfn_mul(f, y));
    const RdeOutcome o = solve_rational_rde(f.num, f.den, g.num, g.den);
    // Reaching a cap is an acceptable outcome for random input; a candidate that fails the
    // solver's own substitution check is not.
    if (o.kind == RdeOutcome::Kind::Failed) {
      EXPECT_NE(o.error, RdeError::VerificationFailed);
      continue;
    }
    ASSERT_EQ(o.kind, RdeOutcome::Kind::Solved) << i;
    // The answer is substituted and not compared with y, because a rational homogeneous solution
    // may be added: for f = −3/x, any multiple of x³.
    ASSERT_TRUE(rde_satisfies(o.y, f, g)) << i;
    ++solved;
  }
  // Without this count the test would pass even if the solver gave up on every equation.
  EXPECT_GT(solved, 40);
}

TEST(RischRationalRde, AgreesWithTheSolverOverANumberField) {
  // K = Q (minimal polynomial x): rational_rde_poly_part and solve_rde_over_k answer alike.
  const NfCtx kq = rde_field({0, 1});
  std::mt19937_64 rng(9);
  std::uniform_int_distribution<int> coef(-3, 3), len(0, 3);
  // Length 0 is possible, so f = 0 and g = 0 are covered as well.
  auto rnd = [&] {
    std::vector<BigRat> c(static_cast<std::size_t>(len(rng)));
    for (auto& v : c) v = BigRat::from_i64(coef(rng));
    return qpoly_trim(RatUniPoly(std::move(c)));
  };
  auto as_nf = [](const RatUniPoly& p) {
    NfPoly out;
    for (const BigRat& c : p.coeffs()) out.push_back(RatUniPoly::constant(c));
    return out;
  };
  for (int i = 0; i < 60; ++i) {
    const RatUniPoly f = rnd(), gn = rnd();
    RatUniPoly gd = rnd();
    // A zero denominator is replaced by 1, since this test compares answers to well-formed
    // equations.
    if (gd.empty()) gd = qpoly_one();
    const RdeOutcome o = rational_rde_poly_part(f, gn, gd);
    const NfRdeResult r = solve_rde_over_k(kq, as_nf(f), as_nf(gn), as_nf(gd));
    // Degrees are at most 2 here, far below the size cap, so a failure is not excused as it is in
    // the test above.
    ASSERT_NE(o.kind, RdeOutcome::Kind::Failed);
    ASSERT_EQ(o.kind == RdeOutcome::Kind::Solved, r.verdict == RdeVerdict::Solved) << i;
    if (r.verdict == RdeVerdict::Solved) {
      RatUniPoly num, den;
      // Over K = Q every element is a constant, so its coefficient 0 is the whole value.
      for (const auto& e : r.num) num.coeffs().push_back(qpoly_coeff(e, 0));
      for (const auto& e : r.den) den.coeffs().push_back(qpoly_coeff(e, 0));
      ASSERT_TRUE(rde_satisfies(ratfn_new(num, den), ratfn_from_qpoly(f), ratfn_new(gn, gd)));
    }
  }
}

// --- Over a number field ----------------------------------------------------------------------

TEST(RischNfRde, Table) {
  const NfCtx k = rde_field({-2, 0, 1});
  const NfPoly x = rde_nq({0, 1}), one = rde_nq({1});
  // The arguments after k are f, g_num and g_den. A zero numerator gives 0/1 even when the
  // denominator is empty, whereas a non-zero numerator over an empty denominator is Undecided.
  const NfRdeResult z = solve_rde_over_k(k, {}, {}, {});
  EXPECT_TRUE(z.verdict == RdeVerdict::Solved && z.num.empty() && nfpoly_eq(z.den, one));
  EXPECT_EQ(solve_rde_over_k(k, {}, one, {}).verdict, RdeVerdict::Undecided);
  const NfRdeResult inv = solve_rde_over_k(k, {}, one, rde_nq({0, 0, 1}));
  EXPECT_TRUE(inv.verdict == RdeVerdict::Solved && nfpoly_eq(inv.num, rde_nq({-1})) && nfpoly_eq(inv.den, x));
  const NfRdeResult c1 = solve_rde_over_k(k, one, one, one);
  EXPECT_TRUE(c1.verdict == RdeVerdict::Solved && nfpoly_eq(c1.num, one) && nfpoly_eq(c1.den, one));
  // Extending the field does not help: the residue 1 at 0 rules out a rational antiderivative.
  EXPECT_EQ(solve_rde_over_k(k, {}, one, x).verdict, RdeVerdict::NoSolution);
  {
    // The same equation as inv, which was solved above. The block ends the stop before the cases
    // that follow.
    RdeCancel cancel;
    EXPECT_EQ(solve_rde_over_k(k, {}, one, rde_nq({0, 0, 1})).verdict, RdeVerdict::Undecided);
  }
  using Kind = RdeConstOutcome::Kind;
  // These cases look for a constant c such that a − (d + 1)·c·b is the derivative of a rational
  // function. With a = b = 1/x and d = 0, c = 1 removes the residue; with a = 1/(x + 1) the
  // residue at −1 remains for every c.
  const RdeConstOutcome f1 = solve_rde_with_constant_k(k, one, x, one, x, 0);
  EXPECT_TRUE(f1.kind == Kind::Found && qpoly_eq(f1.c, rde_q({1})));
  EXPECT_EQ(solve_rde_with_constant_k(k, one, rde_nq({1, 1}), one, x, 0).kind, Kind::Unsolvable);
  EXPECT_EQ(solve_rde_with_constant_k(k, one, x, {}, x, 0).kind, Kind::NoTerm);
  EXPECT_EQ(solve_rde_with_constant_k(k, one, x, one, {}, 0).kind, Kind::NoTerm);
  // d = −1 makes the factor d + 1 zero, so c drops out of the equation.
  EXPECT_EQ(solve_rde_with_constant_k(k, one, x, one, x, -1).kind, Kind::NoTerm);
  EXPECT_EQ(solve_rde_with_constant_k(k, {}, {}, one, x, 0).kind, Kind::Undecided);
  // a = 0 needs no correction, so c = 0 is found, stored as the empty element.
  const RdeConstOutcome a0 = solve_rde_with_constant_k(k, {}, x, one, x, 0);
  EXPECT_TRUE(a0.kind == Kind::Found && a0.c.empty());
  // d + 1 = 2^63 does not overflow: c = 2^-63.
  const RdeConstOutcome big = solve_rde_with_constant_k(k, one, x, one, x, INT64_MAX);
  // 2⁶³ does not fit in a signed 64-bit integer, so from_i64 cannot build the expected value. It
  // is made as 1 shifted down by 63 bits.
  BigRat inv63;
  mpq_set_ui(inv63.get(), 1, 1);
  mpq_div_2exp(inv63.get(), inv63.get(), 63);
  EXPECT_TRUE(big.kind == Kind::Found && qpoly_eq(big.c, RatUniPoly::constant(inv63)));
}

TEST(RischNfRde, LinearSolverOverK) {
  const NfCtx k = rde_field({-2, 0, 1});
  const NfLinearSolution none = rde_linear_solve_k(k, {}, {}, 3);
  EXPECT_EQ(none.verdict, RdeVerdict::Solved);
  // With no equations the number of unknowns still sets the length of the solution vector.
  EXPECT_EQ(none.x.size(), 3u);
  // √2·x + y = 1 twice, and x − y = √2: x = (1 + √2)/(1 + √2) = 1, y = 1 − √2.
  const NfLinearSolution s =
      rde_linear_solve_k(k, {{rde_el(0, 1), rde_el(1)}, {rde_el(0, 1), rde_el(1)}, {rde_el(1), rde_el(-1)}},
                         {rde_el(1), rde_el(1), rde_el(0, 1)}, 2);
  ASSERT_EQ(s.verdict, RdeVerdict::Solved);
  EXPECT_TRUE(qpoly_eq(s.x[0], rde_el(1)) && qpoly_eq(s.x[1], rde_el(1, -1)));
  // x = 1 and x = 2 contradict each other, a proved NoSolution; too many unknowns, in the next
  // case, is Undecided.
  EXPECT_EQ(rde_linear_solve_k(k, {{rde_el(1)}, {rde_el(1)}}, {rde_el(1), rde_el(2)}, 1).verdict, RdeVerdict::NoSolution);
  EXPECT_EQ(rde_linear_solve_k(k, {}, {}, kNfRdeMaxUnknowns + 1).verdict, RdeVerdict::Undecided);
  RdeCancel cancel;
  EXPECT_EQ(rde_linear_solve_k(k, {{rde_el(1)}}, {rde_el(1)}, 1).verdict, RdeVerdict::Undecided);
}

// --- Rational integration over a number field -------------------------------------------------

namespace {

// The d given here goes with the field's minimal polynomial x² − d: 2 with {-2, 0, 1}, −1 with {1,
// 0, 1}.
AlgebraicGenerator rde_sqrt_gen(std::int64_t d) { return {AlgebraicGenerator::Sqrt{0, d}}; }

// d/dx (num/den + Σ coeff·log(x − root)) = a/d exactly over K.
bool rde_k_answer_ok(const NfCtx& k, const KRationalIntegral& r, const NfPoly& a, const NfPoly& d) {
  // Everything over the common denominator den²·Π(x − root).
  NfPoly lin{nf_from_i64(k, 1)};
  // Stays 1 when there are no logarithms, so the formula below also covers purely rational
  // answers.
  for (const KLogTerm& t : r.logs) lin = nfpoly_mul(k, lin, NfPoly{nf_neg(k, t.root), nf_from_i64(k, 1)});
  const NfPoly den2 = nfpoly_mul(k, r.den, r.den);
  // The quotient rule gives (num'·den − num·den')/den²; multiplying by lin brings it over the
  // common denominator.
  NfPoly num = nfpoly_mul(k, nfpoly_sub(k, nfpoly_mul(k, nfpoly_derivative(k, r.num), r.den),
                                        nfpoly_mul(k, r.num, nfpoly_derivative(k, r.den))),
                          lin);
  for (const KLogTerm& t : r.logs) {
    // The division is exact because x − root is one of the factors of lin, so the dereference
    // holds. What is left is the factor that coeff/(x − root) needs, together with den².
    NfPoly others = *nfpoly_exact_div(k, lin, NfPoly{nf_neg(k, t.root), nf_from_i64(k, 1)});
    num = nfpoly_add(k, num, nfpoly_scale(k, nfpoly_mul(k, others, den2), t.coeff));
  }
  const NfPoly total_den = nfpoly_mul(k, den2, lin);
  // Cross-multiplying avoids any reduction of fractions. It is equivalent to equality as long as
  // both denominators are non-zero.
  return nfpoly_eq(nfpoly_mul(k, num, d), nfpoly_mul(k, a, total_den));
}

}  // namespace

TEST(RischKRational, Table) {
  const NfCtx k2 = rde_field({-2, 0, 1});
  const AlgebraicGenerator g2 = rde_sqrt_gen(2);
  // Nothing is returned for a zero numerator, nor for (x² − 1)/(x − 1), which cancels to the
  // polynomial x + 1.
  EXPECT_FALSE(k_rational_integrate(k2, g2, {}, rde_nq({1, 1})));
  EXPECT_FALSE(k_rational_integrate(k2, g2, rde_nq({-1, 0, 1}), rde_nq({-1, 1})));
  const auto sq = k_rational_integrate(k2, g2, rde_nq({1}), rde_nq({1, -2, 1}));
  ASSERT_TRUE(sq);
  EXPECT_TRUE(nfpoly_eq(sq->num, rde_nq({-1})) && nfpoly_eq(sq->den, rde_nq({-1, 1})) && sq->logs.empty());
  // 1/(x² − 2) over Q(√2): logs (α/4, α) and (−α/4, −α).
  const auto r2 = k_rational_integrate(k2, g2, rde_nq({1}), rde_nq({-2, 0, 1}));
  ASSERT_TRUE(r2 && r2->logs.size() == 2);
  // A missing rational part is written as 0/1, with denominator 1 and not an empty one, which
  // rde_k_answer_ok relies on.
  EXPECT_TRUE(r2->num.empty() && nfpoly_eq(r2->den, rde_nq({1})));
  // The residue at √2 is 1/(2√2) = √2/4. The test also fixes the order of the logarithms: the root
  // +α comes first.
  EXPECT_TRUE(qpoly_eq(r2->logs[0].coeff, rde_el(0, 1, 4)) && qpoly_eq(r2->logs[0].root, rde_el(0, 1)));
  EXPECT_TRUE(qpoly_eq(r2->logs[1].coeff, rde_el(0, -1, 4)) && qpoly_eq(r2->logs[1].root, rde_el(0, -1)));
  // x/(x² + 1) over Q(i).
  const NfCtx ki = rde_field({1, 0, 1});
  const auto ri = k_rational_integrate(ki, rde_sqrt_gen(-1), rde_nq({0, 1}), rde_nq({1, 0, 1}));
  ASSERT_TRUE(ri && ri->logs.size() == 2);
  // The residue x/(2x) is 1/2 at both i and −i.
  EXPECT_TRUE(qpoly_eq(ri->logs[0].coeff, rde_qr({{1, 2}})) && qpoly_eq(ri->logs[0].root, rde_el(0, 1)));
  EXPECT_TRUE(qpoly_eq(ri->logs[1].coeff, rde_qr({{1, 2}})) && qpoly_eq(ri->logs[1].root, rde_el(0, -1)));
  // 1/((x − 1)²(x + 1)).
  const NfPoly d3 = nfpoly_mul(k2, rde_nq({1, -2, 1}), rde_nq({1, 1}));
  const auto r3 = k_rational_integrate(k2, g2, rde_nq({1}), d3);
  ASSERT_TRUE(r3 && r3->logs.size() == 2);
  // By partial fractions the integrand is (1/2)/(x − 1)² − (1/4)/(x − 1) + (1/4)/(x + 1). The
  // first term integrates to −(1/2)/(x − 1), the other two give the logarithms.
  EXPECT_TRUE(nfpoly_eq(r3->num, NfPoly{rde_el(-1, 0, 2)}) && nfpoly_eq(r3->den, rde_nq({-1, 1})));
  EXPECT_TRUE(qpoly_eq(r3->logs[0].coeff, rde_el(-1, 0, 4)) && qpoly_eq(r3->logs[0].root, rde_el(1)));
  EXPECT_TRUE(qpoly_eq(r3->logs[1].coeff, rde_el(1, 0, 4)) && qpoly_eq(r3->logs[1].root, rde_el(-1)));
  // A sum of square roots cannot take the quadratic; nor a cubic log denominator; nor √0.
  const AlgebraicGenerator sum{AlgebraicGenerator::SqrtSum{0, 0, 2, 3}};
  EXPECT_FALSE(k_rational_integrate(k2, sum, rde_nq({1}), d3));
  EXPECT_FALSE(k_rational_integrate(k2, g2, rde_nq({1}), rde_nq({1, 1, 0, 1})));
  EXPECT_FALSE(k_rational_integrate(k2, rde_sqrt_gen(0), rde_nq({1}), rde_nq({-1, 0, 1})));
  EXPECT_FALSE(nfpoly_roots_deg2(k2, rde_nq({-1, 0, 1}), false, 0));
  EXPECT_TRUE(rde_k_answer_ok(k2, *r2, rde_nq({1}), rde_nq({-2, 0, 1})));
  EXPECT_TRUE(rde_k_answer_ok(k2, *r3, rde_nq({1}), d3));
}

TEST(RischKRational, RandomSplittingDenominatorsOverQSqrt3) {
  const NfCtx k = rde_field({-3, 0, 1});
  const AlgebraicGenerator g = rde_sqrt_gen(3);
  std::mt19937_64 rng(3);
  std::uniform_int_distribution<int> coef(-3, 3), mult(1, 3);
  int done = 0;
  for (int i = 0; i < 40; ++i) {
    // Two linear factors over K (their product is a quadratic with roots in K), powers up to 3.
    const RatUniPoly r1 = rde_el(coef(rng), coef(rng)), r2 = rde_el(coef(rng) + 7, coef(rng));
    // The rational part of r1 lies in −3..3 and that of r2 in 4..10, so the two roots are always
    // different and the squarefree part of d has degree 2.
    const NfPoly l1{nf_neg(k, r1), nf_from_i64(k, 1)}, l2{nf_neg(k, r2), nf_from_i64(k, 1)};
    const NfPoly d = nfpoly_mul(k, *nfpoly_pow(k, l1, static_cast<std::uint32_t>(mult(rng))),
                                *nfpoly_pow(k, l2, static_cast<std::uint32_t>(mult(rng))));
    NfPoly a;
    // a has degree up to 3 and d may have degree 2, so some integrands also have a polynomial
    // part, which the answer must carry in its rational part.
    for (int j = 0; j < 4; ++j) a.push_back(rde_el(coef(rng), coef(rng)));
    a = nfpoly_trim(a);
    const auto r = k_rational_integrate(k, g, a, d);
    if (!r) continue;  // a polynomial after cancellation
    ASSERT_TRUE(rde_k_answer_ok(k, *r, a, d)) << i;
    ++done;
  }
  // Requires more than 30 of the 40 rounds to be checked, so skipped rounds cannot hide an
  // integrator that declines too often.
  EXPECT_GT(done, 30);
}

}  // namespace talvoro::risch_rde_test
