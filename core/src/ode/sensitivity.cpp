/*
 * Derives two companion systems from an ODE y' = f(y, p) by symbolic Jacobians. The forward one
 * appends S' = J_y S + J_p to the original equations, one block of states per parameter; the
 * adjoint one stands alone as lambda' = -J_y^T lambda. Both open a StopScope before any symbolic
 * work and return through sensitivity_finish, so a stop noted on the way replaces the result with
 * an error.
 */
#include "ode/sensitivity.hpp"

#include <fmt/format.h>

#include "groebner/dae.hpp"
#include "kernel/construct.hpp"
#include "kernel/fatal.hpp"
#include "kernel/pool.hpp"
#include "ode/dsolve/expr_ops.hpp"
#include "ode/jacobian.hpp"
#include "ode/stop.hpp"

namespace talvoro {

namespace {

// The symbol's name, or `prefix` followed by the index for any other node.
std::string sensitivity_name_of(const ExprPool& pool, ExprId id, char prefix, std::size_t index) {
  // A parameter at index 2 that is not a symbol is called p2, so generated names need no printable
  // expression.
  if (pool.kind(id) == NodeKind::Symbol) return std::string(pool.symbol_name(id));
  return fmt::format("{}{}", prefix, index);
}

ExprId sensitivity_symbol(const ExprPool& pool, const std::string& name) {
  return pool.intern_symbol(name, Domain::Real, true);
}

// J of the right-hand sides with respect to `vars`; a refusal becomes Differentiation with the
// differentiator's text, a stop Stopped.
std::expected<Matrix, OdeError> sensitivity_jacobian(const ODE& ode, const IdList& vars, const ExprPool& pool) {
  auto j = jacobian(ode.rhs, vars, pool);
  if (j) return std::move(*j);
  // Stops are split off first so that the caller still receives the budget error itself and not
  // just its text.
  if (j.error().is_stop()) return std::unexpected(OdeError::stopped(std::get<DiffError::Stopped>(j.error().value()).error));
  return std::unexpected(OdeError::differentiation(diff_error_display(j.error())));
}

Matrix sensitivity_column(const IdList& entries) {
  std::vector<std::vector<ExprId>> rows;
  rows.reserve(entries.size());
  for (ExprId e : entries) rows.push_back({e});
  auto m = Matrix::from_rows(std::move(rows));
  TALVORO_ASSERT(m.has_value(), "single-column matrix");
  return std::move(*m);
}

// The assertion relies on the callers: an n×n Jacobian, or its transpose, times a column of n
// symbols. This needs as many right-hand sides as states, which ODE::make ensures.
Matrix sensitivity_product(const Matrix& a, const Matrix& b, const ExprPool& pool) {
  auto m = Matrix::mul(a, b, pool);
  TALVORO_ASSERT(m.has_value(), "compatible shapes");
  return std::move(*m);
}

// The result, or the stop met during the construction (the simplifier ends a stopped run with
// the expression reached so far, which must not pass for the system).
template <class T>
std::expected<T, OdeError> sensitivity_finish(ode_detail::StopScope& scope, T value) {
  if (std::optional<BudgetError> stop = scope.finish()) return std::unexpected(OdeError::stopped(*stop));
  return value;
}

}  // namespace

std::expected<SensitivitySystem, OdeError> sensitivity_system(const ODE& ode, const IdList& params,
                                                              const ExprPool& pool) {
  // Opened before the Jacobians so that it covers them as well as the simplifications below.
  ode_detail::StopScope scope;
  const std::size_t n = ode.state_vars.size();
  const std::size_t m = params.size();
  auto jy = sensitivity_jacobian(ode, ode.state_vars, pool);
  if (!jy) return std::unexpected(jy.error());
  auto jp = sensitivity_jacobian(ode, params, pool);
  if (!jp) return std::unexpected(jp.error());

  SensitivitySystem out;
  out.params = params;
  out.original_dim = n;
  out.n_params = m;
  ODE& ext = out.extended_ode;
  // The original system comes first, and parameter j's block follows at n + j·n. With n = 2 and 3
  // parameters there are 8 states, and state 1 for parameter 2 sits at 2 + 4 + 1 = 7. Only the
  // original initial conditions are copied; none are added for the sensitivities.
  ext.state_vars = ode.state_vars;
  ext.derivatives = ode.derivatives;
  ext.rhs = ode.rhs;
  ext.initial_conditions = ode.initial_conditions;
  ext.time_var = ode.time_var;
  for (std::size_t j = 0; j < m; ++j) {
    const std::string pname = sensitivity_name_of(pool, params[j], 'p', j);
    IdList s;
    s.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (!ode_detail::checkpoint()) return std::unexpected(OdeError::stopped(ode_detail::noted_stop()));
      // State y and parameter k give dS_y_k.
      s.push_back(sensitivity_symbol(
          pool, fmt::format("dS_{}_{}", sensitivity_name_of(pool, ode.state_vars[i], 'y', i), pname)));
    }
    // Column j of J_y S; the parameters do not couple, so each block needs only its own symbols.
    const Matrix mj = sensitivity_product(*jy, sensitivity_column(s), pool);
    const IdList cj = jp->column_entries(j, 0, n);
    for (std::size_t i = 0; i < n; ++i) {
      ext.state_vars.push_back(s[i]);
      ext.derivatives.push_back(derivative_symbol(pool, s[i]));
      // For y' = -k·y the Jacobians are -k and -y, which gives dS_y_k' = -k·dS_y_k - y.
      ext.rhs.push_back(simplify_value(pool, add(pool, {mj.at(i, 0), cj[i]})));
    }
    // Moved only now, since the loop above still reads s.
    out.sensitivity_vars.push_back(std::move(s));
  }
  return sensitivity_finish(scope, std::move(out));
}

