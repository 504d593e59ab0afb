// Lowering of type-checked actions and expressions into core actions: every call result is
// bound to a fresh variable first, so that every argument is a variable or a literal. Checks on
// the way that every variable used is bound and that no let binds a name twice.
#pragma once

#include <expected>
#include <span>
#include <vector>

#include <absl/hash/hash.h>
#include <tsl/ordered_set.h>

#include "core.hpp"

namespace talvoro::egraph {

struct ResolvedVarHash {
  std::size_t operator()(const ResolvedVar& v) const { return absl::Hash<ResolvedVar>{}(v); }
};
using BoundVars = tsl::ordered_set<ResolvedVar, ResolvedVarHash>;

struct LoweredExpr {
  std::vector<ResolvedCoreAction> actions;  // innermost calls first
  ResolvedAtomArg term;                     // the expression's value
};

std::expected<LoweredExpr, TypeError> resolve_expr(const ResolvedExpr& expr, const TypeEnvironment& env,
                                                   BoundVars& bound, FreshNameGenerator& fresh);
// A rule in core form: its body as atoms (every head a call head) and its head as core actions.
struct CoreRule {
  Span span;
  std::vector<ResolvedAtom> body;
  std::vector<ResolvedCoreAction> head;
};

// Lowers a type-checked rule: every nested call of the body becomes its own atom, equalities
// between a variable and another term are solved by substitution (the head then binds the
// eliminated variable first), and the equalities left between two different constants become
// calls of "value-eq". The head is lowered with the body's variables bound.
std::expected<CoreRule, TypeError> lower_rule_to_core(const ResolvedRule& rule, const TypeEnvironment& env,
                                                      FreshNameGenerator& fresh);

std::expected<std::vector<ResolvedCoreAction>, TypeError> resolve_actions(std::span<const ResolvedAction> actions,
                                                                          const TypeEnvironment& env, BoundVars& bound,
                                                                          FreshNameGenerator& fresh);

}  // namespace talvoro::egraph
