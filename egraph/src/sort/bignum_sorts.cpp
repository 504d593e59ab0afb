/*
 * Defines the BigInt and BigRat sorts with little more than their names: registration adds no
 * primitives, and extraction returns no term for any value, so here neither sort offers operations
 * or a written form.
 */
#include "sort/builtin.hpp"
#include "typeinfo.hpp"

namespace talvoro::egraph {

InternedSymbol BigIntSort::name() const {
  static const InternedSymbol n("BigInt");
  return n;
}
void BigIntSort::register_sort_primitives(const SortRef&, TypeEnvironment&) const {}
std::optional<std::pair<Cost, TermId>> BigIntSort::extract_term(EGraph&, Value, Extractor&, TermDag&) const {
  return std::nullopt;
}
InternedSymbol BigRatSort::name() const {
  static const InternedSymbol n("BigRat");
  return n;
}
void BigRatSort::register_sort_primitives(const SortRef&, TypeEnvironment&) const {}
std::optional<std::pair<Cost, TermId>> BigRatSort::extract_term(EGraph&, Value, Extractor&, TermDag&) const {
  return std::nullopt;
}

}  // namespace talvoro::egraph
