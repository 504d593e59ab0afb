#include "risch/rational_integrate.hpp"

#include <algorithm>
#include <utility>

#include <flint/fmpq_poly.h>
#include <flint/fmpz_poly.h>
#include <flint/fmpz_poly_factor.h>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "flint/power_recurrence.hpp"
#include "integrate/strategy_slots.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "kernel/walk.hpp"
#include "poly/flint_qpoly.hpp"
#include "poly/ratfn.hpp"
#include "risch/root_sum_real.hpp"
#include "risch/tower_integrate.hpp"

namespace talvoro {

namespace {

bool ratint_checkpoint_ok() {
  if (is_cancelled()) return false;
  return budget_tick().has_value();
}

struct RatintSqf {
  FlintQPoly factor;
  std::uint64_t multiplicity;
};

// The squarefree decomposition of a monic q of positive degree by FLINT's integer squarefree
// factorisation of its numerator, factors of equal multiplicity multiplied together (so each
// multiplicity occurs once, as in Yun's algorithm) and made monic.
std::vector<RatintSqf> ratint_squarefree_flint(const FlintQPoly& q) {
  fmpz_poly_t z;
  fmpz_poly_init(z);
  fmpq_poly_get_numerator(z, q.get());
  fmpz_poly_factor_t fac;
  fmpz_poly_factor_init(fac);
  fmpz_poly_factor_squarefree(fac, z);
  // Yun's algorithm lists each multiplicity once; factors that share one are multiplied
  // together anyway, so that the decomposition is the squarefree one whatever the order.
  std::vector<RatintSqf> out;
  for (slong i = 0; i < fac->num; ++i) {
    if (fmpz_poly_degree(fac->p + i) < 1) continue;
    const auto m = static_cast<std::uint64_t>(fac->exp[i]);
    FlintQPoly f;
    fmpq_poly_set_fmpz_poly(f.get(), fac->p + i);
    auto same = std::find_if(out.begin(), out.end(), [m](const RatintSqf& s) { return s.multiplicity == m; });
    if (same == out.end()) out.push_back({std::move(f), m});
    else fmpq_poly_mul(same->factor.get(), same->factor.get(), f.get());
  }
  fmpz_poly_factor_clear(fac);
  fmpz_poly_clear(z);
  std::sort(out.begin(), out.end(), [](const RatintSqf& a, const RatintSqf& b) { return a.multiplicity < b.multiplicity; });
  for (RatintSqf& s : out) fmpq_poly_make_monic(s.factor.get(), s.factor.get());
  return out;
}

// Partial fractions over pairwise coprime P1..Pn (n >= 1): none when a Pi is not coprime to the
// product of the later ones.
std::optional<std::vector<FlintQPoly>> ratint_partial_fractions_flint(const FlintQPoly& a,
                                                                      const std::vector<FlintQPoly>& ps) {
  const std::size_t n = ps.size();
  if (n == 0) return std::nullopt;
  std::vector<FlintQPoly> out;
  out.reserve(n);
  if (n == 1) {
    FlintQPoly r;
    fmpq_poly_rem(r.get(), a.get(), ps[0].get());
    out.push_back(std::move(r));
    return out;
  }
  // suffix[i] = P_i · ... · P_n.
  std::vector<FlintQPoly> suffix(n + 1);
  fmpq_poly_one(suffix[n].get());
  for (std::size_t i = n; i-- > 0;) fmpq_poly_mul(suffix[i].get(), suffix[i + 1].get(), ps[i].get());
  FlintQPoly cur = a, g, s, t, ai, tmp;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const FlintQPoly& qi = suffix[i + 1];
    if (fmpq_poly_is_zero(ps[i].get()) || fmpq_poly_is_zero(qi.get())) return std::nullopt;
    fmpq_poly_xgcd(g.get(), s.get(), t.get(), ps[i].get(), qi.get());
    if (fmpq_poly_degree(g.get()) != 0) return std::nullopt;
    // t·Q_i ≡ 1 (mod P_i), so A_i = cur·t mod P_i and cur − A_i·Q_i is divisible by P_i.
    fmpq_poly_mul(tmp.get(), cur.get(), t.get());
    fmpq_poly_rem(ai.get(), tmp.get(), ps[i].get());
    fmpq_poly_mul(tmp.get(), ai.get(), qi.get());
    fmpq_poly_sub(tmp.get(), cur.get(), tmp.get());
    fmpq_poly_div(cur.get(), tmp.get(), ps[i].get());
    out.push_back(ai);
  }
  out.push_back(std::move(cur));
  return out;
}

ExprId ratint_flint_to_expr(const ExprPool& pool, const FlintQPoly& p, ExprId x) {
  return qpoly_to_expr(pool, p.to_rat_uni_poly(), x);
}

}  // namespace

// --- Rational part ---------------------------------------------------------------------------

std::optional<std::vector<SquarefreeFactor>> qpoly_squarefree(const RatUniPoly& p) {
  const RatUniPoly q = qpoly_monic(p);
  std::vector<SquarefreeFactor> out;
  if (qpoly_degree(q) < 1) return out;
  for (RatintSqf& f : ratint_squarefree_flint(FlintQPoly::from(q)))
    out.push_back({f.factor.to_rat_uni_poly(), f.multiplicity});
  return out;
}

