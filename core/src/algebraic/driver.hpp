// The entry of the algebraic-function integrator and its registration with the dispatcher.
//
// integrate_algebraic runs the strategies over one integrand in a fixed order and stops at the
// first that does not decline:
//   1. integrate_genus0_parametrize     roots of linear fractional radicands
//   2. integrate_arcsin_quadratic       sqrt of a quadratic with a negative leading coefficient
//   3. integrate_genus0_euler           Euler's first and second substitutions
//   4. integrate_genus0_euler_general
//   5. integrate_genus0_euler_conic_point
//   6. integrate_by_substitutions       rationalizing, then generator substitution
//   7. power_pullback                   algebraic functions of x^w
// Its answer is an antiderivative with the strategy's steps, or an IntegrationError:
// NotImplemented is the decline (a "[[budget]]" text a budget stop), anything else a verdict.
#pragma once

#include "integrate/antiderivative.hpp"
#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

IntegrationOutcome integrate_algebraic(const ExprPool& pool, ExprId f, ExprId x);

// Registers integrate_algebraic in the dispatcher's algebraic slot. Idempotent; called at
// start-up.
void install_algebraic_hooks() noexcept;

}  // namespace talvoro
