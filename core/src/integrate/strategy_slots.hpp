// The registration points through which the dispatcher reaches the exact integrators that live
// in modules above it (risch/, algebraic/). Each of those modules registers its entry once at
// start-up (an install_* function called by the bindings and by the tests); until it does, the
// slot is empty and the dispatcher reads "not applicable" or "nothing" and goes on with its
// chain. The slots are process-wide atomics: registration may race with integration on other
// threads without harm, and every call reads the pointer once.
//
// Each slot's function type is the registered function's own signature, so the entry registers
// directly, without an adapter.
#pragma once

#include <optional>
#include <vector>

#include "integrate/antiderivative.hpp"
#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;
class RatUniPoly;

// rational_integrate(f, x, pool): an antiderivative of a rational function of x with rational
// coefficients, or nothing (also when its logarithmic part gives up under log_part_mode); it
// ticks the budget itself and records no step.
using RationalIntegrateFn = std::optional<ExprId> (*)(ExprId f, ExprId x, const ExprPool& pool);
void set_rational_integrate_strategy(RationalIntegrateFn fn) noexcept;
// Nothing when no integrator is registered.
std::optional<ExprId> run_rational_integrate(ExprId f, ExprId x, const ExprPool& pool);

// risch_tower_applicable(f, x, pool) and risch_tower_dispatch(f, x, pool): the Risch tower
// route. Dispatch answers an antiderivative with its log, NotImplemented for a decline (marked
// with "[[budget]]" on budget exhaustion) or NonElementary for a proof.
using RischTowerApplicableFn = bool (*)(ExprId f, ExprId x, const ExprPool& pool);
using RischTowerDispatchFn = IntegrationOutcome (*)(ExprId f, ExprId x, const ExprPool& pool);
void set_risch_tower_strategy(RischTowerApplicableFn applicable, RischTowerDispatchFn dispatch) noexcept;
// False when no route is registered.
bool run_risch_tower_applicable(ExprId f, ExprId x, const ExprPool& pool);
// The NotImplemented decline "the Risch tower integrator is not available" when none is registered.
IntegrationOutcome run_risch_tower_dispatch(ExprId f, ExprId x, const ExprPool& pool);

// integrate_algebraic(pool, f, x): the algebraic-function integrator. NotImplemented for a
// decline (marked on budget exhaustion), otherwise NonElementary, DivisionByZero or
// UnsupportedAlgebraicDegree.
using AlgebraicIntegrateFn = IntegrationOutcome (*)(const ExprPool& pool, ExprId f, ExprId x);
void set_algebraic_integrate_strategy(AlgebraicIntegrateFn fn) noexcept;
bool has_algebraic_integrate_strategy() noexcept;
// The NotImplemented decline "the algebraic-function integrator is not available" when none is
// registered.
IntegrationOutcome run_integrate_algebraic(const ExprPool& pool, ExprId f, ExprId x);

// explicit_poly_roots(p, pool): the roots of a trimmed RatUniPoly as expressions, or nothing
// when not every root can be written explicitly. The algebraic module registers it; the
// logarithmic part of rational integration asks it under log_part_mode 1.
using ExplicitPolyRootsFn = std::optional<std::vector<ExprId>> (*)(const RatUniPoly& p, const ExprPool& pool);
void set_explicit_poly_roots_hook(ExplicitPolyRootsFn fn) noexcept;
// Nothing when no hook is registered.
std::optional<std::vector<ExprId>> find_explicit_poly_roots(const RatUniPoly& p, const ExprPool& pool);

// root_sums_in_real_form(pool, e, x): e with the RootSums of rational integration whose roots
// the Risch module writes out in their real form (logarithms and arctangents of real
// polynomials, continuous wherever the integrand is), the others kept; not simplified. The
// Risch module registers it.
using RootSumRealFormFn = ExprId (*)(const ExprPool& pool, ExprId e, ExprId x);
void set_root_sum_real_form_hook(RootSumRealFormFn fn) noexcept;
// e itself when no hook is registered.
ExprId run_root_sums_in_real_form(const ExprPool& pool, ExprId e, ExprId x);

}  // namespace talvoro
