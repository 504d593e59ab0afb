// The multi-index creative telescoping search and its probe (see search.hpp).
#include "holonomic/telescoping2d/search.hpp"

#include <fmt/format.h>

#include "budget/budget.hpp"
#include "flint/mat.hpp"
#include "holonomic/qfield.hpp"
#include "kernel/display.hpp"

namespace talvoro {

namespace {

using TKind = Telescoping2dError::Kind;

TelPoly ts_one(std::size_t nv) { return TelPoly::constant(BigRat::from_i64(1), nv); }

std::uint64_t ts_sat_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

std::uint64_t ts_sat_mul(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  return p > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(p);
}

// The rows of the system are reduced in blocks of this many, with a checkpoint between blocks:
// the reduced row echelon form of the stacked rows is that of the whole system.
constexpr std::size_t kTsRowBlock = 256;

}  // namespace

std::optional<std::uint64_t> telescoping_unknowns(std::uint64_t order, std::uint64_t m, std::uint64_t da,
                                                  std::uint64_t dc) {
  std::uint64_t box = 1;
  for (std::uint64_t i = 0; i <= m; ++i) {
    unsigned __int128 p = static_cast<unsigned __int128>(box) * (static_cast<unsigned __int128>(dc) + 1);
    if (p > UINT64_MAX) return std::nullopt;
    box = static_cast<std::uint64_t>(p);
  }
  const std::uint64_t a = ts_sat_mul(ts_sat_add(order, 1), ts_sat_add(da, 1));
  return ts_sat_add(a, ts_sat_mul(m, box));
}

void ansatz_system_add_column(AnsatzSystem& sys, std::size_t n, const TelPoly& column, std::size_t index) {
  for (const auto& [e, c] : column.terms) {
    auto it = sys.find(e);
    if (it == sys.end()) it = sys.emplace(e, std::vector<BigRat>(n)).first;
    mpq_add(it->second[index].get(), it->second[index].get(), c.get());
  }
}

namespace {

// The reduced row echelon form of the rows, block by block; none on a budget stop.
std::expected<std::optional<FlintRref>, Telescoping2dError> ts_rref(const AnsatzSystem& sys, std::size_t n) {
  std::vector<std::vector<BigInt>> kept;  // the non-zero rows of the last echelon form, integral
  auto flush = [&](std::vector<const std::vector<BigRat>*>& block) -> FlintRref {
    FlintMat a(kept.size() + block.size(), n);
    std::uint64_t r = 0;
    for (const auto& row : kept) {
      for (std::size_t c = 0; c < n; ++c) fmpz_set_mpz(fmpz_mat_entry(a.get(), r, c), row[c].get());
      ++r;
    }
    BigInt l, t;
    for (const auto* row : block) {
      // The row times the lcm of its denominators.
      mpz_set_ui(l.get(), 1);
      for (const BigRat& v : *row)
        if (!v.is_integer()) mpz_lcm(l.get(), l.get(), mpq_denref(v.get()));
      for (std::size_t c = 0; c < n; ++c) {
        const BigRat& v = (*row)[c];
        if (v.sign() == 0) continue;
        mpz_divexact(t.get(), l.get(), mpq_denref(v.get()));
        mpz_mul(t.get(), t.get(), mpq_numref(v.get()));
        fmpz_set_mpz(fmpz_mat_entry(a.get(), r, c), t.get());
      }
      ++r;
    }
    block.clear();
    FlintRref red = a.rref();
    kept.assign(static_cast<std::size_t>(red.rank), std::vector<BigInt>(n));
    for (std::int64_t i = 0; i < red.rank; ++i)
      for (std::size_t c = 0; c < n; ++c)
        fmpz_get_mpz(kept[static_cast<std::size_t>(i)][c].get(), fmpz_mat_entry(red.r.get(), i, c));
    return red;
  };
  std::vector<const std::vector<BigRat>*> block;
  std::optional<FlintRref> last;
  for (const auto& [e, row] : sys) {
    block.push_back(&row);
    if (block.size() == kTsRowBlock) {
      if (auto stop = telescoping_checkpoint()) return std::unexpected(*stop);
      last.reset();
      last.emplace(flush(block));
    }
  }
  if (!block.empty() || !last) {
    if (auto stop = telescoping_checkpoint()) return std::unexpected(*stop);
    last.reset();
    last.emplace(flush(block));
  }
  return last;
}

}  // namespace

std::expected<std::optional<ProbeSolution>, Telescoping2dError> telescoping_ansatz_solve(
    std::uint64_t order, std::uint64_t m, std::uint64_t da, std::uint64_t dc, std::span<const TelPoly> us,
    std::span<const TelPoly> ws, std::span<const TelRatFn> rhos, std::size_t nv) {
  const std::size_t nj = static_cast<std::size_t>(order) + 1;
  // The fixed products.
  TelPoly l = ts_one(nv);
  for (const TelPoly& w : ws) l = TelPoly::mul(l, w);
  std::vector<TelPoly> mi(nj, ts_one(nv));
  for (std::size_t i = 0; i < nj; ++i)
    for (std::size_t i2 = 0; i2 < nj; ++i2)
      if (i2 != i) mi[i] = TelPoly::mul(mi[i], ws[i2]);
  std::vector<TelPoly> at(m), bt(m), et(m);
  for (std::size_t t = 0; t < m; ++t) {
    at[t] = TelPoly::mul(rhos[t].den, l);
    bt[t] = TelPoly::shift(at[t], t + 1, 1);
    et[t] = TelPoly::mul(TelPoly::mul(at[t], bt[t]), rhos[t].den);
  }
  std::vector<TelPoly> rt(m, ts_one(nv));
  for (std::size_t t = 0; t < m; ++t)
    for (std::size_t s = 0; s < m; ++s)
      if (s != t) rt[t] = TelPoly::mul(rt[t], et[s]);
  // Q_i = τ_1·M_i·B_1·τ_1·E_2·…·E_m = C / w_i.
  TelPoly e_rest = ts_one(nv);
  for (std::size_t s = 1; s < m; ++s) e_rest = TelPoly::mul(e_rest, et[s]);
  std::vector<TelPoly> uq(nj);
  for (std::size_t i = 0; i < nj; ++i) {
    TelPoly qi = TelPoly::mul(TelPoly::mul(TelPoly::mul(TelPoly::mul(rhos[0].den, mi[i]), bt[0]), rhos[0].den), e_rest);
    uq[i] = TelPoly::mul(us[i], qi);
  }
  // Power tables.
  const std::size_t nd = static_cast<std::size_t>(dc) + 1;
  auto powers = [&](const TelPoly& base) {
    std::vector<TelPoly> p{ts_one(nv)};
    for (std::size_t e = 1; e < nd; ++e) p.push_back(TelPoly::mul(p.back(), base));
    return p;
  };
  std::vector<std::vector<TelPoly>> xp(nv), xp1(nv);
  for (std::size_t v = 0; v < nv; ++v) {
    xp[v] = powers(TelPoly::var(v, nv));
    if (v > 0) xp1[v] = powers(TelPoly::add(TelPoly::var(v, nv), ts_one(nv)));
  }
  std::vector<TelPoly> npow{ts_one(nv)};
  for (std::uint64_t d = 1; d <= da; ++d) npow.push_back(TelPoly::mul(npow.back(), TelPoly::var(0, nv)));
  const std::size_t na = nj * (static_cast<std::size_t>(da) + 1);
  std::size_t box = 1;
  for (std::size_t i = 0; i < nv; ++i) box *= nd;
  const std::size_t n = na + static_cast<std::size_t>(m) * box;
  AnsatzSystem sys;
  for (std::size_t i = 0; i < nj; ++i)
    for (std::size_t d = 0; d <= da; ++d)
      ansatz_system_add_column(sys, n, TelPoly::mul(npow[d], uq[i]), i * (static_cast<std::size_t>(da) + 1) + d);
  // Certificate columns −(μ(x_t+1)·σ_t·A_t − μ·B_t·τ_t)·R_t.
  std::vector<TelPoly> s_part(m), t_part(m);
  for (std::size_t t = 0; t < m; ++t) {
    s_part[t] = TelPoly::mul(TelPoly::mul(rhos[t].num, at[t]), rt[t]);
    t_part[t] = TelPoly::mul(TelPoly::mul(bt[t], rhos[t].den), rt[t]);
  }
  std::vector<std::size_t> digits(nv);
  for (std::size_t k = 0; k < box; ++k) {
    if (auto stop = telescoping_checkpoint()) return std::unexpected(*stop);
    std::size_t rest = k;
    for (std::size_t v = nv; v-- > 0;) {
      digits[v] = rest % nd;
      rest /= nd;
    }
    TelPoly mu = ts_one(nv);
    for (std::size_t v = 0; v < nv; ++v) mu = TelPoly::mul(mu, xp[v][digits[v]]);
    for (std::size_t t = 0; t < m; ++t) {
      TelPoly shifted = ts_one(nv);
      for (std::size_t v = 0; v < nv; ++v) shifted = TelPoly::mul(shifted, v == t + 1 ? xp1[v][digits[v]] : xp[v][digits[v]]);
      const TelPoly col = TelPoly::neg(TelPoly::sub(TelPoly::mul(shifted, s_part[t]), TelPoly::mul(mu, t_part[t])));
      ansatz_system_add_column(sys, n, col, na + t * box + k);
    }
  }
  auto red = ts_rref(sys, n);
  if (!red) return std::unexpected(red.error());
  if (!*red) return std::optional<ProbeSolution>{};
  const FlintRref& rr = **red;
  // Pivot columns of the echelon rows, then the null vector of the first free column whose
  // a_J block is not zero (integral: the free entry is den, the pivots −R[i][f]).
  std::vector<std::int64_t> pivot_of_col(n, -1);
  std::vector<std::size_t> pivots;
  for (std::int64_t i = 0; i < rr.rank; ++i)
    for (std::size_t c = 0; c < n; ++c)
      if (!fmpz_is_zero(fmpz_mat_entry(rr.r.get(), i, c))) {
        pivot_of_col[c] = i;
        pivots.push_back(c);
        break;
      }
  const std::size_t aj_lo = static_cast<std::size_t>(order) * (static_cast<std::size_t>(da) + 1);
  const std::size_t aj_hi = aj_lo + static_cast<std::size_t>(da);
  std::optional<std::vector<BigInt>> chosen;
  for (std::size_t f = 0; f < n && !chosen; ++f) {
    if (pivot_of_col[f] >= 0) continue;
    std::vector<BigInt> v(n);
    fmpz_get_mpz(v[f].get(), rr.den.get());
    for (std::size_t i = 0; i < pivots.size(); ++i) {
      fmpz_get_mpz(v[pivots[i]].get(), fmpz_mat_entry(rr.r.get(), static_cast<std::int64_t>(i), f));
      mpz_neg(v[pivots[i]].get(), v[pivots[i]].get());
    }
    bool has_aj = false;
    for (std::size_t c = aj_lo; c <= aj_hi; ++c) has_aj = has_aj || v[c].sign() != 0;
    if (has_aj) chosen = std::move(v);
  }
  if (!chosen) return std::optional<ProbeSolution>{};
  // Coprime integers with a positive last non-zero entry.
  std::vector<BigInt>& v = *chosen;
  BigInt g;
  for (const BigInt& x : v) mpz_gcd(g.get(), g.get(), x.get());
  if (mpz_cmp_ui(g.get(), 1) > 0)
    for (BigInt& x : v) mpz_divexact(x.get(), x.get(), g.get());
  for (std::size_t i = n; i-- > 0;) {
    if (v[i].sign() == 0) continue;
    if (v[i].sign() < 0)
      for (BigInt& x : v) mpz_neg(x.get(), x.get());
    break;
  }
  ProbeSolution out;
  out.order = order;
  for (std::size_t i = 0; i < nj; ++i) {
    TelPoly a;
    for (std::size_t d = 0; d <= da; ++d) {
      const BigInt& c = v[i * (static_cast<std::size_t>(da) + 1) + d];
      if (c.sign() != 0) a = TelPoly::add(a, TelPoly::scale(npow[d], BigRat(c)));
    }
    out.coeffs.push_back(std::move(a));
  }
  for (std::size_t t = 0; t < m; ++t) {
    TelPoly p;
    for (std::size_t k = 0; k < box; ++k) {
      const BigInt& c = v[na + t * box + k];
      if (c.sign() == 0) continue;
      std::size_t rest = k;
      for (std::size_t vv = nv; vv-- > 0;) {
        digits[vv] = rest % nd;
        rest /= nd;
      }
      TelPoly mu = ts_one(nv);
      for (std::size_t vv = 0; vv < nv; ++vv) mu = TelPoly::mul(mu, xp[vv][digits[vv]]);
      p = TelPoly::add(p, TelPoly::scale(mu, BigRat(c)));
    }
    out.certs.push_back(TelRatFn{std::move(p), at[t]});
  }
  return std::optional<ProbeSolution>(std::move(out));
}

TelescopingMdCertificate md_certificate_to_exprs(const ProbeSolution& s, ExprId n, std::span<const ExprId> indices,
                                                 const ExprPool& pool) {
  TelescopingMdCertificate out;
  const std::size_t m = indices.size();
  for (const TelPoly& a : s.coeffs) out.coeffs.push_back(TelPoly::to_expr(a, pool, n, indices, m));
  for (const TelRatFn& c : s.certs) out.certs.push_back(TelRatFn::to_expr(c, pool, n, indices, m));
  out.order = s.order;
  return out;
}

namespace {

// Σ_i a_i·r_i = Σ_t (c_t(x_t+1)·ρ_t − c_t), exactly in Q(n, x).
bool ts_verify(const ProbeSolution& s, std::span<const TelRatFn> ratios, std::span<const TelRatFn> rhos, std::size_t nv) {
  TelRatFn lhs = TelRatFn::from_constant(BigRat(), nv);
  for (std::size_t i = 0; i < s.coeffs.size(); ++i)
    lhs = TelRatFn::add(lhs, TelRatFn{TelPoly::mul(s.coeffs[i], ratios[i].num), ratios[i].den});
  TelRatFn rhs = TelRatFn::from_constant(BigRat(), nv);
  for (std::size_t t = 0; t < s.certs.size(); ++t) {
    const TelRatFn& c = s.certs[t];
    const TelRatFn shifted{TelPoly::shift(c.num, t + 1, 1), TelPoly::shift(c.den, t + 1, 1)};
    rhs = TelRatFn::add(rhs, TelRatFn::sub(TelRatFn::mul(shifted, rhos[t]), c));
  }
  return TelRatFn::equals(lhs, rhs);
}

}  // namespace

std::expected<TelescopingMdCertificate, Telescoping2dError> telescope2d_search(ExprId term, ExprId n,
                                                                              std::span<const ExprId> indices,
                                                                              const ExprPool& pool,
                                                                              const Telescoping2dOpts& opts) {
  if (indices.empty())
    return std::unexpected(Telescoping2dError(TKind::InvalidInput, "at least one bound index is required"));
  for (std::size_t i = 0; i < indices.size(); ++i) {
    bool clash = indices[i] == n;
    for (std::size_t j = 0; j < i; ++j) clash = clash || indices[j] == indices[i];
    if (clash)
      return std::unexpected(
          Telescoping2dError(TKind::InvalidInput, "n and every bound index must be pairwise distinct symbols"));
  }
  if (opts.max_order == 0) return std::unexpected(Telescoping2dError(TKind::InvalidInput, "max_order must be at least 1"));
  pending_budget_error_slot().reset();
  const std::size_t m = indices.size(), nv = m + 1;
  auto term_a = MdTerm::from_expr(pool, term, n, indices, m, 0);
  if (!term_a) return std::unexpected(term_a.error());
  std::vector<TelRatFn> rhos;
  for (std::size_t t = 1; t <= m; ++t) {
    auto r = MdTerm::shift_ratio(*term_a, t, 1);
    if (!r) return std::unexpected(r.error());
    if (r->den.is_zero())
      return std::unexpected(Telescoping2dError(TKind::NotProperHypergeometric, "shift ratio has a zero denominator"));
    rhos.push_back(std::move(*r));
  }
  std::uint64_t large_total = 0, skipped_single = 0, skipped_cumulative = 0;
  // Classifies a probe: 0 runs, 1 skipped by MAX_ANSATZ_UNKNOWNS, 2 by the cumulative ceiling.
  auto admit = [&](std::uint64_t j, std::uint64_t da, std::uint64_t dc) {
    auto nu = telescoping_unknowns(j, m, da, dc);
    if (!nu || *nu > kTelMaxAnsatzUnknowns) {
      ++skipped_single;
      return 1;
    }
    if (*nu >= kTelLargeProbeUnknowns) {
      const std::uint64_t total = ts_sat_add(large_total, *nu);
      if (total > kTelMaxCumulativeLargeProbeUnknowns) {
        ++skipped_cumulative;
        return 2;
      }
      large_total = total;
    }
    return 0;
  };
  std::vector<TelRatFn> ratios{TelRatFn::one(nv)};
  auto ratio_up_to = [&](std::uint64_t j) -> std::optional<Telescoping2dError> {
    for (std::uint64_t i = ratios.size(); i <= j; ++i) {
      auto r = MdTerm::shift_ratio(*term_a, 0, static_cast<std::int64_t>(i));
      if (!r) return r.error();
      if (r->den.is_zero())
        return Telescoping2dError(TKind::NotProperHypergeometric, "shift ratio in n has a zero denominator");
      ratios.push_back(std::move(*r));
    }
    return std::nullopt;
  };
  for (std::uint64_t j = 1; j <= opts.max_order; ++j) {
    if (auto e = ratio_up_to(j)) return std::unexpected(*e);
    std::vector<TelPoly> us, ws;
    for (std::uint64_t i = 0; i <= j; ++i) {
      us.push_back(ratios[i].num);
      ws.push_back(ratios[i].den);
    }
    bool first_skipped = false;
    for (std::uint64_t da = 0; da <= opts.max_a_degree; ++da) {
      bool da_first_skipped = false;
      for (std::uint64_t dc = 0; dc <= opts.max_cert_degree; ++dc) {
        // Once a probe is skipped, every later d_c of this (J, d_a) would be: its N is larger and
        // no total changed.
        if (admit(j, da, dc) != 0) {
          if (dc == 0) da_first_skipped = true;
          if (da == 0 && dc == 0) first_skipped = true;
          break;
        }
        if (auto stop = telescoping_checkpoint()) return std::unexpected(*stop);
        auto sol = telescoping_ansatz_solve(j, m, da, dc, us, ws, rhos, nv);
        if (!sol) return std::unexpected(sol.error());
        if (!*sol) continue;
        if (ts_verify(**sol, ratios, rhos, nv)) return md_certificate_to_exprs(**sol, n, indices, pool);
      }
      if (da_first_skipped || da == opts.max_a_degree) break;
    }
    if (first_skipped) {
      // Every later probe would be skipped too; the full walk would still form the n-ratios of
      // every order up to max_order, so report the first of those that fails. Only the shift
      // limits can make them fail: the power w^i (|i| <= 1024) and the gamma shifts a_0·i.
      std::uint64_t bad = opts.max_order + 1;
      if (opts.max_order > 1024) bad = std::min<std::uint64_t>(bad, 1025);
      for (const MdGammaFactor& g : term_a->gamma_factors) {
        if (g.coeffs.empty() || g.coeffs[0] == 0) continue;
        const std::uint64_t a0 = g.coeffs[0] < 0 ? 0 - static_cast<std::uint64_t>(g.coeffs[0]) : static_cast<std::uint64_t>(g.coeffs[0]);
        bad = std::min<std::uint64_t>(bad, static_cast<std::uint64_t>(kHoloMaxGammaShift) / a0 + 1);
      }
      if (bad > j && bad <= opts.max_order) {
        auto r = MdTerm::shift_ratio(*term_a, 0, static_cast<std::int64_t>(bad));
        if (!r) return std::unexpected(r.error());
      }
      break;
    }
  }
  std::string msg = fmt::format("no verified {}-index certificate of order <= {} was found for {} within a_degree <= {} "
                                "and certificate degree <= {}",
                                m, opts.max_order, fmt_expr(pool, term), opts.max_a_degree, opts.max_cert_degree);
  if (skipped_single > 0 || skipped_cumulative > 0)
    msg += fmt::format(
        " (at least one (order, a_degree, cert_degree) combination within these bounds was skipped without being "
        "attempted, refused by this module's resource ceilings (MAX_ANSATZ_UNKNOWNS = {} unknowns for any single "
        "probe; MAX_CUMULATIVE_LARGE_PROBE_UNKNOWNS = {} total across every probe at or above {} unknowns in one "
        "search call) rather than attempted and left to run arbitrarily long \u2014 raising max_cert_degree or the "
        "bound-index count further will only make this worse, not better)",
        kTelMaxAnsatzUnknowns, kTelMaxCumulativeLargeProbeUnknowns, kTelLargeProbeUnknowns);
  return std::unexpected(Telescoping2dError(TKind::SearchExhausted, std::move(msg)));
}

std::expected<Telescoping2dCertificate, Telescoping2dError> telescope2d_search_pair(ExprId term, ExprId n, ExprId j,
                                                                                   ExprId k, const ExprPool& pool,
                                                                                   const Telescoping2dOpts& opts) {
  const ExprId idx[2] = {j, k};
  auto r = telescope2d_search(term, n, idx, pool, opts);
  if (!r) return std::unexpected(r.error());
  return Telescoping2dCertificate{std::move(r->coeffs), r->order, r->certs[0], r->certs[1]};
}

}  // namespace talvoro
