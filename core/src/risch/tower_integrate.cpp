// The Risch tower dispatcher, its applicability test, and the numeric helpers that the leading
// strategies share (f64 evaluation at a sample point, the derivative check, sample intervals).
#include "risch/tower_integrate.hpp"

#include <algorithm>
#include <cmath>

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>
#include <gmp.h>

#include "diff/diff.hpp"
#include "integrate/build.hpp"
#include "integrate/engine.hpp"
#include "integrate/expr_shape.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/helpers.hpp"
#include "kernel/node_debug.hpp"
#include "kernel/pool.hpp"
#include "risch/tower_cases.hpp"
#include "risch/tower_shape.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

namespace {

// Names the monomials of the whole integrand, even when just one term of a sum failed, so the
// decline describes the input of this dispatch.
IntegrationError tint_generators_error(const ExprPool& pool, const std::vector<TowerMonomial>& mons) {
  std::string list = "[";
  for (std::size_t i = 0; i < mons.size(); ++i) {
    if (i) list += ", ";
    list += debug_quoted(fmt_expr(pool, mons[i].node));
  }
  list += "]";
  return IntegrationError::not_implemented(
      fmt::format("Risch: generators {} involve interactions not yet supported (Bronstein 2005, §5.8–5.9, §8)", list));
}

// A budget stop travels as NotImplemented whose text begins with the ten characters "[[budget]]".
// The dispatcher has to tell it from a plain decline, because a stop must not start the term-wise
// fallback.
bool tint_budget_marker(const IntegrationError& e) {
  return e.is<IntegrationError::NotImplemented>() && e.text().size() >= 10 && e.text().substr(0, 10) == "[[budget]]";
}

// The simplifier's steps go after the integration steps, so the log keeps the order in which the
// value was built.
IntegrationOutcome tint_finish(const ExprPool& pool, DerivationLog work, ExprId value) {
  SimplifyResult s = simplify(value, pool);
  work.insert(work.end(), s.log.begin(), s.log.end());
  return Antiderivative{s.value, std::move(work)};
}

// Recursive evaluator for one fixed x = v. The memo is keyed by the node alone, so an instance
// must not be reused for another point.
struct TintF64Eval {
  const ExprPool& pool;
  ExprId x;
  double v;
  absl::flat_hash_map<ExprId, std::optional<double>> memo;

  std::optional<double> eval(ExprId e) {
    if (e == x) return v;
    if (auto it = memo.find(e); it != memo.end()) return it->second;
    auto r = compute(e);
    // Stored only after compute returns, because the recursion inserts into the same map and a
    // flat_hash_map may move its entries. A none is stored as well, so a shared unsupported node
    // is not tried twice.
    memo.emplace(e, r);
    return r;
  }

  std::optional<double> compute(ExprId e) {
    switch (pool.kind(e)) {
      case NodeKind::Integer: {
        const IntRef i = pool.integer(e);
        if (i.is_small()) return static_cast<double>(i.small_value());
        return mpz_get_d(i.mpz());
      }
      case NodeKind::Rational: return mpq_get_d(pool.rational(e).get());
      case NodeKind::Add: {
        double s = 0.0;
        for (ExprId c : pool.args(e)) {
          auto cv = eval(c);
          if (!cv) return std::nullopt;
          s += *cv;
        }
        return s;
      }
      case NodeKind::Mul: {
        double s = 1.0;
        for (ExprId c : pool.args(e)) {
          auto cv = eval(c);
          if (!cv) return std::nullopt;
          s *= *cv;
        }
        return s;
      }
      // std::pow gives NaN for a negative base with a fractional exponent: (-8)^(1/3) as a power
      // is NaN, while the function cbrt(-8) gives -2.
      case NodeKind::Pow: {
        auto b = eval(pool.pow_base(e));
        if (!b) return std::nullopt;
        auto k = eval(pool.pow_exp(e));
        if (!k) return std::nullopt;
        return std::pow(*b, *k);
      }
      case NodeKind::Func: {
        if (pool.arity(e) != 1) return std::nullopt;
        const std::string_view n = pool.func_name(e);
        if (n != "exp" && n != "log" && n != "sqrt" && n != "cbrt") return std::nullopt;
        auto a = eval(pool.args(e)[0]);
        if (!a) return std::nullopt;
        if (n == "exp") return std::exp(*a);
        if (n == "log") return std::log(*a);
        if (n == "sqrt") return std::sqrt(*a);
        return std::cbrt(*a);
      }
      default: return std::nullopt;
    }
  }
};

}  // namespace

