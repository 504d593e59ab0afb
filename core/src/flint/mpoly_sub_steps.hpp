// Differences of multivariate integer polynomials in steps that a checkpoint can stop: FLINT's
// difference is one merge of the two term lists (600 634 less 475 577 terms with coefficients of
// many words took 139 ms in one call).
//
// Exposes FLINT types: include it only from .cpp files that use FLINT.
#pragma once

// gmp.h first: FLINT declares its mpz conversions only when GMP's header came before.
#include <gmp.h>
#include <flint/fmpz_mpoly.h>

namespace talvoro {

// out = a − b by FLINT's merge, one stretch of monomials at a time (at most 2 048 terms of each
// operand); between stretches the wall clock and cancellation are polled (counting no step of the
// budget). False after a stop, which is parked (out is then unspecified). out may alias a or b.
bool fmpz_mpoly_sub_steps(fmpz_mpoly_t out, const fmpz_mpoly_t a, const fmpz_mpoly_t b, const fmpz_mpoly_ctx_t ctx);

}  // namespace talvoro
