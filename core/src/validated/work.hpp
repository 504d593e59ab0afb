// Checkpoints inside one box.
//
// Enclosing an expression over one box can be long: the walk over a large expression, products
// of models with many variables, the series of the rules. That work is counted in units (one
// unit is about one coefficient operation), and every kWorkInterval units the thread's budget is
// ticked, its memory checked and the cancellation flag polled. A failing check stops the call:
// the stop is latched for the rest of the call, every later model operation returns at once
// (with a model whose remainder is the whole line, so that nothing wrong can come out of it),
// and the call ends with ValidatedError::stopped carrying the budget error, which is also
// parked on the thread (pending_budget_error_slot) when the outermost call returns.
//
// Calls nest: the first ValidatedCall on a thread opens the call (resets the count and the
// latch), inner ones only join it. Outside any call nothing is counted and nothing stops.
//
// A cancellation flag that was already raised when the call began does not stop work inside
// a box: the searches then stop between boxes and give their early answers (an enclosure marked
// budget_exhausted, or an undecided verdict). A flag raised during the call, or raised again
// after it was seen clear, stops the call at the next checkpoint.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "ball/ball.hpp"
#include "budget/budget.hpp"
#include "kernel/expr.hpp"
#include "validated/error.hpp"

namespace talvoro {

inline constexpr std::uint64_t kWorkInterval = 4096;

class ValidatedCall {
 public:
  ValidatedCall() noexcept;
  // A call that works on a pool of its own, made inside it (the support probe): it joins the
  // enclosing call for counting and stopping, but keeps its range enclosures to itself.
  struct OwnPool {};
  explicit ValidatedCall(OwnPool) noexcept;
  ~ValidatedCall();
  ValidatedCall(const ValidatedCall&) = delete;
  ValidatedCall& operator=(const ValidatedCall&) = delete;

  // The error that stopped the call (for any nesting level), if any.
  std::optional<ValidatedError> stop_error() const;

  // r, or the stop error when the call has been stopped (whatever r is).
  template <class T>
  std::expected<T, ValidatedError> finish(std::expected<T, ValidatedError> r) const {
    if (auto e = stop_error()) return std::unexpected(std::move(*e));
    return r;
  }

 private:
  bool own_pool_ = false;
  void* saved_ranges_ = nullptr;
  std::size_t saved_bytes_ = 0;
};

// Counts `units` of work; checks at every kWorkInterval units. False once the call is stopped
// (always true outside a call).
bool work_units(std::uint64_t units) noexcept;
// Whether the current call has been stopped.
bool work_stopped() noexcept;
// The stop as a ValidatedError (Stopped); only meaningful when work_stopped().
ValidatedError work_stop_error();

// A call that its caller hands to another thread began when the caller made it, not when the
// other thread opens it: a request made in between was made during the call. The caller reads
// the flag when the call is made and the thread that runs it passes what was read here before
// the call opens; the next outermost call on this thread then takes the flag as raised at its
// start only if it was raised then and still is.
void validated_call_began_with(bool flag_was_raised) noexcept;
// Whether the cancellation flag was already raised when the current outermost call began (outside
// a call: whether it is raised now).
bool validated_cancelled_at_start() noexcept;

// --- the range enclosures of one call ---------------------------------------------------------
//
// The range enclosure of an expression over a box at an order and a precision is a pure
// function of these, so within one call it is remembered: the minimum and the maximum search of
// one range meet the same boxes, and the searches of nested panels (a panel and its left half,
// say) meet each other's. The key is the pool, the expression, the order, the precision and the
// box (compared by the values of its ends). Outside a call nothing is remembered; a stopped
// result is never stored.

struct RangeSide {
  ExprId var;
  mpfr_srcptr lo;
  mpfr_srcptr hi;
};
using RangeResult = std::expected<Ball, ValidatedError>;

// The remembered result, or null.
const RangeResult* range_memo_find(const void* pool, ExprId expr, std::uint64_t order, std::uint32_t prec,
                                   std::span<const RangeSide> box);
void range_memo_store(const void* pool, ExprId expr, std::uint64_t order, std::uint32_t prec,
                      std::span<const RangeSide> box, const RangeResult& result);

}  // namespace talvoro
