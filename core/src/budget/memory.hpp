// Memory accounting: the live bytes of exact arithmetic and probes of the machine.
//
// Counting memory functions installed into GMP keep one process-wide count of the bytes
// currently allocated through GMP (FLINT's big integers included: FLINT links the same libgmp
// and allocates its limbs through GMP's memory functions). The count is a lower bound of the
// live bytes: blocks allocated before installation and freed afterwards are subtracted too,
// and the counter saturates at 0 instead of wrapping.
//
// The probes of the operating system (physical memory and the page size) are computed once per
// process, at first use. The soft address-space limit is read afresh at every call (one system
// call): a process may lower or raise it at any time, and every decision and message takes the
// limit in force. mapped_bytes() is read afresh at every call too (an open, a read and a close of
// /proc/self/statm).
//
// Thread safety: everything here may be called from any thread without locks, apart from the
// one-time initialisations, which block concurrent first users until the value exists.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace talvoro {

// Installs the counting functions once per process (later calls do nothing) and returns
// whether they are installed. They stay installed for the life of the process. Where GMP's
// own functions were in place, the counting ones also stand in for GMP's abort on a failed
// allocation: see the allocation reserve below.
bool install_gmp_accounting();

// Bytes currently allocated through GMP since installation; 0 when accounting is not installed.
std::uint64_t gmp_live_bytes() noexcept;

// Bytes held by the process's expression pools (node slots, interning tables, child lists and
// number stores; the limbs of their big numbers are GMP's). Pools report their growth in
// chunks of at most 64 KiB per shard as they grow, and give it back when they are destroyed.
void note_structure_bytes(std::int64_t delta) noexcept;
std::uint64_t structure_live_bytes() noexcept;

// The memory that work budgets bound: GMP's live bytes plus the pools' bytes.
std::uint64_t tracked_live_bytes() noexcept;

// Bytes of physical memory; absent when the system does not say.
std::optional<std::uint64_t> probe_physical_memory();
// The soft address-space limit (RLIMIT_AS) in force, in bytes; absent when unlimited or unknown.
// Where a reserve is wanted (install_allocation_reserve), a reading that finds a limit also
// maps the reserve for it, or resizes it to a limit that changed.
std::optional<std::uint64_t> probe_rlimit_as();
// Bytes per page (4096 when the system does not say).
std::uint64_t page_size();

// The allocation reserve. Under an address-space limit, an allocation that fails has no good
// outcome: GMP and FLINT can only end the process, and a std::bad_alloc thrown in the middle of a
// hash table's rehash leaves the table unusable (its destruction frees a wrong pointer). So a
// block of address space is kept mapped (without access, never touched) while the work runs, and
// an allocation that fails releases it and tries again: the failing allocation succeeds, and the
// work is refused at its next checkpoint (budget_tick, check_memory) unless the reserve could be
// mapped again by then.
//
// The reserve is the first line, not the last: with several threads at work, another thread's
// allocation may fail after one has taken it. An allocation through GMP's or FLINT's functions
// that still finds no room then throws BudgetRefusal (AddressSpace, with the limit in force, or
// a limit of 0 where the system refused without one), which unwinds the work through the frames
// of the C libraries to the host's boundary; what such an unwind leaves behind, and where no
// exception may pass, is told in memory.cpp. A failure of operator new throws std::bad_alloc,
// which the boundary reports as the same refusal (take_allocation_failure).
//
// install_allocation_reserve asks for a reserve for the process (once, at the module's load),
// routes the failures of FLINT's allocation functions as above from then on (those of GMP's are
// routed by install_gmp_accounting), and has all threads share the C library's main arena (an
// arena of a thread keeps 64 MiB of address space for the life of the process, which a limit set
// later would find in use). The reserve is mapped (limit / 64, between 16 MiB and
// 128 MiB) when a limit is read, at once if one is set already, else by the first check that
// reads one, and resized when a later reading finds another limit. The failures of operator new
// (a new-handler), of GMP's default allocation functions and of FLINT's allocation functions
// are then routed through it; before giving up, a failed allocation also asks the C library to
// give back the free memory it keeps (reclaim_free_memory). With the reserve, the C library's
// allocator is set up for a bounded address space: one arena for all threads (each arena of a
// thread keeps 64 MiB of address space of its own) and blocks from 1 MiB up mapped one by one,
// so that they go back to the system when freed.
// Returns whether a reserve is kept now.
bool install_allocation_reserve();
// Allocations through GMP's and FLINT's functions made on the calling thread while one of these
// is alive never unwind: where no room comes they are met as those of a destructor are (from a
// small arena of the library's, else after a wait for room). For the small allocations inside
// functions that may not throw, such as a noexcept move that leaves its source initialised.
namespace detail {
inline thread_local unsigned t_allocations_may_not_unwind = 0;
}  // namespace detail
class AllocationsMayNotUnwind {
 public:
  AllocationsMayNotUnwind() noexcept { ++detail::t_allocations_may_not_unwind; }
  ~AllocationsMayNotUnwind() { --detail::t_allocations_may_not_unwind; }
  AllocationsMayNotUnwind(const AllocationsMayNotUnwind&) = delete;
  AllocationsMayNotUnwind& operator=(const AllocationsMayNotUnwind&) = delete;
};

