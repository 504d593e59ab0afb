/*
 * Polls cancellation first, ticks the budget only when nothing is cancelled, then throws the stop
 * or keeps it according to its kind and the surrounding scope.
 */
#include "numeric/eval_common.hpp"

#include "budget/cancel.hpp"

namespace talvoro::detail {

bool WalkCheckpoint::check() {
  if (stop_) return false;
  std::optional<BudgetTimeError> stop;
  if (is_cancelled()) stop.emplace(BudgetTimeError::Cancelled{});
  else if (auto t = budget_tick(); !t) stop.emplace(t.error());
  if (!stop) return true;
  if (budget_stops_unwind() && !std::holds_alternative<BudgetTimeError::Steps>(stop->value())) throw BudgetStop(*stop);
  stop_ = std::move(stop);
  return false;
}

}  // namespace talvoro::detail
