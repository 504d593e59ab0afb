// Work budgets: cooperative bounds on time, steps and exact-arithmetic memory.
//
// A caller pushes a Budget onto its thread's budget stack; engines call the checks below at
// their checkpoints. Only the innermost (last pushed) frame of the calling thread is ever
// consulted: pushing a frame suspends the outer one entirely (its step counter does not move,
// although its wall clock keeps running), and a frame bounds only the work of the thread that
// pushed it. The memory a frame measures is the growth of the process-wide tracked live bytes
// (GMP's live bytes plus the expression pools' own, budget/memory.hpp) since its push,
// allocations of other threads included.
//
// Nothing here interrupts a computation: every failure is a returned value, and an engine that
// never calls these checks is never stopped. The checks take no lock (apart from the one-time
// initialisation of the memory probes) and allocate nothing; a failing check leaves all state
// as it was, except the step counter that a failing tick incremented and the address-space
// sample.
//
// Cancellation (budget/cancel.hpp) is a separate, process-wide flag: budget_tick does not poll
// it; engines poll is_cancelled() at their checkpoints and stop with BudgetTimeError::Cancelled.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace talvoro {

// Four optional limits, each absent by default.
struct Budget {
  std::optional<std::chrono::nanoseconds> wall_limit;  // wall-clock time allowed from the push
  std::optional<std::uint64_t> max_steps;              // number of ticks allowed
  std::optional<std::uint64_t> seed;                   // carried for callers, only stored
  std::optional<std::uint64_t> max_bytes;              // tracked bytes that may become live after the push
};

// One entry of the per-thread budget stack.
struct BudgetFrame {
  std::optional<std::uint64_t> max_steps;
  std::optional<std::uint64_t> seed;
  std::optional<std::uint64_t> max_bytes;
  std::chrono::steady_clock::time_point start;  // taken at the push
  std::optional<std::chrono::nanoseconds> wall_limit;
  std::uint64_t steps_used = 0;
  std::uint64_t tracked_bytes_at_push = 0;
};

// A duration as a decimal number and a unit: "s" from one second up, else "ms" from one
// millisecond, else "µs" from one microsecond, else "ns"; the fraction has as many digits as
// it needs and is left out when zero: 2s, 1.5s, 250ms, 12.5µs, 800ns.
std::string format_duration(std::chrono::nanoseconds d);

// The time, step and cancellation stops (E-BUDGET-001 to E-BUDGET-003): what budget_tick and
// the cancellation checks produce and what other areas embed in their own errors.
class BudgetTimeError {
 public:
  struct WallClock {
    std::chrono::nanoseconds limit;
    std::chrono::nanoseconds elapsed;
    // Non-zero when the stop comes before the limit is reached: the time the next step was
    // estimated to take, which together with `elapsed` would pass the limit.
    std::chrono::nanoseconds estimated{0};
    friend bool operator==(const WallClock&, const WallClock&) = default;
  };
  struct Steps {
    std::uint64_t limit;
    std::uint64_t used;
    friend bool operator==(const Steps&, const Steps&) = default;
  };
  struct Cancelled {
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
  };
  using Variant = std::variant<WallClock, Steps, Cancelled>;

  BudgetTimeError(WallClock v) noexcept : v_(v) {}
  BudgetTimeError(Steps v) noexcept : v_(v) {}
  BudgetTimeError(Cancelled v) noexcept : v_(v) {}

  const Variant& value() const noexcept { return v_; }

  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;

  friend bool operator==(const BudgetTimeError&, const BudgetTimeError&) = default;

 private:
  Variant v_;
};

// Every budget failure (E-BUDGET-001 to E-BUDGET-006). Its first three variants are those of
// BudgetTimeError, which converts into a BudgetError without loss.
class BudgetError {
 public:
  using WallClock = BudgetTimeError::WallClock;
  using Steps = BudgetTimeError::Steps;
  using Cancelled = BudgetTimeError::Cancelled;
  // Exact-arithmetic memory held live since the push passed the frame's max_bytes.
  struct Memory {
    std::uint64_t limit;
    std::uint64_t held;
    friend bool operator==(const Memory&, const Memory&) = default;
  };
  // The process is about to come within `reserve` bytes of its address-space limit.
  struct AddressSpace {
    std::uint64_t limit;
    std::uint64_t mapped;
    std::uint64_t reserve;
    friend bool operator==(const AddressSpace&, const AddressSpace&) = default;
  };
  // A single result larger than physical memory (or than the largest integer computed here).
  struct ResultTooLarge {
    std::uint64_t requested;
    std::uint64_t cap;
    friend bool operator==(const ResultTooLarge&, const ResultTooLarge&) = default;
  };
  using Variant = std::variant<WallClock, Steps, Cancelled, Memory, AddressSpace, ResultTooLarge>;

