// The engine object: the whole state of one e-graph engine.
//
// This record holds the state that the front end, the sorts and the action machine use: the
// parser state with its fresh-name generator, the saved copies of push and pop, the union-find,
// the type information, the output messages, the last extraction report, the timestamp and the
// two flags. The function tables, rulesets, run reports and rule run times of the database are
// added beside them by the database itself. A copy is deep except for sort and primitive objects,
// which copies share (and with them the value stores of container sorts). An engine is used by
// one thread at a time and takes no locks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ast/parse.hpp"
#include "core_command.hpp"
#include "errors.hpp"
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

class EGraph {
 public:
  ProgramParser parser;
  std::vector<EGraph> saved_states;
  UnionFind union_find;
  TypeEnvironment type_info;
  std::optional<std::vector<std::string>> messages = std::vector<std::string>{};
  std::optional<ExtractReport> last_extract_report;
  uint32_t timestamp = 0;
  bool interactive_mode = false;
  bool semi_naive = true;

  void mute_messages() { messages.reset(); }
  void append_message(std::string text) {
    if (messages) messages->push_back(std::move(text));
  }
  InternedSymbol fresh_name(std::string_view word) { return parser.fresh.fresh(word); }
  ResolvedVar fresh_result_var(const CallHead& head) {
    return ResolvedVar{fresh_name(head.name().text()), head.output(), false};
  }
};

// A new engine: the built-in type information, an empty union-find, messages on and empty,
// timestamp 0, the fresh-name counter at 0.
EGraph new_egraph();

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
