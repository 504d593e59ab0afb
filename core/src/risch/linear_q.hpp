// Exact linear systems over Q for the undetermined-coefficient solvers.
//
// A system is a list of rows (one rational per unknown; a row may be longer, its first n entries
// are used) and a right-hand side with one rational per row. The answer is one solution, the one
// Gauss–Jordan elimination with the first non-zero pivot in column order gives when every free
// unknown is set to 0 (it depends only on the reduced row-echelon form, which FLINT computes), or
// none for an inconsistent system. Rows shorter than n or a right-hand side shorter than the
// row list are the fatal "index out of bounds".
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "kernel/number.hpp"

namespace talvoro {

using QMatrixRows = std::vector<std::vector<BigRat>>;

// The solver of the tower ansatz: it takes part in the shared ansatz work accounting of the
// integration engine (tower_solve_checkpoint), one checkpoint per column the elimination
// considers (every column up to the one that gives the last row its pivot); a failing
// checkpoint gives none, as an inconsistent system does. A system with no rows or no unknowns
// runs no checkpoint.
std::optional<std::vector<BigRat>> solve_linear_system_q(QMatrixRows rows, std::vector<BigRat> rhs, std::size_t n);

// The same solution without any checkpoint: the Risch equation over Q(x) bounds its systems by
// its own caps.
std::optional<std::vector<BigRat>> rde_linear_solve(QMatrixRows rows, std::vector<BigRat> rhs, std::size_t n);

}  // namespace talvoro
