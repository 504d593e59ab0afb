#include "flint/flint_poly.hpp"

namespace talvoro {

BigInt FlintPoly::coefficient(std::uint64_t i) const {
  if (i >= length()) return BigInt();
  return fmpz_to_integer(fmpz_poly_get_coeff_ptr(p_, static_cast<slong>(i)));
}

}  // namespace talvoro
