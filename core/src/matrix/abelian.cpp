/*
 * Turns nested integer rows into row-major matrices and uses them to compute kernels of
 * homomorphisms between abelian groups. The kernel routine appends the moduli as extra relation
 * rows, has the matrix reduced to Hermite normal form, and reads kernel elements from the
 * transform rows that belong to zero rows. Shape problems come back as error values, and a matrix
 * error is wrapped in the group error on its way up.
 */
#include "matrix/abelian.hpp"

#include <utility>

#include <fmt/format.h>

#include "kernel/error.hpp"
#include "kernel/fatal.hpp"

namespace talvoro {

std::string NormalFormError::message() const {
  if (kind_ == Kind::RaggedRows) return fmt::format("row {} has {} columns, expected {}", a_, c_, b_);
  return fmt::format("cannot multiply {}-wide matrix by matrix with {} rows", a_, b_);
}

std::optional<std::string_view> NormalFormError::remediation() const noexcept {
  if (kind_ == Kind::RaggedRows) return "every row in `IntegerMatrix::from_nested` must have equal width";
  return "for `A * B`, use matrices where `A.cols == B.rows`";
}

// A wrapped matrix error takes precedence here and in the code and remediation accessors, so all
// three describe the same failure.
std::string FpGroupError::message() const {
  if (nf_) return nf_->message();
  return "internal fp-group invariant violated: " + text_;
}

std::string_view FpGroupError::code() const noexcept {
  if (nf_) return nf_->code();
  return "E-FPGRP-012";
}

std::optional<std::string_view> FpGroupError::remediation() const noexcept {
  if (nf_) return nf_->remediation();
  return remediation_for_code("E-FPGRP-012");
}

// Widths are checked in full before any entry is moved out. The first row sets the expected width,
// and no rows at all yields a default matrix.
std::expected<IntegerMatrix, NormalFormError> integer_matrix_from_nested(std::vector<std::vector<BigInt>> rows) {
  IntegerMatrix m;
  if (rows.empty()) return m;
  const std::uint64_t cols = rows[0].size();
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].size() != cols) return std::unexpected(NormalFormError::ragged_rows(i, cols, rows[i].size()));
  m.rows = rows.size();
  m.cols = cols;
  for (auto& r : rows)
    for (auto& v : r) m.entries.push_back(std::move(v));
  return m;
}

std::vector<BigInt> integer_matrix_row_vec(const IntegerMatrix& m, std::uint64_t i) {
  TALVORO_ASSERT(i < m.rows, "integer matrix row out of range");
  // Row i fills the half-open range from i * cols to (i + 1) * cols of the flat entries.
  return std::vector<BigInt>(m.entries.begin() + static_cast<std::ptrdiff_t>(i * m.cols),
                             m.entries.begin() + static_cast<std::ptrdiff_t>((i + 1) * m.cols));
}

std::expected<IntegerMatrix, FpGroupError> relation_matrix_from_rows(const std::vector<std::vector<BigInt>>& rows,
                                                                     std::uint64_t width) {
  // Checked against the caller's width, since integer_matrix_from_nested compares rows only with
  // the first one.
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].size() != width)
      return std::unexpected(
          FpGroupError::internal(fmt::format("row {} has {} entries, expected {}", i, rows[i].size(), width)));
  auto m = integer_matrix_from_nested(rows);
  if (!m) return std::unexpected(FpGroupError::normal_form(m.error()));
  return std::move(*m);
}

// Row i of images is the image of generator i, and column j is read modulo moduli[j]; a zero
// modulus marks a free factor, which adds no relation. The returned rows generate the kernel.
std::expected<std::vector<std::vector<BigInt>>, FpGroupError> abelian_hom_kernel(
    const std::vector<std::vector<BigInt>>& images, std::uint64_t expected_rows, std::uint64_t expected_moduli,
    const std::vector<BigInt>& moduli) {
  if (images.size() != expected_rows)
    return std::unexpected(FpGroupError::internal(fmt::format("expected {} rows, got {}", expected_rows, images.size())));
  if (moduli.size() != expected_moduli)
    return std::unexpected(
        FpGroupError::internal(fmt::format("expected {} moduli, got {}", expected_moduli, moduli.size())));
  const std::uint64_t n = expected_rows, k = expected_moduli;
  std::vector<std::vector<BigInt>> candidates;
  // With no target factors every generator maps to zero, so the unit vectors are the answer.
  if (k == 0) {
    for (std::uint64_t i = 0; i < n; ++i) {
      std::vector<BigInt> e(n);
      e[i] = BigInt(1);
      candidates.push_back(std::move(e));
    }
  } else {
    std::vector<std::vector<BigInt>> rel = images;
    for (std::uint64_t j = 0; j < k; ++j) {
      // Z/m and Z/−m are the same group: a negative modulus contributes the relation |m|.
      if (moduli[j].is_zero()) continue;
      std::vector<BigInt> row(k);
      mpz_abs(row[j].get(), moduli[j].get());
      mpz_neg(row[j].get(), row[j].get());
      rel.push_back(std::move(row));
    }
    if (!rel.empty()) {
      auto A = relation_matrix_from_rows(rel, k);
      if (!A) return std::unexpected(A.error());
      auto [H, U] = A->hnf_with_transform();
      for (std::uint64_t j = 0; j < H.rows; ++j) {
        bool zero = true;
        for (std::uint64_t c = 0; c < H.cols && zero; ++c) zero = H.at(j, c).is_zero();
        // A zero row of H means that row of U combines the relations to nothing. For image 1
        // modulo 2 the rows are 1 and −2, and (2, 1) cancels them, so 2 generates the kernel.
        if (zero) candidates.push_back(integer_matrix_row_vec(U, j));
      }
    }
  }
  std::vector<std::vector<BigInt>> out;
  for (auto& c : candidates) {
    if (c.size() < n) return std::unexpected(FpGroupError::internal("kernel row is shorter than the domain"));
    // The first n entries are coefficients of the generators; the tail belongs to the modulus rows
    // and is cut off.
    c.resize(n);
    bool all_zero = true;
    for (const BigInt& v : c) all_zero = all_zero && v.is_zero();
    if (!all_zero) out.push_back(std::move(c));
  }
  return out;
}

}  // namespace talvoro
