#include "ball/point_eval.hpp"

#include "ball/temp_float.hpp"

namespace talvoro::detail {

void point_bounds(const PointFn& f, mpfr_srcptr x, mpfr_ptr lo, mpfr_ptr hi) {
  if (mpfr_inf_p(x)) {
    f.limit(lo, x, MPFR_RNDD);
    f.limit(hi, x, MPFR_RNDU);
    return;
  }
  ArbValue a, r;
  arb_set_point(a, x);
  f.arb(r, a, mpfr_get_prec(lo));
  arb_bounds_to_mpfr(lo, hi, r);
}

Ball ball_around(mpfr_srcptr lo, mpfr_srcptr hi, mpfr_srcptr extra, std::uint32_t p) {
  TempFloat t(working_prec(p, 32));
  mpfr_add(t, lo, hi, MPFR_RNDN);
  mpfr_div_2ui(t, t, 1, MPFR_RNDN);
  BigFloat m(p);
  mpfr_set(m.get(), t, MPFR_RNDN);
  mpfr_sub(t, hi, lo, MPFR_RNDU);
  mpfr_div_2ui(t, t, 1, MPFR_RNDU);
  if (extra != nullptr) mpfr_add(t, t, extra, MPFR_RNDU);
  BigFloat r(p);
  mpfr_set(r.get(), t, MPFR_RNDU);
  Ball out(std::move(m), std::move(r), p);
  ball_widen_rounding(out);
  return out;
}

Ball ball_from_arb_value(arb_srcptr r, std::uint32_t p) {
  const mpfr_prec_t w = working_prec(p, 32);
  TempFloat lo(w), hi(w);
  arb_bounds_to_mpfr(lo, hi, r);
  return ball_from_interval(lo, hi, p);
}

void ball_to_arb_up(arb_ptr out, const Ball& x) {
  arf_set_mpfr(arb_midref(out), x.mid.get());
  if (x.rad.is_zero()) {
    mag_zero(arb_radref(out));
    return;
  }
  // Through a double when the radius lies well inside its range; a radius below it (2^-4400
  // about a midpoint 2^-4096) would be rounded up to the least subnormal and swallow the ball.
  const double d = mpfr_get_d(x.rad.get(), MPFR_RNDU);
  if (d > 1e-300 && d < 1e300) {
    mag_set_d(arb_radref(out), d);  // an upper bound of d
  } else {
    mag_zero(arb_radref(out));
    ArfValue r;
    arf_set_mpfr(r, x.rad.get());
    arb_add_error_arf(out, r);
  }
}

Ball ball_from_arb_widened(arb_srcptr r, std::uint32_t p) {
  if (!arb_is_finite(r)) return Ball::whole_line(p);
  BigFloat m(p), rad(p);
  ArfValue e;
  arf_set_mag(e, arb_radref(r));
  arf_to_mpfr_rounded(rad.get(), e, MPFR_RNDU);
  // The midpoint has at most p bits when FLINT rounded it to p; otherwise its rounding error,
  // at most one unit in the last place, joins the radius.
  arf_to_mpfr_rounded(m.get(), arb_midref(r), MPFR_RNDN);
  if (!arf_is_special(arb_midref(r)) && arf_bits(arb_midref(r)) > static_cast<slong>(p) && !m.is_zero() &&
      mpfr_number_p(m.get())) {
    TempFloat ulp(working_prec(p));
    mpfr_set_ui_2exp(ulp, 1, mpfr_get_exp(m.get()) - static_cast<long>(p), MPFR_RNDU);
    mpfr_add(rad.get(), rad.get(), ulp, MPFR_RNDU);
  }
  Ball out(std::move(m), std::move(rad), p);
  ball_widen_rounding(out);
  if (out.is_nonfinite()) return Ball::whole_line(p);
  return out;
}

bool is_narrow(const Ball& x) {
  if (x.is_nonfinite() || x.mid.is_zero()) return false;
  if (x.rad.is_zero()) return true;
  return mpfr_get_exp(x.rad.get()) + 20 <= mpfr_get_exp(x.mid.get()) - 1;  // rad < 2^(e-1-20) <= |mid| 2^-20
}

Ball whole_ball(ArbFn f, const Ball& x) {
  ArbValue a, r;
  ball_to_arb_up(a, x);
  f(r, a, static_cast<slong>(x.prec));
  return ball_from_arb_widened(r, x.prec);
}

}  // namespace talvoro::detail
