/*
 * Computes the value of an integral or a finite sum at one set of parameter values, in 192-bit
 * arithmetic. A discrete support goes through a direct sum of ball midpoints; a continuous one
 * goes through a context in which only the integration variable is left unbound, and then through
 * quadrature. Callers on a continuous support first obtain a DensityDomain, which exists only if
 * the density integrates to 1 there, and pass it to integrate_at_point. PointOutcomeMemo keeps
 * those domains, so that points with the same relevant bindings share one computation.
 */
#include "prob/point_integral.hpp"

#include <mpfr.h>

#include <memory>
#include <vector>

#include "ball/eval.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "numeric/real_exact_eval.hpp"

namespace talvoro::prob {

namespace {

constexpr std::uint32_t kPointPrec = 192;
// The largest index, not the number of terms: the loop runs from 0 through 2000.
constexpr std::uint32_t kSumCap = 2000;
// Relative to the largest term magnitude seen so far, so the stopping test does not depend on the
// scale of the summand.
constexpr double kSmallTermRatio = 1e-40;
constexpr int kSmallTermRun = 8;
constexpr double kNormalisationTolerance = 1e-10;

BigFloat point_zero() { return BigFloat::zero(kPointPrec); }

// An exponent of the summand that depends on the summation index and is built from it and exact
// numbers only (1 − k, n − k), with the symbol that stands in for it.
struct IndexExponent {
  ExprId symbol;
  ExprId expr;
};

// Ball arithmetic widens every sum by a rounding allowance, so 1 − k at k = 1 is a small ball
// around 0 rather than 0, and a power with such an exponent and a zero base has no enclosure:
// the mass (1 − p)^(1 − k) of Bernoulli(1) at k = 1 is 0⁰ = 1. Each such exponent is replaced by
// a symbol that every term binds to the exponent's exact value (sum_bind_exponents).
ExprId sum_exact_exponents(const ExprPool& pool, ExprId e, ExprId var, std::vector<IndexExponent>& out,
                           absl::flat_hash_map<ExprId, ExprId>& memo) {
  // The memo covers whole subexpressions, so a power that occurs twice in the expression is
  // rewritten once and keeps one symbol.
  if (auto it = memo.find(e); it != memo.end()) return it->second;
  ExprId r = e;
  const NodeKind k = pool.kind(e);
  if (k == NodeKind::Add || k == NodeKind::Mul || k == NodeKind::Pow || k == NodeKind::Func) {
    IdList args;
    bool changed = false;
    for (ExprId c : pool.args(e)) {
      args.push_back(sum_exact_exponents(pool, c, var, out, memo));
      changed = changed || args.back() != c;
    }
    if (k == NodeKind::Pow) {
      // The exponent is read from the original node, not from the rewritten arguments, because its
      // exact evaluation binds the index alone and would not know the symbols introduced deeper
      // down.
      const ExprId x = pool.pow_exp(e);
      const ExactBindings probe{{var, BigRat()}};
      // A bare index is left alone since point_sum already binds it with radius zero. An exponent
      // that also holds a parameter has no exact value from the index alone, and stays as it is.
      if (x != var && expr_contains(pool, x, var) && eval_exact_rational(x, probe, pool)) {
        // The name takes its number from the current list size, so it must be made before the
        // push: the first exponent gets _prob_n0, the second _prob_n1.
        const ExprId sym = pool.intern_symbol("_prob_n" + std::to_string(out.size()), Domain::Real, true);
        out.push_back({sym, x});
        args[1] = sym;
        changed = true;
      }
    }
    if (changed) r = rebuild_with_args(pool, e, std::move(args));
  }
  memo.emplace(e, r);
  return r;
}

// Binds the exponent symbols for the term at index k; false when an exponent has no exact value
// there (a zero raised to a negative power inside it).
bool sum_bind_exponents(const ExprPool& pool, BallEnv& env, std::span<const IndexExponent> exponents, ExprId var,
                        std::uint32_t k) {
  for (const IndexExponent& x : exponents) {
    const ExactBindings at{{var, BigRat::from_i64(k)}};
    std::expected<BigRat, EvalError> q = eval_exact_rational(x.expr, at, pool);
    if (!q) return false;
    BigFloat v(kPointPrec);
    // The ternary value is zero when the rational fits 192 bits exactly, as 1 − k = 0 at k = 1
    // does, and nonzero when it was rounded, as 1/3 is. The ball is told which case holds.
    const int ternary = mpfr_set_q(v.get(), q->get(), MPFR_RNDN);
    ball_env_bind(env, x.symbol, ball_from_mpfr(std::move(v), ternary != 0, kPointPrec));
  }
  return true;
}

// The direct sum of the integrand over 0 … N.
QuadOutcome point_sum(const ExprPool& pool, ExprId integrand, ExprId var, const Support& support,
                      const ParameterPoint& point) {
  std::uint32_t last = kSumCap;
  if (support.kind == SupportKind::IntegerRange) {
    // A range too long for the cap is refused rather than cut short: n = 2000 is summed, n = 2001
    // fails.
    if (support.n > kSumCap) return QuadOutcome::failed();
    last = support.n;
  }
  std::vector<IndexExponent> exponents;
  absl::flat_hash_map<ExprId, ExprId> memo;
  const ExprId summand = sum_exact_exponents(pool, integrand, var, exponents, memo);
  BallEnv env = ball_env_new(kPointPrec);
  ball_env_bind(env, pi_expr(pool), pi_ball(kPointPrec));
  for (const PointBinding& b : point) ball_env_bind(env, b.symbol, Ball(b.value, BigFloat::zero(kPointPrec), kPointPrec));
  BigFloat S = point_zero(), M = point_zero(), P = point_zero(), m(kPointPrec), bound(kPointPrec);
  int run = 0;
  for (std::uint32_t k = 0; k <= last; ++k) {
    if (!prob_checkpoint()) return QuadOutcome::failed();
    BigFloat kv(kPointPrec);
    mpfr_set_ui(kv.get(), k, MPFR_RNDN);
    ball_env_bind(env, var, Ball(std::move(kv), BigFloat::zero(kPointPrec), kPointPrec));
    // Has to follow the binding of the index and precede the evaluation, since the rewritten
    // summand refers to these symbols and their values change with k.
    if (!sum_bind_exponents(pool, env, exponents, var, k)) return QuadOutcome::failed();
    std::optional<Ball> r = eval_ball(env, summand, pool);
    if (!r || r->is_nonfinite()) return QuadOutcome::failed();
    // Only the midpoint enters the sum; the radius of the ball is not carried into the error.
    mpfr_set(m.get(), r->mid.get(), MPFR_RNDN);
    BigFloat am(kPointPrec);
    mpfr_abs(am.get(), m.get(), MPFR_RNDN);
    // The maximum is updated before the bound is formed, so a term that sets a new maximum cannot
    // count as small. While the terms are all zero the bound is zero too, 0 < 0 is false, and
    // leading zeros do not end the sum.
    if (mpfr_greater_p(am.get(), M.get())) mpfr_set(M.get(), am.get(), MPFR_RNDN);
    mpfr_add(S.get(), S.get(), m.get(), MPFR_RNDN);
    mpfr_mul_d(bound.get(), M.get(), kSmallTermRatio, MPFR_RNDN);
    // A small term extends the run only if it is no larger than the one before it; a rise restarts
    // the count, because growing terms say nothing about the tail.
    if (mpfr_less_p(am.get(), bound.get()))
      run = mpfr_lessequal_p(am.get(), P.get()) ? run + 1 : 0;
    else
      run = 0;
    mpfr_set(P.get(), am.get(), MPFR_RNDN);
    if (support.kind == SupportKind::NonNegativeIntegers && run == kSmallTermRun) {
      BigFloat err(kPointPrec);
      // The neglected tail is estimated as twice the last term. That covers terms shrinking by a
      // ratio of up to 2/3, for which the tail is (2/3)/(1 − 2/3) = 2 times the last term.
      mpfr_mul_ui(err.get(), am.get(), 2, MPFR_RNDN);
      return QuadOutcome::converged_with(std::move(S), std::move(err));
    }
  }
  // Every index of the range was added, so there is no tail to estimate.
  if (support.kind == SupportKind::IntegerRange) return QuadOutcome::converged_with(std::move(S), point_zero());
  return QuadOutcome::failed();
}

// The ends of a density domain: none for an infinite end.
std::pair<std::optional<BigFloat>, std::optional<BigFloat>> domain_ends(const QuadDomain& d) {
  switch (d.kind) {
    case QuadDomain::Kind::WholeLine: return {std::nullopt, std::nullopt};
    case QuadDomain::Kind::PositiveHalfLine: return {point_zero(), std::nullopt};
    case QuadDomain::Kind::Interval: return {d.lo, d.hi};
  }
  return {};
}

// Integrates between neighbouring cuts and adds up values and errors. The cuts are the domain's
// ends with the interior breakpoints between them, so these must arrive in ascending order. On [0,
// 1], breakpoints 0, 0.5 and 2 leave the cuts 0, 0.5, 1 and two pieces. On the whole line a single
// breakpoint 0 gives one piece below 0 and one above.
QuadOutcome point_integrate_pieces(const ExprPool& pool, ExprId integrand, ExprId var, const DensityDomain& dd,
                                   std::span<const BigFloat> breakpoints, const ParameterPoint& point) {
  auto [lo, hi] = domain_ends(dd.domain);
  std::vector<std::optional<BigFloat>> cuts;
  cuts.push_back(lo);
  for (const BigFloat& b : breakpoints) {
    // A breakpoint at or beyond an end is dropped; keeping one equal to the end would create a
    // piece of zero length.
    if (lo && !mpfr_greater_p(b.get(), lo->get())) continue;
    if (hi && !mpfr_less_p(b.get(), hi->get())) continue;
    cuts.emplace_back(b);
  }
  cuts.push_back(hi);
  BigFloat total = point_zero(), error = point_zero();
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
    const std::optional<BigFloat>& a = cuts[i];
    const std::optional<BigFloat>& b = cuts[i + 1];
    PointEvalCtx ctx = build_point_eval_ctx(pool, integrand, var, point);
    QuadOutcome piece;
    if (a && b)
      piece = quad_integrate(ctx, QuadDomain::interval(*a, *b));
    else if (a)
      piece = quad_integrate_above(ctx, *a, QuadDomain::positive_half_line());
    else if (b)
      piece = quad_integrate_below(ctx, *b, QuadDomain::positive_half_line());
    else
      piece = quad_integrate(ctx, QuadDomain::whole_line());
    // One failed piece fails the whole integral, as a partial total would be a wrong value.
    if (!piece.converged()) return piece;
    mpfr_add(total.get(), total.get(), piece.value.get(), MPFR_RNDN);
    mpfr_add(error.get(), error.get(), piece.error.get(), MPFR_RNDN);
  }
  return QuadOutcome::converged_with(std::move(total), std::move(error));
}

}  // namespace

