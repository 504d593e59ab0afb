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
std::expected<std::vector<ResolvedCoreAction>, TypeError> resolve_actions(std::span<const ResolvedAction> actions,
                                                                          const TypeEnvironment& env, BoundVars& bound,
                                                                          FreshNameGenerator& fresh);

}  // namespace talvoro::egraph
