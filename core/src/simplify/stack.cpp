#include "simplify/stack.hpp"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <vector>

#include "assume/assumptions.hpp"
#include "budget/budget.hpp"
#include "budget/memory.hpp"
#include "budget/poll.hpp"
#include "kernel/fatal.hpp"
#include "kernel/pool.hpp"

namespace talvoro {

namespace {

constexpr std::size_t kWorkerStack = 16u << 20;

struct StackGuard {
  std::uintptr_t stack_top = 0;
  std::size_t stack_limit = 512u << 10;
  std::size_t depth = 0;
  std::size_t max_depth = 32;
};

StackGuard& guard() noexcept {
  thread_local StackGuard g;
  return g;
}

struct WorkerJob {
  const NodeStep* step = nullptr;
  bool drain_notes = false;
  std::optional<BudgetFrame> frame;
  bool stops_unwind = false;  // the caller is inside a BudgetStopScope
  std::pair<ExprId, DerivationLog> result;
  std::exception_ptr error;
  std::uint64_t steps_used = 0;
  bool stopped = false;
  bool no_storage = false;  // no room for the worker's thread-local data: it ran nothing
};

void* worker_main(void* arg) {
  auto* job = static_cast<WorkerJob*>(arg);
  if (!prepare_thread_storage()) {
    job->no_storage = true;
    return nullptr;
  }
  prepare_thread_caches();
  StackGuard& g = guard();
  g.stack_top = 0;
  g.stack_limit = 12u << 20;
  g.depth = 1;
  g.max_depth = 768;
  if (job->frame) budget_push_frame(*job->frame);
  // The caller lets budget stops unwind: so does its helper, whose exception it rethrows.
  std::optional<BudgetStopScope> stops;
  if (job->stops_unwind) stops.emplace();
  try {
    job->result = (*job->step)();
    if (job->drain_notes) {
      DerivationLog notes = note_expand_limit();
      for (RewriteStep& s : notes) job->result.second.push_back(std::move(s));
    }
  } catch (...) {
    job->error = std::current_exception();
  }
  if (job->frame) {
    if (auto f = budget_frame_snapshot()) job->steps_used = f->steps_used;
    budget_pop();
  }
  job->stopped = node_loop_stopped();
  g.depth = 0;
  return nullptr;
}

// The system refused the thread (its stack is kWorkerStack bytes of address space): the budget
// error of an address space without room for it.
BudgetRefusal stack_segment_refused() {
  const std::uint64_t limit = probe_rlimit_as().value_or(0);
  const std::uint64_t mapped = mapped_bytes().value_or(0);
  return BudgetRefusal(BudgetError(BudgetError::AddressSpace{limit, mapped, kWorkerStack}));
}

// Address space a new thread needs beside its stack before it can run: the blocks of its
// thread-local data, which the C library allocates at the thread's first use of them and cannot
// fail safely (it ends the process when that allocation fails), and the first blocks of its work.
constexpr std::uint64_t kThreadStartRoom = 4u << 20;

// The worker's stack, mapped here and unmapped once the worker is joined. A stack that the
// threads library maps itself stays mapped after the thread ends, in its cache of stacks for
// later threads (up to 40 MiB of them): address space that a limit lowered afterwards would find
// in use while nothing runs. The lowest page is left without access, as the library's guard.
struct WorkerStack {
  void* base = MAP_FAILED;
  std::size_t bytes = 0;
  std::size_t guard = 0;
  WorkerStack() noexcept {
    const long page = sysconf(_SC_PAGESIZE);
    guard = page > 0 ? static_cast<std::size_t>(page) : 4096;
    bytes = kWorkerStack + guard;
    base = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (base != MAP_FAILED) (void)mprotect(base, guard, PROT_NONE);
  }
  ~WorkerStack() {
    if (base != MAP_FAILED) munmap(base, bytes);
  }
  WorkerStack(const WorkerStack&) = delete;
  WorkerStack& operator=(const WorkerStack&) = delete;
  bool mapped() const noexcept { return base != MAP_FAILED; }
  void* usable() const noexcept { return static_cast<char*>(base) + guard; }
};

std::pair<ExprId, DerivationLog> run_on_worker(const NodeStep& step, bool drain_notes) {
  // Under an address-space limit a thread is started only with room for its stack and for what
  // it allocates before its work reaches a checkpoint.
  if (const std::optional<std::uint64_t> limit = probe_rlimit_as()) {
    const std::optional<std::uint64_t> mapped = mapped_bytes();
    if (mapped && *mapped + kWorkerStack + kThreadStartRoom >= *limit)
      throw stack_segment_refused();
  }
  WorkerJob job;
  job.step = &step;
  job.drain_notes = drain_notes;
  job.frame = budget_frame_snapshot();
  job.stops_unwind = budget_stops_unwind();
  const WorkerStack stack;
  if (!stack.mapped()) throw stack_segment_refused();
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) throw stack_segment_refused();
  if (pthread_attr_setstack(&attr, stack.usable(), kWorkerStack) != 0) {
    pthread_attr_destroy(&attr);
    throw stack_segment_refused();
  }
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, worker_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) throw stack_segment_refused();
  pthread_join(thread, nullptr);
  if (job.no_storage) throw stack_segment_refused();
  if (job.frame) budget_merge_steps(job.steps_used);
  if (job.stopped) mark_node_loop_stop();
  if (job.error) std::rethrow_exception(job.error);
  return std::move(job.result);
}

std::pair<ExprId, DerivationLog> guarded(const NodeStep& step, bool par) {
  StackGuard& g = guard();
  // The frame's address on the thread's own stack. (The address of a local would do without
  // instrumentation, but a sanitizer that moves locals to a heap-allocated fake stack makes it
  // say nothing of the stack in use, and every step would then move to a new worker.)
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  const std::uintptr_t old = g.stack_top;
  if (here > old) g.stack_top = here;
  const std::size_t used = (old != 0 && old >= here) ? old - here : 0;
  std::pair<ExprId, DerivationLog> out;
  if (g.depth < g.max_depth && used < g.stack_limit) {
    ++g.depth;
    struct Leave {
      StackGuard& g;
      ~Leave() {
        if (g.depth > 0) --g.depth;
      }
    } leave{g};
    out = step();
  } else {
    out = run_on_worker(step, true);
  }
  if (par) {
    DerivationLog notes = note_expand_limit();
    for (RewriteStep& s : notes) out.second.push_back(std::move(s));
  }
  return out;
}

}  // namespace

std::pair<ExprId, DerivationLog> simplify_on_big_stack(const NodeStep& step) { return guarded(step, false); }
std::pair<ExprId, DerivationLog> simplify_on_big_stack_par(const NodeStep& step) { return guarded(step, true); }

std::optional<SimplifyDepthRefusal> simplify_depth_guard(const ExprPool& pool, ExprId expr) {
  constexpr std::uint32_t kLimit = 2048;
  const std::uint32_t d = pool.depth(expr);
  if (d <= kLimit) return std::nullopt;
  std::vector<Fact> facts;
  try {
    collect_domain_facts(pool, expr, facts);
  } catch (const BudgetStop&) {
    // No facts read: the simplification that follows stops at once and answers its input.
    return std::nullopt;
  }
  if (facts.empty()) return std::nullopt;
  return SimplifyDepthRefusal{d, kLimit};
}

}  // namespace talvoro
