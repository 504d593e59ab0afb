/*
 * Supplies the interval arithmetic that the rules rest on: building balls, bounding their size,
 * dividing with a check, bounding series tails and functions on discs, and taking special values
 * from Arb. A bound is usually made by forming a ball, passing it through ball_finish and reading
 * one end, or by adding a small relative slack to a result rounded to nearest. The tail bounds
 * chain these steps, taking an upper end of a ratio and a lower end of one minus it before
 * dividing. Bounds that may not exist come back as an empty optional.
 */
#include "validated/scalar.hpp"

#include <cmath>
#include <utility>

#include <gmp.h>
#include <mpfr.h>
#include <flint/arb.h>
#include <flint/arb_hypgeom.h>

#include "ball/arb_bridge.hpp"
#include "ball/functions.hpp"
#include "ball/temp_float.hpp"
#include "validated/arb_ball.hpp"

namespace talvoro {

using detail::TempFloat;
using detail::working_prec;

namespace {

// Shifting a value right by p - 2 gives a slack of 4 x 2^-p of it, which outweighs the one or two
// roundings to nearest, each at most 2^-p relative, that precede its use. Below 2 bits the slack
// is the value itself.
unsigned long slack_shift(std::uint32_t p) noexcept { return p < 2 ? 0 : p - 2; }

bool finite(mpfr_srcptr x) { return mpfr_number_p(x) != 0; }

// B(v) of the rules: ball_from_float at p.
Ball B(mpfr_srcptr v, std::uint32_t p) { return ball_from_float(v, p); }

}  // namespace

// --- balls of intervals, hulls, magnitudes ------------------------------------------------------

Ball ball_from_endpoints(mpfr_srcptr lo, mpfr_srcptr hi, std::uint32_t p) {
  working_prec(p);
  BigFloat m(p), r(p);
  // Midpoint and radius are rounded to nearest, so allowance for that rounding is left to
  // ball_finish. The absolute value accepts the ends in either order: 1 and 2, or 2 and 1, give
  // midpoint 1.5 and radius 0.5.
  mpfr_add(m.get(), lo, hi, MPFR_RNDN);
  mpfr_div_2ui(m.get(), m.get(), 1, MPFR_RNDN);
  mpfr_sub(r.get(), hi, lo, MPFR_RNDN);
  mpfr_div_2ui(r.get(), r.get(), 1, MPFR_RNDN);
  mpfr_abs(r.get(), r.get(), MPFR_RNDN);
  return ball_finish(Ball(std::move(m), std::move(r), p));
}

Ball ball_hull(const Ball& a, const Ball& b) {
  const BigFloat al = ball_lower(a), bl = ball_lower(b), au = ball_upper(a), bu = ball_upper(b);
  mpfr_srcptr lo = mpfr_less_p(al.get(), bl.get()) ? al.get() : bl.get();
  mpfr_srcptr hi = mpfr_greater_p(au.get(), bu.get()) ? au.get() : bu.get();
  return ball_from_endpoints(lo, hi, std::max(a.prec, b.prec));
}

bool ball_contains_zero(const Ball& b) {
  const BigFloat lo = ball_lower(b);
  if (lo.is_nan() || mpfr_sgn(lo.get()) > 0) return false;
  const BigFloat hi = ball_upper(b);
  if (hi.is_nan()) return false;
  return mpfr_sgn(hi.get()) >= 0;
}

BigFloat ball_lower_finished(const Ball& b) { return ball_lower(ball_finish(b)); }
BigFloat ball_upper_finished(const Ball& b) { return ball_upper(ball_finish(b)); }

// Upper bound of |x| over the ball. The slack must be added last, since it has to cover the
// rounding of |mid| + rad.
BigFloat ball_mag_upper(const Ball& b) {
  const std::uint32_t p = b.prec;
  BigFloat s(p);
  mpfr_abs(s.get(), b.mid.get(), MPFR_RNDN);
  mpfr_add(s.get(), s.get(), b.rad.get(), MPFR_RNDN);
  TempFloat t(working_prec(p));
  mpfr_div_2ui(t, s.get(), slack_shift(p), MPFR_RNDN);
  mpfr_add(s.get(), s.get(), t, MPFR_RNDN);
  return s;
}

// Lower bound of |x|: zero if the ball meets zero, else the end nearer to zero less the slack. [2,
// 3] and [-3, -2] both give a value just under 2.
BigFloat ball_mag_lower(const Ball& b) {
  const std::uint32_t p = b.prec;
  const BigFloat lo = ball_lower(b), hi = ball_upper(b);
  if (!lo.is_nan() && !hi.is_nan() && mpfr_sgn(lo.get()) <= 0 && mpfr_sgn(hi.get()) >= 0) return BigFloat::zero(p);
  BigFloat a(p), c(p);
  mpfr_abs(a.get(), lo.get(), MPFR_RNDN);
  mpfr_abs(c.get(), hi.get(), MPFR_RNDN);
  BigFloat m = mpfr_less_p(a.get(), c.get()) ? std::move(a) : std::move(c);
  TempFloat t(working_prec(p));
  mpfr_div_2ui(t, m.get(), slack_shift(p), MPFR_RNDN);
  mpfr_sub(m.get(), m.get(), t, MPFR_RNDN);
  if (mpfr_sgn(m.get()) < 0) return BigFloat::zero(p);
  return m;
}

BigFloat ball_width(const Ball& b) {
  const std::uint32_t p = b.prec;
  BigFloat w(p);
  mpfr_mul_ui(w.get(), b.rad.get(), 2, MPFR_RNDN);
  TempFloat t(working_prec(p));
  mpfr_div_2ui(t, w.get(), slack_shift(p), MPFR_RNDN);
  mpfr_add(w.get(), w.get(), t, MPFR_RNDN);
  return w;
}

Ball ball_symmetric(mpfr_srcptr v, std::uint32_t p) {
  BigFloat r(p);
  mpfr_abs(r.get(), v, MPFR_RNDN);
  return ball_finish(Ball(BigFloat::zero(p), std::move(r), p));
}

BigFloat ball_mag_192(const Ball& b) {
  BigFloat v(192);
  mpfr_abs(v.get(), b.mid.get(), MPFR_RNDN);
  mpfr_add(v.get(), v.get(), b.rad.get(), MPFR_RNDN);
  return v;
}

// --- balls of exact numbers ----------------------------------------------------------------------

Ball ball_from_rational(mpq_srcptr q, std::uint32_t p) {
  BigFloat m(p);
  const int t = mpfr_set_q(m.get(), q, MPFR_RNDN);
  return ball_from_mpfr(std::move(m), t != 0, p);
}

Ball factorial_ball(std::uint32_t k, std::uint32_t p) {
  BigInt f;
  mpz_fac_ui(f.get(), k);
  BigFloat m(p);
  const int t = mpfr_set_z(m.get(), f.get(), MPFR_RNDN);
  return ball_from_mpfr(std::move(m), t != 0, p);
}

// A count that needs more than p bits is rounded, and the nonzero ternary value reports this to
// ball_from_mpfr. With p = 3 the count 9 becomes 8 and is marked inexact, while 8 itself is exact.
Ball count_ball(std::uint64_t k, std::uint32_t p) {
  BigFloat m(p);
  const int t = mpfr_set_ui(m.get(), static_cast<unsigned long>(k), MPFR_RNDN);
  return ball_from_mpfr(std::move(m), t != 0, p);
}

// The radius adds |e|, the error of rounding v to p bits and a slack of |m| 2^-(p-2). A v or e
// that is not finite gives the whole line.
Ball ball_from_value_and_error(mpfr_srcptr v, mpfr_srcptr e, std::uint32_t p) {
  if (!finite(v) || !finite(e)) return Ball::whole_line(p);
  BigFloat m = BigFloat::copy_of(v, p);
  // v - m is exact at the larger of the two precisions plus a margin.
  const std::uint32_t pv = static_cast<std::uint32_t>(mpfr_get_prec(v));
  TempFloat d(working_prec(std::max(pv, p), 32));
  mpfr_sub(d, v, m.get(), MPFR_RNDN);
  mpfr_abs(d, d, MPFR_RNDU);
  // The radius is a sum of upper bounds, so every step rounds upward.
  BigFloat r(p);
  mpfr_abs(r.get(), e, MPFR_RNDU);
  mpfr_add(r.get(), r.get(), d, MPFR_RNDU);
  TempFloat s(working_prec(p));
  mpfr_abs(s, m.get(), MPFR_RNDU);
  mpfr_div_2ui(s, s, slack_shift(p), MPFR_RNDU);
  mpfr_add(r.get(), r.get(), s, MPFR_RNDU);
  return ball_normalize_nonfinite(Ball(std::move(m), std::move(r), p));
}

// --- scalar bounds ---------------------------------------------------------------------------------

BigFloat range_power_bound(std::uint64_t n, std::uint32_t p, const Ball& b) {
  // The magnitude is taken first, as an exact ball, so the sign of b plays no part. For b = [-0.5,
  // 0.3] and n = 2 the power is 0.5^3 = 0.125, taken with the slack. The exponent stops growing at
  // 2^40.
  const BigFloat m = ball_mag_upper(b);
  Ball x(BigFloat::copy_of(m.get(), p), BigFloat::zero(p), p);
  const std::int64_t e = n >= (std::uint64_t{1} << 40) ? std::int64_t{1} << 40 : static_cast<std::int64_t>(n + 1);
  return ball_upper(ball_finish(ball_powi(x, e)));
}

BigFloat tighter_bound(BigFloat b1, std::optional<BigFloat> b2) {
  // b2 wins only when strictly smaller, so an empty or NaN b2 leaves b1.
  if (b2 && mpfr_less_p(b2->get(), b1.get())) return std::move(*b2);
  return b1;
}

namespace {

// q = x / y rounded in direction rnd, with MPFR's ternary value. A y that is an integer of a
// machine word goes through the division by a word, which costs a pass over x's limbs, where
// the general division costs several multiplications at the full precision of y, however few
// of y's bits are nonzero (at 10^6 bits, milliseconds against a fraction of one).
int div_by_exact(mpfr_ptr q, mpfr_srcptr x, mpfr_srcptr y, mpfr_rnd_t rnd) {
  if (mpfr_integer_p(y) && mpfr_fits_slong_p(y, MPFR_RNDN)) return mpfr_div_si(q, x, mpfr_get_si(y, MPFR_RNDN), rnd);
  return mpfr_div(q, x, y, rnd);
}

std::expected<Ball, ValidatedError> ball_div_checked_general(Ball a, Ball b) {
  auto q = ball_div(std::move(a), std::move(b));
  if (!q) return std::unexpected(ValidatedError::domain("division by an interval containing zero"));
  return std::move(*q);
}

}  // namespace

std::expected<Ball, ValidatedError> ball_div_checked(Ball a, Ball b) {
  // An exact nonzero divisor (a factorial, a count, a point): the quotient of the midpoints
  // rounded to nearest, and the radius a.rad / |b| plus that rounding (at most |q| 2^-p), each
  // rounded up. This encloses {x / b : |x - a.mid| <= a.rad} as ball_div does, only tighter
  // and without the four end quotients.
  if (mpfr_zero_p(b.rad.get()) && mpfr_regular_p(b.mid.get())) {
    const std::uint32_t p = std::max(a.prec, b.prec);
    if (!mpfr_number_p(a.mid.get()) || !mpfr_number_p(a.rad.get())) return Ball::whole_line(p);
    BigFloat mid(p), rad(p);
    const int inexact = div_by_exact(mid.get(), a.mid.get(), b.mid.get(), MPFR_RNDN);
    // (near the bottom of the exponent range the rounding error is not relative: ball_div then)
    const bool tiny = inexact != 0 && (!mpfr_regular_p(mid.get()) ||
                                       mpfr_get_exp(mid.get()) < mpfr_get_emin() + static_cast<mpfr_exp_t>(p) + 4);
    if (tiny) return ball_div_checked_general(std::move(a), std::move(b));
    TempFloat t(working_prec(p));
    mpfr_abs(t, b.mid.get(), MPFR_RNDN);
    div_by_exact(rad.get(), a.rad.get(), t, MPFR_RNDU);
    // 1/4 is exact and adds nothing, while 1/3 adds |q| 2^-p: rounding to nearest errs by at most
    // half a unit in the last place, which is no more than that.
    if (inexact != 0) {
      mpfr_abs(t, mid.get(), MPFR_RNDU);
      mpfr_div_2ui(t, t, p, MPFR_RNDU);
      mpfr_add(rad.get(), rad.get(), t, MPFR_RNDU);
    }
    return ball_normalize_nonfinite(Ball(std::move(mid), std::move(rad), p));
  }
  auto q = ball_div(std::move(a), std::move(b));
  if (!q) return std::unexpected(ValidatedError::domain("division by an interval containing zero"));
  return std::move(*q);
}

// Exponents from 2^32 on are refused, as unsigned long has only 32 bits on some platforms. The
// power is rounded up, and a NaN result gives an empty value.
std::optional<BigFloat> pow_ui_upper(std::uint64_t n, std::uint32_t p, mpfr_srcptr x) {
  if (n >= (std::uint64_t{1} << 32)) return std::nullopt;
  BigFloat y(p);
  mpfr_pow_ui(y.get(), x, static_cast<unsigned long>(n), MPFR_RNDU);
  if (y.is_nan()) return std::nullopt;
  return y;
}

std::optional<BigFloat> interval_endpoint_mul(mpfr_srcptr a, mpfr_srcptr b, RoundDir dir, std::uint32_t p) {
  // MPFR gives NaN for 0 times infinity. An infinite end stands for arbitrarily large finite
  // values, whose product with 0 is 0, so 0 is the end wanted.
  if ((mpfr_zero_p(a) && mpfr_inf_p(b)) || (mpfr_inf_p(a) && mpfr_zero_p(b))) return BigFloat::zero(p);
  BigFloat y(p);
  mpfr_mul(y.get(), a, b, dir == RoundDir::Down ? MPFR_RNDD : MPFR_RNDU);
  if (y.is_nan()) return std::nullopt;
  return y;
}

// Maximising is treated as minimising the negated objective, so the lower end of -b is minus the
// upper end of b: for b = [2, 5] this gives -5, and objective_upper_end gives -2.
BigFloat objective_lower_end(bool maximize, const Ball& b) {
  const Ball e = ball_finish(b);
  if (!maximize) return ball_lower(e);
  BigFloat u = ball_upper(e);
  mpfr_neg(u.get(), u.get(), MPFR_RNDN);
  return u;
}

BigFloat objective_upper_end(bool maximize, const Ball& b) {
  const Ball e = ball_finish(b);
  if (!maximize) return ball_upper(e);
  BigFloat l = ball_lower(e);
  mpfr_neg(l.get(), l.get(), MPFR_RNDN);
  return l;
}

// k = 12 gives lo + width/4. The ends are copies of lo and hi at their own precision, so only the
// inner points are rounded.
BigFloat subdivision_point(std::uint32_t k, mpfr_srcptr lo, mpfr_srcptr hi, mpfr_srcptr width, std::uint32_t p) {
  if (k == 0) return BigFloat::copy_of(lo, static_cast<std::uint32_t>(mpfr_get_prec(lo)));
  if (k >= 48) return BigFloat::copy_of(hi, static_cast<std::uint32_t>(mpfr_get_prec(hi)));
  BigFloat t(p);
  mpfr_mul_d(t.get(), width, static_cast<double>(k) / 48.0, MPFR_RNDN);
  mpfr_add(t.get(), lo, t.get(), MPFR_RNDN);
  return t;
}

// --- tail and disc bounds ----------------------------------------------------------------------

std::optional<BigFloat> log_series_tail_bound(mpfr_srcptr x, mpfr_srcptr y, std::uint64_t n, std::uint32_t p) {
  // Bounds the sum over k >= n of (x/y)^k/k by u^n/(n (1 - u)), where u is an upper end of x/y.
  // With x = 0.1, y = 0.5 and n = 3 this is 0.008/2.4, about 0.0033. A ratio not shown below 1
  // gives no bound.
  if (mpfr_nan_p(y) || mpfr_sgn(y) <= 0 || !finite(x)) return std::nullopt;
  auto q = ball_div(B(x, p), B(y, p));
  if (!q) return std::nullopt;
  const BigFloat u = ball_upper_finished(*q);
  const BigFloat l = ball_lower_finished(ball_sub(Ball::exact_one(p), B(u.get(), p)));
  if (l.is_nan() || mpfr_sgn(l.get()) <= 0) return std::nullopt;
  const double nd = static_cast<double>(n);
  // Capping the exponent at 2^40 keeps the bound valid, since u < 1 makes a smaller power the
  // larger value.
  auto Q = ball_div(ball_powi(B(u.get(), p), static_cast<std::int64_t>(std::min<std::uint64_t>(n, 1ull << 40))),
                    ball_mul(B(l.get(), p), ball_from_f64(p, nd)));
  if (!Q) return std::nullopt;
  return ball_upper_finished(*Q);
}

std::optional<BigFloat> geometric_tail_bound(const Ball& m, mpfr_srcptr x, mpfr_srcptr r, std::uint64_t n,
                                             std::uint32_t p) {
  // Bounds |m| times the sum over k >= n of (x/r)^k by |m| u^n/(1 - u). Taking u high and 1 - u
  // low both push the quotient upward. For |m| = 2, x/r = 0.2 and n = 2 it is 0.08/0.8 = 0.1.
  if (mpfr_nan_p(r) || mpfr_sgn(r) <= 0 || !finite(x)) return std::nullopt;
  auto q = ball_div(B(x, p), B(r, p));
  if (!q) return std::nullopt;
  const BigFloat u = ball_upper_finished(*q);
  const BigFloat l = ball_lower_finished(ball_sub(Ball::exact_one(p), B(u.get(), p)));
  if (l.is_nan() || mpfr_sgn(l.get()) <= 0) return std::nullopt;
  const BigFloat mm = ball_mag_upper(m);
  Ball T = ball_mul(ball_powi(B(u.get(), p), static_cast<std::int64_t>(std::min<std::uint64_t>(n, 1ull << 40))),
                    ball_symmetric(mm.get(), p));
  auto Q = ball_div(std::move(T), B(l.get(), p));
  if (!Q) return std::nullopt;
  BigFloat v = ball_upper_finished(*Q);
  if (!finite(v.get())) return std::nullopt;
  return v;
}

// Bounds |Gamma| on the discs of radius r centred in [lo, hi]. For Re z > 0, |Gamma(z)| <=
// Gamma(Re z), and Gamma is convex on the positive axis, so its maximum over [lo - r, hi + r] is
// at an end. This needs lo - r > 0.
std::optional<Ball> gamma_disc_bound(mpfr_srcptr lo, mpfr_srcptr hi, mpfr_srcptr r, std::uint32_t p) {
  const std::uint32_t w = static_cast<std::uint32_t>(working_prec(p, 32));
  const BigFloat a = ball_lower_finished(ball_sub(B(lo, w), B(r, w)));
  if (a.is_nan() || mpfr_sgn(a.get()) <= 0) return std::nullopt;
  const BigFloat b = ball_upper_finished(ball_add(B(hi, w), B(r, w)));
  Ball g1 = gamma_at(a.get(), p);
  Ball g2 = gamma_at(b.get(), p);
  Ball cand = mpfr_greater_p(ball_upper(g1).get(), ball_upper(g2).get()) ? std::move(g1) : std::move(g2);
  if (cand.is_nonfinite()) return std::nullopt;
  return cand;
}

// Bounds |log(1 - z)/z| over the discs of radius r centred in [lo, hi]. A and Bh bound the
// distance of z from 1 below and above, so the logarithm is at most mlog + pi in size. Doubling
// this in S covers the division by z once |z| >= 1/2.
std::optional<Ball> dilog_disc_bound(mpfr_srcptr lo, mpfr_srcptr hi, mpfr_srcptr r, std::uint32_t p) {
  const BigFloat A = ball_lower_finished(ball_sub(ball_sub(Ball::exact_one(p), B(hi, p)), B(r, p)));
  if (A.is_nan() || mpfr_sgn(A.get()) <= 0) return std::nullopt;
  const BigFloat Bh = ball_upper_finished(ball_add(ball_sub(Ball::exact_one(p), B(lo, p)), B(r, p)));
  const auto L1 = ball_log(B(A.get(), p));
  const auto L2 = ball_log(B(Bh.get(), p));
  if (!L1 || !L2) return std::nullopt;
  const BigFloat m1 = ball_mag_upper(*L1), m2 = ball_mag_upper(*L2);
  const BigFloat& mlog = mpfr_greater_p(m1.get(), m2.get()) ? m1 : m2;
  Ball S = ball_mul(ball_add(B(mlog.get(), p), pi_ball(p)), ball_from_f64(p, 2.0));
  Ball K = ball_add(ball_from_f64(p, 1.386294361119891), ball_from_f64(p, 1e-15));
  const BigFloat ms = ball_mag_upper(S), mk = ball_mag_upper(K);
  Ball cand = mpfr_greater_p(ms.get(), mk.get()) ? std::move(S) : std::move(K);
  if (cand.is_nonfinite()) return std::nullopt;
  return cand;
}

// |sin| and |cos| of pi z^2/2 are at most cosh(pi x y) for z = x + iy. In a disc of radius r
// centred within q of 0, |x| <= q + r and |y| <= r.
Ball fresnel_disc_bound(mpfr_srcptr q, mpfr_srcptr r, std::uint32_t p) {
  return ball_cosh(ball_mul(ball_mul(pi_ball(p), ball_add(B(q, p), B(r, p))), B(r, p)));
}

// --- standard constants and special values ---------------------------------------------------------

namespace {

using detail::ArbValue;

// f at the exact point x, evaluated at p + 32 bits, as a Ball at p bits.
template <class F>
Ball arb_at_point(F&& f, mpfr_srcptr x, std::uint32_t p) {
  // A point that is not finite gives the whole line. Otherwise Arb carries the rounding error in
  // its own radius, so the 32 extra bits serve sharpness and not correctness.
  if (!finite(x)) return Ball::whole_line(p);
  ArbValue a, y;
  detail::arb_set_point(a, x);
  f(y.get(), a.get(), static_cast<slong>(working_prec(p, 32)));
  return ball_from_arb(y.get(), p);
}

}  // namespace

Ball pi_ball(std::uint32_t p) {
  ArbValue y;
  arb_const_pi(y, static_cast<slong>(working_prec(p, 32)));
  return ball_from_arb(y.get(), p);
}

Ball euler_gamma_ball(std::uint32_t p) {
  ArbValue y;
  arb_const_euler(y, static_cast<slong>(working_prec(p, 32)));
  return ball_from_arb(y.get(), p);
}

Ball gamma_at(mpfr_srcptr x, std::uint32_t p) {
  return arb_at_point([](arb_ptr y, arb_srcptr a, slong w) { arb_gamma(y, a, w); }, x, p);
}

Ball digamma_at(mpfr_srcptr x, std::uint32_t p) {
  return arb_at_point([](arb_ptr y, arb_srcptr a, slong w) { arb_digamma(y, a, w); }, x, p);
}

Ball bessel_j_at(std::int64_t n, mpfr_srcptr x, std::uint32_t p) {
  return arb_at_point(
      [n](arb_ptr y, arb_srcptr a, slong w) {
        ArbValue nu;
        arb_set_si(nu, static_cast<slong>(n));
        arb_hypgeom_bessel_j(y, nu, a, w);
      },
      x, p);
}

// out[m - first] holds zeta(m, a), and last < first gives an empty list. a may have a radius; it
// is converted once, and each value encloses zeta over the whole ball.
std::vector<Ball> hurwitz_zeta_balls(const Ball& a, std::uint64_t first, std::uint64_t last, std::uint32_t p) {
  std::vector<Ball> out;
  if (last < first) return out;
  out.reserve(static_cast<std::size_t>(last - first + 1));
  ArbValue av, s, z;
  ball_into_arb(av.get(), a);
  const slong w = static_cast<slong>(working_prec(p, 32));
  for (std::uint64_t m = first; m <= last; ++m) {
    arb_set_ui(s, static_cast<ulong>(m));
    arb_hurwitz_zeta(z, s, av, w);
    out.push_back(ball_from_arb(z.get(), p));
  }
  return out;
}

// x e^x is the function that Lambert W inverts. X serves as both argument and factor, so both
// carry the same rounding of x.
Ball ball_x_exp_x(std::uint32_t p, mpfr_srcptr x) {
  Ball X = ball_from_float_p32(x, p);
  Ball E = ball_exp(X);
  return ball_mul(X, E);
}

}  // namespace talvoro
