#include "budget/budget.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <iterator>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gmp.h>

#include "budget/cancel.hpp"
#include "budget/memory.hpp"
#include "budget/release.hpp"
#include "budget/poll.hpp"
#include "budget/trace.hpp"

namespace talvoro {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Address-space reserve: the limit / 64, kept between 32 MiB and 256 MiB.
constexpr std::uint64_t kMinReserve = 33'554'432;
constexpr std::uint64_t kMaxReserve = 268'435'456;
// The largest single value check_bits_allocation lets through, and the cap it reports.
constexpr std::uint64_t kMaxValueBits = 2'147'483'648;
constexpr std::uint64_t kMaxValueBytes = 268'435'456;
// The peak of an exact multiplication in units of its result: the result, about six times as
// much in the buffers of FFT multiplication and the transform's root tables (8.1 to 9.2 times the
// result together, measured on FLINT's small-prime FFT from 2 MiB to 130 MiB products, which
// polynomial products reach through Kronecker substitution).
constexpr std::uint64_t kProductPeakFactor = 10;
// Length ceiling of a list grown without a step limit.
constexpr std::uint64_t kDefaultGrowCeiling = 67'108'864;
// Under an address-space limit the C library maps blocks from 1 MiB up one by one
// (install_allocation_reserve): its free memory serves smaller allocations only.
constexpr std::uint64_t kSeparatelyMapped = std::uint64_t{1} << 20;
// From this peak up, an admitted multiplication claims its address space (check_multiplication_peak).
constexpr std::uint64_t kClaimedPeak = std::uint64_t{16} << 20;
// Serialises the admissions of claimed peaks.
std::mutex g_peak_mutex;
// check_memory samples the address space on the 1st, 17th, 33rd ... call of a thread.
constexpr std::uint32_t kSampleEvery = 16;

constexpr std::string_view kRemediation001 =
    "raise Budget(wall_ms=...), or accept a heuristic/numeric result for this candidate instead of an exact one";
constexpr std::string_view kRemediation002 =
    "raise Budget(max_steps=...), or accept a partial/heuristic result for this candidate instead of an exact one";
constexpr std::string_view kRemediation003 =
    "call talvoro.clear_cancel() from Python (or the core's clear_cancel()) before starting the next candidate";
constexpr std::string_view kRemediation004 =
    "raise Budget(max_bytes=...), or ask for a smaller problem (fewer unknowns, a lower order/degree) — the exact "
    "coefficients, not the shape of the system, are what grew";
constexpr std::string_view kRemediation005 =
    "raise the process address-space limit (ulimit -v, or the container/cgroup memory limit), or ask for a smaller "
    "problem — this refusal replaces the uncatchable abort that would otherwise follow";
constexpr std::string_view kRemediation006 =
    "ask for a smaller result (a smaller exponent, degree or shape) — no limit setting can make this one fit; this "
    "refusal replaces the uncatchable abort that would otherwise follow";

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t out;
  return __builtin_add_overflow(a, b, &out) ? kU64Max : out;
}
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t out;
  return __builtin_mul_overflow(a, b, &out) ? kU64Max : out;
}
std::uint64_t sat_sub(std::uint64_t a, std::uint64_t b) noexcept { return a > b ? a - b : 0; }

// The stack is created empty at the thread's first use and released with the thread.
std::vector<BudgetFrame>& stack() noexcept {
  thread_local std::vector<BudgetFrame> frames;
  return frames;
}

BudgetFrame* innermost() noexcept {
  auto& s = stack();
  return s.empty() ? nullptr : &s.back();
}

struct AddressSpaceSample {
  std::uint64_t tracked;
  Clock::time_point at;
};
struct AddressSpaceSampler {
  std::uint32_t calls = 0;  // wraps
  std::optional<AddressSpaceSample> last;
};
thread_local AddressSpaceSampler t_sampler;

thread_local std::optional<BudgetError> t_pending;
thread_local std::optional<BudgetError> t_risch;
thread_local std::optional<BudgetError> t_refused;
thread_local std::uint32_t t_refusal_scopes = 0;
// BudgetStopScopes open on the thread.
thread_local std::uint32_t t_stop_scopes = 0;

std::uint64_t reserve_base(std::uint64_t limit) noexcept {
  return std::clamp(limit / 64, kMinReserve, kMaxReserve);
}

