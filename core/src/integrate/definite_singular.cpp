// The singular points of the functions inside an antiderivative, for the fundamental theorem.
//
// F(b) − F(a) is the integral only when F is continuous on [a, b]. An antiderivative is built
// from functions that have poles (tan where cos vanishes, log and negative powers where their
// argument vanishes, the logarithmic singularities of atanh, Ei, Ci, Chi and li) and branch
// points (roots, fractional powers, asin, acos, acosh, dilog, the Lambert W function), and at
// such a point F may jump, blow up or leave the real line. Each such function is described by an
// indicator: a real expression that vanishes (or changes sign) exactly at its singular points.
// Where an indicator encloses 0 at an end point, the value of F there is not a substitution but a
// one-sided limit; where it changes sign inside the interval, the two sides of F are compared.
#include <algorithm>
#include <cmath>
#include <complex>

#include <fmt/format.h>

#include "ball/ball.hpp"
#include "ball/eval.hpp"
#include "integrate/branch_check.hpp"
#include "integrate/build.hpp"
#include "integrate/definite.hpp"
#include "integrate/integration_error.hpp"
#include "integrate/verify.hpp"
#include "jit/compiled_fn.hpp"
#include "kernel/display.hpp"
#include "kernel/helpers.hpp"
#include "kernel/walk.hpp"
#include "kernel/singular_points.hpp"
#include "numeric/eval_f64.hpp"
#include "numeric/real_exact_eval.hpp"
#include "series/constant_zero.hpp"

