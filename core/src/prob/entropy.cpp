// Entropy, Kullback–Leibler divergence, cross entropy and the mutual information of
// independent variates.
//
// A differential entropy may be negative and is returned as computed; the Shannon entropy of a
// point mass is 0. Divergences have closed forms between laws of one family only; support
// containment is decided where it can be (decidably violated: D = +∞, E-PROB-006) and published
// as a side condition where it cannot. The cross entropy is assembled as H(P) + D(P‖Q) and
// checked against −E_P[log q], which is neither table. Every answer is checked by quadrature or
// summation of its own defining integral; on a discrete support a term with P(X = k) = 0
// contributes 0 (the convention 0·log 0 = 0).
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "prob/combinatorics.hpp"
#include "prob/prob.hpp"
#include "prob/verify.hpp"

namespace talvoro::prob {

namespace {

ExprId log_of(const ExprPool& pool, ExprId e) { return func1(pool, "log", e); }

// Only a proven Zero counts. A sign that stays Unknown gives false, so a term or requirement with
// a symbolic weight is kept. Simplifying first lets a difference such as 1 − 1 collapse before its
// sign is taken.
bool is_decidably_zero(const ExprPool& pool, ExprId e) { return ball_sign(pool, simplified(pool, e)) == BallSign::Zero; }

// The argument 2πσ² of the logarithm that the Normal and LogNormal entropies share.
ExprId two_pi_sigma_squared(const ExprPool& pool, ExprId sigma) {
  return mul(pool, {int_expr(pool, 2), pi_expr(pool), pow(pool, sigma, int_expr(pool, 2))});
}

// −p·log p − q·log q with q = 1 − p. Both terms are built whatever p is, so at p = 0 or 1 the
// expression holds a log 0; the answer functions test is_point_mass and return before they
// simplify or check it.
ExprId bernoulli_entropy_expr(const ExprPool& pool, ExprId p) {
  const ExprId m1 = int_expr(pool, -1), q = expr_sub(pool, int_expr(pool, 1), p);
  return add(pool, {mul(pool, {m1, p, log_of(pool, p)}), mul(pool, {m1, q, log_of(pool, q)})});
}

// p1·log(p1/p2) + (1 − p1)·log((1 − p1)/(1 − p2)), a term whose weight is decidably 0 left out
// (0·log 0 = 0).
ExprId bernoulli_kl_expr(const ExprPool& pool, ExprId p1, ExprId p2) {
  const ExprId one = int_expr(pool, 1);
  const ExprId q1 = expr_sub(pool, one, p1), q2 = expr_sub(pool, one, p2);
  IdList terms;
  // With p1 = 1 and p2 = 1/2 this term is log 2 and the next is dropped, because q1 simplifies to
  // 0. The two weights sum to 1, so at least one term is always left in the sum.
  if (!is_decidably_zero(pool, p1)) terms.push_back(mul(pool, {p1, log_of(pool, expr_div(pool, p1, p2))}));
  if (!is_decidably_zero(pool, q1)) terms.push_back(mul(pool, {q1, log_of(pool, expr_div(pool, q1, q2))}));
  return add(pool, std::move(terms));
}

// The summand or integrand body·p: on a discrete law, 0 where p = 0.
ExprId information_integrand(const ExprPool& pool, const Distribution& d, ExprId body, ExprId p) {
  const ExprId term = mul(pool, {body, p});
  if (!is_discrete_family(d.kind)) return term;
  // The body contains a logarithm of a mass, which has no finite value where that mass is 0; the
  // guard gives such a summand the value 0 instead of 0·(−∞).
  return piecewise(pool, {{pred_gt(pool, p, int_expr(pool, 0)), term}}, int_expr(pool, 0));
}

// One containment condition on Q, normalised to a comparison of `expression` with 0: strictly
// greater when `strict`, otherwise greater or equal. The label is used just for the text of the +∞
// error.
struct SupportRequirement {
  std::string_view label;
  ExprId expression = 0;
  bool strict = false;
};

// The requirement as it is published with the answer. requirement_predicate gives the same
// inequality as a predicate for choosing test points, and the two must stay in step: otherwise the
// check would run under other hypotheses than those the answer states.
SideCondition requirement_condition(const SupportRequirement& r) {
  if (r.strict) return {FactKind::Positive, Domain::Real, r.expression};
  return {FactKind::InDomain, Domain::NonNegative, r.expression};
}

ExprId requirement_predicate(const ExprPool& pool, const SupportRequirement& r) {
  return r.strict ? pred_gt(pool, r.expression, int_expr(pool, 0)) : pred_ge(pool, r.expression, int_expr(pool, 0));
}

// Q must give positive probability to each outcome that P may produce. An outcome whose P-weight
// is decidably 0 asks nothing of Q: for p1 = 1 the requirement on q(0) is left out and p2 > 0
// remains. An undecided p1 counts as charging both outcomes.
std::vector<SupportRequirement> bernoulli_support_requirements(const ExprPool& pool, ExprId p1, ExprId p2) {
  std::vector<SupportRequirement> out;
  if (!is_decidably_zero(pool, p1)) out.push_back({"q(1) > 0", p2, true});
  if (!is_decidably_zero(pool, expr_sub(pool, p1, int_expr(pool, 1))))
    out.push_back({"q(0) > 0", expr_sub(pool, int_expr(pool, 1), p2), true});
  return out;
}

// Returns the containment requirements that stay undecided, and fails when one is provably
// violated. Parameters are read from both laws by P's kind, so the callers first reject a pair of
// different families. They also call kl_closed_form first, which refuses binomials with different
// n.
std::expected<std::vector<SupportRequirement>, ProbError> kl_support_requirements(const ExprPool& pool,
                                                                                  const Distribution& P,
                                                                                  const Distribution& Q) {
  // Identical parameter ids mean the same law, whose support contains itself, so nothing needs to
  // be decided or published even when the parameters are symbolic.
  if (P.kind == Q.kind && P.params == Q.params) return std::vector<SupportRequirement>{};
  std::vector<SupportRequirement> candidates;
  // Interval containment needs non-strict inequalities, since sharing an endpoint is allowed. The
  // families without a branch here produce no candidates.
  if (P.kind == DistributionKind::Uniform) {
    candidates.push_back({"a₁ ≥ a₂", expr_sub(pool, P.param(0), Q.param(0)), false});
    candidates.push_back({"b₁ ≤ b₂", expr_sub(pool, Q.param(1), P.param(1)), false});
  } else if (P.kind == DistributionKind::Bernoulli) {
    candidates = bernoulli_support_requirements(pool, P.param(0), Q.param(0));
  } else if (P.kind == DistributionKind::Binomial) {
    candidates = bernoulli_support_requirements(pool, P.param(1), Q.param(1));
  }
  std::vector<SupportRequirement> kept;
  for (SupportRequirement c : candidates) {
    const ExprId e = simplified(pool, c.expression);
    const BallSign s = ball_sign(pool, e);
    // For Uniform(0, 1) against Uniform(0, 2) the differences are 0 and 1, so both requirements
    // hold and are dropped. With the laws swapped, the second difference is 1 − 2 = −1 and the
    // divergence is +∞. A Zero violates a strict requirement only.
    const bool violated = s == BallSign::Negative || (s == BallSign::Zero && c.strict);
    if (violated)
      return std::unexpected(ProbError::does_not_exist(
          "D(P‖Q) = +∞: P charges a set Q gives probability zero (" + std::string(c.label) +
          " fails), so log(dP/dQ) is +∞ on a set of positive P-measure. The same-family closed form is derived "
          "under the containment hypothesis and returns a finite — often negative — number when it is substituted "
          "through regardless, which no divergence is"));
    if (s == BallSign::Unknown) kept.push_back({c.label, e, c.strict});
  }
  return kept;
}

std::optional<ProbError> verify_closed_form_pair(const ExprPool& pool, ExprId closed, ExprId integrand, ExprId v,
                                                 const Distribution& P, const Distribution& Q,
                                                 std::span<const ExprId> predicates) {
  // The integrand contains the parameters of both laws, so Q and its predicates go into the choice
  // of points beside P. A point outside the containment hypothesis would compare the closed form
  // with an integral it does not describe.
  const std::vector<ParameterPoint> points = admissible_parameter_points(pool, closed, integrand, v, P, &Q, predicates);
  CheckResult r = check_closed_form_at_points(pool, points, closed, integrand, v, P, {});
  if (!r) return stopped_or(r.error());
  return stopped_or(std::nullopt);
}

// The published conditions: the requirements, then `extra`, then Q's undecided constraints not
// yet listed, then the base's conditions.
std::vector<SideCondition> published_conditions(const ExprPool& pool, const std::vector<SupportRequirement>& reqs,
                                                const std::vector<SideCondition>& extra, const Distribution& Q,
                                                const EntropyBase& base) {
  std::vector<SideCondition> out;
  for (const SupportRequirement& r : reqs) out.push_back(requirement_condition(r));
  out.insert(out.end(), extra.begin(), extra.end());
  // Of the groups joined here, just Q's constraints are compared with what is already listed. P's
  // constraints are absent on purpose: pair_answer adds them through quadrature_verified_step,
  // which is given P.
  for (ExprId c : distribution_constraints(pool, Q))
    if (std::optional<SideCondition> sc = constraint_side_condition(pool, c))
      if (std::find(out.begin(), out.end(), *sc) == out.end()) out.push_back(*sc);
  out.insert(out.end(), base.base_conditions.begin(), base.base_conditions.end());
  return out;
}

// The parameters of both laws, so that the integration symbol chosen from this list occurs in
// neither of them.
IdList pair_params(const Distribution& P, const Distribution& Q) {
  IdList out(P.params.begin(), P.params.end());
  out.insert(out.end(), Q.params.begin(), Q.params.end());
  return out;
}

// Q's constraints and the undecided containment requirements, as predicates on the test points.
// P's own constraints are not included, as P is handed to admissible_parameter_points itself.
IdList pair_predicates(const ExprPool& pool, const Distribution& Q, const std::vector<SupportRequirement>& reqs) {
  IdList preds = distribution_constraints(pool, Q);
  for (const SupportRequirement& r : reqs) preds.push_back(requirement_predicate(pool, r));
  return preds;
}

// The integrand body·p(z) of a two-law check in the variable z.
struct PairIntegrand {
  // z is the integration or summation variable, p is P's density or mass at z, and body is the
  // quantity averaged under P, already scaled to the base: log(p/q) for a divergence, −log q for a
  // cross entropy.
  ExprId z;
  ExprId p;
  ExprId body;
};
// The rule names that tell the two callers of pair_answer apart in the derivation: one for the
// value, one for the step that carries its hypotheses.
struct PairSteps {
  std::string_view value_rule;
  std::string_view hypotheses_rule;
};

// The check of V against the integral of body·p over P's support at points drawn for both laws,
// then the answer's steps: the value's rule, the published conditions (when there are any) and
// the quadrature step.
ProbResult pair_answer(const ExprPool& pool, const Distribution& P, const Distribution& Q,
                       const std::vector<SupportRequirement>& reqs, const EntropyBase& base, ExprId V,
                       const PairIntegrand& g, const std::vector<SideCondition>& extra, const PairSteps& rules) {
  const IdList preds = pair_predicates(pool, Q, reqs);
  // The check comes before any step is built, so a value that fails it is never returned with a
  // derivation.
  if (auto e = verify_closed_form_pair(pool, V, information_integrand(pool, P, g.body, g.p), g.z, P, Q, preds))
    return std::unexpected(*e);
  std::vector<SideCondition> published = published_conditions(pool, reqs, extra, Q, base);
  ProbAnswer ans{V, {RewriteStep{{}, rules.value_rule, V, V}}};
  if (!published.empty()) ans.steps.push_back(RewriteStep{std::move(published), rules.hypotheses_rule, V, V});
  // This step is given P and so brings P's undecided constraints; those of Q are already in the
  // published conditions above.
  ans.steps.push_back(quadrature_verified_step(pool, P, V));
  return ans;
}

ProbResult entropy_answer(const ExprPool& pool, const Distribution& d, std::optional<ExprId> base) {
  std::expected<ExprId, ProbError> H = entropy_closed_form(pool, d);
  if (!H) return std::unexpected(H.error());
  std::expected<EntropyBase, ProbError> B = entropy_base_factor(pool, base);
  if (!B) return std::unexpected(B.error());
  const std::string_view rule = distribution_support(pool, d).is_continuous() ? "prob_differential_entropy"
                                                                               : "prob_shannon_entropy";
  // This must come before H is simplified or checked, because at p = 0 or p = 1 the closed form
  // contains log 0. The expression H is dropped and the exact value 0 is returned without
  // quadrature.
  if (is_point_mass(pool, d)) {
    const ExprId zero = int_expr(pool, 0);
    return ProbAnswer{zero, {RewriteStep{{}, "prob_entropy_of_a_point_mass_is_zero", zero, zero}}};
  }
  const ExprId V = simplified(pool, scale_by_base(pool, *H, *B));
  const ExprId t = fresh_prob_symbol(pool, d.params);
  const ExprId p = distribution_pdf(pool, d, t);
  // The body is −log p divided by log(base). For Bernoulli(1/2) in base 2 both outcomes give log
  // 2/log 2 = 1, so the sum is 1, the same value the scaled closed form has.
  const ExprId body = scale_by_base(pool, mul(pool, {int_expr(pool, -1), log_of(pool, p)}), *B);
  if (auto e = verify_closed_form(pool, V, information_integrand(pool, d, body, p), t, d)) return std::unexpected(*e);
  ProbAnswer ans{V, {RewriteStep{{}, rule, t, V}}};
  // Adds what the logarithms need beyond the distribution's own constraints, together with the
  // conditions on the base. The distribution's constraints arrive with the quadrature step below.
  std::vector<SideCondition> hyp = entropy_hypotheses(pool, d);
  hyp.insert(hyp.end(), B->base_conditions.begin(), B->base_conditions.end());
  if (!hyp.empty()) ans.steps.push_back(RewriteStep{std::move(hyp), "prob_entropy_hypotheses", V, V});
  ans.steps.push_back(quadrature_verified_step(pool, d, V));
  return ans;
}

ProbResult kl_answer(const ExprPool& pool, const Distribution& P, const Distribution& Q, std::optional<ExprId> base) {
  if (P.kind != Q.kind)
    return std::unexpected(ProbError::unsupported(
        "D(" + std::string(family_name(P.kind)) + " ‖ " + std::string(family_name(Q.kind)) +
        ") is a cross-family divergence; this table carries the same-family closed forms only. ∫p log(p/q) between "
        "different families generally has no elementary value, and the nearest same-family formula is not it"));
  std::expected<ExprId, ProbError> D = kl_closed_form(pool, P, Q);
  if (!D) return std::unexpected(D.error());
  std::expected<EntropyBase, ProbError> B = entropy_base_factor(pool, base);
  if (!B) return std::unexpected(B.error());
  // Containment has to be decided here, because the numeric check cannot notice its failure:
  // distribution_pdf does not extend a density by zero. For Uniform(0, 2) against Uniform(0, 1),
  // both the closed form and the integral of ½·log(½/1) over [0, 2] give −log 2, while the
  // divergence is +∞.
  auto R = kl_support_requirements(pool, P, Q);
  if (!R) return std::unexpected(R.error());
  const ExprId V = simplified(pool, scale_by_base(pool, *D, *B));
  const ExprId z = fresh_prob_symbol(pool, pair_params(P, Q));
  const ExprId p = distribution_pdf(pool, P, z), q = distribution_pdf(pool, Q, z);
  const ExprId body = scale_by_base(pool, log_of(pool, expr_div(pool, p, q)), *B);
  return pair_answer(pool, P, Q, *R, *B, V, {z, p, body}, {},
                     {"prob_kl_divergence", "prob_kl_support_containment_and_parameters"});
}

ProbResult cross_entropy_answer(const ExprPool& pool, const Distribution& P, const Distribution& Q,
                                std::optional<ExprId> base) {
  if (P.kind != Q.kind)
    return std::unexpected(ProbError::unsupported("H(" + std::string(family_name(P.kind)) + ", " +
                                                  std::string(family_name(Q.kind)) +
                                                  ") is a cross-family cross-entropy; this table carries the "
                                                  "same-family closed forms only"));
  // A family without an entropy closed form fails at this point even when its divergence has one;
  // Poisson is such a case.
  std::expected<ExprId, ProbError> H = entropy_closed_form(pool, P);
  if (!H) return std::unexpected(H.error());
  std::expected<ExprId, ProbError> D = kl_closed_form(pool, P, Q);
  if (!D) return std::unexpected(D.error());
  std::expected<EntropyBase, ProbError> B = entropy_base_factor(pool, base);
  if (!B) return std::unexpected(B.error());
  auto R = kl_support_requirements(pool, P, Q);
  if (!R) return std::unexpected(R.error());
  // A point mass has H(P) = 0, so its cross entropy equals D(P‖Q); the steps then carry the
  // divergence's rule names. This must come before the sum below, since *H may contain log 0. The
  // internal kl_answer is called rather than kl_divergence, which would begin and finish a second
  // operation inside this one.
  if (is_point_mass(pool, P)) return kl_answer(pool, P, Q, base);
  // For Bernoulli(1/2) against Bernoulli(1/4), H = log 2 and D = ½·log(4/3), so the sum is
  // ½·log(16/3). The check reaches the same number directly as −½·log(1/4) − ½·log(3/4).
  const ExprId V = simplified(pool, scale_by_base(pool, add(pool, {*H, *D}), *B));
  const ExprId z = fresh_prob_symbol(pool, pair_params(P, Q));
  const ExprId p = distribution_pdf(pool, P, z), q = distribution_pdf(pool, Q, z);
  const ExprId body = scale_by_base(pool, mul(pool, {int_expr(pool, -1), log_of(pool, q)}), *B);
  return pair_answer(pool, P, Q, *R, *B, V, {z, p, body}, entropy_hypotheses(pool, P),
                     {"prob_cross_entropy_is_entropy_plus_divergence", "prob_cross_entropy_hypotheses"});
}

// The value is 0 by the assumption that X and Y are independent, which is not tested here; the
// rule name records it. No integral is evaluated.
ProbResult mutual_information_answer(const ExprPool& pool, const Distribution& X, const Distribution& Y,
                                     std::optional<ExprId> base) {
  std::expected<EntropyBase, ProbError> B = entropy_base_factor(pool, base);
  if (!B) return std::unexpected(B.error());
  std::vector<SideCondition> published = B->base_conditions;
  // No quadrature step follows that would bring a law's constraints along, so those of both laws
  // are collected here. The search avoids repeats when X and Y share a parameter.
  for (const Distribution* d : {&X, &Y})
    for (ExprId c : distribution_constraints(pool, *d))
      if (std::optional<SideCondition> sc = constraint_side_condition(pool, c))
        if (std::find(published.begin(), published.end(), *sc) == published.end()) published.push_back(*sc);
  const ExprId zero = int_expr(pool, 0);
  return ProbAnswer{zero, {RewriteStep{std::move(published), "prob_mutual_information_under_assumed_independence",
                                       zero, zero}}};
}

}  // namespace

// Turns an optional logarithm base b into the factor 1/log b. Without a base the result is left
// unscaled, in natural-log units. A symbolic b is accepted with two conditions, b > 0 and b − 1 ≠
// 0, whereas a value decidably ≤ 0 or equal to 1 is refused.
std::expected<EntropyBase, ProbError> entropy_base_factor(const ExprPool& pool, std::optional<ExprId> base) {
  EntropyBase out;
  if (!base) return out;
  switch (ball_sign(pool, *base)) {
    case BallSign::Negative:
    case BallSign::Zero: return std::unexpected(ProbError::invalid_parameter("base", "> 0"));
    case BallSign::Unknown: out.base_conditions.push_back({FactKind::Positive, Domain::Real, *base}); break;
    case BallSign::Positive: break;
  }
  const ExprId m = simplified(pool, expr_sub(pool, *base, int_expr(pool, 1)));
  switch (ball_sign(pool, m)) {
    case BallSign::Zero:
      return std::unexpected(ProbError::invalid_parameter("base", "≠ 1 (log 1 = 0, so there is no such unit)"));
    case BallSign::Unknown: out.base_conditions.push_back({FactKind::NonZero, Domain::Real, m}); break;
    // Either definite sign of b − 1 is accepted, so a base between 0 and 1 is allowed; its factor
    // 1/log b is negative and reverses the sign of the result.
    default: break;
  }
  out.has_base = true;
  out.factor = pow(pool, log_of(pool, *base), int_expr(pool, -1));
  return out;
}

ExprId scale_by_base(const ExprPool& pool, ExprId value, const EntropyBase& base) {
  return base.has_base ? mul(pool, {value, base.factor}) : value;
}

// The entropy in natural-log units, unsimplified and unchecked; entropy_answer and
// cross_entropy_answer scale it and verify the result.
std::expected<ExprId, ProbError> entropy_closed_form(const ExprPool& pool, const Distribution& d) {
  const ExprId one = int_expr(pool, 1), m1 = int_expr(pool, -1), half = rat_expr(pool, 1, 2);
  switch (d.kind) {
    case DistributionKind::Normal:
      return add(pool, {mul(pool, {half, log_of(pool, two_pi_sigma_squared(pool, d.param(1)))}), half});
    case DistributionKind::LogNormal:
      // The Normal form plus μ: for X = e^Y the entropy grows by E[log X] = μ. The Normal form
      // itself has no μ, because a shift does not change a differential entropy.
      return add(pool, {d.param(0), mul(pool, {half, log_of(pool, two_pi_sigma_squared(pool, d.param(1)))}), half});
    case DistributionKind::Uniform: return log_of(pool, expr_sub(pool, d.param(1), d.param(0)));
    case DistributionKind::Exponential: return expr_sub(pool, one, log_of(pool, d.param(0)));
    case DistributionKind::Gamma: {
      const ExprId k = d.param(0);
      // The second parameter is a scale θ. At k = 1 this reduces to 1 + log θ, the exponential
      // entropy with λ = 1/θ.
      return add(pool, {k, log_of(pool, d.param(1)), log_of(pool, func1(pool, "gamma", k)),
                        mul(pool, {expr_sub(pool, one, k), func1(pool, "digamma", k)})});
    }
    case DistributionKind::Beta: {
      const ExprId a = d.param(0), b = d.param(1), s = add(pool, {a, b});
      // log B(a, b) − (a − 1)ψ(a) − (b − 1)ψ(b) + (a + b − 2)ψ(a + b). At a = b = 1 each term is
      // 0, which agrees with Uniform(0, 1).
      return add(pool, {log_of(pool, mul(pool, {func1(pool, "gamma", a), func1(pool, "gamma", b),
                                                pow(pool, func1(pool, "gamma", s), m1)})),
                        mul(pool, {m1, expr_sub(pool, a, one), func1(pool, "digamma", a)}),
                        mul(pool, {m1, expr_sub(pool, b, one), func1(pool, "digamma", b)}),
                        mul(pool, {expr_sub(pool, s, int_expr(pool, 2)), func1(pool, "digamma", s)})});
    }
    case DistributionKind::Bernoulli: return bernoulli_entropy_expr(pool, d.param(0));
    case DistributionKind::Binomial: {
      const std::uint32_t N = u32_literal(pool, d.param(0)).value_or(0);
      // The expression below has n − 1 residual terms, each with an exact binomial coefficient, so
      // its size is bounded before any of them is built.
      if (N > MAX_BINOMIAL_ENTROPY_N)
        return std::unexpected(ProbError::unsupported(
            "H(Binomial(n, p)) has no closed form; the identity n·H(Bernoulli(p)) - E[log C(n, k)] leaves a residual "
            "sum of n - 1 terms, and n = " +
            std::to_string(N) + " exceeds MAX_BINOMIAL_ENTROPY_N = " + std::to_string(MAX_BINOMIAL_ENTROPY_N)));
      const ExprId p = d.param(1), q = expr_sub(pool, one, p);
      IdList terms{mul(pool, {d.param(0), bernoulli_entropy_expr(pool, p)})};
      // k = 0 and k = N are skipped because their coefficient is 1 and log 1 = 0. For N = 2 and p
      // = 1/2 the result is 2·log 2 − 2·¼·log 2 = 1.5·log 2, the entropy of the masses ¼, ½, ¼.
      // For N = 0 or 1 the loop adds nothing.
      for (std::uint32_t k = 1; k < N; ++k) {
        const ExprId c = integer_to_expr(pool, binomial_exact(N, k));
        terms.push_back(mul(pool, {m1, c, pow(pool, p, int_expr(pool, k)), pow(pool, q, int_expr(pool, N - k)),
                                   log_of(pool, c)}));
      }
      return add(pool, std::move(terms));
    }
    case DistributionKind::Poisson:
      return std::unexpected(ProbError::no_closed_form(
          "the Poisson entropy",
          "a closed form for e^{-λ} Σ_k λ^k log(k!)/k! — the residual sum after λ(1 - log λ) is not an elementary or "
          "standard special function, and only has asymptotic expansions"));
  }
  return std::unexpected(ProbError::unsupported("unknown family"));
}

bool is_point_mass(const ExprPool& pool, const Distribution& d) {
  const auto bernoulli = [&](ExprId p) {
    return is_decidably_zero(pool, p) || is_decidably_zero(pool, expr_sub(pool, p, int_expr(pool, 1)));
  };
  if (d.kind == DistributionKind::Bernoulli) return bernoulli(d.param(0));
  // A binomial with n = 0 is constant whatever p is. A missing literal compares unequal to 0, so
  // the test then rests on p.
  if (d.kind == DistributionKind::Binomial) return u32_literal(pool, d.param(0)) == 0u || bernoulli(d.param(1));
  return false;
}

// The constraints of these two families admit p = 0 and p = 1, but the closed form takes log p and
// log(1 − p), so both must be strictly positive. Conditions are returned just for signs that are
// undecided; the other families need none.
std::vector<SideCondition> entropy_hypotheses(const ExprPool& pool, const Distribution& d) {
  std::vector<SideCondition> out;
  if (d.kind != DistributionKind::Bernoulli && d.kind != DistributionKind::Binomial) return out;
  const ExprId p = d.kind == DistributionKind::Bernoulli ? d.param(0) : d.param(1);
  if (ball_sign(pool, simplified(pool, p)) == BallSign::Unknown) out.push_back({FactKind::Positive, Domain::Real, p});
  const ExprId m = simplified(pool, expr_sub(pool, int_expr(pool, 1), p));
  if (ball_sign(pool, m) == BallSign::Unknown) out.push_back({FactKind::Positive, Domain::Real, m});
  return out;
}

// Requires P and Q of the same kind: the switch looks at P.kind alone and reads Q's parameters by
// the same positions. The result assumes that Q's support contains P's, which
// kl_support_requirements examines.
std::expected<ExprId, ProbError> kl_closed_form(const ExprPool& pool, const Distribution& P, const Distribution& Q) {
  const ExprId m1 = int_expr(pool, -1), two = int_expr(pool, 2);
  const auto p1 = [&](std::size_t i) { return P.param(i); };
  const auto p2 = [&](std::size_t i) { return Q.param(i); };
  switch (P.kind) {
    case DistributionKind::Normal:
    case DistributionKind::LogNormal: {
      const ExprId s1 = p1(1), s2 = p2(1);
      // One formula serves both families, since a divergence does not change when both variables
      // are mapped through the exponential. For equal σ = 1 and means 0 and 1 it gives 0 + 2/2 − ½
      // = ½.
      return add(pool, {log_of(pool, expr_div(pool, s2, s1)),
                        expr_div(pool, add(pool, {pow(pool, s1, two), pow(pool, expr_sub(pool, p1(0), p2(0)), two)}),
                                 mul(pool, {two, pow(pool, s2, two)})),
                        mul(pool, {m1, rat_expr(pool, 1, 2)})});
    }
    case DistributionKind::Uniform:
      return log_of(pool, expr_div(pool, expr_sub(pool, p2(1), p2(0)), expr_sub(pool, p1(1), p1(0))));
    case DistributionKind::Exponential:
      return add(pool, {log_of(pool, expr_div(pool, p1(0), p2(0))), expr_div(pool, p2(0), p1(0)), m1});
    case DistributionKind::Gamma: {
      const ExprId k1 = p1(0), t1 = p1(1), k2 = p2(0), t2 = p2(1);
      // At k1 = k2 = 1 the digamma and gamma terms vanish and log(t2/t1) + (t1 − t2)/t2 remains,
      // the exponential divergence with rates 1/t1 and 1/t2.
      return add(pool, {mul(pool, {expr_sub(pool, k1, k2), func1(pool, "digamma", k1)}),
                        mul(pool, {k2, log_of(pool, expr_div(pool, t2, t1))}),
                        mul(pool, {k1, expr_div(pool, expr_sub(pool, t1, t2), t2)}),
                        log_of(pool, expr_div(pool, func1(pool, "gamma", k2), func1(pool, "gamma", k1)))});
    }
    case DistributionKind::Beta: {
      const ExprId a1 = p1(0), b1 = p1(1), a2 = p2(0), b2 = p2(1);
      const ExprId s1 = add(pool, {a1, b1}), s2 = add(pool, {a2, b2});
      const ExprId dig_s1 = func1(pool, "digamma", s1);
      // The first term is log(B(a2, b2)/B(a1, b1)), written with gamma functions. For Beta(1, 1)
      // against Beta(2, 1) it is log(1/2) and the second term is (−1)·(ψ(1) − ψ(2)) = 1, so the
      // divergence is 1 − log 2.
      return add(pool, {log_of(pool, mul(pool, {func1(pool, "gamma", a2), func1(pool, "gamma", b2),
                                                pow(pool, func1(pool, "gamma", s2), m1),
                                                pow(pool, func1(pool, "gamma", a1), m1),
                                                pow(pool, func1(pool, "gamma", b1), m1), func1(pool, "gamma", s1)})),
                        mul(pool, {expr_sub(pool, a1, a2), expr_sub(pool, func1(pool, "digamma", a1), dig_s1)}),
                        mul(pool, {expr_sub(pool, b1, b2), expr_sub(pool, func1(pool, "digamma", b1), dig_s1)})});
    }
    case DistributionKind::Bernoulli: return bernoulli_kl_expr(pool, p1(0), p2(0));
    case DistributionKind::Binomial: {
      const std::uint32_t n1 = u32_literal(pool, p1(0)).value_or(0), n2 = u32_literal(pool, p2(0)).value_or(0);
      if (n1 != n2) {
        const std::string a = std::to_string(n1), b = std::to_string(n2);
        return std::unexpected(ProbError::unsupported(
            "D(Binomial(" + a + ", p₁) ‖ Binomial(" + b + ", p₂)) with n₁ ≠ n₂ has no closed form: log(dP/dQ) carries "
            "log(C(" + a + ",k)/C(" + b + ",k)), which does not sum in closed form. Equal n gives "
            "n·D(Bernoulli(p₁)‖Bernoulli(p₂))"));
      }
      // With equal n the coefficients C(n, k) cancel in p/q, leaving n independent Bernoulli
      // divergences.
      return mul(pool, {p1(0), bernoulli_kl_expr(pool, p1(1), p2(1))});
    }
    case DistributionKind::Poisson:
      // λ1·log(λ1/λ2) + λ2 − λ1; for λ1 = 1 and λ2 = 2 this is 1 − log 2.
      return add(pool, {mul(pool, {p1(0), log_of(pool, expr_div(pool, p1(0), p2(0)))}), p2(0), mul(pool, {m1, p1(0)})});
  }
  return std::unexpected(ProbError::unsupported("unknown family"));
}

// begin_prob_operation empties the thread's side-condition register before the work, and
// finish_prob_operation fills it from the steps of a successful answer. The public functions below
// use the same bracket, so each call replaces the conditions recorded by the previous operation on
// the thread.
ProbResult distribution_entropy(const ExprPool& pool, const Distribution& d, std::optional<ExprId> base) {
  begin_prob_operation();
  return finish_prob_operation(entropy_answer(pool, d, base));
}

ProbResult kl_divergence(const ExprPool& pool, const Distribution& p, const Distribution& q,
                         std::optional<ExprId> base) {
  begin_prob_operation();
  return finish_prob_operation(kl_answer(pool, p, q, base));
}

ProbResult cross_entropy(const ExprPool& pool, const Distribution& p, const Distribution& q,
                         std::optional<ExprId> base) {
  begin_prob_operation();
  return finish_prob_operation(cross_entropy_answer(pool, p, q, base));
}

// The caller vouches for the independence of x and y; nothing in the two distributions can show
// it.
ProbResult mutual_information_core(const ExprPool& pool, const Distribution& x, const Distribution& y,
                                   std::optional<ExprId> base) {
  begin_prob_operation();
  return finish_prob_operation(mutual_information_answer(pool, x, y, base));
}

}  // namespace talvoro::prob