// The refusal of work that a failed allocation brought to the address-space limit: the
// allocation reserve was released for it and cannot be mapped again. Nothing otherwise.
std::optional<BudgetError> spent_reserve_error() noexcept {
  if (!allocation_reserve_spent()) [[likely]] return std::nullopt;
  const std::uint64_t limit = probe_rlimit_as().value_or(0);
  return BudgetError(BudgetError::AddressSpace{limit, mapped_bytes().value_or(limit), allocation_reserve_bytes()});
}

// The address space that counts as in use against `limit` when `mapped` bytes are mapped and the
// work needs `need` more: all of it while that fits; otherwise the allocator is first asked to
// give back what it keeps free (reclaim_free_memory), and the free memory it still holds is room
// for allocations it serves from its heaps (below `kSeparatelyMapped`; larger blocks are mapped
// afresh). `request` is the size of the allocation about to be made (0 for allocations of any
// size).
std::uint64_t address_space_in_use(std::uint64_t limit, std::uint64_t mapped, std::uint64_t need,
                                   std::uint64_t request) noexcept {
  if (sat_add(mapped, need) < limit) [[likely]] return mapped;
  if (reclaim_free_memory()) mapped = mapped_bytes().value_or(mapped);
  if (request < kSeparatelyMapped) mapped = sat_sub(mapped, allocator_free_bytes());
  return mapped;
}

// Tracked bytes (GMP's and the pools') held live since the frame's push (saturating), plus `extra`.
std::uint64_t held_since_push(const BudgetFrame& f, std::uint64_t extra) noexcept {
  return sat_add(sat_sub(tracked_live_bytes(), f.tracked_bytes_at_push), extra);
}

// A byte count in binary units for a reader: "512 bytes", "64 MiB", "9.38 GiB" (three
// significant digits at most, trailing zeros dropped).
std::string budget_readable_bytes(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) return fmt::format("{} bytes", bytes);
  double v = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  while (v >= 1024.0 && unit + 1 < std::size(kUnits)) {
    v /= 1024.0;
    ++unit;
  }
  std::string text = fmt::format("{:.{}f}", v, v >= 100.0 ? 0 : v >= 10.0 ? 1 : 2);
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return text + " " + kUnits[unit];
}

// What the AddressSpace figures mean, in words: how much the process would map (a refusal before
// an allocation counts that allocation in), against the limit it may map, and why the check
// refuses instead of trying. A limit of 0 stands for a refusal by the system without a known
// limit (a thread it could not map).
std::string budget_address_space_clause(const BudgetError::AddressSpace& a) {
  const std::string limit =
      fmt::format("the {} this process may map (its address-space limit: ulimit -v, RLIMIT_AS)", budget_readable_bytes(a.limit));
  const std::string lead =
      a.limit == 0 ? std::string("the operating system refused the address space the work asked for")
      : a.mapped >= a.limit
          ? fmt::format("the work would need about {} of address space, counting the allocation it is about to make, "
                        "beyond {}",
                        budget_readable_bytes(a.mapped), limit)
          : fmt::format("about {} of {} would be in use, within {} of the limit that the work keeps free",
                        budget_readable_bytes(a.mapped), limit, budget_readable_bytes(a.reserve));
  return lead +
         "; the allocations that would follow cannot fail safely, because GMP and the general-purpose allocator both "
         "abort the process when memory runs out";
}

}  // namespace

// --- Durations and messages -----------------------------------------------------------------

std::string format_duration(std::chrono::nanoseconds d) {
  const std::uint64_t ns = d.count() < 0 ? 0 : static_cast<std::uint64_t>(d.count());
  std::uint64_t unit;
  int digits;  // digits of the fraction at full nanosecond resolution
  const char* suffix;
  if (ns >= 1'000'000'000) { unit = 1'000'000'000; digits = 9; suffix = "s"; }
  else if (ns >= 1'000'000) { unit = 1'000'000; digits = 6; suffix = "ms"; }
  else if (ns >= 1'000) { unit = 1'000; digits = 3; suffix = "µs"; }
  else return fmt::format("{}ns", ns);
  const std::uint64_t whole = ns / unit;
  std::uint64_t frac = ns % unit;
  if (frac == 0) return fmt::format("{}{}", whole, suffix);
  while (frac % 10 == 0) {
    frac /= 10;
    --digits;
  }
  return fmt::format("{}.{:0{}}{}", whole, frac, digits, suffix);
}

