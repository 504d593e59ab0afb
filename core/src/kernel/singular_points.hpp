// The singular points of the functions of one argument: the points of the finite plane where a
// function has no value, a pole or a logarithmic singularity (Γ at 0, −1, −2, …; log at 0; tan
// at π/2 + kπ). Branch points where the function stays finite (asin at ±1, li at 0, dilog at 1,
// EllipticE at 1) are not among them: the value there is defined.
//
// This one table serves every question of the kind "is f defined at this constant?" and "under
// what condition on the parameters is f(u) defined?", so that limits, definite integrals and
// definite sums refuse the same constants and attach the same conditions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

enum class SingularSet : std::uint8_t {
  None,                 // no singular point in the finite plane, or a function the table does not know
  Points,               // finitely many points, listed
  NonPositiveIntegers,  // 0, −1, −2, … (Γ, ψ, ψ′)
  OddHalfPiMultiples,   // π/2 + kπ, the zeros of cos (tan, sec)
  PiMultiples,          // kπ, the zeros of sin (cot, csc)
  OddHalfIPiMultiples,  // iπ/2 + ikπ, the zeros of cosh (tanh, sech)
  IPiMultiples,         // ikπ, the zeros of sinh (coth, csch)
};

// A point re + i·im of a finite singular set.
struct SingularPoint {
  std::int8_t re = 0;
  std::int8_t im = 0;
};

struct SingularPoints {
  SingularSet set = SingularSet::None;
  std::span<const SingularPoint> points;  // the points, for SingularSet::Points
};

// The singular points of the function `name` of one argument (set None when it has none, or is
// not in the table).
SingularPoints function_singular_points(std::string_view name);

// The quantities D₁(u), D₂(u), … whose zeros are exactly the values of u at which the function
// `name` is singular: u − c for each listed point c, Γ(u)^(−1) for the non-positive integers (the
// reciprocal gamma function is entire and vanishes exactly there), cos u, sin u, cosh u and
// sinh u for the periodic families. f(u) is defined wherever every Dᵢ(u) ≠ 0: these are the side
// conditions of a value that holds f at an argument with parameters. Unsimplified; empty for a
// function without singular points.
IdList singular_point_divisors(const ExprPool& pool, std::string_view name, ExprId u);

// The real singular point of `set` nearest to the real number v, exactly (0, −3, π/2 + 2π, 1)
// and as a double; nothing when the set has no real point, or the nearest is further than
// 10⁶ periods out.
std::optional<std::pair<ExprId, double>> nearest_real_singular_point(const ExprPool& pool, const SingularPoints& set,
                                                                     double v);

}  // namespace talvoro
