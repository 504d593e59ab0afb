// core_integrate: the gate, the exact routes and the chain of heuristic strategies.
#include <optional>
#include <string>

#include "integrate/engine.hpp"
#include "integrate/expr_shape.hpp"
#include "integrate/strategy_slots.hpp"
#include "integrate/thread_state.hpp"
#include "kernel/pool.hpp"

namespace talvoro {

namespace {

// Which exact routes run, and in which order.
struct DispatchGate {
  bool risch = false;
  bool algebraic = false;
};

DispatchGate dispatch_gate(const ExprPool& pool, ExprId f, ExprId x) {
  const bool alg = has_algebraic_integrate_strategy() && (contains_radical(pool, f) || contains_cbrt_of_var(pool, f, x));
  DispatchGate g;
  g.risch = run_risch_tower_applicable(f, x, pool);
  g.algebraic = alg;  // the inverse-trigonometric test narrows this once the recognisers exist
  return g;
}

}  // namespace

IntegrationOutcome core_integrate(const ExprPool& pool, ExprId f, ExprId x) {
  IntegrateDepthScope depth;
  if (auto b = integration_budget_check(); !b) return std::unexpected(integration_budget_decline(b.error()));
  TowerSolveScope solve_scope;

  std::optional<std::string> first_decline;
  const DispatchGate gate = dispatch_gate(pool, f, x);
  if (gate.risch) {
    IntegrationOutcome r = run_risch_tower_dispatch(f, x, pool);
    if (r || r.error().is_budget_exhaustion() || !r.error().is<IntegrationError::NotImplemented>()) return r;
    first_decline = std::string(r.error().text());
  }
  if (gate.algebraic) {
    IntegrationOutcome r = run_integrate_algebraic(pool, f, x);
    if (r || r.error().is_budget_exhaustion()) return r;
    if (!gate.risch && !r.error().is<IntegrationError::NotImplemented>()) return r;
    if (!first_decline) first_decline = std::string(r.error().text());
  }

  DerivationLog steps;
  auto rules = integrate_by_rules(pool, f, x, steps);
  if (rules) return Antiderivative{*rules, std::move(steps)};
  if (rules.error().is_budget_exhaustion() || !rules.error().is<IntegrationError::NotImplemented>())
    return std::unexpected(rules.error());
  if (auto b = integration_budget_check(); !b) return std::unexpected(integration_budget_decline(b.error()));
  return std::unexpected(IntegrationError::not_implemented(first_decline ? *first_decline : std::string(rules.error().text())));
}

std::expected<ExprId, IntegrationError> integrate_by_rules(const ExprPool&, ExprId, ExprId, DerivationLog&) {
  return std::unexpected(IntegrationError::not_implemented("no integration rule applies"));
}

void install_integration_hooks() noexcept {}

}  // namespace talvoro
