/*
 * Exposes the core's thread budgets, cancellation flag, memory counters and ambient assumption
 * frames to Python as thin wrappers. Each wrapper reads its arguments through a compile-time
 * signature, calls the core and returns a PyRef, which is empty when a Python exception has been
 * raised. Pushes from Python are recorded per thread next to the core stacks, so that a pop can
 * refuse frames Python did not push and thread exit can unwind what is left open. The
 * context-frame count is atomic and shared by all threads. The function objects at the end pair
 * the signatures with the wrappers, and the two add_ functions attach optional diagnostics to the
 * module.
 */
#include "budget_functions.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <vector>

#include "assumptions.hpp"
#include "bind/error.hpp"
#include "bind/gil.hpp"
#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "budget/memory.hpp"
#include "budget/trace.hpp"
#include "context_frames.hpp"
#include "handles.hpp"

namespace talvoro::py {

namespace {

// The signature object itself is the template argument, so each wrapper gets an argument type of
// its own. A reference used this way must name an object with static storage duration, which the
// namespace-scope constexpr signatures have.
template <const bind::Signature& S>
using Args = bind::Args<S>;
using bind::Borrowed;
using bind::PyRef;

// The budget frames this thread pushed from Python. Each open frame is one guard; discarding
// a guard pops one frame of the core stack, also when the thread ends with frames open.
struct BudgetGuards {
  // Equals the number of core frames that Python pushed on this thread and has not popped. Frames
  // that C++ code pushes directly are not counted here, so they are left to whoever pushed them.
  std::size_t open = 0;
  BudgetGuards() = default;
  // A copy would carry the same count, and both destructors would then pop the same frames.
  BudgetGuards(const BudgetGuards&) = delete;
  BudgetGuards& operator=(const BudgetGuards&) = delete;
  ~BudgetGuards() {
    for (; open > 0; --open) budget_pop();
  }
};

// Gives the calling thread's own guard object, built on that thread's first call; one thread can
// therefore neither see nor pop another thread's frames.
BudgetGuards& budget_guards() {
  // Thread-local objects are destroyed in the reverse order of their construction: touching
  // the core stack first makes it outlive the guards that pop it at thread exit.
  (void)is_budget_active();
  thread_local BudgetGuards guards;
  return guards;
}

// The ExprPool objects of the assumption frames this thread pushed from Python, innermost
// last. The core frame refers to its pool without owning it; the reference here keeps the pool
// alive until the frame is popped. A thread that ends with frames open pops them and drops the
// references (released at the next entry into the module, the thread no longer holding the
// interpreter lock).
struct AssumptionPools {
  // One entry for each assumption frame pushed from Python, so the size doubles as the count of
  // open scopes. Two scopes over the same pool make two entries, and the pool stays referenced
  // until both are gone.
  std::vector<bind::AnyThreadRef> pools;
  AssumptionPools() = default;
  AssumptionPools(const AssumptionPools&) = delete;
  AssumptionPools& operator=(const AssumptionPools&) = delete;
  ~AssumptionPools() {
    while (!pools.empty()) {
      // The frame goes before its reference: the core frame points to the pool without owning it,
      // so dropping the reference first could leave the frame pointing to a destroyed pool.
      pop_ambient_assumptions();
      pools.pop_back();
    }
  }
};

AssumptionPools& assumption_pools() {
  (void)ambient_frames();  // the core stack first, so that it outlives this list (as above)
  thread_local AssumptionPools pools;
  return pools;
}

// The longest wall limit a budget takes: 100 years of 365 days.
constexpr double kMaxWallSeconds = 3'153'600'000.0;

// `seconds` (finite, 0 <= seconds <= kMaxWallSeconds) as whole nanoseconds, rounded to
// nearest with ties to even. The double is m * 2^e exactly for an integer m < 2^53, so
// m * 10^9 fits in 128 bits and one correctly rounded shift gives the exact answer, where
// seconds * 1e9 in floating point would round twice.
std::chrono::nanoseconds seconds_to_nanoseconds(double seconds) {
  int exponent = 0;
  const double fraction = std::frexp(seconds, &exponent);  // seconds = fraction * 2^exponent
  // frexp returns a fraction in [0.5, 1), or 0 for 0, so scaling by 2^53 gives an integer without
  // losing a bit. For 1.5 seconds the fraction is 0.75 and the exponent 1, hence mantissa 0.75 *
  // 2^53 and shift -52; multiplying by 10^9 and shifting right by 52 gives 1,500,000,000.
  const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
  const int shift = exponent - 53;
  unsigned __int128 n = static_cast<unsigned __int128>(mantissa) * 1'000'000'000u;
  if (shift >= 0) {
    // Left of the binary point nothing is lost, so this case needs no rounding.
    n <<= shift;  // seconds <= kMaxWallSeconds keeps the result below 2^62
  } else if (shift <= -128) {
    // Shifting a 128-bit value by 128 or more is undefined, so this case is split off. Here n is
    // below 2^83 and would be divided by at least 2^128, so the nearest whole nanosecond is 0.
    n = 0;
  } else {
    // From here s lies in 1..127, which keeps both shifts below, by s and by s - 1, within the
    // range the type allows.
    const int s = -shift;
    const unsigned __int128 mask = (static_cast<unsigned __int128>(1) << s) - 1;
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (s - 1);
    // The bits about to be shifted out are kept, because they decide the rounding after n has been
    // truncated.
    const unsigned __int128 rest = n & mask;
    n >>= s;
    // For 2^-10 seconds the exact value is 976562.5 ns: the rest equals half and 976562 is even,
    // so it stays. For 3 * 2^-10 seconds it is 2929687.5 ns: 2929687 is odd, so the result becomes
    // 2929688.
    if (rest > half || (rest == half && (n & 1) != 0)) ++n;
  }
  return std::chrono::nanoseconds(static_cast<std::int64_t>(n));
}

// The text up to the "--" line follows CPython's convention for a signature inside a docstring,
// which inspect.signature() reads and help() shows. Keep its parameter names in step with the
// names py_push_budget passes to args.get.
constexpr bind::Signature kPushBudgetSig{
    .name = "push_budget",
    .doc = "push_budget(wall_ms=None, max_steps=None, seed=None, max_bytes=None)\n--\n\n"
           "Pushes a work budget onto the calling thread's budget stack; pair every call with pop_budget(). "
           "Only the innermost budget of a thread bounds the work of that thread. wall_ms limits wall-clock "
           "time in milliseconds (a finite, non-negative number), max_steps the number of checkpoint steps, "
           "max_bytes the exact-arithmetic (GMP) bytes that may become live after the push; seed is carried "
           "for operations that draw random choices. Omitted limits do not apply."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> tv.push_budget(wall_ms=10000)\n"
           ">>> tv.is_budget_active()\n"
           "True\n"
           ">>> tv.integrate(x ** 2, x).value\n"
           "(x^3 * 1/3)\n"
           ">>> tv.pop_budget()"};
// Reads and validates everything before it touches the thread's stack, so a call that fails on its
// arguments leaves the budgets as they were.
PyRef py_push_budget(Borrowed, const Args<kPushBudgetSig>& args) {
  // Empty optionals stand for "no limit". That keeps an explicit 0 distinct from an omitted
  // argument: wall_ms=0 sets a limit of zero nanoseconds, while None leaves wall_limit unset.
  std::optional<double> wall_ms;
  std::optional<std::uint64_t> max_steps;
  std::optional<std::uint64_t> seed;
  std::optional<std::uint64_t> max_bytes;
  if (!args.get<"wall_ms">(wall_ms) || !args.get<"max_steps">(max_steps) || !args.get<"seed">(seed) ||
      !args.get<"max_bytes">(max_bytes))
    return {};
  // NaN needs the isfinite test, since NaN < 0.0 is false. Past this line the value meets the
  // precondition of seconds_to_nanoseconds, where converting NaN or infinity to an integer would
  // be undefined.
  if (wall_ms && (!std::isfinite(*wall_ms) || *wall_ms < 0.0))
    return bind::raise_value_error("wall_ms must be a finite, non-negative number of milliseconds");
  Budget budget;
  // The clamp is applied in seconds, before the conversion, so that huge finite inputs cannot
  // overflow the nanosecond count. For example 10000 ms becomes 10.0 s and then 10,000,000,000 ns.
  if (wall_ms) budget.wall_limit = seconds_to_nanoseconds(std::min(*wall_ms / 1000.0, kMaxWallSeconds));
  budget.max_steps = max_steps;
  budget.seed = seed;
  budget.max_bytes = max_bytes;
  // The guard object is fetched before the push, so a frame is never on the core stack without an
  // owner that will pop it at thread exit.
  BudgetGuards& guards = budget_guards();
  budget_push(budget);
  // Counted only once the push has returned: if budget_push threw, a count raised earlier would
  // later pop a frame that was never pushed.
  ++guards.open;
  return PyRef::none();
}

constexpr bind::Signature kPopBudgetSig{
    .name = "pop_budget",
    .doc = "pop_budget()\n--\n\n"
           "Pops the innermost budget that push_budget() pushed on the calling thread. Raises RuntimeError "
           "when this thread has no budget pushed from Python."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> tv.push_budget(max_steps=1000000)\n"
           ">>> tv.pop_budget()\n"
           ">>> tv.is_budget_active()\n"
           "False"};
PyRef py_pop_budget(Borrowed, const Args<kPopBudgetSig>&) {
  BudgetGuards& guards = budget_guards();
  // The test looks at Python's own count and not at the core stack, so a budget that C++ code has
  // in force is not popped from here.
  if (guards.open == 0)
    return bind::raise_error(PyExc_RuntimeError, "pop_budget() called with no active budget on this thread");
  // Count and core stack shrink together; if the count stayed up, the guard's destructor would pop
  // one frame too many.
  --guards.open;
  budget_pop();
  return PyRef::none();
}

constexpr bind::Signature kIsBudgetActiveSig{
    .name = "is_budget_active",
    .doc = "is_budget_active()\n--\n\nWhether the calling thread has a budget in force."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> tv.is_budget_active()\n"
           "False"};
// Asks the core stack and not the guard count, so a budget that was not pushed through
// push_budget() is reported too.
PyRef py_is_budget_active(Borrowed, const Args<kIsBudgetActiveSig>&) { return bind::new_bool(is_budget_active()); }

constexpr bind::Signature kBudgetSeedSig{
    .name = "budget_seed",
    .doc = "budget_seed()\n--\n\nThe seed of the calling thread's innermost budget, or None when there is no budget "
           "or it was pushed without a seed."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> tv.push_budget(seed=42)\n"
           ">>> tv.budget_seed()\n"
           "42\n"
           ">>> tv.pop_budget()"};
PyRef py_budget_seed(Borrowed, const Args<kBudgetSeedSig>&) {
  const std::optional<std::uint64_t> seed = budget_seed();
  // The test is on the presence of a seed, not on its value, so a seed of 0 comes back as 0 and
  // not as None.
  return seed ? bind::new_uint(*seed) : PyRef::none();
}

constexpr bind::Signature kBudgetBytesUsedSig{
    .name = "budget_bytes_used",
    .doc = "budget_bytes_used()\n--\n\n"
           "The GMP bytes that have become live since the calling thread's innermost budget was pushed, the "
           "quantity that its max_bytes is measured against (allocations of every thread count); 0 without a "
           "budget. Meant for inspection: it promises nothing about later allocations."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> tv.budget_bytes_used()\n"
           "0"};
PyRef py_budget_bytes_used(Borrowed, const Args<kBudgetBytesUsedSig>&) { return bind::new_uint(budget_bytes_used()); }

constexpr bind::Signature kGmpLiveBytesSig{
    .name = "gmp_live_bytes",
    .doc = "gmp_live_bytes()\n--\n\n"
           "The bytes that GMP (and FLINT through it) holds allocated in the whole process; 0 when memory "
           "accounting is not installed."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> tv.gmp_live_bytes() >= 0\n"
           "True"};
PyRef py_gmp_live_bytes(Borrowed, const Args<kGmpLiveBytesSig>&) { return bind::new_uint(gmp_live_bytes()); }

constexpr bind::Signature kRequestCancelSig{
    .name = "request_cancel",
    .doc = "request_cancel()\n--\n\n"
           "Requests cancellation of the cooperative operations running in the process, on every thread: each "
           "stops at its next checkpoint with BudgetExceededError (E-BUDGET-003). The request stays in force "
           "until clear_cancel(). May be called from any thread, also while another runs a long operation."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> tv.request_cancel()\n"
           ">>> tv.is_cancelled()\n"
           "True\n"
           ">>> tv.clear_cancel()"};
// The result of the core call is dropped on purpose: Python gets None in every case and reads the
// state with is_cancelled().
PyRef py_request_cancel(Borrowed, const Args<kRequestCancelSig>&) {
  (void)request_cancel();
  return PyRef::none();
}

constexpr bind::Signature kClearCancelSig{
    .name = "clear_cancel",
    .doc = "clear_cancel()\n--\n\nWithdraws a cancellation request, so that operations run to completion again."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> tv.request_cancel()\n"
           ">>> tv.clear_cancel()\n"
           ">>> tv.is_cancelled()\n"
           "False"};
PyRef py_clear_cancel(Borrowed, const Args<kClearCancelSig>&) {
  (void)clear_cancel();
  return PyRef::none();
}

constexpr bind::Signature kIsCancelledSig{
    .name = "is_cancelled",
    .doc = "is_cancelled()\n--\n\nWhether cancellation was requested and not cleared since."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> tv.is_cancelled()\n"
           "False"};
PyRef py_is_cancelled(Borrowed, const Args<kIsCancelledSig>&) { return bind::new_bool(is_cancelled()); }

constexpr bind::Signature kPushAssumptionsSig{
    .name = "push_assumptions",
    .doc = "push_assumptions(assumptions)\n--\n\n"
           "Makes the predicates and facts of an Assumptions object visible to the core engines on the calling "
           "thread until the matching pop_assumptions(). The context is copied as it is now; the object's pool "
           "is kept alive until the pop. The engines that decide signs read them: limit, definite integrals, sums "
           "and solve. simplify does not: it knows only the domains of the symbols; Assumptions.simplify "
           "simplifies under the facts of the object itself (abs(x) becomes x when x > 0 was refined)."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> k = pool.symbol(\"k\")\n"
           ">>> a = tv.Assumptions(pool)\n"
           ">>> a.refine(pool.gt(k, pool.integer(0)))\n"
           ">>> tv.push_assumptions(a)\n"
           ">>> tv.limit(x ** k, x, pool.pos_infinity()).value\n"
           "∞\n"
           ">>> tv.pop_assumptions()"};
// Opens one core frame and one entry in the thread's pool list, in that order; py_pop_assumptions
// and the list's destructor rely on the two staying equal in number.
PyRef py_push_assumptions(Borrowed, const Args<kPushAssumptionsSig>& args) {
  AssumptionsState* assumptions = nullptr;
  if (!args.get<"assumptions">(assumptions)) return {};
  AssumptionPools& pools = assumption_pools();
  // Growing the vector is the step that can run out of memory. Done after the push, a failure
  // would leave a core frame with no entry to keep its pool alive or to pop it.
  pools.pools.reserve(pools.pools.size() + 1);  // no failure after the core push
  push_ambient_assumptions(assumptions->context, core_pool(assumptions->pool));
  // Takes the reference that outlives this call: the caller may drop the Assumptions object and
  // the pool right after pushing, while the core frame still points to the pool.
  pools.pools.emplace_back(assumptions->pool);
  return PyRef::none();
}

constexpr bind::Signature kPopAssumptionsSig{
    .name = "pop_assumptions",
    .doc = "pop_assumptions()\n--\n\n"
           "Ends the innermost assumption scope that push_assumptions() opened on the calling thread. Raises "
           "RuntimeError when this thread has none open."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> a = tv.Assumptions(pool)\n"
           ">>> tv.push_assumptions(a)\n"
           ">>> tv.pop_assumptions()"};
PyRef py_pop_assumptions(Borrowed, const Args<kPopAssumptionsSig>&) {
  AssumptionPools& pools = assumption_pools();
  // Also what keeps back() and pop_back() below from running on an empty vector, which would be
  // undefined.
  if (pools.pools.empty())
    return bind::raise_error(PyExc_RuntimeError,
                             "pop_assumptions() called with no active assumption scope on this thread");
  // Moving the reference into a local lets the list shrink without releasing the pool; the local
  // is destroyed when the function returns, by which time the core frame is gone.
  bind::AnyThreadRef pool = std::move(pools.pools.back());
  pools.pools.pop_back();
  pop_ambient_assumptions();
  return PyRef::none();  // the pool reference goes last, after its frame
}

constexpr bind::Signature kNoteContextPushSig{
    .name = "_note_context_push",
    .doc = "_note_context_push()\n--\n\n"
           "Counts one more open talvoro.context frame (called by the context manager when a block starts)."};
PyRef py_note_context_push(Borrowed, const Args<kNoteContextPushSig>&) {
  // An atomic increment, because blocks on several threads may start at the same time and all
  // count into the same variable.
  ACTIVE_CONTEXT_FRAMES.fetch_add(1);
  return PyRef::none();
}

constexpr bind::Signature kNoteContextPopSig{
    .name = "_note_context_pop",
    .doc = "_note_context_pop()\n--\n\n"
           "Counts one talvoro.context frame less (called when a block ends). The count saturates at zero, so "
           "that an unbalanced pop cannot leave it permanently non-zero."};
PyRef py_note_context_pop(Borrowed, const Args<kNoteContextPopSig>&) {
  std::uint64_t open = ACTIVE_CONTEXT_FRAMES.load();
  // A plain decrement at 0 would wrap to 2^64 - 1. When the exchange fails it reloads open, and
  // the loop tests the fresh value again: if two threads pop at count 1, one stores 0 and the
  // other then reads 0 and stops. The weak form may also fail spuriously, which only costs another
  // round.
  while (open > 0 && !ACTIVE_CONTEXT_FRAMES.compare_exchange_weak(open, open - 1)) {
  }
  return PyRef::none();
}

constexpr bind::Signature kCheckpointStretchSig{
    .name = "_checkpoint_stretch",
    .doc = "_checkpoint_stretch()\n--\n\n"
           "The longest stretches of thread CPU time between two checkpoints of budgeted work since the last call: "
           "a pair (between checkpoints that see the wall clock, between those that see cancellation), each "
           "(seconds, site before, site after) or None; forgets them. Present only when the environment variable "
           "TALVORO_CHECKPOINT_STRETCH was set at import (a measurement for the benchmarks, not part of the API)."};
PyRef py_checkpoint_stretch(Borrowed, const Args<kCheckpointStretchSig>&) {
  const CheckpointStretches s = take_longest_checkpoint_stretches();
  // Distinguishes two outcomes: None for a kind of stretch that was not recorded, and an empty
  // PyRef when building the tuple failed. Nanoseconds become seconds, so 2,500,000 is reported as
  // about 0.0025.
  auto one = [](const std::optional<CheckpointStretch>& c) -> PyRef {
    if (!c) return PyRef::none();
    return PyRef::steal(
        Py_BuildValue("(dss)", static_cast<double>(c->thread_ns) * 1e-9, c->from.c_str(), c->to.c_str()));
  };
  PyRef wall = one(s.wall);
  PyRef cancel = one(s.cancel);
  // Catches a failed Py_BuildValue before PyTuple_Pack, which must not be given null pointers.
  if (!wall || !cancel) return {};
  // PyTuple_Pack takes references of its own, so wall and cancel still release theirs; steal
  // adopts the new tuple.
  return PyRef::steal(PyTuple_Pack(2, wall.get(), cancel.get()));
}

#ifdef TALVORO_DEBUG_CHECKS
constexpr bind::Signature kArmAllocationFaultsSig{
    .name = "_arm_allocation_faults",
    .doc = "_arm_allocation_faults(nth, every_after=False, thread=0)\n--\n\n"
           "Makes the nth allocation through GMP's and FLINT's memory functions and the pools fail (counted from "
           "1), and with every_after=True every one after it too, as under an exhausted address space; thread is "
           "the threading.get_ident() of the thread whose allocations count, 0 for every thread. Present only "
           "in builds with debug checks (a tool of the tests, not part of the API)."};
PyRef py_arm_allocation_faults(Borrowed, const Args<kArmAllocationFaultsSig>& args) {
  detail::AllocationFaultPlan plan;
  if (!args.get<"nth">(plan.nth) || !args.get<"every_after">(plan.every_after) || !args.get<"thread">(plan.thread))
    return {};
  // Rejected before arming, so a bad call does not start the injection.
  if (plan.nth == 0) return bind::raise_value_error("nth counts allocations from 1");
  detail::arm_allocation_faults(plan);
  return PyRef::none();
}

constexpr bind::Signature kDisarmAllocationFaultsSig{
    .name = "_disarm_allocation_faults",
    .doc = "_disarm_allocation_faults()\n--\n\n"
           "Ends what _arm_allocation_faults started; returns (allocations counted, allocations failed)."};
PyRef py_disarm_allocation_faults(Borrowed, const Args<kDisarmAllocationFaultsSig>&) {
  // Disarming comes first, so the injection has ended even if building the result below fails; in
  // that case the counts are lost.
  const detail::AllocationFaultCounts counts = detail::disarm_allocation_faults();
  PyRef counted = bind::new_uint(counts.counted);
  PyRef failed = bind::new_uint(counts.failed);
  if (!counted || !failed) return {};
  return PyRef::steal(PyTuple_Pack(2, counted.get(), failed.get()));
}
#endif

}  // namespace

// These definitions stand outside the unnamed namespace because the header declares them extern
// for the module setup. Each must pair a signature with the wrapper written for it.
bind::Function py_push_assumptions_def = bind::make_function<kPushAssumptionsSig, py_push_assumptions>();
bind::Function py_pop_assumptions_def = bind::make_function<kPopAssumptionsSig, py_pop_assumptions>();
bind::Function py_push_budget_def = bind::make_function<kPushBudgetSig, py_push_budget>();
bind::Function py_pop_budget_def = bind::make_function<kPopBudgetSig, py_pop_budget>();
bind::Function py_is_budget_active_def = bind::make_function<kIsBudgetActiveSig, py_is_budget_active>();
bind::Function py_budget_seed_def = bind::make_function<kBudgetSeedSig, py_budget_seed>();
bind::Function py_budget_bytes_used_def = bind::make_function<kBudgetBytesUsedSig, py_budget_bytes_used>();
bind::Function py_gmp_live_bytes_def = bind::make_function<kGmpLiveBytesSig, py_gmp_live_bytes>();
bind::Function py_request_cancel_def = bind::make_function<kRequestCancelSig, py_request_cancel>();
bind::Function py_clear_cancel_def = bind::make_function<kClearCancelSig, py_clear_cancel>();
bind::Function py_is_cancelled_def = bind::make_function<kIsCancelledSig, py_is_cancelled>();
bind::Function py_note_context_push_def = bind::make_function<kNoteContextPushSig, py_note_context_push>();
bind::Function py_note_context_pop_def = bind::make_function<kNoteContextPopSig, py_note_context_pop>();
// Not declared in the header: add_checkpoint_stretch_probe below is what puts it into the module,
// and only when tracing is on.
bind::Function py_checkpoint_stretch_def = bind::make_function<kCheckpointStretchSig, py_checkpoint_stretch>();

// Returns true when there is nothing to add; false means a Python exception is set and module
// setup should stop.
bool add_allocation_fault_injection(Borrowed module) {
#ifdef TALVORO_DEBUG_CHECKS
  // Static, because a CPython function object keeps a pointer to its method definition and does
  // not copy it; a local would be gone while Python can still call the function.
  static bind::Function arm = bind::make_function<kArmAllocationFaultsSig, py_arm_allocation_faults>();
  static bind::Function disarm = bind::make_function<kDisarmAllocationFaultsSig, py_disarm_allocation_faults>();
  for (bind::Function* f : {&arm, &disarm}) {
    PyRef fn = bind::new_module_function(*f, module);
    // Setting the attribute takes its own reference, so fn may go at the end of each round. The
    // first failure ends the loop, possibly with one of the two functions already added.
    if (!fn || PyObject_SetAttrString(module.get(), f->def.ml_name, fn.get()) != 0) return false;
  }
#else
  (void)module;
#endif
  return true;
}

bool add_checkpoint_stretch_probe(Borrowed module) {
  // Tracing being off counts as success: the attribute is then simply absent from the module.
  if (!checkpoint_trace_enabled()) return true;
  PyRef fn = bind::new_module_function(py_checkpoint_stretch_def, module);
  return fn && PyObject_SetAttrString(module.get(), "_checkpoint_stretch", fn.get()) == 0;
}

}  // namespace talvoro::py
