/*
 * Checks three layers of reasoning under assumptions: per-thread ambient frames, real ranges that
 * prove or refute facts about expressions, and exact membership tests for values with square
 * roots. Expressions are built in an ExprBuilder, and their ids are passed on together with the
 * pool they came from. Hand-worked tables fix exact verdicts and end points; seeded random tests
 * then compare range and membership results with sampled double values, which can refute a claimed
 * range or set but not prove it. Tests that push ambient frames first empty the stack, which
 * outlives a single test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <thread>

#include "assume/assumptions.hpp"
#include "assume/radical_membership.hpp"
#include "assume/rational_range.hpp"
#include "assume/real_range.hpp"
#include "expr_builder.hpp"
#include "kernel/display.hpp"

#include <mpfr.h>

namespace talvoro::assume_test {
namespace {

using test_support::ExprBuilder;

// Pops until nothing is left. A failed ASSERT leaves its test before the closing pops, and frames
// left behind on this thread would otherwise shift the sizes and indices the next test expects.
void clear_ambient() {
  while (!ambient_frames().empty()) pop_ambient_assumptions();
}

TEST(AmbientAssumptions, FramesCopyTheContextAtPushAndPopInnermostFirst) {
  clear_ambient();
  ExprBuilder a;
  ExprBuilder b;
  const ExprId x = a.sym("x");
  const ExprId gt = a.pred(PredicateKind::Gt, {x, a.num(0)});
  AssumptionContext ctx{{gt}, {Fact{FactKind::Positive, Domain::Real, x}}};

  push_ambient_assumptions(ctx, a.pool);
  // Growth of the context after the push does not reach the pushed frame.
  ctx.predicates.push_back(a.pred(PredicateKind::Ne, {x, a.num(0)}));
  // The predicates and the facts both grow after the push, so a frame that copied one list and
  // merely referred to the other would still be caught below.
  ctx.facts.push_back(Fact{FactKind::NonZero, Domain::Real, x});
  push_ambient_assumptions(AssumptionContext{}, b.pool);

  auto frames = ambient_frames();
  // Frames are listed outermost first: index 0 is the earliest push, and a pop removes the highest
  // index. The size is asserted because the indexing below would be out of bounds on a shorter
  // list.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].pool, &a.pool);
  EXPECT_EQ(frames[0].predicates, IdList{gt});
  ASSERT_EQ(frames[0].facts.size(), 1u);
  EXPECT_EQ(frames[0].facts[0], (Fact{FactKind::Positive, Domain::Real, x}));
  EXPECT_EQ(frames[1].pool, &b.pool);
  EXPECT_TRUE(frames[1].predicates.empty());

  pop_ambient_assumptions();
  ASSERT_EQ(ambient_frames().size(), 1u);
  EXPECT_EQ(ambient_frames()[0].pool, &a.pool);
  pop_ambient_assumptions();
  EXPECT_TRUE(ambient_frames().empty());
  pop_ambient_assumptions();  // an empty stack stays empty
  EXPECT_TRUE(ambient_frames().empty());
}

TEST(AmbientAssumptions, EachThreadHasItsOwnStack) {
  clear_ambient();
  ExprBuilder a;
  push_ambient_assumptions(AssumptionContext{}, a.pool);
  // Starts at a value that is not the expected 0, so the check below passes only if the other
  // thread really wrote its count.
  std::size_t seen_on_other_thread = 99;
  // The join comes before the reads below, so the captured variable is written by then and the
  // captured locals outlive their use. A std::thread destroyed while still joinable would end the
  // program.
  std::thread([&] {
    seen_on_other_thread = ambient_frames().size();
    push_ambient_assumptions(AssumptionContext{}, a.pool);  // dropped with the thread
  }).join();
  EXPECT_EQ(seen_on_other_thread, 0u);
  // Still 1: the push made on the other thread is not visible here.
  EXPECT_EQ(ambient_frames().size(), 1u);
  clear_ambient();
}

// InDomain asks about the domain itself, so there the domain is part of the fact; for the other
// kinds it is only a filled-in field. The numbers 3 and 4 are bare ids, which comparison can
// handle without a pool.
TEST(AmbientAssumptions, FactEqualityIgnoresTheDomainOutsideMembership) {
  EXPECT_EQ((Fact{FactKind::NonZero, Domain::Real, 3}), (Fact{FactKind::NonZero, Domain::Integer, 3}));
  EXPECT_NE((Fact{FactKind::InDomain, Domain::Real, 3}), (Fact{FactKind::InDomain, Domain::Integer, 3}));
  EXPECT_NE((Fact{FactKind::NonZero, Domain::Real, 3}), (Fact{FactKind::Positive, Domain::Real, 3}));
  EXPECT_NE((Fact{FactKind::NonZero, Domain::Real, 3}), (Fact{FactKind::NonZero, Domain::Real, 4}));
}

// True means the fact holds at each admissible value, False that it holds at none, and Unknown
// covers a mixed outcome as well as a missing proof. For 1 − 1/(a² + 1) the range is [0, 1): being
// ≥ 0 is True, but being > 0 is Unknown, since it fails at a = 0 and holds elsewhere.
TEST(RealRange, FactsOverEveryAdmissibleValueOfTheSymbols) {
  ExprBuilder b;
  const ExprId a = b.sym("a"), p = b.sym("p", Domain::Positive), z = b.sym("z", Domain::Complex);
  const ExprId n = b.sym("n", Domain::NonNegative), pi = b.sym("pi");
  const ExprId a2 = b.pw(a, b.num(2));
  // Subtraction and division are spelled as a product with −1 and a power −1, so the rows below
  // reach the range code as sums, products and powers.
  const auto neg = [&](ExprId e) { return b.prod({b.num(-1), e}); };
  const auto inv = [&](ExprId e) { return b.pw(e, b.num(-1)); };
  using T = RangeTruth;
  struct Row {
    Fact fact;
    T want;
  };
  const auto pos = [](ExprId e) { return Fact{FactKind::Positive, Domain::Real, e}; };
  const auto nonneg = [](ExprId e) { return Fact{FactKind::InDomain, Domain::NonNegative, e}; };
  const auto nonzero = [](ExprId e) { return Fact{FactKind::NonZero, Domain::Real, e}; };
  const Row rows[] = {
      {nonneg(b.sum({b.num(1), neg(b.sum({a2, b.num(2)}))})), T::False},  // 1 − (a² + 2) ≤ −1
      {nonneg(b.sum({b.num(1), neg(inv(b.sum({a2, b.num(1)})))})), T::True},  // 1/(a² + 1) ≤ 1, exactly
      {pos(b.sum({b.num(1), neg(inv(b.sum({a2, b.num(1)})))})), T::Unknown},  // = 0 at a = 0
      {pos(inv(b.sum({a2, b.rat(1, 3)}))), T::True},
      {nonzero(b.sum({b.pw(b.sum({a2, b.num(2)}), b.num(2)), b.num(-1)})), T::True},  // (a² + 2)² − 1 ≥ 3
      {pos(b.sum({b.prod({b.rat(1, 2), pi}), neg(b.sum({a2, b.num(2)}))})), T::False},  // π/2 − a² − 2 < 0
      {pos(b.sum({b.prod({b.rat(1, 2), pi}), b.sum({a2, b.num(2)})})), T::True},
      {pos(b.prod({b.num(2), b.fn("log", {inv(b.sum({a2, b.num(1)}))})})), T::False},  // 2·log(1/(a² + 1)) ≤ 0
      {pos(b.fn("exp", {a})), T::True},
      {nonneg(b.sum({b.fn("exp", {a}), b.num(-1)})), T::Unknown},
      {pos(b.sum({b.fn("exp", {p}), b.num(-1)})), T::True},  // e^p > 1 for p > 0
      {pos(b.sum({b.fn("atan", {a}), b.num(-2)})), T::False},  // atan < π/2 < 2
      {pos(b.sum({b.num(1), neg(b.fn("tanh", {a}))})), T::True},
      {nonneg(b.sum({b.num(1), neg(b.fn("sin", {a}))})), T::True},
      {pos(b.sum({b.fn("cosh", {a}), b.num(-1)})), T::Unknown},  // cosh 0 = 1
      {nonneg(b.sum({b.fn("cosh", {a}), b.num(-1)})), T::True},
      {pos(b.fn("sqrt", {b.sum({n, b.num(1)})})), T::True},
      {pos(b.fn("log", {a})), T::Unknown},  // not real for a < 0
      {pos(z), T::Unknown},
      {nonzero(b.sum({a, neg(a)})), T::False},  // a − a is 0 for every a (its exact range)
      {nonzero(b.sum({a, neg(b.sym("c"))})), T::Unknown},  // two parameters: no proof either way
      {nonzero(b.prod({b.num(0), a})), T::False},
      {pos(b.sum({b.pw(b.num(2), p), b.num(-1)})), T::True},  // 2^p > 1
      {pos(b.sum({b.fn("acos", {inv(b.sum({a2, b.num(2)}))}), b.num(-1)})), T::True},  // acos of (0, 1/2] ≥ π/3 > 1
  };
  for (const Row& r : rows) EXPECT_EQ(range_truth(b.pool, r.fact), r.want) << fmt_expr(b.pool, r.fact.expr);

  // a given range for a part: with a² ∈ [0, 1], 1 − a² ≥ 0
  RealRange unit;
  // A finite end carries its value twice, as an exact rational and as an MPFR bound, and the two
  // must agree. The lower end is the closed 0.
  unit.lo.infinite = false;
  unit.lo.open = false;
  unit.lo.exact = BigRat();
  mpfr_set_zero(unit.lo.bound.get(), 1);
  // Copying the lower end carries over the finite and closed flags, so just the two forms of the
  // value have to be replaced by 1.
  unit.hi = unit.lo;
  unit.hi.exact = BigRat::from_i64(1);
  mpfr_set_ui(unit.hi.bound.get(), 1, MPFR_RNDN);
  // The range is attached to the id a2, and the fact below uses that same id inside its sum.
  const GivenRange given[] = {{a2, unit}};
  EXPECT_EQ(range_truth_given(b.pool, nonneg(b.sum({b.num(1), neg(a2)})), given), T::True);
  // Without the given range a² is unbounded above, so 1 − a² runs over (−∞, 1] and its sign is not
  // settled.
  EXPECT_EQ(range_truth(b.pool, nonneg(b.sum({b.num(1), neg(a2)}))), T::Unknown);
}

// The ends of a range as doubles (±inf when infinite) with their openness.
struct AtRangeEnds {
  double lo, hi;
  bool lo_open, hi_open;
};

// An infinite end is replaced by the infinity passed in for its side and its bound is not read.
// Finite bounds are rounded to the nearest double, so callers compare them with a tolerance,
// whereas the openness flags are compared exactly.
AtRangeEnds at_range_ends(const RealRange& r) {
  const auto value = [](const RangeEnd& e, double inf) {
    return e.infinite ? inf : mpfr_get_d(e.bound.get(), MPFR_RNDN);
  };
  return {value(r.lo, -INFINITY), value(r.hi, INFINITY), r.lo.open, r.hi.open};
}

// An end is closed when the function reaches it and open when it is merely approached. The slope
// of a/(a² + 1) is (1 − a²)/(a² + 1)², zero at a = ±1, which gives the closed ends ±1/2. In
// contrast (a² + 2)/(a² + 1) = 1 + 1/(a² + 1) reaches 2 at a = 0 and only tends to 1, so its range
// is (1, 2].
TEST(RealRange, RationalFunctionsOfOneParameterHaveTheirExactRange) {
  ExprBuilder b;
  const ExprId a = b.sym("a"), p = b.sym("p", Domain::Positive), n = b.sym("n", Domain::NonNegative);
  const ExprId z = b.sym("z", Domain::NonZero);
  const auto inv = [&](ExprId e) { return b.pw(e, b.num(-1)); };
  const auto sq = [&](ExprId e) { return b.pw(e, b.num(2)); };
  // Used for the row with irrational extremes, whose ends come to about −0.118 and 2.118.
  const double root5 = std::sqrt(5.0);
  struct Row {
    ExprId e;
    AtRangeEnds want;
  };
  const Row rows[] = {
      {b.prod({a, inv(b.sum({sq(a), b.num(1)}))}), {-0.5, 0.5, false, false}},                // a/(a² + 1)
      {b.prod({n, inv(b.sum({sq(n), b.num(1)}))}), {0, 0.5, false, false}},                   // over a ≥ 0
      {b.prod({p, inv(b.sum({sq(p), b.num(1)}))}), {0, 0.5, true, false}},                    // over a > 0
      {b.prod({b.sum({sq(a), b.num(2)}), inv(b.sum({sq(a), b.num(1)}))}), {1, 2, true, false}},  // (a² + 2)/(a² + 1)
      {b.sum({b.prod({b.num(2), a}), b.prod({b.num(-1), sq(a)})}), {-INFINITY, 1, true, false}},  // 2a − a²
      {b.sum({b.prod({b.num(2), a}), b.prod({b.num(-1), sq(a)}), b.num(-2)}), {-INFINITY, -1, true, false}},
      // (a + 2)/(a² + 1): extremes (2 ± √5)/2 at the irrational points −2 ± √5
      {b.prod({b.sum({a, b.num(2)}), inv(b.sum({sq(a), b.num(1)}))}), {(2 - root5) / 2, (2 + root5) / 2, false, false}},
      // a + 1/a over a ≠ 0: (−∞, −2] and [2, ∞), whose hull is the line
      {b.sum({z, inv(z)}), {-INFINITY, INFINITY, true, true}},
      {b.sum({p, inv(p)}), {2, INFINITY, false, true}},
      // 1/(a − 1) + 1/(a − 1)²: poles, −1/4 at a = −1
      {b.sum({inv(b.sum({a, b.num(-1)})), inv(sq(b.sum({a, b.num(-1)})))}), {-0.25, INFINITY, false, true}},
  };
  for (const Row& r : rows) {
    const std::optional<OneParameterRange> got = one_parameter_range(b.pool, r.e);
    ASSERT_TRUE(got) << fmt_expr(b.pool, r.e);
    const AtRangeEnds e = at_range_ends(got->range);
    // Equality is tried first because two equal infinities subtract to NaN, which would fail the
    // tolerance test.
    const auto close = [](double x, double y) { return x == y || std::abs(x - y) < 1e-12; };
    EXPECT_TRUE(close(e.lo, r.want.lo)) << fmt_expr(b.pool, r.e) << ": " << e.lo;
    EXPECT_TRUE(close(e.hi, r.want.hi)) << fmt_expr(b.pool, r.e) << ": " << e.hi;
    EXPECT_EQ(e.lo_open, r.want.lo_open) << fmt_expr(b.pool, r.e);
    EXPECT_EQ(e.hi_open, r.want.hi_open) << fmt_expr(b.pool, r.e);
  }
  // The conditions: none can be met, so the oracle says False; |a| > 0 for a ≠ 0.
  using T = RangeTruth;
  const auto nonneg = [](ExprId e) { return Fact{FactKind::InDomain, Domain::NonNegative, e}; };
  const auto pos = [](ExprId e) { return Fact{FactKind::Positive, Domain::Real, e}; };
  EXPECT_EQ(range_truth(b.pool, nonneg(b.prod({b.num(-1), b.fn("abs", {z})}))), T::False);
  EXPECT_EQ(range_truth(b.pool, pos(b.fn("abs", {z}))), T::True);
  // Here n/(n² + 1) is at most 1/2, so the sum is at most 1/2 − 3/4 = −1/4. In the next line
  // −a/(a² + 1) is at most 1/2 as well, which leaves at most −1/2.
  EXPECT_EQ(range_truth(b.pool, nonneg(b.sum({b.prod({n, inv(b.sum({sq(n), b.num(1)}))}), b.rat(-3, 4)}))), T::False);
  EXPECT_EQ(range_truth(b.pool, pos(b.sum({b.num(-1), b.prod({b.num(-1), a, inv(b.sum({sq(a), b.num(1)}))})}))), T::False);
  // a constant beside the rational part: π/2 + a/(a² + 1) − 3 < 0
  EXPECT_EQ(range_truth(b.pool, pos(b.sum({b.prod({b.rat(1, 2), b.sym("pi")}), b.prod({a, inv(b.sum({sq(a), b.num(1)}))}),
                                           b.num(-3)}))),
            T::False);
  // where the extreme is reached the fact is not decided either way: a/(a² + 1) − 1/2 ≥ 0 only at a = 1
  EXPECT_EQ(range_truth(b.pool, pos(b.sum({b.prod({a, inv(b.sum({sq(a), b.num(1)}))}), b.rat(-1, 2)}))), T::False);
  EXPECT_EQ(range_truth(b.pool, nonneg(b.sum({b.prod({a, inv(b.sum({sq(a), b.num(1)}))}), b.rat(-1, 2)}))), T::Unknown);
}

TEST(RealRange, RandomRationalFunctionsHoldEverySampledValue) {
  // Soundness: every value of f at a sample of its domain lies in the range; tightness where
  // the range is bounded: the sampled extremes come close to its ends.
  std::mt19937 rng(20240611);
  // The seed is fixed and the draws are taken in a set order, so adding or moving a draw changes
  // the later trials. Coefficients run from −4 to 4 and degrees up to 3, with leading zeros
  // allowed.
  std::uniform_int_distribution<int> coef(-4, 4), deg(0, 3), dom(0, 3);
  const Domain domains[] = {Domain::Real, Domain::Positive, Domain::NonNegative, Domain::NonZero};
  for (int trial = 0; trial < 300; ++trial) {
    // A new builder per trial lets the symbol a carry just the domain drawn for this trial.
    ExprBuilder b;
    const Domain d = domains[dom(rng)];
    const ExprId a = b.sym("a", d);
    std::vector<int> nc(deg(rng) + 1), dc(deg(rng) + 1);
    for (int& c : nc) c = coef(rng);
    for (int& c : dc) c = coef(rng);
    // An all-zero denominator would leave the function undefined everywhere, so it becomes the
    // constant 1. An all-zero numerator stays in: it gives the function 0.
    if (std::all_of(dc.begin(), dc.end(), [](int c) { return c == 0; })) dc[0] = 1;
    // Writes the coefficient list as a sum of c[i]·a^i, lowest power first. The eval lambda below
    // reads the same list in doubles, so the samples do not depend on the expression code.
    const auto poly = [&](const std::vector<int>& c) {
      IdList terms;
      for (std::size_t i = 0; i < c.size(); ++i)
        terms.push_back(b.prod({b.num(c[i]), b.pw(a, b.num(static_cast<long>(i)))}));
      return b.sum(terms);
    };
    const ExprId f = b.prod({poly(nc), b.pw(poly(dc), b.num(-1))});
    const std::optional<OneParameterRange> got = one_parameter_range(b.pool, f);
    ASSERT_TRUE(got) << fmt_expr(b.pool, f);
    const AtRangeEnds e = at_range_ends(got->range);
    const auto eval = [&](const std::vector<int>& c, double x) {
      double v = 0;
      // Horner's rule from the highest power down; counting with i-- > 0 stops correctly at 0
      // although the index is unsigned. For {1, 2, 3} at x = 2 it goes 3, 3·2 + 2 = 8, 8·2 + 1 =
      // 17.
      for (std::size_t i = c.size(); i-- > 0;) v = v * x + c[i];
      return v;
    };
    double smin = INFINITY, smax = -INFINITY;
    std::vector<double> xs;
    // A grid from −20 to 20 in steps of 0.002 looks for extremes near the origin. The powers that
    // follow, from 10^1.5 (about 31.6) to 10^7 with both signs, approach the limits at infinity.
    for (int i = -10000; i <= 10000; ++i) xs.push_back(i / 500.0);
    for (int k = 3; k <= 14; ++k) {
      xs.push_back(std::pow(10.0, k / 2.0));
      xs.push_back(-std::pow(10.0, k / 2.0));
    }
    for (const double x : xs) {
      // Samples outside the declared domain say nothing about the range, which was computed for
      // that domain alone. Zero goes for Positive and NonZero, negative values for Positive and
      // NonNegative.
      if ((d == Domain::Positive || d == Domain::NonZero) && x == 0) continue;
      if ((d == Domain::Positive || d == Domain::NonNegative) && x < 0) continue;
      const double den = eval(dc, x);
      // Next to a pole the quotient is dominated by rounding error in the denominator, so such a
      // sample could break the bounds below without the range being wrong.
      if (std::abs(den) < 1e-9) continue;
      const double v = eval(nc, x) / den;
      smin = std::min(smin, v);
      smax = std::max(smax, v);
      // The slack grows with the value, because the rounding error of the double quotient does
      // too. For an infinite end the comparison holds trivially.
      EXPECT_GE(v, e.lo - 1e-9 * (1 + std::abs(v))) << fmt_expr(b.pool, f) << " at " << x;
      EXPECT_LE(v, e.hi + 1e-9 * (1 + std::abs(v))) << fmt_expr(b.pool, f) << " at " << x;
      // A set nonzero flag claims that the function has no zero in its domain, so a sample that is
      // exactly 0 would refute it.
      if (got->nonzero) EXPECT_NE(v, 0.0) << fmt_expr(b.pool, f) << " at " << x;
    }
    // Tightness is asked for only when both ends are finite, since samples cannot come close to an
    // infinite one. The allowance mixes a relative part with 5% of the width: for the range [0, 2]
    // the smallest sample may lie up to 0.001 + 0.1 = 0.101 above the lower end.
    if (std::isfinite(e.lo) && std::isfinite(e.hi)) {
      EXPECT_LE(smin - e.lo, 1e-3 * (1 + std::abs(e.lo)) + 0.05 * (e.hi - e.lo)) << fmt_expr(b.pool, f);
      EXPECT_LE(e.hi - smax, 1e-3 * (1 + std::abs(e.hi)) + 0.05 * (e.hi - e.lo)) << fmt_expr(b.pool, f);
    }
  }
}

TEST(RealRange, SinAndCosOverAGivenIntervalTakeTheirValuesAtTheEndsAndExtrema) {
  // x in [l, h] (quarters, up to about a period wide): the enclosure holds every sampled value,
  // comes within 1e-9 of the sampled extremes where the interval is shorter than 6, and an end
  // at 0 gives sin 0 = 0 and cos 0 = 1 exactly (sin x − p < 0 on [−2, 0] for p > 0).
  std::mt19937 rng(20261216);
  std::uniform_int_distribution<int> start(-32, 32), width(1, 30);
  for (int trial = 0; trial < 400; ++trial) {
    ExprBuilder b;
    const ExprId x = b.sym("x");
    // Trial 0 is pinned to [−2, 0], given in quarters as −8 and 0, and draws no random numbers.
    // The other trials start between −8 and 8 and are 0.25 to 7.5 wide, so the upper end always
    // lies above the lower one.
    const int l4 = trial == 0 ? -8 : start(rng), h4 = trial == 0 ? 0 : l4 + width(rng);
    RealRange xr;
    // The loop variable holds a pointer, so the writes reach xr itself. Quarters have an exact
    // binary form, so the division by 4.0 loses nothing and the double names the same number as
    // the rational.
    for (auto [end, v] : {std::pair{&xr.lo, l4}, std::pair{&xr.hi, h4}}) {
      end->infinite = false;
      end->open = false;
      end->exact = BigRat::from_i64(v, 4);
      mpfr_set_d(end->bound.get(), v / 4.0, MPFR_RNDN);
    }
    const GivenRange given[] = {{x, xr}};
    for (bool sine : {true, false}) {
      const auto r = real_range_given(b.pool, b.fn(sine ? "sin" : "cos", {x}), given);
      ASSERT_TRUE(r.has_value());
      const AtRangeEnds e = at_range_ends(*r);
      double lo = INFINITY, hi = -INFINITY;
      for (int k = 0; k <= 4000; ++k) {
        // Both ends are among the 4001 samples, so an extreme at an end of the interval is hit up
        // to rounding, while one inside may fall between two samples.
        const double t = l4 / 4.0 + (h4 - l4) / 4.0 * k / 4000.0;
        const double v = sine ? std::sin(t) : std::cos(t);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
      // The sampled extremes are real values of the function, so the enclosure has to reach at
      // least that far; 1e-15 covers the rounding of std::sin and std::cos.
      EXPECT_LE(e.lo, lo + 1e-15) << l4 << " " << h4 << " " << sine;
      EXPECT_GE(e.hi, hi - 1e-15) << l4 << " " << h4 << " " << sine;
      // A difference of 24 quarters is a width of 6. Below it the samples are at most 5.75/4000,
      // about 0.00144, apart, so the nearest one misses an extreme by at most half of that; the
      // value is then off by about 0.00072²/2, or 2.6e-7, which fits in 1e-6.
      if (h4 - l4 < 24) {
        EXPECT_GE(e.lo, lo - 1e-6) << l4 << " " << h4 << " " << sine;
        EXPECT_LE(e.hi, hi + 1e-6) << l4 << " " << h4 << " " << sine;
      }
      // The limit on l matters because sin turns positive again below −π: at l = −4 it is about
      // 0.757, and the upper end would no longer be the 0 taken at x = 0.
      if (h4 == 0 && l4 >= -12 && sine) EXPECT_TRUE(r->hi.exact && r->hi.exact->sign() == 0) << l4;  // l ≥ −3 > −π
      // Cosine takes its largest value 1 at x = 0, so an end at 0 settles the upper end whatever
      // the width is.
      if ((h4 == 0 || l4 == 0) && !sine) EXPECT_TRUE(r->hi.exact && r->hi.exact->is_one()) << l4 << " " << h4;
    }
    // On [−2, 0] the term −sin x is at least 0 and p is above 0, so p − sin x is positive. The
    // proof depends on the exact 0 from the check above: a bound rounded slightly upwards would
    // let the sum dip below 0.
    if (trial == 0) {
      const ExprId p = b.sym("p", Domain::Positive);
      const Fact negative{FactKind::Positive, Domain::Real, b.sum({p, b.prod({b.num(-1), b.fn("sin", {x})})})};
      EXPECT_EQ(range_truth_given(b.pool, negative, given), RangeTruth::True);
    }
  }
}

TEST(RealRange, PruningKeepsOnlyWhatTheOthersDoNotImply) {
  ExprBuilder b;
  const ExprId a = b.sym("a"), pi = b.sym("pi");
  const ExprId a2 = b.pw(a, b.num(2));
  const Fact a_pos{FactKind::Positive, Domain::Real, a};
  const Fact a_nonzero{FactKind::NonZero, Domain::Real, a};
  const Fact a_above_one{FactKind::Positive, Domain::Real, b.sum({a, b.num(-1)})};
  // From a − 1 > 0 follows a > 0, and from that a ≠ 0, so the strongest fact alone carries the
  // other two although it comes last in the list.
  EXPECT_EQ(range_prune_implied(b.pool, {a_pos, a_nonzero, a_above_one}), std::vector<Fact>{a_above_one});
  // π − a² ≥ 0 beside π/2 − a² > 0
  const Fact wide{FactKind::InDomain, Domain::NonNegative, b.sum({pi, b.prod({b.num(-1), a2})})};
  const Fact narrow{FactKind::Positive, Domain::Real, b.sum({b.prod({b.rat(1, 2), pi}), b.prod({b.num(-1), a2})})};
  EXPECT_EQ(range_prune_implied(b.pool, {wide, narrow}), std::vector<Fact>{narrow});
  // two facts that imply each other: the first stays
  EXPECT_EQ(range_prune_implied(b.pool, {a_pos, a_pos}), std::vector<Fact>{a_pos});
  // unrelated facts stay
  const Fact other{FactKind::NonZero, Domain::Real, b.sym("c")};
  EXPECT_EQ(range_prune_implied(b.pool, {a_pos, other}), (std::vector<Fact>{a_pos, other}));
}

TEST(RadicalMembership, ConditionsWithSquareRootsAreDecidedExactly) {
  // Each row: a value of one parameter, the parameter's domain, the domain asked for, and the
  // set of parameter values at which the value lies in it, worked out by hand.
  ExprBuilder b;
  using S = ParameterSet;
  struct Row {
    const char* why;
    Domain param;
    // A plain function pointer is enough because the row lambdas capture nothing. They take the
    // builder as a parameter, so the expression can be built later in a pool of its own.
    ExprId (*build)(ExprBuilder&, ExprId);
    Domain target;
    // Empty means the value lies in the target domain for no parameter value, Whole for each one,
    // and Neither for some but not for others. No value at all means the question is left
    // undecided.
    std::optional<S> want;
  };
  const Row rows[] = {
      // (2 + 2a² − √(6(a² + 1)(a² + 2)))/(a² + 1) < 0 always: its norm −2(a² + 1)(a² + 4) has no real root
      {"root below its rational part", Domain::NonZero,
       [](ExprBuilder& b, ExprId a) {
         // The norm is the product of the value with its conjugate, in which the root has the
         // opposite sign. As it has no real zero the value cannot change sign, so one point
         // decides: at a = 0 it is 2 − √12, about −1.46.
         const ExprId a2 = b.pw(a, b.num(2));
         return b.prod({b.pw(b.sum({b.num(1), a2}), b.num(-1)),
                        b.sum({b.num(2), b.prod({b.num(2), a2}),
                               b.prod({b.num(-1), b.fn("sqrt", {b.sum({b.num(12), b.prod({b.num(18), a2}),
                                                                       b.prod({b.num(6), b.pw(a, b.num(4))})})})})})});
       },
       Domain::Positive, S::Empty},
      {"the same value is real", Domain::NonZero,
       [](ExprBuilder& b, ExprId a) {
         // The radicand 12 + 18a² is at least 12, so the root is real for each a.
         const ExprId a2 = b.pw(a, b.num(2));
         return b.sum({b.num(2), b.prod({b.num(-1), b.fn("sqrt", {b.sum({b.num(12), b.prod({b.num(18), a2})})})})});
       },
       Domain::Real, S::Whole},
      // 3 − √((a² + 8)/(a² + 1)) > 0: the radicand is at most 8 < 9
      {"radicand with a denominator", Domain::Real,
       [](ExprBuilder& b, ExprId a) {
         const ExprId a2 = b.pw(a, b.num(2));
         return b.sum({b.num(3), b.prod({b.num(-1), b.fn("sqrt", {b.prod({b.sum({a2, b.num(8)}),
                                                                           b.pw(b.sum({a2, b.num(1)}), b.num(-1))})})})});
       },
       Domain::Positive, S::Whole},
      // −1 + (a − 1)·√−6: real at a = 1 only, where it is −1
      {"complex coefficient, real at one point", Domain::Real,
       [](ExprBuilder& b, ExprId a) {
         return b.sum({b.num(-1), b.prod({b.sum({a, b.num(-1)}), b.fn("sqrt", {b.num(-6)})})});
       },
       Domain::Real, S::Neither},
      {"complex coefficient, never positive", Domain::Real,
       [](ExprBuilder& b, ExprId a) {
         return b.sum({b.num(-1), b.prod({b.sum({a, b.num(-1)}), b.fn("sqrt", {b.num(-6)})})});
       },
       Domain::Positive, S::Empty},
      // c + i·(√3 − a): real only at the irrational a = √3, where the conjugate −√3 − a of
      // the imaginary part is not 0 (the zero is proved by the bound on the eigenvalues)
      {"imaginary part zero at √3, value 1", Domain::Real,
       [](ExprBuilder& b, ExprId a) {
         const ExprId im = b.sum({b.fn("sqrt", {b.num(3)}), b.prod({b.num(-1), a})});
         return b.sum({b.num(1), b.prod({b.sym("I", Domain::Complex), im})});
       },
       Domain::Positive, S::Neither},
      {"imaginary part zero at √3, value −1", Domain::Real,
       [](ExprBuilder& b, ExprId a) {
         // Compared with the previous row only the constant changes. The value is again real at a
         // = √3 alone, but it is −1 there, so no parameter value gives a positive one.
         const ExprId im = b.sum({b.fn("sqrt", {b.num(3)}), b.prod({b.num(-1), a})});
         return b.sum({b.num(-1), b.prod({b.sym("I", Domain::Complex), im})});
       },
       Domain::Positive, S::Empty},
      // √(−(a² − 2)²) − 1: real only at a = ±√2 (the radical is 0 there), where it is −1
      {"radicand zero at ±√2", Domain::Real,
       [](ExprBuilder& b, ExprId a) {
         const ExprId r = b.prod({b.num(-1), b.pw(b.sum({b.pw(a, b.num(2)), b.num(-2)}), b.num(2))});
         return b.sum({b.fn("sqrt", {r}), b.num(-1)});
       },
       Domain::NonZero, S::Neither},
      {"radicand zero at ±√2, never non-negative", Domain::Real,
       [](ExprBuilder& b, ExprId a) {
         // The radicand is the negative of a square, so off its zeros the root is imaginary. At
         // ±√2 the value is −1, which is nonzero but not non-negative, hence the different
         // verdicts of these two rows.
         const ExprId r = b.prod({b.num(-1), b.pw(b.sum({b.pw(a, b.num(2)), b.num(-2)}), b.num(2))});
         return b.sum({b.fn("sqrt", {r}), b.num(-1)});
       },
       Domain::NonNegative, S::Empty},
      // −1 ± √(−a) over a ≥ 0: real at a = 0 only, where it is −1
      {"closed end 0 of a non-negative parameter", Domain::NonNegative,
       [](ExprBuilder& b, ExprId a) { return b.sum({b.num(-1), b.fn("sqrt", {b.prod({b.num(-1), a})})}); },
       Domain::Real, S::Neither},
      {"the same over a positive parameter", Domain::Positive,
       [](ExprBuilder& b, ExprId a) { return b.sum({b.num(-1), b.fn("sqrt", {b.prod({b.num(-1), a})})}); },
       Domain::Real, S::Empty},
      // √3 − a ≥ 0 for a ≤ √3; > 0 fails at √3 itself and beyond
      {"algebraic end point", Domain::Real,
       [](ExprBuilder& b, ExprId a) { return b.sum({b.fn("sqrt", {b.num(3)}), b.prod({b.num(-1), a})}); },
       Domain::NonNegative, S::Neither},
      // 1/(√(a² + 1) − 1) is undefined at a = 0 and positive elsewhere
      {"divisor with a radical", Domain::Real,
       [](ExprBuilder& b, ExprId a) {
         // A parameter value at which the expression is undefined counts as outside the target
         // domain. That one point turns Whole into Neither here; the next row excludes 0 from the
         // parameter and gets Whole.
         return b.pw(b.sum({b.fn("sqrt", {b.sum({b.pw(a, b.num(2)), b.num(1)})}), b.num(-1)}), b.num(-1));
       },
       Domain::Positive, S::Neither},
      {"the divisor's zero left out", Domain::NonZero,
       [](ExprBuilder& b, ExprId a) {
         return b.pw(b.sum({b.fn("sqrt", {b.sum({b.pw(a, b.num(2)), b.num(1)})}), b.num(-1)}), b.num(-1));
       },
       Domain::Positive, S::Whole},
      // a^(−1/2) = √a/a > 0 for a > 0
      {"half powers", Domain::Positive,
       [](ExprBuilder& b, ExprId a) { return b.pw(a, b.rat(-1, 2)); }, Domain::Positive, S::Whole},
      {"rational value: a/(a² + 1) − 1/2 ≥ 0 at a = 1 only", Domain::Real,
       [](ExprBuilder& b, ExprId a) {
         return b.sum({b.prod({a, b.pw(b.sum({b.pw(a, b.num(2)), b.num(1)}), b.num(-1))}), b.rat(-1, 2)});
       },
       Domain::NonNegative, S::Neither},
      {"rational value: a/(a² + 1) − 1/2 > 0 nowhere", Domain::Real,
       [](ExprBuilder& b, ExprId a) {
         return b.sum({b.prod({a, b.pw(b.sum({b.pw(a, b.num(2)), b.num(1)}), b.num(-1))}), b.rat(-1, 2)});
       },
       Domain::Positive, S::Empty},
      // outside the class: dependent radicals (√(4a² + 4) = 2√(a² + 1)), a cube root, a nested
      // radical, π
      {"dependent radicals", Domain::Real,
       [](ExprBuilder& b, ExprId a) {
         // The two terms cancel for each a, so the value is identically 0. Still no verdict is
         // expected, because the radicands differ by the square factor 4 and the roots are not
         // independent.
         const ExprId a2 = b.pw(a, b.num(2));
         return b.sum({b.fn("sqrt", {b.sum({b.prod({b.num(4), a2}), b.num(4)})}),
                       b.prod({b.num(-2), b.fn("sqrt", {b.sum({a2, b.num(1)})})})});
       },
       Domain::Positive, std::nullopt},
      {"cube root", Domain::Real, [](ExprBuilder& b, ExprId a) { return b.pw(a, b.rat(1, 3)); }, Domain::Positive,
       std::nullopt},
      {"nested radical", Domain::Real,
       [](ExprBuilder& b, ExprId a) { return b.fn("sqrt", {b.sum({b.num(1), b.fn("sqrt", {a})})}); }, Domain::Real,
       std::nullopt},
      {"pi", Domain::Real, [](ExprBuilder& b, ExprId a) { return b.sum({a, b.sym("pi")}); }, Domain::Positive,
       std::nullopt},
  };
  for (const Row& r : rows) {
    // Each row gets its own pool, so the symbol a can have a different domain from row to row. The
    // outer builder serves only the two-parameter check after the loop.
    ExprBuilder fresh;
    const ExprId a = fresh.sym("a", r.param);
    const ExprId e = r.build(fresh, a);
    EXPECT_EQ(one_parameter_membership(fresh.pool, e, r.target), r.want) << r.why << ": " << fmt_expr(fresh.pool, e);
  }
  // Two parameters are left alone.
  EXPECT_EQ(one_parameter_membership(b.pool, b.sum({b.sym("a"), b.fn("sqrt", {b.sym("c")})}), Domain::Positive),
            std::nullopt);
}

TEST(RadicalMembership, RandomValuesAgreeWithDenseSamples) {
  // v = p(a) + q(a)·√r(a) with small random integer polynomials: where the verdict is Empty no
  // sample lies clearly in the domain, where it is Whole none lies clearly outside it (v is
  // non-real where r < 0 and q ≠ 0). A fair share of them is Empty or Whole (a third at the
  // time of writing; the rest are sets of both kinds, or of isolated points).
  std::mt19937 rng(20261216);
  std::uniform_int_distribution<int> coef(-3, 3), deg(0, 2), pick(0, 3);
  const Domain params[] = {Domain::Real, Domain::Positive, Domain::NonNegative, Domain::NonZero};
  const Domain targets[] = {Domain::Real, Domain::Positive, Domain::NonNegative, Domain::NonZero};
  int decided = 0, total = 0;
  for (int trial = 0; trial < 200; ++trial) {
    ExprBuilder b;
    const Domain pd = params[pick(rng)], td = targets[pick(rng)];
    const ExprId a = b.sym("a", pd);
    const auto random_poly = [&](int d) {
      std::vector<int> c(static_cast<std::size_t>(d) + 1);
      for (int& x : c) x = coef(rng);
      return c;
    };
    // The nominal degree is 0 to 2 for p and q and 1 to 3 for r. A leading coefficient may still
    // be 0, so constant radicands and a vanishing q occur as well.
    const std::vector<int> p = random_poly(deg(rng)), q = random_poly(deg(rng)), r = random_poly(deg(rng) + 1);
    const auto expr = [&](const std::vector<int>& c) {
      IdList terms;
      for (std::size_t k = 0; k < c.size(); ++k) terms.push_back(b.prod({b.num(c[k]), b.pw(a, b.num(static_cast<long>(k)))}));
      return b.sum(terms);
    };
    const ExprId e = b.sum({expr(p), b.prod({expr(q), b.fn("sqrt", {expr(r)})})});
    const std::optional<ParameterSet> got = one_parameter_membership(b.pool, e, td);
    // Counted before the undecided cases are skipped, so they weigh against the share demanded at
    // the end.
    ++total;
    if (!got) continue;
    if (*got != ParameterSet::Neither) ++decided;
    const auto eval = [](const std::vector<int>& c, double x) {
      double v = 0;
      for (std::size_t k = c.size(); k-- > 0;) v = v * x + c[k];
      return v;
    };
    for (int k = -4000; k <= 4000; ++k) {
      // The step is 0.0025 and the offset moves the samples off 0, the integers and simple
      // fractions, where isolated points tend to sit. As x is never 0, the filter below needs to
      // look only at negative values.
      const double x = k / 400.0 + 0.000731;
      if ((pd == Domain::Positive || pd == Domain::NonNegative) && x < 0) continue;
      // The complex square root gives an imaginary result for a negative radicand, where the real
      // one would give NaN and make the comparisons below meaningless.
      const std::complex<double> v =
          eval(p, x) + eval(q, x) * std::sqrt(std::complex<double>(eval(r, x), 0.0));
      const double tol = 1e-9 * (1 + std::abs(v));
      // Two cutoffs leave a gap for doubtful values. With |v| = 1 the tolerance is 2e-9, so an
      // imaginary part of 1e-7 counts neither as real nor as clearly complex and cannot fail a
      // check.
      const bool real = std::abs(v.imag()) < tol, clearly_complex = std::abs(v.imag()) > 1e-6;
      bool in = false, out = false;
      // Real values within 1e-6 of 0 set neither flag for the sign-dependent domains. That is why
      // Positive and NonNegative can share a case: they differ just at 0, which doubles cannot
      // settle.
      switch (td) {
        case Domain::Real: in = real; out = clearly_complex; break;
        case Domain::Positive: case Domain::NonNegative:
          in = real && v.real() > 1e-6;
          out = clearly_complex || v.real() < -1e-6;
          break;
        // Handles NonZero, the one target left. A real value near 0 is not held against a Whole
        // verdict, since rounding alone could have produced it.
        default: in = real && std::abs(v.real()) > 1e-6; out = clearly_complex; break;
      }
      // One sample clearly inside refutes Empty, and one clearly outside refutes Whole. Neither is
      // not checked, because its set may consist of isolated points that the samples miss.
      if (*got == ParameterSet::Empty) {
        EXPECT_FALSE(in) << fmt_expr(b.pool, e) << " at " << x;
      }
      if (*got == ParameterSet::Whole) {
        EXPECT_FALSE(out) << fmt_expr(b.pool, e) << " at " << x;
      }
    }
  }
  // Without this floor the test would pass even if each answer were Neither or undecided, as no
  // sample would then be checked. With 200 trials at least 50 must come out Empty or Whole.
  EXPECT_GE(decided, total / 4) << decided << " of " << total;
}

}  // namespace
}  // namespace talvoro::assume_test
