// The multi-index creative telescoping search and its probe (see search.hpp).
#include "holonomic/telescoping2d/search.hpp"

#include <bit>

#include <fmt/format.h>

#include "budget/budget.hpp"
#include "flint/flint_mpoly.hpp"
#include "flint/mat.hpp"
#include "holonomic/qfield.hpp"
#include "kernel/display.hpp"
#include "kernel/fatal.hpp"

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

// A product is formed this many term products at a time, with a checkpoint between blocks.
constexpr std::uint64_t kTsProductBlock = 4096;

// Results estimated below this size are formed without asking the budget.
constexpr std::uint64_t kTsSmallBytes = std::uint64_t{1} << 20;

std::uint64_t ts_max_bits(const TelPoly& p) {
  std::uint64_t b = 0;
  for (const auto& [e, c] : p.terms)
    b = std::max<std::uint64_t>(b, mpz_sizeinbase(mpq_numref(c.get()), 2) + mpz_sizeinbase(mpq_denref(c.get()), 2));
  return b;
}

// The size check of a result of at most `count` terms with coefficients of about `bits` bits,
// each term with the overhead of a map node and its exponent vector of `nv` entries.
std::optional<Telescoping2dError> ts_size_check(std::uint64_t count, std::uint64_t bits, std::size_t nv) {
  const std::uint64_t per_term = bits / 8 + 96 + 4 * static_cast<std::uint64_t>(nv);
  const std::uint64_t bytes = ts_sat_mul(count, per_term);
  if (bytes < kTsSmallBytes) return std::nullopt;
  if (auto ok = check_allocation(bytes); !ok) return telescoping_budget_stop(ok.error());
  return std::nullopt;
}

// A product of `la` and `lb` terms with coefficients of at most `ba` and `bb` bits has at most
// min(la·lb, box) terms, box the number of monomials within its degrees, with coefficients of
// about ba + bb + log2(min(la, lb)) bits.
std::optional<Telescoping2dError> ts_product_check(std::uint64_t la, std::uint64_t lb, std::uint64_t ba,
                                                   std::uint64_t bb, std::uint64_t box, std::size_t nv) {
  const std::uint64_t count = std::min(ts_sat_mul(la, lb), box);
  const std::uint64_t bits =
      ts_sat_add(ts_sat_add(ba, bb), static_cast<std::uint64_t>(std::bit_width(std::min(la, lb))) + 1);
  return ts_size_check(count, bits, nv);
}

// a·b after the size check of the result, formed a block of term products at a time with a
// checkpoint between blocks, so that the budget, the memory limit or cancellation stop a large
// product promptly.
std::expected<TelPoly, Telescoping2dError> ts_mul(const TelPoly& a, const TelPoly& b) {
  if (a.is_zero() || b.is_zero()) return TelPoly{};
  const std::size_t nv = std::max(a.nvars(), b.nvars());
  std::uint64_t box = 1;
  const std::uint64_t side =
      ts_sat_add(ts_sat_add(a.max_exponent(), b.max_exponent()), 1);  // every exponent stays below this
  for (std::size_t v = 0; v < nv; ++v) box = ts_sat_mul(box, side);
  if (auto refused = ts_product_check(a.terms.size(), b.terms.size(), ts_max_bits(a), ts_max_bits(b), box, nv))
    return std::unexpected(*refused);
  TelPoly out;
  const std::uint64_t per_row = std::max<std::uint64_t>(b.terms.size(), 1);
  auto it = a.terms.begin();
  while (it != a.terms.end()) {
    auto end = it;
    for (std::uint64_t done = 0; end != a.terms.end() && done < kTsProductBlock; done += per_row) ++end;
    TelPoly::add_partial_product(out, it, end, b);
    it = end;
    if (auto stop = telescoping_checkpoint()) return std::unexpected(*stop);
  }
  TelPoly::drop_zeros(out);
  return out;
}

// --- A common denominator ------------------------------------------------------------------------
//
// The telescoping identity is multiplied by a common multiple of its denominators before it is
// read coefficient by coefficient. Any non-zero common multiple gives a system with the same
// solutions; the least one keeps the columns small. The product of the denominators (which the
// fixed certificate denominators make highly redundant: every one of them repeats the n-ratio
// denominators, and the index ratios often share one denominator) grows with the number of
// indices to polynomials of millions of terms. The lcm is formed over Z by FLINT's gcd.