  BudgetError(const BudgetTimeError& e) noexcept;
  BudgetError(WallClock v) noexcept : v_(v) {}
  BudgetError(Steps v) noexcept : v_(v) {}
  BudgetError(Cancelled v) noexcept : v_(v) {}
  BudgetError(Memory v) noexcept : v_(v) {}
  BudgetError(AddressSpace v) noexcept : v_(v) {}
  BudgetError(ResultTooLarge v) noexcept : v_(v) {}

  const Variant& value() const noexcept { return v_; }

  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;

  friend bool operator==(const BudgetError&, const BudgetError&) = default;

 private:
  Variant v_;
};

// A resource the operating system refused where the work has no error channel (the thread that
// carries a deep recursion on): it unwinds to the Python boundary, which reports the budget
// error it carries. Not a broken invariant: the process is intact and the call can be retried
// with more room.
class BudgetRefusal : public std::runtime_error {
 public:
  explicit BudgetRefusal(BudgetError error) : std::runtime_error(error.message()), error_(error) {}
  const BudgetError& error() const noexcept { return error_; }

 private:
  BudgetError error_;
};

// A strategy's refusal to decide, with its reason. A reason that begins with
// kBudgetDeclineMarker reports budget exhaustion, never an ordinary decline.
struct Decline {
  std::string reason;
  bool is_budget_stop() const noexcept;
};
inline constexpr std::string_view kBudgetDeclineMarker = "[[budget]]";

// The decline of a strategy stopped by its budget: "[[budget]][<code>] <message>".
Decline budget_note(const BudgetTimeError& e);

// --- The calling thread's budget stack ---------------------------------------------------

// Appends a frame (steps_used 0, the clock and the tracked live-byte count read now). A frame with
// max_bytes first makes sure that GMP accounting is installed.
void budget_push(const Budget& b, std::source_location where = std::source_location::current());
// Removes the innermost frame, if any; returns the number of frames left (0 on an empty stack).
std::size_t budget_pop(std::source_location where = std::source_location::current());
bool is_budget_active();
// The innermost frame's seed; absent without a frame or seed.
std::optional<std::uint64_t> budget_seed();
// Tracked bytes live now minus those at the innermost push, saturating at 0; 0 without a frame.
std::uint64_t budget_bytes_used();

// A helper thread that works for this one (a large-stack worker, say) continues this thread's
// innermost frame: it pushes a copy of it (same start, limits and steps used) and, when it is
// done, the waiting thread takes over the steps the helper used. The wall clock runs on from
// the original push, so the helper stops at the same moment this thread would.
std::optional<BudgetFrame> budget_frame_snapshot();
void budget_push_frame(const BudgetFrame& frame, std::source_location where = std::source_location::current());
// Raises the innermost frame's step count to `steps_used` when that is larger.
void budget_merge_steps(std::uint64_t steps_used);

// --- Checks --------------------------------------------------------------------------------

// One checkpoint step against the innermost frame: WallClock once its wall limit has elapsed
// (the step counter is then left alone), else Steps once the counter passes max_steps (it
// keeps counting, so every later tick fails too). Cheap enough for inner loops: no
// allocation, one clock read only when the frame has a wall limit.
// With or without a frame, a tick after a failed allocation took the allocation reserve (see
// budget/memory.hpp) that cannot map it again throws BudgetRefusal (AddressSpace): the work is
// at the process's address-space limit, and its next allocation could not fail safely.
std::expected<void, BudgetTimeError> budget_tick(std::source_location where = std::source_location::current());

// Whether the innermost frame's wall limit has elapsed, counting no step: for walks that poll
// the clock at every node of an expression, where a tick per node would make the size of the
// expression a number of steps. False without a frame or without a wall limit.
bool budget_wall_elapsed(std::source_location where = std::source_location::current());

// The same test without marking a checkpoint: for the teardown of stopped work (a destructor that
// chooses where its memory is freed), which stops nothing.
bool budget_wall_spent() noexcept;