// Unmaps the reserve for an allocation that failed; true when it was mapped (the caller retries).
bool release_allocation_reserve() noexcept;
// True when the work of the calling thread is at the address-space limit: the reserve is not
// mapped and cannot be mapped again now (after reclaiming the allocator's free memory), and
// either an allocation of this thread's work failed and took it, or the allocator's free
// memory is smaller than the reserve (free memory for reuse stands in for the reserve of work
// that has not met the limit itself). Cheap while the reserve is mapped.
bool allocation_reserve_spent() noexcept;
// The size in bytes of the reserve kept for the limit last read (0 when none is kept).
std::uint64_t allocation_reserve_bytes() noexcept;

// The figures of the last failure of operator new on the calling thread under an address-space
// limit (neither the reserve nor a trim made room): the limit, the address space mapped then, and
// the reserve. The std::bad_alloc that follows reports them where it reaches the host, as the
// refusal of the limit. Taken once; forgotten at the start of the thread's next work. Where the
// calling thread has none, a failure on another thread since its work started (the work of a
// worker, whose bad_alloc is carried back to it) is taken.
struct AllocationFailure {
  std::uint64_t limit;
  std::uint64_t mapped;
  std::uint64_t reserve;
};
std::optional<AllocationFailure> take_allocation_failure() noexcept;
void forget_allocation_failure() noexcept;

// The array of a FLINT polynomial after an allocation failure unwound the FLINT call that was
// growing it. Some of FLINT's routines grow their output through local copies of its array
// pointers and store them back only when they end; unwound in between, the polynomial keeps a
// block that a reallocation moved away from, and perhaps the count of entries of the new one.
// Such blocks are kept, not freed (see memory.cpp), until the thread's work ends. The owner of
// such a polynomial passes each array pointer here before it clears it: where the calling
// thread's work was unwound by a failed allocation and `block` is a block kept so, the block the
// array lives in now (through every later move) and its size in bytes; the entries up to the
// count the polynomial holds, if no more than fit, are initialised (FLINT counts them only once
// they are). Absent otherwise, at the cost of a thread-local read while no failure has unwound
// the work.
struct MovedBlock {
  void* block;
  std::size_t bytes;
};
std::optional<MovedBlock> block_after_unwind(const void* block) noexcept;
// Frees the blocks that FLINT's reallocations moved away from on the calling thread, unless a
// failed allocation has unwound its work: for the checkpoints, where no FLINT call of the thread
// is running. A thread-local read when there are none.
void release_kept_blocks() noexcept;
// The calling thread's unit of work has ended with its objects destroyed (a task of the worker
// pool; the host's calls end through release_finished_work_memory): the kept blocks go, an
// unwind's among them, as no owner of a polynomial that the work unwound is left to mend.
void end_kept_blocks_of_work() noexcept;

// Address space claimed for the peak of a large FLINT call admitted on the calling thread
// (check_multiplication_peak), which no checkpoint reaches until it returns: the checks of the
// other threads count it as in use, so that calls admitted at once on several threads do not
// together overrun the limit (FLINT aborts where an allocation fails). A thread holds one claim
// at a time, replaced by its next, dropped when its outermost work ends (release_finished_work_memory),
// when a task of the worker pool ends, and when the thread exits.
void claim_address_space(std::uint64_t bytes) noexcept;
// The address space claimed by the other threads.
std::uint64_t address_space_claimed_elsewhere() noexcept;

