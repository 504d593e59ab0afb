// The engine object: the whole state of one e-graph engine.
//
// The record holds the parser state with its fresh-name generator, the saved copies of push and
// pop, the union-find, the function tables, the rulesets, the rule run times, the type
// information, the run reports, the output messages, the last extraction report, the timestamp
// and the two flags. A copy is deep except for sort and primitive objects, which copies share
// (and with them the value stores of container sorts), and for compiled rules and column
// indexes, which are immutable or copied on write. An engine is used by one thread at a time
// and takes no locks.
//
// Besides the record this header declares the engine's operations on it: the program runner,
// the command interpreter with push and pop, the declarations, the checks, printing and file
// commands, the schedule runner with its rule step, the rule search and the fact checks, and the
// rebuild.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <tsl/ordered_map.h>

#include "actions.hpp"
#include "ast/parse.hpp"
#include "core_command.hpp"
#include "errors.hpp"
#include "function/mod.hpp"
#include "gj.hpp"
#include "report.hpp"
#include "termdag.hpp"
#include "typeinfo.hpp"
#include "unionfind.hpp"

namespace talvoro::egraph {

// The result of the last extraction: the best term with its cost, or a list of variants.
struct ExtractReport {
  struct BestTerm {
    TermDag dag;
    TermId term = 0;
    Cost cost = 0;
  };
  struct Variants {
    TermDag dag;
    std::vector<TermId> terms;
  };
  std::variant<BestTerm, Variants> report;
};

// A rule as the engine keeps it: its compiled query and the action program of its head, whose
// inputs are the query's variables in slot order. Immutable, shared between engine copies.
struct CompiledRule {
  CompiledQuery query;
  ActionProgram program;
};

// A plain ruleset maps rule names to compiled rules; a combined one lists its member rulesets.
struct Ruleset {
  InternedSymbol name;
  bool combined = false;
  tsl::ordered_map<InternedSymbol, std::shared_ptr<const CompiledRule>> rules;
  std::vector<InternedSymbol> members;
};

// A rule as the run times and the match lists know it: the plain ruleset it belongs to and its
// name (rules of different rulesets may share a name).
using RuleKey = std::pair<InternedSymbol, InternedSymbol>;

class EGraph {
 public:
  ProgramParser parser;
  std::vector<EGraph> saved_states;
  UnionFind union_find;
  tsl::ordered_map<InternedSymbol, FunctionTable> functions;
  tsl::ordered_map<InternedSymbol, Ruleset> rulesets;
  absl::flat_hash_map<RuleKey, uint32_t> rule_last_run;
  TypeEnvironment type_info;
  RunReport overall_report;
  std::optional<RunReport> last_run_report;
  std::optional<std::vector<std::string>> messages = std::vector<std::string>{};
  std::optional<ExtractReport> last_extract_report;
  uint32_t timestamp = 0;
  bool interactive_mode = false;
  bool semi_naive = true;

