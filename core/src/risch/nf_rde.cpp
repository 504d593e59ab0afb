/*
 * Solves two linear differential equations over K(x), K a number field, by undetermined
 * coefficients: one for y alone, and one where an unknown constant is found together with y. Both
 * solvers write y as a polynomial over a denominator taken from the repeated factors of the given
 * one, bound its degree, and pass one linear equation per power of x to the Gauss–Jordan solver
 * over K. A solution is put back into the equation before it is returned. A failed field
 * operation, a cap or a stopped budget ends as undecided, kept apart from the verdict that no
 * solution exists.
 */
#include "risch/nf_rde.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "kernel/fatal.hpp"
#include "risch/nf_flint.hpp"

namespace talvoro {

namespace {

using detail::NfElemF;
using detail::NfPolyF;

std::int64_t nfrde_pos(std::int64_t v) { return std::max<std::int64_t>(v, 0); }

// Element i of p, or the zero element.
RatUniPoly nfrde_at(const NfPoly& p, std::int64_t i) {
  // Indices out of range on either side read as zero, which lets the row formulas below use i - j
  // + 1 without bounds tests.
  if (i < 0 || static_cast<std::uint64_t>(i) >= p.size()) return {};
  return p[static_cast<std::size_t>(i)];
}

// The monic form of a non-zero polynomial and the inverse of its leading element.
std::optional<std::pair<NfPoly, RatUniPoly>> nfrde_monic(const NfCtx& k, const NfPoly& p) {
  const NfPoly t = nfpoly_trim(p);
  if (t.empty()) return std::nullopt;
  std::optional<RatUniPoly> u = nf_inv(k, t.back());
  if (!u) return std::nullopt;
  return std::make_pair(nfpoly_scale(k, t, *u), std::move(*u));
}

}  // namespace

// Loads the system into FLINT elements and reduces it fully, taking the first non-zero pivot in
// each column. Solved means a solution with the free unknowns at 0, not that it is unique.
NfLinearSolution rde_linear_solve_k(const NfCtx& field, std::vector<std::vector<RatUniPoly>> rows,
                                    std::vector<RatUniPoly> rhs, std::size_t n) {
  if (n > kNfRdeMaxUnknowns) return {RdeVerdict::Undecided, {}};
  const std::size_t m = rows.size();
  if (rhs.size() < m) fatal("index out of bounds");
  for (const auto& r : rows)
    if (r.size() < n) fatal("index out of bounds");
  const detail::NfFlintField& f = *field.flint;
  nf_struct* nf = f.get();
  std::vector<NfPolyF> a(m);
  NfPolyF b;
  b.reserve(m);
  for (std::size_t i = 0; i < m; ++i) {
    a[i].reserve(n);
    for (std::size_t j = 0; j < n; ++j) a[i].push_back(detail::nf_load(f, rows[i][j]));
    b.push_back(detail::nf_load(f, rhs[i]));
  }
  std::vector<std::optional<std::size_t>> pivot(n);
  std::size_t cur = 0;
  NfElemF inv(f), t(f), prod(f);
  for (std::size_t col = 0; col < n && cur < m; ++col) {
    // Checked once per column. A stop here must not look like NoSolution, which
    // solve_rde_with_constant_k turns into Unsolvable.
    if (is_cancelled() || !budget_tick()) return {RdeVerdict::Undecided, {}};
    std::size_t r = cur;
    while (r < m && a[r][col].is_zero()) ++r;
    if (r == m) continue;
    std::swap(a[r], a[cur]);
    std::swap(b[r], b[cur]);
    nf_elem_inv(inv.get(), a[cur][col].get(), nf);
    for (std::size_t j = col; j < n; ++j) nf_elem_mul(a[cur][j].get(), a[cur][j].get(), inv.get(), nf);
    nf_elem_mul(b[cur].get(), b[cur].get(), inv.get(), nf);
    for (std::size_t i = 0; i < m; ++i) {
      if (i == cur || a[i][col].is_zero()) continue;
      // Copied first, because the inner loop overwrites a[i][col] at j = col. Starting at col is
      // enough, as the pivot row is zero to its left.
      t = a[i][col];
      for (std::size_t j = col; j < n; ++j) {
        nf_elem_mul(prod.get(), t.get(), a[cur][j].get(), nf);
        nf_elem_sub(a[i][j].get(), a[i][j].get(), prod.get(), nf);
      }
      nf_elem_mul(prod.get(), t.get(), b[cur].get(), nf);
      nf_elem_sub(b[i].get(), b[i].get(), prod.get(), nf);
    }
    pivot[col] = cur++;
  }
  // After full reduction, inconsistency shows as a row 0 = b with b non-zero.
  for (std::size_t i = 0; i < m; ++i) {
    bool zero_row = true;
    for (std::size_t j = 0; j < n && zero_row; ++j) zero_row = a[i][j].is_zero();
    if (zero_row && !b[i].is_zero()) return {RdeVerdict::NoSolution, {}};
  }
  std::vector<RatUniPoly> x(n);
  for (std::size_t j = 0; j < n; ++j)
    if (pivot[j]) x[j] = detail::nf_unload(b[*pivot[j]]);
  return {RdeVerdict::Solved, std::move(x)};
}

// Finds y = num/den with y' + f·y = g_num/g_den. For f = 0 and g = 1/x^2, D = x^2 and h = x, and P
// = -1 gives y = -1/x.
NfRdeResult solve_rde_over_k(const NfCtx& k, const NfPoly& f0, const NfPoly& g_num, const NfPoly& g_den) {
  const NfRdeResult undecided{RdeVerdict::Undecided, {}, {}};
  const NfPoly f = nfpoly_trim(f0), q = nfpoly_trim(g_num), r = nfpoly_trim(g_den);
  if (q.empty()) return {RdeVerdict::Solved, {}, {nf_from_i64(k, 1)}};
  if (r.empty()) return undecided;
  auto g = nfpoly_gcd(k, q, r);
  if (!g) return undecided;
  auto q1 = nfpoly_exact_div(k, q, *g), r1 = nfpoly_exact_div(k, r, *g);
  if (!q1 || !r1) return undecided;
  auto dm = nfrde_monic(k, *r1);
  if (!dm) return undecided;
  const NfPoly& d = dm->first;
  const NfPoly nn = nfpoly_scale(k, *q1, dm->second);
  // Poles of y come from those of g, one order lower: y = P/h with h = gcd(D, D').
  auto h = nfpoly_gcd(k, d, nfpoly_derivative(k, d));
  if (!h) return undecided;
  auto ds = nfpoly_exact_div(k, d, *h);
  if (!ds) return undecided;
  const NfPoly hp = nfpoly_derivative(k, *h);
  const NfPoly hh = nfpoly_mul(k, *ds, *h), gp = nfpoly_mul(k, *ds, hp), ff = nfpoly_mul(k, hh, f),
               w = nfpoly_mul(k, nn, *h);
  // Degree bound for P: the degree of h, plus the larger of the excess of N over D and the degree
  // of f, plus 2. For 1/x^2 this is 1 + 0 + 2 = 3, hence 4 unknowns.
  const std::int64_t n = nfrde_pos(nfpoly_degree(*h)) +
                         std::max(nfrde_pos(nfpoly_degree(nn) - nfpoly_degree(d)), nfrde_pos(nfpoly_degree(f))) + 2;
  if (static_cast<std::size_t>(n) + 1 > kNfRdeMaxUnknowns) return undecided;
  const std::int64_t rows =
      std::max({nfpoly_degree(ff) + n, nfpoly_degree(hh) + n, nfpoly_degree(gp) + n, nfpoly_degree(w)}) + 1;
  std::vector<std::vector<RatUniPoly>> sys(static_cast<std::size_t>(std::max<std::int64_t>(rows, 0)));
  std::vector<RatUniPoly> rhs(sys.size());
  for (std::int64_t i = 0; i < rows; ++i) {
    auto& row = sys[static_cast<std::size_t>(i)];
    row.reserve(static_cast<std::size_t>(n) + 1);
    for (std::int64_t j = 0; j <= n; ++j) {
      // Divided by h, the equation reads D·P' - (D/h)·h'·P + D·f·P = N·h. Column j is the share of
      // the term x^j of P, so the derivative brings the factor j and shifts the index by one.
      RatUniPoly e = nf_mul(k, nf_from_i64(k, j), nfrde_at(hh, i - j + 1));
      e = nf_sub(k, e, nfrde_at(gp, i - j));
      row.push_back(nf_add(k, e, nfrde_at(ff, i - j)));
    }
    rhs[static_cast<std::size_t>(i)] = nfrde_at(w, i);
  }
  NfLinearSolution sol = rde_linear_solve_k(k, std::move(sys), std::move(rhs), static_cast<std::size_t>(n) + 1);
  if (sol.verdict != RdeVerdict::Solved) return {sol.verdict, {}, {}};
  const NfPoly p = nfpoly_trim(std::move(sol.x));
  // ((P'·h − P·h') + f·P·h)·D = N·h².
  const NfPoly lhs = nfpoly_mul(
      k,
      nfpoly_add(k, nfpoly_sub(k, nfpoly_mul(k, nfpoly_derivative(k, p), *h), nfpoly_mul(k, p, hp)),
                 nfpoly_mul(k, nfpoly_mul(k, f, p), *h)),
      d);
  if (!nfpoly_eq(lhs, nfpoly_mul(k, nn, nfpoly_mul(k, *h, *h)))) return undecided;
  if (p.empty()) return {RdeVerdict::Solved, {}, {nf_from_i64(k, 1)}};
  auto g3 = nfpoly_gcd(k, p, *h);
  if (!g3) return undecided;
  auto num = nfpoly_exact_div(k, p, *g3), den0 = nfpoly_exact_div(k, *h, *g3);
  if (!num || !den0) return undecided;
  auto den = nfpoly_make_monic(k, *den0);
  if (!den) return undecided;
  return {RdeVerdict::Solved, std::move(*num), std::move(*den)};
}

// Seeks y and a constant c with y' + c·(d + 1)·c0/e0 = a0/b0, and returns just the constant. For
// a0/b0 = c0/e0 = 1/x and d = 0, c = 1 with y = 0.
RdeConstOutcome solve_rde_with_constant_k(const NfCtx& k, const NfPoly& a0, const NfPoly& b0, const NfPoly& c0,
                                          const NfPoly& e0, std::int64_t d) {
  using Kind = RdeConstOutcome::Kind;
  const RdeConstOutcome undecided{Kind::Undecided, {}};
  const NfPoly a = nfpoly_trim(a0), b = nfpoly_trim(b0);
  if (b.empty()) return undecided;
  if (a.empty()) return {Kind::Found, {}};
  const NfPoly c = nfpoly_trim(c0), e = nfpoly_trim(e0);
  // d + 1 without overflow.
  const RatUniPoly kk = nf_reduce(k, RatUniPoly::constant(BigRat::from_i64(d) + BigRat::from_i64(1)));
  // Happens for d = -1, where the unknown constant drops out of the equation.
  if (nf_is_zero(kk)) return {Kind::NoTerm, {}};
  const NfPoly ck = nfpoly_scale(k, c, kk);
  if (ck.empty() || e.empty()) return {Kind::NoTerm, {}};
  auto g = nfpoly_gcd(k, b, e);
  if (!g) return undecided;
  auto b1 = nfpoly_exact_div(k, b, *g), e1 = nfpoly_exact_div(k, e, *g);
  if (!b1 || !e1) return undecided;
  // L is the monic least common multiple of b and e, so that a/b = f/L and (d + 1)·c/e = ee/L
  // share one denominator.
  auto lm = nfrde_monic(k, nfpoly_mul(k, b, *e1));
  if (!lm) return undecided;
  const NfPoly& l = lm->first;
  const NfPoly f = nfpoly_scale(k, nfpoly_mul(k, a, *e1), lm->second);
  const NfPoly ee = nfpoly_scale(k, nfpoly_mul(k, ck, *b1), lm->second);
  auto g2 = nfpoly_gcd(k, l, nfpoly_derivative(k, l));
  if (!g2) return undecided;
  auto ls = nfpoly_exact_div(k, l, *g2);
  if (!ls) return undecided;
  const NfPoly g2p = nfpoly_derivative(k, *g2);
  const NfPoly ii = nfpoly_mul(k, *ls, *g2), hh = nfpoly_mul(k, *ls, g2p), gg = nfpoly_mul(k, f, *g2),
               w = nfpoly_mul(k, ee, *g2);
  const std::int64_t n = nfrde_pos(nfpoly_degree(*g2)) + nfrde_pos(nfpoly_degree(f) - nfpoly_degree(l)) + 2;
  if (static_cast<std::size_t>(n) + 2 > kNfRdeMaxUnknowns) return undecided;
  const std::int64_t rows =
      std::max({nfpoly_degree(ii) + n, nfpoly_degree(hh) + n, nfpoly_degree(gg), nfpoly_degree(w)}) + 1;
  std::vector<std::vector<RatUniPoly>> sys(static_cast<std::size_t>(std::max<std::int64_t>(rows, 0)));
  std::vector<RatUniPoly> rhs(sys.size());
  for (std::int64_t r = 0; r < rows; ++r) {
    auto& row = sys[static_cast<std::size_t>(r)];
    row.reserve(static_cast<std::size_t>(n) + 2);
    for (std::int64_t i = 0; i <= n; ++i)
      row.push_back(nf_sub(k, nf_mul(k, nf_from_i64(k, i), nfrde_at(ii, r - i + 1)), nfrde_at(hh, r - i)));
    // The constant is the last unknown, after the n + 1 coefficients of P; its term stands on the
    // left side, hence the plus sign.
    row.push_back(nfrde_at(w, r));
    rhs[static_cast<std::size_t>(r)] = nfrde_at(gg, r);
  }
  NfLinearSolution sol = rde_linear_solve_k(k, std::move(sys), std::move(rhs), static_cast<std::size_t>(n) + 2);
  // integrate_log_tower turns Unsolvable into a non-elementary verdict, so an undecided system
  // must stay separate from it.
  if (sol.verdict == RdeVerdict::NoSolution) return {Kind::Unsolvable, {}};
  if (sol.verdict == RdeVerdict::Undecided) return undecided;
  RatUniPoly cval = std::move(sol.x.back());
  sol.x.pop_back();
  const NfPoly p = nfpoly_trim(std::move(sol.x));
  // (P'·G2 − P·G2')·L = (f − c·e)·G2².
  const NfPoly lhs =
      nfpoly_mul(k, nfpoly_sub(k, nfpoly_mul(k, nfpoly_derivative(k, p), *g2), nfpoly_mul(k, p, g2p)), l);
  const NfPoly rhs2 = nfpoly_mul(k, nfpoly_sub(k, f, nfpoly_scale(k, ee, cval)), nfpoly_mul(k, *g2, *g2));
  if (!nfpoly_eq(lhs, rhs2)) return undecided;
  return {Kind::Found, std::move(cval)};
}

}  // namespace talvoro
