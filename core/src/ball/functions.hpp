// Ball enclosures of the elementary and special functions.
//
// Each takes a ball x and returns a ball that contains f(t) for every t in x, or nothing when
// x leaves the function's domain (the conditions are given below; lo and hi are ball_lower(x)
// and ball_upper(x)). The result has x's precision p. Overflow or a NaN inside an otherwise
// defined computation gives the whole line, never nothing.
//
// Three shapes of enclosure:
//  - midpoint rule (sin, cos, erf, erfc): f at the midpoint, the radius times a bound of |f'|
//    (1 for sin and cos, 2/sqrt(pi) for erf and erfc), then the rounding slack;
//  - endpoint rule (the monotone functions): f at both ends and the ball of that interval;
//  - special shapes: cosh (even), tan (pole test), floor, gamma (convexity), digamma (poles),
//    dilog and Lambert W (point enclosures at the ends), Fresnel (midpoint rule).
// The values of the functions at points are FLINT's rigorous ball evaluations; their error
// bounds are carried into the results.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "ball/ball.hpp"

namespace talvoro {

// --- midpoint rule (never absent) ---
Ball ball_sin(const Ball& x);
Ball ball_cos(const Ball& x);
Ball ball_erf(const Ball& x);
Ball ball_erfc(const Ball& x);

// --- increasing endpoint rule ---
Ball ball_exp(const Ball& x);
Ball ball_atan(const Ball& x);
Ball ball_sinh(const Ball& x);
Ball ball_tanh(const Ball& x);
Ball ball_asinh(const Ball& x);
Ball ball_cbrt(const Ball& x);  // the real cube root, increasing on the whole line
std::optional<Ball> ball_log(const Ball& x);    // absent when lo <= 0
std::optional<Ball> ball_sqrt(const Ball& x);   // absent when lo < 0
std::optional<Ball> ball_acosh(const Ball& x);  // absent when lo < 1
std::optional<Ball> ball_atanh(const Ball& x);  // absent when lo <= -1 or hi >= 1
std::optional<Ball> ball_asin(const Ball& x);   // absent when lo < -1 or hi > 1
// --- decreasing endpoint rule ---
std::optional<Ball> ball_acos(const Ball& x);   // absent when lo < -1 or hi > 1

// [1, max(cosh lo, cosh hi)] around 0, else the interval of the two values.
Ball ball_cosh(const Ball& x);
// Absent when an end is NaN or infinite; the whole line when cos(x) may vanish.
std::optional<Ball> ball_tan(const Ball& x);
// The ball of [floor(lo), floor(hi)].
Ball ball_floor(const Ball& x);
// x^y: the range over the four corner powers when x >= 0 (x = 0 only with y >= 0), else the
// integer power when y is an exact integer of 64 bits, else the whole line. Precision of x.
Ball ball_pow(const Ball& x, const Ball& y);

// 2/sqrt(pi) at p bits, rounded upward.
BigFloat two_over_sqrt_pi_upper(std::uint32_t p);

// J_{k + d - c}(x) for k = k_begin .. k_end - 1, in that order, x taken at p bits.
std::vector<Ball> bessel_j_balls(mpfr_srcptr x, std::uint32_t p, std::int64_t d, std::int64_t c,
                                 std::int64_t k_begin, std::int64_t k_end);

// --- special functions ---

// Gamma on x inside (0, inf) by convexity: absent when an end is infinite or lo <= 0. The
// lower end is the larger of the tangent bounds at the two ends, never below 0.
std::optional<Ball> ball_gamma(const Ball& x);
// Absent when an end is infinite or x contains a pole (a non-positive integer).
std::optional<Ball> ball_digamma(const Ball& x);
// Li2 at a point t <= 1 at p bits, without normalisation; absent for NaN, infinite or t > 1.
std::optional<Ball> dilog_ball_at(mpfr_srcptr t, std::uint32_t p);
// Li2 on x from the point enclosures at both ends (Li2 increases on (-inf, 1]).
std::optional<Ball> ball_dilog(const Ball& x);
// W0(t) in [lo, hi] at p bits, or nothing (t NaN, infinite or below -1/e).
std::optional<std::pair<BigFloat, BigFloat>> lambert_w_enclosure_at(mpfr_srcptr t, std::uint32_t p);
// W0 on x from the point enclosures at both ends.
std::optional<Ball> ball_lambert_w(const Ball& x);
// The normalised Fresnel integrals S (select_s) or C at the midpoint of x, the radius grown by
// x's radius (both integrands are bounded by 1); absent when the midpoint is not finite.
std::optional<Ball> ball_paired_special(const Ball& x, bool select_s);

}  // namespace talvoro
