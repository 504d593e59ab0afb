// Integrands in one simple radical extension Q(x)[y], y^n = P(x), n ≥ 3.
//
// The integrand is written A0 + A1·y + … + A(n−1)·y^(n−1) with Ak in Q(x). A0 goes to the table
// rules; every other component is integrated by one Risch equation over Q(x): for squarefree P,
// ∫ Ak·y^k = b·y^k with b' + (k·P'/(n·P))·b = Ak; for P = Q^n·R (R with no n-th power factor)
// the equation is taken with the part Dk of R^(k/n) that is a polynomial pulled out, which keeps
// the denominator bound complete. A component without a rational solution makes the whole
// integrand non-elementary only up to a logarithmic part this route does not compute: its
// verdict is NonElementary with a text the driver turns into a decline.
#pragma once

#include <expected>

#include "integrate/integration_error.hpp"
#include "kernel/derivation_log.hpp"
#include "kernel/expr.hpp"
#include "risch/rde_error.hpp"
#include "risch/tower_integrate.hpp"

namespace talvoro {

class ExprPool;

// Radical indices above this are declined: the field arithmetic of y^n = P is quadratic in n.
inline constexpr std::int64_t kSimpleRadicalMaxIndex = 1024;

// ∫ A dx for the rational component A of an algebraic integrand: the table rules, and the whole
// engine (which integrates every rational function) when the rules decline plainly.
std::expected<ExprId, IntegrationError> integrate_rational_component(const ExprPool& pool, ExprId a, ExprId x,
                                                                     DerivationLog& steps);

StrategyOutcome simple_radical_risch(const ExprPool& pool, ExprId f, ExprId x);

// NotImplemented: "∫ <f> dx: the Risch differential equation for a simple-radical component could
// not be decided: <the reason's text>".
IntegrationError simple_radical_undecided_error(RdeError reason, ExprId f, const ExprPool& pool);

}  // namespace talvoro
