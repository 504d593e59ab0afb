#include "ball/ball.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "ball/temp_float.hpp"

namespace talvoro {

namespace {

using detail::TempFloat;
using detail::working_prec;

constexpr double kInf = std::numeric_limits<double>::infinity();

bool finite(mpfr_srcptr x) noexcept { return mpfr_number_p(x) != 0; }

// The exponent k of the relative slack 2^-k: prec - 2, and 0 for prec < 2.
unsigned long slack_shift(std::uint32_t prec) noexcept { return prec < 2 ? 0 : prec - 2; }

// The precision of an existing MPFR number as a ball precision.
std::uint32_t prec_of(mpfr_srcptr x) {
  const mpfr_prec_t p = mpfr_get_prec(x);
  TALVORO_ASSERT(p <= static_cast<mpfr_prec_t>(std::numeric_limits<std::uint32_t>::max()), "overflow");
  return static_cast<std::uint32_t>(p);
}

// |x| without copying its limbs: a read-only MPFR number on x's significand with a positive
// sign, made through MPFR's interface for numbers on caller-provided storage. x is finite.
class AbsView {
 public:
  explicit AbsView(mpfr_srcptr x) noexcept {
    const bool zero = mpfr_zero_p(x) != 0;
    mpfr_custom_init_set(v_, zero ? MPFR_ZERO_KIND : MPFR_REGULAR_KIND, zero ? 0 : mpfr_get_exp(x),
                         mpfr_get_prec(x), mpfr_custom_get_significand(x));
  }
  AbsView(const AbsView&) = delete;
  AbsView& operator=(const AbsView&) = delete;
  mpfr_srcptr get() const noexcept { return v_; }