std::optional<double> eval_f64_at(const ExprPool& pool, ExprId e, ExprId x, double v) {
  TintF64Eval ev{pool, x, v, {}};
  return ev.eval(e);
}

// Agreement at three points is numeric evidence and not a proof. A failure to differentiate or to
// evaluate counts as a mismatch.
bool derivative_matches_at_samples(const ExprPool& pool, ExprId big_f, ExprId f, ExprId x) {
  auto d = diff(big_f, x, pool);
  if (!d) return false;
  const ExprId g = simplify(d->value, pool).value;
  for (double x0 : {0.55, 1.3, 2.1}) {
    auto a = eval_f64_at(pool, g, x, x0);
    auto b = eval_f64_at(pool, f, x, x0);
    if (!a || !b) return false;
    // A NaN or an infinity proves nothing: the check fails rather than passing the point.
    if (!std::isfinite(*a) || !std::isfinite(*b)) return false;
    // With b = 3 a gap of up to 4e-6 passes. The added 1 turns the bound into an absolute 1e-6
    // near b = 0, where a purely relative one would demand equality.
    if (std::fabs(*a - *b) > 1e-6 * (1.0 + std::fabs(*b))) return false;
  }
  return true;
}

std::optional<RatFn> log_derivative_ratfn(const RatUniPoly& eta) {
  // Trimming makes a zero polynomial empty, which the next line rejects before it can become a
  // denominator. For η = x^2 + 1 the result is 2x/(x^2 + 1).
  const RatUniPoly t = qpoly_trim(eta);
  if (t.empty()) return std::nullopt;
  return ratfn_new(qpoly_derivative(t), t);
}

bool risch_tower_applicable(ExprId f, ExprId x, const ExprPool& pool) {
  if (matches_exp_case_shape(pool, f, x)) return true;
  if (matches_log_case_shape(pool, f, x)) return true;
  if (unique_tower_radical(pool, f, x)) return true;
  bool has_exp = false, has_log = false;
  for (const TowerMonomial& m : tower_monomials_of(pool, f, x))
    (m.kind == TowerMonomial::Kind::Exp ? has_exp : has_log) = true;
  return has_exp && has_log;
}

