// The MultiSet sort: finite multisets of values of one element sort, each element with a
// positive count, ordered by element bits. Contents are persistent maps, so loading one and
// deriving a changed copy share the unchanged parts.
#include <absl/hash/hash.h>

#include "extract.hpp"
#include "lib.hpp"
#include "sort/builtin.hpp"
#include "sort/container_primitive.hpp"
#include "sort/primitive.hpp"
#include "sort/containers.hpp"
#include "termdag.hpp"

namespace talvoro::egraph {

// Implements multisets as a map from element to count, together with a total that must equal the
// sum of the counts. multiset_add keeps the two in step for each operation that adds elements, and
// multiset_remove does so by hand. The primitives load contents, change a copy and intern it, so
// the argument's contents stay as they were. canonicalize_value and the map primitive build their
// result from scratch, because elements that were distinct may become equal and must pool their
// counts. extract_term and contained_values spell out each copy of an element.
std::size_t MultiSetContentsHash::operator()(const MultiSetContents& m) const {
  std::size_t h = 0;
  m.counts.for_each([&](Value e, uint64_t c) { h = absl::HashOf(h, e.bits, c); });
  return absl::HashOf(h, m.total);
}

std::expected<SortRef, TypeError> make_multiset_sort(const TypeEnvironment& env, InternedSymbol name,
                                                     std::span<const Expr> args) {
  const Expr* e = container_bare_name(args, 0);
  if (args.size() != 1 || !e)
    return std::unexpected(TypeError::disallowed_sort(
        name, "MultiSet sort must have sort as argument. Got " + container_args_text(args),
        args.empty() ? Span() : args[0].span));
  const SortRef* element = env.sort(e->leaf);
  if (!element) return std::unexpected(TypeError::named(TypeError::Kind::UndefinedSort, e->leaf, e->span));
  if ((*element)->holds_eq_values())
    return std::unexpected(
        TypeError::disallowed_sort(name, "Multisets nested with other EqSort containers are not allowed", e->span));
  return std::make_shared<MultiSetSort>(name, *element);
}

namespace {

// Adds count copies of e: with {7: 2} and total 2, adding 3 more gives {7: 5} and total 5. The
// count must be positive, since a zero for a new element would store an entry that
// multiset_contains takes for a member. Callers pass 1 or a count read from another multiset.
void multiset_add(MultiSetContents& m, Value e, uint64_t count) {
  const uint64_t* have = m.counts.find(e);
  // The old count is read while the argument is evaluated, before the map changes, so the pointer
  // from find is not used afterwards.
  m.counts.insert_or_assign(e, (have ? *have : 0) + count);
  m.total += count;
}

std::optional<Value> multiset_of(const MultiSetSort& s, std::span<const Value> a, EGraph*) {
  MultiSetContents m;
  // Repeated arguments raise the count: 3 3 5 gives {3: 2, 5: 1} with total 3. Without arguments
  // the result is the empty multiset.
  for (Value x : a) multiset_add(m, x, 1);
  return s.intern(std::move(m));
}
std::optional<Value> multiset_insert(const MultiSetSort& s, std::span<const Value> a, EGraph*) {
  MultiSetContents m = s.load(a[0]);
  multiset_add(m, a[1], 1);
  return s.intern(std::move(m));
}
std::optional<Value> multiset_contains(const MultiSetSort& s, std::span<const Value> a, EGraph*) {
  // find yields a pointer to the count, and its presence alone decides. This relies on no entry
  // being kept with a count of zero.
  if (!s.load(a[0]).counts.find(a[1])) return std::nullopt;
  return kUnitValue;
}
std::optional<Value> multiset_not_contains(const MultiSetSort& s, std::span<const Value> a, EGraph*) {
  if (s.load(a[0]).counts.find(a[1])) return std::nullopt;
  return kUnitValue;
}
std::optional<Value> multiset_remove(const MultiSetSort& s, std::span<const Value> a, EGraph*) {
  MultiSetContents m = s.load(a[0]);
  const uint64_t* have = m.counts.find(a[1]);
  // An absent element gives no result, unlike map-remove and set-remove, which then return an
  // unchanged container.
  if (!have) return std::nullopt;
  // The last copy takes its entry with it: {4: 2} becomes {4: 1} and then the empty multiset. An
  // entry left at zero would still be found by multiset_contains and could be picked.
  if (*have == 1)
    m.counts.erase(a[1]);
  else
    m.counts.insert_or_assign(a[1], *have - 1);
  // Exactly one copy has gone in either branch, so the total drops by one to remain the sum of the
  // counts.
  --m.total;
  return s.intern(std::move(m));
}
std::optional<Value> multiset_length(const MultiSetSort& s, std::span<const Value> a, EGraph*) {
  // Counts copies and not distinct elements: {3: 2, 5: 1} has length 3.
  return i64_value(static_cast<int64_t>(s.load(a[0]).total));
}
// The smallest element; an empty multiset has none to pick: no result.
std::optional<Value> multiset_pick(const MultiSetSort& s, std::span<const Value> a, EGraph*) {
  const MultiSetContents& m = s.load(a[0]);
  if (m.counts.empty()) return std::nullopt;
  // Smallest means smallest as an unsigned word. For i64 elements -1 and 5 this picks 5, as the
  // word of -1 is larger.
  return m.counts.front().first;
}
std::optional<Value> multiset_sum(const MultiSetSort& s, std::span<const Value> a, EGraph*) {
  const MultiSetContents& x = s.load(a[0]);
  const MultiSetContents& y = s.load(a[1]);
  // Copies the side with more distinct elements and adds the other to it, which takes fewer
  // insertions; the order does not affect the sums. With {1: 100} and {2: 1, 3: 1} the first is
  // the smaller side, so one addition is enough.
  bool x_smaller = x.counts.size() < y.counts.size();
  const MultiSetContents& small = x_smaller ? x : y;
  MultiSetContents out = x_smaller ? y : x;
  small.counts.for_each([&](Value e, uint64_t c) { multiset_add(out, e, c); });
  return s.intern(std::move(out));
}

// "unstable-multiset-map": the function value applied once per distinct element; results that
// coincide add up their counts.
class MultisetMapPrimitive final : public PrimitiveOp {
 public:
  // The multiset and function sorts each arrive twice: the typed pointers serve load, intern and
  // the call, and the SortRefs form the signature of function, multiset and resulting multiset.
  MultisetMapPrimitive(std::shared_ptr<const MultiSetSort> multiset, std::shared_ptr<const FunctionSort> fn,
                       SortRef multiset_ref, SortRef fn_ref)
      : multiset_(std::move(multiset)),
        fn_(std::move(fn)),
        sorts_{std::move(fn_ref), multiset_ref, multiset_ref},
        name_("unstable-multiset-map") {}
  InternedSymbol name() const override { return name_; }
  std::unique_ptr<ArgConstraint> type_constraint(const Span& span) const override {
    return std::make_unique<FixedSignature>(span, sorts_, name_);
  }
  std::optional<Value> apply(std::span<const Value> args, std::span<const SortRef>, const SortRef&,
                             EGraph* egraph) const override {
    check_arity(args, 2);
    if (egraph == nullptr) return std::nullopt;  // needs the engine: no result in a query
    MultiSetContents out;
    multiset_->load(args[1]).counts.for_each([&](Value e, uint64_t c) {
      // The function sees e once, whatever its count, and the count is carried over to the result.
      // If 1 and 2 both map to 9, {1: 2, 2: 3} becomes {9: 5}. The one-element span points at the
      // lambda's own e and is valid only during this call.
      Value r = apply_function_value(*fn_, args[0], std::span<const Value>(&e, 1), *egraph);
      multiset_add(out, r, c);
    });
    return multiset_->intern(std::move(out));
  }

