// The input of Trager's criterion for B·sqrt(P) dx on y² = P: every residue as a coordinate
// vector over one Q-basis of the field the residues generate, and every place written out with
// its conjugates.
//
//   degree one   every family over a linear factor x − a: the residues lie in the fields
//                Q(sqrt(d)), d the squarefree kernel of P(a); basis 1, sqrt(d_1), …, sqrt(d_r)
//   degree two   one family over a quadratic factor: the residue field is the tower
//                Q(sqrt(D))(sqrt(e0 + e1·sqrt(D))), Galois of degree 4 or closed to degree 8;
//                basis the powers of its primitive element
// Anything else is out of scope: the verdict (2^32 − 1, 0), never an error.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "algebraic/residues.hpp"
#include "algebraic/trager_log.hpp"
#include "kernel/number.hpp"
#include "poly/rat_uni_poly.hpp"

namespace talvoro {

inline constexpr TragerVerdict kTragerOutOfScope{0xFFFFFFFFu, 0};

// What the verdict routines hand to trager_log_part beside P and the rational places.
struct TragerInput {
  std::vector<ResidueVector> rational_vectors;  // one per rational place
  std::vector<ConjugatePlace> places;
  std::vector<ResidueVector> place_vectors;     // one per conjugate place
  std::uint64_t dim = 0;
};

std::optional<TragerInput> trager_input_degree_one(const RatUniPoly& P, const std::vector<PlaceResidue>& rational_places,
                                                   const std::vector<AlgebraicPlaceFamily>& families);
std::optional<TragerInput> trager_input_degree_two(const RatUniPoly& P, const std::vector<PlaceResidue>& rational_places,
                                                   const std::vector<AlgebraicPlaceFamily>& families);
// The input built above handed to trager_log_part (curve exponent 2), its verdict unchanged; the
// out-of-scope verdict when there is no input.
TragerVerdict trager_residues_degree_one(const RatUniPoly& P, const std::vector<PlaceResidue>& rational_places,
                                         const std::vector<AlgebraicPlaceFamily>& families);
TragerVerdict trager_residues_degree_two(const RatUniPoly& P, const std::vector<PlaceResidue>& rational_places,
                                         const std::vector<AlgebraicPlaceFamily>& families);

// The squarefree integer d with v = d·r² for a rational r (0 for 0), from the factorisation of
// numerator·denominator.
BigInt squarefree_kernel(const BigRat& v);

}  // namespace talvoro
