// Expectations: E[f(X)] of a function of one variate, and the expectation and variance of
// affine forms in several variates.
//
// On a finite set of integers E[f(X)] is the finite sum of f(k)·P(X = k); on all non-negative
// integers f must be a polynomial and each power becomes a raw moment; on a continuum the range
// is cut at the kinks of f (two-argument max and min with a switch point linear in x), each
// piece is moved to the family's standard variable, expanded into terms, a Gaussian factor has
// its square completed, and each term is integrated by the definite integral of the integration
// engine. Before the symbolic work the defining integral is tested for convergence (E-PROB-006
// when it diverges at every point that decides); after it the closed form is checked against
// quadrature of f(x)·p(x). A kink that cannot be placed inside the support is recorded as a
// side condition.
#include <fmt/format.h>

#include "integrate/engine.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "prob/expr_ops.hpp"
#include "prob/point_integral.hpp"
#include "prob/prob.hpp"
#include "prob/verify.hpp"
#include "series/constant_zero.hpp"

namespace talvoro::prob {

namespace {

constexpr std::size_t kMaxKinkSplits = 4;
constexpr std::size_t kTermCeiling = 64;
constexpr std::uint32_t kFiniteSumCap = 2000;

struct Segment {
  std::vector<SideCondition> conditions;
  ExprId lo = 0;
  ExprId hi = 0;
  ExprId piece = 0;
};

bool is_zero_literal(const ExprPool& pool, ExprId e) {
  return pool.kind(e) == NodeKind::Integer && pool.integer(e).is_zero();
}

// The convergence pre-check: DoesNotExist when every point that decides diverges.
std::optional<ProbError> convergence_precheck(const ExprPool& pool, ExprId g, ExprId x, const Distribution& d) {
  const std::vector<ParameterPoint> points = admissible_parameter_points(pool, g, g, x, d, nullptr, {});
  if (points.empty()) return std::nullopt;
  const ExprId gg = numeric_form(pool, g);
  const ExprId p = numeric_form(pool, distribution_pdf(pool, d, x));
  const Support support = distribution_support(pool, d);
  std::size_t tested = 0, diverged = 0;
  for (const ParameterPoint& point : points) {
    if (prob_stopped()) return ProbError::stopped();
    std::optional<DensityDomain> dd;
    if (!point_density_domain(pool, p, x, support, point, dd)) continue;
    const QuadOutcome q = integrate_at_point(pool, gg, x, support, dd ? &*dd : nullptr, {}, point);
    if (q.kind == QuadOutcome::Kind::Converged) ++tested;
    if (q.kind == QuadOutcome::Kind::Divergent) {
      ++tested;
      ++diverged;
    }
  }
  if (prob_stopped()) return ProbError::stopped();
  if (tested > 0 && diverged == tested)
    return ProbError::does_not_exist("E[f(X)] over " + std::string(family_name(d.kind)) +
                                     " does not converge: the integrand fails to decay at every admissible parameter "
                                     "point");
  return std::nullopt;
}

// f(k) with every two-argument max and min whose arguments differ by a decided sign replaced by
// the larger or smaller argument (the simplifier leaves max(−1, 0) as it stands).
ExprId fold_decided_min_max(const ExprPool& pool, ExprId e, absl::flat_hash_map<ExprId, ExprId>& memo) {
  if (auto it = memo.find(e); it != memo.end()) return it->second;
  ExprId out = e;
  const NodeKind k = pool.kind(e);
  if (k == NodeKind::Add || k == NodeKind::Mul || k == NodeKind::Pow || k == NodeKind::Func) {
    IdList args;
    for (ExprId c : pool.args(e)) args.push_back(fold_decided_min_max(pool, c, memo));
    const bool is_max = k == NodeKind::Func && pool.func_name(e) == "max";
    const bool is_min = k == NodeKind::Func && pool.func_name(e) == "min";
    BallSign s = BallSign::Unknown;
    if ((is_max || is_min) && args.size() == 2) s = ball_sign(pool, expr_sub(pool, args[0], args[1]));
    if (s != BallSign::Unknown) {
      const bool first = is_max == (s == BallSign::Positive || s == BallSign::Zero);
      out = first ? args[0] : args[1];
    } else {
      out = rebuild_with_args(pool, e, std::move(args));
    }
  }
  memo.emplace(e, out);
  return out;
}

std::expected<ExprId, ProbError> finite_sum(const ExprPool& pool, ExprId f, ExprId x, const Distribution& d,
                                            std::uint32_t n) {
  if (auto g = check_list_growth(static_cast<std::uint64_t>(n) + 1, 64); !g) return std::unexpected(park_prob_stop(g.error()));
  IdList terms;
  for (std::uint64_t k = 0; k <= n; ++k) {
    if (!prob_checkpoint()) return std::unexpected(ProbError::stopped());
    const ExprId kk = int_expr(pool, static_cast<std::int64_t>(k));
    absl::flat_hash_map<ExprId, ExprId> memo;
    const ExprId fk = fold_decided_min_max(pool, substitute_one(pool, f, x, kk), memo);
    terms.push_back(mul(pool, {fk, distribution_pdf(pool, d, kk)}));
  }
  return simplified(pool, add(pool, std::move(terms)));
}

std::expected<ExprId, ProbError> moment_expansion(const ExprPool& pool, ExprId f, ExprId x, const Distribution& d) {
  std::optional<IdList> c = poly_coefficients_simplified(pool, f, x);
  if (!c)
    return std::unexpected(ProbError::unsupported(
        "E[f(X)] over " + std::string(family_name(d.kind)) +
        " needs f to be a polynomial in the variate: the support is countably infinite and a general f has no "
        "closed-form sum here"));
  if (c->size() > MAX_MOMENT_ORDER + 1)
    return std::unexpected(ProbError::unsupported("polynomial degree " + std::to_string(c->size() - 1) +
                                                  " exceeds MAX_MOMENT_ORDER = " + std::to_string(MAX_MOMENT_ORDER)));
  IdList terms;
  for (std::uint32_t k = 0; k < c->size(); ++k) {
    if (is_zero_literal(pool, (*c)[k])) continue;
    std::optional<ExprId> m = raw_moment_closed_form(pool, d, k);
    if (!m) return std::unexpected(ProbError::stopped());
    terms.push_back(mul(pool, {(*c)[k], *m}));
  }
  return simplified(pool, add(pool, std::move(terms)));
}

// Cuts the x-range at the kinks of f: at most four splits.
std::expected<std::vector<Segment>, ProbError> split_at_kinks(const ExprPool& pool, ExprId f, ExprId x, ExprId lo,
                                                              ExprId hi) {
  const ExprId inf = pos_infinity(pool), ninf = neg_infinity(pool);
  std::vector<Segment> segments{Segment{{}, lo, hi, f}};
  std::size_t splits = 0;
  for (;;) {
    if (!prob_checkpoint()) return std::unexpected(ProbError::stopped());
    std::size_t at_index = segments.size();
    std::optional<Kink> kink;
    for (std::size_t i = 0; i < segments.size() && !kink; ++i) {
      kink = find_kink(pool, segments[i].piece, x);
      if (kink) at_index = i;
    }
    if (!kink) break;
    Segment seg = segments[at_index];
    const BallSign above_lo = seg.lo != ninf ? ball_sign(pool, expr_sub(pool, kink->at, seg.lo)) : BallSign::Positive;
    const BallSign below_hi = seg.hi != inf ? ball_sign(pool, expr_sub(pool, seg.hi, kink->at)) : BallSign::Positive;
    // A switch point decidably at or beyond an end of the segment does not cut it: the whole
    // segment lies on one side, and a cut there would put a bound outside the support (the
    // log-normal's log of a negative number).
    if (above_lo == BallSign::Negative || above_lo == BallSign::Zero) {
      segments[at_index].piece = substitute_one(pool, seg.piece, kink->node, kink->above);
      continue;
    }
    if (below_hi == BallSign::Negative || below_hi == BallSign::Zero) {
      segments[at_index].piece = substitute_one(pool, seg.piece, kink->node, kink->below);
      continue;
    }
    if (splits == kMaxKinkSplits)
      return std::unexpected(ProbError::unsupported("the payoff has more than " + std::to_string(kMaxKinkSplits) +
                                                    " kinks in the integration variable"));
    // The closed form of the two pieces holds when the switch point lies inside the segment:
    // every end it cannot be placed against is a hypothesis of the answer.
    std::vector<SideCondition> conditions = seg.conditions;
    if (above_lo == BallSign::Unknown)
      conditions.push_back({FactKind::Positive, Domain::Real, simplified(pool, expr_sub(pool, kink->at, seg.lo))});
    if (below_hi == BallSign::Unknown)
      conditions.push_back({FactKind::Positive, Domain::Real, simplified(pool, expr_sub(pool, seg.hi, kink->at))});
    Segment below{conditions, seg.lo, kink->at, substitute_one(pool, seg.piece, kink->node, kink->below)};
    Segment above{conditions, kink->at, seg.hi, substitute_one(pool, seg.piece, kink->node, kink->above)};
    segments[at_index] = std::move(below);
    segments.insert(segments.begin() + static_cast<std::ptrdiff_t>(at_index) + 1, std::move(above));
    ++splits;
  }
  return segments;
}

// The terms of one segment integrated in the standard variable; their values are appended.
std::optional<ProbError> integrate_segment(const ExprPool& pool, const Segment& seg, ExprId x, const StandardForm& sf,
                                           ExprId lo_x, ExprId hi_x, DerivationLog& steps, IdList& values) {
  const ExprId inf = pos_infinity(pool), ninf = neg_infinity(pool);
  ExprId lower = standard_bound(pool, seg.lo, x, sf.z_of_x, lo_x, sf.lower);
  ExprId upper = standard_bound(pool, seg.hi, x, sf.z_of_x, hi_x, sf.upper);
  const ExprId z = sf.z;
  const ExprId zi = simplified(pool, mul(pool, {substitute_one(pool, seg.piece, x, sf.x_of_z), sf.density}));
  const ExprId expanded = distribute_products(pool, zi);
  const IdList terms =
      pool.kind(expanded) == NodeKind::Add ? IdList(pool.args(expanded).begin(), pool.args(expanded).end()) : IdList{expanded};
  if (terms.size() > kTermCeiling)
    return ProbError::unsupported("the reduced integrand expanded to " + std::to_string(terms.size()) +
                                  " terms, past the ceiling of " + std::to_string(kTermCeiling));
  for (ExprId term : terms) {
    if (!prob_checkpoint()) return ProbError::stopped();
    auto [coefficient, zpart] = split_term(pool, term, z);
    if (is_zero_literal(pool, zpart) || is_zero_literal(pool, coefficient)) continue;
    ExprId lo = lower, hi = upper;
    // Complete the square of the first exponential whose exponent is a concave quadratic in z.
    const IdList factors =
        pool.kind(zpart) == NodeKind::Mul ? IdList(pool.args(zpart).begin(), pool.args(zpart).end()) : IdList{zpart};
    for (std::size_t i = 0; i < factors.size(); ++i) {
      const ExprId fct = factors[i];
      if (pool.kind(fct) != NodeKind::Func || pool.func_name(fct) != "exp" || pool.arity(fct) != 1) continue;
      std::optional<IdList> c = poly_coefficients_simplified(pool, pool.args(fct)[0], z);
      if (c && c->size() == 3 && !is_zero_literal(pool, (*c)[1]) && ball_sign(pool, (*c)[2]) == BallSign::Negative) {
        const ExprId c0 = (*c)[0], c1 = (*c)[1], c2 = (*c)[2];
        const ExprId s = expr_div(pool, c1, mul(pool, {int_expr(pool, 2), c2}));
        const ExprId K = func1(pool, "exp", expr_sub(pool, c0, expr_div(pool, pow(pool, c1, int_expr(pool, 2)),
                                                                        mul(pool, {int_expr(pool, 4), c2}))));
        IdList moved;
        for (std::size_t j = 0; j < factors.size(); ++j)
          if (j != i) moved.push_back(substitute_one(pool, factors[j], z, expr_sub(pool, z, s)));
        moved.push_back(func1(pool, "exp", mul(pool, {c2, pow(pool, z, int_expr(pool, 2))})));
        const ExprId shifted = simplified(pool, mul(pool, std::move(moved)));
        if (lo != inf && lo != ninf) lo = simplified(pool, add(pool, {lo, s}));
        if (hi != inf && hi != ninf) hi = simplified(pool, add(pool, {hi, s}));
        steps.push_back(RewriteStep{{}, "prob_complete_the_square", zpart, shifted});
        zpart = shifted;
        coefficient = mul(pool, {coefficient, simplified(pool, K)});
      }
      break;
    }
    if (!prob_checkpoint()) return ProbError::stopped();
    // A memory refusal that ends the integration stays readable here (park_integration_stop).
    RefusedAllocationScope refusals;
    IntegrationOutcome r = core_integrate_definite(pool, zpart, z, lo, hi);
    if (!r) {
      if (r.error().is_budget_exhaustion() || prob_stopped()) {
        park_integration_stop();
        return ProbError::stopped();
      }
      return ProbError::integral_did_not_close(fmt::format("∫_{{{}}}^{{{}}} {} d{} — {}", fmt_expr(pool, lo),
                                                           fmt_expr(pool, hi), fmt_expr(pool, zpart),
                                                           fmt_expr(pool, z), r.error().message()));
    }
    steps.insert(steps.end(), r->log.begin(), r->log.end());
    values.push_back(mul(pool, {coefficient, r->value}));
  }
  for (const SideCondition& c : seg.conditions) steps.push_back(RewriteStep{{c}, "prob_kink_inside_support", seg.piece, seg.piece});
  return std::nullopt;
}

ProbResult expectation_answer(const ExprPool& pool, ExprId f, ExprId x, const Distribution& d) {
  const ExprId g = mul(pool, {f, distribution_pdf(pool, d, x)});
  const bool zero_payoff = is_zero_literal(pool, f);
  if (!zero_payoff)
    if (auto e = convergence_precheck(pool, g, x, d)) return std::unexpected(*e);
  const Support support = distribution_support(pool, d);
  ProbAnswer ans;
  IdList breakpoints;
  ExprId value = 0;
  switch (support.kind) {
    case SupportKind::IntegerRange: {
      if (support.n > kFiniteSumCap) {
        // The check sums at most 2001 terms, so it cannot confirm any closed form here: its verdict
        // is reached without building the n + 1 terms.
        if (auto e = verify_closed_form(pool, int_expr(pool, 0), g, x, d)) return std::unexpected(*e);
      }
      std::expected<ExprId, ProbError> v = finite_sum(pool, f, x, d, support.n);
      if (!v) return std::unexpected(v.error());
      value = *v;
      ans.steps.push_back(RewriteStep{{}, "prob_finite_expectation_sum", f, value});
      break;
    }
    case SupportKind::NonNegativeIntegers: {
      std::expected<ExprId, ProbError> v = moment_expansion(pool, f, x, d);
      if (!v) return std::unexpected(v.error());
      value = *v;
      ans.steps.push_back(RewriteStep{{}, "prob_moment_expansion", f, value});
      break;
    }
    default: {
      std::optional<StandardForm> sf = distribution_standard_form(pool, d, x);
      if (!sf) return std::unexpected(ProbError::unsupported("no reduction for this distribution"));
      ExprId lo_x = 0, hi_x = 0;
      if (support.kind == SupportKind::Real) {
        lo_x = neg_infinity(pool);
        hi_x = pos_infinity(pool);
      } else if (support.kind == SupportKind::Positive) {
        lo_x = int_expr(pool, 0);
        hi_x = pos_infinity(pool);
      } else {
        lo_x = support.lo;
        hi_x = support.hi;
      }
      auto segments = split_at_kinks(pool, f, x, lo_x, hi_x);
      if (!segments) return std::unexpected(segments.error());
      if (segments->size() >= 2) ans.steps.push_back(RewriteStep{{}, "prob_split_payoff_at_kink", f, f});
      IdList values;
      for (const Segment& seg : *segments)
        if (auto e = integrate_segment(pool, seg, x, *sf, lo_x, hi_x, ans.steps, values)) return std::unexpected(*e);
      for (std::size_t i = 1; i < segments->size(); ++i) breakpoints.push_back((*segments)[i].lo);
      value = values.empty() ? int_expr(pool, 0) : add(pool, std::move(values));
      break;
    }
  }
  // The integrals' values write the powers of π in one form (√(2π) as √2·π^(1/2)); the
  // density's normalising constant is brought to it too, so that the two meet and cancel.
  value = simplified(pool, value);
  if (const ExprId powers = constants_pi_power_forms(pool, value); powers != value) value = simplified(pool, powers);
  ans.value = value;
  if (zero_payoff) return ans;
  // The check draws its points where the kink hypotheses hold.
  IdList hypotheses;
  for (const SideCondition& c : collect_side_conditions(ans.steps))
    if (c.kind == FactKind::Positive) hypotheses.push_back(pred_gt(pool, c.expr, int_expr(pool, 0)));
  const std::vector<ParameterPoint> points = admissible_parameter_points(pool, value, g, x, d, nullptr, hypotheses);
  CheckResult checked = check_closed_form_at_points(pool, points, value, g, x, d, breakpoints);
  if (!checked) return std::unexpected(*stopped_or(checked.error()));
  ans.steps.push_back(quadrature_verified_step(pool, d, value));
  return ans;
}

// ---------------------------------------------------------------- affine forms

std::expected<AffineDecomposition, ProbError> decompose(const ExprPool& pool, ExprId expr,
                                                        std::span<const Variate> variates) {
  AffineDecomposition out;
  out.coefficients.assign(variates.size(), int_expr(pool, 0));
  out.constant = int_expr(pool, 0);
  const ExprId s = simplified(pool, expr);
  const IdList terms = pool.kind(s) == NodeKind::Add ? IdList(pool.args(s).begin(), pool.args(s).end()) : IdList{s};
  for (ExprId t : terms) {
    if (!prob_checkpoint()) return std::unexpected(ProbError::stopped());
    std::vector<std::size_t> hits;
    for (std::size_t i = 0; i < variates.size(); ++i)
      if (expr_contains(pool, t, variates[i].symbol)) hits.push_back(i);
    if (hits.empty()) {
      out.constant = add(pool, {out.constant, t});
      continue;
    }
    if (hits.size() > 1)
      return std::unexpected(ProbError::unsupported(
          "`" + fmt_expr(pool, t) +
          "` involves more than one variate at once: its expectation depends on their joint law, which this module "
          "does not model"));
    const std::size_t i = hits[0];
    const ExprId v = variates[i].symbol;
    std::optional<IdList> c = poly_coefficients_simplified(pool, t, v);
    if (!c || c->size() != 2 || !is_zero_literal(pool, (*c)[0]))
      return std::unexpected(ProbError::unsupported(
          "E[·] of `" + fmt_expr(pool, t) + "` is not affine in `" + fmt_expr(pool, v) +
          "`; a non-linear function of a variate needs `expectation`, and a product of two variates needs a joint "
          "law this module does not model"));
    out.coefficients[i] = add(pool, {out.coefficients[i], (*c)[1]});
  }
  for (ExprId& c : out.coefficients) c = simplified(pool, c);
  out.constant = simplified(pool, out.constant);
  return out;
}

enum class AffineQuantity : std::uint8_t { Mean, Variance };

ProbResult affine_answer(const ExprPool& pool, ExprId expr, std::span<const Variate> variates, AffineQuantity q) {
  std::expected<AffineDecomposition, ProbError> dec = decompose(pool, expr, variates);
  if (!dec) return std::unexpected(dec.error());
  ProbAnswer ans;
  IdList terms;
  if (q == AffineQuantity::Mean) terms.push_back(dec->constant);
  for (std::size_t i = 0; i < variates.size(); ++i) {
    const ExprId a = dec->coefficients[i];
    if (is_zero_literal(pool, a)) continue;
    ProbResult r = q == AffineQuantity::Mean ? distribution_mean(pool, variates[i].dist)
                                             : distribution_variance(pool, variates[i].dist);
    if (!r) return std::unexpected(r.error());
    ans.steps.insert(ans.steps.end(), r->steps.begin(), r->steps.end());
    terms.push_back(q == AffineQuantity::Mean ? mul(pool, {a, r->value})
                                              : mul(pool, {pow(pool, a, int_expr(pool, 2)), r->value}));
  }
  ans.value = terms.empty() ? int_expr(pool, 0) : simplified(pool, add(pool, std::move(terms)));
  ans.steps.push_back(RewriteStep{{},
                                  q == AffineQuantity::Mean ? "prob_linearity_of_expectation"
                                                            : "prob_variance_of_independent_sum",
                                  expr,
                                  ans.value});
  return ans;
}

}  // namespace

ProbResult expectation(const ExprPool& pool, ExprId f, ExprId x, const Distribution& d) {
  begin_prob_operation();
  return finish_prob_operation(expectation_answer(pool, f, x, d));
}

std::expected<AffineDecomposition, ProbError> affine_decomposition(const ExprPool& pool, ExprId expr,
                                                                   std::span<const Variate> variates) {
  return decompose(pool, expr, variates);
}

ProbResult expectation_affine(const ExprPool& pool, ExprId expr, std::span<const Variate> variates) {
  begin_prob_operation();
  return finish_prob_operation(affine_answer(pool, expr, variates, AffineQuantity::Mean));
}

ProbResult variance_affine_independent(const ExprPool& pool, ExprId expr, std::span<const Variate> variates) {
  begin_prob_operation();
  return finish_prob_operation(affine_answer(pool, expr, variates, AffineQuantity::Variance));
}

}  // namespace talvoro::prob
