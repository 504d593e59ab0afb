// The bool sort: 0 is false, anything else true; "not", "and", "or", "xor" and "=>".
#include "sort/builtin.hpp"
#include "sort/primitive.hpp"
#include "typeinfo.hpp"

namespace talvoro::egraph {

// Names the bool sort and registers its logical connectives as small functions over Values. Each
// one reads its arguments as raw words, reduces them to truth values by comparing with zero, and
// packs the answer through bool_value, so it has a result for every input.
InternedSymbol BoolSort::name() const {
  static const InternedSymbol n("bool");
  return n;
}

void BoolSort::register_sort_primitives(const SortRef&, TypeEnvironment& env) const {
  SortRef b = env.sort_by_type<BoolSort>();
  // The sort list gives the arguments first and the result last, so {b, b} is a function of one
  // argument.
  register_primitive(env, std::make_shared<FixedPrimitive>("not", std::vector<SortRef>{b, b},
                                                           [](std::span<const Value> a) -> std::optional<Value> {
                                                             return bool_value(a[0].bits == 0);
                                                           }));
  register_primitive(env, std::make_shared<FixedPrimitive>("and", std::vector<SortRef>{b, b, b},
                                                           [](std::span<const Value> a) -> std::optional<Value> {
                                                             return bool_value(a[0].bits != 0 && a[1].bits != 0);
                                                           }));
  register_primitive(env, std::make_shared<FixedPrimitive>("or", std::vector<SortRef>{b, b, b},
                                                           [](std::span<const Value> a) -> std::optional<Value> {
                                                             return bool_value(a[0].bits != 0 || a[1].bits != 0);
                                                           }));
  register_primitive(env, std::make_shared<FixedPrimitive>("xor", std::vector<SortRef>{b, b, b},
                                                           [](std::span<const Value> a) -> std::optional<Value> {
                                                             // Compares truth, not bits: words 1 and 2 are both
                                                             // true, so their xor is false although the words
                                                             // differ.
                                                             return bool_value((a[0].bits != 0) != (a[1].bits != 0));
                                                           }));
  register_primitive(env, std::make_shared<FixedPrimitive>("=>", std::vector<SortRef>{b, b, b},
                                                           [](std::span<const Value> a) -> std::optional<Value> {
                                                             // False only when the first argument is true and the
                                                             // second false; a false first argument gives true
                                                             // whatever follows.
                                                             return bool_value(a[0].bits == 0 || a[1].bits != 0);
                                                           }));
}

}  // namespace talvoro::egraph
