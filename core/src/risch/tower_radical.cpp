// Radicals over a one-monomial tower: the strategy for an integrand with one radical R^(1/n),
// R in Q(x)(t), the strategy for an exponential times such a radical, and the residue criterion
// that proves such an integrand non-elementary.
#include <cmath>

#include <fmt/format.h>
#include <mpfr.h>

#include "ball/eval.hpp"
#include "diff/diff.hpp"
#include "integrate/build.hpp"
#include "integrate/engine.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "poly/resultant.hpp"
#include "risch/alg_field.hpp"
#include "risch/tower_ansatz.hpp"
#include "risch/tower_convert.hpp"
#include "risch/tower_elements.hpp"
#include "risch/tower_integrate.hpp"
#include "risch/tower_shape.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

namespace {

ExprId trad_simp(const ExprPool& pool, ExprId e) { return simplify(e, pool).value; }

// An empty list is the number 0 and a single entry is returned as it is, so add only sees two or
// more terms.
ExprId trad_sum(const ExprPool& pool, const IdList& xs) {
  if (xs.empty()) return expr_from_i64(pool, 0);
  if (xs.size() == 1) return xs[0];
  return add(pool, xs);
}

// The kind decides how d is read: exp(x^2) carries 2x and means t' = 2x·t, while log(x^2 + 1)
// carries 2x/(x^2 + 1), which is t' itself.
struct TradMonomial {
  MonomialKind kind;
  ExprId t;
  RatFn d;
};

// The monomial of the radicand R as a node of its own with its derivation datum: exp(η) with
// η', log(η) with η'/η, η a polynomial over Q.
std::optional<TradMonomial> trad_monomial(const ExprPool& pool, const TowerMonomial& m, ExprId x) {
  // An argument that is not a polynomial in x, such as a nested exponential, gives none, and both
  // strategies then decline.
  auto eta = expr_to_qpoly(pool, m.arg, x);
  if (!eta) return std::nullopt;
  const ExprId t = integ::fn1(pool, m.kind == TowerMonomial::Kind::Exp ? "exp" : "log", m.arg);
  if (m.kind == TowerMonomial::Kind::Exp) return TradMonomial{MonomialKind::Exp, t, ratfn_from_qpoly(qpoly_derivative(*eta))};
  auto d = log_derivative_ratfn(*eta);
  if (!d) return std::nullopt;
  return TradMonomial{MonomialKind::Log, t, std::move(*d)};
}

// A none of a tower solver may come from a stop: then the budget decline, not a plain decline.
StrategyOutcome trad_declined_unless_stopped() {
  if (auto b = integration_budget_check(); !b) return StrategyOutcome::fail(integration_budget_decline(b.error()));
  return StrategyOutcome::declined();
}

// False means "not proved" and not "zero": a failed evaluation and a ball that contains 0 both end
// there.
bool trad_ball_nonzero(const ExprPool& pool, ExprId w, ExprId x, double pt) {
  BallEnv env = ball_env_new(128);
  ball_env_bind(env, x, ball_from_f64(128, pt));
  auto b = eval_ball(env, w, pool);
  if (!b) return false;
  const double m = mpfr_get_d(b->mid.get(), MPFR_RNDN), rho = mpfr_get_d(b->rad.get(), MPFR_RNDN);
  // The ball excludes 0 when its midpoint is farther from 0 than its radius: 0.5 with radius 0.1
  // proves it, 0.05 with radius 0.1 does not.
  return std::isfinite(m) && std::isfinite(rho) && std::fabs(m) > rho;
}

// The single radical R^(1/n) of f over the tower and the single monomial of R, as both radical
// strategies start.
struct TradRadical {
  std::int64_t n;
  ExprId r;
  TowerMonomial m;
};

// None unless f has exactly one distinct radical and its radicand exactly one monomial, since
// everything after this works in a tower of a single t.
std::optional<TradRadical> trad_radical(const ExprPool& pool, ExprId f, ExprId x) {
  auto rad = unique_tower_radical(pool, f, x);
  if (!rad) return std::nullopt;
  const std::vector<TowerMonomial> ms = tower_monomials_of(pool, rad->radicand, x);
  if (ms.size() != 1) return std::nullopt;
  return TradRadical{rad->index, rad->radicand, ms[0]};
}

}  // namespace

