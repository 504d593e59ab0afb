// Real midpoint-radius balls.
//
// A Ball stands for every real number in the closed interval [mid - rad, mid + rad]. Midpoint
// and radius are MPFR numbers (the kernel's BigFloat); `prec` is the working precision of the
// ball in bits.
//
// Soundness without directed rounding: the operations compute midpoint and radius rounded to
// nearest (the radius with 32 guard bits) and then grow the radius by the relative slack
// 2^-(prec-2) * (|mid| + rad) (ball_widen_rounding), which covers both roundings. Only the
// endpoint functions round outward. Results of arithmetic are therefore never exact, even for
// exact operands: at 53 bits, 1 + 2 is [3 +/- 3 * 2^-51].
//
// Non-finite balls: a ball whose midpoint or radius is NaN or infinite stands for the whole
// real line; its normal form (`whole line`) is midpoint +0 and radius +inf. Endpoints and
// predicates treat every non-finite ball as the whole line, normalised or not.
//
// Invariants: prec >= 1 and prec + 64 fits in 32 bits (callers validate user precisions). A
// working precision that wraps to 0 is the fatal assertion "precision out of range".
//
// Ownership: a ball owns its two numbers; copies are deep. The `_owned` operations consume
// their operands and reuse their storage. Balls share nothing and may be used on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "kernel/number.hpp"

namespace talvoro {

struct Ball {
  BigFloat mid;
  BigFloat rad;  // never negative
  std::uint32_t prec;

  Ball(BigFloat m, BigFloat r, std::uint32_t p) noexcept : mid(std::move(m)), rad(std::move(r)), prec(p) {}

  // Midpoint 0 or 1 and radius 0, both at p bits: the starting values of sums, products and
  // powers.
  static Ball exact_zero(std::uint32_t p);
  static Ball exact_one(std::uint32_t p);
  // Midpoint +0, radius +inf, both at p bits.
  static Ball whole_line(std::uint32_t p);

  // Midpoint or radius NaN or infinite.
  bool is_nonfinite() const noexcept;

