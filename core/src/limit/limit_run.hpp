// The per-thread state of one limit computation, shared by the limit engine and the Gruntz
// procedure (one state for both).
//
// A limit computation is one outermost call of the limit engine with every limit call nested in
// it. Its run start is the pool's node count when the outermost call began (empty while no
// computation runs on the thread); every routine that checks the work ceiling gives up once the
// pool has grown by more than kLimitMaxNewNodes since then. A budget or cancellation stop met by
// a limit routine is parked in the thread's limit budget slot (not the general parked slot of
// budget/budget.hpp) and reported as LimitError::RefinementDepth; the bindings raise the parked
// error instead. The parked error survives the end of the computation until the next outermost
// call empties it.
#pragma once

#include <cstdint>
#include <optional>

#include "budget/budget.hpp"
#include "limit/limit_error.hpp"

namespace talvoro {

class ExprPool;

inline constexpr std::uint64_t kLimitMaxNewNodes = 100000;

// The node count at the start of the running computation, or empty.
std::optional<std::uint64_t>& active_limit_slot() noexcept;
// The budget error parked by the limit machinery on this thread.
std::optional<BudgetError>& limit_budget_error_slot() noexcept;

// True while a computation runs and the pool has grown by more than kLimitMaxNewNodes since
// its start (a count below the start counts as no growth).
bool limit_growth_exceeded(const ExprPool& pool) noexcept;

// The checks of a limit routine, in order: the cancellation flag (parks Cancelled), a budget
// tick (parks its error), the work ceiling (parks nothing). Each failure is
// LimitError::RefinementDepth; nothing when all pass.
std::optional<LimitError> limit_checkpoint(const ExprPool& pool);

}  // namespace talvoro
