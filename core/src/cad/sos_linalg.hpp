// Exact rational linear algebra of the Gram searches, the packed form of symmetric matrices and
// the rounding of floating-point proposals to rationals.
//
// Exposes FLINT types: include it only from the cad module's .cpp files.
//
// solve_affine and ldl_psd never round and never fail with an error value: an inconsistent system
// or a matrix that is not positive semidefinite is an empty result. Both are checkpoints per
// pivot row (cancellation, budget, memory); a stop parks its BudgetError on the thread and ends
// with the empty result, which every caller already reads as "no certificate here".
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "flint/flint_rat.hpp"

namespace talvoro {

using RatVec = std::vector<FlintRat>;
using RatMat = std::vector<RatVec>;

// Every solution of A·t = b is particular + Σ s_k·null_basis[k].
struct AffineSolution {
  RatVec particular;
  std::vector<RatVec> null_basis;
};

// Gauss–Jordan elimination in place over the first `columns` entries of every row (later
// entries, such as a right-hand side, are carried along): for each column in ascending order
// the first row at or below the current one with a non-zero entry there is exchanged with the
// current row, divided by that entry, and cleared from every other row; the current row then
// advances. Returns the pivot columns (their number is the rank); the rows from the rank on
// are zero in the first `columns` entries. Nothing when a checkpoint stopped it (parked).
std::optional<std::vector<std::size_t>> gauss_jordan_rows(RatMat& rows, std::size_t columns);

// Gauss–Jordan elimination of the augmented rows (pivot columns ascending, the first row with a
// non-zero entry chosen, every other row cleared): nothing when the system is inconsistent,
// otherwise the particular solution with the free unknowns at 0 and one null vector per free
// column, ascending, with 1 in its own free column. The number of unknowns is the length of the
// first row (0 without rows).
std::optional<AffineSolution> solve_affine(const RatMat& rows, const RatVec& rhs);

// One term d·l·lᵀ of an LDLᵀ factorisation: d > 0, l[pivot] = 1, l zero at earlier pivots.
struct LdlFactor {
  FlintRat d;
  RatVec l;
};

// The symmetrically pivoted LDLᵀ factorisation (largest positive diagonal first, ties to the
// smaller index) of a symmetric matrix, M = Σ d_k·l_k·l_kᵀ; nothing when M is not positive
// semidefinite. The factors number the rank; none for the zero and the empty matrix.
std::optional<std::vector<LdlFactor>> ldl_psd(const RatMat& m);

// The packed upper triangle (0,0), (0,1), …, (0,n−1), (1,1), …, (n−1,n−1) and back.
RatMat svec_to_symmetric(std::size_t n, const RatVec& v);
RatVec symmetric_to_svec(std::size_t n, const RatMat& m);

// A rational near x with denominator at most max_den, by continued fractions: the last
// convergent within the bound, or the first whose remainder is below 1e-13, at most 40 terms;
// nothing for a non-finite x or |x| ≥ 10^15 + 1.
std::optional<FlintRat> rationalize(double x, std::int64_t max_den);

}  // namespace talvoro
