// Splitting composite integers in short steps that a budget or cancellation can stop.
//
// Exposes FLINT types: include it only from .cpp files that use FLINT.
//
// Two methods, both written as loops over FLINT's own primitives so that no single call runs for
// long: Lenstra's elliptic-curve method (Montgomery curves, stage one by prime-power ladders,
// stage two by a baby-step/giant-step walk over a primorial), checked between chunks of primes
// and giant steps; and the self-initialising multiple-polynomial quadratic sieve with the
// single-large-prime variation, checked between two sieved polynomials and around its linear
// algebra. What a step finds is given back as factors whose product is the argument; the caller
// proves or splits them further.
#pragma once

#include <cstddef>
#include <expected>
#include <vector>

#include "budget/budget.hpp"
#include "ntheory/number_theory.hpp"
#include "flint/flint_int.hpp"

namespace talvoro {

// The number of curve levels in the elliptic-curve schedule that split_composite runs for n
// (levels of growing stage-one bound, each with enough curves to find a factor of its size
// with probability about 1/3).
std::size_t ecm_level_count(const fmpz_t n);

// Runs the curves of one level of the schedule on n (odd, at least two limbs, not a perfect
// power). Returns a proper factor of n (1 < f < n, f | n) if a curve finds one, else 0.
std::expected<FlintInt, ArithmeticError> ecm_level(const fmpz_t n, std::size_t level, flint_rand_t state);

// The quadratic sieve on n (odd, composite, not a perfect power, no prime factor below 3512):
// at least two factors above 1 whose product is n.
std::expected<std::vector<FlintInt>, ArithmeticError> quadratic_sieve_split(const fmpz_t n);

// How far the elliptic-curve search has gone for a number and the factors split from it.
struct EcmProgress {
  long bound_bits = 0;         // the size of prime factors searched for (0: from the number's size)
  std::size_t next_row = 0;    // the first level (a row of the tuning table) still to run
};

// Splits n as above: the elliptic-curve levels not yet run (a factor found leaves the progress
// at its level, so a cofactor resumes there; a cofactor keeps the larger bound of its parent),
// then the quadratic sieve. At least two factors above 1 whose product is n.
std::expected<std::vector<FlintInt>, ArithmeticError> split_composite(const fmpz_t n, EcmProgress* progress);

}  // namespace talvoro
