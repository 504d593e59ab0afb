// Summation internals: Gosper's normal form, degree bound and certificate, the term-ratio walk,
// the closed forms of the boundary terms of Zeilberger certificates with their caps, the
// boundary decision's readers and texts, the recurrence reader, the modular word operations and
// the numeric helpers of the recurrence asymptotics.
#include <gtest/gtest.h>

#include <cmath>

#include "holonomic/asymptotics.hpp"
#include "holonomic/boundary_eval.hpp"
#include "holonomic/modular.hpp"
#include "holonomic/zeilberger.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/pool.hpp"
#include "series/asymptotic_common.hpp"
#include "sum/defined.hpp"
#include "sum/gosper.hpp"
#include "sum/product.hpp"
#include "sum/rsolve.hpp"
#include "sum/special.hpp"

namespace talvoro::summation_test {
namespace {

BigRat st_q(long n, long d = 1) { return BigRat::from_i64(n, d); }
// Coefficients run from the constant term upwards: {-1, 1} is k − 1 and {2, 6, 4} is 4k² + 6k + 2.
RatUniPoly st_p(std::initializer_list<std::int64_t> c) { return RatUniPoly::from_i64s(c); }
// Reduces the fraction, so that expected values may be written with any common factor and still
// compare equal.
QxFrac st_f(RatUniPoly n, RatUniPoly d) { return QxFrac::reduce(std::move(n), std::move(d)); }

// Owns the pool and the two symbols that the tests share. The pool must stay the first member,
// because k and n are interned into it by their initialisers. Ids belong to the pool that made
// them, so one test must not mix ids of two SumPools.
struct SumPool {
  ExprPool pool;
  ExprId k = pool.intern_symbol("k", Domain::Real, true);
  ExprId n = pool.intern_symbol("n", Domain::Real, true);
  ExprId i(std::int64_t v) const { return pool.intern_integer(v); }
  ExprId r(long a, long b) const { return rational_to_expr(pool, st_q(a, b)); }
  // The qualified name is needed here and in mul: an unqualified call inside the struct would find
  // the member itself. These helpers go through the kernel constructors, while fn interns the
  // function node directly.
  ExprId add(IdList a) const { return talvoro::add(pool, std::move(a)); }
  ExprId mul(IdList a) const { return talvoro::mul(pool, std::move(a)); }
  ExprId pw(ExprId b, ExprId e) const { return talvoro::pow(pool, b, e); }
  ExprId fn(std::string_view name, std::vector<ExprId> args) const { return pool.intern_func(name, args); }
};

// --- Gosper's algorithm -------------------------------------------------------------------------

TEST(SummationGosper, NormalFormsAndCertificatesOfTheWorkedExamples) {
  // t = k: ratio (k+1)/k, form (1, 1, k), R = (k − 1)/2.
  GosperForm f = gosper_normal_form(st_p({1, 1}), st_p({0, 1}));
  // The form satisfies ratio = a(k)/b(k) · c(k+1)/c(k); with a = b = 1 and c = k that is (k +
  // 1)/k.
  EXPECT_EQ(f.a, st_p({1}));
  EXPECT_EQ(f.b, st_p({1}));
  EXPECT_EQ(f.c, st_p({0, 1}));
  // The certificate R turns the term into its antidifference G = R·t. Here G = k(k − 1)/2, and
  // G(k+1) − G(k) = (k(k + 1) − k(k − 1))/2 = k.
  EXPECT_EQ(*gosper_certificate(st_p({1, 1}), st_p({0, 1})), st_f(st_p({-1, 1}), st_p({2})));
  // t = 2^k: R = 1.
  EXPECT_EQ(*gosper_certificate(st_p({2}), st_p({1})), QxFrac::one());
  // t = 1/k: no antidifference up to the bound.
  EXPECT_FALSE(gosper_certificate(st_p({0, 1}), st_p({1, 1})));
  // Ratio (k+100)/k: the shift 100 lies beyond H = 34; e = −101 is dropped; R = (k − 1)/101.
  f = gosper_normal_form(st_p({100, 1}), st_p({0, 1}));
  EXPECT_EQ(f.a, st_p({100, 1}));
  EXPECT_EQ(f.c, st_p({1}));
  // The second argument is b shifted to b(k − 1) = k − 1, which gives e = −1 − 100 = −101. The
  // other candidate is deg c − d + 1 = 0, yet the bound is 25, so small candidates do not lower it
  // below that.
  EXPECT_EQ(gosper_degree_bound(f.a, RatUniPoly::compose_affine(f.b, st_q(1), st_q(-1)), f.c), 25);
  // Here t = k(k+1)…(k+99). With G = (k − 1)·t/101, the difference G(k+1) − G(k) is t·((k + 100) −
  // (k − 1))/101 = t.
  EXPECT_EQ(*gosper_certificate(st_p({100, 1}), st_p({0, 1})), st_f(st_p({-1, 1}), st_p({101})));
  // A zero ratio has the zero certificate.
  EXPECT_EQ(*gosper_certificate(RatUniPoly(), st_p({1})), QxFrac::zero());
  // Scaling by 0 must give the empty coefficient list, not a list of zeros, since empty() is how
  // the zero polynomial is recognised.
  EXPECT_TRUE(RatUniPoly::scale(st_p({1, 2}), st_q(0)).empty());
  EXPECT_EQ(RatUniPoly::scale(st_p({1, 2}), st_q(1)), st_p({1, 2}));
}

TEST(SummationGosper, TheDegreeCandidateIsTakenOnlyWhenItIsAnExactInteger) {
  // Equal degrees and leading coefficients: e = (coeff(b', d−1) − coeff(a, d−1))/λ.
  // a = k + 1/2, b' = k + 41: e = 40.5 is not an integer, so only deg c − d + 1 counts.
  RatUniPoly a(std::vector<BigRat>{st_q(1, 2), st_q(1)});
  // Here e = 41 − 1/2. Truncating it to 40 would return 40, as in the next case, instead of 25.
  EXPECT_EQ(gosper_degree_bound(a, st_p({41, 1}), st_p({1})), 25);
  // a = k, b' = k + 40: e = 40.
  EXPECT_EQ(gosper_degree_bound(st_p({0, 1}), st_p({40, 1}), st_p({1})), 40);
}

// --- The term-ratio walk ----------------------------------------------------------------------

TEST(SummationRatio, RatiosOfTheBasicShapes) {
  SumPool s;
  // Gives t(k+1)/t(k) as a reduced fraction. The result is dereferenced unchecked, so this is only
  // for terms that have a rational ratio; refused ones go through the refusal helper below.
  auto ratio = [&](ExprId t) { return *hypergeometric_ratio(s.pool, t, s.k); };
  EXPECT_EQ(ratio(s.k), st_f(st_p({1, 1}), st_p({0, 1})));
  EXPECT_EQ(ratio(s.i(5)), QxFrac::one());
  // 3^(2k+1): only the slope 2 of the exponent matters, so the ratio is 3² = 9 and the constant 1
  // cancels.
  EXPECT_EQ(ratio(s.pw(s.i(3), s.add({s.mul({s.i(2), s.k}), s.i(1)}))), QxFrac::from_rational(st_q(9)));
  // (1/2)^(−k): the slope is −1, so the ratio is (1/2)^−1 = 2.
  EXPECT_EQ(ratio(s.pw(s.r(1, 2), s.mul({s.i(-1), s.k}))), QxFrac::from_rational(st_q(2)));
  // Γ(2k + 1) climbs two steps when k grows by one: Γ(2k + 3)/Γ(2k + 1) = (2k + 1)(2k + 2) = 4k² +
  // 6k + 2.
  EXPECT_EQ(ratio(s.fn("gamma", {s.add({s.mul({s.i(2), s.k}), s.i(1)})})), st_f(st_p({2, 6, 4}), st_p({1})));
  EXPECT_EQ(ratio(s.fn("gamma", {s.i(3)})), QxFrac::one());
  // The ratio of a product is the product of the ratios: (k + 1)·2.
  EXPECT_EQ(ratio(s.mul({s.fn("gamma", {s.add({s.k, s.i(1)})}), s.pw(s.i(2), s.k)})), st_f(st_p({2, 2}), st_p({1})));
  EXPECT_EQ(ratio(s.pw(s.k, s.i(-1))), st_f(st_p({0, 1}), st_p({1, 1})));
  // A polynomial term is shifted as a whole: ((k + 1)² + 1)/(k² + 1) = (k² + 2k + 2)/(k² + 1). The
  // next check expects the cube of this fraction.
  const QxFrac sq = ratio(s.add({s.pw(s.k, s.i(2)), s.i(1)}));
  EXPECT_EQ(sq, st_f(st_p({2, 2, 1}), st_p({1, 0, 1})));
  EXPECT_EQ(ratio(s.pw(s.add({s.pw(s.k, s.i(2)), s.i(1)}), s.i(3))),
            st_f(RatUniPoly::mul(RatUniPoly::mul(sq.num, sq.num), sq.num), RatUniPoly::mul(RatUniPoly::mul(sq.den, sq.den), sq.den)));
  auto refusal = [&](ExprId t) { return hypergeometric_ratio(s.pool, t, s.k).error().detail(); };
  // 2^(k/2) would have the ratio √2, which is not rational.
  EXPECT_EQ(refusal(s.pw(s.i(2), s.mul({s.r(1, 2), s.k}))), "geometric exponent slope must be an integer");
  EXPECT_EQ(refusal(s.pw(s.i(0), s.k)), "geometric term with zero base");
  // Γ(−k): Γ(−k − 1)/Γ(−k) = 1/(−k − 1), a falling argument; Γ(k/2) moves by about √(k/2).
  EXPECT_EQ(ratio(s.fn("gamma", {s.mul({s.i(-1), s.k})})), st_f(st_p({-1}), st_p({1, 1})));
  EXPECT_EQ(refusal(s.fn("gamma", {s.mul({s.r(1, 2), s.k})})), "gamma slope must be an integer");
  // n! and binomial(7, k) through Γ: k + 1 and (7 − k)/(k + 1); Γ(k + 1/2): k + 1/2.
  EXPECT_EQ(ratio(s.fn("factorial", {s.k})), st_f(st_p({1, 1}), st_p({1})));
  EXPECT_EQ(ratio(s.fn("binomial", {s.i(7), s.k})), st_f(st_p({7, -1}), st_p({1, 1})));
  // The polynomial is built from a coefficient vector because st_p accepts integers only.
  EXPECT_EQ(ratio(s.fn("gamma", {s.add({s.k, s.r(1, 2)})})), st_f(RatUniPoly(std::vector<BigRat>{st_q(1, 2), st_q(1)}), st_p({1})));
}

// --- Boundary terms -----------------------------------------------------------------------------

HyperTerm st_term(QxyFrac rat, std::vector<GammaFactor> gammas) {
  // Only the rational part and the gamma factors are set; the other fields keep their defaults, so
  // a test varies just these two.
  HyperTerm t;
  t.rational = std::move(rat);
  t.gamma_factors = std::move(gammas);
  return t;
}

// A polynomial in k whose coefficients are fractions in n, constant term first: {1, 1} is k + 1
// and {0, 1} is k. Trimming brings it to the form the other operations expect.
QxPoly st_kpoly(std::initializer_list<QxFrac> c) {
  QxPoly p;
  p.c = c;
  return QxPoly::trim(std::move(p));
}

TEST(SummationBoundary, RationalPowersAndTheirCaps) {
  // The exponent cap is inclusive at 4096. A negative exponent inverts the base, so (2/3)^−2 is
  // 9/4 and 0^−1 is refused, while 0^3 is an ordinary 0.
  EXPECT_TRUE(boundary_rat_pow(st_q(1, 2), 4096));
  EXPECT_FALSE(boundary_rat_pow(st_q(1, 2), 4097));
  EXPECT_FALSE(boundary_rat_pow(st_q(0), -1));
  EXPECT_EQ(*boundary_rat_pow(st_q(0), 3), st_q(0));
  EXPECT_EQ(*boundary_rat_pow(st_q(2, 3), -2), st_q(9, 4));
}

TEST(SummationBoundary, EvaluationAlongALineCountsZerosPolesAndResidues) {
  // F = Γ(k + 1)^e: on the line k = −1 the factor Γ(0 + ε) ~ 1/ε, a pole of order e.
  auto gamma_k = [](std::int32_t e, std::int64_t c) { return GammaFactor{0, 1, st_q(c), e}; };
  const HyperTerm t64 = st_term(QxyFrac::one(), {gamma_k(64, 1)});
  // Γ(0 + ε)^64 is about ε^−64, so the order equals the exponent of the factor. An exponent of 64
  // is still accepted; 65, just below, must end in BoundaryFailed and not in a pole.
  const BoundaryValue v = eval_at_line(QxyFrac::one(), t64, 0, 0, -1, false, 1);
  ASSERT_TRUE(std::holds_alternative<BoundaryPole>(v));
  EXPECT_EQ(std::get<BoundaryPole>(v).order, 64);
  const BoundaryValue v65 = eval_at_line(QxyFrac::one(), st_term(QxyFrac::one(), {gamma_k(65, 1)}), 0, 0, -1, false, 1);
  EXPECT_EQ(std::get<BoundaryFailed>(v65).reason, "a gamma factor has an unmanageable exponent");
  // Pole index 4096 is accepted, 4097 is not.
  EXPECT_TRUE(std::holds_alternative<BoundaryPole>(
      eval_at_line(QxyFrac::one(), st_term(QxyFrac::one(), {gamma_k(1, 0)}), 0, 0, -4096, false, 1)));
  // The index is the distance of the argument below zero. With constant 0 the line k = −4096 hits
  // Γ(−4096); with constant −1 the same line hits Γ(−4097), one past the cap.
  EXPECT_EQ(std::get<BoundaryFailed>(
                eval_at_line(QxyFrac::one(), st_term(QxyFrac::one(), {gamma_k(1, -1)}), 0, 0, -4096, false, 1))
                .reason,
            "a gamma pole index is too large");
  // (k + 1)·Γ(k + 1) at k = −1: the zero of the rational part cancels the pole, residue 1.
  const QxyFrac kp1 = QxyFrac::from_poly(st_kpoly({QxFrac::one(), QxFrac::one()}));
  const BoundaryValue fin = eval_at_line(QxyFrac::one(), st_term(kp1, {gamma_k(1, 1)}), 0, 0, -1, false, 1);
  ASSERT_TRUE(std::holds_alternative<BoundaryFinite>(fin));
  // The same value follows without a limit: (k + 1)·Γ(k + 1) = Γ(k + 2), which is Γ(1) = 1 at k =
  // −1.
  EXPECT_EQ(std::get<BoundaryFinite>(fin).piece.coefficient, QxFrac::one());
  // A zero read off next to Γ(−n + 5), infinite at n = 5: not a zero with the check on.
  const QxyFrac kk = QxyFrac::from_poly(st_kpoly({QxFrac::zero(), QxFrac::one()}));
  // The fields of GammaFactor are the slope in n, the slope in k, the constant and the exponent,
  // so this is Γ(−n + 5)^1. The rational part k is zero on the line k = 0, whereas the gamma
  // factor is Γ(0) at n = 5.
  const HyperTerm zt = st_term(kk, {GammaFactor{-1, 0, st_q(5), 1}});
  EXPECT_EQ(std::get<BoundaryFailed>(eval_at_line(QxyFrac::one(), zt, 0, 0, 0, true, 1)).reason,
            "the value was read off as an exact zero, but its factor gamma(-1*n + 5)^1 is infinite at n = 5, an "
            "integer in the domain the verdict covers, and a zero times an infinity is not a zero");
  // With the check off, the same term counts as zero, so a BoundaryZero obtained that way says
  // nothing about single values of n at which another factor is infinite.
  EXPECT_TRUE(std::holds_alternative<BoundaryZero>(eval_at_line(QxyFrac::one(), zt, 0, 0, 0, false, 1)));
}

TEST(SummationBoundary, DecisionOfTheBoundaryDifference) {
  SumPool s;
  // No pieces at all is an empty sum, hence zero.
  EXPECT_TRUE(std::holds_alternative<BoundaryVanishes>(decide_boundary_difference(s.pool, {}, s.n, 1)));
  const QxFrac n_half = st_f(RatUniPoly(std::vector<BigRat>{st_q(1, 2), st_q(1)}), st_p({1}));
  // Γ(n + 3/2) and −(n + 1/2)·Γ(n + 1/2) cancel after canonicalisation.
  BoundaryPiece a{QxFrac::one(), {PieceGamma{1, st_q(3, 2), 1}}, st_q(1)};
  // A piece is a coefficient in n, a list of gamma factors and a base raised to the power n. Since
  // Γ(n + 3/2) = (n + 1/2)·Γ(n + 1/2), a and b add up to zero, but only once both are rewritten
  // over the same gamma factor.
  BoundaryPiece b{QxFrac::negated(n_half), {PieceGamma{1, st_q(1, 2), 1}}, st_q(1)};
  EXPECT_TRUE(std::holds_alternative<BoundaryVanishes>(decide_boundary_difference(s.pool, {a, b}, s.n, 1)));
  // Γ(n + 1/2) alone is never sampled at an integer argument.
  const BoundaryVerdict u = decide_boundary_difference(s.pool, {b}, s.n, 1);
  // Failing to find a non-zero sample is no proof of vanishing, so the verdict has to stay
  // undecided and say so.
  EXPECT_EQ(std::get<BoundaryUnknown>(u).reason,
            "the boundary difference is an explicit closed form that neither cancelled structurally nor evaluated to "
            "anything nonzero at a sampled integer n; it may well vanish, but that was not proved");
  // Floors of gamma constants: 512 is canonicalised, 513 is not.
  BoundaryPiece f512{QxFrac::one(), {PieceGamma{1, st_q(512), 1}}, st_q(1)};
  BoundaryPiece f513{QxFrac::one(), {PieceGamma{1, st_q(513), 1}}, st_q(1)};
  // Only a decided verdict is required here, not which one; Γ(n + 512) does not vanish, so it
  // could not be BoundaryVanishes.
  EXPECT_FALSE(std::holds_alternative<BoundaryUnknown>(decide_boundary_difference(s.pool, {f512}, s.n, 1)));
  EXPECT_EQ(std::get<BoundaryUnknown>(decide_boundary_difference(s.pool, {f513}, s.n, 1)).reason,
            "a boundary term could not be put in canonical hypergeometric form");
  // A piece 2^n: non-zero at n = 1, with b(n) written back; above 4096 nothing is sampled.
  BoundaryPiece two{QxFrac::one(), {}, st_q(2)};
  const BoundaryVerdict nz = decide_boundary_difference(s.pool, {two}, s.n, 1);
  ASSERT_TRUE(std::holds_alternative<BoundaryNonzero>(nz));
  // The witness is the first sample: 2^1 = 2 at n = 1.
  EXPECT_EQ(std::get<BoundaryNonzero>(nz).witness_n, 1);
  EXPECT_TRUE(std::holds_alternative<BoundaryUnknown>(decide_boundary_difference(s.pool, {two}, s.n, 5000)));
  // PieceGamma holds the slope in n, the constant and the exponent. A negative constant is written
  // as a subtraction, not as "+ -3/2".
  EXPECT_EQ(gamma_factor_text(PieceGamma{2, st_q(-3, 2), 4}), "gamma(2*n - 3/2)^4");
}

TEST(SummationBoundary, LimitsDirectionsAndTexts) {
  SumPool s;
  const ExprId term = s.fn("binomial", {s.n, s.k});
  // Over k = 0..n the term binomial(n, k) sums to S(n) = 2^n. One certificate serves all the
  // limits tried below, since it depends on the term and not on the range.
  auto cert = zeilberger(s.pool, term, s.n, s.k, ZeilbergerOpts{}, false);
  ASSERT_TRUE(cert);
  auto decide = [&](ExprId lo, ExprId hi) { return decide_boundary(s.pool, *cert, term, s.n, s.k, std::make_pair(lo, hi)); };
  // std::get throws when the verdict is a decided one, so this may be called only where
  // BoundaryUnknown is expected.
  auto reason = [](const BoundaryDecision& d) { return std::get<BoundaryUnknown>(d.verdict).reason; };
  EXPECT_EQ(reason(decide_boundary(s.pool, *cert, term, s.n, s.k, std::nullopt)).substr(0, 42),
            "the summation limits were not supplied, so");
  // A decided verdict is claimed from the first n at which the boundary difference was
  // established: 1 for k = 0..n (at n = -1 the recurrence S(n+1) = 2·S(n) fails, 1 != 0), 5 for
  // k = 3..n−3, where the range runs backwards below 5, and 1 for the constant range k = 0..5.
  const BoundaryDecision from_zero = decide(s.i(0), s.n);
  EXPECT_TRUE(std::holds_alternative<BoundaryVanishes>(from_zero.verdict));
  EXPECT_EQ(*from_zero.valid_from, 1);
  EXPECT_FALSE(from_zero.backwards_below);
  // Entry 0 is the general line that is present for a plain verdict too; the validity range comes
  // after it.
  EXPECT_EQ(boundary_side_conditions(s.pool, from_zero, "k = 0..n")[1],
            "this verdict is claimed for integers n >= 1 only: the boundary difference for k = 0..n was established "
            "from there on, and below that the relation was not checked and is not claimed");
  // At n = 5 the range is 3..2, which is empty and still fits the telescoped sum; at n = 4 it is
  // 3..1 and runs backwards. Hence the start at 5 and the flag.
  const BoundaryDecision inner = decide(s.i(3), s.add({s.n, s.i(-3)}));
  EXPECT_FALSE(std::holds_alternative<BoundaryUnknown>(inner.verdict));
  EXPECT_EQ(*inner.valid_from, 5);
  EXPECT_TRUE(inner.backwards_below);
  // Five is a fixed upper limit, so the sum loses terms as n grows: S(5) = 32 but S(6) = 63, and
  // doubling fails there. The test therefore asks for a decided verdict, not for a vanishing one.
  const BoundaryDecision constant = decide(s.i(0), s.i(5));
  EXPECT_FALSE(std::holds_alternative<BoundaryUnknown>(constant.verdict));
  EXPECT_EQ(*constant.valid_from, 1);
  EXPECT_FALSE(constant.backwards_below);
  EXPECT_EQ(reason(decide(s.i(5), s.i(3))).substr(0, 31), "the range is empty at every n: ");
  // 5..4 is the ordinary empty range, with the upper limit one below the lower, and must not be
  // rejected as 5..3 is. The && keeps reason() from being called on a decided verdict, where it
  // would throw.
  EXPECT_FALSE(std::holds_alternative<BoundaryUnknown>(decide(s.i(5), s.i(4)).verdict) &&
               reason(decide(s.i(5), s.i(4))).starts_with("the range is empty"));
  EXPECT_EQ(reason(decide(s.mul({s.i(2), s.k}), s.n)),
            "lower limit k_lo: `" + fmt_expr(s.pool, s.mul({s.i(2), s.k})) + "` depends on the summation index k");
  EXPECT_EQ(reason(decide(s.i(0), s.add({s.n, s.r(1, 2)}))),
            "upper limit k_hi: `" + fmt_expr(s.pool, s.add({s.n, s.r(1, 2)})) + "` has a non-integer constant part");
  // Moving from n to n + 1 raises the upper limit 257·n by 257, and each added term needs its own
  // correction.
  EXPECT_EQ(reason(decide(s.i(0), s.mul({s.i(257), s.n}))),
            "the summation limits move with n fast enough to need 257 correction terms, past the supported limit of 256");
  // Side conditions: one line for a plain verdict, three with validity and poles.
  BoundaryDecision plain{std::nullopt, {}, BoundaryVanishes{}};
  // The fields are the first valid n, the certificate poles and the verdict. With no valid n and
  // no poles only the general line remains.
  EXPECT_EQ(boundary_side_conditions(s.pool, plain, "k = 0..n").size(), 1u);
  BoundaryDecision full{3, {s.i(2)}, BoundaryVanishes{}};
  const auto lines = boundary_side_conditions(s.pool, full, "k = 0..n");
  // Has to stop the test on a mismatch, since the next checks index into the list.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[1].starts_with("this verdict is claimed for integers n >= 3 only: the range k = 0..n"));
  EXPECT_TRUE(lines[2].starts_with("the telescoped G(n,k) = R(n,k)*F(n,k) was not shown to be finite at the interior "
                                   "point(s) k = 2 of k = 0..n"));
}

TEST(SummationBoundary, APoleOfTheSummandInsideTheRangeIsReported) {
  SumPool s;
  // binomial(n, k)/(k − 3) over k = 0..n: the location 3 from the summand's denominator.
  const ExprId term = s.mul({s.fn("binomial", {s.n, s.k}), s.pw(s.add({s.k, s.i(-3)}), s.i(-1))});
  auto cert = zeilberger(s.pool, term, s.n, s.k, ZeilbergerOpts{}, false);
  ASSERT_TRUE(cert);
  const BoundaryDecision d = decide_boundary(s.pool, *cert, term, s.n, s.k, default_limits(s.pool, s.n));
  // The summand divides by zero at k = 3, which lies inside 0..n for every n ≥ 3, so no verdict
  // about the whole sum can be claimed.
  ASSERT_TRUE(std::holds_alternative<BoundaryUnknown>(d.verdict));
  ASSERT_FALSE(d.certificate_poles.empty());
  EXPECT_EQ(d.certificate_poles[0], s.i(3));
  // An undecided verdict keeps the first n at which the range stops running backwards.
  EXPECT_EQ(d.valid_from, -1);
}

// --- Zeilberger -----------------------------------------------------------------------------------

TEST(SummationZeilberger, TheExactSolverOverQx) {
  // x0 + x1 = n, x0 − x1 = 1 over Q(n).
  const QxFrac one = QxFrac::one(), n = QxFrac::from_poly(RatUniPoly::x());
  // The first argument lists the matrix rows, the second the right-hand sides. Adding the
  // equations gives x0 = (n + 1)/2 and subtracting them gives x1 = (n − 1)/2.
  auto sol = solve_qx_system({{one, one}, {one, QxFrac::negated(one)}}, {n, one});
  ASSERT_TRUE(sol);
  EXPECT_EQ((*sol)[0], st_f(st_p({1, 1}), st_p({2})));
  EXPECT_EQ((*sol)[1], st_f(st_p({-1, 1}), st_p({2})));
  // The same left side would have to equal both n and 1, so there is no solution over Q(n).
  EXPECT_FALSE(solve_qx_system({{one, one}, {one, one}}, {n, one}));
  // Free unknowns are 0.
  sol = solve_qx_system({{one, one}}, {n});
  ASSERT_TRUE(sol);
  EXPECT_EQ((*sol)[1], QxFrac::zero());
}

TEST(SummationZeilberger, HugeGammaPowersAreRefusedByTheirSize) {
  SumPool s;
  ExprId t = s.fn("gamma", {s.add({s.n, s.k})});
  // Four nested powers of 32 multiply to 32^4 = 1048576, the exponent quoted in the message. The
  // refusal must come from that size, before anything is expanded.
  for (int i = 0; i < 4; ++i) t = s.pw(t, s.i(32));
  auto r = zeilberger(s.pool, t, s.n, s.k, ZeilbergerOpts{}, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "E-HOLO-002");
  EXPECT_NE(r.error().message().find("a gamma factor raised to the power 1048576"), std::string::npos);
}

// --- Recurrences --------------------------------------------------------------------------------

TEST(SummationRsolve, ReadingAndNormalisation) {
  SumPool s;
  auto f = [&](ExprId a) { return s.fn("f", {a}); };
  auto rec = read_recurrence(s.pool, s.add({f(s.add({s.n, s.i(1)})), s.mul({s.i(-1), f(s.n)}), s.mul({s.i(-1), s.n})}),
                             s.n, "f");
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->order, 1u);
  // The input reads f(n+1) − f(n) − n = 0. Normalising shifts it so that f(n) stands alone: f(n) =
  // f(n−1) + (n − 1), which is why the right-hand side is n − 1 and not n.
  EXPECT_EQ(rec->normalised_rhs, st_p({-1, 1}));
  rec = read_recurrence(s.pool, s.add({s.mul({s.i(3), f(s.add({s.n, s.i(2)}))}), s.mul({s.i(-6), f(s.n)})}), s.n, "f");
  ASSERT_TRUE(rec);
  // The coefficients are divided by the leading 3 and listed from the highest shift down. The
  // absent f(n+1) keeps its place as a 0, so the list has order + 1 entries.
  EXPECT_EQ(rec->normalised, (std::vector<BigRat>{st_q(1), st_q(0), st_q(-2)}));
  // 2·f(n) − 4 = 0 involves no other shift; it is still read, as a recurrence of order 0.
  rec = read_recurrence(s.pool, s.add({s.mul({s.i(2), f(s.n)}), s.i(-4)}), s.n, "f");
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->order, 0u);
  rec = read_recurrence(s.pool, s.add({f(s.add({s.n, s.i(1)})), s.mul({s.i(-1), f(s.n)}), s.r(-1, 2)}), s.n, "f");
  ASSERT_TRUE(rec);
  // A constant right-hand side is unchanged by the shift, and fractions survive it exactly.
  EXPECT_EQ(rec->normalised_rhs, RatUniPoly::constant(st_q(1, 2)));
}

