// The product of two large natural numbers in steps that a checkpoint can stop.
//
// FLINT multiplies numbers of millions of bits by one call of its small-prime transform: two
// numbers of 20 Mbit take about 0.1 s, with no point at which a wall limit could stop it. The
// same product is a sequence of pieces of a few milliseconds each: the numbers cut into
// coefficients of about 88 bits (a(2^88) = a), the coefficients reduced modulo four primes of
// 50 bits, per prime the two forward transforms, the pointwise product and the inverse
// transform (FLINT's own, one call each), then the coefficients of the product rebuilt from
// their four residues (Chinese remaindering) and added into the result at their positions; a
// checkpoint comes before each piece. The longest products (past 2^19 points at four primes,
// some 46 Mbit in all) take eight primes and coefficients of about 184 bits, so that no transform
// is one call of more than about 7 ms.
#pragma once

#include <gmp.h>

namespace talvoro {

// Whether the product of an and bn limbs (an ≥ bn ≥ 1) is long enough by FLINT's one call (a few
// milliseconds) for mpn_mul_steps to be worth taking under a wall limit, with FLINT on one thread.
bool mpn_mul_wants_steps(mp_size_t an, mp_size_t bn);

// z[0 .. an + bn) = a·b, for an ≥ bn ≥ 1; z must not overlap a or b. False after a stop, which
// is parked on the thread (checkpoint_or_park); z is then unspecified.
bool mpn_mul_steps(mp_limb_t* z, const mp_limb_t* a, mp_size_t an, const mp_limb_t* b, mp_size_t bn);

}  // namespace talvoro
