// What the numeric evaluators share: the id hash of their memos, the binding and memo maps,
// the three-valued truth of predicates, and the checkpoint counter of their walks.
#pragma once

#include <cstdint>
#include <optional>

#include <absl/container/flat_hash_map.h>

#include "budget/budget.hpp"
#include "budget/poll.hpp"
#include "kernel/expr.hpp"

namespace talvoro {

// The id hash of the evaluators' memos: the id widened to 64 bits times 0x9e3779b97f4a7c15
// (wrapping), folded as p ^ (p >> 32).
struct IdHash {
  std::size_t operator()(ExprId id) const noexcept {
    const std::uint64_t p = static_cast<std::uint64_t>(id) * 0x9e3779b97f4a7c15ull;
    return static_cast<std::size_t>(p ^ (p >> 32));
  }
};

template <class V>
using IdMap = absl::flat_hash_map<ExprId, V, IdHash>;

// Symbol values of the f64 evaluators; only Symbol nodes consult them.
using F64Bindings = absl::flat_hash_map<ExprId, double>;
// The values computed for nodes, valid only with the bindings they were computed under.
using F64Memo = IdMap<double>;

// The truth of a predicate: false 0, true 1, undecided 2.
enum class Truth : std::uint8_t { False = 0, True = 1, Undecided = 2 };

inline constexpr double kPi = 3.141592653589793;

namespace detail {

// Counts the nodes a walk enters; every 1024th polls cancellation and ticks the thread's
// budget once, so a walk over n nodes costs n / 1024 budget steps. Each node is also a unit of
// the thread's work meter (budget/poll.hpp), so that a loop of walks too short to reach their
// 1024th node is polled all the same. Inside a BudgetStopScope a wall-clock or cancellation stop,
// found by either, throws BudgetStop: an evaluator's "no value" must not be mistaken by its
// caller for a stop, and a caller's loop of evaluations must not run on past one. A stop of the
// step limit (the frame may be an allowance of the caller's own, whose end is an ordinary
// failure), and outside a scope every stop, is kept and returned in place of the result; every
// later check fails with it.
class WalkCheckpoint {
 public:
  explicit WalkCheckpoint(std::source_location where = std::source_location::current()) noexcept : meter_(where) {}

  bool step() {
    if (stop_) return false;
    meter_.step();
    if ((++count_ & 1023u) != 0) return true;
    return check();
  }
  // A check now, whatever the count (a walk's start or a batch's chunk boundary).
  bool check();
  const std::optional<BudgetTimeError>& stop() const noexcept { return stop_; }
  BudgetTimeError take_stop() { return *stop_; }

 private:
  WorkMeter meter_;
  std::uint32_t count_ = 0;
  std::optional<BudgetTimeError> stop_;
};

}  // namespace detail

}  // namespace talvoro
