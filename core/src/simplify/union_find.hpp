// The colored union-find of the conditional post-pass: equalities between pool ids, in two
// layers. `base` holds the equalities valid unconditionally, `colored` those plus the ones valid
// under the facts in force; every union of `base` is also made in `colored`.
//
// An id absent from a parent map is its own root. Color 0 selects `base`, 1 `colored`; any
// other color selects no map (every id its own root).
#pragma once

#include <cstdint>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

using ParentMap = absl::flat_hash_map<ExprId, ExprId>;

struct ColoredUnionFind {
  ParentMap base;
  ParentMap colored;
  absl::flat_hash_set<ExprId> nodes;  // the input's sub-expressions and those of every extraction
  // The same nodes in the order they were first met: the hash set's iteration order changes
  // from table to table, and the rewrites (and the steps logged) must not depend on it.
  std::vector<ExprId> order;
};

// Inserts `expr` and every sub-expression not yet in `out` (operands of Add, Mul, Func and
// Predicate, base and exponent, Piecewise conditions, values and default, both children of the
// quantifiers, the BigO argument; RootSum and leaves are entered but not descended).
// Each node inserted is appended to `order` when one is given.
void collect_node_ids(const ExprPool& pool, ExprId expr, absl::flat_hash_set<ExprId>& out,
                      std::vector<ExprId>* order = nullptr);

ColoredUnionFind new_colored_union_find(ExprId root, const ExprPool& pool);

// The root of id's class, compressing the path.
ExprId find_root(ParentMap& map, ExprId id);

// Closes the layer of `color` under congruence over `nodes`: a node whose operator and operand
// roots (position by position) equal those of a class representative joins that class, the
// class holding the smaller of the two ids giving the root. At most 16 rounds, each found
// through a signature table and each ticking the thread's budget (a refused tick ends it).
void rebuild_congruence(ColoredUnionFind& state, const ExprPool& pool, int color);

// The expression of `id` read back from the class representatives of `color`. A class met again
// below itself stays as its representative (the cycle guard); classes whose subtree met no
// guard are extracted once and remembered.
ExprId extract_from_roots(ColoredUnionFind& state, ExprId id, const ExprPool& pool, int color);

}  // namespace talvoro