std::string BudgetTimeError::message() const {
  return BudgetError(*this).message();
}
std::string_view BudgetTimeError::code() const noexcept {
  return BudgetError(*this).code();
}
std::optional<std::string_view> BudgetTimeError::remediation() const noexcept {
  return BudgetError(*this).remediation();
}

BudgetError::BudgetError(const BudgetTimeError& e) noexcept
    : v_(std::visit([](const auto& x) -> Variant { return x; }, e.value())) {}

std::string BudgetError::message() const {
  struct Visitor {
    std::string operator()(const WallClock& w) const {
      if (w.estimated.count() > 0) {
        return fmt::format(
            "budget exceeded: wall-clock limit {} would be passed ({} elapsed, and the next step is estimated to take "
            "{})",
            format_duration(w.limit), format_duration(w.elapsed), format_duration(w.estimated));
      }
      return fmt::format("budget exceeded: wall-clock limit {} elapsed ({} elapsed)",
                         format_duration(w.limit), format_duration(w.elapsed));
    }
    std::string operator()(const Steps& s) const {
      return fmt::format("budget exceeded: step limit {} reached ({} steps taken)", s.limit, s.used);
    }
    std::string operator()(const Cancelled&) const { return "budget: operation was cancelled"; }
    std::string operator()(const Memory& m) const {
      return fmt::format(
          "budget exceeded: exact-arithmetic memory limit {} bytes reached ({} bytes held live)", m.limit,
          m.held);
    }
    std::string operator()(const AddressSpace& a) const {
      return fmt::format(
          "budget exceeded: refusing before the process address-space limit ({} of {} bytes mapped, reserve {} "
          "bytes) — {}",
          a.mapped, a.limit, a.reserve, budget_address_space_clause(a));
    }
    std::string operator()(const ResultTooLarge& r) const {
      return fmt::format(
          "refusing a result of about {} bytes: it is larger than the {}-byte ceiling (physical memory, or the "
          "largest single integer computed here), and the allocation cannot fail safely — GMP and FLINT abort",
          r.requested, r.cap);
    }
  };
  return std::visit(Visitor{}, v_);
}

std::string_view BudgetError::code() const noexcept {
  static constexpr std::string_view kCodes[] = {"E-BUDGET-001", "E-BUDGET-002", "E-BUDGET-003",
                                                "E-BUDGET-004", "E-BUDGET-005", "E-BUDGET-006"};
  return kCodes[v_.index()];
}

std::optional<std::string_view> BudgetError::remediation() const noexcept {
  static constexpr std::string_view kTexts[] = {kRemediation001, kRemediation002, kRemediation003,
                                                kRemediation004, kRemediation005, kRemediation006};
  return kTexts[v_.index()];
}

bool Decline::is_budget_stop() const noexcept { return reason.starts_with(kBudgetDeclineMarker); }

Decline budget_note(const BudgetTimeError& e) {
  return Decline{fmt::format("{}[{}] {}", kBudgetDeclineMarker, e.code(), e.message())};
}

// --- The stack ------------------------------------------------------------------------------

void budget_push(const Budget& b, std::source_location where) {
  if (b.max_bytes) {
    install_gmp_accounting();
    // The frame counts the growth of the live memory since its push. Memory of earlier work that
    // is freed during the frame would count as room its work made, and the work could hold
    // max_bytes and all of that before the limit trips: the frame counts from after those frees.
    // They are the frees a stopped call handed to the release thread (it returns before them)
    // and FLINT's freed integers beyond the few thousand kept, which unbudgeted work leaves for
    // the work that follows and budgeted work releases as it goes.
    release_all_surplus_flint_integers();
    if (pending_release_bytes() != 0) wait_for_pending_releases();
  }
  BudgetFrame f;
  f.max_steps = b.max_steps;
  f.seed = b.seed;
  f.max_bytes = b.max_bytes;
  f.start = Clock::now();
  f.wall_limit = b.wall_limit;
  f.steps_used = 0;
  f.tracked_bytes_at_push = tracked_live_bytes();
  stack().push_back(f);
  checkpoint_mark(where);
}

std::size_t budget_pop(std::source_location where) {
  auto& s = stack();
  if (s.empty()) return 0;
  checkpoint_mark(where, kSeesAll, s.size() == 1);
  s.pop_back();
  return s.size();
}

bool is_budget_active() { return !stack().empty(); }

std::optional<std::uint64_t> budget_seed() {
  const BudgetFrame* f = innermost();
  return f ? f->seed : std::nullopt;
}

