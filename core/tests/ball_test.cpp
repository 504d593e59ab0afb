// Real and complex balls, the function enclosures and ball evaluation of expressions.
//
// Enclosures are checked against MPFR at several times the ball's precision with directed
// rounding (an independent computation of the true values), never against the ball code's own
// results; widths are checked against the true width of the range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "ball/acb.hpp"
#include "ball/acb_convert.hpp"
#include "ball/arb_probe.hpp"
#include "ball/ball.hpp"
#include "ball/cball.hpp"
#include "ball/constant.hpp"
#include "ball/eval.hpp"
#include "ball/functions.hpp"
#include "ball/riemann_theta.hpp"
#include "ball/stoppable_elementary.hpp"
#include "ball/theta_error.hpp"
#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "kernel/construct.hpp"
#include "expr_builder.hpp"

namespace talvoro::ball_test {
namespace {

// Used in two ways: as a radius it turns a ball into the whole line, and as an expected value it
// is the double view of a bound too large for doubles.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------- reference values

// An MPFR number of `prec` bits, freed on scope exit.
struct Ref {
  mpfr_t v;
  // mpfr_init2 leaves the value NaN, so a Ref made with a precision alone has to be written by an
  // MPFR call before it is read. The two-argument form rounds a double to nearest, which is exact
  // from 53 bits up; shorter precisions would change x.
  explicit Ref(mpfr_prec_t prec) { mpfr_init2(v, prec); }
  Ref(mpfr_prec_t prec, double x) { mpfr_init2(v, prec); mpfr_set_d(v, x, MPFR_RNDN); }
  // Copying would give two objects the same limb storage, and both destructors would clear it.
  // With the copy constructor deleted there is no move constructor either, so a Ref stays in the
  // scope that created it and is lent out through the pointer conversions below.
  Ref(const Ref&) = delete;
  ~Ref() { mpfr_clear(v); }
  operator mpfr_ptr() { return v; }
  operator mpfr_srcptr() const { return v; }
};

// The default of 64 bits holds any finite double exactly, since a double has 53 significant bits.
// Callers that pass 53 do so where the precision of the number itself matters to the check.
BigFloat big(double x, std::uint32_t prec = 64) { return BigFloat::from_f64(prec, x); }

// The ball with midpoint (lo + hi)/2 and radius (hi - lo)/2, exactly [lo, hi] for the values
// used here (ends whose half-sum and half-difference are doubles).
Ball interval(double lo, double hi, std::uint32_t p) { return ball_from_f64_pair((lo + hi) / 2, (hi - lo) / 2, p); }

Ball exact(double x, std::uint32_t p) { return ball_from_f64(p, x); }

double lower_d(const Ball& b) { return mpfr_get_d(ball_lower(b).get(), MPFR_RNDD); }
double upper_d(const Ball& b) { return mpfr_get_d(ball_upper(b).get(), MPFR_RNDU); }

// [lo, hi] lies inside the ball (ends compared exactly).
bool encloses(const Ball& b, mpfr_srcptr lo, mpfr_srcptr hi) {
  // mpfr_lessequal_p is false as soon as one operand is NaN, so a ball or a reference that turned
  // into NaN fails the check instead of slipping through. Callers with a single reference value
  // pass it as both ends.
  return mpfr_lessequal_p(ball_lower(b).get(), lo) && mpfr_lessequal_p(hi, ball_upper(b).get());
}

using MpfrFn = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);

// f(t) certainly lies in the ball: f(t) evaluated at `w` bits rounding down and up.
::testing::AssertionResult encloses_value(const Ball& b, MpfrFn f, mpfr_srcptr t, mpfr_prec_t w) {
  // MPFR rounds these functions correctly, so the true f(t) lies between lo and hi, and a ball
  // that holds both holds it. The precision w has to be well above that of the ball; otherwise the
  // gap between lo and hi would itself be too wide for a tight ball.
  Ref lo(w), hi(w);
  f(lo, t, MPFR_RNDD);
  f(hi, t, MPFR_RNDU);
  if (encloses(b, lo, hi)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "ball " << ball_display(b) << " misses f(" << mpfr_get_d(t, MPFR_RNDN)
                                       << ") = " << mpfr_get_d(lo, MPFR_RNDN);
}

// The points of [lo, hi] at which an enclosure of f over the ball is checked: both ends and
// 31 points between them.
std::vector<double> samples(double lo, double hi) {
  std::vector<double> t{lo, hi};
  // For samples(0.5, 3) the step is 2.5/32 = 0.078125, so the first inner point is 0.578125 and
  // the last is 2.921875. Index 0 and index 32 are left out because both ends are already in the
  // list.
  for (int i = 1; i < 32; ++i) t.push_back(lo + (hi - lo) * i / 32.0);
  return t;
}

// ---------------------------------------------------------------- Ball

TEST(ArbProbe, SucceedsOnceAndKeepsItsOutcome) {
  const auto& first = probe_ball_layout();
  ASSERT_TRUE(first.has_value()) << first.error();
  // Comparing addresses shows that the second call hands back the same stored object, so the
  // outcome of the first probe stands for the rest of the process.
  EXPECT_EQ(&first, &probe_ball_layout());
  EXPECT_TRUE(arb_backend_available());
}

TEST(Ball, ArithmeticWidensEvenExactOperands) {
  const Ball s = ball_add(exact(1, 53), exact(2, 53));
  EXPECT_EQ(mpfr_cmp_ui(s.mid.get(), 3), 0);
  Ref expect(53);
  // The sum 1 + 2 is exact and both radii are 0, so this radius is pure rounding allowance: 3 *
  // 2^-51 = 3 * 4.44e-16 = 1.332e-15, the figure shown by ball_display below.
  mpfr_set_ui_2exp(expect, 3, -51, MPFR_RNDN);
  EXPECT_TRUE(mpfr_equal_p(s.rad.get(), expect)) << ball_display(s);
  EXPECT_EQ(ball_display(s), "[3.0000000000000000 +/- 1.332e-15]");
  EXPECT_FALSE(ball_is_exact(s));
  EXPECT_EQ(s.prec, 53u);
  // The result takes the larger precision.
  EXPECT_EQ(ball_mul(exact(1, 53), exact(3, 200)).prec, 200u);
}

// Sums, differences, products and quotients of random balls contain the exact results at the
// ends of the operands, and are not much wider than the exact range.
TEST(Ball, ArithmeticEnclosesTheExactRangeTightly) {
  // A fixed start makes a failing trial come back on the next run. It must not be zero: shifts and
  // exclusive-ors of zero stay zero, and the generator would return 0 forever.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    state ^= state << 13; state ^= state >> 7; state ^= state << 17;
    // Dropping 11 of 64 bits leaves a 53-bit integer, and the divisor is 2^53, so the quotient is
    // an exact double that never reaches 1.
    return static_cast<double>(state >> 11) / 9007199254740992.0;  // [0, 1)
  };
  for (std::uint32_t p : {24u, 53u, 128u, 400u}) {
    // The reference precision grows with that of the ball, 160 bits for p = 24 and 1664 for p =
    // 400, which keeps the rounding of the corner values far below the allowance the ball makes
    // for its own rounding.
    const mpfr_prec_t w = 4 * p + 64;
    for (int trial = 0; trial < 200; ++trial) {
      // The scale runs from 2^-20 to 2^19, so operands of very different size meet. For b0 the
      // shift by 0.75 matters when the scale is 1 or less: the midpoint then lies between 0.25 and
      // 1.25, and whether the divisor reaches 0 depends on its radius rb, which is below 1.
      const double a0 = (next() - 0.5) * std::ldexp(1.0, static_cast<int>(next() * 40) - 20);
      const double b0 = (next() - 0.5) * std::ldexp(1.0, static_cast<int>(next() * 40) - 20) + 0.75;
      const double ra = std::ldexp(next(), -static_cast<int>(next() * 60));
      const double rb = std::ldexp(next(), -static_cast<int>(next() * 60));
      const Ball a = ball_from_f64_pair(a0, ra, p);
      const Ball b = ball_from_f64_pair(b0, rb, p);
      const std::vector<Ball> results = {ball_add(a, b), ball_sub(Ball(a), Ball(b)), ball_mul(a, b)};
      const auto q = ball_div(Ball(a), Ball(b));
      // Tests one direction: a quotient may be missing if, and only if b holds 0 is that accepted.
      // Trials without a quotient still go through the checks of sum, difference and product.
      ASSERT_TRUE(q.has_value() || ball_contains_f64(b, 0.0));
      // The corners of the operand boxes.
      for (int ca = 0; ca < 2; ++ca)
        for (int cb = 0; cb < 2; ++cb) {
          // Over a box, x + y, x - y and x * y take their extremes at corners, and so does x / y
          // when y keeps away from 0. A ball is an interval, so one that holds the four corner
          // values holds the whole range of results.
          Ref x(w), y(w), r(w);
          mpfr_set(x, a.mid.get(), MPFR_RNDN);
          ca ? mpfr_add(x, x, a.rad.get(), MPFR_RNDN) : mpfr_sub(x, x, a.rad.get(), MPFR_RNDN);
          mpfr_set(y, b.mid.get(), MPFR_RNDN);
          cb ? mpfr_add(y, y, b.rad.get(), MPFR_RNDN) : mpfr_sub(y, y, b.rad.get(), MPFR_RNDN);
          mpfr_add(r, x, y, MPFR_RNDN);
          EXPECT_TRUE(encloses(results[0], r, r)) << p << " add " << ball_display(results[0]);
          mpfr_sub(r, x, y, MPFR_RNDN);
          EXPECT_TRUE(encloses(results[1], r, r)) << p << " sub";
          mpfr_mul(r, x, y, MPFR_RNDN);
          EXPECT_TRUE(encloses(results[2], r, r)) << p << " mul";
          if (q) {
            // A quotient seldom ends in binary, so it is bracketed by a value rounded down and one
            // rounded up, and the ball must hold both.
            Ref lo(w), hi(w);
            mpfr_div(lo, x, y, MPFR_RNDD);
            mpfr_div(hi, x, y, MPFR_RNDU);
            EXPECT_TRUE(encloses(*q, lo, hi)) << p << " div";
          }
        }
      // Width: the radius of a sum exceeds the sum of radii by the rounding slack only.
      Ref bound(w);
      // The limit is ra + rb + (|mid| + ra + rb) * 2^-(p-4), with each step rounded up so that the
      // limit itself is not too strict. For 1 + 2 at 53 bits that is 3 * 2^-49, four times the
      // radius 3 * 2^-51 the sum really gets.
      mpfr_add(bound, a.rad.get(), b.rad.get(), MPFR_RNDU);
      Ref slack(w);
      mpfr_abs(slack, results[0].mid.get(), MPFR_RNDU);
      mpfr_add(slack, slack, bound, MPFR_RNDU);
      mpfr_div_2ui(slack, slack, p - 4, MPFR_RNDU);
      mpfr_add(bound, bound, slack, MPFR_RNDU);
      EXPECT_TRUE(mpfr_lessequal_p(results[0].rad.get(), bound)) << p << " add too wide";
    }
  }
}

TEST(Ball, DivisionByABallContainingZeroIsAbsent) {
  EXPECT_FALSE(ball_div(exact(1, 53), exact(0, 53)).has_value());
  EXPECT_FALSE(ball_div(exact(1, 53), interval(-1, 1, 53)).has_value());
  EXPECT_FALSE(ball_div(exact(1, 53), Ball::whole_line(53)).has_value());
  // The divisor [1, 2] keeps away from 0, so a quotient exists even though the dividend is
  // unbounded. It has to come back in the normal form of the whole line, midpoint 0 with infinite
  // radius.
  const auto w = ball_div(Ball::whole_line(53), interval(1, 2, 53));
  ASSERT_TRUE(w.has_value());
  EXPECT_TRUE(w->rad.is_inf());
  EXPECT_TRUE(w->mid.is_zero());
}

TEST(Ball, IntegerPowers) {
  // The power 0 is decided before the base is looked at: even the whole line gives the exact ball
  // 1 with radius 0, where multiplying balls would give an infinite radius.
  const Ball one = ball_powi(Ball::whole_line(53), 0);
  EXPECT_TRUE(ball_is_exact(one));
  EXPECT_EQ(mpfr_cmp_ui(one.mid.get(), 1), 0);

  // An even power has its minimum inside a ball that holds 0. Treating the two factors as
  // independent would reach down to -1 * 2 = -2, whereas the range is [0, 4]; hence midpoint 2 and
  // a radius strictly above 2, as rounding is always allowed for.
  const Ball sq = ball_powi(interval(-1, 2, 53), 2);  // the ball of [0, 4]
  EXPECT_EQ(mpfr_cmp_ui(sq.mid.get(), 2), 0);
  EXPECT_GT(mpfr_cmp_ui(sq.rad.get(), 2), 0);
  EXPECT_LT(mpfr_get_d(sq.rad.get(), MPFR_RNDN), 2 + 1e-14);

  // The base holds 0, and the real power answers this with the whole line. Division in the same
  // situation returns no value, so callers have to treat the two differently.
  EXPECT_TRUE(ball_powi(interval(-1, 1, 53), -1).is_nonfinite());

  // x^n and x^-n against MPFR on the ends of x (monotone on a positive ball).
  const Ball x = interval(1.25, 1.5, 128);
  for (std::int64_t n : {1, 2, 3, 7, 30, -1, -2, -5}) {
    const Ball r = ball_powi(x, n);
    Ref lo(600), hi(600);
    // For negative exponents the power falls as x grows, so the ends change places: with n = -2
    // the lower value is 1.5^-2 = 0.444 and the upper one 1.25^-2 = 0.64.
    const BigFloat l = big(n > 0 ? 1.25 : 1.5), h = big(n > 0 ? 1.5 : 1.25);
    mpfr_pow_si(lo, l.get(), static_cast<long>(n), MPFR_RNDD);
    mpfr_pow_si(hi, h.get(), static_cast<long>(n), MPFR_RNDU);
    EXPECT_TRUE(encloses(r, lo, hi)) << n;
    // Not wider than the exact range by more than a few units in the last place.
    Ref width(600);
    // The radius may exceed half of the true width by a factor of 1 + 2^-100 at most. For n = 1
    // half the width is 0.125 and the slack 2^-103, which still leaves ample room for rounding at
    // 128 bits, of the order of 2^-127.
    mpfr_sub(width, hi, lo, MPFR_RNDU);
    mpfr_div_2ui(width, width, 1, MPFR_RNDU);
    Ref slack(600);
    mpfr_div_2ui(slack, width, 100, MPFR_RNDU);
    mpfr_add(width, width, slack, MPFR_RNDU);
    EXPECT_LT(mpfr_cmp(r.rad.get(), width), 0) << n;
  }
}

// The most negative exponent has no positive counterpart in 64 bits; it must end instead of
// negating itself forever: 1.5^(2^63) is beyond every exponent range (the whole line, whose
// reciprocal is the whole line too), 1^(2^63 - 1) is 1.
TEST(Ball, MostNegativeExponentTerminates) {
  const Ball r = ball_powi(interval(1.5, 2, 53), std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(r.is_nonfinite());
  EXPECT_EQ(r.prec, 53u);
  // This exponent is -(2^63 - 1), the lowest one whose negation fits in 64 bits. The real power
  // has to stay finite at only 53 bits, although the complex power, which works by repeated
  // squaring, returns no value for 1 raised to -2^63 at that precision.
  const Ball one = ball_powi(exact(1, 53), std::numeric_limits<std::int64_t>::min() + 1);
  ASSERT_FALSE(one.is_nonfinite());
  EXPECT_TRUE(ball_contains_f64(one, 1.0));
}

// Exponents of 2^32 and more, in the widest exponent range (the one the library's threads use):
// a power whose value MPFR holds is enclosed; one that underflows even there keeps 0 and a
// positive upper end, never the exact 0.
TEST(Ball, HugeExponents) {
  // The exponent range is state inside MPFR, not a property of a number, so it is saved here and
  // put back at the end for the tests that follow. The inner block makes sure that the numbers
  // created in the wide range are destroyed before the narrower one returns.
  const mpfr_exp_t emin = mpfr_get_emin(), emax = mpfr_get_emax();
  mpfr_set_emin(mpfr_get_emin_min());
  mpfr_set_emax(mpfr_get_emax_max());
  {
    const std::int64_t n = std::int64_t{1} << 40;
    // Narrow balls: the range of x^n over a wide one spans many binades, and a midpoint-radius
    // ball of it reaches below 0.
    const double d = 0x1p-44;
    for (const auto& [lo_d, hi_d] : {std::pair{0.5, 0.5 + d}, std::pair{1.25, 1.25 + d}, std::pair{-1.5 - d, -1.5}}) {
      const Ball r = ball_powi(interval(lo_d, hi_d, 64), n);
      ASSERT_FALSE(r.is_nonfinite()) << lo_d;
      // n is even: the range is that of |x|^n over the ends.
      const double a = std::min(std::fabs(lo_d), std::fabs(hi_d)), b = std::max(std::fabs(lo_d), std::fabs(hi_d));
      Ref lo(200), hi(200);
      mpfr_pow_ui(lo, big(a).get(), static_cast<unsigned long>(n), MPFR_RNDD);
      mpfr_pow_ui(hi, big(b).get(), static_cast<unsigned long>(n), MPFR_RNDU);
      EXPECT_TRUE(encloses(r, lo, hi)) << lo_d;
      EXPECT_GT(mpfr_sgn(ball_lower(r).get()), 0) << lo_d;
    }
    // 0.5^(2^63 - 1) has an exponent near -2^63, below even the widest range MPFR offers.
    // Returning an exact 0 would be false, as the true value is positive, so the ball must hold 0
    // and reach above it.
    const Ball tiny = ball_powi(exact(0.5, 53), std::numeric_limits<std::int64_t>::max());
    ASSERT_FALSE(tiny.is_nonfinite());
    EXPECT_TRUE(ball_contains_f64(tiny, 0.0));
    EXPECT_FALSE(ball_is_exact(tiny));
    EXPECT_GT(mpfr_sgn(ball_upper(tiny).get()), 0);
  }
  mpfr_set_emin(emin);
  mpfr_set_emax(emax);
}

TEST(Ball, AbsoluteValue) {
  // The ball [-3, 1] straddles 0, so its absolute value is [0, 3], which 1.5 +/- 1.5 represents
  // with no rounding. Merely flipping the sign of the midpoint would keep the radius 2 and reach
  // down to -1.
  const Ball a = interval(-3, 1, 53).abs();
  EXPECT_EQ(mpfr_cmp_d(a.mid.get(), 1.5), 0);
  EXPECT_EQ(mpfr_cmp_d(a.rad.get(), 1.5), 0);
  const Ball b = interval(-3, -2, 53).abs();
  EXPECT_LE(lower_d(b), 2);
  EXPECT_GE(upper_d(b), 3);
  EXPECT_GT(lower_d(b), 1.99);
  EXPECT_TRUE(Ball::whole_line(53).abs().is_nonfinite());
}

TEST(Ball, ConstructorsFromMpfr) {
  // The radius of an inexact value comes from the exponent of the value, and zero has no exponent.
  // A zero flagged as inexact may stand for something that underflowed, so no finite radius can be
  // justified and the whole line is returned.
  BigFloat zero(53);
  mpfr_set_zero(zero.get(), 1);
  EXPECT_TRUE(ball_from_mpfr(std::move(zero), true, 53).is_nonfinite());
  const Ball e = ball_from_mpfr(big(0.75, 53), false, 53);
  EXPECT_TRUE(ball_is_exact(e));
  // An inexact value gets one unit in the last place: 0.75 is in [2^-1, 2^0), so 2^(0-53).
  const Ball i = ball_from_mpfr(big(0.75, 53), true, 53);
  EXPECT_EQ(mpfr_cmp_d(i.rad.get(), std::ldexp(1.0, -53)), 0);

  // ball_from_float and ball_from_float_p32 enclose a value given with more bits than p.
  Ref v(300);
  mpfr_const_pi(v, MPFR_RNDN);
  // Pi lies in [2, 4), so one unit in the last place at 40 bits is 2^-38 = 3.6e-12. The limit of
  // 1e-10 leaves room for this plus the bound taken on the radius.
  for (const Ball& b : {ball_from_float(v, 40), ball_from_float_p32(v, 40)}) {
    EXPECT_TRUE(encloses(b, v, v));
    EXPECT_LT(mpfr_get_d(b.rad.get(), MPFR_RNDN), 1e-10);
  }
  // The exact point keeps the value's own precision.
  const Ball pt = ball_exact_point(v);
  // The working precision in prec and the size of the midpoint are separate: here prec is 192
  // although the midpoint carries 300 bits. Code that needs the exact value has to ask the
  // midpoint for its precision instead of trusting prec.
  EXPECT_EQ(pt.prec, 192u);
  EXPECT_EQ(mpfr_get_prec(pt.mid.get()), 300);
  EXPECT_TRUE(ball_is_exact(pt));
}

TEST(Ball, NonFiniteBallsAreTheWholeLine) {
  // An infinite radius makes the ball the whole line whatever its midpoint is. Widening may leave
  // the 5 in place; ball_finish and ball_normalize_nonfinite then bring it to midpoint 0, the form
  // other tests compare against. The bounds are infinite even before that.
  Ball b(big(5), BigFloat::from_f64(53, kInf), 53);
  ball_widen_rounding(b);
  EXPECT_EQ(mpfr_cmp_ui(b.mid.get(), 5), 0);  // widening keeps the midpoint
  EXPECT_TRUE(ball_finish(b).mid.is_zero());
  EXPECT_TRUE(ball_normalize_nonfinite(Ball(b)).mid.is_zero());
  EXPECT_TRUE(ball_lower(b).is_inf());
  EXPECT_TRUE(ball_upper(b).is_inf());
  EXPECT_LT(lower_d(b), 0);
  EXPECT_GT(upper_d(b), 0);

  // A NaN midpoint with a finite radius describes no interval. ball_encloses_f64 therefore answers
  // no for each probe, NaN included, while the whole line contains each of them. Likewise the
  // whole line overlaps this ball and a finite ball does not.
  const Ball nan_mid(BigFloat::from_f64(53, kNaN), big(1, 53), 53);
  for (double x : {0.0, -1e300, 7.0, kNaN}) {
    EXPECT_TRUE(ball_contains_f64(Ball::whole_line(53), x));
    EXPECT_FALSE(ball_encloses_f64(nan_mid, x));
  }
  EXPECT_TRUE(ball_overlaps(Ball::whole_line(53), nan_mid));
  EXPECT_FALSE(ball_overlaps(exact(1, 53), nan_mid));

  const Ball huge = ball_from_f64_pair(0, 0, 2000);
  Ball big_mid = huge;
  // 2^5000 is far above the largest double, which is just below 2^1024. The double view has to
  // remain an enclosure, so it opens to both infinities and does not clamp to the largest double.
  mpfr_set_ui_2exp(big_mid.mid.get(), 1, 5000, MPFR_RNDN);
  EXPECT_EQ(ball_to_f64_bounds(big_mid), std::make_pair(-kInf, kInf));
}

TEST(Ball, PredicatesAndFloatViews) {
  // 0.1 at 128 bits is the double 0.1 itself; its float view must still contain it.
  const Ball tenth = ball_from_f64(128, 0.1);
  EXPECT_LE(tenth.lo_f64(), 0.1);
  EXPECT_GE(tenth.hi_f64(), 0.1);
  // The end of a ball belongs to it: 0 is the upper end of [-1, 0] and counts as contained.
  EXPECT_TRUE(ball_contains_f64(interval(-1, 0, 53), 0.0));
  EXPECT_FALSE(ball_contains_f64(interval(0.5, 1, 53), 0.25));

  // pi at 256 bits: the f64 view widens the radius by the distance to the nearest double.
  const Ball pi = ball_pi(256);
  // The ball itself is only about 2^-254 wide, but its midpoint has to move to the nearest double,
  // 1.22e-16 away from pi. The radius of the double view must cover that move, hence limits of
  // 1e-17 and 1e-15.
  const double r = ball_rad_f64_up(pi);
  EXPECT_GT(r, 1e-17);
  EXPECT_LT(r, 1e-15);
  const auto [lo, hi] = ball_to_f64_bounds(pi);
  Ref truth(1000);
  mpfr_const_pi(truth, MPFR_RNDN);
  EXPECT_LE(mpfr_cmp_d(truth, hi), 0);
  EXPECT_GE(mpfr_cmp_d(truth, lo), 0);

  EXPECT_TRUE(ball_encloses_f64(interval(1, 2, 53), 1.5));
  EXPECT_FALSE(ball_encloses_f64(interval(1, 2, 53), 2.5));
  EXPECT_TRUE(ball_overlaps(interval(1, 2, 53), interval(1.9, 3, 53)));
  EXPECT_FALSE(ball_overlaps(interval(1, 2, 53), interval(2.5, 3, 53)));
}

TEST(Ball, DirectedProducts) {
  // 1/3 has no finite binary form, so three times its 200-bit rounding misses 1 by a tiny amount.
  // Rounded to 53 bits, the product then differs according to the direction, which is what the
  // comparison of down and up needs.
  const BigFloat third = [] { BigFloat t(200); mpfr_set_ui(t.get(), 1, MPFR_RNDN); mpfr_div_ui(t.get(), t.get(), 3, MPFR_RNDN); return t; }();
  const BigFloat three = big(3);
  const auto down = mul_rounded_directed(third.get(), three.get(), 53, RoundDir::Down);
  const auto up = mul_rounded_directed(third.get(), three.get(), 53, RoundDir::Up);
  ASSERT_TRUE(down && up);
  EXPECT_LE(mpfr_cmp(down->get(), up->get()), 0);
  const BigFloat inf = BigFloat::from_f64(53, kInf), zero = big(0);
  // In plain floating point 0 * inf is NaN. For bounds the product is taken as 0, since a factor
  // that is exactly 0 gives 0 whatever the other factor may be. A genuine NaN operand yields no
  // value, as the last check shows.
  const auto z = mul_rounded_directed(zero.get(), inf.get(), 53, RoundDir::Up);
  ASSERT_TRUE(z.has_value());
  EXPECT_TRUE(z->is_zero());
  const BigFloat nan = BigFloat::from_f64(53, kNaN);
  EXPECT_FALSE(mul_rounded_directed(nan.get(), three.get(), 53, RoundDir::Down).has_value());
}

TEST(Ball, Display) {
  // The midpoint is printed with 17 significant digits, enough to identify a double, and the
  // radius with 4: 2^-40 = 9.0949e-13 appears as 9.095e-13. Small midpoints change to exponent
  // notation, as 3 * 2^-100 does below.
  EXPECT_EQ(ball_display(exact(1.5, 53)), "[1.5000000000000000 +/- 0.000e+00]");
  EXPECT_EQ(ball_display(Ball::whole_line(53)), "[0.0000000000000000 +/- inf]");
  EXPECT_EQ(ball_display(ball_from_f64_pair(-0.375, std::ldexp(1.0, -40), 64)), "[-0.37500000000000000 +/- 9.095e-13]");
  EXPECT_EQ(ball_display(ball_from_f64_pair(std::ldexp(3.0, -100), 0, 64)), "[2.3665827156630354e-30 +/- 0.000e+00]");
}

// ---------------------------------------------------------------- CBall

CBall cexact(double re, double im, std::uint32_t p = 53) { return CBall::from_f64(p, re, im); }

TEST(CBall, PowersByRepeatedSquaring) {
  // As for real balls, the power 0 is exactly 1 even for an unbounded base. The result is also
  // lifted from 53 to 192 bits, both in prec and in the size of the midpoint, so callers must not
  // expect the precision of the input back.
  const CBall one = *cball_pow_u(CBall{Ball::whole_line(53), Ball::whole_line(53)}, 0);
  EXPECT_TRUE(one.is_exact());
  EXPECT_TRUE(one.contains(1, 0));
  EXPECT_EQ(one.re.prec, 192u);
  EXPECT_EQ(mpfr_get_prec(one.re.mid.get()), 192);

  const CBall i = cexact(0, 1);
  EXPECT_TRUE(cball_pow_u(i, 2)->contains(-1, 0));
  // Negative powers go through the reciprocal: 1/i = -i. Where the base may be 0, as with the real
  // part [-1, 1] and imaginary part 0 two lines down, there is no reciprocal and so no value.
  EXPECT_TRUE(cball_pow_u(i, -1)->contains(0, -1));
  EXPECT_GE(cball_pow_u(i, 3)->re.prec, 192u);
  EXPECT_FALSE(cball_pow_u(CBall{interval(-1, 1, 53), exact(0, 53)}, -1).has_value());

  // (1.25 + 0.5i)^n against the binomial expansion in MPFR at 600 bits.
  const CBall z = cexact(1.25, 0.5, 128);
  for (std::int64_t n : {1, 2, 5, 13, 40}) {
    Ref re(600), im(600), tr(600), ti(600), a(600), b(600);
    mpfr_set_ui(re, 1, MPFR_RNDN);
    mpfr_set_zero(im, 1);
    for (std::int64_t k = 0; k < n; ++k) {  // (re + i im)(1.25 + 0.5 i), exact at 600 bits for these n
      mpfr_mul_d(a, re, 1.25, MPFR_RNDN);
      mpfr_mul_d(b, im, 0.5, MPFR_RNDN);
      // The new real part waits in tr, because the new imaginary part still needs the old re. The
      // two are swapped in after both are ready. Each factor adds two binary places, so 40 of them
      // need about 80 places, well within 600 bits.
      mpfr_sub(tr, a, b, MPFR_RNDN);
      mpfr_mul_d(a, re, 0.5, MPFR_RNDN);
      mpfr_mul_d(b, im, 1.25, MPFR_RNDN);
      mpfr_add(ti, a, b, MPFR_RNDN);
      mpfr_swap(re, tr);
      mpfr_swap(im, ti);
    }
    const auto r = cball_pow_u(z, n);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(encloses(r->re, re, re)) << n;
    EXPECT_TRUE(encloses(r->im, im, im)) << n;
    EXPECT_GT(r->rel_accuracy_bits(), 100) << n;
  }
}

// As for real balls, -2^63 must not negate itself: it is raised by 63 squarings and inverted.
TEST(CBall, MostNegativeExponentTerminates) {
  // Each squaring doubles the relative error, so 63 of them cost about 63 bits. Starting from 256
  // bits that leaves a narrow ball around 1, which can be inverted.
  const auto r = cball_pow_u(cexact(1, 0, 256), std::numeric_limits<std::int64_t>::min());
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->contains(1, 0));
  // At 53 bits 63 squarings double the relative error 63 times: the modulus reaches 0.
  EXPECT_FALSE(cball_pow_u(cexact(1, 0), std::numeric_limits<std::int64_t>::min()).has_value());
  EXPECT_FALSE(cball_pow_u(cexact(2, 0), std::numeric_limits<std::int64_t>::min()).has_value());
}

TEST(CBall, ProductsAndAccuracy) {
  // (1 + 2i)(3 + 4i) = (3 - 8) + (4 + 6)i = -5 + 10i. The result is a whole number, yet both radii
  // must be positive, because complex products add a rounding allowance just like real ones.
  const CBall p = cball_mul(cexact(1, 2), cexact(3, 4));
  EXPECT_TRUE(p.contains(-5, 10));
  EXPECT_GT(mpfr_sgn(p.re.rad.get()), 0);
  EXPECT_GT(mpfr_sgn(p.im.rad.get()), 0);
  EXPECT_TRUE(cball_add(cexact(1, 2), cexact(3, 4)).contains(4, 6));

  // The accuracy counts bits of the value relative to its radius. An exact ball, even zero, has
  // nothing uncertain and gives the largest integer; a NaN midpoint gives the smallest.
  EXPECT_EQ(cexact(0, 0).rel_accuracy_bits(), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ((CBall{Ball(BigFloat::from_f64(53, kNaN), big(0, 53), 53), exact(1, 53)}).rel_accuracy_bits(),
            std::numeric_limits<std::int64_t>::min());
  const CBall acc{ball_from_f64_pair(1, std::ldexp(1.0, -20), 53), exact(0, 53)};
  // A radius of 2^-20 on a value of 1 gives 19 bits, one fewer than the exponent suggests. Around
  // 0 a radius of 1e-30 is tiny in absolute terms but larger than the midpoint, so the next check
  // expects the smallest integer.
  EXPECT_EQ(acc.rel_accuracy_bits(), 19);
  EXPECT_EQ((CBall{ball_from_f64_pair(0, 1e-30, 53), exact(0, 53)}).rel_accuracy_bits(),
            std::numeric_limits<std::int64_t>::min());

  const CBall low = cexact(0.1, -0.3, 10);
  EXPECT_EQ(low.re.prec, 10u);
  // The precision of 10 bits governs later arithmetic and does not round the input: the midpoint
  // is still the full double 0.1, and the radius need not absorb a conversion.
  EXPECT_EQ(mpfr_cmp_d(low.re.mid.get(), 0.1), 0);
  EXPECT_EQ(mpfr_cmp_d(low.im.mid.get(), -0.3), 0);

  // Both parts have to agree for a complex ball: it holds 0 because each part does, and it
  // overlaps 100 + 0.5i because the real part is unbounded and 0.5 lies in [-1, 1]. In the check
  // after these the real parts coincide but 1 and 2 are apart.
  const CBall wide{Ball(big(3, 53), BigFloat::from_f64(53, kInf), 53), interval(-1, 1, 53)};
  EXPECT_TRUE(wide.contains_zero());
  EXPECT_TRUE(wide.overlaps(cexact(100, 0.5)));
  EXPECT_FALSE(cexact(1, 1).overlaps(cexact(1, 2)));

  const auto inv = cball_recip(cexact(3, 4));
  ASSERT_TRUE(inv.has_value());
  Ref re(300), im(300);  // 1 / (3 + 4i) = (3 - 4i) / 25
  mpfr_set_ui(re, 3, MPFR_RNDN);
  mpfr_div_ui(re, re, 25, MPFR_RNDN);
  mpfr_set_si(im, -4, MPFR_RNDN);
  mpfr_div_ui(im, im, 25, MPFR_RNDN);
  EXPECT_TRUE(encloses(inv->re, re, re) && encloses(inv->im, im, im));
  EXPECT_EQ(fmt_cball(cexact(1, -2)), "[1.0000000000000000 +/- 0.000e+00] + [-2.0000000000000000 +/- 0.000e+00]*I");
}

// ---------------------------------------------------------------- function enclosures

struct Increasing {
  // One row pairs a ball function with the MPFR function that serves as its reference. Rows such
  // as sin, cosh and gamma are not monotone on their range, so a check that uses this table must
  // not look at the ends alone.
  const char* name;
  std::function<std::optional<Ball>(const Ball&)> ball;
  MpfrFn reference;
  double lo, hi;  // a range inside the domain to draw test balls from
};

// Every enclosure contains f at 33 points of each test ball (including the ends), for balls
// that are points, narrow and wide, at three precisions.
TEST(BallFunctions, EnclosuresContainTheValuesAtEveryPoint) {
  // Functions defined on the whole real line return a plain Ball, those with a restricted domain
  // an optional one. This wrapper lifts the first kind into the second, so that one table and one
  // loop serve both.
  auto some = [](Ball (*f)(const Ball&)) { return [f](const Ball& x) { return std::optional<Ball>(f(x)); }; };
  const std::vector<Increasing> table = {
      {"exp", some(ball_exp), mpfr_exp, -30, 30},
      {"sin", some(ball_sin), mpfr_sin, -10, 10},
      {"cos", some(ball_cos), mpfr_cos, -10, 10},
      {"erf", some(ball_erf), mpfr_erf, -4, 4},
      {"erfc", some(ball_erfc), mpfr_erfc, -4, 6},
      {"atan", some(ball_atan), mpfr_atan, -50, 50},
      {"sinh", some(ball_sinh), mpfr_sinh, -20, 20},
      {"cosh", some(ball_cosh), mpfr_cosh, -20, 20},
      {"tanh", some(ball_tanh), mpfr_tanh, -5, 5},
      {"asinh", some(ball_asinh), mpfr_asinh, -100, 100},
      {"log", ball_log, mpfr_log, 1e-5, 1e5},
      {"sqrt", ball_sqrt, mpfr_sqrt, 0, 1e6},
      {"acosh", ball_acosh, mpfr_acosh, 1, 1e4},
      {"atanh", ball_atanh, mpfr_atanh, -0.999, 0.999},
      {"asin", ball_asin, mpfr_asin, -1, 1},
      {"acos", ball_acos, mpfr_acos, -1, 1},
      {"tan", ball_tan, mpfr_tan, -1.5, 1.5},
      {"gamma", ball_gamma, mpfr_gamma, 0.01, 30},
      {"digamma", ball_digamma, mpfr_digamma, 0.01, 30},
      {"dilog", ball_dilog, mpfr_li2, -30, 1},
  };
  for (const Increasing& f : table) {
    for (std::uint32_t p : {30u, 64u, 200u}) {
      const mpfr_prec_t w = 3 * p + 64;
      for (double width_frac : {0.0, 1e-9, 1e-3, 0.2}) {
        for (double where : {0.0, 0.13, 0.5, 0.77, 1.0}) {
          const double span = f.hi - f.lo;
          // The factor 1 - width_frac keeps the ball inside the range: for sqrt with a fraction of
          // 0.2 and where = 1.0, a is 800000 and b is 1000000, exactly the upper end. A fraction
          // of 0 gives a point ball.
          const double a = f.lo + where * span * (1 - width_frac);
          const double b = a + width_frac * span;
          const Ball x = ball_from_f64_pair((a + b) / 2, (b - a) / 2, p);
          // The rounded midpoint may move the ball a little; keep to the domain.
          if (lower_d(x) < f.lo || upper_d(x) > f.hi) continue;
          const auto r = f.ball(x);
          ASSERT_TRUE(r.has_value()) << f.name << " on [" << a << ", " << b << "] at " << p;
          EXPECT_EQ(r->prec, p) << f.name;
          // k = -16 and k = 16 are the two ends of the ball and k = 0 its midpoint. Points are
          // built from mid and rad rather than from a and b, because rounding may have moved the
          // ball away from those doubles.
          for (int k = -16; k <= 16; ++k) {  // mid + rad k/16, exactly
            Ref t(4 * p + 64);
            mpfr_mul_si(t, x.rad.get(), k, MPFR_RNDN);
            mpfr_div_2ui(t, t, 4, MPFR_RNDN);
            mpfr_add(t, t, x.mid.get(), MPFR_RNDN);
            EXPECT_TRUE(encloses_value(*r, f.reference, t, w)) << f.name << " at " << p << ", k = " << k;
          }
        }
      }
    }
  }
}

// Narrow balls give narrow results: the width of f over [a, a + 2^-40] at 128 bits is within a
// small factor of the true width |f'| 2^-40, and a point ball gives a radius near 2^-128.
TEST(BallFunctions, NarrowBallsGiveNarrowEnclosures) {
  struct Case {
    const char* name;
    std::function<std::optional<Ball>(const Ball&)> f;
    // The slope scales the permitted width, so an upper estimate will do: the sin row uses 1.0,
    // while cos(0.5) is 0.878. The gamma row uses Gamma(3) * digamma(3) = 2 * (1.5 - 0.5772), and
    // the dilog row |ln(1 - x) / x| at -0.5.
    double at, slope;  // |f'(at)|
  };
  const std::vector<Case> cases = {
      {"exp", [](const Ball& x) { return std::optional<Ball>(ball_exp(x)); }, 1.0, std::exp(1.0)},
      {"sin", [](const Ball& x) { return std::optional<Ball>(ball_sin(x)); }, 0.5, 1.0},
      {"log", ball_log, 2.0, 0.5},
      {"gamma", ball_gamma, 3.0, 2 * (1.5 - 0.5772156649)},
      {"dilog", ball_dilog, -0.5, std::log(1.5) / 0.5},
  };
  for (const Case& c : cases) {
    const Ball x = interval(c.at, c.at + std::ldexp(1.0, -40), 128);
    const auto r = c.f(x);
    ASSERT_TRUE(r.has_value()) << c.name;
    // Both ends are rounded outwards to doubles, which adds a few units of 2^-51 at most for these
    // values. That is about a thousandth of 2^-40, so the factor 2.5 judges the enclosure and not
    // the conversion.
    const double width = upper_d(*r) - lower_d(*r);
    EXPECT_LT(width, 2.5 * c.slope * std::ldexp(1.0, -40)) << c.name;
    const auto point = c.f(exact(c.at, 128));
    ASSERT_TRUE(point.has_value()) << c.name;
    // Ten bits are allowed for rounding inside the function: an input without radius at 128 bits
    // may come back with a radius of up to 2^-118.
    EXPECT_LT(mpfr_get_d(point->rad.get(), MPFR_RNDN), std::ldexp(1.0, -118)) << c.name;
  }
}

TEST(BallFunctions, DomainsAndSpecialShapes) {
  // A ball that merely touches the edge of an open domain is refused: log at 0 and atanh at -1 and
  // 1 have no finite value. For sqrt the edge 0 belongs to the domain, so [0, 4] is accepted.
  EXPECT_FALSE(ball_log(interval(0, 1, 53)));
  EXPECT_FALSE(ball_log(Ball::whole_line(53)));
  EXPECT_TRUE(ball_contains_f64(*ball_log(exact(1, 53)), 0.0));
  EXPECT_TRUE(ball_sqrt(interval(0, 4, 53)).has_value());
  EXPECT_FALSE(ball_sqrt(ball_from_f64_pair(0.5, std::nextafter(0.5, 1.0), 53)));  // reaches below 0
  EXPECT_FALSE(ball_atanh(interval(-1, 0.5, 53)));
  EXPECT_FALSE(ball_atanh(interval(0, 1, 53)));
  EXPECT_FALSE(ball_acosh(interval(0.5, 2, 53)));
  EXPECT_FALSE(ball_asin(interval(0, 1.5, 53)));

  const auto ac = ball_acos(interval(-1, 1, 53));
  ASSERT_TRUE(ac.has_value());
  Ref pi(200);
  // Pi is rounded up here, so the ball has to reach slightly past the true upper end of the range
  // [0, pi].
  mpfr_const_pi(pi, MPFR_RNDU);
  Ref zero(53, 0.0);
  EXPECT_TRUE(encloses(*ac, zero, pi));

  // The minimum of cosh is at 0, inside the ball, where the value is 1. The ends alone would give
  // cosh(-1) = 1.54 as the lower bound and miss it.
  const Ball ch = ball_cosh(interval(-1, 2, 53));
  EXPECT_LE(lower_d(ch), 1.0);
  EXPECT_GE(upper_d(ch), std::cosh(2.0));

  // [1, 2] contains the pole at pi/2 = 1.57, and the answer is a ball that is the whole line. An
  // unbounded argument, tested a few lines down, gets no value at all, so the two cases need
  // separate handling.
  EXPECT_TRUE(ball_tan(interval(1, 2, 53))->is_nonfinite());
  const auto t = ball_tan(interval(0, 1, 53));
  ASSERT_TRUE(t.has_value());
  EXPECT_LE(lower_d(*t), 0.0);
  EXPECT_GE(upper_d(*t), std::tan(1.0));
  EXPECT_FALSE(ball_tan(Ball::whole_line(53)));

  // atan is bounded, so even the whole line has a finite image, [-pi/2, pi/2]. The same holds for
  // tanh below, while exp of the whole line stays unbounded.
  const Ball at = ball_atan(Ball::whole_line(53));
  EXPECT_FALSE(at.is_nonfinite());
  Ref half_pi(200);
  mpfr_const_pi(half_pi, MPFR_RNDU);
  mpfr_div_2ui(half_pi, half_pi, 1, MPFR_RNDU);
  Ref minus(200);
  mpfr_neg(minus, half_pi, MPFR_RNDN);
  EXPECT_TRUE(encloses(at, minus, half_pi));
  EXPECT_TRUE(ball_tanh(Ball::whole_line(53)).rad.is_inf() == false);
  EXPECT_TRUE(ball_exp(Ball::whole_line(53)).is_nonfinite());
  // e^(1e10) is about 2^(1.44e10). Whether MPFR can hold this depends on the exponent range in
  // force, so two results are accepted: the whole line, or a finite ball whose upper end is beyond
  // the doubles.
  EXPECT_TRUE(ball_exp(exact(1e10, 53)).is_nonfinite() || upper_d(ball_exp(exact(1e10, 53))) == kInf);

  // On [1.2, 3.7] floor takes the values 1, 2 and 3, which gives midpoint 2 and radius 1 plus a
  // rounding allowance. The ball has to cover the jumps in between, not just the floor of the
  // midpoint.
  const Ball fl = ball_floor(interval(1.2, 3.7, 53));
  EXPECT_EQ(mpfr_cmp_ui(fl.mid.get(), 2), 0);
  EXPECT_GT(mpfr_cmp_ui(fl.rad.get(), 1), 0);
  EXPECT_LT(mpfr_get_d(fl.rad.get(), MPFR_RNDN), 1 + 1e-14);
}

TEST(BallFunctions, PowersWithBallExponents) {
  // For bases above 1 and positive exponents the extremes are at the corners, 2^1 = 2 and 3^2 = 9.
  // The two further checks keep the enclosure within about 0.01 of them.
  const Ball r = ball_pow(interval(2, 3, 53), interval(1, 2, 53));
  EXPECT_LE(lower_d(r), 2);
  EXPECT_GE(upper_d(r), 9);
  EXPECT_GT(lower_d(r), 1.99);
  EXPECT_LT(upper_d(r), 9.01);
  // An exact whole exponent has to give the very same ball as ball_powi, bit for bit, and so works
  // for negative bases. With the exponent 0.5 a negative base has no real power, and the answer is
  // the whole line.
  const Ball c = ball_pow(interval(-2, -1, 53), exact(3, 53));
  const Ball d = ball_powi(interval(-2, -1, 53), 3);
  EXPECT_TRUE(mpfr_equal_p(c.mid.get(), d.mid.get()) && mpfr_equal_p(c.rad.get(), d.rad.get()));
  EXPECT_TRUE(ball_pow(interval(-2, -1, 53), exact(0.5, 53)).is_nonfinite());
  const Ball z = ball_pow(interval(0, 1, 53), interval(0, 2, 53));  // 0^0 = 1 is a corner
  EXPECT_LE(lower_d(z), 0);
  EXPECT_GE(upper_d(z), 1);
}

TEST(BallFunctions, GammaAndDigamma) {
  const auto g = ball_gamma(interval(1, 2, 53));
  ASSERT_TRUE(g.has_value());
  // The tangent bounds are 1 - gamma = 0.4228 at 2 and 1 - (1 - gamma) = 0.5772 at 1.
  EXPECT_LT(lower_d(*g), 0.5772156649015329);
  // Gamma is convex here, so each tangent lies below it, and the larger of the two bounds may be
  // used: 0.5772 instead of 0.4228. The true minimum is 0.8856, near 1.46, so this enclosure is
  // valid but deliberately not expected to be tight at the bottom.
  EXPECT_GT(lower_d(*g), 0.5772);
  EXPECT_GE(upper_d(*g), 1);
  EXPECT_LT(upper_d(*g), 1.0001);
  // Gamma and digamma have poles at 0, -1, -2 and so on, and a ball that holds one is refused.
  // [-2.9, -2.1] lies strictly between two poles and is accepted for digamma, while [-3.5, -2.5]
  // contains -3.
  EXPECT_FALSE(ball_gamma(interval(-1, 2, 53)));
  EXPECT_FALSE(ball_digamma(interval(-0.5, 0.5, 53)));
  EXPECT_TRUE(ball_digamma(interval(0.5, 0.9, 53)).has_value());
  EXPECT_TRUE(ball_digamma(interval(-2.9, -2.1, 53)).has_value());
  EXPECT_FALSE(ball_digamma(interval(-3.5, -2.5, 53)));
}

// W is checked by its defining equation: W e^W increases on [-1, inf), so t lies between
// lo e^lo and hi e^hi when [lo, hi] encloses W(t).
::testing::AssertionResult encloses_lambert(mpfr_srcptr lo, mpfr_srcptr hi, mpfr_srcptr t) {
  // Four times the longer operand plus 64 bits, that is 320 bits for operands of 64. The lower
  // bound is also required to be at least -1, because x * e^x falls to the left of -1 and
  // bracketing t there would say nothing about W.
  const mpfr_prec_t w = 4 * std::max(mpfr_get_prec(lo), mpfr_get_prec(t)) + 64;
  Ref a(w), b(w);
  mpfr_exp(a, lo, MPFR_RNDU);
  mpfr_mul(a, a, lo, mpfr_sgn(lo) < 0 ? MPFR_RNDD : MPFR_RNDU);
  mpfr_exp(b, hi, MPFR_RNDD);
  mpfr_mul(b, b, hi, mpfr_sgn(hi) < 0 ? MPFR_RNDU : MPFR_RNDD);
  // lo e^lo <= t <= hi e^hi with the ends rounded so as not to help the claim.
  if (mpfr_lessequal_p(a, t) && mpfr_lessequal_p(t, b) && mpfr_cmp_si(lo, -1) >= 0)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "W bounds [" << mpfr_get_d(lo, MPFR_RNDN) << ", "
                                       << mpfr_get_d(hi, MPFR_RNDN) << "] miss t = " << mpfr_get_d(t, MPFR_RNDN);
}

TEST(BallFunctions, LambertW) {
  // -0.36787944 lies just above -1/e = -0.367879441, where W has a vertical tangent and a tiny
  // change in t moves the result a lot. 1e300 tests the other extreme, close to the largest
  // doubles.
  for (double t : {0.0, 1.0, -0.3, -0.36787944, 5.0, 1e10, 1e300}) {
    const BigFloat tv = big(t);
    const auto e = lambert_w_enclosure_at(tv.get(), 64);
    ASSERT_TRUE(e.has_value()) << t;
    EXPECT_TRUE(encloses_lambert(e->first.get(), e->second.get(), tv.get())) << t;
  }
  const BigFloat zero = big(0);
  const auto z = lambert_w_enclosure_at(zero.get(), 64);
  // W(0) is 0, and the lower bound has to be within 2^-100 of it although only 64 bits were asked
  // for, so the enclosure is much narrower than the requested precision.
  EXPECT_LE(std::fabs(mpfr_get_d(z->first.get(), MPFR_RNDN)), std::ldexp(1.0, -100));
  const auto one = lambert_w_enclosure_at(big(1).get(), 64);
  EXPECT_LE(mpfr_get_d(one->first.get(), MPFR_RNDN), 0.5671432904097839);
  EXPECT_GE(mpfr_get_d(one->second.get(), MPFR_RNDN), 0.5671432904097838);
  // -0.5 is below -1/e, where W has no real value. The ball version further down refuses a ball
  // that reaches below that point, which both the whole line and [-1, 1] do.
  EXPECT_FALSE(lambert_w_enclosure_at(big(-0.5).get(), 64));
  // 10^400 is beyond the doubles.
  Ref huge(64);
  // The argument cannot be turned into a finite double, so a method that starts from a double
  // estimate of t has to take another route here.
  mpfr_set_str(huge, "1e400", 10, MPFR_RNDN);
  const auto h = lambert_w_enclosure_at(huge, 64);
  ASSERT_TRUE(h.has_value());
  EXPECT_TRUE(encloses_lambert(h->first.get(), h->second.get(), huge));

  EXPECT_FALSE(ball_lambert_w(Ball::whole_line(53)));
  EXPECT_FALSE(ball_lambert_w(interval(-1, 1, 53)));
  const auto w = ball_lambert_w(interval(0.5, 3, 64));
  ASSERT_TRUE(w.has_value());
  // W increases, so the ball over [0.5, 3] has to bracket each sample by the defining equation,
  // the two ends included.
  for (double t : samples(0.5, 3)) {
    const BigFloat tv = big(t);
    EXPECT_TRUE(encloses_lambert(ball_lower(*w).get(), ball_upper(*w).get(), tv.get()));
  }
}

TEST(BallFunctions, DilogPoints) {
  const BigFloat one = big(1);
  const auto at_one = dilog_ball_at(one.get(), 64);
  ASSERT_TRUE(at_one.has_value());
  Ref pi2(300);  // Li2(1) = pi^2 / 6
  mpfr_const_pi(pi2, MPFR_RNDN);
  mpfr_sqr(pi2, pi2, MPFR_RNDN);
  mpfr_div_ui(pi2, pi2, 6, MPFR_RNDN);
  EXPECT_TRUE(encloses(*at_one, pi2, pi2));
  Ref above(200);
  mpfr_set_ui(above, 1, MPFR_RNDN);
  mpfr_nextabove(above);  // with 200 bits this is 1 + 2^-199
  // One unit above 1 is enough to be refused, since Li2 is no longer real there. The comparison
  // must use the 200-bit argument as it is: rounded to the 64 bits of the result first, it would
  // become 1 and be accepted.
  EXPECT_FALSE(dilog_ball_at(above, 64));
  EXPECT_FALSE(ball_dilog(interval(0.5, 1.5, 53)));
}

// S(t) and C(t) (normalised) summed in MPFR at high precision from their power series.
void fresnel_reference(double t, mpfr_ptr s, mpfr_ptr c) {
  // The working precision is taken from s, so the caller has to give s and c the same size. The
  // Ref z is scratch space and holds in turn pi/2, a power of t and a factorial.
  const mpfr_prec_t w = mpfr_get_prec(s);
  Ref z(w), term(w), x(w), pi(w);
  mpfr_const_pi(pi, MPFR_RNDN);
  mpfr_set_d(x, t, MPFR_RNDN);
  mpfr_set_zero(s, 1);
  mpfr_set_zero(c, 1);
  // S = sum (-1)^n (pi/2)^(2n+1) t^(4n+3) / ((2n+1)! (4n+3)), C = sum (-1)^n (pi/2)^(2n) t^(4n+1) / ((2n)! (4n+1))
  for (unsigned long k = 0; k < 200; ++k) {  // k-th term of sum (pi/2)^k t^(2k+1) i^k / (k! (2k+1))
    mpfr_div_2ui(z, pi, 1, MPFR_RNDN);
    mpfr_pow_ui(term, z, k, MPFR_RNDN);
    mpfr_pow_ui(z, x, 2 * k + 1, MPFR_RNDN);
    mpfr_mul(term, term, z, MPFR_RNDN);
    mpfr_fac_ui(z, k, MPFR_RNDN);
    mpfr_div(term, term, z, MPFR_RNDN);
    mpfr_div_ui(term, term, 2 * k + 1, MPFR_RNDN);
    // The factor i^k runs through 1, i, -1, -i, so the terms with k = 2 and 3 modulo 4 are
    // negative. Even k are real and go to C, odd k are imaginary and go to S. At t = 2.5 the terms
    // behave like 9.82^k / k!, which is about 1e-176 at k = 200 and far below the last place at
    // 400 bits.
    if (k % 4 == 2 || k % 4 == 3) mpfr_neg(term, term, MPFR_RNDN);
    (k % 2 == 0 ? mpfr_add(c, c, term, MPFR_RNDN) : mpfr_add(s, s, term, MPFR_RNDN));
  }
}

TEST(BallFunctions, FresnelIntegrals) {
  for (double t : {0.0, 0.3, 1.0, -1.7, 2.5}) {
    Ref s(400), c(400);
    fresnel_reference(t, s, c);
    const Ball x = ball_from_f64_pair(t, 1e-12, 64);
    // The flag selects the integral: true gives S and false gives C, as the two references show.
    const auto bs = ball_paired_special(x, true);
    const auto bc = ball_paired_special(x, false);
    ASSERT_TRUE(bs && bc) << t;
    EXPECT_TRUE(encloses(*bs, s, s)) << t;
    EXPECT_TRUE(encloses(*bc, c, c)) << t;
    // The derivatives of S and C are the sine and cosine of pi t^2 / 2 and never exceed 1 in size.
    // The input radius may therefore be carried over as it is and enlarged for rounding, which
    // puts the result between 1e-12 and 1e-11.
    EXPECT_GE(mpfr_cmp(bs->rad.get(), x.rad.get()), 0);
    EXPECT_LT(mpfr_get_d(bs->rad.get(), MPFR_RNDN), 1e-11);
  }
  // The midpoint of the whole line is 0, where S is defined; the radius stays infinite.
  EXPECT_TRUE(ball_paired_special(Ball::whole_line(53), true)->is_nonfinite());
  // A NaN midpoint offers no point at which to evaluate, so there is no value, in contrast to the
  // unbounded ball above, whose midpoint is a proper number.
  const Ball nan_mid(BigFloat::from_f64(53, kNaN), big(1, 53), 53);
  EXPECT_FALSE(ball_paired_special(nan_mid, true));
}

TEST(BallFunctions, BesselJAndConstants) {
  const BigFloat x = big(2.5);
  // The result holds J_0 to J_3 at 2.5 in the order of their index, and each is compared with
  // MPFR's own Bessel function rounded down and up.
  const auto js = bessel_j_balls(x.get(), 100, 0, 0, 0, 4);
  ASSERT_EQ(js.size(), 4u);
  for (long n = 0; n < 4; ++n) {
    Ref lo(400), hi(400);
    mpfr_jn(lo, n, x.get(), MPFR_RNDD);
    mpfr_jn(hi, n, x.get(), MPFR_RNDU);
    EXPECT_TRUE(encloses(js[static_cast<std::size_t>(n)], lo, hi)) << n;
  }
  // The constant 2/sqrt(pi) = 1.128 is the steepest slope of erf, at 0. Used as a bound it must
  // not lie below the true value, so it is checked to be at least that and at most 1e-15 above.
  const BigFloat c = two_over_sqrt_pi_upper(53);
  Ref truth(300);
  mpfr_const_pi(truth, MPFR_RNDN);
  mpfr_sqrt(truth, truth, MPFR_RNDN);
  mpfr_ui_div(truth, 2, truth, MPFR_RNDN);
  EXPECT_GE(mpfr_cmp(c.get(), truth), 0);
  EXPECT_LT(mpfr_get_d(c.get(), MPFR_RNDN) - mpfr_get_d(truth, MPFR_RNDN), 1e-15);
  Ref pi(300);
  mpfr_const_pi(pi, MPFR_RNDN);
  EXPECT_TRUE(encloses(ball_pi(53), pi, pi));
}

// ---------------------------------------------------------------- eval_ball

namespace evaluation {

using test_support::ExprBuilder;

// A stand-in for the primitive registry: "sin" and a two-argument "g" (the sum).
std::optional<Ball> test_functions(std::string_view name, std::span<const Ball> args) {
  // A name counts only together with its number of arguments. Anything else returns no value,
  // which is how the evaluator learns that a function cannot be enclosed.
  if (name == "sin" && args.size() == 1) return ball_sin(args[0]);
  if (name == "g" && args.size() == 2) return ball_add(args[0], args[1]);
  return std::nullopt;
}

struct BallEval : ::testing::Test {
  // The order of the members matters: x is a symbol in the pool of b, so b has to be built first.
  // The environment starts without bindings and works at 53 bits; tests that need a value for x
  // bind it themselves.
  ExprBuilder b;
  ExprId x = b.sym("x");
  BallEnv env = ball_env_new(53);
  // The hook is process-wide: the one in force before (the primitive registry's, when an earlier
  // test installed it) is put back, so that tests run after these still enclose functions.
  BallFunctionHook saved_hook = nullptr;
  void SetUp() override {
    saved_hook = ball_function_hook();
    set_ball_function_hook(test_functions);
  }
  // Runs even when an assertion has ended the test early, and also undoes the null hook that one
  // of the tests sets on purpose.
  void TearDown() override { set_ball_function_hook(saved_hook); }
  std::optional<Ball> eval(ExprId id) { return eval_ball(env, id, b.pool); }
};

TEST_F(BallEval, LeavesAndArithmetic) {
  // Both summands are exact, yet the sum has a positive radius, because the evaluator uses ball
  // addition with its rounding allowance.
  ball_env_bind(env, x, exact(2, 53));
  const auto s = eval(b.sum({x, b.num(1)}));
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(mpfr_cmp_ui(s->mid.get(), 3), 0);
  EXPECT_GT(mpfr_sgn(s->rad.get()), 0);

  // 1/3 is rounded at the environment's precision with one unit in the last place.
  const auto third = eval(b.rat(1, 3));
  Ref t(300);
  mpfr_set_ui(t, 1, MPFR_RNDN);
  mpfr_div_ui(t, t, 3, MPFR_RNDN);
  EXPECT_TRUE(encloses(*third, t, t));
  EXPECT_FALSE(ball_is_exact(*third));
  EXPECT_TRUE(ball_is_exact(*eval(b.num(7))));
  // An integer beyond 53 bits.
  const ExprId big_int = integer_to_expr(b.pool, *BigInt::parse_decimal("123456789012345678901234567890"));
  // The number needs 97 bits, so at 53 bits it has to be rounded and given a radius that covers
  // the loss. At 300 bits the reference holds it exactly.
  Ref v(300);
  mpfr_set_str(v, "123456789012345678901234567890", 10, MPFR_RNDN);
  EXPECT_TRUE(encloses(*eval(big_int), v, v));

  // An infinite float does not become a point at infinity. It is evaluated to the whole line, so
  // even its lower bound is minus infinity.
  const auto inf = eval(b.flt(kInf));
  ASSERT_TRUE(inf.has_value());
  EXPECT_TRUE(ball_lower(*inf).is_inf() && ball_upper(*inf).is_inf());
  EXPECT_LT(lower_d(*inf), 0);
}

TEST_F(BallEval, SymbolsAndPi) {
  Ref pi(300);
  mpfr_const_pi(pi, MPFR_RNDN);
  // Without a binding the symbol pi is evaluated as the constant, at the precision of the
  // environment. A binding takes priority, as the value 3 shows. Names that are neither bound nor
  // known, such as e and the unbound x, make the whole expression fail.
  const ExprId pi_sym = b.sym("pi");
  const auto p = eval(pi_sym);
  ASSERT_TRUE(p.has_value());
  EXPECT_TRUE(encloses(*p, pi, pi));
  EXPECT_EQ(p->prec, 53u);
  ball_env_bind(env, pi_sym, exact(3, 200));
  EXPECT_EQ(mpfr_cmp_ui(eval(pi_sym)->mid.get(), 3), 0);
  EXPECT_EQ(eval(pi_sym)->prec, 200u);  // bound balls keep their precision
  EXPECT_FALSE(eval(b.sym("e")).has_value());
  EXPECT_FALSE(eval(b.sum({x, b.num(1)})).has_value());
}

TEST_F(BallEval, PowersFunctionsAndUnsupportedNodes) {
  ball_env_bind(env, x, interval(-1, 1, 53));
  // Both powers are outside their domain for part of [-1, 1], the first at 0 and the second below
  // 0. They still yield a value, the whole line. The exponent 2^70, which does not fit in 64 bits,
  // yields none.
  EXPECT_TRUE(eval(b.pw(x, b.num(-1)))->is_nonfinite());
  EXPECT_TRUE(eval(b.pw(x, b.rat(1, 2)))->is_nonfinite());
  const ExprId two_70 = integer_to_expr(b.pool, *BigInt::parse_decimal("1180591620717411303424"));
  EXPECT_FALSE(eval(b.pw(x, two_70)).has_value());

  EXPECT_FALSE(eval(b.fn("f", {})).has_value());
  EXPECT_FALSE(eval(b.fn("nosuch", {x})).has_value());
  const auto s = eval(b.fn("sin", {b.num(1)}));
  ASSERT_TRUE(s.has_value());
  Ref one(53, 1.0);
  EXPECT_TRUE(encloses_value(*s, mpfr_sin, one, 300));
  // With no hook installed, the same sin(1) that just succeeded has no value: the evaluator knows
  // no functions of its own. TearDown puts the earlier hook back.
  set_ball_function_hook(nullptr);
  EXPECT_FALSE(eval(b.fn("sin", {b.num(1)})).has_value());

  EXPECT_FALSE(eval(b.pool.intern(node::BigO{x})).has_value());
  EXPECT_FALSE(eval(b.pool.intern(node::Forall{x, b.pred(PredicateKind::Gt, {x, b.num(0)})})).has_value());
}

TEST_F(BallEval, PiecewiseAndPredicates) {
  // With x in [-1, 1] the three conditions below cover the possible answers: x > 0 holds for a
  // part of the ball only, x < 2 for all of it and x > 5 for none of it.
  ball_env_bind(env, x, interval(-1, 1, 53));
  const ExprId y = b.sym("y");
  const ExprId undecided = b.pred(PredicateKind::Gt, {x, b.num(0)});
  const ExprId certain = b.pred(PredicateKind::Lt, {x, b.num(2)});
  const ExprId no = b.pred(PredicateKind::Gt, {x, b.num(5)});
  // The first condition is undecided, so either branch could be the right one. The evaluation
  // stops without a value even though the second condition certainly holds, as picking that branch
  // would be wrong for positive x.
  EXPECT_FALSE(eval(b.piecewise({{undecided, b.num(1)}, {certain, b.num(2)}}, b.num(3))).has_value());
  // The branch behind a false condition is not needed: y is unbound and could not be evaluated,
  // yet the result is the 2 of the next branch. With no true condition left, the default 3 is
  // used.
  EXPECT_EQ(mpfr_cmp_ui(eval(b.piecewise({{no, y}, {certain, b.num(2)}}, b.num(3)))->mid.get(), 2), 0);
  EXPECT_EQ(mpfr_cmp_ui(eval(b.piecewise({{no, y}}, b.num(3)))->mid.get(), 3), 0);
  // A decided predicate is itself a number: an exact ball, which is 0 when the predicate is false.
  // An undecided one has no value.
  EXPECT_TRUE(ball_is_exact(*eval(certain)));
  EXPECT_TRUE(eval(no)->mid.is_zero());
  EXPECT_FALSE(eval(undecided).has_value());

  struct Case {
    PredicateKind kind;
    ExprId a, c;
    Verdict expect;
  };
  const ExprId one = b.num(1), two = b.num(2);
  // Equality can be proved only for exact balls, such as 1 and 1. The same x on both sides remains
  // undecided, since the two enclosures are compared as independent ranges, and 1/3 against 1/3
  // fails for the same reason, as its ball has a radius. An unbound y leaves the comparison open
  // too.
  const std::vector<Case> cases = {
      {PredicateKind::Lt, one, two, Verdict::True},     {PredicateKind::Lt, two, one, Verdict::False},
      {PredicateKind::Le, one, one, Verdict::True},     {PredicateKind::Ge, one, one, Verdict::True},
      {PredicateKind::Gt, one, one, Verdict::False},    {PredicateKind::Eq, one, one, Verdict::True},
      {PredicateKind::Ne, one, one, Verdict::False},    {PredicateKind::Eq, one, two, Verdict::False},
      {PredicateKind::Eq, x, x, Verdict::Undecided},    {PredicateKind::Lt, x, one, Verdict::Undecided},
      {PredicateKind::Lt, y, one, Verdict::Undecided},  {PredicateKind::Ne, b.rat(1, 3), b.rat(1, 3), Verdict::Undecided},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ball_eval_predicate(env, b.pred(c.kind, {c.a, c.c}), b.pool), c.expect) << static_cast<int>(c.kind);
  EXPECT_EQ(ball_eval_predicate(env, b.pred(PredicateKind::Gt, {one}), b.pool), Verdict::Undecided);
  // Operands are taken from left to right and the first undecided one settles the answer, so this
  // conjunction is undecided while the same operands in the other order give False. Swapping
  // operands can therefore change a verdict from open to decided, but the two never contradict
  // each other.
  EXPECT_EQ(ball_eval_predicate(env, b.pred(PredicateKind::And, {undecided, no}), b.pool), Verdict::Undecided);
  EXPECT_EQ(ball_eval_predicate(env, b.pred(PredicateKind::And, {no, undecided}), b.pool), Verdict::False);
  EXPECT_EQ(ball_eval_predicate(env, b.pred(PredicateKind::Or, {certain, undecided}), b.pool), Verdict::True);
  // Empty lists follow the usual convention: a disjunction of nothing is False and a conjunction
  // of nothing is True.
  EXPECT_EQ(ball_eval_predicate(env, b.pred(PredicateKind::Or, {}), b.pool), Verdict::False);
  EXPECT_EQ(ball_eval_predicate(env, b.pred(PredicateKind::And, {}), b.pool), Verdict::True);
  EXPECT_EQ(ball_eval_predicate(env, b.pred(PredicateKind::Not, {no}), b.pool), Verdict::True);
  EXPECT_EQ(ball_eval_predicate(env, one, b.pool), Verdict::Undecided);
}

// A chain of 300 levels, level k = g(level k-1, level k-1), has 2^300 paths but 301 nodes.
TEST_F(BallEval, SharedSubexpressionsAreEvaluatedOnce) {
  ball_env_bind(env, x, exact(1, 53));
  ExprId e = x;
  for (int k = 0; k < 300; ++k) e = b.fn("g", {e, e});
  const auto r = eval(e);
  ASSERT_TRUE(r.has_value());
  // Each level adds a ball to itself, which doubles the midpoint. Doubling is exact in binary, so
  // 300 levels starting from 1 give exactly 2^300, however much the radius has grown.
  EXPECT_EQ(mpfr_cmp_ui_2exp(r->mid.get(), 1, 300), 0);
}

TEST_F(BallEval, BudgetStopsAreParked) {
  ExprId e = x;
  ball_env_bind(env, x, exact(1, 53));
  for (int k = 0; k < 300; ++k) e = b.fn("g", {e, b.num(k)});
  // Discards an error that an earlier test may have left behind; otherwise it could be mistaken
  // for the one expected below.
  take_pending_budget_error();
  budget_push(Budget{.max_steps = 50});
  const auto r = eval(e);
  // The budget is popped before the first assertion, because a failing ASSERT leaves the test at
  // once and the limit of 50 steps would then stay in force for later tests.
  budget_pop();
  EXPECT_FALSE(r.has_value());
  // A missing value says nothing about its cause, since unsupported nodes give the same answer.
  // The parked error tells the two apart, and taking it also clears it.
  const auto parked = take_pending_budget_error();
  ASSERT_TRUE(parked.has_value());
  EXPECT_EQ(parked->code(), "E-BUDGET-002");
}

TEST_F(BallEval, MidpointsAtPoints) {
  // The pool belongs to the fixture, so the shared pointer gets a deleter that does nothing. The
  // context must then not outlive the fixture.
  BallPointCtx ctx{ball_env_new(64), std::shared_ptr<const ExprPool>(&b.pool, [](const ExprPool*) {}), x,
                   b.pw(x, b.num(3))};
  Ref at(64, 1.5);
  const auto v = ball_eval_mid_at(ctx, at);
  ASSERT_TRUE(v.has_value());
  EXPECT_NEAR(mpfr_get_d(v->get(), MPFR_RNDN), 3.375, 1e-15);
  // 2^(2^31) leaves MPFR's exponent range: the whole line, so no midpoint.
  ctx.expr = b.pw(x, b.num(std::int64_t{1} << 31));
  Ref two(64, 2.0);
  EXPECT_FALSE(ball_eval_mid_at(ctx, two).has_value());

  ctx.expr = b.pw(x, b.num(2));
  // The context is moved into the integrand, so it has to be the last use of ctx; the expression
  // x^2 is set on the line before for that reason.
  MappedIntegrand f{true, 64, big(1.0), std::move(ctx)};
  const auto m = mapped_integrand_minus(f, 0.0);  // q = e^0 = 1, point 1 - 1 = 0
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(mpfr_cmp_ui(m->get(), 0), 0);
  const auto p = mapped_integrand_plus(f, 0.0);  // point 2, |4| * 1
  EXPECT_NEAR(mpfr_get_d(p->get(), MPFR_RNDN), 4.0, 1e-15);
}

}  // namespace evaluation

// ---------------------------------------------------------------- the FLINT complex-ball backend

namespace backend {

CBall cb(double re, double im, std::uint32_t p = 128) { return CBall::from_f64(p, re, im); }

// The CBall certainly contains the exact value re + i im given at high precision.
bool holds(const CBall& z, mpfr_srcptr re, mpfr_srcptr im) { return encloses(z.re, re, re) && encloses(z.im, im, im); }

TEST(ThetaErrorText, CodesAndMessages) {
  struct Case {
    ThetaError error;
    std::string_view code;
    std::string text;
  };
  // Codes and texts are compared word for word, so rewording a message means changing it here too.
  // AccuracyNotReached appears twice because its text depends on the optional accuracy: with a
  // number it reports the bits reached, without one it speaks of an infinite radius.
  const std::vector<Case> cases = {
      {ThetaError::BackendUnavailable{"acb_theta"}, "E-THETA-001",
       "this build's FLINT does not provide the `acb_theta` layer; theta and modular functions need FLINT >= 3.1 "
       "(>= 3.4 for acb_theta)"},
      {ThetaError::BallAbiMismatch{"FLINT's acb_struct is 80 bytes, this build assumes 96"}, "E-THETA-002",
       "FLINT ball ABI mismatch: FLINT's acb_struct is 80 bytes, this build assumes 96"},
      {ThetaError::PrecisionOutOfRange{1, 1048576}, "E-THETA-003", "working precision 1 is outside 2..=1048576 bits"},
      {ThetaError::GenusOutOfRange{7, 6}, "E-THETA-004",
       "genus 7 is outside 1..=6; theta returns 4^g values, so the output alone is exponential in the genus"},
      {ThetaError::DimensionMismatch{"root of unity order", 1, 0}, "E-THETA-005",
       "root of unity order needs 1 entries but 0 were given"},
      {ThetaError::NotSymmetric{0, 1}, "E-THETA-006",
       "the period matrix is not symmetric: entry (0, 1) and (1, 0) are different balls"},
      {ThetaError::NotInSiegelSpace{2, 85}, "E-THETA-007",
       "the imaginary part of this genus-2 period matrix could not be proved positive definite at 85 bits, so it "
       "is not certainly in the Siegel upper half-space"},
      {ThetaError::CharacteristicOutOfRange{16, 2}, "E-THETA-008", "theta characteristic 16 is outside 0..4^2"},
      {ThetaError::NotInUpperHalfPlane{"j_invariant"}, "E-THETA-009",
       "j_invariant needs tau with a certainly positive imaginary part"},
      {ThetaError::AccuracyNotReached{"value", -3, 53, 256}, "E-THETA-010",
       "value reached -3 bits of relative accuracy at a working precision of 256 bits, short of the 53 asked for"},
      {ThetaError::AccuracyNotReached{"riemann_theta", std::nullopt, 53, 1104}, "E-THETA-010",
       "riemann_theta came back with an infinite radius at a working precision of 1104 bits, short of the 53 bits "
       "asked for"},
      {ThetaError::Unbounded{"value"}, "E-THETA-011",
       "value could not be bounded at all: the result has an infinite radius"},
      {ThetaError::ExponentOutOfRange{"midpoint or radius"}, "E-THETA-012",
       "the midpoint or radius has an exponent outside the range that can be moved between FLINT and MPFR without "
       "rounding"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.code(), c.code);
    EXPECT_EQ(c.error.message(), c.text);
    EXPECT_TRUE(c.error.remediation().has_value()) << c.code;
  }
  EXPECT_EQ(*ThetaError(ThetaError::PrecisionOutOfRange{1, 1048576}).remediation(),
            "ask for a working precision between 2 and 1048576 bits");
}

TEST(AcbBackend, PrecisionRangeAndPi) {
  // The permitted range is 2 to 1048576 = 2^20, ends included. It is tested just outside on both
  // sides, and further down at 2 and 1048576 themselves.
  EXPECT_EQ(ball_pi_flint(1).error(), ThetaError(ThetaError::PrecisionOutOfRange{1, 1048576}));
  EXPECT_EQ(ball_pi_flint(1048577).error(), ThetaError(ThetaError::PrecisionOutOfRange{1048577, 1048576}));
  Ref pi(400);
  mpfr_const_pi(pi, MPFR_RNDN);
  for (std::uint32_t p : {2u, 53u, 300u}) {
    const auto b = ball_pi_flint(p);
    ASSERT_TRUE(b.has_value());
    EXPECT_TRUE(encloses(*b, pi, pi)) << p;
    EXPECT_EQ(b->prec, p);
  }
  const auto z = cball_pi(256);
  ASSERT_TRUE(z.has_value());
  // Pi as a complex ball has an imaginary part that is exactly 0, not just a small ball around 0.
  EXPECT_TRUE(z->im.rad.is_zero() && z->im.mid.is_zero());
  for (std::uint32_t p : {1u, 1048577u})
    EXPECT_EQ(cball_flint_exp(cb(1, 0), p).error().code(), "E-THETA-003");
  EXPECT_TRUE(cball_flint_exp(cb(1, 0), 2).has_value());
  EXPECT_TRUE(cball_flint_neg(cb(1, 0), 1048576).has_value());
}

TEST(AcbBackend, ArithmeticAgainstMpfr) {
  // exp(1 + 2i) = e (cos 2 + i sin 2); log(-1) = i pi; sqrt(-4) = 2i; (1 + 2i)/(3 + 4i) = (11 + 2i)/25.
  const std::uint32_t p = 200;
  Ref re(600), im(600), t(600);
  mpfr_set_ui(t, 1, MPFR_RNDN);
  mpfr_exp(t, t, MPFR_RNDN);
  mpfr_set_ui(re, 2, MPFR_RNDN);
  // re serves as the argument 2 and then receives the cosine. MPFR allows an input to be
  // overwritten by an output, as long as the two outputs are different variables. The sine comes
  // first in the argument list.
  mpfr_sin_cos(im, re, re, MPFR_RNDN);
  mpfr_mul(re, re, t, MPFR_RNDN);
  mpfr_mul(im, im, t, MPFR_RNDN);
  EXPECT_TRUE(holds(*cball_flint_exp(cb(1, 2, p), p), re, im));
  mpfr_set_zero(re, 1);
  mpfr_const_pi(im, MPFR_RNDN);
  EXPECT_TRUE(holds(*cball_flint_log(cb(-1, 0, p), p), re, im));
  mpfr_set_ui(im, 2, MPFR_RNDN);
  EXPECT_TRUE(holds(*cball_flint_sqrt(cb(-4, 0, p), p), re, im));
  mpfr_set_ui(re, 11, MPFR_RNDN);
  mpfr_div_ui(re, re, 25, MPFR_RNDN);
  mpfr_set_ui(im, 2, MPFR_RNDN);
  mpfr_div_ui(im, im, 25, MPFR_RNDN);
  EXPECT_TRUE(holds(*cball_flint_div(cb(1, 2, p), cb(3, 4, p), p), re, im));
  EXPECT_TRUE(cball_flint_mul(cb(1, 2), cb(3, 4), 128)->contains(-5, 10));
  EXPECT_TRUE(cball_flint_sub(cb(1, 2), cb(3, 4), 128)->contains(-2, -2));
  EXPECT_TRUE(cball_flint_add(cb(1, 2), cb(3, 4), 128)->contains(4, 6));
  EXPECT_TRUE(cball_flint_conj(cb(1, 2), 128)->contains(1, -2));
  EXPECT_TRUE(cball_flint_neg(cb(1, 2), 128)->contains(-1, -2));

  // Non-finite inputs are indeterminate and come back as the whole line.
  const CBall inf{Ball(big(1, 53), BigFloat::from_f64(53, kInf), 53), exact(0, 53)};
  const auto e = cball_flint_exp(inf, 64);
  ASSERT_TRUE(e.has_value());
  // The imaginary part of the input was exact, but exp mixes the two parts, so both come back as
  // the whole line in normal form with midpoint 0.
  EXPECT_TRUE(e->re.mid.is_zero() && e->re.rad.is_inf() && e->im.mid.is_zero() && e->im.rad.is_inf());

  // A midpoint whose exponent exceeds 2^28 does not move into FLINT.
  CBall huge = cb(1, 0, 64);
  mpfr_set_ui_2exp(huge.re.mid.get(), 1, (1L << 28) + 100, MPFR_RNDN);
  EXPECT_EQ(cball_flint_exp(huge, 64).error(), ThetaError(ThetaError::ExponentOutOfRange{"midpoint or radius"}));
}

TEST(AcbBackend, RootsOfUnity) {
  EXPECT_EQ(cball_root_of_unity(0, 64).error(), ThetaError(ThetaError::DimensionMismatch{"root of unity order", 1, 0}));
  EXPECT_EQ(cball_root_of_unity(0, 1).error().code(), "E-THETA-003");  // the precision is tested first
  EXPECT_TRUE(cball_root_of_unity(1, 64)->contains(1, 0));
  // The value is exp(2 pi i / n), so n = 4 gives i. The result carries 32 bits more than
  // requested, 64 + 32 = 96, and the next check shows the cap: 1048570 + 32 would exceed the limit
  // and becomes 1048576.
  const auto i = cball_root_of_unity(4, 64);
  EXPECT_TRUE(i->contains(0, 1));
  EXPECT_EQ(i->re.prec, 96u);
  EXPECT_EQ(cball_root_of_unity(3, 1048570)->re.prec, 1048576u);
  // The 7th root to the 7th power is 1.
  const auto w = cball_root_of_unity(7, 100);
  EXPECT_TRUE(cball_pow_u(*w, 7)->contains(1, 0));
}

TEST(AcbBackend, ConversionsAreExact) {
  Ref v(300);
  mpfr_const_pi(v, MPFR_RNDN);
  Ball b(BigFloat(300), big(0.25, 53), 300);
  mpfr_set(b.mid.get(), v, MPFR_RNDN);
  AcbValue z;
  ASSERT_TRUE(ball_to_arb(acb_realref(z.get()), b));
  const auto back = arb_to_ball(acb_realref(z.get()), 300);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(mpfr_equal_p(back->mid.get(), v));
  // The midpoint survives both conversions unchanged. The radius goes into a format of about 30
  // bits and may only grow, so it must be at least 0.25 and less than 0.2500001.
  EXPECT_GE(mpfr_cmp_d(back->rad.get(), 0.25), 0);  // rounded up into FLINT's radius
  EXPECT_LT(mpfr_cmp_d(back->rad.get(), 0.2500001), 0);
  arf_t a;
  arf_init(a);
  Ref tiny(53);
  mpfr_set_ui_2exp(tiny, 1, -(1L << 29), MPFR_RNDN);
  // The exponent limit also applies to very small numbers and in both directions. 2^-(2^29) is
  // refused on the way into FLINT, and 3 * 2^-(2^29) on the way back, instead of being flushed to
  // 0.
  EXPECT_FALSE(mpfr_to_arf(a, tiny));
  arf_set_ui(a, 3);
  arf_mul_2exp_si(a, a, -(1L << 29));
  EXPECT_FALSE(arf_to_mpfr(a).has_value());
  arf_clear(a);
}

TEST(AcbBackend, HalfPlaneAndSiegelChecks) {
  EXPECT_TRUE(*check_upper_half_plane(cb(0, 1)));
  // The imaginary part may be negative, so the condition is not proved. The answer is then false,
  // not an error, and the outer dereference confirms that the check itself succeeded.
  const CBall reaching_zero{exact(0, 53), interval(-1, 1, 53)};
  EXPECT_FALSE(*check_upper_half_plane(reaching_zero));
  // Matrices are passed row by row. The imaginary parts here are [[2, 1], [1, 3]] with determinant
  // 5, which is positive definite. The second matrix, [[1, 2], [2, 1]], has a positive diagonal
  // but determinant -3, so looking at the diagonal alone would accept it wrongly.
  const std::vector<CBall> pd = {cb(0, 2), cb(0.5, 1), cb(0.5, 1), cb(0, 3)};
  EXPECT_TRUE(*check_siegel_upper_half_space(pd, 2, 64));
  const std::vector<CBall> indefinite = {cb(0, 1), cb(0, 2), cb(0, 2), cb(0, 1)};
  EXPECT_FALSE(*check_siegel_upper_half_space(indefinite, 2, 64));
}

TEST(AcbBackend, ModularAndEllipticValues) {
  const CBall tau = cb(0, 1, 128);
  // j(i) = 1728.
  EXPECT_TRUE(modular_function_acb(1, tau, 128)->contains(1728, 0));
  // G_6(i) = 0 (i^6 = -1 turns the lattice sum into its own negative), so g3 = 0 too.
  const auto g = eisenstein_series_acb(tau, 3, 128);
  // The list starts with G_4, so index 1 is G_6 and index 0 must stay clear of 0.
  ASSERT_EQ(g->size(), 3u);
  EXPECT_TRUE((*g)[1].contains_zero());
  EXPECT_FALSE((*g)[0].contains_zero());
  const auto inv = weierstrass_invariants_acb(tau, 128);
  EXPECT_TRUE((*inv)[1].contains_zero());
  // wp'^2 = 4 wp^3 - g2 wp - g3 at z = 0.3 + 0.1i.
  const CBall z = cb(0.3, 0.1, 128);
  // The first argument is the order of the derivative: 0 for wp and 1 for wp'.
  const CBall wp = *weierstrass_acb(0, z, tau, 128);
  const CBall dwp = *weierstrass_acb(1, z, tau, 128);
  // Builds 4 wp^3 - g2 wp - g3 one step at a time, with subtraction written as a product with the
  // exact ball -1. Each step widens the enclosure, so the final difference cannot be 0 exactly;
  // what the identity demands is that it contains 0.
  CBall rhs = cball_mul(cball_mul(cball_mul(cb(4, 0), wp), wp), wp);
  rhs = cball_add(rhs, cball_mul(cball_mul(cb(-1, 0), (*inv)[0]), wp));
  rhs = cball_add(rhs, cball_mul(cb(-1, 0), (*inv)[1]));
  const CBall diff = cball_add(cball_mul(dwp, dwp), cball_mul(cb(-1, 0), rhs));
  EXPECT_TRUE(diff.contains_zero());
  // e1 + e2 + e3 = 0.
  const auto e = weierstrass_roots_acb(tau, 128);
  EXPECT_TRUE(cball_add(cball_add((*e)[0], (*e)[1]), (*e)[2]).contains_zero());
  // theta_1(0) = 0 and theta_3(0, i) = 1 + 2 sum exp(-pi n^2), summed in MPFR.
  const auto th = jacobi_theta_acb(cb(0, 0), tau, 128);
  EXPECT_TRUE((*th)[0].contains_zero());
  Ref sum(400), t(400), zero(400);
  mpfr_set_ui(sum, 0, MPFR_RNDN);
  // The terms shrink so fast that eleven suffice: the first one left out is exp(-144 pi), about
  // 1e-196, while 400 bits resolve about 1e-120.
  for (long n = 1; n < 12; ++n) {
    mpfr_const_pi(t, MPFR_RNDN);
    mpfr_mul_si(t, t, -n * n, MPFR_RNDN);
    mpfr_exp(t, t, MPFR_RNDN);
    mpfr_add(sum, sum, t, MPFR_RNDN);
  }
  mpfr_mul_2ui(sum, sum, 1, MPFR_RNDN);
  mpfr_add_ui(sum, sum, 1, MPFR_RNDN);
  mpfr_set_zero(zero, 1);
  EXPECT_TRUE(holds((*th)[2], sum, zero));
  // eta(i)^24 = Delta(i).
  const auto eta = modular_function_acb(0, tau, 128);
  const auto delta = modular_function_acb(3, tau, 128);
  const CBall eta24 = *cball_pow_u(*eta, 24);
  // The two balls are computed along different paths and will not be identical. Both enclose the
  // same number, so they must have a point in common.
  EXPECT_TRUE(eta24.overlaps(*delta));
}

TEST(AcbBackend, GenusGTheta) {
  const std::vector<CBall> tau1 = {cb(0, 1)};
  const std::vector<CBall> z1 = {cb(0, 0)};
  // The arguments are z, the matrix row by row, the genus, whether squares are wanted, and the
  // precision. There are 4^g values, so 4 here and 16 for the genus-2 case below.
  const auto all1 = theta_all_acb(z1, tau1, 1, false, 128);
  ASSERT_EQ(all1->size(), 4u);
  // Genus 1 in characteristic order: theta_00 = theta_3, theta_01 = theta_4, theta_10 = theta_2,
  // theta_11 = theta_1; Jacobi's identity theta_3^4 = theta_2^4 + theta_4^4.
  const CBall t00 = *cball_pow_u((*all1)[0], 4), t01 = *cball_pow_u((*all1)[1], 4), t10 = *cball_pow_u((*all1)[2], 4);
  EXPECT_TRUE(cball_add(t00, cball_mul(cb(-1, 0), cball_add(t01, t10))).contains_zero());
  // theta_11 is an odd function of z, so it vanishes at z = 0, and its ball has to contain 0.
  EXPECT_TRUE((*all1)[3].contains_zero());
  const auto sq = theta_all_acb(z1, tau1, 1, true, 128);
  EXPECT_TRUE(cball_mul((*all1)[0], (*all1)[0]).overlaps((*sq)[0]));

  const std::vector<CBall> tau2 = {cb(0, 1), cb(0.25, 0), cb(0.25, 0), cb(0, 1.5)};
  const std::vector<CBall> z2 = {cb(0.1, 0), cb(0, 0.05)};
  const auto all2 = theta_all_acb(z2, tau2, 2, false, 128);
  ASSERT_EQ(all2->size(), 16u);
  // The sample takes the first and the last characteristic and two from the middle, 5 being 0101
  // and 8 being 1000 in binary. Computing a single value must agree with the entry at the same
  // index of the full list.
  for (std::uint64_t ab : {0u, 5u, 8u, 15u}) {
    const auto one = theta_one_acb(z2, tau2, 2, ab, 128);
    ASSERT_TRUE(one.has_value());
    EXPECT_TRUE(one->overlaps((*all2)[ab])) << ab;
  }

  // tau = 3 + i reduces to i by a translation; the transform is symplectic.
  const std::vector<CBall> shifted = {cb(3, 1)};
  const auto red = siegel_reduce_acb(shifted, 1, 128);
  ASSERT_TRUE(red.has_value());
  // The transform is a square matrix of size 2g, hence four integers for genus 1. In that size
  // being symplectic means determinant 1, which is computed below as ad - bc.
  ASSERT_EQ(red->matrix.size(), 4u);
  EXPECT_TRUE(red->transformed[0].contains(0, 1));
  const BigInt det = [&] {
    BigInt a, b;
    mpz_mul(a.get(), red->matrix[0].get(), red->matrix[3].get());
    mpz_mul(b.get(), red->matrix[1].get(), red->matrix[2].get());
    mpz_sub(a.get(), a.get(), b.get());
    return a;
  }();
  EXPECT_EQ(det, BigInt(1));
  EXPECT_TRUE(*siegel_is_reduced_acb(red->transformed, 1, -10, 128));
  // The real part 3 is outside the strip from -1/2 to 1/2 that a reduced tau must lie in, so the
  // unshifted matrix is rejected.
  EXPECT_FALSE(*siegel_is_reduced_acb(shifted, 1, -10, 128));
}

TEST(AcbBackend, ValueAsDoubles) {
  EXPECT_EQ(*cball_value_f64(cb(0.5, -2), "value", 53), std::make_pair(0.5, -2.0));
  // Around 0 the relative accuracy is the smallest integer, so even a request for 0 bits is not
  // met. An unbounded ball is reported by a different error, as the next check shows.
  EXPECT_EQ(cball_value_f64(CBall{ball_from_f64_pair(0, 1e-30, 64), exact(0, 64)}, "value", 0).error().code(),
            "E-THETA-010");
  EXPECT_EQ(cball_value_f64(CBall{Ball::whole_line(64), exact(0, 64)}, "value", 53).error(),
            ThetaError(ThetaError::Unbounded{"value"}));
}

}  // namespace backend

// ---------------------------------------------------------------- constant evaluation

namespace constants {

using test_support::ExprBuilder;

struct ConstantEval : ::testing::Test {
  // The reference pool is bound to the pool inside b, and the symbols are created from b, so b has
  // to remain the first member. No environment is involved here: x has no value in these tests and
  // serves as the open case.
  ExprBuilder b;
  ExprPool& pool = b.pool;
  ExprId x = b.sym("x"), pi = b.sym("pi");
  Verdict truth(PredicateKind k, IdList args) { return eval_predicate(k, args, pool); }
};

TEST_F(ConstantEval, ComparisonsOfNumbersAreExact) {
  const ExprId third = b.rat(1, 3), f = b.flt(0.3333), nan = b.flt(kNaN), one = b.num(1);
  struct Case {
    PredicateKind kind;
    ExprId a, c;
    Verdict expect;
  };
  // Numbers are compared by their exact values, so each of these rows is decided. NaN follows the
  // floating-point rule: it is unequal to itself and no ordering with it holds, which gives False
  // rather than Undecided.
  const std::vector<Case> cases = {
      {PredicateKind::Lt, third, f, Verdict::False},   // 0.3333 as a double is below 1/3
      {PredicateKind::Gt, third, f, Verdict::True},
      {PredicateKind::Eq, nan, nan, Verdict::False},   {PredicateKind::Ne, nan, nan, Verdict::True},
      {PredicateKind::Lt, nan, one, Verdict::False},   {PredicateKind::Ge, one, nan, Verdict::False},
      {PredicateKind::Le, b.rat(2, 2), one, Verdict::True},
      {PredicateKind::Eq, b.flt(0.5), b.rat(1, 2), Verdict::True},
      {PredicateKind::Lt, b.flt(-kInf), b.num(-1000000), Verdict::True},
      // 2^60 + 1 against the double 2^60: exact, not through doubles.
      {PredicateKind::Gt, integer_to_expr(pool, *BigInt::parse_decimal("1152921504606846977")), b.flt(std::ldexp(1.0, 60)),
       Verdict::True},
  };
  for (const Case& c : cases) EXPECT_EQ(truth(c.kind, {c.a, c.c}), c.expect) << static_cast<int>(c.kind);
}

TEST_F(ConstantEval, OtherComparisonsUseEnclosures) {
  // 333/106 = 3.141509 and 22/7 = 3.142857 lie on either side of pi = 3.141593, so narrow
  // enclosures separate them. Pi against itself can never be separated and stays undecided at any
  // precision.
  EXPECT_EQ(truth(PredicateKind::Lt, {pi, b.rat(22, 7)}), Verdict::True);
  EXPECT_EQ(truth(PredicateKind::Gt, {pi, b.rat(333, 106)}), Verdict::True);
  EXPECT_EQ(truth(PredicateKind::Eq, {pi, pi}), Verdict::Undecided);
  EXPECT_EQ(truth(PredicateKind::Ne, {pi, b.num(3)}), Verdict::True);
  EXPECT_EQ(truth(PredicateKind::Lt, {x, b.num(1)}), Verdict::Undecided);
  EXPECT_EQ(truth(PredicateKind::Gt, {b.num(1)}), Verdict::Undecided);
  // Separated only at 512 bits: pi against pi rounded up to 140 bits.
  Ref near(400);
  mpfr_const_pi(near, MPFR_RNDN);
  // Rounding up to 140 bits gives a number above pi by less than one unit in the last place,
  // 2^-138. A comparison that gives up at a lower precision would leave the question open.
  mpfr_prec_round(near, 140, MPFR_RNDU);
  BigFloat nf(140);
  mpfr_set(nf.get(), near, MPFR_RNDN);
  const ExprId close = pool.intern_float(nf);
  EXPECT_EQ(truth(PredicateKind::Lt, {pi, close}), Verdict::True);
  // Results of ball arithmetic are never exact, so equality of computed values stays open.
  EXPECT_EQ(truth(PredicateKind::Eq, {b.pw(b.num(2), b.num(1)), b.num(2)}), Verdict::Undecided);
  EXPECT_EQ(truth(PredicateKind::Eq, {b.prod({b.num(1), b.num(2)}), b.num(2)}), Verdict::Undecided);
}

TEST_F(ConstantEval, Connectives) {
  const ExprId open = b.pred(PredicateKind::Lt, {x, b.num(1)});
  const ExprId no = b.pred(PredicateKind::Gt, {b.num(1), b.num(2)});
  const ExprId yes = b.pred(PredicateKind::Lt, {b.num(1), b.num(2)});
  // The open operand comes first and settles the verdict, although the second one is certainly
  // false. In the next line the true operand comes first and decides the disjunction.
  EXPECT_EQ(truth(PredicateKind::And, {open, no}), Verdict::Undecided);
  EXPECT_EQ(truth(PredicateKind::Or, {yes, open}), Verdict::True);
  EXPECT_EQ(truth(PredicateKind::And, {}), Verdict::True);
  EXPECT_EQ(truth(PredicateKind::Or, {}), Verdict::False);
  EXPECT_EQ(truth(PredicateKind::Not, {no}), Verdict::True);
  EXPECT_EQ(truth(PredicateKind::Not, {open}), Verdict::Undecided);
  EXPECT_EQ(eval_const_predicate(b.num(1), pool), Verdict::Undecided);
  EXPECT_EQ(eval_const_predicate(yes, pool), Verdict::True);
}

TEST_F(ConstantEval, FoldingPiecewiseAndPredicates) {
  const ExprId a = b.sym("a"), bb = b.sym("b"), c = b.sym("c");
  // The expected expressions below are compared by id. This works because the pool returns the
  // same id when the same node is built again.
  const ExprId no = pred_gt(pool, b.num(1), b.num(2)), yes = pred_gt(pool, b.num(2), b.num(1));
  const ExprId open = pred_gt(pool, x, b.num(0));
  EXPECT_EQ(*fold_constant_conditions(pool, piecewise(pool, {{no, a}, {open, bb}}, c)),
            piecewise(pool, {{open, bb}}, c));
  // Once the false branch is gone no condition is left, so the default itself is returned and not
  // a piecewise node without branches. A true condition in first place likewise reduces the
  // expression to its value.
  EXPECT_EQ(*fold_constant_conditions(pool, piecewise(pool, {{no, a}}, c)), c);
  EXPECT_EQ(*fold_constant_conditions(pool, piecewise(pool, {{yes, a}, {open, bb}}, c)), a);
  // Inside other nodes: x + [pi < 4] folds the predicate to True; functions and powers are
  // rebuilt; quantifiers are left alone.
  const ExprId inner = pred_lt(pool, pi, b.num(4));
  EXPECT_EQ(*fold_constant_conditions(pool, add(pool, {x, b.fn("f", {inner})})),
            add(pool, {x, b.fn("f", {pred_true(pool)})}));
  const ExprId q = b.pool.intern(node::Forall{x, inner});
  // The body pi < 4 could be decided, but the quantified expression has to come back with the same
  // id.
  EXPECT_EQ(*fold_constant_conditions(pool, q), q);
  EXPECT_EQ(*fold_constant_conditions(pool, pred_and(pool, {open, inner})), pred_and(pool, {open, pred_true(pool)}));
  EXPECT_EQ(*fold_constant_conditions(pool, x), x);
}

TEST_F(ConstantEval, FoldingStopsOnCancellation) {
  ExprId e = x;
  for (int k = 0; k < 50; ++k) e = b.fn("g", {e, b.num(k)});
  request_cancel();
  const auto r = fold_constant_conditions(pool, e);
  // The request is a flag that outlives the call, so it is cleared before the first assertion; a
  // failing ASSERT would otherwise leave it set and stop the tests that follow.
  clear_cancel();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), "E-BUDGET-003");
}

TEST(FloatConversions, ExactIntegersAndPowers) {
  auto from = [](const std::string& s) { return *BigInt::parse_decimal(s); };
  EXPECT_EQ(integer_to_f64_nearest(from("9007199254740993")), 9007199254740992.0);   // 2^53 + 1: ties to even
  EXPECT_EQ(integer_to_f64_nearest(from("9007199254740995")), 9007199254740996.0);   // 2^53 + 3
  EXPECT_EQ(integer_to_f64_nearest(from("-9007199254740995")), -9007199254740996.0);
  // A one followed by 400 zeros is beyond the largest double and turns into infinity with the sign
  // of the integer. Such a number also does not count as fitting a double exactly.
  EXPECT_EQ(integer_to_f64_nearest(from("1" + std::string(400, '0'))), kInf);
  EXPECT_EQ(integer_to_f64_nearest(from("-1" + std::string(400, '0'))), -kInf);
  EXPECT_EQ(integer_to_f64_nearest(from("0")), 0.0);
  EXPECT_TRUE(integer_fits_f64_exactly(from("1152921504606846976")));    // 2^60
  EXPECT_FALSE(integer_fits_f64_exactly(from("1152921504606846977")));   // 2^60 + 1
  EXPECT_FALSE(integer_fits_f64_exactly(from("1" + std::string(400, '0'))));

  ExprBuilder b;
  // The arguments are the exact exponent as an expression, the base and the exponent as a double.
  // With a whole exponent (-2)^3 is -8; with 1/3 a negative base has no real power and the result
  // is NaN.
  EXPECT_EQ(pow_f64_exact_exponent(b.pool, b.num(3), -2.0, 3.0), -8.0);
  EXPECT_TRUE(std::isnan(pow_f64_exact_exponent(b.pool, b.rat(1, 3), -2.0, 1.0 / 3)));
  // 2^64 + 1 is odd although its double is even.
  const ExprId odd = integer_to_expr(b.pool, from("18446744073709551617"));
  EXPECT_EQ(pow_f64_exact_exponent(b.pool, odd, -1.0, 1.8446744073709552e19), -1.0);
  // Without the exact exponent only the double 2^64 is known. It is even, so the sign is lost and
  // the result is 1 instead of the -1 obtained in the line above.
  EXPECT_EQ(pow_f64_exact_exponent(b.pool, std::nullopt, -1.0, 1.8446744073709552e19), 1.0);
  EXPECT_EQ(pow_f64_exact_exponent(b.pool, b.num(3), -0.0, 3.0), -0.0);
  // Needed in addition to the comparison before it: 0.0 and -0.0 compare equal, so only the sign
  // bit shows that an odd power keeps the sign of the zero.
  EXPECT_TRUE(std::signbit(pow_f64_exact_exponent(b.pool, b.num(3), -0.0, 3.0)));
}

}  // namespace constants

