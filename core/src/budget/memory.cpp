#include "budget/memory.hpp"

#include "budget/budget.hpp"
#include "budget/release.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>

#include <new>
#include <exception>
#include <thread>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <unwind.h>
#include <gmp.h>
#include <malloc.h>
#include <flint/flint.h>
#include <flint/fmpz.h>
#include <mpfr.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

// GMP's own allocation functions (exported by libgmp): malloc, realloc and free that abort the
// process when malloc fails. The counting functions call the C library directly when these are
// the ones installed, so that a failure can release the allocation reserve and try again.
extern "C" {
void* __gmp_default_allocate(std::size_t);
void* __gmp_default_reallocate(void*, std::size_t, std::size_t);
void __gmp_default_free(void*, std::size_t);
}

namespace talvoro {

namespace {

constexpr std::uint64_t kMemU64Max = std::numeric_limits<std::uint64_t>::max();

using AllocFn = void* (*)(std::size_t);
using ReallocFn = void* (*)(void*, std::size_t, std::size_t);
using FreeFn = void (*)(void*, std::size_t);

// All constant-initialised, so GMP may call the counting functions at any point of the
// process's life, static initialisation and destruction included.
std::atomic<std::uint64_t> g_live_bytes{0};
std::atomic<bool> g_installed{false};
// Written once, before the counting functions are handed to GMP; read-only afterwards.
AllocFn g_saved_alloc = nullptr;
ReallocFn g_saved_realloc = nullptr;
FreeFn g_saved_free = nullptr;

void add_live(std::uint64_t n) noexcept { g_live_bytes.fetch_add(n); }

}  // namespace

// --- Fault injection ---------------------------------------------------------------------------
#ifdef TALVORO_DEBUG_CHECKS
namespace {
// The plan is read without a lock by every allocation: `armed` is written last when arming and
// first when disarming; a thread that counts an allocation while another re-arms may count it
// under either plan.
std::atomic<bool> g_faults_armed{false};
std::atomic<std::uint64_t> g_fault_nth{0};
std::atomic<bool> g_fault_every_after{false};
std::atomic<std::uint64_t> g_fault_thread{0};
std::atomic<std::uint64_t> g_fault_counted{0};
std::atomic<std::uint64_t> g_faults_failed{0};
}  // namespace

namespace detail {

void arm_allocation_faults(const AllocationFaultPlan& plan) noexcept {
  g_faults_armed.store(false);
  g_fault_nth.store(plan.nth);
  g_fault_every_after.store(plan.every_after);
  g_fault_thread.store(plan.thread);
  g_fault_counted.store(0);
  g_faults_failed.store(0);
  g_faults_armed.store(true);
}

AllocationFaultCounts disarm_allocation_faults() noexcept {
  g_faults_armed.store(false);
  return AllocationFaultCounts{g_fault_counted.load(), g_faults_failed.load()};
}

AllocationFaultCounts allocation_fault_counts() noexcept {
  return AllocationFaultCounts{g_fault_counted.load(), g_faults_failed.load()};
}

bool allocation_fault_now() noexcept {
  if (!g_faults_armed.load(std::memory_order_acquire)) [[likely]] return false;
  const std::uint64_t thread = g_fault_thread.load(std::memory_order_relaxed);
  if (thread != 0 && thread != static_cast<std::uint64_t>(pthread_self())) return false;
  const std::uint64_t k = g_fault_counted.fetch_add(1) + 1;
  const std::uint64_t nth = g_fault_nth.load(std::memory_order_relaxed);
  if (k < nth || (k > nth && !g_fault_every_after.load(std::memory_order_relaxed))) return false;
  g_faults_failed.fetch_add(1);
  return true;
}

}  // namespace detail
#endif

namespace {

// The allocators behind the counting and routing functions below, each failing where fault
// injection says so (never in release builds).
void* try_malloc(std::size_t size) noexcept { return allocation_fault_injected() ? nullptr : std::malloc(size); }
void* try_realloc(void* block, std::size_t size) noexcept {
  return allocation_fault_injected() ? nullptr : std::realloc(block, size);
}

// Whether the calling thread's work made large allocations through GMP or FLINT, or met the
// address-space limit, since its memory was last given back (release_finished_work_memory).
thread_local bool t_work_memory_pending = false;
// From this size up, a block allocated through GMP or FLINT marks the thread's work as one whose
// memory is worth giving back when it ends (FLINT's FFT buffers and tables are such blocks).
constexpr std::size_t kLargeBlock = std::size_t{1} << 20;
// Whether an allocation of the calling thread's work failed and took the reserve: the work has
// met the address-space limit, and is refused at its next checkpoint unless the reserve can be
// mapped again. Cleared when the work ends (release_finished_work_memory).
thread_local bool t_failed_allocation = false;

void note_block(std::size_t size) noexcept {
  if (size >= kLargeBlock) [[unlikely]] t_work_memory_pending = true;
}

// Called after an allocation failed: makes room for one more try, first by unmapping the
// allocation reserve, then by having the C library give back the free memory it keeps (only
// once per failure: the second call after a trim answers false). True when the caller should
// try again.
bool room_after_failure() noexcept;

// Called where an allocation through GMP or FLINT failed and room_after_failure found nothing
// more: unwinds the work with the refusal of the address-space limit (BudgetRefusal), unless no
// exception may pass from here (see allocation_may_unwind); then the block comes from
// `from_arena` (the arena below, where the caller's release functions recognise its blocks), or
// after a wait for room from `attempt`, or it is null when none came (the library's own report
// and abort follow). `gmp` tells a failure of GMP's functions, where the limbs held back for
// mpz_mul (HeldLimbs) stay allocated for the destination.
template <class Attempt, class FromArena>
void* meet_allocation_failure(std::size_t size, Attempt attempt, FromArena from_arena, bool gmp);

// Lowers the counter by n, stopping at 0: a block allocated before installation may be freed
// through the counting functions, and wrapping would turn the count into nonsense.
void sub_live(std::uint64_t n) noexcept {
  std::uint64_t cur = g_live_bytes.load();
  while (!g_live_bytes.compare_exchange_weak(cur, cur > n ? cur - n : 0)) {
  }
}

// Whether the saved functions are GMP's defaults, whose blocks are the C library's.
bool g_gmp_defaults = false;

// The allocations that may not unwind are served, when the allocator has no room, from a small
// arena of our own: a range of address space mapped once (without access until it is used), so
// that it is there whatever the other threads have taken. A thread that releases its work's
// integers after a refusal needs a little memory to do it (FLINT's list of free integers grows,
// by doubling), and while it cannot get it, it cannot give back the rest. The arena's blocks lie
// end to end, each after a 16-byte header (its span, whose lowest bit marks a free block, and
// its size); an allocation takes the first free run of blocks that is large enough, else the
// space after the last block. GMP's and FLINT's release and reallocation functions (below)
// recognise its blocks by their address.
constexpr std::size_t kArenaBytes = std::size_t{4} << 20;
struct ArenaHeader {
  std::size_t span;  // bytes from this header to the next one; bit 0: free
  std::size_t size;  // bytes asked for
};
static_assert(sizeof(ArenaHeader) == 16);
std::atomic<std::uintptr_t> g_arena_begin{0};
std::mutex g_arena_mutex;
std::size_t g_arena_used = 0;   // bytes up to the end of the last block; under g_arena_mutex
std::size_t g_arena_live = 0;   // blocks not yet freed; under g_arena_mutex
std::size_t g_arena_open = 0;   // bytes made writable; under g_arena_mutex

void map_arena() noexcept {
  if (g_arena_begin.load(std::memory_order_relaxed) != 0) return;
  void* mem = mmap(nullptr, kArenaBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mem == MAP_FAILED) return;
  std::uintptr_t expected = 0;
  if (!g_arena_begin.compare_exchange_strong(expected, reinterpret_cast<std::uintptr_t>(mem))) munmap(mem, kArenaBytes);
}

bool in_arena(const void* p) noexcept {
  const std::uintptr_t begin = g_arena_begin.load(std::memory_order_relaxed);
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  return begin != 0 && a >= begin && a < begin + kArenaBytes;
}

ArenaHeader* arena_header_at(std::uintptr_t begin, std::size_t offset) noexcept {
  return reinterpret_cast<ArenaHeader*>(begin + offset);
}

void* arena_alloc(std::size_t size) noexcept {
  const std::uintptr_t begin = g_arena_begin.load(std::memory_order_relaxed);
  if (begin == 0 || size > kArenaBytes) return nullptr;
  const std::size_t need = sizeof(ArenaHeader) + ((size + 15) & ~std::size_t{15});
  std::lock_guard lock(g_arena_mutex);
  ArenaHeader* found = nullptr;
  for (std::size_t at = 0; at < g_arena_used;) {
    ArenaHeader* h = arena_header_at(begin, at);
    if ((h->span & 1) != 0) {
      // Join the free blocks that follow.
      std::size_t span = h->span & ~std::size_t{1};
      while (at + span < g_arena_used && (arena_header_at(begin, at + span)->span & 1) != 0) {
        span += arena_header_at(begin, at + span)->span & ~std::size_t{1};
      }
      h->span = span | 1;
      if (span >= need) {
        if (span - need >= 2 * sizeof(ArenaHeader)) {
          arena_header_at(begin, at + need)->span = (span - need) | 1;
          span = need;
        }
        h->span = span;
        found = h;
        break;
      }
    }
    at += h->span & ~std::size_t{1};
  }
  if (found == nullptr) {
    if (need > kArenaBytes - g_arena_used) return nullptr;
    const std::size_t end = g_arena_used + need;
    if (end > g_arena_open) {
      const std::size_t open = std::min(kArenaBytes, (end + 0xFFFF) & ~std::size_t{0xFFFF});
      if (mprotect(reinterpret_cast<void*>(begin + g_arena_open), open - g_arena_open, PROT_READ | PROT_WRITE) != 0) {
        return nullptr;
      }
      g_arena_open = open;
    }
    found = arena_header_at(begin, g_arena_used);
    found->span = need;
    g_arena_used = end;
  }
  found->size = size;
  ++g_arena_live;
  return found + 1;
}

std::size_t arena_block_size(const void* p) noexcept { return (static_cast<const ArenaHeader*>(p) - 1)->size; }

void arena_free(void* p) noexcept {
  std::lock_guard lock(g_arena_mutex);
  ArenaHeader* h = static_cast<ArenaHeader*>(p) - 1;
  h->span |= 1;
  if (--g_arena_live == 0) g_arena_used = 0;
}

// A block of the arena moved to one of `size` bytes from `allocate` (the allocator's), or, where
// that finds no room, from the arena again; null when neither has room (the block stays).
template <class Allocate>
void* arena_realloc(void* block, std::size_t size, Allocate allocate) {
  void* fresh = allocate(size);
  if (fresh == nullptr) fresh = arena_alloc(size);
  if (fresh == nullptr) return nullptr;
  std::memcpy(fresh, block, std::min(size, arena_block_size(block)));
  arena_free(block);
  return fresh;
}

// A block of the allocator's (`old_size` bytes in use, or unknown: 0) moved to one of `size`
// bytes in the arena, the old one given back by `release`; null when the arena has no room.
template <class Release>
void* arena_move(void* block, std::size_t old_size, std::size_t size, Release release) {
  if (in_arena(block)) return nullptr;  // arena_realloc has tried
  void* fresh = arena_alloc(size);
  if (fresh == nullptr) return nullptr;
  const std::size_t used = old_size != 0 ? old_size : malloc_usable_size(block);
  std::memcpy(fresh, block, std::min(size, used));
  release(block);
  return fresh;
}

// A block of the allocator's heap, held while work runs and freed where an allocation cannot be
// met: the small allocations that follow inside the C libraries themselves (the record of a
// thread-local object's destructor, an exception's message), which have no way but to end the
// process where they fail, find room in it. Taken again when a work that met the limit ends.
// Below the size from which the allocator maps blocks of their own, so that it is heap.
constexpr std::size_t kHeapReserveBytes = std::size_t{64} << 10;
std::atomic<void*> g_heap_reserve{nullptr};

void take_heap_reserve() noexcept {
  if (g_heap_reserve.load(std::memory_order_relaxed) != nullptr) return;
  if (void* block = std::malloc(kHeapReserveBytes)) {
    void* expected = nullptr;
    if (!g_heap_reserve.compare_exchange_strong(expected, block)) std::free(block);
  }
}

void free_heap_reserve() noexcept {
  if (void* block = g_heap_reserve.exchange(nullptr)) std::free(block);
}

// A block of GMP's limbs given back: to the arena when it came from there, else to the C library.
void free_limbs(void* block, std::size_t size) noexcept {
  if (in_arena(block)) [[unlikely]] arena_free(block);
  else g_saved_free(block, size);
}

// A block that GMP's integer product gave back just before it allocates the product's new limbs.
// mpz_mul frees the destination's limbs and records the new size in the destination before it
// allocates, so when that allocation is refused by an exception the destination still points at
// the block it freed, and clearing it afterwards would free that block a second time. The block
// is therefore held back until the thread's next allocation or release through GMP, and left to
// the destination (whose clearing frees it) when the allocation is refused. A thread that ends
// with a block held gives it back (on_thread_end).
struct HeldLimbs {
  void* block = nullptr;
  std::size_t size = 0;
};
thread_local HeldLimbs t_held_limbs;

void release_held_limbs() noexcept {
  HeldLimbs& held = t_held_limbs;
  if (held.block == nullptr) [[likely]] return;
  free_limbs(std::exchange(held.block, nullptr), held.size);
}

// Leaves the held limbs to the destination of the product whose allocation was refused.
void leave_held_limbs() noexcept { t_held_limbs.block = nullptr; }

// The code of mpz_mul, where the freed limbs are held back (above).
struct CodeRange {
  std::uintptr_t begin = 0, end = 0;
  bool contains(const void* address) const noexcept {
    const auto a = reinterpret_cast<std::uintptr_t>(address);
    return a >= begin && a < end;
  }
};
CodeRange g_gmp_mul_code;

// The extent of the function at `entry` from the dynamic symbol table of its library; empty when
// the table does not say.
CodeRange code_range_of(const void* entry) noexcept {
  Dl_info info;
  void* extra = nullptr;
  const int found = dladdr1(entry, &info, &extra, RTLD_DL_SYMENT);
  const auto* symbol = static_cast<const ElfW(Sym)*>(extra);
  if (found == 0 || symbol == nullptr || symbol->st_size == 0) return {};
  const auto begin = reinterpret_cast<std::uintptr_t>(info.dli_saddr);
  return {begin, begin + symbol->st_size};
}

void* counting_alloc(std::size_t size) {
  note_block(size);
  void* p = nullptr;
  if (g_gmp_defaults) {
    p = try_malloc(size);
    while (p == nullptr && room_after_failure()) p = try_malloc(size);
    if (p == nullptr) [[unlikely]] {
      p = meet_allocation_failure(
          size, [size] { return try_malloc(size); }, [size] { return arena_alloc(size); }, true);
    }
    release_held_limbs();
  }
  if (p == nullptr) p = g_saved_alloc(size);  // GMP's report and abort when nothing is left
  add_live(size);
  return p;
}

void* counting_realloc(void* block, std::size_t old_size, std::size_t new_size) {
  note_block(new_size);
  void* p = nullptr;
  if (g_gmp_defaults) {
    // A failed realloc leaves the block as it was: the integer keeps its old limbs.
    const auto resize = [block, new_size] {
      return in_arena(block) ? arena_realloc(block, new_size, try_malloc) : try_realloc(block, new_size);
    };
    p = resize();
    while (p == nullptr && room_after_failure()) p = resize();
    if (p == nullptr) [[unlikely]] {
      p = meet_allocation_failure(
          new_size, resize, [=] { return arena_move(block, old_size, new_size, std::free); }, true);
    }
    release_held_limbs();
  }
  if (p == nullptr) p = g_saved_realloc(block, old_size, new_size);
  sub_live(old_size);
  add_live(new_size);
  return p;
}

void counting_free(void* block, std::size_t size) {
  release_held_limbs();
  if (g_gmp_defaults && g_gmp_mul_code.contains(__builtin_return_address(0))) [[unlikely]] {
    t_held_limbs = HeldLimbs{block, size};
  } else if (g_gmp_defaults) {
    free_limbs(block, size);
  } else {
    g_saved_free(block, size);
  }
  sub_live(size);
}

void install_once() {
  AllocFn a = nullptr;
  ReallocFn r = nullptr;
  FreeFn f = nullptr;
  mp_get_memory_functions(&a, &r, &f);
  if (a == nullptr || r == nullptr || f == nullptr) return;
  g_saved_alloc = a;
  g_saved_realloc = r;
  g_saved_free = f;
  g_gmp_defaults = a == __gmp_default_allocate && r == __gmp_default_reallocate && f == __gmp_default_free;
  g_gmp_mul_code = code_range_of(reinterpret_cast<const void*>(&__gmpz_mul));
  mp_set_memory_functions(counting_alloc, counting_realloc, counting_free);
  g_installed.store(true);
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t out;
  return __builtin_mul_overflow(a, b, &out) ? kMemU64Max : out;
}

// Decodes one UTF-8 sequence at s[i]; returns the code point and advances i, or returns
// nothing for an ill-formed sequence (overlong forms, surrogates, values above U+10FFFF and
// truncated sequences included).
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& i) noexcept {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len;
  char32_t cp;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; min = 0x80; }
  else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; min = 0x800; }
  else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; min = 0x10000; }
  else return std::nullopt;
  if (s.size() - i < static_cast<std::size_t>(len)) return std::nullopt;
  for (int k = 1; k < len; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  i += len;
  return cp;
}

