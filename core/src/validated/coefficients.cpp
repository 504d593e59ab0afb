/*
 * Builds lists of balls enclosing Taylor coefficients by running recurrences, or a zeta helper, in
 * ball arithmetic, so that rounding and the width of the expansion point are carried into every
 * entry. Each generator refuses a point outside its domain, and the first step that fails ends the
 * call with a ValidatedError instead of a partial list. The generators are independent and share
 * no state.
 */
#include "validated/coefficients.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "ball/functions.hpp"
#include "validated/scalar.hpp"

namespace talvoro {

namespace {

using Result = std::expected<BallList, ValidatedError>;

Ball coef_k(double k, std::uint32_t p) { return ball_from_f64(p, k); }
Ball coef_one(std::uint32_t p) { return Ball::exact_one(p); }

}  // namespace

// With S = x^2 + v, matching powers of h gives j S a_j = -((2j - 1) x a_{j-1} + (j - 1) a_{j-2}),
// started from a_0 = 1/sqrt(S). At x = 0 and v = 1 this yields 1, 0, -1/2. For n = 0 the empty
// list is returned before the domain is tested.
Result inv_sqrt_quadratic_coeffs(const Ball& x, int v, std::size_t n, std::uint32_t p) {
  BallList a;
  if (n == 0) return a;
  const Ball S = ball_add(ball_mul(x, x), coef_k(v, p));
  auto r = ball_sqrt(S);
  if (!r) return std::unexpected(ValidatedError::domain("inverse-hyperbolic expansion point is outside the real domain"));
  auto a0 = ball_div_checked(coef_one(p), std::move(*r));
  if (!a0) return std::unexpected(a0.error());
  a.reserve(n);
  a.push_back(std::move(*a0));
  for (std::size_t j = 1; j < n; ++j) {
    Ball num = ball_mul(ball_mul(coef_k(static_cast<double>(2 * j - 1), p), x), a[j - 1]);
    if (j >= 2) num = ball_add_owned(std::move(num), ball_mul(coef_k(static_cast<double>(j - 1), p), a[j - 2]));
    auto q = ball_div_checked(std::move(num), ball_mul(coef_k(static_cast<double>(j), p), S));
    if (!q) return std::unexpected(q.error());
    a.push_back(std::move(*q).neg());
  }
  return a;
}

Result dilog_derivative_coefficients(const Ball& x, std::size_t n, std::uint32_t p) {
  const Ball D = ball_sub(coef_one(p), Ball(x));
  // The whole ball 1 - x has to be positive, because both 1/D and log(D) below depend on it.
  const BigFloat dl = ball_lower_finished(D);
  if (dl.is_nan() || mpfr_sgn(dl.get()) <= 0)
    return std::unexpected(ValidatedError::domain("dilog expansion point at or past the branch point 1"));
  auto g = ball_div_checked(coef_one(p), D);
  if (!g) return std::unexpected(g.error());
  auto L = ball_log(D);
  if (!L) return std::unexpected(ValidatedError::domain("log of a non-positive interval in the dilog expansion"));
  Ball Lneg = std::move(*L).neg();
  const double x0 = mpfr_get_d(x.mid.get(), MPFR_RNDN);
  BallList b;
  b.reserve(n);
  // Matching powers in (x + h) b(h) = -log(1 - x - h) gives x b_k + b_{k-1} = g^k / k. Solving for
  // b_k divides by x at each step, which would blow up the radii near 0, so this direction is kept
  // for larger x.
  if (x0 >= 0.4) {
    auto b0 = ball_div_checked(std::move(Lneg), x);
    if (!b0) return std::unexpected(b0.error());
    b.push_back(std::move(*b0));
    Ball G = *g;
    for (std::size_t k = 1; k < n; ++k) {
      auto t = ball_div_checked(G, coef_k(static_cast<double>(k), p));
      if (!t) return std::unexpected(t.error());
      auto bk = ball_div_checked(ball_sub(std::move(*t), Ball(b[k - 1])), x);
      if (!bk) return std::unexpected(bk.error());
      b.push_back(std::move(*bk));
      G = ball_mul(G, *g);
    }
    return b;
  }
  // Backward: b_{k-1} = g^k / k - x b_k from a far order N', whose coefficient is enclosed by
  // Cauchy's estimate on a disc just inside the distance to the branch point.
  const double q = (1.0 - x0) / std::fabs(x0);
  std::size_t N = 32;
  // N is the order at which q^N reaches 2^p: x0 = 0.2 and p = 128 give q = 4 and N = 64. At x0 = 0
  // the quotient is infinite and the minimum of 32 stays.
  if (q > 1.0 && std::isfinite(q)) {
    const double nstar = static_cast<double>(p) * 0.6931471805599453 / std::log(q);
    if (std::isfinite(nstar)) N = static_cast<std::size_t>(std::clamp(std::ceil(nstar), 32.0, 2048.0));
  }
  const std::size_t Np = N + n;
  // Staying this little inside the branch point costs the factor r^-Np only about e^0.5.
  const double rho = 1.0 - 0.5 / static_cast<double>(Np);
  const BigFloat r = ball_lower_finished(ball_mul(D, coef_k(rho, p)));
  const ValidatedError cut = ValidatedError::domain("dilog expansion point too close to the branch cut");
  if (r.is_nan() || mpfr_sgn(r.get()) <= 0) return std::unexpected(cut);
  const BigFloat c = x.mid;
  auto M = dilog_disc_bound(c.get(), c.get(), r.get(), p);
  if (!M) return std::unexpected(cut);
  auto far = ball_div_checked(std::move(*M), ball_powi(ball_from_float(r.get(), p), static_cast<std::int64_t>(Np)));
  if (!far) return std::unexpected(far.error());
  const BigFloat fm = ball_mag_upper(*far);
  Ball bk = ball_symmetric(fm.get(), p);
  Ball G = ball_powi(*g, static_cast<std::int64_t>(Np));
  for (std::size_t i = 0; i < n; ++i) b.push_back(Ball::exact_zero(p));
  // Orders from n up are not stored; they only carry the enclosure down to the wanted entries.
  // Multiplying G by D turns g^k into g^(k-1) without a division.
  for (std::size_t k = Np; k >= 1; --k) {
    auto t = ball_div_checked(G, coef_k(static_cast<double>(k), p));
    if (!t) return std::unexpected(t.error());
    bk = ball_sub(std::move(*t), ball_mul(x, bk));
    if (k - 1 < n) b[k - 1] = bk;
    G = ball_mul(G, D);
  }
  return b;
}

Result hurwitz_zeta_values(const Ball& a, std::size_t count, std::uint32_t p) {
  const BigFloat lo = ball_lower_finished(a);
  if (lo.is_nan() || mpfr_sgn(lo.get()) <= 0)
    return std::unexpected(ValidatedError::domain("Hurwitz zeta needs a strictly positive second argument"));
  // Slot i belongs to exponent i + 2, hence the last exponent count + 1. A single non-finite value
  // refuses the whole list.
  BallList z = hurwitz_zeta_balls(a, 2, count + 1, p);
  for (std::size_t i = 0; i < z.size(); ++i)
    if (z[i].is_nonfinite())
      return std::unexpected(ValidatedError::not_finite("\u03b6(" + std::to_string(i + 2) + ", a)"));
  return z;
}

}  // namespace talvoro
