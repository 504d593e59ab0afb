// The process-wide check that FLINT's real and complex ball layer works in this process.
//
// The ball code reads and writes FLINT's ball structures through FLINT's headers; should the
// FLINT library loaded at run time lay them out differently from the headers this library was
// compiled against, every ball result would be garbage. The probe builds, reads back and
// clears a few balls and ball matrices and checks what it finds. It runs once, on first use;
// every later call reports the same outcome.
#pragma once

#include <expected>
#include <string>

namespace talvoro {

// Success, or the text of the first check that failed.
const std::expected<void, std::string>& probe_ball_layout();

// True when the probe succeeded. Never fails.
bool arb_backend_available() noexcept;

}  // namespace talvoro
