// The bridge between MultiPoly term maps and FLINT multivariate polynomials.
//
// Exposes FLINT types: include it only from .cpp files that use FLINT.
#pragma once

#include <optional>

#include "flint/flint_mpoly.hpp"
#include "poly/multipoly.hpp"

namespace talvoro {

// The polynomial of `terms` in `ctx`: every exponent vector padded with zeros to the
// context's length (entries beyond it are not used), coefficients converted exactly; sorted
// and combined.
FlintMPoly multipoly_terms_to_flint(const MultiPolyTerms& terms, const FlintMPolyCtx& ctx);

// The terms of `p` as a MultiPoly term map; absent when an exponent does not fit 32 bits.
std::optional<MultiPolyTerms> flint_mpoly_to_sparse(const FlintMPoly& p);

}  // namespace talvoro
