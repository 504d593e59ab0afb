// Moving enclosures between FLINT's real balls and Ball without losing rigour.
//
// Exposes FLINT types: include it only from .cpp files of validated numerics that use FLINT.
#pragma once

#include <cstdint>

#include <gmp.h>
#include <mpfr.h>
#include <flint/arb.h>

#include "ball/ball.hpp"

namespace talvoro {

// The Ball at p bits enclosing the FLINT ball r: its midpoint rounded to nearest at p bits, the
// radius FLINT's radius plus that rounding's exact error, rounded upward. The whole line when r
// is not finite or leaves MPFR's exponent range.
Ball ball_from_arb(arb_srcptr r, std::uint32_t p);
// The FLINT ball enclosing b: its midpoint exactly and its radius rounded upward; an
// indeterminate ball for a non-finite b.
void ball_into_arb(arb_ptr out, const Ball& b);

}  // namespace talvoro