FlintMPoly ts_to_flint(const TelPoly& p, const FlintMPolyCtx& ctx, BigInt& scale) {
  // scale = the lcm of the coefficient denominators, so that scale·p has integer coefficients.
  mpz_set_ui(scale.get(), 1);
  for (const auto& [e, c] : p.terms) mpz_lcm(scale.get(), scale.get(), mpq_denref(c.get()));
  FlintMPoly out(ctx);
  std::vector<ulong> exp(static_cast<std::size_t>(ctx.nvars()));
  BigInt v;
  FlintInt f;
  for (const auto& [e, c] : p.terms) {
    for (std::size_t i = 0; i < exp.size(); ++i) exp[i] = i < e.size() ? e[i] : 0;
    mpz_divexact(v.get(), scale.get(), mpq_denref(c.get()));
    mpz_mul(v.get(), v.get(), mpq_numref(c.get()));
    fmpz_set_mpz(f.get(), v.get());
    fmpz_mpoly_push_term_fmpz_ui(out.get(), f.get(), exp.data(), ctx.get());
  }
  out.normalize();
  return out;
}

// p as a polynomial in nv variables.
TelPoly ts_from_flint(const FlintMPoly& p, std::size_t nv) {
  auto terms = p.terms();
  if (!terms) fatal("telescoping: an exponent of a common denominator left 64 bits");
  TelPoly out;
  for (const auto& [e, c] : *terms) {
    TelExpVec ev(nv, 0);
    for (std::size_t i = 0; i < e.size() && i < nv; ++i) ev[i] = static_cast<std::uint32_t>(e[i]);
    out.terms.emplace(std::move(ev), BigRat(c));
  }
  return out;
}

std::optional<Telescoping2dError> ts_flint_product_check(const FlintMPoly& a, const FlintMPoly& b, std::size_t nv) {
  const fmpz_mpoly_ctx_struct* ctx = a.ctx().get();
  const std::size_t cv = static_cast<std::size_t>(a.ctx().nvars());
  std::vector<slong> da(cv), db(cv);
  fmpz_mpoly_degrees_si(da.data(), a.get(), ctx);
  fmpz_mpoly_degrees_si(db.data(), b.get(), ctx);
  std::uint64_t box = 1;
  for (std::size_t v = 0; v < cv; ++v)
    box = ts_sat_mul(box, static_cast<std::uint64_t>(std::max<slong>(da[v], 0)) +
                              static_cast<std::uint64_t>(std::max<slong>(db[v], 0)) + 1);
  const auto bits = [](const FlintMPoly& p) {
    const slong b = fmpz_mpoly_max_bits(p.get());
    return static_cast<std::uint64_t>(b < 0 ? -b : b);
  };
  return ts_product_check(a.length(), b.length(), bits(a), bits(b), box, nv);
}

