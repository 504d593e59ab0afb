// Checkpoint stretches: how long budgeted work runs between two of its checkpoints.
//
// A budget can stop work only at a checkpoint, so the longest stretch of work between two
// checkpoints bounds how late a stop can come. This records that stretch in the thread's CPU time
// (CLOCK_THREAD_CPUTIME_ID): unlike the wall clock, it does not grow while the thread waits for a
// core, so a stretch measured on a loaded machine is one the work really spent.
//
// Off unless the environment variable TALVORO_CHECKPOINT_STRETCH is set (to anything) when the
// library is loaded. Off, a checkpoint pays one test of a flag that never changes. On, every
// checkpoint on a thread with a budget frame reads that thread's CPU time: a tick, a wall-clock
// poll, a cancellation poll, a work meter's poll, and the push and pop of a frame (the stretches
// from a push to the first checkpoint, and from the last one to the pop, count too).
//
// Two stretches are kept apart, since a checkpoint may see one kind of stop and not the other:
// a tick or a poll of the wall clock can end work at its wall limit (a tick polls no
// cancellation), a poll of the cancellation flag can end it on a request. The wall stretch runs
// between checkpoints of the first kind, the cancellation stretch between those of the second;
// a push, a pop and a work meter's poll are of both. The longest of each over all threads since
// the last take is kept, with the source locations of its two ends.
#pragma once

#include <cstdint>
#include <optional>
#include <source_location>
#include <string>

namespace talvoro {

// What a checkpoint can see (a mask).
inline constexpr unsigned kSeesWallClock = 1;
inline constexpr unsigned kSeesCancel = 2;
inline constexpr unsigned kSeesAll = kSeesWallClock | kSeesCancel;

namespace detail {
extern const bool g_checkpoint_trace;
// The work of checkpoint_mark when tracing is on.
void checkpoint_mark_traced(const std::source_location& where, unsigned sees, bool ends_budget) noexcept;
}  // namespace detail

// Whether the stretches are being recorded (fixed for the life of the process).
inline bool checkpoint_trace_enabled() noexcept { return detail::g_checkpoint_trace; }

// A checkpoint at `where` of the calling thread that sees the stops of `sees`. `ends_budget`:
// the frame being popped is the thread's last, so the next stretches start at the next push.
inline void checkpoint_mark(const std::source_location& where, unsigned sees = kSeesAll,
                            bool ends_budget = false) noexcept {
  if (detail::g_checkpoint_trace) [[unlikely]]
    detail::checkpoint_mark_traced(where, sees, ends_budget);
}

struct CheckpointStretch {
  std::uint64_t thread_ns = 0;  // thread CPU time between the two checkpoints
  std::string from;             // "file:line" of the checkpoint that began the stretch
  std::string to;               // and of the one that ended it
};

// The longest wall stretch and the longest cancellation stretch recorded since the previous
// call (on any thread), and forgets them; each absent when tracing is off or none has ended.
struct CheckpointStretches {
  std::optional<CheckpointStretch> wall, cancel;
};
CheckpointStretches take_longest_checkpoint_stretches();

}  // namespace talvoro
