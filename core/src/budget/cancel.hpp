// The process-wide cancellation flag.
//
// Any thread may request cancellation; every cooperative operation polls the flag at its
// checkpoints and stops with its "cancelled" outcome. The flag is sticky: it stays set until
// somebody clears it; no engine clears it.
#pragma once

namespace talvoro {

// Each returns the previous value of the flag after setting it to true / false.
bool request_cancel() noexcept;
bool clear_cancel() noexcept;
bool is_cancelled() noexcept;

}  // namespace talvoro
