/*
 * Builds complex arithmetic from the real ball operations, one part at a time, so enclosure and
 * precision rules are inherited from them. Sums and products copy their operands and hand the
 * copies to the consuming real operations. Powers rest on the product, and negative powers end in
 * the reciprocal, the one step that can come back absent.
 */
#include "ball/cball.hpp"

#include <algorithm>
#include <limits>

namespace talvoro {

namespace {

Ball exact_f64(std::uint32_t prec, double v) {
  // The number keeps at least 53 bits while its label becomes prec: with prec = 24, 0.1 is still
  // stored as the full double, and later operations see 24.
  const std::uint32_t w = std::max<std::uint32_t>(prec, 53);
  Ball b = ball_from_f64(w, v);  // exact: at least 53 bits
  b.prec = prec;
  return b;
}

// 1 + 0i at 192 bits: the start of every power.
CBall exact_unit() { return CBall{Ball::exact_one(192), Ball::exact_zero(192)}; }

}  // namespace

CBall CBall::from_f64(std::uint32_t prec, double re, double im) { return CBall{exact_f64(prec, re), exact_f64(prec, im)}; }

std::int64_t CBall::rel_accuracy_bits() const {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  if (is_indeterminate()) return kMin;
  if (is_exact()) return kMax;
  if (re.mid.is_zero() && im.mid.is_zero()) return kMin;
  // MPFR exponents lie within +-2^62, so the differences below cannot overflow.
  auto largest = [](const BigFloat& a, const BigFloat& b) {
    std::int64_t e = std::numeric_limits<std::int64_t>::min();
    if (!a.is_zero()) e = mpfr_get_exp(a.get());
    if (!b.is_zero()) e = std::max<std::int64_t>(e, mpfr_get_exp(b.get()));
    return e;
  };
  const std::int64_t e_mid = largest(re.mid, im.mid);
  const std::int64_t e_rad = largest(re.rad, im.rad);
  // An MPFR mantissa lies in [1/2, 1), so |mid| >= 2^(e_mid - 1) and rad < 2^e_rad, which is where
  // the 1 comes from. Midpoint 8 (exponent 4) and radius 1 (exponent 1) give 2, though log2(8) is
  // 3.
  return e_mid - e_rad - 1;
}

bool CBall::contains(double re_value, double im_value) const {
  return ball_encloses_f64(re, re_value) && ball_encloses_f64(im, im_value);
}

bool CBall::overlaps(const CBall& other) const { return ball_overlaps(re, other.re) && ball_overlaps(im, other.im); }

CBall cball_add(const CBall& a, const CBall& b) {
  return CBall{ball_add_owned(Ball(a.re), Ball(b.re)), ball_add_owned(Ball(a.im), Ball(b.im))};
}

CBall cball_mul(const CBall& a, const CBall& b) {
  Ball p1 = ball_mul_owned(Ball(a.re), Ball(b.re));
  Ball p2 = ball_mul_owned(Ball(a.im), Ball(b.im));
  Ball p3 = ball_mul_owned(Ball(a.re), Ball(b.im));
  Ball p4 = ball_mul_owned(Ball(a.im), Ball(b.re));
  return CBall{ball_sub(std::move(p1), std::move(p2)), ball_add_owned(std::move(p3), std::move(p4))};
}

std::optional<CBall> cball_recip(CBall z) {
  // d is formed before either part of z is moved away, and the first division gets a copy because
  // both divisions consume their divisor.
  Ball d = ball_add_owned(ball_mul(z.re, z.re), ball_mul(z.im, z.im));
  auto re = ball_div(std::move(z.re), Ball(d));
  if (!re) return std::nullopt;
  auto im = ball_div(std::move(z.im).neg(), std::move(d));
  if (!im) return std::nullopt;
  return CBall{std::move(*re), std::move(*im)};
}

std::optional<CBall> cball_pow_u(const CBall& z, std::int64_t n) {
  if (n == 0) return exact_unit();
  // Square and multiply over the bits of |n|, taken as an unsigned word so that n = -2^63 is
  // an ordinary exponent of 63 squarings.
  std::uint64_t m = n < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  CBall acc = exact_unit();
  CBall base = z;
  if (m & 1) acc = cball_mul(acc, base);
  // For n = 5 (binary 101) acc starts as z, base becomes z^2 and then z^4, and the top bit gives z
  // * z^4. Stopping at m = 1 avoids a squaring that no bit would use.
  while (m > 1) {
    base = cball_mul(base, base);
    m >>= 1;
    if (m & 1) acc = cball_mul(acc, base);
  }
  if (n > 0) return acc;
  return cball_recip(std::move(acc));
}

std::string fmt_cball(const CBall& z) { return ball_display(z.re) + " + " + ball_display(z.im) + "*I"; }

}  // namespace talvoro
