// u-substitution: f = g(u)·u′ up to simplification. The candidates u are collected from the
// integrand (and from its trigonometric rewrite), the largest structural ones first; for each,
// g = f/u′ with u replaced by a fresh symbol U must be free of x, and ∫ g dU is found by the
// rules step one level deeper. Bounded: twelve candidates per form, three nested levels, and a
// memory of the (u, g) pairs already integrated.
#include <algorithm>

#include <absl/container/flat_hash_set.h>

#include "integrate/build.hpp"
#include "integrate/expr_shape.hpp"
#include "integrate/strategies.hpp"
#include "integrate/thread_state.hpp"
#include "integrate/verify.hpp"
#include "kernel/helpers.hpp"
#include "simplify/engine.hpp"
#include "simplify/rulesets.hpp"

namespace talvoro::integ {

namespace {

// Pre-order: at Pow(b, e) b is appended, then b and e are visited; at a function each argument
// is appended and then visited before the next. A node visited once adds nothing new later.
void usub_structural(const ExprPool& pool, ExprId n, ExprId x, IdList& out, IdSet& seen, IdSet& visited) {
  if (!visited.insert(n).second) return;
  auto take = [&](ExprId c) {
    if (c != x && occurs_in(pool, c, x) && seen.insert(c).second) out.push_back(c);
  };
  switch (pool.kind(n)) {
    case NodeKind::Add:
    case NodeKind::Mul:
      for (ExprId c : pool.args(n)) usub_structural(pool, c, x, out, seen, visited);
      break;
    case NodeKind::Pow:
      take(pool.pow_base(n));
      usub_structural(pool, pool.pow_base(n), x, out, seen, visited);
      usub_structural(pool, pool.pow_exp(n), x, out, seen, visited);
      break;
    case NodeKind::Func:
      for (ExprId c : pool.args(n)) {
        take(c);
        usub_structural(pool, c, x, out, seen, visited);
      }
      break;
    default: break;
  }
}

struct UsubPairHash {
  std::size_t operator()(const std::pair<ExprId, ExprId>& p) const noexcept {
    return std::hash<std::uint64_t>{}((std::uint64_t{p.first} << 32) | p.second);
  }
};

}  // namespace

ExprId reciprocal_of(const ExprPool& pool, ExprId e) {
  if (pool.kind(e) == NodeKind::Mul) {
    IdList out;
    for (ExprId g : pool.args(e)) out.push_back(reciprocal_of(pool, g));
    return mul(pool, out);
  }
  if (pool.kind(e) == NodeKind::Pow) return pow_of(pool, pool.pow_base(e), mul_of(pool, {int_node(pool, -1), pool.pow_exp(e)}));
  return recip(pool, e);
}

std::expected<std::optional<ExprId>, IntegrationError> u_substitution(const ExprPool& pool, ExprId f, ExprId x,
                                                                      std::uint32_t depth) {
  if (depth >= 3) return std::nullopt;
  IdList forms{f};
  const ExprId rewritten = run_rules(f, pool, trig_rules(), SimplifyConfig{{}, 100, false}).value;
  if (rewritten != f) forms.push_back(rewritten);
  const ExprId U = pool.intern_symbol("__usub_u", Domain::Real, true);
  absl::flat_hash_set<std::pair<ExprId, ExprId>, UsubPairHash> tried;
  for (ExprId F : forms) {
    IdSet seen, visited;
    IdList direct, structural, exponential;
    if (pool.kind(F) == NodeKind::Mul)
      for (ExprId g : pool.args(F))
        if (g != x && occurs_in(pool, g, x) && seen.insert(g).second) direct.push_back(g);
    usub_structural(pool, F, x, structural, seen, visited);
    for (const TowerMonomial& m : tower_monomials_of(pool, F, x))
      if (m.kind == TowerMonomial::Kind::Exp && seen.insert(m.node).second) exponential.push_back(m.node);
    std::vector<std::pair<std::uint64_t, ExprId>> keyed;
    for (ExprId c : structural) keyed.emplace_back(expr_size_key(pool, c), c);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    IdList candidates;
    for (auto& [k, c] : keyed) candidates.push_back(c);
    candidates.insert(candidates.end(), direct.begin(), direct.end());
    candidates.insert(candidates.end(), exponential.begin(), exponential.end());
    if (candidates.size() > 12) candidates.resize(12);
    for (ExprId u : candidates) {
      if (auto b = integration_budget_check(); !b) return std::unexpected(integration_budget_decline(b.error()));
      if (u == x || !occurs_in(pool, u, x)) continue;
      auto du = simplified_derivative(pool, u, x);
      if (!du || is_integer_node(pool, *du, 0)) continue;
      const ExprId g = simplify(mul_of(pool, {F, reciprocal_of(pool, *du)}), pool).value;
      // g is simplified, and so is each copy of u inside it: x² + (−1)·a + (−1)·(1/2) reads
      // x² − a − 1/2 there, so that form is replaced as well.
      SubsMap to_u{{u, U}};
      if (const ExprId us = simplify(u, pool).value; us != u) to_u.emplace(us, U);
      auto h = subs(pool, g, to_u);
      if (!h) return std::unexpected(integration_budget_decline(h.error()));
      if (occurs_in(pool, *h, x) || !tried.insert({u, *h}).second) continue;
      IntegrationOutcome inner = [&] {
        LogPartModeScope mode(2);
        return rules_then_rational_then_usubst(pool, *h, U, depth + 1);
      }();
      if (!inner) {
        if (inner.error().is_budget_exhaustion()) return std::unexpected(inner.error());
        continue;
      }
      auto back = subs(pool, inner->value, SubsMap{{U, u}});
      if (!back) return std::unexpected(integration_budget_decline(back.error()));
      const ExprId a = simplify(*back, pool).value;
      if (verdict_accepts(verify_by_differentiation(pool, a, f, x))) return a;
    }
  }
  return std::nullopt;
}

}  // namespace talvoro::integ
