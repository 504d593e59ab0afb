#include "numeric/eval_common.hpp"

#include "budget/cancel.hpp"

namespace talvoro::detail {

bool WalkCheckpoint::check() {
  if (stop_) return false;
  if (is_cancelled()) {
    stop_.emplace(BudgetTimeError::Cancelled{});
    return false;
  }
  if (auto t = budget_tick(); !t) {
    stop_.emplace(t.error());
    return false;
  }
  return true;
}

}  // namespace talvoro::detail