  // Negation (midpoint negated, radius and precision kept), normalised.
  Ball neg() &&;
  // The absolute value: [0, max(|lo|, |hi|)] for a ball around 0, else |mid| with the radius
  // widened.
  Ball abs() const;
  // ball_lower / ball_upper converted to f64, rounding down / up.
  double lo_f64() const;
  double hi_f64() const;
};

// --- rounding --------------------------------------------------------------------------------

// In place: the whole line when mid is NaN or infinite or rad is NaN; otherwise rad grows by
// (|mid| + rad) * 2^-(prec-2) (2^0 when prec < 2). An infinite radius stays infinite and the
// midpoint is left alone.
void ball_widen_rounding(Ball& b);
// A widened copy: the whole line when mid or rad is NaN or infinite; else rad grows by
// (|mid| + rad) * 2^-(prec-2) computed at prec bits.
Ball ball_finish(const Ball& b);
// The whole line when mid or rad is NaN or infinite, else the ball itself.
Ball ball_normalize_nonfinite(Ball&& b);

// --- constructors ----------------------------------------------------------------------------

// mid = x at prec bits, rad = +0. Exact when prec >= 53.
Ball ball_from_f64(std::uint32_t prec, double x);
// mid = mid at prec bits, rad = |rad| at prec bits; not widened.
Ball ball_from_f64_pair(double mid, double rad, std::uint32_t prec);
// The midpoint itself, the radius's absolute value (at its own precision), prec.
Ball ball_from_parts(BigFloat mid, const BigFloat& rad, std::uint32_t prec);
// The ball of the result of a rounded MPFR operation, `inexact` being its ternary value != 0:
// exact gives radius 0; inexact gives one unit in the last place at prec bits, and the whole
// line for a zero, NaN or infinite value.
Ball ball_from_mpfr(BigFloat value, bool inexact, std::uint32_t prec);
// mid = v at p bits; rad = the rounding error measured at p + 16 bits; then ball_finish.
Ball ball_from_float(mpfr_srcptr v, std::uint32_t p);
// mid = v at p bits; rad = the rounding error measured at p + 32 bits; then widened in place.
Ball ball_from_float_p32(mpfr_srcptr v, std::uint32_t p);
// The ball of [lo, hi] (in either order) at p bits, widened and normalised; an infinite end
// gives the whole line.
Ball ball_from_interval(mpfr_srcptr lo, mpfr_srcptr hi, std::uint32_t p);
// Midpoint x at its own precision, radius 0 at 192 bits, precision 192.
Ball ball_exact_point(mpfr_srcptr x);
// pi rounded to nearest at p bits, radius 0, widened.
Ball ball_pi(std::uint32_t p);

// --- endpoints and conversions ---------------------------------------------------------------

// mid - rad rounded toward -inf at prec bits; -inf for a non-finite ball.
BigFloat ball_lower(const Ball& b);
// mid + rad rounded toward +inf at prec bits; +inf for a non-finite ball.
BigFloat ball_upper(const Ball& b);
// The radius rounded to the nearest f64.
double ball_rad_f64(const Ball& b);
// An f64 radius around the nearest f64 of the midpoint that still encloses the ball: rounded
// up, and +inf when the radius or that midpoint is not finite.
double ball_rad_f64_up(const Ball& b);
// (lo, hi) as f64, rounded outward; (-inf, +inf) when the ball is not finite.
std::pair<double, double> ball_to_f64_bounds(const Ball& b);

// --- predicates ------------------------------------------------------------------------------

// x lies in [mid - rad, mid + rad] with both ends rounded to nearest at prec bits; true for a
// non-finite ball. The signs of the ends are exact, so containment of 0 is decided exactly.
bool ball_contains_f64(const Ball& b, double x);
// Bounds of an interval every point of which lies in the ball (ends rounded inward with 64
// extra bits); absent for a non-finite midpoint or radius.
std::optional<std::pair<BigFloat, BigFloat>> ball_inner_bounds(const Ball& b);
// The ball certainly contains x.
bool ball_encloses_f64(const Ball& b, double x);
// The two balls certainly share a point.
bool ball_overlaps(const Ball& a, const Ball& b);
// Finite midpoint and radius exactly 0.
bool ball_is_exact(const Ball& b);

// --- arithmetic --------------------------------------------------------------------------------
// The result has the larger precision of the operands.

Ball ball_add(const Ball& a, const Ball& b);
Ball ball_add_owned(Ball&& a, Ball&& b);
Ball ball_sub(Ball&& a, Ball&& b);
Ball ball_mul(const Ball& a, const Ball& b);
Ball ball_mul_owned(Ball&& a, Ball&& b);
// Absent when the divisor contains 0 (every non-finite divisor does) or an endpoint quotient
// is NaN.
std::optional<Ball> ball_div(Ball&& a, Ball&& b);
// x^n by the endpoints; x^0 is the exact 1 whatever x is; a negative power divides 1 by the
// positive one (the whole line when that division is absent); an infinite endpoint, or a power
// beyond MPFR's exponent range, gives the whole line. A power that underflows keeps an end of
// its sign next to 0.
Ball ball_powi(const Ball& x, std::int64_t n);

enum class RoundDir : std::uint8_t { Down, Up };
// x * y at p bits rounded in `dir` (formed at p + 32 bits first); 0 * inf is +0; absent for a
// NaN product.
std::optional<BigFloat> mul_rounded_directed(mpfr_srcptr x, mpfr_srcptr y, std::uint32_t p, RoundDir dir);

// --- text -------------------------------------------------------------------------------------

// "[" mid " +/- " rad "]": the midpoint with 17 significant digits, the radius as
// ball_rad_f64_up in exponent notation with 3 digits after the point.
std::string ball_display(const Ball& b);

}  // namespace talvoro
