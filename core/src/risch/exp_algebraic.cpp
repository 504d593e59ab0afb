// Two substitution strategies of the tower dispatcher: the exponential of an algebraic
// function (∫ R·exp(β) = v·exp(β) with v in Q(x)(α)), and the rationalising substitution
// u = (a + b·exp(c·x))^(1/n) for a radical of a linear expression in one exponential.
#include <cmath>

#include <fmt/format.h>

#include "diff/diff.hpp"
#include "integrate/build.hpp"
#include "integrate/engine.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "limit/gruntz.hpp"
#include "poly/cancel.hpp"
#include "poly/multipoly.hpp"
#include "risch/alg_rde.hpp"
#include "risch/tower_cases.hpp"
#include "risch/tower_convert.hpp"
#include "risch/tower_integrate.hpp"
#include "risch/tower_shape.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

namespace {

using integ::is_fn1;

ExprId expalg_simp(const ExprPool& pool, ExprId e) { return simplify(e, pool).value; }

// The argument must contain x, hold no tower monomial over x, and yield a radical from
// unique_poly_radical. The index is not looked at here; risch_exp_of_algebraic turns away an index
// of 1 or less.
bool is_algebraic_exponent(const ExprPool& pool, ExprId eta, ExprId x) {
  return occurs_in(pool, eta, x) && tower_monomials_of(pool, eta, x).empty() && unique_poly_radical(pool, eta, x).has_value();
}

// Each exponential node is listed once, so the caller can tell one repeated exponential from two
// different ones. Arguments of functions are not searched: an exponential inside another function
// stays unseen.
void collect_exp_of_algebraic(const ExprPool& pool, ExprId e, ExprId x, IdList& out) {
  switch (pool.kind(e)) {
    case NodeKind::Add:
    case NodeKind::Mul:
    case NodeKind::Pow:
      for (ExprId c : pool.args(e)) collect_exp_of_algebraic(pool, c, x, out);
      return;
    case NodeKind::Func:
      if (is_fn1(pool, e, "exp") && is_algebraic_exponent(pool, pool.args(e)[0], x) &&
          std::find(out.begin(), out.end(), e) == out.end())
        out.push_back(e);
      return;
    default: return;
  }
}

// The derivative of the candidate agrees with the integrand (relative 1e-6) at two or more of
// the points, and at no point where both are finite does it disagree.
bool expalg_numeric_check(const ExprPool& pool, ExprId big_f, ExprId f, ExprId x, std::initializer_list<double> points,
                          bool skip_nonfinite_derivative) {
  auto d = diff(big_f, x, pool);
  if (!d) return false;
  const ExprId s = expalg_simp(pool, d->value);
  // Counts the points that were really compared; a candidate for which fewer than two points could
  // be evaluated is refused.
  int agree = 0;
  for (double pt : points) {
    auto g = eval_f64_at(pool, s, x, pt);
    auto h = eval_f64_at(pool, f, x, pt);
    // A point where either side cannot be evaluated, or where the integrand is not finite, says
    // nothing about the candidate and is passed over.
    if (!g || !h || !std::isfinite(*h)) continue;
    if (!std::isfinite(*g)) {
      // Here the integrand is finite and the derivative is not. The flag decides whether that
      // counts as a disagreement or as a point to pass over.
      if (skip_nonfinite_derivative) continue;
      return false;
    }
    // The added 1 keeps the tolerance at 1e-6 when the integrand is near zero, while for a value
    // of 1000 it grows to about 1e-3.
    if (std::fabs(*g - *h) > (std::fabs(*h) + 1.0) * 1e-6) return false;
    ++agree;
  }
  return agree >= 2;
}

// A sum is divided term by term, so that each product can cancel its own exponential factor;
// multiplying the whole sum by the inverse would leave that to the simplifier.
ExprId expalg_divide_out(const ExprPool& pool, ExprId f, ExprId e) {
  const ExprId einv = pow(pool, e, expr_from_i64(pool, -1));
  if (pool.kind(f) == NodeKind::Add) {
    IdList parts;
    for (ExprId t : pool.args(f)) parts.push_back(expalg_simp(pool, mul(pool, {t, einv})));
    return expalg_simp(pool, add(pool, parts));
  }
  return expalg_simp(pool, mul(pool, {f, einv}));
}

}  // namespace

