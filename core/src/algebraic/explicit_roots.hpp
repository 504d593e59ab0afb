// Roots of a rational polynomial written with rationals and square roots where its shape
// allows: rational roots found by a bounded search (numerator and denominator divisors up to
// 4096) peeled off one at a time, then at most one quadratic or one biquadratic quartic. A
// quadratic is kept as a pair (b, c, b² − 4c) standing for the two roots of x² + b·x + c.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "kernel/expr.hpp"
#include "kernel/number.hpp"
#include "poly/rat_uni_poly.hpp"

namespace talvoro {

class ExprPool;

struct RootTerm {
  enum class Kind : std::uint32_t { Single = 0, QuadraticPair = 1 };
  Kind kind = Kind::Single;
  ExprId root = 0;           // Single
  ExprId b = 0, c = 0;       // QuadraticPair: x² + b·x + c
  ExprId disc = 0;           // QuadraticPair: equal to b² − 4c
};

std::optional<std::vector<RootTerm>> explicit_poly_roots(const RatUniPoly& p, const ExprPool& pool);
// x⁴ + a·x² + b as two quadratic pairs.
std::optional<std::pair<RootTerm, RootTerm>> biquadratic_factors(const BigRat& a, const BigRat& b,
                                                                 const ExprPool& pool);
// The divisors of |n| in ascending order when 1 ≤ |n| ≤ 4096; empty otherwise.
std::vector<BigInt> small_positive_divisors(const BigInt& n);
// √q with square factors (found by trial up to 10000) taken out; √ of a negative stays a node.
ExprId rational_sqrt_expr(const BigRat& q, const ExprPool& pool);
ExprId sqrt_expr(ExprId e, const ExprPool& pool);
ExprId negate_expr(ExprId e, const ExprPool& pool);
ExprId minus_one_times(const ExprPool& pool, ExprId e);

// The roots as expressions (a pair as (−b ± √disc)/2), for the rational integrator's hook.
std::optional<std::vector<ExprId>> explicit_poly_root_exprs(const RatUniPoly& p, const ExprPool& pool);

}  // namespace talvoro
