// The Vec sort: finite sequences of values of one element sort.
#include <absl/hash/hash.h>

#include "extract.hpp"
#include "lib.hpp"
#include "sort/builtin.hpp"
#include "sort/container_primitive.hpp"
#include "sort/primitive.hpp"
#include "sort/containers.hpp"
#include "termdag.hpp"

namespace talvoro::egraph {

// Hashes the element words in order, so vectors with equal contents hash alike, as the interning
// store requires, while [1, 2] and [2, 1] are different entries.
std::size_t VecContentsHash::operator()(const std::vector<Value>& v) const { return absl::HashOf(absl::MakeSpan(v)); }

std::expected<SortRef, TypeError> make_vec_sort(const TypeEnvironment& env, InternedSymbol name,
                                                std::span<const Expr> args) {
  const Expr* e = container_bare_name(args, 0);
  // Also covers an empty argument list, where there is no args[0] to take a span from and the
  // error carries a default Span.
  if (args.size() != 1 || !e)
    return std::unexpected(TypeError::disallowed_sort(
        name, "Vec sort must have sort as argument. Got " + container_args_text(args), args.empty() ? Span() : args[0].span));
  const SortRef* element = env.sort(e->leaf);
  if (!element) return std::unexpected(TypeError::named(TypeError::Kind::UndefinedSort, e->leaf, e->span));
  // EqSort itself leaves holds_eq_values false, so a vector directly over an e-class sort passes;
  // what is refused is an element sort that reports e-class values inside it.
  if ((*element)->holds_eq_values())
    return std::unexpected(
        TypeError::disallowed_sort(name, "Vectors nested with other EqSort containers are not allowed", e->span));
  return std::make_shared<VecSort>(name, *element);
}

namespace {

std::optional<Value> vec_rebuild(const VecSort& s, std::span<const Value> a, EGraph* egraph) {
  if (egraph == nullptr) return std::nullopt;  // needs the engine: no result in a query
  // Works on a copy: a store entry is shared by every equal vector and must not change, so each
  // editing primitive copies, edits and interns the result.
  VecSort::Contents v = s.load(a[0]);
  // Elements of other sorts stay as they are, and interning the unchanged contents returns the
  // index they already had.
  if (s.element()->is_eq_sort())
    for (Value& x : v) x.bits = egraph->union_find.find(x.bits);
  return s.intern(std::move(v));
}
std::optional<Value> vec_of(const VecSort& s, std::span<const Value> a, EGraph*) {
  // Without arguments this interns the empty contents and so yields the same value as vec-empty.
  return s.intern(VecSort::Contents(a.begin(), a.end()));
}
// Here the arguments are whole vectors, joined in argument order; none at all gives the empty
// vector.
std::optional<Value> vec_append(const VecSort& s, std::span<const Value> a, EGraph*) {
  VecSort::Contents out;
  for (Value v : a)
    for (Value x : s.load(v)) out.push_back(x);
  return s.intern(std::move(out));
}
std::optional<Value> vec_empty(const VecSort& s, std::span<const Value>, EGraph*) { return s.intern({}); }
std::optional<Value> vec_push(const VecSort& s, std::span<const Value> a, EGraph*) {
  VecSort::Contents v = s.load(a[0]);
  v.push_back(a[1]);
  return s.intern(std::move(v));
}
std::optional<Value> vec_pop(const VecSort& s, std::span<const Value> a, EGraph*) {
  VecSort::Contents v = s.load(a[0]);
  // Popping an empty vector returns the empty vector, not "no result"; the test is needed because
  // pop_back on an empty std::vector is undefined.
  if (!v.empty()) v.pop_back();
  return s.intern(std::move(v));
}
// A linear scan by word, shared by both membership primitives so that for the same arguments
// exactly one of them has a result. Ids of merged e-classes match only once both are canonical.
bool vec_has(const VecSort& s, Value vec, Value x) {
  for (Value y : s.load(vec))
    if (y == x) return true;
  return false;
}
std::optional<Value> vec_not_contains(const VecSort& s, std::span<const Value> a, EGraph*) {
  if (vec_has(s, a[0], a[1])) return std::nullopt;
  return kUnitValue;
}
std::optional<Value> vec_contains(const VecSort& s, std::span<const Value> a, EGraph*) {
  if (!vec_has(s, a[0], a[1])) return std::nullopt;
  return kUnitValue;
}
std::optional<Value> vec_length(const VecSort& s, std::span<const Value> a, EGraph*) {
  return i64_value(static_cast<int64_t>(s.load(a[0]).size()));
}
// Indexes are read as unsigned words: every negative index is out of range.
std::optional<Value> vec_get(const VecSort& s, std::span<const Value> a, EGraph*) {
  const auto& v = s.load(a[0]);
  // For length 3 the indexes 0 to 2 pass; 3 fails, and so does -1, whose word is 2^64 - 1.
  if (a[1].bits >= v.size()) return std::nullopt;
  return v[a[1].bits];
}
// An index outside [0, length) has no element to replace or remove: no result.
std::optional<Value> vec_set(const VecSort& s, std::span<const Value> a, EGraph*) {
  VecSort::Contents v = s.load(a[0]);
  if (a[1].bits >= v.size()) return std::nullopt;
  v[a[1].bits] = a[2];
  return s.intern(std::move(v));
}
std::optional<Value> vec_remove(const VecSort& s, std::span<const Value> a, EGraph*) {
  VecSort::Contents v = s.load(a[0]);
  if (a[1].bits >= v.size()) return std::nullopt;
  // Later elements move down by one: removing index 1 from [7, 8, 9] leaves [7, 9].
  v.erase(v.begin() + static_cast<std::ptrdiff_t>(a[1].bits));
  return s.intern(std::move(v));
}

}  // namespace

// Gives v a new index when an element changes, since the store entry itself is fixed. If id 7 was
// merged into 5, [5, 7] becomes [5, 5]: length and duplicates are kept, and the result is true.
bool VecSort::canonicalize_value(Value& v, UnionFind& uf) const {
  bool changed = false;
  Contents c = load(v);
  // The |= evaluates its right side every time; a short-circuiting || would stop canonicalizing
  // after the first changed element.
  for (Value& x : c) changed |= element_->canonicalize_value(x, uf);
  v = intern(std::move(c));
  return changed;
}

InternedSymbol VecSort::term_head_name(Value) const { return InternedSymbol("vec-of"); }

// Keeps order and duplicates, one pair per position; the inherited visit_eq_values walks this list
// to find the e-class ids.
std::vector<std::pair<SortRef, Value>> VecSort::contained_values(Value v) const {
  std::vector<std::pair<SortRef, Value>> out;
  for (Value x : load(v)) out.emplace_back(element_, x);
  return out;
}

void VecSort::register_sort_primitives(const SortRef& self, TypeEnvironment& env) const {
  // The cast is unchecked: self must be the handle of a VecSort, and the primitives load from and
  // intern into the store of the sort passed here.
  auto me = std::static_pointer_cast<const VecSort>(self);
  SortRef x = self, e = element_;
  SortRef u = env.sort_by_type<UnitSort>(), i = env.sort_by_type<I64Sort>();
  // In a fixed list the last sort is the result: {x, i, e} takes a vector and an index and gives
  // an element, and {x} takes no arguments.
  auto fixed = [](std::vector<SortRef> s) { return PrimitiveSignature::fixed(std::move(s)); };
  register_container_primitive(env, me, "rebuild", fixed({x, x}), vec_rebuild);
  register_container_primitive(env, me, "vec-of", PrimitiveSignature::any_number(e, x), vec_of);
  register_container_primitive(env, me, "vec-append", PrimitiveSignature::any_number(x, nullptr), vec_append);
  register_container_primitive(env, me, "vec-empty", fixed({x}), vec_empty);
  register_container_primitive(env, me, "vec-push", fixed({x, e, x}), vec_push);
  register_container_primitive(env, me, "vec-pop", fixed({x, x}), vec_pop);
  register_container_primitive(env, me, "vec-not-contains", fixed({x, e, u}), vec_not_contains);
  register_container_primitive(env, me, "vec-contains", fixed({x, e, u}), vec_contains);
  register_container_primitive(env, me, "vec-length", fixed({x, i}), vec_length);
  register_container_primitive(env, me, "vec-get", fixed({x, i, e}), vec_get);
  register_container_primitive(env, me, "vec-set", fixed({x, i, e, x}), vec_set);
  register_container_primitive(env, me, "vec-remove", fixed({x, i, x}), vec_remove);
}

// The cost is the sum of the element costs, with no charge for the vector itself: elements costing
// 3 and 4 give 7, and an empty vector costs 0.
std::optional<std::pair<Cost, TermId>> VecSort::extract_term(EGraph&, Value v, Extractor& extractor,
                                                             TermDag& dag) const {
  const Contents& c = load(v);
  if (c.empty()) return std::pair<Cost, TermId>{0, dag.make_app(InternedSymbol("vec-empty"), {})};
  Cost cost = 0;
  std::vector<TermId> kids;
  for (Value x : c) {
    auto t = extractor.best_term_for_value(x, dag, element_);
    // One element without a term leaves the whole vector without one; the terms gathered so far
    // are dropped.
    if (!t) return std::nullopt;
    // Plain addition could wrap round to a small number and make a huge term look cheap.
    cost = saturating_add(cost, t->first);
    kids.push_back(t->second);
  }
  return std::pair<Cost, TermId>{cost, dag.make_app(InternedSymbol("vec-of"), std::move(kids))};
}

}  // namespace talvoro::egraph
