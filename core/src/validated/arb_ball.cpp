/*
 * Converts between FLINT balls and Ball so that the result contains the input: midpoint rounding
 * goes into the radius, radii round upward, and non-finite input becomes the whole line or an
 * indeterminate ball.
 */
#include "validated/arb_ball.hpp"

#include <flint/arf.h>
#include <flint/mag.h>

#include "ball/arb_bridge.hpp"

namespace talvoro {

Ball ball_from_arb(arb_srcptr r, std::uint32_t p) {
  if (!arb_is_finite(r)) return Ball::whole_line(p);
  BigFloat m(p);
  detail::arf_to_mpfr_rounded(m.get(), arb_midref(r), MPFR_RNDN);
  if (!mpfr_number_p(m.get())) return Ball::whole_line(p);
  // rad = FLINT's radius + |mid(r) - m|, both exact as arf numbers, rounded up once.
  detail::ArfValue d, e;
  arf_set_mpfr(d, m.get());
  // The midpoint's shift is computed exactly: if rounding moved it by 0.001, the radius grows by
  // at least 0.001 and r stays covered.
  arf_sub(d, arb_midref(r), d, ARF_PREC_EXACT, ARF_RND_DOWN);
  arf_abs(d, d);
  arf_set_mag(e, arb_radref(r));
  arf_add(d, d, e, ARF_PREC_EXACT, ARF_RND_DOWN);
  BigFloat rad(p);
  detail::arf_to_mpfr_rounded(rad.get(), d, MPFR_RNDU);
  Ball out(std::move(m), std::move(rad), p);
  if (out.is_nonfinite()) return Ball::whole_line(p);
  return out;
}

void ball_into_arb(arb_ptr out, const Ball& b) {
  if (b.is_nonfinite()) {
    arb_indeterminate(out);
    return;
  }
  arf_set_mpfr(arb_midref(out), b.mid.get());
  mag_zero(arb_radref(out));
  if (!b.rad.is_zero()) {
    detail::ArfValue r;
    arf_set_mpfr(r, b.rad.get());
    arb_add_error_arf(out, r);
  }
}

}  // namespace talvoro
