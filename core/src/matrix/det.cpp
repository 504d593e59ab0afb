// Determinants by Laplace expansion over memoised (row mask, column mask) sub-determinants,
// with the closed form for 2×2 and one exact integer determinant (by residues modulo word
// primes, matrix/modular.hpp) for any all-rational sub-matrix of order 3 or more.
#include <algorithm>
#include <bit>
#include <utility>

#include <flint/fmpz.h>
#include <flint/fmpz_mat.h>

#include "flint/flint_int.hpp"
#include "flint/mat.hpp"
#include "kernel/construct.hpp"
#include "kernel/fatal.hpp"
#include "kernel/pool.hpp"
#include "matrix/detail.hpp"
#include "matrix/matrix.hpp"
#include "matrix/modular.hpp"
#include "matrix/stop.hpp"

namespace talvoro {

using matrix_detail::checkpoint;
using matrix_detail::integer_det;
using matrix_detail::S;

namespace {

// Only a bare Integer or Rational node counts. An unsimplified sum of numbers does not, and sends
// its sub-matrix through the symbolic expansion.
bool is_number(const ExprPool& pool, ExprId id) {
  const NodeKind k = pool.kind(id);
  return k == NodeKind::Integer || k == NodeKind::Rational;
}

// a·d − b·c for the rows (a, b) and (c, d).
ExprId two_by_two(const ExprPool& pool, ExprId a, ExprId b, ExprId c, ExprId d) {
  const ExprId minus_one = pool.intern_integer(-1);
  return S(pool, add(pool, {mul(pool, {a, d}), mul(pool, {minus_one, mul(pool, {b, c})})}));
}

// Bit i of R keeps row i and bit j of C keeps column j, and both masks must have the same, nonzero
// number of bits. A single entry is returned as it stands, without being simplified or stored.
ExprId det_masked(MinorMemo& memo, const Matrix& m, std::uint64_t R, std::uint64_t C, const ExprPool& pool) {
  const int k = std::popcount(R);
  if (k == 1) return m.at(static_cast<std::size_t>(std::countr_zero(R)), static_cast<std::size_t>(std::countr_zero(C)));
  if (!memo.memo.empty())
    if (auto it = memo.memo.find({R, C}); it != memo.memo.end()) return it->second;
  checkpoint();
  if (k >= 3) {
    bool numeric = true;
    // r &= r − 1 clears the lowest set bit, so the loop visits just the kept rows. A common bit
    // with C means that a kept column holds a non-number in that row.
    for (std::uint64_t r = R; r != 0; r &= r - 1)
      if ((memo.non_numeric[static_cast<std::size_t>(std::countr_zero(r))] & C) != 0) {
        numeric = false;
        break;
      }
    if (numeric) {
      Matrix sub;
      sub.rows = sub.cols = static_cast<std::size_t>(k);
      for (std::uint64_t r = R; r != 0; r &= r - 1)
        for (std::uint64_t c = C; c != 0; c &= c - 1)
          sub.entries.push_back(m.at(static_cast<std::size_t>(std::countr_zero(r)), static_cast<std::size_t>(std::countr_zero(c))));
      if (std::optional<ExprId> d = rational_det(sub, pool)) {
        memo.memo.emplace(std::make_pair(R, C), *d);
        return *d;
      }
    }
  }
  ExprId result;
  if (k == 2) {
    const std::size_t r0 = static_cast<std::size_t>(std::countr_zero(R));
    // Clearing the lowest bit leaves the second kept row as the lowest one: R = 0b10100 gives rows
    // 2 and 4.
    const std::size_t r1 = static_cast<std::size_t>(std::countr_zero(R & (R - 1)));
    const std::size_t c0 = static_cast<std::size_t>(std::countr_zero(C));
    const std::size_t c1 = static_cast<std::size_t>(std::countr_zero(C & (C - 1)));
    result = two_by_two(pool, m.at(r0, c0), m.at(r0, c1), m.at(r1, c0), m.at(r1, c1));
  } else {
    const std::uint64_t r0bit = R & (~R + 1);
    const std::size_t r0 = static_cast<std::size_t>(std::countr_zero(R));
    IdList terms;
    // p is the position of the column among those still kept, and the sign follows it, not the
    // column index. For C = 0b1011 the columns 0, 1, 3 get the signs +, −, +.
    std::size_t p = 0;
    for (std::uint64_t c = C; c != 0; c &= c - 1, ++p) {
      const std::uint64_t cbit = c & (~c + 1);
      const ExprId minor = det_masked(memo, m, R & ~r0bit, C & ~cbit, pool);
      const ExprId sign = pool.intern_integer(p % 2 == 0 ? 1 : -1);
      terms.push_back(mul(pool, {sign, m.at(r0, static_cast<std::size_t>(std::countr_zero(c))), minor}));
    }
    result = S(pool, add(pool, std::move(terms)));
  }
  // The same minor is reached along several paths: deleting columns 0 then 1, or 1 then 0, leaves
  // the same masks after two rows.
  memo.memo.emplace(std::make_pair(R, C), result);
  return result;
}

// Serves orders above 64, where masks do not fit. It copies minors and remembers no results, but
// each one that is all numbers is finished by rational_det instead of being expanded further.
ExprId det_by_expansion(const Matrix& m, const ExprPool& pool) {
  const std::size_t n = m.rows;
  if (n == 0) return pool.intern_integer(1);
  if (n == 1) return m.at(0, 0);
  if (n == 2) return two_by_two(pool, m.at(0, 0), m.at(0, 1), m.at(1, 0), m.at(1, 1));
  if (std::optional<ExprId> d = rational_det(m, pool)) return *d;
  IdList terms;
  for (std::size_t i = 0; i < n; ++i) {
    checkpoint();
    const ExprId sign = pool.intern_integer(i % 2 == 0 ? 1 : -1);
    terms.push_back(mul(pool, {sign, m.at(0, i), det_by_expansion(Matrix::minor(m, 0, i), pool)}));
  }
  return S(pool, add(pool, std::move(terms)));
}

// Shifting a 64-bit value by 64 is undefined, so that order gets the all-ones mask directly.
std::uint64_t full_mask(std::size_t n) { return n >= 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << n) - 1); }

}  // namespace

