// The clean-up passes that tidy an expression read back from the e-graph, in this order:
//   fold_numeric_powers_memo  integer powers of integers (within constant folding's size guard)
//                             and integer square roots;
//   collect_like_terms_memo   the terms n·s of a sum (n an integer, s a symbol) merged per s;
//   fold_identities_memo      flattened sums and products, then the identity rules and constant
//                             folding until none applies.
// Each pass descends only into Add, Mul, Pow and Func nodes, memoises by id (one memo per pass,
// given empty), drops every derivation log and side condition of the rules it calls, and walks
// without recursion, so any depth is fine.
#pragma once

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

using PassMemo = absl::flat_hash_map<ExprId, ExprId>;

ExprId fold_numeric_powers_memo(ExprId id, const ExprPool& pool, PassMemo& memo);
ExprId collect_like_terms_memo(ExprId id, const ExprPool& pool, PassMemo& memo);
ExprId fold_identities_memo(ExprId id, const ExprPool& pool, PassMemo& memo);

// Adds id and every distinct node reachable from it (through every kind of child) to `visited`.
void collect_subterms(ExprId id, const ExprPool& pool, absl::flat_hash_set<ExprId>& visited);

}  // namespace talvoro
