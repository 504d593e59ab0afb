// The process-wide count of open `talvoro.context` frames.
//
// The context manager (python/talvoro/_context.py) notes each frame it opens and closes
// through the module functions `_note_context_push` / `_note_context_pop`. While the count is
// 0 nothing consults the companion module at all, so code that never uses the manager pays
// one relaxed load for it.
#pragma once

#include <atomic>
#include <cstdint>

namespace talvoro::py {

inline std::atomic<std::uint64_t> ACTIVE_CONTEXT_FRAMES{0};

}  // namespace talvoro::py
