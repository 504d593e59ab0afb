/*
 * Builds a row-major integer matrix from nested rows, copies single rows back out, and words the
 * errors for ragged rows and mismatched products.
 */
#include "matrix/normal_form.hpp"

#include <utility>

#include <fmt/format.h>

#include "kernel/fatal.hpp"

namespace talvoro {

std::string NormalFormError::message() const {
  // The kinds share the number slots: here a_ is the zero-based row, b_ the expected width and c_
  // the width found.
  if (kind_ == Kind::RaggedRows) return fmt::format("row {} has {} columns, expected {}", a_, c_, b_);
  return fmt::format("cannot multiply {}-wide matrix by matrix with {} rows", a_, b_);
}

std::optional<std::string_view> NormalFormError::remediation() const noexcept {
  if (kind_ == Kind::RaggedRows) return "every row in `IntegerMatrix::from_nested` must have equal width";
  return "for `A * B`, use matrices where `A.cols == B.rows`";
}

std::expected<IntegerMatrix, NormalFormError> integer_matrix_from_nested(std::vector<std::vector<BigInt>> rows) {
  IntegerMatrix m;
  // Without this return, rows[0] below would read past the end.
  if (rows.empty()) return m;
  const std::uint64_t cols = rows[0].size();
  // Two empty rows pass and give a 2×0 matrix.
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
  // With cols = 3, row 1 copies entries 3 to 5.
  return std::vector<BigInt>(m.entries.begin() + static_cast<std::ptrdiff_t>(i * m.cols),
                             m.entries.begin() + static_cast<std::ptrdiff_t>((i + 1) * m.cols));
}

}  // namespace talvoro
