// Room for a long coefficient array, made in polled pieces.
//
// FLINT's fmpz_poly_fit_length zeroes the new coefficients in one pass: through calloc, which
// zeroes the whole block wherever the C library hands out memory freed before, or through
// realloc and a zeroing of the new part. Either way the first touch of the block's pages falls
// in that one pass, about 10 to 20 ns a coefficient: a polynomial of degree 2^20 made room for
// after earlier calls had left large free blocks in the heap held 9 ms with no checkpoint.
//
// Exposes FLINT types: include it only from .cpp files that use FLINT.
#pragma once

#include <expected>

// gmp.h first: FLINT declares its mpz conversions only when GMP's header came before.
#include <gmp.h>
#include <flint/fmpz_poly.h>

#include "budget/budget.hpp"

namespace talvoro {

// As fmpz_poly_fit_length(q, n): q keeps its coefficients and length and gets room for n, every
// coefficient past its old room zero. A long block is taken without zeroing and zeroed in pieces
// of 2^16 coefficients with a checkpoint (cancellation, the budget's tick) before each. After a
// stop q is as valid as before, its room the part zeroed so far.
std::expected<void, BudgetError> fmpz_poly_fit_length_polled(fmpz_poly_struct* q, slong n);

}  // namespace talvoro