// ---------------------------------------------------------------- Riemann theta functions

namespace riemann {

CBall cb(double re, double im, std::uint32_t p = 128) { return CBall::from_f64(p, re, im); }

std::vector<CBall> diagonal(std::size_t g, double im) {
  std::vector<CBall> e;
  // Fills the matrix row by row with i times im on the diagonal and 0 elsewhere, the layout that
  // SiegelMatrix::create takes. For im > 0 it lies in the Siegel upper half-space.
  for (std::size_t i = 0; i < g; ++i)
    for (std::size_t j = 0; j < g; ++j) e.push_back(cb(0, i == j ? im : 0));
  return e;
}

TEST(SiegelMatrix, Validation) {
  // The genus is tested before the number of entries: genus 0 with an empty list and genus 7 with
  // its full 49 entries both report the genus.
  EXPECT_EQ(SiegelMatrix::create(0, {}).error(), ThetaError(ThetaError::GenusOutOfRange{0, 6}));
  EXPECT_EQ(SiegelMatrix::create(7, diagonal(7, 1)).error(), ThetaError(ThetaError::GenusOutOfRange{7, 6}));
  EXPECT_TRUE(SiegelMatrix::create(6, diagonal(6, 1)).has_value());
  EXPECT_EQ(SiegelMatrix::create(2, {cb(0, 1), cb(0, 0), cb(0, 1)}).error(),
            ThetaError(ThetaError::DimensionMismatch{"period matrix", 4, 3}));
  EXPECT_EQ(SiegelMatrix::from_upper_triangle(2, diagonal(2, 1)).error(),
            ThetaError(ThetaError::DimensionMismatch{"period matrix upper triangle", 3, 4}));
  // Two separately computed enclosures of 1/3: equal numbers, different balls.
  const CBall third_a = *cball_recip(cb(3, 0));
  CBall third_b = third_a;
  // Enlarges the radius by the smallest possible step, so the two balls still enclose the same
  // number. The symmetry test compares the balls themselves and must notice it, since overlapping
  // entries need not be equal.
  mpfr_nextabove(third_b.re.rad.get());
  EXPECT_EQ(SiegelMatrix::create(2, {cb(0, 2), third_a, third_b, cb(0, 2)}).error(),
            ThetaError(ThetaError::NotSymmetric{0, 1}));
  // The upper triangle has g(g+1)/2 = 3 entries for genus 2, and the lower entry is copied from
  // the upper one. A matrix built this way is symmetric from the start, even with an inexact entry
  // such as 1/3.
  const auto upper = SiegelMatrix::from_upper_triangle(2, std::vector<CBall>{cb(0, 2), third_a, cb(0, 2)});
  ASSERT_TRUE(upper.has_value());
  EXPECT_TRUE(*upper->in_siegel_upper_half_space(64));
  EXPECT_EQ(upper->in_siegel_upper_half_space(1).error(), ThetaError(ThetaError::PrecisionOutOfRange{1, 1048576}));
  EXPECT_TRUE(upper->in_siegel_upper_half_space(1048576).has_value());
}

TEST(RiemannTheta, ArgumentsAndPrecisions) {
  const SiegelMatrix tau = *SiegelMatrix::create(2, diagonal(2, 1));
  const std::vector<CBall> z1 = {cb(0, 0)};
  EXPECT_EQ(riemann_theta_acb("riemann_theta", Precision::fixed(64), z1, tau, false).error(),
            ThetaError(ThetaError::DimensionMismatch{"theta argument z", 2, 1}));
  const std::vector<CBall> z2 = {cb(0, 0), cb(0, 0)};
  for (std::uint32_t bad : {1u, 1048577u})
    EXPECT_EQ(riemann_theta_acb("riemann_theta", Precision::fixed(bad), z2, tau, false).error(),
              ThetaError(ThetaError::PrecisionOutOfRange{bad, 1048576}));
  // The imaginary part is 0, so positive definiteness cannot be proved. The error names the
  // working precision: 64 for a fixed one, and 85 = 53 + 32 for the first attempt at 53 accurate
  // bits.
  const SiegelMatrix flat = *SiegelMatrix::create(1, {cb(0.5, 0)});
  EXPECT_EQ(riemann_theta_acb("riemann_theta", Precision::fixed(64), z1, flat, false).error(),
            ThetaError(ThetaError::NotInSiegelSpace{1, 64}));
  EXPECT_EQ(riemann_theta_one_acb("riemann_theta_characteristic", Precision::accurate_to(53), z1, flat, 0).error(),
            ThetaError(ThetaError::NotInSiegelSpace{1, 85}));
}

// For a diagonal tau the genus-2 theta constant theta_00 factors into two genus-1 ones, and the
// genus-1 theta_00(0, i) is 1 + 2 sum exp(-pi n^2).
TEST(RiemannTheta, ValuesMatchTheirSeries) {
  const SiegelMatrix t1 = *SiegelMatrix::create(1, {cb(0, 1)});
  const SiegelMatrix t2 = *SiegelMatrix::create(2, diagonal(2, 1));
  const std::vector<CBall> z1 = {cb(0, 0)}, z2 = {cb(0, 0), cb(0, 0)};
  const auto g1 = riemann_theta_acb("riemann_theta", Precision::accurate_to(100), z1, t1, false);
  ASSERT_TRUE(g1.has_value());
  ASSERT_EQ(g1->size(), 4u);
  // The fourth value is theta_11(0) = 0, for which no relative accuracy can be reached. A ball
  // that contains 0 is therefore accepted, while the others must have the 100 bits asked for.
  for (const CBall& v : *g1) EXPECT_TRUE(v.contains_zero() || v.rel_accuracy_bits() >= 100);
  mpfr_t s, t;
  // The list of variables has no count and ends at a null pointer. It needs the cast to the
  // pointer type, since arguments of a variadic function are not converted; the same goes for
  // mpfr_clears below.
  mpfr_inits2(400, s, t, static_cast<mpfr_ptr>(nullptr));
  mpfr_set_zero(s, 1);
  for (long n = 1; n < 15; ++n) {
    mpfr_const_pi(t, MPFR_RNDN);
    mpfr_mul_si(t, t, -n * n, MPFR_RNDN);
    mpfr_exp(t, t, MPFR_RNDN);
    mpfr_add(s, s, t, MPFR_RNDN);
  }
  mpfr_mul_2ui(s, s, 1, MPFR_RNDN);
  mpfr_add_ui(s, s, 1, MPFR_RNDN);
  EXPECT_TRUE(mpfr_lessequal_p(ball_lower((*g1)[0].re).get(), s) && mpfr_lessequal_p(s, ball_upper((*g1)[0].re).get()));
  mpfr_clears(s, t, static_cast<mpfr_ptr>(nullptr));

  const auto g2 = riemann_theta_acb("riemann_theta", Precision::fixed(128), z2, t2, false);
  ASSERT_EQ(g2->size(), 16u);
  EXPECT_TRUE(cball_mul((*g1)[0], (*g1)[0]).overlaps((*g2)[0]));
  const auto one = riemann_theta_one_acb("riemann_theta_characteristic", Precision::fixed(128), z2, t2, 5);
  EXPECT_TRUE(one->overlaps((*g2)[5]));
  const auto sq = riemann_theta_acb("riemann_theta_squared", Precision::fixed(128), z2, t2, true);
  // Index 1 ties the two lists together: the square of the second value must overlap the second
  // entry of the list computed as squares.
  EXPECT_TRUE(cball_mul((*g2)[1], (*g2)[1]).overlaps((*sq)[1]));
}

// A value that stays indeterminate at every precision ends the loop at the ceiling: for b = 53
// the working precisions are 85, 170, 340, 680 and 1104.
TEST(RiemannTheta, AccuracyLoopStopsAtItsCeiling) {
  std::vector<std::uint32_t> seen;
  const auto r = evaluate_to_accuracy("riemann_theta", 53, [&](std::uint32_t w) {
    seen.push_back(w);
    return std::expected<std::vector<CBall>, ThetaError>(
        std::vector<CBall>{CBall{Ball::whole_line(w), Ball::exact_zero(w)}});
  });
  // The attempts start at 53 + 32 = 85 bits and double each time. Doubling 680 would give 1360,
  // which is past the ceiling, so the last attempt runs at 1104 itself.
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{85, 170, 340, 680, 1104}));
  EXPECT_EQ(r.error(), ThetaError(ThetaError::AccuracyNotReached{"riemann_theta", std::nullopt, 53, 1104}));
  // A finite value that never gets accurate reports its accuracy.
  const auto s = evaluate_to_accuracy("riemann_theta", 53, [](std::uint32_t) {
    return std::expected<std::vector<CBall>, ThetaError>(
        std::vector<CBall>{CBall{ball_from_f64_pair(1, std::ldexp(1.0, -10), 64), Ball::exact_zero(64)}});
  });
  // The ball 1 +/- 2^-10 has 9 bits of relative accuracy, by the same count that gives 19 for a
  // radius of 2^-20. As the value is finite, this number replaces the empty accuracy of the
  // previous case.
  EXPECT_EQ(s.error(), ThetaError(ThetaError::AccuracyNotReached{"riemann_theta", 9, 53, 1104}));
  // An empty list is accepted at once; an error of the evaluation ends the loop.
  EXPECT_TRUE(evaluate_to_accuracy("f", 53, [](std::uint32_t) {
                return std::expected<std::vector<CBall>, ThetaError>(std::vector<CBall>{});
              }).has_value());
  EXPECT_EQ(evaluate_to_accuracy("f", 53, [](std::uint32_t) {
              return std::expected<std::vector<CBall>, ThetaError>(std::unexpected(ThetaError::Unbounded{"f"}));
            }).error(),
            ThetaError(ThetaError::Unbounded{"f"}));
  // The ceiling for large requests: b = 100000 starts at 100032 and stops at 1048576.
  std::vector<std::uint32_t> big;
  (void)evaluate_to_accuracy("f", 100000, [&](std::uint32_t w) {
    big.push_back(w);
    return std::expected<std::vector<CBall>, ThetaError>(std::vector<CBall>{CBall{Ball::whole_line(64), Ball::exact_zero(64)}});
  });
  // The doubling starts at 100000 + 32 and would go from 800256 to 1600512. The general limit on
  // the precision, 1048576, cuts this off and becomes the last attempt.
  EXPECT_EQ(big, (std::vector<std::uint32_t>{100032, 200064, 400128, 800256, 1048576}));
}

}  // namespace riemann

