// The extractor: the cheapest term of every e-class, and best terms for values of any sort.
//
// `costs` maps a canonical e-class id to its best (cost, term); it is computed once when the
// extractor is made, from the engine's function tables as they stand, and only read afterwards.
// Values of other sorts are written by their sort's extract_term, which asks the extractor back
// for the values a container holds. Terms live in the caller's TermDag.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <tsl/ordered_map.h>

#include "sort/sort.hpp"
#include "termdag.hpp"

namespace talvoro::egraph {

class Extractor {
 public:
  // The extractor of the engine's current state. The costs come from the rows of the engine's
  // extractable function tables; an engine without function tables has no e-class with a term.
  Extractor(EGraph& egraph, TermDag& dag);

  // An e-class value: its class's entry in `costs` (nothing without one); any other value: its
  // sort's extract_term.
  std::optional<std::pair<Cost, TermId>> best_term_for_value(Value v, TermDag& dag, const SortRef& sort);

  EGraph& egraph() { return *egraph_; }

  tsl::ordered_map<uint64_t, std::pair<Cost, TermId>> costs;
  std::vector<InternedSymbol> ctors;

 private:
  EGraph* egraph_;
};

}  // namespace talvoro::egraph
