#include "numeric/eval_common.hpp"

#include "budget/cancel.hpp"

namespace talvoro::detail {

bool WalkCheckpoint::check() {
  if (stop_) return false;
  if (is_cancelled()) throw BudgetStop(BudgetTimeError::Cancelled{});
  if (auto t = budget_tick(); !t) {
    if (!std::holds_alternative<BudgetTimeError::Steps>(t.error().value())) throw BudgetStop(t.error());
    stop_.emplace(t.error());
    return false;
  }
  return true;
}

}  // namespace talvoro::detail
