// The Set sort: finite sets of values of one element sort, ordered by element bits.
#include <absl/hash/hash.h>

#include "extract.hpp"
#include "lib.hpp"
#include "sort/builtin.hpp"
#include "sort/container_primitive.hpp"
#include "sort/primitive.hpp"
#include "sort/containers.hpp"
#include "termdag.hpp"

namespace talvoro::egraph {

// Implements sets as ordered trees of element words that are reached through load and intern.
// Operations that derive a new set fill a fresh tree or change a copy and intern the outcome, so
// their arguments stay as they were. The tree drops duplicates, and set-of, union and both forms
// of canonicalization rely on that. Its ascending order fixes the hash, the positions of set-get
// and the order of children in an extracted term. make_set_sort checks the element sort first, and
// register_sort_primitives then attaches the operations to the finished sort.
std::size_t SetContentsHash::operator()(const absl::btree_set<Value>& s) const {
  std::size_t h = absl::HashOf(s.size());
  for (Value v : s) h = absl::HashOf(h, v.bits);
  return h;
}

std::expected<SortRef, TypeError> make_set_sort(const TypeEnvironment& env, InternedSymbol name,
                                                std::span<const Expr> args) {
  const Expr* e = container_bare_name(args, 0);
  // Two names would still leave e set, so the count is tested as well. For an empty list there is
  // no args[0], and a default Span is used.
  if (args.size() != 1 || !e)
    return std::unexpected(TypeError::disallowed_sort(
        name, "Set sort must have sort as argument. Got " + container_args_text(args), args.empty() ? Span() : args[0].span));
  const SortRef* element = env.sort(e->leaf);
  if (!element) return std::unexpected(TypeError::named(TypeError::Kind::UndefinedSort, e->leaf, e->span));
  if ((*element)->holds_eq_values())
    return std::unexpected(TypeError::disallowed_sort(name, "Sets nested with other EqSort containers are not allowed", e->span));
  return std::make_shared<SetSort>(name, *element);
}

namespace {

using SetContents = SetSort::Contents;

std::optional<Value> set_rebuild(const SetSort& s, std::span<const Value> a, EGraph* egraph) {
  if (egraph == nullptr) return std::nullopt;  // needs the engine: no result in a query
  // Words of other sorts are not class ids and must not go through find, so the contents are
  // interned again as they are.
  if (!s.element()->is_eq_sort()) return s.intern(SetContents(s.load(a[0])));
  SetContents out;
  // Elements whose classes have merged collapse here: if 5 now belongs to class 2, {2, 5, 9}
  // becomes {2, 9}.
  for (Value x : s.load(a[0])) out.insert(Value{egraph->union_find.find(x.bits)});
  return s.intern(std::move(out));
}
std::optional<Value> set_of(const SetSort& s, std::span<const Value> a, EGraph*) {
  // Order and repetition of the arguments do not matter: 5 3 5 gives {3, 5}. Without arguments the
  // contents are the same as those of set-empty.
  return s.intern(SetContents(a.begin(), a.end()));
}
std::optional<Value> set_empty(const SetSort& s, std::span<const Value>, EGraph*) { return s.intern({}); }
std::optional<Value> set_insert(const SetSort& s, std::span<const Value> a, EGraph*) {
  SetContents c = s.load(a[0]);
  c.insert(a[1]);
  return s.intern(std::move(c));
}
std::optional<Value> set_not_contains(const SetSort& s, std::span<const Value> a, EGraph*) {
  if (s.load(a[0]).contains(a[1])) return std::nullopt;
  return kUnitValue;
}
std::optional<Value> set_contains(const SetSort& s, std::span<const Value> a, EGraph*) {
  if (!s.load(a[0]).contains(a[1])) return std::nullopt;
  return kUnitValue;
}
std::optional<Value> set_remove(const SetSort& s, std::span<const Value> a, EGraph*) {
  SetContents c = s.load(a[0]);
  // Erasing an absent element does nothing, so the primitive still succeeds and interns equal
  // contents.
  c.erase(a[1]);
  return s.intern(std::move(c));
}
// The element at a position of the ascending order; the position is read as an unsigned count.
std::optional<Value> set_get(const SetSort& s, std::span<const Value> a, EGraph*) {
  const SetContents& c = s.load(a[0]);
  // A negative position is a huge unsigned word, so this one test rejects it together with
  // positions past the end. In an empty set each position fails.
  if (a[1].bits >= c.size()) return std::nullopt;
  auto it = c.begin();
  // The tree's iterators move one element at a time, so the cost grows with the position. In {3,
  // 5, 8} position 1 gives 5.
  std::advance(it, static_cast<std::ptrdiff_t>(a[1].bits));
  return *it;
}
std::optional<Value> set_length(const SetSort& s, std::span<const Value> a, EGraph*) {
  return i64_value(static_cast<int64_t>(s.load(a[0]).size()));
}
std::optional<Value> set_union(const SetSort& s, std::span<const Value> a, EGraph*) {
  SetContents c = s.load(a[0]);
  for (Value x : s.load(a[1])) c.insert(x);
  return s.intern(std::move(c));
}
std::optional<Value> set_diff(const SetSort& s, std::span<const Value> a, EGraph*) {
  SetContents c = s.load(a[0]);
  const SetContents& b = s.load(a[1]);
  // Erasing invalidates the iterator, so the loop goes on from the one that erase returns and
  // steps by itself only when the element stays. {1, 2, 3} less {2} gives {1, 3}. As c is a copy,
  // passing the same set twice does not disturb b and gives the empty set.
  for (auto it = c.begin(); it != c.end();) it = b.contains(*it) ? c.erase(it) : std::next(it);
  return s.intern(std::move(c));
}
std::optional<Value> set_intersect(const SetSort& s, std::span<const Value> a, EGraph*) {
  SetContents c = s.load(a[0]);
  const SetContents& b = s.load(a[1]);
  // The loop of set_diff with the branches exchanged: elements found in b stay. {1, 2, 3} and {2,
  // 3, 4} give {2, 3}.
  for (auto it = c.begin(); it != c.end();) it = b.contains(*it) ? std::next(it) : c.erase(it);
  return s.intern(std::move(c));
}

}  // namespace

// Builds the canonical set anew and stores its word in v even if nothing changed. The result is
// true when the element sort reported a change for at least one element, and the set may then be
// smaller, since equal elements collapse.
bool SetSort::canonicalize_value(Value& v, UnionFind& uf) const {
  bool changed = false;
  Contents out;
  // x is a copy of the element, which canonicalize_value may overwrite. Elements inside the tree
  // cannot be altered in place, as that could break its order.
  for (Value x : load(v)) {
    changed |= element_->canonicalize_value(x, uf);
    out.insert(x);
  }
  v = intern(std::move(out));
  return changed;
}

// Must stay the same head that extract_term gives its term.
InternedSymbol SetSort::term_head_name(Value) const { return InternedSymbol("set-of"); }

std::vector<std::pair<SortRef, Value>> SetSort::contained_values(Value v) const {
  std::vector<std::pair<SortRef, Value>> out;
  for (Value x : load(v)) out.emplace_back(element_, x);
  return out;
}

void SetSort::register_sort_primitives(const SortRef& self, TypeEnvironment& env) const {
  // The cast is not checked at run time, and the element sort comes from this object, so self must
  // point to this same SetSort.
  auto me = std::static_pointer_cast<const SetSort>(self);
  SortRef x = self, e = element_;
  SortRef u = env.sort_by_type<UnitSort>(), i = env.sort_by_type<I64Sort>();
  auto fixed = [](std::vector<SortRef> s) { return PrimitiveSignature::fixed(std::move(s)); };
  register_container_primitive(env, me, "rebuild", fixed({x, x}), set_rebuild);
  register_container_primitive(env, me, "set-of", PrimitiveSignature::any_number(e, x), set_of);
  register_container_primitive(env, me, "set-empty", fixed({x}), set_empty);
  register_container_primitive(env, me, "set-insert", fixed({x, e, x}), set_insert);
  register_container_primitive(env, me, "set-not-contains", fixed({x, e, u}), set_not_contains);
  register_container_primitive(env, me, "set-contains", fixed({x, e, u}), set_contains);
  register_container_primitive(env, me, "set-remove", fixed({x, e, x}), set_remove);
  // The result sort comes last: a set and an i64 position give an element.
  register_container_primitive(env, me, "set-get", fixed({x, i, e}), set_get);
  register_container_primitive(env, me, "set-length", fixed({x, i}), set_length);
  register_container_primitive(env, me, "set-union", fixed({x, x, x}), set_union);
  register_container_primitive(env, me, "set-diff", fixed({x, x, x}), set_diff);
  register_container_primitive(env, me, "set-intersect", fixed({x, x, x}), set_intersect);
}

std::optional<std::pair<Cost, TermId>> SetSort::extract_term(EGraph&, Value v, Extractor& extractor,
                                                             TermDag& dag) const {
  Cost cost = 0;
  std::vector<TermId> kids;
  for (Value x : load(v)) {
    auto t = extractor.best_term_for_value(x, dag, element_);
    // An element without a term leaves the set without one; leaving it out would describe a
    // smaller set.
    if (!t) return std::nullopt;
    // The cost is the sum over the elements, with nothing added for the set-of node, so an empty
    // set costs 0. Saturation keeps a large sum from wrapping to a small one.
    cost = saturating_add(cost, t->first);
    kids.push_back(t->second);
  }
  return std::pair<Cost, TermId>{cost, dag.make_app(InternedSymbol("set-of"), std::move(kids))};
}

}  // namespace talvoro::egraph
