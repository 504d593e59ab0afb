// Numeric scans for evidence against the fundamental theorem on [lo, hi]: an integrand that
// blows up strictly inside (also under sampled parameter values), an antiderivative undefined
// over a stretch where the integrand is finite, and an antiderivative that jumps. A scan never
// proves convergence; it only finds reasons to refuse F(b) − F(a).
#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "ball/eval.hpp"
#include "integrate/branch_check.hpp"
#include "integrate/build.hpp"
#include "integrate/definite.hpp"
#include "integrate/verify.hpp"
#include "jit/compiled_fn.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/helpers.hpp"
#include "numeric/eval_f64.hpp"
#include "numeric/program.hpp"
#include "numeric/real_exact_eval.hpp"
#include "series/constant_zero.hpp"
#include "simplify/engine.hpp"

namespace talvoro::integ {

UnivariateEvaluator scan_univariate_evaluator(const ExprPool& pool, ExprId e, ExprId x, const F64Bindings& bindings) {
  // The constants in e as accurate floats: the rounding of their pieces (log e − 1 + 10⁻⁵⁰ as 0,
  // Γ(−9 + 10⁻³⁰) as NaN) would make the samples of a defined function look undefined or wild.
  e = constants_as_floats(pool, e);
  UnivariateEvaluator ev;
  ev.pool = &pool;
  ev.root = e;
  ev.var = x;
  IdList inputs{x};
  std::vector<double> values{0.0};
  for (const auto& [sym, v] : bindings) {
    if (sym == x) continue;
    inputs.push_back(sym);
    values.push_back(v);
  }
  auto prog = build_program(e, inputs, pool);
  if (prog && *prog) {
    // The parameters are fixed for the whole scan: what depends on them alone (Γ(a), ψ(a − 1))
    // is computed once, not at every sample of x.
    program_fix_inputs(**prog, values, 1);
    UnivariateEvaluator::ProgramMode pm;
    pm.slots = (*prog)->initial_slots;
    pm.program = std::move(**prog);
    pm.input_values = std::move(values);
    ev.mode = std::move(pm);
  } else {
    ev.mode = UnivariateEvaluator::BindingsMode{bindings};
  }
  return ev;
}

namespace {

std::optional<double> scan_at(UnivariateEvaluator& ev, double t) {
  auto r = univariate_eval_at(ev, t);
  if (!r || !*r || !std::isfinite(**r)) return std::nullopt;
  return **r;
}

std::string scan_strip_exponent(std::string s) {
  // "1.234e+07" → "1.234e7", "3.2e-05" → "3.2e-5".
  auto e = s.find('e');
  if (e == std::string::npos) return s;
  std::string mant = s.substr(0, e), ex = s.substr(e + 1);
  bool negative = false;
  if (!ex.empty() && (ex[0] == '+' || ex[0] == '-')) {
    negative = ex[0] == '-';
    ex.erase(0, 1);
  }
  while (ex.size() > 1 && ex[0] == '0') ex.erase(0, 1);
  return mant + "e" + (negative ? "-" : "") + ex;
}

}  // namespace

std::string plain_f64(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", v);
  return std::string(buf, end);
}

std::string exp_f64(double v) {
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  if (ec != std::errc()) return fmt::format("{:e}", v);
  return scan_strip_exponent(std::string(buf, end));
}

std::optional<double> finite_value_f64(const ExprPool& pool, ExprId e) {
  const ExprId s = simplify(e, pool).value;
  // A closed constant is read as the double nearest to it, from its enclosures, as the scans
  // read the closed constants of the integrand and its antiderivative (constants_as_floats):
  // π − 3/2 evaluated in floats is 1.6415926535897931, a unit of the last place below the
  // nearest double, and the singular point of √(x − π + 3/2) would lie that unit inside
  // [π − 3/2, π + 7/2].
  const NodeKind kind = pool.kind(s);
  if (kind != NodeKind::Integer && kind != NodeKind::Rational && kind != NodeKind::Float)
    if (auto r = real_constant_f64(pool, s); r && std::isfinite(*r)) return *r;
  auto v = eval_real_f64(s, {}, pool);
  if (v && std::isfinite(*v)) return *v;
  // A number that the float evaluator does not reach (Γ(1/2)², atan2(0, −1), a real number
  // written with i) is a bound all the same: its enclosures give its value. Without it every
  // check of the interval would be skipped as for a bound that moves with parameters.
  if (!v) return real_constant_f64(pool, s);
  return std::nullopt;
}

std::optional<std::string> integrand_blowup_scan(const ExprPool& pool, ExprId e, ExprId x, double lo, double hi,
                                                 const F64Bindings& bindings, const UnboundedStretch* stretch) {
  auto found = integrand_blowup_find(pool, e, x, lo, hi, bindings, stretch);
  if (!found) return std::nullopt;
  return std::move(found->text);
}

std::optional<BlowupFinding> integrand_blowup_find(const ExprPool& pool, ExprId e, ExprId x, double lo, double hi,
                                                   const F64Bindings& bindings, const UnboundedStretch* stretch) {
  const double w = hi - lo;
  if (!(w > 0) || !std::isfinite(w)) return std::nullopt;
  const double ilo = lo + 0.001 * w, ihi = hi - 0.001 * w;
  if (!(ilo < ihi)) return std::nullopt;
  UnivariateEvaluator ev = scan_univariate_evaluator(pool, e, x, bindings);
  // The size of the integrand at t: its real value, or, where one of its terms leaves the real
  // line (√(−x − 2) + x⁻² for x > −2), the modulus of its principal value, so that a pole of one
  // term is not hidden by the branch of another.
  // Each sample runs the whole expression (thousands of nodes for a dense polynomial beside a
  // fractional power, and a walk of the tree where it is evaluated on the principal branch): each
  // ticks the budget, and once the budget has stopped the scan samples nothing more, so that it
  // ends with no finding and the caller's check of the budget reports the stop.
  const bool complex = has_branch_cut_construct(pool, e);
  bool stopped = false;
  auto size_at = [&](double t) -> std::optional<double> {
    if (stopped || !integration_budget_check()) {
      stopped = true;
      return std::nullopt;
    }
    if (auto v = scan_at(ev, t)) return std::fabs(*v);
    if (!complex) return std::nullopt;
    auto z = eval_complex_at(pool, e, x, t, &bindings);
    if (!z || !std::isfinite(z->real()) || !std::isfinite(z->imag())) return std::nullopt;
    return std::abs(*z);
  };
  const double W = ihi - ilo;
  std::vector<double> mags;
  mags.reserve(257);
  double best = -1, best_at = 0;
  for (int i = 0; i < 257; ++i) {
    const double t = ilo + (i + 0.5) * W / 257;
    if (auto v = size_at(t)) {
      mags.push_back(*v);
      if (*v > best) {
        best = *v;
        best_at = t;
      }
    }
  }
  if (mags.empty() || best == 0 || stopped) return std::nullopt;
  std::sort(mags.begin(), mags.end());
  const double median = std::max(mags[mags.size() / 2], 2.2250738585072014e-308);
  double h = W / 257;
  for (int it = 0; it < 60; ++it) {
    const double c = best_at;
    const double right = std::min(c + h, ihi), left = std::max(c - h, ilo);
    if (!(right > left)) break;
    h = (right - left) / 6;
    if (!(h > 0)) break;
    for (int k = 1; k <= 5; ++k) {
      const double t = left + k * h;
      if (auto v = size_at(t); v && *v > best) {
        best = *v;
        best_at = t;
      }
    }
  }
  // On a stretch of an unbounded interval, a pole is a peak: |f| falls off again toward the
  // open side. Growth that only overflows further out (e^(a·x²)) is not one.
  if (stretch) {
    const auto falls_off = [&](double t) {
      auto v = size_at(t);
      return v && *v < best * 1e-3;
    };
    if ((stretch->open_lo && !falls_off(best_at - W / 257)) || (stretch->open_hi && !falls_off(best_at + W / 257)))
      return std::nullopt;
  }
  // A singularity that the integrand can be integrated across (x^(−1/2), a logarithm) is no
  // reason to refuse here: F is continuous there, which the continuity scans of F check.
  const double floor = 1e-12 * std::max(std::fabs(best_at), W);
  if (best > 1e13 && best > median * 1e12 &&
      integrand_integrable_toward(pool, e, x, best_at, -1.0, W / 257, floor, bindings) &&
      integrand_integrable_toward(pool, e, x, best_at, 1.0, W / 257, floor, bindings))
    return std::nullopt;
  if (!(best > 1e13 && best > median * 1e12)) return std::nullopt;
  // The samples only name a candidate: terms that blow up and cancel, or a quotient of two
  // functions that vanish together, reach such values in f64 where the integrand is bounded.
  const BlowupVerdict v = confirm_integrand_pole(pool, e, x, best_at, lo, hi, bindings);
  const std::string shown = stretch ? stretch->interval : fmt::format("[{}, {}]", plain_f64(lo), plain_f64(hi));
  if (v.kind == BlowupVerdict::Kind::Bounded) return std::nullopt;
  if (v.kind == BlowupVerdict::Kind::Unsettled)
    return BlowupFinding{fmt::format(
        "the integrand's floating-point values exceed {} next to {} ≈ {}, strictly inside the interval of integration "
        "{}, but whether it is unbounded there or only loses its digits to terms that cancel was not established "
        "exactly ({}), so the fundamental-theorem difference F(b) - F(a) is not returned as the value of this integral",
        exp_f64(best), fmt_expr(pool, x), plain_f64(best_at), shown, v.reason), best_at, v};
  return BlowupFinding{fmt::format(
      "improper integral: the integrand blows up at {} ≈ {}, strictly inside the interval of integration {} "
      "(|integrand| exceeds {} there; it has a pole at {} = {}). The fundamental-theorem difference F(b) - F(a) is "
      "not the value of this integral — it diverges, or converges only as a principal value",
      fmt_expr(pool, x), plain_f64(best_at), shown, exp_f64(best), fmt_expr(pool, x), v.where), best_at, v};
}

namespace {

// v moved into the domain of the parameter p: a positive parameter takes |v|, a non-negative one
// |v|, an integer one the nearest integer; nothing where the domain leaves no such value (0 for a
// positive or non-zero parameter). A probe at a value the parameter cannot take would refuse an
// integral for a reason that does not hold.
std::optional<double> probe_value_in_domain(const ExprPool& pool, ExprId p, double v) {
  if (pool.kind(p) != NodeKind::Symbol) return v;
  switch (pool.symbol_domain(p)) {
    case Domain::Positive: return std::fabs(v) > 0 ? std::optional<double>(std::fabs(v)) : std::nullopt;
    case Domain::NonNegative: return std::fabs(v);
    case Domain::NonZero: return v != 0 ? std::optional<double>(v) : std::nullopt;
    case Domain::Integer: return std::round(v);
    default: return v;
  }
}

}  // namespace

std::vector<F64Bindings> parameter_probe_assignments(const ExprPool& pool, const IdList& params, double lo, double hi,
                                                     const std::vector<double>& extra) {
  const double w = hi - lo;
  std::vector<double> V = {lo + 0.137 * w, lo + 0.371 * w, lo + 0.613 * w, lo + 0.859 * w, -2.13, -1.07,
                           -0.43,          0.43,           1.07,           2.13,           3.71};
  V.insert(V.end(), extra.begin(), extra.end());
  std::vector<F64Bindings> out;
  for (double v : V) {
    F64Bindings b;
    for (ExprId p : params) {
      auto in = probe_value_in_domain(pool, p, v);
      if (!in) break;
      b[p] = *in;
    }
    if (b.size() == params.size()) out.push_back(std::move(b));
  }
  if (params.size() >= 2) {
    for (std::size_t i = 0; i < params.size(); ++i)
      for (double v : V) {
        F64Bindings b;
        for (std::size_t j = 0; j < params.size(); ++j) {
          auto in = probe_value_in_domain(pool, params[j], j == i ? v : 1.07);
          if (!in) break;
          b[params[j]] = *in;
        }
        if (b.size() == params.size()) out.push_back(std::move(b));
      }
  }
  return out;
}

namespace {

std::string probe_assignment_text(const ExprPool& pool, const IdList& params, const F64Bindings& b) {
  std::string s;
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (i) s += ", ";
    s += fmt_expr(pool, params[i]) + " = " + plain_f64(b.at(params[i]));
  }
  return s;
}

std::string probe_names(const ExprPool& pool, const IdList& params) {
  std::string s;
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (i) s += ", ";
    s += fmt_expr(pool, params[i]);
  }
  return s;
}

