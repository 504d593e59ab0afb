// The singular points of the functions: the points of the finite plane where a function has no
// value, a pole or a logarithmic singularity (Γ at 0, −1, −2, …; log at 0; tan at π/2 + kπ;
// EllipticF(φ | m) where m = 1 and cos φ = 0; EllipticPi(n; φ | m) where n·sin²φ = 1). Every
// function of the primitive registry has a row, most with no singular point at all. Branch points
// where the function stays finite (asin at ±1, li at 0, dilog at 1, EllipticE at 1) are not among
// them: the value there is defined. Those among them where the values on the two sides differ
// from each other (li at 0: li(0) = 0, li(0⁻) = iπ) are listed apart (side_value_divisors): a
// limit or an antiderivative's value there need not be the function's value.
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
#include <vector>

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

// Whether the table has a row for the function `name` (every function of the primitive registry
// has one).
bool singular_table_has_row(std::string_view name);

// The singular set of the function `name` applied to `args`, as components: each a list of
// quantities D₁, …, Dₖ in the arguments whose common zeros are points of the set (the function is
// singular where all of one component's quantities vanish). A function of one argument has one
// component of one quantity for each of singular_point_divisors (u − 1 for li u, cos u for
// tan u); EllipticF(φ | m) has {cos φ, m − 1} (F(φ | 1) = atanh(sin φ), F(π/2 | m) = K(m));
// EllipticPi(n; φ | m) has {1 − n·sin²φ} (a simple pole of the integrand at the end of the
// interval of integration) and {cos φ, m − 1}. f(args) is defined where
// no component vanishes entirely. Unsimplified; empty for a function with no singular point, an
// unknown one, or an argument count the function does not take.
std::vector<IdList> singular_components(const ExprPool& pool, std::string_view name, std::span<const ExprId> args);

// The room R of a quantity R + |R| = 2·max(0, R), the form in which singular_components writes a
// region of a singular set (π/2 − |φ| + |π/2 − |φ||, which vanishes exactly where |φ| ≥ π/2):
// such a quantity is 0 exactly where R ≤ 0, so that keeping it off 0 is the condition R > 0.
// Nothing for a quantity of another shape. Structural: the sum holds a term |R| whose other
// terms add up to R, as the table builds it and as the simplifier leaves it.
std::optional<ExprId> positive_part_room(const ExprPool& pool, ExprId d);

// The quantities whose zeros are the branch points where the function `name` stays finite but
// its values from the two sides differ (li u at u = 0: li(0) = 0, yet li(u) → iπ as u → 0⁻), and
// the points where its value is no limit of its neighbours (atan2 at the origin, and on its cut
// u = 0, v < 0: u, or v where u is the number 0, none where v is a positive number; arg at 0).
// A limit that approaches such a point, or an antiderivative's value at one, need not be the
// function's value there, so a value f(u) with parameters holds only where u is off them. The
// other branch points of the registry are continuous along the real line (√u and powers at 0,
// asin and acos at ±1, acosh at ±1, Lambert W at −1/e, the dilogarithm and EllipticE at 1,
// EllipticF where m·sin²φ = 1), and the jumps of sign, heaviside, floor, ceil and round are their
// own functions' business. Empty for a function without such a point.
IdList side_value_divisors(const ExprPool& pool, std::string_view name, std::span<const ExprId> args);

// The real singular point of `set` nearest to the real number v, exactly (0, −3, π/2 + 2π, 1)
// and as a double; nothing when the set has no real point, or the nearest is further than
// 10⁶ periods out.
std::optional<std::pair<ExprId, double>> nearest_real_singular_point(const ExprPool& pool, const SingularPoints& set,
                                                                     double v);

}  // namespace talvoro
