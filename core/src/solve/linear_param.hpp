// Linear systems whose coefficients are rational functions of parameters: square or not,
// singular or not.
//
// When every cleared equation has degree at most one in the unknowns, the system is A·x + b = 0
// over Q(params), and its reduced lexicographic Groebner basis over Q(params) is the reduced
// row-echelon form of [A | b] with the columns in the order of the unknowns; elimination reaches
// it without a Groebner computation. The coefficients, scaled to integers, are polynomials of
// Z[params]; the elimination is fraction-free Gauss-Jordan: the pivot row p and a row r with
// entry m in the pivot column become r ← (p_c/g)·r − (m/g)·p with g = gcd(p_c, m), after which
// the row is divided by the gcd of its entries. Only rows with a non-zero entry in the pivot
// column change, so a sparse system stays sparse; the pivot is the entry of least Markowitz cost
// (fill-in), then of fewest terms. At the end each pivot row reads d_k·x_k + Σ c_j·x_j + r_k = 0
// over the free unknowns x_j, with the gcd of its entries 1, and every other row has only its
// constant term left.
//
// Three outcomes, by the rank ρ of A and the leftover rows:
// - a leftover row with a non-zero constant: no solution for generic parameters. The system is
//   consistent at a parameter point only where every (ρ+1)-minor of [A | b] vanishes, so the
//   minor D on the pivot rows and that row, the pivot columns and the constant column is
//   recorded as the condition (one per irreducible factor) under which there is none;
// - ρ = number of unknowns: the one solution x_k = −r_k/d_k;
// - otherwise the reduced row-echelon form in the order of the unknowns (a second elimination
//   over the pivot rows with the pivot in the leftmost possible column), returned as the basis,
//   each row cleared of denominators and made monic.
// Side conditions of the last two: the irreducible factors of the determinant Δ of the pivot
// minor of A (pivot rows, pivot columns). Where Δ ≠ 0 the rank of A is ρ, every other row of
// [A | b] is a combination of the pivot rows with coefficients whose denominators divide Δ, and
// the echelon form holds with every denominator dividing Δ (Cramer's rule); so the answer is the
// system's exact solution set there. The determinants are tracked through the elimination
// (pivots, multipliers, removed contents, row by row) and never expanded: a pivot of the
// elimination that is no factor of Δ is no condition. A solution comes with the factors of the
// equations' denominators (their guards) at it; a basis with every guard, as the Groebner route
// records them.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>

#include "kernel/expr.hpp"
#include "poly/gbpoly.hpp"
#include "solve/solve.hpp"
#include "solve/solver_error.hpp"

namespace talvoro {

class ExprPool;

// numerators: the cleared equations over all_vars (the n_vars unknowns, then the parameters);
// guards: the polynomials that must not vanish for the equations as written to be defined.
// Solutions (one tuple, entry i the value of all_vars[i]; none when a guard vanishes identically
// at it), NoSolutions, or Ideal (the echelon form over all_vars, lex); absent when the system
// has no parameter, an equation has degree above one in the unknowns, no equation holds an
// unknown, or a FLINT operation gave no answer (nothing is recorded then). Side conditions go to
// the thread's register; a stop is the error.
std::expected<std::optional<SolveOutcome>, SolverError> solve_linear_parametric(const ExprPool& pool,
                                                                                std::span<const GbPoly> numerators,
                                                                                std::span<const GbPoly> guards,
                                                                                std::span<const ExprId> all_vars,
                                                                                std::size_t n_vars);

}  // namespace talvoro