// Hoisting returns a body written in new symbols and fills the list with their values, so each of
// them must be bound here along with π and the parameters. The variable stays unbound and is
// handed to the quadrature. The shared pointer owns nothing, so the context must not outlive the
// pool.
PointEvalCtx build_point_eval_ctx(const ExprPool& pool, ExprId integrand, ExprId var, const ParameterPoint& point) {
  std::vector<HoistedConstant> hoisted;
  const ExprId body = hoist_constant_subexpressions(pool, integrand, var, point, hoisted);
  BallEnv env = ball_env_new(kPointPrec);
  ball_env_bind(env, pi_expr(pool), pi_ball(kPointPrec));
  for (const PointBinding& b : point) ball_env_bind(env, b.symbol, Ball(b.value, BigFloat::zero(kPointPrec), kPointPrec));
  for (HoistedConstant& h : hoisted) ball_env_bind(env, h.symbol, std::move(h.value));
  // The context only borrows the pool, which outlives every quadrature of the call.
  return PointEvalCtx{std::move(env), std::shared_ptr<const ExprPool>(std::shared_ptr<const ExprPool>(), &pool), var,
                      body};
}

std::optional<DensityDomain> density_domain_at_point(const ExprPool& pool, ExprId density, ExprId var,
                                                     const Support& support, const ParameterPoint& point) {
  DensityDomain dd;
  switch (support.kind) {
    case SupportKind::Real:
    case SupportKind::Positive: {
      const bool half = support.kind == SupportKind::Positive;
      dd.domain = half ? QuadDomain::positive_half_line() : QuadDomain::whole_line();
      PointEvalCtx probe = build_point_eval_ctx(pool, density, var, point);
      BulkLocation bulk = quad_locate_bulk(probe, half);
      // An infinite range needs a located bulk here, whereas integrate_at_point treats the
      // integrand's own bulk as optional.
      if (bulk.kind != BulkLocation::Kind::Found) return std::nullopt;
      dd.bulk = BulkHint{std::move(bulk.center), std::move(bulk.half_width)};
      break;
    }
    case SupportKind::Interval: {
      std::optional<Ball> lo = prob_eval_ball(pool, support.lo, point), hi = prob_eval_ball(pool, support.hi, point);
      if (!lo || !hi) return std::nullopt;
      // The ends may be expressions in the parameters; their midpoints at the point become the
      // limits.
      dd.domain = QuadDomain::interval(BigFloat::copy_of(lo->mid.get(), kPointPrec),
                                       BigFloat::copy_of(hi->mid.get(), kPointPrec));
      break;
    }
    default: return std::nullopt;
  }
  PointEvalCtx ctx = build_point_eval_ctx(pool, density, var, point);
  QuadOutcome mass = quad_double_exponential(ctx, dd.domain, dd.bulk);
  if (!mass.converged()) return std::nullopt;
  BigFloat gap(kPointPrec);
  mpfr_sub_ui(gap.get(), mass.value.get(), 1, MPFR_RNDN);
  mpfr_abs(gap.get(), gap.get(), MPFR_RNDN);
  // A mass of 1.00000000005 is off by 5e-11 and passes; 1.0000000002 is off by 2e-10 and is
  // refused.
  if (mpfr_cmp_d(gap.get(), kNormalisationTolerance) > 0) return std::nullopt;
  return dd;
}