// The Unicode White_Space property.
bool is_unicode_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace

bool install_gmp_accounting() {
  static std::once_flag once;
  std::call_once(once, install_once);
  return g_installed.load();
}

std::uint64_t gmp_live_bytes() noexcept { return g_live_bytes.load(); }

// --- The allocation reserve ------------------------------------------------------------------

namespace {

constexpr std::uint64_t kMinAllocationReserve = 16u << 20;
constexpr std::uint64_t kMaxAllocationReserve = 128u << 20;
// Under an address-space limit, blocks from this size up are mapped one by one by the C
// library, and unmapped when freed.
constexpr int kBoundedMmapThreshold = 1 << 20;
// The least time between two trims of the allocator (reclaim_free_memory).
constexpr std::int64_t kTrimIntervalNs = 50'000'000;

// The mapped reserve as one word: its page-aligned address with its size in MiB in the low
// bits (at most 128, below any page size), so that a release and a resize never disagree on
// the size of what they unmap. 0 while none is mapped.
std::atomic<std::uintptr_t> g_reserve_word{0};
// The size of the reserve wanted for the limit last read (0: none is kept).
std::atomic<std::size_t> g_reserve_target{0};
// Serialises resizes of the reserve (a changed limit); releases need no lock.
std::atomic<bool> g_reserve_resizing{false};
// Whether allocation_reserve_spent last found the reserve unmapped but the allocator's free
// memory as large.
std::atomic<bool> g_covered{false};
// steady_clock nanoseconds of the last trim.
std::atomic<std::int64_t> g_last_trim_ns{std::numeric_limits<std::int64_t>::min() / 2};

std::new_handler g_previous_new_handler = nullptr;

using FlintAlloc = void* (*)(std::size_t);
using FlintCalloc = void* (*)(std::size_t, std::size_t);
using FlintRealloc = void* (*)(void*, std::size_t);
using FlintFree = void (*)(void*);
using FlintAlignedAlloc = void* (*)(std::size_t, std::size_t);
using FlintAlignedFree = void (*)(void*);
FlintAlloc g_flint_alloc = nullptr;
FlintCalloc g_flint_calloc = nullptr;
FlintRealloc g_flint_realloc = nullptr;
FlintAlignedAlloc g_flint_aligned_alloc = nullptr;
FlintAlignedFree g_flint_aligned_free = nullptr;
FlintFree g_flint_free = nullptr;

std::size_t reserve_size_for(std::uint64_t limit) noexcept {
  const std::uint64_t bytes = std::clamp(limit / 64, kMinAllocationReserve, kMaxAllocationReserve);
  return static_cast<std::size_t>(bytes & ~((std::uint64_t{1} << 20) - 1));
}

// Arenas of the C library's allocator: one, the main arena, which all threads share (set at the
// module's load, and again for a limit). Every arena beside the main one keeps 64 MiB of address
// space mapped for its heap, freed or not, for the life of the process, and a limit may be set or
// lowered after threads have made their arenas: four threads started under 4 GiB (four arenas,
// at one per GiB) held 256 MiB that a limit lowered to 256 MiB then found in use, and every call
// was refused. The threads' caches of small blocks keep the shared arena's lock out of most
// allocations.
int arenas_for(std::uint64_t) noexcept { return 1; }

std::uintptr_t map_reserve_word(std::size_t bytes) noexcept {
  if (bytes == 0) return 0;
  void* mem = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mem == MAP_FAILED) return 0;
  return reinterpret_cast<std::uintptr_t>(mem) | (bytes >> 20);
}