 private:
  mpfr_t v_;
};

void normalize_in_place(Ball& b) {
  if (b.is_nonfinite()) b = Ball::whole_line(b.prec);
}

// ball_finish in place.
void finish_in_place(Ball& b) {
  if (b.is_nonfinite()) {
    b = Ball::whole_line(b.prec);
    return;
  }
  TempFloat t(working_prec(b.prec));
  mpfr_abs(t, b.mid.get(), MPFR_RNDN);
  mpfr_add(t, t, b.rad.get(), MPFR_RNDN);
  mpfr_div_2ui(t, t, slack_shift(b.prec), MPFR_RNDN);
  mpfr_add(b.rad.get(), b.rad.get(), t, MPFR_RNDN);
}

// The common tail of the arithmetic: widen, then normalise.
Ball settle(Ball b) {
  ball_widen_rounding(b);
  normalize_in_place(b);
  return b;
}

// Radius `t` (computed with guard bits) stored at p bits in `out`, reusing its storage when it
// already has p bits.
void store_at(BigFloat& out, mpfr_srcptr t, std::uint32_t p) {
  if (out.get()->_mpfr_d == nullptr || out.prec() != p || mpfr_get_prec(out.get()) != static_cast<mpfr_prec_t>(p))
    out = BigFloat(p);
  mpfr_set(out.get(), t, MPFR_RNDN);
}

bool reusable(const BigFloat& f, std::uint32_t p) {
  return f.get()->_mpfr_d != nullptr && f.prec() == p && mpfr_get_prec(f.get()) == static_cast<mpfr_prec_t>(p);
}

// The radius of a sum or difference: a.rad + b.rad at p + 32 bits.
void sum_radius(mpfr_ptr t, const Ball& a, const Ball& b) { mpfr_add(t, a.rad.get(), b.rad.get(), MPFR_RNDN); }

// The radius of a product, at the precision of t: |a.mid| b.rad + |b.mid| a.rad + a.rad b.rad,
// summed in this order.
// Terms with a zero radius are zero and left out (adding an exact zero changes nothing), unless
// a midpoint is not finite, where the full sum gives the NaN or infinity that the tail turns
// into the whole line.
void product_radius(mpfr_ptr t, mpfr_ptr u, const Ball& a, const Ball& b) {
  const bool finite_mids = finite(a.mid.get()) && finite(b.mid.get());
  const bool a_exact = finite_mids && a.rad.is_zero(), b_exact = finite_mids && b.rad.is_zero();
  if (a_exact && b_exact) {
    mpfr_set_zero(t, 1);
    return;
  }
  if (!finite_mids) {
    mpfr_mul(t, a.mid.get(), b.rad.get(), MPFR_RNDN);
    mpfr_abs(t, t, MPFR_RNDN);
    mpfr_mul(u, b.mid.get(), a.rad.get(), MPFR_RNDN);
    mpfr_abs(u, u, MPFR_RNDN);
    mpfr_add(t, t, u, MPFR_RNDN);
    mpfr_mul(u, a.rad.get(), b.rad.get(), MPFR_RNDN);
    mpfr_add(t, t, u, MPFR_RNDN);
    return;
  }
  const AbsView abs_a(a.mid.get()), abs_b(b.mid.get());
  if (a_exact) {
    mpfr_mul(t, abs_a.get(), b.rad.get(), MPFR_RNDN);
  } else if (b_exact) {
    mpfr_mul(t, abs_b.get(), a.rad.get(), MPFR_RNDN);
  } else {
    mpfr_mul(t, abs_a.get(), b.rad.get(), MPFR_RNDN);
    mpfr_mul(u, abs_b.get(), a.rad.get(), MPFR_RNDN);
    mpfr_add(t, t, u, MPFR_RNDN);
    mpfr_mul(u, a.rad.get(), b.rad.get(), MPFR_RNDN);
    mpfr_add(t, t, u, MPFR_RNDN);
  }
}

enum class SumKind { Add, Sub };

// v^m rounded to nearest. A power that underflows to 0 from a base that is not 0 becomes
// ±2^(emin + 1), a bound of its value on the side away from 0 four times the least number of
// that sign, so that the hull with 0 has a midpoint and a radius (2^emin) that do not underflow
// in turn; the result says so.
bool end_power(mpfr_ptr out, mpfr_srcptr v, std::uint64_t m) {
  static_assert(sizeof(unsigned long) == sizeof(std::uint64_t));
  mpfr_pow_ui(out, v, static_cast<unsigned long>(m), MPFR_RNDN);
  if (!mpfr_zero_p(out) || mpfr_zero_p(v)) return false;
  const bool negative = m % 2 == 1 && mpfr_sgn(v) < 0;
  mpfr_set_ui_2exp(out, 1, mpfr_get_emin() + 1, MPFR_RNDN);
  if (negative) mpfr_neg(out, out, MPFR_RNDN);
  return true;
}

// x^m for m > 0 by its endpoints. An end whose power underflows lies between 0 and the bound
// end_power gives it, so the hull takes in 0 then: (1/2)^(2^63) is no 0, and no number either
// side of 0 bounds it away from 0 in MPFR's exponent range.
Ball power_positive(const Ball& x, std::uint64_t m) {
  const std::uint32_t p = x.prec;
  if (x.is_nonfinite()) return Ball::whole_line(p);
  const BigFloat lower = ball_lower(x);
  const BigFloat upper = ball_upper(x);
  const mpfr_prec_t w = working_prec(p, 32);
  TempFloat l(w), u(w);
  // An exact base has one end: its power is formed once (the powers of an exact point are most
  // of the work of evaluating a polynomial of high degree in balls).
  bool underflow = end_power(l, lower.get(), m);
  if (mpfr_equal_p(lower.get(), upper.get()))
    mpfr_set(u, l, MPFR_RNDN);
  else
    underflow |= end_power(u, upper.get(), m);
  mpfr_srcptr lo = mpfr_lessequal_p(l, u) ? l.get() : u.get();
  mpfr_srcptr hi = lo == l.get() ? u.get() : l.get();
  TempFloat zero(w);
  mpfr_set_zero(zero, 1);
  if (m % 2 == 0 && mpfr_sgn(lower.get()) <= 0 && mpfr_sgn(upper.get()) >= 0) lo = zero;
  if (underflow) {
    if (mpfr_sgn(lo) > 0) lo = zero;
    if (mpfr_sgn(hi) < 0) hi = zero;
  }
  return ball_from_interval(lo, hi, p);
}

}  // namespace

// --- the type -------------------------------------------------------------------------------

Ball Ball::exact_zero(std::uint32_t p) { return Ball(BigFloat::zero(p), BigFloat::zero(p), p); }

Ball Ball::exact_one(std::uint32_t p) {
  BigFloat one(p);
  mpfr_set_ui(one.get(), 1, MPFR_RNDN);
  return Ball(std::move(one), BigFloat::zero(p), p);
}

Ball Ball::whole_line(std::uint32_t p) {
  BigFloat r(p);
  mpfr_set_inf(r.get(), 1);
  return Ball(BigFloat::zero(p), std::move(r), p);
}

bool Ball::is_nonfinite() const noexcept { return !finite(mid.get()) || !finite(rad.get()); }

Ball Ball::neg() && {
  mpfr_neg(mid.get(), mid.get(), MPFR_RNDN);
  Ball out(std::move(mid), std::move(rad), prec);
  normalize_in_place(out);
  return out;
}

Ball Ball::abs() const {
  const BigFloat lo = ball_lower(*this);
  const BigFloat hi = ball_upper(*this);
  if (!lo.is_nan() && !hi.is_nan() && mpfr_sgn(lo.get()) <= 0 && mpfr_sgn(hi.get()) >= 0) {
    // [0, m] with m = max(|lo|, |hi|); both ends are prec-bit numbers, so m and m/2 are exact.
    BigFloat m(prec);
    if (mpfr_cmpabs(lo.get(), hi.get()) > 0)
      mpfr_abs(m.get(), lo.get(), MPFR_RNDN);
    else
      mpfr_abs(m.get(), hi.get(), MPFR_RNDN);
    mpfr_div_2ui(m.get(), m.get(), 1, MPFR_RNDN);
    BigFloat r = m;
    Ball out(std::move(m), std::move(r), prec);
    normalize_in_place(out);
    return out;
  }
  BigFloat m(prec);
  mpfr_abs(m.get(), mid.get(), MPFR_RNDN);
  Ball out(std::move(m), rad, prec);
  ball_widen_rounding(out);
  return out;
}

double Ball::lo_f64() const { return mpfr_get_d(ball_lower(*this).get(), MPFR_RNDD); }
double Ball::hi_f64() const { return mpfr_get_d(ball_upper(*this).get(), MPFR_RNDU); }

// --- rounding --------------------------------------------------------------------------------

void ball_widen_rounding(Ball& b) {
  if (!finite(b.mid.get()) || b.rad.is_nan()) {
    b = Ball::whole_line(b.prec);
    return;
  }
  TempFloat t(working_prec(b.prec, 32));
  const AbsView abs_mid(b.mid.get());
  mpfr_add(t, abs_mid.get(), b.rad.get(), MPFR_RNDN);
  mpfr_div_2ui(t, t, slack_shift(b.prec), MPFR_RNDN);
  mpfr_add(b.rad.get(), b.rad.get(), t, MPFR_RNDN);
}

Ball ball_finish(const Ball& b) {
  Ball out = b;
  finish_in_place(out);
  return out;
}

Ball ball_normalize_nonfinite(Ball&& b) {
  Ball out = std::move(b);
  normalize_in_place(out);
  return out;
}

// --- constructors ----------------------------------------------------------------------------

Ball ball_from_f64(std::uint32_t prec, double x) {
  BigFloat m(prec);
  mpfr_set_d(m.get(), x, MPFR_RNDN);
  return Ball(std::move(m), BigFloat::zero(prec), prec);
}

Ball ball_from_f64_pair(double mid, double rad, std::uint32_t prec) {
  BigFloat m(prec), r(prec);
  mpfr_set_d(m.get(), mid, MPFR_RNDN);
  mpfr_set_d(r.get(), rad, MPFR_RNDN);
  mpfr_abs(r.get(), r.get(), MPFR_RNDN);
  return Ball(std::move(m), std::move(r), prec);
}

Ball ball_from_parts(BigFloat mid, const BigFloat& rad, std::uint32_t prec) {
  BigFloat r = rad;
  mpfr_abs(r.get(), r.get(), MPFR_RNDN);
  return Ball(std::move(mid), std::move(r), prec);
}

Ball ball_from_mpfr(BigFloat value, bool inexact, std::uint32_t prec) {
  if (!inexact) return Ball(std::move(value), BigFloat::zero(prec), prec);
  if (value.is_zero() || !finite(value.get())) return Ball::whole_line(prec);
  // One unit in the last place at prec bits: |value| lies in [2^(e-1), 2^e). Rounding up keeps
  // a radius below the exponent range positive.
  const long e = mpfr_get_exp(value.get());
  BigFloat r(prec);
  mpfr_set_ui_2exp(r.get(), 1, e - static_cast<long>(prec), MPFR_RNDU);
  return Ball(std::move(value), std::move(r), prec);
}

Ball ball_from_float(mpfr_srcptr v, std::uint32_t p) {
  BigFloat m = BigFloat::copy_of(v, p);
  const mpfr_prec_t w = working_prec(p, 16);
  TempFloat vw(w);
  mpfr_set(vw, v, MPFR_RNDN);
  mpfr_sub(vw, vw, m.get(), MPFR_RNDN);
  mpfr_abs(vw, vw, MPFR_RNDN);
  Ball out(std::move(m), BigFloat::copy_of(vw, p), p);
  finish_in_place(out);
  return out;
}

Ball ball_from_float_p32(mpfr_srcptr v, std::uint32_t p) {
  BigFloat m = BigFloat::copy_of(v, p);
  TempFloat d(working_prec(p, 32));
  mpfr_sub(d, v, m.get(), MPFR_RNDN);
  mpfr_abs(d, d, MPFR_RNDN);
  Ball out(std::move(m), BigFloat::copy_of(d, p), p);
  ball_widen_rounding(out);
  return out;
}

Ball ball_from_interval(mpfr_srcptr lo, mpfr_srcptr hi, std::uint32_t p) {
  TempFloat t(working_prec(p, 32));
  mpfr_add(t, lo, hi, MPFR_RNDN);
  mpfr_div_2ui(t, t, 1, MPFR_RNDN);
  BigFloat m = BigFloat::copy_of(t, p);
  mpfr_sub(t, hi, lo, MPFR_RNDN);
  mpfr_div_2ui(t, t, 1, MPFR_RNDN);
  mpfr_abs(t, t, MPFR_RNDN);
  return settle(Ball(std::move(m), BigFloat::copy_of(t, p), p));
}

Ball ball_exact_point(mpfr_srcptr x) {
  return Ball(BigFloat::copy_of(x, prec_of(x)), BigFloat::zero(192), 192);
}

Ball ball_pi(std::uint32_t p) {
  BigFloat m(p);
  mpfr_const_pi(m.get(), MPFR_RNDN);
  Ball out(std::move(m), BigFloat::zero(p), p);
  ball_widen_rounding(out);
  return out;
}

// --- endpoints and conversions ---------------------------------------------------------------

BigFloat ball_lower(const Ball& b) {
  BigFloat r(b.prec);
  if (b.is_nonfinite())
    mpfr_set_inf(r.get(), -1);
  else
    mpfr_sub(r.get(), b.mid.get(), b.rad.get(), MPFR_RNDD);
  return r;
}

BigFloat ball_upper(const Ball& b) {
  BigFloat r(b.prec);
  if (b.is_nonfinite())
    mpfr_set_inf(r.get(), 1);
  else
    mpfr_add(r.get(), b.mid.get(), b.rad.get(), MPFR_RNDU);
  return r;
}

double ball_rad_f64(const Ball& b) { return mpfr_get_d(b.rad.get(), MPFR_RNDN); }

double ball_rad_f64_up(const Ball& b) {
  if (!finite(b.rad.get())) return kInf;
  const double d = mpfr_get_d(b.mid.get(), MPFR_RNDN);
  if (!std::isfinite(d)) return kInf;
  const mpfr_prec_t w = std::max<mpfr_prec_t>(mpfr_get_prec(b.mid.get()), 64) + 64;
  TempFloat t(w);
  mpfr_sub_d(t, b.mid.get(), d, MPFR_RNDA);  // away from zero: |t| bounds |mid - d| from above
  mpfr_abs(t, t, MPFR_RNDU);
  mpfr_add(t, t, b.rad.get(), MPFR_RNDU);
  const double r = mpfr_get_d(t, MPFR_RNDU);
  return std::isfinite(r) ? r : kInf;
}

std::pair<double, double> ball_to_f64_bounds(const Ball& b) {
  const double d = mpfr_get_d(b.mid.get(), MPFR_RNDN);
  const double r = ball_rad_f64_up(b);
  if (!std::isfinite(d) || !std::isfinite(r)) return {-kInf, kInf};
  TempFloat t(64);
  mpfr_set_d(t, d, MPFR_RNDN);
  mpfr_sub_d(t, t, r, MPFR_RNDD);
  const double lo = mpfr_get_d(t, MPFR_RNDD);
  mpfr_set_d(t, d, MPFR_RNDN);
  mpfr_add_d(t, t, r, MPFR_RNDU);
  const double hi = mpfr_get_d(t, MPFR_RNDU);
  return {lo, hi};
}

// --- predicates ------------------------------------------------------------------------------

bool ball_contains_f64(const Ball& b, double x) {
  if (b.is_nonfinite()) return true;
  const mpfr_prec_t p = working_prec(b.prec);
  TempFloat v(p), lo(p), hi(p);
  mpfr_set_d(v, x, MPFR_RNDN);
  mpfr_sub(lo, b.mid.get(), b.rad.get(), MPFR_RNDN);
  mpfr_add(hi, b.mid.get(), b.rad.get(), MPFR_RNDN);
  return mpfr_lessequal_p(lo, v) && mpfr_lessequal_p(v, hi);
}

std::optional<std::pair<BigFloat, BigFloat>> ball_inner_bounds(const Ball& b) {
  if (b.is_nonfinite()) return std::nullopt;
  const std::uint32_t pm = prec_of(b.mid.get());
  const std::uint32_t pr = prec_of(b.rad.get());
  const std::uint32_t w = (pm <= 64 && pr <= 64) ? 128 : std::max(pm, pr) + 64;
  TALVORO_ASSERT(w > 64, "overflow");
  BigFloat lo(w), hi(w);
  mpfr_sub(lo.get(), b.mid.get(), b.rad.get(), MPFR_RNDU);
  mpfr_add(hi.get(), b.mid.get(), b.rad.get(), MPFR_RNDD);
  return std::pair<BigFloat, BigFloat>(std::move(lo), std::move(hi));
}

bool ball_encloses_f64(const Ball& b, double x) {
  if (!finite(b.rad.get())) return true;
  if (!finite(b.mid.get()) || std::isnan(x)) return false;
  const auto bounds = ball_inner_bounds(b);
  if (!bounds) return false;
  TempFloat v(64);
  mpfr_set_d(v, x, MPFR_RNDN);  // exact
  return mpfr_lessequal_p(bounds->first.get(), v) && mpfr_lessequal_p(v, bounds->second.get());
}

bool ball_overlaps(const Ball& a, const Ball& b) {
  if (!finite(a.rad.get()) || !finite(b.rad.get())) return true;
  const auto x = ball_inner_bounds(a);
  const auto y = ball_inner_bounds(b);
  if (!x || !y) return false;
  return mpfr_lessequal_p(x->first.get(), y->second.get()) && mpfr_lessequal_p(y->first.get(), x->second.get());
}

bool ball_is_exact(const Ball& b) { return finite(b.mid.get()) && !b.rad.is_nan() && b.rad.is_zero(); }

// --- arithmetic --------------------------------------------------------------------------------

Ball ball_add(const Ball& a, const Ball& b) {
  const std::uint32_t p = std::max(a.prec, b.prec);
  TempFloat t(working_prec(p, 32));
  sum_radius(t, a, b);
  BigFloat m(p);
  mpfr_add(m.get(), a.mid.get(), b.mid.get(), MPFR_RNDN);
  return settle(Ball(std::move(m), BigFloat::copy_of(t, p), p));
}

namespace {

Ball sum_consuming(Ball a, Ball b, SumKind kind) {
  const std::uint32_t p = std::max(a.prec, b.prec);
  TempFloat t(working_prec(p, 32));
  sum_radius(t, a, b);
  if (reusable(a.mid, p)) {
    if (kind == SumKind::Add)
      mpfr_add(a.mid.get(), a.mid.get(), b.mid.get(), MPFR_RNDN);
    else
      mpfr_sub(a.mid.get(), a.mid.get(), b.mid.get(), MPFR_RNDN);
  } else {
    BigFloat m(p);
    if (kind == SumKind::Add)
      mpfr_add(m.get(), a.mid.get(), b.mid.get(), MPFR_RNDN);
    else
      mpfr_sub(m.get(), a.mid.get(), b.mid.get(), MPFR_RNDN);
    a.mid = std::move(m);
  }
  store_at(a.rad, t, p);
  a.prec = p;
  return settle(std::move(a));
}

}  // namespace

Ball ball_add_owned(Ball&& a, Ball&& b) { return sum_consuming(std::move(a), std::move(b), SumKind::Add); }
Ball ball_sub(Ball&& a, Ball&& b) { return sum_consuming(std::move(a), std::move(b), SumKind::Sub); }

Ball ball_mul(const Ball& a, const Ball& b) {
  const std::uint32_t p = std::max(a.prec, b.prec);
  const mpfr_prec_t w = working_prec(p, 32);
  TempFloat t(w), u(w);
  product_radius(t, u, a, b);
  BigFloat m(p);
  mpfr_mul(m.get(), a.mid.get(), b.mid.get(), MPFR_RNDN);
  return settle(Ball(std::move(m), BigFloat::copy_of(t, p), p));
}

Ball ball_mul_owned(Ball&& a_in, Ball&& b_in) {
  Ball a = std::move(a_in);
  const Ball b = std::move(b_in);
  const std::uint32_t p = std::max(a.prec, b.prec);
  const mpfr_prec_t w = working_prec(p, 32);
  TempFloat t(w), u(w);
  product_radius(t, u, a, b);  // before the midpoint is overwritten
  if (reusable(a.mid, p)) {
    mpfr_mul(a.mid.get(), a.mid.get(), b.mid.get(), MPFR_RNDN);
  } else {
    BigFloat m(p);
    mpfr_mul(m.get(), a.mid.get(), b.mid.get(), MPFR_RNDN);
    a.mid = std::move(m);
  }
  store_at(a.rad, t, p);
  a.prec = p;
  return settle(std::move(a));
}

std::optional<Ball> ball_div(Ball&& a_in, Ball&& b_in) {
  const Ball a = std::move(a_in);
  const Ball b = std::move(b_in);
  if (ball_contains_f64(b, 0.0)) return std::nullopt;
  const std::uint32_t p = std::max(a.prec, b.prec);
  const std::uint64_t wide = std::uint64_t{p} + 32;
  const mpfr_prec_t w = static_cast<mpfr_prec_t>(std::min<std::uint64_t>(wide, 0xFFFFFFFFull));
  const BigFloat al = ball_lower(a), au = ball_upper(a), bl = ball_lower(b), bu = ball_upper(b);
  TempFloat q0(w), q1(w), q2(w), q3(w);
  // The ends have at most p bits, so they enter the w-bit quotients exactly.
  mpfr_div(q0, al.get(), bl.get(), MPFR_RNDN);
  mpfr_div(q1, al.get(), bu.get(), MPFR_RNDN);
  mpfr_div(q2, au.get(), bl.get(), MPFR_RNDN);
  mpfr_div(q3, au.get(), bu.get(), MPFR_RNDN);
  mpfr_srcptr q[4] = {q0, q1, q2, q3};
  for (mpfr_srcptr v : q)
    if (mpfr_nan_p(v)) return std::nullopt;
  mpfr_srcptr lo = q[0];
  mpfr_srcptr hi = q[0];
  for (mpfr_srcptr v : q) {
    if (mpfr_less_p(v, lo)) lo = v;
    if (mpfr_greater_p(v, hi)) hi = v;
  }
  return ball_from_interval(lo, hi, p);
}

Ball ball_powi(const Ball& x, std::int64_t n) {
  const std::uint32_t p = x.prec;
  if (n == 0) return Ball::exact_one(p);
  // The magnitude as an unsigned word, so that -2^63 needs no negation in signed arithmetic.
  const std::uint64_t m = n < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  Ball r = power_positive(x, m);
  if (n > 0) return r;
  auto q = ball_div(Ball::exact_one(p), std::move(r));
  return q ? std::move(*q) : Ball::whole_line(p);
}

std::optional<BigFloat> mul_rounded_directed(mpfr_srcptr x, mpfr_srcptr y, std::uint32_t p, RoundDir dir) {
  if ((mpfr_zero_p(x) && mpfr_inf_p(y)) || (mpfr_inf_p(x) && mpfr_zero_p(y))) return BigFloat::zero(p);
  TempFloat t(working_prec(p, 32));
  mpfr_mul(t, x, y, MPFR_RNDN);
  if (mpfr_nan_p(t)) return std::nullopt;
  return BigFloat::copy_of(t, p, dir == RoundDir::Down ? MPFR_RNDD : MPFR_RNDU);
}

// --- text -------------------------------------------------------------------------------------

std::string ball_display(const Ball& b) {
  char mid[96];
  mpfr_snprintf(mid, sizeof mid, "%#.17Rg", b.mid.get());
  return fmt::format("[{} +/- {:.3e}]", mid, ball_rad_f64_up(b));
}

}  // namespace talvoro
