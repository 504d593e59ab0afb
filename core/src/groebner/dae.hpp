// Differential-algebraic systems and their jets: the DAE record, the derivative symbols that
// stand for time derivatives, the total time derivative of an equation by the chain rule, and
// the promotion of the derivative symbols that a new equation uses to variables. Shared by
// differential elimination (diffalg.hpp) and the structural index reduction of ode/.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "diff/diff.hpp"
#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

// Implicit equations g = 0 in dependent variables and separate symbols for their time
// derivatives: derivatives[i] stands for d(variables[i])/dt. Pairs (variables[i],
// derivatives[i]) are taken up to the shorter of the two lists.
struct DAE {
  std::optional<std::uint64_t> index;  // the differentiation passes index reduction needed
  IdList equations;
  IdList variables;
  IdList derivatives;
  ExprId time_var = 0;
};

// "d" + the symbol's name + "/dt" for a Symbol, "d?/dt" for any other node.
std::string derivative_symbol_name(const ExprPool& pool, ExprId id);
// The commutative Real symbol of that name.
ExprId derivative_symbol(const ExprPool& pool, ExprId id);
IdList derivative_symbol_list(const ExprPool& pool, const IdList& ids);

// x occurs in e when e is x or x occurs in one of e's operands (operand_ids: through Add, Mul,
// Pow, Func and BigO nodes only).
bool dae_occurs(const ExprPool& pool, ExprId e, ExprId x);

// d e/dt = ∂e/∂t + Σ ∂e/∂x_i · dx_i + Σ ∂e/∂dx_i · ddx_i (the last only for derivative symbols
// that are not variables themselves), simplified.
std::expected<ExprId, DiffError> dae_total_derivative(ExprId equation, const IdList& variables,
                                                      const IdList& derivatives, ExprId time_var,
                                                      const ExprPool& pool);

// Every derivative symbol g = derivatives[i] (i below the entry length of `variables`) that is
// not yet a variable and that the new equation uses, itself or through its own derivative
// symbol, becomes a variable with a derivative symbol of its own.
void derivative_symbols(IdList& variables, IdList& derivatives, ExprId new_equation, const ExprPool& pool);

}  // namespace talvoro
