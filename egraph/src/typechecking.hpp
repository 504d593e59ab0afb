// Type checking of core commands, rules, actions and expressions.
//
// Every core command becomes a ResolvedCommand: expressions get their sorts, variables become
// ResolvedVars, call heads become CallHeads and rules get their query in atom form. Declarations
// enter the type information as they are checked, so later commands see them. Inference is done
// by the constraint solver; this module flattens facts into atoms and actions into core steps,
// hands their constraints to the solver and rebuilds the resolved forms from the solution.
#pragma once

#include <expected>
#include <span>
#include <utility>
#include <vector>

#include <tsl/ordered_map.h>

#include "constraint.hpp"
#include "core_command.hpp"

namespace talvoro::egraph {

// Variables whose sorts are known before checking starts ("old" and "new" of a merge).
using Bindings = tsl::ordered_map<InternedSymbol, std::pair<Span, SortRef>>;

std::expected<ResolvedCommand, TypeError> typecheck_command(TypeEnvironment& env, FreshNameGenerator& fresh,
                                                            const CoreCommand& command);
std::expected<ResolvedExpr, TypeError> typecheck_expression(TypeEnvironment& env, FreshNameGenerator& fresh,
                                                            const Expr& expr, const Bindings& bindings);
std::expected<ResolvedAction, TypeError> typecheck_action(TypeEnvironment& env, FreshNameGenerator& fresh,
                                                          const Action& action, const Bindings& bindings);
std::expected<ResolvedRule, TypeError> typecheck_rule(TypeEnvironment& env, FreshNameGenerator& fresh,
                                                      const RuleDefinition& rule);

struct FlattenedQuery {
  std::vector<Atom> atoms;
  std::vector<FlatFact> facts;
};
FlattenedQuery flatten_facts_to_atoms(std::span<const Fact> facts, const TypeEnvironment& env,
                                      FreshNameGenerator& fresh);

struct FlattenedActions {
  std::vector<CoreAction> steps;
  std::vector<FlatAction> actions;
};
// `bound` holds the bound variable names on entry and gains every name the actions bind.
std::expected<FlattenedActions, TypeError> flatten_actions(std::span<const Action> actions, FreshNameGenerator& fresh,
                                                           tsl::ordered_set<InternedSymbol>& bound,
                                                           const TypeEnvironment& env);
std::expected<void, TypeError> check_rule_action_lookups(std::span<const ResolvedAction> actions);

}  // namespace talvoro::egraph
