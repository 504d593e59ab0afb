// The extractor: the cheapest term of every e-class, and best terms for values of any sort.
//
// `costs` maps a canonical e-class id to its best (cost, term); it is computed once when the
// extractor is made, from the engine's function tables as they stand, and only read afterwards.
// Values of other sorts are written by their sort's extract_term, which asks the extractor back
// for the values a container holds. Terms live in the caller's TermDag.
#pragma once

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <tsl/ordered_map.h>

#include "sort/sort.hpp"
#include "termdag.hpp"

namespace talvoro::egraph {

class FunctionTable;

class Extractor {
 public:
  // The extractor of the engine's current state: passes over every live, unsubsumed row of the
  // extractable functions with an e-class output until no class gets a first or a strictly
  // cheaper term (a node met first keeps its place at equal cost).
  Extractor(EGraph& egraph, TermDag& dag);

  // An e-class value: its class's entry in `costs` (nothing without one); any other value: its
  // sort's extract_term.
  std::optional<std::pair<Cost, TermId>> best_term_for_value(Value v, TermDag& dag, const SortRef& sort);

  // The application of the function to the best terms of the inputs; nothing when one has none.
  std::optional<TermId> term_for_row(const FunctionTable& f, std::span<const Value> inputs, TermDag& dag);

  EGraph& egraph() { return *egraph_; }

  tsl::ordered_map<uint64_t, std::pair<Cost, TermId>> costs;
  std::vector<InternedSymbol> ctors;

 private:
  EGraph* egraph_;
};

}  // namespace talvoro::egraph
