#include "simplify/poly_expand.hpp"

#include "simplify/engine.hpp"

namespace talvoro {

SimplifyResult simplify_expanded(ExprId expr, const ExprPool& pool) {
  static const RuleList kRules = default_rules(SimplifyConfig{{}, 100, true});
  return run_rules(expr, pool, kRules, SimplifyConfig{{}, 100, true});
}

ExprId distribute_powers_then_simplify(ExprId expr, const ExprPool& pool) {
  absl::flat_hash_map<ExprId, ExprId> memo;
  const ExprId d = distribute_integer_powers(expr, pool, memo);
  return simplify_expanded(d, pool).value;
}

}  // namespace talvoro
