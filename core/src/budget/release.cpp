#include "budget/release.hpp"

#include "budget/memory.hpp"

#include <atomic>

#include <flint/flint.h>
#include <pthread.h>

namespace talvoro {

struct ReleaseQueueAccess {
  static PendingRelease*& next(PendingRelease& p) noexcept { return p.next_; }
  static std::uint64_t& bytes(PendingRelease& p) noexcept { return p.bytes_; }
};

namespace {

// The queue and the thread's state, all under g_release_mutex. Constant-initialised, so that a
// hand-over is possible at any point of the process's life, its static destruction included.
pthread_mutex_t g_release_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_release_work = PTHREAD_COND_INITIALIZER;  // the thread waits for work here
pthread_cond_t g_release_idle = PTHREAD_COND_INITIALIZER;  // waiters for a drained queue, here
PendingRelease* g_release_head = nullptr;  // the queue, newest first
bool g_release_trim_wanted = false;        // a trim is asked for after the queued frees
std::uint64_t g_release_taken = 0;         // batches the thread has taken
std::uint64_t g_release_done = 0;          // batches it has finished
bool g_release_running = false;            // the thread exists and takes work
bool g_release_stopping = false;           // the process is exiting: the thread ends when drained
bool g_release_exited = false;             // exit handling has run: callers free themselves
pthread_t g_release_thread;
std::atomic<std::uint64_t> g_release_pending_bytes{0};
// The release thread's identity once it takes work (read without the lock: a thread that reads
// its own identity here is the release thread; no thread-local data, which a thread whose blocks
// are not yet made may not touch).
std::atomic<pthread_t> g_release_self{};
std::atomic<bool> g_release_self_set{false};

bool on_release_thread() noexcept {
  return g_release_self_set.load(std::memory_order_acquire) &&
         pthread_equal(g_release_self.load(std::memory_order_relaxed), pthread_self());
}

// A stack of 256 KiB: the thread only runs destructors, and under an address-space limit the
// default stack (8 MiB) would be the largest thing it maps.
constexpr std::size_t kReleaseStackBytes = std::size_t{256} << 10;
constexpr std::uint64_t kUnlimitedCapBytes = std::uint64_t{1} << 30;
// From this many bytes freed in a batch, the allocator is asked to give its free memory back.
constexpr std::uint64_t kReclaimAfterBytes = std::uint64_t{1} << 20;

struct ReleaseLock {
  ReleaseLock() noexcept { pthread_mutex_lock(&g_release_mutex); }
  ~ReleaseLock() { pthread_mutex_unlock(&g_release_mutex); }
  ReleaseLock(const ReleaseLock&) = delete;
  ReleaseLock& operator=(const ReleaseLock&) = delete;
};

// Destroys a list of items; the bytes they held leave the pending count.
void destroy_release_list(PendingRelease* p) noexcept {
  while (p != nullptr) {
    PendingRelease* next = ReleaseQueueAccess::next(*p);
    const std::uint64_t bytes = ReleaseQueueAccess::bytes(*p);
    delete p;
    g_release_pending_bytes.fetch_sub(bytes, std::memory_order_relaxed);
    p = next;
  }
}

// The oldest first: the reverse of the queue's order.
PendingRelease* reverse_release_list(PendingRelease* p) noexcept {
  PendingRelease* out = nullptr;
  while (p != nullptr) {
    PendingRelease* next = ReleaseQueueAccess::next(*p);
    ReleaseQueueAccess::next(*p) = out;
    out = p;
    p = next;
  }
  return out;
}

// The start handshake: the thread reports whether it could prepare its thread-local data.
enum class ReleaseStart { kWaiting, kReady, kFailed };
ReleaseStart g_release_start = ReleaseStart::kWaiting;  // under g_release_mutex

void* release_thread_main(void*) noexcept {
  // The thread-local data of the library (that of the counting GMP functions among it) must
  // exist before the first free: a thread that makes it later, under an address-space limit,
  // could find no room for it.
  const bool prepared = prepare_thread_storage();
  if (prepared) {
    g_release_self.store(pthread_self(), std::memory_order_relaxed);
    g_release_self_set.store(true, std::memory_order_release);
  }
  ReleaseLock lock;
  g_release_start = prepared ? ReleaseStart::kReady : ReleaseStart::kFailed;
  pthread_cond_broadcast(&g_release_idle);
  if (!prepared) return nullptr;
  for (;;) {
    while (g_release_head == nullptr && !g_release_trim_wanted && !g_release_stopping)
      pthread_cond_wait(&g_release_work, &g_release_mutex);
    if (g_release_head == nullptr && !g_release_trim_wanted) break;
    PendingRelease* batch = reverse_release_list(std::exchange(g_release_head, nullptr));
    const bool trim = std::exchange(g_release_trim_wanted, false);
    ++g_release_taken;
    pthread_mutex_unlock(&g_release_mutex);
    const std::uint64_t before = g_release_pending_bytes.load(std::memory_order_relaxed);
    destroy_release_list(batch);
    const bool large = before - g_release_pending_bytes.load(std::memory_order_relaxed) >= kReclaimAfterBytes;
    // This thread only frees, so its cache of freed small blocks, filled by its last frees, would
    // stay as it is for the life of the process, wherever those blocks lie in the heap.
    detail::return_thread_cache();
    // As after the caller's own frees of stopped work: the allocator gives the free memory back.
    if (trim) {
      detail::trim_allocator();
    } else if (large) {
      reclaim_free_memory();
    }
    // FLINT puts an integer it clears on the clearing thread's list when the page block it came
    // from carries this thread's identity (one of an ended thread whose identity was reused):
    // that list goes too.
    flint_cleanup();
    pthread_mutex_lock(&g_release_mutex);
    ++g_release_done;
    pthread_cond_broadcast(&g_release_idle);
  }
  return nullptr;
}

// Starts the thread; under the lock. False when it cannot run.
bool start_release_thread() noexcept {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, kReleaseStackBytes);
  g_release_start = ReleaseStart::kWaiting;
  const bool made = pthread_create(&g_release_thread, &attr, release_thread_main, nullptr) == 0;
  pthread_attr_destroy(&attr);
  if (!made) return false;
  while (g_release_start == ReleaseStart::kWaiting) pthread_cond_wait(&g_release_idle, &g_release_mutex);
  if (g_release_start == ReleaseStart::kFailed) {
    pthread_mutex_unlock(&g_release_mutex);
    pthread_join(g_release_thread, nullptr);
    pthread_mutex_lock(&g_release_mutex);
    return false;
  }
  g_release_running = true;
  return true;
}

std::uint64_t release_cap_bytes() noexcept {
  if (const std::optional<std::uint64_t> limit = detail::read_rlimit_as()) return *limit / 8;
  return kUnlimitedCapBytes;
}

// Fork: the parent holds the queue's lock across the fork, with the thread between two batches,
// so that the child's copy of the queue is whole. The child has no release thread: its queue
// waits for the next one it starts, or for its exit.
void release_before_fork() noexcept {
  pthread_mutex_lock(&g_release_mutex);
  while (g_release_running && g_release_taken != g_release_done) pthread_cond_wait(&g_release_idle, &g_release_mutex);
}
void release_after_fork_parent() noexcept { pthread_mutex_unlock(&g_release_mutex); }
void release_after_fork_child() noexcept {
  pthread_mutex_init(&g_release_mutex, nullptr);
  pthread_cond_init(&g_release_work, nullptr);
  pthread_cond_init(&g_release_idle, nullptr);
  g_release_running = false;
  g_release_trim_wanted = false;  // the parent's request, which its own thread serves
  g_release_taken = g_release_done = 0;
  g_release_self_set.store(false, std::memory_order_relaxed);
}

// Exit: the thread frees what is queued and is joined; without one, the exiting thread frees it.
// Constructed at the library's load, after the C library's own state: destroyed before it.
struct ReleaseAtExit {
  ReleaseAtExit() noexcept { pthread_atfork(release_before_fork, release_after_fork_parent, release_after_fork_child); }
  ~ReleaseAtExit() {
    PendingRelease* left = nullptr;
    bool join = false;
    {
      ReleaseLock lock;
      g_release_exited = true;
      if (g_release_running) {
        g_release_stopping = true;
        pthread_cond_broadcast(&g_release_work);
        join = true;
      } else {
        left = std::exchange(g_release_head, nullptr);
      }
    }
    if (join) pthread_join(g_release_thread, nullptr);
    destroy_release_list(left);
    ReleaseLock lock;
    g_release_running = false;
  }
};
ReleaseAtExit g_release_at_exit;

}  // namespace

