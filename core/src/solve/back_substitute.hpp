// Triangular back-substitution: candidate solutions of a lexicographic Groebner basis (or of
// any triangular set) in closed form.
//
// Each of the n_vars steps assigns one solve variable in every partial solution, taking a
// basis polynomial with exactly one open solve variable, substituting the values found so far
// and solving the resulting polynomial of degree 1 or 2 with square roots; degree 3 and above
// is refused. Partial solutions branch on the two roots of a quadratic, so the candidates come
// out in depth-first order of the choices, the root with +√D first. Nothing is simplified:
// whether a candidate solves the system is decided afterwards (solve/verify.hpp). A leading
// coefficient that needs a parameter's value to be decided non-zero is recorded in the
// side-condition register. The solve driver takes this route for systems without parameters;
// with parameters it takes the exact one of solve/param_backsub.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "kernel/expr.hpp"
#include "poly/gbpoly.hpp"
#include "solve/solver_error.hpp"

namespace talvoro {

class ExprPool;

// Entry i is the value of all_vars[i]; empty while unassigned.
using PartialSolution = std::vector<std::optional<ExprId>>;

struct BackSubOutcome {
  enum class Kind : std::uint8_t { Candidates = 0, NotTriangular = 1, Inconsistent = 2 };
  Kind kind = Kind::Candidates;
  std::vector<IdList> candidates;  // the first n_vars entries of each completed partial solution
};

// all_vars: the n_vars solve variables, then the parameters. The only errors are DegreeTooHigh
// (the smallest degree above 2 met by the partial solution that failed last) and a stop.
std::expected<BackSubOutcome, SolverError> back_substitute(const ExprPool& pool, std::span<const GbPoly> basis,
                                                           std::span<const ExprId> all_vars, std::size_t n_vars);

// The coefficient of v^k in g with the assigned values of P substituted (the symbol itself for
// an unassigned position), built structurally: the Integer 0 when no term has that exponent.
ExprId univariate_coefficient(const ExprPool& pool, const GbPoly& g, std::size_t v, std::uint32_t k,
                              const PartialSolution& partial, std::span<const ExprId> all_vars);

}  // namespace talvoro
