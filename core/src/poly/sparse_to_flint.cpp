/*
 * Copies an ordered degree-to-coefficient map into a dense FLINT polynomial, checking the largest
 * degree before reserving space and metering the copy by coefficient size.
 */
#include "poly/sparse_to_flint.hpp"

#include <algorithm>

#include "budget/poll.hpp"
#include "poly/poly_alloc.hpp"

namespace talvoro {

std::expected<FlintPoly, ConversionError> sparse_to_flint_poly_checked(
    const std::map<std::uint32_t, BigInt>& terms) {
  if (!terms.empty()) {
    if (auto ok = precheck_poly_alloc(terms.rbegin()->first); !ok) return std::unexpected(ok.error());
  }
  FlintPoly out;
  // The last key is the largest degree, so x^5 + 2 reserves 6 slots once and the ascending writes
  // below need no regrowth.
  if (!terms.empty()) fmpz_poly_fit_length(out.get(), static_cast<slong>(terms.rbegin()->first) + 1);
  WorkMeter meter;
  for (const auto& [degree, c] : terms) {
    // A unit per coefficient and per four limbs of it (budget/poll.hpp).
    meter.step(static_cast<std::uint32_t>(1 + std::min<std::size_t>(mpz_size(c.get()) / 4, kPollUnits)));
    out.set_coefficient(degree, c);
  }
  return out;
}

}  // namespace talvoro
