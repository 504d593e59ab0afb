// Verification of the candidate solutions of back-substitution.
//
// Phase 1 evaluates candidates without parameters in 192-bit complex balls and drops those that
// provably violate a cleared equation or repeat an earlier solution. Phase 2 (only for rational
// systems) tests the guards, which vanish where an equation as written is undefined, and
// substitutes the candidate into the equations as written. A guard whose vanishing cannot be
// decided at a parametric solution becomes a side condition instead of a refusal. When nothing
// survives and the reason is doubt rather than proof, the answer is "undecided" (nothing), and
// the solve driver falls back to other outcomes.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "kernel/expr.hpp"
#include "poly/gbpoly.hpp"
#include "solve/solver_error.hpp"

namespace talvoro {

class ExprPool;

// The accepted tuples in candidate order (possibly none), nothing for undecided, or a stop.
std::expected<std::optional<std::vector<IdList>>, SolverError> verify_candidates(
    const ExprPool& pool, const std::vector<IdList>& candidates, std::span<const GbPoly> numerators,
    std::span<const GbPoly> guards, std::span<const ExprId> equations, std::span<const ExprId> all_vars,
    std::size_t n_vars);

}  // namespace talvoro
