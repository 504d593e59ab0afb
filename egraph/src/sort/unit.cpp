// The Unit sort: one value (bits 0), and the inequality check "!=" over values of any one sort.
#include "sort/builtin.hpp"
#include "sort/primitive.hpp"
#include "typeinfo.hpp"

namespace talvoro::egraph {

InternedSymbol UnitSort::name() const {
  static const InternedSymbol n("Unit");
  return n;
}

void UnitSort::register_sort_primitives(const SortRef& self, TypeEnvironment& env) const {
  // Two arguments of one common sort, whatever it is, and a Unit result; the words are compared
  // as given (e-class ids are canonical by the time a query or an action applies it).
  register_primitive(env, std::make_shared<UniformPrimitive>(InternedSymbol("!="), 3, nullptr, self,
                                                             [](std::span<const Value> a) -> std::optional<Value> {
                                                               if (a[0] != a[1]) return kUnitValue;
                                                               return std::nullopt;
                                                             }));
}

}  // namespace talvoro::egraph
