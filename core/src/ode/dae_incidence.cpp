#include "ode/dae_incidence.hpp"

#include <vector>

#include <absl/container/flat_hash_set.h>

#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"

namespace talvoro {

bool occurs_below(const ExprPool& pool, ExprId e, ExprId x) {
  // Depth-first over operand lists with an explicit stack; a node shared by several parents is
  // searched once (the answer does not depend on the path).
  std::vector<ExprId> stack{e};
  absl::flat_hash_set<ExprId> seen;
  while (!stack.empty()) {
    const ExprId n = stack.back();
    stack.pop_back();
    const IdList ops = operand_ids(pool, n);
    for (ExprId c : ops)
      if (c == x) return true;
    for (auto it = ops.rbegin(); it != ops.rend(); ++it)
      if (seen.insert(*it).second) stack.push_back(*it);
  }
  return false;
}

bool equation_involves_pair(const ExprPool& pool, ExprId e, const DaeVariablePair& pair) {
  if (pair.v == e) return true;
  if (occurs_below(pool, e, pair.v)) return true;
  if (pair.dv == e) return true;
  return occurs_below(pool, e, pair.dv);
}

}  // namespace talvoro
