// Polls of the budget where the work is: in the evaluators and the walks over expressions.
//
// An evaluator that answers "no value here" cannot also answer "the budget stopped me" without
// every caller telling the two apart, and a caller's loop over evaluations, whoever writes it,
// would run unpolled between its own checkpoints. So the walks count their work on a WorkMeter:
// every kPollUnits units of the thread's work (nodes entered, instructions run), counted across
// walks so that a loop of many short walks polls as often as one long walk, the meter polls
// cancellation and the innermost frame's wall clock, and throws BudgetStop when either says stop.
//
// BudgetStop is a BudgetRefusal: like an address-space refusal it unwinds to the entry point of
// the operation, where the binding guard reports the budget error it carries. An operation with
// a channel of its own for budget stops (a decline, a partial result) may catch it on the way,
// and so must a thread that works for another (its exception is carried back). Code between a
// poll and that boundary is exception-safe: its thread-local state is held by scopes.
//
// Polls throw only on a thread inside a BudgetStopScope, which the code that reports a BudgetStop
// opens: the guard at every entry from Python, and a helper thread that carries its exception
// back to a caller inside one. Elsewhere (a C++ caller that takes the stops of an operation as
// its values, a pool worker) a poll does nothing, and the work stops at its own checkpoints as
// before; the walks with a channel for stops return them there.
//
// A stop is sticky on the thread: after a poll that found one, every later unit of work polls
// again (and so stops at once) until a poll finds the work free to go on (a new frame, the
// cancellation withdrawn). A caller that takes a stopped walk for "no value here" and carries on
// with the next walk thus meets the stop again at its first node.
//
// A poll counts no step: the number of nodes of an expression is not a number of steps, and a
// step limit stays a measure of the work that does not depend on how it is walked. Polls cost a
// decrement per unit; the clock is read once per kPollUnits units.
#pragma once

#include <cstdint>
#include <source_location>

#include "budget/budget.hpp"

namespace talvoro {

// Polls throw on the calling thread while at least one scope is open on it.
class BudgetStopScope {
 public:
  BudgetStopScope() noexcept;
  ~BudgetStopScope();
  BudgetStopScope(const BudgetStopScope&) = delete;
  BudgetStopScope& operator=(const BudgetStopScope&) = delete;
};
// Whether a BudgetStopScope is open on the calling thread.
bool budget_stops_unwind() noexcept;

// A wall-clock or cancellation stop found by a poll.
class BudgetStop : public BudgetRefusal {
 public:
  explicit BudgetStop(const BudgetTimeError& stop) : BudgetRefusal(BudgetError(stop)), stop_(stop) {}
  const BudgetTimeError& stop() const noexcept { return stop_; }

 private:
  BudgetTimeError stop_;
};

// Units of work between two polls of a thread. A unit is about one node of an expression
// (tens of nanoseconds in the f64 evaluators, a microsecond in exact or ball arithmetic), so a
// poll comes every few hundred microseconds of work at most.
inline constexpr std::int32_t kPollUnits = 4096;

namespace detail {
// The units the calling thread may still do before its next poll.
std::int32_t& work_credit() noexcept;
// The poll, inside a BudgetStopScope: throws BudgetStop with Cancelled when cancellation is
// requested, else with WallClock when the innermost frame's wall limit has elapsed (the credit
// then stays spent); otherwise refills the credit. Throws BudgetRefusal when a failed allocation
// spent the address-space reserve. Outside a scope it only refills the credit.
void work_poll(const std::source_location& where);
}  // namespace detail

// Polls now, whatever the credit (at the start of a long piece of work, or in a loop of
// unmetered work every so often).
void budget_poll(std::source_location where = std::source_location::current());

// The work of one walk. Cheap to make (one thread-local lookup); holds no state of the thread
// that an exception would have to restore.
class WorkMeter {
 public:
  explicit WorkMeter(std::source_location where = std::source_location::current()) noexcept
      : credit_(&detail::work_credit()), where_(where) {}
  WorkMeter(const WorkMeter&) = delete;
  WorkMeter& operator=(const WorkMeter&) = delete;

  // Counts `units` units of work; may throw BudgetStop (see above).
  void step(std::uint32_t units = 1) {
    *credit_ -= static_cast<std::int32_t>(units > kPollUnits ? kPollUnits : units);
    if (*credit_ <= 0) [[unlikely]]
      detail::work_poll(where_);
  }

 private:
  std::int32_t* credit_;
  std::source_location where_;
};

// One unit of work of a recursive walk, whose frames do not share a meter.
inline void work_step(std::source_location where = std::source_location::current()) { WorkMeter(where).step(); }

}  // namespace talvoro
