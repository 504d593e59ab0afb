/*
 * Turns the three error types into text and carries out the basic arithmetic on dense row-major
 * matrices of interned expression ids. Each error holds a kind plus an optional payload, and its
 * message, code and remediation are worked out from these on request. Matrix operations leave
 * their operands untouched and build a new matrix: they check shapes first, then compute entries
 * through the pool, so both operands must use ids of the pool passed in. Products go through
 * product_terms, and sums and products stay unsimplified until a caller asks for simplification.
 * Shape mismatches come back as MatrixError values, while out-of-range indices are assertions.
 */
#include "matrix/matrix.hpp"

#include <utility>

#include <fmt/format.h>

#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/fatal.hpp"
#include "kernel/pool.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

// ---------------------------------------------------------------- errors

std::string MatrixError::message() const {
  switch (kind_) {
    case Kind::DimensionMismatch: return "dimension mismatch: " + msg_;
    case Kind::NotSquare: return "matrix is not square";
    case Kind::SingularMatrix: return "matrix is singular, or its determinant could not be proven non-zero";
  }
  // Reached only if kind_ holds a value outside the enumerators. The switch has no default, so a
  // compiler that warns about unhandled enumerators can point here when a kind is added.
  return {};
}

std::string_view MatrixError::code() const noexcept {
  switch (kind_) {
    case Kind::DimensionMismatch: return "E-MAT-001";
    case Kind::NotSquare: return "E-MAT-002";
    case Kind::SingularMatrix: return "E-MAT-003";
  }
  return {};
}

// The value is optional because the three error types share this signature; the two that wrap a
// FactorError return nothing for that kind.
std::optional<std::string_view> MatrixError::remediation() const noexcept {
  switch (kind_) {
    case Kind::DimensionMismatch: return "ensure all rows have the same column count and operand dimensions match";
    case Kind::NotSquare:
      return "determinant and inverse require a square matrix; use the pseudo-inverse for rectangular matrices";
    case Kind::SingularMatrix:
      return "check your system of equations for linear dependence; if the entries are symbolic, substitute concrete "
             "values for the parameters";
  }
  return std::nullopt;
}

std::string LinearAlgebraError::message() const {
  switch (kind_) {
    case Kind::NotSquare: return "operation requires a square matrix";
    case Kind::NullspaceFailed: return "could not compute nullspace basis";
    case Kind::NotPositiveDefinite: return "matrix is not symmetric positive definite";
    case Kind::CharacteristicPolynomial:
      // The payload is tested because the public Kind constructor can build this kind without a
      // ConversionError; the message then ends after the colon.
      return "characteristic polynomial: " + (conversion_ ? conversion_->message() : std::string());
    case Kind::FactorizationFailed: return "factorization failed: " + (factor_ ? factor_->message() : std::string());
    case Kind::MinimalPolynomialDegree:
      // degree_ is filled by minimal_polynomial_degree(); an error built from the bare kind
      // reports degree 0.
      return fmt::format("irreducible factor of degree {} in minimal polynomial", degree_);
    case Kind::UnsupportedField:
      return "this routine could not answer over the field the entries live in: a Smith-based decomposition needs "
             "rational constants, elimination needs entries whose vanishing it can decide, and the matrix "
             "exponential needs a confirmed spectrum whose eigenvalue gaps are settled";
    case Kind::SimilarityTransformFailed:
      return "the similarity transform could not be produced: the computed transform is singular, or it does not "
             "conjugate the matrix to the canonical form that was computed for it";
    case Kind::NonRationalEntry: return "matrix entry is not a rational constant";
  }
  return {};
}

std::string_view LinearAlgebraError::code() const noexcept {
  static constexpr std::string_view kCodes[] = {"E-LINALG-001", "E-LINALG-002", "E-LINALG-003",
                                                "E-LINALG-004", "E-LINALG-005", "E-LINALG-006",
                                                "E-LINALG-007", "E-LINALG-008", "E-LINALG-009"};
  // The enumerator's value is the table index, so NonRationalEntry = 8 gives "E-LINALG-009". A new
  // kind needs its code at the same position, or this reads past the table or returns another
  // kind's code.
  return kCodes[static_cast<std::size_t>(kind_)];
}

