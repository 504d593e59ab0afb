// Linear systems whose coefficients are numbers: square or not, singular or not.
//
// Such a system is A·x + c = 0 over Q, and its reduced lexicographic Groebner basis is the
// reduced row echelon form of [A | c] with the columns in the order of the unknowns, each row
// monic. The rows are scaled to integers and the form R/den is found by the matrix module's
// stepped modular kernels (matrix/integer_rref.hpp): the form modulo a word prime, certified
// over Q by Dixon's lifting and a check of the other rows, each prime and each lifting step a
// checkpoint. Three outcomes, by the pivots:
// - a pivot in the constant column: the row 0 = 1, no solution;
// - a pivot in every unknown's column: the one solution x_k = −R[k][n]/den;
// - otherwise the rows of the form as the basis (the free unknowns are those of no pivot).
// A solution with a denominator of an equation (a guard) vanishing at it is no solution, and a
// basis comes with every guard as a side condition, as the Groebner route gives them.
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

// The system read straight from the equations when every one is an affine form in the unknowns
// with number coefficients (sums, products by numbers, integer powers of numbers, the unknowns
// themselves), and solved. Absent when an equation is not of that form or none holds an
// unknown (nothing is recorded then); a stop is the error.
std::expected<std::optional<SolveOutcome>, SolverError> solve_linear_number_equations(const ExprPool& pool,
                                                                                      std::span<const ExprId> equations,
                                                                                      std::span<const ExprId> vars);

// The same for the cleared equations (numerators, over the unknowns alone) with the guards that
// must not vanish; absent when a numerator has degree above one or none holds an unknown.
std::expected<std::optional<SolveOutcome>, SolverError> solve_linear_number_numerators(
    const ExprPool& pool, std::span<const GbPoly> numerators, std::span<const GbPoly> guards,
    std::span<const ExprId> vars);

}  // namespace talvoro