 private:
  std::shared_ptr<const MultiSetSort> multiset_;
  std::shared_ptr<const FunctionSort> fn_;
  std::vector<SortRef> sorts_;
  InternedSymbol name_;
};

}  // namespace

bool MultiSetSort::canonicalize_value(Value& v, UnionFind& uf) const {
  bool changed = false;
  MultiSetContents out;
  load(v).counts.for_each([&](Value e, uint64_t c) {
    // e is the lambda's own copy, so it can be rewritten in place. If 7 has merged into 4, {4: 1,
    // 7: 2} becomes {4: 3}, and the total is still 3.
    changed |= element_->canonicalize_value(e, uf);
    multiset_add(out, e, c);
  });
  v = intern(std::move(out));
  return changed;
}

// Must stay the same head that extract_term gives its term.
InternedSymbol MultiSetSort::term_head_name(Value) const { return InternedSymbol("multiset-of"); }

std::vector<std::pair<SortRef, Value>> MultiSetSort::contained_values(Value v) const {
  std::vector<std::pair<SortRef, Value>> out;
  load(v).counts.for_each([&](Value e, uint64_t c) {
    // An element with count c is listed c times, so the list is as long as the total and not as
    // the number of distinct elements.
    for (uint64_t i = 0; i < c; ++i) out.emplace_back(element_, e);
  });
  return out;
}

void MultiSetSort::register_sort_primitives(const SortRef& self, TypeEnvironment& env) const {
  auto me = std::static_pointer_cast<const MultiSetSort>(self);
  SortRef x = self, e = element_;
  SortRef u = env.sort_by_type<UnitSort>(), i = env.sort_by_type<I64Sort>();
  auto fixed = [](std::vector<SortRef> s) { return PrimitiveSignature::fixed(std::move(s)); };
  register_container_primitive(env, me, "multiset-of", PrimitiveSignature::any_number(e, x), multiset_of);
  register_container_primitive(env, me, "multiset-insert", fixed({x, e, x}), multiset_insert);
  register_container_primitive(env, me, "multiset-contains", fixed({x, e, u}), multiset_contains);
  register_container_primitive(env, me, "multiset-not-contains", fixed({x, e, u}), multiset_not_contains);
  register_container_primitive(env, me, "multiset-remove", fixed({x, e, x}), multiset_remove);
  register_container_primitive(env, me, "multiset-length", fixed({x, i}), multiset_length);
  register_container_primitive(env, me, "multiset-pick", fixed({x, e}), multiset_pick);
  register_container_primitive(env, me, "multiset-sum", fixed({x, x, x}), multiset_sum);
  // The map primitive binds the first function sort declared so far from E to E.
  for (const auto& [name, s] : env.sorts) {
    // The cast gives null for a sort that is not a function sort. If no sort passes the test
    // below, this multiset sort gets no unstable-multiset-map; a function sort declared later is
    // not seen.
    auto f = std::dynamic_pointer_cast<const FunctionSort>(s);
    if (!f || f->inputs().size() != 1 || f->inputs()[0]->name() != e->name() || f->output()->name() != e->name())
      continue;
    register_primitive(env, std::make_shared<MultisetMapPrimitive>(me, f, self, s));
    // Without this, a second function sort from E to E would register another primitive under the
    // same name.
    break;
  }
}

std::optional<std::pair<Cost, TermId>> MultiSetSort::extract_term(EGraph&, Value v, Extractor& extractor,
                                                                  TermDag& dag) const {
  Cost cost = 0;
  std::vector<TermId> kids;
  bool missing = false;
  load(v).counts.for_each([&](Value e, uint64_t c) {
    // The lambda has no way to end the walk, so after a failure the flag makes the remaining
    // visits do nothing.
    if (missing) return;
    auto t = extractor.best_term_for_value(e, dag, element_);
    if (!t) {
      missing = true;
      return;
    }
    // The best term is looked up once and then used for each copy, in cost and in children. {3: 2,
    // 5: 1} gives (multiset-of 3 3 5), which multiset_of turns back into the same counts.
    for (uint64_t i = 0; i < c; ++i) {
      cost = saturating_add(cost, t->first);
      kids.push_back(t->second);
    }
  });
  if (missing) return std::nullopt;
  return std::pair<Cost, TermId>{cost, dag.make_app(InternedSymbol("multiset-of"), std::move(kids))};
}

}  // namespace talvoro::egraph