void unmap_reserve_word(std::uintptr_t word) noexcept {
  if (word == 0) return;
  munmap(reinterpret_cast<void*>(word & ~std::uintptr_t{0xFFF}), (word & 0xFFF) << 20);
}

std::int64_t now_ns() noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

using detail::trim_allocator;

thread_local std::optional<AllocationFailure> t_allocation_failure;
// The last such failure in the process, and their count: a failure on a worker thread reaches
// the host as the bad_alloc its work carries back to the thread that called into the library.
std::mutex g_failure_mutex;
std::optional<AllocationFailure> g_last_failure;
std::atomic<std::uint64_t> g_failures{0};
// g_failures when the calling thread's work started, or when it took the last failure.
thread_local std::uint64_t t_failures_seen = 0;

// operator new calls this when malloc fails, and tries again when it returns.
void on_operator_new_failure() {
  if (room_after_failure()) return;
  if (g_previous_new_handler != nullptr) {
    g_previous_new_handler();
    return;
  }
  if (const std::optional<std::uint64_t> limit = detail::read_rlimit_as()) {
    t_allocation_failure =
        AllocationFailure{*limit, mapped_bytes().value_or(*limit), g_reserve_target.load(std::memory_order_relaxed)};
    std::lock_guard lock(g_failure_mutex);
    g_last_failure = t_allocation_failure;
    g_failures.fetch_add(1);
  }
  throw std::bad_alloc();
}

// FLINT keeps a list per thread of the GMP integers its fmpz values have given back, for reuse,
// in an array that doubles when full: _fmpz_clear_mpz, which an fmpz's clearing calls, grows it
// when it is full, and may not unwind (a destructor is clearing). Where the array cannot grow, the
// list is emptied instead: its integers are released (their limbs, and the page blocks they
// complete, go back to the allocator) and the array is kept at its old capacity, which the list's
// length equals when it asks to grow. The list is FLINT's thread-local data, reached by name; a
// FLINT that keeps its integers otherwise has none, and the arena serves instead.
void* g_flint_library = nullptr;

void* empty_free_integer_list(void* block, std::size_t size) noexcept {
  if (g_flint_library == nullptr || block == nullptr) return nullptr;
  // dlsym answers the calling thread's instance of a thread-local variable.
  auto* const arr = static_cast<void**>(dlsym(g_flint_library, "mpz_free_arr"));
  auto* const num = static_cast<unsigned long*>(dlsym(g_flint_library, "mpz_free_num"));
  auto* const alloc = static_cast<unsigned long*>(dlsym(g_flint_library, "mpz_free_alloc"));
  if (arr == nullptr || num == nullptr || alloc == nullptr || *arr != block) return nullptr;
  const unsigned long capacity = *num;
  if (capacity == 0 || capacity >= *alloc || size != *alloc * sizeof(void*)) return nullptr;
  _fmpz_cleanup_mpz_content();
  *alloc = capacity;
  return block;
}

// The calling thread's instance of that list, looked up once per thread (plain data, as the
// address-space claim below is).
struct FlintFreeIntegers {
  mpz_ptr** arr = nullptr;
  unsigned long* num = nullptr;
  unsigned long* alloc = nullptr;
  bool looked_up = false;
};
thread_local FlintFreeIntegers t_flint_free_integers;

// The calling thread's list; its `num` is null where FLINT has none.
FlintFreeIntegers& flint_free_integers() noexcept {
  FlintFreeIntegers& list = t_flint_free_integers;
  if (!list.looked_up) [[unlikely]] {
    if (g_flint_library == nullptr) return list;
    list.looked_up = true;
    list.arr = static_cast<mpz_ptr**>(dlsym(g_flint_library, "mpz_free_arr"));
    list.num = static_cast<unsigned long*>(dlsym(g_flint_library, "mpz_free_num"));
    list.alloc = static_cast<unsigned long*>(dlsym(g_flint_library, "mpz_free_alloc"));
    if (list.arr == nullptr || list.num == nullptr || list.alloc == nullptr) list.num = nullptr;
  }
  return list;
}

// A thread's list of freed integers taken whole, for the release thread: destroyed, it has FLINT
// release them on the destroying thread, shown to FLINT as that thread's list for the time of the
// release (which touches nothing of the thread it came from: each integer's limbs are freed and
// its page block's count, an atomic one, is raised, the block freed when it is complete), and
// frees the array.
struct FreeIntegerList final : PendingRelease {
  mpz_ptr* entries;
  unsigned long count, capacity;
  FreeIntegerList(mpz_ptr* e, unsigned long n, unsigned long c) noexcept : entries(e), count(n), capacity(c) {}
  ~FreeIntegerList() override {
    FlintFreeIntegers& own = flint_free_integers();
    if (own.num == nullptr) return;  // not reached: the list was taken through the same names
    mpz_ptr* const own_entries = *own.arr;
    const unsigned long own_count = *own.num, own_capacity = *own.alloc;
    *own.arr = entries;
    *own.num = count;
    *own.alloc = capacity;
    _fmpz_cleanup_mpz_content();
    *own.arr = own_entries;
    *own.num = own_count;
    *own.alloc = own_capacity;
    flint_free(entries);
  }
};

// From this length on, a thread's list of freed integers is released by the release thread at
// the end of the work (about 30 ns an integer: 10 ms for the 300 000 a large computation leaves).
constexpr unsigned long kReleaseFreeIntegersLaterFrom = 8192;
// The bytes of one listed integer, for the release thread's count: its record and its limbs.
constexpr std::uint64_t kFreeIntegerBytes = 64;

// Hands the calling thread's list of freed integers to the release thread when it is long,
// leaving the thread an empty list (the state FLINT's own cleanup leaves). Where the release
// thread cannot take it, it is released here, as before.
void release_free_integers_later() noexcept {
  FlintFreeIntegers& list = flint_free_integers();
  if (list.num == nullptr || *list.num < kReleaseFreeIntegersLaterFrom) return;
  auto* item = new (std::nothrow) FreeIntegerList(*list.arr, *list.num, *list.alloc);
  if (item == nullptr) return;
  *list.arr = nullptr;
  *list.num = 0;
  *list.alloc = 0;
  const std::uint64_t bytes = item->count * kFreeIntegerBytes;
  release_later(std::unique_ptr<PendingRelease>(item), bytes);
}

}  // namespace

