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

// Whether FLINT's copy of `terms` over `nvars` variables may be made: every term packs one
// field of at least 8 bits per variable of the context (a ring of many variables makes the
// copy much larger than the sparse terms) and copies its coefficient. Free below 1 MiB, else
// what check_allocation admits; a refusal is kept in the thread's refused-allocation slot.
bool multipoly_flint_copy_fits(const MultiPolyTerms& terms, std::size_t nvars);

// The terms of `p` as a MultiPoly term map; absent when an exponent does not fit 32 bits.
std::optional<MultiPolyTerms> flint_mpoly_to_sparse(const FlintMPoly& p);

}  // namespace talvoro