// A finding of the scan under one assignment of the parameters: the integral is refused for all
// of them, since the value would be stated without the condition that keeps the pole outside.
std::string probe_finding_text(const ExprPool& pool, const IdList& params, const F64Bindings& b,
                               const std::string& finding, const std::string& shown) {
  return fmt::format(
      "{}. This holds at {}; the answer would be returned for every value of {}, so it is refused rather than "
      "stated without the side condition that keeps the pole outside {}",
      finding, probe_assignment_text(pool, params, b), probe_names(pool, params), shown);
}

}  // namespace

std::string parameter_probe_refusal(const ExprPool& pool, const IdList& params, const F64Bindings& bindings,
                                    const std::string& finding, const std::string& shown) {
  return probe_finding_text(pool, params, bindings, finding, shown);
}

std::string parameter_names(const ExprPool& pool, const IdList& params) { return probe_names(pool, params); }

std::optional<std::string> parameter_probe(const ExprPool& pool, ExprId r, ExprId x, double lo, double hi,
                                           const UnboundedStretch* stretch) {
  IdList params;
  collect_free_parameters(pool, r, x, params);
  if (params.empty() || params.size() > 4) return std::nullopt;
  const std::string shown = stretch ? stretch->interval : fmt::format("[{}, {}]", plain_f64(lo), plain_f64(hi));
  for (const F64Bindings& b : parameter_probe_assignments(pool, params, lo, hi)) {
    if (auto t = integrand_blowup_scan(pool, r, x, lo, hi, b, stretch))
      return probe_finding_text(pool, params, b, *t, shown);
  }
  return std::nullopt;
}

