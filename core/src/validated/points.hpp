// Point tests and derivative lists shared by the verified sign, root exclusion and the
// verified integral (internal to validated numerics).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ball/ball.hpp"
#include "kernel/expr.hpp"
#include "kernel/number.hpp"
#include "validated/evaluator.hpp"

namespace talvoro {

class ExprPool;

enum class PointSign : std::uint8_t { Negative = 0, Positive = 1, Zero = 2, Undetermined = 4 };
enum class StrictSign : std::uint8_t { Negative = 0, Positive = 1, Undetermined = 2 };

// From the ends of ball_finish(b): Positive when lo > 0, Negative when hi < 0.
StrictSign ball_strict_sign(const Ball& b);
// Both finished ends are numbers equal to 0.
bool ball_is_exact_zero(const Ball& b);
// Every side a single finite point, and expr with the exact rational values of the points
// substituted simplifies to the number 0.
bool exact_zero_on_box(ExprId expr, const ExprPool& pool, std::span<const AxisInterval> box);
// The sign of expr on a box (used with point boxes): strict from the range enclosure, Zero when
// the enclosure is exactly 0 or (allow_exact) it contains 0 and the exact test holds.
PointSign point_sign(ExprId expr, const ExprPool& pool, std::span<const AxisInterval> box, std::uint64_t order,
                     std::uint32_t prec, bool allow_exact);

// The point box var = x.
std::vector<AxisInterval> point_box(ExprId var, mpfr_srcptr x);
// exact_zero_on_box of the point box [x, x]; false for a NaN or infinite x.
bool exact_zero_at(ExprId expr, const ExprPool& pool, ExprId var, mpfr_srcptr x);
// The range enclosure over the point box [x, x] contains 0 (false when it fails).
bool enclosure_contains_zero_at(ExprId expr, const ExprPool& pool, ExprId var, mpfr_srcptr x, std::uint64_t order,
                                std::uint32_t prec);
// The midpoint of the range enclosure over [x, x], when it exists and is finite.
std::optional<BigFloat> point_value(ExprId expr, const ExprPool& pool, ExprId var, mpfr_srcptr x,
                                    std::uint64_t order, std::uint32_t prec);

// Appends the simplified derivative of the last entry with respect to var; false (nothing
// appended) when differentiation fails. The list is never empty.
bool push_next_derivative(ExprId var, const ExprPool& pool, std::vector<ExprId>& derivs);

// x itself when it is e1 or e2, else simplify(x + c) (the expectation code shifts points by c
// but keeps the infinities).
ExprId shift_unless_endpoint(ExprId x, ExprId e1, ExprId e2, ExprId c, const ExprPool& pool);

}  // namespace talvoro
