/*
 * Copies integer matrices between the row-major GMP form and FLINT's own, and runs FLINT's
 * elimination and normal-form routines on them. The Hermite and Smith methods share one path:
 * to_fmpz_mat copies the entries in, FLINT fills a result matrix already built to the right shape,
 * and the entries are read back through the checked accessor. The matrix they are called on stays
 * unchanged.
 */
#include "flint/mat.hpp"

#include <limits>
#include <string>

#include "kernel/fatal.hpp"

namespace talvoro {

namespace {

constexpr auto kMaxSlong = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

void check_index(const FlintMat& m, std::uint64_t i, std::uint64_t j) {
  if (i >= m.rows() || j >= m.cols())
    fatal("matrix index (" + std::to_string(i) + ", " + std::to_string(j) + ") out of range for a " +
          std::to_string(m.rows()) + " × " + std::to_string(m.cols()) + " matrix");
}

}  // namespace

FlintMat::FlintMat(std::uint64_t rows, std::uint64_t cols) {
  // Checked before the casts to slong below, where a count of 2^63 would turn negative.
  TALVORO_ASSERT(rows <= kMaxSlong && cols <= kMaxSlong,
                 "assertion failed: rows <= i64::MAX as usize && cols <= i64::MAX as usize");
  flint_thread_guard();
  fmpz_mat_init(m_, static_cast<slong>(rows), static_cast<slong>(cols));
}

FlintMat::FlintMat(const FlintMat& o) {
  flint_thread_guard();
  fmpz_mat_init_set(m_, o.m_);
}

void FlintMat::set(std::uint64_t i, std::uint64_t j, const BigInt& v) {
  check_index(*this, i, j);
  const FlintInt f = integer_to_fmpz(v);
  // fmpz_set copies the value into the matrix's own entry, so nothing there refers to f once it is
  // destroyed.
  fmpz_set(fmpz_mat_entry(m_, static_cast<slong>(i), static_cast<slong>(j)), f.get());
}

BigInt FlintMat::get(std::uint64_t i, std::uint64_t j) const {
  check_index(*this, i, j);
  return fmpz_to_integer(fmpz_mat_entry(m_, static_cast<slong>(i), static_cast<slong>(j)));
}

FlintRref FlintMat::rref() const {
  // r holds numerators over the common denominator den, which keeps the form integral: the row (1,
  // 1/2) can be held as (2, 1) over 2.
  FlintRref out{0, FlintInt(), FlintMat(rows(), cols())};
  out.rank = fmpz_mat_rref(out.r.get(), out.den.get(), m_);
  return out;
}

IntegerMatrix IntegerMatrix::zeros(std::uint64_t rows, std::uint64_t cols) {
  IntegerMatrix m;
  m.rows = rows;
  m.cols = cols;
  m.entries.resize(rows * cols);
  return m;
}

IntegerMatrix IntegerMatrix::identity(std::uint64_t n) {
  IntegerMatrix m = zeros(n, n);
  for (std::uint64_t i = 0; i < n; ++i) mpz_set_ui(m.at(i, i).get(), 1);
  return m;
}

FlintMat IntegerMatrix::to_fmpz_mat() const {
  FlintMat m(rows, cols);
  for (std::uint64_t i = 0; i < rows; ++i)
    for (std::uint64_t j = 0; j < cols; ++j) m.set(i, j, at(i, j));
  return m;
}

IntegerMatrix IntegerMatrix::from_fmpz_mat(const FlintMat& m) {
  IntegerMatrix out;
  out.rows = m.rows();
  out.cols = m.cols();
  // Appending row by row gives the order at() expects: in a 2 × 3 matrix, entry (1, 0) lands at
  // index 3.
  out.entries.reserve(out.rows * out.cols);
  for (std::uint64_t i = 0; i < out.rows; ++i)
    for (std::uint64_t j = 0; j < out.cols; ++j) out.entries.push_back(m.get(i, j));
  return out;
}

IntegerMatrix IntegerMatrix::hnf() const {
  if (rows == 0 || cols == 0) return zeros(rows, cols);
  const FlintMat a = to_fmpz_mat();
  FlintMat h(rows, cols);
  fmpz_mat_hnf(h.get(), a.get());
  return from_fmpz_mat(h);
}

std::pair<IntegerMatrix, IntegerMatrix> IntegerMatrix::hnf_with_transform() const {
  // With no entries H equals A, so the identity satisfies H = U·A; a 3 × 0 matrix still gets a 3 ×
  // 3 U.
  if (rows == 0 || cols == 0) return {zeros(rows, cols), identity(rows)};
  const FlintMat a = to_fmpz_mat();
  FlintMat h(rows, cols);
  FlintMat u(rows, rows);
  fmpz_mat_hnf_transform(h.get(), u.get(), a.get());
  return {from_fmpz_mat(h), from_fmpz_mat(u)};
}

std::vector<BigInt> IntegerMatrix::snf_diagonal() const {
  if (rows == 0 || cols == 0) return {};
  const FlintMat a = to_fmpz_mat();
  FlintMat s(rows, cols);
  fmpz_mat_snf(s.get(), a.get());
  std::vector<BigInt> out;
  // Zeros on the diagonal are kept, so a rank-deficient matrix still yields min(rows, cols)
  // values.
  for (std::uint64_t i = 0; i < std::min(rows, cols); ++i) out.push_back(s.get(i, i));
  return out;
}

}  // namespace talvoro