std::uint64_t budget_bytes_used() {
  const BudgetFrame* f = innermost();
  return f ? held_since_push(*f, 0) : 0;
}

std::optional<BudgetFrame> budget_frame_snapshot() {
  const BudgetFrame* f = innermost();
  if (f == nullptr) return std::nullopt;
  return *f;
}

void budget_push_frame(const BudgetFrame& frame, std::source_location where) {
  stack().push_back(frame);
  checkpoint_mark(where);
}

void budget_merge_steps(std::uint64_t steps_used) {
  BudgetFrame* f = innermost();
  if (f != nullptr && steps_used > f->steps_used) f->steps_used = steps_used;
}

// --- Checks ---------------------------------------------------------------------------------

std::expected<void, BudgetTimeError> budget_tick(std::source_location where) {
  release_kept_blocks();
  if (auto spent = spent_reserve_error()) throw BudgetRefusal(*spent);
  BudgetFrame* f = innermost();
  if (f == nullptr) return {};
  checkpoint_mark(where, kSeesWallClock);
  if (f->wall_limit) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - f->start);
    if (elapsed >= *f->wall_limit) {
      return std::unexpected(BudgetTimeError::WallClock{*f->wall_limit, elapsed});
    }
  }
  if (f->max_steps) {
    f->steps_used = sat_add(f->steps_used, 1);
    if (f->steps_used > *f->max_steps) {
      return std::unexpected(BudgetTimeError::Steps{*f->max_steps, f->steps_used});
    }
  }
  return {};
}

bool budget_wall_spent() noexcept {
  const BudgetFrame* f = innermost();
  return f != nullptr && f->wall_limit && Clock::now() - f->start >= *f->wall_limit;
}

bool budget_wall_elapsed(std::source_location where) {
  const BudgetFrame* f = innermost();
  if (f != nullptr) checkpoint_mark(where, kSeesWallClock);
  return f != nullptr && f->wall_limit && Clock::now() - f->start >= *f->wall_limit;
}

std::expected<void, BudgetError> check_frame_memory() {
  if (const BudgetFrame* f = innermost(); f != nullptr && f->max_bytes) {
    const std::uint64_t held = held_since_push(*f, 0);
    if (held > *f->max_bytes) return std::unexpected(BudgetError::Memory{*f->max_bytes, held});
  }
  return {};
}

std::expected<void, BudgetError> check_memory() {
  if (auto frame = check_frame_memory(); !frame) return frame;
  if (auto spent = spent_reserve_error()) return std::unexpected(*spent);
  AddressSpaceSampler& sampler = t_sampler;
  if (++sampler.calls % kSampleEvery != 1) return {};
  const std::optional<std::uint64_t> limit = probe_rlimit_as();
  if (!limit) return {};
  const std::optional<std::uint64_t> mapped = mapped_bytes();
  if (!mapped) return {};
  const Clock::time_point now = Clock::now();
  const std::uint64_t tracked = tracked_live_bytes();
  const std::optional<AddressSpaceSample> previous = sampler.last;
  sampler.last = AddressSpaceSample{tracked, now};
  // Four times the growth of the library's own memory (big numbers and pools) since a recent
  // sample: room for the allocations that are likely to follow before the next sample is taken.
  // What the rest of the process maps meanwhile (another thread's array) is not this work's
  // growth; it counts only through `mapped`.
  std::uint64_t growth = 0;
  if (previous && now - previous->at <= std::chrono::seconds(1)) {
    growth = sat_mul(4, sat_sub(tracked, previous->tracked));
  }
  const std::uint64_t reserve = std::max(reserve_base(*limit), growth);
  // The allocations that follow are of every size: the memory the allocator keeps free for reuse
  // is room for them. The peaks of large calls running on other threads are to come.
  const std::uint64_t elsewhere = address_space_claimed_elsewhere();
  if (const auto in_use = sat_add(address_space_in_use(*limit, *mapped, sat_add(reserve, elsewhere), 0), elsewhere);
      sat_add(in_use, reserve) >= *limit) {
    note_address_space_pressure();
    return std::unexpected(BudgetError::AddressSpace{*limit, in_use, reserve});
  }
  return {};
}

std::expected<void, BudgetError> check_allocation(std::uint64_t bytes) {
  if (const std::optional<std::uint64_t> phys = probe_physical_memory(); phys && bytes > *phys) {
    return std::unexpected(BudgetError::ResultTooLarge{bytes, *phys});
  }
  return check_allocation_limits(bytes);
}

