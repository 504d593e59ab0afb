// The checkpoint of the group algorithms: every loop whose length follows from the input polls
// the process-wide cancellation flag and ticks the calling thread's budget here, and returns the
// stop to its caller inside its own error type.
#pragma once

#include <optional>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"

namespace talvoro {

// The stop, or nothing when the work may go on.
inline std::optional<BudgetError> group_checkpoint() {
  if (is_cancelled()) return BudgetError(BudgetError::Cancelled{});
  if (auto t = budget_tick(); !t) return BudgetError(t.error());
  return std::nullopt;
}

}  // namespace talvoro
