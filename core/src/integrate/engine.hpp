// The integration engine's entries.
//
// core_integrate is the single road of every indefinite integral: the Python function
// `integrate`, the definite integrals, the series and ODE code, and the Risch and
// algebraic-function integrators for their subproblems all call it. It keeps the per-thread
// cells of integrate/thread_state.hpp, checks budget and cancellation, runs the exact routes
// that the gate chooses (the Risch tower first whenever it applies, the algebraic-function
// integrator for radicals), then its heuristic strategies in a fixed order, and returns the
// first answer. A strategy that cannot decide declines and the next one runs; a proof of
// impossibility (NonElementary) or a real failure ends the call with an error; a budget stop
// ends it with the budget decline. Only the outermost call on a thread checks its answer
// against branch cuts.
#pragma once

#include "integrate/antiderivative.hpp"
#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

// ∫ f dx: the antiderivative with its derivation steps, or an IntegrationError.
IntegrationOutcome core_integrate(const ExprPool& pool, ExprId f, ExprId x);

// ∫ f dx from lower to upper: rational integrands over (−∞, ∞) by residues with a rigorous
// numeric cross-check, everything else by the fundamental theorem with exact and numeric checks
// of the interval. The value with its derivation steps, or an IntegrationError.
IntegrationOutcome core_integrate_definite(const ExprPool& pool, ExprId f, ExprId x, ExprId lower, ExprId upper);

// The table of named integration rules (with the trigonometric rules): the antiderivative,
// appending the steps of the rules it applied to `steps`, or NotImplemented when no rule
// applies (a budget stop is the marked decline).
std::expected<ExprId, IntegrationError> integrate_by_rules(const ExprPool& pool, ExprId f, ExprId x,
                                                           DerivationLog& steps);

// Registers the engine with the modules below it that integrate through a hook (the
// Euler–Maclaurin summation of the series code). Idempotent; called at start-up.
void install_integration_hooks() noexcept;

}  // namespace talvoro