std::expected<void, BudgetError> check_allocation_limits(std::uint64_t bytes) {
  if (const BudgetFrame* f = innermost(); f != nullptr && f->max_bytes) {
    const std::uint64_t held = held_since_push(*f, bytes);
    if (held > *f->max_bytes) return std::unexpected(BudgetError::Memory{*f->max_bytes, held});
  }
  if (const std::optional<std::uint64_t> limit = probe_rlimit_as()) {
    if (const std::optional<std::uint64_t> now = mapped_bytes()) {
      const std::uint64_t base = reserve_base(*limit);
      const std::uint64_t elsewhere = address_space_claimed_elsewhere();
      const std::uint64_t mapped = sat_add(
          sat_add(address_space_in_use(*limit, *now, sat_add(sat_add(bytes, base), elsewhere), bytes), bytes), elsewhere);
      if (sat_add(mapped, base) >= *limit) {
        note_address_space_pressure();
        return std::unexpected(BudgetError::AddressSpace{*limit, mapped, base});
      }
    }
  }
  return {};
}

std::expected<void, BudgetError> check_multiplication_peak(std::uint64_t result_bytes, std::uint64_t other_bytes) {
  const std::uint64_t peak = sat_add(sat_mul(result_bytes, kProductPeakFactor), other_bytes);
  if (peak < kClaimedPeak || !probe_rlimit_as()) return check_allocation(peak);
  // Under a limit, the peak is claimed for the call that follows until the thread's next claim:
  // admitted one at a time, two threads do not both count on the same room.
  std::lock_guard lock(g_peak_mutex);
  claim_address_space(0);
  auto room = check_allocation(peak);
  if (room) claim_address_space(peak);
  return room;
}

namespace {

double product_thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

std::int64_t product_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The probe of product_seconds: GMP's product of two numbers of 2^20 bits (2^14 limbs each).
constexpr mp_size_t kProductProbeLimbs = mp_size_t{1} << 14;
constexpr double kProductProbeBits = 2.0 * 64.0 * static_cast<double>(kProductProbeLimbs);

double product_measure_seconds_per_bit() {
  std::vector<mp_limb_t> a(static_cast<std::size_t>(kProductProbeLimbs)), b(a.size()), r(2 * a.size());
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (std::size_t i = 0; i < a.size(); ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    a[i] = static_cast<mp_limb_t>(x);
    b[i] = static_cast<mp_limb_t>(x * 0xBF58476D1CE4E5B9ull);
  }
  double best = 1.0;
  for (int run = 0; run < 2; ++run) {
    const double began = product_thread_seconds();
    mpn_mul(r.data(), a.data(), kProductProbeLimbs, b.data(), kProductProbeLimbs);
    best = std::min(best, product_thread_seconds() - began);
  }
  return best / kProductProbeBits;
}

}  // namespace

double product_seconds(std::uint64_t result_bytes) {
  // Taken again once a second has passed since the last measurement (the speed of a core falls
  // when other processes share it); one measurement at a time, the others keep the last figure.
  static std::mutex measuring;
  static std::atomic<double> per_bit{0.0};
  static std::atomic<std::int64_t> taken{0};
  constexpr std::int64_t kFresh = 1000000000;
  double rate = per_bit.load(std::memory_order_acquire);
  if (rate <= 0.0 || product_now_ns() - taken.load(std::memory_order_acquire) >= kFresh) {
    std::unique_lock<std::mutex> lock(measuring, std::defer_lock);
    if (rate <= 0.0 ? (lock.lock(), true) : lock.try_lock()) {
      rate = per_bit.load(std::memory_order_acquire);
      if (rate <= 0.0 || product_now_ns() - taken.load(std::memory_order_acquire) >= kFresh) {
        rate = product_measure_seconds_per_bit();
        per_bit.store(rate, std::memory_order_release);
        taken.store(product_now_ns(), std::memory_order_release);
      }
    }
  }
  // A product by fast transforms grows as n·log n: past the probe's size by the ratio of the
  // logarithms.
  const double bits = 8.0 * static_cast<double>(result_bytes);
  return rate * bits * std::max(1.0, std::log2(std::max(bits, 2.0)) / std::log2(kProductProbeBits));
}