namespace {

// The values of the one parameter p at which a bound that moves with it meets one of the points
// where the integrand is singular (a pole or a branch point on the line), and between and beyond
// them one value in each stretch: an interval that reaches past a singular point for some values
// of p only (a pole at 5/2 inside [−5/2, p − 9/4] once p ≥ 19/4) has a probe there. The roots of
// bound(p) − c are bracketed on a grid of p symmetric about 0, from 10⁻³ to 10³ in modulus, and
// narrowed by bisection.
std::vector<double> probe_crossing_values(const ExprPool& pool, ExprId p, ExprId a, ExprId b,
                                          const std::vector<double>& points) {
  std::vector<double> grid;
  for (int i = -60; i <= 60; ++i) grid.push_back(i == 0 ? 0.0 : (i < 0 ? -1.0 : 1.0) * std::pow(10.0, (std::abs(i) - 20) / 10.0));
  std::sort(grid.begin(), grid.end());
  std::vector<double> crit;
  for (ExprId bound : {a, b}) {
    if (!occurs_in(pool, bound, p)) continue;
    std::vector<std::optional<double>> at(grid.size());
    for (std::size_t i = 0; i < grid.size(); ++i) {
      if (!integration_budget_check()) return {};
      auto v = eval_real_f64(bound, F64Bindings{{p, grid[i]}}, pool);
      if (v && std::isfinite(*v)) at[i] = *v;
    }
    for (double c : points) {
      for (std::size_t i = 0; i + 1 < grid.size(); ++i) {
        if (!at[i] || !at[i + 1] || (*at[i] - c > 0) == (*at[i + 1] - c > 0)) continue;
        double l = grid[i], r = grid[i + 1];
        const bool left_above = *at[i] - c > 0;
        for (int it = 0; it < 60; ++it) {
          const double m = l + (r - l) / 2;
          if (!(l < m && m < r)) break;
          auto mv = eval_real_f64(bound, F64Bindings{{p, m}}, pool);
          if (!mv || !std::isfinite(*mv)) break;
          ((*mv - c > 0) == left_above ? l : r) = m;
        }
        crit.push_back(l + (r - l) / 2);
      }
    }
  }
  if (crit.empty()) return {};
  std::sort(crit.begin(), crit.end());
  std::vector<double> out;
  out.push_back(crit.front() - 0.5 * (1 + std::fabs(crit.front())));
  for (std::size_t i = 0; i + 1 < crit.size(); ++i)
    if (crit[i + 1] - crit[i] > 1e-9 * (1 + std::fabs(crit[i]))) out.push_back(crit[i] + 0.5 * (crit[i + 1] - crit[i]));
  out.push_back(crit.back() + 0.5 * (1 + std::fabs(crit.back())));
  return out;
}

}  // namespace