TEST(SummationRsolve, ConstantRecurrencesOfOrdersOneAndTwo) {
  SumPool s;
  // Two coefficients make order 1, which needs exactly one initial value.
  const BigRat c1[] = {st_q(-2), st_q(1)};
  const ExprId init1[] = {s.i(3)};
  auto r = solve_constant_recurrence(s.pool, s.n, c1, init1);
  ASSERT_TRUE(r);
  // The coefficients 1, 0, 1 give the characteristic equation x² + 1 = 0, whose roots ±i are not
  // real.
  const BigRat bad[] = {st_q(1), st_q(0), st_q(1)};
  const ExprId init2[] = {s.i(1), s.i(2)};
  EXPECT_EQ(solve_constant_recurrence(s.pool, s.n, bad, init2).error().message(),
            "recurrence order 2 is not supported (max 2)");
  // The same coefficients with one initial value too few: the count is checked before the roots
  // matter, so this message wins over the one above.
  EXPECT_EQ(solve_constant_recurrence(s.pool, s.n, bad, init1).error().message(), "expected 2 initial value(s), got 1");
}

// --- Sums and products ----------------------------------------------------------------------------

TEST(SummationSpecial, TheBaselClosedFormsAsBuilt) {
  SumPool s;
  const ExprId inf = pos_infinity(s.pool);
  auto v = special_sum(s.pool, s.pw(s.k, s.i(-2)), s.k, s.i(1), inf);
  ASSERT_TRUE(v);
  const ExprId pi = s.pool.intern_symbol("pi", Domain::Real, true);
  // Ids are compared, not values, so the expected node must contain the same factors as the one
  // built, including the factor 1. The value is π²/6, the sum of 1/k² from k = 1.
  EXPECT_EQ(*v, s.mul({s.i(1), s.r(1, 6), s.pw(pi, s.i(2))}));
  EXPECT_EQ(*special_sum(s.pool, s.pw(s.k, s.i(-6)), s.k, s.i(1), inf), s.mul({s.i(1), s.r(1, 945), s.pw(pi, s.i(6))}));
  // k·k^−3 equals k^−2 in value, but it is a product node and the closed form is matched on a bare
  // power of k.
  EXPECT_FALSE(special_sum(s.pool, s.mul({s.k, s.pw(s.k, s.i(-3))}), s.k, s.i(1), inf));
  // Starting at 0 would include the term 1/0².
  EXPECT_FALSE(special_sum(s.pool, s.pw(s.k, s.i(-2)), s.k, s.i(0), inf));
  // Returns the magnitude of the exponent, so −4 gives 4; an exponent of 0 is not negative and
  // gives nothing.
  EXPECT_EQ(*negative_int_exponent(s.pool, s.i(-4)), 4u);
  EXPECT_FALSE(negative_int_exponent(s.pool, s.i(0)));
  // The search must descend into function arguments, not just sums, products and powers.
  EXPECT_TRUE(mentions_var(s.pool, s.fn("sin", {s.k}), s.k));
}

