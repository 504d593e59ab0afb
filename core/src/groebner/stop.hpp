// How the Groebner, ideal and differential-elimination engines stop.
//
// Every engine of this module polls the process-wide cancellation flag, ticks the calling
// thread's budget and checks memory at its checkpoints (pair loops, reduction steps, FGLM
// candidates, decomposition and prolongation rounds). A stop is returned as a value: the
// engine's result is then absent, never a partial basis.
#pragma once

#include <expected>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"

namespace talvoro {

template <class T>
using GbResult = std::expected<T, BudgetError>;

// One checkpoint: Cancelled when cancellation was requested, else a failing budget tick, else
// what check_memory refuses (the frame's max_bytes, the address space).
inline std::expected<void, BudgetError> gb_checkpoint() {
  if (is_cancelled()) return std::unexpected(BudgetError(BudgetError::Cancelled{}));
  if (auto t = budget_tick(); !t) return std::unexpected(BudgetError(t.error()));
  return check_memory();
}

}  // namespace talvoro
