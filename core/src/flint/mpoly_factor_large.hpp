// The factorisation of multivariate integer polynomials of large degree (mpoly_factor_large.cpp),
// a part of FlintMPolyFactor::factor.
//
// Exposes FLINT types: include it only from .cpp files that use FLINT.
#pragma once

#include "flint/flint_mpoly.hpp"

namespace talvoro {

// Whether some variable of p has a degree above the few thousand up to which FLINT's
// factoriser, dense in the degrees, is handed the whole polynomial.
bool mpoly_factor_degree_is_large(const FlintMPoly& p);

}  // namespace talvoro