// Tries the four leading strategies in order, then the tower of one monomial, and last the sum
// term by term. The first Solved or Failed ends the strategy loop; only a decline moves on.
IntegrationOutcome risch_tower_dispatch(ExprId f, ExprId x, const ExprPool& pool) {
  for (auto strategy : {&radical_over_transcendental, &exp_times_radical, &risch_exp_of_algebraic,
                        &risch_radical_over_exp_subst}) {
    StrategyOutcome o = strategy(pool, f, x);
    if (o.kind == StrategyOutcome::Kind::Solved) return std::move(*o.solved);
    if (o.kind == StrategyOutcome::Kind::Failed) return std::unexpected(std::move(*o.failed));
    if (auto b = integration_budget_check(); !b) return std::unexpected(integration_budget_decline(b.error()));
  }
  const std::vector<TowerMonomial> mons = tower_monomials_of(pool, f, x);
  std::vector<TowerMonomial> exps, logs;
  for (const TowerMonomial& m : mons) (m.kind == TowerMonomial::Kind::Exp ? exps : logs).push_back(m);
  DerivationLog work;
  if (!exps.empty()) {
    const TowerMonomial* chosen = &exps[0];
    // Takes the first exponential that lies in no other one's argument. With exp(x) and
    // exp(exp(x)) that is exp(exp(x)), since exp(x) occurs inside the other.
    for (const TowerMonomial& c : exps) {
      bool inside = false;
      for (const TowerMonomial& m : exps)
        if (m.node != c.node && contains_subexpr(pool, m.arg, c.node)) inside = true;
      if (!inside) {
        chosen = &c;
        break;
      }
    }
    auto r = integrate_exp_tower(pool, f, *chosen, x, work);
    if (r) return tint_finish(pool, std::move(work), *r);
    // Only a plain decline with logarithms present goes on to the fallback. A proof of
    // non-elementarity, a budget stop or a purely exponential integrand ends here.
    if (logs.empty() || tint_budget_marker(r.error()) || !r.error().is<IntegrationError::NotImplemented>())
      return std::unexpected(std::move(r.error()));
  } else if (!logs.empty()) {
    auto r = integrate_log_tower(pool, f, logs[0], x, work);
    if (r) return tint_finish(pool, std::move(work), *r);
    return std::unexpected(std::move(r.error()));
  }
  // The term-wise fallback.
  if (mons.empty() || pool.kind(f) != NodeKind::Add) return std::unexpected(tint_generators_error(pool, mons));
  const ExprId zero = expr_from_i64(pool, 0);
  IdList held;
  for (ExprId term : pool.args(f)) {
    if (auto b = integration_budget_check(); !b) return std::unexpected(integration_budget_decline(b.error()));
    // The recursion ends because a term is a smaller expression than the sum it comes from.
    if (risch_tower_applicable(term, x, pool)) {
      auto r = risch_tower_dispatch(term, x, pool);
      if (!r) {
        if (r.error().is_budget_exhaustion()) return r;
        // A term's failure, even a proof, says nothing about the sum, since the non-elementary
        // parts of two terms can cancel. It therefore becomes a plain decline.
        return std::unexpected(tint_generators_error(pool, mons));
      }
      work.insert(work.end(), r->log.begin(), r->log.end());
      held.push_back(r->value);
    } else {
      DerivationLog fresh;
      auto r = integrate_by_rules(pool, term, x, fresh);
      if (!r) {
        if (r.error().is_budget_exhaustion()) return std::unexpected(std::move(r.error()));
        return std::unexpected(tint_generators_error(pool, mons));
      }
      work.insert(work.end(), fresh.begin(), fresh.end());
      held.push_back(*r);
    }
  }
  const ExprId value = held.empty() ? zero : held.size() == 1 ? held[0] : add(pool, held);
  return tint_finish(pool, std::move(work), value);
}

// The points must come in ascending order, because a run is measured from its first usable point
// to its last.
std::vector<SampleInterval> valid_sample_intervals(std::span<const double> points,
                                                   const std::function<bool(double)>& usable) {
  std::vector<SampleInterval> out;
  std::optional<double> start, end;
  auto close = [&]() {
    if (!start) return;
    // A run from 1.0 to 2.0 gives c = 0.12 and the interval 1.12 to 1.88. A run of one point has
    // length 0 and is dropped.
    const double c = (*end - *start) * 0.12;
    const double lo = *start + c, hi = *end - c;
    if (hi - lo > 0.2) out.push_back({lo, hi});
    start.reset();
    end.reset();
  };
  for (double p : points) {
    if (usable(p)) {
      if (!start) start = p;
      end = p;
    } else {
      close();
    }
  }
  // Closes a run that reaches the last point, which no unusable point has ended.
  close();
  std::stable_sort(out.begin(), out.end(),
                   [](const SampleInterval& a, const SampleInterval& b) { return (a.hi - a.lo) > (b.hi - b.lo); });
  if (out.size() > 3) out.resize(3);
  return out;
}

}  // namespace talvoro
