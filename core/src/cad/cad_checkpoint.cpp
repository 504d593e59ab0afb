/*
 * Polls the stop conditions in turn, reducing the first failure to a parked error and a false
 * return.
 */
#include "cad/cad_checkpoint.hpp"

#include "budget/cancel.hpp"

namespace talvoro {

std::optional<BudgetError> positivity_budget_check() {
  if (is_cancelled()) return BudgetError(BudgetError::Cancelled{});
  if (auto t = budget_tick(); !t) return BudgetError(t.error());
  if (auto m = check_memory(); !m) return m.error();
  return std::nullopt;
}

bool positivity_checkpoint() {
  std::optional<BudgetError> e = positivity_budget_check();
  if (!e) return true;
  // Parked before returning false, since cad_stopped() reads this slot and reports Cancelled when
  // it is empty.
  pending_budget_error_slot() = std::move(*e);
  return false;
}

}  // namespace talvoro
