// The rules of exp, log, sqrt, sin, cos, sinh, cosh, tan, tanh, integer and real powers and the
// reciprocal, and the steps that every one-argument rule shares.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "ball/functions.hpp"
#include "validated/coefficients.hpp"
#include "validated/rule_support.hpp"
#include "validated/rules.hpp"
#include "validated/scalar.hpp"

namespace talvoro {

namespace detail {

// Builds Taylor models of elementary functions from the model of their argument. A direct rule
// calls rule_prep to split the argument into an expansion point and a centred part, computes the
// coefficients at that point, bounds the next coefficient over the whole range X, and passes both
// to rule_finish. Other rules are compositions: tan, tanh and division go through the reciprocal,
// asin through sqrt and atan, real powers through log and exp. Coefficients must run from degree 0
// to n, because the remainder bound starts at degree n + 1.
std::expected<RulePrep, ValidatedError> rule_prep(const TaylorModel& g, std::string_view word) {
  if (auto ok = tm_check_finite(g, std::string(word) + " argument"); !ok) return std::unexpected(ok.error());
  auto [x0, h] = tm_split(g);
  Ball R = ball_add(tm_poly_range(h), h.rem);
  Ball X0 = ball_from_float(x0.get(), g.prec);
  // With x0 = 2 and h ranging over [-0.5, 0.5], X is [1.5, 2.5]. It has to be formed before R and
  // X0 are moved into the result.
  Ball X = ball_add(X0, R);
  return RulePrep{std::move(x0), std::move(h), std::move(R), std::move(X0), std::move(X), g.order, g.prec};
}

TmResult rule_finish(const RulePrep& r, std::span<const Ball> a, mpfr_srcptr bound, std::string_view word) {
  TaylorModel y = tm_compose_series(r.h, a, bound);
  // Checked after composing, because finite coefficients can still overflow in the products.
  if (auto ok = tm_check_finite(y, std::string(word) + " result"); !ok) return std::unexpected(ok.error());
  return y;
}

BigFloat lower_of(const Ball& b) { return ball_lower_finished(b); }
BigFloat upper_of(const Ball& b) { return ball_upper_finished(b); }
// NaN is tested first, since mpfr_sgn returns 0 for it and raises the erange flag. Positive
// infinity passes.
bool positive_number(const BigFloat& v) { return !v.is_nan() && mpfr_sgn(v.get()) > 0; }

BigFloat lagrange_bound(const RulePrep& r, const Ball& q) {
  const BigFloat M = range_power_bound(r.n, r.p, r.R);
  Ball Mb = Ball::exact_zero(r.p);
  // Setting the midpoint of a zero ball keeps the radius at zero, so M enters as a point. With |R|
  // <= 0.5, n = 3 and q = 1/24 the result is 1/16 * 1/24 = 1/384, rounded up.
  Mb.mid = M;
  return upper_of(ball_mul(q, Mb));
}

}  // namespace detail

using detail::lagrange_bound;
using detail::lower_of;
using detail::positive_number;
using detail::rule_finish;
using detail::rule_prep;
using detail::RulePrep;
using detail::upper_of;

namespace {

Ball K(double k, std::uint32_t p) { return ball_from_f64(p, k); }
Ball one(std::uint32_t p) { return Ball::exact_one(p); }
bool nonfinite(const Ball& b) { return b.is_nonfinite(); }


}  // namespace

TmResult tm_exp(const TaylorModel& g) {
  TRY_ASSIGN(r, rule_prep(g, "exp"));
  if (nonfinite(r.X)) return std::unexpected(ValidatedError::not_finite("exp argument"));
  const Ball E0 = ball_exp(r.X0);
  std::vector<Ball> a;
  a.reserve(r.n + 1);
  for (std::size_t k = 0; k <= r.n; ++k) {
    // a_k = e^x0 / k!, so one exponential serves all coefficients.
    TRY_ASSIGN(c, ball_div_checked(E0, factorial_ball(static_cast<std::uint32_t>(k), r.p)));
    a.push_back(std::move(c));
  }
  // The remainder needs e^xi at an unknown xi between x0 and the argument; the exponential of the
  // whole range X covers it.
  TRY_ASSIGN(q, ball_div_checked(ball_exp(r.X), factorial_ball(static_cast<std::uint32_t>(r.n + 1), r.p)));
  return rule_finish(r, a, lagrange_bound(r, q).get(), "exp");
}

TmResult tm_log(const TaylorModel& g) {
  TRY_ASSIGN(r, rule_prep(g, "log"));
  const BigFloat L = lower_of(r.X);
  if (!positive_number(L))
    return std::unexpected(ValidatedError::domain("log of an argument whose enclosure reaches 0 or below"));
  auto c0 = ball_log(r.X0);
  if (!c0) return std::unexpected(ValidatedError::domain("log expansion point is not positive"));
  std::vector<Ball> a;
  a.reserve(r.n + 1);
  a.push_back(std::move(*c0));
  // a_k = (-1)^(k-1) / (k x0^k): at x0 = 2 the coefficients after log 2 are 1/2, -1/8, 1/24.
  for (std::size_t k = 1; k <= r.n; ++k) {
    const auto e = static_cast<std::int64_t>(k);
    TRY_ASSIGN(c, ball_div_checked(one(r.p), ball_mul(K(static_cast<double>(k), r.p), ball_powi(r.X0, e))));
    a.push_back(k % 2 == 0 ? std::move(c).neg() : std::move(c));
  }
  // The next coefficient has size 1/((n+1) xi^(n+1)), which falls as xi grows, so its maximum over
  // X is at the lower end L. With L = 0.5 and n = 1 it is 2.
  const Ball Lb = ball_from_float(L.get(), r.p);
  TRY_ASSIGN(q, ball_div_checked(one(r.p), ball_mul(K(static_cast<double>(r.n + 1), r.p),
                                                     ball_powi(Lb, static_cast<std::int64_t>(r.n + 1)))));
  return rule_finish(r, a, lagrange_bound(r, q).get(), "log");
}

TmResult tm_sqrt(const TaylorModel& g) {
  TRY_ASSIGN(r, rule_prep(g, "sqrt"));
  const BigFloat L = lower_of(r.X);
  if (!positive_number(L))
    return std::unexpected(ValidatedError::domain(
        "sqrt of an argument whose enclosure reaches 0 or below (derivatives blow up at 0)"));
  auto S0 = ball_sqrt(r.X0);
  if (!S0) return std::unexpected(ValidatedError::domain("sqrt expansion point is negative"));
  // b_k = binomial(1/2, k).
  std::vector<Ball> b;
  // One entry more than the coefficients use, because b_(n+1) goes into the remainder. The
  // recurrence b_(k+1) = b_k (1/2 - k)/(k + 1) gives 1, 1/2, -1/8, 1/16.
  b.reserve(r.n + 2);
  b.push_back(one(r.p));
  for (std::size_t k = 0; k <= r.n; ++k) {
    Ball f = ball_sub(K(0.5, r.p), K(static_cast<double>(k), r.p));
    TRY_ASSIGN(next, ball_div_checked(ball_mul(b[k], f), K(static_cast<double>(k + 1), r.p)));
    b.push_back(std::move(next));
  }
  std::vector<Ball> a;
  a.reserve(r.n + 1);
  for (std::size_t k = 0; k <= r.n; ++k) {
    // a_k = b_k sqrt(x0) / x0^k; at x0 = 4 this gives 2, 1/4, -1/64.
    TRY_ASSIGN(c, ball_div_checked(ball_mul(b[k], *S0), ball_powi(r.X0, static_cast<std::int64_t>(k))));
    a.push_back(std::move(c));
  }
  const Ball Lb = ball_from_float(L.get(), r.p);
  auto sl = ball_sqrt(Lb);
  if (!sl) return std::unexpected(ValidatedError::domain("sqrt lower bound is negative"));
  const BigFloat mb = ball_mag_upper(b[r.n + 1]);
  // The bound is |b_(n+1)| sqrt(L) / L^(n+1). The power of xi it stands for is negative even at n
  // = 0, so the lower end L gives the maximum.
  TRY_ASSIGN(q, ball_div_checked(ball_mul(ball_symmetric(mb.get(), r.p), *sl),
                                 ball_powi(Lb, static_cast<std::int64_t>(r.n + 1))));
  return rule_finish(r, a, lagrange_bound(r, q).get(), "sqrt");
}

TmResult tm_sin_cos(const TaylorModel& g, bool is_sin) {
  TRY_ASSIGN(r, rule_prep(g, "trig"));
  const Ball A = ball_sin(r.X0), Bc = ball_cos(r.X0);
  // The derivatives of sin repeat with period four, and cos starts one step later: for cos, k = 2
  // picks entry 3, which is -cos x0.
  const Ball cycle[4] = {A, Bc, Ball(A).neg(), Ball(Bc).neg()};
  const std::size_t s = is_sin ? 0 : 1;
  std::vector<Ball> a;
  a.reserve(r.n + 1);
  for (std::size_t k = 0; k <= r.n; ++k) {
    TRY_ASSIGN(c, ball_div_checked(cycle[(k + s) % 4], factorial_ball(static_cast<std::uint32_t>(k), r.p)));
    a.push_back(std::move(c));
  }
  // Every derivative of sin and cos lies in [-1, 1], so 1/(n+1)! holds whatever the range X.
  TRY_ASSIGN(q, ball_div_checked(one(r.p), factorial_ball(static_cast<std::uint32_t>(r.n + 1), r.p)));
  return rule_finish(r, a, lagrange_bound(r, q).get(), "trig");
}

TmResult tm_sinh_cosh(const TaylorModel& g, bool is_sinh) {
  TRY_ASSIGN(r, rule_prep(g, "hyperbolic"));
  const Ball S0 = ball_sinh(r.X0), C0 = ball_cosh(r.X0);
  // Derivatives of sinh and cosh alternate between the two: an even k + sigma takes cosh x0, an
  // odd one sinh x0.
  const std::size_t sigma = is_sinh ? 1 : 0;
  std::vector<Ball> a;
  a.reserve(r.n + 1);
  for (std::size_t k = 0; k <= r.n; ++k) {
    TRY_ASSIGN(c, ball_div_checked((k + sigma) % 2 == 0 ? C0 : S0, factorial_ball(static_cast<std::uint32_t>(k), r.p)));
    a.push_back(std::move(c));
  }
  // cosh is even, grows with |x| and is at least |sinh x|, so its value at the largest magnitude
  // bounds either derivative. For X = [-2, 1] that is cosh 2.
  const BigFloat mI = ball_mag_upper(r.X);
  TRY_ASSIGN(q, ball_div_checked(ball_cosh(ball_from_float(mI.get(), r.p)),
                                 factorial_ball(static_cast<std::uint32_t>(r.n + 1), r.p)));
  return rule_finish(r, a, lagrange_bound(r, q).get(), "hyperbolic");
}

TmResult tm_tan(const TaylorModel& g) {
  TRY_ASSIGN(k, tm_sin_cos(g, false));
  // Tested before the division so that the refusal names tan and its pole instead of the
  // reciprocal.
  if (ball_contains_zero(tm_enclosure(k)))
    return std::unexpected(ValidatedError::domain("tan: cos enclosure contains zero (pole in the box)"));
  TRY_ASSIGN(s, tm_sin_cos(g, true));
  return tm_div(s, k);
}

TmResult tm_tanh(const TaylorModel& g) {
  TRY_ASSIGN(c, tm_sinh_cosh(g, false));
  TRY_ASSIGN(s, tm_sinh_cosh(g, true));
  // cosh is at least 1, so there is no pole to test for; should its enclosure be so wide that it
  // reaches zero, the division refuses it.
  return tm_div(s, c);
}

TmResult tm_reciprocal(const TaylorModel& g) {
  TRY_ASSIGN(r, rule_prep(g, "reciprocal"));
  if (ball_contains_zero(r.X))
    return std::unexpected(ValidatedError::domain("reciprocal of an enclosure containing zero"));
  std::vector<Ball> a;
  a.reserve(r.n + 1);
  for (std::size_t k = 0; k <= r.n; ++k) {
    // a_k = (-1)^k / x0^(k+1): at x0 = 2 the coefficients are 1/2, -1/4, 1/8.
    TRY_ASSIGN(c, ball_div_checked(one(r.p), ball_powi(r.X0, static_cast<std::int64_t>(k + 1))));
    a.push_back(k % 2 == 1 ? std::move(c).neg() : std::move(c));
  }
  // The remainder coefficient 1/|xi|^(n+2) is largest where X comes nearest to zero, on either
  // side of it. For X = [-3, -2] and n = 1 it is 1/2^3 = 1/8.
  const BigFloat m = ball_mag_lower(r.X);
  if (!positive_number(m)) return std::unexpected(ValidatedError::domain("reciprocal argument touches zero"));
  TRY_ASSIGN(Q, ball_div_checked(one(r.p), ball_powi(ball_from_float(m.get(), r.p), static_cast<std::int64_t>(r.n + 2))));
  return rule_finish(r, a, lagrange_bound(r, Q).get(), "reciprocal");
}

TmResult tm_powi(const TaylorModel& g, std::int64_t e) {
  constexpr std::int64_t kLimit = std::int64_t{1} << 32;
  if (e >= 0 && e < kLimit) return tm_powu(g, static_cast<std::uint32_t>(e));
  // The range test runs before the negation, so -e fits 32 bits and the smallest int64 value is
  // never negated. An exponent of -3 becomes the reciprocal of the cube.
  if (e < 0 && e > -kLimit) return tm_reciprocal(tm_powu(g, static_cast<std::uint32_t>(-e)));
  return std::unexpected(
      ValidatedError::unsupported("integer exponent " + std::to_string(e) + " is too large for a Taylor model"));
}

TmResult tm_div(const TaylorModel& a, const TaylorModel& b) {
  TRY_ASSIGN(r, tm_reciprocal(b));
  return tm_mul(a, r);
}

TmResult tm_pow_real(const TaylorModel& x, const Ball& c) {
  // Going through the logarithm requires a strictly positive range of x, even when c is a whole
  // number; a refusal then carries the wording of log or exp.
  TRY_ASSIGN(l, tm_log(x));
  return tm_exp(tm_scale(l, c));
}

// --- atan, asin, acos, asinh, acosh --------------------------------------------------------------

TmResult tm_atan(const TaylorModel& g) {
  TRY_ASSIGN(r, rule_prep(g, "atan"));
  auto R0 = ball_sqrt(ball_add(one(r.p), ball_mul(r.X0, r.X0)));
  if (!R0) return std::unexpected(ValidatedError::not_finite("atan expansion radius"));
  // With t0 = pi/2 - atan x0 and R0 = sqrt(1 + x0^2), a_k = (-1)^(k-1) sin(k t0) / (k R0^k). At x0
  // = 0 this gives 1, 0, -1/3 for k = 1, 2, 3.
  const Ball t0 = ball_sub(ball_mul(pi_ball(r.p), K(0.5, r.p)), ball_atan(r.X0));
  std::vector<Ball> a;
  a.reserve(r.n + 1);
  a.push_back(ball_atan(r.X0));
  for (std::size_t k = 1; k <= r.n; ++k) {
    const double kd = static_cast<double>(k);
    TRY_ASSIGN(c, ball_div_checked(ball_sin(ball_mul(t0, K(kd, r.p))),
                                   ball_mul(K(kd, r.p), ball_powi(*R0, static_cast<std::int64_t>(k)))));
    a.push_back(k % 2 == 0 ? std::move(c).neg() : std::move(c));
  }
  // Dropping the sine, which is at most 1, leaves 1/((n+1) sqrt(1 + xi^2)^(n+1)), largest at the
  // smallest |xi|. When X contains zero, m is 0 and q is 1/(n+1).
  const BigFloat m = ball_mag_lower(r.X);
  const Ball mb = ball_from_float(m.get(), r.p);
  auto Rm = ball_sqrt(ball_add(one(r.p), ball_mul(mb, mb)));
  if (!Rm) return std::unexpected(ValidatedError::not_finite("atan derivative bound"));
  TRY_ASSIGN(q, ball_div_checked(one(r.p), ball_mul(ball_powi(*Rm, static_cast<std::int64_t>(r.n + 1)),
                                                     K(static_cast<double>(r.n + 1), r.p))));
  return rule_finish(r, a, lagrange_bound(r, q).get(), "atan");
}

TmResult tm_asin(const TaylorModel& g) {
  // Uses asin x = atan(x / sqrt(1 - x^2)): 0.6 gives 0.6 / 0.8 = 0.75, whose atan is asin 0.6. The
  // enclosure of D can be wider than its true range, so arguments close to 1 in magnitude may be
  // refused as well.
  const TaylorModel D = tm_sub(tm_constant(one(g.prec), g.nvars, g.order, g.prec), tm_mul(g, g));
  const BigFloat L = lower_of(tm_enclosure(D));
  if (!positive_number(L))
    return std::unexpected(ValidatedError::domain("asin: the enclosure of 1-x\u00b2 reaches 0 or below (|x| \u2265 1)"));
  TRY_ASSIGN(s, tm_sqrt(D));
  TRY_ASSIGN(q, tm_div(g, s));
  return tm_atan(q);
}

TmResult tm_acos(const TaylorModel& g) {
  TRY_ASSIGN(s, tm_asin(g));
  return tm_sub(tm_constant(ball_mul(pi_ball(g.prec), K(0.5, g.prec)), g.nvars, g.order, g.prec), s);
}

TmResult tm_asinh(const TaylorModel& g) {
  TRY_ASSIGN(r, rule_prep(g, "asinh"));
  if (nonfinite(r.X)) return std::unexpected(ValidatedError::not_finite("asinh argument"));
  // t holds the Taylor coefficients of the derivative 1/sqrt(1 + x^2); integrating term by term
  // gives a_k = t[k-1]/k. At x0 = 0 this yields a_1 = 1 and a_3 = -1/6.
  TRY_ASSIGN(t, inv_sqrt_quadratic_coeffs(r.X0, +1, r.n, r.p));
  std::vector<Ball> a;
  a.reserve(r.n + 1);
  a.push_back(ball_asinh(r.X0));
  for (std::size_t k = 1; k <= r.n; ++k) {
    TRY_ASSIGN(c, ball_div_checked(t[k - 1], K(static_cast<double>(k), r.p)));
    a.push_back(std::move(c));
  }
  // Coefficient n of the derivative is at most 1/sqrt(1 + xi^2)^(n+1) in size, so the point of X
  // nearest zero gives the bound, and integration adds the factor 1/(n+1).
  const BigFloat m = ball_mag_lower(r.X);
  const Ball mb = ball_from_float(m.get(), r.p);
  auto Rm = ball_sqrt(ball_add(one(r.p), ball_mul(mb, mb)));
  if (!Rm) return std::unexpected(ValidatedError::not_finite("asinh derivative bound"));
  TRY_ASSIGN(q, ball_div_checked(one(r.p), ball_mul(ball_powi(*Rm, static_cast<std::int64_t>(r.n + 1)),
                                                     ball_from_f64(r.p, static_cast<double>(r.n + 1)))));
  BigFloat U1 = lagrange_bound(r, q);
  auto R0 = ball_sqrt(ball_add(one(r.p), ball_mul(r.X0, r.X0)));
  if (!R0) return std::unexpected(ValidatedError::not_finite("asinh convergence radius"));
  // A second bound uses the largest |h| and the distance sqrt(1 + x0^2) from x0 to the singular
  // points ±i. That distance is rounded down so that it is not overstated; the tighter of the two
  // bounds is kept.
  const BigFloat mh = ball_mag_upper(r.R);
  const BigFloat r0 = lower_of(*R0);
  auto U2 = log_series_tail_bound(mh.get(), r0.get(), r.n + 1, r.p);
  const BigFloat U = tighter_bound(std::move(U1), std::move(U2));
  return rule_finish(r, a, U.get(), "asinh");
}

TmResult tm_acosh(const TaylorModel& g) {
  TRY_ASSIGN(r, rule_prep(g, "acosh"));
  // L is the smallest distance from the range to the branch point 1. It decides the domain here
  // and bounds the remainder below.
  const BigFloat L = lower_of(ball_sub(Ball(r.X), one(r.p)));
  if (!positive_number(L))
    return std::unexpected(ValidatedError::domain(
        "acosh of an argument whose enclosure reaches 1 or below (the domain is x > 1; the derivative is "
        "unbounded at 1)"));
  TRY_ASSIGN(t, inv_sqrt_quadratic_coeffs(r.X0, -1, r.n, r.p));
  auto c0 = ball_acosh(r.X0);
  if (!c0) return std::unexpected(ValidatedError::domain("acosh expansion point is below 1"));
  std::vector<Ball> a;
  a.reserve(r.n + 1);
  a.push_back(std::move(*c0));
  for (std::size_t k = 1; k <= r.n; ++k) {
    TRY_ASSIGN(c, ball_div_checked(t[k - 1], K(static_cast<double>(k), r.p)));
    a.push_back(std::move(c));
  }
  // Both singular points, 1 and -1, lie at least L away from the range, so the derivative's
  // coefficient n is at most 1/L^(n+1). For X = [1.5, 2.5] and n = 1, q is 1/(0.25 * 2) = 2.
  TRY_ASSIGN(q, ball_div_checked(one(r.p), ball_mul(ball_powi(ball_from_float(L.get(), r.p),
                                                                static_cast<std::int64_t>(r.n + 1)),
                                                     K(static_cast<double>(r.n + 1), r.p))));
  BigFloat U1 = lagrange_bound(r, q);
  const BigFloat mh = ball_mag_upper(r.R);
  // The radius for the second bound is the distance from x0 to 1, taken at its lower end.
  const BigFloat d = lower_of(ball_sub(Ball(r.X0), one(r.p)));
  auto U2 = log_series_tail_bound(mh.get(), d.get(), r.n + 1, r.p);
  const BigFloat U = tighter_bound(std::move(U1), std::move(U2));
  return rule_finish(r, a, U.get(), "acosh");
}

// --- erf, erfc ----------------------------------------------------------------------------------------

TmResult tm_erf(const TaylorModel& g) {
  TRY_ASSIGN(r, rule_prep(g, "erf"));
  if (nonfinite(r.X)) return std::unexpected(ValidatedError::not_finite("erf argument"));
  const std::uint32_t p = r.p;
  const std::size_t n = r.n;
  auto sp = ball_sqrt(pi_ball(p));
  if (!sp) return std::unexpected(ValidatedError::not_finite("\u221a\u03c0"));
  TRY_ASSIGN(T, ball_div_checked(K(2.0, p), std::move(*sp)));
  // Coefficients of e^(-x^2) at x0: (k + 1) p_{k+1} = -2 (x0 p_k + p_{k-1}).
  std::vector<Ball> pc;
  // Holds p_0 to p_(n-1), since integration raises each degree by one; for n = 0 it stays empty
  // and erf(x0) is the only coefficient.
  pc.reserve(n);
  if (n >= 1) pc.push_back(ball_exp(ball_mul(r.X0, r.X0).neg()));
  if (n >= 2) {
    TRY_ASSIGN(p1, ball_div_checked(ball_mul(ball_mul(r.X0, pc[0]), K(2.0, p)), one(p)));
    pc.push_back(std::move(p1).neg());
  }
  // Written as j + 3 <= n because n - 3 would wrap around for small n. Each pass appends p_(j+2):
  // at x0 = 0, p_0 = 1 and p_1 = 0 give p_2 = -1.
  for (std::size_t j = 0; j + 3 <= n; ++j) {
    Ball s = ball_add(ball_mul(r.X0, pc[j + 1]), pc[j]);
    TRY_ASSIGN(nx, ball_div_checked(ball_mul(s, K(2.0, p)), K(static_cast<double>(j + 2), p)));
    pc.push_back(std::move(nx).neg());
  }
  std::vector<Ball> a;
  a.reserve(n + 1);
  a.push_back(ball_erf(r.X0));
  for (std::size_t k = 1; k <= n; ++k) {
    TRY_ASSIGN(c, ball_div_checked(ball_mul(T, pc[k - 1]), K(static_cast<double>(k), p)));
    a.push_back(std::move(c));
  }
  // Cauchy's estimate of the (n+1)-th coefficient of e^(-x^2) on circles of radius rc around
  // every xi of the range, |xi| >= m: max |e^(-z^2)| <= e^(rc^2 - m^2/2), and e^(-(m - rc)^2)
  // once m > 2 rc.
  const BigFloat m = ball_mag_lower(r.X);
  // The double only steers the choice of radii and formula; the bound itself is computed from the
  // ball mb.
  const double md = mpfr_get_d(m.get(), MPFR_RNDN);
  if (!std::isfinite(md)) return std::unexpected(ValidatedError::not_finite("erf argument enclosure"));
  const Ball mb = ball_from_float(m.get(), p);
  const double nd = static_cast<double>(n);
  // Each radius yields a valid bound, so the list affects tightness alone. sqrt(n/2) minimises
  // e^(r^2)/r^n, and n/(2m) suits a large m: n = 8 and m = 8 give 2 and 0.5. The floor of 0.25
  // keeps the radius positive when n = 0.
  const double radii[4] = {0.5, 1.0, std::max(std::sqrt(nd / 2.0), 0.25),
                           md > 0 ? std::max(nd / (2.0 * md), 0.25) : 1.0};
  std::optional<Ball> chosen;
  std::optional<BigFloat> chosen_upper;
  for (double rc : radii) {
    if (!(rc > 0) || !std::isfinite(rc)) continue;
    const Ball C = ball_from_f64(p, rc);
    // The factor 2.5 leaves room above the required m > 2 rc for the rounding of md. With m = 4
    // and rc = 0.5 the second form gives -(3.5)^2 = -12.25, against -7.75 from the first, which
    // holds in either case.
    Ball E = 2.5 * rc >= md ? ball_sub(ball_mul(C, C), *ball_div(ball_mul(mb, mb), K(2.0, p)))
                            : ball_mul(ball_sub(Ball(mb), Ball(C)), ball_sub(Ball(mb), Ball(C))).neg();
    auto Bc = ball_div(ball_exp(E), ball_powi(C, static_cast<std::int64_t>(n)));
    // A radius whose bound overflows is skipped; the rule refuses only when no radius is left.
    if (!Bc || Bc->is_nonfinite()) continue;
    BigFloat u = upper_of(*Bc);
    if (!chosen || mpfr_less_p(u.get(), chosen_upper->get())) {
      chosen = std::move(*Bc);
      chosen_upper = std::move(u);
    }
  }
  if (!chosen) return std::unexpected(ValidatedError::not_finite("erf derivative bound"));
  // chosen bounds coefficient n of e^(-x^2), so the factor 2/sqrt(pi) and a division by n + 1 turn
  // it into the next coefficient of erf.
  TRY_ASSIGN(q, ball_div_checked(ball_mul(T, *chosen), ball_from_f64(p, nd + 1.0)));
  return rule_finish(r, a, lagrange_bound(r, q).get(), "erf");
}

TmResult tm_erfc(const TaylorModel& g) {
  TRY_ASSIGN(e, tm_erf(g));
  // The remainder of erf is carried over in absolute terms, so for large arguments it can exceed
  // erfc itself.
  return tm_sub(tm_constant(one(g.prec), g.nvars, g.order, g.prec), e);
}

}  // namespace talvoro
