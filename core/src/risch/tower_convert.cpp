/*
 * Moves values between pool expressions and exact polynomials in x, and turns undecided equations
 * and budget stops into declines. The linear and quadratic readers both go through the integer
 * coefficient list and hand the coefficients they pick back as nodes; the writers turn rational
 * functions and powers of t into expressions. The only outside state read here is the thread's
 * parked budget error, which is gone once taken.
 */
#include "risch/tower_convert.hpp"

#include <fmt/format.h>

#include "budget/budget.hpp"
#include "flint/flint_poly.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "poly/unipoly.hpp"

namespace talvoro {

std::optional<std::vector<BigInt>> expr_to_int_coeffs(const ExprPool& pool, ExprId e, ExprId x) {
  auto p = unipoly::from_symbolic(pool, e, x);
  if (!p) return std::nullopt;
  return unipoly::coefficients(*p);
}

std::optional<std::pair<ExprId, ExprId>> int_linear_coeffs(const ExprPool& pool, ExprId e, ExprId x) {
  auto c = expr_to_int_coeffs(pool, e, x);
  // The size test comes first because a constant has no entry 1. For 4x² + 3x + 5 the list is [5,
  // 3, 4] and the result is (3, 5), so a caller that needs degree exactly one must check that
  // itself.
  if (!c || c->size() < 2 || (*c)[1].is_zero()) return std::nullopt;
  const ExprId c1 = integer_to_expr(pool, (*c)[1]);
  const ExprId c0 = integer_to_expr(pool, (*c)[0]);
  return std::pair{c1, c0};
}

std::optional<IntQuadraticCoeffs> int_quadratic_coeffs(const ExprPool& pool, ExprId e, ExprId x) {
  auto c = expr_to_int_coeffs(pool, e, x);
  if (!c || c->size() < 3 || (*c)[2].is_zero()) return std::nullopt;
  IntQuadraticCoeffs out{};
  out.c2 = integer_to_expr(pool, (*c)[2]);
  out.c1 = integer_to_expr(pool, (*c)[1]);
  out.c0 = integer_to_expr(pool, (*c)[0]);
  return out;
}

bool is_not_integer_zero(const ExprPool& pool, const ExprId& e) { return !is_integer_zero(pool, e); }

ExprId ratfn_to_expr(const ExprPool& pool, const RatUniPoly& num, const RatUniPoly& den, ExprId x) {
  const ExprId n = qpoly_to_expr(pool, num, x);
  if (den.empty()) return n;
  const std::int64_t d = qpoly_degree(den);
  if (d == 0 && den[0].is_one()) return n;
  const ExprId de = qpoly_to_expr(pool, den, x);
  return mul(pool, {n, pow(pool, de, expr_from_i64(pool, -1))});
}

ExprId exp_power_expr(const ExprPool& pool, std::int64_t k, ExprId eta, ExprId t) {
  if (k == 0) return expr_from_i64(pool, 1);
  if (k == 1) return t;
  // Negative k comes through here as well: k = −2 gives exp(−2·η), not a reciprocal of a power of
  // t.
  const ExprId arg = mul(pool, {expr_from_i64(pool, k), eta});
  const ExprId a[1] = {arg};
  return pool.intern_func("exp", a);
}

ExprId mul_unless_one(const ExprPool& pool, ExprId a, ExprId b) {
  if (pool.kind(a) == NodeKind::Integer && pool.integer(a).is_one()) return b;
  return mul(pool, {a, b});
}

ConstantSplit split_constant_factor(const ExprPool& pool, ExprId e, ExprId x) {
  const ExprId one = expr_from_i64(pool, 1);
  if (pool.kind(e) != NodeKind::Mul) {
    if (occurs_in(pool, e, x)) return {one, e};
    return {e, one};
  }
  IdList free_part, dep_part;
  // Factors keep their order within each part, and the two parts multiply back to e: 3·a·x² splits
  // into (3·a, x²).
  for (ExprId f : pool.args(e)) (occurs_in(pool, f, x) ? dep_part : free_part).push_back(f);
  if (free_part.empty()) return {one, e};
  const ExprId c = free_part.size() == 1 ? free_part[0] : mul(pool, free_part);
  const ExprId v = dep_part.empty() ? one : dep_part.size() == 1 ? dep_part[0] : mul(pool, dep_part);
  return {c, v};
}

IntegrationError rde_undecided_error(RdeError e, std::string_view context) {
  return IntegrationError::not_implemented(
      fmt::format("the Risch differential equation for {} could not be decided: {}", context, rde_error_text(e)));
}

IntegrationError risch_budget_decline(const BudgetError& e) {
  // The marker has to open the text, because callers recognise a budget stop by how the decline
  // begins.
  return IntegrationError::not_implemented(fmt::format("{}[{}] {}", kBudgetDeclineMarker, e.code(), e.message()));
}

std::optional<IntegrationError> take_risch_budget_decline() {
  auto e = take_risch_budget_error();
  if (!e) return std::nullopt;
  return risch_budget_decline(*e);
}

}  // namespace talvoro
