/*
 * Computes principal roots, logarithms and powers, once with balls at 192 bits and once with
 * doubles. In its general case the ball root clips each radicand at zero before taking a real
 * root, and widens the result when the input leaves the sign of the imaginary part open. The
 * double functions settle exact real cases first, refuse points just off the cut, and send the
 * rest through modulus and angle; small integer exponents are multiplied out instead.
 */
#include "simplify/principal_branch.hpp"

#include <cmath>

#include "ball/functions.hpp"

namespace talvoro {

namespace {

constexpr std::uint32_t kPrec = 192;
constexpr double kPi = 3.141592653589793;

Ball exact(double v) { return ball_from_f64(kPrec, v); }

Ball negated(const Ball& b) {
  Ball r = b;
  mpfr_neg(r.mid.get(), b.mid.get(), MPFR_RNDN);  // exact: negation never rounds
  return r;
}

// The imaginary part counts as exactly zero: finite midpoint converting to 0, radius exactly 0.
bool exactly_zero(const Ball& b) {
  if (mpfr_nan_p(b.mid.get()) || mpfr_inf_p(b.mid.get()) || mpfr_nan_p(b.rad.get())) return false;
  return mpfr_zero_p(b.rad.get()) && mpfr_get_d(b.mid.get(), MPFR_RNDN) == 0.0;
}

// A point within relative distance 1e-12 of the negative real axis, not on it.
bool near_cut(double x, double y) { return x < 0 && std::fabs(x) * 1e-12 >= std::fabs(y); }

ComplexF64 from_polar(double h, double m) {
  const double e = std::exp(h);
  // A zero angle skips the sine: if e overflowed to infinity, infinity times sin 0 would be NaN.
  if (m == 0) return {e, 0.0};
  return {e * std::cos(m), e * std::sin(m)};
}

}  // namespace

Ball ball_clip_nonneg(const Ball& b) {
  const BigFloat lo = ball_lower(b);
  // mpfr_sgn returns 0 for a NaN, so without the NaN test such an end would pass as non-negative.
  if (!mpfr_nan_p(lo.get()) && mpfr_sgn(lo.get()) >= 0) return b;
  // For example, the ball [-1, 3] has the upper end 3 and becomes 1.5 ± 1.5, which is [0, 3].
  const BigFloat up = ball_upper(b);
  BigFloat half(kPrec);
  // Rounded up, and identical for midpoint and radius: the ball reaches from 0 to at least u.
  mpfr_div_2ui(half.get(), up.get(), 1, MPFR_RNDU);
  return Ball(half, half, kPrec);
}

std::optional<CBall> cball_sqrt(const CBall& z) {
  const bool im_zero = exactly_zero(z.im);
  if (im_zero) {
    if (mpfr_sgn(ball_lower(z.re).get()) >= 0 && !mpfr_nan_p(ball_lower(z.re).get())) {
      auto s = ball_sqrt(z.re);
      if (!s) return std::nullopt;
      return CBall{std::move(*s), exact(0)};
    }
    // A real ball with no positive part has the root i·sqrt(−re). A real ball that straddles zero
    // matches neither shortcut and goes on to the general formula.
    const BigFloat up = ball_upper(z.re);
    if (!mpfr_nan_p(up.get()) && mpfr_sgn(up.get()) <= 0) {
      auto s = ball_sqrt(negated(z.re));
      if (!s) return std::nullopt;
      return CBall{exact(0), std::move(*s)};
    }
  }
  // |z| = sqrt(re² + im²); sqrt(z) = sqrt((|z| + re)/2) ± i·sqrt((|z| − re)/2).
  const Ball half = exact(0.5);
  auto m = ball_sqrt(ball_clip_nonneg(ball_add(ball_mul(z.re, z.re), ball_mul(z.im, z.im))));
  if (!m) return std::nullopt;
  auto p = ball_sqrt(ball_clip_nonneg(ball_mul(ball_add(*m, z.re), half)));
  if (!p) return std::nullopt;
  auto q = ball_sqrt(ball_clip_nonneg(ball_mul(ball_sub(Ball(*m), Ball(z.re)), half)));
  if (!q) return std::nullopt;
  // On the real axis the principal root has a non-negative imaginary part, so im_zero takes the
  // plus sign along with a positive z.im.
  if (im_zero || mpfr_sgn(ball_lower(z.im).get()) > 0) return CBall{std::move(*p), std::move(*q)};
  if (mpfr_sgn(ball_upper(z.im).get()) < 0) return CBall{std::move(*p), negated(*q)};
  // The sign of the imaginary part is undetermined: cover both roots.
  BigFloat r(kPrec);
  BigFloat a(kPrec);
  // The larger magnitude of the two ends of q becomes the radius around zero: q = [1, 2] gives
  // [-2, 2], which holds both q and −q.
  mpfr_abs(r.get(), ball_upper(*q).get(), MPFR_RNDU);
  mpfr_abs(a.get(), ball_lower(*q).get(), MPFR_RNDU);
  if (mpfr_cmp(a.get(), r.get()) > 0) r = a;
  BigFloat zero(kPrec);
  mpfr_set_zero(zero.get(), 1);
  return CBall{std::move(*p), Ball(std::move(zero), std::move(r), kPrec)};
}

std::optional<ComplexF64> complex_log_f64(double x, double y) {
  if (x == 0 && y == 0) return std::nullopt;
  if (y == 0 && x > 0) return ComplexF64{std::log(x), 0.0};
  // The test y == 0 also accepts -0.0, so a point on the cut gets +π whatever the sign of its
  // zero; atan2 would answer −π for -0.0.
  if (y == 0 && x < 0) return ComplexF64{std::log(std::fabs(x)), kPi};
  // With x = -1, y = 1e-13 is refused and y = 1e-11 is accepted.
  if (near_cut(x, y)) return std::nullopt;
  return ComplexF64{std::log(std::hypot(x, y)), std::atan2(y, x)};
}

std::optional<ComplexF64> complex_sqrt_f64(double a, double b) {
  if (b == 0) {
    if (a >= 0) return ComplexF64{std::sqrt(a), 0.0};
    return ComplexF64{0.0, std::sqrt(-a)};
  }
  if (near_cut(a, b)) return std::nullopt;
  const double r = std::hypot(a, b);
  const double theta = std::atan2(b, a);
  // Halving the log of the modulus takes its root, and halving an angle within [−π, π] keeps the
  // real part non-negative.
  return from_polar(0.5 * std::log(r), 0.5 * theta);
}

std::optional<ComplexF64> complex_pow_f64(double a, double b, double c, double d) {
  // Integer exponents by repeated squaring (lowest bit first).
  if (d == 0 && std::fabs(c) <= 1024 && c == std::trunc(c)) {
    long n = static_cast<long>(c);
    if (b != 0 || std::isnan(b)) {
      double re = a;
      double im = b;
      if (n < 0) {
        // A negative power inverts the base first, 1/(a+bi) = (a−bi)/(a²+b²), and then uses the
        // positive exponent.
        const double den = a * a + b * b;
        re = a / den;
        im = -b / den;
        n = -n;
      }
      if (n == 0) return ComplexF64{1.0, 0.0};
      double rr = 1.0, ri = 0.0;
      while (n > 0) {
        if (n & 1) {
          // t holds the new real part because the next line still needs the old rr. For i³ the
          // result goes from 1 to i, the base squares to -1, and the second bit gives −i.
          const double t = rr * re - ri * im;
          ri = rr * im + ri * re;
          rr = t;
        }
        n >>= 1;
        if (n > 0) {
          const double t = re * re - im * im;
          im = 2 * re * im;
          re = t;
        }
      }
      return ComplexF64{rr, ri};
    }
    return ComplexF64{std::pow(a, static_cast<double>(n)), 0.0};
  }
  const bool base_zero = a == 0 && b == 0;
  if (!base_zero) {
    const bool positive_real = a > 0 && b == 0;
    if (positive_real && d == 0) return ComplexF64{std::pow(a, c), 0.0};
    double r, theta;
    if (!positive_real) {
      r = std::hypot(a, b);
      if (b != 0 || std::isnan(b)) {
        if (near_cut(a, b)) return std::nullopt;
        theta = std::atan2(b, a);
      } else {
        theta = a < 0 ? kPi : 0.0;
      }
    } else {
      r = a;
      theta = 0.0;
    }
    // The power is exp((c+di)(l+iθ)), whose exponent has real part c·l − d·θ and angle l·d + c·θ.
    // For (-1)^0.5, l = 0 and θ = π give modulus 1 and angle π/2, which is i up to rounding.
    const double l = std::log(r);
    if (d != 0 || theta != 0) return from_polar(c * l - d * theta, l * d + c * theta);
    return ComplexF64{std::exp(c * l), 0.0};
  }
  if (c > 0 && d == 0) return ComplexF64{0.0, 0.0};
  return std::nullopt;
}

}  // namespace talvoro
