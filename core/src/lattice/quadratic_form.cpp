// Exact linear algebra on symmetric rational matrices: shape checks, the LDLᵀ factorisation,
// Gauss–Jordan inversion, Gram matrices of rows, rounding, and LLL on a Gram matrix alone.
#include <algorithm>
#include <string>
#include <utility>

#include <gmp.h>

#include "budget/budget.hpp"
#include "kernel/fatal.hpp"
#include "lattice/lattice.hpp"

namespace talvoro {

namespace {

using QfErr = LatticeGeometryError;

// a -= b·c
void qf_submul(BigRat& a, const BigRat& b, const BigRat& c) {
  // The product is formed in a temporary before a is written, so a may be the same object as b or
  // c.
  BigRat t;
  mpq_mul(t.get(), b.get(), c.get());
  mpq_sub(a.get(), a.get(), t.get());
}

// One check per row of the cubic eliminations below: a stop is parked for the caller, which
// raises the parked budget error before the error value returned here.
LatResult<void> qf_row_checkpoint(const char* what) {
  if (checkpoint_or_park()) return {};
  return std::unexpected(QfErr(QfErr::Internal{std::string(what) + " stopped by the thread's budget or cancellation"}));
}

}  // namespace

LatResult<std::size_t> check_gram_shape(const RationalRows& rows) {
  const std::size_t n = rows.size();
  if (n == 0) return std::unexpected(QfErr(QfErr::Reduction{LatticeError(LatticeError::EmptyBasis{})}));
  for (std::size_t i = 0; i < n; ++i) {
    // Row j < i has passed this test by the time row i reads rows[j][i], so the symmetry loop
    // stays in bounds.
    if (rows[i].size() != n) return std::unexpected(QfErr(QfErr::NonSquareGram{n, rows[i].size()}));
    for (std::size_t j = 0; j < i; ++j)
      if (!(rows[i][j] == rows[j][i])) return std::unexpected(QfErr(QfErr::AsymmetricGram{i, j}));
  }
  return n;
}

LatResult<LdlFactors> ldl_decompose(const RationalRows& g, std::size_t n, bool poll) {
  LdlFactors f;
  f.l.assign(n, std::vector<BigRat>(n));
  f.d.assign(n, BigRat());
  BigRat s, t;
  for (std::size_t i = 0; i < n; ++i) {
    TALVORO_ASSERT(g[i].size() >= n, "ldl_decompose: Gram row shorter than the rank");
    if (auto c = poll ? qf_row_checkpoint("LDL factorisation") : LatResult<void>{}; !c) return std::unexpected(c.error());
    // L[i][j] = (G[i][j] − Σ_{k<j} L[i][k]·L[j][k]·D[k]) / D[j], reading only the lower triangle
    // of G. Row j is complete by now and D[j] was found positive, so the division is defined. For
    // [[2,1],[1,2]] this gives L[1][0] = 1/2 and D[1] = 2 − 1/4·2 = 3/2.
    for (std::size_t j = 0; j < i; ++j) {
      mpq_set(s.get(), g[i][j].get());
      for (std::size_t k = 0; k < j; ++k) {
        mpq_mul(t.get(), f.l[i][k].get(), f.l[j][k].get());
        qf_submul(s, t, f.d[k]);
      }
      mpq_div(f.l[i][j].get(), s.get(), f.d[j].get());
    }
    mpq_set(s.get(), g[i][i].get());
    for (std::size_t k = 0; k < i; ++k) {
      mpq_mul(t.get(), f.l[i][k].get(), f.l[i][k].get());
      qf_submul(s, t, f.d[k]);
    }
    // D[0]·…·D[i] is the leading minor of order i + 1, and the earlier pivots are positive, so the
    // first non-positive pivot marks the first non-positive minor. The reported index counts from
    // 1.
    if (s.sign() <= 0) return std::unexpected(QfErr(QfErr::NotPositiveDefinite{i + 1}));
    f.d[i] = s;
  }
  return f;
}

LatResult<BigRat> gram_determinant_checked(const RationalRows& g, bool poll) {
  const std::size_t n = g.size();
  bool integral = true;
  for (std::size_t i = 0; i < n && integral; ++i)
    for (std::size_t j = 0; j < n && integral; ++j) integral = g[i][j].is_integer();
  if (!integral) {
    auto f = ldl_decompose(g, n, poll);
    if (!f) return std::unexpected(f.error());
    // L has a unit diagonal, so the determinant is the product of the pivots alone.
    BigRat det = BigRat::from_i64(1);
    for (const BigRat& d : f->d) mpq_mul(det.get(), det.get(), d.get());
    return det;
  }
  // Fraction-free (Bareiss) elimination without pivoting: the k-th pivot is the leading
  // principal minor of order k + 1, so positive definiteness is the positivity of every pivot,
  // as with the LDL pivots (their ratios).
  std::vector<std::vector<BigInt>> a(n, std::vector<BigInt>(n));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) mpz_set(a[i][j].get(), mpq_numref(g[i][j].get()));
  BigInt prev(1);
  for (std::size_t k = 0; k < n; ++k) {
    if (auto c = poll ? qf_row_checkpoint("Determinant elimination") : LatResult<void>{}; !c) return std::unexpected(c.error());
    // Tested before the pivot is used: it becomes the divisor of the next step through prev, and
    // must not be zero.
    if (a[k][k].sign() <= 0) return std::unexpected(QfErr(QfErr::NotPositiveDefinite{k + 1}));
    for (std::size_t i = k + 1; i < n; ++i)
      for (std::size_t j = k + 1; j < n; ++j) {
        mpz_mul(a[i][j].get(), a[i][j].get(), a[k][k].get());
        mpz_submul(a[i][j].get(), a[i][k].get(), a[k][j].get());
        // The division leaves no remainder, as mpz_divexact requires, because each entry is then
        // itself a minor of the original matrix; this keeps the integers from growing with every
        // step. For [[2,1],[1,2]] the first step gives (2·2 − 1·1)/1 = 3, which is the second
        // pivot and the determinant.
        mpz_divexact(a[i][j].get(), a[i][j].get(), prev.get());
      }
    prev = a[k][k];
  }
  return BigRat(prev);
}

