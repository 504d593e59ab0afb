// The Taylor shift p(x) → p(x + c) of an integer polynomial in steps that a poll can stop:
// FLINT's shift is one call (degree 2 000 with small coefficients, shifted by 1, takes 20 to
// 40 ms of it, degree 8 000 about 0.4 s).
//
// Exposes FLINT types: include it only from .cpp files that use FLINT.
#pragma once

// gmp.h first: FLINT declares its mpz conversions only when GMP's header came before.
#include <gmp.h>
#include <flint/fmpz.h>

namespace talvoro {

// poly[0 .. n) ← the coefficients of p(x + c) for p = Σ poly[i]·x^i, in place. A shift whose
// whole FLINT call takes a few milliseconds is that call; one by |c| > 3, or of coefficients
// longer than twice the growth n·log2(1 + |c|) of the shift, is FLINT's divided shift in steps
// (fmpz_taylor_shift_divided_steps below: there FLINT's algorithm is the faster). Otherwise the shift is
// taken modulo word primes whose product passes twice the bound max|p_i|·(1 + |c|)^n on the
// result's coefficients: the coefficients reduced in chunks, one shift modulo each prime
// (FLINT's, by a convolution), the results combined by Chinese remaindering in chunks of
// coefficients; between the pieces the thread's work meter polls the wall clock and
// cancellation. Inside a BudgetStopScope a stop throws BudgetStop (poly is then unspecified),
// and so does a refused allocation of the residues (BudgetRefusal); elsewhere the shift runs to
// its end.
void fmpz_taylor_shift_steps(fmpz* poly, const fmpz_t c, slong n);

// poly[0 .. n) ← the coefficients of p(x + c), in place, by FLINT's divide-and-conquer shift
// with its pieces polled: the two halves shifted in turn, Horner's rule on the pieces FLINT
// takes it for where they are short (else they are divided further), and each product of a
// half by (x + c)^m in pieces (fmpz_poly_mul_steps) where it is long. A shift short as a whole
// is FLINT's single call. Stops as fmpz_taylor_shift_steps does (a BudgetStop, or the
// BudgetRefusal a product's checkpoint found, inside a BudgetStopScope; poly is then
// unspecified); elsewhere the shift runs to its end.
void fmpz_taylor_shift_divided_steps(fmpz* poly, const fmpz_t c, slong n);

}  // namespace talvoro
