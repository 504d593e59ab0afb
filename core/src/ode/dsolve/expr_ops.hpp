// The expression operations that the symbolic ODE solvers share: an occurrence test,
// differentiation that reports its failure as a DsolveError, arithmetic that simplifies with
// distributive expansion, zero and proportionality tests, a few shape matchers and solvers for
// one symbol, and substitution followed by simplification.
//
// None keeps state. A budget or cancellation stop met inside the simplifier, the differentiator
// or a substitution is noted in the thread's stop slot (ode/stop.hpp); the operations that
// answer with a bool or an optional answer "no" then, and the caller's next checkpoint ends the
// computation.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "kernel/expr.hpp"
#include "ode/dae_incidence.hpp"
#include "ode/ode_error.hpp"

namespace talvoro {

class ExprPool;

// occurs_below (ode/dae_incidence.hpp): `target` is a proper descendant of `node` through the
// operands of sums, products, powers, function arguments (and BigO).
// The node is `target` or has it below it.
inline bool involves(const ExprPool& pool, ExprId node, ExprId target) {
  return node == target || occurs_below(pool, node, target);
}

// ∂expr/∂var; a refusal becomes Differentiation with the differentiator's text, a stop Stopped.
std::expected<ExprId, DsolveError> diff_for_dsolve(const ExprPool& pool, ExprId expr, ExprId var);

// The value of the default simplifier and of the simplifier with distributive expansion.
ExprId simplify_value(const ExprPool& pool, ExprId a);
ExprId expand_simplify(const ExprPool& pool, ExprId a);
// expand_simplify of a·b^(−1), of a + (−1)·b, and of the sum of a list (0 for none).
ExprId divide_expanded(const ExprPool& pool, ExprId a, ExprId b);
ExprId subtract_expanded(const ExprPool& pool, ExprId a, ExprId b);
ExprId sum_or_zero(const ExprPool& pool, std::span<const ExprId> terms);

// The Integer 0, or a numeric literal whose f64 value is 0.0, after expand_simplify.
bool is_zero_expanded(const ExprPool& pool, ExprId a);

// The ratio a/b when a is a small rational multiple of b: the literal quotient when it is a
// finite non-zero number, else the first h/g (h = ±1 … ±4, g = 1 … 4) for which a − (h/g)·b is
// proved zero.
std::optional<double> is_rational_multiple(const ExprPool& pool, ExprId a, ExprId b);

// Shape matchers.
ExprId unwrap_singleton(const ExprPool& pool, ExprId a);
// t = k·log(u): (k, u).
std::optional<std::pair<ExprId, ExprId>> split_log_term(const ExprPool& pool, ExprId t);
// The function name when node is f(target).
std::optional<std::string_view> match_unary_of(const ExprPool& pool, ExprId node, ExprId target);

// The root of a = 0 in the symbol t when a is affine in t.
std::optional<ExprId> solve_affine_for(const ExprPool& pool, ExprId a, ExprId t);
// exp(a/b) with an additive constant C of a turned into the factor C.
ExprId exp_absorbing_constant(const ExprPool& pool, ExprId a, ExprId b, ExprId c);

// expr with `symbol` replaced by `value`, then expand_simplify.
ExprId substitute_simplified(const ExprPool& pool, ExprId expr, ExprId symbol, ExprId value);

// The plain display of an expression for a message (cut short under a budget stop).
std::string expr_text(const ExprPool& pool, ExprId e);

// Small node builders.
ExprId int_node(const ExprPool& pool, std::int64_t v);
ExprId rat_node(const ExprPool& pool, std::int64_t num, std::int64_t den);
ExprId func1(const ExprPool& pool, std::string_view name, ExprId arg);
ExprId neg_node(const ExprPool& pool, ExprId a);  // mul([−1, a])

}  // namespace talvoro
