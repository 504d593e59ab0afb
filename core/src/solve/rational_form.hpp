// The rational-function form of an equation: numerator, denominator and guard.
//
// Before a system is solved every equation (an expression meaning expression = 0) becomes
// N / D over the solve variables, with a guard G that vanishes wherever the expression as
// written is undefined: G is the product of the numerators of all bases raised to negative
// powers, so 1/(1/x) gives N = x, D = 1 and G = x although D never vanishes. No common factor is
// cancelled. The conversion only reads the pool; its one effect beyond the result is the
// undefined-equation slot (solve/solver_error.hpp), filled when a base whose numerator is the
// zero polynomial is raised to a negative power.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <utility>

#include "groebner/convert.hpp"
#include "kernel/expr.hpp"
#include "poly/gbpoly.hpp"

namespace talvoro {

class ExprPool;

struct RationalParts {
  GbPoly numerator;
  GbPoly denominator;
  GbPoly guard;
};

// Exponent vectors of length n_vars (at least vars.size()); position i belongs to vars[i].
// Failures are GbConversionErrors: a message, or a budget stop.
std::expected<RationalParts, GbConversionError> expr_to_rational_parts(const ExprPool& pool, ExprId expr,
                                                                       std::span<const ExprId> vars, std::size_t n_vars);

// (numerator, guard) over vars with n_vars = vars.size().
std::expected<std::pair<GbPoly, GbPoly>, GbConversionError> equation_numerator_and_guard(const ExprPool& pool,
                                                                                          ExprId expr,
                                                                                          std::span<const ExprId> vars);

// Exactly one term, all exponents 0, coefficient 1.
bool gbpoly_is_one(const GbPoly& p);

}  // namespace talvoro