// Bit k of non_numeric[i] is set when entry (i, k) is not a number. Columns past 64 have no bit,
// which is enough because det_masked is used only up to that order.
MinorMemo::MinorMemo(const Matrix& m, const ExprPool& pool) {
  non_numeric.assign(m.rows, 0);
  const std::size_t w = std::min<std::size_t>(m.cols, 64);
  for (std::size_t i = 0; i < m.rows; ++i)
    for (std::size_t k = 0; k < w; ++k)
      if (!is_number(pool, m.at(i, k))) non_numeric[i] |= std::uint64_t{1} << k;
}

// Returns nullopt as soon as an entry is not a number. For the rows (1/2, 1/3) and (1, 1) the
// scales are 6 and 1, the integer determinant is 3·1 − 2·1 = 1, and the result is 1/6.
std::optional<ExprId> rational_det(const Matrix& m, const ExprPool& pool) {
  for (ExprId e : m.entries)
    if (!is_number(pool, e)) return std::nullopt;
  const std::size_t n = m.rows;
  if (n == 0) return pool.intern_integer(1);
  // det(A) = det(S·A) / det(S) with S the diagonal of the row scales.
  FlintMat a(n, n);
  std::optional<matrix_detail::ScaledRows> sr = matrix_detail::scaled_integer_rows(m, pool, a);
  FlintInt d, scale;
  integer_det(d.get(), a.get());
  fmpz_one(scale.get());
  // Each scale is a least common multiple of denominators, so the product is positive, as
  // fmpz_frac_to_expr requires.
  for (const BigInt& s : sr->scales) fmpz_mul(scale.get(), scale.get(), integer_to_fmpz(s).get());
  return matrix_detail::fmpz_frac_to_expr(pool, d.get(), scale.get());
}

std::expected<ExprId, MatrixError> Matrix::det(const Matrix& m, const ExprPool& pool) {
  if (m.rows != m.cols) return std::unexpected(MatrixError::not_square());
  return matrix_detail::stop_guard(MatrixError::singular(), [&]() -> std::expected<ExprId, MatrixError> {
    const std::size_t n = m.rows;
    if (n == 0) return pool.intern_integer(1);
    if (n <= 64) {
      MinorMemo memo(m, pool);
      return det_masked(memo, m, full_mask(n), full_mask(n), pool);
    }
    return det_by_expansion(m, pool);
  });
}

// The memo must have been built from this same m, since its keys are masks only. No cofactor sign
// is applied. It may unwind on a budget stop, so callers need a stop guard. With n = 3, i = 0, j =
// 1 the masks are 0b110 and 0b101.
ExprId Matrix::minor_det(const Matrix& m, std::size_t i, std::size_t j, MinorMemo& memo, const ExprPool& pool) {
  const std::size_t n = m.rows;
  // Deleting the only row and column leaves the empty determinant, which is 1; det_masked cannot
  // take empty masks.
  if (n == 1) return pool.intern_integer(1);
  if (n <= 64) {
    const std::uint64_t all = full_mask(n);
    return det_masked(memo, m, all & ~(std::uint64_t{1} << i), all & ~(std::uint64_t{1} << j), pool);
  }
  return det_by_expansion(Matrix::minor(m, i, j), pool);
}

}  // namespace talvoro
