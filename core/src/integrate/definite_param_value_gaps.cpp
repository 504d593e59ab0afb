// The values of the one parameter at which the value of an integral is not defined although the
// integrand is: the real roots of the polynomials in the parameter that the value divides by or
// takes the logarithm of (1/(ax − 1) over [a − 1, a + 1] at a = 0), and those at which an
// antiderivative has no value for any x (e^((a − 1)x)/(a − 1) at a = 1).
#include <algorithm>
#include <cmath>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include <gmp.h>

#include "flint/flint_poly.hpp"
#include "integrate/build.hpp"
#include "integrate/definite.hpp"
#include "integrate/definite_param_types.hpp"
#include "integrate/verify.hpp"
#include "kernel/helpers.hpp"
#include "kernel/walk.hpp"
#include "numeric/real_exact_eval.hpp"
#include "poly/cancel_expr.hpp"
#include "poly/real_roots.hpp"
#include "poly/unipoly.hpp"
#include "simplify/engine.hpp"

namespace talvoro::integ {

namespace {

// The polynomials in p (numerators and denominators once cancelled) that v divides by, or, with
// no x given, also takes the logarithm of: where they vanish v may have no value. With x given,
// only divisors free of x, which leave v without a value for every x.
std::vector<FlintPoly> parpole_value_divisors(const ExprPool& pool, ExprId v, ExprId p, ExprId x) {
  std::vector<FlintPoly> candidates;
  const auto add_candidate = [&](ExprId e) {
    if (!occurs_in(pool, e, p) || (x && occurs_in(pool, e, x)) || candidates.size() >= 32) return;
    auto nd = cancel_num_den(pool, e, IdList{p});
    if (!nd) return;
    for (ExprId part : {nd->first, nd->second})
      if (auto up = unipoly::from_symbolic_cleared(pool, part, p); up && up->poly.degree() >= 1 && up->poly.degree() <= 16)
        candidates.push_back(up->poly);
  };
  IdList nodes = postorder_list(pool, v);
  for (ExprId n : nodes) {
    if (pool.kind(n) == NodeKind::Pow) {
      const ExprId e = pool.pow_exp(n);
      if (auto q = expr_as_rational(pool, e); q && q->sign() < 0) add_candidate(pool.pow_base(n));
    } else if (!x && pool.kind(n) == NodeKind::Func && pool.arity(n) == 1 && pool.func_name(n) == "log") {
      ExprId u = pool.args(n)[0];
      if (pool.kind(u) == NodeKind::Func && pool.arity(u) == 1 && pool.func_name(u) == "abs") u = pool.args(u)[0];
      add_candidate(u);
    }
  }
  return candidates;
}

}  // namespace

std::vector<double> parameter_singular_values(const ExprPool& pool, ExprId F, ExprId x, ExprId p) {
  std::vector<double> out;
  for (const FlintPoly& c : parpole_value_divisors(pool, F, p, x)) {
    FlintPoly sq = c;
    if (FlintPoly g = FlintPoly::gcd(sq, sq.derivative()); g.degree() >= 1) sq = FlintPoly::divide(sq, g);
    auto roots = isolate_real_roots(sq);
    if (!roots) continue;
    for (RationalInterval iv : *roots) {
      for (int i = 0; i < 60 && !(iv.lo == iv.hi); ++i) parpole_halve(sq, iv);
      out.push_back(parpole_f64((iv.lo + iv.hi) * BigRat::from_i64(1, 2)));
    }
  }
  return out;
}

// The conditions that leave out the values of the one parameter p at which the value v of an
// integral is not defined although `conditions` hold. An integrand whose leading coefficient in x
// vanishes at some value of p changes form there: the integral of 1/(ax − 1) over [a − 1, a + 1]
// is (log|a(a + 1) − 1| − log|a(a − 1) − 1|)/a, which is 0/0 at a = 0, where the integrand is −1
// and the integral −2. Such values are the real roots of the polynomials in p that v divides by
// or takes the logarithm of. At a rational root r where the conditions hold, v is substituted and
// simplified; where it has no finite real value there, p − r ≠ 0 is a condition. An irrational
// root is not substituted: its irreducible factor q gives q(p) ≠ 0 where the conditions hold at
// its f64 value clearly.
std::expected<std::vector<SideCondition>, IntegrationError> parameter_value_gaps(
    const ExprPool& pool, ExprId v, const std::vector<SideCondition>& conditions) {
  std::vector<SideCondition> out;
  IdList params;
  collect_free_parameters(pool, v, pos_infinity(pool), params);
  std::erase(params, pos_infinity(pool));
  if (params.size() != 1 || pool.kind(params[0]) != NodeKind::Symbol) return out;
  const ExprId p = params[0];
  const ParpoleDomain dom = parpole_domain(pool, p);
  // The polynomials in p whose zeros may leave v without a value.
  const std::vector<FlintPoly> candidates = parpole_value_divisors(pool, v, p, 0);
  if (candidates.empty()) return out;
  std::vector<FlintPoly> factors;
  for (const FlintPoly& c : candidates) {
    if (auto ck = integration_budget_check(); !ck) return std::unexpected(integration_budget_decline(ck.error()));
    auto fac = c.factor();
    if (!fac) {
      if (auto ck = integration_budget_check(); !ck) return std::unexpected(integration_budget_decline(ck.error()));
      continue;
    }
    for (auto& [f, mult] : fac->factors)
      if (f.degree() >= 1 && std::none_of(factors.begin(), factors.end(), [&](const FlintPoly& g) { return g == f; }))
        factors.push_back(std::move(f));
  }
  // Whether every condition holds at p = r exactly (at its f64 value where it does not fold to a
  // rational); unknown when one sits within rounding of its boundary.
  const auto holds_at = [&](const ExprId value, std::optional<double> approx) -> std::optional<bool> {
    for (const SideCondition& c : conditions) {
      if (c.kind != FactKind::Positive && c.kind != FactKind::NonZero) continue;
      std::optional<double> f;
      if (!approx) {
        auto s = subs(pool, c.expr, SubsMap{{p, value}});
        if (!s) return std::nullopt;
        const ExprId sv = simplify(*s, pool).value;
        if (auto q = expr_as_rational(pool, sv)) {
          if (c.kind == FactKind::Positive ? q->sign() <= 0 : q->sign() == 0) return false;
          continue;
        }
        auto e = eval_real_f64(sv, {}, pool);
        if (!e) return std::nullopt;
        f = *e;
      } else {
        auto e = eval_real_f64(c.expr, F64Bindings{{p, *approx}}, pool);
        if (!e) return std::nullopt;
        f = *e;
      }
      if (!std::isfinite(*f) || std::fabs(*f) <= 1e-9) return std::nullopt;
      if (c.kind == FactKind::Positive && *f < 0) return false;
    }
    return true;
  };
  // Whether e takes the logarithm of, or divides by, a part that is exactly 0.
  const auto v_zero_part = [&](ExprId e) -> std::expected<bool, IntegrationError> {
    IdList nodes = postorder_list(pool, e);
    for (ExprId n : nodes) {
      std::optional<ExprId> u;
      if (pool.kind(n) == NodeKind::Pow) {
        if (auto q = expr_as_rational(pool, pool.pow_exp(n)); q && q->sign() < 0) u = pool.pow_base(n);
      } else if (pool.kind(n) == NodeKind::Func && pool.arity(n) == 1 && pool.func_name(n) == "log") {
        u = pool.args(n)[0];
      }
      if (!u) continue;
      if (auto ck = integration_budget_check(); !ck) return std::unexpected(integration_budget_decline(ck.error()));
      if (pool.kind(*u) == NodeKind::Func && pool.arity(*u) == 1 && pool.func_name(*u) == "abs") u = pool.args(*u)[0];
      const ExprId su = simplify(*u, pool).value;
      if (auto q = expr_as_rational(pool, su); q && q->sign() == 0) return true;
    }
    return false;
  };
  for (const FlintPoly& f : factors) {
    if (auto ck = integration_budget_check(); !ck) return std::unexpected(integration_budget_decline(ck.error()));
    bool gap = false;
    if (f.degree() == 1) {
      BigRat r;
      fmpz_get_mpz(mpq_numref(r.get()), f.coefficient_fmpz(0).get());
      fmpz_get_mpz(mpq_denref(r.get()), f.coefficient_fmpz(1).get());
      mpq_neg(r.get(), r.get());
      mpq_canonicalize(r.get());
      if (!dom.admits(r)) continue;
      const ExprId at = rational_to_expr(pool, r);
      if (holds_at(at, std::nullopt) != true) continue;
      auto s = subs(pool, v, SubsMap{{p, at}});
      if (!s) return std::unexpected(integration_budget_decline(s.error()));
      // A logarithm of 0 or a division by 0 leaves v without a value at p = r even where the
      // simplified sum collects two such terms into 0: log|a| − log|a − 1 + cos a| at a = 0 is
      // −∞ + ∞, not 0.
      auto zero_part = v_zero_part(*s);
      if (!zero_part) return std::unexpected(std::move(zero_part.error()));
      const ExprId sv = simplify(*s, pool).value;
      if (auto ck = integration_budget_check(); !ck) return std::unexpected(integration_budget_decline(ck.error()));
      const auto value = eval_real_f64(sv, {}, pool);
      gap = *zero_part || contains_infinity_or_pole(pool, sv) || pole_in_value(pool, sv) || nonreal_reason(pool, sv) ||
            !value || !std::isfinite(*value);
    } else {
      if (dom.integer) continue;
      auto roots = isolate_real_roots(f);
      if (!roots) continue;
      for (const RationalInterval& iv : *roots) {
        if ((dom.lo && compare(iv.hi, *dom.lo) <= 0) || (dom.hi && compare(iv.lo, *dom.hi) >= 0)) continue;
        RationalInterval narrow = iv;
        for (int i = 0; i < 60; ++i) parpole_halve(f, narrow);
        if (holds_at(0, parpole_f64((narrow.lo + narrow.hi) * BigRat::from_i64(1, 2))) == true) gap = true;
      }
    }
    if (gap)
      out.push_back(SideCondition{FactKind::NonZero, Domain::Real, simplify(parpole_poly_expr(pool, f, p, 1), pool).value});
  }
  return out;
}

}  // namespace talvoro::integ
