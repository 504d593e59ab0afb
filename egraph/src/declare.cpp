// Declarations: functions, rulesets, rules, and actions run at top level.
#include <fmt/format.h>

#include "ast/text.hpp"
#include "lib.hpp"
#include "log.hpp"
#include "log_format.hpp"
#include "lowering.hpp"

namespace talvoro::egraph {

// The table is built before the name is looked up, so an undefined sort or a merge expression that
// fails to resolve comes back as an error with egraph.functions untouched. A duplicate name ends
// in engine_stop instead, because the type checker is expected to have rejected it.
std::expected<void, EngineError> declare_function(EGraph& egraph, const ResolvedFunctionDeclaration& declaration) {
  auto table = create_function_table(declaration, egraph.type_info, egraph.parser.fresh);
  if (!table) return std::unexpected(std::move(table.error()));
  if (egraph.functions.contains(declaration.name))
    engine_stop(fmt::format("Typechecking should have caught function already bound: {}", declaration.name.text()));
  egraph.functions.insert({declaration.name, std::move(*table)});
  log_info("Declared function {}.", declaration.name.text());
  return {};
}

std::expected<void, EngineError> add_ruleset(EGraph& egraph, InternedSymbol name) {
  if (egraph.rulesets.contains(name))
    return std::unexpected(EngineError::text(fmt::format("Ruleset '{}' was already present", name.text())));
  Ruleset r;
  r.name = name;
  egraph.rulesets.insert({name, std::move(r)});
  log_info("Declared ruleset {}.", name.text());
  return {};
}

// Shares the name space of plain rulesets, so either kind blocks the other. The members are stored
// as given, without a lookup here; the combined flag is what makes add_rule refuse this ruleset.
std::expected<void, EngineError> add_combined_ruleset(EGraph& egraph, InternedSymbol name,
                                                      std::vector<InternedSymbol> members) {
  if (egraph.rulesets.contains(name))
    return std::unexpected(EngineError::text(fmt::format("Ruleset '{}' was already present", name.text())));
  Ruleset r;
  r.name = name;
  r.combined = true;
  r.members = std::move(members);
  egraph.rulesets.insert({name, std::move(r)});
  log_info("Declared ruleset {}.", name.text());
  return {};
}

// Lowering, compiling and the ruleset checks all come before the insertion, so a failed call
// leaves the ruleset's rules as they were. Lowering errors therefore win over a missing ruleset.
std::expected<void, EngineError> add_rule(EGraph& egraph, InternedSymbol rule_name, InternedSymbol ruleset,
                                          const ResolvedRule& rule) {
  auto core = lower_rule_to_core(rule, egraph.type_info, egraph.parser.fresh);
  if (!core) return std::unexpected(EngineError::type(std::move(core.error())));
  // This one list fixes the variable order for both the action program's inputs and the query, so
  // the two must keep being built from the same vars. It has to be collected here, because
  // compile_query below takes the body by move.
  BoundVars vars = collect_query_vars(core->body);
  std::vector<ProgramInput> inputs;
  inputs.reserve(vars.size());
  for (const ResolvedVar& v : vars) inputs.emplace_back(v.name, v.sort);
  auto compiled = std::make_shared<CompiledRule>();
  compiled->program = compile_actions(inputs, core->head);
  compiled->query = compile_query(std::move(core->body), vars);
  auto it = egraph.rulesets.find(ruleset);
  if (it == egraph.rulesets.end()) {
    EngineError e;
    e.kind = EngineError::Kind::NoSuchRuleset;
    e.name = ruleset;
    e.span = rule.span;
    return std::unexpected(std::move(e));
  }
  if (it->second.combined) {
    EngineError e;
    e.kind = EngineError::Kind::CombinedRulesetError;
    e.name = ruleset;
    e.span = rule.span;
    return std::unexpected(std::move(e));
  }
  // The iterator's arrow access is read-only for the mapped value; value() gives the mutable
  // reference that the insertion needs.
  Ruleset& rs = it.value();
  if (rs.rules.contains(rule_name))
    return std::unexpected(EngineError::text(fmt::format("Rule '{}' was already present", rule_name.text())));
  rs.rules.insert({rule_name, std::move(compiled)});
  log_info("Declared rule {}.", rule_name.text());
  return {};
}

// Treats the action as a rule head without a query: a span of length one is resolved with no
// variables bound, compiled with no inputs and run at once on an empty stack. A let must already
// have been rewritten, so meeting one stops the command.
std::expected<void, EngineError> run_top_level_action(EGraph& egraph, const ResolvedAction& action) {
  if (action.kind == ResolvedAction::Kind::Let)
    engine_stop(fmt::format("Globals should have been desugared away: {} = {}", action.leaf.name.text(),
                            expr_text(action.e1)));
  BoundVars bound;
  auto core = resolve_actions(std::span<const ResolvedAction>(&action, 1), egraph.type_info, bound, egraph.parser.fresh);
  if (!core) return std::unexpected(EngineError::type(std::move(core.error())));
  ActionProgram program = compile_actions({}, *core);
  std::vector<Value> stack;
  return run_action_program(egraph, program, {}, stack);
}

}  // namespace talvoro::egraph