// Writes f as the sum of a_j·y^j with y^n = R and integrates each power on its own. That is
// possible because the derivation keeps powers apart: D(b·y^j) = (b' + (j/n)·(R'/R)·b)·y^j. Power
// 0 goes back to the general integrator, the others become Risch differential equations for b.
StrategyOutcome radical_over_transcendental(const ExprPool& pool, ExprId f, ExprId x) {
  auto rad = trad_radical(pool, f, x);
  if (!rad) return StrategyOutcome::declined();
  const std::int64_t n = rad->n;
  const ExprId r = rad->r;
  auto mon = trad_monomial(pool, rad->m, x);
  if (!mon) return StrategyOutcome::declined();
  auto rt = expr_to_texpr(pool, r, x, mon->t);
  if (!rt) return StrategyOutcome::declined();
  const RadicalExt ext = radical_ext_new(mon->d, *rt, static_cast<std::uint64_t>(n));
  auto a = expr_to_radical_ext(pool, f, n, r, ext, x, mon->t);
  if (!a) return StrategyOutcome::declined();
  // Asked before any solving, since a proof makes the search pointless. A false answer proves
  // nothing and the solving goes ahead.
  if (residue_criterion_fails(pool, *a, *rt, mon->t, n, x))
    return StrategyOutcome::fail(IntegrationError::non_elementary(
        "radical-over-transcendental integrand fails the residue criterion (Bronstein eq 16): R ∤ κ(R) in K[z], so no "
        "elementary antiderivative exists"));
  auto inv = texpr_inv(*rt);
  if (!inv) return StrategyOutcome::declined();
  // v = R'/R, the factor that all the equations below share.
  const TExpr v = texpr_mul(texpr_derivative(mon->kind, mon->d, *rt), *inv);
  IdList terms;
  for (std::size_t j = 0; j < a->size(); ++j) {
    const TExpr& aj = (*a)[j];
    if (texpr_is_zero(aj)) continue;
    if (j == 0) {
      auto r0 = core_integrate(pool, texpr_to_expr(pool, aj, x, mon->t), x);
      // Only a budget stop is passed on. Another failure of the radical-free part is a decline, as
      // it settles nothing about f as a whole.
      if (!r0) {
        if (r0.error().is_budget_exhaustion()) return StrategyOutcome::fail(std::move(r0.error()));
        return StrategyOutcome::declined();
      }
      terms.push_back(r0->value);
      continue;
    }
    // The ratio helper takes the denominator first, so this is (j/n)·v: for n = 3 and j = 2 the
    // equation is b' + (2/3)·v·b = a_2.
    const TExpr cj = texpr_mul(texpr_int_ratio(static_cast<std::uint64_t>(n), j), v);
    auto b = mon->kind == MonomialKind::Exp ? tower_rde_ansatz_exp(mon->d, cj, aj, false, 0)
                                            : tower_rde_ansatz_log(mon->d, cj, aj, false, 0);
    if (!b) return trad_declined_unless_stopped();
    if (texpr_is_zero(*b)) continue;
    // Turns y^j back into the power R^(j/n) of the original radicand.
    terms.push_back(mul(pool, {texpr_to_expr(pool, *b, x, mon->t),
                               pow(pool, r, rational_to_expr(pool, BigRat::from_i64(static_cast<std::int64_t>(j), n)))}));
  }
  const ExprId big_f = trad_simp(pool, trad_sum(pool, terms));
  // The assembled result is compared with f numerically before it is answered, so a mismatch
  // becomes a decline and not a wrong antiderivative.
  if (!derivative_matches_at_samples(pool, big_f, f, x)) return StrategyOutcome::declined();
  return StrategyOutcome::solve(Antiderivative{big_f, DerivationLog{RewriteStep{{}, "risch_radical_over_transcendental", f, big_f}}});
}

