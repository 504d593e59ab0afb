// Checked construction of dense FLINT polynomials from sparse coefficient maps.
//
// Exposes FLINT types (through FlintPoly): include it only from .cpp files that use FLINT.
#pragma once

#include <cstdint>
#include <expected>
#include <map>

#include "flint/flint_poly.hpp"
#include "kernel/number.hpp"
#include "poly/conversion_error.hpp"

namespace talvoro {

// The dense polynomial sum of c·x^d over the entries (d, c) of `terms`, after
// precheck_poly_alloc (poly/poly_alloc.hpp) of the largest degree; an empty map gives the zero
// polynomial. A refusal is ConversionError::degree_too_large (E-POLY-004).
std::expected<FlintPoly, ConversionError> sparse_to_flint_poly_checked(
    const std::map<std::uint32_t, BigInt>& terms);

}  // namespace talvoro
