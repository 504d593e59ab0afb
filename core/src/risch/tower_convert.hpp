// Conversions between pool expressions and the exact types of the Risch code that the tower
// integrators and the neighbouring integration code share: integer coefficient lists, small
// polynomial utilities, rational functions and exponential powers written back as expressions,
// and the decline of an undecided Risch differential equation.
//
// expr_to_ratfn, poly_degree_in (poly/ratfn.hpp), expr_to_qpoly, qpoly_to_expr, qpoly_trim,
// qpoly_degree, qpoly_pow and eval_small_int (poly/rat_uni_poly.hpp) are the polynomial
// layer's and not repeated here.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "integrate/integration_error.hpp"
#include "kernel/expr.hpp"
#include "kernel/number.hpp"
#include "poly/rat_uni_poly.hpp"
#include "risch/number_field.hpp"
#include "risch/rde_error.hpp"
#include "series/series.hpp"

namespace talvoro {

class ExprPool;

// --- Expressions into coefficient lists ----------------------------------------------------------

// The integer coefficients (constant term first) of e as a polynomial in x over Z; none when e
// is not one.
std::optional<std::vector<BigInt>> expr_to_int_coeffs(const ExprPool& pool, ExprId e, ExprId x);
// (c1, c0) as Integer nodes when e is an integer polynomial with a non-zero coefficient of x
// (higher coefficients are not examined); none otherwise.
std::optional<std::pair<ExprId, ExprId>> int_linear_coeffs(const ExprPool& pool, ExprId e, ExprId x);
// (c2, c1, c0) likewise with a non-zero coefficient of x^2.
struct IntQuadraticCoeffs {
  ExprId c2, c1, c0;
};
std::optional<IntQuadraticCoeffs> int_quadratic_coeffs(const ExprPool& pool, ExprId e, ExprId x);
// The node is the Integer 0 (is_integer_zero is the series code's, series/series.hpp); the
// negation in the form list filters take.
bool is_not_integer_zero(const ExprPool& pool, const ExprId& e);

// --- Exact values back into expressions -----------------------------------------------------------

// num/den in x: the numerator alone when den is empty or the constant 1 (top zeros ignored),
// else Mul(num, Pow(den, −1)); constant denominators are not folded into the coefficients.
ExprId ratfn_to_expr(const ExprPool& pool, const RatUniPoly& num, const RatUniPoly& den, ExprId x);
// t^k for t = exp(η): the Integer 1 for k = 0, t for k = 1, else exp(k·η).
ExprId exp_power_expr(const ExprPool& pool, std::int64_t k, ExprId eta, ExprId t);
// b when a is the Integer 1, else the product a·b.
ExprId mul_unless_one(const ExprPool& pool, ExprId a, ExprId b);
// (constant part, part depending on x) of a product; a non-product goes wholly to one side.
struct ConstantSplit {
  ExprId constant;
  ExprId variable;
};
ConstantSplit split_constant_factor(const ExprPool& pool, ExprId e, ExprId x);
// "the Risch differential equation for {context} could not be decided: {error}" as a decline.
IntegrationError rde_undecided_error(RdeError e, std::string_view context);

// The decline of a stop parked in the thread's Risch budget slot: "[[budget]][code] message".
IntegrationError risch_budget_decline(const BudgetError& e);
// The parked budget error of the Risch slot as its decline (the slot is cleared); none when the
// slot is empty.
std::optional<IntegrationError> take_risch_budget_decline();

}  // namespace talvoro
