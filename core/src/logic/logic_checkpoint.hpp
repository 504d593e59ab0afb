// The checkpoint of the logic and export walks.
//
// The logic area's answers have no room for a budget error (satisfiable answers Unknown, the
// exporters give their empty text), so a walk stopped by cancellation, its budget or the memory
// checks parks the check's error on the thread (pending_budget_error_slot) and ends with its
// own refusal; the Python bindings take the parked error and raise it. A real check runs every
// kUnitsPerCheck units of work, so small inputs never reach one.
#pragma once

#include <cstdint>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"

namespace talvoro {

class LogicCheckpoint {
 public:
  static constexpr std::uint32_t kUnitsPerCheck = 1024;

  // `units` units of work done; false once a check has failed (the error is parked).
  bool tick(std::uint32_t units = 1) {
    if (stopped_) return false;
    since_check_ += units;
    if (since_check_ < kUnitsPerCheck) return true;
    return check();
  }

  // The check itself: cancellation, the budget's time and steps, then memory.
  bool check() {
    since_check_ = 0;
    if (stopped_) return false;
    if (is_cancelled()) return park(BudgetError::Cancelled{});
    if (auto t = budget_tick(); !t) return park(BudgetError(t.error()));
    if (auto m = check_memory(); !m) return park(m.error());
    return true;
  }

  bool stopped() const noexcept { return stopped_; }

 private:
  bool park(BudgetError e) {
    pending_budget_error_slot() = e;
    stopped_ = true;
    return false;
  }

  std::uint32_t since_check_ = 0;
  bool stopped_ = false;
};

}  // namespace talvoro
