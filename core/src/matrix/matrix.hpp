// The symbolic matrix: a dense rectangular array of expression ids of one ExprPool, row-major.
//
// Matrix is a plain value: it carries no reference to its pool, every operation that builds
// expressions takes the pool, and all ids of one matrix (and of both operands of a two-operand
// operation) belong to that pool. Nothing here simplifies unless it says so: the arithmetic
// interns sums and products and the callers simplify where they need to.
//
// Entry (i, j) is entries[i·cols + j]; entries.size() == rows·cols always. Shapes with a zero
// dimension are valid. Reading outside the shape is a broken invariant.
//
// The error types of the area (MatrixError, LinearAlgebraError, EigenError) live here too; each
// carries its code, message and remediation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "flint/factor_error.hpp"
#include "kernel/expr.hpp"
#include "poly/conversion_error.hpp"

namespace talvoro {

class ExprPool;
struct MinorMemo;

// ---------------------------------------------------------------- errors

class MatrixError {
 public:
  enum class Kind : std::uint8_t { DimensionMismatch = 0, NotSquare = 1, SingularMatrix = 2 };
  static MatrixError dimension_mismatch(std::string msg) { return MatrixError(Kind::DimensionMismatch, std::move(msg)); }
  static MatrixError not_square() { return MatrixError(Kind::NotSquare, {}); }
  static MatrixError singular() { return MatrixError(Kind::SingularMatrix, {}); }

  Kind kind() const noexcept { return kind_; }
  const std::string& msg() const noexcept { return msg_; }
  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;
  friend bool operator==(const MatrixError&, const MatrixError&) = default;

 private:
  MatrixError(Kind k, std::string m) : kind_(k), msg_(std::move(m)) {}
  Kind kind_;
  std::string msg_;
};

class LinearAlgebraError {
 public:
  enum class Kind : std::uint8_t {
    NotSquare = 0,
    NullspaceFailed = 1,
    NotPositiveDefinite = 2,
    CharacteristicPolynomial = 3,  // carries a ConversionError
    FactorizationFailed = 4,       // carries a FactorError
    MinimalPolynomialDegree = 5,   // carries a degree
    UnsupportedField = 6,
    SimilarityTransformFailed = 7,
    NonRationalEntry = 8,
  };
  LinearAlgebraError(Kind k) : kind_(k) {}  // NOLINT: the payload-free variants
  static LinearAlgebraError characteristic_polynomial(ConversionError e) {
    LinearAlgebraError r(Kind::CharacteristicPolynomial);
    r.conversion_ = std::move(e);
    return r;
  }
  static LinearAlgebraError factorization_failed(FactorError e) {
    LinearAlgebraError r(Kind::FactorizationFailed);
    r.factor_ = e;
    return r;
  }
  static LinearAlgebraError minimal_polynomial_degree(std::uint64_t d) {
    LinearAlgebraError r(Kind::MinimalPolynomialDegree);
    r.degree_ = d;
    return r;
  }

  Kind kind() const noexcept { return kind_; }
  std::uint64_t degree() const noexcept { return degree_; }
  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;

 private:
  Kind kind_;
  std::optional<ConversionError> conversion_;
  std::optional<FactorError> factor_;
  std::uint64_t degree_ = 0;
};

class EigenError {
 public:
  enum class Kind : std::uint8_t {
    NotSquare = 0,
    CharacteristicPolynomial = 1,  // carries a ConversionError
    FactorizationFailed = 2,       // carries a FactorError
    NoClosedForm = 3,              // carries a size
    NotDiagonalizable = 4,
    NullspaceFailed = 5,
    SingularEigenvectorMatrix = 6,
  };
  EigenError(Kind k) : kind_(k) {}  // NOLINT
  static EigenError characteristic_polynomial(ConversionError e) {
    EigenError r(Kind::CharacteristicPolynomial);
    r.conversion_ = std::move(e);
    return r;
  }
  static EigenError factorization_failed(FactorError e) {
    EigenError r(Kind::FactorizationFailed);
    r.factor_ = e;
    return r;
  }
  static EigenError no_closed_form(std::uint64_t n) {
    EigenError r(Kind::NoClosedForm);
    r.size_ = n;
    return r;
  }

  Kind kind() const noexcept { return kind_; }
  std::uint64_t size() const noexcept { return size_; }
  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;

