#include "budget/memory.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstddef>
#include <limits>
#include <mutex>

#include <new>

#include <fcntl.h>
#include <gmp.h>
#include <flint/flint.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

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

// Lowers the counter by n, stopping at 0: a block allocated before installation may be freed
// through the counting functions, and wrapping would turn the count into nonsense.
void sub_live(std::uint64_t n) noexcept {
  std::uint64_t cur = g_live_bytes.load();
  while (!g_live_bytes.compare_exchange_weak(cur, cur > n ? cur - n : 0)) {
  }
}

// Whether the saved functions are GMP's defaults, whose blocks are the C library's.
bool g_gmp_defaults = false;

void* counting_alloc(std::size_t size) {
  void* p = nullptr;
  if (g_gmp_defaults) {
    p = std::malloc(size);
    if (p == nullptr && release_allocation_reserve()) p = std::malloc(size);
  }
  if (p == nullptr) p = g_saved_alloc(size);  // GMP's report and abort when nothing is left
  add_live(size);
  return p;
}

void* counting_realloc(void* block, std::size_t old_size, std::size_t new_size) {
  void* p = nullptr;
  if (g_gmp_defaults) {
    p = std::realloc(block, new_size);
    if (p == nullptr && release_allocation_reserve()) p = std::realloc(block, new_size);
  }
  if (p == nullptr) p = g_saved_realloc(block, old_size, new_size);
  sub_live(old_size);
  add_live(new_size);
  return p;
}

void counting_free(void* block, std::size_t size) {
  g_saved_free(block, size);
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

// The mapped reserve, or null while it is released; its size, fixed at installation (0: none).
std::atomic<void*> g_reserve{nullptr};
std::atomic<std::size_t> g_reserve_bytes{0};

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

void* map_reserve() noexcept {
  void* mem = mmap(nullptr, g_reserve_bytes.load(), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return mem == MAP_FAILED ? nullptr : mem;
}

// operator new calls this when malloc fails, and tries again when it returns.
void on_operator_new_failure() {
  if (release_allocation_reserve()) return;
  if (g_previous_new_handler != nullptr) {
    g_previous_new_handler();
    return;
  }
  throw std::bad_alloc();
}

// FLINT aborts when these return null: the reserve gets one chance first.
void* flint_alloc_or_release(std::size_t size) {
  void* p = g_flint_alloc(size);
  if (p == nullptr && release_allocation_reserve()) p = g_flint_alloc(size);
  return p;
}
void* flint_calloc_or_release(std::size_t n, std::size_t size) {
  void* p = g_flint_calloc(n, size);
  if (p == nullptr && release_allocation_reserve()) p = g_flint_calloc(n, size);
  return p;
}
void* flint_realloc_or_release(void* block, std::size_t size) {
  void* p = g_flint_realloc(block, size);
  if (p == nullptr && release_allocation_reserve()) p = g_flint_realloc(block, size);
  return p;
}
void* flint_aligned_alloc_or_release(std::size_t alignment, std::size_t size) {
  void* p = g_flint_aligned_alloc(alignment, size);
  if (p == nullptr && release_allocation_reserve()) p = g_flint_aligned_alloc(alignment, size);
  return p;
}

// Whether the process keeps a reserve (install_allocation_reserve was called).
std::atomic<bool> g_reserve_wanted{false};

// Maps the reserve for the address-space limit `limit` and routes the allocators' failures
// through it.
void install_reserve(std::uint64_t limit) {
  const auto bytes = static_cast<std::size_t>(std::clamp(limit / 64, kMinAllocationReserve, kMaxAllocationReserve));
  void* mem = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mem == MAP_FAILED) return;
  g_reserve_bytes.store(bytes);
  g_reserve.store(mem);
  g_previous_new_handler = std::set_new_handler(on_operator_new_failure);
  // All six functions are read and set together: setting the four plain ones alone makes FLINT
  // switch its aligned functions to a pair of its own, which would then free the aligned blocks
  // (FFT buffers) allocated before the switch at a wrong address. The aligned ones are kept, and
  // wrapped like the others.
  FlintFree free_fn = nullptr;
  FlintAlignedFree aligned_free_fn = nullptr;
  __flint_get_all_memory_functions(&g_flint_alloc, &g_flint_calloc, &g_flint_realloc, &free_fn, &g_flint_aligned_alloc,
                                   &aligned_free_fn);
  if (g_flint_alloc != nullptr && g_flint_calloc != nullptr && g_flint_realloc != nullptr && free_fn != nullptr &&
      g_flint_aligned_alloc != nullptr && aligned_free_fn != nullptr) {
    __flint_set_all_memory_functions(flint_alloc_or_release, flint_calloc_or_release, flint_realloc_or_release, free_fn,
                                     flint_aligned_alloc_or_release, aligned_free_fn);
  }
}

// install_reserve once per process, when a reserve is wanted.
void install_reserve_once(std::uint64_t limit) {
  if (!g_reserve_wanted.load()) return;
  static std::once_flag once;
  std::call_once(once, install_reserve, limit);
}

}  // namespace

bool install_allocation_reserve() {
  g_reserve_wanted.store(true);
  // The limit is read once and kept (probe_rlimit_as): read now only when one is set, so that a
  // process that sets its limit after loading the module still has it read by its first check,
  // which then maps the reserve.
  if (detail::read_rlimit_as()) {
    if (const std::optional<std::uint64_t> limit = probe_rlimit_as()) install_reserve_once(*limit);
  }
  return g_reserve_bytes.load() != 0;
}

bool release_allocation_reserve() noexcept {
  void* mem = g_reserve.exchange(nullptr);
  if (mem == nullptr) return false;
  munmap(mem, g_reserve_bytes.load());
  return true;
}

bool allocation_reserve_spent() noexcept {
  if (g_reserve_bytes.load(std::memory_order_relaxed) == 0 || g_reserve.load(std::memory_order_relaxed) != nullptr) return false;
  void* mem = map_reserve();
  if (mem == nullptr) return true;
  void* expected = nullptr;
  if (!g_reserve.compare_exchange_strong(expected, mem)) munmap(mem, g_reserve_bytes.load());
  return false;
}

std::uint64_t allocation_reserve_bytes() noexcept { return g_reserve_bytes.load(); }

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
  static const std::optional<std::uint64_t> value = [] {
    std::optional<std::uint64_t> limit = detail::read_rlimit_as();
    if (limit) install_reserve_once(*limit);
    return limit;
  }();
  return value;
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
