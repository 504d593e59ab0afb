// Exact linear algebra over the integers in steps modulo word primes (internal to the module).
//
// Every kernel here works on the images of the matrix modulo one word prime p at a time (an
// elimination of about n³ word operations) and either combines the images of several primes
// by Chinese remaindering, or lifts the image of one prime p-adically (Dixon's method), until
// the product of the primes, or the power of p, passes a bound that the answer is proved to lie
// within (Hadamard's, and the bounds derived from it). Each prime, each lifting step and each
// slice of the final recombination is a checkpoint (matrix/stop.hpp): a budgeted call stops
// within one step of its limit whatever the size of the matrix or of its entries, and no
// estimate of the whole computation is needed to keep it from running past its budget. Every
// answer is exact; none depends on a prime being lucky.
//
// Inside a stop guard only: a stop parks its budget error and unwinds with Stopped.
//
// Exposes FLINT types: include it only from .cpp files that use FLINT.
#pragma once

#include <flint/fmpz.h>
#include <flint/fmpz_mat.h>
#include <flint/fmpz_poly.h>

namespace talvoro::matrix_detail {

// The determinant of the square integer matrix a.
void integer_det(fmpz_t det, const fmpz_mat_struct* a);

// For a square a and b with as many rows: x/den = a⁻¹·b with den > 0 (x has b's shape; the
// fractions x_ij/den need not be in lowest terms). False, with x and den unspecified, when a
// is singular.
bool integer_solve(fmpz_mat_struct* x, fmpz_t den, const fmpz_mat_struct* a, const fmpz_mat_struct* b);

// The reduced row echelon form of a as r/den (r of a's shape, den > 0, the rows below the rank
// zero); its rank is returned.
slong integer_rref(fmpz_mat_struct* r, fmpz_t den, const fmpz_mat_struct* a);

// The characteristic polynomial det(λI − a) of the square integer matrix a.
void integer_charpoly(fmpz_poly_struct* cp, const fmpz_mat_struct* a);

// The minimal polynomial of the square integer matrix a (monic, with integer coefficients).
void integer_minpoly(fmpz_poly_struct* mp, const fmpz_mat_struct* a);

}  // namespace talvoro::matrix_detail
