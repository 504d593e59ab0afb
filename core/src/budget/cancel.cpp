#include "budget/cancel.hpp"

#include <atomic>

namespace talvoro {

namespace {
// Swaps and loads are sequentially consistent, so a request reaches every polling thread.
std::atomic<bool> g_cancel_flag{false};
}  // namespace

bool request_cancel() noexcept { return g_cancel_flag.exchange(true); }
bool clear_cancel() noexcept { return g_cancel_flag.exchange(false); }
bool is_cancelled() noexcept { return g_cancel_flag.load(); }

}  // namespace talvoro