std::optional<std::string_view> LinearAlgebraError::remediation() const noexcept {
  switch (kind_) {
    case Kind::NotSquare: return "pass a square matrix";
    case Kind::NullspaceFailed: return "try a matrix with rational entries or a ℚ-splitting spectrum";
    case Kind::NotPositiveDefinite: return "Cholesky requires a symmetric positive definite matrix";
    case Kind::CharacteristicPolynomial: return "entries must simplify to rationals so det(λI−M) is a polynomial in λ";
    case Kind::FactorizationFailed: return std::nullopt;
    case Kind::MinimalPolynomialDegree: return "minimal polynomial has an irreducible factor of degree > 2";
    case Kind::UnsupportedField:
      return "use entries this routine can work over: rational or integer entries for Smith-based decompositions, "
             "and entries whose vanishing is decidable for elimination";
    case Kind::SimilarityTransformFailed:
      return "no verified similarity transform is available for this matrix; substitute concrete values for any "
             "parameters";
    case Kind::NonRationalEntry: return "convert symbolic entries to rationals before calling this routine";
  }
  return std::nullopt;
}

std::string EigenError::message() const {
  switch (kind_) {
    case Kind::NotSquare: return "eigen decomposition requires a square matrix";
    case Kind::CharacteristicPolynomial:
      return "characteristic polynomial: " + (conversion_ ? conversion_->message() : std::string());
    case Kind::FactorizationFailed: return "factorization failed: " + (factor_ ? factor_->message() : std::string());
    case Kind::NoClosedForm:
      // The text covers two failures that share one kind, so a degree of 3 or less can appear here
      // when the radicals did not verify.
      return fmt::format(
          "no usable closed form for a characteristic factor of degree {}: either the factor is irreducible of degree "
          "> 3, for which there is no formula here, or its radicals did not check out as the spectrum",
          size_);
    case Kind::NotDiagonalizable:
      return "no diagonalization is available: either an eigenvalue's geometric multiplicity is smaller than its "
             "algebraic one, or M·P = P·D could not be proven for the eigenbasis that was computed";
    case Kind::NullspaceFailed: return "could not compute eigenvectors (nullspace) for this coefficient field";
    case Kind::SingularEigenvectorMatrix: return "eigenvector matrix is singular — no diagonal decomposition";
  }
  return {};
}

std::string_view EigenError::code() const noexcept {
  static constexpr std::string_view kCodes[] = {"E-EIGEN-001", "E-EIGEN-002", "E-EIGEN-003", "E-EIGEN-004",
                                                "E-EIGEN-005", "E-EIGEN-006", "E-EIGEN-007"};
  // Indexed by the enumerator's value, as in LinearAlgebraError::code(): SingularEigenvectorMatrix
  // = 6 gives "E-EIGEN-007". Reordering the enum would silently change the published codes.
  return kCodes[static_cast<std::size_t>(kind_)];
}

std::optional<std::string_view> EigenError::remediation() const noexcept {
  switch (kind_) {
    case Kind::NotSquare: return "pass a square n×n matrix";
    case Kind::CharacteristicPolynomial:
      return "entries must simplify to rationals/constants so det(λI−M) is a polynomial in λ";
    case Kind::FactorizationFailed: return std::nullopt;
    case Kind::NoClosedForm:
      return "degree-4+ irreducible characteristic factors require a CAS / algebraic-numbers extension; for a "
             "spectrum that did not verify, substitute concrete entries or use numeric root finding";
    case Kind::NotDiagonalizable: return "use Jordan-form tooling or restrict to diagonalizable matrices";
    case Kind::NullspaceFailed: return "try a purely rational spectrum or a matrix with quadratic splitting only over ℚ";
    case Kind::SingularEigenvectorMatrix:
      return "the computed eigenvectors are linearly dependent; check multiplicities or input";
  }
  return std::nullopt;
}

