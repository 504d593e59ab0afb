// The Map sort: finite maps from keys of one sort to values of another, ordered by key bits.
#include <absl/hash/hash.h>

#include "ast/text.hpp"
#include "extract.hpp"
#include "lib.hpp"
#include "sort/builtin.hpp"
#include "sort/container_primitive.hpp"
#include "sort/primitive.hpp"
#include "sort/containers.hpp"
#include "termdag.hpp"

namespace talvoro::egraph {

// Implements maps as values: load gives the contents behind a word, and new contents become a word
// through intern. Operations that change a map work on a copy and intern it, so the map they were
// given stays as it was. make_map_sort validates the sort names before a sort exists, and
// register_sort_primitives then binds the operations to that sort. canonicalize_value and
// map_rebuild renew entries after classes have merged, and extract_term writes a map out as nested
// terms. The hash folds in the size and then the entries in key order, so equal maps hash alike.
std::size_t MapContentsHash::operator()(const absl::btree_map<Value, Value>& m) const {
  std::size_t h = absl::HashOf(m.size());
  for (const auto& [k, v] : m) h = absl::HashOf(h, k.bits, v.bits);
  return h;
}

// Joins the written arguments with single spaces for error messages. The set and multiset sorts
// call it too, so it has to stay outside the unnamed namespace.
std::string container_args_text(std::span<const Expr> args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    write_expr(out, args[i]);
  }
  return out;
}

std::expected<SortRef, TypeError> make_map_sort(const TypeEnvironment& env, InternedSymbol name,
                                                std::span<const Expr> args) {
  const Expr* k = container_bare_name(args, 0);
  const Expr* v = container_bare_name(args, 1);
  // The count needs its own test, since with three names both k and v would still be found. An
  // empty list has no args[0] to take a span from, hence the default Span.
  if (args.size() != 2 || !k || !v)
    return std::unexpected(TypeError::disallowed_sort(
        name, "Map sort must have two sort names as arguments. Got " + container_args_text(args),
        args.empty() ? Span() : args[0].span));
  const SortRef* key = env.sort(k->leaf);
  if (!key) return std::unexpected(TypeError::named(TypeError::Kind::UndefinedSort, k->leaf, k->span));
  const SortRef* value = env.sort(v->leaf);
  if (!value) return std::unexpected(TypeError::named(TypeError::Kind::UndefinedSort, v->leaf, v->span));
  if ((*key)->holds_eq_values())
    return std::unexpected(TypeError::disallowed_sort(name, "Maps nested with other EqSort containers are not allowed", k->span));
  if ((*value)->is_container())
    return std::unexpected(TypeError::disallowed_sort(name, "Maps nested with other EqSort containers are not allowed", v->span));
  return std::make_shared<MapSort>(name, *key, *value);
}

namespace {

// Rebuilds a map from (key, value) pairs in order; on equal keys the later pair wins.
MapSort::Contents map_from_pairs(const std::vector<std::pair<Value, Value>>& pairs) {
  MapSort::Contents m;
  // Distinct keys can become equal once they are canonical. If 7 has merged into 4, the map {4:
  // 10, 7: 12} arrives as (4, 10), (4, 12) and becomes {4: 12}; a plain insert would keep 10
  // instead.
  for (const auto& [k, v] : pairs) m.insert_or_assign(k, v);
  return m;
}

std::optional<Value> map_rebuild(const MapSort& s, std::span<const Value> a, EGraph* egraph) {
  if (egraph == nullptr) return std::nullopt;  // needs the engine: no result in a query
  std::vector<std::pair<Value, Value>> pairs;
  for (const auto& [k, v] : s.load(a[0])) {
    // Only words of an eq sort are class ids. Passing another word, such as an i64, to find would
    // treat a number as an id, so those are kept as they are.
    Value k2 = s.key()->is_eq_sort() ? Value{egraph->union_find.find(k.bits)} : k;
    Value v2 = s.value()->is_eq_sort() ? Value{egraph->union_find.find(v.bits)} : v;
    pairs.emplace_back(k2, v2);
  }
  return s.intern(map_from_pairs(pairs));
}
std::optional<Value> map_empty(const MapSort& s, std::span<const Value>, EGraph*) { return s.intern({}); }
std::optional<Value> map_insert(const MapSort& s, std::span<const Value> a, EGraph*) {
  MapSort::Contents m = s.load(a[0]);
  // Replaces the value of a key that is already there: inserting (1, 9) into {1: 5} gives {1: 9}.
  m.insert_or_assign(a[1], a[2]);
  return s.intern(std::move(m));
}
std::optional<Value> map_get(const MapSort& s, std::span<const Value> a, EGraph*) {
  const auto& m = s.load(a[0]);
  auto it = m.find(a[1]);
  if (it == m.end()) return std::nullopt;
  return it->second;
}
std::optional<Value> map_not_contains(const MapSort& s, std::span<const Value> a, EGraph*) {
  if (s.load(a[0]).contains(a[1])) return std::nullopt;
  return kUnitValue;
}
std::optional<Value> map_contains(const MapSort& s, std::span<const Value> a, EGraph*) {
  if (!s.load(a[0]).contains(a[1])) return std::nullopt;
  return kUnitValue;
}
std::optional<Value> map_remove(const MapSort& s, std::span<const Value> a, EGraph*) {
  // Removing an absent key succeeds and returns the same word, without a copy or a call to intern.
  // multiset_remove differs: there an absent element gives no result.
  if (!s.load(a[0]).contains(a[1])) return a[0];
  MapSort::Contents m = s.load(a[0]);
  m.erase(a[1]);
  return s.intern(std::move(m));
}
std::optional<Value> map_length(const MapSort& s, std::span<const Value> a, EGraph*) {
  return i64_value(static_cast<int64_t>(s.load(a[0]).size()));
}

}  // namespace