// Divides f by its exponential e = exp(η) and looks for an antiderivative e·Y with Y in the
// radical extension. Since D(e·Y) = e·(Y' + η'·Y), Y must solve Y' + η'·Y = f/e, which radext_rde
// does for all powers of y at once.
StrategyOutcome exp_times_radical(const ExprPool& pool, ExprId f, ExprId x) {
  auto rad = trad_radical(pool, f, x);
  if (!rad) return StrategyOutcome::declined();
  const std::int64_t n = rad->n;
  const ExprId r = rad->r;
  const std::vector<TowerMonomial> ms{rad->m};
  const std::vector<TowerMonomial> all = tower_monomials_of(pool, f, x);
  if (all.empty()) return StrategyOutcome::declined();
  std::optional<ExprId> eta_e;
  for (const TowerMonomial& m : all) {
    // Skips the radicand's own monomial, which is already t. Among the other exponentials exactly
    // one may have a polynomial argument; a second one makes the choice of e ambiguous and
    // declines.
    if (m.kind != TowerMonomial::Kind::Exp || m.node == ms[0].node) continue;
    if (!expr_to_qpoly(pool, m.arg, x)) continue;
    if (eta_e) return StrategyOutcome::declined();
    eta_e = m.arg;
  }
  if (!eta_e) return StrategyOutcome::declined();
  const ExprId e = integ::fn1(pool, "exp", *eta_e);
  // The dereference holds because the loop above only accepted an argument that converts to a
  // polynomial.
  const RatFn d_e = ratfn_from_qpoly(qpoly_derivative(*expr_to_qpoly(pool, *eta_e, x)));
  auto mon = trad_monomial(pool, ms[0], x);
  if (!mon) return StrategyOutcome::declined();
  const ExprId einv = pow(pool, e, expr_from_i64(pool, -1));
  ExprId g;
  // A sum is divided term by term and each quotient simplified alone, so that e can cancel in each
  // term: e·a + e·b becomes a + b.
  if (pool.kind(f) == NodeKind::Add) {
    IdList parts;
    for (ExprId term : pool.args(f)) parts.push_back(trad_simp(pool, mul(pool, {term, einv})));
    g = add(pool, parts);
  } else {
    g = mul(pool, {f, einv});
  }
  g = trad_simp(pool, g);
  // If e is still present, f was not e times a factor free of e, and the equation for Y would not
  // describe it.
  if (contains_subexpr(pool, g, e)) return StrategyOutcome::declined();
  auto rt = expr_to_texpr(pool, r, x, mon->t);
  if (!rt) return StrategyOutcome::declined();
  const RadicalExt ext = radical_ext_new(mon->d, *rt, static_cast<std::uint64_t>(n));
  auto gg = expr_to_radical_ext(pool, g, n, r, ext, x, mon->t);
  if (!gg) return StrategyOutcome::declined();
  // The coefficient η' is free of y, so it is passed as an element with the power 0 alone.
  auto y = radext_rde(mon->kind, ext, TExprPoly{texpr_from_ratfn(d_e)}, *gg);
  if (!y) return trad_declined_unless_stopped();
  IdList terms;
  for (std::size_t i = 0; i < y->size(); ++i) {
    if (texpr_is_zero((*y)[i])) continue;
    const ExprId yi = texpr_to_expr(pool, (*y)[i], x, mon->t);
    if (i == 0) terms.push_back(yi);
    else terms.push_back(mul(pool, {yi, pow(pool, r, rational_to_expr(pool, BigRat::from_i64(static_cast<std::int64_t>(i), n)))}));
  }
  // Y = 0 would give the antiderivative 0, so it is treated as nothing found.
  if (terms.empty()) return StrategyOutcome::declined();
  const ExprId big_f = trad_simp(pool, mul(pool, {e, trad_sum(pool, terms)}));
  if (!derivative_matches_at_samples(pool, big_f, f, x)) return StrategyOutcome::declined();
  return StrategyOutcome::solve(Antiderivative{big_f, DerivationLog{RewriteStep{{}, "risch_exp_times_radical_over_tower", f, big_f}}});
}

// --- The residue criterion -------------------------------------------------------------------------