// The size of the process's virtual address space in bytes; absent when unreadable.
std::optional<std::uint64_t> mapped_bytes() noexcept;

// Bytes the C library's allocator holds free for reuse (in every arena): room for the
// allocations that follow, though mapped. 0 when it cannot say.
std::uint64_t allocator_free_bytes() noexcept;
// Asks the C library's allocator to give back to the system the free memory it keeps (the top of
// its heap, and the pages of free blocks); at most once per 50 ms over the process, as it walks
// every arena. Returns whether it ran.
bool reclaim_free_memory() noexcept;

// The thread-local data of the calling thread. The C library allocates a thread's block of a
// library's thread-local variables at the thread's first use of one of them, from the heap, and
// ends the process ("cannot allocate memory for thread-local data") where that allocation fails:
// a thread that first enters the library while other threads hold the whole address space
// would end it. So every thread makes its blocks before it touches any (the entry guard from
// Python and the library's own threads call this first): for each loaded object with
// thread-local data whose block this thread lacks, room for the block is found (an allocation
// of its size, made after giving up the reserves and trimming the allocator where none comes,
// waiting up to 2 s for other threads' work to give memory back), freed, and the block is made
// at once, where the C library's allocator takes the freed room again. False when no room came:
// the caller has touched none of this thread's thread-local data and may report the failure
// only through means that need none (a Python exception set through the C API, a flag of the
// parent's). Cheap after the first call on a thread (one read of a key of the threads library).
// (The destructors of the library's thread-local objects, which the C library would record with
// an allocation of its own at each object's first use, are recorded in a table of this data
// instead: see memory.cpp.)
bool prepare_thread_storage() noexcept;

// The memory that a thread's finished work leaves behind. FLINT keeps caches per thread (the
// buffers and root tables of its FFT multiplication, hundreds of MiB after a large product,
// computed constants, freed integers), which live until the thread releases them.
//
// Prepares the calling thread for library work (a worker, or a thread of the host that calls
// into the library), once per thread: the per-thread blocks of FLINT and MPFR (their
// thread-local variables, which the dynamic linker allocates at their first use) are made now,
// before any large work — a block made in the middle of large work sits above it in the heap
// and keeps the heap from shrinking when the work's memory is freed —, and FLINT's caches are
// released when the thread exits (the process's main thread keeps them for the process's life).
// Caches that earlier work kept without a limit are given back here once a limit is in force.
// The thread's MPFR exponent range is set to the widest MPFR has, which every evaluation relies
// on: a finite number of any size an arbitrary-precision ball can hold stays finite and non-zero.
// Cheap after the first call on a thread.
void prepare_thread_caches() noexcept;
// Whether the calling thread's work since the last release_finished_work_memory made large
// allocations through FLINT or GMP, or met the address-space limit.
bool finished_work_memory_pending() noexcept;
// Gives back what the calling thread's finished work left: FLINT's caches of this thread and the
// allocator's free memory, under an address-space limit or when the work failed (`work_failed`:
// stopped by its budget, refused, or in error). A long list of FLINT's freed integers and the
// allocator's trim are left to the release thread (budget/release.hpp), which the allocation
// paths wait for when memory runs short. The caches of work that answered without a limit
// are kept for the work that follows, until a limit is set (the thread's next
// prepare_thread_caches gives them back then). Call only where this thread has no FLINT call in
// progress: at the end of the outermost call from the host, or of a worker.
void release_finished_work_memory(bool work_failed = false) noexcept;
// Releases the GMP integers of the calling thread's FLINT free list beyond its first few
// thousand, a slice of at most a millisecond per call: the work polls of budgeted work
// (detail::work_poll) call it, so that the list a large FLINT computation leaves is released as
// the work goes on, not all at once when it ends. Nothing without FLINT's list.
void release_surplus_flint_integers() noexcept;
// The same for the whole surplus at once (about 30 ns an integer): for a memory budget about to
// be pushed, whose work would otherwise count the surplus that earlier work left as room it made.
void release_all_surplus_flint_integers() noexcept;
// Marks the calling thread's work as having met the address-space limit (the checks that refuse
// for it call this), so that its memory is given back when the work ends.
void note_address_space_pressure() noexcept;

