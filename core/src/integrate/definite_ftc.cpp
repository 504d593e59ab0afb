// Definite integrals by the fundamental theorem: F(b) − F(a) is returned only when it really is
// the integral. Poles inside the interval (exactly and by sampling, also under sampled values of
// parameters), an antiderivative that is undefined or jumps inside, branch problems, endpoint
// values that cannot be established and differences that are infinite or not real all turn the
// call into a decline whose text says why.
// This file holds the route and its checks; the search for poles is definite_ftc_poles.cpp, the
// values at the ends are definite_ftc_ends.cpp and the cuts of the interval are
// definite_ftc_splits.cpp (sharing definite_ftc_internal.hpp).
#include <cmath>

#include <fmt/format.h>

#include "assume/assumptions.hpp"
#include "assume/real_range.hpp"
#include "ball/ball.hpp"
#include "ball/eval.hpp"
#include "diff/diff.hpp"
#include "flint/flint_poly.hpp"
#include "integrate/branch_check.hpp"
#include "integrate/build.hpp"
#include "integrate/definite.hpp"
#include "integrate/definite_ftc_internal.hpp"
#include "integrate/engine.hpp"
#include "integrate/strategy_slots.hpp"
#include "integrate/thread_state.hpp"
#include "integrate/verify.hpp"
#include "kernel/display.hpp"
#include "kernel/helpers.hpp"
#include "kernel/singular_points.hpp"
#include "kernel/walk.hpp"
#include "numeric/real_exact_eval.hpp"
#include "poly/ratfn.hpp"
#include "poly/real_roots.hpp"
#include "poly/unipoly.hpp"
#include "series/constant_zero.hpp"
#include "series/side_of_cut.hpp"
#include "simplify/engine.hpp"

