// Square linear systems whose coefficients are rational functions of parameters.
//
// When every cleared equation has degree at most one in the unknowns, the reduced lexicographic
// Groebner basis of the system is its reduced row-echelon form, so elimination gives the same
// answer without the basis. The coefficients, scaled to integers, are polynomials of Z[params];
// the elimination is fraction-free Gauss-Jordan: the pivot row p and a row r with entry m in the
// pivot column become r ← (p_c/g)·r − (m/g)·p with g = gcd(p_c, m), after which the row is
// divided by the gcd of its entries. Only rows with a non-zero entry in the pivot column change,
// so a sparse system stays sparse; the pivot is the entry of least Markowitz cost (fill-in), then
// of fewest terms. At the end row k reads d_k·x + r_k = 0 with gcd(d_k, r_k) = 1, so x = −r_k/d_k
// is in lowest terms.
//
// Side conditions: the irreducible factors of the determinant of the cleared system, and those of
// the equations' denominators (their guards) at the solution. Where none vanishes, the system as
// written is defined and the returned solution is its only one; every denominator of a value
// divides the determinant (Cramer's rule), so the values are defined there too. The determinant
// is tracked through the elimination (pivots, multipliers, removed contents) and never expanded;
// a pivot of the elimination that is no factor of it is no condition.
//
// Systems that are not square, or whose coefficient matrix is singular over Q(params), are
// declined: the Groebner route answers them (free unknowns, or no solution under a condition).
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "kernel/expr.hpp"
#include "poly/gbpoly.hpp"
#include "solve/solver_error.hpp"

namespace talvoro {

class ExprPool;

// numerators: the cleared equations over all_vars (the n_vars unknowns, then the parameters);
// guards: the polynomials that must not vanish for the equations as written to be defined.
// The one solution (entry i the value of all_vars[i]), none when a guard vanishes identically
// at it, or absent when the system is not a square non-singular linear one (nothing recorded
// then). Side conditions go to the thread's register.
std::expected<std::optional<std::vector<IdList>>, SolverError> solve_linear_parametric(
    const ExprPool& pool, std::span<const GbPoly> numerators, std::span<const GbPoly> guards,
    std::span<const ExprId> all_vars, std::size_t n_vars);

}  // namespace talvoro
