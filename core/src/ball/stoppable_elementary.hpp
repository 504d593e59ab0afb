// The exponential and logarithm of complex balls at high precision, as computations that a
// budget or a cancellation can stop.
//
// FLINT's exp and log of a ball are single calls that no checkpoint reaches (about half a
// second at 2^20 bits). From kStoppableBallPrecision bits on, the functions below compute them
// with their own bit-burst algorithm instead: the exponential as a product of Taylor series
// summed by binary splitting on integers, with a budget tick and a cancellation poll at every
// node of the splitting tree, so that no uninterrupted step is longer than a few products of
// full-precision integers; the logarithm by Newton's iteration on that exponential. Below the
// threshold, and for inputs the algorithm does not cover (a non-finite ball, a midpoint of
// magnitude 2^32 or more for exp; for log a ball reaching 0, the negative real axis, and a
// result whose branch a 64-bit pi cannot certify, i.e. a point very near the negative axis),
// they make FLINT's single call.
#pragma once

#include <cstdint>
#include <expected>
#include <variant>

#include "ball/cball.hpp"
#include "ball/theta_error.hpp"
#include "budget/budget.hpp"

namespace talvoro {

inline constexpr std::uint32_t kStoppableBallPrecision = 1u << 16;

using BallFunctionError = std::variant<ThetaError, BudgetError>;

// exp(z) at prec bits (prec in 2..=1048576, else PrecisionOutOfRange).
std::expected<CBall, BallFunctionError> cball_exp_stoppable(const CBall& z, std::uint32_t prec);
// The principal logarithm of z at prec bits.
std::expected<CBall, BallFunctionError> cball_log_stoppable(const CBall& z, std::uint32_t prec);

}  // namespace talvoro