// The list holds every integer the thread's fmpz values gave back, as many as were alive at
// once: after a power of 300 000 terms, 300 000 of them, whose release at the end of the work
// (flint_cleanup) was a stretch of 25 ms that no checkpoint splits, paid by a stopped call
// after its stop. So the list is kept short as the work goes: the integers beyond the first
// kKeptFreeIntegers are released, at most kFreeIntegersPerRelease at a time (under a
// millisecond), the last ones of the list first. The release is FLINT's own, run on a slice of
// the list: its entries from `keep` on are shown to it as the whole list, which it empties, and
// the list is then given back its first `keep` entries and its capacity.
namespace {

constexpr unsigned long kKeptFreeIntegers = 16384;

// Releases the integers of the list beyond its first kKeptFreeIntegers, the last ones first, at
// most `at_most` of them.
void release_flint_integers_beyond_kept(unsigned long at_most) noexcept {
  FlintFreeIntegers& list = flint_free_integers();
  if (list.num == nullptr || *list.num <= kKeptFreeIntegers) [[likely]] return;
  const unsigned long count = *list.num, capacity = *list.alloc;
  const unsigned long keep = std::max(kKeptFreeIntegers, count - std::min(count, at_most));
  mpz_ptr* const entries = *list.arr;
  *list.arr = entries + keep;
  *list.num = count - keep;
  _fmpz_cleanup_mpz_content();
  *list.arr = entries;
  *list.num = keep;
  *list.alloc = capacity;
}

}  // namespace

void release_surplus_flint_integers() noexcept {
  constexpr unsigned long kFreeIntegersPerRelease = 8192;
  release_flint_integers_beyond_kept(kFreeIntegersPerRelease);
}

void release_all_surplus_flint_integers() noexcept { release_flint_integers_beyond_kept(~0UL); }

