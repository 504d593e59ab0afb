// dsolve_system: the linear first-order system x' = A·x + f(t) with A free of t, in closed form.
// A and f are read off the right-hand sides by differentiation; the spectrum of A comes in
// closed form (the diagonal of a triangular A, else the matrix engine's eigenvalues, checked
// numerically); e^(At) by Putzer's method; the general solution e^(At)·C plus, for a non-zero
// forcing, e^(At)·∫e^(−At)f dt. Where two symbolic eigenvalues may coincide the answer records
// that their difference is assumed non-zero (a side condition and a note). Every answer passes
// substitution into the system before it is returned.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assume/assumptions.hpp"
#include "kernel/expr.hpp"
#include "kernel/fact.hpp"
#include "ode/ode_error.hpp"
#include "ode/ode_system.hpp"

namespace talvoro {

class ExprPool;

struct SystemSolution {
  IdList state_vars;
  IdList y_of_t;                        // aligned with state_vars
  IdList constants;                     // C_j multiplies column j of the fundamental matrix
  std::vector<IdList> fundamental_matrix;  // e^(At), n rows of n entries
  std::vector<Fact> side_conditions;
  std::vector<std::string> notes;
  std::string_view method;              // "linear_system_putzer" or "..._variation_of_parameters"
};

// `assumptions` may be null (an empty context).
std::expected<SystemSolution, DsolveSystemError> dsolve_system(const ODE& ode, const AssumptionContext* assumptions,
                                                               const ExprPool& pool);

// The candidate y_1 … y_n substituted into x' = rhs(t, x): proved by simplification, or sampled
// over fixed parameter values, constant values and times and accepted only on clear agreement.
std::expected<void, DsolveSystemError> verify_system_candidate(const ODE& ode, std::span<const ExprId> y,
                                                               std::span<const ExprId> constants,
                                                               const ExprPool& pool);

}  // namespace talvoro