namespace talvoro::integ {

namespace {

bool singular_is_number(const ExprPool& pool, ExprId e) {
  const NodeKind k = pool.kind(e);
  return k == NodeKind::Integer || k == NodeKind::Rational || k == NodeKind::Float;
}

// The sign of a number node: −1, 0 or 1.
int singular_number_sign(const ExprPool& pool, ExprId e) {
  switch (pool.kind(e)) {
    case NodeKind::Integer: return pool.integer(e).sign();
    case NodeKind::Rational: return pool.rational(e).sign();
    default: return mpfr_sgn(pool.float_value(e).get());
  }
}

// 1 − u², the indicator of the branch points (or logarithmic poles) at u = ±1.
ExprId singular_unit_gap(const ExprPool& pool, ExprId u) {
  return add_of(pool, {int_node(pool, 1), neg(pool, pow_int(pool, u, 2))});
}

void singular_constructs_of(const ExprPool& pool, ExprId n, std::vector<SingularConstruct>& out) {
  if (pool.kind(n) == NodeKind::Pow) {
    const ExprId u = pool.pow_base(n), e = pool.pow_exp(n);
    if (pool.kind(e) == NodeKind::Integer) {
      if (pool.integer(e).sign() < 0) out.push_back({n, u, true});
    } else if (singular_is_number(pool, e)) {
      out.push_back({n, u, singular_number_sign(pool, e) < 0});
    } else {
      out.push_back({n, u, false});
    }
    return;
  }
  if (pool.kind(n) != NodeKind::Func || pool.arity(n) != 1) return;
  const std::string_view name = pool.func_name(n);
  const ExprId u = pool.args(n)[0];
  // Poles and logarithmic singularities, from the table of singular points: the real ones (u − c
  // for a real point c, cos u for tan and sec, sin u for cot and csc), each its own indicator;
  // ±1 of atanh together as 1 − u². Points off the real line (atan's ±i) and the zeros of cosh
  // and sinh are never reached by a real argument. The poles of Γ, ψ and ψ′ have no indicator
  // here: 1/Γ(u), which vanishes at them, also falls below every f64 for large u.
  const SingularPoints table = function_singular_points(name);
  if (name == "atanh") {
    out.push_back({n, singular_unit_gap(pool, u), true});
  } else if (table.set == SingularSet::Points) {
    for (const SingularPoint p : table.points)
      if (p.im == 0) out.push_back({n, p.re == 0 ? u : add_of(pool, {u, int_node(pool, -p.re)}), true});
  } else if (table.set == SingularSet::OddHalfPiMultiples) {
    out.push_back({n, fn1(pool, "cos", u), true});
  } else if (table.set == SingularSet::PiMultiples) {
    out.push_back({n, fn1(pool, "sin", u), true});
  }
  // Branch points, where the function is finite but may jump or leave the real line.
  if (name == "sqrt") out.push_back({n, u, false});
  else if (name == "asin" || name == "acos") out.push_back({n, singular_unit_gap(pool, u), false});
  else if (name == "acosh") out.push_back({n, add_of(pool, {u, int_node(pool, -1)}), false});
  else if (name == "li") out.push_back({n, u, false});
  else if (name == "dilog") out.push_back({n, add_of(pool, {int_node(pool, 1), neg(pool, u)}), false});
  else if (name == "lambert_w") out.push_back({n, add_of(pool, {u, fn1(pool, "exp", int_node(pool, -1))}), false});
}

// Whether g is 0, or may be, with x (when given) bound to c: the decision of decide_constant_zero
// on g at c, by enclosures at rising precision (real, else complex) and exact identities. An exact
// zero such as cos(π/2) stays enclosed however fine the precision, and so does one in disguise
// (Γ(1/2)² − π); a small non-zero value (log e − 1 + 10⁻⁵⁰, sin π + 10⁻²⁵·i) does not. Where no
// enclosure exists at any precision, the principal value at the point decides: a modulus clear
// of 0 is no zero, one next to 0 is taken as one (the end point is then reached by a limit
// rather than substituted).
bool singular_encloses_zero(const ExprPool& pool, ExprId g, std::optional<std::pair<ExprId, ExprId>> at) {
  ExprId at_point = g;
  if (at) {
    auto s = subs(pool, g, SubsMap{{at->first, at->second}});
    if (!s) return true;
    at_point = *s;
  }
  const ConstantZeroVerdict z = decide_constant_zero(pool, at_point);
  if (z.kind == ConstantZero::NonZero) return false;
  if (z.kind == ConstantZero::Zero || z.kind == ConstantZero::Undecided) return true;
  std::optional<std::complex<double>> v;
  if (!at) {
    // A constant: the variable slot is bound to a symbol that does not occur in it.
    const ExprId unused = pos_infinity(pool);
    if (!occurs_in(pool, g, unused)) v = eval_complex_at(pool, g, unused, 0.0);
  } else if (auto c = eval_real_f64(at->second, {}, pool); c && std::isfinite(*c)) {
    v = eval_complex_at(pool, g, at->first, *c);
  }
  return v && std::isfinite(v->real()) && std::isfinite(v->imag()) && std::abs(*v) <= 1e-6;
}

// F at t on the principal branch: first a real enclosure at 192 bits, whose value keeps its digits
// where terms of F cancel next to a singular point (1 − cos w for w of 10⁻¹⁰ in log|(1 − cos w)/
// sin w| − log|w|, where f64 gives log 0); then complex evaluation where it applies, else the
// real program.
std::optional<std::complex<double>> singular_side_value(const ExprPool& pool, ExprId F, ExprId x, double t,
                                                        const F64Bindings& bindings, UnivariateEvaluator& real) {
  {
    const std::uint32_t prec = 192;
    BallEnv env = ball_env_new(prec);
    ball_env_bind(env, x, Ball(BigFloat::from_f64(prec, t), BigFloat::zero(prec), prec));
    for (const auto& [sym, v] : bindings)
      if (sym != x) ball_env_bind(env, sym, Ball(BigFloat::from_f64(prec, v), BigFloat::zero(prec), prec));
    if (auto b = eval_ball(env, F, pool); b && !b->is_nonfinite()) {
      const double m = mpfr_get_d(b->mid.get(), MPFR_RNDN), r = mpfr_get_d(b->rad.get(), MPFR_RNDU);
      if (std::isfinite(m) && r <= 1e-15 * (1 + std::fabs(m))) return std::complex<double>(m, 0.0);
    }
  }
  if (auto z = eval_complex_at(pool, F, x, t, &bindings); z && std::isfinite(z->real()) && std::isfinite(z->imag()))
    return *z;
  if (auto r = univariate_eval_at(real, t); r && *r && std::isfinite(**r)) return std::complex<double>(**r, 0.0);
  return std::nullopt;
}

// The values of F at c + toward·δ for δ = start, start/4, start/16, … down to `floor`.
std::vector<std::optional<std::complex<double>>> singular_trace(const ExprPool& pool, ExprId F, ExprId x, double c,
                                                                double toward, double start, double floor,
                                                                const F64Bindings& bindings,
                                                                UnivariateEvaluator& real) {
  std::vector<std::optional<std::complex<double>>> out;
  for (double d = start; d >= floor && out.size() < 32; d /= 4)
    out.push_back(singular_side_value(pool, F, x, c + toward * d, bindings, real));
  return out;
}

// Whether a trace of F towards a point settles. Where F has a limit there, its values approach it
// like a power δ^α, α > 0 (α = 1 where F is smooth, 1/2 or 1/3 next to a root's branch point),
// so the step between neighbouring values falls by 4^(6α) over six steps; where F grows without
// bound (like log δ or a negative power) or keeps oscillating the steps stay level or grow. A step
// that has not halved over the last six, and is not negligible against F's size, means F does
// not settle. Fewer than eight values decide nothing.
enum class SideSettles : std::uint8_t { Yes, No, Unknown };

SideSettles singular_settles(const std::vector<std::optional<std::complex<double>>>& trace,
                             double* last_step = nullptr) {
  std::vector<std::complex<double>> v;
  for (const auto& z : trace)
    if (z) v.push_back(*z);
  if (v.size() < 8) return SideSettles::Unknown;
  std::vector<double> steps;
  for (std::size_t i = 0; i + 1 < v.size(); ++i) steps.push_back(std::abs(v[i + 1] - v[i]));
  const double last = steps.back(), earlier = steps[steps.size() - 7];
  if (last_step) *last_step = last;
  if (last <= 1e-9 * (1 + std::abs(v.back())) || last <= 0.5 * earlier) return SideSettles::Yes;
  return SideSettles::No;
}

}  // namespace

bool integrand_integrable_toward(const ExprPool& pool, ExprId f, ExprId x, double c, double toward, double start,
                                 double floor, const F64Bindings& bindings) {
  std::vector<double> m;
  for (double d = start; d >= floor && m.size() < 32; d /= 4) {
    auto z = eval_complex_at(pool, f, x, c + toward * d, &bindings);
    if (!z || !std::isfinite(z->real()) || !std::isfinite(z->imag())) continue;
    m.push_back(d * std::abs(*z));
  }
  if (m.size() < 8) return false;
  const double last = m.back(), earlier = m[m.size() - 7];
  return last <= 1e-2 * m.front() && last <= 0.5 * earlier;
}

EndBehaviour end_behaviour(const ExprPool& pool, ExprId F, ExprId x, double c, double toward, double width) {
  EndBehaviour out;
  if (!(width > 0) || !std::isfinite(width) || !std::isfinite(c)) return out;
  UnivariateEvaluator real = scan_univariate_evaluator(pool, F, x, {});
  auto trace = singular_trace(pool, F, x, c, toward, width / 257, 1e-12 * std::max(std::fabs(c), width), {}, real);
  const SideSettles st = singular_settles(trace, &out.last_step);
  out.unbounded = st == SideSettles::No;
  if (st == SideSettles::Yes)
    for (auto it = trace.rbegin(); it != trace.rend(); ++it)
      if (*it) {
        out.approaches = **it;
        break;
      }
  return out;
}

namespace {

// What F does at the singular point c strictly inside [lo, hi]: the traces on both sides run
// from the smaller of one grid cell and a quarter of the distance to the nearer end down to
// 10⁻¹² of the interval's scale. A side that does not settle means F is unbounded (or keeps
// oscillating) next to c, so the integrand is not integrable there. Where both sides settle, the
// gap |F(c + δ) − F(c − δ)| tends to 0 for a continuous F and to the height of the jump across
// one; a gap above 10⁻⁶ of F's size at the end that has not halved over the last six steps is a
// jump.
struct SingularVerdict {
  bool unbounded = false;
  // F could not be evaluated next to c (on the principal branch or as a real number), or its
  // values there do not settle although the integrand is integrable at c (δ·|f(c ± δ)| → 0),
  // so that F is bounded and what does not settle is the rounding of terms that cancel.
  bool unestablished = false;
  std::optional<double> jump;
};

// Whether the integrand is integrable next to c on both sides, as far as its samples show:
// δ·|f(c ± δ)| falls towards 0 over the trace (a logarithmic or x^(−α), α < 1, singularity, or
// none), where a pole of order 1 or more keeps it level or growing. The fall is measured against
// the first sample: δ^(1−α) falls only by 10^(12(1−α)) over the twelve decades of the trace,
// 10⁻⁶ for x^(−1/2) and 10⁻³ for x^(−3/4), so a fixed floor would call those not integrable.
bool singular_integrand_integrable(const ExprPool& pool, ExprId f, ExprId x, double c, double start, double floor,
                                   const F64Bindings& bindings) {
  return integrand_integrable_toward(pool, f, x, c, -1.0, start, floor, bindings) &&
         integrand_integrable_toward(pool, f, x, c, 1.0, start, floor, bindings);
}

SingularVerdict singular_point_verdict(const ExprPool& pool, ExprId F, std::optional<ExprId> f, ExprId x, double c,
                                       double lo, double hi, const F64Bindings& bindings, UnivariateEvaluator& real) {
  SingularVerdict out;
  const double w = hi - lo;
  const double span = std::min(c - lo, hi - c);
  if (!(span > 0)) return out;
  const double start = std::min(span / 4, w / 257), floor = 1e-12 * std::max(std::fabs(c), w);
  auto left = singular_trace(pool, F, x, c, -1.0, start, floor, bindings, real);
  auto right = singular_trace(pool, F, x, c, 1.0, start, floor, bindings, real);
  const SideSettles ls = singular_settles(left), rs = singular_settles(right);
  if (ls == SideSettles::No || rs == SideSettles::No) {
    if (f && singular_integrand_integrable(pool, *f, x, c, start, floor, bindings)) out.unestablished = true;
    else out.unbounded = true;
    return out;
  }
  if (f && (ls == SideSettles::Unknown || rs == SideSettles::Unknown)) {
    out.unestablished = true;
    return out;
  }
  std::vector<double> gaps;
  double scale = 0;
  for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
    if (!left[i] || !right[i]) continue;
    gaps.push_back(std::abs(*right[i] - *left[i]));
    scale = std::max({scale, std::abs(*left[i]), std::abs(*right[i])});
  }
  if (gaps.size() < 7) return out;
  const double g = gaps.back(), earlier = gaps[gaps.size() - 7];
  if (g > 1e-6 * (1 + scale) && g > 0.5 * earlier) out.jump = g;
  return out;
}

}  // namespace

