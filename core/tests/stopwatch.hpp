// Wall-clock and CPU time of this process, for tests that bound how soon a call stops.
#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>

namespace talvoro::test_support {

// Started when made. busy() counts the wall-clock time, or the CPU time of the process (all of
// its threads) if that is less: on a loaded machine the process also waits for a core, and a call
// that stops at its deadline can return much later by the clock; a call that keeps working past
// its budget spends that time on a core as well, and exceeds the bound on any machine.
class Stopwatch {
 public:
  Stopwatch() : wall_(std::chrono::steady_clock::now()), cpu_(cpu_now()) {}
  std::chrono::nanoseconds wall() const { return std::chrono::steady_clock::now() - wall_; }
  std::chrono::nanoseconds busy() const { return std::min(wall(), cpu_now() - cpu_); }

 private:
  static std::chrono::nanoseconds cpu_now() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
  }
  std::chrono::steady_clock::time_point wall_;
  std::chrono::nanoseconds cpu_;
};

// How long a call under a wall budget of `budget` may keep working before it stops: twice the
// budget and 100 ms. Checkpoints are spaced by estimates of the work between them, and one step
// admitted near the deadline may finish after it; a test asks no more than this bound.
inline std::chrono::nanoseconds stop_bound(std::chrono::nanoseconds budget) {
  return 2 * budget + std::chrono::milliseconds(100);
}

}  // namespace talvoro::test_support
