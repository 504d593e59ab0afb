// Products of long integer polynomials with large coefficients in steps that a checkpoint can
// stop: FLINT's product is one call ((2x − 3)^6000 times (x + 2)^300 is 0.35 s of it).
//
// Exposes FLINT types: include it only from .cpp files that use FLINT.
#pragma once

// gmp.h first: FLINT declares its mpz conversions only when GMP's header came before.
#include <gmp.h>
#include <flint/fmpz_poly.h>

namespace talvoro {

// Whether a·b is long enough (by the time estimate of the steps below) to be taken in steps.
bool fmpz_poly_mul_wants_steps(const fmpz_poly_t a, const fmpz_poly_t b);

// out = a·b in pieces, each a FLINT product of a few milliseconds with a checkpoint before it: the
// longer operand is cut in blocks of consecutive coefficients (each at least four times as long
// as the shorter operand, which keeps FLINT's product of a block near its share of the whole), and
// where a block's product is still long, the coefficients of the operand with the larger ones are
// cut in chunks of K bits, c = Σ_j c_j·2^(jK) with c_j of the sign of c, so that
// a·b = Σ_j (a_j·b)·2^(jK). False after a stop, which is parked (out is then unspecified). out
// may alias a or b.
bool fmpz_poly_mul_steps(fmpz_poly_t out, const fmpz_poly_t a, const fmpz_poly_t b);

// out = a·b by the pieces above (FLINT's one product with a checkpoint before it where the
// product is short or its estimate allows no cut; a product of fewer than 4 096 coefficient
// products without the checkpoint).
// Inside a BudgetStopScope a stop at a piece throws the BudgetRefusal it found (out is then
// unspecified); elsewhere FLINT finishes the product. The thread's parked error is left as it
// was. out may alias a or b.
void fmpz_poly_mul_polled(fmpz_poly_t out, const fmpz_poly_t a, const fmpz_poly_t b);

}  // namespace talvoro
