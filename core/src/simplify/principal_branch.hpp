// Principal branches, the cut on the negative real axis: the square root of a complex ball and
// the logarithm, power and square root of a complex double. Each answers nothing instead of a
// value when the result is not defined (log 0, 0 to a power that is not a positive real, the
// square root of a negative ball) or when the point lies within relative distance 1e-12 of the
// cut without being on it, where the branch cannot be trusted.
#pragma once

#include <optional>
#include <utility>

#include "ball/ball.hpp"
#include "ball/cball.hpp"

namespace talvoro {

// The ball itself when its lower end is >= 0; otherwise (a negative or NaN lower end) the ball
// [0, u] of its upper end u, as midpoint u/2 and radius u/2 at 192 bits.
Ball ball_clip_nonneg(const Ball& b);

std::optional<CBall> cball_sqrt(const CBall& z);

using ComplexF64 = std::pair<double, double>;
std::optional<ComplexF64> complex_log_f64(double x, double y);
std::optional<ComplexF64> complex_pow_f64(double a, double b, double c, double d);
std::optional<ComplexF64> complex_sqrt_f64(double a, double b);

}  // namespace talvoro