NumerDenom numer_denom_split(const ExprPool& pool, ExprId e) {
  // Builds the pair bottom-up without cancelling common factors. Whatever is not a power, product
  // or sum stays whole over 1, and so does a rational number: 1/2 splits into 1/2 and 1.
  const ExprId one = expr_from_i64(pool, 1);
  switch (pool.kind(e)) {
    case NodeKind::Pow: {
      const ExprId k = pool.pow_exp(e);
      // A power with a non-integer exponent is kept as one opaque numerator.
      if (pool.kind(k) != NodeKind::Integer) return {e, one};
      const NumerDenom b = numer_denom_split(pool, pool.pow_base(e));
      if (pool.integer(k).sign() >= 0) return {pow(pool, b.num, k), pow(pool, b.den, k)};
      // A negative exponent swaps the two parts and is negated on a copy: (a/b)^(-2) becomes b^2
      // over a^2.
      BigInt mk = pool.integer(k).to_bigint();
      mpz_neg(mk.get(), mk.get());
      const ExprId ak = integer_to_expr(pool, mk);
      return {pow(pool, b.den, ak), pow(pool, b.num, ak)};
    }
    case NodeKind::Mul: {
      IdList ns, ds;
      for (ExprId c : pool.args(e)) {
        const NumerDenom s = numer_denom_split(pool, c);
        ns.push_back(s.num);
        ds.push_back(s.den);
      }
      return {mul(pool, ns), mul(pool, ds)};
    }
    case NodeKind::Add: {
      std::vector<NumerDenom> parts;
      for (ExprId c : pool.args(e)) parts.push_back(numer_denom_split(pool, c));
      IdList terms, dens;
      for (std::size_t i = 0; i < parts.size(); ++i) {
        IdList fs{parts[i].num};
        // Each numerator is multiplied by the denominators of all other terms: a/b + c/d becomes
        // a·d + c·b over b·d.
        for (std::size_t k = 0; k < parts.size(); ++k)
          if (k != i) fs.push_back(parts[k].den);
        terms.push_back(mul(pool, fs));
        dens.push_back(parts[i].den);
      }
      return {add(pool, terms), mul(pool, dens)};
    }
    default: return {e, one};
  }
}

// Coefficient k is the k-th derivative at z = 0 divided by k!. For 3z^2 + 2z + 1 and n = 2 that
// gives 1, 2 and 6/2 = 3. A failed step or a budget stop returns the coefficients found so far, so
// the list can be shorter than n + 1.
std::vector<ExprId> taylor_coeffs_at_zero(const ExprPool& pool, ExprId p, ExprId z, std::int64_t n) {
  std::vector<ExprId> out;
  SubsMap at0;
  at0.emplace(z, expr_from_i64(pool, 0));
  auto c0 = subs(pool, p, at0);
  if (!c0) return out;
  out.push_back(trad_simp(pool, trad_simp(pool, *c0)));
  auto d = diff(p, z, pool);
  if (!d) return out;
  // pk holds the k-th derivative at the start of pass k, so the first one is taken before the loop
  // and the next one at the end of each pass.
  ExprId pk = trad_simp(pool, d->value);
  BigInt fact(1);
  for (std::int64_t k = 1; k <= n; ++k) {
    if (auto b = integration_budget_check(); !b) return out;
    mpz_mul_si(fact.get(), fact.get(), static_cast<long>(k));
    auto v = subs(pool, pk, at0);
    if (!v) return out;
    out.push_back(trad_simp(pool, mul(pool, {trad_simp(pool, *v), pow(pool, integer_to_expr(pool, fact), expr_from_i64(pool, -1))})));
    auto dk = diff(pk, z, pool);
    if (!dk) return out;
    pk = trad_simp(pool, dk->value);
  }
  return out;
}

