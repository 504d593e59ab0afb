#include "budget/cancel.hpp"

#include <atomic>

#include "budget/trace.hpp"

namespace talvoro {

namespace {
// Swaps and loads are sequentially consistent, so a request reaches every polling thread.
std::atomic<bool> g_cancel_flag{false};
}  // namespace

bool request_cancel() noexcept { return g_cancel_flag.exchange(true); }
bool clear_cancel() noexcept { return g_cancel_flag.exchange(false); }
bool is_cancelled(std::source_location where) noexcept {
  checkpoint_mark(where, kSeesCancel);
  return g_cancel_flag.load();
}

}  // namespace talvoro
