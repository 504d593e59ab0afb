// The module functions of work budgets, cancellation, memory counters, ambient assumption
// scopes and the frame count of the Python context manager (talvoro._context).
//
// Budgets and assumption scopes pushed from Python are per thread: each thread keeps the list
// of budget frames and the pools of the assumption frames it pushed itself, and pops only
// those. When a thread ends with frames still open, they are popped and the pools released.
// The cancellation flag and the context-frame count (context_frames.hpp) are process-wide.
#pragma once

#include <cstdint>

#include "bind/function.hpp"

namespace talvoro::py {

extern bind::Function py_push_assumptions_def;
extern bind::Function py_pop_assumptions_def;
extern bind::Function py_push_budget_def;
extern bind::Function py_pop_budget_def;
extern bind::Function py_is_budget_active_def;
extern bind::Function py_budget_seed_def;
extern bind::Function py_budget_bytes_used_def;
extern bind::Function py_gmp_live_bytes_def;
extern bind::Function py_request_cancel_def;
extern bind::Function py_clear_cancel_def;
extern bind::Function py_is_cancelled_def;
extern bind::Function py_note_context_push_def;
extern bind::Function py_note_context_pop_def;

// When the checkpoint-stretch trace is on (budget/trace.hpp), adds `_checkpoint_stretch` to the
// module, outside __all__: the benchmarks' reading of the longest stretch. Nothing otherwise.
bool add_checkpoint_stretch_probe(bind::Borrowed module);

// In builds with debug checks (TALVORO_DEBUG_CHECKS), adds `_arm_allocation_faults` and
// `_disarm_allocation_faults` to the module, outside __all__: the tests' fault injection into the
// allocations of GMP, FLINT and the pools (budget/memory.hpp). Nothing in release builds.
bool add_allocation_fault_injection(bind::Borrowed module);

}  // namespace talvoro::py
