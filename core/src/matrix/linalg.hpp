// The exact linear-algebra operations on symbolic matrices.
//
// Every operation works on the rational grid first (exact GMP/FLINT arithmetic) when every
// entry is an exact rational, and falls back to expressions of the caller's pool otherwise; on
// that path every entry built is simplified, every pivot is proved NonZero by the zero test,
// and an undecided zero test ends the operation with an error whose zero-test note names the
// expression. A budget stop or cancellation ends the operation with the carrier error of its
// area and the budget error parked on the thread (budget/budget.hpp), never with a refusal
// that blames the zero test.
//
// Canonical forms, spectra and exponentials are checked before they are returned; results
// that hold only for generic parameter values carry their hypotheses in the per-thread
// registers (matrix/registers.hpp).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include <absl/functional/function_ref.h>

#include "budget/budget.hpp"
#include "kernel/expr.hpp"
#include "kernel/number.hpp"
#include "matrix/matrix.hpp"
#include "matrix/registers.hpp"

namespace talvoro {

class ExprPool;

// M^n for a square matrix by n − 1 successive products (identity for n = 0), entries not
// simplified; every product ticks the budget and polls cancellation, and a stop gives
// SingularMatrix with the budget error parked.
std::expected<Matrix, MatrixError> matrix_power(const Matrix& m, std::uint64_t n, const ExprPool& pool);

// ---------------------------------------------------------------- row reduction and spaces

struct RowReduction {
  Matrix matrix;
  std::vector<std::size_t> pivots;
  std::vector<bool> pivot_rows;
};

std::expected<RowReduction, LinearAlgebraError> rref(const Matrix& m, const ExprPool& pool);
std::expected<std::size_t, LinearAlgebraError> rank(const Matrix& m, const ExprPool& pool);
std::expected<std::vector<Matrix>, LinearAlgebraError> column_space(const Matrix& m, const ExprPool& pool);
std::expected<std::vector<Matrix>, LinearAlgebraError> row_space(const Matrix& m, const ExprPool& pool);
std::expected<std::vector<Matrix>, LinearAlgebraError> nullspace(const Matrix& m, const ExprPool& pool);

// The exact value of an entry built from Integer and Rational nodes by sums and products.
std::optional<BigRat> entry_to_rational(const ExprPool& pool, ExprId id);
// Every entry's exact value, row by row; none when some entry has none. Inside a stop guard only
// (matrix/stop.hpp): a checkpoint every few thousand entries.
std::optional<std::vector<std::vector<BigRat>>> rational_grid(const Matrix& m, const ExprPool& pool);
std::vector<std::vector<ExprId>> rational_grid_to_exprs(const std::vector<std::vector<BigRat>>& grid, const ExprPool& pool);

// Column vectors (rows × 1) of the given columns; the n × 1 unit vector e_k.
std::vector<Matrix> column_vectors(const Matrix& m, const std::vector<std::size_t>& cols);
Matrix standard_basis_vector(std::size_t k, std::size_t n, const ExprPool& pool);

// ---------------------------------------------------------------- inverse, factorisations

// The inverse; the symbolic path records det(M) in the inverse register unless it is a
// non-zero rational constant.
std::expected<Matrix, MatrixError> inverse(const Matrix& m, const ExprPool& pool);

struct LuResult {
  Matrix l, u;
  std::vector<std::size_t> perm;
};
std::expected<LuResult, LinearAlgebraError> lu(const Matrix& m, const ExprPool& pool);

struct QrResult {
  Matrix q, r;
};
std::expected<QrResult, LinearAlgebraError> qr(const Matrix& m, const ExprPool& pool);
// Σ q_i·v_i, simplified; the norm sqrt(Σ v_i²) with square roots of rationals rewritten.
ExprId inner_product(const Matrix& q, const Matrix& v, const ExprPool& pool);
ExprId column_norm(const Matrix& v, const ExprPool& pool);

std::expected<Matrix, LinearAlgebraError> cholesky(const Matrix& m, const ExprPool& pool);
std::optional<BigInt> exact_isqrt(const BigInt& n);

// ---------------------------------------------------------------- polynomials of a matrix

// (p, λ): the minimal polynomial as the primitive integer polynomial with positive leading
// coefficient, in the fresh λ of the characteristic polynomial.
std::expected<std::pair<ExprId, ExprId>, LinearAlgebraError> minimal_polynomial(const Matrix& m,
                                                                                 const ExprPool& pool);

// (P, J) with M·P = P·J, J the Jordan form; proved entrywise before it is returned.
std::expected<std::pair<Matrix, Matrix>, LinearAlgebraError> jordan_form(const Matrix& m, const ExprPool& pool);
// (P, C) with M·P = P·C, C the block diagonal of the companion matrices of the invariant factors.
std::expected<std::pair<Matrix, Matrix>, LinearAlgebraError> rational_canonical_form(const Matrix& m,
                                                                                      const ExprPool& pool);
Matrix block_diagonal(const std::vector<Matrix>& blocks, const ExprPool& pool);

// ---------------------------------------------------------------- eigen

// (det(λI − M), λ) with a fresh symbol λ = "__eigen_lambda_<k>".
std::expected<std::pair<ExprId, ExprId>, EigenError> characteristic_polynomial(const Matrix& m, const ExprPool& pool);
using EigenList = std::vector<std::pair<ExprId, std::uint64_t>>;
// The closed-form eigenvalues with multiplicities, in display order, unchecked.
std::expected<EigenList, EigenError> eigenvalues_closed_form(const Matrix& m, const ExprPool& pool);
// The checked eigenvalue list: a refused list parks the spectrum note and gives NoClosedForm.
std::expected<EigenList, EigenError> eigenvals(const Matrix& m, const ExprPool& pool);

struct SpectrumCheck {
  bool confirmed = false;  // Unconfirmed when no probe could be completed
  std::uint32_t probes = 0;
};
std::expected<SpectrumCheck, SpectrumRefusal> check_spectrum(const Matrix& m, const std::vector<ExprId>& candidates,
                                                            const ExprPool& pool);
// a − b: expanded, powers distributed, simplified.
ExprId sub_simplified(ExprId a, ExprId b, const ExprPool& pool);

struct EigenTriple {
  std::uint64_t multiplicity;
  ExprId value;
  std::vector<Matrix> basis;
};
std::expected<std::vector<EigenTriple>, EigenError> eigenvects(const Matrix& m, const ExprPool& pool);
std::expected<std::pair<Matrix, Matrix>, EigenError> diagonalize(const Matrix& m, const ExprPool& pool);

// The right nullspace as column matrices, or the (simplified) entry whose vanishing the
// elimination could not decide. check_determinant matters only for 2×2 input.
std::expected<std::vector<Matrix>, ExprId> nullspace_basis(const Matrix& m, const ExprPool& pool,
                                                           bool check_determinant);
Matrix shifted_matrix(const Matrix& a, ExprId lambda, const ExprPool& pool);
// The exact value of numbers under sums, products and powers with exponents 0 … 2^31 − 1;
// none when the power would be larger than the thread's allocation limit allows.
std::optional<BigRat> rational_value(const ExprPool& pool, ExprId id);
// sqrt(−1), the imaginary unit of the eigen code.
ExprId sqrt_minus_one(const ExprPool& pool);

// ---------------------------------------------------------------- exponential

// Answers whether Putzer's expansion may divide by λa − λb, recording the divisors that are
// not proved non-zero (each once).
class GapOracle {
 public:
  explicit GapOracle(std::vector<ExprId>& recorded) : recorded_(recorded) {}
  std::pair<bool, ExprId> operator()(ExprId la, ExprId lb, const ExprPool& pool) const;