bool point_density_domain(const ExprPool& pool, ExprId density, ExprId var, const Support& support,
                          const ParameterPoint& point, std::optional<DensityDomain>& out) {
  // Clears a domain left over from an earlier point, so that a discrete support reports true with
  // nothing in it.
  out.reset();
  if (!support.is_continuous()) return true;
  out = density_domain_at_point(pool, density, var, support, point);
  return out.has_value();
}

QuadOutcome integrate_at_point(const ExprPool& pool, ExprId integrand, ExprId var, const Support& support,
                               const DensityDomain* domain, std::span<const BigFloat> breakpoints,
                               const ParameterPoint& point) {
  // Tested before the null check because a discrete support may come without a domain.
  if (!support.is_continuous()) return point_sum(pool, integrand, var, support, point);
  if (domain == nullptr) return QuadOutcome::failed();
  if (!breakpoints.empty()) return point_integrate_pieces(pool, integrand, var, *domain, breakpoints, point);
  PointEvalCtx ctx = build_point_eval_ctx(pool, integrand, var, point);
  std::optional<BulkHint> own;
  // The integrand can have its mass away from the density's, for instance when a growing factor
  // multiplies the density, so its own bulk is searched for as well.
  if (domain->domain.kind != QuadDomain::Kind::Interval) {
    BulkLocation b = quad_locate_bulk(ctx, domain->domain.kind == QuadDomain::Kind::PositiveHalfLine);
    // A stop during the search must not be mistaken for a bulk that was not found, which is
    // tolerated.
    if (prob_stopped()) return QuadOutcome::failed();
    if (b.kind == BulkLocation::Kind::Found) own = BulkHint{std::move(b.center), std::move(b.half_width)};
  }
  std::optional<BulkHint> hint;
  if (domain->bulk && own) {
    // The two ranges are merged into the smallest one that covers both. Centre 0 with half-width 1
    // and centre 5 with half-width 2 give [−1, 1] and [3, 7], hence [−1, 7], that is centre 3 and
    // half-width 4.
    BigFloat lo1(kPointPrec), lo2(kPointPrec), hi1(kPointPrec), hi2(kPointPrec), c(kPointPrec), w(kPointPrec);
    mpfr_sub(lo1.get(), domain->bulk->first.get(), domain->bulk->second.get(), MPFR_RNDN);
    mpfr_sub(lo2.get(), own->first.get(), own->second.get(), MPFR_RNDN);
    mpfr_add(hi1.get(), domain->bulk->first.get(), domain->bulk->second.get(), MPFR_RNDN);
    mpfr_add(hi2.get(), own->first.get(), own->second.get(), MPFR_RNDN);
    mpfr_min(lo1.get(), lo1.get(), lo2.get(), MPFR_RNDN);
    mpfr_max(hi1.get(), hi1.get(), hi2.get(), MPFR_RNDN);
    mpfr_add(c.get(), lo1.get(), hi1.get(), MPFR_RNDN);
    mpfr_mul_d(c.get(), c.get(), 0.5, MPFR_RNDN);
    mpfr_sub(w.get(), hi1.get(), lo1.get(), MPFR_RNDN);
    mpfr_mul_d(w.get(), w.get(), 0.5, MPFR_RNDN);
    hint = BulkHint{std::move(c), std::move(w)};
  } else if (domain->bulk) {
    hint = domain->bulk;
  } else if (own) {
    hint = std::move(own);
  }
  return quad_double_exponential(ctx, domain->domain, hint);
}