TEST(SummationProduct, UnitFactorsAreStripped) {
  SumPool s;
  const ExprId x = s.pool.intern_symbol("x", Domain::Real, true);
  // Once 1^n is removed a single factor is left, and it comes back bare, not as a product of one.
  // When nothing but the unit is left the result is the integer 1, as the next check shows.
  EXPECT_EQ(strip_unit_factors(s.pool, s.mul({s.pw(s.i(1), s.n), x})), x);
  EXPECT_EQ(strip_unit_factors(s.pool, s.pw(s.i(1), s.n)), s.i(1));
}

// The parts of closed forms read at a point: poles of the gamma family decided exactly at exact
// arguments (also when the argument is an unsimplified sum), by enclosures of the arguments
// otherwise; negative powers of zero; log-type singularities; parts with free symbols are left.
TEST(SummationDefined, FunctionsAtTheirPolesAndNowhereElse) {
  SumPool s;
  const ExprId pi = s.pool.intern_symbol("pi", Domain::Real, true);
  const ExprId x = s.pool.intern_symbol("x", Domain::Real, true);
  const ExprId sqrt2 = s.fn("sqrt", {s.i(2)});
  // 10^30 does not fit in a 64-bit integer, so an exact argument this large must be handled
  // without narrowing it.
  const ExprId big = s.pw(s.i(10), s.i(30));
  // One row of the table: a label printed on failure, the expression, and whether a part of it
  // must be reported as undefined.
  struct Case {
    const char* what;
    ExprId e;
    bool undefined;
  };
  // Pairs that look alike are settled by their gamma form: binomial(−1, 1/2) has Γ(0) on top,
  // while binomial(−1, 2) = (−1)(−2)/2 = 1 is finite; pochhammer(1/2, −3/2) = Γ(−1)/Γ(1/2) is a
  // pole, while pochhammer(−3, 2) = (−3)(−2) = 6 is not. A pole counts even inside 0·Γ(0) or
  // Γ(0)^−1, because parts are judged one by one and not by the value of the whole. log(−2) is
  // complex but not singular, so it passes.
  const Case cases[] = {
      {"gamma(0)", s.fn("gamma", {s.i(0)}), true},
      {"gamma(-1 + 1) unsimplified", s.fn("gamma", {s.add({s.i(-1), s.i(1)})}), true},
      {"gamma(-7)", s.fn("gamma", {s.i(-7)}), true},
      {"gamma(-5/2)", s.fn("gamma", {s.r(-5, 2)}), false},
      {"gamma(3)", s.fn("gamma", {s.i(3)}), false},
      {"gamma(10^30)", s.fn("gamma", {big}), false},
      {"gamma(-pi)", s.fn("gamma", {s.mul({s.i(-1), pi})}), false},
      {"gamma(sin(pi) - 2), an enclosure around -2", s.fn("gamma", {s.add({s.fn("sin", {pi}), s.i(-2)})}), true},
      {"gamma(x)", s.fn("gamma", {x}), false},
      {"x * gamma(-2)", s.mul({x, s.fn("gamma", {s.i(-2)})}), true},
      {"0 * gamma(0)", s.mul({s.i(0), s.fn("gamma", {s.i(0)})}), true},
      {"gamma(0)^-1", s.pw(s.fn("gamma", {s.i(0)}), s.i(-1)), true},
      {"digamma(-3)", s.fn("digamma", {s.i(-3)}), true},
      {"trigamma(1/2)", s.fn("trigamma", {s.r(1, 2)}), false},
      {"factorial(-1)", s.fn("factorial", {s.i(-1)}), true},
      {"factorial(0)", s.fn("factorial", {s.i(0)}), false},
      {"binomial(-1, 1/2)", s.fn("binomial", {s.i(-1), s.r(1, 2)}), true},
      {"binomial(-1, 2)", s.fn("binomial", {s.i(-1), s.i(2)}), false},
      {"binomial(1/2, 3)", s.fn("binomial", {s.r(1, 2), s.i(3)}), false},
      {"pochhammer(1/2, -3/2)", s.fn("pochhammer", {s.r(1, 2), s.r(-3, 2)}), true},
      {"pochhammer(-3, 2)", s.fn("pochhammer", {s.i(-3), s.i(2)}), false},
      {"log(0)", s.fn("log", {s.i(0)}), true},
      {"log(-2)", s.fn("log", {s.i(-2)}), false},
      {"atanh(-1)", s.fn("atanh", {s.i(-1)}), true},
      {"li(1)", s.fn("li", {s.i(1)}), true},
      {"tan(1/2)", s.fn("tan", {s.r(1, 2)}), false},
      {"tan(pi/2)", s.fn("tan", {s.mul({s.r(1, 2), pi})}), true},
      {"exp(1000)", s.fn("exp", {s.i(1000)}), false},
      {"(2 - 2)^-1", s.pw(s.add({s.i(2), s.i(-2)}), s.i(-1)), true},
      {"(sqrt(2)^2 - 2)^-1", s.pw(s.add({s.pw(sqrt2, s.i(2)), s.i(-2)}), s.i(-1)), true},
      {"(sqrt(2) - 1)^-1", s.pw(s.add({sqrt2, s.i(-1)}), s.i(-1)), false},
      {"x^-1", s.pw(x, s.i(-1)), false},
  };
  for (const Case& c : cases) {
    const UndefinedPart r = sum_undefined_part(s.pool, c.e);
    // Checked apart from the node: a missing node means "defined" only if the search was not
    // stopped early.
    EXPECT_FALSE(r.stopped) << c.what;
    EXPECT_EQ(r.node.has_value(), c.undefined) << c.what;
  }
  // The part reported is the innermost one at fault.
  const ExprId g0 = s.fn("gamma", {s.i(0)});
  // Neither the product 3·Γ(0) nor the outer sum may be returned, although both contain the pole.
  EXPECT_EQ(sum_undefined_part(s.pool, s.add({s.i(1), s.mul({s.i(3), g0})})).node, g0);
}

