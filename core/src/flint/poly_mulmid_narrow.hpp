// A truncated or middle product of integer polynomials by Kronecker substitution at the width
// its window needs.
//
// The coefficients lo .. hi − 1 of a·b by one integer product of a(2^W) and b(2^W). FLINT packs
// every coefficient at W = (bits of a) + (bits of b) + log2(length), the width of the largest
// coefficient of the whole product. When the coefficients grow with their index, as those of a
// series do (c^k in exp(c·x)), the coefficients below the window's top are narrower: W needs to
// hold only max |a_i|·|b_j| over i + j < hi, times the number of terms. The coefficients at and
// above hi then overlap one another, but a carry runs only upward, so those below hi are read
// exactly. For the windows of a Newton step (the upper half of a product of a series of 2n terms
// by one of n, or the low half of a product of two of n) that is 2/3 and 1/2 of FLINT's width.
//
// Exposes FLINT types: include it only from .cpp files that use FLINT.
#pragma once

// gmp.h first: FLINT declares its mpz conversions only when GMP's header came before.
#include <gmp.h>
#include <flint/fmpz_poly.h>

namespace talvoro {

// The width in bits at which poly_mulmid_narrow packs a·b for the window [lo, hi): enough for
// every coefficient of a·b below hi and for every coefficient of a and b below hi, with a sign
// bit. 0 when a·b has no non-zero term below hi.
flint_bitcnt_t poly_mulmid_narrow_bits(const fmpz* a, slong la, const fmpz* b, slong lb, slong hi);

// res[0 .. hi − lo) = the coefficients lo .. hi − 1 of a·b (0 ≤ lo < hi, la, lb ≥ 1), the same
// numbers as FLINT's _fmpz_poly_mulmid. res must not overlap a or b. With `steps`, an integer
// product long enough for it goes by the stepped product (mpn_mul_steps), with checkpoints
// inside it: false after a stop, which is parked (res is then unspecified); else true.
bool poly_mulmid_narrow(fmpz* res, const fmpz* a, slong la, const fmpz* b, slong lb, slong lo, slong hi,
                        bool steps = false);

}  // namespace talvoro
