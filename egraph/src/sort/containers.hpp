// The container sorts: Map, Vec, Set, MultiSet and function values (UnstableFn), made by the
// presorts of the type information from a sort declaration.
//
// A container value is the index of its contents in the sort object's own store, so equal
// contents are the same value and a container compares and hashes as one word. Contents are
// ordered by the bits of their elements read as unsigned words. Every changing primitive builds
// new contents and interns them; stored contents never change. The primitives that need the
// engine ("rebuild", "unstable-app", "unstable-multiset-map") give no result in a query, where
// they get no engine.
#pragma once

#include <absl/container/btree_map.h>
#include <absl/container/btree_set.h>

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "store.hpp"
#include "typeinfo.hpp"
#include "util/persistent.hpp"

namespace talvoro::egraph {

struct PresortEntry {
  const char* name;
  PresortConstructor constructor;
  std::span<const char* const> reserved;
};

// "Map", "Set", "Vec", "UnstableFn" and "MultiSet", in this order.
std::span<const PresortEntry> builtin_presorts();

// A container sort keeps its contents type, hash and equality here.
template <class Contents, class Hash, class Eq>
class ContainerStore {
 public:
  Value intern(Contents&& c) const { return Value{store_.intern(std::move(c))}; }
  const Contents& load(Value v) const { return store_.get(v.bits); }

 private:
  mutable InternStore<Contents, Hash, Eq> store_;
};

// ---------------------------------------------------------------------------- Map

struct MapContentsHash {
  std::size_t operator()(const absl::btree_map<Value, Value>& m) const;
};
struct MapContentsEq {
  bool operator()(const absl::btree_map<Value, Value>& a, const absl::btree_map<Value, Value>& b) const {
    return a == b;
  }
};

class MapSort final : public Sort {
 public:
  using Contents = absl::btree_map<Value, Value>;
  static constexpr const char* kTypePath = "brisel::sort::map::MapSort";
  MapSort(InternedSymbol name, SortRef key, SortRef value) : name_(name), key_(std::move(key)), value_(std::move(value)) {}

  const char* debug_name() const override { return "MapSort"; }
  InternedSymbol name() const override { return name_; }
  bool is_container() const override { return true; }
  bool holds_eq_values() const override { return key_->is_eq_sort() || value_->is_eq_sort(); }
  bool canonicalize_value(Value& v, UnionFind& uf) const override;
  std::vector<std::pair<SortRef, Value>> contained_values(Value v) const override;
  void register_sort_primitives(const SortRef& self, TypeEnvironment& env) const override;
  std::optional<std::pair<Cost, TermId>> extract_term(EGraph& egraph, Value v, Extractor& extractor,
                                                      TermDag& dag) const override;

  const SortRef& key() const { return key_; }
  const SortRef& value() const { return value_; }
  Value intern(Contents&& c) const { return store_.intern(std::move(c)); }
  const Contents& load(Value v) const { return store_.load(v); }

 private:
  InternedSymbol name_;
  SortRef key_, value_;
  ContainerStore<Contents, MapContentsHash, MapContentsEq> store_;
};

// ---------------------------------------------------------------------------- Vec

struct VecContentsHash {
  std::size_t operator()(const std::vector<Value>& v) const;
};

class VecSort final : public Sort {
 public:
  using Contents = std::vector<Value>;
  static constexpr const char* kTypePath = "brisel::sort::vec::VecSort";
  VecSort(InternedSymbol name, SortRef element) : name_(name), element_(std::move(element)) {}

  const char* debug_name() const override { return "VecSort"; }
  InternedSymbol name() const override { return name_; }
  bool is_container() const override { return true; }
  bool holds_eq_values() const override { return element_->is_eq_sort(); }
  bool canonicalize_value(Value& v, UnionFind& uf) const override;
  InternedSymbol term_head_name(Value) const override;
  std::vector<std::pair<SortRef, Value>> contained_values(Value v) const override;
  void register_sort_primitives(const SortRef& self, TypeEnvironment& env) const override;
  std::optional<std::pair<Cost, TermId>> extract_term(EGraph& egraph, Value v, Extractor& extractor,
                                                      TermDag& dag) const override;

  const SortRef& element() const { return element_; }
  Value intern(Contents&& c) const { return store_.intern(std::move(c)); }
  const Contents& load(Value v) const { return store_.load(v); }

 private:
  InternedSymbol name_;
  SortRef element_;
  ContainerStore<Contents, VecContentsHash, std::equal_to<Contents>> store_;
};

// ---------------------------------------------------------------------------- Set

struct SetContentsHash {
  std::size_t operator()(const absl::btree_set<Value>& s) const;
};
struct SetContentsEq {
  bool operator()(const absl::btree_set<Value>& a, const absl::btree_set<Value>& b) const { return a == b; }
};

class SetSort final : public Sort {
 public:
  using Contents = absl::btree_set<Value>;
  static constexpr const char* kTypePath = "brisel::sort::set::SetSort";
  SetSort(InternedSymbol name, SortRef element) : name_(name), element_(std::move(element)) {}

  const char* debug_name() const override { return "SetSort"; }
  InternedSymbol name() const override { return name_; }
  bool is_container() const override { return true; }
  bool holds_eq_values() const override { return element_->is_eq_sort(); }
  bool canonicalize_value(Value& v, UnionFind& uf) const override;
  InternedSymbol term_head_name(Value) const override;
  std::vector<std::pair<SortRef, Value>> contained_values(Value v) const override;
  void register_sort_primitives(const SortRef& self, TypeEnvironment& env) const override;
  std::optional<std::pair<Cost, TermId>> extract_term(EGraph& egraph, Value v, Extractor& extractor,
                                                      TermDag& dag) const override;

