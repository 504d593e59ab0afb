// Mending FLINT's sparse polynomials after a failed allocation unwound the FLINT call that was
// writing them.
//
// Some of FLINT's routines grow their output's arrays through local copies of the pointers and
// store them back only at their end; a failed allocation that unwinds the work in between
// leaves the polynomial holding blocks that a reallocation already freed. The owner of a
// polynomial (or of a structure of them) mends it before it clears it, or before it hands it to
// another thread: the arrays are set to the blocks they live in now (budget/memory.hpp,
// block_after_unwind) and the counts are kept within them. Outside such an unwind these only read
// a thread-local flag. A mended polynomial is fit to be cleared, not to be computed with.
//
// Exposes FLINT types: include it only from .cpp files that use FLINT.
#pragma once

// gmp.h first: FLINT declares its mpz conversions only when GMP's header came before.
#include <gmp.h>
#include <flint/fmpq_mpoly.h>
#include <flint/fmpq_mpoly_factor.h>
#include <flint/fmpz_mpoly.h>
#include <flint/fmpz_mpoly_factor.h>
#include <flint/nmod_mpoly.h>

namespace talvoro {

void mend_after_unwind(fmpz_mpoly_struct* p) noexcept;
void mend_after_unwind(fmpq_mpoly_struct* p) noexcept;
void mend_after_unwind(nmod_mpoly_struct* p) noexcept;
// The factors' polynomials and the factors' arrays themselves.
void mend_after_unwind(fmpz_mpoly_factor_struct* f) noexcept;
void mend_after_unwind(fmpq_mpoly_factor_struct* f) noexcept;
// The coefficients' polynomials and the arrays of coefficients and exponents.
void mend_after_unwind(fmpz_mpoly_univar_struct* u) noexcept;

}  // namespace talvoro