  FunctionTable* function(InternedSymbol name) {
    auto it = functions.find(name);
    return it == functions.end() ? nullptr : &it.value();
  }
  const FunctionTable* function(InternedSymbol name) const {
    auto it = functions.find(name);
    return it == functions.end() ? nullptr : &it->second;
  }
  void mute_messages() { messages.reset(); }
  void append_message(std::string text) {
    if (messages) messages->push_back(std::move(text));
  }
  InternedSymbol fresh_name(std::string_view word) { return parser.fresh.fresh(word); }
  ResolvedVar fresh_result_var(const CallHead& head) {
    return ResolvedVar{fresh_name(head.name().text()), head.output(), false};
  }
};

// A new engine: the built-in type information, an empty union-find, no functions, the default
// ruleset (plain, named by the empty symbol, without rules), messages on and empty, timestamp
// 0, the fresh-name counter at 0.
EGraph new_egraph();

// ---- program runner
// Parses the whole text (a parse error runs nothing), then runs the commands one by one:
// desugar, type-check, remove globals, execute. Returns the collected output messages (runs of
// empty messages collapsed into one; an empty list when collection is off), or the first error;
// everything executed before an error stays in the engine.
std::expected<std::vector<std::string>, EngineError> run_program_text(EGraph& egraph,
                                                                     std::optional<std::string> source_name,
                                                                     std::string_view text);
std::expected<std::vector<std::string>, EngineError> run_commands(EGraph& egraph, std::vector<Command> commands);
std::expected<std::vector<ResolvedCommand>, EngineError> typecheck_program(TypeEnvironment& env,
                                                                           FreshNameGenerator& fresh,
                                                                           const std::vector<CoreCommand>& commands);

// ---- command interpreter
// Rebuilds, then carries out the command. A stop inside it (a broken invariant, a failing rule
// action, a panic) becomes the command's error.
std::expected<void, EngineError> execute_command(EGraph& egraph, const ResolvedCommand& command);
void push(EGraph& egraph);
std::expected<void, EngineError> pop(EGraph& egraph);

// ---- declarations
std::expected<void, EngineError> declare_function(EGraph& egraph, const ResolvedFunctionDeclaration& declaration);
std::expected<void, EngineError> add_ruleset(EGraph& egraph, InternedSymbol name);
std::expected<void, EngineError> add_combined_ruleset(EGraph& egraph, InternedSymbol name,
                                                      std::vector<InternedSymbol> members);
std::expected<void, EngineError> add_rule(EGraph& egraph, InternedSymbol rule_name, InternedSymbol ruleset,
                                          const ResolvedRule& rule);
std::expected<void, EngineError> run_top_level_action(EGraph& egraph, const ResolvedAction& action);

// ---- checks, printing and files
std::expected<void, EngineError> check_command(EGraph& egraph, const Span& span, const std::vector<ResolvedFact>& facts);
std::expected<void, EngineError> fail_command(EGraph& egraph, const Span& span, const ResolvedCommand& inner);
std::expected<void, EngineError> print_function(EGraph& egraph, const Span& span, InternedSymbol name, uint64_t rows);
std::expected<void, EngineError> print_size(EGraph& egraph, const Span& span, std::optional<InternedSymbol> name);
void print_stats(EGraph& egraph);
std::expected<void, EngineError> output_command(EGraph& egraph, const Span& span, const std::string& file,
                                                const std::vector<ResolvedExpr>& exprs);
std::expected<void, EngineError> read_input_file(EGraph& egraph, const Span& span, InternedSymbol function,
                                                 const std::string& file);
// The first `limit` live rows of a table as (row term, output term), with their term DAG.
struct FunctionRowTerms {
  std::vector<std::pair<TermId, TermId>> rows;
  TermDag dag;
};
std::expected<FunctionRowTerms, EngineError> function_rows_to_terms(EGraph& egraph, InternedSymbol name,
                                                                   uint64_t limit);

// ---- schedules
RunReport run_schedule(EGraph& egraph, const ResolvedSchedule& schedule);
RunReport run_ruleset_step(EGraph& egraph, const Span& span, InternedSymbol ruleset,
                           const std::optional<std::vector<ResolvedFact>>& until);

// The matches of one step: per rule, the tuples of all matches one after another, and whether the
// query matched at all (the only sign of a match for a rule without variables).
struct RuleMatches {
  std::vector<Value> values;
  bool matched = false;
};
using RuleMatchMap = tsl::ordered_map<RuleKey, RuleMatches, absl::Hash<RuleKey>>;
void search_ruleset(EGraph& egraph, InternedSymbol ruleset, RunReport& report, RuleMatchMap& matches);
void apply_ruleset(EGraph& egraph, InternedSymbol ruleset, RunReport& report, const RuleMatchMap& matches);
// Ok when some assignment satisfies the facts, else CheckError; a lowering error unchanged.
std::expected<void, EngineError> verify_facts(EGraph& egraph, const Span& span, const std::vector<ResolvedFact>& facts);

// ---- rebuild
// Restores canonical rows after unions, pass after pass until a pass makes no union; returns the
// unions made, or the first table's MergeError.
std::expected<uint64_t, EngineError> rebuild(EGraph& egraph);

// The front end's part of running a program: parses the whole text, then, one parsed command at
// a time, desugars it, type-checks each core command against the engine's type information and
// sends each checked command through global removal. Returns the commands in the form the engine
// executes, or the first error (a type error wrapped, a stop turned into its engine error). The
// command runner of the database does the same with each command executed as it comes; this
// serves programs whose commands need no execution between them and the front end's own checks.
std::expected<std::vector<ResolvedCommand>, EngineError> front_end_commands(EGraph& egraph,
                                                                            std::optional<std::string> file_name,
                                                                            std::string_view text);
// Runs `work`, turning a stop (EngineStop) into the engine error that ends the command.
template <class F>
auto catch_stops(F&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const EngineStop& stop) {
    return std::unexpected(EngineError::text(stop.what()));
  }
}

}  // namespace talvoro::egraph
