// Pieces shared by the files of the matrix module (not part of its public surface).
//
// The *_impl functions are the bodies of the public operations: they may unwind with
// matrix_detail::Stopped on a budget stop (matrix/stop.hpp), so that a stop deep inside a
// nested operation reaches the entry of the outermost one. Only the public wrappers catch it.
#pragma once

#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include "flint/mat.hpp"
#include "kernel/number.hpp"
#include "matrix/linalg.hpp"

namespace talvoro {
struct UniPoly;
}

namespace talvoro::matrix_detail {

using Rows = std::vector<std::vector<ExprId>>;

Rows to_rows(const Matrix& m);
Matrix from_rows_checked(Rows rows, std::size_t cols, const char* what);

struct Pivot {
  std::size_t row;
  ExprId value;
};
// The first row at or below `start` whose simplified entry in column c is proved NonZero;
// Zero entries become the canonical 0; a column with only undecided candidates records the
// entry note for the first of them and fails with UnsupportedField.
std::expected<std::optional<Pivot>, LinearAlgebraError> find_pivot(Rows& w, std::size_t start, std::size_t c,
                                                                   const ExprPool& pool);

std::expected<RowReduction, LinearAlgebraError> rref_impl(const Matrix& m, const ExprPool& pool);
std::expected<ExprId, MatrixError> det_impl(const Matrix& m, const ExprPool& pool);
std::expected<Matrix, MatrixError> inverse_impl(const Matrix& m, const ExprPool& pool);
std::expected<std::pair<ExprId, ExprId>, EigenError> characteristic_polynomial_impl(const Matrix& m,
                                                                                   const ExprPool& pool);
std::expected<EigenList, EigenError> eigenvals_impl(const Matrix& m, const ExprPool& pool);
std::expected<std::vector<EigenTriple>, EigenError> eigenvects_impl(const Matrix& m, const ExprPool& pool);
std::expected<std::pair<Matrix, Matrix>, EigenError> diagonalize_impl(const Matrix& m, const ExprPool& pool);
std::expected<std::vector<Matrix>, ExprId> nullspace_basis_impl(const Matrix& m, const ExprPool& pool,
                                                                bool check_determinant);

// Full column rank of the columns of `first` followed by those of `second`.
bool columns_independent(const std::vector<Matrix>& first, const std::vector<Matrix>& second, const ExprPool& pool);

// The polynomial of a matrix entry-by-entry equality test: M·P − P·X proved zero in every entry.
bool similarity_holds(const Matrix& m, const Matrix& p, const Matrix& x, const ExprPool& pool);

// The expression Σ c_i x^i of an integer polynomial (terms simplified, then the sum).
ExprId poly_to_expr(const UniPoly& p, ExprId x, const ExprPool& pool);

// det(λI − A) and the monic minimal polynomial of a rational matrix, coefficients constant term
// first, by residues modulo word primes (matrix/modular.hpp). Inside a stop guard only.
std::vector<BigRat> rational_charpoly(const std::vector<std::vector<BigRat>>& grid);
std::vector<BigRat> rational_minpoly(const std::vector<std::vector<BigRat>>& grid);

std::expected<EigenList, EigenError> eigenvalues_closed_form_impl(const Matrix& m, const ExprPool& pool);

// The rows of a matrix of exact rationals (entry_to_rational) scaled to integers: row i times the
// lcm of its denominators, with those lcms; none when some entry is not an exact rational.
// Integer and Rational nodes are read straight into FLINT.
struct ScaledRows {
  std::vector<BigInt> scales;
  bool integral = true;  // every scale is 1
};
std::optional<ScaledRows> scaled_integer_rows(const Matrix& m, const ExprPool& pool, FlintMat& out);
// num/den in lowest terms as an Integer or Rational node (den > 0).
ExprId fmpz_frac_to_expr(const ExprPool& pool, const fmpz* num, const fmpz* den);
// The entries nums[k]/den in lowest terms, as fmpz_frac_to_expr gives them, at the cost of gcds with
// the part of den that can share a prime with a numerator (inside a stop guard: it checkpoints).
std::vector<ExprId> exprs_over_denominator(const ExprPool& pool, const std::vector<const fmpz*>& nums, const fmpz* den);
BigRat expr_rational(const ExprPool& pool, ExprId id);  // of an Integer or Rational node

}  // namespace talvoro::matrix_detail
