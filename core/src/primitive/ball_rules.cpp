// The ball rules that belong to the primitives: ceil, trigamma, the Bessel functions J0 and
// J1, the exponential-integral family and the Fresnel pair.
#include <cmath>
#include <cstdint>
#include <span>

#include <mpfr.h>

#include "ball/acb.hpp"
#include "ball/cball.hpp"
#include "kernel/fatal.hpp"
#include "primitive/primitive.hpp"
#include "primitive/special.hpp"

namespace talvoro {

namespace {

void check_prec(std::uint32_t p) {
  if (p == 0) fatal("precision out of range");
}

// mid = (lo + hi)/2 and rad = |hi - lo|/2 at p bits, rounded to nearest, then widened.
Ball ball_of_ends_nearest(mpfr_srcptr lo, mpfr_srcptr hi, std::uint32_t p) {
  // Both ends are doubled up before halving, and halving by a power of two is exact, so rounding
  // enters only through the sum and the difference. Ends 2 and 3 give midpoint 2.5 and radius 0.5.
  BigFloat mid(p), rad(p);
  mpfr_add(mid.get(), lo, hi, MPFR_RNDN);
  mpfr_div_2ui(mid.get(), mid.get(), 1, MPFR_RNDN);
  mpfr_sub(rad.get(), hi, lo, MPFR_RNDN);
  mpfr_div_2ui(rad.get(), rad.get(), 1, MPFR_RNDN);
  // The ends may arrive in either order: ball_trigamma passes the value at the lower argument
  // first, which is the larger one, so hi - lo is negative there and would otherwise become a
  // negative radius.
  mpfr_abs(rad.get(), rad.get(), MPFR_RNDN);
  Ball b(std::move(mid), std::move(rad), p);
  ball_widen_rounding(b);
  return b;
}

}  // namespace

// Ceil never decreases, so the ceilings of the two ends bound it over the whole ball. A ball [1.2,
// 2.5] gives ends 2 and 3, hence 2.5 ± 0.5; when both ends share a ceiling the radius is 0 before
// widening.
Ball ball_ceil(const Ball& x) {
  const std::uint32_t p = x.prec;
  check_prec(p);
  BigFloat lo = ball_lower(x), hi = ball_upper(x);
  // Exact in place: the ceiling of an n-bit number fits in n bits, so the rounding mode has no
  // effect.
  mpfr_rint_ceil(lo.get(), lo.get(), MPFR_RNDN);
  mpfr_rint_ceil(hi.get(), hi.get(), MPFR_RNDN);
  const BigFloat l = BigFloat::copy_of(lo.get(), p), h = BigFloat::copy_of(hi.get(), p);
  return ball_of_ends_nearest(l.get(), h.get(), p);
}

// On (0, ∞) ψ1 decreases, so its values at the two ends enclose it. The result is absent when an
// end is not finite as a double or when an evaluation fails.
std::optional<Ball> ball_trigamma(const Ball& x) {
  const std::uint32_t p = x.prec;
  const BigFloat lo = ball_lower(x), hi = ball_upper(x);
  // The doubles only choose the branch. A positive lower end too small for a double becomes 0 and
  // takes the complex path below; an end too large becomes infinite and is refused.
  const double lod = mpfr_get_d(lo.get(), MPFR_RNDN), hid = mpfr_get_d(hi.get(), MPFR_RNDN);
  if (!std::isfinite(lod) || !std::isfinite(hid)) return std::nullopt;
  if (!(lod > 0)) {
    // Left of 0, between two poles, ψ1 is convex rather than monotone: FLINT's complex-ball
    // polygamma encloses it (and has no finite value on a ball that holds a pole).
    const CBall z{x, Ball::exact_zero(p)};
    const std::optional<CBall> v = acb_named_function("trigamma", std::span<const CBall>(&z, 1), p);
    // ψ1 is real on the real axis, so only the real part is tested and returned.
    if (!v || v->re.is_nonfinite()) return std::nullopt;
    return v->re;
  }
  const auto tl = trigamma_mpfr(BigFloat::copy_of(lo.get(), p + 32));
  if (!tl) return std::nullopt;
  const auto th = trigamma_mpfr(BigFloat::copy_of(hi.get(), p + 32));
  if (!th) return std::nullopt;
  check_prec(p);
  return ball_of_ends_nearest(tl->get(), th->get(), p);
}

// The function is evaluated at the midpoint and the argument's radius is kept as it is: J0' = -J1
// and J1' are both at most 1 in magnitude, so the value moves no further than the argument does.
Ball ball_bessel_j(const Ball& x, int order) {
  const std::uint32_t p = x.prec;
  check_prec(p);
  BigFloat mid(p);
  // Order 0 selects J0; every other order evaluates J1.
  if (order == 0) mpfr_j0(mid.get(), x.mid.get(), MPFR_RNDN);
  else mpfr_j1(mid.get(), x.mid.get(), MPFR_RNDN);
  Ball b(std::move(mid), x.rad, p);
  ball_widen_rounding(b);
  return b;
}

// The radius is measured from the midpoint after its rounding to p bits, so that rounding is
// already covered. With p = 2, bounds 4 and 6 have midpoint 5, which rounds to 4; the distances
// are 2 and 0, and the radius 2 still reaches 6.
Ball expint_ball_from_bounds(mpfr_srcptr lower, mpfr_srcptr upper, std::uint32_t p) {
  BigFloat m(p + 32), mid(p), d1(p + 32), d2(p + 32), rad(p);
  mpfr_add(m.get(), lower, upper, MPFR_RNDN);
  mpfr_div_2ui(m.get(), m.get(), 1, MPFR_RNDN);
  mpfr_set(mid.get(), m.get(), MPFR_RNDN);
  mpfr_sub(d1.get(), upper, mid.get(), MPFR_RNDU);
  mpfr_abs(d1.get(), d1.get(), MPFR_RNDU);
  mpfr_sub(d2.get(), mid.get(), lower, MPFR_RNDU);
  mpfr_abs(d2.get(), d2.get(), MPFR_RNDU);
  mpfr_max(d1.get(), d1.get(), d2.get(), MPFR_RNDU);
  mpfr_set(rad.get(), d1.get(), MPFR_RNDU);
  return Ball(std::move(mid), rad, p);
}

namespace {

bool finite(const BigFloat& v) { return mpfr_number_p(v.get()) != 0; }

// The ball of [m1 - r1, m2 + r2] (increasing: lower end from the first enclosure).
Ball from_enclosures(const ValueEnclosure& low, const ValueEnclosure& high, std::uint32_t p) {
  BigFloat a(p + 32), b(p + 32);
  // The ends are rounded outward, down here and up on the next line, so the interval cannot
  // shrink.
  mpfr_sub(a.get(), low.mid.get(), low.rad.get(), MPFR_RNDD);
  mpfr_add(b.get(), high.mid.get(), high.rad.get(), MPFR_RNDU);
  return expint_ball_from_bounds(a.get(), b.get(), p);
}

// Midpoint rule: the series at the midpoint, the radius grown by the argument's radius times
// `lipschitz` (absent: 1).
Ball midpoint_ball(const ValueEnclosure& e, const Ball& x, const BigFloat* lipschitz_inverse) {
  // By the mean value theorem the value moves by at most the radius times a bound on the
  // derivative. That bound is passed as its reciprocal and divided by: radius 0.1 with reciprocal
  // 2 adds 0.05. Every step on the radius rounds up.
  const std::uint32_t p = x.prec;
  BigFloat r(p + 32);
  if (lipschitz_inverse != nullptr) mpfr_div(r.get(), x.rad.get(), lipschitz_inverse->get(), MPFR_RNDU);
  else mpfr_set(r.get(), x.rad.get(), MPFR_RNDU);
  mpfr_add(r.get(), r.get(), e.rad.get(), MPFR_RNDU);
  BigFloat rad(p);
  mpfr_set(rad.get(), r.get(), MPFR_RNDU);
  return Ball(BigFloat::copy_of(e.mid.get(), p), rad, p);
}

}  // namespace

std::optional<Ball> ball_si(const Ball& x) {
  const auto e = expint_series(ExpIntKind::Si, x.mid, x.prec);
  if (!e) return std::nullopt;
  return midpoint_ball(*e, x, nullptr);  // |Si'| ≤ 1
}

std::optional<Ball> ball_ci(const Ball& x) {
  const BigFloat lo = ball_lower(x), hi = ball_upper(x);
  // The lower end must be strictly positive, both because Ci has a logarithmic singularity at 0
  // and because lo is the divisor in midpoint_ball.
  if (!finite(lo) || mpfr_sgn(lo.get()) <= 0 || !finite(hi)) return std::nullopt;
  const auto e = expint_series(ExpIntKind::Ci, x.mid, x.prec);
  if (!e) return std::nullopt;
  return midpoint_ball(*e, x, &lo);  // |Ci'(t)| = |cos t|/t ≤ 1/lo on the ball
}

std::optional<Ball> ball_ei(const Ball& x) {
  const BigFloat lo = ball_lower(x), hi = ball_upper(x);
  if (!finite(lo) || !finite(hi)) return std::nullopt;
  // Ei is singular at 0, so a ball that contains or touches 0 is refused. Past this test both ends
  // have the same sign, and the sign of lo alone tells which branch is monotone in which
  // direction; on [-2, -1] the value at -1 is the lower one.
  if (mpfr_sgn(lo.get()) <= 0 && mpfr_sgn(hi.get()) >= 0) return std::nullopt;
  const auto e1 = expint_series(ExpIntKind::Ei, lo, x.prec);
  if (!e1) return std::nullopt;
  const auto e2 = expint_series(ExpIntKind::Ei, hi, x.prec);
  if (!e2) return std::nullopt;
  // Ei decreases on (-∞, 0) and increases on (0, ∞)
  return mpfr_sgn(lo.get()) < 0 ? from_enclosures(*e2, *e1, x.prec) : from_enclosures(*e1, *e2, x.prec);
}

std::optional<Ball> ball_li(const Ball& x) {
  const BigFloat lo = ball_lower(x), hi = ball_upper(x);
  if (!finite(lo) || !finite(hi) || mpfr_sgn(lo.get()) < 0) return std::nullopt;
  // li is singular at 1, so a ball holding 1 is refused. Afterwards lo ≤ 1 implies hi < 1, which
  // is what the final choice of order relies on.
  if (mpfr_cmp_ui(hi.get(), 1) >= 0 && mpfr_cmp_ui(lo.get(), 1) <= 0) return std::nullopt;
  const auto e1 = li_eval(lo, x.prec);
  if (!e1) return std::nullopt;
  const auto e2 = li_eval(hi, x.prec);
  if (!e2) return std::nullopt;
  // li decreases on [0, 1) and increases on (1, ∞)
  return mpfr_cmp_ui(lo.get(), 1) <= 0 ? from_enclosures(*e2, *e1, x.prec) : from_enclosures(*e1, *e2, x.prec);
}

// Shi is entire and increasing on the whole real line, so finite ends suffice and the enclosures
// need no swapping.
std::optional<Ball> ball_shi(const Ball& x) {
  const BigFloat lo = ball_lower(x), hi = ball_upper(x);
  if (!finite(lo) || !finite(hi)) return std::nullopt;
  const auto e1 = expint_series(ExpIntKind::Shi, lo, x.prec);
  if (!e1) return std::nullopt;
  const auto e2 = expint_series(ExpIntKind::Shi, hi, x.prec);
  if (!e2) return std::nullopt;
  return from_enclosures(*e1, *e2, x.prec);
}

std::optional<Ball> ball_chi(const Ball& x) {
  const BigFloat lo = ball_lower(x), hi = ball_upper(x);
  // Chi has a logarithmic singularity at 0; on (0, ∞) its derivative cosh(t)/t is positive, so the
  // lower end gives the lower bound.
  if (!finite(lo) || !finite(hi) || mpfr_sgn(lo.get()) <= 0) return std::nullopt;
  const auto e1 = expint_series(ExpIntKind::Chi, lo, x.prec);
  if (!e1) return std::nullopt;
  const auto e2 = expint_series(ExpIntKind::Chi, hi, x.prec);
  if (!e2) return std::nullopt;
  return from_enclosures(*e1, *e2, x.prec);
}

std::optional<std::pair<Ball, Ball>> fresnel_eval(const BigFloat& x, std::uint32_t p) {
  auto v = fresnel_values(x, p);
  if (!v) return std::nullopt;
  // Both Fresnel integrals are odd, so one flag flips both signs. Negation is exact and leaves the
  // shared error bound valid.
  if (v->negative) {
    mpfr_neg(v->s.get(), v->s.get(), MPFR_RNDN);
    mpfr_neg(v->c.get(), v->c.get(), MPFR_RNDN);
  }
  // The pair is ordered S, then C, and is absent as a whole if either ball cannot be formed.
  auto s = ball_from_value_error(v->s.get(), v->err.get(), p);
  if (!s) return std::nullopt;
  auto c = ball_from_value_error(v->c.get(), v->err.get(), p);
  if (!c) return std::nullopt;
  return std::pair{std::move(*s), std::move(*c)};
}

}  // namespace talvoro