// The quotients C/D_j for the lcm C of the non-zero denominators D_j (C up to a constant factor,
// the quotients exact).
std::expected<std::vector<TelPoly>, Telescoping2dError> ts_common_denominator(std::span<const TelPoly* const> dens,
                                                                              std::size_t nv) {
  const FlintMPolyCtx ctx = FlintMPolyCtx::make(std::max<std::size_t>(nv, 1));
  std::vector<FlintMPoly> ints;
  std::vector<BigInt> scales(dens.size());
  for (std::size_t j = 0; j < dens.size(); ++j) {
    if (dens[j]->is_zero()) fatal("telescoping: a zero denominator in the common denominator");
    ints.push_back(ts_to_flint(*dens[j], ctx, scales[j]));
  }
  FlintMPoly lcm(ctx);
  fmpz_mpoly_one(lcm.get(), ctx.get());
  for (const FlintMPoly& d : ints) {
    if (auto stop = telescoping_checkpoint()) return std::unexpected(*stop);
    // lcm·(d / gcd(lcm, d)); should FLINT give no gcd, lcm·d is a common multiple all the same.
    auto g = FlintMPoly::gcd(lcm, d);
    std::optional<FlintMPoly> q = g ? FlintMPoly::divides(d, *g) : std::nullopt;
    const FlintMPoly& factor = q ? *q : d;
    if (auto refused = ts_flint_product_check(lcm, factor, nv)) return std::unexpected(*refused);
    lcm = FlintMPoly::mul(lcm, factor);
  }
  std::vector<TelPoly> out;
  for (std::size_t j = 0; j < ints.size(); ++j) {
    if (auto stop = telescoping_checkpoint()) return std::unexpected(*stop);
    auto c = FlintMPoly::divides(lcm, ints[j]);
    if (!c) fatal("telescoping: a denominator does not divide the common multiple");
    // D_j = D_Z / scale_j, so C / D_j = scale_j · (C / D_Z).
    TelPoly cof = ts_from_flint(*c, nv);
    const BigRat s(scales[j]);
    for (auto& [e, v] : cof.terms) mpq_mul(v.get(), v.get(), s.get());
    out.push_back(std::move(cof));
  }
  return out;
}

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
    // The echelon rows are kept divided by their content: they carry the common denominator of
    // the form, which would otherwise grow from one block to the next.
    kept.assign(static_cast<std::size_t>(red.rank), std::vector<BigInt>(n));
    BigInt g;
    for (std::int64_t i = 0; i < red.rank; ++i) {
      auto& row = kept[static_cast<std::size_t>(i)];
      mpz_set_ui(g.get(), 0);
      for (std::size_t c = 0; c < n; ++c) {
        fmpz_get_mpz(row[c].get(), fmpz_mat_entry(red.r.get(), i, c));
        mpz_gcd(g.get(), g.get(), row[c].get());
      }
      if (mpz_cmp_ui(g.get(), 1) > 0)
        for (BigInt& v : row) mpz_divexact(v.get(), v.get(), g.get());
    }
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
      // Every column a pivot: the null space is trivial whatever the remaining rows say.
      if (static_cast<std::size_t>(last->rank) == n) return last;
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
#define TS_TRY(var, expr)                               \
  auto var##_r = (expr);                                \
  if (!var##_r) return std::unexpected(var##_r.error()); \
  auto var = std::move(*var##_r)
  // The fixed certificate denominators A_t = τ_t·L with L = w_0·…·w_J, and the denominators
  // B_t·τ_t of c_t(x_t → x_t+1)·ρ_t, B_t = A_t(x_t → x_t+1).
  TelPoly l = ts_one(nv);
  for (const TelPoly& w : ws) {
    TS_TRY(next, ts_mul(l, w));
    l = std::move(next);
  }
  std::vector<TelPoly> at(m), bt_tau(m);
  for (std::size_t t = 0; t < m; ++t) {
    TS_TRY(a, ts_mul(rhos[t].den, l));
    at[t] = std::move(a);
    if (auto stop = telescoping_checkpoint()) return std::unexpected(*stop);
    TS_TRY(b, ts_mul(TelPoly::shift(at[t], t + 1, 1), rhos[t].den));
    bt_tau[t] = std::move(b);
  }
  // C = lcm(w_0, …, w_J, A_1, …, A_m, B_1·τ_1, …, B_m·τ_m); the system is C times the identity
  // Σ_i a_i·u_i/w_i = Σ_t (P_t(x_t+1)·σ_t/(B_t·τ_t) − P_t/A_t).
  std::vector<const TelPoly*> dens;
  for (const TelPoly& w : ws) dens.push_back(&w);
  for (const TelPoly& a : at) dens.push_back(&a);
  for (const TelPoly& b : bt_tau) dens.push_back(&b);
  TS_TRY(common, ts_common_denominator(dens, nv));
  std::vector<TelPoly> uq(nj);  // u_i·C/w_i
  for (std::size_t i = 0; i < nj; ++i) {
    TS_TRY(c, ts_mul(us[i], common[i]));
    uq[i] = std::move(c);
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
    if (auto stop = telescoping_checkpoint()) return std::unexpected(*stop);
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
  // A column adds at most one row of n rationals per term.
  auto add_column = [&](const TelPoly& col, std::size_t index) -> std::optional<Telescoping2dError> {
    if (auto refused = ts_size_check(col.terms.size(), static_cast<std::uint64_t>(n) * 8 * sizeof(BigRat), nv))
      return refused;
    ansatz_system_add_column(sys, n, col, index);
    return telescoping_checkpoint();
  };
  for (std::size_t i = 0; i < nj; ++i)
    for (std::size_t d = 0; d <= da; ++d) {
      TS_TRY(col, ts_mul(npow[d], uq[i]));
      if (auto stop = add_column(col, i * (static_cast<std::size_t>(da) + 1) + d)) return std::unexpected(*stop);
    }
  // Certificate columns −(μ(x_t+1)·σ_t·C/(B_t·τ_t) − μ·C/A_t).
  const std::size_t cof_a = nj, cof_b = nj + m;
  std::vector<TelPoly> s_part(m);
  for (std::size_t t = 0; t < m; ++t) {
    TS_TRY(sp, ts_mul(rhos[t].num, common[cof_b + t]));
    s_part[t] = std::move(sp);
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
      TS_TRY(up, ts_mul(shifted, s_part[t]));
      TS_TRY(down, ts_mul(mu, common[cof_a + t]));
      if (auto stop = add_column(TelPoly::neg(TelPoly::sub(up, down)), na + t * box + k)) return std::unexpected(*stop);
    }
  }
#undef TS_TRY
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

// Σ_i a_i·r_i = Σ_t (c_t(x_t+1)·ρ_t − c_t), exactly in Q(n, x): both sides are multiplied by the
// lcm C of all their denominators, and the polynomial
//   Σ_i a_i·num(r_i)·C/den(r_i) − Σ_t (num(c_t)(x_t+1)·σ_t·C/(den(c_t)(x_t+1)·τ_t) − num(c_t)·C/den(c_t))
// must vanish. C is not zero, so this is the identity itself; the cofactors are exact quotients.
std::expected<bool, Telescoping2dError> ts_verify(const ProbeSolution& s, std::span<const TelRatFn> ratios,
                                                  std::span<const TelRatFn> rhos, std::size_t nv) {
  const std::size_t nj = s.coeffs.size(), m = s.certs.size();
  std::vector<TelPoly> shifted_den(m);
  std::vector<const TelPoly*> dens;
  for (std::size_t i = 0; i < nj; ++i) dens.push_back(&ratios[i].den);
  for (std::size_t t = 0; t < m; ++t) dens.push_back(&s.certs[t].den);
  for (std::size_t t = 0; t < m; ++t) {
    if (auto stop = telescoping_checkpoint()) return std::unexpected(*stop);
    auto d = ts_mul(TelPoly::shift(s.certs[t].den, t + 1, 1), rhos[t].den);
    if (!d) return std::unexpected(d.error());
    shifted_den[t] = std::move(*d);
  }
  for (std::size_t t = 0; t < m; ++t) dens.push_back(&shifted_den[t]);
  auto common = ts_common_denominator(dens, nv);
  if (!common) return std::unexpected(common.error());
  TelPoly total;
  auto accumulate = [&](const TelPoly& a, const TelPoly& b, const TelPoly& c, bool negate) -> std::optional<Telescoping2dError> {
    auto ab = ts_mul(a, b);
    if (!ab) return ab.error();
    auto abc = ts_mul(*ab, c);
    if (!abc) return abc.error();
    total = TelPoly::add(total, negate ? TelPoly::neg(*abc) : *abc);
    return telescoping_checkpoint();
  };
  for (std::size_t i = 0; i < nj; ++i)
    if (auto e = accumulate(s.coeffs[i], ratios[i].num, (*common)[i], false)) return std::unexpected(*e);
  for (std::size_t t = 0; t < m; ++t) {
    const TelPoly up = TelPoly::shift(s.certs[t].num, t + 1, 1);
    if (auto e = accumulate(up, rhos[t].num, (*common)[nj + m + t], true)) return std::unexpected(*e);
    if (auto e = accumulate(s.certs[t].num, ts_one(nv), (*common)[nj + t], false)) return std::unexpected(*e);
  }
  return total.is_zero();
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
        auto verified = ts_verify(**sol, ratios, rhos, nv);
        if (!verified) return std::unexpected(verified.error());
        if (*verified) return md_certificate_to_exprs(**sol, n, indices, pool);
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
