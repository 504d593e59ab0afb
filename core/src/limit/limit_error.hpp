// What every limit computation shares: the representation of the points at infinity and of a
// direction, the error type LimitError, and the sign blocker.
//
// Points. A finite point is any expression. +∞ is the Symbol "∞" of domain Positive
// (pos_infinity); −∞ is a product of exactly two factors, the Integer −1 and +∞, in either
// order. Limit values use the same forms.
//
// Direction. One byte between core operations: 0 two-sided, 1 from above (Plus), 2 from below
// (Minus).
//
// The blocker. When a limit computation gives up because the sign of a coefficient is unknown,
// the parameter whose sign decides it (or the coefficient itself, when no parameter's sign
// would) is recorded on the thread, so that the caller can name the missing assumption
// (E-LIMIT-006). The first record of a computation wins; the slot is emptied when the next
// outermost computation starts and kept after it ends for the caller to read. A computation
// that ends by proving that its limit does not exist empties it: no sign decides that.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "budget/budget.hpp"
#include "diff/diff.hpp"
#include "kernel/expr.hpp"
#include "series/series_error.hpp"

namespace talvoro {

class ExprPool;

class LimitError {
 public:
  struct Series {
    SeriesError error;
    friend bool operator==(const Series&, const Series&) = default;
  };
  struct Diff {
    DiffError error;
    friend bool operator==(const Diff&, const Diff&) = default;
  };
  // `reason`, when not empty, says why the sides differ where the point is no pole (a jump of
  // floor, one-sided limits that are different numbers); the message appends it.
  struct TwoSidedPole {
    std::string reason;
    friend bool operator==(const TwoSidedPole&, const TwoSidedPole&) = default;
  };
  // The nesting limit, the work ceiling, the budget or cancellation stopped the computation
  // (a budget stop is parked beside it, see the run state below).
  struct RefinementDepth {
    friend bool operator==(const RefinementDepth&, const RefinementDepth&) = default;
  };
  // `reason`, when not empty, says what could not be decided (the side from which an argument
  // reaches a branch cut, a sign, a coefficient that may be 0 in disguise), or why the limit
  // does not exist; the message names it. `no_limit` is set when the reason proves that the
  // limit asked for does not exist (then no sign of a parameter decides anything).
  struct NotComputable {
    std::string reason;
    bool no_limit = false;
    friend bool operator==(const NotComputable&, const NotComputable&) = default;
  };
  using Variant = std::variant<Series, Diff, TwoSidedPole, RefinementDepth, NotComputable>;

  LimitError(Series v) : v_(std::move(v)) {}
  LimitError(Diff v) : v_(std::move(v)) {}
  LimitError(TwoSidedPole v) : v_(std::move(v)) {}
  LimitError(RefinementDepth v) : v_(v) {}
  LimitError(NotComputable v) : v_(std::move(v)) {}

  static LimitError series(SeriesError e) { return LimitError(Series{std::move(e)}); }
  static LimitError diff(DiffError e) { return LimitError(Diff{std::move(e)}); }
  static LimitError two_sided_pole() { return LimitError(TwoSidedPole{}); }
  static LimitError refinement_depth() { return LimitError(RefinementDepth{}); }
  static LimitError not_computable() { return LimitError(NotComputable{}); }
  static LimitError not_computable(std::string reason) { return LimitError(NotComputable{std::move(reason)}); }
  static LimitError two_sided_pole(std::string reason) { return LimitError(TwoSidedPole{std::move(reason)}); }
  // The reason carried by TwoSidedPole or NotComputable (empty for the other kinds).
  const std::string& reason() const noexcept;

  const Variant& value() const noexcept { return v_; }
  template <class T>
  bool is() const noexcept {
    return std::holds_alternative<T>(v_);
  }

  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;

  friend bool operator==(const LimitError&, const LimitError&) = default;

 private:
  Variant v_;
};

// The parameter whose unknown sign decided a limit, and the expression whose sign it was, in
// the kernel's plain display. Reported as E-LIMIT-006.
struct LimitBlocker {
  std::string param;
  std::string decider;

  std::string message() const;
  std::string_view code() const noexcept { return "E-LIMIT-006"; }
  std::optional<std::string_view> remediation() const noexcept;

