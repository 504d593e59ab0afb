// Characteristic functions φ(t) = E[e^{itX}] and their check.
//
// φ is complex-valued, so it is evaluated in complex arithmetic on MPFR pairs at sample
// arguments and parameter points; its real part is compared with ∫p(x)cos(tx)dx and its
// imaginary part with ∫p(x)sin(tx)dx over a window that holds all but 1e-22 of the mass, and,
// for the laws whose density the Fourier table transforms, both parts again with the Fourier
// transform of the density at ξ = −t/(2π) (unitary convention, ordinary frequency).
#include <mpfr.h>

#include <map>

#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "prob/complex_float.hpp"
#include "prob/point_integral.hpp"
#include "prob/prob.hpp"
#include "prob/verify.hpp"
#include "transform/fourier.hpp"

namespace talvoro::prob {

namespace {

// Working precision in bits, about 57 decimal digits, which leaves the 1e-22 window tolerance far
// above rounding error.
constexpr std::uint32_t kCharPrec = 192;
// None of the sample arguments is zero: φ(0) = 1 for every law, so a comparison there would tell
// nothing about the formula.
constexpr double kCharArguments[3] = {0.4, -0.9, 1.3};
constexpr double kWindowTolerance = 1e-22;

// Evaluates an expression tree to a complex number under one set of bindings. Any node it cannot
// handle makes the whole result empty instead of giving a partial value. The pool and the bindings
// are held by reference and must outlive the evaluator.
class ComplexEvaluator {
 public:
  ComplexEvaluator(const ExprPool& pool, const ParameterPoint& point) : pool_(pool), point_(point) {}

  std::optional<ComplexFloat> eval(ExprId e, std::uint32_t depth) {
    if (depth > 64) return std::nullopt;
    // Depth belongs to the key because the cutoff makes the result depend on it: a subtree ten
    // levels high evaluates at depth 3 but comes back empty at depth 60. Empty results are stored
    // too, so a failing node is not tried twice at the same depth.
    const std::pair<ExprId, std::uint32_t> key{e, depth};
    if (auto it = memo_.find(key); it != memo_.end()) return it->second;
    std::optional<ComplexFloat> r = compute(e, depth);
    memo_.emplace(key, r);
    return r;
  }

 private:
  static ComplexFloat real(BigFloat v) { return complex_from_real(std::move(v)); }