namespace {

// FLINT aborts when these return null: the reserve and the allocator's free memory get one
// chance each first, and then the work is unwound with the refusal (meet_allocation_failure).
// Blocks of the arena are zeroed for calloc; aligned blocks never come from it.
constexpr auto kNoArena = [] { return static_cast<void*>(nullptr); };

// --- Arrays that FLINT was growing when an allocation failed --------------------------------------
//
// FLINT's routines on sparse polynomials (the heap products and divisions of its mpoly modules,
// among others) grow their output through local copies of its array pointers and store the
// pointers back only when they end, while the count of entries may be stored at once: an
// allocation that fails in between unwinds past that store, and the polynomial is left holding
// a block that a reallocation moved away from. Were that block freed, it would be handed out
// again (to the integers the unwinding releases, say) before the polynomial's owner clears it,
// and the clear would read another's data and free another's block.
//
// So a reallocation of FLINT's that moves a block keeps the old block: the new one is allocated,
// the contents copied, and the old block held by the thread with the place its array lives now
// (carried along by later moves of that array). The kept blocks are freed together where no
// FLINT call of the thread is running and no failed allocation has unwound its work: at the
// thread's checkpoints (release_kept_blocks) and where its work ends. After an unwind they stay
// until the work ends, and the owners of FLINT's polynomials mend them before they clear them
// (block_after_unwind): a kept block is replaced by the place its array lives now. A block that
// grows in place is not moved and needs nothing; FLINT's own list of free integers (a variable
// of FLINT's, never held through a copy) is not kept. The blocks kept at once are bounded (a
// count, and a share of the address-space limit): past it, a move frees the old block at once,
// as the first blocks a routine moved away (the arrays its owner held when it began) are the
// ones kept. In builds with AddressSanitizer a kept block is poisoned, so that any read of it is
// reported.
struct KeptBlock {
  void* block;        // moved away from, kept
  void* to;           // where its array lives now
  std::size_t bytes;  // the size of the array there
};
constexpr std::size_t kMostKeptBlocks = 256;
constexpr std::size_t kKeptBlockBuckets = 2048;
struct KeptBlocks {
  KeptBlock entries[kMostKeptBlocks];
  std::size_t count;
  std::uint64_t bytes;  // usable bytes of the kept blocks
  // Counts of the kept blocks and of the places their arrays live, by a hash of the address: an
  // allocation, a free or a move that concerns none (nearly all) costs a read.
  std::uint16_t block_count[kKeptBlockBuckets];
  std::uint16_t to_count[kKeptBlockBuckets];
};
// Zero-initialised thread-local data, with no destructor.
thread_local KeptBlocks t_kept_blocks;
// Whether an allocation failure has unwound FLINT calls of this thread since its work started.
thread_local bool t_allocation_unwound = false;

std::size_t kept_block_bucket(const void* block) noexcept {
  const auto a = reinterpret_cast<std::uintptr_t>(block);
  return ((a >> 4) ^ (a >> 15) ^ (a >> 26)) % kKeptBlockBuckets;
}

// The most bytes kept at once: a sixteenth of the address-space limit, between 4 and 64 MiB;
// 64 MiB without a limit.
std::uint64_t kept_block_ceiling() noexcept {
  constexpr std::uint64_t kLeast = std::uint64_t{4} << 20, kMost = std::uint64_t{64} << 20;
  const std::optional<std::uint64_t> limit = detail::read_rlimit_as();
  return limit ? std::clamp(*limit / 16, kLeast, kMost) : kMost;
}

void poison_kept(void* block, std::size_t bytes) noexcept {
#if defined(__SANITIZE_ADDRESS__)
  __asan_poison_memory_region(block, bytes);
#else
  (void)block;
  (void)bytes;
#endif
}
void unpoison_kept(void* block, std::size_t bytes) noexcept {
#if defined(__SANITIZE_ADDRESS__)
  __asan_unpoison_memory_region(block, bytes);
#else
  (void)block;
  (void)bytes;
#endif
}

// The arrays that lived at `from` live at `to` now (`bytes` of it).
void carry_kept(KeptBlocks& k, const void* from, void* to, std::size_t bytes) noexcept {
  if (k.to_count[kept_block_bucket(from)] == 0) [[likely]] return;
  for (std::size_t i = 0; i < k.count; ++i) {
    KeptBlock& e = k.entries[i];
    if (e.to != from) continue;
    --k.to_count[kept_block_bucket(from)];
    ++k.to_count[kept_block_bucket(to)];
    e.to = to;
    e.bytes = bytes;
  }
}

// Whether `block` is kept (a free of it is a stale owner's, and already done).
bool is_kept(const void* block) noexcept {
  KeptBlocks& k = t_kept_blocks;
  if (k.block_count[kept_block_bucket(block)] == 0) [[likely]] return false;
  for (std::size_t i = 0; i < k.count; ++i) {
    if (k.entries[i].block == block) return true;
  }
  return false;
}

void free_kept_blocks() noexcept {
  KeptBlocks& k = t_kept_blocks;
  for (std::size_t i = 0; i < k.count; ++i) {
    KeptBlock& e = k.entries[i];
    const std::size_t usable = malloc_usable_size(e.block);
    unpoison_kept(e.block, usable);
    --k.block_count[kept_block_bucket(e.block)];
    --k.to_count[kept_block_bucket(e.to)];
    g_flint_free(e.block);
  }
  k.count = 0;
  k.bytes = 0;
}

// FLINT's allocation functions as installed before ours, failing where fault injection says so.
void* try_flint_alloc(std::size_t size) { return allocation_fault_injected() ? nullptr : g_flint_alloc(size); }
void* try_flint_calloc(std::size_t n, std::size_t size) {
  return allocation_fault_injected() ? nullptr : g_flint_calloc(n, size);
}
void* try_flint_realloc(void* block, std::size_t size) {
  return allocation_fault_injected() ? nullptr : g_flint_realloc(block, size);
}
void* try_flint_aligned_alloc(std::size_t alignment, std::size_t size) {
  return allocation_fault_injected() ? nullptr : g_flint_aligned_alloc(alignment, size);
}

void* flint_alloc_or_release(std::size_t size) {
  note_block(size);
  void* p = try_flint_alloc(size);
  while (p == nullptr && room_after_failure()) p = try_flint_alloc(size);
  if (p == nullptr) [[unlikely]] {
    p = meet_allocation_failure(
        size, [size] { return try_flint_alloc(size); }, [size] { return arena_alloc(size); }, false);
  }
  return p;
}
void* flint_calloc_or_release(std::size_t n, std::size_t size) {
  note_block(n * size);
  void* p = try_flint_calloc(n, size);
  while (p == nullptr && room_after_failure()) p = try_flint_calloc(n, size);
  if (p == nullptr) [[unlikely]] {
    const auto zeroed = [n, size]() -> void* {
      std::size_t bytes;
      if (__builtin_mul_overflow(n, size, &bytes)) return nullptr;
      void* q = arena_alloc(bytes);
      if (q != nullptr) std::memset(q, 0, bytes);
      return q;
    };
    p = meet_allocation_failure(n * size, [n, size] { return try_flint_calloc(n, size); }, zeroed, false);
  }
  return p;
}

// Has the thread's end give back what the thread holds (on_thread_end, below).
void watch_thread_end() noexcept;

// A reallocation of a heap block that cannot grow in place, made as an allocation and a copy with
// the old block kept; null where it is not to be kept (then the reallocation is FLINT's own).
void* move_keeping(void* block, std::size_t size) {
  KeptBlocks& k = t_kept_blocks;
  if (k.count == kMostKeptBlocks) return nullptr;
  const std::size_t usable = malloc_usable_size(block);
  if (usable >= size || k.bytes + usable > kept_block_ceiling()) return nullptr;
  if (const FlintFreeIntegers& list = flint_free_integers(); list.num != nullptr && *list.arr == block) return nullptr;
  void* fresh = flint_alloc_or_release(size);  // may unwind: the block is left as it was
  if (fresh == nullptr) return nullptr;
  std::memcpy(fresh, block, std::min(size, usable));
  if (in_arena(fresh)) {
    // Room came only from the arena (an allocation that may not unwind): the block is not kept.
    g_flint_free(block);
    carry_kept(k, block, fresh, size);
    return fresh;
  }
  carry_kept(k, block, fresh, size);
  // A thread that moves blocks outside any work of the library (a table built on its first use,
  // say) may reach no checkpoint and no end of work before it ends: its end frees what it kept.
  if (k.count == 0) watch_thread_end();
  k.entries[k.count++] = KeptBlock{block, fresh, size};
  ++k.block_count[kept_block_bucket(block)];
  ++k.to_count[kept_block_bucket(fresh)];
  k.bytes += usable;
  poison_kept(block, usable);
  return fresh;
}

void* flint_realloc_or_release(void* block, std::size_t size) {
  note_block(size);
  if (block != nullptr && !in_arena(block)) {
    if (void* moved = move_keeping(block, size)) return moved;
  }
  const auto resize = [block, size] {
    return in_arena(block) ? arena_realloc(block, size, try_flint_alloc) : try_flint_realloc(block, size);
  };
  void* p = resize();
  while (p == nullptr && room_after_failure()) p = resize();
  if (p == nullptr) [[unlikely]] {
    const auto elsewhere = [=] {
      void* q = empty_free_integer_list(block, size);
      return q != nullptr ? q : arena_move(block, 0, size, g_flint_free);
    };
    p = meet_allocation_failure(size, resize, elsewhere, false);
  }
  // Moved (freed at once) or grown in place: the kept blocks whose arrays lived there follow.
  if (block != nullptr) carry_kept(t_kept_blocks, block, p, size);
  return p;
}
void flint_free_or_arena(void* block) {
  if (in_arena(block)) [[unlikely]] arena_free(block);
  else if (is_kept(block)) [[unlikely]] return;  // a stale owner's free: the block goes with the kept ones
  else g_flint_free(block);
}
// FLINT's small-prime Fourier transform grows its buffer by freeing the old block and then
// allocating the larger one (mpn_ctx_fit_buffer). When that allocation fails, the transform's
// context still holds the freed block, and the release of FLINT's caches before the refusal
// (flint_cleanup, which clears that context) would free it a second time: a crash of the
// process instead of a refusal. The block the thread's last aligned free gave back, while no
// aligned allocation has succeeded since, is that block; during the failure's release a free of
// it is skipped (it is free already).
thread_local void* t_aligned_freed_last = nullptr;
thread_local void* t_aligned_free_skipped = nullptr;
void flint_aligned_free_once(void* block) {
  if (block == nullptr) return;
  if (block == t_aligned_free_skipped) [[unlikely]] {
    t_aligned_free_skipped = nullptr;
    return;
  }
  t_aligned_freed_last = block;
  g_flint_aligned_free(block);
}
void* flint_aligned_alloc_or_release(std::size_t alignment, std::size_t size) {
  note_block(size);
  void* p = try_flint_aligned_alloc(alignment, size);
  while (p == nullptr && room_after_failure()) p = try_flint_aligned_alloc(alignment, size);
  if (p == nullptr) [[unlikely]] {
    // Disarmed however the failure ends (an answer after room was found, or the refusal's unwind).
    struct Disarm {
      ~Disarm() { t_aligned_free_skipped = nullptr; }
    } disarm;
    t_aligned_free_skipped = t_aligned_freed_last;
    p = meet_allocation_failure(
        size, [alignment, size] { return try_flint_aligned_alloc(alignment, size); }, kNoArena, false);
  }
  t_aligned_freed_last = nullptr;
  return p;
}

// --- Allocations that cannot be met ------------------------------------------------------------
//
// GMP and FLINT have no way to report a failed allocation but to end the process. Their memory
// functions (above) throw the refusal of the address-space limit instead: the exception unwinds
// through the frames of the C libraries (they have unwind tables, and no frame of theirs catches
// or cleans up) to the nearest handler of the library, in the end the host's boundary. What the
// unwind leaves behind:
//  - the temporaries that the skipped C frames had allocated stay allocated (a leak bounded by
//    what the failed operation held);
//  - an object being resized keeps its old block (realloc leaves it; mpz_mul's freed limbs are
//    held back for it, see HeldLimbs), and is fit only to be cleared; a sparse polynomial whose
//    arrays a routine was growing through local copies holds a block moved away from, which is
//    kept until its owner has mended it (block_after_unwind, above);
//  - a constructor of the library's numbers leaves them destructible (kernel/number.hpp), and a
//    few allocations inside functions that may not throw are made without unwinding
//    (AllocationsMayNotUnwind);
//  - the per-thread caches of FLINT and MPFR (constants, FFT tables, prime tables, cached
//    integers) may be half-updated, a computed constant cached at a precision its value does not
//    have; they are released before the exception is thrown, while no surviving frame uses them,
//    so that work continuing on the thread recomputes them.
// No exception may leave a destructor, nor FLINT's store of integers (below): there the block
// comes from the arena above (or FLINT's list of free integers is emptied instead of grown), and
// failing that, the allocation waits for room.

// FLINT's functions that keep a per-thread store of GMP integers: _fmpz_clear_mpz gives an
// integer back to it (growing its list of free integers), and _fmpz_new_mpz makes a page block of
// them, which an unwind in the middle would leave half-made (never freed, as its count of
// released integers can never be reached). The block itself is taken by one flint_malloc before
// anything is changed: that allocation may unwind.
CodeRange g_fmpz_clear_code, g_fmpz_new_code, g_flint_malloc_code;

// Whether the failing allocation was made by FLINT's store of integers where it may not unwind:
// a frame among the few nearest the allocator lies in _fmpz_clear_mpz, or in _fmpz_new_mpz other
// than through its call of flint_malloc for a new block.
bool allocating_for_a_release() noexcept {
  if (g_fmpz_clear_code.begin == 0) return false;
  struct Walk {
    int frames = 0;
    bool found = false;
    bool below_in_flint_malloc = false;  // the frame just nearer the allocator is flint_malloc's
  } walk;
  _Unwind_Backtrace(
      [](struct _Unwind_Context* context, void* arg) -> _Unwind_Reason_Code {
        auto* w = static_cast<Walk*>(arg);
        const auto* ip = reinterpret_cast<const void*>(_Unwind_GetIP(context));
        if (g_fmpz_clear_code.contains(ip) || (g_fmpz_new_code.contains(ip) && !w->below_in_flint_malloc)) {
          w->found = true;
          return _URC_END_OF_STACK;
        }
        if (g_fmpz_new_code.contains(ip)) return _URC_END_OF_STACK;  // a new block: may unwind
        w->below_in_flint_malloc = g_flint_malloc_code.contains(ip);
        return ++w->frames < 8 ? _URC_NO_REASON : _URC_END_OF_STACK;
      },
      &walk);
  return walk.found;
}

bool allocation_may_unwind() noexcept {
  return detail::t_allocations_may_not_unwind == 0 && std::uncaught_exceptions() == 0 && !allocating_for_a_release();
}

// The refusal of an allocation of `size` bytes that failed: the limit in force, and the address
// space mapped counting the allocation (0 for the limit when the system refused without one).
BudgetError refused_allocation_error(std::size_t size) noexcept {
  const std::uint64_t limit = detail::read_rlimit_as().value_or(0);
  std::uint64_t mapped = mapped_bytes().value_or(limit);
  if (__builtin_add_overflow(mapped, static_cast<std::uint64_t>(size), &mapped)) mapped = kMemU64Max;
  return BudgetError(BudgetError::AddressSpace{limit, mapped, g_reserve_target.load(std::memory_order_relaxed)});
}

// How long an allocation that may not unwind waits for room (in steps of a millisecond, each with
// a trim): the other threads' work meets the limit meanwhile and gives its memory back.
constexpr int kNoUnwindWaitSteps = 20000;

template <class Attempt, class FromArena>
[[gnu::noinline, gnu::cold]] void* meet_allocation_failure(std::size_t size, Attempt attempt, FromArena from_arena,
                                                            bool gmp) {
  free_heap_reserve();
  if (allocation_may_unwind()) {
    t_work_memory_pending = true;
    t_failed_allocation = true;
    // The limbs that mpz_mul freed stay with the product's destination, which still points at
    // them (HeldLimbs).
    if (gmp) leave_held_limbs();
    else release_held_limbs();
    claim_address_space(0);  // the admitted call ends here
    flint_cleanup();         // FLINT's and MPFR's caches of this thread, perhaps half-updated
    t_allocation_unwound = true;  // the owners of FLINT's polynomials mend them (block_after_unwind)
    throw BudgetRefusal(refused_allocation_error(size));
  }
  t_work_memory_pending = true;
  if (void* p = from_arena()) return p;
  for (int step = 0; step < kNoUnwindWaitSteps; ++step) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    trim_allocator();
    if (void* p = attempt()) return p;
  }
  return nullptr;
}

