#include "ball/arb_bridge.hpp"

namespace talvoro::detail {

void arb_set_point(arb_ptr out, mpfr_srcptr x) {
  arf_set_mpfr(arb_midref(out), x);
  mag_zero(arb_radref(out));
}

namespace {

// Whether rounding in `rnd` moves a number of sign `sign` away from zero (nearest counts as
// toward zero here; the callers decide it themselves).
bool rounds_away(mpfr_rnd_t rnd, int sign) noexcept {
  switch (rnd) {
    case MPFR_RNDU: return sign > 0;
    case MPFR_RNDD: return sign < 0;
    case MPFR_RNDA: return true;
    default: return false;
  }
}

}  // namespace

void arf_to_mpfr_rounded(mpfr_ptr out, arf_srcptr y, mpfr_rnd_t rnd) {
  if (arf_is_special(y)) {
    arf_get_mpfr(out, y, rnd);
    return;
  }
  // arf and MPFR both write a non-zero y as m * 2^e with 1/2 <= |m| < 1; an e outside MPFR's
  // exponent range would give an MPFR number that MPFR's own functions do not expect.
  const fmpz* e = ARF_EXPREF(y);
  const int sign = arf_sgn(y);
  if (fmpz_cmp_si(e, mpfr_get_emax()) > 0) {
    if (rnd == MPFR_RNDN || rounds_away(rnd, sign)) {
      mpfr_set_inf(out, sign);
    } else {
      mpfr_set_inf(out, sign);  // the finite number next to the infinity
      if (sign > 0)
        mpfr_nextbelow(out);
      else
        mpfr_nextabove(out);
    }
    return;
  }
  if (fmpz_cmp_si(e, mpfr_get_emin()) < 0) {
    if (rounds_away(rnd, sign)) {
      mpfr_set_zero(out, sign);  // the number next to zero on y's side
      if (sign > 0)
        mpfr_nextabove(out);
      else
        mpfr_nextbelow(out);
    } else {
      mpfr_set_zero(out, sign);
    }
    return;
  }
  arf_get_mpfr(out, y, rnd);
}

void arb_bounds_to_mpfr(mpfr_ptr lo, mpfr_ptr hi, arb_srcptr x) {
  if (!arb_is_finite(x)) {
    mpfr_set_inf(lo, -1);
    mpfr_set_inf(hi, 1);
    return;
  }
  ArfValue t;
  arb_get_lbound_arf(t, x, mpfr_get_prec(lo));
  arf_to_mpfr_rounded(lo, t, MPFR_RNDD);
  arb_get_ubound_arf(t, x, mpfr_get_prec(hi));
  arf_to_mpfr_rounded(hi, t, MPFR_RNDU);
}

}  // namespace talvoro::detail