// --- Modular evaluation ---------------------------------------------------------------------------

TEST(SummationModular, WordOperationsAndTheModulusCheck) {
  // 3·5 = 15 = 2·7 + 1. Next, 6 and 9 share the factor 3, so 6 has no inverse.
  EXPECT_EQ(*inverse_mod(3, 7), 5u);
  EXPECT_FALSE(inverse_mod(6, 9));
  // The expected value is built by plain repeated multiplication; r stays below 1000003, so r·3
  // cannot overflow 64 bits.
  EXPECT_EQ(pow_mod(3, 200, 1000003), [] {
    std::uint64_t r = 1;
    for (int i = 0; i < 200; ++i) r = r * 3 % 1000003;
    return r;
  }());
  // 2^62 is the largest power of two accepted; 2^63 is refused although it would still fit in an
  // unsigned 64-bit word.
  EXPECT_EQ(*check_prime_power(2, 62, PrimePowerCaller::Recurrence), std::uint64_t{1} << 62);
  EXPECT_FALSE(check_prime_power(2, 63, PrimePowerCaller::Recurrence));
  // 3215031751 = 151·751·28351 passes the strong probable-prime test for the bases 2, 3, 5 and 7,
  // so a check limited to these would call it prime. The caller argument selects the function
  // named in the message.
  EXPECT_EQ(check_prime_power(3215031751ULL, 1, PrimePowerCaller::Binomial).error().detail(),
            "3215031751 is not prime; binomial_mod needs a prime power modulus");
  // δ, the product of all units below p^k, is 1 only for p = 2, k > 2.
  EXPECT_EQ(PFreeFactorialTable::make(2, 3, 8)->delta, 1u);
  EXPECT_EQ(PFreeFactorialTable::make(2, 2, 4)->delta, 3u);
  // The arguments are the prime, its exponent and the modulus 5³ = 125, which have to agree.
  const auto table = PFreeFactorialTable::make(5, 3, 125);
  std::uint64_t brute = 1;
  for (std::uint64_t i = 1; i <= 1000; ++i)
    if (i % 5 != 0) brute = brute * i % 125;
  // This is 1000! without the factors divisible by 5. The argument goes far past the modulus: 1000
  // spans eight full blocks of 125, each contributing δ = −1 modulo 125, and the result must still
  // match the direct product.
  EXPECT_EQ(*factorial_pfree_mod(*table, 1000), brute);
}

