// The process-wide work-stealing pool that every parallel operation shares (batch calls of
// compiled functions, parallel simplification).
//
// The pool is oneTBB's: its worker threads are created on the first parallel call and live for
// the process; the calling thread takes part in the work and returns only when every piece has
// finished. Under an address-space limit the calling thread runs every piece itself (a worker
// that cannot be started there ends the process). Worker threads get stacks of kWorkerStackBytes, so that code recursing over an
// expression as deep as the bindings admit runs on a worker as it does on the calling thread.
// A worker thread has no budget frames and no assumption frames of its own: work that must
// honour the caller's budget checks it on the calling thread, and every piece may poll the
// process-wide cancellation flag.
//
// Thread safety: any thread may call parallel_chunks, also from inside a running piece (the
// nested call runs on the same pool).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace talvoro {

inline constexpr std::size_t kWorkerStackBytes = std::size_t{16} << 20;

// A non-owning reference to a callable void(std::size_t begin, std::size_t end).
class ChunkBody {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, ChunkBody>)
  ChunkBody(F& f) noexcept  // NOLINT: a view of the caller's callable, like std::function_ref
      : object_(static_cast<void*>(&f)), call_([](void* o, std::size_t b, std::size_t e) { (*static_cast<F*>(o))(b, e); }) {}

  void operator()(std::size_t begin, std::size_t end) const { call_(object_, begin, end); }

 private:
  void* object_;
  void (*call_)(void*, std::size_t, std::size_t);
};

// Cuts [0, n) into consecutive chunks of `chunk` items (the last one shorter), runs
// body(begin, end) once per chunk on the pool, in no particular order, and returns when all
// have finished. A chunk of 0 counts as 1. An exception thrown by a piece is rethrown here
// after the others have stopped (pieces not yet started are skipped).
void parallel_chunks(std::size_t n, std::size_t chunk, ChunkBody body);

// The number of threads the pool runs pieces on (workers and the caller), at least 1.
unsigned worker_pool_concurrency();

}  // namespace talvoro
