// Membership of solution values in the declared domains of their unknowns.
//
// Every symbol carries a domain (real by default; complex, integer, positive, non-negative or
// non-zero when declared), and a value outside the domain of its unknown is not a solution.
// The solvers compute over the complex numbers, so their candidates are checked here: a value
// proved outside the domain removes its solution; a value whose membership cannot be decided (a
// parametric value, say, or one whose enclosure straddles the boundary) keeps its solution with the
// membership, of the value in simplified form, recorded as a side condition. Membership is decided
// exactly for rational values, by 192-bit complex balls for algebraic values, by real balls for
// closed values with other functions (the symbol "pi" is π there), and by structure (symbol domains
// and signs) for values with parameters. What structure leaves open for an algebraic value of one
// parameter (square roots of rational functions of it) is decided exactly over the parameter's
// domain (assume/radical_membership.hpp): a value that no admissible parameter value puts in the
// domain is out, one that every admissible value puts there is in.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "ball/ball.hpp"
#include "kernel/expr.hpp"
#include "kernel/fact.hpp"
#include "solve/solver_error.hpp"

namespace talvoro {

class ExprPool;

enum class DomainVerdict : std::uint8_t { In = 0, Out = 1, Undecided = 2 };

// The domain of an unknown: its symbol's domain, or Complex (no restriction) for a non-symbol.
Domain unknown_domain(const ExprPool& pool, ExprId var);

// For a real value known to lie in the ball b: Out when no point of the ball lies in d, In when
// every point does, Undecided otherwise. A non-finite ball is Undecided.
DomainVerdict real_ball_domain_verdict(const Ball& b, Domain d);

// The verdict for an exact value, and the form of the value it was reached on: the value itself,
// or its simplified form when the value as built leaves the question open. A budget stop or
// cancellation while the value is evaluated is the error.
struct DomainDecision {
  DomainVerdict verdict;
  ExprId value;
};
std::expected<DomainDecision, SolverError> value_domain_verdict(const ExprPool& pool, ExprId value, Domain d);

// The exact rational value of `value`, also through square roots of squares of rationals (the
// back-substitution of a quadratic with a square discriminant builds such roots): they are
// replaced by their values, innermost first, until none is left. None when a value remains
// irrational or symbolic; a stop is the error.
std::expected<std::optional<BigRat>, SolverError> exact_value_through_square_roots(const ExprPool& pool, ExprId value);

// The value is ≤ 0 for every value of its symbols that their domains admit (−1 − a², −a² with a
// real), by structural signs; `strict` is set when it is proved < 0 too.
bool value_proved_nonpositive(const ExprPool& pool, ExprId value, bool& strict);

// The side condition that states value ∈ d: "value > 0" for Positive, "value ∈ d" otherwise.
SideCondition domain_side_condition(ExprId value, Domain d);

// The tuples (entry i the value of vars[i]) whose values may lie in the domains of their
// unknowns, in order: a tuple with a value outside its domain is dropped; for a kept tuple
// every undecided membership is recorded in the side-condition register. Nothing (and nothing
// recorded) when two kept solutions lie in the domain of one unknown for no common value of the
// parameters: the memberships of the answer would contradict each other.
std::expected<std::optional<std::vector<IdList>>, SolverError> filter_solutions_by_domain(const ExprPool& pool,
                                                                           std::vector<IdList> tuples,
                                                                           std::span<const ExprId> vars);

}  // namespace talvoro