// --- Asymptotics helpers ----------------------------------------------------------------------------

TEST(SummationAsymptotics, ExtrapolationAndExactNodes) {
  std::vector<std::pair<double, double>> pts;
  // Samples of c + a/n + b/n² with c = 0.75. Three points fix three unknowns, so the extrapolated
  // limit is exact up to rounding.
  for (double n : {256.0, 512.0, 1024.0}) pts.emplace_back(n, 0.75 + 3 / n - 2 / (n * n));
  EXPECT_NEAR(*extrapolate_three_points(pts), 0.75, 1e-12);
  SumPool s;
  // The double is rounded to twelve decimals before it becomes a fraction, so 0.4472135954999579
  // turns into 0.447213595500 and not into its exact binary value.
  EXPECT_EQ(f64_to_exact_node(s.pool, 0.4472135954999579), s.r(447213595500, 1000000000000));
  EXPECT_EQ(f64_to_exact_node(s.pool, 2.0), s.i(2));
  // NaN becomes the node 0, which cannot be told from a real zero afterwards.
  EXPECT_EQ(f64_to_exact_node(s.pool, std::nan("")), s.i(0));
  // Small values are written without an exponent and whole values without a decimal point.
  EXPECT_EQ(plain_f64(1e-6), "0.000001");
  EXPECT_EQ(plain_f64(2.0), "2");
}

}  // namespace
}  // namespace talvoro::summation_test
