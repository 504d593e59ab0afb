// The records of residues of algebraic integrands on y^n = P: truncated Laurent series at a
// place, places with rational coordinates and their residues, and the families of places over
// the roots of an irreducible factor of the pole polynomial.
#pragma once

#include <cstdint>
#include <map>

#include "kernel/number.hpp"
#include "poly/rat_uni_poly.hpp"

namespace talvoro {

// A truncated Laurent series in a local parameter t: exponent ↦ non-zero coefficient. Its
// producer fixes an exclusive bound on the exponents it represents.
using LocalSeries = std::map<std::int64_t, BigRat>;

// A place with rational coordinates and the residue there (never zero in a produced list).
struct PlaceResidue {
  BigRat y;  // the constant term of the branch; 0 over ∞
  BigRat x;  // 0 over ∞
  BigRat residue;
  std::uint64_t branch = 0;
  std::uint64_t ramification = 1;
  bool at_infinity = false;
};

// The 2k places over the k roots α of one monic irreducible factor m of the pole polynomial at
// which y = ±sqrt(P(α)) is not rational; the residue at (α, β) is ρ0(α) + ρ1(α)·β.
struct AlgebraicPlaceFamily {
  RatUniPoly min_poly;               // m, monic, irreducible, coprime to P
  RatUniPoly residue_rational_part;  // ρ0, deg < deg m
  RatUniPoly residue_y_part;         // ρ1, deg < deg m
  std::uint64_t degree = 0;          // deg m
};

}  // namespace talvoro