// ---------------------------------------------------------------- stoppable exp and log

namespace stoppable {

// A ball at p bits whose midpoints are num/den (re) and num2/den2 (im) rounded to p bits, so
// that the mantissas are full length; radius rad_re on the real part.
CBall full_length(std::uint32_t p, long num, long den, long num2, long den2, double rad_re = 0.0) {
  CBall z = CBall::from_f64(p, 0.0, 0.0);
  // The midpoints made by from_f64 need not be p bits long, so they are replaced by fresh p-bit
  // numbers before the quotients are written. A fresh number is NaN until it is set.
  z.re.mid = BigFloat(p);
  z.im.mid = BigFloat(p);
  mpfr_set_si(z.re.mid.get(), num, MPFR_RNDN);
  mpfr_div_si(z.re.mid.get(), z.re.mid.get(), den, MPFR_RNDN);
  mpfr_set_si(z.im.mid.get(), num2, MPFR_RNDN);
  if (num2 != 0) mpfr_div_si(z.im.mid.get(), z.im.mid.get(), den2, MPFR_RNDN);
  mpfr_set_d(z.re.rad.get(), rad_re, MPFR_RNDU);
  return z;
}

// [v - 2^(e - w + 8), v + 2^(e - w + 8)] around the w-bit value v = 2^e · (mantissa): an
// interval certainly holding the exact value behind a few roundings at w bits.
void widen(mpfr_ptr lo, mpfr_ptr hi, mpfr_srcptr v, mpfr_prec_t w) {
  // Zero has no exponent from which to derive a margin. It occurs where a part is exactly 0, such
  // as the imaginary part of exp of a real number, so the interval shrinks to the point 0.
  if (mpfr_zero_p(v)) {
    mpfr_set_zero(lo, 1);
    mpfr_set_zero(hi, 1);
    return;
  }
  Ref u(64);
  // One unit in the last place of a w-bit value with exponent e is 2^(e-w), so the margin is 256
  // units. At p = 65536 and w = 65600 it is still 56 bits below the last place of a p-bit ball and
  // does not make the check too strict.
  mpfr_set_ui_2exp(u, 1, mpfr_get_exp(v) - w + 8, MPFR_RNDN);
  mpfr_sub(lo, v, u, MPFR_RNDD);
  mpfr_add(hi, v, u, MPFR_RNDU);
}

// The ball holds the exact exp (or log) of its input's midpoint computed by MPFR at p + 64 bits.
bool holds_mpfr(const CBall& result, const CBall& z, bool log) {
  const mpfr_prec_t w = static_cast<mpfr_prec_t>(z.re.prec) + 64;
  Ref re(w), im(w), t(w), lo(w), hi(w), lo2(w), hi2(w);
  if (log) {
    // log z = log |z| + i atan2(im, re).
    mpfr_hypot(t, z.re.mid.get(), z.im.mid.get(), MPFR_RNDN);
    mpfr_log(re, t, MPFR_RNDN);
    mpfr_atan2(im, z.im.mid.get(), z.re.mid.get(), MPFR_RNDN);
  } else {
    // exp(x + iy) = e^x (cos y + i sin y). The sine goes to im and the cosine to re, and both are
    // then scaled by e^x in t.
    mpfr_exp(t, z.re.mid.get(), MPFR_RNDN);
    mpfr_sin_cos(im, re, z.im.mid.get(), MPFR_RNDN);
    mpfr_mul(re, re, t, MPFR_RNDN);
    mpfr_mul(im, im, t, MPFR_RNDN);
  }
  // The result has to hold the widened interval and not just the rounded reference, so the
  // rounding errors of the reference computation cannot hide a miss.
  widen(lo, hi, re, w);
  widen(lo2, hi2, im, w);
  return encloses(result.re, lo, hi) && encloses(result.im, lo2, hi2);
}

TEST(StoppableElementary, ExpAndLogAgreeWithMpfrAndFlint) {
  struct Case {
    bool log;
    long a, b, c, d;  // z = a/b + i c/d
    double rad;       // on the real part
  };
  // The rows mix real, purely imaginary and general inputs, large and small sizes, and balls with
  // a radius. For log, -7/2 - i/1000 lies just below the branch cut on the negative axis and -1
  // lies on it, where the imaginary part must be +pi.
  const Case cases[] = {
      {false, 7, 10, 0, 1, 0.0},  {false, -13, 4, 0, 1, 0.0},      {false, 7, 10, 13, 10, 0.0},
      {false, 25, 2, -40, 1, 0.0}, {false, 1, 3, 1, 7, 0.0},        {false, -1401, 2, 3, 1, 0.0},
      {false, 0, 1, 2, 1, 0.0},   {false, 1, 1000000007, 0, 1, 0.0}, {false, 22, 7, 355, 113, 0.0},
      {false, 1, 3, 0, 1, 1e-30}, {false, -5, 3, 2, 9, 1e-200},     {false, 0, 1, 0, 1, 0.0},
      {true, 7, 10, 0, 1, 0.0},   {true, 5, 2, 0, 1, 0.0},          {true, 10000000000, 1, 0, 1, 0.0},
      {true, 1, 100000000000, 0, 1, 0.0}, {true, 1, 1, 0, 1, 0.0},  {true, 99, 70, 0, 1, 0.0},
      {true, 1000001, 1000000, 0, 1, 0.0}, {true, 10, 3, 0, 1, 1e-40}, {true, 7, 10, 13, 10, 0.0},
      {true, -5, 3, 2, 9, 0.0},   {true, -1, 1, -1, 3, 0.0},        {true, 1, 3, -40, 1, 0.0},
      {true, 0, 1, 3, 7, 0.0},    {true, -7, 2, -1, 1000, 0.0},     {true, 2, 3, 1, 5, 1e-60},
      {true, -1, 1, 0, 1, 0.0},  // the negative axis: FLINT's answer, i pi
  };
  for (std::uint32_t p : {65536u, 131072u}) {
    for (const auto& c : cases) {
      const CBall z = full_length(p, c.a, c.b, c.c, c.d, c.rad);
      const auto ours = c.log ? cball_log_stoppable(z, p) : cball_exp_stoppable(z, p);
      const auto flint = c.log ? cball_flint_log(z, p) : cball_flint_exp(z, p);
      const std::string what = std::string(c.log ? "log " : "exp ") + std::to_string(c.a) + "/" + std::to_string(c.b) +
                               " + i " + std::to_string(c.c) + "/" + std::to_string(c.d) + " at " + std::to_string(p);
      ASSERT_TRUE(ours.has_value() && flint.has_value()) << what;
      // Two correct enclosures of the same value must meet, but overlapping alone would also suit
      // a ball that is far too wide. The comparison of accuracies further down closes that gap,
      // allowing four bits less than FLINT.
      EXPECT_TRUE(ours->overlaps(*flint)) << what;
      const bool exact = c.c == 0 && (c.log ? c.a == c.b : c.a == 0);  // log(1) = 0, exp(0) = 1
      // For exp(0) and log(1) the answer must be an exact point, not a narrow ball. Inputs with a
      // radius are left out of the MPFR comparison, which looks at the midpoint alone, and are
      // judged by overlap and accuracy.
      if (exact) EXPECT_TRUE(ours->is_exact() && ours->contains(c.log ? 0.0 : 1.0, 0.0)) << what;
      else if (c.rad == 0.0) EXPECT_TRUE(holds_mpfr(*ours, z, c.log)) << what << ": " << fmt_cball(*ours);
      // The enclosure is about as tight as FLINT's.
      EXPECT_GE(ours->rel_accuracy_bits(), flint->rel_accuracy_bits() - 4) << what;
      EXPECT_EQ(ours->re.prec, p);
      // The logarithm of a positive real ball is real, so the imaginary part has to be exactly 0
      // with no radius.
      if (c.log && c.c == 0 && c.a > 0) EXPECT_TRUE(ours->im.mid.is_zero() && ours->im.rad.is_zero()) << what;
    }
  }
}

TEST(StoppableElementary, StepBudgetAndCancellationStop) {
  // The highest permitted precision, 2^20 bits. The second loop depends on it: each computation
  // has to last longer than the 30 milliseconds after which the other thread asks for
  // cancellation.
  const std::uint32_t p = 1048576;
  const CBall z = full_length(p, 3, 2, 1, 2);
  const CBall x = full_length(p, 3, 2, 0, 1);
  auto run = [&](int which) {
    // Three computations are covered: exp of 1.5 + 0.5i, log of the real 1.5 and log of the
    // complex number. Each has to notice a stop by itself.
    return which == 0 ? cball_exp_stoppable(z, p) : cball_log_stoppable(which == 1 ? x : z, p);
  };
  for (int which = 0; which < 3; ++which) {
    budget_push(Budget{.max_steps = 1});
    const auto r = run(which);
    budget_pop();
    ASSERT_FALSE(r.has_value());
    // The error is one of two kinds, a budget stop or a ball error. Asking for the pointer first
    // lets the test report the wrong kind as a failure instead of throwing.
    const auto* b = std::get_if<BudgetError>(&r.error());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->code(), "E-BUDGET-002");
  }
  // A cancellation requested by another thread while the computation runs stops it.
  for (int which = 0; which < 3; ++which) {
    std::thread canceller([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      request_cancel();
    });
    const auto r = run(which);
    // The thread is joined before the flag is cleared. In the other order a late request could set
    // the flag again after the clearing and stop the next computation at its start.
    canceller.join();
    clear_cancel();
    ASSERT_FALSE(r.has_value());
    const auto* b = std::get_if<BudgetError>(&r.error());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->code(), "E-BUDGET-003");
  }
  // Precision outside the range is the ball error.
  const auto bad = cball_exp_stoppable(z, 1048577);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(std::get<ThetaError>(bad.error()).code(), "E-THETA-003");
}

}  // namespace stoppable

}  // namespace
}  // namespace talvoro::ball_test