std::vector<double> parameter_values_at_zeros(const ExprPool& pool, ExprId u, ExprId x, ExprId p,
                                              const std::vector<double>& points) {
  std::vector<double> grid;
  for (int i = -60; i <= 60; ++i)
    grid.push_back(i == 0 ? 0.0 : (i < 0 ? -1.0 : 1.0) * std::pow(10.0, (std::abs(i) - 20) / 10.0));
  std::sort(grid.begin(), grid.end());
  std::vector<double> out;
  for (double t : points) {
    const auto at = [&](double v) -> std::optional<double> {
      auto r = eval_real_f64(u, F64Bindings{{x, t}, {p, v}}, pool);
      if (!r || !std::isfinite(*r)) return std::nullopt;
      return *r;
    };
    std::optional<double> prev = at(grid.front());
    for (std::size_t i = 0; i + 1 < grid.size(); ++i) {
      if (!integration_budget_check()) return out;
      const std::optional<double> next = at(grid[i + 1]);
      if (prev && next && (*prev > 0) != (*next > 0)) {
        double l = grid[i], r = grid[i + 1];
        const bool left_above = *prev > 0;
        for (int it = 0; it < 60; ++it) {
          const double m = l + (r - l) / 2;
          if (!(l < m && m < r)) break;
          auto mv = at(m);
          if (!mv) break;
          ((*mv > 0) == left_above ? l : r) = m;
        }
        const double c = l + (r - l) / 2;
        if (auto in = probe_value_in_domain(pool, p, c); in && *in == c) out.push_back(c);
      }
      prev = next;
    }
  }
  return out;
}

