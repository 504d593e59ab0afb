#include "ode/dae_incidence.hpp"

#include <vector>

#include <absl/container/flat_hash_set.h>

#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"

namespace talvoro {

namespace {

// The kinds whose operands the walk enters (operand_ids: sums, products, powers, function
// arguments and BigO).
bool incidence_enters(NodeKind k) {
  return k == NodeKind::Add || k == NodeKind::Mul || k == NodeKind::Pow || k == NodeKind::Func || k == NodeKind::BigO;
}

}  // namespace

bool occurs_below(const ExprPool& pool, ExprId e, ExprId x) {
  // Depth-first with an explicit stack; a node shared by several parents is searched once (the
  // answer does not depend on the path). The symbol solvers of ODEs call this in every step, so
  // the operands are read in place.
  if (!incidence_enters(pool.kind(e))) return false;
  std::vector<ExprId> stack{e};
  absl::flat_hash_set<ExprId> seen;
  while (!stack.empty()) {
    const ExprId n = stack.back();
    stack.pop_back();
    for (ExprId c : pool.args(n)) {
      if (c == x) return true;
      if (incidence_enters(pool.kind(c)) && seen.insert(c).second) stack.push_back(c);
    }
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
