// The finishers of the first-order classes: a candidate is verified by substitution and
// packaged as a ClassAttempt. Classes that integrate to a relation R(x, y) = 0 first try to
// solve it for y with solve_for_target, a shape-directed solver for one symbol (quadratic,
// affine, inverse functions, sums of logarithms, the Lambert W form); the relation itself is
// verified and returned when no explicit form is found or the explicit form fails.
#pragma once

#include <optional>
#include <string_view>

#include "kernel/expr.hpp"
#include "ode/dsolve/records.hpp"

namespace talvoro {

class ExprPool;

ClassAttempt explicit_candidate(const ExprPool& pool, const DsolveProblem& problem, ExprId candidate, IdList constants,
                                std::string_view method);
ClassAttempt implicit_candidate(const ExprPool& pool, const DsolveProblem& problem, ExprId relation, IdList constants,
                                std::string_view method);
// constants must not be empty (the fatal assertion "a general solution carries a constant").
ClassAttempt explicit_or_implicit_candidate(const ExprPool& pool, const DsolveProblem& problem, ExprId relation,
                                            IdList constants, std::string_view method);

// target solved from R = 0, the answer allowed to depend on `other`; c is the relation's
// constant (absorbed into a factor where an exponential appears).
std::optional<ExprId> solve_for_target(const ExprPool& pool, ExprId relation, ExprId other, ExprId target, ExprId c);

}  // namespace talvoro
