// Distribution functions and quantiles.
//
// The CDF closes for the continuous families whose integral of the density is elementary:
// Normal and LogNormal through erf, Uniform, Exponential, the Erlang sum of a Gamma with an
// integer shape and the binomial sum of a Beta with integer parameters; everything else is
// refused with the special function it would need. The closed form is checked by quadrature
// of the density: its level at a left sample and its increments between five samples spread
// over the bulk. A quantile closes only for Uniform and Exponential and is checked by the round
// trip F(Q(p)) = p.
#include <mpfr.h>

#include <cmath>

#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "prob/combinatorics.hpp"
#include "prob/point_integral.hpp"
#include "prob/prob.hpp"
#include "prob/verify.hpp"

namespace talvoro::prob {

namespace {

// Working precision in bits for the sample points, the midpoints taken from balls and the
// differences compared with quadrature.
constexpr std::uint32_t kCdfPrec = 192;

// Σ_{i<k} u^i/i! times e^{−u}, taken from 1: the Erlang distribution function.
std::expected<ExprId, ProbError> erlang_cdf(const ExprPool& pool, std::uint32_t k, ExprId u) {
  // lgamma(k) is ln((k-1)!), and (k-1)! is the largest factorial the loop reaches, so this is its
  // size in bits. For k = 5 that is 4! = 24, about 4.6 bits, which adds no whole byte to the flat
  // 64 per entry. The guard below runs before the first term is built, so an oversized shape is
  // refused early.
  const double fact_bits = std::lgamma(static_cast<double>(k)) / std::log(2.0);
  const std::uint64_t entry_bytes = static_cast<std::uint64_t>(fact_bits / 8) + 64;
  if (auto g = check_list_growth(k, entry_bytes); !g) return std::unexpected(park_prob_stop(g.error()));
  IdList terms;
  BigInt fact(1L);
  for (std::uint32_t i = 0; i < k; ++i) {
    if (!prob_checkpoint()) return std::unexpected(ProbError::stopped());
    // fact holds i! at this point. The step for i = 0 is skipped because multiplying by 0 would
    // make this and the later factorials zero.
    if (i > 0) mpz_mul_ui(fact.get(), fact.get(), i);
    terms.push_back(expr_div(pool, pow(pool, u, int_expr(pool, i)), integer_to_expr(pool, fact)));
  }
  // For k = 2 the list is 1 and u, so the result is 1 - exp(-u)·(1 + u).
  const ExprId sum = mul(pool, {func1(pool, "exp", mul(pool, {int_expr(pool, -1), u})), add(pool, std::move(terms))});
  return expr_sub(pool, int_expr(pool, 1), sum);
}

// Σ_{j=α}^{N} C(N, j)·x^j·(1 − x)^{N−j} with N = α + β − 1: the Beta distribution function for
// integer parameters.
std::expected<ExprId, ProbError> integer_beta_cdf(const ExprPool& pool, std::uint32_t alpha, std::uint32_t beta,
                                                  ExprId x) {
  // The sum is widened to 64 bits first, since two large 32-bit parameters could overflow. Both
  // are at least 1, so subtracting 1 cannot wrap.
  const std::uint64_t n = static_cast<std::uint64_t>(alpha) + beta - 1;
  // j runs from alpha to alpha + beta - 1, which is beta terms. A binomial coefficient C(n, j) is
  // at most 2^n, so n/8 bytes plus a flat 64 estimate one entry.
  if (auto g = check_list_growth(beta, n / 8 + 64); !g) return std::unexpected(park_prob_stop(g.error()));
  IdList terms;
  const ExprId one_minus = expr_sub(pool, int_expr(pool, 1), x);
  for (std::uint64_t j = alpha; j <= n; ++j) {
    if (!prob_checkpoint()) return std::unexpected(ProbError::stopped());
    // For alpha = beta = 2, n is 3 and the terms are 3·x^2·(1 - x) for j = 2 and x^3 for j = 3.
    terms.push_back(mul(pool, {integer_to_expr(pool, binomial_exact(n, j)), pow(pool, x, integer_to_expr(pool, BigInt::from_u64(j))),
                               pow(pool, one_minus, integer_to_expr(pool, BigInt::from_u64(n - j)))}));
  }
  return add(pool, std::move(terms));
}

// The point's value of an expression, or nothing.
std::optional<BigFloat> mid_at(const ExprPool& pool, ExprId e, const ParameterPoint& point) {
  std::optional<Ball> b = prob_eval_ball(pool, e, point);
  if (!b) return std::nullopt;
  // Only the midpoint is kept and the ball's radius is dropped, so callers compare with a
  // tolerance and must not treat the value as an enclosure.
  return BigFloat::copy_of(b->mid.get(), kCdfPrec);
}

// The five sample abscissae of the CDF check at one point, or nothing when the bulk of the
// density cannot be located there.
std::optional<std::vector<BigFloat>> cdf_samples(const ExprPool& pool, const Support& support, ExprId density,
                                                 ExprId u, const ParameterPoint& point) {
  std::vector<BigFloat> xs;
  if (support.kind == SupportKind::Interval) {
    std::optional<BigFloat> lo = mid_at(pool, support.lo, point), hi = mid_at(pool, support.hi, point);
    if (!lo || !hi) return std::nullopt;
    BigFloat w(kCdfPrec);
    mpfr_sub(w.get(), hi->get(), lo->get(), MPFR_RNDN);
    // The fractions lie strictly between 0 and 1, which keeps the samples off the ends of the
    // support, where a density may be unbounded. On [0, 2] they give 0.1, 0.6, 1, 1.5 and 1.9.
    for (double t : {0.05, 0.3, 0.5, 0.75, 0.95}) {
      BigFloat x(kCdfPrec);
      mpfr_mul_d(x.get(), w.get(), t, MPFR_RNDN);
      mpfr_add(x.get(), x.get(), lo->get(), MPFR_RNDN);
      xs.push_back(std::move(x));
    }
    return xs;
  }
  PointEvalCtx ctx = build_point_eval_ctx(pool, density, u, point);
  // On a positive support the bulk is handled in the logarithm of the variable, and the exp below
  // maps each sample back, so the samples come out positive. A centre of 0 and a half width of 1
  // would give points from exp(-2) to exp(2.5).
  const bool half = support.kind == SupportKind::Positive;
  BulkLocation bulk = quad_locate_bulk(ctx, half);
  if (bulk.kind != BulkLocation::Kind::Found) return std::nullopt;
  // The offsets ascend, and exp keeps their order, because check_cdf integrates between
  // neighbouring samples.
  for (double t : {-2.0, -0.7, 0.0, 0.8, 2.5}) {
    BigFloat x(kCdfPrec);
    mpfr_mul_d(x.get(), bulk.half_width.get(), t, MPFR_RNDN);
    mpfr_add(x.get(), x.get(), bulk.center.get(), MPFR_RNDN);
    if (half) mpfr_exp(x.get(), x.get(), MPFR_RNDN);
    xs.push_back(std::move(x));
  }
  return xs;
}

// The quadrature check of F(u) against the density: a refusal, or nothing when it stands.
std::optional<ProbError> check_cdf(const ExprPool& pool, const Distribution& d, ExprId F, ExprId density_raw, ExprId u) {
  // The points give numbers to the distribution's parameters, since the formula may be symbolic
  // and can only be compared with quadrature at concrete values.
  const std::vector<ParameterPoint> points = admissible_parameter_points(pool, F, density_raw, u, d, nullptr, {});
  if (points.empty()) return ProbError::withheld(WithheldReason::NoAdmissiblePoint);
  const ExprId density = numeric_form(pool, density_raw);
  const Support support = distribution_support(pool, d);
  bool evaluated = false;
  std::size_t agreed = 0;
  for (const ParameterPoint& point : points) {
    if (prob_stopped()) return ProbError::stopped();
    std::optional<std::vector<BigFloat>> xs = cdf_samples(pool, support, density, u, point);
    // A point without samples is passed over and does not count as evaluated. If this happens at
    // every point, the answer is withheld as not evaluable.
    if (!xs) continue;
    std::vector<BigFloat> fs;
    for (const BigFloat& x : *xs) {
      std::optional<BigFloat> f = mid_at(pool, F, point_with(point, u, x));
      if (!f) break;
      fs.push_back(std::move(*f));
    }
    // The loop above stops at the first sample where F has no value, so a short list means an
    // incomplete point, and it is dropped whole.
    if (fs.size() != xs->size()) continue;
    evaluated = true;
    // The level fixes the additive constant, which the increments cannot see: F + 1 has the same
    // increments as F. If this integral does not converge, the point's increments are skipped too.
    QuadOutcome level = cdf_integral_at_point(pool, density, u, support.kind, support.lo, (*xs)[0], point);
    if (!level.converged()) continue;
    if (auto e = check_relative_agreement(fs[0], level.value, "CDF level at the left sample")) return e;
    ++agreed;
    for (std::size_t i = 0; i + 1 < xs->size(); ++i) {
      PointEvalCtx ctx = build_point_eval_ctx(pool, density, u, point);
      QuadOutcome inc = quad_integrate(ctx, QuadDomain::interval((*xs)[i], (*xs)[i + 1]));
      // An increment that does not converge is only left uncounted, while one that converges and
      // disagrees refuses the formula at once.
      if (!inc.converged()) continue;
      BigFloat diff(kCdfPrec);
      mpfr_sub(diff.get(), fs[i + 1].get(), fs[i].get(), MPFR_RNDN);
      if (auto e = check_relative_agreement(diff, inc.value, "CDF increment")) return e;
      ++agreed;
    }
  }
  // Asked again before the verdict, so that a stop raised during the last point is reported as a
  // stop and not as a failure to converge.
  if (prob_stopped()) return ProbError::stopped();
  if (!evaluated) return ProbError::withheld(WithheldReason::NotEvaluable);
  // points is not empty here, so at least one agreement is needed, and two when there are two or
  // more points. The count is of comparisons, so both may come from the same point.
  if (agreed < std::min<std::size_t>(points.size(), 2))
    return ProbError::withheld(WithheldReason::QuadratureDidNotConverge);
  return std::nullopt;
}

ProbResult cdf_answer(const ExprPool& pool, const Distribution& d, ExprId x) {
  // Families without a closed form are refused here, before x is placed against the support, so
  // they give an error even for an x outside it. The formula that is returned later is built
  // afresh in the symbol u.
  std::expected<ExprId, ProbError> at_x = cdf_closed_form(pool, d, x);
  if (!at_x) return std::unexpected(at_x.error());
  const Support support = distribution_support(pool, d);
  // Place x against the support.
  std::optional<ExprId> lo, hi;
  if (support.kind == SupportKind::Interval) {
    lo = support.lo;
    hi = support.hi;
  } else if (support.kind == SupportKind::Positive) {
    lo = int_expr(pool, 0);
  }
  // Stays true when the support has no finite end, since there is then nothing to place x against.
  bool placed = true;
  if (lo) {
    // A negative difference puts x left of the support, where the value is 0 whatever the formula
    // says, so no quadrature is run. An undecided sign is not an error: it clears placed, and the
    // answer then carries side conditions.
    switch (ball_sign(pool, expr_sub(pool, x, *lo))) {
      case BallSign::Negative:
        return ProbAnswer{int_expr(pool, 0), {RewriteStep{{}, "prob_cdf_outside_support", x, int_expr(pool, 0)}}};
      case BallSign::Unknown: placed = false; break;
      default: break;
    }
  }
  if (hi) {
    switch (ball_sign(pool, expr_sub(pool, x, *hi))) {
      // Zero counts as reached at the upper end, because the whole mass lies at or below it. On
      // the support [0, 2], both x = 2 and x = 3 give 1.
      case BallSign::Zero:
      case BallSign::Positive:
        return ProbAnswer{int_expr(pool, 1), {RewriteStep{{}, "prob_cdf_outside_support", x, int_expr(pool, 1)}}};
      case BallSign::Unknown: placed = false; break;
      default: break;
    }
  }
  IdList avoid(d.params.begin(), d.params.end());
  // The formula is checked in a fresh symbol, so the check does not depend on what x is. The
  // symbol must differ from those in the parameters, or the substitution of x below would rewrite
  // the parameters as well.
  const ExprId u = fresh_prob_symbol_avoiding(pool, avoid, x);
  std::expected<ExprId, ProbError> at_u = cdf_closed_form(pool, d, u);
  if (!at_u) return std::unexpected(at_u.error());
  const ExprId F = simplified(pool, *at_u);
  // The check comes before the substitution, and its failure discards the formula, so a value is
  // returned only after quadrature has agreed with it.
  if (auto e = check_cdf(pool, d, F, distribution_pdf(pool, d, u), u)) return std::unexpected(*e);
  const ExprId value = simplified(pool, substitute_one(pool, F, u, x));
  ProbAnswer ans{value, {}};
  // The formula holds only inside the support. When a sign stayed undecided, that assumption is
  // recorded as x > 0 for a positive support, or as x - lo > 0 and hi - x > 0 for an interval.
  // placed is cleared only where a bound exists, so lo and hi are both set in the interval branch.
  if (!placed) {
    RewriteStep s{{}, "prob_cdf_argument_inside_support", x, value};
    if (support.kind == SupportKind::Positive) {
      s.side_conditions.push_back({FactKind::Positive, Domain::Real, x});
    } else {
      s.side_conditions.push_back({FactKind::Positive, Domain::Real, simplified(pool, expr_sub(pool, x, *lo))});
      s.side_conditions.push_back({FactKind::Positive, Domain::Real, simplified(pool, expr_sub(pool, *hi, x))});
    }
    ans.steps.push_back(std::move(s));
  }
  ans.steps.push_back(RewriteStep{{}, "prob_cdf", x, value});
  ans.steps.push_back(quadrature_verified_step(pool, d, value));
  return ans;
}

ProbResult quantile_answer(const ExprPool& pool, const Distribution& d, ExprId p) {
  if (auto e = check_probability_parameter(pool, p, "p")) return std::unexpected(*e);
  std::expected<ExprId, ProbError> q = quantile_closed_form(pool, d, p);
  if (!q) return std::unexpected(q.error());
  const ExprId value = simplified(pool, *q);
  IdList avoid(d.params.begin(), d.params.end());
  // u stands for the probability and x, chosen below, for the variable of the density. x is picked
  // to avoid both Qu and u, so that binding one in a parameter point leaves the other alone.
  const ExprId u = fresh_prob_symbol_avoiding(pool, avoid, p);
  // The result is dereferenced without a test because quantile_closed_form refuses by family
  // alone, and the same family has just succeeded for p.
  const ExprId Qu = simplified(pool, *quantile_closed_form(pool, d, u));
  const IdList around{Qu, u};
  const ExprId x = fresh_prob_symbol(pool, around);
  const ExprId density_raw = distribution_pdf(pool, d, x);
  const std::vector<ParameterPoint> points = admissible_parameter_points(pool, Qu, density_raw, x, d, nullptr, {});
  if (points.empty()) return std::unexpected(ProbError::withheld(WithheldReason::NoAdmissiblePoint));
  const ExprId density = numeric_form(pool, density_raw);
  const Support support = distribution_support(pool, d);
  static constexpr double kSamples[4] = {0.25, 0.5, 0.75, 0.9};
  bool evaluated = false;
  std::size_t agreed = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    for (std::size_t j = 0; j < 4; ++j) {
      // Only half of the pairs are tried, in a chequered pattern, to save quadratures: points with
      // even i use 0.25 and 0.75, those with odd i use 0.5 and 0.9. A single point is therefore
      // checked at two probabilities.
      if ((i + j) % 2 != 0) continue;
      if (prob_stopped()) return std::unexpected(ProbError::stopped());
      const BigFloat t = float_from_f64_at(kCdfPrec, kSamples[j]);
      std::optional<Ball> qb = prob_eval_ball(pool, Qu, point_with(points[i], u, t));
      if (!qb) continue;
      evaluated = true;
      // Integrates the density from the left end of the support up to Q(t). The result must give
      // back t, so the quantile is tested against the density itself and not against the
      // closed-form CDF.
      QuadOutcome F = cdf_integral_at_point(pool, density, x, support.kind, support.lo,
                                            BigFloat::copy_of(qb->mid.get(), kCdfPrec), points[i]);
      if (!F.converged()) continue;
      if (auto e = check_relative_agreement(F.value, t, "quantile round-trip F(Q(p)) = p")) return std::unexpected(*e);
      ++agreed;
    }
  }
  if (prob_stopped()) return std::unexpected(ProbError::stopped());
  if (!evaluated) return std::unexpected(ProbError::withheld(WithheldReason::NotEvaluable));
  // The same threshold as in check_cdf: one agreement for a single point, otherwise two.
  if (agreed < std::min<std::size_t>(points.size(), 2))
    return std::unexpected(ProbError::withheld(WithheldReason::QuadratureDidNotConverge));
  ProbAnswer ans{value, {}};
  // When the sign of p cannot be decided, as for a free symbol, the answer records the assumptions
  // p > 0 and 1 - p > 0.
  if (ball_sign(pool, p) == BallSign::Unknown)
    ans.steps.push_back(RewriteStep{{{FactKind::Positive, Domain::Real, p},
                                     {FactKind::Positive, Domain::Real,
                                      simplified(pool, expr_sub(pool, int_expr(pool, 1), p))}},
                                    "prob_quantile_argument_is_a_probability",
                                    p,
                                    value});
  ans.steps.push_back(RewriteStep{{}, "prob_quantile", p, value});
  ans.steps.push_back(quadrature_verified_step(pool, d, value));
  return ans;
}

}  // namespace

