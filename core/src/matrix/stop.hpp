// Budget and cancellation stops inside the matrix operations (internal to the module).
//
// Every elimination, expansion, candidate and chain loop calls checkpoint() (or one of the
// wrappers below, which call it after each simplification or zero test). A stop parks the
// budget error in the thread's pending slot (budget/budget.hpp) and unwinds to the entry of
// the operation, which returns its area's carrier error; the Python boundary then raises the
// parked BudgetExceededError instead. So a stop never surfaces as an "undecided" refusal or
// as a result built from a simplification that was cut short. The unwinding is private to the
// module: every public operation catches it (stop_guard) and returns a value.
#pragma once

#include <expected>
#include <utility>

#include "budget/budget.hpp"
#include "kernel/expr.hpp"
#include "matrix/zero_test.hpp"

namespace talvoro {
class ExprPool;
}

namespace talvoro::matrix_detail {

struct Stopped {};

// Polls cancellation, ticks the budget, checks memory and looks for an allocation refused by the
// polynomial types during the operation; on a stop parks it and throws Stopped.
void checkpoint();

// Before memory of about `bytes` is taken for the images or the result of an exact kernel
// (matrix/modular.hpp): what check_allocation refuses (the frame's byte budget, the address
// space, physical memory) parks its budget error and throws Stopped, as a checkpoint's stop
// does. Below a MiB nothing is checked.
void admit_bytes(double bytes);

// simplify / simplify_expanded / zero_test followed by a checkpoint.
ExprId S(const ExprPool& pool, ExprId id);
ExprId E(const ExprPool& pool, ExprId id);
ZeroTest Z(const ExprPool& pool, ExprId id);

// Runs `body` (returning std::expected<T, Err>) with the pending budget slot emptied first and
// the refused-allocation slot scoped to it; a stop inside it, or one that the final
// checkpoint finds, gives `carrier`.
template <class Err, class F>
auto stop_guard(Err carrier, F&& body) -> decltype(body()) {
  pending_budget_error_slot().reset();
  RefusedAllocationScope refusals;
  try {
    auto r = body();
    checkpoint();
    return r;
  } catch (const Stopped&) {
    return std::unexpected(std::move(carrier));
  }
}

}  // namespace talvoro::matrix_detail
