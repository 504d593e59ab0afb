/*
 * Encloses functions of real balls. Increasing functions are bounded by evaluating both ends of
 * the ball and joining the outer bounds; acos, cosh, tan, floor and pow adapt that idea, while
 * sin, cos, erf and erfc work from the midpoint and radius. Functions with a restricted domain
 * first test the outward-rounded ends and come back absent when these leave it. The shared
 * end-value helpers hand narrow balls to FLINT whole instead.
 */
#include <algorithm>

#include <flint/arb_hypgeom.h>

#include "ball/functions.hpp"
#include "ball/point_eval.hpp"
#include "ball/temp_float.hpp"

namespace talvoro {

namespace {

using detail::ArbValue;
using detail::PointFn;
using detail::TempFloat;
using detail::working_prec;

constexpr PointFn kExp{arb_exp, mpfr_exp};
constexpr PointFn kLog{arb_log, mpfr_log};
constexpr PointFn kSqrt{arb_sqrt, mpfr_sqrt};
constexpr PointFn kAtan{arb_atan, mpfr_atan};
constexpr PointFn kSinh{arb_sinh, mpfr_sinh};
constexpr PointFn kCosh{arb_cosh, mpfr_cosh};
constexpr PointFn kTanh{arb_tanh, mpfr_tanh};
constexpr PointFn kTan{arb_tan, mpfr_tan};
constexpr PointFn kAsinh{arb_asinh, mpfr_asinh};
constexpr PointFn kAcosh{arb_acosh, mpfr_acosh};
constexpr PointFn kAtanh{arb_atanh, mpfr_atanh};
constexpr PointFn kAsin{arb_asin, mpfr_asin};
constexpr PointFn kAcos{arb_acos, mpfr_acos};

// The real cube root on a FLINT ball: odd, so a negative ball takes the root of its negation.
// A ball around 0 (never met: the callers pass points and narrow balls) is left unbounded.
void arb_real_cbrt(arb_ptr r, arb_srcptr x, slong prec) {
  // Both tests speak for the whole ball, so [-1, 2] passes neither. For -8 the steps give 8, 2 and
  // -2; x is not read after the first negation, so r may be the same ball.
  if (arb_is_nonnegative(x)) {
    arb_root_ui(r, x, 3, prec);
  } else if (arb_is_negative(x)) {
    arb_neg(r, x);
    arb_root_ui(r, r, 3, prec);
    arb_neg(r, r);
  } else {
    arb_indeterminate(r);
  }
}
constexpr PointFn kCbrt{arb_real_cbrt, mpfr_cbrt};

// Bounds of f at both ends of x, at p + 32 bits. An exact ball is evaluated once.
struct EndValues {
  explicit EndValues(mpfr_prec_t w) : lo_lo(w), lo_hi(w), hi_lo(w), hi_hi(w) {}
  TempFloat lo_lo, lo_hi;  // f(lo) lies in [lo_lo, lo_hi]
  TempFloat hi_lo, hi_hi;  // f(hi) lies in [hi_lo, hi_hi]
};

void end_values(const PointFn& f, const BigFloat& lo, const BigFloat& hi, EndValues& v) {
  detail::point_bounds(f, lo.get(), v.lo_lo, v.lo_hi);
  // The ends coincide when the ball is a point that fits its precision. All four numbers have the
  // same width, so the copies are exact.
  if (mpfr_equal_p(lo.get(), hi.get())) {
    mpfr_set(v.hi_lo, v.lo_lo, MPFR_RNDN);
    mpfr_set(v.hi_hi, v.lo_hi, MPFR_RNDN);
  } else {
    detail::point_bounds(f, hi.get(), v.hi_lo, v.hi_hi);
  }
}

// f must increase on [lo, hi], and the caller must have checked the domain. The result spans the
// lower bound of f(lo) to the upper bound of f(hi), so evaluation error pushes both ends outward.
// An infinite bound makes it the whole line.
Ball increasing(const Ball& x, const PointFn& f, const BigFloat& lo, const BigFloat& hi) {
  if (detail::is_narrow(x)) return detail::whole_ball(f.arb, x);
  EndValues v(working_prec(x.prec, 32));
  end_values(f, lo, hi, v);
  return ball_from_interval(v.lo_lo, v.hi_hi, x.prec);
}

Ball increasing(const Ball& x, const PointFn& f) {
  if (detail::is_narrow(x)) return detail::whole_ball(f.arb, x);
  return increasing(x, f, ball_lower(x), ball_upper(x));
}

// f(mid) with its evaluation error, and the radius times the Lipschitz bound `lip` (1 when
// null) added to the radius.
Ball midpoint_rule(const Ball& x, detail::ArbFn f, const BigFloat* lip) {
  const std::uint32_t p = x.prec;
  if (!mpfr_number_p(x.mid.get()) || x.rad.is_nan()) return Ball::whole_line(p);
  // FLINT's evaluation on the whole ball is this rule with the derivative bound it derives
  // itself (never above ours).
  if (!x.rad.is_inf()) return detail::whole_ball(f, x);
  // Only an infinite radius with a finite midpoint gets this far, so extra is infinite too, with
  // or without a bound (the bounds passed are positive).
  const mpfr_prec_t w = working_prec(p, 32);
  TempFloat lo(w), hi(w), extra(w);
  ArbValue a, r;
  detail::arb_set_point(a, x.mid.get());
  f(r, a, w);
  detail::arb_bounds_to_mpfr(lo, hi, r);
  if (lip != nullptr)
    mpfr_mul(extra, x.rad.get(), lip->get(), MPFR_RNDU);
  else
    mpfr_set(extra, x.rad.get(), MPFR_RNDU);
  return detail::ball_around(lo, hi, extra, p);
}

bool below(const BigFloat& v, long bound) { return mpfr_cmp_si(v.get(), bound) < 0; }
bool above(const BigFloat& v, long bound) { return mpfr_cmp_si(v.get(), bound) > 0; }

}  // namespace

BigFloat two_over_sqrt_pi_upper(std::uint32_t p) {
  TempFloat t(working_prec(p, 32));
  mpfr_const_pi(t, MPFR_RNDN);
  mpfr_sqrt(t, t, MPFR_RNDN);
  mpfr_ui_div(t, 2, t, MPFR_RNDN);
  BigFloat r(p);
  mpfr_set(r.get(), t, MPFR_RNDN);
  // Rounding to nearest may land below t. With p = 4, 1.1284 becomes 1.125 and the step up gives
  // 1.25, so r is never less than the wider value.
  if (mpfr_less_p(r.get(), t)) mpfr_nextabove(r.get());
  return r;
}

Ball ball_sin(const Ball& x) { return midpoint_rule(x, arb_sin, nullptr); }
Ball ball_cos(const Ball& x) { return midpoint_rule(x, arb_cos, nullptr); }

Ball ball_erf(const Ball& x) {
  const BigFloat c = two_over_sqrt_pi_upper(x.prec);
  return midpoint_rule(x, arb_hypgeom_erf, &c);
}

Ball ball_erfc(const Ball& x) {
  const BigFloat c = two_over_sqrt_pi_upper(x.prec);
  return midpoint_rule(x, arb_hypgeom_erfc, &c);
}

Ball ball_exp(const Ball& x) { return increasing(x, kExp); }
Ball ball_atan(const Ball& x) { return increasing(x, kAtan); }
Ball ball_sinh(const Ball& x) { return increasing(x, kSinh); }
Ball ball_tanh(const Ball& x) { return increasing(x, kTanh); }
Ball ball_asinh(const Ball& x) { return increasing(x, kAsinh); }
Ball ball_cbrt(const Ball& x) { return increasing(x, kCbrt); }

std::optional<Ball> ball_log(const Ball& x) {
  const BigFloat lo = ball_lower(x);
  // 0 itself is refused here, while the square root admits it. A non-finite ball has lower end
  // -inf and is absent in both.
  if (mpfr_sgn(lo.get()) <= 0) return std::nullopt;
  return increasing(x, kLog, lo, ball_upper(x));
}

std::optional<Ball> ball_sqrt(const Ball& x) {
  const BigFloat lo = ball_lower(x);
  if (mpfr_sgn(lo.get()) < 0) return std::nullopt;
  return increasing(x, kSqrt, lo, ball_upper(x));
}

std::optional<Ball> ball_acosh(const Ball& x) {
  const BigFloat lo = ball_lower(x);
  if (below(lo, 1)) return std::nullopt;
  return increasing(x, kAcosh, lo, ball_upper(x));
}

std::optional<Ball> ball_atanh(const Ball& x) {
  const BigFloat lo = ball_lower(x);
  const BigFloat hi = ball_upper(x);
  // Both poles are refused, and rounding can add to that: at 53 bits, midpoint 1 - 2^-53 with
  // radius 2^-60 has its upper end rounded up to 1 and is absent.
  if (mpfr_cmp_si(lo.get(), -1) <= 0 || mpfr_cmp_si(hi.get(), 1) >= 0) return std::nullopt;
  return increasing(x, kAtanh, lo, hi);
}

std::optional<Ball> ball_asin(const Ball& x) {
  const BigFloat lo = ball_lower(x);
  const BigFloat hi = ball_upper(x);
  // Ends that round outward onto -1 or 1 still pass, since both belong to the domain.
  if (below(lo, -1) || above(hi, 1)) return std::nullopt;
  return increasing(x, kAsin, lo, hi);
}

std::optional<Ball> ball_acos(const Ball& x) {
  const BigFloat lo = ball_lower(x);
  const BigFloat hi = ball_upper(x);
  if (below(lo, -1) || above(hi, 1)) return std::nullopt;
  if (detail::is_narrow(x)) return detail::whole_ball(arb_acos, x);
  EndValues v(working_prec(x.prec, 32));
  end_values(kAcos, lo, hi, v);
  // For x = [0, 1] the lower end therefore comes from acos(1) = 0 and the upper from acos(0),
  // about 1.5708.
  return ball_from_interval(v.hi_lo, v.lo_hi, x.prec);  // acos decreases
}

Ball ball_cosh(const Ball& x) {
  if (detail::is_narrow(x)) return detail::whole_ball(arb_cosh, x);
  const BigFloat lo = ball_lower(x);
  const BigFloat hi = ball_upper(x);
  const mpfr_prec_t w = working_prec(x.prec, 32);
  EndValues v(w);
  end_values(kCosh, lo, hi, v);
  // cosh is convex, so its maximum sits at an end: on [-1, 2] it is cosh(2), about 3.762, and the
  // minimum is 1; on [1, 2] the minimum is cosh(1), about 1.543.
  mpfr_srcptr upper = mpfr_greater_p(v.lo_hi, v.hi_hi) ? v.lo_hi.get() : v.hi_hi.get();
  TempFloat one(w);
  mpfr_srcptr lower;
  if (mpfr_sgn(lo.get()) <= 0 && mpfr_sgn(hi.get()) >= 0) {
    mpfr_set_ui(one, 1, MPFR_RNDN);  // cosh has its minimum 1 at 0
    lower = one;
  } else {
    lower = mpfr_less_p(v.lo_lo, v.hi_lo) ? v.lo_lo.get() : v.hi_lo.get();
  }
  return ball_from_interval(lower, upper, x.prec);
}

std::optional<Ball> ball_tan(const Ball& x) {
  const BigFloat lo = ball_lower(x);
  const BigFloat hi = ball_upper(x);
  // An unbounded argument is absent, whereas a possible pole in a finite ball gives the whole line
  // below.
  if (!mpfr_number_p(lo.get()) || !mpfr_number_p(hi.get())) return std::nullopt;
  // tan is increasing between its poles; a pole in x makes cos(x) contain 0, since |cos'| <= 1.
  if (ball_contains_f64(ball_cos(x), 0.0)) return Ball::whole_line(x.prec);
  return increasing(x, kTan, lo, hi);
}

Ball ball_floor(const Ball& x) {
  const std::uint32_t p = x.prec;
  // The ends have p bits, so their floors are p-bit numbers too.
  BigFloat l = ball_lower(x);
  BigFloat h = ball_upper(x);
  mpfr_floor(l.get(), l.get());
  mpfr_floor(h.get(), h.get());
  BigFloat m(p), r(p);
  // For ends 1.5 and 3.2 the floors 1 and 3 give midpoint 2 and radius 1. A non-finite ball adds
  // -inf to +inf here, and ball_widen_rounding turns the NaN midpoint into the whole line.
  mpfr_add(m.get(), l.get(), h.get(), MPFR_RNDN);
  mpfr_div_2ui(m.get(), m.get(), 1, MPFR_RNDN);
  mpfr_sub(r.get(), h.get(), l.get(), MPFR_RNDN);
  mpfr_div_2ui(r.get(), r.get(), 1, MPFR_RNDN);
  Ball out(std::move(m), std::move(r), p);
  ball_widen_rounding(out);
  return out;
}

Ball ball_pow(const Ball& x, const Ball& y) {
  const std::uint32_t p = x.prec;
  const BigFloat xl = ball_lower(x), xh = ball_upper(x), yl = ball_lower(y), yh = ball_upper(y);
  const bool finite_ends =
      mpfr_number_p(xl.get()) && mpfr_number_p(xh.get()) && mpfr_number_p(yl.get()) && mpfr_number_p(yh.get());
  if (!finite_ends) return Ball::whole_line(p);
  // A base that may be 0 needs exponents that are never negative, since 0 to a negative power is
  // infinite.
  if (mpfr_sgn(xl.get()) > 0 || (mpfr_zero_p(xl.get()) && mpfr_sgn(yl.get()) >= 0)) {
    // For x >= 0, x^y is monotone in each argument, so its range lies between the corners.
    const mpfr_prec_t w = working_prec(p, 32);
    // mpfr_pow is correctly rounded, so a corner whose ends equal another's has its value: an
    // exact base or exponent (a point of a quadrature, a rational power) needs one or two powers.
    TempFloat c0(w), c1(w), c2(w), c3(w);
    auto same = [](mpfr_srcptr a, mpfr_srcptr b) {
      return mpfr_equal_p(a, b) != 0 && mpfr_signbit(a) == mpfr_signbit(b);  // pow(−0, 3) = −0
    };
    const bool x_point = same(xl.get(), xh.get()), y_point = same(yl.get(), yh.get());
    // The corners are (xl, yl), (xl, yh), (xh, yl) and (xh, yh). For x = [0.5, 2] and y = [-1, 2]
    // they are 2, 0.25, 0.5 and 4, so the range is [0.25, 4].
    mpfr_pow(c0, xl.get(), yl.get(), MPFR_RNDN);
    if (y_point)
      mpfr_set(c1, c0, MPFR_RNDN);
    else
      mpfr_pow(c1, xl.get(), yh.get(), MPFR_RNDN);
    if (x_point) {
      mpfr_set(c2, c0, MPFR_RNDN);
      mpfr_set(c3, c1, MPFR_RNDN);
    } else {
      mpfr_pow(c2, xh.get(), yl.get(), MPFR_RNDN);
      if (y_point)
        mpfr_set(c3, c2, MPFR_RNDN);
      else
        mpfr_pow(c3, xh.get(), yh.get(), MPFR_RNDN);
    }
    mpfr_srcptr c[4] = {c0, c1, c2, c3};
    for (mpfr_srcptr v : c)
      if (!mpfr_number_p(v)) return Ball::whole_line(p);
    mpfr_srcptr least = c[0];
    mpfr_srcptr greatest = c[0];
    for (mpfr_srcptr v : c) {
      if (mpfr_less_p(v, least)) least = v;
      if (mpfr_greaterequal_p(v, greatest)) greatest = v;
    }
    return ball_from_interval(least, greatest, p);
  }
  // For the remaining bases only a single exact integer exponent is handled; (-2)^0.5 ends as the
  // whole line. The range test must come before the conversion to long.
  if (ball_is_exact(y) && mpfr_integer_p(y.mid.get()) && mpfr_fits_slong_p(y.mid.get(), MPFR_RNDN))
    return ball_powi(x, mpfr_get_si(y.mid.get(), MPFR_RNDN));
  return Ball::whole_line(p);
}

std::vector<Ball> bessel_j_balls(mpfr_srcptr x, std::uint32_t p, std::int64_t d, std::int64_t c,
                                 std::int64_t k_begin, std::int64_t k_end) {
  TALVORO_ASSERT(p != 0, "precision out of range");
  const mpfr_prec_t w = working_prec(p, 32);
  TempFloat xp(working_prec(p));
  mpfr_set(xp, x, MPFR_RNDN);
  ArbValue z, nu, r;
  detail::arb_set_point(z, xp);
  std::vector<Ball> out;
  // The reservation is capped at 65536 entries, so a huge range does not claim its memory up
  // front. An empty or reversed range returns no balls.
  if (k_end > k_begin) out.reserve(static_cast<std::size_t>(std::min<std::int64_t>(k_end - k_begin, 1 << 16)));
  for (std::int64_t k = k_begin; k < k_end; ++k) {
    // The argument z stays fixed and only the order moves: d = 2, c = 1 and k from 0 up to but not
    // including 3 give orders 1, 2 and 3.
    arb_set_si(nu, static_cast<slong>(k + d - c));
    arb_hypgeom_bessel_j(r, nu, z, w);
    out.push_back(detail::ball_from_arb_value(r, p));
  }
  return out;
}

}  // namespace talvoro