LatResult<RationalRows> rational_inverse(const RationalRows& a, std::size_t n) {
  RationalRows w(n), inv(n, std::vector<BigRat>(n));
  for (std::size_t i = 0; i < n; ++i) {
    TALVORO_ASSERT(a[i].size() >= n, "rational_inverse: row shorter than the size");
    w[i].assign(a[i].begin(), a[i].begin() + static_cast<std::ptrdiff_t>(n));
    mpq_set_ui(inv[i][i].get(), 1, 1);
  }
  BigRat p, f;
  for (std::size_t t = 0; t < n; ++t) {
    if (auto c = qf_row_checkpoint("Inversion"); !c) return std::unexpected(c.error());
    // Any non-zero pivot will do, since exact arithmetic has no rounding error to limit. If the
    // column has none, the matrix is singular, and that is reported as NotPositiveDefinite.
    std::size_t v = t;
    while (v < n && w[v][t].sign() == 0) ++v;
    if (v == n) return std::unexpected(QfErr(QfErr::NotPositiveDefinite{t + 1}));
    std::swap(w[t], w[v]);
    std::swap(inv[t], inv[v]);
    // Copied because the loop below overwrites w[t][t] itself, and the later columns and the row
    // of inv still need the old pivot. The factor f is copied for the same reason.
    p = w[t][t];
    for (std::size_t j = 0; j < n; ++j) {
      mpq_div(w[t][j].get(), w[t][j].get(), p.get());
      mpq_div(inv[t][j].get(), inv[t][j].get(), p.get());
    }
    for (std::size_t r = 0; r < n; ++r) {
      if (r == t || w[r][t].sign() == 0) continue;
      f = w[r][t];
      for (std::size_t j = 0; j < n; ++j) {
        qf_submul(w[r][j], f, w[t][j]);
        qf_submul(inv[r][j], f, inv[t][j]);
      }
    }
  }
  return inv;
}

LatResult<RationalRows> gram_of_rows(const RationalRows& b) {
  const std::size_t k = b.size();
  RationalRows g(k, std::vector<BigRat>(k));
  bool integral = true;
  for (const auto& row : b)
    for (const BigRat& v : row) integral = integral && v.is_integer();
  if (integral) {
    // Integer rows: accumulate the dot products in integers.
    BigInt s;
    for (std::size_t i = 0; i < k; ++i) {
      if (auto c = qf_row_checkpoint("Gram matrix of the basis"); !c) return std::unexpected(c.error());
      for (std::size_t j = 0; j <= i; ++j) {
        mpz_set_ui(s.get(), 0);
        const std::size_t m = std::min(b[i].size(), b[j].size());
        for (std::size_t c = 0; c < m; ++c) mpz_addmul(s.get(), mpq_numref(b[i][c].get()), mpq_numref(b[j][c].get()));
        // Only the finished sum becomes a rational, which avoids the gcd reduction that mpq_add
        // would perform on every term.
        mpq_set_z(g[i][j].get(), s.get());
        mpq_set_z(g[j][i].get(), s.get());
      }
    }
    return g;
  }
  BigRat t;
  for (std::size_t i = 0; i < k; ++i) {
    if (auto c = qf_row_checkpoint("Gram matrix of the basis"); !c) return std::unexpected(c.error());
    for (std::size_t j = 0; j <= i; ++j) {
      BigRat s;
      // Entries past the shorter row count as zero; from_basis refuses unequal rows before it gets
      // here.
      const std::size_t m = std::min(b[i].size(), b[j].size());
      for (std::size_t c = 0; c < m; ++c) {
        mpq_mul(t.get(), b[i][c].get(), b[j][c].get());
        mpq_add(s.get(), s.get(), t.get());
      }
      g[i][j] = s;
      g[j][i] = std::move(s);
    }
  }
  return g;
}

