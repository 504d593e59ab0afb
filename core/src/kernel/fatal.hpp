// Broken internal invariants. A FatalAssertion carries its explanatory text (for example
// "ExprPool: ExprId out of range"); it unwinds to the Python boundary, which turns it into a
// Python exception instead of ending the process.
#pragma once

#include <stdexcept>
#include <string>

namespace talvoro {

class FatalAssertion : public std::logic_error {
 public:
  explicit FatalAssertion(const std::string& what) : std::logic_error(what) {}
};

[[noreturn]] void fatal(const std::string& what);

// Checks an invariant in every build (cheap checks on hot paths use TALVORO_DEBUG_ASSERT).
#define TALVORO_ASSERT(cond, text) \
  do { if (!(cond)) ::talvoro::fatal(text); } while (0)

#ifdef TALVORO_DEBUG_CHECKS
#define TALVORO_DEBUG_ASSERT(cond, text) TALVORO_ASSERT(cond, text)
#else
#define TALVORO_DEBUG_ASSERT(cond, text) do { } while (0)
#endif

}  // namespace talvoro
