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

}  // namespace talvoro::detail
