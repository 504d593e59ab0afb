/*
 * Provides the exact elimination and factorisation under the Gram search. solve_affine augments
 * the system, reduces it with gauss_jordan_rows and reads off a particular solution and null
 * vectors, which sos_gram_search unpacks through svec_to_symmetric into its matrix family. ldl_psd
 * then decides semidefiniteness for check_gram_candidate and supplies the squares. Floating point
 * enters only in rationalize, which turns a double into a fraction.
 */
#include "cad/sos_linalg.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "cad/cad_checkpoint.hpp"
#include "kernel/fatal.hpp"

namespace talvoro {

std::optional<std::vector<std::size_t>> gauss_jordan_rows(RatMat& rows, std::size_t columns) {
  const std::size_t m = rows.size();
  std::vector<std::size_t> pivots;
  std::vector<std::size_t> support;
  std::size_t r = 0;
  for (std::size_t j = 0; j < columns && r < m; ++j) {
    std::size_t found = r;
    while (found < m && rows[found][j].is_zero()) ++found;
    // A column without a pivot stays free, and r does not advance.
    if (found == m) continue;
    if (!positivity_checkpoint()) return std::nullopt;
    std::swap(rows[found], rows[r]);
    RatVec& pr = rows[r];
    // Copied, because the loop below turns pr[j] itself into 1 while later entries still need the
    // old value.
    const FlintRat p = pr[j];
    // Lists the non-zero positions of the pivot row, carried right-hand side included, so that
    // clearing the other rows skips its zeros.
    support.clear();
    for (std::size_t k = 0; k < pr.size(); ++k) {
      if (pr[k].is_zero()) continue;
      pr[k] /= p;
      support.push_back(k);
    }
    for (std::size_t i = 0; i < m; ++i) {
      if (i == r || rows[i][j].is_zero()) continue;
      // Also a copy: the update zeroes rows[i][j] partway through the loop.
      const FlintRat f = rows[i][j];
      for (std::size_t k : support) rows[i][k].submul(f, pr[k]);
    }
    pivots.push_back(j);
    ++r;
  }
  return pivots;
}

std::optional<AffineSolution> solve_affine(const RatMat& rows, const RatVec& rhs) {
  const std::size_t m = rows.size();
  const std::size_t c = m == 0 ? 0 : rows[0].size();
  TALVORO_ASSERT(rhs.size() == m, "index out of range");
  RatMat aug(m);
  for (std::size_t i = 0; i < m; ++i) {
    TALVORO_ASSERT(rows[i].size() == c, "index out of range");
    aug[i].reserve(c + 1);
    aug[i].insert(aug[i].end(), rows[i].begin(), rows[i].end());
    aug[i].push_back(rhs[i]);
  }
  // Passing c rather than c + 1 keeps the right-hand side from becoming a pivot column, so an
  // inconsistency shows up as a zero row with a non-zero last entry.
  std::optional<std::vector<std::size_t>> piv = gauss_jordan_rows(aug, c);
  if (!piv) return std::nullopt;
  const std::vector<std::size_t>& pivots = *piv;
  const std::size_t r = pivots.size();
  for (std::size_t i = r; i < m; ++i)
    if (!aug[i][c].is_zero()) return std::nullopt;  // every coefficient of these rows is zero now
  AffineSolution out;
  out.particular.assign(c, FlintRat());
  for (std::size_t k = 0; k < r; ++k) out.particular[pivots[k]] = aug[k][c];
  std::vector<bool> is_pivot(c, false);
  for (std::size_t j : pivots) is_pivot[j] = true;
  for (std::size_t w = 0; w < c; ++w) {
    if (is_pivot[w]) continue;
    // Setting one free unknown to 1 forces each pivot unknown to the negated entry. For x + 2y = 4
    // the particular solution is (4,0) and the null vector (−2,1).
    RatVec v(c);
    v[w] = FlintRat(1);
    for (std::size_t k = 0; k < r; ++k)
      if (!aug[k][w].is_zero()) v[pivots[k]] = -aug[k][w];
    out.null_basis.push_back(std::move(v));
  }
  return out;
}

std::optional<std::vector<LdlFactor>> ldl_psd(const RatMat& m) {
  const std::size_t n = m.size();
  RatMat s(n);
  for (std::size_t i = 0; i < n; ++i) {
    TALVORO_ASSERT(m[i].size() >= n, "index out of range");
    s[i].assign(m[i].begin(), m[i].begin() + static_cast<std::ptrdiff_t>(n));
  }
  std::vector<bool> open(n, true);
  std::vector<LdlFactor> factors;
  for (std::size_t round = 0; round < n; ++round) {
    if (!positivity_checkpoint()) return std::nullopt;
    std::size_t p = n;
    for (std::size_t i = 0; i < n; ++i) {
      if (!open[i]) continue;
      const int sg = s[i][i].sign();
      // The open block is what remains after subtracting earlier factors, and a negative diagonal
      // entry there rules out semidefiniteness.
      if (sg < 0) return std::nullopt;
      if (sg > 0 && (p == n || compare(s[i][i], s[p][p]) > 0)) p = i;
    }
    // With every open diagonal entry zero, a semidefinite remainder must vanish entirely. This
    // rejects the matrix with rows (0,1) and (1,0).
    if (p == n) {
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
          if (open[i] && open[j] && !s[i][j].is_zero()) return std::nullopt;
      break;
    }
    // Taken by value, since the subtraction below clears s[p][p]. For rows (4,2) and (2,3), d = 4
    // and l = (1,1/2), leaving 3 − 4·1/4 = 2 as the next pivot.
    const FlintRat d = s[p][p];
    RatVec l(n);
    for (std::size_t j = 0; j < n; ++j)
      if (open[j] && !s[p][j].is_zero()) l[j] = s[p][j] / d;
    for (std::size_t i = 0; i < n; ++i) {
      if (!open[i] || l[i].is_zero()) continue;
      const FlintRat e = d * l[i];
      for (std::size_t j = 0; j < n; ++j)
        if (open[j] && !l[j].is_zero()) s[i][j].submul(e, l[j]);
    }
    // Closing the index keeps later vectors zero at this position.
    open[p] = false;
    factors.push_back(LdlFactor{d, std::move(l)});
  }
  return factors;
}

RatMat svec_to_symmetric(std::size_t n, const RatVec& v) {
  TALVORO_ASSERT(v.size() >= n * (n + 1) / 2, "index out of range");
  RatMat out(n, RatVec(n));
  std::size_t k = 0;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i; j < n; ++j, ++k) {
      // Both mirrored entries receive the full packed value, which matches the coefficient 2 that
      // sos_gram_search gives off-diagonal unknowns.
      out[i][j] = v[k];
      out[j][i] = v[k];
    }
  return out;
}

