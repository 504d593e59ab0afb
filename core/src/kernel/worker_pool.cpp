#include "kernel/worker_pool.hpp"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>

#include "budget/memory.hpp"

namespace talvoro {

namespace {

// The stack size of workers applies to threads created while a control is alive, so the
// control is made before the first parallel call and kept for the process.
void ensure_pool_settings() {
  static const tbb::global_control stack_size(tbb::global_control::thread_stack_size, kWorkerStackBytes);
  (void)stack_size;
}

// How many parallel calls (as their caller) and tasks of them the calling thread is inside. A
// task that finds none around it is a worker's whole unit of work: the thread's own work, when it
// waits in a parallel call of its own or runs a task inside another, goes on after the task.
thread_local unsigned t_parallel_depth = 0;
struct ParallelScope {
  ParallelScope() noexcept { ++t_parallel_depth; }
  ~ParallelScope() { --t_parallel_depth; }
  ParallelScope(const ParallelScope&) = delete;
  ParallelScope& operator=(const ParallelScope&) = delete;
};

}  // namespace

void parallel_chunks(std::size_t n, std::size_t chunk, ChunkBody body) {
  if (n == 0) return;
  if (chunk == 0) chunk = 1;
  const std::size_t chunks = n / chunk + (n % chunk != 0 ? 1 : 0);
  if (chunks == 1) {
    body(0, n);
    return;
  }
  // Under an address-space limit the chunks run on the calling thread, one after another. The
  // pool starts its threads when work arrives, a stack of kWorkerStackBytes each, and where the
  // threads library cannot map a stack the pool has no error to give back: it ends the process
  // (std::terminate from the worker that tried to start another). A limit leaves no room that
  // other threads could not take between a check and the start.
  if (probe_rlimit_as()) {
    for (std::size_t k = 0; k < chunks; ++k) {
      const std::size_t begin = k * chunk;
      body(begin, n - begin < chunk ? n : begin + chunk);
    }
    return;
  }
  ensure_pool_settings();
  const ParallelScope caller_scope;
  // The partitioner hands each task a run of chunk indices (fewer, larger tasks when there are
  // many chunks); every chunk still runs whole, as one call of the body, on one thread.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks), [&](const tbb::blocked_range<std::size_t>& r) {
    prepare_thread_caches();  // a worker's first task: before its pieces allocate
    // Also when a piece throws (a refusal of the address-space limit unwinds it): the task's
    // FLINT calls have returned or been abandoned, and the exception goes on to the caller. A
    // worker's whole unit of work ends with the task: the blocks it kept go with it.
    struct TaskEnd {
      bool whole_work = t_parallel_depth == 0;
      ParallelScope scope;
      ~TaskEnd() {
        claim_address_space(0);
        if (whole_work) end_kept_blocks_of_work();
      }
    } task_end;
    for (std::size_t k = r.begin(); k != r.end(); ++k) {
      const std::size_t begin = k * chunk;
      const std::size_t end = n - begin < chunk ? n : begin + chunk;
      body(begin, end);
    }
  });
}

unsigned worker_pool_concurrency() {
  const int c = tbb::info::default_concurrency();
  return c > 0 ? static_cast<unsigned>(c) : 1u;
}

}  // namespace talvoro
