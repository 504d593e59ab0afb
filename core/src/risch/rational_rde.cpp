#include "risch/rational_rde.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <gmp.h>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "risch/field_poly.hpp"
#include "risch/linear_q.hpp"

namespace talvoro {

namespace {

// Coefficient i of p, 0 outside the stored range, without a copy.
const BigRat& rrde_coeff(const RatUniPoly& p, std::int64_t i) {
  static const BigRat kZero;
  if (i < 0 || static_cast<std::uint64_t>(i) >= p.size()) return kZero;
  return p[static_cast<std::size_t>(i)];
}

const BigRat& rrde_lc(const RatUniPoly& p) { return p[static_cast<std::size_t>(qpoly_degree(p))]; }

RatUniPoly rrde_div_by_lc(const RatUniPoly& p, const BigRat& l) {
  BigRat inv;
  mpq_inv(inv.get(), l.get());
  return qpoly_scale(p, inv);
}

// The answer q/h in lowest terms with a monic denominator.
RdeOutcome rrde_answer(const RatUniPoly& q, const RatUniPoly& h) {
  if (q.empty()) return RdeOutcome::solved({RatUniPoly(), qpoly_one()});
  const RatUniPoly g3 = qpoly_gcd(q, h);
  return RdeOutcome::solved({qpoly_quo(q, g3), qpoly_monic(qpoly_quo(h, g3))});
}

// g = N/E in lowest terms with E monic; none for a zero reduced denominator.
std::optional<std::pair<RatUniPoly, RatUniPoly>> rrde_normalise_g(const RatUniPoly& gn, const RatUniPoly& gd) {
  const RatUniPoly g2 = qpoly_gcd(gn, gd);
  const RatUniPoly gn1 = qpoly_quo(gn, g2), gd1 = qpoly_quo(gd, g2);
  if (gd1.empty()) return std::nullopt;
  const BigRat& l2 = rrde_lc(gd1);
  return std::make_pair(rrde_div_by_lc(gn1, l2), rrde_div_by_lc(gd1, l2));
}

// The system Σ_j (j·a[i−j+1] + b[i−j] − b2[i−j])·q_j = c[i], i < rows, j <= n, for
// deg(b − b2) = d ≥ deg a: row j + d holds q_j with the coefficient (b − b2)[d] and otherwise only
// q_k for k > j, so the unknowns follow one by one from the top (q' + q = p of degree 500 takes
// 500 steps, where the dense elimination of the 501 × 501 system took a second without a
// checkpoint). Every row is then checked, as the elimination would find an inconsistent one.
// Nothing for an inconsistent system; `stopped` when cancellation or the budget stopped it.
std::optional<std::vector<BigRat>> rrde_solve_banded(const RatUniPoly& a, const RatUniPoly& bb, const RatUniPoly& c,
                                                     std::int64_t n, std::int64_t rows, bool& stopped) {
  const std::int64_t d = qpoly_degree(bb);
  const auto entry = [&](std::int64_t i, std::int64_t j, BigRat& out) {
    mpq_set_si(out.get(), j, 1);
    mpq_mul(out.get(), out.get(), rrde_coeff(a, i - j + 1).get());
    mpq_add(out.get(), out.get(), rrde_coeff(bb, i - j).get());
  };
  // A stop is parked for the callers that look (take_risch_budget_decline).
  const auto checkpoint = [&] {
    if (is_cancelled()) risch_budget_error_slot() = BudgetError(BudgetTimeError(BudgetTimeError::Cancelled{}));
    else if (auto tick = budget_tick(); !tick) risch_budget_error_slot() = BudgetError(tick.error());
    else return true;
    stopped = true;
    return false;
  };
  std::vector<BigRat> q(static_cast<std::size_t>(n) + 1);
  BigRat acc, e;
  for (std::int64_t j = n; j >= 0; --j) {
    if (!checkpoint()) return std::nullopt;
    const std::int64_t i = j + d;
    if (i >= rows) return std::nullopt;
    acc = rrde_coeff(c, i);
    for (std::int64_t k = j + 1; k <= std::min(n, i + 1); ++k) {
      entry(i, k, e);
      mpq_mul(e.get(), e.get(), q[static_cast<std::size_t>(k)].get());
      mpq_sub(acc.get(), acc.get(), e.get());
    }
    mpq_div(q[static_cast<std::size_t>(j)].get(), acc.get(), rrde_lc(bb).get());
  }
  for (std::int64_t i = 0; i < rows; ++i) {
    if (!checkpoint()) return std::nullopt;
    acc = BigRat();
    for (std::int64_t k = std::max<std::int64_t>(0, i - d); k <= std::min(n, i + 1); ++k) {
      entry(i, k, e);
      mpq_mul(e.get(), e.get(), q[static_cast<std::size_t>(k)].get());
      mpq_add(acc.get(), acc.get(), e.get());
    }
    if (!(acc == rrde_coeff(c, i))) return std::nullopt;
  }
  return q;
}

std::optional<std::vector<BigRat>> rrde_solve_ansatz(const RatUniPoly& a, const RatUniPoly& b, const RatUniPoly& b2,
                                                     const RatUniPoly& c, std::int64_t n, std::int64_t rows,
                                                     bool& stopped) {
  stopped = false;
  const RatUniPoly bb = qpoly_trim(qpoly_sub(b, b2));
  if (!bb.empty() && qpoly_degree(bb) >= qpoly_degree(a)) return rrde_solve_banded(a, bb, c, n, rows, stopped);
  QMatrixRows m(static_cast<std::size_t>(rows), std::vector<BigRat>(static_cast<std::size_t>(n) + 1));
  std::vector<BigRat> rhs(static_cast<std::size_t>(rows));
  BigRat t;
  for (std::int64_t i = 0; i < rows; ++i) {
    auto& row = m[static_cast<std::size_t>(i)];
    for (std::int64_t j = 0; j <= n; ++j) {
      BigRat& e = row[static_cast<std::size_t>(j)];
      mpq_set_si(t.get(), j, 1);
      mpq_mul(e.get(), t.get(), rrde_coeff(a, i - j + 1).get());
      mpq_add(e.get(), e.get(), rrde_coeff(b, i - j).get());
      mpq_sub(e.get(), e.get(), rrde_coeff(b2, i - j).get());
    }
    rhs[static_cast<std::size_t>(i)] = rrde_coeff(c, i);
  }
  return rde_linear_solve(std::move(m), std::move(rhs), static_cast<std::size_t>(n) + 1);
}

BigRat rrde_abs(const BigRat& r) {
  BigRat out;
  mpq_abs(out.get(), r.get());
  return out;
}

}  // namespace

// --- Bounds ----------------------------------------------------------------------------------

std::expected<RatUniPoly, RdeError> rde_denominator_bound(const RatUniPoly& a, const RatUniPoly& d,
                                                          const RatUniPoly& e) {
  const RatUniPoly h0 = qpoly_gcd(e, qpoly_derivative(e));
  const RatUniPoly gd = qpoly_gcd(d, qpoly_derivative(d));
  const RatUniPoly ds = qpoly_quo(d, gd);
  const RatUniPoly s = qpoly_quo(ds, qpoly_gcd(ds, gd));
  RatUniPoly h1 = qpoly_one();
  if (qpoly_degree(s) >= 1) {
    // D'(α) = S'(α)·T(α) at every root α of S, so R = A·(S'·T)^(-1) mod S takes the residues of
    // f there; they are the eigenvalues of multiplication by R on Q[x]/(S), bounded by both the
    // largest row sum and the largest column sum of its matrix.
    const RatUniPoly t = qpoly_quo(d, s);
    const RatUniPoly p = qpoly_mul(qpoly_derivative(s), t);
    const QPolyXgcd x = fpoly_xgcd_q(p, s);
    if (qpoly_degree(x.g) != 0) return std::unexpected(RdeError::VerificationFailed);
    const RatUniPoly r = qpoly_rem(qpoly_mul(a, x.s), s);
    const std::int64_t m = qpoly_degree(s);
    std::vector<BigRat> row_sum(static_cast<std::size_t>(m)), col_sum(static_cast<std::size_t>(m));
    RatUniPoly col = qpoly_rem(r, s);
    for (std::int64_t j = 0; j < m; ++j) {
      if (j > 0) col = qpoly_rem(qpoly_mul(RatUniPoly::x(), col), s);
      for (std::int64_t i = 0; i < m; ++i) {
        const BigRat v = rrde_abs(rrde_coeff(col, i));
        row_sum[static_cast<std::size_t>(i)] = row_sum[static_cast<std::size_t>(i)] + v;
        col_sum[static_cast<std::size_t>(j)] = col_sum[static_cast<std::size_t>(j)] + v;
      }
    }
    BigRat rmax, cmax;
    for (const BigRat& v : row_sum)
      if (compare(v, rmax) > 0) rmax = v;
    for (const BigRat& v : col_sum)
      if (compare(v, cmax) > 0) cmax = v;
    const BigRat& bound = compare(rmax, cmax) <= 0 ? rmax : cmax;
    BigInt beta;
    mpz_fdiv_q(beta.get(), mpq_numref(bound.get()), mpq_denref(bound.get()));
    if (!beta.fits_i64() || beta.to_i64() > kRdeMaxResidue) return std::unexpected(RdeError::ResidueSearchCap);
    for (std::int64_t k = 1; k <= beta.to_i64(); ++k) {
      const RatUniPoly gk = qpoly_gcd(s, qpoly_sub(a, qpoly_scale(p, BigRat::from_i64(k))));
      if (qpoly_degree(gk) >= 1) h1 = qpoly_mul(h1, qpoly_pow(gk, static_cast<std::uint32_t>(k)));
    }
    h1 = qpoly_monic(h1);
  }
  return qpoly_monic(qpoly_mul(h0, h1));
}

std::expected<std::int64_t, RdeError> rde_degree_bound(const RatUniPoly& a, const RatUniPoly& d, const RatUniPoly& n,
                                                       const RatUniPoly& e, const RatUniPoly& h) {
  const std::int64_t dn = qpoly_degree(n), de = qpoly_degree(e), da = qpoly_degree(a), dd = qpoly_degree(d),
                     dh = qpoly_degree(h);
  std::int64_t b;
  if (da < 0) {
    b = dn - de + 1;
  } else if (da >= dd) {
    b = dn - de - (da - dd);
  } else if (dd == da + 1) {
    // A pole of order −lc(A) at infinity is possible when −lc(A) is a positive integer.
    std::int64_t c = INT64_MIN;
    const BigRat& l = rrde_lc(a);
    if (l.is_integer()) {
      BigInt neg;
      mpz_neg(neg.get(), mpq_numref(l.get()));
      if (!neg.fits_i64()) return std::unexpected(RdeError::AnsatzSizeCap);
      c = neg.to_i64();
    }
    b = std::max(dn - de + 1, c);
  } else {
    b = dn - de + 1;
  }
  return dh + std::max<std::int64_t>(b, 0);
}

RdePolyPartBound rde_poly_part_bound(const RatUniPoly& f, const RatUniPoly& n, const RatUniPoly& e) {
  RatUniPoly h = qpoly_gcd(e, qpoly_derivative(e));
  const std::int64_t q =
      2 + std::max<std::int64_t>(qpoly_degree(h), 0) +
      std::max({qpoly_degree(n) - qpoly_degree(e), qpoly_degree(f), std::int64_t{0}});
  return {std::move(h), q};
}

// --- Solvers ---------------------------------------------------------------------------------

RdeOutcome rational_rde_poly_part(const RatUniPoly& f0, const RatUniPoly& g_num, const RatUniPoly& g_den) {
  const RatUniPoly f = qpoly_trim(f0), gn = qpoly_trim(g_num), gd = qpoly_trim(g_den);
  if (gn.empty()) return RdeOutcome::solved({RatUniPoly(), qpoly_one()});
  if (gd.empty()) return RdeOutcome::failed(RdeError::MalformedInput);
  auto ne = rrde_normalise_g(gn, gd);
  if (!ne) return RdeOutcome::failed(RdeError::MalformedInput);
  const auto& [nn, e] = *ne;
  const RdePolyPartBound bound = rde_poly_part_bound(f, nn, e);
  if (bound.q > kRdeMaxDegreeBound) return RdeOutcome::failed(RdeError::AnsatzSizeCap);
  const RatUniPoly& h = bound.h;
  const RatUniPoly es = qpoly_quo(e, h), hp = qpoly_derivative(h);
  // y = q/H turns the equation, times E·H, into Es·H·q' + (E·f − Es·H')·q = N·H.
  const RatUniPoly a = qpoly_mul(es, h), ef = qpoly_mul(e, f), esh = qpoly_mul(es, hp), c = qpoly_mul(nn, h);
  const std::int64_t r =
      std::max(bound.q + std::max({qpoly_degree(ef), qpoly_degree(a), qpoly_degree(esh)}), qpoly_degree(c));
  bool stopped = false;
  auto sol = rrde_solve_ansatz(a, ef, esh, c, bound.q, std::max<std::int64_t>(r, 0) + 1, stopped);
  // A stop is no verdict (the caller's next checkpoint finds the budget spent or the call cancelled).
  if (stopped) return RdeOutcome::failed(RdeError::AnsatzSizeCap);
  if (!sol) return RdeOutcome::no_solution();
  const RatUniPoly q = qpoly_trim(RatUniPoly(std::move(*sol)));
  // E·(q'·H − q·H' + f·q·H) = N·H².
  const RatUniPoly lhs = qpoly_mul(
      e, qpoly_add(qpoly_sub(qpoly_mul(qpoly_derivative(q), h), qpoly_mul(q, hp)), qpoly_mul(qpoly_mul(f, q), h)));
  if (!qpoly_eq(lhs, qpoly_mul(nn, qpoly_mul(h, h)))) return RdeOutcome::failed(RdeError::VerificationFailed);
  return rrde_answer(q, h);
}

RdeOutcome solve_rational_rde(const RatUniPoly& f_num, const RatUniPoly& f_den, const RatUniPoly& g_num,
                              const RatUniPoly& g_den) {
  const RatUniPoly fden = qpoly_trim(f_den), fnum = qpoly_trim(f_num);
  if (fden.empty()) return RdeOutcome::failed(RdeError::MalformedInput);
  if (fnum.empty()) return rational_rde_poly_part(RatUniPoly(), g_num, g_den);
  if (qpoly_degree(fden) == 0) return rational_rde_poly_part(rrde_div_by_lc(fnum, fden[0]), g_num, g_den);
  const RatUniPoly g1 = qpoly_gcd(fnum, fden);
  const RatUniPoly fnum1 = qpoly_quo(fnum, g1), fden1 = qpoly_quo(fden, g1);
  if (fden1.empty()) return RdeOutcome::failed(RdeError::MalformedInput);
  if (qpoly_degree(fden1) == 0) return rational_rde_poly_part(rrde_div_by_lc(fnum1, fden1[0]), g_num, g_den);
  const BigRat& l = rrde_lc(fden1);
  const RatUniPoly a = rrde_div_by_lc(fnum1, l), d = rrde_div_by_lc(fden1, l);
  const RatUniPoly gn = qpoly_trim(g_num), gd = qpoly_trim(g_den);
  if (gn.empty()) return RdeOutcome::solved({RatUniPoly(), qpoly_one()});
  if (gd.empty()) return RdeOutcome::failed(RdeError::MalformedInput);
  auto ne = rrde_normalise_g(gn, gd);
  if (!ne) return RdeOutcome::failed(RdeError::MalformedInput);
  const auto& [nn, e] = *ne;
  auto h = rde_denominator_bound(a, d, e);
  if (!h) return RdeOutcome::failed(h.error());
  const RatUniPoly hp = qpoly_derivative(*h);
  auto n = rde_degree_bound(a, d, nn, e, *h);
  if (!n) return RdeOutcome::failed(n.error());
  if (*n > kRdeMaxDegreeBound) return RdeOutcome::failed(RdeError::AnsatzSizeCap);
  // y = q/h, times D·E·h²: a·q' + b·q = c.
  const RatUniPoly de = qpoly_mul(d, e);
  const RatUniPoly ac = qpoly_mul(de, *h);
  const RatUniPoly bc = qpoly_sub(qpoly_mul(qpoly_mul(a, e), *h), qpoly_mul(de, hp));
  const RatUniPoly cc = qpoly_mul(qpoly_mul(nn, d), qpoly_mul(*h, *h));
  const std::int64_t r = std::max(*n + std::max(qpoly_degree(ac) - 1, qpoly_degree(bc)), qpoly_degree(cc));
  bool stopped = false;
  auto sol = rrde_solve_ansatz(ac, bc, RatUniPoly(), cc, *n, std::max<std::int64_t>(r, 0) + 1, stopped);
  if (stopped) return RdeOutcome::failed(RdeError::AnsatzSizeCap);
  if (!sol) return RdeOutcome::no_solution();
  const RatUniPoly q = qpoly_trim(RatUniPoly(std::move(*sol)));
  if (!qpoly_eq(qpoly_add(qpoly_mul(ac, qpoly_derivative(q)), qpoly_mul(bc, q)), cc))
    return RdeOutcome::failed(RdeError::VerificationFailed);
  return rrde_answer(q, *h);
}

}  // namespace talvoro
