// Small operations that the rules of the simplifier share: building the one-step rewrite of a
// rule, exact numbers as nodes, node tests and the structural real / non-negative tests.
// Internal to the simplifier.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "assume/structural.hpp"
#include "kernel/number.hpp"
#include "kernel/pool.hpp"
#include "simplify/rules.hpp"

namespace talvoro::simp {

// The rewrite of a rule that made exactly one step.
inline Rewrite one_step(std::string_view rule, ExprId before, ExprId after, std::vector<Fact> conditions = {}) {
  Rewrite r;
  r.result = after;
  r.log.push_back(RewriteStep{std::move(conditions), rule, before, after});
  return r;
}

// An Integer node when the value is an integer, else a Rational node.
ExprId rational_node(const ExprPool& pool, const BigRat& q);
ExprId number_node(const ExprPool& pool, const BigRat& q);
inline ExprId int_node(const ExprPool& pool, std::int64_t v) { return pool.intern_integer(v); }
// number_node(c) for the term 1, the term itself for c = 1, else mul([c, term]).
ExprId scale_term(const ExprPool& pool, const BigRat& c, ExprId term);

// An Integer node whose value is v.
bool is_int(const ExprPool& pool, ExprId id, std::int64_t v);
inline bool is_zero_int(const ExprPool& pool, ExprId id) { return is_int(pool, id, 0); }
inline bool is_one_int(const ExprPool& pool, ExprId id) { return is_int(pool, id, 1); }
inline bool is_minus_one_int(const ExprPool& pool, ExprId id) { return is_int(pool, id, -1); }
// Integer or Rational.
bool is_exact_number(const ExprPool& pool, ExprId id);
// The value of an Integer or Rational node.
BigRat exact_value(const ExprPool& pool, ExprId id);
// A Pow whose base is the Integer 0 and whose exponent is a negative Integer or Rational.
bool is_zero_reciprocal(const ExprPool& pool, ExprId id);
// The argument of a Func named `name` with exactly one argument.
std::optional<ExprId> func1(const ExprPool& pool, ExprId id, std::string_view name);
// A Func with exactly one argument whose name is `name`.
inline bool is_func1(const ExprPool& pool, ExprId id, std::string_view name) { return func1(pool, id, name).has_value(); }
// The canonical "pi": the Real commutative symbol of that name.
ExprId pi_symbol(const ExprPool& pool);
// A Func node of one argument.
ExprId func_of(const ExprPool& pool, std::string_view name, ExprId arg);

using ::talvoro::structurally_nonnegative;
using ::talvoro::structurally_real;

// A rule that walks the operands of one long sum is a checkpoint every 64 operands (true: go
// on): splitting and merging the terms of a sum of thousands with large coefficients is a long
// time for one rule application. A stop marks the node loop, which ends the pass, and the rule
// declines (false).
bool fold_operand_checkpoint(std::size_t i);

// Sorts ids ascending: insertion sort up to 20 entries, a general sort above (same order).
void sort_ids(std::vector<ExprId>& ids);

}  // namespace talvoro::simp