std::vector<ProbeInterval> probe_intervals(const ExprPool& pool, const IdList& params, ExprId a, ExprId b,
                                           const std::vector<double>& singular_points) {
  std::vector<ProbeInterval> out;
  if (params.empty() || params.size() > 4) return out;
  std::vector<double> extra;
  if (params.size() == 1 && !singular_points.empty())
    extra = probe_crossing_values(pool, params[0], a, b, singular_points);
  // Bounds that move with the parameters have no interval of their own to place a parameter
  // in; the interval-relative values of the probe are taken on [0, 1].
  for (F64Bindings& bind : parameter_probe_assignments(pool, params, 0.0, 1.0, extra)) {
    auto va = eval_real_f64(a, bind, pool), vb = eval_real_f64(b, bind, pool);
    if (!va || !vb) continue;
    const double lo = std::min(*va, *vb), hi = std::max(*va, *vb);
    // An interval within rounding of a point (a probe that puts the moving end on the fixed one)
    // shows nothing but the rounding of the scans.
    if (!(hi - lo > 1e-9 * (1 + std::fabs(lo) + std::fabs(hi))) || !std::isfinite(hi - lo)) continue;
    out.push_back(ProbeInterval{std::move(bind), lo, hi});
  }
  return out;
}

std::optional<ProbeFinding> parametric_interval_probe(const ExprPool& pool, ExprId r, ExprId x, ExprId a, ExprId b,
                                                      const UnboundedStretch* stretch) {
  IdList params;
  collect_free_parameters(pool, r, x, params);
  collect_free_parameters(pool, a, x, params);
  collect_free_parameters(pool, b, x, params);
  const std::string shown = stretch ? stretch->interval : fmt::format("[{}, {}]", fmt_expr(pool, a), fmt_expr(pool, b));
  for (const ProbeInterval& pi : probe_intervals(pool, params, a, b, branch_points_on_line(pool, r, x))) {
    if (auto t = integrand_blowup_scan(pool, r, x, pi.lo, pi.hi, pi.bindings, stretch))
      return ProbeFinding{*t, probe_assignment_text(pool, params, pi.bindings),
                          probe_finding_text(pool, params, pi.bindings, *t, shown)};
  }
  return std::nullopt;
}

