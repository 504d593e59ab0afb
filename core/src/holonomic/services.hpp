// Small routines of the holonomic code that a caller outside the coefficient fields uses.
#pragma once

#include <cstdint>
#include <span>

namespace talvoro {

// A half-open range [start, end) of 1-based positions into a counts array; consumed by the call.
struct QOrderRange {
  std::uint64_t start = 1;
  std::uint64_t end = 1;
};

// Whether some order in the range was not tried at every degree 0..m: true at the first position
// i with counts[i − 1] ≠ m + 1 (the range then starts at i + 1); false otherwise (the range then
// starts at its end). A position outside 1..counts.size() is the fatal assertion
// "index out of range". The q-Zeilberger search keeps the negated answer over [1, J) as its flag
// that no recurrence of lower order exists within its degree bound.
bool qzeil_lower_orders_incomplete(QOrderRange& range, std::span<const std::uint64_t> counts, std::uint64_t m);
inline bool q_order_probes_incomplete(std::uint64_t order, std::span<const std::uint64_t> counts, std::uint64_t m) {
  QOrderRange r{1, order};
  return qzeil_lower_orders_incomplete(r, counts, m);
}

}  // namespace talvoro