// The mapping loses detail: kinds with a counterpart keep their payload, and the rest collapse
// into NullspaceFailed.
LinearAlgebraError EigenError::to_linear_algebra() const {
  switch (kind_) {
    // The bare Kind becomes an error object through the implicit constructor of
    // LinearAlgebraError.
    case Kind::NotSquare: return LinearAlgebraError::Kind::NotSquare;
    case Kind::CharacteristicPolynomial:
      // The fallback stands in when the error was built from the bare kind, so the result carries
      // a conversion payload in either case.
      return LinearAlgebraError::characteristic_polynomial(conversion_.value_or(ConversionError::non_integer_coefficient()));
    case Kind::FactorizationFailed:
      return LinearAlgebraError::factorization_failed(factor_.value_or(FactorError::flint_failure()));
    // The size becomes the degree: no_closed_form(5) turns into "irreducible factor of degree 5 in
    // minimal polynomial".
    case Kind::NoClosedForm: return LinearAlgebraError::minimal_polynomial_degree(size_);
    // Takes NotDiagonalizable, NullspaceFailed and SingularEigenvectorMatrix, and would also take
    // any kind added later without a case of its own.
    default: return LinearAlgebraError::Kind::NullspaceFailed;
  }
}

// ---------------------------------------------------------------- the matrix

ExprId Matrix::at(std::size_t i, std::size_t j) const {
  // Both indices are checked, not just the final offset: in a 2×3 matrix (0, 3) would give offset
  // 3, which is inside the vector but belongs to entry (1, 0).
  TALVORO_ASSERT(i < rows && j < cols, "matrix entry out of range");
  return entries[i * cols + j];
}

std::expected<Matrix, MatrixError> Matrix::from_rows(std::vector<std::vector<ExprId>> rows) {
  Matrix m;
  // Must come before rows[0] is read, which needs at least one row.
  if (rows.empty()) return m;
  const std::size_t n = rows[0].size();
  // The first row sets the width and the first row that differs is reported: lengths 2 and 1 give
  // "expected 2 columns, got 1". Rows that are all empty pass and give a shape of rows × 0.
  for (const auto& r : rows)
    if (r.size() != n) return std::unexpected(MatrixError::dimension_mismatch(fmt::format("expected {} columns, got {}", n, r.size())));
  m.rows = rows.size();
  m.cols = n;
  m.entries.reserve(m.rows * n);
  for (auto& r : rows) m.entries.insert(m.entries.end(), r.begin(), r.end());
  return m;
}

Matrix Matrix::from_entries(std::size_t rows, std::size_t cols, std::vector<ExprId> entries) {
  TALVORO_ASSERT(entries.size() == rows * cols, "matrix entries do not fill the shape");
  Matrix m;
  m.rows = rows;
  m.cols = cols;
  m.entries = std::move(entries);
  return m;
}

Matrix Matrix::identity(std::size_t n, const ExprPool& pool) {
  // Starts from zeros and overwrites the diagonal, whose offsets are n + 1 apart: 0, 4 and 8 for n
  // = 3.
  Matrix m = zeros(n, n, pool);
  const ExprId one = pool.intern_integer(1);
  for (std::size_t i = 0; i < n; ++i) m.entries[i * n + i] = one;
  return m;
}

Matrix Matrix::zeros(std::size_t rows, std::size_t cols, const ExprPool& pool) {
  // The zero is interned once and its id is repeated in every entry.
  return from_entries(rows, cols, std::vector<ExprId>(rows * cols, pool.intern_integer(std::int64_t{0})));
}

std::optional<Matrix> Matrix::from_columns(std::span<const Matrix> columns) {
  // Without a column there is no height to take from columns[0].
  if (columns.empty()) return std::nullopt;
  const std::size_t h = columns[0].rows;
  for (const Matrix& c : columns)
    if (c.cols != 1 || c.rows != h) return std::nullopt;
  Matrix m;
  m.rows = h;
  m.cols = columns.size();
  // Sized up front because the loop fills column by column, which is not storage order. With two
  // columns of height 3, entry 2 of column 1 lands at 2·2 + 1 = 5. The source can be indexed by r
  // alone since its width is 1.
  m.entries.resize(h * m.cols);
  for (std::size_t j = 0; j < m.cols; ++j)
    for (std::size_t r = 0; r < h; ++r) m.entries[r * m.cols + j] = columns[j].entries[r];
  return m;
}

