// Generating functions: the moment generating function M(t) = E[e^{tX}], the cumulant
// generating function K(t) = log M(t) and the probability generating function G(z) = E[z^X].
//
// The region of convergence is reported, not assumed: an argument decidably outside the strip
// of an Exponential or Gamma law is refused as a quantity that does not exist, an argument that
// cannot be placed gets the closed form with the strip as a side condition, and a law whose M
// converges everywhere says so in a step. A log-normal has no M on any neighbourhood of 0 and
// is refused. Every closed form is checked at sample arguments against quadrature (or the sum)
// of its defining integral; K is checked as exp(K) against E[e^{tX}].
#include <mpfr.h>

#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "prob/point_integral.hpp"
#include "prob/prob.hpp"
#include "prob/verify.hpp"

namespace talvoro::prob {

namespace {

// Builds a symbolic closed form for a law's generating function and returns it once numeric
// integration, or summation for a discrete law, agrees with it. The MGF and CGF entries share one
// path: the table gives the form, it is simplified, the convergence strip is tested, and the
// verifier compares it with E[e^{tX}]. The PGF entry builds its own form and hands it to the same
// verifier with a different summand. Refusals travel back as ProbError values, so a failed stage
// ends the path and discards the steps gathered so far. The public entries bracket the work with
// begin_prob_operation and finish_prob_operation.
enum class GenKind : std::uint8_t { Mgf, Cgf };

std::string_view quantity_name(GenKind k) {
  return k == GenKind::Mgf ? "moment generating function" : "cumulant generating function";
}

// 1 − p + p·e^t.
ExprId bernoulli_mgf_core(const ExprPool& pool, ExprId p, ExprId et) {
  // The argument et need not be an exponential: pgf_answer passes z itself, because 1 − p + p·z is
  // the Bernoulli PGF. With p = 1/4 and z = 2 this gives 3/4 + 1/2 = 5/4.
  return add(pool, {expr_sub(pool, int_expr(pool, 1), p), mul(pool, {p, et})});
}

// Works purely by formula and does not look at the convergence strip, so a result from here must
// still go through check_mgf_convergence_strip. Where M is an exponential or a power, K is written
// out directly instead of as a log around M, which keeps log(exp(...)) out of the expression.
std::expected<ExprId, ProbError> genfun_table(const ExprPool& pool, const Distribution& d, ExprId t, GenKind kind) {
  const ExprId one = int_expr(pool, 1), m1 = int_expr(pool, -1);
  const bool cgf = kind == GenKind::Cgf;
  const auto logged = [&](ExprId m) { return cgf ? func1(pool, "log", m) : m; };
  switch (d.kind) {
    case DistributionKind::Normal: {
      // The second parameter is the standard deviation, hence the square. The exponent is already
      // K: with μ = 1, σ = 2 and t = 3 it is 3 + (1/2)·4·9 = 21, and M is e^21.
      const ExprId expo = add(pool, {mul(pool, {d.param(0), t}),
                                     mul(pool, {rat_expr(pool, 1, 2), pow(pool, d.param(1), int_expr(pool, 2)),
                                                pow(pool, t, int_expr(pool, 2))})});
      return cgf ? expo : func1(pool, "exp", expo);
    }
    case DistributionKind::LogNormal: {
      // The sign of t picks between two refusals. Zero or negative means finite but without a
      // closed form; positive, and also an undecided sign, falls through to the divergence
      // refusal.
      const BallSign s = ball_sign(pool, t);
      if (s == BallSign::Negative || s == BallSign::Zero)
        return std::unexpected(ProbError::no_closed_form(
            cgf ? "the log-normal cumulant generating function at a non-positive argument"
                : "the log-normal moment generating function at a non-positive argument",
            "nothing this library could add — E[e^{tX}] is finite for t ≤ 0 but is not expressible in elementary or "
            "standard special functions"));
      return std::unexpected(ProbError::does_not_exist(
          "a log-normal has no " + std::string(quantity_name(kind)) +
          ": E[e^{tX}] = ∫e^{tx}p(x)dx diverges for every t > 0, because e^{tx} outgrows a density that is Gaussian "
          "in log x. Completing the square anyway yields a clean closed form that is the value of no integral. (The "
          "log-normal is also the standard example of a law not determined by its moments — Heyde 1963.)"));
    }
    case DistributionKind::Beta:
      // Both kinds are refused, but with separate texts, because a caller asking for K can still
      // get the individual Beta cumulants.
      if (cgf)
        return std::unexpected(ProbError::no_closed_form(
            "the Beta cumulant generating function",
            "the confluent hypergeometric function ₁F₁(α; α+β; t), of which K is the logarithm. The Beta *cumulants* "
            "do exist and are returned by `cumulant` — K is analytic at 0, it simply has no name here"));
      return std::unexpected(ProbError::no_closed_form("the Beta moment generating function",
                                                       "the confluent hypergeometric function ₁F₁(α; α+β; t)"));
    case DistributionKind::Uniform: {
      const ExprId a = d.param(0), b = d.param(1);
      // This is ∫e^{tx}dx over [a, b] divided by the length b − a. With a = 0, b = 2 and t = 1 it
      // is (e² − 1)/2.
      const ExprId m = expr_div(pool, expr_sub(pool, func1(pool, "exp", mul(pool, {b, t})), func1(pool, "exp", mul(pool, {a, t}))),
                                mul(pool, {t, expr_sub(pool, b, a)}));
      return logged(m);
    }
    case DistributionKind::Exponential:
      // The parameter is a rate. With λ = 2, t = 1 gives 2, while t = 3 gives −2, a finite number
      // that no expectation of e^{tX} can equal; the strip check refuses that case later.
      return logged(expr_div(pool, d.param(0), expr_sub(pool, d.param(0), t)));
    case DistributionKind::Gamma: {
      // The second parameter is a scale, so the base is 1 − θt and has to stay positive. With α =
      // 3, θ = 1/2 and t = 1 the base is 1/2 and M = (1/2)^(−3) = 8.
      const ExprId base = expr_sub(pool, one, mul(pool, {d.param(1), t}));
      if (cgf) return mul(pool, {m1, d.param(0), func1(pool, "log", base)});
      return pow(pool, base, mul(pool, {m1, d.param(0)}));
    }
    case DistributionKind::Bernoulli: return logged(bernoulli_mgf_core(pool, d.param(0), func1(pool, "exp", t)));
    case DistributionKind::Binomial: {
      // The trial count is parameter 0 and p is parameter 1, unlike Bernoulli, where p is
      // parameter 0. A sum of n independent trials raises the Bernoulli M to the power n, or
      // multiplies its K by n.
      const ExprId core = bernoulli_mgf_core(pool, d.param(1), func1(pool, "exp", t));
      if (cgf) return mul(pool, {d.param(0), func1(pool, "log", core)});
      return pow(pool, core, d.param(0));
    }
    case DistributionKind::Poisson: {
      const ExprId expo = mul(pool, {d.param(0), expr_sub(pool, func1(pool, "exp", t), one)});
      return cgf ? expo : func1(pool, "exp", expo);
    }
  }
  return std::unexpected(ProbError::unsupported("unknown family"));
}

// Appends the strip step, or refuses an argument decidably outside the strip.
std::optional<ProbError> check_mgf_convergence_strip(const ExprPool& pool, DerivationLog& steps, ExprId value,
                                                     const Distribution& d, ExprId t, std::string_view name) {
  // The margin is written so that it is positive exactly inside the strip: λ − t for Exponential,
  // 1 − θt for Gamma. The initial 0 is never read as an expression, since the branch that leaves
  // it unset returns.
  ExprId margin = 0;
  std::string_view strip;
  if (d.kind == DistributionKind::Exponential) {
    margin = expr_sub(pool, d.param(0), t);
    strip = "t < lambda";
  } else if (d.kind == DistributionKind::Gamma) {
    margin = expr_sub(pool, int_expr(pool, 1), mul(pool, {d.param(1), t}));
    strip = "t < 1/theta";
  } else {
    // This claim holds because genfun_table runs first and has already refused the log-normal.
    // Calling this check before the table would record convergence for a law that has none.
    steps.push_back(RewriteStep{{}, "prob_mgf_converges_for_every_real_t", value, value});
    return std::nullopt;
  }
  const ExprId m = simplified(pool, margin);
  switch (ball_sign(pool, m)) {
    case BallSign::Negative:
    // The edge counts as outside. At t = λ the Exponential integrand is the constant λ, whose
    // integral over the half line is infinite.
    case BallSign::Zero:
      return ProbError::does_not_exist(
          "the " + std::string(name) + " of a " + std::string(family_name(d.kind)) + " converges only for " +
          std::string(strip) +
          ", and the argument given is not: E[e^{tX}] = +∞ there. The closed form is still a finite, plausible number "
          "outside the strip, which is why it is refused rather than returned");
    case BallSign::Positive:
      steps.push_back(RewriteStep{{}, "prob_mgf_argument_inside_the_convergence_strip", value, value});
      return std::nullopt;
    case BallSign::Unknown:
      // The sign could not be settled, for example because it depends on free symbols, so the
      // answer stands on the recorded condition that the margin m is a positive real.
      steps.push_back(RewriteStep{{{FactKind::Positive, Domain::Real, m}},
                                  "prob_mgf_argument_inside_the_convergence_strip",
                                  value,
                                  value});
      return std::nullopt;
  }
  return std::nullopt;
}

// Samples for the laws with a strip scale with its edge r, so they stay inside it for any positive
// parameter. With λ = 2 they are 1, −2 and 9/5. The verifier uses the first two that evaluate,
// which makes the third a reserve. Laws without a strip get one positive and one negative
// argument.
IdList mgf_sample_arguments(const ExprPool& pool, const Distribution& d) {
  if (d.kind == DistributionKind::Exponential || d.kind == DistributionKind::Gamma) {
    const ExprId r = d.kind == DistributionKind::Exponential ? d.param(0) : pow(pool, d.param(1), int_expr(pool, -1));
    return {mul(pool, {rat_expr(pool, 1, 2), r}), mul(pool, {int_expr(pool, -1), r}), mul(pool, {rat_expr(pool, 9, 10), r})};
  }
  return {rat_expr(pool, 1, 2), rat_expr(pool, -3, 4)};
}

// Compares the closed form with the numeric value of its integral or sum at several parameter
// points. One disagreement rejects the form at once, whereas points that cannot be evaluated are
// skipped and merely count against the minimum number of successful checks.
CheckResult verify_generating_function(const ExprPool& pool, ExprId closed, ExprId integrand, ExprId v, ExprId arg,
                                       std::span<const ExprId> samples, const Distribution& d) {
  const std::vector<ParameterPoint> points = admissible_parameter_points(pool, closed, integrand, v, d, nullptr, {});
  if (points.empty()) return std::unexpected(ProbError::withheld(WithheldReason::NoAdmissiblePoint));
  // A bare symbol has no value of its own, so sample arguments are substituted for it. Anything
  // else, such as a number or a compound expression, is checked as given, once per parameter
  // point.
  const bool symbolic = pool.kind(arg) == NodeKind::Symbol;
  const std::size_t w = symbolic ? std::min<std::size_t>(samples.size(), 2) : 1;
  const ExprId g = numeric_form(pool, integrand);
  const ExprId density = numeric_form(pool, distribution_pdf(pool, d, v));
  const Support support = distribution_support(pool, d);
  std::size_t divergent = 0, checks = 0;
  double worst = 0.0;
  PointOutcomeMemo memo(pool, support_roots(density, support));
  std::vector<std::pair<ParameterPoint, QuadOutcome>> integrals;
  for (const ParameterPoint& point : points) {
    if (prob_stopped()) return std::unexpected(ProbError::stopped());
    const DensityDomain* dd = nullptr;
    if (support.is_continuous()) {
      // The pointer dd is used after this block ends, so it relies on the referenced optional
      // outliving the block. A point with no density domain is skipped, and discrete laws keep dd
      // null.
      const std::optional<DensityDomain>& found = memo.density_domain(density, v, support, point);
      if (!found) continue;
      dd = &*found;
    }
    std::vector<ParameterPoint> lists;
    if (symbolic) {
      for (ExprId s : samples) {
        // Stops once w samples have evaluated, not after the first w tries, so a sample that fails
        // at this point can be replaced by a later one.
        if (lists.size() == w) break;
        std::optional<Ball> b = prob_eval_ball(pool, s, point);
        if (!b) continue;
        // The midpoint of the ball becomes the argument's value. The integral and the closed form
        // are both evaluated under this one binding, so the rounding of the sample does not count
        // as disagreement between them.
        lists.push_back(point_with(point, arg, BigFloat::copy_of(b->mid.get(), kProbPrec)));
      }
    } else {
      lists.push_back(point);
    }
    for (const ParameterPoint& bindings : lists) {
      // Points that differ only in the argument's own binding, which the samples replace, give
      // the same integral.
      const QuadOutcome* known = nullptr;
      // An entry is added only when no stored bindings match, so at most one can be found here.
      // The outcome is copied into q before the vector may grow and move its elements.
      for (const auto& [b, outcome] : integrals)
        if (same_bindings(b, bindings)) known = &outcome;
      QuadOutcome q = known != nullptr ? *known : integrate_at_point(pool, g, v, support, dd, {}, bindings);
      if (known == nullptr) integrals.emplace_back(bindings, q);
      // Divergence at one argument is not yet a verdict. It becomes a refusal after the loop, and
      // only if no other argument could be checked.
      if (q.kind == QuadOutcome::Kind::Divergent) {
        ++divergent;
        continue;
      }
      if (!q.converged()) continue;
      std::optional<Ball> c = prob_eval_ball(pool, closed, bindings);
      if (!c) continue;
      std::expected<double, ProbError> rel = check_within_allowance(*c, q.value, q.error);
      if (!rel) return std::unexpected(rel.error());
      ++checks;
      worst = std::max(worst, *rel);
    }
  }
  // Tested again before the counts are judged, so that an interrupted run is reported as stopped
  // and not as a divergent or unevaluable integral.
  if (prob_stopped()) return std::unexpected(ProbError::stopped());
  if (divergent > 0 && checks == 0)
    return std::unexpected(ProbError::does_not_exist(
        "E[g(X)] does not converge at any argument this gate could check: the integrand fails to decay at the ends "
        "of the support"));
  if (checks == 0) return std::unexpected(ProbError::withheld(WithheldReason::NotEvaluable));
  // Asks for full argument coverage at two points, or at one if there is just one. With 5 points
  // and a symbolic argument w is 2, so at least 4 checks must succeed; with a numeric argument 2
  // are enough.
  if (checks < std::min<std::size_t>(points.size(), 2) * w)
    return std::unexpected(ProbError::withheld(WithheldReason::QuadratureDidNotConverge));
  return CheckReport{static_cast<std::uint32_t>(checks), worst, kProbPrec, false};
}

ProbResult genfun_answer(const ExprPool& pool, const Distribution& d, ExprId t, GenKind kind) {
  std::expected<ExprId, ProbError> built = genfun_table(pool, d, t, kind);
  if (!built) return std::unexpected(built.error());
  const ExprId value = simplified(pool, *built);
  ProbAnswer ans{value, {}};
  ans.steps.push_back(RewriteStep{
      {}, kind == GenKind::Mgf ? "prob_moment_generating_function" : "prob_cumulant_generating_function", t, value});
  // Runs before the quadrature so that an argument outside the strip is refused with the exact
  // condition it breaks, without spending any integration work.
  if (auto e = check_mgf_convergence_strip(pool, ans.steps, value, d, t, quantity_name(kind)))
    return std::unexpected(*e);
  // The integration variable must differ from the symbols in the answer and in t. If it coincided
  // with t, the factor e^{tz} would turn into e^{z²}.
  const IdList around{value, t};
  const ExprId z = fresh_prob_symbol(pool, around);
  const ExprId integrand = mul(pool, {func1(pool, "exp", mul(pool, {t, z})), distribution_pdf(pool, d, z)});
  const ExprId checked = kind == GenKind::Mgf ? value : func1(pool, "exp", value);
  const IdList samples = mgf_sample_arguments(pool, d);
  CheckResult r = verify_generating_function(pool, checked, integrand, z, t, samples, d);
  if (!r) return std::unexpected(r.error());
  if (kind == GenKind::Cgf)
    ans.steps.push_back(RewriteStep{{}, "prob_cgf_exponentiated_matches_the_moment_generating_integral", value, value});
  ans.steps.push_back(quadrature_verified_step(pool, d, value));
  return ans;
}

// Laws with continuous support are turned away first, so the switch below deals with discrete laws
// only.
ProbResult pgf_answer(const ExprPool& pool, const Distribution& d, ExprId z) {
  if (distribution_support(pool, d).is_continuous()) return std::unexpected(ProbError::unsupported(pgf_unsupported_text(d.kind)));
  const ExprId one = int_expr(pool, 1);
  ExprId built = 0;
  switch (d.kind) {
    case DistributionKind::Bernoulli: built = bernoulli_mgf_core(pool, d.param(0), z); break;
    case DistributionKind::Binomial: built = pow(pool, bernoulli_mgf_core(pool, d.param(1), z), d.param(0)); break;
    // The default is the Poisson form e^{λ(z−1)}. A further discrete law would need its own case,
    // or it would be given this formula.
    default: built = func1(pool, "exp", mul(pool, {d.param(0), expr_sub(pool, z, one)})); break;
  }
  const ExprId G = simplified(pool, built);
  const IdList around{G, z};
  const ExprId k = fresh_prob_symbol(pool, around);
  const ExprId summand = mul(pool, {pow(pool, z, k), distribution_pdf(pool, d, k)});
  // The samples lie on either side of z = 1 and avoid it, because G(1) = 1 for every law and a
  // check there could not tell one form from another.
  const IdList samples{rat_expr(pool, 1, 2), rat_expr(pool, 5, 4)};
  CheckResult r = verify_generating_function(pool, G, summand, k, z, samples, d);
  if (!r) return std::unexpected(r.error());
  return ProbAnswer{G,
                    {RewriteStep{{}, "prob_probability_generating_function", z, G},
                     RewriteStep{{},
                                 d.kind == DistributionKind::Poisson ? "prob_pgf_is_entire_so_converges_for_all_z"
                                                                     : "prob_pgf_is_a_polynomial_so_converges_for_all_z",
                                 G, G},
                     quadrature_verified_step(pool, d, G)}};
}

}  // namespace

// factorial_moment_answer refuses continuous laws with this same text, so a change of wording
// shows up there too.
std::string pgf_unsupported_text(DistributionKind kind) {
  return "the probability generating function G_X(z) = E[z^X] = Σ_k z^k P(X = k) is defined for a law supported on "
         "the non-negative integers; " +
         std::string(family_name(kind)) +
         " is not one of them. The formal rewrite E[z^X] = E[e^{X log z}] does produce a closed form, but it is the "
         "moment generating function at log z and says nothing about P(X = k) — which is zero for every k here. Ask "
         "for `moment_generating_function` if that is what was wanted";
}

// The answer is computed in full before finish_prob_operation receives it. The inner functions do
// not open an operation themselves, which lets them call one another without nesting.
ProbResult distribution_mgf(const ExprPool& pool, const Distribution& d, ExprId t) {
  begin_prob_operation();
  return finish_prob_operation(genfun_answer(pool, d, t, GenKind::Mgf));
}

ProbResult distribution_cgf(const ExprPool& pool, const Distribution& d, ExprId t) {
  begin_prob_operation();
  return finish_prob_operation(genfun_answer(pool, d, t, GenKind::Cgf));
}

// Here z is the argument of G, not the integration variable that goes by the same letter in
// genfun_answer.
ProbResult distribution_pgf(const ExprPool& pool, const Distribution& d, ExprId z) {
  begin_prob_operation();
  return finish_prob_operation(pgf_answer(pool, d, z));
}

}  // namespace talvoro::prob
