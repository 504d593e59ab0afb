// Rigorous values of functions at points, shared by the enclosures of functions.hpp.
//
// Exposes FLINT types: include it only from the ball module's .cpp files.
#pragma once

#include <cstdint>

#include "ball/arb_bridge.hpp"
#include "ball/ball.hpp"

namespace talvoro::detail {

using ArbFn = void (*)(arb_ptr, arb_srcptr, slong);
using MpfrFn = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);

// A function with its FLINT evaluation and, for infinite arguments, its MPFR limit (MPFR's
// directed roundings give rigorous bounds of the limits, such as +-pi/2 for atan).
struct PointFn {
  ArbFn arb;
  MpfrFn limit;
};

// lo <= f(x) <= hi with lo and hi at their own precisions (the evaluation runs at lo's); a
// NaN argument or an evaluation FLINT cannot bound gives -inf and +inf.
void point_bounds(const PointFn& f, mpfr_srcptr x, mpfr_ptr lo, mpfr_ptr hi);

// The ball at p bits of a value known to lie in [lo, hi], with `extra` (>= 0, may be null)
// added to its radius: midpoint and half-width formed at p + 32 bits, then rounded to p bits,
// then widened. The midpoint is not normalised when `extra` is infinite.
Ball ball_around(mpfr_srcptr lo, mpfr_srcptr hi, mpfr_srcptr extra, std::uint32_t p);

// The ball at p bits enclosing the FLINT ball r (computed at p + 32 bits or more).
Ball ball_from_arb_value(arb_srcptr r, std::uint32_t p);

// A finite Ball as a FLINT ball: the midpoint exactly, the radius rounded up.
void ball_to_arb_up(arb_ptr out, const Ball& x);
// The Ball of precision p enclosing the FLINT ball r: its midpoint (rounded to p bits, the
// rounding added to the radius) and radius, then the rounding slack of ball.hpp; the whole line
// when r is not finite.
Ball ball_from_arb_widened(arb_srcptr r, std::uint32_t p);
// Finite with rad <= |mid| 2^-20. On such a ball FLINT's evaluation of a smooth function on the
// whole ball (value at the midpoint plus a derivative bound times the radius) is as tight as the
// values at both ends, to within a relative 2^-20 of the width, and costs one evaluation.
bool is_narrow(const Ball& x);
// f on the whole (narrow) ball at x's precision.
Ball whole_ball(ArbFn f, const Ball& x);

}  // namespace talvoro::detail