std::optional<BigFloat> integrate_over_domain(const ExprPool& pool, ExprId integrand, ExprId var,
                                              const QuadDomain& domain, const ParameterPoint& point) {
  PointEvalCtx ctx = build_point_eval_ctx(pool, integrand, var, point);
  QuadOutcome r = quad_integrate(ctx, domain);
  if (!r.converged()) return std::nullopt;
  return std::move(r.value);
}

// The lower end is an expression that is evaluated only in the default branch; the Real and
// Positive cases ignore it.
QuadOutcome cdf_integral_at_point(const ExprPool& pool, ExprId density, ExprId var, SupportKind kind, ExprId lower_end,
                                  const BigFloat& x, const ParameterPoint& point) {
  PointEvalCtx ctx = build_point_eval_ctx(pool, density, var, point);
  switch (kind) {
    case SupportKind::Real: return quad_integrate_below(ctx, x, QuadDomain::positive_half_line());
    case SupportKind::Positive: return quad_integrate(ctx, QuadDomain::interval(point_zero(), x));
    default: {
      std::optional<Ball> lo = prob_eval_ball(pool, lower_end, point);
      if (!lo) return QuadOutcome::failed();
      return quad_integrate(ctx, QuadDomain::interval(BigFloat::copy_of(lo->mid.get(), kPointPrec), x));
    }
  }
}

