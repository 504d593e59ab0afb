// The checkpoints of the printers (plain, Unicode, LaTeX, Graphviz).
//
// A printer's output can be exponentially larger than the pool it reads (a shared
// subexpression is written at each occurrence), so a printer run under the thread's budget
// polls cancellation, ticks the budget and counts the text it holds against the innermost
// frame's byte limit. The checks are spread out: a real check runs after every
// kNodesPerCheck nodes and after every kBytesPerCheck bytes of text produced, and before a
// single piece of text of at least kBytesPerCheck bytes is made (a long number), so a printer
// stops within a bounded amount of work and a small display never reaches a check at all.
//
// Without a budget the memory checks still hold: the address-space limit, and physical
// memory for the text a display would end up holding.
//
// An unenforced meter never checks: the plain display inside messages and the string
// variants of the printers keep their output whatever budget is in force (the plain display
// into a string only polls the wall clock and cancellation every 16 KiB of text, see
// kernel/display.hpp).
#pragma once

#include <cstdint>
#include <optional>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "budget/memory.hpp"

namespace talvoro {

class PrintMeter {
 public:
  static constexpr std::uint64_t kNodesPerCheck = 1024;
  static constexpr std::uint64_t kBytesPerCheck = 64 * 1024;

  explicit PrintMeter(bool enforced) noexcept : enforced_(enforced) {}

  // One node visited, `produced` bytes of text made since the last call, `held` bytes of text
  // held by the printer now. False once a check has failed (the error is kept).
  bool step(std::uint64_t produced, std::uint64_t held) {
    if (!enforced_) return true;
    ++nodes_;
    produced_ += produced;
    if (nodes_ < kNodesPerCheck && produced_ < kBytesPerCheck) return true;
    return check(held);
  }

  // To be called before making one piece of text of about `bytes` bytes while `held` bytes are
  // held: a long piece is checked with its size counted before it is made.
  bool before_piece(std::uint64_t bytes, std::uint64_t held) {
    if (!enforced_ || bytes < kBytesPerCheck) return true;
    return check(held + bytes);
  }

  // The check itself: cancellation, then a budget tick, then the held bytes against the
  // frame's byte limit and the address-space limit, then against physical memory. Finishing
  // a text of `held` bytes takes about four times that much: a growing buffer reallocates to
  // twice its size while the old one is still live, and the caller copies the finished text
  // once more. So a display that no budget bounds still ends before it takes all memory.
  bool check(std::uint64_t held) {
    nodes_ = 0;
    produced_ = 0;
    if (is_cancelled()) return fail(BudgetError::Cancelled{});
    if (auto tick = budget_tick(); !tick) return fail(BudgetError(tick.error()));
    if (auto mem = check_allocation_limits(held); !mem) return fail(mem.error());
    const std::uint64_t footprint = held > kMaxHeld ? ~std::uint64_t{0} : 4 * held;
    if (const std::optional<std::uint64_t> phys = probe_physical_memory(); phys && footprint > *phys) {
      return fail(BudgetError::ResultTooLarge{footprint, *phys});
    }
    return true;
  }

  const std::optional<BudgetError>& error() const noexcept { return error_; }

 private:
  bool fail(BudgetError e) {
    error_.emplace(e);
    return false;
  }

  static constexpr std::uint64_t kMaxHeld = ~std::uint64_t{0} / 4;

  bool enforced_;
  std::uint64_t nodes_ = 0;
  std::uint64_t produced_ = 0;
  std::optional<BudgetError> error_;
};

}  // namespace talvoro
