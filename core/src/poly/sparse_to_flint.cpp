#include "poly/sparse_to_flint.hpp"

#include "poly/poly_alloc.hpp"

namespace talvoro {

std::expected<FlintPoly, ConversionError> sparse_to_flint_poly_checked(
    const std::map<std::uint32_t, BigInt>& terms) {
  if (!terms.empty()) {
    if (auto ok = precheck_poly_alloc(terms.rbegin()->first); !ok) return std::unexpected(ok.error());
  }
  FlintPoly out;
  if (!terms.empty()) fmpz_poly_fit_length(out.get(), static_cast<slong>(terms.rbegin()->first) + 1);
  for (const auto& [degree, c] : terms) {
    const FlintInt v = integer_to_fmpz(c);
    fmpz_poly_set_coeff_fmpz(out.get(), static_cast<slong>(degree), v.get());
  }
  return out;
}

}  // namespace talvoro
