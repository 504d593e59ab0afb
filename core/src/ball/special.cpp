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

constexpr PointFn kDigamma{arb_digamma, mpfr_digamma};

// f at the point x, evaluated at p + 32 bits, as a ball at p bits.
Ball value_ball(detail::ArbFn f, mpfr_srcptr x, std::uint32_t p) {
  ArbValue a, r;
  detail::arb_set_point(a, x);
  f(r, a, working_prec(p, 32));
  return detail::ball_from_arb_value(r, p);
}

bool finite(const BigFloat& v) { return mpfr_number_p(v.get()) != 0; }

}  // namespace

std::optional<Ball> ball_gamma(const Ball& x) {
  const std::uint32_t p = x.prec;
  const BigFloat lo = ball_lower(x);
  const BigFloat hi = ball_upper(x);
  if (!finite(lo) || !finite(hi)) return std::nullopt;
  // arb encloses Gamma on a narrow ball anywhere on the line (by reflection on the left); a ball
  // that meets a pole at 0, -1, -2, ... gets no finite enclosure.
  if (detail::is_narrow(x)) return detail::whole_ball(arb_gamma, x);
  if (mpfr_sgn(lo.get()) <= 0) return std::nullopt;
  // Gamma is convex on (0, inf): it lies above its tangents at both ends, whose least values
  // on [lo, hi] are at the ends, and below the larger of its end values.
  const Ball g_lo = value_ball(arb_gamma, lo.get(), p);
  const Ball g_hi = value_ball(arb_gamma, hi.get(), p);
  const Ball psi_lo = value_ball(arb_digamma, lo.get(), p);
  const Ball psi_hi = value_ball(arb_digamma, hi.get(), p);
  TempFloat width(working_prec(p, 32));
  mpfr_sub(width, hi.get(), lo.get(), MPFR_RNDN);
  const Ball d = ball_from_float_p32(width, p);
  // Gamma' = Gamma * digamma.
  const Ball t_lo = ball_add(g_lo, ball_mul(ball_mul(g_lo, psi_lo), d));          // tangent at lo, taken at hi
  const Ball t_hi = ball_sub(Ball(g_hi), ball_mul(ball_mul(g_hi, psi_hi), d));  // tangent at hi, taken at lo
  auto min_lower = [](const Ball& a, const Ball& b) {
    BigFloat u = ball_lower(a), v = ball_lower(b);
    return mpfr_lessequal_p(u.get(), v.get()) ? u : v;
  };
  BigFloat low_a = min_lower(g_lo, t_lo);
  BigFloat low_b = min_lower(g_hi, t_hi);
  BigFloat lower = mpfr_greaterequal_p(low_a.get(), low_b.get()) ? std::move(low_a) : std::move(low_b);
  if (mpfr_sgn(lower.get()) < 0 || lower.is_nan()) {
    lower = BigFloat(p);
    mpfr_set_zero(lower.get(), 1);
  }
  BigFloat up_a = ball_upper(g_lo), up_b = ball_upper(g_hi);
  const BigFloat& upper = mpfr_greaterequal_p(up_a.get(), up_b.get()) ? up_a : up_b;
  return ball_from_interval(lower.get(), upper.get(), p);
}

std::optional<Ball> ball_digamma(const Ball& x) {
  const std::uint32_t p = x.prec;
  const BigFloat lo = ball_lower(x);
  const BigFloat hi = ball_upper(x);
  if (!finite(lo) || !finite(hi)) return std::nullopt;
  // The poles are the non-positive integers; the least integer >= lo is the only candidate.
  BigFloat c(p);
  mpfr_ceil(c.get(), lo.get());
  if (mpfr_lessequal_p(c.get(), hi.get()) && mpfr_sgn(c.get()) <= 0) return std::nullopt;
  if (detail::is_narrow(x)) return detail::whole_ball(arb_digamma, x);
  // Between poles digamma increases.
  const mpfr_prec_t w = working_prec(p, 32);
  TempFloat a_lo(w), a_hi(w), b_lo(w), b_hi(w);
  detail::point_bounds(kDigamma, lo.get(), a_lo, a_hi);
  detail::point_bounds(kDigamma, hi.get(), b_lo, b_hi);
  return ball_from_interval(a_lo, b_hi, p);
}

