// Powers of polynomials of low degree by the recurrence of the coefficients of a power, in a
// loop that meters its work (budget/poll.hpp): FLINT's power is one call that no checkpoint
// reaches ((3x + 2)^6000 over Q is 0.1 s of it, (x² + x + 1)^24000 a second). Up to degree 128
// the recurrence takes about FLINT's time; above it FLINT's powering by fast products is faster,
// and is kept.
//
// Exposes FLINT types: include it only from .cpp files that use FLINT.
#pragma once

// gmp.h first: FLINT declares its mpz conversions only when GMP's header came before.
#include <gmp.h>
#include <flint/fmpq_poly.h>
#include <flint/fmpz_poly.h>

namespace talvoro {

// out = p^k for p with at least two terms that, written x^v·q(x^g) with q(0) ≠ 0, has q of
// degree at most 128, and k ≥ 2; false, out untouched, for any other p or k. out may be p.
bool fmpz_poly_pow_by_recurrence(fmpz_poly_t out, const fmpz_poly_t p, ulong k);

// p^k over Q: by the recurrence on the numerator of p where it applies (p = P/d in lowest terms
// gives P^k/d^k, in lowest terms as it stands), else by FLINT's power. out may be p.
void fmpq_poly_pow_metered(fmpq_poly_t out, const fmpq_poly_t p, ulong k);

}  // namespace talvoro
