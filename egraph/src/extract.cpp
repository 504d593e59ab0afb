#include "extract.hpp"

#include "lib.hpp"

namespace talvoro::egraph {

Extractor::Extractor(EGraph& egraph, TermDag&) : egraph_(&egraph) {}

std::optional<std::pair<Cost, TermId>> Extractor::best_term_for_value(Value v, TermDag& dag, const SortRef& sort) {
  if (sort->is_eq_sort()) {
    uint64_t root = egraph_->union_find.find(v.bits);
    auto it = costs.find(root);
    if (it == costs.end()) return std::nullopt;
    return it->second;
  }
  return sort->extract_term(*egraph_, v, *this, dag);
}

}  // namespace talvoro::egraph