// --- Fault injection ----------------------------------------------------------------------------
//
// In the builds with TALVORO_DEBUG_CHECKS (the debug and sanitizer builds) the allocations of
// GMP's and FLINT's memory functions and of the expression pools can be made to fail on demand,
// as they fail where the address space is exhausted: the allocator's answer is replaced by "no
// memory", and what follows is the handling of a real failure (the reserve, the pending releases
// and the trim, then the refusal E-BUDGET-005 of GMP's and FLINT's functions, or the
// std::bad_alloc of the pools). A sweep over N that fails the N-th allocation of a computation,
// or every allocation from the N-th on, walks every path that unwinds from a failed allocation,
// deterministically, where a real limit meets them only by the timing of the threads.
// Every attempt counts, the retries of a failed allocation included. Release builds have none of
// this: allocation_fault_injected() is false there.
#ifdef TALVORO_DEBUG_CHECKS
namespace detail {
struct AllocationFaultPlan {
  std::uint64_t nth = 1;     // the first allocation that fails, counted from 1 after arming
  bool every_after = false;  // the allocations after it fail too (else only the nth)
  // The thread whose allocations count and fail (its pthread_self(), which is what Python's
  // threading.get_ident() gives); 0 for the allocations of every thread, counted together.
  std::uint64_t thread = 0;
};
struct AllocationFaultCounts {
  std::uint64_t counted = 0;  // allocations counted since arming
  std::uint64_t failed = 0;   // of them, made to fail
};
// Starts counting under `plan` (replacing a plan armed before, with fresh counts).
void arm_allocation_faults(const AllocationFaultPlan& plan) noexcept;
// Stops the injection and returns the counts of the plan that was armed.
AllocationFaultCounts disarm_allocation_faults() noexcept;
// The counts so far, the plan staying armed.
AllocationFaultCounts allocation_fault_counts() noexcept;
// Counts one allocation of the calling thread under the armed plan; true when it is to fail.
bool allocation_fault_now() noexcept;
// The blocks that the calling thread's moving reallocations keep (see release_kept_blocks).
std::size_t kept_block_count() noexcept;
}  // namespace detail
#endif

// For an allocation site outside the hooks of this module (the pools): true when the allocation
// is to fail as if the system had no memory. Always false in release builds.
inline bool allocation_fault_injected() noexcept {
#ifdef TALVORO_DEBUG_CHECKS
  return detail::allocation_fault_now();
#else
  return false;
#endif
}

namespace detail {
// The mapped size described by the contents of a statm file: its first white-space delimited
// field (an unsigned decimal page count, optionally preceded by "+") times `page_size`,
// saturating. Absent when the bytes are not UTF-8 or the field is missing, malformed or too
// large for 64 bits.
std::optional<std::uint64_t> statm_mapped_bytes(std::string_view bytes, std::uint64_t page_size) noexcept;
// RLIMIT_AS as the probe reads it, without mapping or resizing the reserve.
std::optional<std::uint64_t> read_rlimit_as() noexcept;
// Has the C library's allocator give back the free memory it keeps, at once (no interval between
// two trims, no wait for pending releases): the release thread's trim after its frees.
void trim_allocator() noexcept;
// Gives the blocks of the calling thread's cache of freed small blocks back to the allocator's
// heap, the cache refilled with low blocks of the heap. The C library keeps up to seven freed
// blocks of each size to 1 KiB per thread, and to its heap they are in use: the last frees of a
// large structure leave them near the top of the heap, where they keep it from shrinking (after a
// stopped integral, 168 MiB of heap stayed mapped with 4 MiB of it in use, the top blocks those
// of the calling thread's cache). A trim after this gives back the top of the heap down to the
// highest block in use. A few thousand allocations; called where a thread's work was stopped or
// failed or ran under a limit, and by the release thread after its frees.
void return_thread_cache() noexcept;
}  // namespace detail

}  // namespace talvoro
