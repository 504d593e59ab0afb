// The logarithmic part of rational-function integration: the Rothstein–Trager resultant, the
// rational-residue shortcut and the factor-by-factor logarithmic part with root sums.
#include <algorithm>
#include <array>
#include <utility>

#include <gmp.h>
#include <flint/fmpq_poly.h>
#include <flint/fmpz.h>
#include <flint/fmpz_poly.h>
#include <flint/fmpz_poly_factor.h>
#include <flint/fmpz_vec.h>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "integrate/strategy_slots.hpp"
#include "integrate/thread_state.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "poly/flint_qpoly.hpp"
#include "risch/number_field.hpp"
#include "risch/rational_integrate.hpp"

namespace talvoro {

namespace {

// The integer polynomial L·p, L the lcm of the denominators of p's coefficients.
void logpart_integer_multiple(fmpz_poly_t out, const RatUniPoly& p) {
  const FlintQPoly q = FlintQPoly::from(p);
  fmpq_poly_get_numerator(out, q.get());
}

// Â and D̂' share one scale factor, the lcm of the denominators of both.
void logpart_common_scale(fmpz_poly_t ah, fmpz_poly_t dph, const RatUniPoly& a, const RatUniPoly& dp) {
  BigInt l(1);
  for (const RatUniPoly* p : {&a, &dp})
    for (const BigRat& c : p->coeffs())
      if (c.sign() != 0) mpz_lcm(l.get(), l.get(), mpq_denref(c.get()));
  const BigRat scale{l};
  logpart_integer_multiple(ah, qpoly_scale(a, scale));
  logpart_integer_multiple(dph, qpoly_scale(dp, scale));
}

std::vector<BigInt> logpart_fmpz_poly_to_vec(const fmpz_poly_t p) {
  std::vector<BigInt> out(static_cast<std::size_t>(fmpz_poly_length(p)));
  for (slong i = 0; i < fmpz_poly_length(p); ++i) fmpz_get_mpz(out[static_cast<std::size_t>(i)].get(), p->coeffs + i);
  return out;
}

RatUniPoly logpart_ints_to_qpoly(const std::vector<BigInt>& c) {
  std::vector<BigRat> r;
  r.reserve(c.size());
  for (const BigInt& v : c) r.emplace_back(v);
  return qpoly_trim(RatUniPoly(std::move(r)));
}

// The monic irreducible factors of a non-zero integer polynomial, by FLINT.
std::vector<RatUniPoly> logpart_factor_monic(const fmpz_poly_t z) {
  fmpz_poly_factor_t fac;
  fmpz_poly_factor_init(fac);
  fmpz_poly_factor(fac, z);
  std::vector<RatUniPoly> out;
  FlintQPoly f;
  for (slong i = 0; i < fac->num; ++i) {
    fmpq_poly_set_fmpz_poly(f.get(), fac->p + i);
    fmpq_poly_make_monic(f.get(), f.get());
    RatUniPoly r = f.to_rat_uni_poly();
    for (slong m = 0; m < fac->exp[i]; ++m) out.push_back(r);
  }
  fmpz_poly_factor_clear(fac);
  return out;
}

ExprId logpart_log(const ExprPool& pool, ExprId arg) { return pool.intern_func("log", std::array<ExprId, 1>{arg}); }

ExprId logpart_pow(const ExprPool& pool, ExprId base, std::int64_t e) {
  return pool.intern(NodeKind::Pow, std::array<ExprId, 2>{base, expr_from_i64(pool, e)});
}

// The symbol a RootSum binds: "$root$", or another name when the integration variable is it.
ExprId logpart_root_symbol(const ExprPool& pool, ExprId x) {
  if (pool.kind(x) == NodeKind::Symbol && pool.symbol_name(x) == "$root$")
    return pool.intern_symbol("$root$1", Domain::Complex, true);
  return pool.intern_symbol("$root$", Domain::Complex, true);
}

// The term c·log(g) for g = monic gcd(a − c·D', D), or nothing when g is constant; adds deg g
// to *total.
std::optional<ExprId> logpart_residue_term(const BigRat& c, const RatUniPoly& a, const RatUniPoly& dp,
                                           const RatUniPoly& d, ExprId x, const ExprPool& pool,
                                           std::int64_t* total) {
  const RatUniPoly g = qpoly_monic(qpoly_gcd(qpoly_sub(a, qpoly_scale(dp, c)), d));
  if (qpoly_degree(g) < 1) return std::nullopt;
  if (total) *total += qpoly_degree(g);
  return scale_by_rational(pool, c, logpart_log(pool, qpoly_to_expr(pool, g, x)));
}

// The terms of a quadratic factor x² + p·x + q with numerator a1·x + a0.
void logpart_quadratic(const RatUniPoly& di, const RatUniPoly& a, ExprId x, const ExprPool& pool,
                       std::vector<ExprId>& terms) {
  const BigRat p = qpoly_coeff(di, 1), q = qpoly_coeff(di, 0);
  const BigRat a1 = qpoly_coeff(a, 1), a0 = qpoly_coeff(a, 0);
  const BigRat two = BigRat::from_i64(2);
  if (a1.sign() != 0) {
    BigRat half;
    mpq_div(half.get(), a1.get(), two.get());
    terms.push_back(scale_by_rational(pool, half, logpart_log(pool, qpoly_to_expr(pool, di, x))));
  }
  const BigRat k = two * a0 - a1 * p;
  const BigRat disc = p * p - BigRat::from_i64(4) * q;
  if (k.sign() == 0) return;
  const ExprId u = add(pool, {mul(pool, {expr_from_i64(pool, 2), x}), rational_to_expr(pool, p)});
  const ExprId minus_one = expr_from_i64(pool, -1);
  if (disc.sign() < 0) {
    BigRat neg;
    mpq_neg(neg.get(), disc.get());
    const ExprId s = pool.intern_func("sqrt", std::array<ExprId, 1>{rational_to_expr(pool, neg)});
    const ExprId sinv = logpart_pow(pool, s, -1);
    const ExprId at = pool.intern_func("atan", std::array<ExprId, 1>{mul(pool, {u, sinv})});
    terms.push_back(mul(pool, {mul(pool, {rational_to_expr(pool, k), sinv}), at}));
  } else {
    // disc > 0: an irreducible quadratic never has disc = 0.
    const ExprId s = pool.intern_func("sqrt", std::array<ExprId, 1>{rational_to_expr(pool, disc)});
    const ExprId sinv = logpart_pow(pool, s, -1);
    const ExprId l1 = logpart_log(pool, add(pool, {u, mul(pool, {minus_one, s})}));
    const ExprId l2 = logpart_log(pool, add(pool, {u, s}));
    BigRat khalf;
    mpq_div(khalf.get(), k.get(), two.get());
    terms.push_back(mul(pool, {mul(pool, {rational_to_expr(pool, khalf), sinv}), add(pool, {l1, mul(pool, {minus_one, l2})})}));
  }
}

// The RootSum over the roots α of the irreducible r (degree >= 2) of α·log(gcd over Q(α) of
// a − α·D_i' and D_i); nothing when the gcd fails or is constant.
std::optional<ExprId> logpart_root_sum(const RatUniPoly& r, const RatUniPoly& a, const RatUniPoly& dip,
                                       const RatUniPoly& di, ExprId x, ExprId t, const ExprPool& pool) {
  std::optional<NfCtx> k = nf_ctx_new(r);
  if (!k) return std::nullopt;
  const std::size_t n = static_cast<std::size_t>(std::max(qpoly_degree(a), qpoly_degree(dip)) + 1);
  NfPoly lhs(n);
  for (std::size_t i = 0; i < n; ++i) {
    BigRat neg;
    mpq_neg(neg.get(), qpoly_coeff(dip, static_cast<std::int64_t>(i)).get());
    lhs[i] = nf_reduce(*k, RatUniPoly(std::vector<BigRat>{qpoly_coeff(a, static_cast<std::int64_t>(i)), neg}));
  }
  NfPoly rhs;
  rhs.reserve(di.size());
  for (const BigRat& c : di.coeffs()) rhs.push_back(nf_reduce(*k, RatUniPoly::constant(c)));
  std::optional<NfPoly> g = nfpoly_gcd(*k, lhs, rhs);
  if (!g || nfpoly_degree(*g) <= 0) return std::nullopt;
  IdList gterms;
  for (std::size_t i = 0; i < g->size(); ++i) {
    if (qpoly_is_zero((*g)[i])) continue;
    const ExprId c = qpoly_to_expr(pool, (*g)[i], t);
    if (i == 0) gterms.push_back(c);
    else if (i == 1) gterms.push_back(mul(pool, {c, x}));
    else gterms.push_back(mul(pool, {c, logpart_pow(pool, x, static_cast<std::int64_t>(i))}));
  }
  const ExprId gexpr = gterms.size() == 1 ? gterms[0] : add(pool, std::move(gterms));
  const ExprId body = mul(pool, {t, logpart_log(pool, gexpr)});
  return pool.intern(NodeKind::RootSum, std::array<ExprId, 3>{qpoly_to_expr(pool, r, t), t, body});
}

}  // namespace

std::vector<BigInt> rothstein_trager_resultant(const RatUniPoly& a, const RatUniPoly& dp, const RatUniPoly& d) {
  fmpz_poly_t ah, dph, dh, e, tmp, rt;
  fmpz_poly_init(ah);
  fmpz_poly_init(dph);
  fmpz_poly_init(dh);
  fmpz_poly_init(e);
  fmpz_poly_init(tmp);
  fmpz_poly_init(rt);
  logpart_common_scale(ah, dph, a, dp);
  logpart_integer_multiple(dh, d);
  // Res_x(Â − t·D̂', D̂) has degree at most n = deg D̂ in t. It is interpolated from its values
  // at n + 1 integers t, each a resultant of integer polynomials; the values are taken only
  // where Â − t·D̂' keeps its formal degree in x, which excludes at most one t.
  const slong n = fmpz_poly_degree(dh);
  const slong m = std::max(fmpz_poly_degree(ah), fmpz_poly_degree(dph));
  std::vector<BigInt> out;
  if (n >= 1 && m >= 0) {
    fmpz* xs = _fmpz_vec_init(n + 1);
    fmpz* ys = _fmpz_vec_init(n + 1);
    fmpz_t top, tv;
    fmpz_init(top);
    fmpz_init(tv);
    slong got = 0;
    bool stopped = false;
    for (slong tval = 0; got <= n; ++tval) {
      // One resultant per point: the cancellation flag and the budget are consulted between them.
      if (is_cancelled() || !budget_tick()) {
        stopped = true;
        break;
      }
      fmpz_set_si(tv, tval);
      fmpz_poly_scalar_mul_fmpz(tmp, dph, tv);
      fmpz_poly_sub(e, ah, tmp);
      if (fmpz_poly_degree(e) != m) continue;
      fmpz_set(xs + got, tv);
      fmpz_poly_resultant(ys + got, e, dh);
      ++got;
    }
    if (!stopped) {
      fmpz_poly_interpolate_fmpz_vec(rt, xs, ys, n + 1);
      out = logpart_fmpz_poly_to_vec(rt);
    }
    fmpz_clear(top);
    fmpz_clear(tv);
    _fmpz_vec_clear(xs, n + 1);
    _fmpz_vec_clear(ys, n + 1);
  }
  fmpz_poly_clear(ah);
  fmpz_poly_clear(dph);
  fmpz_poly_clear(dh);
  fmpz_poly_clear(e);
  fmpz_poly_clear(tmp);
  fmpz_poly_clear(rt);
  return out;
}

std::optional<std::vector<RatUniPoly>> qpoly_irreducible_factors(const RatUniPoly& p) {
  if (qpoly_is_zero(p)) return std::nullopt;
  fmpz_poly_t z;
  fmpz_poly_init(z);
  logpart_integer_multiple(z, p);
  std::vector<RatUniPoly> out = logpart_factor_monic(z);
  fmpz_poly_clear(z);
  return out;
}

std::optional<std::vector<ExprId>> log_part_rational_residues(const RatUniPoly& a, const RatUniPoly& d,
                                                              const RatUniPoly& dp, ExprId x, const ExprPool& pool) {
  const RatUniPoly rt = logpart_ints_to_qpoly(rothstein_trager_resultant(a, dp, d));
  if (qpoly_degree(rt) < 1) return std::nullopt;
  std::optional<std::vector<RatUniPoly>> factors = qpoly_irreducible_factors(rt);
  if (!factors) return std::nullopt;
  std::vector<BigRat> residues;
  for (const RatUniPoly& f : *factors) {
    if (qpoly_degree(f) != 1) return std::nullopt;
    BigRat c;
    mpq_neg(c.get(), f[0].get());  // f is monic: x − c
    if (std::find(residues.begin(), residues.end(), c) == residues.end()) residues.push_back(std::move(c));
  }
  std::vector<ExprId> terms;
  std::int64_t total = 0;
  for (const BigRat& c : residues)
    if (auto term = logpart_residue_term(c, a, dp, d, x, pool, &total)) terms.push_back(*term);
  if (total != qpoly_degree(d)) return std::nullopt;
  return terms;
}

std::optional<std::vector<ExprId>> rational_log_part(const RatUniPoly& a, const RatUniPoly& d, ExprId x,
                                                     const ExprPool& pool) {
  std::optional<std::vector<RatUniPoly>> factors = qpoly_irreducible_factors(d);
  if (!factors || factors->empty()) return std::nullopt;
  std::optional<std::vector<RatUniPoly>> parts = qpoly_partial_fractions(a, *factors);
  if (!parts) return std::nullopt;
  std::vector<ExprId> terms;
  for (std::size_t i = 0; i < factors->size() && i < parts->size(); ++i) {
    if (is_cancelled() || !budget_tick()) return std::nullopt;
    const RatUniPoly& di = (*factors)[i];
    const RatUniPoly ai = qpoly_trim((*parts)[i]);
    if (ai.empty()) continue;
    const std::int64_t deg = qpoly_degree(di);
    if (deg == 1) {
      terms.push_back(scale_by_rational(pool, qpoly_coeff(ai, 0), logpart_log(pool, qpoly_to_expr(pool, di, x))));
      continue;
    }
    if (deg == 2) {
      logpart_quadratic(di, ai, x, pool, terms);
      continue;
    }
    const RatUniPoly dip = qpoly_derivative(di);
    const RatUniPoly r = logpart_ints_to_qpoly(rothstein_trager_resultant(ai, dip, di));
    if (qpoly_degree(r) < 1) return std::nullopt;
    const RatUniPoly s = qpoly_monic(qpoly_quo(r, qpoly_gcd(r, qpoly_derivative(r))));
    std::optional<std::vector<RatUniPoly>> rfactors = qpoly_irreducible_factors(s);
    if (!rfactors) return std::nullopt;
    std::optional<ExprId> t;
    for (const RatUniPoly& rf : *rfactors) {
      const std::int64_t rdeg = qpoly_degree(rf);
      if (rdeg < 1) continue;
      if (rdeg == 1) {
        BigRat c;
        mpq_neg(c.get(), rf[0].get());
        if (auto term = logpart_residue_term(c, ai, dip, di, x, pool, nullptr)) terms.push_back(*term);
        continue;
      }
      const std::uint8_t mode = log_part_mode();
      if (mode == 1) {
        if (!find_explicit_poly_roots(rf, pool)) return std::nullopt;
      } else if (mode != 0) {
        return std::nullopt;
      }
      if (!t) t = logpart_root_symbol(pool, x);
      std::optional<ExprId> rs = logpart_root_sum(rf, ai, dip, di, x, *t, pool);
      if (!rs) return std::nullopt;
      terms.push_back(*rs);
    }
  }
  return terms;
}

}  // namespace talvoro
