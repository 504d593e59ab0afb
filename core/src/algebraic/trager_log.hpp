// Trager's Q-basis criterion for the logarithmic part on y^n = P: the residues, written as
// coordinate vectors over one Q-basis of the field they generate, split the residue divisor
// into components with rational multiplicities, each of which must be a torsion class.
//
// If ∫ω is elementary, ω = dg + Σ c_j·df_j/f_j, and the residue divisor Σ res_i·(place i)
// equals Σ c_j·div(f_j). Any Q-linear functional λ on the span of the residues then maps it to
// Σ λ(c_j)·div(f_j), a divisor with rational coefficients some multiple of which is principal.
// The functionals used are the coordinates at the pivot columns of the reduced row echelon form
// of the residue matrix; one component that is not torsion proves that no elementary
// logarithmic part exists.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <vector>

#include "algebraic/residues.hpp"
#include "algebraic/torsion_order.hpp"
#include "budget/budget.hpp"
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
// combined torsion order (meaningful for 0 only).
struct TragerVerdict {
  std::uint32_t verdict = 2;
  std::uint32_t order = 0;
  friend bool operator==(const TragerVerdict&, const TragerVerdict&) = default;
};

// One component of the residue divisor: the basis vector (1 at its pivot column, 0 at the other
// pivot columns) and the places with integer multiplicities C[i][k]·L_k, L_k the least common
// multiple of the denominators of the coordinates C[i][k]. Places keep their order; a zero
// multiplicity is kept.
struct TragerComponent {
  std::vector<BigRat> basis;
  std::uint64_t pivot = 0;
  BigInt scale;  // L_k
  std::vector<RationalPlaceTerm> rational;
  std::vector<ConjugatePlaceTerm> conjugate;
};

// The components in pivot order; none when a place list and its vector list differ in length or
// when there are no residues at all. dim = 0 or all-zero residues give no component.
std::optional<std::vector<TragerComponent>> trager_components(const std::vector<PlaceResidue>& rational_places,
                                                              const std::vector<ResidueVector>& rational_vectors,
                                                              const std::vector<ConjugatePlace>& places,
                                                              const std::vector<ResidueVector>& place_vectors,
                                                              std::uint64_t dim);

// The torsion question asked of each component.
using TragerTorsionTest = std::function<std::expected<TorsionVerdict, BudgetError>(const TragerComponent&)>;

// The criterion with a given torsion test: components are asked one at a time in pivot order,
// the first answer other than Torsion ends the work. (2, 0) for mismatched lists, (2, 1) for no
// residues or a stop of the budget (the caller reads the budget), (0, 1) when nothing had to be
// tested, and (2, 1) when the least common multiple of the orders passes 32 bits.
TragerVerdict trager_log_part_with(const std::vector<PlaceResidue>& rational_places,
                                   const std::vector<ResidueVector>& rational_vectors,
                                   const std::vector<ConjugatePlace>& places,
                                   const std::vector<ResidueVector>& place_vectors, std::uint64_t dim,
                                   const TragerTorsionTest& test);

// The criterion over the rational places and the conjugate places with their residue vectors
// (of length dim, shorter ones completed with zeros, longer ones cut), each component asked of
// divisor_torsion_order on y^n = P.
TragerVerdict trager_log_part(std::uint64_t n, const RatUniPoly& P, const std::vector<PlaceResidue>& rational_places,
                              const std::vector<ResidueVector>& rational_vectors,
                              const std::vector<ConjugatePlace>& places, const std::vector<ResidueVector>& place_vectors,
                              std::uint64_t dim);

}  // namespace talvoro