// Replaces v by the interned map of its canonical entries. The return value says whether the sort
// of a key or value reported a change; v is assigned in either case.
bool MapSort::canonicalize_value(Value& v, UnionFind& uf) const {
  bool changed = false;
  std::vector<std::pair<Value, Value>> pairs;
  for (const auto& [k0, x0] : load(v)) {
    Value k = k0, x = x0;
    // The |= form runs the call on its right even when changed is already true. A short-circuit ||
    // would skip the remaining entries and leave their words stale.
    changed |= key_->canonicalize_value(k, uf);
    changed |= value_->canonicalize_value(x, uf);
    pairs.emplace_back(k, x);
  }
  v = intern(map_from_pairs(pairs));
  return changed;
}

// Lists each key followed by its value, each with its own sort, so a map of n entries gives 2n
// pairs. A value held under two keys appears twice.
std::vector<std::pair<SortRef, Value>> MapSort::contained_values(Value v) const {
  std::vector<std::pair<SortRef, Value>> out;
  for (const auto& [k, x] : load(v)) {
    out.emplace_back(key_, k);
    out.emplace_back(value_, x);
  }
  return out;
}

void MapSort::register_sort_primitives(const SortRef& self, TypeEnvironment& env) const {
  // The cast is not checked at run time, and the key and value sorts below come from this object,
  // so self must point to this same MapSort.
  auto me = std::static_pointer_cast<const MapSort>(self);
  SortRef x = self, k = key_, v = value_;
  SortRef u = env.sort_by_type<UnitSort>(), i = env.sort_by_type<I64Sort>();
  auto fixed = [](std::vector<SortRef> s) { return PrimitiveSignature::fixed(std::move(s)); };
  register_container_primitive(env, me, "rebuild", fixed({x, x}), map_rebuild);
  register_container_primitive(env, me, "map-empty", fixed({x}), map_empty);
  register_container_primitive(env, me, "map-insert", fixed({x, k, v, x}), map_insert);
  register_container_primitive(env, me, "map-get", fixed({x, k, v}), map_get);
  register_container_primitive(env, me, "map-not-contains", fixed({x, k, u}), map_not_contains);
  register_container_primitive(env, me, "map-contains", fixed({x, k, u}), map_contains);
  register_container_primitive(env, me, "map-remove", fixed({x, k, x}), map_remove);
  register_container_primitive(env, me, "map-length", fixed({x, i}), map_length);
}

std::optional<std::pair<Cost, TermId>> MapSort::extract_term(EGraph&, Value v, Extractor& extractor,
                                                             TermDag& dag) const {
  // The term grows outward from map-empty, one insert for each entry in key order. {1: 5, 2: 6}
  // becomes (map-insert (map-insert (map-empty) 1 5) 2 6), with the smallest key innermost.
  TermId term = dag.make_app(InternedSymbol("map-empty"), {});
  Cost cost = 0;
  InternedSymbol insert("map-insert");
  for (const auto& [k, x] : load(v)) {
    auto kt = extractor.best_term_for_value(k, dag, key_);
    // One key or value without a term leaves the whole map without one, as a partial map would be
    // a different value.
    if (!kt) return std::nullopt;
    auto xt = extractor.best_term_for_value(x, dag, value_);
    if (!xt) return std::nullopt;
    // The cost is the sum over keys and values; the map-empty and map-insert nodes add nothing.
    // Saturation keeps a huge sum from wrapping to a small one that would look cheap.
    cost = saturating_add(saturating_add(cost, kt->first), xt->first);
    term = dag.make_app(insert, {term, kt->second, xt->second});
  }
  return std::pair<Cost, TermId>{cost, term};
}

}  // namespace talvoro::egraph
