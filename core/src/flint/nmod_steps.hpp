// The steps of the checkpointed factoriser modulo a word-size prime (nmod.cpp), for callers
// that need them one at a time: the factorisation over the integers compares the degree
// patterns of several primes before it splits the factors of the one it keeps.
//
// Exposes FLINT types: include it only from .cpp files that use FLINT.
#pragma once

#include <cstdint>
#include <vector>

#include <flint/flint.h>
#include <flint/nmod_types.h>

namespace talvoro {

// Bytes the distinct-degree split holds for a polynomial of degree n (baby and giant steps,
// interval products and a √n·n matrix of powers).
double nmod_distinct_degree_bytes(std::uint64_t n);

// Splits the squarefree `sqfree` (degree at least 1) by the degrees of its irreducible factors
// (Kaltofen and Shoup): each part, monic, is appended to `parts` with multiplicity 1, and the
// degree of its irreducible factors to `degrees`. Every product modulo the polynomial is a
// checkpoint; false after a stop, whose budget error is parked (checkpoint_or_park).
bool nmod_distinct_degree_split(nmod_poly_factor_struct* parts, std::vector<slong>& degrees,
                                const nmod_poly_struct* sqfree);

// Splits the monic `pol`, a product of distinct irreducible factors of degree d, into them
// (Cantor and Zassenhaus), appended to `out` with multiplicity 1; checkpoints and stops as above.
bool nmod_equal_degree_split(nmod_poly_factor_struct* out, const nmod_poly_struct* pol, slong d,
                             flint_rand_struct* state);

}  // namespace talvoro