// Writes f as R·exp(β) and looks for v in Q(x)(α) with D(v) + D(β)·v = R, since then v·exp(β) has
// the derivative f. For f = exp(√x)/(2√x) both D(β) and R are 1/(2√x), so v = 1 and the result is
// exp(√x).
StrategyOutcome risch_exp_of_algebraic(const ExprPool& pool, ExprId f, ExprId x) {
  IdList cands;
  collect_exp_of_algebraic(pool, f, x, cands);
  // The equation is set up for one exponential; none, or two different ones, is left to other
  // strategies.
  if (cands.size() != 1) return StrategyOutcome::declined();
  const ExprId e = cands[0];
  const ExprId eta = pool.args(e)[0];
  auto rad = unique_poly_radical(pool, eta, x);
  if (!rad || rad->index <= 1) return StrategyOutcome::declined();
  const std::int64_t n = rad->index;
  const RatUniPoly p = rad->radicand;
  // The field is Q(x)(α) with α = p^(1/n). β and R are both converted into it, so R may use no
  // radical that the field cannot express.
  const AlgFnField k = algfn_field_new(static_cast<std::uint64_t>(n), p);
  auto eta_k = expr_to_algfn(pool, eta, n, p, k, x);
  if (!eta_k) return StrategyOutcome::declined();
  const RatFnPoly deta = algfn_derivative(k, *eta_k);
  const ExprId r = expalg_divide_out(pool, f, e);
  // If exp(β) survives the division, f is not a factor free of exp(β) times exp(β), and the
  // equation would not describe the integral.
  if (contains_subexpr(pool, r, e)) return StrategyOutcome::declined();
  auto rk = expr_to_algfn(pool, r, n, p, k, x);
  if (!rk) return StrategyOutcome::declined();
  AlgRdeResult sol = alg_rde_solve(k, deta, *rk, radical_irreducibility_unproved(static_cast<std::uint64_t>(n), p));
  // This is a verdict on the integral and not a mismatch of shape, so it is returned as an error
  // that says non-elementary, where the earlier exits merely decline.
  if (sol.kind == AlgRdeResult::Kind::NoSolution)
    return StrategyOutcome::fail(IntegrationError::non_elementary(
        fmt::format("∫ {} dx: the Risch differential equation D(v)+D(β)·v=R over ℚ(x)(α) has no rational solution, so no "
                    "antiderivative of the form v·exp(β) exists",
                    fmt_expr(pool, f))));
  if (sol.kind == AlgRdeResult::Kind::Stopped) {
    // A stopped solver does not say why it stopped. The budget is asked first so that its own
    // error is reported; if it has nothing to report, the stop is passed on as a cancellation.
    if (auto b = integration_budget_check(); !b) return StrategyOutcome::fail(integration_budget_decline(b.error()));
    return StrategyOutcome::fail(integration_budget_decline(BudgetTimeError(BudgetTimeError::Cancelled{})));
  }
  if (sol.kind == AlgRdeResult::Kind::Failed)
    return StrategyOutcome::fail(IntegrationError::not_implemented(
        fmt::format("∫ {} dx: the Risch differential equation D(v)+D(β)·v=R over ℚ(x)(α) could not be decided: {}",
                    fmt_expr(pool, f), rde_error_text(sol.error))));
  const ExprId pe = qpoly_to_expr(pool, p, x);
  IdList terms;
  // The solution lists the coefficients of the powers of α, so entry i is multiplied by p^(i/n):
  // for n = 2 the result is z[0] + z[1]·p^(1/2).
  for (std::size_t i = 0; i < sol.z.size(); ++i) {
    if (ratfn_is_zero(sol.z[i])) continue;
    const ExprId vi = ratfn_to_expr(pool, sol.z[i].num, sol.z[i].den, x);
    if (i == 0) terms.push_back(vi);
    else terms.push_back(mul(pool, {vi, pow(pool, pe, rational_to_expr(pool, BigRat::from_i64(static_cast<std::int64_t>(i), n)))}));
  }
  const ExprId v = terms.empty() ? expr_from_i64(pool, 0) : terms.size() == 1 ? terms[0] : add(pool, terms);
  const ExprId big_f = expalg_simp(pool, mul(pool, {v, e}));
  // The candidate is differentiated and compared with f before it is returned. This check is
  // strict: a derivative that is not finite where f is finite rejects the candidate.
  if (!expalg_numeric_check(pool, big_f, f, x, {0.55, 1.3, 2.1, 3.4}, false)) return StrategyOutcome::declined();
  return StrategyOutcome::solve(Antiderivative{big_f, DerivationLog{RewriteStep{{}, "risch_exp_of_algebraic", f, big_f}}});
}