namespace talvoro::integ {

std::unexpected<IntegrationError> ftc_decline(std::string text) {
  return std::unexpected(IntegrationError::not_implemented(std::move(text)));
}

namespace {

// A refusal found by a scan whose confirmation takes limits: when the budget stopped that work
// the refusal was cut short, and the stop is the answer.
std::unexpected<IntegrationError> ftc_scan_decline(std::string text) {
  if (auto ck = integration_budget_check(); !ck) return std::unexpected(integration_budget_decline(ck.error()));
  return ftc_decline(std::move(text));
}

bool ftc_holds_root_sum(const ExprPool& pool, ExprId e) {
  return any_node(pool, e, [&](ExprId n) { return pool.kind(n) == NodeKind::RootSum; });
}

// The part of the integrand that carries its x-dependence: the terms of a sum in which x occurs,
// or the factors of a product in which it occurs. The terms of a sum keep their constant
// factors: 1/(x² − 1) − 1/(2(x − 1)) is −1/(2(x + 1)), bounded at x = 1, while the same terms
// without the factor −1/2 have a pole there. Dropping an additive constant or a constant factor
// of the whole changes no singular point; rescaling the terms one by one does.
ExprId ftc_reduced_integrand(const ExprPool& pool, ExprId f, ExprId x) {
  const ExprId g = simplify(f, pool).value;
  if (pool.kind(g) == NodeKind::Add) {
    IdList keep;
    for (ExprId t : pool.args(g))
      if (occurs_in(pool, t, x)) keep.push_back(t);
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

// The imaginary part of the integral of an integrand that is real on part of [lo, hi] and not
// real on another part is the integral of its imaginary part. Where that part keeps one sign
// (as the principal branches of roots and fractional powers do on a stretch past a branch point),
// it cannot integrate to 0, so a real difference F(b) − F(a) is not the value: the antiderivative
// was followed across a branch point or a pole where it does not continue. An imaginary part of
// both signs may cancel (asin over an interval symmetric about 0, cos x/√(sin x) over a period)
// and says nothing.
std::optional<std::string> ftc_real_answer_of_complex_integrand(const ExprPool& pool, ExprId f, ExprId x, double lo,
                                                                double hi, ExprId d) {
  auto st = nonreal_stretch(pool, f, x, lo, hi);
  if (!st || (st->positive_imag && st->negative_imag)) return std::nullopt;
  if (auto z = eval_complex_at(pool, d, x, 0.0); z && std::isfinite(z->real()) && std::isfinite(z->imag()) &&
                                                 std::fabs(z->imag()) > 1e-9 * (1 + std::abs(*z)))
    return std::nullopt;
  return fmt::format(
      "the integrand {} is real on part of [{}, {}] but not at {} = {}, where its imaginary part keeps one sign, so "
      "its integral is not real; the fundamental-theorem difference F(b) - F(a) = {} is real (or could not be shown "
      "otherwise), so the antiderivative does not continue across the interval and the difference is not the value "
      "of this integral",
      fmt_expr(pool, f), plain_f64(lo), plain_f64(hi), fmt_expr(pool, x), plain_f64(st->at), fmt_expr(pool, d));
}

// A point of [lo, hi] (of a grid of 257) at which the integrand's principal value is clearly not
// real, or nothing.
std::optional<double> ftc_nonreal_point(const ExprPool& pool, ExprId f, ExprId x, double lo, double hi) {
  const double w = hi - lo;
  if (!(w > 0) || !std::isfinite(w) || !has_branch_cut_construct(pool, f)) return std::nullopt;
  for (int j = 0; j < 257; ++j) {
    const double t = lo + (j + 0.5) * w / 257;
    auto z = eval_complex_at(pool, f, x, t);
    if (z && std::isfinite(z->real()) && std::isfinite(z->imag()) && std::fabs(z->imag()) > 1e-6 * (1 + std::abs(*z)))
      return t;
  }
  return std::nullopt;
}

// The undefined-span, jump and singular-point scans and the derivative on the principal branch,
// under one assignment of the parameters.
std::expected<std::optional<std::string>, IntegrationError> ftc_continuity(const ExprPool& pool, ExprId F, ExprId f,
                                                                           ExprId x, double lo, double hi,
                                                                           const F64Bindings& b) {
  if (auto t = antiderivative_undefined_scan(pool, F, f, x, lo, hi, b)) return t;
  if (auto t = antiderivative_jump_scan(pool, F, f, x, lo, hi, b)) return t;
  auto t = antiderivative_singularity_scan(pool, F, x, lo, hi, b, f);
  if (!t || *t) return t;
  return principal_derivative_mismatch(pool, F, f, x, lo, hi, b);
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
  // Every child of sums, products, powers, calls, piecewise values and root sums is entered,
  // the conditions of a piecewise among them; predicates, binders and orders are not.
  return any_node(
      pool, e,
      [&](ExprId n) {
        return n == inf || (pool.kind(n) == NodeKind::Pow && pool.kind(pool.pow_exp(n)) == NodeKind::Integer &&
                            pool.integer(pool.pow_exp(n)).sign() < 0 && is_integer_node(pool, pool.pow_base(n), 0));
      },
      [&](ExprId n) -> std::span<const ExprId> {
        switch (pool.kind(n)) {
          case NodeKind::Predicate:
          case NodeKind::Forall:
          case NodeKind::Exists:
          case NodeKind::BigO: return {};
          default: return pool.args(n);
        }
      });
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
  // A number whose float value is not finite may be a finite real all the same: 1/(log e − 1 +
  // 10⁻⁵⁰) is 10⁵⁰ and Γ(−9 + 10⁻³⁰) about 3·10²⁴, which a real enclosure at some precision shows.
  if ((std::holds_alternative<EvalError::NonFinite>(err) || std::holds_alternative<EvalError::ZeroToNegativePower>(err)) &&
      constant_has_finite_enclosure(pool, e, true))
    return std::nullopt;
  if (std::holds_alternative<EvalError::ZeroToNegativePower>(err)) return "contains a division by zero (an unresolved pole)";
  if (auto* u = std::get_if<EvalError::Unsupported>(&err); u && u->name == "branch_cut")
    return "leaves the real branch of a logarithm or root";
  if (std::holds_alternative<EvalError::NonFinite>(err)) return "is not a finite real number";
  return std::nullopt;
}

namespace {

// The exact zeros of an indicator on [lo, hi] with their values: the rational roots of a
// polynomial, and the zeros (θ − u(0))/u′ of sin u and cos u for u linear in x. Nothing when a
// zero there is not found exactly (an irrational root, an indicator of another shape that
// changes sign or vanishes on the stretch).
std::optional<std::vector<std::pair<ExprId, double>>> ftc_indicator_zeros(const ExprPool& pool, ExprId indicator,
                                                                          ExprId x, double lo, double hi) {
  std::vector<std::pair<ExprId, double>> out;
  if (!(lo < hi) || !std::isfinite(hi - lo)) return std::nullopt;
  if (auto dp = unipoly::from_symbolic_cleared(pool, indicator, x)) {
    if (dp->degree() < 1) return out;
    auto roots = isolate_real_roots(dp->poly);
    if (!roots) return std::nullopt;
    for (const RationalInterval& iv : *roots) {
      const double rl = mpq_get_d(iv.lo.get()), rh = mpq_get_d(iv.hi.get());
      if (rh < lo || rl > hi) continue;
      if (!(iv.lo == iv.hi)) return std::nullopt;
      out.emplace_back(rational_to_expr(pool, iv.lo), rl);
    }
    return out;
  }
  if (pool.kind(indicator) == NodeKind::Func && pool.arity(indicator) == 1 &&
      (pool.func_name(indicator) == "sin" || pool.func_name(indicator) == "cos")) {
    auto up = unipoly::from_symbolic_cleared_scaled(pool, pool.args(indicator)[0], x);
    if (!up || up->poly.degree() > 1) return std::nullopt;
    if (up->poly.degree() < 1) return out;
    // The zeros are π/|u′| apart: one search next to each point of a grid of that spacing.
    const double slope = std::fabs(mpz_get_d(up->poly.poly.coefficient(1).get()) / mpz_get_d(up->scale.get()));
    const double step = M_PI / slope;
    if (!(step > 0) || (hi - lo) / step > 256) return std::nullopt;
    for (double t = lo - step; t <= hi + step; t += step / 2) {
      if (!integration_budget_check()) return std::nullopt;
      auto z = poles_trig_zero_near(pool, indicator, x, t, step);
      if (!z || z->second < lo || z->second > hi) continue;
      if (std::none_of(out.begin(), out.end(), [&](const auto& p) { return p.first == z->first; })) out.push_back(*z);
    }
    return out;
  }
  // A linear indicator whose coefficients are real constants but no rationals (x − π, √2·x − 1):
  // its one zero −u₀/u₁, exactly.
  if (const auto lin = poles_linear_parts(pool, indicator, x)) {
    IdList free;
    collect_free_parameters(pool, lin->first, x, free);
    collect_free_parameters(pool, lin->second, x, free);
    if (free.empty()) {
      const ExprId c =
          simplify(mul_of(pool, {int_node(pool, -1), lin->second, pow_int(pool, lin->first, -1)}), pool).value;
      if (const auto cv = real_constant_f64(pool, c)) {
        if (*cv >= lo && *cv <= hi) out.emplace_back(c, *cv);
        return out;
      }
    }
  }
  if (!indicator_sign_changes(pool, indicator, x, lo, hi, {}, 257).empty()) return std::nullopt;
  return out;
}

// The conditions under which F(b) − F(a) with logarithms of moduli is the value of the integral
// over an interval with a moving end M: M must not be one of the points of the stretch it can
// reach where a piece of F is singular although the integrand is not (log|sin(x − 1/2)| −
// log|x − 1/2| at 1/2, where the value is 0 − 0 in disguise): M − c ≠ 0 for each such c. The
// stretch is that of the probes and of the poles that bound the moving end; a point beyond a
// pole is out of reach. Nothing when such a point is not found exactly.
std::optional<std::vector<SideCondition>> ftc_removable_end_conditions(
    const ExprPool& pool, ExprId f, ExprId F, ExprId G, ExprId x, ExprId a, ExprId b, const std::optional<double>& fa,
    const std::optional<double>& fb, const std::vector<ProbeInterval>& scans,
    const std::optional<FtcPoleCondition>& pole_condition) {
  if (scans.empty()) return std::nullopt;
  double wlo = INFINITY, whi = -INFINITY;
  for (const ProbeInterval& sc : scans) {
    wlo = std::min(wlo, sc.lo);
    whi = std::max(whi, sc.hi);
  }
  // The nearest poles on either side of the fixed end bound the moving one.
  const std::optional<double> fixed = fa ? fa : fb;
  double below = -INFINITY, above = INFINITY;
  if (pole_condition)
    for (ExprId c : pole_condition->poles)
      if (auto cv = eval_real_f64(c, {}, pool); cv && std::isfinite(*cv)) {
        wlo = std::min(wlo, *cv);
        whi = std::max(whi, *cv);
        if (fixed && *cv > *fixed) above = std::min(above, *cv);
        if (fixed && *cv < *fixed) below = std::max(below, *cv);
      }
  const double margin = 8 + 0.5 * (whi - wlo);
  wlo -= margin;
  whi += margin;
  if (!std::isfinite(wlo) || !std::isfinite(whi)) return std::nullopt;
  // The candidates are the singular points of the integrand's pieces, where the logarithms of F
  // come from (those of 1/sin(x − 1/2) and 1/(x − 1/2)), and those of F's own pieces where they
  // are found exactly; a point of the integrand's that is not found exactly leaves the value
  // unsettled.
  // The zeros of an indicator whose every zero the conditions on the poles keep out of the
  // interval are no end point under those conditions.
  const auto covered = [&](ExprId indicator) {
    if (!pole_condition || pole_condition->covered.empty()) return false;
    const auto& cov = pole_condition->covered;
    return std::find(cov.begin(), cov.end(), indicator) != cov.end() ||
           std::find(cov.begin(), cov.end(), simplify(indicator, pool).value) != cov.end();
  };
  std::vector<std::pair<ExprId, double>> points;
  for (ExprId g : {f, F})
    for (const SingularConstruct& sc : singular_constructs(pool, g, x)) {
      if (!sc.pole || covered(sc.indicator)) continue;
      auto zeros = ftc_indicator_zeros(pool, sc.indicator, x, wlo, whi);
      if (!zeros && g == F) continue;
      if (!zeros) return std::nullopt;
      for (const auto& z : *zeros)
        if (std::none_of(points.begin(), points.end(), [&](const auto& p) { return p.first == z.first; }))
          points.push_back(z);
    }
  std::vector<SideCondition> out;
  for (const auto& [c, cv] : points) {
    if (!(cv > below && cv < above)) continue;
    if (auto ck = integration_budget_check(); !ck) return std::nullopt;
    // G at c exactly: a finite enclosure means G is defined there.
    BallEnv env = ball_env_new(128);
    auto cb = eval_ball(env, c, pool);
    if (!cb || cb->is_nonfinite()) return std::nullopt;
    ball_env_bind(env, x, std::move(*cb));
    if (auto gv = eval_ball(env, G, pool); gv && !gv->is_nonfinite()) continue;
    for (const auto& end : {std::pair{a, fa.has_value()}, std::pair{b, fb.has_value()}}) {
      // A fixed end, or an infinite one, which is no point.
      if (end.second) continue;
      if (auto bv = bound_value_f64(pool, end.first); bv && std::isinf(*bv)) continue;
      const SideCondition cond{FactKind::NonZero, Domain::Real,
                               simplify(add_of(pool, {end.first, mul_of(pool, {int_node(pool, -1), c})}), pool).value};
      if (range_truth(pool, cond) == RangeTruth::True) continue;
      if (std::find(out.begin(), out.end(), cond) == out.end()) out.push_back(cond);
    }
  }
  return out;
}

// The conditions under which the antiderivative F holds across a fixed interval [lo, hi] that a
// branch point of f or F, moved by the parameter p, enters for some values of p: for each
// indicator u of such a point (a function whose argument leaves its real branch there: a root,
// a logarithm, li, …) in which p and x occur, the scans of F run at the values of p that put a
// zero of u at a quarter, the middle and three quarters of the interval. A finding there keeps
// the zero outside: u(a)·u(b) > 0 when u is linear in x (one zero, outside exactly when u has the
// same sign at both ends), and otherwise refuses with the finding.
struct FtcMovingBranch {
  std::vector<SideCondition> conditions;
  std::string described;
  std::optional<std::string> refusal;
};

std::expected<FtcMovingBranch, IntegrationError> ftc_moving_branch_conditions(const ExprPool& pool, ExprId F,
                                                                             ExprId f, ExprId x, ExprId a, ExprId b,
                                                                             double lo, double hi, ExprId p) {
  FtcMovingBranch out;
  IdList seen;
  std::vector<std::string> where;
  const std::vector<double> interior = {lo + 0.25 * (hi - lo), lo + 0.5 * (hi - lo), lo + 0.75 * (hi - lo)};
  for (ExprId g : {F, f})
    for (const SingularConstruct& sc : singular_constructs(pool, g, x)) {
      // Poles of negative powers and of tan are located elsewhere; what is left are points where a
      // function leaves its real branch.
      if (pool.kind(sc.node) == NodeKind::Pow && pool.kind(pool.pow_exp(sc.node)) == NodeKind::Integer) continue;
      if (pool.kind(sc.node) == NodeKind::Func && pool.func_name(sc.node) == "tan") continue;
      if (sc.pole && !(pool.kind(sc.node) == NodeKind::Func && pool.func_name(sc.node) == "log")) continue;
      const ExprId u = simplify(sc.indicator, pool).value;
      if (!occurs_in(pool, u, p) || !occurs_in(pool, u, x)) continue;
      if (std::find(seen.begin(), seen.end(), u) != seen.end()) continue;
      seen.push_back(u);
      if (auto ck = integration_budget_check(); !ck) return std::unexpected(integration_budget_decline(ck.error()));
      std::optional<std::string> found;
      for (double v : parameter_values_at_zeros(pool, u, x, p, interior)) {
        if (auto ck = integration_budget_check(); !ck) return std::unexpected(integration_budget_decline(ck.error()));
        const F64Bindings bind{{p, v}};
        // A value at which the integrand has no finite value on the interval is not one where a
        // branch point crosses it (1/log(1 + (a + 1)x) at a = −1).
        bool finite = false;
        for (double t : interior)
          if (auto fv = eval_real_f64(f, F64Bindings{{x, t}, {p, v}}, pool); fv && std::isfinite(*fv)) finite = true;
        if (!finite && !nonreal_stretch(pool, f, x, lo, hi)) continue;
        auto t = ftc_continuity(pool, F, f, x, lo, hi, bind);
        if (!t) return std::unexpected(t.error());
        if (*t) {
          found = fmt::format("{} (at {} = {})", **t, fmt_expr(pool, p), plain_f64(v));
          break;
        }
      }
      if (!found) continue;
      auto d = diff(u, x, pool);
      const ExprId slope = d ? simplify(d->value, pool).value : 0;
      if (!d || occurs_in(pool, slope, x)) {
        out.refusal = *found;
        return out;
      }
      auto ua = subs(pool, u, SubsMap{{x, a}});
      auto ub = subs(pool, u, SubsMap{{x, b}});
      if (!ua || !ub) return std::unexpected(integration_budget_decline(!ua ? ua.error() : ub.error()));
      const SideCondition cond{FactKind::Positive, Domain::Real, simplify(mul_of(pool, {*ua, *ub}), pool).value};
      switch (range_truth(pool, cond)) {
        case RangeTruth::True: continue;
        case RangeTruth::False: out.refusal = *found; return out;
        case RangeTruth::Unknown: break;
      }
      if (std::find(out.conditions.begin(), out.conditions.end(), cond) == out.conditions.end())
        out.conditions.push_back(cond);
      where.push_back(fmt::format("{} = 0", fmt_expr(pool, u)));
    }
  std::string joined;
  for (std::size_t i = 0; i < where.size(); ++i) joined += (i ? " and " : "") + where[i];
  out.described = fmt::format(
      "the interval of integration [{}, {}] holds a branch point of the integrand or of its antiderivative (where {}), "
      "across which the antiderivative does not continue",
      fmt_expr(pool, a), fmt_expr(pool, b), joined);
  return out;
}

// The fundamental theorem with its checks; `pole_condition` is set when the integral converges
// only under a condition on the parameters, which the value then carries.
// The conditions that keep the antiderivative's ends off the branch points where a function's
// values on the two sides differ (kernel/singular_points.hpp): li(u) is 0 at u = 0, yet tends to
// iπ as u → 0⁻, so li(u(b)) is the limit of li(u(x)) as x → b only where u(b) ≠ 0 (∫₀¹ dx/log(x −
// 1 − a²) is li(−a²) − li(−1 − a²) only for a ≠ 0; at a = 0 it is iπ − li(−1)); atan2(u, v) is kept
// off its origin and its cut. One condition u(end) ≠ 0 for each such quantity and finite end
// where u(end) holds parameters and their ranges do not keep it off 0; an end where it is a
// number is the business of the end-point checks. A
// budget stop ends the search with what was found.
std::vector<SideCondition> ftc_side_point_conditions(const ExprPool& pool, ExprId F, ExprId x, ExprId a, ExprId b) {
  std::vector<SideCondition> out;
  IdList nodes = postorder_list(pool, F);
  for (const ExprId n : nodes) {
    if (pool.kind(n) != NodeKind::Func || !occurs_in(pool, n, x)) continue;
    if (side_value_divisors(pool, pool.func_name(n), pool.args(n)).empty()) continue;
    for (const ExprId end : {a, b}) {
      if (is_infinite_bound(pool, end)) continue;
      // The quantities of the arguments' values at the end: which of them count may depend on
      // those values (atan2(u, v) where u(end) = 0 is kept off the origin by v(end)).
      IdList args;
      for (const ExprId u : pool.args(n)) {
        auto at = subs(pool, u, SubsMap{{x, end}});
        if (!at) return out;
        args.push_back(simplify(*at, pool).value);
      }
      for (ExprId v : side_value_divisors(pool, pool.func_name(n), args)) {
        if (auto ck = integration_budget_check(); !ck) return out;
        // An argument free of x does not move as x tends to the end: it crosses no cut there.
        const auto i = std::find(args.begin(), args.end(), v) - args.begin();
        if (i < static_cast<std::ptrdiff_t>(args.size()) && !occurs_in(pool, pool.args(n)[i], x)) continue;
        // −a² ≠ 0 says a ≠ 0: numeric factors and positive integer powers do not move the zeros.
        for (int depth = 0; depth < 8; ++depth) {
          if (pool.kind(v) == NodeKind::Mul) {
            IdList rest;
            for (const ExprId c : pool.args(v))
              if (pool.kind(c) != NodeKind::Integer && pool.kind(c) != NodeKind::Rational) rest.push_back(c);
            if (rest.size() != 1) break;
            v = rest[0];
          } else if (pool.kind(v) == NodeKind::Pow && pool.kind(pool.pow_exp(v)) == NodeKind::Integer &&
                     pool.integer(pool.pow_exp(v)).sign() > 0) {
            v = pool.pow_base(v);
          } else {
            break;
          }
        }
        IdList symbols;
        collect_free_symbols(pool, v, symbols);
        if (std::none_of(symbols.begin(), symbols.end(), [&](ExprId s) { return !is_imaginary_unit(pool, s); }))
          continue;
        const SideCondition cond{FactKind::NonZero, Domain::Real, v};
        if (range_truth(pool, cond) == RangeTruth::True) continue;
        if (std::find(out.begin(), out.end(), cond) == out.end()) out.push_back(cond);
      }
    }
  }
  return out;
}

IntegrationOutcome ftc_definite(const ExprPool& pool, ExprId f, ExprId x, ExprId a, ExprId b,
                                std::optional<FtcPoleCondition>& pole_condition) {
  const ExprId r = ftc_reduced_integrand(pool, f, x);
  const auto av = bound_value_f64(pool, a), bv = bound_value_f64(pool, b);
  // For the exact location of the poles a bound beyond the range of doubles (Γ(225)/2) counts
  // as the number it is, not as a bound that moves with parameters.
  const auto pole_check_value = [&](ExprId e, const std::optional<double>& v) -> std::optional<double> {
    if (v) return v;
    if (!ftc_end_enclosed(pool, e, x)) return std::nullopt;
    const std::optional<int> sign = real_constant_sign(pool, e);
    if (!sign || *sign == 0) return std::nullopt;
    return *sign * std::numeric_limits<double>::infinity();
  };
  const auto pav = pole_check_value(a, av), pbv = pole_check_value(b, bv);
  // A factor of a denominator whose zeros no exact route placed: the refusal when the scans below
  // find nothing more definite either.
  std::optional<std::string> unplaced;
  const std::optional<int> order = pav && pbv ? ftc_bound_order(pool, a, b, x) : std::nullopt;
  if (pav && pbv && order != 0) {
    const bool a_low = order ? *order > 0 : *pav <= *pbv;
    const double lo = a_low ? *pav : *pbv, hi = a_low ? *pbv : *pav;
    const FtcEnd lo_end = ftc_end(pool, a_low ? a : b, lo, x), hi_end = ftc_end(pool, a_low ? b : a, hi, x);
    // The poles are placed exactly with the integrand's real constants written as real numbers
    // and its rational ones as rationals: a pole at x = 10⁻⁴ − (log(−1) − iπ) or 10⁻⁴ − sin π
    // is the pole at 10⁻⁴ of a rational function, where the complex pieces would hide it.
    const ExprId exact = constants_rational_forms(pool, constants_real_forms(pool, r));
    auto t = ftc_exact_pole_check(pool, exact, x, lo_end, hi_end, lo, hi, unplaced);
    if (!t) return std::unexpected(std::move(t.error()));
    if (*t) return ftc_decline(**t);
  }
  const auto fa = finite_value_f64(pool, a), fb = finite_value_f64(pool, b);
  // Bounds that have no value of their own but are not infinite depend on parameters: the
  // interval moves with them, and the probes assign them as they assign the integrand's.
  const bool a_infinite = av && std::isinf(*av), b_infinite = bv && std::isinf(*bv);
  // One bound infinite and the other moving with parameters ([p, ∞)): the probes run over
  // [p, p + L] with L past every fixed singular point of the integrand, a stretch of the
  // interval for each value of p. The texts name the interval itself.
  ExprId pa = a, pb = b;
  std::optional<UnboundedStretch> moving_stretch;
  if (a_infinite != b_infinite && !(a_infinite ? fb : fa)) {
    double reach = 16;
    for (double c : branch_points_on_line(pool, r, x)) reach = std::max(reach, 16 + 2 * std::ceil(std::fabs(c)));
    const ExprId moving = a_infinite ? b : a;
    const bool up = a_infinite ? *av > 0 : *bv > 0;
    const auto shift = static_cast<std::int64_t>(up ? reach : -reach);
    const ExprId stand_in = simplify(add_of(pool, {moving, int_node(pool, shift)}), pool).value;
    (a_infinite ? pa : pb) = stand_in;
    const auto shown = [&](ExprId e, bool infinite, const std::optional<double>& v) {
      return infinite ? std::string(*v > 0 ? "∞" : "-∞") : fmt_expr(pool, e);
    };
    moving_stretch = UnboundedStretch{
        fmt::format("[{}, {}]", shown(a, a_infinite, av), shown(b, b_infinite, bv)), !up, up};
  }
  const bool moving_bounds = !(fa && fb) && ((!a_infinite && !b_infinite) || moving_stretch);
  std::optional<double> lo, hi;
  // Where the zeros of transcendental denominators are located in closed form once the other
  // checks have passed (the interval, or the stretch of a ray that the scans cover).
  std::optional<ProbeInterval> exact_stretch;
  std::string exact_shown;
  if (fa && fb) {
    lo = std::min(*fa, *fb);
    hi = std::max(*fa, *fb);
    if (auto t = integrand_blowup_scan(pool, r, x, *lo, *hi, {})) return ftc_scan_decline(*t);
    exact_stretch = ProbeInterval{{}, *lo, *hi};
    exact_shown = fmt::format("[{}, {}]", plain_f64(*lo), plain_f64(*hi));
    // The sampled probe of the parameters first, then the exact location of the poles they move,
    // which finds those that fall between the probe's samples.
    if (auto t = parameter_probe(pool, r, x, *lo, *hi)) return ftc_scan_decline(*t);
    auto located = parameter_pole_check(pool, r, x, a, b, *lo, *hi);
    if (!located) return std::unexpected(std::move(located.error()));
    if (*located) return ftc_scan_decline(**located);
  } else if (av && bv && (std::isinf(*av) || std::isinf(*bv))) {
    // An unbounded interval: the scan for blow-ups runs over the finite stretch of it that holds
    // every real point where a piece of the integrand is singular or changes branch (the roots
    // of the denominators of a sum such as (x − 1)⁻² + 1/(x² + 1) among them).
    // With parameters, the probes set them to values of a few units, and the stretch reaches
    // past the poles that such values put on the line.
    const std::vector<double> points = branch_points_on_line(pool, r, x);
    const double a0 = std::min(*av, *bv), b0 = std::max(*av, *bv);
    IdList params;
    collect_free_parameters(pool, r, x, params);
    if (points.empty() && params.empty())
      if (auto t = ftc_unbounded_transcendental_pole(pool, r, x, a0, b0)) return ftc_scan_decline(*t);
    if (!points.empty() || !params.empty()) {
      double left = points.empty() ? 0.0 : points.front(), right = points.empty() ? 0.0 : points.back();
      if (!params.empty()) {
        left = std::min(left, -8.0);
        right = std::max(right, 8.0);
      }
      if (std::isfinite(a0)) left = std::max(left, a0);
      if (std::isfinite(b0)) right = std::min(right, b0);
      const double reach = 1 + std::fabs(right - left) + 0.25 * std::max(std::fabs(left), std::fabs(right));
      const double wlo = std::isfinite(a0) ? a0 : left - reach, whi = std::isfinite(b0) ? b0 : right + reach;
      const UnboundedStretch stretch{fmt::format("[{}, {}]", plain_f64(a0), plain_f64(b0)), !std::isfinite(a0),
                                     !std::isfinite(b0)};
      if (wlo < whi) {
        if (auto t = integrand_blowup_scan(pool, r, x, wlo, whi, {}, &stretch)) return ftc_scan_decline(*t);
        exact_stretch = ProbeInterval{{}, wlo, whi};
        exact_shown = stretch.interval;
        // The poles that the parameters move, located on the whole ray; the sampled probe after them.
        if (!params.empty() && (std::isfinite(a0) || std::isfinite(b0))) {
          auto located = parameter_pole_check(pool, r, x, a, b, a0, b0);
          if (!located) return std::unexpected(std::move(located.error()));
          if (*located) return ftc_scan_decline(**located);
        }
        if (auto t = parameter_probe(pool, r, x, wlo, whi, &stretch)) return ftc_scan_decline(*t);
      }
    }
  } else if (moving_bounds) {
    IdList bound_params;
    collect_free_parameters(pool, r, x, bound_params);
    collect_free_parameters(pool, a, x, bound_params);
    collect_free_parameters(pool, b, x, bound_params);
    // Poles that the moving end passes for some values of the parameters make the integral
    // converge under a condition on them; the probes then scan only values that satisfy it.
    // Where both ends move, the poles are located as functions of the parameters.
    if (!moving_stretch && !fa && !fb) {
      auto window = window_pole_conditions(pool, r, x, a, b);
      if (!window) return std::unexpected(std::move(window.error()));
      if (window->refusal) {
        // Zeros that the window's conditions do not locate (x² − a past a quadratic in x) may
        // still be decided along the one parameter's line: its conditions then stand, and the
        // refusal stands where that analysis does not settle every zero.
        auto moving = moving_pole_conditions(pool, r, x, a, b);
        if (!moving) return std::unexpected(std::move(moving.error()));
        if (moving->covered.empty()) return ftc_scan_decline(*window->refusal);
        window->refusal.reset();
        window->conditions = std::move(moving->conditions);
        window->covered = std::move(moving->covered);
      }
      if (!window->conditions.empty()) {
        pole_condition = FtcPoleCondition{};
        pole_condition->conditions = std::move(window->conditions);
        pole_condition->covered = std::move(window->covered);
        pole_condition->described =
            fmt::format("the interval of integration [{}, {}] holds a pole of the integrand", fmt_expr(pool, a),
                        fmt_expr(pool, b));
      }
    } else if (!moving_stretch) {
      pole_condition = ftc_moving_pole_condition(pool, r, x, a, b, fa, fb, bound_params);
    }
    else pole_condition = ftc_ray_pole_condition(pool, r, x, a_infinite ? b : a, a_infinite ? *av > 0 : *bv > 0, pa, pb,
                                                 bound_params);
    if (!pole_condition) {
      auto moving = moving_pole_conditions(pool, r, x, a, b);
      if (!moving) return std::unexpected(std::move(moving.error()));
      if (!moving->conditions.empty()) {
        pole_condition = FtcPoleCondition{};
        pole_condition->conditions = std::move(moving->conditions);
        pole_condition->covered = std::move(moving->covered);
        pole_condition->described =
            fmt::format("the interval of integration [{}, {}] holds a pole of the integrand", fmt_expr(pool, a),
                        fmt_expr(pool, b));
      }
    }
    if (pole_condition && pole_condition->always_inside) {
      const ExprId c = *pole_condition->always_inside;
      pole_condition.reset();
      return ftc_scan_decline(fmt::format(
          "divergent integral: the integrand has a pole at {} = {}, which lies inside the interval of integration "
          "[{}, {}] for every value of the parameters that their domains allow, so the integral does not converge "
          "for any of them (at most as a principal value)",
          fmt_expr(pool, x), fmt_expr(pool, c), fmt_expr(pool, a), fmt_expr(pool, b)));
    }
    if (pole_condition) {
      for (const ProbeInterval& pi : probe_intervals(pool, bound_params, pa, pb, branch_points_on_line(pool, r, x))) {
        if (!ftc_conditions_hold(pool, pole_condition->conditions, pi.bindings)) continue;
        if (auto t = integrand_blowup_scan(pool, r, x, pi.lo, pi.hi, pi.bindings,
                                           moving_stretch ? &*moving_stretch : nullptr)) {
          std::string at;
          for (std::size_t i = 0; i < bound_params.size(); ++i)
            at += (i ? ", " : "") + fmt_expr(pool, bound_params[i]) + " = " + plain_f64(pi.bindings.at(bound_params[i]));
          return ftc_scan_decline(fmt::format("at {}: {}", at, *t));
        }
      }
    } else if (auto located = moving_parameter_pole_check(pool, r, x, a, b); !located || *located) {
      if (!located) return std::unexpected(std::move(located.error()));
      return ftc_scan_decline(**located);
    } else if (auto t = parametric_interval_probe(pool, r, x, pa, pb, moving_stretch ? &*moving_stretch : nullptr)) {
      if (auto c = ftc_pole_inside_for_every_value(pool, r, x, pa, pb, bound_params))
        return ftc_scan_decline(fmt::format(
            "divergent integral: the integrand has a pole at {} = {}, which lies inside the interval of integration "
            "[{}, {}] for every value of the parameters that their domains allow, so the integral does not converge "
            "for any of them (at most as a principal value). {}. This holds at {}, for instance",
            fmt_expr(pool, x), *c, fmt_expr(pool, a), fmt_expr(pool, b), t->finding, t->at));
      return ftc_scan_decline(t->text);
    }
  }
  if (auto ck = integration_budget_check(); !ck) return std::unexpected(integration_budget_decline(ck.error()));
  if (unplaced) return ftc_decline(std::move(*unplaced));
  IntegrationOutcome F = core_integrate(pool, f, x);
  if (!F) return F;
  // A root sum Σ ρ·log(g(x, ρ)) over complex residues ρ, with g of degree two or more in x,
  // jumps by 2πi·ρ wherever g(x, ρ) crosses the negative real axis, which is no singular point
  // of the integrand (x² + 4ρx − 1 of (x² + 1)/(x⁴ + 1) is −1 at x = 0), so that F(b) − F(a)
  // misses those jumps. The logarithmic part of a rational integrand is taken again with each
  // such sum in its real form where it is written out, and otherwise over the poles β of the
  // integrand as Σ φ(β)·log(±(x − β)), whose logarithms of linear polynomials leave their branch
  // only at real poles. With −∞ as the one infinite end, log(β − x) keeps every logarithm off
  // its cut there.
  if (ftc_holds_root_sum(pool, F->value)) {
    const bool a_down = av && std::isinf(*av) && *av < 0, b_down = bv && std::isinf(*bv) && *bv < 0;
    const bool a_up = av && std::isinf(*av) && *av > 0, b_up = bv && std::isinf(*bv) && *bv > 0;
    std::optional<ExprId> G;
    {
      RootSumFormScope form((a_down || b_down) && !(a_up || b_up) ? 2 : 1);
      G = run_rational_integrate(f, x, pool);
    }
    if (auto ck = integration_budget_check(); !ck) return std::unexpected(integration_budget_decline(ck.error()));
    if (G) {
      SimplifyResult gs = simplify(*G, pool);
      if (verdict_accepts(check_by_differentiation(pool, gs.value, f, x).verdict)) {
        F->log.push_back(RewriteStep{{}, "root_sums_over_the_poles", F->value, gs.value});
        F->log.insert(F->log.end(), std::make_move_iterator(gs.log.begin()), std::make_move_iterator(gs.log.end()));
        F->value = gs.value;
      }
    }
  }
  // The scans below run in f64: an end point within rounding of a point where the integrand or
  // the antiderivative changes branch (a = −1/3 + 10⁻¹⁷ for atanh(3x)) looks to them like that
  // point itself, while F(a) is taken exactly on the other side of it.
  for (ExprId end : {a, b}) {
    const ExprId e = simplify(end, pool).value;
    // The side of this end away from the interval (a below it when a < b), where a singular point
    // placed exactly is no concern of the integral.
    int outside = 0;
    if (fa && fb && *fa != *fb) outside = ((end == a) == (*fa < *fb)) ? -1 : 1;
    for (ExprId g : {r, F->value})
      if (auto near = branch_point_next_to(pool, g, x, e, outside))
        return ftc_decline(fmt::format(
            "the end point {} lies within 10^-9 of {} ≈ {}, where a function inside {} changes branch or is "
            "singular, but is not that point: the floating-point checks of continuity cannot separate the two, so "
            "F(b) - F(a) is not returned as the integral",
            fmt_expr(pool, e), fmt_expr(pool, x), plain_f64(*near),
            g == r ? "the integrand" : "the antiderivative"));
  }
  // The same for a singular point that no polynomial places: one whose indicator takes opposite
  // signs at the two ends (decided exactly, by enclosures) but that the float samples never see
  // change sign lies strictly inside, within rounding of an end.
  if (fa && fb)
    for (ExprId g : {r, F->value})
      if (auto node = singular_point_next_to_end(pool, g, x, a, b, std::min(*fa, *fb), std::max(*fa, *fb)))
        return ftc_decline(fmt::format(
            "{} holds {}, which is singular at a point strictly inside [{}, {}] (its indicator has opposite signs at "
            "the two ends) that lies closer to an end than floating-point sampling resolves, so whether the integral "
            "converges there is not established and F(b) - F(a) is not returned as its value",
            g == r ? "the integrand" : "the antiderivative", fmt_expr(pool, *node), fmt_expr(pool, a),
            fmt_expr(pool, b)));
  // The continuity scans run on the interval itself when nothing in it is free, else under the
  // probe's assignments of the parameters, so that an antiderivative that jumps for some of them
  // is refused rather than returned for all.
  std::vector<ProbeInterval> scans;
  IdList params;
  collect_free_parameters(pool, F->value, x, params);
  collect_free_parameters(pool, f, x, params);
  if (lo && hi && *hi - *lo > 0 && std::isfinite(*hi - *lo)) {
    if (params.empty()) scans.push_back(ProbeInterval{{}, *lo, *hi});
    else if (params.size() <= 4)
      for (F64Bindings& pb : parameter_probe_assignments(pool, params, *lo, *hi))
        scans.push_back(ProbeInterval{std::move(pb), *lo, *hi});
  } else if (moving_bounds) {
    collect_free_parameters(pool, a, x, params);
    collect_free_parameters(pool, b, x, params);
    // The parameter values that carry a moving bound past a point where f or F is singular:
    // those of f exactly, those of F on the stretch the bounds sweep over while the parameter
    // runs over [−100, 100].
    std::vector<double> points = branch_points_on_line(pool, f, x);
    if (params.size() == 1) {
      double xmin = INFINITY, xmax = -INFINITY;
      for (double v = -100; v <= 100; v += 0.5)
        for (ExprId bound : {pa, pb})
          if (auto bv = eval_real_f64(bound, F64Bindings{{params[0], v}}, pool); bv && std::isfinite(*bv)) {
            xmin = std::min(xmin, *bv);
            xmax = std::max(xmax, *bv);
          }
      if (xmin < xmax)
        for (double c : antiderivative_singular_points(pool, F->value, x, std::max(xmin, -1e3), std::min(xmax, 1e3)))
          points.push_back(c);
    }
    scans = probe_intervals(pool, params, pa, pb, points);
    // Under a condition on the parameters only the values that satisfy it are scanned.
    if (pole_condition)
      std::erase_if(scans, [&](const ProbeInterval& sc) {
        return !ftc_conditions_hold(pool, pole_condition->conditions, sc.bindings);
      });
  }
  // A fixed interval that a branch point moved by the one parameter enters for some of its
  // values (the zero of 1 + (a + 1)x under li on [3/2, 9/2] for −5/3 < a < −11/9): the probe's
  // values may all miss those, so the antiderivative is also scanned at the values that put the
  // branch point at interior points of the interval. Where it fails there, the value holds only
  // where the branch point stays outside: u(a)·u(b) > 0 for an indicator u linear in x;
  // otherwise the integral is refused with that finding.
  if (fa && fb && lo && hi && *hi > *lo && params.size() == 1 && pool.kind(params[0]) == NodeKind::Symbol) {
    auto moved = ftc_moving_branch_conditions(pool, F->value, f, x, a, b, *lo, *hi, params[0]);
    if (!moved) return std::unexpected(std::move(moved.error()));
    if (moved->refusal) return ftc_decline(*moved->refusal);
    if (!moved->conditions.empty()) {
      pole_condition = FtcPoleCondition{};
      pole_condition->conditions = std::move(moved->conditions);
      pole_condition->described = std::move(moved->described);
      std::erase_if(scans, [&](const ProbeInterval& sc) {
        return !ftc_conditions_hold(pool, pole_condition->conditions, sc.bindings);
      });
    }
  }
  // The first finding of the continuity scans against the antiderivative G, with the parameter
  // values it was made at; nothing when every scan passes.
  const auto first_finding = [&](ExprId G) -> std::expected<std::optional<std::string>, IntegrationError> {
    for (const ProbeInterval& sc : scans) {
      if (auto ck = integration_budget_check(); !ck) return std::unexpected(integration_budget_decline(ck.error()));
      auto t = ftc_continuity(pool, G, f, x, sc.lo, sc.hi, sc.bindings);
      if (!t) return std::unexpected(t.error());
      if (!*t) continue;
      if (sc.bindings.empty()) return *t;
      std::string at;
      for (std::size_t i = 0; i < params.size(); ++i)
        at += (i ? ", " : "") + fmt_expr(pool, params[i]) + " = " + plain_f64(sc.bindings.at(params[i]));
      return fmt::format("{} (at {})", **t, at);
    }
    return std::nullopt;
  };
  // At a value of the one parameter where F divides by 0 for every x (e^((a − 1)x)/(a − 1) at
  // a = 1) the integrand changes form; F says nothing there, and the value is stated for the other
  // values, its conditions leaving that one out where the difference has no value there.
  if (params.size() == 1 && pool.kind(params[0]) == NodeKind::Symbol) {
    const std::vector<double> singular = parameter_singular_values(pool, F->value, x, params[0]);
    std::erase_if(scans, [&](const ProbeInterval& sc) {
      const auto it = sc.bindings.find(params[0]);
      return it != sc.bindings.end() && std::any_of(singular.begin(), singular.end(), [&](double g) {
               return std::fabs(it->second - g) <= 1e-12 * (1 + std::fabs(g));
             });
    });
  }
  ExprId antiderivative = F->value;
  auto finding = first_finding(antiderivative);
  if (!finding) return std::unexpected(finding.error());
  std::vector<SideCondition> end_conditions;
  if (*finding && ((fa && fb) || (moving_bounds && !scans.empty()))) {
    // A logarithm of a quantity that is negative on the interval is log|u| + iπ there: constant
    // in its imaginary part, but not a real number, so the scans find F undefined. log|u| has the
    // same derivative u'/u wherever u ≠ 0; with every logarithm so replaced the scans run again
    // (the derivative check among them), and the replaced F stands if they all pass. A moving end
    // can meet a point where log|u| − log|v| is 0 − 0 in disguise (the removable point 1/2 of
    // 1/sin(x − 1/2) − 1/(x − 1/2)), where the value is not defined although the integral is:
    // the value then holds where the moving end is not such a point, which its conditions say.
    SubsMap moduli;
    const IdList nodes = postorder_list(pool, antiderivative);
    for (ExprId n : nodes)
      if (pool.kind(n) == NodeKind::Func && pool.arity(n) == 1 && pool.func_name(n) == "log" &&
          occurs_in(pool, pool.args(n)[0], x)) {
        const ExprId u = pool.args(n)[0];
        if (!(pool.kind(u) == NodeKind::Func && pool.arity(u) == 1 && pool.func_name(u) == "abs")) {
          const ExprId arg[1] = {u};
          const ExprId modulus[1] = {pool.intern_func("abs", arg)};
          moduli.emplace(n, pool.intern_func("log", modulus));
        }
      }
    if (!moduli.empty()) {
      auto replaced = subs(pool, antiderivative, moduli);
      if (!replaced) return std::unexpected(integration_budget_decline(replaced.error()));
      auto again = first_finding(*replaced);
      if (!again) return std::unexpected(again.error());
      std::optional<std::vector<SideCondition>> apart;
      // log|u| is the antiderivative only where the integrand is real: one that leaves the real
      // line on part of a probe interval (log(−x − 1) past −1) has an integral with an imaginary
      // part that the real F would drop.
      const auto real_on_scans = [&] {
        if (!has_branch_cut_construct(pool, f)) return true;
        for (const ProbeInterval& sc : scans)
          for (int j = 0; j < 257; ++j) {
            const double t = sc.lo + (j + 0.5) * (sc.hi - sc.lo) / 257;
            auto z = eval_complex_at(pool, f, x, t, &sc.bindings);
            if (z && std::isfinite(z->real()) && std::isfinite(z->imag()) &&
                std::fabs(z->imag()) > 1e-6 * (1 + std::abs(*z)))
              return false;
          }
        return true;
      };
      if (!*again && !(fa && fb) && real_on_scans()) {
        apart = ftc_removable_end_conditions(pool, f, F->value, *replaced, x, a, b, fa, fb, scans, pole_condition);
      }
      if (!*again && ((fa && fb) || apart)) {
        antiderivative = *replaced;
        finding = std::optional<std::string>();
        if (apart) end_conditions = std::move(*apart);
      }
    }
  }
  if (*finding) return ftc_decline(**finding);
  if (lo && hi)
    if (auto t = branch_continuity_on_interval(pool, antiderivative, f, x, *lo, *hi)) return ftc_decline(*t);
  // A pole that the scans do not see: one where a transcendental denominator only touches 0.
  if (exact_stretch)
    if (auto t = ftc_transcendental_pole(pool, r, x, exact_stretch->lo, exact_stretch->hi, exact_shown))
      return ftc_scan_decline(*t);
  std::optional<EndApproach> a_side, b_side;
  if (av && bv && std::isfinite(*av) && std::isfinite(*bv)) {
    const double width = std::fabs(*bv - *av);
    a_side = EndApproach{*av <= *bv ? LimitDirection::Plus : LimitDirection::Minus, *av, width};
    b_side = EndApproach{*av <= *bv ? LimitDirection::Minus : LimitDirection::Plus, *bv, width};
  } else {
    // One end with a value and the other infinite (a ray) or moving with parameters whose domains
    // fix the side it lies on (p > 0 for [0, p]): the end with a value is approached from that
    // side, over a stretch that stops short of the next point where a piece of the integrand is
    // singular or changes branch (sin²x/x² on [0, ∞) has its antiderivative's pole at the end
    // point 0 and no other).
    const auto fixed_end = [&](double at, ExprId here, ExprId other, const std::optional<double>& ov) {
      std::optional<double> toward;
      if (ov && std::isinf(*ov)) toward = *ov > 0 ? 1.0 : -1.0;
      else if (!ov) {
        const SignVerdict v = structural_sign(simplify(add_of(pool, {other, mul_of(pool, {int_node(pool, -1), here})}),
                                                       pool).value,
                                              pool, 0);
        if (v && *v == Sign::Positive) toward = 1.0;
        if (v && *v == Sign::Negative) toward = -1.0;
      }
      if (!toward) return std::optional<EndApproach>();
      double width = 1;
      for (double c : branch_points_on_line(pool, r, x))
        if ((c - at) * *toward > 0) width = std::min(width, (c - at) * *toward / 2);
      return std::optional<EndApproach>(
          EndApproach{*toward > 0 ? LimitDirection::Plus : LimitDirection::Minus, at, width});
    };
    if (fa && !(fb && std::isfinite(*fb))) a_side = fixed_end(*fa, a, b, bv);
    if (fb && !(fa && std::isfinite(*fa))) b_side = fixed_end(*fb, b, a, av);
  }
  auto Fb = endpoint_value(pool, antiderivative, x, b, b_side, f);
  if (!Fb) return std::unexpected(Fb.error());
  auto Fa = endpoint_value(pool, antiderivative, x, a, a_side, f);
  if (!Fa) return std::unexpected(Fa.error());
  SimplifyResult d = simplify(add_of(pool, {*Fb, mul_of(pool, {int_node(pool, -1), *Fa})}), pool);
  if (antiderivative != F->value) {
    // The moduli of numbers at the ends are numbers: |−1/2| = 1/2.
    SubsMap numbers;
    IdList nodes = postorder_list(pool, d.value);
    for (ExprId n : nodes)
      if (pool.kind(n) == NodeKind::Func && pool.arity(n) == 1 && pool.func_name(n) == "abs")
        if (std::optional<BigRat> q = expr_as_rational(pool, pool.args(n)[0])) {
          mpq_abs(q->get(), q->get());
          numbers.emplace(n, pool.intern_rational(q->get()));
        }
    if (!numbers.empty()) {
      auto folded = subs(pool, d.value, numbers);
      if (!folded) return std::unexpected(integration_budget_decline(folded.error()));
      SimplifyResult again = simplify(*folded, pool);
      d.value = again.value;
      d.log.insert(d.log.end(), std::make_move_iterator(again.log.begin()), std::make_move_iterator(again.log.end()));
    }
  }
  // A simplification or an end-point limit that the budget stopped leaves forms such as 0²·log 0
  // standing; the texts below would call them a divergence.
  if (auto ck = integration_budget_check(); !ck) return std::unexpected(integration_budget_decline(ck.error()));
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
  if (auto node = pole_in_value(pool, d.value))
    return ftc_decline(fmt::format(
        "the fundamental-theorem difference F(b) - F(a) = {} holds {}, whose argument sits at a pole, so it is not a "
        "value; the integral diverges or its end values were not established over [{}, {}]",
        fmt_expr(pool, d.value), fmt_expr(pool, *node), fmt_expr(pool, a), fmt_expr(pool, b)));
  if (lo && hi)
    if (auto t = ftc_real_answer_of_complex_integrand(pool, f, x, *lo, *hi, d.value)) return ftc_decline(*t);
  // Logarithms of negative numbers (F(b) and F(a) on a stretch where the argument of log(u) is
  // negative, u a polynomial with real roots) are log|c| + iπ: written so, their imaginary parts
  // cancel exactly where the difference is real. Only for an integrand real on the interval.
  if (av && bv && nonreal_reason(pool, d.value))
    if (auto z = eval_complex_at(pool, d.value, x, 0.0);
        z && std::isfinite(z->real()) && std::isfinite(z->imag()) && std::fabs(z->imag()) <= 1e-9 * (1 + std::abs(*z)) &&
        !(lo && hi && ftc_nonreal_point(pool, f, x, *lo, *hi))) {
      SimplifyResult folded = simplify(fold_complex_parts(pool, d.value), pool);
      if (!occurs_in(pool, folded.value, x) && !contains_infinity_or_pole(pool, folded.value) &&
          !nonreal_reason(pool, folded.value) && !has_branch_cut_construct(pool, f)) {
        d.value = folded.value;
        d.log.insert(d.log.end(), std::make_move_iterator(folded.log.begin()), std::make_move_iterator(folded.log.end()));
      }
    }
  if (av && bv)
    if (auto t = nonreal_reason(pool, d.value)) {
      // An integrand that leaves the real line inside the interval has an integral that is not
      // real; the difference is then not real for that reason, not because the integral diverges.
      // On an unbounded interval the search runs over a finite stretch of it that reaches past
      // every point where a piece of f changes branch.
      std::optional<double> scan_lo = lo, scan_hi = hi;
      if (!lo || !hi) {
        const double a0 = std::min(*av, *bv), b0 = std::max(*av, *bv);
        double left = std::isfinite(a0) ? a0 : std::isfinite(b0) ? b0 : 0.0;
        double right = std::isfinite(b0) ? b0 : left;
        for (double c : branch_points_on_line(pool, f, x)) {
          left = std::min(left, c);
          right = std::max(right, c);
        }
        const double reach = 8 + (right - left) + std::max(std::fabs(left), std::fabs(right));
        scan_lo = std::isfinite(a0) ? a0 : left - reach;
        scan_hi = std::isfinite(b0) ? b0 : right + reach;
      }
      if (auto at = ftc_nonreal_point(pool, f, x, *scan_lo, *scan_hi))
        return ftc_decline(fmt::format(
            "the integrand {} is not real on part of [{}, {}] (at {} = {} it is not), so its integral is not a real "
            "number: the fundamental-theorem difference F(b) - F(a) = {} {}, and this route returns real values "
            "only",
            fmt_expr(pool, f), fmt_expr(pool, a), fmt_expr(pool, b), fmt_expr(pool, x), plain_f64(*at),
            fmt_expr(pool, d.value), *t));
      // The integrand is real wherever it was sampled. A difference with a finite complex value
      // says nothing about divergence: either it is real but written through values off the
      // real line (((−8)^(1/2))⁴), or F left the real branch on the way from a to b.
      if (auto z = eval_complex_at(pool, d.value, x, 0.0);
          z && std::isfinite(z->real()) && std::isfinite(z->imag())) {
        if (std::fabs(z->imag()) <= 1e-9 * (1 + std::abs(*z)))
          return ftc_decline(fmt::format(
              "the fundamental-theorem difference F(b) - F(a) = {} is written through values off the real line "
              "(evaluated in real arithmetic it {}) and was not shown to be a real number, so it is not returned as "
              "the integral over [{}, {}]",
              fmt_expr(pool, d.value), *t, fmt_expr(pool, a), fmt_expr(pool, b)));
        return ftc_decline(fmt::format(
            "the fundamental-theorem difference F(b) - F(a) = {} is not a real number although the integrand was real "
            "wherever it was sampled on [{}, {}], so the antiderivative leaves the real branch between the end points "
            "and F(b) - F(a) is not the value of the integral",
            fmt_expr(pool, d.value), fmt_expr(pool, a), fmt_expr(pool, b)));
      }
      return ftc_decline(fmt::format(
          "improper integral: the fundamental-theorem difference F(b) - F(a) = {} {}, so the antiderivative is not "
          "real and finite across [{}, {}] and the FTC does not apply (the integral diverges, or converges only as a "
          "principal value)",
          fmt_expr(pool, d.value), *t, fmt_expr(pool, a), fmt_expr(pool, b)));
    }
  // The enclosures and samples of the checks above answer "nothing found" when the budget stops
  // them; a stop must not let the value through as checked.
  if (auto ck = integration_budget_check(); !ck) return std::unexpected(integration_budget_decline(ck.error()));
  DerivationLog log = std::move(F->log);
  std::vector<SideCondition> conditions = pole_condition ? pole_condition->conditions : std::vector<SideCondition>{};
  conditions.insert(conditions.end(), end_conditions.begin(), end_conditions.end());
  // A condition already stated implies one that is a factor of its quantity: u(a)·u(b) > 0 keeps
  // both ends off u = 0.
  const auto implied = [&](const SideCondition& c) {
    for (const SideCondition& e : conditions) {
      if (e == c) return true;
      if (e.kind != FactKind::Positive && e.kind != FactKind::NonZero) continue;
      const ExprId q = simplify(e.expr, pool).value;
      if (q == c.expr) return true;
      if (pool.kind(q) == NodeKind::Mul)
        for (const ExprId g : pool.args(q))
          if (g == c.expr || simplify(g, pool).value == c.expr) return true;
    }
    return false;
  };
  for (const SideCondition& c : ftc_side_point_conditions(pool, antiderivative, x, a, b))
    if (!implied(c)) conditions.push_back(c);
  // A value of the parameter where the integrand changes form and the value written for the
  // others has none.
  // The conditions of the antiderivative's own steps (a partial fraction's a − 1 ≠ 0) hold too.
  std::vector<SideCondition> assumed = conditions;
  for (const RewriteStep& st : log)
    for (const SideCondition& c : st.side_conditions)
      if (std::find(assumed.begin(), assumed.end(), c) == assumed.end()) assumed.push_back(c);
  auto gaps = parameter_value_gaps(pool, d.value, assumed);
  if (!gaps) return std::unexpected(std::move(gaps.error()));
  for (const SideCondition& c : *gaps)
    if (!implied(c)) conditions.push_back(c);
  log.push_back(RewriteStep{std::move(conditions), "fundamental_theorem_of_calculus", f, d.value});
  log.insert(log.end(), std::make_move_iterator(d.log.begin()), std::make_move_iterator(d.log.end()));
  return Antiderivative{d.value, std::move(log)};
}

}  // namespace

IntegrationOutcome definite_integral_ftc(const ExprPool& pool, ExprId f, ExprId x, ExprId a, ExprId b) {
  std::optional<FtcPoleCondition> pole_condition;
  // The integrand and the bounds are read with their closed constants written as the numbers
  // they are (constants_as_numbers): (x² + 1)/(x − 2 + e^(iπ) + 1) is (x² + 1)/(x − 2), whose
  // antiderivative the rational route finds where the complex pieces would stop it, and a bound
  // atan2(0, −1), arg(−1) or e^(iπ) + 3 is π or 2, which the pole checks place against the
  // poles as they place π and 2. A closed bound that no decision rewrites (Γ(1/2)²) keeps its
  // form; its enclosures give its value.
  const ExprId g = constants_as_numbers(pool, f);
  const ExprId ra = constants_as_numbers(pool, a), rb = constants_as_numbers(pool, b);
  // A factor that is a number off the real line (1/log(−2), 1/log(log(−1) − iπ − 10⁻⁵⁷)) is
  // taken out: the checks of this route ask whether the integrand is real on the interval, and
  // c·h is c times the integral of h, where h is the part that varies with x.
  if (pool.kind(g) == NodeKind::Mul) {
    IdList complex_factors, rest;
    for (ExprId c : pool.args(g))
      (!occurs_in(pool, c, x) && constant_is_real_by_enclosure(pool, c) == false ? complex_factors : rest).push_back(c);
    if (auto ck = integration_budget_check(); !ck) return std::unexpected(integration_budget_decline(ck.error()));
    if (!complex_factors.empty() && !rest.empty()) {
      IntegrationOutcome inner = definite_integral_ftc(pool, mul(pool, rest), x, ra, rb);
      if (!inner) return inner;
      complex_factors.push_back(inner->value);
      const ExprId value = simplify(mul(pool, complex_factors), pool).value;
      for (RewriteStep& st : inner->log)
        if (st.rule == "fundamental_theorem_of_calculus") {
          st.before = f;
          st.after = value;
        }
      inner->value = value;
      return inner;
    }
  }
  if (auto split = ftc_split_at_abs_kinks(pool, g, x, ra, rb)) return std::move(*split);
  IntegrationOutcome out = ftc_definite(pool, g, x, ra, rb, pole_condition);
  // An antiderivative that jumps inside the interval at an exact point where the integrand is
  // bounded, or a singular point placed exactly but too close to an end for the float scans,
  // still gives the integral piecewise: over each piece between such points F is continuous
  // inside, and each end value is F's one-sided limit there. Each piece passes every check of
  // this route by itself, or the refusal stands.
  const auto splits = [](std::string_view text) {
    return text.find("is not continuous at") != std::string_view::npos ||
           text.find("is discontinuous at") != std::string_view::npos ||
           text.find("closer to an end than floating-point sampling resolves") != std::string_view::npos;
  };
  if (!out && !pole_condition && out.error().is_plain_decline() && splits(out.error().text()) &&
      ftc_closed_number(pool, ra) && ftc_closed_number(pool, rb)) {
    const std::optional<int> order = real_constant_sign(pool, simplify(add_of(pool, {rb, neg(pool, ra)}), pool).value);
    const std::optional<double> fa = real_constant_f64(pool, ra), fb = real_constant_f64(pool, rb);
    // Only a real integrand: off the real line the pieces would meet a branch cut at the point
    // (atanh past 1), whose side the split does not choose.
    if (order && *order != 0 && fa && fb && !ftc_nonreal_point(pool, g, x, std::min(*fa, *fb), std::max(*fa, *fb))) {
      const ExprId lo = *order > 0 ? ra : rb, hi = *order > 0 ? rb : ra;
      std::vector<std::pair<double, ExprId>> points = ftc_exact_split_points(pool, g, x, lo, hi);
      if (auto ck = integration_budget_check(); !ck) return std::unexpected(integration_budget_decline(ck.error()));
      if (!points.empty()) {
        if (*order < 0) std::reverse(points.begin(), points.end());
        IdList ends{ra};
        for (const auto& p : points) ends.push_back(p.second);
        ends.push_back(rb);
        IdList values;
        DerivationLog pieces;
        bool all = true;
        for (std::size_t i = 0; i + 1 < ends.size() && all; ++i) {
          IntegrationOutcome piece = definite_integral_ftc(pool, f, x, ends[i], ends[i + 1]);
          if (!piece) {
            if (piece.error().is_budget_exhaustion()) return piece;
            all = false;
            break;
          }
          // A piece whose value is not real crossed a branch cut on a stretch the grid missed
          // (atanh just past −1): the split declines.
          if (constant_is_real_by_enclosure(pool, piece->value) != std::optional<bool>(true)) {
            all = false;
            break;
          }
          values.push_back(piece->value);
          pieces.insert(pieces.end(), std::make_move_iterator(piece->log.begin()),
                        std::make_move_iterator(piece->log.end()));
        }
        if (all) {
          const ExprId value = simplify(add(pool, values), pool).value;
          DerivationLog log{RewriteStep{{}, "interval_split_at_jump", f, value}};
          log.insert(log.end(), std::make_move_iterator(pieces.begin()), std::make_move_iterator(pieces.end()));
          return Antiderivative{value, std::move(log)};
        }
      }
    }
  }
  // Over the whole line the antiderivative of a rational integrand may have its limit at each end
  // only in a form of its own (a sum over the poles β of log(x − β) at +∞, of log(β − x) at −∞):
  // the integral is then taken over the two half-lines apart, each in its form, and converges
  // where both do.
  if (!out && !pole_condition && out.error().is_plain_decline() && is_infinite_bound(pool, ra) &&
      is_infinite_bound(pool, rb) && is_pos_infinity(ra, pool) != is_pos_infinity(rb, pool) &&
      expr_to_ratfn(pool, g, x)) {
    const ExprId zero = int_node(pool, 0);
    IntegrationOutcome left = definite_integral_ftc(pool, f, x, ra, zero);
    if (!left && left.error().is_budget_exhaustion()) return left;
    if (left) {
      IntegrationOutcome right = definite_integral_ftc(pool, f, x, zero, rb);
      if (!right && right.error().is_budget_exhaustion()) return right;
      if (right) {
        const ExprId value = simplify(add(pool, {left->value, right->value}), pool).value;
        DerivationLog log{RewriteStep{{}, "interval_split_at_zero", f, value}};
        log.insert(log.end(), std::make_move_iterator(left->log.begin()), std::make_move_iterator(left->log.end()));
        log.insert(log.end(), std::make_move_iterator(right->log.begin()), std::make_move_iterator(right->log.end()));
        return Antiderivative{value, std::move(log)};
      }
    }
  }
  // The derivation shows the question asked: the fundamental theorem is stated of the integrand
  // as given, not of the reading the checks worked with.
  if (out)
    for (RewriteStep& st : out->log)
      if (st.rule == "fundamental_theorem_of_calculus") st.before = f;
  // Under a condition on the parameters a decline keeps its reason, and says for which values
  // the integral converges at all.
  if (!out && pole_condition && out.error().is_plain_decline() && !pole_condition->described.empty())
    return ftc_decline(fmt::format("{} (a value is stated only where {}: for the other values of the parameters {})",
                                   out.error().text(), ftc_conditions_text(pool, pole_condition->conditions),
                                   pole_condition->described));
  if (!out && pole_condition && out.error().is_plain_decline())
    return ftc_decline(fmt::format(
        "{} (the integral converges only where {}: for the other values of the parameters the interval of "
        "integration [{}, {}] holds the pole {} of the integrand)",
        out.error().text(), ftc_conditions_text(pool, pole_condition->conditions), fmt_expr(pool, a),
        fmt_expr(pool, b), ftc_poles_text(pool, x, pole_condition->poles)));
  return out;
}

}  // namespace talvoro::integ