// The target's stride is the source's row count: in a 2×3 matrix entry (0, 2) at offset 2 moves to
// (2, 0) at offset 2·2 + 0 = 4.
Matrix Matrix::transpose(const Matrix& m) {
  Matrix t;
  t.rows = m.cols;
  t.cols = m.rows;
  t.entries.resize(m.entries.size());
  for (std::size_t i = 0; i < m.rows; ++i)
    for (std::size_t j = 0; j < m.cols; ++j) t.entries[j * t.cols + i] = m.entries[i * m.cols + j];
  return t;
}

namespace {

// Gives, for example, "2×3 vs 3×2" for the mismatch messages of add and sub.
std::string shape_pair(const Matrix& a, const Matrix& b) {
  return fmt::format("{}×{} vs {}×{}", a.rows, a.cols, b.rows, b.cols);
}

}  // namespace

std::expected<Matrix, MatrixError> Matrix::add(const Matrix& a, const Matrix& b, const ExprPool& pool) {
  // Equal shapes mean equal strides, which lets the loop pair entries by flat offset. Comparing
  // entry counts would not do: 2×3 and 3×2 both have six.
  if (a.rows != b.rows || a.cols != b.cols) return std::unexpected(MatrixError::dimension_mismatch(shape_pair(a, b)));
  Matrix r = a;
  // The qualified name is needed because inside the class scope add means Matrix::add.
  for (std::size_t k = 0; k < r.entries.size(); ++k) r.entries[k] = talvoro::add(pool, {a.entries[k], b.entries[k]});
  return r;
}

std::expected<Matrix, MatrixError> Matrix::sub(const Matrix& a, const Matrix& b, const ExprPool& pool) {
  if (a.rows != b.rows || a.cols != b.cols) return std::unexpected(MatrixError::dimension_mismatch(shape_pair(a, b)));
  const ExprId minus_one = pool.intern_integer(-1);
  Matrix r = a;
  // The difference is interned as a + (−1)·b, so equal operands are not reduced to zero here; that
  // is left to simplify().
  for (std::size_t k = 0; k < r.entries.size(); ++k)
    r.entries[k] = talvoro::add(pool, {a.entries[k], talvoro::mul(pool, {minus_one, b.entries[k]})});
  return r;
}

Matrix Matrix::scalar_mul(const Matrix& m, ExprId s, const ExprPool& pool) {
  Matrix r = m;
  // The scalar goes in as the left factor of each product, which matters if factor order is
  // significant to the caller.
  for (ExprId& e : r.entries) e = talvoro::mul(pool, {s, e});
  return r;
}

std::vector<ExprId> product_terms(const Matrix& a, const Matrix& b, std::size_t r, std::size_t c, std::size_t k0,
                                  std::size_t k1, const ExprPool& pool) {
  std::vector<ExprId> terms;
  // The sizes are unsigned, so k1 − k0 would wrap to a huge reservation for a reversed range; such
  // a range yields no terms.
  terms.reserve(k1 > k0 ? k1 - k0 : 0);
  for (std::size_t k = k0; k < k1; ++k) terms.push_back(talvoro::mul(pool, {a.at(r, k), b.at(k, c)}));
  return terms;
}

