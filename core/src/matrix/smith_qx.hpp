// The Smith normal form over Q[x] of a matrix of dense rational polynomials.
//
// Unimodular row and column operations built from the extended Euclidean algorithm bring the
// matrix to diagonal form; the diagonal entries are made monic and repaired so that each
// divides the next. Total on every input: zero diagonal entries (a singular matrix) are moved
// to the end, where they belong in the Smith form, before the divisibility chain is repaired.
// Exact and deterministic; no budget, no thread state.
#pragma once

#include <cstddef>
#include <expected>
#include <vector>

#include "poly/rat_uni_poly.hpp"

namespace talvoro {

struct RatPolyMatrix {
  std::vector<RatUniPoly> entries;  // row-major
  std::size_t rows = 0;
  std::size_t cols = 0;

  const RatUniPoly& at(std::size_t i, std::size_t j) const { return entries[i * cols + j]; }

  struct ShapeFailure {
    std::size_t row, expected, got;
  };
  // The first row's length is the column count; a row of another length fails.
  static std::expected<RatPolyMatrix, ShapeFailure> from_rows(std::vector<std::vector<RatUniPoly>> rows);
};

// S with S(i, i) = d_i (the invariant factors for non-singular square input) and zero
// polynomials elsewhere; a matrix with no rows or no columns gives an empty one of its shape.
RatPolyMatrix smith_form_qx(const RatPolyMatrix& m);
// The recursive core on m × n rows (m, n ≥ 1): the diagonal.
std::vector<RatUniPoly> smith_diagonal_qx(std::vector<std::vector<RatUniPoly>> a, std::size_t m, std::size_t n);

}  // namespace talvoro
