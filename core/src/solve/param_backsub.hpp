// Back-substitution and verification for systems with parameters, in exact arithmetic.
//
// With parameters in the equations the values of back-substitution are functions of them, and a
// leading coefficient, a discriminant or a residue is zero or not as a function, not as a
// number. Here every value is a fraction of polynomials over the generators of a tower: the
// parameters, then the square roots s_i = sqrt(R_i) met on the way, each R_i a polynomial in the
// generators before s_i. A polynomial is brought to its normal form by replacing s_i^2 with R_i
// from the last root down, so that every s_i has degree at most one; a zero normal form proves
// the expression zero (for either sign of every root), and a normal form free of roots that is
// not zero proves it non-zero for all but a proper algebraic subset of parameter values. The
// normal form of an expression with roots that is not zero is only evidence (the tower need not
// be a field): it is decided by the value at fixed rational points of the parameters, never
// taken as a proof of zero.
//
// Each step solves the basis polynomial with one open unknown whose leading coefficient is
// best decided (a non-zero constant before a function of the parameters) and of least degree.
// When its coefficients hold no root, the polynomial is factored over Q(parameters): its
// multiple factors (a nilpotent like y^2) count once and a product of linear and quadratic
// factors is solved factor by factor. A leading coefficient that is a non-zero function of the
// parameters is recorded as a side condition; a polynomial that reduces to a non-zero constant
// ends its partial solution (under that constant's condition when it depends on parameters).
//
// Verification substitutes every candidate into every cleared equation and every guard and
// reduces: a candidate is returned only when each equation reduces to zero; one that reduces
// to a non-zero function is dropped as no solution for generic parameter values; one that
// cannot be decided leaves the whole list undecided, since a list is returned only complete.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "kernel/expr.hpp"
#include "poly/gbpoly.hpp"
#include "poly/multipoly.hpp"
#include "poly/rational_function.hpp"
#include "solve/back_substitute.hpp"
#include "solve/solver_error.hpp"

namespace talvoro {

class ExprPool;

// The generators of the values: the parameters, then the "sqrt" nodes of the roots; radicands[i]
// is the polynomial under gens[n_params + i], over the generators before it.
struct ParamTower {
  IdList gens;
  std::size_t n_params = 0;
  std::vector<MultiPoly> radicands;
};

struct ParamCandidate {
  IdList values;                        // one expression per solve variable
  std::vector<RationalFunction> exact;  // the same values over tower.gens
  ParamTower tower;
};

struct ParamBackSubOutcome {
  BackSubOutcome::Kind kind = BackSubOutcome::Kind::Candidates;
  std::vector<ParamCandidate> candidates;
};

// all_vars: the n_vars solve variables, then the parameters (at least one). Errors: DegreeTooHigh
// and a stop. NotTriangular also when an exact step cannot be carried out (a product too large
// for the size checks, a value whose denominator reduces to zero).
std::expected<ParamBackSubOutcome, SolverError> param_back_substitute(const ExprPool& pool,
                                                                      std::span<const GbPoly> basis,
                                                                      std::span<const ExprId> all_vars,
                                                                      std::size_t n_vars);

// The candidates that reduce every cleared equation to zero and no guard to zero, in order;
// undecided when some candidate could not be decided. Guards that are non-zero functions of
// the parameters at a returned candidate are recorded as side conditions.
std::expected<std::optional<std::vector<IdList>>, SolverError> verify_param_candidates(
    const ExprPool& pool, const std::vector<ParamCandidate>& candidates, std::span<const GbPoly> numerators,
    std::span<const GbPoly> guards, std::size_t n_vars);

// Whether the basis has a generator in the parameters alone: then the system has no solution
// for generic parameter values, and the condition that such a generator (of several, the one
// with the fewest terms) is non-zero is recorded, one condition per irreducible factor.
bool parameter_only_conditions(const ExprPool& pool, std::span<const GbPoly> basis, std::span<const ExprId> all_vars,
                               std::size_t n_vars);

// Records "p ≠ 0" as it stands, unless p has a known sign.
void record_nonzero_polynomial(const ExprPool& pool, const MultiPoly& p);
// Records "p ≠ 0" as one condition per distinct irreducible factor of p over the parameters,
// leaving out factors of known sign (the primitive part of p itself when p is too large to
// factor). Nothing for a constant p.
void record_nonzero_factors(const ExprPool& pool, const MultiPoly& p);

}  // namespace talvoro
