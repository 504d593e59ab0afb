// Closed forms for one equation in one variable built around a single transcendental atom.
//
// Three methods in this order: p·F(a·x + b) + q = 0 with F one of sin, cos, tan, sinh, cosh,
// tanh, exp, log, asin, acos, atan or a power c^(a·x + b) of a rational c > 0; the Lambert form
// k·(a·x + b)·e^(a·x + b) + q = 0; and polynomials of degree at most 2 with rational
// coefficients in one exponential or logarithm of an argument linear in x. The atom is replaced
// by a placeholder symbol ("__u_trig__", "__e_lambert__", "__u_kernel__", interned in the
// caller's pool), the equation is read in the placeholder, and the atom is inverted on the
// principal branch of its inverse (asin, …, log, exp, lambert_w): no periodic families, no second
// Lambert branch. Solutions are built structurally, not simplified.
//
// Every value v of the atom is tested first (solve/inverse_ranges.hpp): outside the image of F
// over the complex numbers, or outside the range of the principal inverse, it gives no solution;
// where that is not decided the call declines. The unknown's domain then decides: a complex
// unknown takes every principal solution; for a real argument and an unknown restricted to the
// reals a v outside F(ℝ) gives none, and a principal solution outside the domain is dropped only
// when no other solution can lie in it (F one-to-one on the reals, or an integer unknown with
// rational data); otherwise the call declines naming that solution. An undecided membership
// becomes a side condition for a value with parameters and declines the call for a constant.
// Conditions that a parametric value needs (v ≠ 0 for exp, π/2 ∓ v ≥ 0 for asin, …) and the
// divisors that may vanish are recorded in the side-condition register when the call answers.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "budget/budget.hpp"
#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

// Nothing (a decline: no method applies, or a reason in the note below), the empty list
// (recognised, no solution in the unknown's domain), or the solutions x = …; a budget stop or
// cancellation during the walks is the error.
std::expected<std::optional<IdList>, BudgetError> solve_transcendental(const ExprPool& pool, ExprId expr, ExprId x);
// Why the last solve_transcendental on this thread declined an equation it had read (a divisor
// not shown non-zero, a value whose principal range or domain is undecided, a principal solution
// outside the domain beside others that may lie in it), or empty; the note is left empty.
std::string take_transcendental_decline_note();

}  // namespace talvoro
