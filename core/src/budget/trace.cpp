#include "budget/trace.hpp"

#include <time.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "budget/budget.hpp"

namespace talvoro {

namespace detail {
const bool g_checkpoint_trace = std::getenv("TALVORO_CHECKPOINT_STRETCH") != nullptr;
}  // namespace detail

namespace {

std::uint64_t trace_thread_cpu_ns() noexcept {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

// The calling thread's last checkpoints of each kind while it had a frame.
struct TraceLastMark {
  bool valid = false;
  std::uint64_t at_ns = 0;
  std::source_location where;
};
thread_local TraceLastMark t_trace_last[2];  // seeing the wall clock, seeing cancellation

// The longest stretch of each kind over all threads; `longest_ns` is read without the lock
// first, so that only a new record takes it.
struct TraceRecord {
  std::uint64_t longest_ns = 0;
  std::source_location from, to;
  bool any = false;
};
struct TraceRecords {
  std::mutex mutex;
  TraceRecord kind[2];
};
TraceRecords& trace_records() {
  static TraceRecords records;
  return records;
}

std::string trace_site(const std::source_location& s) {
  const char* file = s.file_name();
  // The path below core/src (or the repository), as the includes name it.
  for (const char* root : {"/core/src/", "/py/src/", "/egraph/src/"})
    if (const char* at = std::strstr(file, root)) {
      file = at + std::strlen(root);
      break;
    }
  return fmt::format("{}:{}", file, s.line());
}

}  // namespace

namespace detail {

void checkpoint_mark_traced(const std::source_location& where, unsigned sees, bool ends_budget) noexcept {
  // A checkpoint with no frame (an unbudgeted call's poll) begins nothing: only a push does.
  if (!t_trace_last[0].valid && !t_trace_last[1].valid && !is_budget_active()) return;
  const std::uint64_t now = trace_thread_cpu_ns();
  for (int k = 0; k < 2; ++k) {
    if ((sees & (1u << k)) == 0) continue;
    TraceLastMark& last = t_trace_last[k];
    if (last.valid && now > last.at_ns) {
      const std::uint64_t stretch = now - last.at_ns;
      TraceRecords& r = trace_records();
      if (stretch > __atomic_load_n(&r.kind[k].longest_ns, __ATOMIC_RELAXED)) {
        std::lock_guard lock(r.mutex);
        if (stretch > r.kind[k].longest_ns) {
          __atomic_store_n(&r.kind[k].longest_ns, stretch, __ATOMIC_RELAXED);
          r.kind[k].from = last.where;
          r.kind[k].to = where;
          r.kind[k].any = true;
        }
      }
    }
    last.valid = !ends_budget;
    last.at_ns = now;
    last.where = where;
  }
}

}  // namespace detail

CheckpointStretches take_longest_checkpoint_stretches() {
  CheckpointStretches out;
  if (!detail::g_checkpoint_trace) return out;
  TraceRecords& r = trace_records();
  std::lock_guard lock(r.mutex);
  for (int k = 0; k < 2; ++k) {
    TraceRecord& rec = r.kind[k];
    if (!rec.any) continue;
    (k == 0 ? out.wall : out.cancel) = CheckpointStretch{rec.longest_ns, trace_site(rec.from), trace_site(rec.to)};
    __atomic_store_n(&rec.longest_ns, std::uint64_t{0}, __ATOMIC_RELAXED);
    rec.any = false;
  }
  return out;
}

}  // namespace talvoro
