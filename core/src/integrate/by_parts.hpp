// Integration by parts: ∫ u·v′ = u·v − ∫ u′·v over a bounded search of factorisations of the
// integrand, with the cyclic and square-root rewrites that close the common cases.
#pragma once

#include <optional>

#include "kernel/derivation_log.hpp"
#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

// The antiderivative (unsimplified), appending the steps of the attempt to `log`; nothing when
// no factorisation gives a verified answer or the budget stops the search.
std::optional<ExprId> int_by_parts(const ExprPool& pool, ExprId f, ExprId x, DerivationLog& log);

}  // namespace talvoro