  friend bool operator==(const LimitBlocker&, const LimitBlocker&) = default;
};

// Empties the calling thread's blocker slot.
void clear_limit_blocker();
// Records the blocker for `decider` unless one is recorded already, the decider holds the
// imaginary unit (it is not real, so no sign decides anything) or it names no parameter. The
// parameter named is the first (in the order of first_free_parameter) whose sign bears on the
// decider's: a factor of it to an odd power, or one whose stated sign (> 0 or < 0) decides it.
// When there is none (every parameter has a known sign, as in τ − 1 with τ positive, or no sign
// of one would decide, as in cos(x) − 1/2), the decider itself is the quantity whose sign is
// unknown and stands in the record's `param`.
void note_limit_blocker(const ExprPool& pool, ExprId decider, ExprId var);
// A copy of the recorded blocker; the slot keeps it.
std::optional<LimitBlocker> limit_blocker_snapshot();
// Records `b` unless a blocker is recorded already: a refusal remembered from earlier in the
// computation brings back the blocker it noted when it was first found.
void restore_limit_blocker(const LimitBlocker& b);

// The name of the first symbol met in a depth-first, left-to-right walk of e through Add and
// Mul (stored order), Pow (base, then exponent) and Func (arguments) that is neither `var` nor
// "∞" nor a symbol of known sign (one of domain Positive, π, the imaginary unit); other node
// kinds are not entered.
std::optional<std::string> first_free_parameter(const ExprPool& pool, ExprId e, ExprId var);

// The forms of the infinities: the Symbol "∞"; the product of exactly the Integer −1 and it.
bool is_limit_pos_infinity(const ExprPool& pool, ExprId e);
bool is_limit_neg_infinity(const ExprPool& pool, ExprId e);
// +∞, or −∞ (mul of −1 and +∞, unsimplified) for a negative sign.
ExprId signed_infinity(const ExprPool& pool, int sign);

// ---------------------------------------------------------------- the run state
//
// A limit computation is one outermost call of the limit engine with every limit call nested
// in it. The outermost call opens an interning tally (ExprPool::InternTally), which counts the
// distinct nodes the computation interns, new or already in the pool, and their bytes: its run
// start is the tally's count when it began (empty while no computation runs on the thread), and
// every routine that checks the work ceiling gives up once the count has grown by more than
// kLimitGrowthCap since then. (The pool's own node count would grow only by the nodes no
// earlier work left in it, and the same question would be refused or answered depending on what
// ran before.) A budget or cancellation stop met by
// a limit routine is parked in the thread's limit budget slot (not the general parked slot of
// budget/budget.hpp) and reported as LimitError::RefinementDepth; the bindings raise the parked
// error instead. The parked error and the blocker survive the end of the computation until the
// next outermost call empties them. While a computation runs, the thread's series node ceiling
// (series/series.hpp) is its start plus kLimitGrowthCap.

inline constexpr std::uint64_t kLimitGrowthCap = 100000;
// The same ceiling in the bytes of the nodes counted: one node may hold any number of operands
// (an unsimplified derivative is a sum of thousands of equal terms), so 100000 nodes alone do
// not bound the memory of the work. While a computation runs, the thread's series byte ceiling
// is the tally's bytes at its start plus this.
inline constexpr std::uint64_t kLimitGrowthBytes = std::uint64_t{128} << 20;

// The work_nodes count (kernel/pool.hpp) at the start of the running computation, or empty.
std::optional<std::uint64_t>& active_limit_slot() noexcept;
// The work_bytes count at the start of the running computation (set with active_limit_slot).
std::uint64_t& limit_start_bytes() noexcept;
// The budget error parked by the limit machinery on this thread.
std::optional<BudgetError>& limit_pending_budget_error() noexcept;

// True while a computation runs and its work has grown by more than kLimitGrowthCap nodes or
// kLimitGrowthBytes bytes since its start (a count below the start counts as no growth), or the
// tracked bytes held since the
// budget's push pass its max_bytes (the memory error is then parked).
bool limit_growth_exceeded(const ExprPool& pool) noexcept;

// The checks of a limit routine, in order: the cancellation flag (parks Cancelled), a budget
// tick (parks its error), the work ceiling (parks nothing). Each failure is
// LimitError::RefinementDepth; nothing when all pass.
std::optional<LimitError> limit_checkpoint(const ExprPool& pool);

}  // namespace talvoro