BigInt round_half_up(const BigRat& q) {
  // floor((2a + b) / (2b)) for q = a/b, b > 0
  BigInt num, den, out;
  mpz_mul_2exp(num.get(), mpq_numref(q.get()), 1);
  mpz_add(num.get(), num.get(), mpq_denref(q.get()));
  mpz_mul_2exp(den.get(), mpq_denref(q.get()), 1);
  // Floor division sends ties upwards for either sign: 5/2 gives floor(12/4) = 3, −3/2 gives
  // floor(−4/4) = −1, and −1/2 gives 0.
  mpz_fdiv_q(out.get(), num.get(), den.get());
  return out;
}

LatResult<GramReduction> lll_reduce_gram(const RationalRows& rows, const BigRat& delta) {
  auto shape = check_gram_shape(rows);
  if (!shape) return std::unexpected(shape.error());
  const std::size_t n = *shape;
  GramReduction out{rows, IntegerRows(n, std::vector<BigInt>(n))};
  RationalRows& g = out.gram;
  IntegerRows& u = out.transform;
  for (std::size_t i = 0; i < n; ++i) mpz_set_ui(u[i][i].get(), 1);
  // Run before the early return so that a 1×1 matrix with a non-positive entry is refused too.
  auto first = ldl_decompose(g, n);
  if (!first) return std::unexpected(first.error());
  if (n <= 1) return out;
  std::size_t k = 1;
  BigRat mu, two_mu, rq, t, rhs;
  for (std::uint64_t iteration = 1;; ++iteration) {
    // The factorisation cannot fail: every step is a unimodular congruence.
    if (!checkpoint_or_park())
      return std::unexpected(QfErr(QfErr::Internal{"Gram-matrix LLL stopped by the thread's budget or cancellation"}));
    // Factored afresh in each round, because a swap in the previous one invalidates L and D. This
    // makes a round cubic in n.
    auto f = ldl_decompose(g, n);
    if (!f) return std::unexpected(f.error());
    RationalRows& l = f->l;
    // Goes from k − 1 down to 0, because subtracting row jj changes L[k][c] for c < jj only.
    // Coefficients already reduced stay at most 1/2 in absolute value; the opposite order would
    // disturb them.
    for (std::size_t jj = k; jj-- > 0;) {
      mu = l[k][jj];
      mpq_abs(two_mu.get(), mu.get());
      mpq_add(two_mu.get(), two_mu.get(), two_mu.get());
      if (mpq_cmp_ui(two_mu.get(), 1, 1) <= 0) continue;
      BigInt r = round_half_up(mu);
      if (r.is_zero()) continue;
      mpq_set_z(rq.get(), r.get());
      // g = G[k][k] − 2r·G[k][j] + r²·G[j][j]
      BigRat gkk = g[k][k];
      mpq_mul(t.get(), rq.get(), g[k][jj].get());
      mpq_sub(gkk.get(), gkk.get(), t.get());
      mpq_sub(gkk.get(), gkk.get(), t.get());
      mpq_mul(t.get(), rq.get(), rq.get());
      mpq_mul(t.get(), t.get(), g[jj][jj].get());
      mpq_add(gkk.get(), gkk.get(), t.get());
      const std::vector<BigRat> row_j = g[jj];
      for (std::size_t c = 0; c < n; ++c)
        if (c != k) qf_submul(g[k][c], rq, row_j[c]);
      // Mirrors the new row k into column k, so that G stays symmetric for the next reduction and
      // the next factorisation.
      for (std::size_t i = 0; i < n; ++i)
        if (i != k) g[i][k] = g[k][i];
      g[k][k] = std::move(gkk);
      for (std::size_t c = 0; c < n; ++c) mpz_submul(u[k][c].get(), r.get(), u[jj][c].get());
      // Brings L in line with the changed row without a new factorisation; the pivots D are
      // untouched by this step. The unit diagonal of L is stored as zero, so the entry at jj is
      // lowered separately by r.
      for (std::size_t c = 0; c < jj; ++c) qf_submul(l[k][c], rq, l[jj][c]);
      mpq_sub(l[k][jj].get(), l[k][jj].get(), rq.get());
    }
    // Lovász: D[k] >= (δ − L[k][k−1]²)·D[k−1]
    mpq_mul(t.get(), l[k][k - 1].get(), l[k][k - 1].get());
    mpq_sub(rhs.get(), delta.get(), t.get());
    mpq_mul(rhs.get(), rhs.get(), f->d[k - 1].get());
    if (compare(f->d[k], rhs) >= 0) {
      ++k;
    } else {
      // Rows and columns are both exchanged, which keeps G symmetric, whereas U records the change
      // of basis by its rows alone.
      std::swap(g[k], g[k - 1]);
      for (auto& row : g) std::swap(row[k], row[k - 1]);
      std::swap(u[k], u[k - 1]);
      // Steps back to test the moved vector against its new predecessor, but not below 1, since
      // the Lovász test reads index k − 1.
      k = std::max<std::size_t>(k - 1, 1);
    }
    if (k >= n) return out;
    // Checked after the success return, so a reduction that finishes in the last permitted round
    // still counts.
    if (iteration == kGramLllMaxIterations)
      return std::unexpected(
          QfErr(QfErr::Reduction{LatticeError(LatticeError::IterationLimit{kGramLllMaxIterations + 1})}));
  }
}

}  // namespace talvoro