  std::optional<ComplexFloat> compute(ExprId e, std::uint32_t depth) {
    switch (pool_.kind(e)) {
      case NodeKind::Symbol: {
        // The imaginary unit and π are recognised before the bindings are searched, so a binding
        // cannot override them. A symbol found in neither place ends the evaluation.
        if (is_imaginary_unit(pool_, e) && pool_.symbol_domain(e) == Domain::Complex) {
          ComplexFloat i = real(BigFloat::zero(kCharPrec));
          mpfr_set_ui(i.im.get(), 1, MPFR_RNDN);
          return i;
        }
        if (e == pi_expr(pool_)) return real(pi_ball(kCharPrec).mid);
        for (const PointBinding& b : point_)
          if (b.symbol == e) return real(b.value);
        return std::nullopt;
      }
      case NodeKind::Integer:
      case NodeKind::Rational: {
        std::optional<BigRat> q = expr_as_rational(pool_, e);
        BigFloat v(kCharPrec);
        mpfr_set_q(v.get(), q->get(), MPFR_RNDN);
        return real(std::move(v));
      }
      case NodeKind::Float:
        return real(BigFloat::from_f64(kCharPrec, mpfr_get_d(pool_.float_value(e).get(), MPFR_RNDN)));
      case NodeKind::Add:
      case NodeKind::Mul: {
        const bool sum = pool_.kind(e) == NodeKind::Add;
        // The accumulator starts at the neutral element, 0 for a sum and 1 for a product, which is
        // also the result when there are no arguments.
        ComplexFloat acc = real(BigFloat::zero(kCharPrec));
        if (!sum) mpfr_set_ui(acc.re.get(), 1, MPFR_RNDN);
        for (ExprId c : pool_.args(e)) {
          std::optional<ComplexFloat> v = eval(c, depth + 1);
          if (!v) return std::nullopt;
          acc = sum ? complex_add(acc, *v) : complex_mul(acc, *v);
        }
        return acc;
      }
      case NodeKind::Pow: {
        std::optional<ComplexFloat> b = eval(pool_.pow_base(e), depth + 1);
        if (!b) return std::nullopt;
        std::optional<ComplexFloat> x = eval(pool_.pow_exp(e), depth + 1);
        if (!x) return std::nullopt;
        return complex_pow(*b, *x);
      }
      case NodeKind::Func: {
        if (pool_.arity(e) != 1) return std::nullopt;
        const std::string_view name = pool_.func_name(e);
        // The name is tested before the argument is evaluated, so an unsupported function costs no
        // work below it. A name added here also needs its own branch, because whatever reaches the
        // last return is computed as sin.
        if (name != "exp" && name != "log" && name != "cos" && name != "sin" && name != "sqrt") return std::nullopt;
        std::optional<ComplexFloat> z = eval(pool_.args(e)[0], depth + 1);
        if (!z) return std::nullopt;
        if (name == "exp") return complex_exp(*z);
        if (name == "log") return complex_log(*z);
        if (name == "sqrt") return complex_pow(*z, real(BigFloat::from_f64(kCharPrec, 0.5)));
        // cos and sin come from exponentials: cos z = (e^{iz} + e^{−iz})/2 and sin z = (e^{iz} −
        // e^{−iz})·(−i/2), since 1/(2i) = −i/2. For z = π/2 the exponentials are i and −i, their
        // difference is 2i, and 2i·(−i/2) = 1.
        ComplexFloat i = real(BigFloat::zero(kCharPrec));
        mpfr_set_ui(i.im.get(), 1, MPFR_RNDN);
        const ComplexFloat iz = complex_mul(i, *z);
        const ComplexFloat miz = complex_mul(real(BigFloat::from_f64(kCharPrec, -1.0)), iz);
        const ComplexFloat a = complex_exp(iz), b = complex_exp(miz);
        if (name == "cos") return complex_mul(complex_add(a, b), real(BigFloat::from_f64(kCharPrec, 0.5)));
        const ComplexFloat diff = complex_add(a, complex_mul(real(BigFloat::from_f64(kCharPrec, -1.0)), b));
        ComplexFloat half_i = real(BigFloat::zero(kCharPrec));
        mpfr_set_d(half_i.im.get(), -0.5, MPFR_RNDN);
        return complex_mul(diff, half_i);
      }
      default: return std::nullopt;
    }
  }

