// Closed forms for one equation in one variable built around a single transcendental atom.
//
// Three methods in this order: one sine, cosine or tangent of an argument linear in x
// (p·T(a·x + b) + q = 0); the Lambert form k·(a·x + b)·e^(a·x + b) + q = 0; and polynomials of
// degree at most 2 with rational coefficients in one exponential or logarithm of an argument
// linear in x. The atom is replaced by a placeholder symbol ("__u_trig__", "__e_lambert__",
// "__u_kernel__", interned in the caller's pool), the equation is read in the placeholder, and
// the atom is inverted on its principal branch (asin, acos, atan, log, exp, lambert_w): no
// periodic families, no second Lambert branch. Solutions are built structurally, not simplified.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "budget/budget.hpp"
#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

// Nothing (a decline: no method applies), the empty list (recognised, no real solution), or
// the solutions x = …; a budget stop or cancellation during the walks is the error.
std::expected<std::optional<IdList>, BudgetError> solve_transcendental(const ExprPool& pool, ExprId expr, ExprId x);
// Why the last solve_transcendental on this thread declined a closed form it had found (a
// divisor not shown non-zero), or empty; the note is left empty.
std::string take_transcendental_decline_note();

}  // namespace talvoro
