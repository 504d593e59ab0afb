// The FLINT storage of a GfMatrix. Exposes FLINT types: include it only from .cpp files that
// use FLINT.
#pragma once

#include <cstdint>
#include <vector>

#include <flint/fq_nmod_mat.h>
#include <flint/nmod_mat.h>

#include "ffield/finite_field_flint.hpp"
#include "ffield/gf_matrix.hpp"

namespace talvoro {

// One matrix, one representation: `nmod` over a prime field, `fq` over an extension. The
// storage keeps its own handle of the field so that an fq_nmod_mat is always cleared while its
// context lives.
struct GfMatrix::Storage {
  FiniteField field;
  bool ext = false;
  nmod_mat_t nmod;
  fq_nmod_mat_t fq;

  Storage(const FiniteField& f, std::uint64_t rows, std::uint64_t cols);
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;
  ~Storage();

  nmod_mat_struct* prime_mut();
  fq_nmod_mat_struct* ext_mut();
  const nmod_mat_struct* prime() const;
  const fq_nmod_mat_struct* ext_ref() const;
  fq_nmod_ctx_struct* ctx() const { return ctx_ptr(field); }
};

// Writes an element without checks; `work` is a zero nmod_poly modulo p used for extensions.
void set_entry_raw(GfMatrix& m, std::uint64_t i, std::uint64_t j, std::span<const std::uint64_t> element,
                   NmodPoly& work);

// --- Elimination in steps (gf_elim.cpp) ------------------------------------------------------
//
// Each runs as FLINT calls of a few milliseconds with a checkpoint between two
// (checkpoint_or_park): false after a stop, whose budget error is parked; the matrices written
// are then unspecified.

// What an echelon decomposition is for: the rank, the echelon form of a reduced echelon form
// (both go on past a column without a pivot), or the determinant and the inverse of a square
// matrix (which end at the first sign that it is singular; the inverse keeps L).
enum class GfEchelonGoal { Rank, Echelon, Determinant, Inverse };

// P·A = L·U with U in row echelon form: `perm[i]` is the row of A that is row i of P·A; the
// first `rank` rows of the matrix hold U (left of each pivot, multipliers of L), the pivot
// columns of those rows ascending in `pivots`. For the determinant and the inverse, `full`
// false says A is singular (the decomposition then ended early); with the inverse's goal L
// stands below the diagonal with its unit diagonal implicit, as FLINT's LU leaves it.
struct GfEchelon {
  std::uint64_t rank = 0;
  bool full = true;
  std::vector<slong> perm;
  std::vector<std::uint64_t> pivots;
};

bool gf_echelon_steps(GfMatrix& a, GfEchelonGoal goal, GfEchelon& out);
// x (n×n, zero) = A⁻¹ from the decomposition of a square A of full rank held in lu.
bool gf_inverse_steps(GfMatrix& x, const GfMatrix& lu, const GfEchelon& e);
// r (the shape of a, zero) = the reduced row echelon form of the matrix whose echelon
// decomposition (goal Echelon) a holds.
bool gf_reduce_steps(GfMatrix& r, GfMatrix& a, const GfEchelon& e);
// c (zero) = a·b.
bool gf_mul_steps(GfMatrix& c, const GfMatrix& a, const GfMatrix& b);
// det(x·I − A) of the square matrix a (overwritten), n + 1 elements lowest degree first.
bool gf_charpoly_steps(GfMatrix& a, std::vector<GfElem>& out);

}  // namespace talvoro