std::optional<std::string> antiderivative_undefined_scan(const ExprPool& pool, ExprId F, ExprId f, ExprId x, double lo,
                                                         double hi, const F64Bindings& bindings) {
  // Both sides compiled once (the same values as memoised evaluation, without a memo per point).
  UnivariateEvaluator fe = scan_univariate_evaluator(pool, f, x, bindings);
  UnivariateEvaluator Fe = scan_univariate_evaluator(pool, F, x, bindings);
  auto undefined_at = [&](double t) {
    auto fv = univariate_eval_at(fe, t);
    if (!fv || !*fv || !std::isfinite(**fv)) return false;
    auto Fv = univariate_eval_at(Fe, t);
    if (!Fv || !*Fv) return false;
    // Doubles overflow on values past their range, log(x + e^(10¹²)), and on an antiderivative
    // with coefficients past it (that of (x + 1)^4800/(x + 2)² has coefficients near 2^4800):
    // the balls judge such a point.
    return !std::isfinite(**Fv) && !finite_in_balls_at(pool, F, x, t, bindings);
  };
  int run = 0;
  double prev = lo;
  for (int j = 0; j <= 257; ++j) {
    // Each sample evaluates both sides whole (an antiderivative with a sum over the roots of a
    // polynomial of degree 300 takes milliseconds a point): a stopped budget ends the scan with
    // no finding, and the caller's check of the budget reports the stop.
    if (!integration_budget_check()) return std::nullopt;
    const double t = lo + j * (hi - lo) / 257;
    if (undefined_at(t)) {
      ++run;
      if (run >= 2 && undefined_at((prev + t) / 2))
        return fmt::format(
            "improper application of the fundamental theorem: the antiderivative {} is undefined across [{}, {}] ⊆ "
            "[{}, {}], where the integrand {} is an ordinary finite real. F is therefore not continuous on the "
            "interval of integration, and F(b) - F(a) is not the value of this integral",
            fmt_expr(pool, F), plain_f64(prev), plain_f64(t), plain_f64(lo), plain_f64(hi), fmt_expr(pool, f));
    } else {
      run = 0;
    }
    prev = t;
  }
  return std::nullopt;
}

namespace {

struct JumpRatio {
  double ratio;
  double increment;
};

std::optional<JumpRatio> jump_ratio(UnivariateEvaluator& Fe, UnivariateEvaluator& fe, double L, double R) {
  auto FL = scan_at(Fe, L), FR = scan_at(Fe, R);
  if (!FL || !FR) return std::nullopt;
  std::optional<double> M;
  for (int k = 0; k <= 8; ++k)
    if (auto v = scan_at(fe, L + k * (R - L) / 8)) M = std::max(M.value_or(0.0), std::fabs(*v));
  if (!M) return std::nullopt;
  const double bound = std::fabs(R - L) * *M;
  const double inc = std::fabs(*FR - *FL);
  if (!(bound > 0) || !std::isfinite(bound) || !std::isfinite(inc)) return std::nullopt;
  return JumpRatio{inc / bound, inc};
}

// Whether balls bear out a jump of F across [L, R] that its floats show. The floats of F round
// away what its large or cancelling terms hold: (e^(Z·x))/Z with Z = e − 2.718281828459045
// (2.35·10⁻¹⁶) moves by whole units of its last place, 4·10¹⁵·2⁻⁵², where the integrand is 1,
// and x·e/Z − x·2.718281828459045/Z, which is x, moves by ±2 in floats. F is enclosed at the two
// ends, x and the parameters bound to their exact floats, at rising precision: an increment
// within 8·(R − L)·M of 0 (M the integrand's bound there) shows the float increment to be
// rounding, one that stays above 10⁶·(R − L)·M bears the jump out. Where no ball encloses F (a
// function without balls, a part off the real line) or none decides, the floats' verdict stands.
bool jump_borne_out(const ExprPool& pool, ExprId F, ExprId x, double L, double R, double M,
                    const F64Bindings& bindings) {
  const double bound = (R - L) * M;
  for (const std::uint32_t prec : {128u, 512u, 2048u}) {
    if (!integration_budget_check()) return true;
    BallEnv env = ball_env_new(prec);
    for (const auto& [sym, v] : bindings)
      if (sym != x) ball_env_bind(env, sym, ball_from_f64(prec, v));
    ball_env_bind(env, x, ball_from_f64(prec, L));
    std::optional<Ball> left = eval_ball(env, F, pool);
    ball_env_bind(env, x, ball_from_f64(prec, R));
    std::optional<Ball> right = eval_ball(env, F, pool);
    if (!left || !right || left->is_nonfinite() || right->is_nonfinite()) return true;
    const auto [lo, hi] = ball_to_f64_bounds(ball_sub(std::move(*right), std::move(*left)));
    if (!std::isfinite(lo) || !std::isfinite(hi)) continue;
    if (std::max(std::fabs(lo), std::fabs(hi)) <= 8 * bound) return false;
    const double least = lo > 0 ? lo : (hi < 0 ? -hi : 0.0);
    if (least > 1e6 * bound) return true;
  }
  return true;
}

}  // namespace

