/*
 * Tests symbolic closed forms against numeric quadrature at a few concrete parameter values.
 * admissible_parameter_points binds the free symbols to sample values and keeps the points that
 * satisfy the constraints; the check functions integrate at each point, evaluate the closed form
 * there as a ball and compare the two in check_within_allowance. A point that cannot be evaluated
 * is skipped, while a single disagreement rejects the closed form at once. Acceptance needs two
 * passing points, or one when there is only one point.
 */
#include "prob/verify.hpp"

#include <fmt/format.h>
#include <mpfr.h>

#include <algorithm>
#include <map>

#include "kernel/construct.hpp"
#include "kernel/fatal.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "prob/point_integral.hpp"

namespace talvoro::prob {

namespace {

constexpr std::uint32_t kVerifyPrec = 192;
constexpr double kRelativeTolerance = 1e-12;
// Values for symbols that are not a bare distribution parameter, and for parameters beyond the end
// of a sample row.
constexpr double kGenericSamples[4] = {0.6, 1.7, 1.2, 0.35};

// The four sample rows of each family, one value per parameter in constructor order.
struct SampleRow {
  double v[2];
  std::size_t n;
};
// row must be below 4, as the tables are indexed unchecked. Only the first n entries of v count; a
// kind outside the switch yields n = 0, which sends row_value to the generic samples.
SampleRow sample_row(DistributionKind kind, std::size_t row) {
  static constexpr double normal[4][2] = {{0, 1}, {2, 0.5}, {-1.5, 2}, {0.25, 3}};
  static constexpr double lognormal[4][2] = {{0, 0.3}, {0.5, 1}, {-1, 0.75}, {0.2, 0.6}};
  static constexpr double uniform[4][2] = {{0, 1}, {-2, 3}, {1.5, 4.25}, {-0.5, 0.25}};
  static constexpr double rate[4] = {1, 0.4, 2.5, 1.75};
  static constexpr double gamma[4][2] = {{2, 1}, {0.5, 2}, {3.5, 0.7}, {1, 3}};
  static constexpr double beta[4][2] = {{2, 3}, {0.5, 0.5}, {1, 4}, {3.2, 1.4}};
  static constexpr double bernoulli[4] = {0.3, 0.5, 0.8, 0.125};
  switch (kind) {
    case DistributionKind::Normal: return {{normal[row][0], normal[row][1]}, 2};
    case DistributionKind::LogNormal: return {{lognormal[row][0], lognormal[row][1]}, 2};
    case DistributionKind::Uniform: return {{uniform[row][0], uniform[row][1]}, 2};
    case DistributionKind::Exponential:
    case DistributionKind::Poisson: return {{rate[row], 0}, 1};
    case DistributionKind::Gamma: return {{gamma[row][0], gamma[row][1]}, 2};
    case DistributionKind::Beta: return {{beta[row][0], beta[row][1]}, 2};
    case DistributionKind::Bernoulli: return {{bernoulli[row], 0}, 1};
    case DistributionKind::Binomial: return {{0, bernoulli[row]}, 2};
  }
  return {{0, 0}, 0};
}

// The position of `sym` among the bare-symbol parameters of d (the last one counts).
std::optional<std::size_t> parameter_position(const Distribution& d, ExprId sym) {
  std::optional<std::size_t> pos;
  for (std::size_t i = 0; i < d.params.size(); ++i)
    if (d.params[i] == sym) pos = i;
  return pos;
}

double row_value(const Distribution& d, std::size_t row, std::size_t i) {
  const SampleRow r = sample_row(d.kind, row);
  return i < r.n ? r.v[i] : kGenericSamples[row];
}

BigFloat verify_abs(const BigFloat& v) {
  BigFloat r(kVerifyPrec);
  mpfr_abs(r.get(), v.get(), MPFR_RNDN);
  return r;
}

// max(|q|, 1).
BigFloat unit_scale(const BigFloat& q) {
  BigFloat s = verify_abs(q);
  if (mpfr_cmp_ui(s.get(), 1) < 0) mpfr_set_ui(s.get(), 1, MPFR_RNDN);
  return s;
}

ProbError disagreement(std::string detail) {
  return ProbError::withheld(WithheldReason::DisagreesWithQuadrature, std::move(detail));
}

// The breakpoints that evaluate at the point, ascending, without equal neighbours.
std::vector<BigFloat> breakpoints_at(const ExprPool& pool, std::span<const ExprId> breakpoints,
                                     const ParameterPoint& point) {
  std::vector<BigFloat> out;
  for (ExprId b : breakpoints)
    if (std::optional<Ball> v = prob_eval_ball(pool, b, point)) out.push_back(BigFloat::copy_of(v->mid.get(), kVerifyPrec));
  std::sort(out.begin(), out.end(), [](const BigFloat& a, const BigFloat& b) { return mpfr_less_p(a.get(), b.get()); });
  // std::unique removes only adjacent equals, so the sort has to come first.
  out.erase(std::unique(out.begin(), out.end(),
                        [](const BigFloat& a, const BigFloat& b) { return mpfr_equal_p(a.get(), b.get()) != 0; }),
            out.end());
  return out;
}

}  // namespace

// Returns at most three distinct points, in candidate order. The closed form, the second
// expression and all distribution parameters contribute symbols, so each of them can be evaluated
// at a returned point. An empty result can mean too many symbols, no admissible candidate or a
// stop.
std::vector<ParameterPoint> admissible_parameter_points(const ExprPool& pool, ExprId closed_form, ExprId second,
                                                        ExprId var, const Distribution& dist,
                                                        const Distribution* second_dist,
                                                        std::span<const ExprId> extra_predicates) {
  IdList symbols;
  collect_free_symbols(pool, closed_form, symbols);
  collect_free_symbols(pool, second, symbols);
  for (ExprId p : dist.params) collect_free_symbols(pool, p, symbols);
  if (second_dist != nullptr)
    for (ExprId p : second_dist->params) collect_free_symbols(pool, p, symbols);
  const ExprId inf = pool.intern_symbol("∞", Domain::Positive, true);
  // The comparison by name also removes an infinity symbol interned under a different domain,
  // which would otherwise be given a finite sample value.
  std::erase_if(symbols, [&](ExprId s) { return s == var || s == inf || pool.symbol_name(s) == "∞"; });
  // Only dist supplies its own constraints here; conditions on second_dist have to come in through
  // extra_predicates.
  IdList constraints = distribution_constraints(pool, dist);
  constraints.insert(constraints.end(), extra_predicates.begin(), extra_predicates.end());
  std::vector<ParameterPoint> points;
  // With at most four symbols, the index (r1 + u) % 4 used below gives each generic symbol of a
  // point a different value.
  if (symbols.size() > 4) return points;
  if (symbols.empty()) {
    // Without symbols there is just one case to test, the point with no bindings, and it must
    // still satisfy the constraints.
    if (point_is_admissible(pool, constraints, {})) points.emplace_back();
    return points;
  }
  std::vector<std::pair<std::size_t, std::size_t>> candidates;
  if (second_dist == nullptr) {
    // With one distribution the second index is never read, so 0 is a filler and the four rows
    // give four candidates.
    for (std::size_t r = 0; r < 4; ++r) candidates.emplace_back(r, 0);
  } else {
    for (std::size_t r1 = 0; r1 < 4; ++r1)
      for (std::size_t r2 = 0; r2 < 4; ++r2)
        if (r1 != r2) candidates.emplace_back(r1, r2);
  }
  for (const auto& [r1, r2] : candidates) {
    // A stop discards the points kept so far, so no caller works with a partial set.
    if (!prob_checkpoint()) return {};
    ParameterPoint point;
    for (std::size_t u = 0; u < symbols.size(); ++u) {
      double v;
      // dist takes precedence: a symbol that is a parameter of both distributions gets its value
      // from row r1 of dist.
      if (std::optional<std::size_t> i = parameter_position(dist, symbols[u]))
        v = row_value(dist, r1, *i);
      else if (std::optional<std::size_t> j = second_dist ? parameter_position(*second_dist, symbols[u]) : std::nullopt)
        v = row_value(*second_dist, r2, *j);
      else
        v = kGenericSamples[(r1 + u) % 4];
      point.push_back({symbols[u], float_from_f64_at(kVerifyPrec, v)});
    }
    // A candidate equal to a kept point adds nothing: with a second distribution whose
    // parameters are numbers, the first three candidates bind the same row.
    bool repeated = false;
    for (const ParameterPoint& kept : points) repeated = repeated || same_bindings(kept, point);
    if (!repeated && point_is_admissible(pool, constraints, point)) points.push_back(std::move(point));
    if (points.size() == 3) break;
  }
  return points;
}

// A predicate holds when the midpoint of its value exceeds 0.5. One that cannot be evaluated
// rejects the point, and an empty list accepts it.
bool point_is_admissible(const ExprPool& pool, std::span<const ExprId> constraints, const ParameterPoint& point) {
  for (ExprId c : constraints) {
    std::optional<Ball> b = prob_eval_ball(pool, c, point);
    if (!b || !(mpfr_cmp_d(b->mid.get(), 0.5) > 0)) return false;
  }
  return true;
}

// Divides by max(|q|, 1), so q is the reference and the result is not symmetric. For p = 1010 and
// q = 1000 it is 0.01; for p = 0.001 and q = 0.002 it is 0.001, the plain difference.
double relative_difference(const BigFloat& p, const BigFloat& q) {
  BigFloat d(kVerifyPrec);
  mpfr_sub(d.get(), p.get(), q.get(), MPFR_RNDN);
  mpfr_abs(d.get(), d.get(), MPFR_RNDN);
  mpfr_div(d.get(), d.get(), unit_scale(q).get(), MPFR_RNDN);
  return mpfr_get_d(d.get(), MPFR_RNDN);
}

// Prints 17 decimals and strips the plus sign and leading zeros from the exponent: 15 becomes
// 1.50000000000000000e1.
std::string prob_number_text(const BigFloat& v) {
  const std::string s = fmt::format("{:.17e}", mpfr_get_d(v.get(), MPFR_RNDN));
  const std::size_t e = s.find('e');
  // Infinity and NaN print without an exponent and are returned as they are; std::stoi would throw
  // on them.
  if (e == std::string::npos) return s;
  return s.substr(0, e) + "e" + std::to_string(std::stoi(s.substr(e + 1)));
}

std::optional<ProbError> check_relative_agreement(const BigFloat& p, const BigFloat& q, std::string_view label) {
  if (relative_difference(p, q) > kRelativeTolerance)
    return disagreement(fmt::format("{}: closed form {} vs quadrature {}", label, prob_number_text(p), prob_number_text(q)));
  return std::nullopt;
}

// Allows max(1e-12·max(|q|, 1), 16·(quadrature error + ball radius)). With q = 250 and negligible
// errors that is 2.5e-10; with q = 0.5 and an error of 1e-10 the second part wins with 1.6e-9. On
// success it returns the relative difference, which can exceed 1e-12 when the second part decides.
std::expected<double, ProbError> check_within_allowance(const Ball& closed_form, const BigFloat& quad_value,
                                                        const BigFloat& quad_error) {
  BigFloat d(kVerifyPrec), allowed(kVerifyPrec), slack(kVerifyPrec);
  mpfr_sub(d.get(), closed_form.mid.get(), quad_value.get(), MPFR_RNDN);
  mpfr_abs(d.get(), d.get(), MPFR_RNDN);
  const BigFloat s = unit_scale(quad_value);
  mpfr_mul_d(allowed.get(), s.get(), kRelativeTolerance, MPFR_RNDN);
  mpfr_add(slack.get(), quad_error.get(), closed_form.rad.get(), MPFR_RNDN);
  mpfr_mul_ui(slack.get(), slack.get(), 16, MPFR_RNDN);
  mpfr_max(allowed.get(), allowed.get(), slack.get(), MPFR_RNDN);
  if (mpfr_greater_p(d.get(), allowed.get()))
    return std::unexpected(disagreement(fmt::format("closed form {} vs quadrature {} (allowed {})",
                                                    prob_number_text(closed_form.mid), prob_number_text(quad_value),
                                                    prob_number_text(allowed))));
  mpfr_div(d.get(), d.get(), s.get(), MPFR_RNDN);
  return mpfr_get_d(d.get(), MPFR_RNDN);
}

// The allowance max(4·bound, 1e-12) does not grow with q: at q = 1000 and bound 0 a difference of
// 1e-10 is rejected, although check_relative_agreement would accept it.
std::optional<ProbError> check_absolute_agreement(const BigFloat& p, const BigFloat& q, const BigFloat& bound,
                                                  std::string_view label) {
  BigFloat d(kVerifyPrec), allowed(kVerifyPrec);
  mpfr_sub(d.get(), p.get(), q.get(), MPFR_RNDN);
  mpfr_abs(d.get(), d.get(), MPFR_RNDN);
  mpfr_mul_ui(allowed.get(), bound.get(), 4, MPFR_RNDN);
  if (mpfr_cmp_d(allowed.get(), kRelativeTolerance) < 0) mpfr_set_d(allowed.get(), kRelativeTolerance, MPFR_RNDN);
  if (mpfr_greater_p(d.get(), allowed.get()))
    return disagreement(fmt::format("{}: closed form {} vs quadrature {}", label, prob_number_text(p), prob_number_text(q)));
  return std::nullopt;
}

// Tallies the outcome at each point and decides after the loop. The order of the final tests
// matters, because a stop, a divergence and a lack of values can all leave passed at 0.
CheckResult check_closed_form_at_points(const ExprPool& pool, const std::vector<ParameterPoint>& points,
                                        ExprId closed_form, ExprId integrand, ExprId var, const Distribution& dist,
                                        std::span<const ExprId> breakpoints) {
  if (points.empty()) return std::unexpected(ProbError::withheld(WithheldReason::NoAdmissiblePoint));
  const std::size_t needed = std::min<std::size_t>(points.size(), 2);
  const ExprId g = numeric_form(pool, integrand);
  const ExprId numeric_closed_form = numeric_form(pool, closed_form);
  const ExprId density = numeric_form(pool, distribution_pdf(pool, dist, var));
  const Support support = distribution_support(pool, dist);
  std::size_t passed = 0, divergent = 0;
  double worst = 0.0;
  for (const ParameterPoint& point : points) {
    if (prob_stopped()) return std::unexpected(ProbError::stopped());
    std::optional<DensityDomain> dd;
    // dd may stay empty even on success, in which case the integration below receives a null
    // domain.
    if (!point_density_domain(pool, density, var, support, point, dd)) continue;
    const std::vector<BigFloat> cuts = breakpoints_at(pool, breakpoints, point);
    QuadOutcome q = integrate_at_point(pool, g, var, support, dd ? &*dd : nullptr, cuts, point);
    if (q.kind == QuadOutcome::Kind::Divergent) {
      // Divergence at one point is only counted, since other points may still confirm the closed
      // form.
      ++divergent;
      continue;
    }
    if (!q.converged()) continue;
    std::optional<Ball> cf = prob_eval_ball(pool, numeric_closed_form, point);
    if (!cf) continue;
    std::expected<double, ProbError> rel = check_within_allowance(*cf, q.value, q.error);
    if (!rel) return std::unexpected(rel.error());
    ++passed;
    worst = std::max(worst, *rel);
  }
  // A stopped quadrature reports Failed and is skipped like any other, so the stop must be ruled
  // out before the counts are interpreted.
  if (prob_stopped()) return std::unexpected(ProbError::stopped());
  if (divergent > 0 && passed == 0)
    return std::unexpected(ProbError::does_not_exist(
        "the defining integral does not converge: the transformed integrand fails to decay at the ends of the "
        "integration range at every admissible parameter point"));
  // Also reached when quadratures failed at every point, not only when the closed form had no
  // value.
  if (passed == 0) return std::unexpected(ProbError::withheld(WithheldReason::NotEvaluable));
  // With three points and one pass, needed is 2 and the result is withheld.
  if (passed < needed) return std::unexpected(ProbError::withheld(WithheldReason::QuadratureDidNotConverge));
  return CheckReport{static_cast<std::uint32_t>(passed), worst, kVerifyPrec, false};
}

// Compares a closed form with a polynomial in central moments, each term being a coefficient times
// powers of moments given as (order, exponent) pairs. Every order is integrated once per point and
// reused by all the terms that contain it. The mean is passed as the second expression so that its
// symbols are bound too.
CheckResult check_cumulant_at_points(const ExprPool& pool, ExprId closed_form, std::span<const CumulantTerm> terms,
                                     ExprId mean, ExprId var, const Distribution& dist) {
  const std::vector<ParameterPoint> points = admissible_parameter_points(pool, closed_form, mean, var, dist, nullptr, {});
  if (points.empty()) return std::unexpected(ProbError::withheld(WithheldReason::NoAdmissiblePoint));
  std::vector<std::uint32_t> orders;
  for (const CumulantTerm& t : terms)
    for (const auto& f : t.factors) orders.push_back(f.first);
  std::sort(orders.begin(), orders.end());
  orders.erase(std::unique(orders.begin(), orders.end()), orders.end());
  const ExprId pdf = distribution_pdf(pool, dist, var);
  const ExprId density = numeric_form(pool, pdf);
  std::vector<ExprId> integrands;
  for (std::uint32_t k : orders)
    integrands.push_back(numeric_form(pool, mul(pool, {pow(pool, expr_sub(pool, var, mean), int_expr(pool, k)), pdf})));
  const Support support = distribution_support(pool, dist);
  std::size_t passed = 0;
  double worst = 0.0;
  for (const ParameterPoint& point : points) {
    if (prob_stopped()) return std::unexpected(ProbError::stopped());
    std::optional<DensityDomain> dd;
    if (!point_density_domain(pool, density, var, support, point, dd)) continue;
    std::map<std::uint32_t, std::pair<BigFloat, BigFloat>> moments;
    bool complete = true;
    for (std::size_t i = 0; i < orders.size(); ++i) {
      QuadOutcome q = integrate_at_point(pool, integrands[i], var, support, dd ? &*dd : nullptr, {}, point);
      // One missing moment makes the polynomial incomplete, so the whole point is skipped;
      // divergence is not told apart from failure here.
      if (!q.converged()) {
        complete = false;
        break;
      }
      moments.emplace(orders[i], std::make_pair(std::move(q.value), std::move(q.error)));
    }
    if (!complete) continue;
    BigFloat total = BigFloat::zero(kVerifyPrec), error = BigFloat::zero(kVerifyPrec);
    for (const CumulantTerm& term : terms) {
      // The first-order error of a term is |t|·Σ e·error/|μ|. For −3·μ² with μ = 2 and error
      // 1e-20, t = −12, the relative part is 2·1e-20/2 = 1e-20 and the term adds 1.2e-19.
      BigFloat t(kVerifyPrec), rel = BigFloat::zero(kVerifyPrec), tmp(kVerifyPrec);
      mpfr_set_si(t.get(), term.coefficient, MPFR_RNDN);
      for (const auto& [k, e] : term.factors) {
        auto it = moments.find(k);
        // orders was collected from these same terms and an incomplete set has already been
        // skipped, so a miss means that this invariant is broken.
        if (it == moments.end()) fatal("every order was quadratured above");
        const BigFloat& mu = it->second.first;
        for (std::uint32_t j = 0; j < e; ++j) mpfr_mul(t.get(), t.get(), mu.get(), MPFR_RNDN);
        // Guards the division by |μ| below; an odd central moment of a symmetric distribution can
        // be exactly zero.
        if (!mpfr_zero_p(mu.get())) {
          mpfr_mul_ui(tmp.get(), it->second.second.get(), e, MPFR_RNDN);
          mpfr_div(tmp.get(), tmp.get(), verify_abs(mu).get(), MPFR_RNDN);
          mpfr_add(rel.get(), rel.get(), tmp.get(), MPFR_RNDN);
        }
      }
      mpfr_abs(tmp.get(), t.get(), MPFR_RNDN);
      mpfr_mul(tmp.get(), tmp.get(), rel.get(), MPFR_RNDN);
      mpfr_add(error.get(), error.get(), tmp.get(), MPFR_RNDN);
      mpfr_add(total.get(), total.get(), t.get(), MPFR_RNDN);
    }
    std::optional<Ball> cf = prob_eval_ball(pool, closed_form, point);
    if (!cf) continue;
    std::expected<double, ProbError> r = check_within_allowance(*cf, total, error);
    if (!r) return std::unexpected(r.error());
    ++passed;
    worst = std::max(worst, *r);
  }
  if (prob_stopped()) return std::unexpected(ProbError::stopped());
  if (passed == 0) return std::unexpected(ProbError::withheld(WithheldReason::NotEvaluable));
  if (passed < std::min<std::size_t>(points.size(), 2))
    return std::unexpected(ProbError::withheld(WithheldReason::QuadratureDidNotConverge));
  return CheckReport{static_cast<std::uint32_t>(passed), worst, kVerifyPrec, false};
}

// An empty result means that the closed form passed; the report with the pass count and worst
// difference is dropped. The integrand is handed over as the second expression so that symbols
// found only there are bound as well. Both exits go through stopped_or, which covers a stop that
// emptied the list of points.
std::optional<ProbError> verify_closed_form(const ExprPool& pool, ExprId closed_form, ExprId integrand, ExprId var,
                                            const Distribution& dist, std::span<const ExprId> breakpoints) {
  const std::vector<ParameterPoint> points =
      admissible_parameter_points(pool, closed_form, integrand, var, dist, nullptr, {});
  CheckResult r = check_closed_form_at_points(pool, points, closed_form, integrand, var, dist, breakpoints);
  if (!r) return stopped_or(r.error());
  return stopped_or(std::nullopt);
}

}  // namespace talvoro::prob
