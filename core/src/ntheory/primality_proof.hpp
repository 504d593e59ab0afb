// Primality proofs of large integers that a budget or cancellation can stop.
//
// Exposes FLINT types: include it only from .cpp files that use FLINT.
//
// The proof is the Jacobi-sum test of Adleman, Pomerance, Rumely, Cohen and Lenstra (APR-CL),
// built from FLINT's arithmetic in Z[ζ_{p^k}]/(n) with one checkpoint per pair (p, q) of its
// configuration and more inside each pair's long powerings: every step is a short FLINT call.
// Numbers whose n − 1 or n + 1 is mostly made of small primes are proved by Pocklington's or
// Morrison's theorem first, which is much cheaper when it applies.
#pragma once

#include <expected>

#include "budget/budget.hpp"
#include "flint/flint_int.hpp"

namespace talvoro {

enum class PrimalityVerdict : unsigned char {
  Prime,
  Composite,
  // The Jacobi-sum test found no auxiliary prime for one of its conditions among the 50 it
  // tries and could not rule n out otherwise: neither a proof nor a disproof.
  Undecided,
};

// A checkpoint of the number-theory loops: cancellation, then one tick of the thread's budget.
std::expected<void, BudgetError> ntheory_checkpoint();

// out = base^e mod m (e ≥ 0, m ≥ 2), with a checkpoint every few dozen exponent bits.
std::expected<void, BudgetError> ntheory_powm(fmpz_t out, const fmpz_t base, const fmpz_t e, const fmpz_t m);

// The Jacobi-sum proof of n > 3, n odd and without prime factors below 1000 (the test's
// trial division and additional conditions assume nothing else).
std::expected<PrimalityVerdict, BudgetError> jacobi_sum_primality(const fmpz_t n);

// A proof of primality for odd n above 2^128 that passed the strong probable-prime test to
// base 2 and has no prime factor below 1000: Pocklington's or Morrison's theorem when the
// factored part of n − 1 or n + 1 is large enough, else the Jacobi-sum test.
std::expected<PrimalityVerdict, BudgetError> prove_primality(const fmpz_t n);

}  // namespace talvoro
