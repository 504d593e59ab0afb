// How the Groebner, ideal and differential-elimination engines stop.
//
// Every engine of this module polls the process-wide cancellation flag, ticks the calling
// thread's budget and checks memory at its checkpoints (pair loops, reduction steps, FGLM
// candidates, decomposition and prolongation rounds). A stop is returned as a value: the
// engine's result is then absent, never a partial basis.
#pragma once

#include <cstddef>
#include <expected>
#include <source_location>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"

namespace talvoro {

template <class T>
using GbResult = std::expected<T, BudgetError>;

// One checkpoint: Cancelled when cancellation was requested, else a failing budget tick, else
// what check_memory refuses (the frame's max_bytes, the address space).
// The caller's place is the tick's, so that a stretch between two checkpoints names the loops
// it ran between.
inline std::expected<void, BudgetError> gb_checkpoint(std::source_location where = std::source_location::current()) {
  if (is_cancelled()) return std::unexpected(BudgetError(BudgetError::Cancelled{}));
  if (auto t = budget_tick(where); !t) return std::unexpected(BudgetError(t.error()));
  return check_memory();
}

// A poll within one step of an engine whose numbers grow to thousands of digits (a reduction
// step rescales every term of the remainder, an elimination step in FGLM runs over a whole
// row: one step took 50 to 80 ms). `work` counts units, one per operation and one per 16 limbs
// of its operand; every 1 024 of them the clock and cancellation are read, counting no step. A
// stop is the checkpoint's own error.
inline std::expected<void, BudgetError> gb_inner_poll(std::size_t& work, std::size_t limbs,
                                                     std::source_location where = std::source_location::current()) {
  work += 1 + limbs / 16;
  if (work < 1024) return {};
  work = 0;
  if (is_cancelled() || budget_wall_elapsed(where)) return gb_checkpoint(where);
  return {};
}

}  // namespace talvoro