// Whether the process keeps a reserve (install_allocation_reserve was called).
std::atomic<bool> g_reserve_wanted{false};

// Sets the C library's allocator up for a bounded address space (see install_allocation_reserve).
void bound_allocator(std::uint64_t limit) noexcept {
  mallopt(M_ARENA_MAX, arenas_for(limit));
  mallopt(M_MMAP_THRESHOLD, kBoundedMmapThreshold);
  mallopt(M_TRIM_THRESHOLD, 2 * kBoundedMmapThreshold);
}

// Maps the reserve for the address-space limit `limit` and routes the allocators' failures
// through it.
void install_reserve(std::uint64_t limit) {
  const std::size_t bytes = reserve_size_for(limit);
  g_reserve_target.store(bytes);
  // Without room for it now, the reserve counts as spent: the next checkpoint refuses unless it
  // can be mapped by then.
  g_reserve_word.store(map_reserve_word(bytes));
  bound_allocator(limit);
  g_previous_new_handler = std::set_new_handler(on_operator_new_failure);
}

// Routes the failures of FLINT's allocations through the reserve and the refusal, with or
// without a limit (a system that refuses memory without one ends in the same abort).
void install_flint_functions() {
  // All six functions are read and set together: setting the four plain ones alone makes FLINT
  // switch its aligned functions to a pair of its own, which would then free the aligned blocks
  // (FFT buffers) allocated before the switch at a wrong address. The aligned ones are kept, and
  // wrapped like the others.
  __flint_get_all_memory_functions(&g_flint_alloc, &g_flint_calloc, &g_flint_realloc, &g_flint_free,
                                   &g_flint_aligned_alloc, &g_flint_aligned_free);
  if (g_flint_alloc != nullptr && g_flint_calloc != nullptr && g_flint_realloc != nullptr && g_flint_free != nullptr &&
      g_flint_aligned_alloc != nullptr && g_flint_aligned_free != nullptr) {
    map_arena();
    take_heap_reserve();
    g_fmpz_clear_code = code_range_of(reinterpret_cast<const void*>(&_fmpz_clear_mpz));
    g_fmpz_new_code = code_range_of(reinterpret_cast<const void*>(&_fmpz_new_mpz));
    g_flint_malloc_code = code_range_of(reinterpret_cast<const void*>(&flint_malloc));
    Dl_info info;
    if (dladdr(reinterpret_cast<const void*>(&_fmpz_new_mpz), &info) != 0 && info.dli_fname != nullptr) {
      g_flint_library = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    }
    __flint_set_all_memory_functions(flint_alloc_or_release, flint_calloc_or_release, flint_realloc_or_release,
                                     flint_free_or_arena, flint_aligned_alloc_or_release, flint_aligned_free_once);
  }
}

std::once_flag g_reserve_once;

// After the first installation: a limit read anew that wants another size of reserve gets it
// (when there is room to map it; otherwise the one mapped stays), and the allocator's setup
// follows the limit.
void fit_reserve_to(std::uint64_t limit) noexcept {
  const std::size_t want = reserve_size_for(limit);
  if (g_reserve_target.load(std::memory_order_relaxed) == want) return;
  if (g_reserve_resizing.exchange(true)) return;  // another thread resizes it now
  g_reserve_target.store(want);
  bound_allocator(limit);
  if (g_reserve_word.load() != 0) {
    if (const std::uintptr_t fresh = map_reserve_word(want)) unmap_reserve_word(g_reserve_word.exchange(fresh));
  }
  g_reserve_resizing.store(false);
}

}  // namespace

namespace {

bool room_after_failure() noexcept {
  if (release_allocation_reserve()) return true;
  // Structures of stopped work that the release thread is still freeing: their memory first.
  if (wait_for_pending_releases()) return true;
  // One trim per failure: a trim that ended within the last millisecond (this failure's previous
  // retry, or another thread's) has given back what there was.
  if (now_ns() - g_last_trim_ns.load(std::memory_order_relaxed) < 1'000'000) return false;
  trim_allocator();
  return true;
}

}  // namespace

bool install_allocation_reserve() {
  static std::once_flag flint_once;
  std::call_once(flint_once, install_flint_functions);
  // One arena from the start, with or without a limit: threads started before a limit is set
  // would otherwise keep theirs (arenas_for).
  mallopt(M_ARENA_MAX, 1);
  g_reserve_wanted.store(true);
  // Reading the limit maps the reserve when one is set; a process that sets its limit after
  // loading the module has it mapped by its first check.
  probe_rlimit_as();
  return g_reserve_target.load() != 0;
}

bool release_allocation_reserve() noexcept {
  // An allocation failed: the process is at its limit, where the C libraries' own small
  // allocations may fail next.
  free_heap_reserve();
  const std::uintptr_t word = g_reserve_word.exchange(0);
  if (word == 0) return false;
  unmap_reserve_word(word);
  t_work_memory_pending = true;
  t_failed_allocation = true;
  return true;
}

bool allocation_reserve_spent() noexcept {
  const std::size_t want = g_reserve_target.load(std::memory_order_relaxed);
  if (want == 0 || g_reserve_word.load(std::memory_order_relaxed) != 0) [[likely]] return false;
  // Released, or never mapped for want of room. While the allocator's free memory stands in for
  // it (below), checkpoints look again only at every 16th call of a thread; a spent reserve is
  // looked at every time, as its refusal unwinds the work anyway.
  thread_local std::uint32_t calls = 0;
  if (g_covered.load(std::memory_order_relaxed) && !t_failed_allocation && ++calls % 16 != 0) return false;
  std::uintptr_t word = map_reserve_word(want);
  if (word == 0 && reclaim_free_memory()) word = map_reserve_word(want);
  if (word != 0) {
    std::uintptr_t expected = 0;
    if (!g_reserve_word.compare_exchange_strong(expected, word)) unmap_reserve_word(word);
    g_covered.store(false, std::memory_order_relaxed);
    return false;
  }
  // No room to map it: the process is at its limit unless the allocator holds at least as much
  // free memory for reuse, which serves the allocations that follow as the reserve would. Not so
  // for the work whose allocation failed: it has met the limit, and stops.
  const bool covered = allocator_free_bytes() >= want;
  g_covered.store(covered, std::memory_order_relaxed);
  if (covered && !t_failed_allocation) return false;
  t_work_memory_pending = true;
  return true;
}

std::uint64_t allocation_reserve_bytes() noexcept { return g_reserve_target.load(); }

std::uint64_t allocator_free_bytes() noexcept {
  const struct mallinfo2 info = mallinfo2();
  return info.fordblks;
}

bool reclaim_free_memory() noexcept {
  // What the release thread still holds is freed first; the trim then finds its memory too.
  const bool waited = wait_for_pending_releases();
  if (!waited && now_ns() - g_last_trim_ns.load(std::memory_order_relaxed) < kTrimIntervalNs) return false;
  trim_allocator();
  return true;
}

// --- The memory of finished work ---------------------------------------------------------------

namespace {

// Whether the calling thread's finished work left FLINT's caches in place (it ended without a
// limit in force): a limit set later finds them at the thread's next work (prepare_thread_caches).
thread_local bool t_caches_kept = false;
// The thread's entries since its caches were kept (prepare_thread_caches).
thread_local std::uint32_t t_kept_entries = 0;
// Whether the thread's cache of small freed blocks is to be given back at its next entry
// (prepare_thread_caches): set where the caches of its finished work are released.
thread_local bool t_return_cache_at_entry = false;

void release_thread_caches() noexcept {
  t_caches_kept = false;
  release_free_integers_later();
  flint_cleanup();
  // The blocks this thread freed last, its cache keeps: those the work freed as it unwound would
  // keep the top of the heap in use. So would those the host frees before the thread's next call
  // (a pool dropped with the stopped call): the cache goes back again at its next entry.
  detail::return_thread_cache();
  t_return_cache_at_entry = true;
  // The trim walks every free block of the heap (tens of milliseconds after a large computation):
  // the release thread runs it, after the frees handed to it before, which it would otherwise
  // find still in use. Whoever needs the memory at once waits for it (wait_for_pending_releases).
  trim_after_pending_releases();
}

}  // namespace

