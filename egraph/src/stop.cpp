/*
 * Runs the calling thread's hook once 256 checkpoint calls have counted down, or at once through
 * checkpoint_now.
 */
#include "stop.hpp"

namespace talvoro::egraph {
namespace {
thread_local CheckpointHook checkpoint_hook_of_thread = nullptr;
constexpr unsigned kCheckpointStride = 256;
}  // namespace

namespace detail {
thread_local unsigned checkpoint_countdown = kCheckpointStride;

void checkpoint_slow() {
  // Must come before the hook, which may throw: a countdown left at 0 would wrap on the next
  // decrement.
  checkpoint_countdown = kCheckpointStride;
  if (checkpoint_hook_of_thread != nullptr) checkpoint_hook_of_thread();
}
}  // namespace detail

void engine_stop(const std::string& text) { throw EngineStop(text); }

CheckpointHook set_checkpoint_hook(CheckpointHook hook) {
  CheckpointHook old = checkpoint_hook_of_thread;
  checkpoint_hook_of_thread = hook;
  return old;
}

}  // namespace talvoro::egraph
