#include "risch/linear_q.hpp"

#include <gmp.h>
#include <flint/fmpq.h>
#include <flint/fmpq_mat.h>

#include "flint/flint_int.hpp"
#include "integrate/thread_state.hpp"
#include "kernel/fatal.hpp"

namespace talvoro {

namespace {

struct LinqRref {
  std::vector<std::optional<std::size_t>> pivot_row;  // per unknown
  bool consistent = true;
  std::vector<BigRat> solution;
  std::size_t columns_considered = 0;  // by column-order Gauss–Jordan elimination
};

// The reduced row-echelon form of [rows | rhs] by FLINT, read back as the elimination's answer.
LinqRref linq_rref(const QMatrixRows& rows, const std::vector<BigRat>& rhs, std::size_t n) {
  const std::size_t m = rows.size();
  if (rhs.size() < m) fatal("index out of bounds");
  for (const auto& r : rows)
    if (r.size() < n) fatal("index out of bounds");
  flint_thread_guard();
  fmpq_mat_t a;
  fmpq_mat_init(a, static_cast<slong>(m), static_cast<slong>(n + 1));
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t j = 0; j < n; ++j)
      if (rows[i][j].sign() != 0) fmpq_set_mpq(fmpq_mat_entry(a, i, j), rows[i][j].get());
    if (rhs[i].sign() != 0) fmpq_set_mpq(fmpq_mat_entry(a, i, n), rhs[i].get());
  }
  LinqRref out;
  if (m == n && n > 0) {
    // A square system is most often non-singular: then its one solution comes from FLINT's
    // solver, and the elimination would have considered every column.
    fmpq_mat_t a0, b0, x0;
    fmpq_mat_window_init(a0, a, 0, 0, static_cast<slong>(m), static_cast<slong>(n));
    fmpq_mat_window_init(b0, a, 0, static_cast<slong>(n), static_cast<slong>(m), static_cast<slong>(n + 1));
    fmpq_mat_init(x0, static_cast<slong>(n), 1);
    const int nonsingular = fmpq_mat_solve(x0, a0, b0);
    if (nonsingular) {
      out.pivot_row.resize(n);
      out.solution.resize(n);
      for (std::size_t j = 0; j < n; ++j) {
        out.pivot_row[j] = j;
        fmpq_get_mpq(out.solution[j].get(), fmpq_mat_entry(x0, j, 0));
      }
      out.columns_considered = n;
    }
    fmpq_mat_clear(x0);
    fmpq_mat_window_clear(b0);
    fmpq_mat_window_clear(a0);
    if (nonsingular) {
      fmpq_mat_clear(a);
      return out;
    }
  }
  const slong rank = fmpq_mat_rref(a, a);
  out.pivot_row.assign(n, std::nullopt);
  out.solution.assign(n, BigRat());
  std::size_t last_pivot_col = 0;
  for (slong i = 0; i < rank; ++i) {
    std::size_t j = 0;
    while (j <= n && fmpq_is_zero(fmpq_mat_entry(a, i, j))) ++j;
    if (j == n) {
      out.consistent = false;
      break;
    }
    out.pivot_row[j] = static_cast<std::size_t>(i);
    fmpq_get_mpq(out.solution[j].get(), fmpq_mat_entry(a, i, n));
    last_pivot_col = j;
  }
  // The elimination stops after the column that gives the last row its pivot, else after all.
  const bool full_row_rank = out.consistent && static_cast<std::size_t>(rank) == m;
  out.columns_considered = (full_row_rank && m > 0) ? last_pivot_col + 1 : n;
  fmpq_mat_clear(a);
  return out;
}

}  // namespace

std::optional<std::vector<BigRat>> rde_linear_solve(QMatrixRows rows, std::vector<BigRat> rhs, std::size_t n) {
  LinqRref r = linq_rref(rows, rhs, n);
  if (!r.consistent) return std::nullopt;
  return std::move(r.solution);
}

std::optional<std::vector<BigRat>> solve_linear_system_q(QMatrixRows rows, std::vector<BigRat> rhs, std::size_t n) {
  if (n == 0 || rows.empty()) return rde_linear_solve(std::move(rows), std::move(rhs), n);
  // The first column's checkpoint comes before any work on the matrix.
  if (!tower_solve_checkpoint()) return std::nullopt;
  LinqRref r = linq_rref(rows, rhs, n);
  // In an inconsistent system the elimination considers every column before it finds out.
  const std::size_t count = r.consistent ? r.columns_considered : n;
  for (std::size_t i = 1; i < count; ++i)
    if (!tower_solve_checkpoint()) return std::nullopt;
  if (!r.consistent) return std::nullopt;
  return std::move(r.solution);
}

}  // namespace talvoro
