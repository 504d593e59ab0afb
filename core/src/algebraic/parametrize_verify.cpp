// Finishing and verification of the antiderivatives that the parametrisations substitute back.
//
// The check samples the part of the real line where the radicand is positive (above 0.001) and
// the integrand moderate (below 1e6): a grid of 481 points over [−6, 6], or [−60, 60] when the
// first grid gives fewer than four sample points, split into runs of consecutive passing
// points; the three longest runs give up to four sample points each and one interval each for
// the gate's interval certification.
#include <algorithm>
#include <array>
#include <cmath>

#include "algebraic/generator_subst.hpp"
#include "algebraic/parametrize.hpp"
#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "budget/poll.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

GateOptions algebraic_gate_options(std::uint64_t min_samples) {
  GateOptions o;
  o.box_check = BoxCheckMode::Attempt;
  o.taylor_order = 6;
  o.residual_tolerance = 1e-7;
  o.max_subdivisions = 16;
  o.max_boxes = 2;
  o.precision = 96;
  o.rtol = 1e-7;
  o.min_samples = min_samples;
  o.simplify = true;
  o.egraph = false;
  o.required_level = 0;
  return o;
}

bool real_domain_point(const ExprPool& pool, ExprId f, ExprId R, ExprId x, double t) {
  const auto r = gate_eval_f64(pool, R, x, t);
  if (!r || !std::isfinite(*r) || !(*r > 0.001)) return false;
  const auto v = gate_eval_f64(pool, f, x, t);
  return v && std::isfinite(*v) && std::fabs(*v) < 1e6;
}

RealDomainSamples real_domain_samples(const ExprPool& pool, ExprId f, ExprId R, ExprId x) {
  RealDomainSamples best;
  for (const double L : {6.0, 60.0}) {
    const double h = 2 * L / 480;
    std::vector<std::vector<double>> runs;
    std::vector<double> run;
    for (int v = 0; v <= 480; ++v) {
      // Each point evaluates the whole integrand, which may be long: a checkpoint per point. A
      // stop ends the sampling with the points found so far (too few, the check then declines).
      if (is_cancelled() || !budget_tick()) return best;
      const double t = v * h - L;
      if (real_domain_point(pool, f, R, x, t)) {
        run.push_back(t);
      } else if (!run.empty()) {
        runs.push_back(std::move(run));
        run.clear();
      }
    }
    if (!run.empty()) runs.push_back(std::move(run));
    std::stable_sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    RealDomainSamples here;
    here.half_width = L;
    for (std::size_t i = 0; i < runs.size() && i < 3; ++i) {
      const std::vector<double>& r = runs[i];
      const std::size_t J = r.size();
      here.run_lengths.push_back(J);
      if (J < 3) continue;
      for (std::size_t k = 1; k <= 4; ++k) {
        const double p = r[std::min(J - 1, k * J / 5)];
        const bool near = std::any_of(here.points.begin(), here.points.end(),
                                      [&](double q) { return std::fabs(q - p) <= 1e-9; });
        if (!near) here.points.push_back(p);
      }
      const double lo = r[J / 6], hi = r[J - 1 - J / 6];
      if (hi - lo > 4 * h) here.intervals.emplace_back(lo, hi);
    }
    if (here.points.size() > best.points.size()) best = std::move(here);
    if (best.points.size() >= 4) break;
  }
  return best;
}

ExprId cbrt_as_power(const ExprPool& pool, ExprId e) {
  work_step();
  switch (pool.kind(e)) {
    case NodeKind::Add:
    case NodeKind::Mul: {
      IdList args;
      for (ExprId a : pool.args(e)) args.push_back(cbrt_as_power(pool, a));
      return pool.kind(e) == NodeKind::Add ? add(pool, std::move(args)) : mul(pool, std::move(args));
    }
    case NodeKind::Pow:
      return pow(pool, cbrt_as_power(pool, pool.pow_base(e)), cbrt_as_power(pool, pool.pow_exp(e)));
    case NodeKind::Func: {
      IdList args;
      for (ExprId a : pool.args(e)) args.push_back(cbrt_as_power(pool, a));
      if (pool.func_name(e) == "cbrt" && args.size() == 1)
        return pow(pool, args[0], rational_to_expr(pool, BigRat::from_i64(1, 3)));
      return pool.intern_func(pool.func_name(e), args);
    }
    default: return e;
  }
}

GateSamples with_sample_filter(GateSamples samples, std::function<bool(double)> test) {
  samples.in_domain = std::move(test);
  return samples;
}

bool verify_on_real_domain(const ExprPool& pool, ExprId F, ExprId f, ExprId R, ExprId x) {
  IdSet visited;
  if (contains_parameter_symbol(pool, F, visited)) return false;
  const ExprId Fp = cbrt_as_power(pool, F), fp = cbrt_as_power(pool, f), Rp = cbrt_as_power(pool, R);
  RealDomainSamples best = real_domain_samples(pool, fp, Rp, x);
  if (best.points.size() < 2) return false;
  GateSamples samples;
  samples.points = std::move(best.points);
  samples.boxes = std::move(best.intervals);
  samples = with_sample_filter(std::move(samples),
                               [&pool, fp, Rp, x](double t) { return real_domain_point(pool, fp, Rp, x, t); });
  GateIntegrand integrand;
  integrand.expr = fp;
  return gate_accepts_antiderivative(pool, Fp, integrand, x, samples, algebraic_gate_options(2));
}

std::pair<bool, ExprId> finish_and_verify(const ExprPool& pool, ExprId F, ExprId f, ExprId R, ExprId x) {
  ExprId E = F;
  auto P = expr_to_qpoly(pool, R, x);
  if (P && qpoly_degree(*P) >= 1) {
    const ExprId S = pool.intern_func("sqrt", std::array{qpoly_to_expr(pool, *P, x)});
    E = rewrite_as_sqrt_fraction(pool, replace_sqrt_of_poly(pool, F, *P, x, S), S, *P, x);
  }
  const ExprId G = simplify(E, pool).value;
  if (G != F && verify_on_real_domain(pool, G, f, R, x)) return {true, G};
  return {verify_on_real_domain(pool, F, f, R, x), F};
}

}  // namespace talvoro