// Puts the integrand over a common denominator l, eliminates y and then t by two resultants, and
// tests whether the coefficients of the resulting polynomial in z have constant ratios. True is a
// proof; false covers every other end, including failed steps and stops.
bool residue_criterion_fails(const ExprPool& pool, std::span<const TExpr> a, const TExpr& radicand, ExprId t,
                             std::int64_t n, ExprId x) {
  const bool is_exp = integ::is_fn1(pool, t, "exp");
  auto td = diff(t, x, pool);
  if (!td) return false;
  const ExprId tprime = trad_simp(pool, td->value);
  RatFnPoly l{ratfn_from_i64(1)};
  for (const TExpr& aj : a) {
    if (texpr_is_zero(aj)) continue;
    l = fpoly_lcm_ratfn(l, aj.den);
  }
  l = ratfnpoly_trim(std::move(l));
  // Without t in the denominator there is no pole in t and so no residue to examine.
  if (ratfnpoly_degree(l) <= 0) return false;
  // Differentiates l in t by its coefficients, shifted down by one: t^2 + x gives 2t.
  RatFnPoly lt;
  for (std::size_t i = 1; i < l.size(); ++i) lt.push_back(ratfn_mul(ratfn_from_i64(static_cast<std::int64_t>(i)), l[i]));
  // A common factor of l and its t-derivative is a repeated factor, and the criterion is applied
  // to a squarefree l only.
  if (ratfnpoly_degree(fpoly_gcd_ratfn(l, lt)) > 0) return false;
  // For an exponential, t divides its own derivative, so a pole at t = 0 is not an ordinary one. A
  // zero constant coefficient means that t divides l.
  if (is_exp && ratfn_is_zero(l[0])) return false;
  const ExprId big_t = pool.intern_symbol("$p1_t$", Domain::Complex, true);
  const ExprId big_y = pool.intern_symbol("$p1_y$", Domain::Complex, true);
  const ExprId big_z = pool.intern_symbol("$p1_z$", Domain::Complex, true);
  SubsMap tmap;
  // t becomes a plain symbol, so that differentiating in x no longer reaches inside it and the two
  // partial derivatives of l can be taken separately.
  tmap.emplace(t, big_t);
  auto to_t = [&](ExprId e) -> std::optional<ExprId> {
    auto r = subs(pool, e, tmap);
    if (!r) return std::nullopt;
    return *r;
  };
  auto lte = to_t(tower_poly_to_expr(pool, l, x, t));
  auto re = to_t(texpr_to_expr(pool, radicand, x, t));
  auto tpe = to_t(tprime);
  if (!lte || !re || !tpe) return false;
  IdList terms;
  for (std::size_t j = 0; j < a.size(); ++j) {
    if (texpr_is_zero(a[j])) continue;
    // Rewrites a_j over l: for a_j = 1/(t + 1) and l = t^2 - 1 the numerator is multiplied by t -
    // 1. A remainder of degree 0 or more is non-zero and ends the test.
    const RatFnPolyDivRem qr = fpoly_divrem_ratfn(l, a[j].den);
    if (ratfnpoly_degree(qr.rem) >= 0) return false;
    auto aj = to_t(tower_poly_to_expr(pool, fpoly_mul_ratfn(a[j].num, qr.quo), x, t));
    if (!aj) return false;
    terms.push_back(j == 0 ? *aj : mul(pool, {*aj, pow(pool, big_y, expr_from_i64(pool, static_cast<std::int64_t>(j)))}));
  }
  if (terms.empty()) return false;
  const ExprId big_a = trad_sum(pool, terms);
  auto kl = diff(*lte, x, pool);
  auto pl = diff(*lte, big_t, pool);
  if (!kl || !pl) return false;
  // The full derivative of l by the chain rule: for l = t^2 + x and t = exp(x) it is 1 + 2t·t.
  const ExprId dl = add(pool, {kl->value, mul(pool, {pl->value, *tpe})});
  const ExprId m1 = expr_from_i64(pool, -1);
  const ExprId q1 = add(pool, {big_a, mul(pool, {m1, big_z, dl})});
  const ExprId q2 = add(pool, {pow(pool, big_y, expr_from_i64(pool, n)), mul(pool, {m1, *re})});
  // The first resultant removes y through y^n = R, the second restricts t to the roots of l. What
  // is left vanishes at those z for which the numerator equals z·D(l) there, that is, at the
  // residues. Only numerators enter, since a resultant needs polynomials.
  auto r1 = resultant(pool, numer_denom_split(pool, q1).num, numer_denom_split(pool, q2).num, big_y);
  if (!r1) return false;
  auto r2 = resultant(pool, r1->value, numer_denom_split(pool, *lte).num, big_t);
  if (!r2) return false;
  const ExprId p = trad_simp(pool, r2->value);
  const std::vector<ExprId> c = taylor_coeffs_at_zero(pool, p, big_z, n);
  for (std::size_t i = 0; i < c.size(); ++i) {
    auto di = diff(c[i], x, pool);
    if (!di) return false;
    for (std::size_t j = i + 1; j < c.size(); ++j) {
      if (auto b = integration_budget_check(); !b) return false;
      auto dj = diff(c[j], x, pool);
      if (!dj) return false;
      // This is the numerator of the derivative of c_i/c_j, so it is zero exactly when that ratio
      // is constant: 2x and x give 2·x - 2x·1 = 0, while x and 1 give 1.
      const ExprId w = trad_simp(pool, add(pool, {mul(pool, {di->value, c[j]}), mul(pool, {m1, c[i], dj->value})}));
      if (is_integer_zero(pool, w)) continue;
      // A non-zero value is proved only by a 128-bit ball that excludes 0.
      for (double pt : {0.37, 0.91, 1.73, 2.59, 3.42})
        if (trad_ball_nonzero(pool, w, x, pt)) return true;
    }
  }
  return false;
}

}  // namespace talvoro
