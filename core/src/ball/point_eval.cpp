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

}  // namespace talvoro::detail