namespace {

std::atomic<std::uint64_t> g_claimed{0};
// A thread's claim (claim_address_space). Plain data: a thread-local object with a destructor
// has the C library allocate its record of the destructor at the object's first use, and ends
// the process when that allocation fails — which may be at the address-space limit.
struct AddressSpaceClaim {
  std::uint64_t bytes = 0;
};
thread_local AddressSpaceClaim t_claim;
// Whether FLINT's caches of the thread go when it ends (every thread but the process's main one).
thread_local bool t_release_caches_at_end = false;

// The end of a thread that did library work, run through a key of the threads library (whose
// registration fails quietly where it finds no memory, where a thread-local destructor's would
// end the process): the thread's claim, its held limbs and its FLINT caches are given back.
pthread_key_t g_thread_end_key;
bool g_thread_end_key_made = false;
std::once_flag g_thread_end_once;

void on_thread_end(void*) noexcept {
  release_held_limbs();
  if (t_kept_blocks.count != 0) free_kept_blocks();
  g_claimed.fetch_sub(std::exchange(t_claim.bytes, 0));
  if (t_release_caches_at_end) flint_cleanup();
}

void watch_thread_end() noexcept {
  std::call_once(g_thread_end_once,
                 [] { g_thread_end_key_made = pthread_key_create(&g_thread_end_key, on_thread_end) == 0; });
  if (g_thread_end_key_made) pthread_setspecific(g_thread_end_key, &g_thread_end_key);
}

}  // namespace

namespace {

// Thread-local data of a loaded object, by the C library's index of it.
struct TlsIndex {
  unsigned long module;
  unsigned long offset;
};

}  // namespace

}  // namespace talvoro

// The C library's entry that returns (and makes, at the first use on a thread) the calling
// thread's block of an object's thread-local data; what code compiled for a shared object calls
// for each thread-local variable.
extern "C" void* __tls_get_addr(talvoro::TlsIndex*);

namespace talvoro {

namespace {

// Set (to a non-null value) on a thread once its blocks exist. A key of the threads library lives
// in the thread's descriptor, so reading it needs no thread-local data of ours.
pthread_key_t g_storage_key;
bool g_storage_key_made = false;
pthread_once_t g_storage_key_once = PTHREAD_ONCE_INIT;

// Runs the destructors of the thread's thread-local objects (below) when the thread ends.
void on_storage_key_destroyed(void*) noexcept;

void make_storage_key() noexcept {
  g_storage_key_made = pthread_key_create(&g_storage_key, on_storage_key_destroyed) == 0;
}

// A block of thread-local data that the calling thread lacks.
struct MissingBlock {
  std::size_t module = 0;
  std::size_t bytes = 0;  // what the C library allocates for it
};
struct MissingBlocks {
  static constexpr int kMost = 64;
  MissingBlock blocks[kMost];
  int count = 0;
};

int collect_missing_block(struct dl_phdr_info* info, std::size_t, void* arg) noexcept {
  auto* out = static_cast<MissingBlocks*>(arg);
  if (info->dlpi_tls_modid == 0 || info->dlpi_tls_data != nullptr || out->count == MissingBlocks::kMost) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_TLS) continue;
    // Alignments beyond malloc's are met by allocating the alignment more.
    const std::size_t extra = ph.p_align > alignof(std::max_align_t) ? ph.p_align : 0;
    out->blocks[out->count++] = MissingBlock{info->dlpi_tls_modid, ph.p_memsz + extra};
    break;
  }
  return 0;
}

// Room for the next allocation without touching this thread's thread-local data: the heap
// reserve and the allocation reserve given up, then a trim of the allocator. False when none of
// these had anything left to give.
bool room_for_thread_storage() noexcept {
  if (wait_for_pending_releases()) return true;
  const bool had_heap_reserve = g_heap_reserve.load(std::memory_order_relaxed) != nullptr;
  free_heap_reserve();
  if (const std::uintptr_t word = g_reserve_word.exchange(0)) {
    unmap_reserve_word(word);
    return true;
  }
  if (had_heap_reserve) return true;
  if (now_ns() - g_last_trim_ns.load(std::memory_order_relaxed) < 1'000'000) return false;
  trim_allocator();
  return true;
}

// How long a thread waits for room for its blocks, in steps of a millisecond with a trim each.
constexpr int kStorageWaitSteps = 2000;

// An allocation of `bytes` from the C library's allocator, making room and waiting for it where
// there is none; null when none came.
void* storage_room(std::size_t bytes) noexcept {
  void* p = std::malloc(bytes);
  while (p == nullptr && room_for_thread_storage()) p = std::malloc(bytes);
  for (int step = 0; p == nullptr && step < kStorageWaitSteps; ++step) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    trim_allocator();
    p = std::malloc(bytes);
  }
  return p;
}

}  // namespace

bool prepare_thread_storage() noexcept {
  pthread_once(&g_storage_key_once, make_storage_key);
  if (g_storage_key_made && pthread_getspecific(g_storage_key) != nullptr) [[likely]] return true;
  MissingBlocks missing;
  dl_iterate_phdr(collect_missing_block, &missing);
  for (int i = 0; i < missing.count; ++i) {
    const MissingBlock& block = missing.blocks[i];
    void* room = storage_room(block.bytes);
    if (room == nullptr) return false;
    // The freed block goes to this thread's cache of small blocks (up to 1 KiB), or back to the
    // shared heap, where the allocation that follows at once takes it again.
    std::free(room);
    TlsIndex index{block.module, 0};
    (void)__tls_get_addr(&index);
  }
  // Without a slot for the key (none left, or no memory for a second-level block of keys) the
  // next entry looks again: it finds every block made.
  if (g_storage_key_made) (void)pthread_setspecific(g_storage_key, &g_storage_key);
  return true;
}

// --- Destructors of thread-local objects -----------------------------------------------------
//
// The first use of a thread-local object with a destructor records the destructor for the end of
// the thread, through __cxa_thread_atexit. The C library's record is allocated from the heap, and
// where that allocation fails it ends the process ("failed to register TLS destructor: out of
// memory"): a thread at the address-space limit that first uses one of this library's
// thread-local objects would end it. So this library's objects record their destructors here, in
// a table in the thread's own thread-local data (made with the thread's other blocks, see
// prepare_thread_storage), run in reverse order when the thread ends: by the destructor of the
// key that marks the thread's storage as made, or, on the process's main thread (whose keys are
// not destroyed at the exit), by one record of the C library's, made at the thread's first
// object. A thread with more such objects than the table holds records the rest with the C
// library. The definition is hidden: only this library's code calls it.

namespace {

struct ThreadDestructor {
  void (*destroy)(void*);
  void* object;
};
struct ThreadDestructors {
  static constexpr int kMost = 256;
  ThreadDestructor entries[kMost];
  int count;
  bool recorded_with_the_c_library;  // the main thread's run of the table
};
// Zero-initialised thread-local data: no destructor of its own.
thread_local ThreadDestructors t_destructors;

void run_thread_destructors(void* = nullptr) noexcept {
  ThreadDestructors& table = t_destructors;
  // A destructor may make another thread-local object, whose destructor joins the table.
  while (table.count > 0) {
    const ThreadDestructor d = table.entries[--table.count];
    d.destroy(d.object);
  }
}

void on_storage_key_destroyed(void*) noexcept { run_thread_destructors(); }

}  // namespace

}  // namespace talvoro

extern "C" int __cxa_thread_atexit_impl(void (*)(void*), void*, void*);

extern "C" [[gnu::visibility("hidden")]] int __cxa_thread_atexit(void (*destroy)(void*), void* object,
                                                                  void* dso_symbol) noexcept {
  using namespace talvoro;
  pthread_once(&g_storage_key_once, make_storage_key);
  ThreadDestructors& table = t_destructors;
  if (!g_storage_key_made || table.count == ThreadDestructors::kMost) {
    return __cxa_thread_atexit_impl(destroy, object, dso_symbol);
  }
  if (gettid() == getpid()) {
    if (!table.recorded_with_the_c_library) {
      table.recorded_with_the_c_library = true;
      __cxa_thread_atexit_impl(run_thread_destructors, nullptr, dso_symbol);
    }
  } else if (pthread_getspecific(g_storage_key) == nullptr) {
    (void)pthread_setspecific(g_storage_key, &g_storage_key);
  }
  table.entries[table.count++] = ThreadDestructor{destroy, object};
  return 0;
}

