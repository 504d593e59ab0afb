#include "ode/stop.hpp"

#include <utility>

#include "budget/cancel.hpp"

namespace talvoro::ode_detail {

namespace {

std::optional<BudgetError>& ode_stop_slot() {
  thread_local std::optional<BudgetError> slot;
  return slot;
}

}  // namespace

bool checkpoint() {
  if (ode_stop_slot()) return false;
  if (is_cancelled()) {
    note_stop(BudgetError(BudgetError::Cancelled{}));
    return false;
  }
  if (auto t = budget_tick(); !t) {
    note_stop(BudgetError(t.error()));
    return false;
  }
  if (auto m = check_memory(); !m) {
    note_stop(m.error());
    return false;
  }
  // A product or power that a memory check of the polynomial types refused since the scope
  // began (budget/budget.hpp): the helper that met it answered "no" or left its input as it
  // was, and every later step would meet it again.
  if (const std::optional<BudgetError>& refused = refused_allocation()) {
    note_stop(*refused);
    return false;
  }
  return true;
}

void note_stop(const BudgetError& e) {
  if (!ode_stop_slot()) ode_stop_slot() = e;
}

bool stop_noted() { return ode_stop_slot().has_value(); }

BudgetError noted_stop() { return *ode_stop_slot(); }

StopScope::StopScope() : saved_(std::exchange(ode_stop_slot(), std::nullopt)) {}

StopScope::~StopScope() { ode_stop_slot() = std::move(saved_); }

std::optional<BudgetError> StopScope::finish() {
  (void)checkpoint();
  return ode_stop_slot();
}

}  // namespace talvoro::ode_detail
