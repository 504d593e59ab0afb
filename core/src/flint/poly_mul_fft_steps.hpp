// The Schönhage–Strassen product of integer polynomials in steps that a checkpoint can stop.
//
// FLINT's product of two long polynomials with large coefficients is one call of hundreds of
// milliseconds (2 049 × 953 terms of 19 600 and 10 800 bits: 0.4 s). The same product by
// FLINT's Fourier transform over Z/(2^(wn) + 1), laid out as a matrix (rows and columns of a
// square-root length each), is a sequence of column transforms, row convolutions and inverse
// column transforms of a fraction of a millisecond each: this routine runs that sequence with a
// checkpoint between two of them, with the transform's length, word count and truncation
// chosen as FLINT's own product by this method chooses them.
//
// Exposes FLINT types: include it only from .cpp files that use FLINT.
#pragma once

// gmp.h first: FLINT declares its mpz conversions only when GMP's header came before.
#include <gmp.h>
#include <flint/fmpz_poly.h>

namespace talvoro {

// Whether a·b goes by the stepped transform below: both operands long enough for its matrix
// layout, coefficients of a size where it is about as fast as FLINT's default product, and the
// product long enough to need checkpoints: its estimated time past `seconds` (an estimate at the
// slow end: FLINT's one call takes about 0.5 to 0.75 of it).
bool fmpz_poly_mul_fft_wants_steps(const fmpz_poly_t a, const fmpz_poly_t b, double seconds = 3e-3);
// The first two conditions alone: the stepped transform takes a·b about as fast as FLINT's
// default product, whatever its length.
bool fmpz_poly_mul_fft_takes(const fmpz_poly_t a, const fmpz_poly_t b);

// out = a·b by the stepped transform, any lengths and sizes (short products by FLINT's one
// call after a checkpoint). False after a stop, which is parked (out is then as it was: the
// product is written into it only when complete). out may alias a or b.
bool fmpz_poly_mul_fft_steps(fmpz_poly_t out, const fmpz_poly_t a, const fmpz_poly_t b);

}  // namespace talvoro
