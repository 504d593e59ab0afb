// How the Groebner, ideal and differential-elimination engines stop.
//
// Every engine of this module polls the process-wide cancellation flag and ticks the calling
// thread's budget at its checkpoints (pair loops, reduction steps, FGLM candidates, decomposition
// and prolongation rounds). A stop is returned as a value: the engine's result is then absent,
// never a partial basis.
#pragma once

#include <expected>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"

namespace talvoro {

template <class T>
using GbResult = std::expected<T, BudgetError>;

// One checkpoint: Cancelled when cancellation was requested, else a failing budget tick.
inline std::expected<void, BudgetError> gb_checkpoint() {
  if (is_cancelled()) return std::unexpected(BudgetError(BudgetError::Cancelled{}));
  if (auto t = budget_tick(); !t) return std::unexpected(BudgetError(t.error()));
  return {};
}

}  // namespace talvoro
