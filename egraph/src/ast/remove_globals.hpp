// Removal of global bindings: after type checking, every global (a top-level let) becomes a
// function without arguments. The let turns into that function's declaration and a set of its
// value; a reference in a query, a top-level action or another command becomes a call of the
// function; a reference in a rule's actions becomes a fresh query variable that the rule's query
// binds by looking the function up.
#pragma once

#include <vector>

#include "ast/parse.hpp"
#include "core_command.hpp"

namespace talvoro::egraph {

std::vector<ResolvedCommand> remove_globals(std::vector<ResolvedCommand> commands, FreshNameGenerator& fresh);
std::vector<ResolvedCommand> remove_globals_command(ResolvedCommand command, FreshNameGenerator& fresh);
// The call (name) of a global variable, with no arguments.
ResolvedExpr resolved_var_to_call(const ResolvedVar& var, const Span& span);

}  // namespace talvoro::egraph
