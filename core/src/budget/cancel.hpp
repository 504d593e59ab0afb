// The process-wide cancellation flag.
//
// Any thread may request cancellation; every cooperative operation polls the flag at its
// checkpoints and stops with its "cancelled" outcome. The flag is sticky: it stays set until
// somebody clears it; no engine clears it.
#pragma once

#include <source_location>

namespace talvoro {

// Each returns the previous value of the flag after setting it to true / false.
bool request_cancel() noexcept;
bool clear_cancel() noexcept;
// A poll of the flag; `where` labels the checkpoint for the stretch trace (budget/trace.hpp).
bool is_cancelled(std::source_location where = std::source_location::current()) noexcept;

}  // namespace talvoro