std::optional<std::vector<RatUniPoly>> qpoly_partial_fractions(const RatUniPoly& a, const std::vector<RatUniPoly>& ps) {
  std::vector<FlintQPoly> fps;
  fps.reserve(ps.size());
  for (const RatUniPoly& p : ps) fps.push_back(FlintQPoly::from(p));
  auto parts = ratint_partial_fractions_flint(FlintQPoly::from(a), fps);
  if (!parts) return std::nullopt;
  std::vector<RatUniPoly> out;
  out.reserve(parts->size());
  for (const FlintQPoly& p : *parts) out.push_back(p.to_rat_uni_poly());
  return out;
}

std::optional<HermiteReduction> hermite_reduce_rational(const RatUniPoly& a, const RatUniPoly& d, ExprId x,
                                                        const ExprPool& pool) {
  const FlintQPoly fd = FlintQPoly::from(d);
  if (fd.degree() < 1) return HermiteReduction{{}, qpoly_trim(a), qpoly_trim(d)};
  FlintQPoly monic_d;
  fmpq_poly_make_monic(monic_d.get(), fd.get());
  std::vector<RatintSqf> sqf = ratint_squarefree_flint(monic_d);
  std::vector<FlintQPoly> powers;
  powers.reserve(sqf.size());
  for (const RatintSqf& f : sqf) {
    FlintQPoly p;
    fmpq_poly_pow_metered(p.get(), f.factor.get(), static_cast<ulong>(f.multiplicity));
    powers.push_back(std::move(p));
  }
  auto parts = ratint_partial_fractions_flint(FlintQPoly::from(a), powers);
  if (!parts) return std::nullopt;
  FlintQPoly v;
  fmpq_poly_one(v.get());
  for (const RatintSqf& f : sqf) fmpq_poly_mul(v.get(), v.get(), f.factor.get());

  HermiteReduction out;
  FlintQPoly acc, wi, di_p, inv1, s, inv_j, b, bp, t1, t2, scaled;
  for (std::size_t i = 0; i < sqf.size(); ++i) {
    const FlintQPoly& di = sqf[i].factor;
    const std::uint64_t mi = sqf[i].multiplicity;
    fmpq_poly_div(wi.get(), v.get(), di.get());
    FlintQPoly ai = (*parts)[i];
    if (mi > 1) {
      // Reduce A/D_i^(j+1) to B/D_i^j plus A_new/D_i^j for j = m_i − 1 down to 1, with
      // −j·B·D_i' ≡ A (mod D_i); D_i' is invertible modulo the squarefree D_i, and the inverse of
      // j·D_i' is that of D_i' divided by j.
      fmpq_poly_derivative(di_p.get(), di.get());
      fmpq_poly_rem(s.get(), di_p.get(), di.get());
      FlintQPoly g, cs, ct;
      fmpq_poly_xgcd(g.get(), cs.get(), ct.get(), s.get(), di.get());
      if (fmpq_poly_degree(g.get()) != 0) return std::nullopt;
      fmpq_poly_rem(inv1.get(), cs.get(), di.get());
      const ExprId dexpr = ratint_flint_to_expr(pool, di, x);
      std::vector<std::pair<FlintQPoly, std::uint64_t>> steps;
      for (std::uint64_t j = mi - 1; j >= 1; --j) {
        fmpq_poly_scalar_div_ui(inv_j.get(), inv1.get(), static_cast<ulong>(j));
        fmpq_poly_neg(t1.get(), ai.get());
        fmpq_poly_mul(t1.get(), t1.get(), inv_j.get());
        fmpq_poly_rem(b.get(), t1.get(), di.get());
        // a := (a − (B'·D_i − j·B·D_i')) / D_i, an exact division.
        fmpq_poly_derivative(bp.get(), b.get());
        fmpq_poly_mul(t1.get(), bp.get(), di.get());
        fmpq_poly_mul(t2.get(), b.get(), di_p.get());
        fmpq_poly_scalar_mul_ui(t2.get(), t2.get(), static_cast<ulong>(j));
        fmpq_poly_sub(t1.get(), t1.get(), t2.get());
        fmpq_poly_sub(t1.get(), ai.get(), t1.get());
        fmpq_poly_div(ai.get(), t1.get(), di.get());
        steps.emplace_back(b, j);
      }
      for (const auto& [bj, j] : steps) {
        const ExprId pw = pool.intern(NodeKind::Pow, std::array<ExprId, 2>{dexpr, expr_from_i64(pool, -static_cast<std::int64_t>(j))});
        out.terms.push_back(mul(pool, {ratint_flint_to_expr(pool, bj, x), pw}));
      }
    }
    fmpq_poly_mul(t1.get(), ai.get(), wi.get());
    fmpq_poly_add(acc.get(), acc.get(), t1.get());
  }
  out.numerator = acc.to_rat_uni_poly();
  out.denominator = v.to_rat_uni_poly();
  return out;
}