void release_later(std::unique_ptr<PendingRelease> item, std::uint64_t bytes) noexcept {
  if (!item) return;
  if (on_release_thread()) return;  // the item is destroyed here
  if (g_release_pending_bytes.load(std::memory_order_relaxed) + bytes > release_cap_bytes()) return;
  ReleaseLock lock;
  if (g_release_exited) return;
  if (!g_release_running && !start_release_thread()) return;
  ReleaseQueueAccess::bytes(*item) = bytes;
  g_release_pending_bytes.fetch_add(bytes, std::memory_order_relaxed);
  PendingRelease* p = item.release();
  ReleaseQueueAccess::next(*p) = g_release_head;
  g_release_head = p;
  pthread_cond_signal(&g_release_work);
}

void trim_after_pending_releases() noexcept {
  if (!on_release_thread()) {
    ReleaseLock lock;
    if (!g_release_exited && (g_release_running || start_release_thread())) {
      g_release_trim_wanted = true;
      pthread_cond_signal(&g_release_work);
      return;
    }
  }
  detail::trim_allocator();
}

bool wait_for_pending_releases() noexcept {
  if (on_release_thread()) return false;
  ReleaseLock lock;
  if (g_release_head == nullptr && !g_release_trim_wanted && g_release_taken == g_release_done) return false;
  if (!g_release_running) {
    // A queue copied into the child of a fork: freed here.
    PendingRelease* left = std::exchange(g_release_head, nullptr);
    const bool any = left != nullptr;
    pthread_mutex_unlock(&g_release_mutex);
    destroy_release_list(reverse_release_list(left));
    pthread_mutex_lock(&g_release_mutex);
    return any;
  }
  // Everything queued now is in the batch after the ones taken so far.
  const std::uint64_t target = g_release_taken + (g_release_head != nullptr || g_release_trim_wanted ? 1 : 0);
  while (g_release_running && g_release_done < target) pthread_cond_wait(&g_release_idle, &g_release_mutex);
  return true;
}

std::uint64_t pending_release_bytes() noexcept { return g_release_pending_bytes.load(std::memory_order_relaxed); }

}  // namespace talvoro
