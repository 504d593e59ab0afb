// Budget and cancellation stops inside the ODE solvers (dsolve, dsolve_system, series_solve).
//
// Every loop of the solvers calls checkpoint(), and every stop met below them (a DiffError,
// an evaluator's or the matrix engine's stop, a budget-marked integration decline) is noted in
// the thread's stop slot. Many of the solvers' helpers answer with a bool or an optional and
// cannot carry a stop; they note it and answer "no", and the next checkpoint (which fails
// again: the step count, the wall clock and the cancellation flag are sticky) ends the
// computation. Each entry of the solvers runs inside a StopScope and asks it at the end,
// whatever the outcome: a stop noted during the call (or found by a last checkpoint) replaces
// the answer or the error, so a stop never surfaces as an ODE error or as a result built from
// a simplification that was cut short.
#pragma once

#include <optional>

#include "budget/budget.hpp"

namespace talvoro::ode_detail {

// Polls cancellation, ticks the budget, checks memory and looks for an allocation refused by
// the polynomial types during the scope; a stop is noted and false returned.
bool checkpoint();

// Keeps the first stop of the current scope.
void note_stop(const BudgetError& e);
bool stop_noted();
// The noted stop; only when stop_noted().
BudgetError noted_stop();

// One top-level solver call: empties the thread's slot on entry and restores the enclosing
// scope's slot on exit; the refused-allocation slot is scoped to the call the same way
// (RefusedAllocationScope).
class StopScope {
 public:
  StopScope();
  ~StopScope();
  StopScope(const StopScope&) = delete;
  StopScope& operator=(const StopScope&) = delete;

  // A last checkpoint, then the stop met during the scope, if any.
  std::optional<BudgetError> finish();

 private:
  std::optional<BudgetError> saved_;
  RefusedAllocationScope refusals_;
};

}  // namespace talvoro::ode_detail