std::vector<SingularConstruct> singular_constructs(const ExprPool& pool, ExprId e, std::optional<ExprId> x) {
  std::vector<SingularConstruct> out;
  preorder_walk(pool, e, [&](ExprId n) {
    const NodeKind k = pool.kind(n);
    if (k != NodeKind::Add && k != NodeKind::Mul && k != NodeKind::Pow && k != NodeKind::Func) return WalkStep::Skip;
    if (x && !occurs_in(pool, n, *x)) return WalkStep::Skip;
    singular_constructs_of(pool, n, out);
    return WalkStep::Enter;
  });
  return out;
}

std::optional<ExprId> pole_at_point(const ExprPool& pool, ExprId F, ExprId x, ExprId c) {
  for (const SingularConstruct& s : singular_constructs(pool, F, x))
    if (s.pole && singular_encloses_zero(pool, s.indicator, std::pair{x, c})) return s.node;
  return std::nullopt;
}

std::optional<ExprId> pole_in_value(const ExprPool& pool, ExprId v) {
  for (const SingularConstruct& s : singular_constructs(pool, v, std::nullopt))
    if (s.pole && singular_encloses_zero(pool, s.indicator, std::nullopt)) return s.node;
  return std::nullopt;
}

std::optional<ExprId> singular_point_next_to_end(const ExprPool& pool, ExprId g, ExprId x, ExprId a, ExprId b, double lo,
                                                 double hi) {
  if (!(lo < hi) || !std::isfinite(hi - lo)) return std::nullopt;
  const auto sign_at = [&](ExprId indicator, ExprId end) -> std::optional<int> {
    auto v = subs(pool, indicator, SubsMap{{x, end}});
    if (!v) return std::nullopt;
    return real_constant_sign(pool, *v);
  };
  for (const SingularConstruct& s : singular_constructs(pool, g, x)) {
    if (!integration_budget_check()) return std::nullopt;
    IdList params;
    collect_free_parameters(pool, s.indicator, x, params);
    if (!params.empty()) continue;
    const std::optional<int> sa = sign_at(s.indicator, a), sb = sign_at(s.indicator, b);
    if (!sa || !sb || *sa == 0 || *sb == 0 || *sa == *sb) continue;
    // A change of sign that the samples place within 10⁻⁶ of the interval's width from an end is
    // one the traces of the continuity scans cannot approach from both sides either.
    const double margin = 1e-6 * (hi - lo);
    const std::vector<double> changes = indicator_sign_changes(pool, s.indicator, x, lo, hi, {}, 257);
    if (std::none_of(changes.begin(), changes.end(), [&](double c) { return c > lo + margin && c < hi - margin; }))
      return s.node;
  }
  return std::nullopt;
}

