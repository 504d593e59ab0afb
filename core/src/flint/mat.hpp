// FlintMat: an owned FLINT integer matrix (fmpz_mat).
//
// Exposes FLINT types: include it only from .cpp files that use FLINT.
#pragma once

#include <cstdint>

#include <flint/fmpz_mat.h>

#include "flint/flint_int.hpp"
#include "flint/integer_matrix.hpp"

namespace talvoro {

// The reduced row echelon form R/den of rank `rank`.
struct FlintRref;

class FlintMat {
 public:
  // A zero matrix. Counts beyond the signed 64-bit range are a fatal assertion.
  FlintMat(std::uint64_t rows, std::uint64_t cols);
  FlintMat(const FlintMat& o);
  // Leaves `o` a 0 × 0 matrix.
  FlintMat(FlintMat&& o) noexcept { fmpz_mat_init(m_, 0, 0); fmpz_mat_swap(m_, o.m_); }
  FlintMat& operator=(const FlintMat&) = delete;
  ~FlintMat() { fmpz_mat_clear(m_); }

  fmpz_mat_struct* get() noexcept { return m_; }
  const fmpz_mat_struct* get() const noexcept { return m_; }
  std::uint64_t rows() const noexcept { return static_cast<std::uint64_t>(fmpz_mat_nrows(m_)); }
  std::uint64_t cols() const noexcept { return static_cast<std::uint64_t>(fmpz_mat_ncols(m_)); }

  // Entry access; an index outside the matrix is a fatal assertion.
  void set(std::uint64_t i, std::uint64_t j, const BigInt& v);
  BigInt get(std::uint64_t i, std::uint64_t j) const;

  FlintRref rref() const;

 private:
  fmpz_mat_t m_;
};

struct FlintRref {
  std::int64_t rank;
  FlintInt den;
  FlintMat r;
};

}  // namespace talvoro