  const SortRef& element() const { return element_; }
  Value intern(Contents&& c) const { return store_.intern(std::move(c)); }
  const Contents& load(Value v) const { return store_.load(v); }

 private:
  InternedSymbol name_;
  SortRef element_;
  ContainerStore<Contents, SetContentsHash, SetContentsEq> store_;
};

// ---------------------------------------------------------------------------- MultiSet

// Element -> count (at least 1), ordered by element bits, shared between copies; and the total
// count with multiplicity.
struct MultiSetContents {
  PersistentSortedMap<Value, uint64_t> counts;
  uint64_t total = 0;
  friend bool operator==(const MultiSetContents& a, const MultiSetContents& b) {
    return a.total == b.total && a.counts == b.counts;
  }
};
struct MultiSetContentsHash {
  std::size_t operator()(const MultiSetContents& m) const;
};

class FunctionSort;

class MultiSetSort final : public Sort {
 public:
  using Contents = MultiSetContents;
  static constexpr const char* kTypePath = "brisel::sort::multiset::MultiSetSort";
  MultiSetSort(InternedSymbol name, SortRef element) : name_(name), element_(std::move(element)) {}

  const char* debug_name() const override { return "MultiSetSort"; }
  InternedSymbol name() const override { return name_; }
  bool is_container() const override { return true; }
  bool holds_eq_values() const override { return element_->is_eq_sort(); }
  bool canonicalize_value(Value& v, UnionFind& uf) const override;
  InternedSymbol term_head_name(Value) const override;
  std::vector<std::pair<SortRef, Value>> contained_values(Value v) const override;
  void register_sort_primitives(const SortRef& self, TypeEnvironment& env) const override;
  std::optional<std::pair<Cost, TermId>> extract_term(EGraph& egraph, Value v, Extractor& extractor,
                                                      TermDag& dag) const override;

  const SortRef& element() const { return element_; }
  Value intern(Contents&& c) const { return store_.intern(std::move(c)); }
  const Contents& load(Value v) const { return store_.load(v); }

 private:
  InternedSymbol name_;
  SortRef element_;
  ContainerStore<Contents, MultiSetContentsHash, std::equal_to<Contents>> store_;
};

// ---------------------------------------------------------------------------- function values

// A function value: the name of a function or primitive and the leading arguments it captured.
struct ValueFunction {
  InternedSymbol name;
  std::vector<std::pair<SortRef, Value>> captured;
  // Equal when the names and the captured values are; the captured sorts are not compared.
  friend bool operator==(const ValueFunction& a, const ValueFunction& b);
};
struct ValueFunctionHash {
  std::size_t operator()(const ValueFunction& f) const;
};

class FunctionSort final : public Sort {
 public:
  using Contents = ValueFunction;
  static constexpr const char* kTypePath = "brisel::sort::fn::FunctionSort";
  FunctionSort(InternedSymbol name, std::vector<SortRef> inputs, SortRef output)
      : name_(name), inputs_(std::move(inputs)), output_(std::move(output)) {}

  const char* debug_name() const override { return "FunctionSort"; }
  InternedSymbol name() const override { return name_; }
  bool is_container() const override { return true; }
  bool holds_eq_values() const override;
  bool canonicalize_value(Value& v, UnionFind& uf) const override;
  InternedSymbol term_head_name(Value v) const override { return load(v).name; }
  std::vector<std::pair<SortRef, Value>> contained_values(Value v) const override { return load(v).captured; }
  void register_sort_primitives(const SortRef& self, TypeEnvironment& env) const override;
  std::optional<std::pair<Cost, TermId>> extract_term(EGraph& egraph, Value v, Extractor& extractor,
                                                      TermDag& dag) const override;

  const std::vector<SortRef>& inputs() const { return inputs_; }
  const SortRef& output() const { return output_; }
  Value intern(Contents&& c) const { return store_.intern(std::move(c)); }
  const Contents& load(Value v) const { return store_.load(v); }

 private:
  InternedSymbol name_;
  std::vector<SortRef> inputs_;
  SortRef output_;
  ContainerStore<Contents, ValueFunctionHash, std::equal_to<Contents>> store_;
};

// Applies the function value f of sort F to the arguments by evaluating the call on the engine.
// A value that does not fit its sort, and a failure of the call, stop the command.
Value apply_function_value(const FunctionSort& sort, Value f, std::span<const Value> args, EGraph& egraph);

// Presort constructors.
std::expected<SortRef, TypeError> make_map_sort(const TypeEnvironment& env, InternedSymbol name, std::span<const Expr> args);
std::expected<SortRef, TypeError> make_vec_sort(const TypeEnvironment& env, InternedSymbol name, std::span<const Expr> args);
std::expected<SortRef, TypeError> make_set_sort(const TypeEnvironment& env, InternedSymbol name, std::span<const Expr> args);
std::expected<SortRef, TypeError> make_multiset_sort(const TypeEnvironment& env, InternedSymbol name,
                                                     std::span<const Expr> args);
std::expected<SortRef, TypeError> make_function_sort(const TypeEnvironment& env, InternedSymbol name,
                                                     std::span<const Expr> args);

}  // namespace talvoro::egraph
