// The entry of the algebraic-function integrator and its registration with the dispatcher.
//
// integrate_algebraic runs the strategies over one integrand in a fixed order and stops at the
// first that does not decline:
//   1. integrate_genus0_parametrize     roots of linear fractional radicands
//   2. simple_radical_risch             one n-th root (n ≥ 3) of a polynomial, componentwise
//   3. integrate_arcsin_quadratic       sqrt of a quadratic with a negative leading coefficient
//   4. genus1_dispatch                  one square root: closed forms and Risch equations
//   5. integrate_genus0_euler           Euler's first and second substitutions
//   6. integrate_genus0_euler_general
//   7. integrate_genus0_euler_conic_point
//   8. integrate_by_substitutions       rationalizing, then generator substitution
//   9. power_pullback                   algebraic functions of x^w
// Its answer is an antiderivative with the strategy's steps, or an IntegrationError:
// NotImplemented is the decline (a "[[budget]]" text a budget stop), anything else a verdict.
// The open questions of links 2 and 4 are held and answered only when links 5 to 9 decline.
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