// Memory when the innermost frame's max_bytes is exceeded; AddressSpace when the process
// comes within a reserve of its address-space limit (sampled on every 16th call per thread,
// the reserve covering four times the recent growth).
std::expected<void, BudgetError> check_memory();

// Only the first check of check_memory: Memory when the tracked bytes held since the innermost
// frame's push pass its max_bytes. Cheap (no system call): nothing is read without a frame
// that has max_bytes.
std::expected<void, BudgetError> check_frame_memory();

// To be called before allocating a result of about `bytes` bytes: ResultTooLarge beyond
// physical memory, then what check_allocation_limits refuses.
std::expected<void, BudgetError> check_allocation(std::uint64_t bytes);

// check_allocation without the physical-memory ceiling: Memory beyond the frame's max_bytes,
// AddressSpace when the allocation would come within the base reserve of the address-space
// limit.
std::expected<void, BudgetError> check_allocation_limits(std::uint64_t bytes);

// What check_allocation refuses for the peak of an exact multiplication whose result takes about
// `result_bytes`. Beside the result, FLINT's fast multiplication holds transform buffers of
// about six times the result and the root tables of its transform length (which it keeps for
// the thread's later products), nine times the result in all as measured; the peak is taken as
// ten times the result. FLINT packs a polynomial product into one integer product by Kronecker
// substitution, so a polynomial product counts like an integer product of its packed size
// (every coefficient padded to the bits of the largest product coefficient). A refusal reports
// that peak, plus `other_bytes` held beside the multiplication (its operands, the rest of the
// call's result).
std::expected<void, BudgetError> check_multiplication_peak(std::uint64_t result_bytes, std::uint64_t other_bytes = 0);

// To be called before GMP or FLINT form an exact product or power whose result takes about
// `result_bytes`: what check_multiplication_peak refuses. A product of a megabyte or more is
// also admitted on its time (admit_measured_call, within a spread of 1.25) at the rate of
// product_seconds.
std::expected<void, BudgetError> check_product_allocation(std::uint64_t result_bytes);

// Seconds of this thread for an exact product whose result takes `result_bytes`: the rate of
// GMP's product of two numbers of 2^20 bits timed on this machine (thread CPU time, the better of
// two runs, taken again when the last is a second old), grown past that size as n·log n.
double product_seconds(std::uint64_t result_bytes);

// check_allocation for `count` values of `bits` bits each (a count of 0 counts as 1); more
// than 2^31 bits for one value is ResultTooLarge against a 256 MiB cap.
std::expected<void, BudgetError> check_bits_allocation(std::uint64_t bits, std::uint64_t count);

// To be called before a list grows by `count` entries of `entry_bytes` bytes each, as one
// checkpoint: Cancelled when cancellation is requested, else a failing budget_tick, else
// Steps when `count` passes the step ceiling (the frame's max_steps, else 2^26), which thus
// doubles as a size ceiling for lists grown one index at a time; else what check_allocation
// refuses for the new entries.
std::expected<void, BudgetError> check_list_growth(std::uint64_t count, std::uint64_t entry_bytes,
                                                  std::source_location where = std::source_location::current());

// The memory of a loop each of whose steps leaves a result behind that grows from step to step
// (the coefficients of a recurrence, or the derivatives of a polynomial, that grow like
// factorials): the steps still to come are taken to leave at least as much as the last one did,
// and that projection is admitted by check_allocation whenever it has doubled and every 64th
// step, from 1 MiB on; the address space is sampled at every step (check_memory). An estimate
// from below: it refuses only what the steps ahead cannot fit even if they grow no further.
class GrowthWatch {
 public:
  // One step, after which `steps_left` steps remain; the last step left `last_step_bytes`.
  std::expected<void, BudgetError> step(std::uint64_t steps_left, std::uint64_t last_step_bytes);

 private:
  double admitted_ = 0;
  std::uint64_t steps_ = 0;
};

// Before one long call that no checkpoint reaches (a single FLINT or GMP operation), whose
// running time is estimated at `estimate`: a checkpoint first (Cancelled, or what budget_tick
// refuses), then WallClock when the time elapsed since the innermost frame's push plus the
// estimate would pass its wall limit, reporting that sum. Nothing is refused without a wall
// limit beyond the checkpoint.
std::expected<void, BudgetTimeError> check_wall_estimate(
    std::chrono::nanoseconds estimate, std::source_location where = std::source_location::current());