namespace talvoro {

void prepare_thread_caches() noexcept {
  // Caches kept from work done without a limit go when a limit has been set since. Reading the
  // limit is a system call that costs more than a small call: it is read at each of the thread's
  // next 256 entries (a limit set right after the large call is found by the call that follows),
  // and from then on at every 64th.
  if (t_return_cache_at_entry) [[unlikely]] {
    // Before the work is admitted: its checks then find the heap trimmed down to what is in use.
    t_return_cache_at_entry = false;
    detail::return_thread_cache();
    trim_after_pending_releases();
  }
  if (t_caches_kept) [[unlikely]] {
    const std::uint32_t entry = t_kept_entries++;
    if (entry < 256 || entry % 64 == 0) {
      if (detail::read_rlimit_as()) release_thread_caches();
    }
  }
  thread_local bool armed = false;
  if (armed) [[likely]] return;
  armed = true;
  // MPFR's exponent range is the thread's own. Its default (|e| < 2^30 bits) makes e^(10^12),
  // Γ(10^15) and their reciprocals infinities and zeros, which the checks that a number is finite
  // or not 0 would read as poles and zeros; the widest range (|e| < 2^62) holds them as numbers.
  mpfr_set_emin(mpfr_get_emin_min());
  mpfr_set_emax(mpfr_get_emax_max());
  // Reads (and empties) FLINT's and MPFR's thread-local caches: their blocks exist from now on.
  flint_cleanup();
  (void)t_claim.bytes;  // this module's thread-local block exists from now on too
  if (gettid() == getpid()) return;  // the main thread keeps its caches until the process ends
  t_release_caches_at_end = true;
  watch_thread_end();
}

void claim_address_space(std::uint64_t bytes) noexcept {
  AddressSpaceClaim& claim = t_claim;
  if (bytes == claim.bytes) return;
  if (bytes != 0) {
    t_work_memory_pending = true;  // dropped when the work ends
    if (claim.bytes == 0) watch_thread_end();  // or when the thread does
  }
  // Unsigned arithmetic modulo 2^64: adds the new claim and takes the old one away.
  g_claimed.fetch_add(bytes - claim.bytes);
  claim.bytes = bytes;
}

std::uint64_t address_space_claimed_elsewhere() noexcept {
  const std::uint64_t all = g_claimed.load(std::memory_order_relaxed), own = t_claim.bytes;
  return all > own ? all - own : 0;
}

bool finished_work_memory_pending() noexcept { return t_work_memory_pending || t_kept_blocks.count != 0; }

std::optional<AllocationFailure> take_allocation_failure() noexcept {
  if (t_allocation_failure) return std::exchange(t_allocation_failure, std::nullopt);
  // None on this thread: one on another thread since this thread's work started (a worker's).
  if (g_failures.load() == t_failures_seen) return std::nullopt;
  std::lock_guard lock(g_failure_mutex);
  t_failures_seen = g_failures.load();
  return g_last_failure;
}

std::optional<MovedBlock> block_after_unwind(const void* block) noexcept {
  if (!t_allocation_unwound || block == nullptr) [[likely]] return std::nullopt;
  const KeptBlocks& k = t_kept_blocks;
  if (k.block_count[kept_block_bucket(block)] == 0) return std::nullopt;
  for (std::size_t i = 0; i < k.count; ++i) {
    const KeptBlock& e = k.entries[i];
    if (e.block == block) return MovedBlock{e.to, e.bytes};
  }
  return std::nullopt;
}

#ifdef TALVORO_DEBUG_CHECKS
std::size_t detail::kept_block_count() noexcept { return t_kept_blocks.count; }
#endif

void release_kept_blocks() noexcept {
  if (t_kept_blocks.count == 0 || t_allocation_unwound) [[likely]] return;
  free_kept_blocks();
}

void end_kept_blocks_of_work() noexcept {
  t_allocation_unwound = false;
  if (t_kept_blocks.count != 0) free_kept_blocks();
}

void forget_allocation_failure() noexcept {
  end_kept_blocks_of_work();
  t_allocation_failure.reset();
  t_failures_seen = g_failures.load();
}

void note_address_space_pressure() noexcept { t_work_memory_pending = true; }

void release_finished_work_memory(bool work_failed) noexcept {
  release_held_limbs();
  end_kept_blocks_of_work();
  if (!t_work_memory_pending) return;
  t_work_memory_pending = false;
  t_failed_allocation = false;
  claim_address_space(0);
  // Without a limit, the caches of work that answered are kept for the next work; those of work
  // that was stopped or failed serve nothing that follows.
  take_heap_reserve();
  if (!work_failed && !detail::read_rlimit_as()) {
    t_caches_kept = true;
    t_kept_entries = 0;
    return;
  }
  release_thread_caches();
}

namespace {
std::atomic<std::int64_t> g_structure_bytes{0};
}  // namespace

void note_structure_bytes(std::int64_t delta) noexcept { g_structure_bytes.fetch_add(delta, std::memory_order_relaxed); }

std::uint64_t structure_live_bytes() noexcept {
  const std::int64_t v = g_structure_bytes.load(std::memory_order_relaxed);
  return v > 0 ? static_cast<std::uint64_t>(v) : 0;
}

std::uint64_t tracked_live_bytes() noexcept {
  const std::uint64_t g = gmp_live_bytes(), s = structure_live_bytes();
  return g + s < g ? ~std::uint64_t{0} : g + s;
}

std::optional<std::uint64_t> probe_physical_memory() {
  static const std::optional<std::uint64_t> value = []() -> std::optional<std::uint64_t> {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || size <= 0) return std::nullopt;
    return saturating_mul(static_cast<std::uint64_t>(pages), static_cast<std::uint64_t>(size));
  }();
  return value;
}

std::optional<std::uint64_t> probe_rlimit_as() {
  const std::optional<std::uint64_t> limit = detail::read_rlimit_as();
  if (limit && g_reserve_wanted.load(std::memory_order_relaxed)) {
    std::call_once(g_reserve_once, install_reserve, *limit);
    fit_reserve_to(*limit);
  }
  return limit;
}

std::uint64_t page_size() {
  static const std::uint64_t value = [] {
    const long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<std::uint64_t>(size) : std::uint64_t{4096};
  }();
  return value;
}

std::optional<std::uint64_t> mapped_bytes() noexcept {
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[64];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n < 0) return std::nullopt;
  return detail::statm_mapped_bytes(std::string_view(buf, static_cast<std::size_t>(n)), page_size());
}

namespace detail {

// The top of the main heap is returned, and the pages inside free blocks of every arena are
// dropped. The time stamp is taken when the trim ends: a trim of a large heap takes milliseconds.
void trim_allocator() noexcept {
  malloc_trim(0);
  g_last_trim_ns.store(now_ns(), std::memory_order_relaxed);
}

void return_thread_cache() noexcept {
  // The C library's cache serves requests up to 1 032 bytes (blocks of 32 to 1 040 bytes in steps
  // of 16) and keeps up to seven freed blocks of each size; a request finds the cache first, and
  // only one that finds it empty is served from the heap, which may then move up to six more free
  // blocks of the size into the cache (those of the size's list, or of the list of small freed
  // blocks, which a request of a large block first merges with their free neighbours: that
  // request comes first here, so that only the holes of one size among blocks in use are left to
  // move). Blocks of each size are taken until seven of them lie in the lower part of the heap
  // (below twice the bytes in use above its start: the data that lives on sits there, with the
  // holes among it), and seven more, 128 at most; freed lowest first, the lowest seven fill the
  // cache and the others go back to the heap, where the trim can reach them. A second round
  // takes the blocks that the first moved into the cache as it ended.
  constexpr int kCached = 7;
  constexpr int kMostTaken = 128;
  std::free(std::malloc(2048));
  const struct mallinfo2 info = mallinfo2();
  const auto end = reinterpret_cast<std::uintptr_t>(sbrk(0));
  const std::uintptr_t start = end > info.arena ? end - info.arena : 0;
  const std::uintptr_t low = start + std::min<std::uintptr_t>(2 * info.uordblks, end - start);
  for (int round = 0; round < 2; ++round) {
    for (std::size_t block = 32; block <= 1040; block += 16) {
      void* taken[kMostTaken];
      int n = 0, lows = 0, after = 0;
      while (n < kMostTaken && after < kCached) {
        void* p = std::malloc(block - 8);
        if (p == nullptr) break;
        taken[n++] = p;
        if (lows >= kCached) ++after;
        else if (reinterpret_cast<std::uintptr_t>(p) < low) ++lows;
      }
      std::sort(taken, taken + n, std::less<void*>());
      for (int i = 0; i < n; ++i) std::free(taken[i]);
    }
  }
}

std::optional<std::uint64_t> statm_mapped_bytes(std::string_view bytes, std::uint64_t page_size) noexcept {
  // Validate the whole text first: a file that is not UTF-8 is refused even when its first
  // field looks fine.
  for (std::size_t i = 0; i < bytes.size();) {
    if (!next_code_point(bytes, i)) return std::nullopt;
  }
  const auto space_at = [&](std::size_t at, std::size_t& next) {
    next = at;
    return is_unicode_space(*next_code_point(bytes, next));
  };
  std::size_t i = 0;
  std::size_t next = 0;
  while (i < bytes.size() && space_at(i, next)) i = next;
  const std::size_t start = i;
  while (i < bytes.size() && !space_at(i, next)) i = next;
  if (i == start) return std::nullopt;
  std::string_view field = bytes.substr(start, i - start);
  if (!field.empty() && field.front() == '+') field.remove_prefix(1);
  if (field.empty()) return std::nullopt;
  std::uint64_t pages = 0;
  for (char ch : field) {
    if (ch < '0' || ch > '9') return std::nullopt;
    if (__builtin_mul_overflow(pages, 10u, &pages) ||
        __builtin_add_overflow(pages, static_cast<std::uint64_t>(ch - '0'), &pages)) {
      return std::nullopt;
    }
  }
  return saturating_mul(pages, page_size);
}

std::optional<std::uint64_t> read_rlimit_as() noexcept {
  struct rlimit lim;
  if (getrlimit(RLIMIT_AS, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::uint64_t>(lim.rlim_cur);
}

}  // namespace detail

}  // namespace talvoro
