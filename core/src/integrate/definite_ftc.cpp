// Definite integrals by the fundamental theorem: F(b) − F(a) is returned only when it really is
// the integral. Poles inside the interval (exactly and by sampling, also under sampled values of
// parameters), an antiderivative that is undefined or jumps inside, branch problems, endpoint
// values that cannot be established and differences that are infinite or not real all turn the
// call into a decline whose text says why.
#include <cmath>

#include <fmt/format.h>

#include "flint/flint_poly.hpp"
#include "integrate/branch_check.hpp"
#include "integrate/build.hpp"
#include "integrate/definite.hpp"
#include "integrate/engine.hpp"
#include "kernel/display.hpp"
#include "kernel/helpers.hpp"
#include "limit/limit.hpp"
#include "limit/limit_error.hpp"
#include "numeric/real_exact_eval.hpp"
#include "poly/real_roots.hpp"
#include "poly/unipoly.hpp"
#include "simplify/engine.hpp"

namespace talvoro::integ {

namespace {

std::unexpected<IntegrationError> ftc_decline(std::string text) {
  return std::unexpected(IntegrationError::not_implemented(std::move(text)));
}

// The part of the integrand that carries its x-dependence.
ExprId ftc_reduced_integrand(const ExprPool& pool, ExprId f, ExprId x) {
  const ExprId g = simplify(f, pool).value;
  auto dependent_factors = [&](ExprId t) -> ExprId {
    if (pool.kind(t) != NodeKind::Mul) return t;
    IdList keep;
    for (ExprId c : pool.args(t))
      if (occurs_in(pool, c, x)) keep.push_back(c);
    if (keep.empty()) return t;
    return keep.size() == 1 ? keep[0] : mul(pool, keep);
  };
  if (pool.kind(g) == NodeKind::Add) {
    IdList keep;
    for (ExprId t : pool.args(g))
      if (occurs_in(pool, t, x)) keep.push_back(dependent_factors(t));
    if (keep.empty()) return g;
    return keep.size() == 1 ? keep[0] : add(pool, keep);
  }
  if (pool.kind(g) == NodeKind::Mul) {
    IdList keep;
    for (ExprId c : pool.args(g))
      if (occurs_in(pool, c, x)) keep.push_back(c);
    if (keep.empty()) return g;
    return keep.size() == 1 ? keep[0] : mul(pool, keep);
  }
  return g;
}

std::optional<std::string> ftc_exact_pole_check(const ExprPool& pool, ExprId r, ExprId x, double lo, double hi) {
  const ExprId s = simplify(r, pool).value;
  IdList factors;
  if (pool.kind(s) == NodeKind::Mul) factors.assign(pool.args(s).begin(), pool.args(s).end());
  else factors.push_back(s);
  IdList num, den;
  for (ExprId g : factors) {
    if (pool.kind(g) == NodeKind::Pow && pool.kind(pool.pow_exp(g)) == NodeKind::Integer &&
        pool.integer(pool.pow_exp(g)).sign() < 0) {
      const ExprId ne = simplify(neg(pool, pool.pow_exp(g)), pool).value;
      den.push_back(pow_of(pool, pool.pow_base(g), ne));
    } else {
      num.push_back(g);
    }
  }
  const ExprId N = num.empty() ? int_node(pool, 1) : simplify(mul(pool, num), pool).value;
  const ExprId D = den.empty() ? int_node(pool, 1) : simplify(mul(pool, den), pool).value;
  auto dp = unipoly::from_symbolic(pool, D, x);
  if (!dp || dp->degree() <= 0) return std::nullopt;
  FlintPoly dpoly = dp->poly;
  if (auto np = unipoly::from_symbolic(pool, N, x)) {
    FlintPoly g = FlintPoly::gcd(dpoly, np->poly);
    if (g.degree() >= 1) {
      auto qr = FlintPoly::pseudo_divrem(dpoly, g);
      if (qr.remainder.degree() < 0) dpoly = qr.quotient;
    }
  }
  if (dpoly.degree() == 0) return std::nullopt;
  auto roots = isolate_real_roots(dpoly);
  if (!roots) return std::nullopt;
  for (const RationalInterval& iv : *roots) {
    const double rlo = mpq_get_d(iv.lo.get()), rhi = mpq_get_d(iv.hi.get());
    if (rlo >= lo && rhi <= hi) {
      const std::string where = rlo == rhi ? plain_f64(rlo) : fmt::format("in [{}, {}]", plain_f64(rlo), plain_f64(rhi));
      return fmt::format(
          "improper integral: the integrand has a pole at {} = {}, inside the interval of integration [{}, {}]. The "
          "integral does not converge (or converges only as a principal value), so the fundamental-theorem difference "
          "F(b) - F(a) is not its value",
          fmt_expr(pool, x), where, plain_f64(lo), plain_f64(hi));
    }
  }
  return std::nullopt;
}

std::expected<ExprId, IntegrationError> endpoint_value(const ExprPool& pool, ExprId F, ExprId x, ExprId c) {
  if (is_infinite_bound(pool, c)) {
    auto L = limit(F, x, c, LimitDirection::TwoSided, pool);
    if (!L) {
      std::string suffix;
      if (auto b = limit_blocker_snapshot()) suffix = " — " + b->message();
      return ftc_decline(fmt::format("improper integral with an infinite bound: lim_{{{}→{}}} {} : {}{}", fmt_expr(pool, x),
                                     fmt_expr(pool, c), fmt_expr(pool, F), L.error().message(), suffix));
    }
    if (occurs_in(pool, *L, x))
      return ftc_decline(fmt::format(
          "improper integral with an infinite bound: lim_{{{}→{}}} {} could not be established — it reduced to {}, "
          "which still depends on {}. An unevaluated limit must not be substituted into the fundamental-theorem "
          "difference (both ends would cancel to a finite-looking but meaningless value)",
          fmt_expr(pool, x), fmt_expr(pool, c), fmt_expr(pool, F), fmt_expr(pool, *L), fmt_expr(pool, x)));
    if (contains_infinity_or_pole(pool, *L))
      return ftc_decline(fmt::format(
          "improper integral with an infinite bound: lim_{{{}→{}}} {} = {} is not finite (the improper integral may "
          "diverge)",
          fmt_expr(pool, x), fmt_expr(pool, c), fmt_expr(pool, F), fmt_expr(pool, *L)));
    return *L;
  }
  auto v = subs(pool, F, SubsMap{{x, c}});
  if (!v) return std::unexpected(integration_budget_decline(v.error()));
  if (occurs_in(pool, c, x) || !occurs_in(pool, *v, x)) return *v;
  return ftc_decline(fmt::format(
      "the antiderivative {} could not be evaluated at {} = {}: the substituted value {} still depends on {}, so F(b) "
      "- F(a) would cancel to a finite-looking but meaningless number",
      fmt_expr(pool, F), fmt_expr(pool, x), fmt_expr(pool, c), fmt_expr(pool, *v), fmt_expr(pool, x)));
}

// The undefined-span and jump scans, under one assignment of the parameters.
std::optional<std::string> ftc_continuity(const ExprPool& pool, ExprId F, ExprId f, ExprId x, double lo, double hi,
                                          const F64Bindings& b) {
  if (auto t = antiderivative_undefined_scan(pool, F, f, x, lo, hi, b)) return t;
  return antiderivative_jump_scan(pool, F, f, x, lo, hi, b);
}

}  // namespace

bool is_infinite_bound(const ExprPool& pool, ExprId e) {
  const ExprId inf = pos_infinity(pool);
  if (e == inf) return true;
  if (pool.kind(e) != NodeKind::Mul || pool.arity(e) != 2) return false;
  const auto a = pool.args(e);
  return (is_integer_node(pool, a[0], -1) && a[1] == inf) || (is_integer_node(pool, a[1], -1) && a[0] == inf);
}

bool contains_infinity_or_pole(const ExprPool& pool, ExprId e) {
  const ExprId inf = pos_infinity(pool);
  IdSet seen;
  std::vector<ExprId> stack{e};
  while (!stack.empty()) {
    const ExprId n = stack.back();
    stack.pop_back();
    if (!seen.insert(n).second) continue;
    if (n == inf) return true;
    switch (pool.kind(n)) {
      case NodeKind::Pow:
        if (pool.kind(pool.pow_exp(n)) == NodeKind::Integer && pool.integer(pool.pow_exp(n)).sign() < 0 &&
            is_integer_node(pool, pool.pow_base(n), 0))
          return true;
        [[fallthrough]];
      case NodeKind::Add:
      case NodeKind::Mul:
      case NodeKind::Func:
        for (ExprId c : pool.args(n)) stack.push_back(c);
        break;
      case NodeKind::Piecewise: {
        const std::size_t k = pool.piecewise_branch_count(n);
        for (std::size_t i = 0; i < k; ++i) {
          stack.push_back(pool.piecewise_condition(n, i));
          stack.push_back(pool.piecewise_value(n, i));
        }
        stack.push_back(pool.piecewise_default(n));
        break;
      }
      case NodeKind::RootSum:
        stack.push_back(pool.root_sum_poly(n));
        stack.push_back(pool.root_sum_body(n));
        break;
      default: break;
    }
  }
  return false;
}

std::optional<double> bound_value_f64(const ExprPool& pool, ExprId e) {
  const ExprId s = simplify(e, pool).value;
  if (s == pos_infinity(pool)) return std::numeric_limits<double>::infinity();
  if (is_infinite_bound(pool, s)) return -std::numeric_limits<double>::infinity();
  return finite_value_f64(pool, s);
}

std::optional<std::string> nonreal_reason(const ExprPool& pool, ExprId e) {
  auto v = eval_real_f64(e, {}, pool);
  if (v) return std::nullopt;
  const auto& err = v.error().value();
  if (std::holds_alternative<EvalError::ZeroToNegativePower>(err)) return "contains a division by zero (an unresolved pole)";
  if (auto* u = std::get_if<EvalError::Unsupported>(&err); u && u->name == "branch_cut")
    return "leaves the real branch of a logarithm or root";
  if (std::holds_alternative<EvalError::NonFinite>(err)) return "is not a finite real number";
  return std::nullopt;
}

IntegrationOutcome definite_integral_ftc(const ExprPool& pool, ExprId f, ExprId x, ExprId a, ExprId b) {
  const ExprId r = ftc_reduced_integrand(pool, f, x);
  const auto av = bound_value_f64(pool, a), bv = bound_value_f64(pool, b);
  if (av && bv) {
    const double lo = std::min(*av, *bv), hi = std::max(*av, *bv);
    if (auto t = ftc_exact_pole_check(pool, r, x, lo, hi)) return ftc_decline(*t);
  }
  const auto fa = finite_value_f64(pool, a), fb = finite_value_f64(pool, b);
  std::optional<double> lo, hi;
  if (fa && fb) {
    lo = std::min(*fa, *fb);
    hi = std::max(*fa, *fb);
    if (auto t = integrand_blowup_scan(pool, r, x, *lo, *hi, {})) return ftc_decline(*t);
    if (auto t = parameter_probe(pool, r, x, *lo, *hi)) return ftc_decline(*t);
  }
  IntegrationOutcome F = core_integrate(pool, f, x);
  if (!F) return F;
  if (lo && hi && *hi - *lo > 0 && std::isfinite(*hi - *lo)) {
    IdList params;
    collect_parameters(pool, F->value, x, pos_infinity(pool), params);
    collect_parameters(pool, f, x, pos_infinity(pool), params);
    if (params.empty()) {
      if (auto t = ftc_continuity(pool, F->value, f, x, *lo, *hi, {})) return ftc_decline(*t);
    } else if (params.size() <= 4) {
      // A parametric antiderivative is scanned under the probe's assignments of its parameters,
      // so that one that jumps for some of them is refused rather than returned for all.
      for (const F64Bindings& pb : parameter_probe_assignments(params, *lo, *hi))
        if (auto t = ftc_continuity(pool, F->value, f, x, *lo, *hi, pb))
          return ftc_decline(fmt::format("{} (at {})", *t, [&] {
            std::string s;
            for (std::size_t i = 0; i < params.size(); ++i)
              s += (i ? ", " : "") + fmt_expr(pool, params[i]) + " = " + plain_f64(pb.at(params[i]));
            return s;
          }()));
    }
  }
  if (lo && hi)
    if (auto t = branch_continuity_on_interval(pool, F->value, f, x, *lo, *hi)) return ftc_decline(*t);
  auto Fb = endpoint_value(pool, F->value, x, b);
  if (!Fb) return std::unexpected(Fb.error());
  auto Fa = endpoint_value(pool, F->value, x, a);
  if (!Fa) return std::unexpected(Fa.error());
  SimplifyResult d = simplify(add_of(pool, {*Fb, mul_of(pool, {int_node(pool, -1), *Fa})}), pool);
  if (occurs_in(pool, d.value, x))
    return ftc_decline(fmt::format(
        "the fundamental-theorem difference F(b) - F(a) = {} still depends on {}, so the endpoint values were not "
        "established; declining rather than returning it",
        fmt_expr(pool, d.value), fmt_expr(pool, x)));
  if (contains_infinity_or_pole(pool, d.value))
    return ftc_decline(fmt::format(
        "the fundamental-theorem difference F(b) - F(a) = {} is not finite (it contains ∞ or an unresolved pole), so "
        "the integral diverges or converges only as a principal value over [{}, {}]",
        fmt_expr(pool, d.value), fmt_expr(pool, a), fmt_expr(pool, b)));
  if (av && bv)
    if (auto t = nonreal_reason(pool, d.value))
      return ftc_decline(fmt::format(
          "improper integral: the fundamental-theorem difference F(b) - F(a) = {} {}, so the antiderivative is not "
          "real and finite across [{}, {}] and the FTC does not apply (the integral diverges, or converges only as a "
          "principal value)",
          fmt_expr(pool, d.value), *t, fmt_expr(pool, a), fmt_expr(pool, b)));
  DerivationLog log = std::move(F->log);
  log.push_back(RewriteStep{{}, "fundamental_theorem_of_calculus", f, d.value});
  log.insert(log.end(), std::make_move_iterator(d.log.begin()), std::make_move_iterator(d.log.end()));
  return Antiderivative{d.value, std::move(log)};
}

}  // namespace talvoro::integ
