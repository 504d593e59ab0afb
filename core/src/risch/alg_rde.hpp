// The Risch differential equation ∂(z) + f·z = g over an algebraic function field
// K = Q(x)[y]/(q) (the coupled equation: in the basis 1, y, …, y^(n−1) it is a first-order
// system Z' + M·Z = G over Q(x)).
//
// alg_rde_solve tries cheap fixed ansatzes (denominators 1, L, L², L³, numerator degrees up to
// a height bound) and then the complete solver, whose denominator bound (integer residues of
// the simple poles of M) and degree bound at infinity (five diagonal shearings, and a sharper
// bound for pure radicals) are provably complete, so that an inconsistent final ansatz proves
// that no solution exists in K. Every candidate is checked exactly. The work is bounded by
// fixed caps; in addition every ansatz attempt and every column of its elimination polls
// cancellation and ticks the budget, and a stop is reported as such (never as "no solution").
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "kernel/number.hpp"
#include "poly/rat_uni_poly.hpp"
#include "risch/alg_field.hpp"
#include "risch/rde_error.hpp"

namespace talvoro {

struct AlgRdeResult {
  enum class Kind : std::uint8_t { Solved, NoSolution, Failed, Stopped };
  Kind kind = Kind::NoSolution;
  RatFnPoly z;                                // Solved
  RdeError error = RdeError::MalformedInput;  // Failed
};

AlgRdeResult alg_rde_solve(const AlgFnField& k, const RatFnPoly& f, const RatFnPoly& g, bool not_irreducible);
AlgRdeResult alg_rde_solve_ratfn_coeff(const AlgFnField& k, const RatFn& f, const RatFnPoly& g, bool not_irreducible);
std::uint64_t alg_rde_height(const AlgFnField& k, const RatFnPoly& f, const RatFnPoly& g);
bool radical_irreducibility_unproved(std::uint64_t n, const RatUniPoly& p);
bool qpoly_is_perfect_square(const RatUniPoly& p);

struct AnsatzOutcome {
  enum class Kind : std::uint8_t { Solution, NoSolution, Rejected, Stopped };
  Kind kind = Kind::NoSolution;
  RatFnPoly z;
};
AnsatzOutcome alg_rde_fixed_ansatz(const AlgFnField& k, const RatFnPoly& f, const RatFnPoly& g, const RatUniPoly& d,
                                   std::uint64_t big_n, std::uint64_t n);
RatFnPoly ansatz_basis_element(std::uint64_t i, std::uint64_t k, const RatUniPoly& d, const AlgFnField& field);
RatUniPoly qpoly_monomial(std::uint64_t k);

using QRows = std::vector<std::vector<BigRat>>;
using QPolyMatrix = std::vector<std::vector<RatUniPoly>>;
using RatFnMatrix = std::vector<std::vector<RatFn>>;
struct DenominatorBound {
  std::optional<RatUniPoly> d;  // none: error
  RdeError error = RdeError::MalformedInput;
};
DenominatorBound alg_rde_denominator_bound(const RatFnMatrix& m, const std::vector<RatFn>& g, std::uint64_t n);
BigRat qmatrix_det(const QRows& rows);
AlgRdeResult alg_rde_complete(const AlgFnField& k, const RatFnPoly& f, const RatFnPoly& g, std::uint64_t n,
                              bool not_irreducible);
RatFn shift_by_monomial(const RatFn& u, std::int64_t s);

}  // namespace talvoro