// Given as roots to PointOutcomeMemo, the ends bring in parameters that the density itself may not
// mention.
IdList support_roots(ExprId density, const Support& support) {
  if (support.kind == SupportKind::Interval) return {density, support.lo, support.hi};
  return {density};
}

// With equal sizes and no symbol bound twice, finding each binding of the first in the second is
// enough. Values are compared as numbers, and a NaN equals nothing.
bool same_bindings(const ParameterPoint& a, const ParameterPoint& b) {
  if (a.size() != b.size()) return false;
  for (const PointBinding& x : a) {
    bool found = false;
    for (const PointBinding& y : b)
      if (y.symbol == x.symbol) {
        found = mpfr_equal_p(x.value.get(), y.value.get()) != 0;
        break;
      }
    if (!found) return false;
  }
  return true;
}

PointOutcomeMemo::PointOutcomeMemo(const ExprPool& pool, IdList roots) : pool_(pool) {
  for (ExprId r : roots) collect_free_symbols(pool, r, symbols_);
}

// One entry per symbol, in the order of symbols_, so two keys compare position by position. A
// symbol the point does not bind leaves an empty entry.
std::vector<std::optional<BigFloat>> PointOutcomeMemo::key_of(const ParameterPoint& point) const {
  std::vector<std::optional<BigFloat>> key;
  for (ExprId s : symbols_) {
    std::optional<BigFloat> v;
    for (const PointBinding& b : point)
      if (b.symbol == s) v = b.value;
    key.push_back(std::move(v));
  }
  return key;
}

// The key holds parameter values only, not the density, variable or support, so one memo must
// serve a single density. A failed domain is stored too and is not retried.
const std::optional<DensityDomain>& PointOutcomeMemo::density_domain(ExprId density, ExprId var,
                                                                     const Support& support,
                                                                     const ParameterPoint& point) {
  std::vector<std::optional<BigFloat>> key = key_of(point);
  const auto same = [](const std::vector<std::optional<BigFloat>>& a, const std::vector<std::optional<BigFloat>>& b) {
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i].has_value() != b[i].has_value()) return false;
      if (a[i] && !mpfr_equal_p(a[i]->get(), b[i]->get())) return false;
    }
    return true;
  };
  for (const auto& [k, dd] : domains_)
    if (same(k, key)) return dd;
  // Appending to a deque leaves references to its elements valid, so a domain returned earlier
  // survives later calls.
  domains_.emplace_back(std::move(key), density_domain_at_point(pool_, density, var, support, point));
  return domains_.back().second;
}

}  // namespace talvoro::prob