std::expected<void, BudgetError> check_product_allocation(std::uint64_t result_bytes) {
  if (auto room = check_multiplication_peak(result_bytes); !room) return room;
  // A large product may be one FLINT or GMP call that no checkpoint reaches: its time is taken
  // at the rate of a product timed on this machine (product_seconds) and admitted as a measured
  // call (admit_measured_call) that a polynomial product of that packed size, or a power whose
  // last squaring is that product, ends within a quarter more of. A constant of 1 ns per bit,
  // measured on one machine, was a third of this machine's rate, and refused products that a
  // machine a few times as fast ends within half the budget.
  if (result_bytes < (std::uint64_t{1} << 20)) return {};
  const BudgetFrame* f = innermost();
  const double seconds = f != nullptr && f->wall_limit ? std::min(product_seconds(result_bytes), 3e9) : 0.0;
  if (auto time = admit_measured_call(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::duration<double>(seconds)),
                                      1.25);
      !time)
    return std::unexpected(BudgetError(time.error()));
  return {};
}

std::expected<void, BudgetError> check_bits_allocation(std::uint64_t bits, std::uint64_t count) {
  if (bits > kMaxValueBits) {
    return std::unexpected(BudgetError::ResultTooLarge{bits / 8 + (bits % 8 != 0), kMaxValueBytes});
  }
  return check_allocation(sat_mul((bits + 7) / 8, std::max<std::uint64_t>(count, 1)));
}

std::expected<void, BudgetError> check_list_growth(std::uint64_t count, std::uint64_t entry_bytes,
                                                  std::source_location where) {
  if (is_cancelled(where)) return std::unexpected(BudgetError::Cancelled{});
  if (auto tick = budget_tick(where); !tick) return std::unexpected(BudgetError(tick.error()));
  const BudgetFrame* f = innermost();
  const std::uint64_t ceiling = f != nullptr && f->max_steps ? *f->max_steps : kDefaultGrowCeiling;
  if (count > ceiling) return std::unexpected(BudgetError::Steps{ceiling, count});
  // A generous step limit must not turn into an allocation that cannot succeed: refuse what
  // the memory checks refuse, before the list is grown.
  return check_allocation(sat_mul(count, entry_bytes));
}

std::expected<void, BudgetError> GrowthWatch::step(std::uint64_t steps_left, std::uint64_t last_step_bytes) {
  if (auto m = check_memory(); !m) return m;
  const double projected = static_cast<double>(steps_left) * static_cast<double>(last_step_bytes);
  ++steps_;
  if (projected < 1048576.0 || (projected < 2.0 * admitted_ && steps_ % 64 != 0)) return {};
  admitted_ = std::max(admitted_, projected);
  return check_allocation(projected >= 1.8e19 ? ~std::uint64_t{0} : static_cast<std::uint64_t>(projected));
}

std::expected<void, BudgetTimeError> check_wall_estimate(std::chrono::nanoseconds estimate,
                                                         std::source_location where) {
  if (is_cancelled(where)) return std::unexpected(BudgetTimeError(BudgetTimeError::Cancelled{}));
  if (auto tick = budget_tick(where); !tick) return tick;
  const BudgetFrame* f = innermost();
  if (f == nullptr || !f->wall_limit) return {};
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - f->start);
  if (elapsed + estimate <= *f->wall_limit) return {};
  return std::unexpected(BudgetTimeError(BudgetTimeError::WallClock{*f->wall_limit, elapsed, estimate}));
}

std::expected<void, BudgetTimeError> check_polled_estimate(std::chrono::nanoseconds estimate,
                                                           std::source_location where) {
  if (is_cancelled(where)) return std::unexpected(BudgetTimeError(BudgetTimeError::Cancelled{}));
  if (auto tick = budget_tick(where); !tick) return tick;
  const BudgetFrame* f = innermost();
  if (f == nullptr || !f->wall_limit) return {};
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - f->start);
  const auto left = *f->wall_limit - elapsed;
  if (estimate.count() / 4 <= left.count()) return {};
  return std::unexpected(BudgetTimeError(BudgetTimeError::WallClock{*f->wall_limit, elapsed, estimate}));
}

std::expected<void, BudgetTimeError> admit_measured_call(std::chrono::nanoseconds estimate,
                                                         std::source_location where) {
  return admit_measured_call(estimate, 2.0, where);
}

