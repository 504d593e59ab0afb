// Products of multivariate integer polynomials (lexicographic order) in steps that a checkpoint
// can stop: FLINT's product is one call (1 231 × 38 325 terms in six variables is 1.1 to 1.6 s
// of it by Johnson's heap).
//
// Exposes FLINT types: include it only from .cpp files that use FLINT.
#pragma once

// gmp.h first: FLINT declares its mpz conversions only when GMP's header came before.
#include <gmp.h>
#include <flint/fmpz_mpoly.h>

namespace talvoro {

// Whether a·b can be taken in the steps below: one-word exponents, at least two variables, the
// box of the product's exponents at most ten times the number of pairs of terms, and a split of
// the variables into leading ones (at most 65 536 values of them in the product) and the others
// (at most 300 000 cells, FLINT's bound for its own array method). The context's order must be
// lexicographic.
bool fmpz_mpoly_mul_steps_fit(const fmpz_mpoly_t a, const fmpz_mpoly_t b, const fmpz_mpoly_ctx_t ctx);

// out = a·b by FLINT's dense array method, one value of the leading variables of the product at
// a time; between products of two chunks of terms (cut to about 2^20 pairs each) the wall clock
// and cancellation are polled (counting no step of the budget). False after a stop, which is parked (out is then
// unspecified); a·b when fmpz_mpoly_mul_steps_fit is false. out may alias a or b.
bool fmpz_mpoly_mul_steps(fmpz_mpoly_t out, const fmpz_mpoly_t a, const fmpz_mpoly_t b, const fmpz_mpoly_ctx_t ctx);

}  // namespace talvoro