ExprId standard_normal_cdf(const ExprPool& pool, ExprId z) {
  // The distribution function is (1 + erf(z/√2))/2, since erf integrates exp(-t^2) and the normal
  // density has exp(-z^2/2). At z = 0 it gives 1/2.
  const ExprId arg = expr_div(pool, z, func1(pool, "sqrt", int_expr(pool, 2)));
  return mul(pool, {rat_expr(pool, 1, 2), add(pool, {int_expr(pool, 1), func1(pool, "erf", arg)})});
}

// The formulas hold for x inside the support and are not clamped: Uniform on [2, 6] gives 1/4 at x
// = 3 but 5/4 at x = 7. cdf_answer deals with arguments outside before it uses the result.
std::expected<ExprId, ProbError> cdf_closed_form(const ExprPool& pool, const Distribution& d, ExprId x) {
  switch (d.kind) {
    case DistributionKind::Normal:
      return standard_normal_cdf(pool, expr_div(pool, expr_sub(pool, x, d.param(0)), d.param(1)));
    case DistributionKind::LogNormal:
      return standard_normal_cdf(pool, expr_div(pool, expr_sub(pool, func1(pool, "log", x), d.param(0)), d.param(1)));
    case DistributionKind::Uniform:
      return expr_div(pool, expr_sub(pool, x, d.param(0)), expr_sub(pool, d.param(1), d.param(0)));
    case DistributionKind::Exponential:
      // Parameter 0 multiplies x and so acts as a rate, whereas the Gamma case divides x by its
      // parameter 1, a scale.
      return expr_sub(pool, int_expr(pool, 1), func1(pool, "exp", mul(pool, {int_expr(pool, -1), d.param(0), x})));
    case DistributionKind::Gamma: {
      // The shape sets the number of terms in the sum, so it must be a literal integer; a symbolic
      // shape is refused here too.
      const std::optional<std::uint32_t> k = positive_u32_literal(pool, d.param(0));
      if (!k)
        return std::unexpected(ProbError::no_closed_form("the Gamma CDF with a non-integer shape",
                                                         "the regularised lower incomplete gamma P(k, x)"));
      return erlang_cdf(pool, *k, expr_div(pool, x, d.param(1)));
    }
    case DistributionKind::Beta: {
      const std::optional<std::uint32_t> a = positive_u32_literal(pool, d.param(0));
      const std::optional<std::uint32_t> b = positive_u32_literal(pool, d.param(1));
      if (!a || !b)
        return std::unexpected(ProbError::no_closed_form("the Beta CDF with a non-integer parameter",
                                                         "the regularised incomplete beta I_x(α, β)"));
      return integer_beta_cdf(pool, *a, *b, x);
    }
    case DistributionKind::Bernoulli:
    case DistributionKind::Binomial:
    case DistributionKind::Poisson:
      return std::unexpected(ProbError::no_closed_form(
          "a discrete CDF", "a step function over the integers, which this module does not model symbolically"));
  }
  // Reached only when kind matches none of the cases above.
  return std::unexpected(ProbError::unsupported("unknown family"));
}

