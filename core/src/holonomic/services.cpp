/*
 * Finds the next order whose count is not m + 1 and moves the range start past it, so repeated
 * calls step through all such orders.
 */
#include "holonomic/services.hpp"

#include "kernel/fatal.hpp"

namespace talvoro {

bool qzeil_lower_orders_incomplete(QOrderRange& range, std::span<const std::uint64_t> counts, std::uint64_t m) {
  if (range.start >= range.end) return false;
  for (std::uint64_t i = range.start; i < range.end; ++i) {
    if (i == 0 || i > counts.size()) fatal("index out of range");
    if (counts[i - 1] != m + 1) {
      range.start = i + 1;
      return true;
    }
  }
  range.start = range.end;
  return false;
}

}  // namespace talvoro
