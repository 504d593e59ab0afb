// Satisfiability of predicate expressions, in its first, minimal form: conjunctions (And,
// nested or not) of comparisons of one symbol with an exact rational constant (x < 3,
// 1/2 <= y, z = 0, w != 1), decided by intersecting one interval per symbol. Any other formula
// is Unknown. Unsat is the only answer that states unsatisfiability; the simplifier's
// assumption contexts rely on nothing else.
#pragma once

#include "assume/assumptions.hpp"
#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

SatAnswer satisfiable(ExprId formula, const ExprPool& pool);

// Makes this procedure the one the assumption contexts consult (idempotent).
void install_satisfiable_hook() noexcept;

}  // namespace talvoro
