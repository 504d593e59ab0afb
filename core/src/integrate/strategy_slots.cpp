/*
 * Stores one function pointer per atomic global and calls integrators through it, so this code
 * needs no link to the modules that supply them. A run function copies the pointer into a local,
 * tests that copy and calls it, so a setter running in between cannot slip a null past the test.
 * An empty slot gives a neutral answer: nothing, false, a decline or the input expression. Storing
 * nullptr empties a slot again.
 */
#include "integrate/strategy_slots.hpp"

#include <atomic>

namespace talvoro {

namespace {

std::atomic<RationalIntegrateFn> g_slot_rational{nullptr};
std::atomic<RischTowerApplicableFn> g_slot_tower_applicable{nullptr};
std::atomic<RischTowerDispatchFn> g_slot_tower_dispatch{nullptr};
std::atomic<AlgebraicIntegrateFn> g_slot_algebraic{nullptr};
std::atomic<ExplicitPolyRootsFn> g_slot_explicit_roots{nullptr};
std::atomic<RootSumRealFormFn> g_slot_root_sum_real{nullptr};

}  // namespace

void set_rational_integrate_strategy(RationalIntegrateFn fn) noexcept { g_slot_rational.store(fn); }

std::optional<ExprId> run_rational_integrate(ExprId f, ExprId x, const ExprPool& pool) {
  RationalIntegrateFn fn = g_slot_rational.load();
  if (fn == nullptr) return std::nullopt;
  return fn(f, x, pool);
}

void set_risch_tower_strategy(RischTowerApplicableFn applicable, RischTowerDispatchFn dispatch) noexcept {
  // Dispatch is stored first. With the default sequentially consistent order, a thread that sees
  // the applicability pointer of a first registration also sees its dispatch pointer.
  g_slot_tower_dispatch.store(dispatch);
  g_slot_tower_applicable.store(applicable);
}

bool run_risch_tower_applicable(ExprId f, ExprId x, const ExprPool& pool) {
  RischTowerApplicableFn fn = g_slot_tower_applicable.load();
  return fn != nullptr && g_slot_tower_dispatch.load() != nullptr && fn(f, x, pool);
}

IntegrationOutcome run_risch_tower_dispatch(ExprId f, ExprId x, const ExprPool& pool) {
  RischTowerDispatchFn fn = g_slot_tower_dispatch.load();
  if (fn == nullptr) return std::unexpected(IntegrationError::not_implemented("the Risch tower integrator is not available"));
  return fn(f, x, pool);
}

void set_algebraic_integrate_strategy(AlgebraicIntegrateFn fn) noexcept { g_slot_algebraic.store(fn); }
// Only a snapshot: run_integrate_algebraic tests the slot again itself.
bool has_algebraic_integrate_strategy() noexcept { return g_slot_algebraic.load() != nullptr; }

IntegrationOutcome run_integrate_algebraic(const ExprPool& pool, ExprId f, ExprId x) {
  AlgebraicIntegrateFn fn = g_slot_algebraic.load();
  if (fn == nullptr)
    return std::unexpected(IntegrationError::not_implemented("the algebraic-function integrator is not available"));
  return fn(pool, f, x);
}

void set_explicit_poly_roots_hook(ExplicitPolyRootsFn fn) noexcept { g_slot_explicit_roots.store(fn); }

std::optional<std::vector<ExprId>> find_explicit_poly_roots(const RatUniPoly& p, const ExprPool& pool) {
  ExplicitPolyRootsFn fn = g_slot_explicit_roots.load();
  // The caller cannot tell an empty slot from a hook that found no explicit roots, since both give
  // nullopt.
  if (fn == nullptr) return std::nullopt;
  return fn(p, pool);
}

void set_root_sum_real_form_hook(RootSumRealFormFn fn) noexcept { g_slot_root_sum_real.store(fn); }

ExprId run_root_sums_in_real_form(const ExprPool& pool, ExprId e, ExprId x) {
  RootSumRealFormFn fn = g_slot_root_sum_real.load();
  return fn == nullptr ? e : fn(pool, e, x);
}

}  // namespace talvoro
