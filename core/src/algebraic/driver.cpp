#include "algebraic/driver.hpp"

#include "algebraic/explicit_roots.hpp"
#include "algebraic/genus1.hpp"
#include "algebraic/parametrize.hpp"
#include "algebraic/pullback.hpp"
#include "algebraic/subst.hpp"
#include "integrate/strategy_slots.hpp"

namespace talvoro {

namespace {

using AlgebraicStrategy = StrategyOutcome (*)(const ExprPool&, ExprId, ExprId);

// Before the one-generator dispatch: the parametrisation of roots of linear fractional radicands
// and the arcsine form of sqrt(negative-leading quadratic).
constexpr AlgebraicStrategy kAlgebraicChainHead[] = {&integrate_genus0_parametrize, &integrate_arcsin_quadratic};
// After it: the Euler substitutions, the rationalizing and generator substitutions, the pull-back.
constexpr AlgebraicStrategy kAlgebraicChainTail[] = {
    &integrate_genus0_euler,           &integrate_genus0_euler_general, &integrate_genus0_euler_conic_point,
    &integrate_by_substitutions,       &power_pullback,
};

std::optional<IntegrationOutcome> driver_run_strategy(AlgebraicStrategy strategy, const ExprPool& pool, ExprId f,
                                                      ExprId x) {
  StrategyOutcome r = strategy(pool, f, x);
  if (r.kind == StrategyOutcome::Kind::Solved) return IntegrationOutcome(std::move(*r.solved));
  if (r.kind == StrategyOutcome::Kind::Failed) return IntegrationOutcome(std::unexpected(std::move(*r.failed)));
  return std::nullopt;
}

}  // namespace

// The chain stops at the first strategy that does not decline. The one-generator dispatch
// answers NotImplemented for what it leaves open; that decline is held, and it is the driver's
// answer when every later strategy declines as well.
IntegrationOutcome integrate_algebraic(const ExprPool& pool, ExprId f, ExprId x) {
  for (AlgebraicStrategy strategy : kAlgebraicChainHead)
    if (auto r = driver_run_strategy(strategy, pool, f, x)) return std::move(*r);
  IntegrationOutcome g = genus1_dispatch(pool, f, x);
  if (g || !g.error().is_plain_decline()) return g;
  for (AlgebraicStrategy strategy : kAlgebraicChainTail)
    if (auto r = driver_run_strategy(strategy, pool, f, x)) return std::move(*r);
  return g;
}

void install_algebraic_hooks() noexcept {
  set_algebraic_integrate_strategy(&integrate_algebraic);
  set_explicit_poly_roots_hook(&explicit_poly_root_exprs);
}

}  // namespace talvoro
