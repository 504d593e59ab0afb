// Rigorous Taylor-coefficient generators for the rules whose coefficients have no closed form.
// Entry k of a result encloses the coefficient of h^k of the expansion about the given point.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "ball/ball.hpp"
#include "validated/error.hpp"

namespace talvoro {

using BallList = std::vector<Ball>;

// The first n coefficients at x of (x^2 + v)^(-1/2), v = +1 or -1 (the derivatives of asinh and
// acosh), by the recurrence of (x^2 + v) y' + x y = 0.
std::expected<BallList, ValidatedError> inv_sqrt_quadratic_coeffs(const Ball& x, int v, std::size_t n,
                                                                   std::uint32_t p);
// The first n >= 1 coefficients at x of Li2'(x) = -log(1 - x)/x: a forward recurrence from
// x = 0.4 on, a backward one started at Cauchy's estimate of a far coefficient below it.
std::expected<BallList, ValidatedError> dilog_derivative_coefficients(const Ball& x, std::size_t n,
                                                                      std::uint32_t p);
// zeta(2, a), ..., zeta(count + 1, a) over the ball a (count values).
std::expected<BallList, ValidatedError> hurwitz_zeta_values(const Ball& a, std::size_t count, std::uint32_t p);

}  // namespace talvoro