std::optional<NonrealStretch> nonreal_stretch(const ExprPool& pool, ExprId f, ExprId x, double lo, double hi) {
  const double w = hi - lo;
  if (!(w > 0) || !std::isfinite(w)) return std::nullopt;
  NonrealStretch out;
  bool nonreal = false, real = false;
  for (int j = 0; j < 257; ++j) {
    const double t = lo + (j + 0.5) * w / 257;
    auto z = eval_complex_at(pool, f, x, t);
    if (!z || !std::isfinite(z->real()) || !std::isfinite(z->imag())) continue;
    // A rounding of a radicand that should be 0 gives an imaginary part of about 1e-8 at most.
    if (std::fabs(z->imag()) > 1e-6 * (1 + std::abs(*z))) {
      if (!nonreal) out.at = t;
      nonreal = true;
      (z->imag() > 0 ? out.positive_imag : out.negative_imag) = true;
    } else {
      real = true;
    }
  }
  if (nonreal && real) return out;
  return std::nullopt;
}

std::vector<double> indicator_sign_changes(const ExprPool& pool, ExprId indicator, ExprId x, double lo, double hi,
                                           const F64Bindings& bindings, int cells) {
  const double w = hi - lo;
  std::vector<double> points;
  if (!(w > 0) || !std::isfinite(w) || cells < 1) return points;
  UnivariateEvaluator ind = scan_univariate_evaluator(pool, indicator, x, bindings);
  // An indicator that is real although its pieces are not (3 + ((−x − 11/4)^(1/3))³, which is
  // 1/4 − x) has no real evaluation; its principal value, real up to rounding, still changes
  // sign where the construct is singular.
  const bool complex_pieces = has_branch_cut_construct(pool, indicator);
  auto at = [&](double t) -> std::optional<double> {
    auto v = univariate_eval_at(ind, t);
    if (v && *v && std::isfinite(**v)) return **v;
    if (!complex_pieces) return std::nullopt;
    auto z = eval_complex_at(pool, indicator, x, t, &bindings);
    if (!z || !std::isfinite(z->real()) || !std::isfinite(z->imag()) || std::fabs(z->imag()) > 1e-9 * (1 + std::abs(*z)))
      return std::nullopt;
    return z->real();
  };
  // The sign changes on the grid, each narrowed by bisection to the point where it happens (a
  // zero of the indicator, or a pole of it such as tan's).
  std::optional<double> prev_v;
  double prev_t = lo;
  for (int j = 0; j <= cells; ++j) {
    if (!integration_budget_check()) break;
    const double t = j == cells ? hi : lo + j * w / cells;
    auto v = at(t);
    if (v && *v == 0 && j > 0 && j < cells) points.push_back(t);
    if (v && prev_v && *v != 0 && *prev_v != 0 && (*v > 0) != (*prev_v > 0)) {
      double l = prev_t, r = t;
      const bool left_positive = *prev_v > 0;
      for (int it = 0; it < 60; ++it) {
        const double m = l + (r - l) / 2;
        if (!(l < m && m < r)) break;
        auto mv = at(m);
        if (!mv) break;
        if (*mv == 0) {
          l = r = m;
          break;
        }
        if ((*mv > 0) == left_positive) l = m;
        else r = m;
      }
      points.push_back(l + (r - l) / 2);
    }
    prev_v = v;
    prev_t = t;
  }
  return points;
}

