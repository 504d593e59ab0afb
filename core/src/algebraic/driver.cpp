#include "algebraic/driver.hpp"

#include "algebraic/parametrize.hpp"
#include "algebraic/pullback.hpp"
#include "algebraic/subst.hpp"
#include "integrate/strategy_slots.hpp"

namespace talvoro {

namespace {

using AlgebraicStrategy = StrategyOutcome (*)(const ExprPool&, ExprId, ExprId);

constexpr AlgebraicStrategy kAlgebraicChain[] = {
    &integrate_genus0_parametrize,     &integrate_arcsin_quadratic,          &integrate_genus0_euler,
    &integrate_genus0_euler_general,   &integrate_genus0_euler_conic_point, &integrate_by_substitutions,
    &power_pullback,
};

}  // namespace

IntegrationOutcome integrate_algebraic(const ExprPool& pool, ExprId f, ExprId x) {
  for (AlgebraicStrategy strategy : kAlgebraicChain) {
    StrategyOutcome r = strategy(pool, f, x);
    if (r.kind == StrategyOutcome::Kind::Solved) return std::move(*r.solved);
    if (r.kind == StrategyOutcome::Kind::Failed) return std::unexpected(std::move(*r.failed));
  }
  return std::unexpected(IntegrationError::not_implemented(
      "no algebraic-function strategy applies: the integrand is no rational function of one radical that a "
      "genus-zero parametrisation, a substitution or a power pull-back rationalises"));
}

void install_algebraic_hooks() noexcept { set_algebraic_integrate_strategy(&integrate_algebraic); }

}  // namespace talvoro