std::expected<void, BudgetTimeError> admit_measured_call(std::chrono::nanoseconds estimate, double spread,
                                                         std::source_location where) {
  if (auto polled = check_polled_estimate(estimate, where); !polled) return polled;
  const BudgetFrame* f = innermost();
  if (f == nullptr || !f->wall_limit) return {};
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - f->start);
  // The call may take `spread` times its estimate and still end inside the bound.
  const auto bound = 2 * *f->wall_limit + std::chrono::milliseconds(90);
  const auto worst = std::chrono::nanoseconds(static_cast<std::int64_t>(
      std::min(spread * static_cast<double>(estimate.count()), 9.0e18)));
  if (elapsed + worst <= bound) return {};
  return std::unexpected(BudgetTimeError(BudgetTimeError::WallClock{*f->wall_limit, elapsed, estimate}));
}

// --- Polls of the work ----------------------------------------------------------------------

namespace detail {

std::int32_t& work_credit() noexcept {
  thread_local std::int32_t credit = kPollUnits;
  return credit;
}

void work_poll(const std::source_location& where) {
  release_kept_blocks();
  if (t_stop_scopes == 0) {
    work_credit() = kPollUnits;
    return;
  }
  // Spent until a poll finds no stop: see the stickiness of stops in budget/poll.hpp.
  work_credit() = 0;
  if (auto spent = spent_reserve_error()) throw BudgetRefusal(*spent);
  if (is_cancelled(where)) throw BudgetStop(BudgetTimeError::Cancelled{});
  if (const BudgetFrame* f = innermost(); f != nullptr) {
    // Budgeted work keeps FLINT's list of freed integers short, so that its end (a stop
    // included) does not release a long one at once; work without a budget keeps the list for
    // the work that follows.
    release_surplus_flint_integers();
    checkpoint_mark(where, kSeesWallClock);
    if (f->wall_limit) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - f->start);
      if (elapsed >= *f->wall_limit) throw BudgetStop(BudgetTimeError::WallClock{*f->wall_limit, elapsed});
    }
  }
  work_credit() = kPollUnits;
}

}  // namespace detail

void budget_poll(std::source_location where) { detail::work_poll(where); }

BudgetStopScope::BudgetStopScope() noexcept { ++t_stop_scopes; }
BudgetStopScope::~BudgetStopScope() { --t_stop_scopes; }
bool budget_stops_unwind() noexcept { return t_stop_scopes != 0; }

// --- Parked errors --------------------------------------------------------------------------

std::optional<BudgetError>& pending_budget_error_slot() { return t_pending; }

bool checkpoint_or_park(std::source_location where) {
  if (is_cancelled(where)) {
    t_pending = BudgetError(BudgetError::Cancelled{});
    return false;
  }
  if (auto t = budget_tick(where); !t) {
    t_pending = BudgetError(t.error());
    return false;
  }
  return true;
}

std::optional<BudgetError> take_pending_budget_error() {
  std::optional<BudgetError> out = std::move(t_pending);
  t_pending.reset();
  return out;
}

const std::optional<BudgetError>& refused_allocation() { return t_refused; }

std::optional<BudgetError> take_refused_allocation() {
  std::optional<BudgetError> out = std::move(t_refused);
  t_refused.reset();
  return out;
}

void note_refused_allocation(const BudgetError& e) {
  if (t_refusal_scopes > 0) t_refused = e;
}

RefusedAllocationScope::RefusedAllocationScope() : saved_(std::exchange(t_refused, std::nullopt)) {
  ++t_refusal_scopes;
}

RefusedAllocationScope::~RefusedAllocationScope() {
  if (--t_refusal_scopes == 0) t_refused.reset();
  else if (!t_refused) t_refused = std::move(saved_);
}

bool allocation_fits(std::uint64_t bytes) {
  auto room = check_allocation(bytes);
  if (!room) note_refused_allocation(room.error());
  return room.has_value();
}

bool product_allocation_fits(std::uint64_t result_bytes) {
  auto room = check_product_allocation(result_bytes);
  if (!room) note_refused_allocation(room.error());
  return room.has_value();
}

bool bits_allocation_fits(std::uint64_t bits, std::uint64_t count) {
  auto room = check_bits_allocation(bits, count);
  if (!room) note_refused_allocation(room.error());
  return room.has_value();
}

std::optional<BudgetError>& risch_budget_error_slot() { return t_risch; }

std::optional<BudgetError> take_risch_budget_error() {
  std::optional<BudgetError> out = std::move(t_risch);
  t_risch.reset();
  return out;
}

}  // namespace talvoro
