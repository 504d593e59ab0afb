/*
 * Reduces a matrix of rational polynomials to Smith form. smith_form_qx unpacks the flat entries
 * into rows, hands them to smith_diagonal_qx and writes the returned diagonal into a zero matrix.
 * The core clears the first row and column around a pivot, recurses on the remaining block, then
 * repairs divisibility between the pivot and the recursive result. An empty polynomial stands for
 * zero throughout, and must not be used as a divisor.
 */
#include "matrix/smith_qx.hpp"

#include <algorithm>
#include <utility>

#include "kernel/fatal.hpp"

namespace talvoro {

namespace {

using Poly = RatUniPoly;
using Grid = std::vector<std::vector<Poly>>;

Poly lin(const Poly& a, const Poly& x, const Poly& b, const Poly& y) {
  return Poly::add(Poly::mul(a, x), Poly::mul(b, y));
}

// Row i becomes a·i + b·j and row j becomes c·i + d·j. The step is unimodular only if ad − bc is a
// non-zero constant, which the caller must ensure; i and j must differ.
void combine_rows(Grid& A, std::size_t i, std::size_t j, const Poly& a, const Poly& b, const Poly& c, const Poly& d) {
  for (std::size_t k = 0; k < A[i].size(); ++k) {
    // Both results need both old entries, so neither is stored until both are computed.
    Poly ni = lin(a, A[i][k], b, A[j][k]);
    Poly nj = lin(c, A[i][k], d, A[j][k]);
    A[i][k] = std::move(ni);
    A[j][k] = std::move(nj);
  }
}

void combine_cols(Grid& A, std::size_t i, std::size_t j, const Poly& a, const Poly& b, const Poly& c, const Poly& d) {
  for (auto& row : A) {
    Poly ni = lin(a, row[i], b, row[j]);
    Poly nj = lin(c, row[i], d, row[j]);
    row[i] = std::move(ni);
    row[j] = std::move(nj);
  }
}

Poly constant(std::int64_t v) { return Poly::constant(BigRat::from_i64(v)); }

Poly neg(const Poly& p) { return Poly::scale(p, BigRat::from_i64(-1)); }

// (d_i, d_j) ← (gcd, lcm): a unimodular equivalence of diag(d_i, d_j).
void gcd_lcm(Poly& di, Poly& dj) {
  RatUniPoly::Gcdex e = Poly::gcd(di, dj);
  // The quotient must be taken before di is overwritten. For di = x and dj = x + 1 with gcd 1, a
  // is x, giving the pair 1 and x(x + 1).
  Poly a = Poly::exquo(di, e.g);
  di = std::move(e.g);
  dj = Poly::mul(dj, a);
}

}  // namespace

std::expected<RatPolyMatrix, RatPolyMatrix::ShapeFailure> RatPolyMatrix::from_rows(
    std::vector<std::vector<RatUniPoly>> rows) {
  RatPolyMatrix m;
  if (rows.empty()) return m;
  m.rows = rows.size();
  m.cols = rows[0].size();
  // Lengths are checked before any entry is moved. With a first row of 3 and a second of 2, the
  // failure is {1, 3, 2}.
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].size() != m.cols) return std::unexpected(ShapeFailure{i, m.cols, rows[i].size()});
  for (auto& r : rows)
    for (auto& p : r) m.entries.push_back(std::move(p));
  return m;
}