std::expected<Matrix, MatrixError> Matrix::mul(const Matrix& a, const Matrix& b, const ExprPool& pool) {
  // Only the inner dimensions have to agree: 2×3 by 3×4 gives 2×4.
  if (a.cols != b.rows)
    return std::unexpected(MatrixError::dimension_mismatch(
        fmt::format("cannot multiply {}×{} by {}×{}", a.rows, a.cols, b.rows, b.cols)));
  Matrix r;
  r.rows = a.rows;
  r.cols = b.cols;
  r.entries.reserve(r.rows * r.cols);
  const ExprId zero = pool.intern_integer(std::int64_t{0});
  for (std::size_t i = 0; i < a.rows; ++i)
    for (std::size_t j = 0; j < b.cols; ++j) {
      std::vector<ExprId> terms = product_terms(a, b, i, j, 0, a.cols, pool);
      // An inner dimension of 0 leaves an empty sum, so 2×0 by 0×3 is a 2×3 matrix of zeros. A
      // single product is stored as it is, without a sum around it.
      if (terms.empty()) r.entries.push_back(zero);
      else if (terms.size() == 1) r.entries.push_back(terms[0]);
      else r.entries.push_back(talvoro::add(pool, IdList(terms.begin(), terms.end())));
    }
  return r;
}

Matrix Matrix::simplify(const Matrix& m, const ExprPool& pool) {
  Matrix r = m;
  for (ExprId& e : r.entries) e = talvoro::simplify(e, pool).value;
  return r;
}

Matrix Matrix::minor(const Matrix& m, std::size_t i, std::size_t j) {
  // Order 1 is allowed and gives a 0×0 result. The indices i and j are not checked here: one
  // outside the matrix would skip nothing and leave more entries than the shape holds.
  TALVORO_ASSERT(m.rows == m.cols && m.rows >= 1, "a minor of a square matrix is square");
  Matrix r;
  r.rows = m.rows - 1;
  r.cols = m.cols - 1;
  r.entries.reserve(r.rows * r.cols);
  for (std::size_t a = 0; a < m.rows; ++a) {
    // Copying in storage order keeps the result row-major: a 3×3 matrix without row 1 and column 0
    // takes offsets 1, 2, 7 and 8.
    if (a == i) continue;
    for (std::size_t b = 0; b < m.cols; ++b)
      if (b != j) r.entries.push_back(m.entries[a * m.cols + b]);
  }
  return r;
}

Matrix Matrix::row_matrix(const Matrix& m, std::size_t i) {
  // Keeps the iterator range below inside entries; row 1 of a 2×3 matrix is offsets [3, 6).
  TALVORO_ASSERT(i < m.rows, "matrix row out of range");
  return from_entries(1, m.cols,
                      std::vector<ExprId>(m.entries.begin() + static_cast<std::ptrdiff_t>(i * m.cols),
                                          m.entries.begin() + static_cast<std::ptrdiff_t>((i + 1) * m.cols)));
}

std::vector<ExprId> Matrix::column_entries(std::size_t c, std::size_t first, std::size_t end) const {
  std::vector<ExprId> out;
  // A range with first ≥ end gives an empty list, and end must not exceed rows, since at() asserts
  // the index.
  for (std::size_t r = first; r < end; ++r) out.push_back(at(r, c));
  return out;
}

std::string row_text(const Matrix& m, std::size_t r, const ExprPool& pool) {
  std::string s = "[";
  for (std::size_t c = 0; c < m.cols; ++c) {
    // The separator goes before every entry but the first, so a row without columns prints as
    // "[]".
    if (c) s += ", ";
    fmt_expr(pool, m.at(r, c), s);
  }
  return s + "]";
}

std::string matrix_text(const Matrix& m, const ExprPool& pool) {
  std::string s = "[";
  for (std::size_t r = 0; r < m.rows; ++r) {
    if (r) s += ", ";
    // Rows without columns still show: a 2×0 matrix prints as "[[], []]", a 0×0 one as "[]".
    s += row_text(m, r, pool);
  }
  return s + "]";
}

std::vector<ExprId> simplified_diagonal(const Matrix& m, std::size_t lo, std::size_t hi, const ExprPool& pool) {
  std::vector<ExprId> out;
  // Only the requested diagonal entries are simplified, which avoids the cost of simplifying the
  // whole matrix. For a rectangular matrix hi may not exceed the smaller dimension, as at() checks
  // both indices.
  for (std::size_t i = lo; i < hi; ++i) out.push_back(talvoro::simplify(m.at(i, i), pool).value);
  return out;
}

}  // namespace talvoro
