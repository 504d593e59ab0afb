// The Python class `ArbBall`: a real midpoint-radius ball (ball/ball.hpp), immutable, with the
// ball arithmetic and the enclosures of sin, cos, exp, log and sqrt.
#pragma once

#include "ball/ball.hpp"
#include "bind/ref.hpp"

namespace talvoro::py {

using bind::Borrowed;
using bind::PyRef;

// The class, created on first use; empty with the error pending when it cannot be created.
PyRef arb_ball_class();
// A new ArbBall holding `ball`.
PyRef new_arb_ball(Ball ball);
// The ball of an ArbBall instance, or null for any other object.
const Ball* arb_ball_value(Borrowed obj) noexcept;

}  // namespace talvoro::py
