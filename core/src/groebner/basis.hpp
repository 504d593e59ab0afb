// The operations on GroebnerBasis records: building them (Buchberger, F5, lex through a
// grevlex basis and FGLM), reduction, membership and elimination.
#pragma once

#include <cstddef>
#include <vector>

#include "groebner/buchberger.hpp"
#include "groebner/stop.hpp"

namespace talvoro {

// A computed basis: interreduced, monic generators and the order they were computed under.
// Immutable once built; the names of the exponent slots are the caller's business.
struct GroebnerBasis {
  std::vector<GbPoly> generators;
  MonomialOrder order = MonomialOrder::Lex;

  static GbResult<GroebnerBasis> compute(std::vector<GbPoly> polys, MonomialOrder order);
  // Lex: with two or more variables a grevlex basis first, converted by FGLM when the ideal
  // is zero-dimensional; Buchberger under lex otherwise.
  static GbResult<GroebnerBasis> compute_lex(std::vector<GbPoly> polys);
  static GbResult<GroebnerBasis> compute_f5(std::vector<GbPoly> polys, MonomialOrder order);
  // compute_lex for Lex, compute for the graded orders.
  static GbResult<GroebnerBasis> compute_any(std::vector<GbPoly> polys, MonomialOrder order);

  static GbResult<GbPoly> reduce(const GroebnerBasis& basis, const GbPoly& p);
  static GbResult<bool> contains(const GroebnerBasis& basis, const GbPoly& p);

  // The elimination ideal I ∩ k[other variables], as a basis under the basis's own order. A
  // lex basis whose eliminated slots are exactly its leading slots answers by keeping the
  // generators free of them; any other basis is recomputed (a lex basis with the eliminated
  // variables first, its generators free of them, then their basis under the basis's order).
  static GbResult<GroebnerBasis> eliminate(const GroebnerBasis& basis, const std::vector<std::size_t>& slots);
};

// True when the slots, as a set, are 0, 1, …, k − 1.
bool elimination_slots_lead(const std::vector<std::size_t>& slots);

// The generators of `polys` (over n_vars slots) after the variables of `slots` were
// eliminated: a lex basis with those variables first, the generators free of them, returned
// in the original slot layout (not yet a basis under any other order).
GbResult<std::vector<GbPoly>> elimination_generators(std::vector<GbPoly> polys, std::size_t n_vars,
                                                     const std::vector<std::size_t>& slots);

}  // namespace talvoro
