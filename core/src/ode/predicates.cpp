/*
 * Reads expressions for the ODE code: one search for trigonometric functions, one name lookup with
 * a fallback.
 */
#include "ode/predicates.hpp"

#include <vector>

#include <absl/container/flat_hash_set.h>

#include "kernel/pool.hpp"
#include "ode/stop.hpp"

namespace talvoro::ode_detail {

bool contains_sin_or_cos(const ExprPool& pool, ExprId id) {
  absl::flat_hash_set<ExprId> seen;
  std::vector<ExprId> stack{id};
  while (!stack.empty()) {
    const ExprId e = stack.back();
    stack.pop_back();
    // Shared subexpressions are expanded once, which bounds the work by the number of distinct
    // nodes.
    if (!seen.insert(e).second) continue;
    // A failed checkpoint also gives false, so false proves absence only if no stop occurred.
    if ((seen.size() & 1023u) == 0 && !checkpoint()) return false;
    const NodeKind k = pool.kind(e);
    if (k == NodeKind::Func) {
      const std::string_view name = pool.func_name(e);
      if (name == "sin" || name == "cos") return true;
    }
    if (k == NodeKind::Add || k == NodeKind::Mul || k == NodeKind::Pow || k == NodeKind::Func)
      for (ExprId c : pool.args(e)) stack.push_back(c);
  }
  return false;
}

std::string symbol_name_or_x(const ExprPool& pool, ExprId id) {
  if (pool.kind(id) == NodeKind::Symbol) return std::string(pool.symbol_name(id));
  return "x";
}

}  // namespace talvoro::ode_detail
