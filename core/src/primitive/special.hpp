// The numerical routines behind the special-function primitives, usable without a primitive
// object. The f64 routines allocate nothing unless noted; the MPFR routines allocate their
// numbers per call. All are pure and may run on any thread. A routine declines by answering
// absent, never by an error.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "ball/ball.hpp"
#include "kernel/number.hpp"

namespace talvoro {

// Γ(x) by the Lanczos approximation (g = 7, nine coefficients) with reflection below 1/2;
// +∞ at the poles 0, -1, -2, … and at -∞ and +∞; NaN for NaN.
double gamma_f64(double x);

// The principal branch W0(x) by Halley's iteration: absent for NaN, below -1/e - 1e-15, and
// when the iterate leaves the finite range; -1 within 1e-15 of -1/e.
std::optional<double> lambert_w0_f64(double x);

// ψ(x) at 53 bits by MPFR; absent for NaN and at the poles 0, -1, -2, ….
std::optional<double> digamma_f64(double x);

// J0(x) and J1(x) at 53 bits by MPFR.
double bessel_j0_f64(double x);
double bessel_j1_f64(double x);

// ψ1(x) at the precision of x: the recurrence ψ1(z) = ψ1(z + 1) + 1/z² up to a threshold
// growing with the precision, then the asymptotic series with Bernoulli numbers; reflection
// ψ1(x) = π²/sin²(πx) - ψ1(1 - x) for x ≤ 0. Absent for NaN, ±∞, the poles 0, -1, -2, …,
// after 1,000,000 recurrence steps, and when cancellation is requested during the recurrence.
std::optional<BigFloat> trigamma_mpfr(const BigFloat& x);
// ψ1(x) through trigamma_mpfr at 96 bits, rounded to the nearest double.
std::optional<double> trigamma_f64(double x);

// Legendre elliptic integrals in the parameter convention (m = k²).
std::optional<double> elliptic_k_f64(double m);
std::optional<double> elliptic_e_f64(double m);
std::optional<double> elliptic_e_incomplete_f64(double phi, double m);
std::optional<double> elliptic_f_f64(double phi, double m);
// Π(n, φ, m); absent when 1 - n·sin²t vanishes between 0 and φ.
std::optional<double> elliptic_pi_f64(double n, double phi, double m);

// The Fresnel values S(x) and C(x) (normalised: S(∞) = C(∞) = 1/2) at p bits, with one
// absolute error bound that holds for both; the values are the rounded midpoints before the
// sign of x is applied. Absent for a non-finite x or a series that does not settle.
struct FresnelValues {
  BigFloat s;
  BigFloat c;
  BigFloat err;
  bool negative = false;  // x had its sign bit set: S and C are odd
};
std::optional<FresnelValues> fresnel_values(const BigFloat& x, std::uint32_t p);
// (S(x), C(x)) as the midpoints of fresnel_eval at 96 bits, rounded to nearest; absent for a
// non-finite x.
std::optional<std::pair<double, double>> fresnel_f64(double x);

// Li₂(x) for x ≤ 1; absent above 1 and for non-finite x.
std::optional<double> dilog_f64(double x);

// The exponential-integral family.
std::optional<double> ei_f64(double x);
double shi_f64(double x);
std::optional<double> chi_f64(double x);
double si_f64(double x);
std::optional<double> ci_f64(double x);
std::optional<double> li_f64(double x);
// (Si(x), Ci(x)) for x > 6 by the continued fraction of E1(ix).
std::pair<double, double> si_ci_large_arg(double x);

enum class ExpIntKind : std::uint8_t { Ei = 0, Si = 1, Ci = 2, Shi = 3, Chi = 4 };
// A value with a rigorous error radius: the exact value lies in [mid - rad, mid + rad].
struct ValueEnclosure {
  BigFloat mid;
  BigFloat rad;
};
// The power series of the kind at x to p bits, with a working precision raised by the
// estimated cancellation; absent at the singularities, for non-finite x, when the estimate
// needs 2049 or more extra bits, and when 4096 terms do not settle.
std::optional<ValueEnclosure> expint_series(ExpIntKind kind, const BigFloat& x, std::uint32_t p);
// li(x) = Ei(ln x) to p bits; li(0) = 0; absent for negative or non-finite x.
std::optional<ValueEnclosure> li_eval(const BigFloat& x, std::uint32_t p);

// --- Ball rules ---------------------------------------------------------------------------------
// Each encloses the function on the whole argument ball at the ball's precision, or is absent
// outside the domain.

// The ball of [ceil(lo), ceil(hi)]; always present.
Ball ball_ceil(const Ball& x);
// ψ1 from its values at the ends (ψ1 decreases on the positive axis); absent unless the ball
// lies in (0, ∞).
std::optional<Ball> ball_trigamma(const Ball& x);
// J_n (n = 0 or 1) at the midpoint, the radius kept: |J0'| = |J1| ≤ 1 and |J1'| ≤ 1 on the
// real line.
Ball ball_bessel_j(const Ball& x, int order);
// The ball of [lower, upper] at p bits, radius rounded up.
Ball expint_ball_from_bounds(mpfr_srcptr lower, mpfr_srcptr upper, std::uint32_t p);
std::optional<Ball> ball_ei(const Ball& x);
std::optional<Ball> ball_li(const Ball& x);
std::optional<Ball> ball_si(const Ball& x);
std::optional<Ball> ball_ci(const Ball& x);
std::optional<Ball> ball_shi(const Ball& x);
std::optional<Ball> ball_chi(const Ball& x);

// (S(x), C(x)) as balls at p bits from fresnel_values and its error bound, formed by
// ball_from_value_error (primitive.hpp); absent for a non-finite x.
std::optional<std::pair<Ball, Ball>> fresnel_eval(const BigFloat& x, std::uint32_t p);

}  // namespace talvoro
