// Dense integer matrices and their normal forms (computed by FLINT).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "kernel/number.hpp"

namespace talvoro {

class FlintMat;

// Row-major GMP integers with a row and a column count.
struct IntegerMatrix {
  std::uint64_t rows = 0;
  std::uint64_t cols = 0;
  std::vector<BigInt> entries;  // rows · cols values, row by row

  static IntegerMatrix zeros(std::uint64_t rows, std::uint64_t cols);
  static IntegerMatrix identity(std::uint64_t n);
  BigInt& at(std::uint64_t i, std::uint64_t j) { return entries[i * cols + j]; }
  const BigInt& at(std::uint64_t i, std::uint64_t j) const { return entries[i * cols + j]; }

  // The FLINT copy and back (flint/mat.hpp). Both dimensions must fit a signed 64-bit word.
  FlintMat to_fmpz_mat() const;
  static IntegerMatrix from_fmpz_mat(const FlintMat& m);

  // The Hermite normal form; an empty matrix of the same shape when there are no rows or no
  // columns.
  IntegerMatrix hnf() const;
  // H and the unimodular rows × rows matrix U with H = U·A.
  std::pair<IntegerMatrix, IntegerMatrix> hnf_with_transform() const;
  // The diagonal of the Smith normal form, min(rows, cols) entries.
  std::vector<BigInt> snf_diagonal() const;

  friend bool operator==(const IntegerMatrix&, const IntegerMatrix&) = default;
};

}  // namespace talvoro
