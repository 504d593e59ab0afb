/*
 * Keeps the integration engine's per-thread counters and modes, which scope objects change on
 * construction and put back or count down on destruction. Since the mode scopes save the old
 * value, they must end in reverse order of creation, as locals do.
 */
#include "integrate/thread_state.hpp"

#include <limits>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"

namespace talvoro {

namespace {

thread_local std::uint64_t t_integrate_depth = 0;
thread_local TowerSolvePasses t_tower_solve_passes;
thread_local std::uint8_t t_log_part_mode = 0;
thread_local std::uint8_t t_root_sum_form = 0;

}  // namespace

std::uint64_t integrate_depth() noexcept { return t_integrate_depth; }
TowerSolvePasses& tower_solve_passes() noexcept { return t_tower_solve_passes; }
std::uint8_t log_part_mode() noexcept { return t_log_part_mode; }
std::uint8_t root_sum_form() noexcept { return t_root_sum_form; }

bool tower_solve_checkpoint() noexcept {
  TowerSolvePasses& c = t_tower_solve_passes;
  const std::uint64_t before = c.passes;
  // Stopping at the maximum keeps the count from wrapping to 0, which would renew the allowance.
  if (before != std::numeric_limits<std::uint64_t>::max()) c.passes = before + 1;
  // The count before this pass is compared, so 600 passes succeed and the 601st is refused.
  if (c.open_scopes != 0 && before >= kTowerSolvePassCap) return false;
  if (is_cancelled()) return false;
  // A tick refuses by throwing when the address space ran out: here the refusal is kept with
  // the refused allocations, which the integrator reports, and the pass stops.
  try {
    // This function is noexcept, so a BudgetRefusal leaving it would terminate the program.
    return budget_tick().has_value();
  } catch (const BudgetRefusal& refusal) {
    note_refused_allocation(refusal.error());
    return false;
  }
}

IntegrateDepthScope::IntegrateDepthScope() noexcept : d0_(t_integrate_depth) { t_integrate_depth = d0_ + 1; }
IntegrateDepthScope::~IntegrateDepthScope() {
  if (t_integrate_depth > 0) --t_integrate_depth;
}

TowerSolveScope::TowerSolveScope() noexcept {
  // Only the outermost scope resets the count; a nested reset would hand each subproblem a fresh
  // allowance.
  if (t_tower_solve_passes.open_scopes == 0) t_tower_solve_passes.passes = 0;
  ++t_tower_solve_passes.open_scopes;
}
TowerSolveScope::~TowerSolveScope() {
  if (t_tower_solve_passes.open_scopes > 0) --t_tower_solve_passes.open_scopes;
}

LogPartModeScope::LogPartModeScope(std::uint8_t mode) noexcept : saved_(t_log_part_mode) { t_log_part_mode = mode; }
LogPartModeScope::~LogPartModeScope() { t_log_part_mode = saved_; }

RootSumFormScope::RootSumFormScope(std::uint8_t form) noexcept : saved_(t_root_sum_form) { t_root_sum_form = form; }
RootSumFormScope::~RootSumFormScope() { t_root_sum_form = saved_; }

}  // namespace talvoro