// --- The radical-over-exponential substitution ------------------------------------------------

namespace {

// Stands for radicand^(1/index). Equality compares the node of the radicand, so the caller's count
// of distinct radicals goes by node and not by mathematical value.
struct VarRadical {
  std::int64_t index;
  ExprId radicand;
  friend bool operator==(const VarRadical&, const VarRadical&) = default;
};

// Lists the radicals whose radicand contains x, with repeats. Function arguments and exponents are
// not searched, so the root in exp(√x) is not reported.
void collect_var_radicals(const ExprPool& pool, ExprId e, ExprId x, std::vector<VarRadical>& out) {
  switch (pool.kind(e)) {
    case NodeKind::Add:
    case NodeKind::Mul:
      for (ExprId c : pool.args(e)) collect_var_radicals(pool, c, x, out);
      return;
    case NodeKind::Pow: {
      const ExprId k = pool.pow_exp(e), b = pool.pow_base(e);
      if (pool.kind(k) == NodeKind::Rational) {
        const BigInt d = pool.rational(k).denominator();
        if (d.fits_i64() && d.to_i64() >= 2 && occurs_in(pool, b, x)) {
          // Only the denominator of the exponent is kept, so b^(3/2) and b^(-1/2) both count as
          // the radical {2, b}. The radicand is not searched further.
          out.push_back({d.to_i64(), b});
          return;
        }
      }
      collect_var_radicals(pool, b, x, out);
      return;
    }
    case NodeKind::Func:
      if (is_fn1(pool, e, "cbrt") && occurs_in(pool, pool.args(e)[0], x)) out.push_back({3, pool.args(e)[0]});
      else if (is_fn1(pool, e, "sqrt") && occurs_in(pool, pool.args(e)[0], x)) out.push_back({2, pool.args(e)[0]});
      return;
    default: return;
  }
}

// Evaluates the radicand with the exponential t replaced by the number k. None means that x also
// occurs outside t or that the value is not rational, and the substitution does not apply in
// either case.
std::optional<BigRat> radicand_value_at(const ExprPool& pool, ExprId t, ExprId b, ExprId x, std::uint32_t k) {
  SubsMap m;
  m.emplace(t, expr_from_i64(pool, k));
  auto v = subs(pool, b, m);
  if (!v) return std::nullopt;
  const ExprId s = expalg_simp(pool, *v);
  if (occurs_in(pool, s, x)) return std::nullopt;
  return expr_as_rational(pool, s);
}

// Records for each radical of b its power of u, where u = b^(1/n). These nodes need entries of
// their own: replacing only the exponential would turn √b into a root of an expression in u
// instead of u.
void map_radicals_to_u(const ExprPool& pool, ExprId e, ExprId b, std::int64_t n, ExprId u, SubsMap& map) {
  switch (pool.kind(e)) {
    case NodeKind::Add:
    case NodeKind::Mul:
      for (ExprId c : pool.args(e)) map_radicals_to_u(pool, c, b, n, u, map);
      return;
    case NodeKind::Pow: {
      const ExprId k = pool.pow_exp(e);
      if (pool.pow_base(e) == b && pool.kind(k) == NodeKind::Rational) {
        const BigInt p = pool.rational(k).numerator(), q = pool.rational(k).denominator();
        std::int64_t m;
        // The exponent p/q becomes p·(n/q), which is an integer only if q divides n. For n = 2,
        // b^(3/2) maps to u^3 and b^(-1/2) to u^(-1).
        if (q.fits_i64() && p.fits_i64() && q.to_i64() > 0 && n % q.to_i64() == 0 &&
            !__builtin_mul_overflow(p.to_i64(), n / q.to_i64(), &m)) {
          map[e] = pow(pool, u, expr_from_i64(pool, m));
          return;
        }
      }
      map_radicals_to_u(pool, pool.pow_base(e), b, n, u, map);
      map_radicals_to_u(pool, k, b, n, u, map);
      return;
    }
    case NodeKind::Func:
      if ((is_fn1(pool, e, "cbrt") && pool.args(e)[0] == b && n == 3) || (is_fn1(pool, e, "sqrt") && pool.args(e)[0] == b && n == 2))
        map[e] = u;
      return;
    default: return;
  }
}

// Sorts the factors of g into numerator and denominator by the sign of their exponents, then
// cancels common polynomial factors in u. None means the cancellation was not possible, and the
// caller goes on with g as it was.
std::optional<ExprId> as_cancelled_fraction(const ExprPool& pool, ExprId g, ExprId u) {
  IdList factors;
  if (pool.kind(g) == NodeKind::Mul) factors.assign(pool.args(g).begin(), pool.args(g).end());
  else factors.push_back(g);
  IdList num, den;
  for (ExprId f : factors) {
    if (pool.kind(f) == NodeKind::Pow) {
      const ExprId k = pool.pow_exp(f);
      auto kv = expr_as_rational(pool, k);
      if (kv && kv->sign() < 0 && (pool.kind(k) == NodeKind::Integer || pool.kind(k) == NodeKind::Rational)) {
        BigRat neg;
        // The sign is flipped as the factor moves below the line: h^(-2) enters the denominator as
        // h^2.
        mpq_neg(neg.get(), kv->get());
        den.push_back(pow(pool, pool.pow_base(f), rational_to_expr(pool, neg)));
        continue;
      }
    }
    num.push_back(f);
  }
  auto build = [&](const IdList& xs) {
    return xs.empty() ? expr_from_i64(pool, 1) : xs.size() == 1 ? xs[0] : mul(pool, xs);
  };
  const ExprId n = expalg_simp(pool, build(num)), d = expalg_simp(pool, build(den));
  auto c = cancel_polynomial_fraction(pool, n, d, IdList{u});
  if (!c) return std::nullopt;
  return expalg_simp(pool, mul(pool, {MultiPoly::to_expr(c->first, pool),
                                      pow(pool, MultiPoly::to_expr(c->second, pool), expr_from_i64(pool, -1))}));
}

}  // namespace