// --- Driver ----------------------------------------------------------------------------------

namespace {

// Whether f holds a negative integer power of a base in which x occurs.
bool ratint_has_denominator_in(const ExprPool& pool, ExprId f, ExprId x) {
  // Sums, products and the bases of powers are entered, where x occurs.
  bool found = false;
  preorder_walk(
      pool, f,
      [&](ExprId n) {
        if (!occurs_in(pool, n, x) || pool.kind(n) == NodeKind::Func) return WalkStep::Skip;
        if (pool.kind(n) != NodeKind::Pow) return WalkStep::Enter;
        const ExprId ex = pool.pow_exp(n);
        found = pool.kind(ex) == NodeKind::Integer && pool.integer(ex).sign() < 0;
        return found ? WalkStep::Stop : WalkStep::Enter;
      },
      WalkInto::Bases);
  return found;
}

}  // namespace

std::optional<ExprId> rational_integrate(ExprId f, ExprId x, const ExprPool& pool) {
  if (!ratint_checkpoint_ok()) return std::nullopt;
  // Without a negative power of a base in x the integrand is a polynomial, which this route
  // leaves to others; expanding it first ((x − 1/2)^5000·x⁷, one product of FLINT's that no
  // checkpoint reaches) would only find the denominator constant.
  if (!ratint_has_denominator_in(pool, f, x)) return std::nullopt;
  std::optional<RatFn> nd = expr_to_ratfn(pool, f, x);
  if (!nd) return std::nullopt;
  RatUniPoly n = qpoly_trim(std::move(nd->num));
  RatUniPoly d = qpoly_trim(std::move(nd->den));
  if (qpoly_degree(d) < 1) return std::nullopt;  // zero or constant: polynomial integrands go elsewhere
  if (qpoly_degree(d) > kRationalIntegrateMaxDegree) return std::nullopt;
  {
    BigRat c;
    mpq_inv(c.get(), d.coeffs().back().get());
    n = qpoly_scale(n, c);
    d = qpoly_scale(d, c);
  }
  if (!ratint_checkpoint_ok()) return std::nullopt;
  // n = q·d + r, and gcd(n, d) = gcd(r, d) =: g. With d and g monic, n/g = q·(d/g) + r/g and
  // deg r/g < deg d/g, so the quotient of the reduced fraction is q and its remainder r/g: the
  // common factor is found and divided out on polynomials of degree below deg d, never on n
  // itself ((2x − 3)^6000/(x + 2)² spent 80 ms in a gcd and two divisions of degree 6 000 that
  // no checkpoint splits, where the division in blocks below polls as it goes).
  std::optional<QPolyDivRem> divided = qpoly_divrem_checked(n, d);
  if (!divided) return std::nullopt;
  QPolyDivRem& qr = *divided;
  if (!ratint_checkpoint_ok()) return std::nullopt;
  if (const RatUniPoly g = qpoly_gcd(qr.rem, d); qpoly_degree(g) >= 1) {
    d = qpoly_quo(d, g);
    qr.rem = qpoly_quo(qr.rem, g);
  }
  if (qpoly_degree(d) < 1) return std::nullopt;

  std::vector<ExprId> terms;
  const RatUniPoly p = qpoly_antiderivative(qr.quo);
  if (!p.empty()) terms.push_back(qpoly_to_expr(pool, p, x));
  if (!qr.rem.empty()) {
    if (!ratint_checkpoint_ok()) return std::nullopt;
    std::optional<HermiteReduction> h = hermite_reduce_rational(qr.rem, d, x, pool);
    if (!h) return std::nullopt;
    terms.insert(terms.end(), h->terms.begin(), h->terms.end());
    RatUniPoly a = qpoly_trim(std::move(h->numerator));
    if (!a.empty()) {
      std::optional<RatUniPoly> g2 = qpoly_gcd_guarded(a, h->denominator);
      if (!g2) return std::nullopt;
      a = qpoly_quo(a, *g2);
      const RatUniPoly e = qpoly_monic(qpoly_quo(h->denominator, *g2));
      if (qpoly_degree(e) > 0) {
        const RatUniPoly ep = qpoly_derivative(e);
        if (!ratint_checkpoint_ok()) return std::nullopt;
        std::optional<std::vector<ExprId>> logs = log_part_rational_residues(a, e, ep, x, pool);
        if (!logs) {
          if (!ratint_checkpoint_ok()) return std::nullopt;
          logs = rational_log_part(a, e, x, pool);
          if (!logs) return std::nullopt;
        }
        terms.insert(terms.end(), logs->begin(), logs->end());
      }
    }
  }
  if (terms.empty()) return expr_from_i64(pool, 0);
  if (terms.size() == 1) return terms[0];
  return add(pool, std::move(terms));
}

void install_risch_hooks() noexcept {
  set_rational_integrate_strategy(&rational_integrate);
  set_risch_tower_strategy(&risch_tower_applicable, &risch_tower_dispatch);
  set_root_sum_real_form_hook(&root_sums_in_real_form);
}

}  // namespace talvoro
