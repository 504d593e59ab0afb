// Scalar helpers of validated numerics: bounds on balls, the symmetric remainder ball, directed
// powers, the tail and disc bounds of the Taylor-model rules, and balls of the standard constants
// and special values.
//
// Rounding discipline. Most helpers round to nearest at the ball's precision p and then add the
// relative margin 2^-(p-2) (four units in the last place), either themselves or through
// ball_finish. Scalar upper bounds (remainder bounds, powers) round upward. Values of special
// functions at points come from FLINT's rigorous ball evaluations and are carried over into a
// Ball without losing their error bound (ball_from_arb).
//
// A precision of 0 is a broken invariant of the caller ("precision out of range").
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "ball/ball.hpp"
#include "validated/error.hpp"

namespace talvoro {

// --- balls of intervals, hulls, magnitudes ------------------------------------------------------

// The ball covering [lo, hi] (either order): midpoint (lo + hi)/2 and radius |hi - lo|/2, each
// rounded to nearest at p bits, then ball_finish. Overflow gives the whole line.
Ball ball_from_endpoints(mpfr_srcptr lo, mpfr_srcptr hi, std::uint32_t p);
// The ball from min(lower(a), lower(b)) to max(upper(a), upper(b)) at the larger precision.
Ball ball_hull(const Ball& a, const Ball& b);
// lower <= 0 <= upper, both ends numbers (the whole line contains zero).
bool ball_contains_zero(const Ball& b);
// The ends of ball_finish(b).
BigFloat ball_lower_finished(const Ball& b);
BigFloat ball_upper_finished(const Ball& b);
// (|mid| + rad)(1 + 2^-(p-2)): an upper bound of |x| over the ball (+inf or NaN when not finite).
BigFloat ball_mag_upper(const Ball& b);
// min(|lower|, |upper|)(1 - 2^-(p-2)), never negative, and exactly 0 when the ball contains 0:
// a lower bound of |x| over the ball (the mignitude).
BigFloat ball_mag_lower(const Ball& b);
// 2 rad (1 + 2^-(p-2)): an upper bound of the width.
BigFloat ball_width(const Ball& b);
// ball_finish of [0 +/- |v| rounded to nearest at p]: the remainder ball of a scalar bound.
Ball ball_symmetric(mpfr_srcptr v, std::uint32_t p);
// |mid| + rad at 192 bits, rounded to nearest (the comparison scale of numeric solutions).
BigFloat ball_mag_192(const Ball& b);

// --- balls of exact numbers ----------------------------------------------------------------------

// q rounded to nearest at p bits, the radius from the rounding (0 when exact).
Ball ball_from_rational(mpq_srcptr q, std::uint32_t p);
// k! rounded to nearest at p bits, the radius from the rounding.
Ball factorial_ball(std::uint32_t k, std::uint32_t p);
// The exact ball of a small count (an integer below 2^53) at p bits.
Ball count_ball(std::uint64_t k, std::uint32_t p);
// A ball containing every number within |e| of v: midpoint v rounded to nearest at p bits, the
// radius |e| + |v - mid| + |mid| 2^-(p-2), all rounded upward.
Ball ball_from_value_and_error(mpfr_srcptr v, mpfr_srcptr e, std::uint32_t p);

// --- scalar bounds ---------------------------------------------------------------------------------

// An upper bound of |x|^(n+1) over b: ball_mag_upper(b) as an exact ball at p, raised to n + 1,
// finished, its upper end (+inf when not finite).
BigFloat range_power_bound(std::uint64_t n, std::uint32_t p, const Ball& b);
// b2 when present and strictly below b1, else b1 (a NaN b2 never wins).
BigFloat tighter_bound(BigFloat b1, std::optional<BigFloat> b2);
// a / b, or the DomainViolation "division by an interval containing zero".
std::expected<Ball, ValidatedError> ball_div_checked(Ball a, Ball b);
// x^n rounded upward at p bits (MPFR's directed rounding); none for n >= 2^32 or a NaN power.
std::optional<BigFloat> pow_ui_upper(std::uint64_t n, std::uint32_t p, mpfr_srcptr x);
// a * b rounded in the given direction at p bits (MPFR's directed rounding); exactly 0 when one
// factor is zero and the other infinite; none for a NaN product.
std::optional<BigFloat> interval_endpoint_mul(mpfr_srcptr a, mpfr_srcptr b, RoundDir dir, std::uint32_t p);

// The objective g = f (minimize) or -f (maximize) of a branch and bound, bounded over a ball b
// enclosing f: its lower and upper ends, from the ends of ball_finish(b).
BigFloat objective_lower_end(bool maximize, const Ball& b);
BigFloat objective_upper_end(bool maximize, const Ball& b);

// Point k of the 48-fold subdivision of [lo, hi]: lo for k = 0, hi for k >= 48, otherwise
// lo + width (k/48) rounded to nearest at p bits.
BigFloat subdivision_point(std::uint32_t k, mpfr_srcptr lo, mpfr_srcptr hi, mpfr_srcptr width, std::uint32_t p);

// --- tail and disc bounds of the rules ---------------------------------------------------------

// u^n / (n (1 - u)) with u = x / y rounded up: the tail from order n of a series whose k-th
// coefficient is at most 1/(k y^k), for |h| <= x. None when y is NaN or <= 0, x is not finite,
// a division fails or 1 - u is not positive.
std::optional<BigFloat> log_series_tail_bound(mpfr_srcptr x, mpfr_srcptr y, std::uint64_t n, std::uint32_t p);
// |m| u^n / (1 - u) with u = x / r rounded up: the tail from order n of a series with
// coefficients at most |m| / r^k, for |h| <= x. None when r is NaN or <= 0, x is not finite, a
// division fails, 1 - u is not positive or the bound is not finite.
std::optional<BigFloat> geometric_tail_bound(const Ball& m, mpfr_srcptr x, mpfr_srcptr r, std::uint64_t n,
                                             std::uint32_t p);
// A ball whose upper end bounds |Gamma(z)| for every z within r of [lo, hi] (|Gamma(z)| <=
// Gamma(Re z) and Gamma is convex on (0, inf)); none when lo - r is not positive or the value
// is not finite.
std::optional<Ball> gamma_disc_bound(mpfr_srcptr lo, mpfr_srcptr hi, mpfr_srcptr r, std::uint32_t p);
// A ball bounding |Li2'(z)| = |log(1 - z)/z| for every z within r of [lo, hi]; none when the
// discs reach the branch point 1 or a logarithm has no enclosure. Never below ln 4.
std::optional<Ball> dilog_disc_bound(mpfr_srcptr lo, mpfr_srcptr hi, mpfr_srcptr r, std::uint32_t p);
// cosh(pi (q + r) r): a bound of |sin(pi z^2/2)| and |cos(pi z^2/2)| for |z| <= q + r.
Ball fresnel_disc_bound(mpfr_srcptr q, mpfr_srcptr r, std::uint32_t p);

// --- standard constants and special values (FLINT's enclosures, carried over exactly) ------------

// pi and Euler's gamma at p bits.
Ball pi_ball(std::uint32_t p);
Ball euler_gamma_ball(std::uint32_t p);
// Gamma, digamma and J_n at the exact point x, evaluated at p + 32 bits, as balls at p bits;
// the whole line where FLINT gives no finite enclosure.
Ball gamma_at(mpfr_srcptr x, std::uint32_t p);
Ball digamma_at(mpfr_srcptr x, std::uint32_t p);
Ball bessel_j_at(std::int64_t n, mpfr_srcptr x, std::uint32_t p);
// zeta(m, a) for m = first .. last over the ball a, at p bits.
std::vector<Ball> hurwitz_zeta_balls(const Ball& a, std::uint64_t first, std::uint64_t last, std::uint32_t p);

// The ball of x e^x with x entered by ball_from_float_p32.
Ball ball_x_exp_x(std::uint32_t p, mpfr_srcptr x);

}  // namespace talvoro