  const ExprPool& pool_;
  const ParameterPoint& point_;
  // Holds values for a single set of bindings; the bindings are not in the key, so each set needs
  // its own evaluator.
  std::map<std::pair<ExprId, std::uint32_t>, std::optional<ComplexFloat>> memo_;
};

// False for NaN as well as for an infinity in either part, so one test covers poles and undefined
// values.
bool complex_finite(const ComplexFloat& z) { return mpfr_number_p(z.re.get()) && mpfr_number_p(z.im.get()); }

// The density extended to the whole line where the Fourier table has a rule for it.
std::optional<ExprId> fourier_ready_density(const ExprPool& pool, const Distribution& d, ExprId x) {
  // The normal density already covers the whole line, while the exponential one needs the step
  // factor to vanish for x < 0. Other laws give an empty result, which merely drops the Fourier
  // comparison.
  if (d.kind == DistributionKind::Normal) return distribution_pdf(pool, d, x);
  if (d.kind == DistributionKind::Exponential)
    return mul(pool, {func1(pool, "heaviside", x), distribution_pdf(pool, d, x)});
  return std::nullopt;
}

// A window [lo, hi] around the bulk that holds all but τ ≤ 1e-22 of the density's mass.
std::optional<std::pair<QuadDomain, BigFloat>> mass_window(const ExprPool& pool, ExprId density, ExprId x,
                                                           const DensityDomain& dd, const ParameterPoint& point) {
  // dd.bulk is dereferenced without a test, so the caller must make sure it is set. It holds a
  // centre and a radius, and on the positive half-line both are on a logarithmic scale.
  const bool half = dd.domain.kind == QuadDomain::Kind::PositiveHalfLine;
  // The radius doubles for up to eight attempts. With centre 0 and radius 1, m = 4 gives [−4, 4]
  // on the whole line and [0, e^4], about [0, 54.6], on the half-line.
  for (int m = 1; m <= 128; m *= 2) {
    if (prob_stopped()) return std::nullopt;
    BigFloat r(kCharPrec), lo(kCharPrec), hi(kCharPrec);
    mpfr_mul_ui(r.get(), dd.bulk->second.get(), static_cast<unsigned long>(m), MPFR_RNDN);
    if (half) {
      mpfr_set_zero(lo.get(), 1);
      mpfr_add(hi.get(), dd.bulk->first.get(), r.get(), MPFR_RNDN);
      mpfr_exp(hi.get(), hi.get(), MPFR_RNDN);
    } else {
      mpfr_sub(lo.get(), dd.bulk->first.get(), r.get(), MPFR_RNDN);
      mpfr_add(hi.get(), dd.bulk->first.get(), r.get(), MPFR_RNDN);
    }
    // exp can overflow to infinity for a wide radius, and a zero radius gives an empty window;
    // such attempts are skipped.
    if (!mpfr_number_p(lo.get()) || !mpfr_number_p(hi.get()) || !mpfr_less_p(lo.get(), hi.get())) continue;
    QuadDomain window = QuadDomain::interval(lo, hi);
    PointEvalCtx ctx = build_point_eval_ctx(pool, density, x, point);
    QuadOutcome mass = quad_integrate(ctx, window);
    if (!mass.converged()) continue;
    BigFloat tau(kCharPrec);
    // Taking 1 − mass as the missing part relies on the density integrating to 1. The absolute
    // value is needed because quadrature error can lift the computed mass slightly above 1.
    mpfr_ui_sub(tau.get(), 1, mass.value.get(), MPFR_RNDN);
    mpfr_abs(tau.get(), tau.get(), MPFR_RNDN);
    if (mpfr_cmp_d(tau.get(), kWindowTolerance) <= 0) return std::make_pair(std::move(window), std::move(tau));
  }
  return std::nullopt;
}

// As |cos| and |sin| are at most 1, cutting off a tail of mass tau changes either integral by at
// most tau, so one number bounds the error of both.
struct CharIntegrals {
  BigFloat re;
  BigFloat im;
  BigFloat tau;  // the mass the window leaves out
};

// ∫p(x)cos(tx)dx and ∫p(x)sin(tx)dx at the bindings: over the density's interval, over a window
// holding all but 1e-22 of the mass on an infinite range, as sums on a discrete support.
std::optional<CharIntegrals> char_integrals(const ExprPool& pool, ExprId re_integrand, ExprId im_integrand,
                                            ExprId density, ExprId x, const Support& support,
                                            const DensityDomain* dd, const ParameterPoint& point,
                                            const ParameterPoint& bindings) {
  BigFloat tau = BigFloat::zero(kCharPrec);
  // A null dd means a discrete support. There is no truncation window in this branch, so tau stays
  // 0.
  if (dd == nullptr) {
    QuadOutcome a = integrate_at_point(pool, re_integrand, x, support, nullptr, {}, bindings);
    if (!a.converged()) return std::nullopt;
    QuadOutcome b = integrate_at_point(pool, im_integrand, x, support, nullptr, {}, bindings);
    if (!b.converged()) return std::nullopt;
    return CharIntegrals{std::move(a.value), std::move(b.value), std::move(tau)};
  }
  std::optional<QuadDomain> range;
  // A finite interval is integrated whole, also with tau 0. An unbounded domain needs a bulk
  // estimate to build the window from; without one, or when no window reaches the tolerance, there
  // is no result.
  if (dd->domain.kind == QuadDomain::Kind::Interval) {
    range = dd->domain;
  } else if (dd->bulk) {
    // The window is found at the parameter point without t, because only the density's mass
    // matters here; the integrands below need the bindings that include t.
    if (auto w = mass_window(pool, density, x, *dd, point)) {
      range = std::move(w->first);
      tau = std::move(w->second);
    }
  }
  if (!range) return std::nullopt;
  std::optional<BigFloat> re = integrate_over_domain(pool, re_integrand, x, *range, bindings);
  if (!re) return std::nullopt;
  std::optional<BigFloat> im = integrate_over_domain(pool, im_integrand, x, *range, bindings);
  if (!im) return std::nullopt;
  return CharIntegrals{std::move(*re), std::move(*im), std::move(tau)};
}

// Tests φ numerically at several parameter points. A mismatch ends the check with an error,
// whereas a point that cannot be evaluated or integrated is skipped, and the count at the end
// decides whether enough was compared.
CheckResult check_characteristic_function(const ExprPool& pool, ExprId phi, ExprId t, const Distribution& d) {
  const IdList around{phi, t};
  // The integration variable must differ from t and from the symbols in φ; if it were t itself,
  // cos(tx) would turn into cos(x²).
  const ExprId x = fresh_prob_symbol(pool, around);
  const ExprId p = distribution_pdf(pool, d, x);
  const std::vector<ParameterPoint> points = admissible_parameter_points(pool, phi, p, x, d, nullptr, {});
  if (points.empty()) return std::unexpected(ProbError::withheld(WithheldReason::NoAdmissiblePoint));
  const Support support = distribution_support(pool, d);
  const ExprId density = numeric_form(pool, p);
  std::optional<ExprId> fourier_form;
  if (std::optional<ExprId> g = fourier_ready_density(pool, d, x)) {
    const IdList avoid{*g, t, x};
    const ExprId xi = fresh_prob_symbol(pool, avoid);
    if (prob_stopped()) return std::unexpected(ProbError::stopped());
    // A failed transform only leaves fourier_form empty. The stop flag is tested first so that an
    // interrupted transform is not mistaken for one without a result.
    auto F = fourier_transform_core(pool, *g, x, xi);
    if (prob_stopped()) return std::unexpected(ProbError::stopped());
    if (F) {
      // The transform kernel is e^{−2πixξ}, so ξ = −t/(2π) turns it into e^{itx}. For t = 1.3, ξ
      // is about −0.207 and −2πxξ = 1.3x.
      const ExprId arg = expr_div(pool, mul(pool, {int_expr(pool, -1), t}), mul(pool, {int_expr(pool, 2), pi_expr(pool)}));
      fourier_form = substitute_one(pool, F->value, xi, arg);
    }
  }
  const ExprId re_integrand = numeric_form(pool, mul(pool, {p, func1(pool, "cos", mul(pool, {t, x}))}));
  const ExprId im_integrand = numeric_form(pool, mul(pool, {p, func1(pool, "sin", mul(pool, {t, x}))}));
  CheckReport report;
  bool evaluated = false;
  PointOutcomeMemo memo(pool, support_roots(density, support));
  // Arguments met again with the same bindings (the first and third points of a law without
  // symbolic parameters) reuse their integrals.
  std::vector<std::pair<ParameterPoint, std::optional<CharIntegrals>>> integrals;
  for (std::size_t j = 0; j < points.size(); ++j) {
    const ParameterPoint& point = points[j];
    if (prob_stopped()) return std::unexpected(ProbError::stopped());
    // Stays null for a discrete support, which char_integrals takes as the signal to sum.
    const DensityDomain* dd = nullptr;
    if (support.is_continuous()) {
      const std::optional<DensityDomain>& found = memo.density_domain(density, x, support, point);
      if (!found) continue;
      dd = &*found;
    }
    // A symbolic argument takes the sample arguments i with j + i even; any other argument is
    // checked at its own value, once per point.
    std::vector<ParameterPoint> binding_sets;
    if (pool.kind(t) == NodeKind::Symbol) {
      // Point 0 gets 0.4 and 1.3, point 1 gets −0.9, and point 2 gets 0.4 and 1.3 again.
      for (std::size_t i = 0; i < 3; ++i)
        if ((j + i) % 2 == 0) binding_sets.push_back(point_with(point, t, float_from_f64_at(kCharPrec, kCharArguments[i])));
    } else {
      binding_sets.push_back(point);
    }
    for (const ParameterPoint& bindings : binding_sets) {
      ComplexEvaluator ev(pool, bindings);
      std::optional<ComplexFloat> value = ev.eval(phi, 0);
      if (!value || !complex_finite(*value)) continue;
      // Set before any integration, so the final verdict can tell a φ that could not be evaluated
      // from a quadrature that did not converge.
      evaluated = true;
      // Two levels of absence: a null pointer means these bindings were not tried yet, while a
      // pointer to an empty optional means the integration failed and is not repeated.
      const std::optional<CharIntegrals>* found = nullptr;
      for (const auto& entry : integrals)
        if (same_bindings(entry.first, bindings)) found = &entry.second;
      const CharIntegrals* got = found != nullptr && *found ? &**found : nullptr;
      if (found == nullptr) {
        integrals.emplace_back(bindings, char_integrals(pool, re_integrand, im_integrand, density, x, support, dd,
                                                        point, bindings));
        // This pointer refers into the vector and is valid only until the next emplace_back, so it
        // must not be kept beyond this pass.
        got = integrals.back().second ? &*integrals.back().second : nullptr;
      }
      if (got == nullptr) continue;
      const BigFloat &re = got->re, &im = got->im, &tau = got->tau;
      if (auto e = check_absolute_agreement(value->re, re, tau, "Re φ(t) against ∫p(x)cos(tx)dx")) return std::unexpected(*e);
      if (auto e = check_absolute_agreement(value->im, im, tau, "Im φ(t) against ∫p(x)sin(tx)dx")) return std::unexpected(*e);
      report.checks += 2;
      // Relative differences are only recorded for the report; the agreement checks above decide
      // whether φ passes.
      for (double rd : {relative_difference(value->re, re), relative_difference(value->im, im)})
        if (!std::isnan(rd)) report.worst_relative_difference = std::max(report.worst_relative_difference, rd);
      if (fourier_form) {
        // The same evaluator is reused because the bindings are the same, so subexpressions met at
        // the same depth come from its memo.
        std::optional<ComplexFloat> f = ev.eval(*fourier_form, 0);
        if (f && complex_finite(*f)) {
          if (auto e = check_relative_agreement(value->re, f->re, "Re φ(t) against F{p}(-t/2π)")) return std::unexpected(*e);
          if (auto e = check_relative_agreement(value->im, f->im, "Im φ(t) against F{p}(-t/2π)")) return std::unexpected(*e);
          report.checks += 2;
          report.fourier_matched = true;
        }
      }
    }
  }
  // Must come before the verdicts below, since an interrupted integration also looks like one that
  // failed to converge.
  if (prob_stopped()) return std::unexpected(ProbError::stopped());
  if (!evaluated) return std::unexpected(ProbError::withheld(WithheldReason::NotEvaluable));
  // Each binding set adds 2 checks, or 4 when the Fourier comparison also runs. Two or more points
  // require at least 4 in total, a single point at least 2.
  if (report.checks < 2 * std::min<std::size_t>(points.size(), 2))
    return std::unexpected(ProbError::withheld(WithheldReason::QuadratureDidNotConverge));
  return report;
}

// Builds φ from the family's parameters without simplifying or checking it. Parameter order and
// meaning differ between families, so each formula must match the convention of its own density.
std::expected<ExprId, ProbError> charfun_table(const ExprPool& pool, const Distribution& d, ExprId t) {
  const ExprId I = imaginary_unit(pool), one = int_expr(pool, 1), m1 = int_expr(pool, -1);
  const auto eit = [&] { return func1(pool, "exp", mul(pool, {I, t})); };
  switch (d.kind) {
    // exp(iμt − σ²t²/2), where parameter 1 is the standard deviation, not the variance. With μ =
    // 0, σ = 2 and t = 0.4 this is exp(−0.32), about 0.726.
    case DistributionKind::Normal:
      return func1(pool, "exp", add(pool, {mul(pool, {I, d.param(0), t}),
                                           mul(pool, {rat_expr(pool, -1, 2), pow(pool, d.param(1), int_expr(pool, 2)),
                                                      pow(pool, t, int_expr(pool, 2))})}));
    case DistributionKind::LogNormal:
      return std::unexpected(ProbError::no_closed_form(
          "the log-normal characteristic function",
          "nothing this library could add — φ for a log-normal has no closed form in elementary or standard special "
          "functions, and its moment series diverges for every t ≠ 0"));
    case DistributionKind::Beta:
      return std::unexpected(ProbError::no_closed_form("the Beta characteristic function",
                                                       "the confluent hypergeometric function ₁F₁(α; α+β; it)"));
    // (e^{ibt} − e^{iat}) / (it(b − a)), a quotient that needs t ≠ 0 and a ≠ b.
    case DistributionKind::Uniform: {
      const ExprId a = d.param(0), b = d.param(1);
      return expr_div(pool,
                      expr_sub(pool, func1(pool, "exp", mul(pool, {I, b, t})), func1(pool, "exp", mul(pool, {I, a, t}))),
                      mul(pool, {I, t, expr_sub(pool, b, a)}));
    }
    case DistributionKind::Exponential:
      return expr_div(pool, d.param(0), expr_sub(pool, d.param(0), mul(pool, {I, t})));
    // (1 − iθt)^(−α) with shape α first and scale θ second. Shape 1 and scale 1/λ give the
    // exponential result λ/(λ − it).
    case DistributionKind::Gamma:
      return pow(pool, expr_sub(pool, one, mul(pool, {I, d.param(1), t})), mul(pool, {m1, d.param(0)}));
    case DistributionKind::Bernoulli:
      return add(pool, {expr_sub(pool, one, d.param(0)), mul(pool, {d.param(0), eit()})});
    // Parameter 0 is the number of trials and parameter 1 the success probability; one trial
    // reduces this to the Bernoulli formula.
    case DistributionKind::Binomial:
      return pow(pool, add(pool, {expr_sub(pool, one, d.param(1)), mul(pool, {d.param(1), eit()})}), d.param(0));
    case DistributionKind::Poisson:
      return func1(pool, "exp", mul(pool, {d.param(0), expr_sub(pool, eit(), one)}));
  }
  return std::unexpected(ProbError::unsupported("unknown family"));
}

ProbResult charfun_answer(const ExprPool& pool, const Distribution& d, ExprId t) {
  std::expected<ExprId, ProbError> built = charfun_table(pool, d, t);
  if (!built) return std::unexpected(built.error());
  // Simplification comes before the check, so the expression that is tested is exactly the one
  // returned.
  const ExprId phi = simplified(pool, *built);
  CheckResult r = check_characteristic_function(pool, phi, t, d);
  if (!r) return std::unexpected(r.error());
  ProbAnswer ans{phi, {RewriteStep{{}, "prob_characteristic_function", t, phi}}};
  // This step is recorded only if the Fourier comparison passed for at least one set of bindings;
  // the quadrature step below is added to every answer.
  if (r->fourier_matched)
    ans.steps.push_back(RewriteStep{{}, "prob_charfun_matches_fourier_transform_at_minus_t_over_two_pi", phi, phi});
  ans.steps.push_back(quadrature_verified_step(pool, d, phi));
  return ans;
}

}  // namespace

ProbResult distribution_characteristic_function(const ExprPool& pool, const Distribution& d, ExprId t) {
  begin_prob_operation();
  return finish_prob_operation(charfun_answer(pool, d, t));
}

}  // namespace talvoro::prob
