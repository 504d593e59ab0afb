// The checkpoint of the real-algebraic and positivity engines.
//
// None of their answers has room for a budget error: the certificate searches end with their
// own refusal, the exact LP with its Stopped outcome, the CAD and Routh procedures with a
// CadError. So a checkpoint that fails parks the failing check's error on the thread
// (pending_budget_error_slot) and the engine ends; the Python bindings take the parked error
// and raise BudgetExceededError in place of the engine's answer.
#pragma once

#include <optional>

#include "budget/budget.hpp"

namespace talvoro {

// Cancellation first, then the budget's time and steps (budget_tick), then memory
// (check_memory); the first failure, or nothing.
std::optional<BudgetError> positivity_budget_check();

// positivity_budget_check with the failure parked; false once stopped.
bool positivity_checkpoint();

}  // namespace talvoro
