/*
 * Adds exponent vectors in 64-bit arithmetic, so that a sum beyond 32 bits is noticed and refused
 * instead of wrapping.
 */
#include "poly/exponent.hpp"

#include <algorithm>

#include "kernel/fatal.hpp"

namespace talvoro {

void exponent_overflow_panic() {
  fatal("polynomial exponent overflow: an exponent or total degree exceeds u32::MAX (E-POLY-004); refusing to "
        "wrap it");
}

std::expected<ExpVec, ConversionError> exponents_add_checked(const ExpVec& a, const ExpVec& b) {
  const ExpVec& longer = a.size() >= b.size() ? a : b;
  const ExpVec& shorter = a.size() >= b.size() ? b : a;
  ExpVec out(longer);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::uint64_t s = std::uint64_t{out[i]} + (i < shorter.size() ? shorter[i] : 0u);
    if (s > kMaxExponent) return std::unexpected(ConversionError::exponent_too_large(s));
    out[i] = static_cast<std::uint32_t>(s);
    total += s;
  }
  // Entries that fit singly can still be too large together: (4294967295) + (0, 1) has the total
  // degree 4294967296.
  if (total > kMaxExponent) return std::unexpected(ConversionError::exponent_too_large(total));
  return out;
}

}  // namespace talvoro
