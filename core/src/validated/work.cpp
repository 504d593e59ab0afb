#include "validated/work.hpp"

#include "budget/cancel.hpp"

namespace talvoro {

namespace {

struct WorkState {
  int depth = 0;
  std::uint64_t units = 0;
  bool cancel_armed = false;  // the flag was clear at the start of the call, or seen clear since
  std::optional<BudgetError> stop;
};

thread_local WorkState tls_work;

void checkpoint(WorkState& w) noexcept {
  if (is_cancelled()) {
    if (w.cancel_armed) {
      w.stop = BudgetError(BudgetTimeError::Cancelled{});
      return;
    }
  } else {
    w.cancel_armed = true;
  }
  if (auto t = budget_tick(); !t) {
    w.stop = BudgetError(t.error());
    return;
  }
  if (auto m = check_memory(); !m) w.stop = m.error();
}

}  // namespace

ValidatedCall::ValidatedCall() noexcept {
  WorkState& w = tls_work;
  if (w.depth++ == 0) {
    w.units = 0;
    w.stop.reset();
    w.cancel_armed = !is_cancelled();
  }
}

ValidatedCall::~ValidatedCall() {
  WorkState& w = tls_work;
  if (--w.depth == 0 && w.stop) pending_budget_error_slot() = *w.stop;
}

std::optional<ValidatedError> ValidatedCall::stop_error() const {
  const WorkState& w = tls_work;
  if (!w.stop) return std::nullopt;
  return ValidatedError::stopped(*w.stop);
}

bool work_units(std::uint64_t units) noexcept {
  WorkState& w = tls_work;
  if (w.depth == 0) return true;
  if (w.stop) return false;
  w.units += units;
  if (w.units >= kWorkInterval) {
    w.units = 0;
    checkpoint(w);
  }
  return !w.stop;
}

bool work_stopped() noexcept {
  const WorkState& w = tls_work;
  return w.depth != 0 && w.stop.has_value();
}

ValidatedError work_stop_error() {
  const WorkState& w = tls_work;
  return w.stop ? ValidatedError::stopped(*w.stop) : ValidatedError::stopped(BudgetError(BudgetTimeError::Cancelled{}));
}

}  // namespace talvoro