std::optional<std::string> antiderivative_jump_scan(const ExprPool& pool, ExprId F, ExprId f, ExprId x, double lo,
                                                    double hi, const F64Bindings& bindings) {
  UnivariateEvaluator Fe = scan_univariate_evaluator(pool, F, x, bindings);
  UnivariateEvaluator fe = scan_univariate_evaluator(pool, f, x, bindings);
  const double w = hi - lo;
  double best = 0, L = lo, R = lo;
  bool have = false;
  for (int k = 0; k < 257; ++k) {
    // Eleven evaluations a bracket; as in the scan above, a stopped budget ends it unfound.
    if (!integration_budget_check()) return std::nullopt;
    const double l = lo + k * w / 257, r = lo + (k + 1) * w / 257;
    if (auto jr = jump_ratio(Fe, fe, l, r); jr && jr->ratio > best) {
      best = jr->ratio;
      L = l;
      R = r;
      have = true;
    }
  }
  if (!have || best < 8) return std::nullopt;
  for (int it = 0; it < 50; ++it) {
    if (!integration_budget_check()) return std::nullopt;
    const double mid = (L + R) / 2;
    if (!(L < mid && mid < R)) break;
    auto r1 = jump_ratio(Fe, fe, L, mid), r2 = jump_ratio(Fe, fe, mid, R);
    bool left = false;
    if (r1 && !r2) left = true;
    else if (r1 && r2) left = r1->increment >= r2->increment;
    else if (!r1 && !r2) break;
    const double nl = left ? L : mid, nr = left ? mid : R;
    auto again = jump_ratio(Fe, fe, nl, nr);
    if (!again) break;
    L = nl;
    R = nr;
    if (!std::isnan(again->ratio)) best = std::max(best, again->ratio);
  }
  // A bracket that has closed on an end finds F's jump at that end, which is no jump inside:
  // the end value is F's one-sided limit there. (A singular point strictly inside but within
  // rounding of an end is refused before this scan, by the exact checks of the ends.)
  const double at = (L + R) / 2;
  for (double end : {lo, hi})
    if (std::fabs(at - end) <= 1e-13 * (1 + std::fabs(end))) return std::nullopt;
  if (best > 1e6) {
    std::optional<double> M;
    for (int k = 0; k <= 8; ++k)
      if (auto v = scan_at(fe, L + k * (R - L) / 8)) M = std::max(M.value_or(0.0), std::fabs(*v));
    if (M && *M > 0 && !jump_borne_out(pool, F, x, L, R, *M, bindings)) return std::nullopt;
    if (!integration_budget_check()) return std::nullopt;
    std::string ratio = scan_strip_exponent(fmt::format("{:.3e}", best));
    return fmt::format(
        "improper application of the fundamental theorem: the antiderivative {} is discontinuous at {} ≈ {}, strictly "
        "inside [{}, {}] (its increment there exceeds the integrand's own bound by a factor of {}, and grows as the "
        "bracket shrinks). F(b) - F(a) therefore skips the jump and is not the value of this integral",
        fmt_expr(pool, F), fmt_expr(pool, x), plain_f64((L + R) / 2), plain_f64(lo), plain_f64(hi), ratio);
  }
  return std::nullopt;
}

}  // namespace talvoro::integ
