// Values, sorts and primitives.
//
// Everything the engine stores, matches or computes is a Value: one 64-bit word whose meaning
// the sort of its column, variable or stack slot fixes (an i64, the bits of an f64, a symbol id,
// an e-class id, or the index of a number or container in a store). Values compare, hash and
// order by their bits alone.
//
// A Sort is a shared, immutable object (apart from the value store of a container sort) behind
// a SortRef handle. A PrimitiveOp is a shared, immutable operation registered under its name in
// the type information; one name may carry several primitives that differ by sorts, and the
// type checker picks among them by their argument constraints.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ast/span.hpp"
#include "symbol.hpp"

namespace talvoro::egraph {

struct Value {
  uint64_t bits = 0;
  friend constexpr bool operator==(Value a, Value b) { return a.bits == b.bits; }
  friend constexpr auto operator<=>(Value a, Value b) { return a.bits <=> b.bits; }
  template <typename H>
  friend H AbslHashValue(H h, Value v) {
    return H::combine(std::move(h), v.bits);
  }
};

// Extraction costs: unsigned counts whose sums saturate at the largest value.
using Cost = uint64_t;
inline Cost saturating_add(Cost a, Cost b) { return a + b < a ? ~Cost{0} : a + b; }

class Sort;
class PrimitiveOp;
class ArgConstraint;
class TypeEnvironment;
class UnionFind;
class EGraph;
class Extractor;
class TermDag;
using SortRef = std::shared_ptr<Sort>;
using PrimitiveRef = std::shared_ptr<const PrimitiveOp>;
using TermId = uint32_t;

using EqValueVisitor = std::function<void(const SortRef&, Value)>;

class Sort : public std::enable_shared_from_this<Sort> {
 public:
  virtual ~Sort() = default;

  // The kind's short name ("I64Sort", "SetSort", ...) for diagnostics.
  virtual const char* debug_name() const = 0;
  virtual InternedSymbol name() const = 0;
  virtual bool is_eq_sort() const { return false; }
  virtual bool is_container() const { return false; }
  virtual bool holds_eq_values() const { return false; }
  // Calls the visitor with every contained (sort, value) whose sort is an e-class sort, in the
  // order of contained_values.
  virtual void visit_eq_values(Value v, const EqValueVisitor& visitor) const;
  // Rewrites v to its canonical form after merges; true when it changed.
  virtual bool canonicalize_value(Value& v, UnionFind& uf) const { return false; }
  virtual InternedSymbol term_head_name(Value) const { return name(); }
  virtual std::vector<std::pair<SortRef, Value>> contained_values(Value) const { return {}; }
  virtual void register_sort_primitives(const SortRef& self, TypeEnvironment& env) const {}
  // Writes v as a term of the DAG; nothing when some contained e-class has no term.
  virtual std::optional<std::pair<Cost, TermId>> extract_term(EGraph& egraph, Value v, Extractor& extractor,
                                                              TermDag& dag) const = 0;
};

class PrimitiveOp {
 public:
  virtual ~PrimitiveOp() = default;
  virtual InternedSymbol name() const = 0;
  // The argument constraint of one call, carrying its span for error reports.
  virtual std::unique_ptr<ArgConstraint> type_constraint(const Span& span) const = 0;
  // The result for these arguments, or nothing when the primitive is not defined on them. `egraph`
  // is the engine in actions and null in queries. Broken invariants (a wrong argument count) and
  // run-ending faults throw EngineStop.
  virtual std::optional<Value> apply(std::span<const Value> args, std::span<const SortRef> inputs,
                                     const SortRef& output, EGraph* egraph) const = 0;
};

// Appends the primitive to the list under its name (no test of any kind: overloads pile up).
void register_primitive(TypeEnvironment& env, PrimitiveRef primitive);

// A primitive's check of its argument count; a different count is a broken invariant.
void check_arity(std::span<const Value> args, std::size_t n);

// An e-class sort declared by the program: its values are union-find ids.
class EqSort final : public Sort {
 public:
  explicit EqSort(InternedSymbol name) : name_(name) {}
  const char* debug_name() const override { return "EqSort"; }
  InternedSymbol name() const override { return name_; }
  bool is_eq_sort() const override { return true; }
  bool canonicalize_value(Value& v, UnionFind& uf) const override;
  std::optional<std::pair<Cost, TermId>> extract_term(EGraph&, Value, Extractor&, TermDag&) const override;

 private:
  InternedSymbol name_;
};

}  // namespace talvoro::egraph
