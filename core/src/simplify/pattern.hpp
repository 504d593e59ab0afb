// Patterns and user rules. A pattern is an ordinary expression in which every symbol whose name
// begins with a lower-case letter is a wildcard; everything else stands for itself.
//
// Two unifiers serve two uses:
//  - user rules (PatternRule, simplify_with) compare the operands of sums and products
//    position by position;
//  - match_pattern_core (the Python match_pattern) treats sums and products as commutative up
//    to six levels deep: it searches the placements of the pattern operands over the
//    expression operands in lexicographic order of positions, abandoning a placement prefix as
//    soon as it fails, and lets a trailing wildcard absorb the operands left over. Every
//    placement ticks the thread's budget and polls cancellation; a stop ends the search with
//    the stop, never with a partial answer.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "budget/budget.hpp"
#include "simplify/rules.hpp"

namespace talvoro {

using Bindings = absl::flat_hash_map<std::string, ExprId>;

// A user rewrite rule lhs -> rhs, named "pattern_rule", tried on every node kind.
class PatternRule final : public Rule {
 public:
  PatternRule(ExprId lhs, ExprId rhs) noexcept : lhs_(lhs), rhs_(rhs) {}
  std::string_view name() const noexcept override { return "pattern_rule"; }
  std::optional<Rewrite> apply(ExprId expr, const ExprPool& pool) const override;
  NodeKindMask kind_mask() const noexcept override { return kinds::kAll; }
  ExprId lhs() const noexcept { return lhs_; }
  ExprId rhs() const noexcept { return rhs_; }

 private:
  ExprId lhs_;
  ExprId rhs_;
};

// The rule unifier: positional operands.
std::optional<Bindings> unify_pattern(ExprId pattern, ExprId expr, Bindings bindings, const ExprPool& pool);
// rhs with every bound wildcard replaced (sums, products, powers and applications rebuilt).
ExprId instantiate_rhs(ExprId rhs, const Bindings& bindings, const ExprPool& pool);

// Every distinct sub-expression of `expr` (pre-order through sums, products, powers and
// applications, operands in stored order) that the pattern matches, with its bindings.
std::expected<std::vector<Bindings>, BudgetTimeError> match_pattern_core(ExprId pattern, ExprId expr,
                                                                         const ExprPool& pool, bool wildcards);

// The rules of simplify_with, run alone (no default rules), no facts, 100 iterations.
SimplifyResult simplify_with_rules(ExprId expr, const ExprPool& pool, const std::vector<PatternRule>& rules);

}  // namespace talvoro
