// Function tables: the runtime form of one declared function, constructor or relation. Besides
// its rows (table.hpp) a table holds its schema of sorts, its merge behaviour (what a second,
// different value for one input tuple does), its default behaviour (what a lookup of a missing
// row yields) and its column indexes, and it rebuilds itself after e-classes were merged:
// canonicalising rows through the union-find and merging rows that became equal is what turns
// the union-find's merges into congruence.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "actions.hpp"
#include "core_command.hpp"
#include "errors.hpp"
#include "function/table.hpp"

namespace talvoro::egraph {

class TypeEnvironment;
struct FreshNameGenerator;

enum class MergeBehaviour : uint8_t { NoMerge, UnionMerge, MergeProgram };
enum class DefaultBehaviour : uint8_t { NewClass, Unit, None };

// What the rebuild of a table with a merge program leaves for its caller: the canonical tuple,
// the stored value (canonicalised) and the incoming one.
struct DeferredMerge {
  RowInputs inputs;
  Value old_value;
  Value new_value;
};

class FunctionTable {
 public:
  std::shared_ptr<const ResolvedFunctionDeclaration> decl;
  MergeBehaviour merge = MergeBehaviour::NoMerge;
  std::shared_ptr<const ActionProgram> merge_program;
  std::vector<SortRef> input_sorts;
  SortRef output_sort;
  RowTable rows;
  std::vector<InternedSymbol> column_sort_names;  // each name once, inputs first, then the output
  std::vector<ValueIndexRef> indexes;             // one per column; column n is the output
  std::vector<std::optional<ContainerIndex>> container_indexes;
  uint32_t indexed_through = 0;

  InternedSymbol name() const { return decl->name; }
  std::size_t arity() const { return input_sorts.size(); }
  FunctionSubtype subtype() const { return decl->subtype; }
  DefaultBehaviour default_behaviour() const;
  bool has_merge_expression() const { return decl->merge.has_value(); }
  // Some column holds e-class values (directly or inside containers).
  bool has_eq_columns() const { return has_eq_columns_; }
  const SortRef& column_sort(std::size_t c) const { return c < input_sorts.size() ? input_sorts[c] : output_sort; }
  static Value column_value(const Row& r, std::size_t c, std::size_t arity) {
    return c < arity ? r.inputs[c] : r.out.value;
  }

  // Indexes every live row from indexed_through up to `through`.
  void update_value_indexes(std::size_t through);
  // Drops the stale rows and rebuilds every index, once more than half of the rows are stale.
  void compact_rows();

 private:
  friend std::expected<FunctionTable, EngineError> create_function_table(const ResolvedFunctionDeclaration&,
                                                                         TypeEnvironment&, FreshNameGenerator&);
  friend std::expected<std::pair<uint64_t, std::vector<DeferredMerge>>, EngineError> rebuild_function_table(
      FunctionTable&, UnionFind&, uint32_t);
  bool has_eq_columns_ = false;
  // Scratch of the rebuild, kept for its capacity.
  std::vector<uint32_t> canonicalize_order_;
  absl::flat_hash_set<uint32_t> canonicalize_seen_;
  RowInputs scratch_;
};

std::expected<FunctionTable, EngineError> create_function_table(const ResolvedFunctionDeclaration& declaration,
                                                                TypeEnvironment& env, FreshNameGenerator& fresh);
// Canonicalises the rows that hold an id of the union-find's taken lists; returns the unions it
// caused and the deferred merges of a merge-program table, or the MergeError of a table without
// merge whose rows met with different values.
std::expected<std::pair<uint64_t, std::vector<DeferredMerge>>, EngineError> rebuild_function_table(FunctionTable& table,
                                                                                                   UnionFind& uf,
                                                                                                   uint32_t ts);

}  // namespace talvoro::egraph