// Before work that its own checkpoints stop (a polled loop, a kernel in steps), estimated at
// `estimate`: a checkpoint first, then WallClock only where the estimate passes four times the
// wall time left. Such work needs no refusal to keep its bound (a checkpoint stops it once the
// limit has passed); refusing it at once saves the work only where the estimate leaves no doubt,
// and an estimate whose constants were measured on another machine is easily off by half that
// either way.
std::expected<void, BudgetTimeError> check_polled_estimate(
    std::chrono::nanoseconds estimate, std::source_location where = std::source_location::current());

// Before one call that no checkpoint reaches, whose time `estimate` was measured on this machine
// (a timed run of the same operation on a smaller instance, scaled by how it grows, or constants
// scaled by a timed run of its kind): a checkpoint first, then WallClock where the call cannot
// end near its limit: where the estimate passes four times the wall time left, or where twice
// the estimate (the spread of such estimates) would end past the bound every budgeted call keeps
// (2·L + 100 ms after the push, less 10 ms for the work after the call). Nothing polls inside
// such a call, so its whole time is risked once it starts: the bound, not the time left, is what
// it must fit. A call that ends past the limit inside the bound is stopped by the checkpoint
// after it.
std::expected<void, BudgetTimeError> admit_measured_call(
    std::chrono::nanoseconds estimate, std::source_location where = std::source_location::current());
// The same where the call is known to take at most `spread` times its estimate (the spread above
// is 2).
std::expected<void, BudgetTimeError> admit_measured_call(
    std::chrono::nanoseconds estimate, double spread, std::source_location where = std::source_location::current());

// --- Parked budget errors -------------------------------------------------------------------

// The thread's slot for engines whose own error type cannot carry a BudgetError: such an
// engine empties it when it starts and parks the failing check's error there; the binding
// takes it after the call, and a parked error takes precedence over the area's own error.
std::optional<BudgetError>& pending_budget_error_slot();
std::optional<BudgetError> take_pending_budget_error();
// One checkpoint of such an engine: polls cancellation, then ticks the budget; on a stop parks
// its error in the slot above and answers false, otherwise answers true.
bool checkpoint_or_park(std::source_location where = std::source_location::current());

// The thread's slot of the last allocation refused by a memory check where the refusing code
// has no channel for the BudgetError: the size checks of the polynomial types (a product, a
// power or a dense polynomial estimated beyond what check_allocation admits), which report the
// refusal as their own error (ConversionError::degree_too_large, an empty optional), and the
// memory checks of loops that stop without an error (the series engine's). An engine that
// reports such refusals as budget stops runs its work inside a RefusedAllocationScope and reads
// the slot where a step failed or left its input as it was. Refusals are kept only inside a
// scope, and the outermost scope drops what is left on exit, so nothing outlives the call that
// met it.
const std::optional<BudgetError>& refused_allocation();
std::optional<BudgetError> take_refused_allocation();
// Keeps `e` in the slot when a scope is open; does nothing otherwise.
void note_refused_allocation(const BudgetError& e);

// Scopes the slot above to one call's work: empties it on entry; on exit a refusal met inside
// stays for the enclosing scope (dropped when this is the outermost one), and otherwise the slot
// gets back what it held before.
class RefusedAllocationScope {
 public:
  RefusedAllocationScope();
  ~RefusedAllocationScope();
  RefusedAllocationScope(const RefusedAllocationScope&) = delete;
  RefusedAllocationScope& operator=(const RefusedAllocationScope&) = delete;

 private:
  std::optional<BudgetError> saved_;
};

// check_allocation that also keeps a refusal in the slot above.
bool allocation_fits(std::uint64_t bytes);
// check_product_allocation that also keeps a refusal in the slot above.
bool product_allocation_fits(std::uint64_t result_bytes);
// check_bits_allocation that also keeps a refusal in the slot above.
bool bits_allocation_fits(std::uint64_t bits, std::uint64_t count);

// The thread's slot written by grow_zero_coefficients (poly/poly_alloc.hpp), taken by the
// Risch logarithmic case.
std::optional<BudgetError>& risch_budget_error_slot();
std::optional<BudgetError> take_risch_budget_error();

}  // namespace talvoro
