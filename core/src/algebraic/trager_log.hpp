// Trager's Q-basis criterion for the logarithmic part on y^n = P: the residues, written as
// coordinate vectors over one Q-basis of the field they generate, split the residue divisor
// into components with rational multiplicities, each of which must be a torsion class.
#pragma once

#include <cstdint>
#include <vector>

#include "algebraic/residues.hpp"
#include "kernel/number.hpp"
#include "poly/rat_uni_poly.hpp"

namespace talvoro {

// A place written out with its conjugates: defined over Q[Z]/(modulus), at (x(Z), y(Z)).
struct ConjugatePlace {
  RatUniPoly modulus;
  RatUniPoly x;
  RatUniPoly y;
  BigInt multiplicity;  // set per basis component by the criterion
  bool all_roots = false;
};

using ResidueVector = std::vector<BigRat>;

// The verdict code (0 every component torsion, 1 one proved non-torsion, 2 undecided) and the
// combined torsion order.
struct TragerVerdict {
  std::uint32_t verdict = 2;
  std::uint32_t order = 0;
  friend bool operator==(const TragerVerdict&, const TragerVerdict&) = default;
};

// The criterion over the rational places and the conjugate places with their residue vectors
// (of length dim). The torsion test of the component divisors modulo primes is not part of this
// build: every call is undecided (2, 0), which the callers treat as "not decided".
TragerVerdict trager_log_part(std::uint64_t n, const RatUniPoly& P, const std::vector<PlaceResidue>& rational_places,
                              const std::vector<ResidueVector>& rational_vectors,
                              const std::vector<ConjugatePlace>& places, const std::vector<ResidueVector>& place_vectors,
                              std::uint64_t dim);

}  // namespace talvoro