 private:
  std::vector<ExprId>& recorded_;
};

// The oracle Putzer's expansion asks about a pair of eigenvalues (λa, λb): whether it may treat
// them as distinct (and divide by their difference), and their simplified difference λa − λb.
// GapOracle is one; the linear-system solver of the ODE code brings its own.
using PutzerGapFn = absl::FunctionRef<std::pair<bool, ExprId>(ExprId la, ExprId lb, const ExprPool& pool)>;

// e^(A·t) by Putzer's expansion over the eigenvalue list; none for an empty list.
std::optional<Matrix> putzer_exp(const Matrix& a, const std::vector<ExprId>& eigenvalues, ExprId t, PutzerGapFn gap,
                                 const ExprPool& pool);
// The same for callers outside the module: a budget or cancellation stop met on the way (in the
// expansion or in the oracle's simplifications) is returned instead of the matrix.
std::expected<std::optional<Matrix>, BudgetError> putzer_exp_checked(const Matrix& a,
                                                                     const std::vector<ExprId>& eigenvalues, ExprId t,
                                                                     PutzerGapFn gap, const ExprPool& pool);

// The independent check of a closed-form e^A: accepted (none) or a refusal message.
std::optional<std::string> verify_matrix_exp(const Matrix& a, const Matrix& candidate, const ExprPool& pool);

std::expected<Matrix, LinearAlgebraError> matrix_exp(const Matrix& m, const ExprPool& pool);
Matrix exp_diagonal(const Matrix& m, const ExprPool& pool);

// ---------------------------------------------------------------- coefficients in λ

std::optional<std::pair<std::uint64_t, ExprId>> monomial_split(ExprId e, ExprId x, const ExprPool& pool);
bool accumulate_coefficients(ExprId e, ExprId x, std::vector<ExprId>& coeffs, const ExprPool& pool);
bool free_of_symbol(ExprId e, ExprId x, const ExprPool& pool);
std::optional<std::uint64_t> degree_in_symbol(ExprId e, ExprId x, const ExprPool& pool);

}  // namespace talvoro