std::vector<double> antiderivative_singular_points(const ExprPool& pool, ExprId F, ExprId x, double lo, double hi) {
  std::vector<double> out;
  for (const SingularConstruct& s : singular_constructs(pool, F, x)) {
    if (!integration_budget_check() || out.size() > 64) break;
    for (double c : indicator_sign_changes(pool, s.indicator, x, lo, hi, {}, 1024)) out.push_back(c);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::expected<std::optional<std::string>, IntegrationError> antiderivative_singularity_scan(
    const ExprPool& pool, ExprId F, ExprId x, double lo, double hi, const F64Bindings& bindings,
    std::optional<ExprId> f) {
  const double w = hi - lo;
  if (!(w > 0) || !std::isfinite(w)) return std::nullopt;
  UnivariateEvaluator real = scan_univariate_evaluator(pool, F, x, bindings);
  std::vector<double> tested;
  for (const SingularConstruct& s : singular_constructs(pool, F, x)) {
    if (auto ck = integration_budget_check(); !ck) return std::unexpected(integration_budget_decline(ck.error()));
    const std::vector<double> points = indicator_sign_changes(pool, s.indicator, x, lo, hi, bindings, 257);
    for (double c : points) {
      if (!(c > lo && c < hi)) continue;
      // A sign change within rounding of an end is the end itself (one strictly inside so close
      // is refused before this scan, by the exact checks of the ends); F's value there is its
      // one-sided limit.
      if (std::fabs(c - lo) <= 1e-13 * (1 + std::fabs(lo)) || std::fabs(hi - c) <= 1e-13 * (1 + std::fabs(hi)))
        continue;
      if (std::any_of(tested.begin(), tested.end(), [&](double p) { return std::fabs(p - c) <= 1e-9 * w; })) continue;
      tested.push_back(c);
      if (auto ck = integration_budget_check(); !ck) return std::unexpected(integration_budget_decline(ck.error()));
      SingularVerdict v = singular_point_verdict(pool, F, f, x, c, lo, hi, bindings, real);
      // F's samples next to c that keep growing show a pole of the integrand only when it is
      // confirmed exactly; otherwise whether F is continuous there stays open.
      if (v.unbounded && f && confirm_integrand_pole(pool, *f, x, c, lo, hi, bindings).kind != BlowupVerdict::Kind::Pole) {
        if (auto ck = integration_budget_check(); !ck) return std::unexpected(integration_budget_decline(ck.error()));
        v.unbounded = false;
        v.unestablished = true;
      }
      if (v.unestablished)
        return fmt::format(
            "the antiderivative {} could not be evaluated accurately next to {} ≈ {}, strictly inside [{}, {}], where "
            "{} is singular (it has no value there on the principal branch, or its values lose their digits to terms "
            "that cancel), so whether it is continuous there is not established and F(b) - F(a) is not known to be "
            "the value of this integral",
            fmt_expr(pool, F), fmt_expr(pool, x), plain_f64(c), plain_f64(lo), plain_f64(hi), fmt_expr(pool, s.node));
      if (v.unbounded)
        return fmt::format(
            "improper integral: the antiderivative {} is unbounded (or does not settle) next to {} ≈ {}, strictly "
            "inside [{}, {}], where {} is singular, so the integrand is not integrable there: the integral diverges, "
            "or converges only as a principal value, and F(b) - F(a) is not its value",
            fmt_expr(pool, F), fmt_expr(pool, x), plain_f64(c), plain_f64(lo), plain_f64(hi), fmt_expr(pool, s.node));
      if (auto gap = v.jump)
        return fmt::format(
            "improper application of the fundamental theorem: the antiderivative {} is not continuous at {} ≈ {}, "
            "strictly inside [{}, {}], where {} is singular (its values on the two sides stay {} apart however close "
            "to the point they are taken). F(b) - F(a) therefore skips the jump and is not the value of this integral",
            fmt_expr(pool, F), fmt_expr(pool, x), plain_f64(c), plain_f64(lo), plain_f64(hi), fmt_expr(pool, s.node),
            fmt::format("{:.4g}", *gap));
    }
  }
  return std::nullopt;
}

std::expected<std::optional<std::string>, IntegrationError> principal_derivative_mismatch(
    const ExprPool& pool, ExprId F, ExprId f, ExprId x, double lo, double hi, const F64Bindings& bindings) {
  const double w = hi - lo;
  if (!(w > 0) || !std::isfinite(w) || !has_branch_cut_construct(pool, f)) return std::nullopt;
  // The constants as accurate floats (1 + e^(iπ) − 10⁻⁷³ would round to 10⁻¹⁶·i in one form
  // and to 0 in the other).
  const ExprId shown_F = F, shown_f = f;
  F = constants_as_floats(pool, F);
  f = constants_as_floats(pool, f);
  auto value = [&](ExprId e, double t) -> std::optional<std::complex<double>> {
    auto z = eval_complex_at(pool, e, x, t, &bindings);
    if (!z || !std::isfinite(z->real()) || !std::isfinite(z->imag())) return std::nullopt;
    return z;
  };
  // Central differences with the steps δ and δ/2: where they agree with each other F is smooth
  // enough at t for either to be its derivative to about 10⁻⁸; where they do not (next to a
  // singular point, or where F is evaluated to few digits) the point decides nothing.
  auto derivative = [&](double t) -> std::optional<std::complex<double>> {
    const double d = 1e-5 * std::max({1.0, std::fabs(t), w});
    auto a = value(F, t + d), b = value(F, t - d), a2 = value(F, t + d / 2), b2 = value(F, t - d / 2);
    if (!a || !b || !a2 || !b2) return std::nullopt;
    const std::complex<double> D1 = (*a - *b) / (2 * d), D2 = (*a2 - *b2) / d;
    if (std::abs(D1 - D2) > 1e-6 * (1 + std::abs(D2))) return std::nullopt;
    return (4.0 * D2 - D1) / 3.0;
  };
  int mismatches = 0;
  std::optional<double> first;
  std::complex<double> got, want;
  for (int j = 0; j < 97; ++j) {
    if (auto ck = integration_budget_check(); !ck) return std::unexpected(integration_budget_decline(ck.error()));
    const double t = lo + (j + 0.5) * w / 97;
    auto fv = value(f, t);
    if (!fv) continue;
    if (std::fabs(fv->imag()) <= 1e-12 * (1 + std::abs(*fv))) {
      F64Bindings at = bindings;
      at[x] = t;
      auto r = eval_expr_f64(f, at, pool);
      if (r && std::isfinite(*r)) continue;  // f and its pieces are real: the real checks cover t
    }
    auto D = derivative(t);
    if (!D || std::abs(*D - *fv) <= 1e-5 * (1 + std::abs(*fv))) continue;
    if (!first) {
      first = t;
      got = *D;
      want = *fv;
    }
    ++mismatches;
  }
  if (mismatches < 2) return std::nullopt;
  auto show = [](std::complex<double> z) { return fmt::format("{:.6g}{:+.6g}i", z.real(), z.imag()); };
  return fmt::format(
      "the antiderivative {} does not differentiate to the integrand {} on its principal branch where the integrand "
      "is not real (or is real while one of its pieces is not): at {} = {} its difference quotient is {} against the "
      "integrand's {} (and so at {} points of [{}, {}]). It is an antiderivative on another branch there, so F(b) - "
      "F(a) is not the value of this integral",
      fmt_expr(pool, shown_F), fmt_expr(pool, shown_f), fmt_expr(pool, x), plain_f64(*first), show(got), show(want),
      mismatches,
      plain_f64(lo), plain_f64(hi));
}

}  // namespace talvoro::integ