// Substitutes u = (a + bb·exp(c·x))^(1/n) and integrates in u. For f = √(1 + exp(x)) we have n = 2
// and a = bb = c = 1, so exp(x) = u^2 − 1, dx = 2u/(u^2 − 1) du, and the new integrand is
// 2u^2/(u^2 − 1).
StrategyOutcome risch_radical_over_exp_subst(const ExprPool& pool, ExprId f, ExprId x) {
  std::vector<VarRadical> all, kept;
  collect_var_radicals(pool, f, x, all);
  for (const VarRadical& r : all)
    if (std::find(kept.begin(), kept.end(), r) == kept.end()) kept.push_back(r);
  // One u can remove one radical; repeats with the same index and radicand node were merged above.
  if (kept.size() != 1) return StrategyOutcome::declined();
  const std::int64_t n = kept[0].index;
  const ExprId b = kept[0].radicand;
  const std::vector<TowerMonomial> ms = tower_monomials_of(pool, f, x);
  if (ms.size() != 1 || ms[0].kind != TowerMonomial::Kind::Exp) return StrategyOutcome::declined();
  const ExprId t = ms[0].node, eta = ms[0].arg;
  // Reads c from an argument that is x itself or a product of numbers with exactly one factor x.
  // An argument such as x + 1 is declined.
  BigRat c;
  if (eta == x) {
    c = BigRat::from_i64(1);
  } else if (pool.kind(eta) == NodeKind::Mul) {
    c = BigRat::from_i64(1);
    bool seen_x = false;
    for (ExprId fct : pool.args(eta)) {
      if (fct == x) {
        if (seen_x) return StrategyOutcome::declined();
        seen_x = true;
        continue;
      }
      if (pool.kind(fct) != NodeKind::Integer && pool.kind(fct) != NodeKind::Rational) return StrategyOutcome::declined();
      c = c * *expr_as_rational(pool, fct);
    }
    if (!seen_x) return StrategyOutcome::declined();
  } else {
    return StrategyOutcome::declined();
  }
  // c ends up in the denominator of dx/du, so it must not be zero.
  if (c.sign() == 0) return StrategyOutcome::declined();
  // Samples the radicand at t = 0, 1 and 2 to read off a + bb·t. The values must lie on a line: 1
  // + t gives 1, 2, 3 and passes, while 1 + t^2 gives 1, 2, 5 and is declined because a line would
  // give 3.
  auto b0 = radicand_value_at(pool, t, b, x, 0);
  if (!b0) return StrategyOutcome::declined();
  auto b1 = radicand_value_at(pool, t, b, x, 1);
  if (!b1) return StrategyOutcome::declined();
  auto b2 = radicand_value_at(pool, t, b, x, 2);
  if (!b2) return StrategyOutcome::declined();
  if (!(*b2 == *b0 + BigRat::from_i64(2) * (*b1 - *b0))) return StrategyOutcome::declined();
  const BigRat a = *b0, bb = *b1 - *b0;
  // With a zero slope there is no way to solve for t, and the inverse taken below would not exist.
  if (bb.sign() == 0) return StrategyOutcome::declined();
  const ExprId u = pool.intern_symbol("__u_radsubst", Domain::Real, true);
  const ExprId un = pow(pool, u, expr_from_i64(pool, n));
  const ExprId neg_a = mul(pool, {expr_from_i64(pool, -1), rational_to_expr(pool, a)});
  BigRat binv;
  mpq_inv(binv.get(), bb.get());
  // This is u^n = a + bb·t solved for t.
  const ExprId tu = expalg_simp(pool, mul(pool, {add(pool, {un, neg_a}), rational_to_expr(pool, binv)}));
  SubsMap map;
  map.emplace(t, tu);
  map_radicals_to_u(pool, f, b, n, u, map);
  auto xs = subs(pool, f, map);
  // An exponential that is still there after the substitution means the integrand is not fully
  // expressed in u.
  if (!xs || contains_subexpr_rec(pool, *xs, t)) return StrategyOutcome::declined();
  // From x = ln(t)/c and t = (u^n − a)/bb follows dx/du = n·u^(n−1)/(c·(u^n − a)); bb drops out of
  // the logarithmic derivative.
  const ExprId dxdu = mul(pool, {expr_from_i64(pool, n), pow(pool, u, expr_from_i64(pool, n - 1)),
                                 pow(pool, mul(pool, {rational_to_expr(pool, c), add(pool, {un, neg_a})}), expr_from_i64(pool, -1))});
  ExprId g = expalg_simp(pool, mul(pool, {*xs, dxdu}));
  // The new integrand may depend on u alone and must hold no tower monomial in u; otherwise the
  // substitution has not made the problem simpler.
  if (occurs_in(pool, g, x) || !tower_monomials_of(pool, g, u).empty()) return StrategyOutcome::declined();
  if (auto cf = as_cancelled_fraction(pool, g, u)) g = *cf;
  auto r = core_integrate(pool, g, u);
  if (!r) {
    // An exhausted budget has to reach the caller as such. Any other failure concerns the integral
    // in u, so this strategy only declines.
    if (r.error().is_budget_exhaustion()) return StrategyOutcome::fail(std::move(r.error()));
    return StrategyOutcome::declined();
  }
  SubsMap back;
  // u returns as b^(1/n) in the original radicand, which removes the helper symbol from the
  // result.
  back.emplace(u, pow(pool, b, rational_to_expr(pool, BigRat::from_i64(1, n))));
  auto fb = subs(pool, r->value, back);
  if (!fb) return StrategyOutcome::declined();
  const ExprId big_f = expalg_simp(pool, *fb);
  // Unlike in the first strategy, points where the derivative is not finite are passed over, but
  // at least two of the four must still agree.
  if (!expalg_numeric_check(pool, big_f, f, x, {0.35, 0.7, 1.3, 2.1}, true)) return StrategyOutcome::declined();
  return StrategyOutcome::solve(Antiderivative{big_f, DerivationLog{RewriteStep{{}, "risch_radical_over_exp_subst", f, big_f}}});
}

}  // namespace talvoro