std::optional<Ball> dilog_ball_at(mpfr_srcptr t, std::uint32_t p) {
  if (!mpfr_number_p(t) || mpfr_cmp_ui(t, 1) > 0) return std::nullopt;
  const mpfr_prec_t w = working_prec(p, 32);
  ArbValue a, r;
  detail::arb_set_point(a, t);
  arb_hypgeom_dilog(r, a, w);
  TempFloat lo(w), hi(w), v(w), e(w);
  detail::arb_bounds_to_mpfr(lo, hi, r);
  mpfr_add(v, lo, hi, MPFR_RNDN);
  mpfr_div_2ui(v, v, 1, MPFR_RNDN);
  BigFloat m(p);
  mpfr_set(m.get(), v, MPFR_RNDN);
  // Radius: the half-width of FLINT's enclosure plus the rounding of the midpoint to p bits,
  // then the relative slack |mid| 2^-(p-2).
  mpfr_sub(e, hi, lo, MPFR_RNDU);
  mpfr_div_2ui(e, e, 1, MPFR_RNDU);
  mpfr_sub(v, v, m.get(), MPFR_RNDA);
  mpfr_abs(v, v, MPFR_RNDU);
  mpfr_add(e, e, v, MPFR_RNDU);
  BigFloat rad(p);
  mpfr_set(rad.get(), e, MPFR_RNDU);
  mpfr_abs(e, m.get(), MPFR_RNDN);
  mpfr_div_2ui(e, e, p < 2 ? 0 : p - 2, MPFR_RNDU);
  mpfr_add(rad.get(), rad.get(), e, MPFR_RNDU);
  return Ball(std::move(m), std::move(rad), p);
}

std::optional<Ball> ball_dilog(const Ball& x) {
  const std::uint32_t p = x.prec;
  const BigFloat lo = ball_lower(x);
  const BigFloat hi = ball_upper(x);
  auto a = dilog_ball_at(lo.get(), p);
  if (!a) return std::nullopt;
  auto b = dilog_ball_at(hi.get(), p);
  if (!b) return std::nullopt;
  // Li2 increases on (-inf, 1].
  const BigFloat l = ball_lower(*a);
  const BigFloat h = ball_upper(*b);
  BigFloat m(p), r(p);
  mpfr_add(m.get(), l.get(), h.get(), MPFR_RNDN);
  mpfr_div_2ui(m.get(), m.get(), 1, MPFR_RNDN);
  mpfr_sub(r.get(), h.get(), l.get(), MPFR_RNDN);
  mpfr_div_2ui(r.get(), r.get(), 1, MPFR_RNDN);
  mpfr_abs(r.get(), r.get(), MPFR_RNDN);
  Ball out(std::move(m), std::move(r), p);
  ball_widen_rounding(out);
  return out;
}

std::optional<std::pair<BigFloat, BigFloat>> lambert_w_enclosure_at(mpfr_srcptr t, std::uint32_t p) {
  if (!mpfr_number_p(t)) return std::nullopt;
  ArbValue a, r;
  detail::arb_set_point(a, t);
  arb_lambertw(r, a, 0, working_prec(p, 64));  // principal branch; not finite below -1/e
  if (!arb_is_finite(r)) return std::nullopt;
  BigFloat lo(p), hi(p);
  detail::arb_bounds_to_mpfr(lo.get(), hi.get(), r);
  return std::pair<BigFloat, BigFloat>(std::move(lo), std::move(hi));
}

std::optional<Ball> ball_lambert_w(const Ball& x) {
  const BigFloat lo = ball_lower(x);
  const BigFloat hi = ball_upper(x);
  auto a = lambert_w_enclosure_at(lo.get(), x.prec);
  if (!a) return std::nullopt;
  auto b = lambert_w_enclosure_at(hi.get(), x.prec);
  if (!b) return std::nullopt;
  return ball_from_interval(a->first.get(), b->second.get(), x.prec);  // W0 increases
}

std::optional<Ball> ball_paired_special(const Ball& x, bool select_s) {
  const std::uint32_t p = x.prec;
  if (!mpfr_number_p(x.mid.get())) return std::nullopt;
  const mpfr_prec_t w = working_prec(p, 32);
  ArbValue a, s, c;
  detail::arb_set_point(a, x.mid.get());
  arb_hypgeom_fresnel(s, c, a, 1, w);  // normalised: S(t) = int_0^t sin(pi u^2 / 2) du
  arb_srcptr picked = select_s ? s.get() : c.get();
  if (!arb_is_finite(picked)) return std::nullopt;
  TempFloat lo(w), hi(w), extra(w);
  detail::arb_bounds_to_mpfr(lo, hi, picked);
  mpfr_set(extra, x.rad.get(), MPFR_RNDU);  // |S'|, |C'| <= 1
  return detail::ball_around(lo, hi, extra, p);
}

}  // namespace talvoro
