#include "algebraic/driver.hpp"

#include "algebraic/explicit_roots.hpp"
#include "algebraic/genus1.hpp"
#include "algebraic/parametrize.hpp"
#include "algebraic/pullback.hpp"
#include "algebraic/simple_radical.hpp"
#include "algebraic/subst.hpp"
#include "integrate/strategy_slots.hpp"

namespace talvoro {

namespace {

using AlgebraicStrategy = StrategyOutcome (*)(const ExprPool&, ExprId, ExprId);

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
// answer when every later strategy declines as well. A simple-radical component without a
// rational Risch solution is no proof (the logarithmic part is not analysed), so that verdict is
// held as a decline too, ahead of the dispatch's: the substitutions and the pull-back may still
// find the logarithms.
IntegrationOutcome integrate_algebraic(const ExprPool& pool, ExprId f, ExprId x) {
  if (auto r = driver_run_strategy(&integrate_genus0_parametrize, pool, f, x)) return std::move(*r);
  std::optional<IntegrationError> pending;
  StrategyOutcome sr = simple_radical_risch(pool, f, x);
  if (sr.kind == StrategyOutcome::Kind::Solved) return std::move(*sr.solved);
  if (sr.kind == StrategyOutcome::Kind::Failed) {
    if (!sr.failed->is<IntegrationError::NonElementary>()) return std::unexpected(std::move(*sr.failed));
    pending = IntegrationError::not_implemented(
        "simple-radical route: " + std::string(sr.failed->text()) +
        " — reported without a logarithmic-part analysis, so it is a decline, not a proof of non-elementarity");
  }
  if (auto r = driver_run_strategy(&integrate_arcsin_quadratic, pool, f, x)) return std::move(*r);
  IntegrationOutcome g = genus1_dispatch(pool, f, x);
  if (g || !g.error().is_plain_decline()) return g;
  for (AlgebraicStrategy strategy : kAlgebraicChainTail)
    if (auto r = driver_run_strategy(strategy, pool, f, x)) return std::move(*r);
  if (pending) return std::unexpected(std::move(*pending));
  return g;
}

void install_algebraic_hooks() noexcept {
  set_algebraic_integrate_strategy(&integrate_algebraic);
  set_explicit_poly_roots_hook(&explicit_poly_root_exprs);
}

}  // namespace talvoro
