#include "algebraic/driver.hpp"

#include <gmp.h>

#include <array>

#include "algebraic/explicit_roots.hpp"
#include "algebraic/genus1.hpp"
#include "algebraic/parametrize.hpp"
#include "algebraic/pullback.hpp"
#include "algebraic/simple_radical.hpp"
#include "algebraic/subst.hpp"
#include "budget/poll.hpp"
#include "integrate/integration_error.hpp"
#include "integrate/strategy_slots.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "poly/rat_uni_poly.hpp"
#include "poly/ratfn.hpp"

namespace talvoro {

namespace {

using AlgebraicStrategy = StrategyOutcome (*)(const ExprPool&, ExprId, ExprId);

// After it: the Euler substitutions, the rationalizing and generator substitutions, the pull-back.
constexpr AlgebraicStrategy kAlgebraicChainTail[] = {
    &integrate_genus0_euler,           &integrate_genus0_euler_general, &integrate_genus0_euler_conic_point,
    &integrate_by_substitutions,       &power_pullback,
};

// A strategy runs only after a checkpoint: one stopped by the budget declines, and each later
// strategy would otherwise begin its walks and conversions of the integrand (tens of
// milliseconds on a sum of thousands of terms) before its first checkpoint reports the stop.
std::optional<IntegrationOutcome> driver_stopped() {
  if (auto chk = integration_budget_check(); !chk)
    return IntegrationOutcome(std::unexpected(integration_budget_decline(chk.error())));
  return std::nullopt;
}

std::optional<IntegrationOutcome> driver_run_strategy(AlgebraicStrategy strategy, const ExprPool& pool, ExprId f,
                                                      ExprId x) {
  if (auto stop = driver_stopped()) return stop;
  StrategyOutcome r = strategy(pool, f, x);
  if (r.kind == StrategyOutcome::Kind::Solved) return IntegrationOutcome(std::move(*r.solved));
  if (r.kind == StrategyOutcome::Kind::Failed) return IntegrationOutcome(std::unexpected(std::move(*r.failed)));
  return std::nullopt;
}

// The radicands of e multiplied out where they are polynomials written as products
// (sqrt(x·(x + 1)) becomes sqrt(x² + x)): the strategies read a radicand as a polynomial only in
// expanded form. e itself when nothing changes.
ExprId driver_expand_radicands(const ExprPool& pool, ExprId e, ExprId x) {
  auto expanded = [&](ExprId u) {
    if (expr_to_qpoly(pool, u, x)) return u;
    auto r = expr_to_ratfn(pool, u, x);
    if (!r || qpoly_degree(qpoly_trim(r->den)) != 0 || qpoly_degree(qpoly_trim(r->num)) < 1) return u;
    BigRat inv;
    mpq_inv(inv.get(), qpoly_trim(r->den)[0].get());
    return qpoly_to_expr(pool, qpoly_scale(r->num, inv), x);
  };
  work_step();
  switch (pool.kind(e)) {
    case NodeKind::Add:
    case NodeKind::Mul: {
      IdList out;
      bool changed = false;
      for (ExprId c : pool.args(e)) {
        out.push_back(driver_expand_radicands(pool, c, x));
        changed = changed || out.back() != c;
      }
      if (!changed) return e;
      return pool.kind(e) == NodeKind::Add ? add(pool, out) : mul(pool, out);
    }
    case NodeKind::Pow: {
      const ExprId b = pool.pow_base(e), k = pool.pow_exp(e);
      const ExprId nb = pool.kind(k) == NodeKind::Rational ? expanded(b) : driver_expand_radicands(pool, b, x);
      return nb == b ? e : pow(pool, nb, k);
    }
    case NodeKind::Func: {
      if ((pool.func_name(e) == "sqrt" || pool.func_name(e) == "cbrt") && pool.args(e).size() == 1) {
        const ExprId a = pool.args(e)[0], na = expanded(a);
        return na == a ? e : pool.intern_func(pool.func_name(e), std::array{na});
      }
      IdList args;
      bool changed = false;
      for (ExprId c : pool.args(e)) {
        args.push_back(driver_expand_radicands(pool, c, x));
        changed = changed || args.back() != c;
      }
      return changed ? pool.intern_func(pool.func_name(e), args) : e;
    }
    default: return e;
  }
}

}  // namespace

// The chain stops at the first strategy that does not decline. The one-generator dispatch
// answers NotImplemented for what it leaves open; that decline is held, and it is the driver's
// answer when every later strategy declines as well. A simple-radical component without a
// rational Risch solution is no proof (the logarithmic part is not analysed), so that verdict is
// held as a decline too, ahead of the dispatch's: the substitutions and the pull-back may still
// find the logarithms.
IntegrationOutcome integrate_algebraic(const ExprPool& pool, ExprId f0, ExprId x) {
  const ExprId f = driver_expand_radicands(pool, f0, x);
  if (auto r = driver_run_strategy(&integrate_genus0_parametrize, pool, f, x)) return std::move(*r);
  std::optional<IntegrationError> pending;
  if (auto stop = driver_stopped()) return std::move(*stop);
  StrategyOutcome sr = simple_radical_risch(pool, f, x);
  if (sr.kind == StrategyOutcome::Kind::Solved) return std::move(*sr.solved);
  if (sr.kind == StrategyOutcome::Kind::Failed) {
    if (!sr.failed->is<IntegrationError::NonElementary>()) return std::unexpected(std::move(*sr.failed));
    pending = IntegrationError::not_implemented(
        "simple-radical route: " + std::string(sr.failed->text()) +
        " — reported without a logarithmic-part analysis, so it is a decline, not a proof of non-elementarity");
  }
  if (auto r = driver_run_strategy(&integrate_arcsin_quadratic, pool, f, x)) return std::move(*r);
  if (auto stop = driver_stopped()) return std::move(*stop);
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
