// Integer matrices from nested rows, and the error of the integer normal forms: rows of unequal
// width (E-NFM-001) and a product of mismatched shapes (E-NFM-002).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flint/integer_matrix.hpp"
#include "kernel/number.hpp"

namespace talvoro {

class NormalFormError {
 public:
  enum class Kind : std::uint8_t { RaggedRows = 0, DimensionMismatch = 1 };
  static NormalFormError ragged_rows(std::uint64_t row, std::uint64_t expected, std::uint64_t got) {
    NormalFormError e(Kind::RaggedRows);
    e.a_ = row;
    e.b_ = expected;
    e.c_ = got;
    return e;
  }
  static NormalFormError dimension_mismatch(std::uint64_t left_cols, std::uint64_t right_rows) {
    NormalFormError e(Kind::DimensionMismatch);
    e.a_ = left_cols;
    e.b_ = right_rows;
    return e;
  }
  Kind kind() const noexcept { return kind_; }
  std::string message() const;
  std::string_view code() const noexcept { return kind_ == Kind::RaggedRows ? "E-NFM-001" : "E-NFM-002"; }
  std::optional<std::string_view> remediation() const noexcept;

 private:
  explicit NormalFormError(Kind k) : kind_(k) {}
  Kind kind_;
  std::uint64_t a_ = 0, b_ = 0, c_ = 0;
};

// The matrix of the rows (all of one width; no rows give the 0 x 0 matrix).
std::expected<IntegerMatrix, NormalFormError> integer_matrix_from_nested(std::vector<std::vector<BigInt>> rows);
// Row i as a vector.
std::vector<BigInt> integer_matrix_row_vec(const IntegerMatrix& m, std::uint64_t i);

}  // namespace talvoro