// The work sits in cdf_answer so that each of its early returns, errors included, still passes
// through finish_prob_operation.
ProbResult distribution_cdf(const ExprPool& pool, const Distribution& d, ExprId x) {
  begin_prob_operation();
  return finish_prob_operation(cdf_answer(pool, d, x));
}

// Inverts the matching cases of cdf_closed_form, and refuses by family alone; p is not checked
// here. Uniform on [2, 6] at p = 1/4 gives 2 + 1/4·4 = 3, and Exponential with rate 1 at p = 1/2
// gives -log(1/2), about 0.693.
std::expected<ExprId, ProbError> quantile_closed_form(const ExprPool& pool, const Distribution& d, ExprId p) {
  switch (d.kind) {
    case DistributionKind::Uniform:
      return add(pool, {d.param(0), mul(pool, {p, expr_sub(pool, d.param(1), d.param(0))})});
    case DistributionKind::Exponential:
      return expr_div(pool, mul(pool, {int_expr(pool, -1), func1(pool, "log", expr_sub(pool, int_expr(pool, 1), p))}),
                      d.param(0));
    case DistributionKind::Normal:
    case DistributionKind::LogNormal:
      return std::unexpected(
          ProbError::no_closed_form("the Normal/LogNormal quantile", "the inverse error function erf⁻¹"));
    case DistributionKind::Gamma:
    case DistributionKind::Beta:
      return std::unexpected(ProbError::no_closed_form(
          "the Gamma/Beta quantile",
          "the inverse of an incomplete gamma / incomplete beta, which has no elementary closed form at all"));
    case DistributionKind::Bernoulli:
    case DistributionKind::Binomial:
    case DistributionKind::Poisson:
      return std::unexpected(ProbError::no_closed_form(
          "a discrete quantile",
          "a generalised inverse of a step function, which this module does not model symbolically"));
  }
  return std::unexpected(ProbError::unsupported("unknown family"));
}

// Bracketed like distribution_cdf, so a refusal of p or a failed round trip also ends the
// operation properly.
ProbResult distribution_quantile(const ExprPool& pool, const Distribution& d, ExprId p) {
  begin_prob_operation();
  return finish_prob_operation(quantile_answer(pool, d, p));
}

}  // namespace talvoro::prob