std::vector<RatUniPoly> smith_diagonal_qx(Grid A, std::size_t m, std::size_t n) {
  // 1. Pivot.
  if (A[0][0].empty()) {
    // If the first column and first row are both zero, the pivot stays zero, the clearing loop is
    // skipped and that zero goes on the diagonal.
    std::size_t i = 1;
    while (i < m && A[i][0].empty()) ++i;
    if (i < m) {
      std::swap(A[0], A[i]);
    } else {
      std::size_t j = 1;
      while (j < n && A[0][j].empty()) ++j;
      if (j < n)
        for (auto& row : A) std::swap(row[0], row[j]);
    }
  }
  // 2. Clearing loop.
  while (!A[0][0].empty()) {
    // Both directions are rechecked because a gcd step on columns can refill column 0. The loop
    // ends because each such step lowers the pivot's degree, while exact divisions leave the
    // cleared column alone.
    bool clear = true;
    for (std::size_t u = 1; u < m; ++u) clear = clear && A[u][0].empty();
    for (std::size_t v = 1; v < n; ++v) clear = clear && A[0][v].empty();
    if (clear) break;
    Poly p = A[0][0];
    for (std::size_t u = 1; u < m; ++u) {
      if (A[u][0].empty()) continue;
      auto [q, r] = Poly::div_rem(A[u][0], p);
      if (r.empty()) {
        combine_rows(A, 0, u, constant(1), Poly(), neg(q), constant(1));
      } else {
        RatUniPoly::Gcdex e = Poly::gcd(p, A[u][0]);
        Poly a2 = Poly::exquo(A[u][0], e.g);
        Poly b2 = Poly::exquo(p, e.g);
        // The new entry in column 0 is a2·p − b2·A[u][0] = 0, and the pivot becomes the gcd. The
        // determinant is −(s·p + t·A[u][0])/g = −1.
        combine_rows(A, 0, u, e.s, e.t, a2, neg(b2));
        p = e.g;
      }
    }
    p = A[0][0];
    for (std::size_t v = 1; v < n; ++v) {
      if (A[0][v].empty()) continue;
      auto [q, r] = Poly::div_rem(A[0][v], p);
      if (r.empty()) {
        combine_cols(A, 0, v, constant(1), Poly(), neg(q), constant(1));
      } else {
        RatUniPoly::Gcdex e = Poly::gcd(p, A[0][v]);
        Poly a2 = Poly::exquo(A[0][v], e.g);
        Poly b2 = Poly::exquo(p, e.g);
        combine_cols(A, 0, v, e.s, e.t, a2, neg(b2));
        p = e.g;
      }
    }
  }
  // 3. Normalisation.
  if (!A[0][0].empty()) {
    // Scaling by a non-zero rational is invertible over Q[x], so 2x + 4 may become x + 2.
    BigRat c;
    mpq_inv(c.get(), A[0][0].coeffs().back().get());
    if (!c.is_one()) A[0][0] = Poly::scale(A[0][0], c);
  }
  // 4. Recursion.
  std::vector<Poly> diag{A[0][0]};
  if (m > 1 && n > 1) {
    Grid sub(m - 1, std::vector<Poly>(n - 1));
    for (std::size_t i = 1; i < m; ++i)
      for (std::size_t j = 1; j < n; ++j) sub[i - 1][j - 1] = A[i][j];
    std::vector<Poly> rest = smith_diagonal_qx(std::move(sub), m - 1, n - 1);
    diag.insert(diag.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
  }
  // 5. Divisibility repair. A zero before a non-zero entry (singular input) is moved to the end
  // first, and the non-zero entries are then made a divisibility chain pair by pair.
  bool zero_first = false;
  for (std::size_t i = 0; i + 1 < diag.size(); ++i)
    if (diag[i].empty() && !diag[i + 1].empty()) zero_first = true;
  if (zero_first) {
    // Every polynomial divides zero, so trailing zeros keep the chain valid, and the divisors
    // below are all non-zero.
    std::stable_partition(diag.begin(), diag.end(), [](const Poly& p) { return !p.empty(); });
    std::size_t k = 0;
    while (k < diag.size() && !diag[k].empty()) ++k;
    for (std::size_t i = 0; i < k; ++i)
      for (std::size_t j = i + 1; j < k; ++j)
        if (!Poly::div_rem(diag[j], diag[i]).second.empty()) gcd_lcm(diag[i], diag[j]);
    return diag;
  }
  // The recursive part is already a chain, so one pass carries the pivot down it and can stop at
  // the first exact division. For example, x + 1, x, x² becomes 1, x(x + 1), x² and then 1, x,
  // x²(x + 1).
  for (std::size_t i = 0; i + 1 < diag.size(); ++i) {
    if (diag[i + 1].empty()) break;
    auto [q, r] = Poly::div_rem(diag[i + 1], diag[i]);
    if (r.empty()) break;
    gcd_lcm(diag[i], diag[i + 1]);
  }
  return diag;
}

RatPolyMatrix smith_form_qx(const RatPolyMatrix& m) {
  // The core reads A[0][0] unconditionally, and from_rows would lose the column count of a matrix
  // without rows.
  if (m.rows == 0 || m.cols == 0) {
    RatPolyMatrix e;
    e.rows = m.rows;
    e.cols = m.cols;
    return e;
  }
  Grid rows(m.rows);
  for (std::size_t i = 0; i < m.rows; ++i) rows[i].assign(m.entries.begin() + static_cast<std::ptrdiff_t>(i * m.cols),
                                                          m.entries.begin() + static_cast<std::ptrdiff_t>((i + 1) * m.cols));
  std::vector<Poly> d = smith_diagonal_qx(std::move(rows), m.rows, m.cols);
  Grid out(m.rows, std::vector<Poly>(m.cols));
  // The diagonal has min(rows, cols) entries, so out[i][i] stays in range for rectangular input.
  for (std::size_t i = 0; i < d.size(); ++i) out[i][i] = std::move(d[i]);
  auto r = RatPolyMatrix::from_rows(std::move(out));
  if (!r) fatal("smith form rows");
  return std::move(*r);
}

}  // namespace talvoro