RatVec symmetric_to_svec(std::size_t n, const RatMat& m) {
  TALVORO_ASSERT(m.size() >= n, "index out of range");
  RatVec out;
  out.reserve(n * (n + 1) / 2);
  for (std::size_t i = 0; i < n; ++i) {
    TALVORO_ASSERT(m[i].size() >= n, "index out of range");
    for (std::size_t j = i; j < n; ++j) out.push_back(m[i][j]);
  }
  return out;
}

namespace {

// Computes a·x + y; on false, out must not be used.
bool rationalize_muladd(std::int64_t a, std::int64_t x, std::int64_t y, std::int64_t& out) {
  std::int64_t prod = 0;
  if (__builtin_mul_overflow(a, x, &prod)) return false;
  return !__builtin_add_overflow(prod, y, &out);
}

}  // namespace

std::optional<FlintRat> rationalize(double x, std::int64_t max_den) {
  if (!std::isfinite(x)) return std::nullopt;
  if (x == 0.0) return FlintRat(0);
  double y = std::fabs(x);
  // Holds the last two convergents, newest in h1/k1. For 2.5 the steps give 2/1, then (2·2 +
  // 1)/(2·1 + 0) = 5/2; with max_den 1 the result stays 2/1.
  std::int64_t h1 = 1, k1 = 0, h2 = 0, k2 = 1;
  std::optional<std::pair<std::int64_t, std::int64_t>> accepted;
  for (int term = 1; term <= 40; ++term) {
    if (!std::isfinite(y)) break;
    const double af = std::floor(y);
    if (std::fabs(af) > 1e15) break;
    const auto a = static_cast<std::int64_t>(af);
    std::int64_t h = 0, k = 0;
    if (!rationalize_muladd(a, h1, h2, h) || !rationalize_muladd(a, k1, k2, k)) break;
    if (k > max_den || k <= 0) break;
    const double f = y - af;
    // A remainder this small is treated as zero, which also avoids inverting rounding noise.
    if (f < 1e-13) {
      accepted = std::pair{h, k};
      break;
    }
    y = 1.0 / f;
    h2 = h1;
    k2 = k1;
    h1 = h;
    k1 = k;
    if (term == 40) accepted = std::pair{h, k};
  }
  if (!accepted) {
    // k1 is still 0 only if the loop broke before completing one convergent.
    if (k1 == 0) return std::nullopt;
    accepted = std::pair{h1, k1};
  }
  FlintRat out(accepted->first, static_cast<std::uint64_t>(accepted->second));
  if (x < 0) out.negate();
  return out;
}

}  // namespace talvoro
