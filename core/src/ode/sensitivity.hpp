// Forward sensitivity and adjoint systems of an explicit first-order system y' = f(t, y, p),
// derived symbolically in the caller's pool.
//
//   sensitivity: the state extended by S_(i,j) = ∂y_i/∂p_j, with S_j' = J_y·S_j + ∂f/∂p_j for
//                every parameter j (the variational equation of the flow with respect to p_j);
//   adjoint:     one λ_i per state, with λ' = −J_yᵀ·λ; λ·δy is then constant along the
//                linearised flow, and each λ_i is paired with the given objective gradient
//                entry g_i, its terminal value.
//
// Names: y_i stands for the state's symbol name, or "y" + i for a state that is not a symbol
// (p_j likewise); S_(i,j) is "dS_{y_i}_{p_j}", λ_i "lambda_{y_i}", each with the derivative
// symbol "d{name}/dt". All are commutative Real symbols.
//
// Differentiation refusals are OdeError::Differentiation (E-ODE-003); a budget stop or
// cancellation met anywhere (the differentiator, the simplifier, the loops here) is
// OdeError::Stopped.
#pragma once

#include <expected>
#include <utility>
#include <vector>

#include "kernel/expr.hpp"
#include "ode/ode_error.hpp"
#include "ode/ode_system.hpp"

namespace talvoro {

class ExprPool;

struct SensitivitySystem {
  // The input's states first, then the sensitivities parameter by parameter, each block in
  // state order; the input's initial conditions (none are added) and time variable.
  ODE extended_ode;
  IdList params;
  std::vector<IdList> sensitivity_vars;  // one list of n symbols per parameter
  std::size_t original_dim = 0;
  std::size_t n_params = 0;
};

struct AdjointSystem {
  // States λ, right-hand sides −J_yᵀ·λ simplified, no initial conditions: the gradient pairs
  // are terminal values and stay in lambda_conditions.
  ODE adjoint_ode;
  IdList lambda_vars;
  std::vector<std::pair<ExprId, ExprId>> lambda_conditions;  // (λ_i, g_i) for i < min(n, |g|)
};

std::expected<SensitivitySystem, OdeError> sensitivity_system(const ODE& ode, const IdList& params,
                                                              const ExprPool& pool);
std::expected<AdjointSystem, OdeError> adjoint_system(const ODE& ode, const IdList& objective_grad,
                                                      const ExprPool& pool);

}  // namespace talvoro