std::expected<AdjointSystem, OdeError> adjoint_system(const ODE& ode, const IdList& objective_grad,
                                                      const ExprPool& pool) {
  ode_detail::StopScope scope;
  const std::size_t n = ode.state_vars.size();
  auto j = sensitivity_jacobian(ode, ode.state_vars, pool);
  if (!j) return std::unexpected(j.error());
  AdjointSystem out;
  for (std::size_t i = 0; i < n; ++i) {
    if (!ode_detail::checkpoint()) return std::unexpected(OdeError::stopped(ode_detail::noted_stop()));
    out.lambda_vars.push_back(
        sensitivity_symbol(pool, "lambda_" + sensitivity_name_of(pool, ode.state_vars[i], 'y', i)));
  }
  // Row i of the transpose collects how every right-hand side depends on state i. For y' = -k·y
  // the product is -k·lambda_y, and the negation below gives lambda_y' = k·lambda_y.
  const Matrix product = sensitivity_product(Matrix::transpose(*j), sensitivity_column(out.lambda_vars), pool);
  const ExprId minus_one = pool.intern_integer(std::int64_t{-1});
  IdList rhs;
  rhs.reserve(n);
  for (std::size_t i = 0; i < n; ++i) rhs.push_back(simplify_value(pool, mul(pool, {minus_one, product.at(i, 0)})));
  // Pairs entries by position up to the shorter list: with 3 states and 2 gradient entries the
  // third lambda gets no condition, and surplus entries are ignored.
  const std::size_t k = std::min(n, objective_grad.size());
  // Kept apart from adjoint_ode.initial_conditions, which stays empty, because ODE::fmt prints
  // those as values at 0.
  for (std::size_t i = 0; i < k; ++i) out.lambda_conditions.emplace_back(out.lambda_vars[i], objective_grad[i]);
  out.adjoint_ode.state_vars = out.lambda_vars;
  out.adjoint_ode.derivatives = derivative_symbol_list(pool, out.lambda_vars);
  out.adjoint_ode.rhs = std::move(rhs);
  out.adjoint_ode.time_var = ode.time_var;
  return sensitivity_finish(scope, std::move(out));
}

}  // namespace talvoro
