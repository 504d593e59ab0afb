// Conversion between expressions and the polynomials of the Groebner code: an expression into
// a GbPoly over a variable list or a ParametricGbPoly over variables and parameters, and back.
//
// A conversion failure is a GbConversionError whose message says why the expression is not a
// polynomial; its display puts "not a polynomial: " in front. The conversions to polynomials
// only read the pool; the conversions back intern new nodes.
//
// Work: every node visited and every run of term products ticks the thread's budget and polls
// cancellation; a stop is a GbConversionError carrying the budget error in `stop`. Products and
// powers estimate the size of their result before forming it and refuse one that the memory
// limits would not admit with the exponent-size text (E-POLY-004), as MultiPoly's power does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "budget/budget.hpp"
#include "groebner/param.hpp"
#include "kernel/expr.hpp"
#include "poly/conversion_error.hpp"
#include "poly/gbpoly.hpp"

namespace talvoro {

class ExprPool;

struct GbConversionError {
  std::string message;
  std::optional<BudgetError> stop;  // a budget stop or cancellation instead of a refusal
  std::string display() const { return std::string(conversion_refusal_prefix(message)) + message; }
};

// One checkpoint of a conversion: a stop (cancellation, then a failing budget tick) as a
// GbConversionError carrying it; nothing when the work may go on.
std::optional<GbConversionError> conversion_checkpoint();

// Exponent vectors of length n_vars (≥ vars.size()); position i belongs to vars[i].
std::expected<GbPoly, GbConversionError> expr_to_gbpoly(const ExprPool& pool, ExprId expr,
                                                        std::span<const ExprId> vars, std::size_t n_vars);
std::expected<GbPoly, GbConversionError> expr_to_gbpoly_vars(const ExprPool& pool, ExprId expr,
                                                             std::span<const ExprId> vars);
// Parameters (and negative powers of expressions free of ring variables) go into Q(params).
std::expected<ParametricGbPoly, GbConversionError> expr_to_param_gbpoly(const ExprPool& pool, ExprId expr,
                                                                        std::span<const ExprId> vars,
                                                                        std::span<const ExprId> params);

// The product and power with exponent sums checked (E-POLY-004 beyond 32 bits).
std::expected<GbPoly, GbConversionError> gbpoly_mul_checked(const GbPoly& a, const GbPoly& b);
std::expected<GbPoly, GbConversionError> gbpoly_pow_checked(GbPoly p, std::uint32_t n);

// An upper bound of the total degree of expr in vars and params (saturating).
std::uint64_t degree_bound(const ExprPool& pool, ExprId expr, std::span<const ExprId> vars,
                           std::span<const ExprId> params);

// The expression of p over vars; none when a term uses a slot at or beyond vars.size().
std::optional<ExprId> gbpoly_to_expr(const GbPoly& p, std::span<const ExprId> vars, const ExprPool& pool);
// A ParamPoly (integer coefficients) over the parameter ids; none when a slot has no id.
std::optional<ExprId> sparse_int_poly_to_expr(const ParamPoly& p, std::span<const ExprId> vars,
                                              const ExprPool& pool);
// num, or num·den^(−1).
std::optional<ExprId> param_coeff_to_expr(const ParamCoeff& c, std::span<const ExprId> params, const ExprPool& pool);
std::optional<ExprId> parametric_gbpoly_to_expr(const ParametricGbPoly& p, std::span<const ExprId> vars,
                                                std::span<const ExprId> params, const ExprPool& pool);

}  // namespace talvoro