  // The linear-algebra error that the matrix exponential, the minimal polynomial and the
  // Jordan form report for an eigen failure.
  LinearAlgebraError to_linear_algebra() const;

 private:
  Kind kind_;
  std::optional<ConversionError> conversion_;
  std::optional<FactorError> factor_;
  std::uint64_t size_ = 0;
};

// ---------------------------------------------------------------- the matrix

struct Matrix {
  std::vector<ExprId> entries;
  std::size_t rows = 0;
  std::size_t cols = 0;

  ExprId at(std::size_t i, std::size_t j) const;
  bool is_square() const noexcept { return rows == cols; }

  // Rows of equal length ("expected {} columns, got {}" otherwise); no rows give 0×0.
  static std::expected<Matrix, MatrixError> from_rows(std::vector<std::vector<ExprId>> rows);
  // Rows × cols from row-major entries (entries.size() must be rows·cols).
  static Matrix from_entries(std::size_t rows, std::size_t cols, std::vector<ExprId> entries);
  static Matrix identity(std::size_t n, const ExprPool& pool);
  static Matrix zeros(std::size_t rows, std::size_t cols, const ExprPool& pool);
  // The matrix whose columns are the given column vectors; none for an empty list, a vector
  // that is not one column wide, or heights that differ.
  static std::optional<Matrix> from_columns(std::span<const Matrix> columns);

  static Matrix transpose(const Matrix& m);
  static std::expected<Matrix, MatrixError> add(const Matrix& a, const Matrix& b, const ExprPool& pool);
  static std::expected<Matrix, MatrixError> sub(const Matrix& a, const Matrix& b, const ExprPool& pool);
  static Matrix scalar_mul(const Matrix& m, ExprId s, const ExprPool& pool);
  static std::expected<Matrix, MatrixError> mul(const Matrix& a, const Matrix& b, const ExprPool& pool);
  // Every entry through the default simplifier.
  static Matrix simplify(const Matrix& m, const ExprPool& pool);
  // The (n−1)×(n−1) matrix without row i and column j of a square matrix of order n ≥ 1.
  static Matrix minor(const Matrix& m, std::size_t i, std::size_t j);
  // Row i as a 1 × cols matrix.
  static Matrix row_matrix(const Matrix& m, std::size_t i);
  // The entries (r, c) for r in [first, end).
  std::vector<ExprId> column_entries(std::size_t c, std::size_t first, std::size_t end) const;

  // The determinant (det.cpp): NotSquare for a non-square matrix, 1 for 0×0.
  static std::expected<ExprId, MatrixError> det(const Matrix& m, const ExprPool& pool);
  // The determinant of the minor without row i and column j, sharing the caller's memo.
  static ExprId minor_det(const Matrix& m, std::size_t i, std::size_t j, MinorMemo& memo, const ExprPool& pool);

  friend bool operator==(const Matrix&, const Matrix&) = default;
};

// The memo of one determinant computation: sub-determinants by (row mask, column mask).
struct MinorMemo {
  std::vector<std::uint64_t> non_numeric;  // per row: bit k set when entry (i, k) is not a number
  absl::flat_hash_map<std::pair<std::uint64_t, std::uint64_t>, ExprId> memo;

  MinorMemo(const Matrix& m, const ExprPool& pool);
};

// The exact rational determinant of a matrix of Integer and Rational nodes, by one exact
// integer determinant of the row-scaled matrix; none when some entry is another node. Inside a
// stop guard only: that determinant runs in steps, each a checkpoint.
std::optional<ExprId> rational_det(const Matrix& m, const ExprPool& pool);

// "[[a, b], [c, d]]": every row as "[" entries joined by ", " "]", the rows joined likewise.
std::string row_text(const Matrix& m, std::size_t r, const ExprPool& pool);
std::string matrix_text(const Matrix& m, const ExprPool& pool);

// The diagonal entries (i, i) for i in [lo, hi), each simplified.
std::vector<ExprId> simplified_diagonal(const Matrix& m, std::size_t lo, std::size_t hi, const ExprPool& pool);

// The product terms mul(A(r, k), B(k, c)) for k in [k0, k1), interned, not simplified.
std::vector<ExprId> product_terms(const Matrix& a, const Matrix& b, std::size_t r, std::size_t c, std::size_t k0,
                                  std::size_t k1, const ExprPool& pool);

}  // namespace talvoro
