// The inside of an Fps, shared by the series operations and the expression bridge.
#pragma once

#include <optional>
#include <vector>

#include "budget/budget.hpp"
#include "series/fps.hpp"

namespace talvoro {

namespace fps_detail {

// The coefficients computed so far and a single-thread reader/writer state: 0 free, k > 0
// read by k readers, -1 written.
struct Memo {
  std::vector<BigRat> values;
  mutable int access = 0;
};

// What an expression series reports beside its coefficients.
struct Status {
  std::optional<FpsError> first_failure;
};

// Runs work() with the thread's parked budget error set aside: true when a budget stop was
// parked during it (that stop then stays in the slot), else the earlier error is put back.
template <class Work>
bool stopped_during(Work work) {
  std::optional<BudgetError> earlier = take_pending_budget_error();
  work();
  if (pending_budget_error_slot()) return true;
  if (earlier) pending_budget_error_slot() = std::move(earlier);
  return false;
}

// The error of an operation whose work a budget stop cut short.
FpsError stopped_error();

}  // namespace fps_detail

struct Fps::Rule {
  CoeffRule fn;
};

}  // namespace talvoro
