/*
 * Builds probability distributions over interned expressions, checks their parameters, and
 * produces their densities, supports and standard forms. A constructor refuses a parameter only
 * when ball_sign proves it wrong; an undecided one is accepted, and its constraint can later be
 * turned into a side condition attached to a derivation step. Two slots carry state between calls:
 * the register of side conditions and the pending budget error. An operation clears the register
 * with begin_prob_operation, runs, passes its result through finish_prob_operation, and the caller
 * then collects the conditions with take_prob_side_conditions. Helpers that cannot return an error
 * park it in the budget slot, which is why the finish step looks there before it trusts a result.
 */
#include "prob/dists.hpp"

#include <mpfr.h>

#include <string>

#include "ball/eval.hpp"
#include "budget/budget.hpp"
#include "kernel/construct.hpp"
#include "kernel/fatal.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "kernel/walk.hpp"
#include "numeric/real_exact_eval.hpp"
#include "prob/combinatorics.hpp"
#include "simplify/engine.hpp"

namespace talvoro::prob {

namespace {

// Side conditions of the latest operation on this thread. Beginning an operation empties it,
// finishing one fills it, and taking the conditions empties it again.
thread_local std::vector<SideCondition> t_prob_register;

// A constructor's test of a quantity that must be positive: refused on Negative and Zero.
std::optional<ProbError> dists_require_positive(const ExprPool& pool, ExprId e, std::string_view name,
                                                std::string_view constraint) {
  // Unknown is let through on purpose: a symbolic sigma has no provable sign, and its constraint
  // is expressed later by distribution_constraints.
  const BallSign s = ball_sign(pool, e);
  if (s == BallSign::Negative || s == BallSign::Zero) return ProbError::invalid_parameter(name, constraint);
  return std::nullopt;
}

DistResult dists_make(DistributionKind kind, IdList params) { return Distribution{kind, std::move(params)}; }

}  // namespace

// ---------------------------------------------------------------- families

std::string_view family_name(DistributionKind kind) noexcept {
  switch (kind) {
    case DistributionKind::Normal: return "Normal";
    case DistributionKind::LogNormal: return "LogNormal";
    case DistributionKind::Uniform: return "Uniform";
    case DistributionKind::Exponential: return "Exponential";
    case DistributionKind::Gamma: return "Gamma";
    case DistributionKind::Beta: return "Beta";
    case DistributionKind::Bernoulli: return "Bernoulli";
    case DistributionKind::Binomial: return "Binomial";
    case DistributionKind::Poisson: return "Poisson";
  }
  return "Normal";
}

std::size_t family_param_count(DistributionKind kind) noexcept {
  switch (kind) {
    case DistributionKind::Exponential:
    case DistributionKind::Bernoulli:
    case DistributionKind::Poisson: return 1;
    default: return 2;
  }
}

bool is_discrete_family(DistributionKind kind) noexcept {
  return kind == DistributionKind::Bernoulli || kind == DistributionKind::Binomial || kind == DistributionKind::Poisson;
}

ExprId Distribution::param(std::size_t i) const {
  // The parameter list is not tied to the kind by its type, so a Distribution put together without
  // the constructors could be too short; this stops before an out-of-range read.
  if (i >= params.size()) fatal("Distribution: parameter list shorter than its kind requires");
  return params[i];
}

// ---------------------------------------------------------------- constructors

DistResult normal_distribution(const ExprPool& pool, ExprId mu, ExprId sigma) {
  if (auto e = dists_require_positive(pool, sigma, "sigma", "> 0")) return std::unexpected(*e);
  return dists_make(DistributionKind::Normal, {mu, sigma});
}

DistResult lognormal_distribution(const ExprPool& pool, ExprId mu, ExprId sigma) {
  if (auto e = dists_require_positive(pool, sigma, "sigma", "> 0")) return std::unexpected(*e);
  return dists_make(DistributionKind::LogNormal, {mu, sigma});
}

DistResult uniform_distribution(const ExprPool& pool, ExprId a, ExprId b) {
  // The order of the endpoints is tested through the sign of b − a. With a = b = 2 the gap is
  // exactly 0, so a degenerate interval is refused as well, and the error names b.
  if (auto e = dists_require_positive(pool, expr_sub(pool, b, a), "b", "a < b")) return std::unexpected(*e);
  return dists_make(DistributionKind::Uniform, {a, b});
}

DistResult exponential_distribution(const ExprPool& pool, ExprId lam) {
  if (auto e = dists_require_positive(pool, lam, "lambda", "> 0")) return std::unexpected(*e);
  return dists_make(DistributionKind::Exponential, {lam});
}

DistResult gamma_distribution(const ExprPool& pool, ExprId k, ExprId theta) {
  if (auto e = dists_require_positive(pool, k, "k", "> 0")) return std::unexpected(*e);
  if (auto e = dists_require_positive(pool, theta, "theta", "> 0")) return std::unexpected(*e);
  return dists_make(DistributionKind::Gamma, {k, theta});
}

DistResult beta_distribution(const ExprPool& pool, ExprId alpha, ExprId beta) {
  if (auto e = dists_require_positive(pool, alpha, "alpha", "> 0")) return std::unexpected(*e);
  if (auto e = dists_require_positive(pool, beta, "beta", "> 0")) return std::unexpected(*e);
  return dists_make(DistributionKind::Beta, {alpha, beta});
}

DistResult bernoulli_distribution(const ExprPool& pool, ExprId p) {
  if (auto e = check_probability_parameter(pool, p, "p")) return std::unexpected(*e);
  return dists_make(DistributionKind::Bernoulli, {p});
}

DistResult binomial_distribution(const ExprPool& pool, ExprId n, ExprId p) {
  // Unlike the other parameters, n may not stay symbolic: distribution_support needs it as a
  // concrete upper end of the range. The endpoints p = 0 and p = 1 are accepted by the second
  // check.
  if (auto e = check_literal_count_parameter(pool, n, "n")) return std::unexpected(*e);
  if (auto e = check_probability_parameter(pool, p, "p")) return std::unexpected(*e);
  return dists_make(DistributionKind::Binomial, {n, p});
}

DistResult poisson_distribution(const ExprPool& pool, ExprId lam) {
  if (auto e = dists_require_positive(pool, lam, "lambda", "> 0")) return std::unexpected(*e);
  return dists_make(DistributionKind::Poisson, {lam});
}

IdList distribution_constraints(const ExprPool& pool, const Distribution& d) {
  // States the constructors' rules as predicates, including those already settled by literal
  // parameters. Settled ones are filtered out later by constraint_side_condition, so n ≥ 0 for a
  // literal n does not reach a derivation step. A changed rule in a constructor needs the same
  // change here.
  const ExprId zero = int_expr(pool, 0);
  switch (d.kind) {
    case DistributionKind::Normal:
    case DistributionKind::LogNormal: return {pred_gt(pool, d.param(1), zero)};
    case DistributionKind::Uniform: return {pred_lt(pool, d.param(0), d.param(1))};
    case DistributionKind::Exponential:
    case DistributionKind::Poisson: return {pred_gt(pool, d.param(0), zero)};
    case DistributionKind::Gamma:
    case DistributionKind::Beta: return {pred_gt(pool, d.param(0), zero), pred_gt(pool, d.param(1), zero)};
    case DistributionKind::Bernoulli:
      return {pred_ge(pool, d.param(0), zero), pred_le(pool, d.param(0), int_expr(pool, 1))};
    case DistributionKind::Binomial:
      return {pred_ge(pool, d.param(0), zero), pred_ge(pool, d.param(1), zero),
              pred_le(pool, d.param(1), int_expr(pool, 1))};
  }
  return {};
}

Support distribution_support(const ExprPool& pool, const Distribution& d) {
  switch (d.kind) {
    case DistributionKind::Normal: return {SupportKind::Real};
    case DistributionKind::LogNormal:
    case DistributionKind::Exponential:
    case DistributionKind::Gamma: return {SupportKind::Positive};
    case DistributionKind::Uniform: return {SupportKind::Interval, d.param(0), d.param(1), 0};
    case DistributionKind::Beta: return {SupportKind::Interval, int_expr(pool, 0), int_expr(pool, 1), 0};
    case DistributionKind::Bernoulli: return {SupportKind::IntegerRange, 0, 0, 1};
    case DistributionKind::Binomial:
      // binomial_distribution admits only literal n, so the fallback 0 applies only to a
      // Distribution that did not come from it.
      return {SupportKind::IntegerRange, 0, 0, u32_literal(pool, d.param(0)).value_or(0)};
    case DistributionKind::Poisson: return {SupportKind::NonNegativeIntegers};
  }
  return {};
}

// ---------------------------------------------------------------- numbers

ParameterPoint point_with(const ParameterPoint& point, ExprId symbol, BigFloat value) {
  // Works on a copy, so the caller's point is unchanged. An existing binding is overwritten in
  // place rather than shadowed by a second one, which keeps one binding per symbol when points are
  // built this way.
  ParameterPoint out = point;
  for (PointBinding& b : out)
    if (b.symbol == symbol) {
      b.value = std::move(value);
      return out;
    }
  out.push_back({symbol, std::move(value)});
  return out;
}

Ball pi_ball(std::uint32_t prec) {
  if (prec < 1) fatal("pi_ball: precision must be at least 1");
  BigFloat mid(prec), rad(prec);
  mpfr_const_pi(mid.get(), MPFR_RNDN);
  // The radius is 16·2^-prec, rounded up. Since π lies in [2, 4), rounding it to nearest errs by
  // at most 2·2^-prec, so the ball contains π with a factor of eight to spare. At 192 bits the
  // radius is 2^-188.
  mpfr_set_ui_2exp(rad.get(), 16, -static_cast<mpfr_exp_t>(prec), MPFR_RNDU);
  return Ball(std::move(mid), std::move(rad), prec);
}

BigFloat float_from_f64_at(std::uint32_t prec, double v) {
  if (prec < 1) fatal("float_from_f64_at: precision must be at least 1");
  return BigFloat::from_f64(prec, v);
}

std::optional<Ball> prob_eval_ball(const ExprPool& pool, ExprId e, const ParameterPoint& point, std::uint32_t prec) {
  BallEnv env = ball_env_new(prec);
  // π is interned as an ordinary symbol, so the evaluator needs a value for it like for any other.
  // The bindings of the point follow with radius zero, meaning they are taken as exact numbers.
  ball_env_bind(env, pi_expr(pool), pi_ball(prec));
  for (const PointBinding& b : point) ball_env_bind(env, b.symbol, Ball(b.value, BigFloat::zero(prec), prec));
  std::optional<Ball> r = eval_ball(env, e, pool);
  // A non-finite ball is reported as no value, so callers need to test only the optional before
  // they use the bounds.
  if (!r || r->is_nonfinite()) return std::nullopt;
  return r;
}

BallSign ball_sign(const ExprPool& pool, ExprId e) {
  // Every ball operation widens its radius by a rounding allowance, so a computed zero (1 − 1)
  // would never be an exact zero ball. Constants built from rationals by sums, products and
  // integer powers are therefore decided exactly first.
  if (std::expected<BigRat, EvalError> q = eval_exact_rational(e, {}, pool)) {
    const int sg = q->sign();
    return sg > 0 ? BallSign::Positive : (sg < 0 ? BallSign::Negative : BallSign::Zero);
  }
  // No symbols other than π are bound here, so the numeric attempt is meant for constants such as
  // sqrt(2) − 1 that the exact rational path cannot settle.
  const std::optional<Ball> b = prob_eval_ball(pool, e, {}, kProbPrec);
  if (!b) return BallSign::Unknown;
  if (b->mid.is_zero() && b->rad.is_zero()) return BallSign::Zero;
  // The sign is claimed only when the entire ball lies on one side of zero: a midpoint of 0.1 with
  // radius 0.2 reaches down to -0.1 and stays Unknown. A NaN bound proves nothing and is skipped.
  const BigFloat lo = ball_lower(*b);
  if (!lo.is_nan() && mpfr_sgn(lo.get()) > 0) return BallSign::Positive;
  const BigFloat hi = ball_upper(*b);
  if (!hi.is_nan() && mpfr_sgn(hi.get()) < 0) return BallSign::Negative;
  return BallSign::Unknown;
}

// ---------------------------------------------------------------- budget

bool prob_stopped() { return pending_budget_error_slot().has_value(); }

bool prob_checkpoint() {
  // With a stop already pending no new checkpoint is made, so the first reason stays in the slot
  // and loops keep seeing false.
  if (prob_stopped()) return false;
  return checkpoint_or_park();
}

void park_integration_stop() {
  // The first stop recorded wins; a later one would hide the original reason.
  if (prob_stopped()) return;
  // A stop that one more checkpoint does not meet again is the memory refusal that ended the
  // integration, kept in the thread's refused-allocation slot (budget/budget.hpp) by the scope
  // around the integration.
  if (checkpoint_or_park())
    pending_budget_error_slot() = refused_allocation().value_or(BudgetError(BudgetError::Cancelled{}));
}

ProbError park_prob_stop(const BudgetError& e) {
  // The returned error says only that the operation stopped. The reason travels in the budget
  // slot, and an earlier reason there is kept.
  if (!prob_stopped()) pending_budget_error_slot() = e;
  return ProbError::stopped();
}

// ---------------------------------------------------------------- parameter checks

std::optional<ProbError> check_probability_parameter(const ExprPool& pool, ExprId p, std::string_view name) {
  // Each bound is tested separately and refused only on proof. For p = 3/2 the first test passes,
  // then p − 1 = 1/2 is Positive and p is refused; p = 1 gives Zero and is accepted, and a p of
  // unknown sign passes both.
  if (ball_sign(pool, p) == BallSign::Negative) return ProbError::invalid_parameter(name, "0 ≤ p ≤ 1");
  if (ball_sign(pool, expr_sub(pool, p, int_expr(pool, 1))) == BallSign::Positive)
    return ProbError::invalid_parameter(name, "0 ≤ p ≤ 1");
  return std::nullopt;
}

std::optional<ProbError> check_literal_count_parameter(const ExprPool& pool, ExprId n, std::string_view name) {
  if (!u32_literal(pool, n)) return ProbError::invalid_parameter(name, "a literal non-negative integer");
  return std::nullopt;
}

std::optional<std::uint32_t> u32_literal(const ExprPool& pool, ExprId id) {
  // Only a single Integer node counts as literal; a sum that merely equals an integer is not
  // evaluated here.
  if (pool.kind(id) != NodeKind::Integer) return std::nullopt;
  const IntRef v = pool.integer(id);
  // The 64-bit test must come before the conversion, because the stored integer has arbitrary
  // size. The 32-bit range is then checked on the converted value, so 4294967295 is accepted and
  // 4294967296 is not.
  if (!v.fits_i64()) return std::nullopt;
  const std::int64_t n = v.to_i64();
  if (n < 0 || n > 4294967295LL) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

std::optional<std::uint32_t> positive_u32_literal(const ExprPool& pool, ExprId id) {
  const std::optional<std::uint32_t> n = u32_literal(pool, id);
  if (!n || *n == 0) return std::nullopt;
  return n;
}

// ---------------------------------------------------------------- side conditions

std::optional<SideCondition> constraint_side_condition(const ExprPool& pool, ExprId predicate) {
  // Rewrites a comparison as the sign of one difference, the larger side minus the smaller. For a
  // < b the gap is b − a with strict set; for p ≥ 0 it is p − 0 without it. Other predicates yield
  // no condition.
  if (pool.kind(predicate) != NodeKind::Predicate || pool.arity(predicate) != 2) return std::nullopt;
  const PredicateKind k = pool.predicate_kind(predicate);
  const auto args = pool.args(predicate);
  ExprId gap = 0;
  bool strict = false;
  switch (k) {
    // The strict form sets its flag and falls through to share the gap of its non-strict partner.
    case PredicateKind::Lt: strict = true; [[fallthrough]];
    case PredicateKind::Le: gap = expr_sub(pool, args[1], args[0]); break;
    case PredicateKind::Gt: strict = true; [[fallthrough]];
    case PredicateKind::Ge: gap = expr_sub(pool, args[0], args[1]); break;
    default: return std::nullopt;
  }
  // Simplifying first lets terms cancel, which can make the sign decidable and gives equal
  // conditions a better chance to compare equal later.
  gap = simplified(pool, gap);
  // A decided sign leaves nothing to assume: sigma = 2 gives no condition, a free sigma gives one.
  // A violated predicate also ends here, so an empty result does not mean that the predicate
  // holds.
  if (ball_sign(pool, gap) != BallSign::Unknown) return std::nullopt;
  // collect_side_conditions rebuilds exactly this form, with Domain::Real, to look up the strict
  // partner of a non-strict condition. The two places must stay in step or the lookup stops
  // matching.
  if (strict) return SideCondition{FactKind::Positive, Domain::Real, gap};
  return SideCondition{FactKind::InDomain, Domain::NonNegative, gap};
}

RewriteStep quadrature_verified_step(const ExprPool& pool, const Distribution& d, ExprId value) {
  // The value stands on both sides because the step changes nothing. It serves to carry the
  // distribution's undecided constraints into the log, where collect_side_conditions finds them.
  RewriteStep step{{}, "prob_verified_against_quadrature", value, value};
  for (ExprId c : distribution_constraints(pool, d))
    if (std::optional<SideCondition> sc = constraint_side_condition(pool, c)) step.side_conditions.push_back(*sc);
  return step;
}

std::vector<SideCondition> collect_side_conditions(const DerivationLog& steps) {
  // The first pass removes duplicates and keeps the order of first appearance.
  std::vector<SideCondition> out;
  for (const RewriteStep& s : steps)
    for (const SideCondition& c : s.side_conditions)
      if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
  // The second pass drops e ≥ 0 when e > 0 is also present. It needs the finished list, since the
  // strict condition may come later: x ≥ 0, x > 0, x ≥ 0 becomes x ≥ 0, x > 0 and finally x > 0
  // alone.
  std::vector<SideCondition> kept;
  for (const SideCondition& c : out) {
    const bool implied = c.kind == FactKind::InDomain && c.domain == Domain::NonNegative &&
                         std::find(out.begin(), out.end(), SideCondition{FactKind::Positive, Domain::Real, c.expr}) !=
                             out.end();
    if (!implied) kept.push_back(c);
  }
  return kept;
}

// Replaces the register rather than adding to it, so conditions of separate operations do not mix.
void record_prob_side_conditions(std::vector<SideCondition> conditions) { t_prob_register = std::move(conditions); }

// Hands the conditions over and leaves the register empty, so a second call without a new
// operation in between returns nothing.
std::vector<SideCondition> take_prob_side_conditions() { return std::exchange(t_prob_register, {}); }

// Clearing at the start keeps conditions of an earlier operation from being read as those of one
// that ends early.
void begin_prob_operation() { record_prob_side_conditions({}); }

ProbResult finish_prob_operation(ProbResult r) {
  // A pending stop overrides even a result that looks complete. Helpers such as substitute_one
  // return their input unchanged after a failure and leave the error only in the slot, so the
  // value may rest on a step that did not happen. The slot itself is left set for the caller.
  if (prob_stopped()) {
    record_prob_side_conditions({});
    return std::unexpected(ProbError::stopped());
  }
  // An ordinary failure leaves an empty register, not the conditions gathered on the way.
  record_prob_side_conditions(r ? collect_side_conditions(r->steps) : std::vector<SideCondition>{});
  return r;
}

// ---------------------------------------------------------------- expression helpers

ExprId pi_expr(const ExprPool& pool) { return pool.intern_symbol("pi", Domain::Real, true); }

ExprId int_expr(const ExprPool& pool, std::int64_t v) { return pool.intern_integer(v); }

ExprId rat_expr(const ExprPool& pool, std::int64_t n, std::int64_t d) {
  return rational_to_expr(pool, BigRat::from_i64(n, d));
}

ExprId func1(const ExprPool& pool, std::string_view name, ExprId a) {
  const ExprId args[1] = {a};
  return pool.intern_func(name, args);
}

ExprId neg_infinity(const ExprPool& pool) { return mul(pool, {int_expr(pool, -1), pos_infinity(pool)}); }

bool expr_contains(const ExprPool& pool, ExprId a, ExprId b) {
  // Expressions are interned in the pool, so comparing ids is enough to find b as a subexpression
  // of a.
  return any_node(pool, a, [&](ExprId e) { return e == b; });
}

ExprId fresh_prob_symbol(const ExprPool& pool, std::span<const ExprId> exprs) {
  ExprId sym = 0;
  for (int i = 0; i < 64; ++i) {
    // Names are tried in a fixed order, so the same expressions lead to the same symbol: _prob_z
    // first, then _prob_z1 if that one occurs, and so on.
    const std::string name = i == 0 ? std::string("_prob_z") : "_prob_z" + std::to_string(i);
    sym = pool.intern_symbol(name, Domain::Real, true);
    bool used = false;
    for (ExprId e : exprs)
      if (expr_contains(pool, e, sym)) {
        used = true;
        break;
      }
    if (!used) return sym;
  }
  return sym;
}

ExprId fresh_prob_symbol_avoiding(const ExprPool& pool, std::span<const ExprId> exprs, std::optional<ExprId> extra) {
  IdList all(exprs.begin(), exprs.end());
  if (extra) all.push_back(*extra);
  return fresh_prob_symbol(pool, all);
}

ExprId standard_normal_density(const ExprPool& pool, ExprId z) {
  const ExprId root = func1(pool, "sqrt", mul(pool, {int_expr(pool, 2), pi_expr(pool)}));
  const ExprId expo = func1(pool, "exp", mul(pool, {rat_expr(pool, -1, 2), pow(pool, z, int_expr(pool, 2))}));
  return mul(pool, {pow(pool, root, int_expr(pool, -1)), expo});
}

ExprId rebuild_with_args(const ExprPool& pool, ExprId e, IdList args) {
  // Valid for Add, Mul, Pow and Func nodes only, because the default branch reads a function name.
  // Callers test the kind first and rebuild predicates and piecewise nodes by other means. A Pow
  // needs both base and exponent in args.
  switch (pool.kind(e)) {
    case NodeKind::Add: return add(pool, std::move(args));
    case NodeKind::Mul: return mul(pool, std::move(args));
    case NodeKind::Pow: return pow(pool, args[0], args[1]);
    default: return pool.intern_func(pool.func_name(e), args);
  }
}

ExprId simplified(const ExprPool& pool, ExprId e) { return simplify(e, pool).value; }

namespace {

ExprId numeric_form_rec(const ExprPool& pool, ExprId e, absl::flat_hash_map<ExprId, ExprId>& memo) {
  // The memo is keyed by node, so a subexpression shared by several parents is rewritten once.
  if (auto it = memo.find(e); it != memo.end()) return it->second;
  ExprId out = e;
  const NodeKind k = pool.kind(e);
  // Other kinds, predicates and piecewise nodes among them, are returned as they stand, without a
  // visit to their children.
  if (k == NodeKind::Add || k == NodeKind::Mul || k == NodeKind::Pow || k == NodeKind::Func) {
    IdList args;
    bool changed = false;
    for (ExprId c : pool.args(e)) {
      args.push_back(numeric_form_rec(pool, c, memo));
      changed = changed || args.back() != c;
    }
    // Tested before the changed flag, because max and min must be replaced even when their
    // arguments stayed the same. Calls with another number of arguments keep their name.
    if (k == NodeKind::Func && args.size() == 2 && (pool.func_name(e) == "max" || pool.func_name(e) == "min")) {
      // max(a, b) = (a + b + |a − b|)/2 and min(a, b) = (a + b − |a − b|)/2.
      ExprId gap = func1(pool, "abs", expr_sub(pool, args[0], args[1]));
      if (pool.func_name(e) == "min") gap = mul(pool, {int_expr(pool, -1), gap});
      // For 3 and 5 the gap is 2, so max gives (3 + 5 + 2)/2 = 5 and min gives (3 + 5 − 2)/2 = 3.
      out = mul(pool, {rat_expr(pool, 1, 2), add(pool, {args[0], args[1], gap})});
    } else if (changed) {
      out = rebuild_with_args(pool, e, std::move(args));
    }
  }
  memo.emplace(e, out);
  return out;
}

}  // namespace

ExprId numeric_form(const ExprPool& pool, ExprId e) {
  absl::flat_hash_map<ExprId, ExprId> memo;
  return numeric_form_rec(pool, e, memo);
}

ExprId substitute_one(const ExprPool& pool, ExprId e, ExprId from, ExprId to) {
  SubsMap m;
  m.emplace(from, to);
  auto r = subs(pool, e, m);
  if (!r) {
    // The signature has no room for an error, so the failure is parked and the unchanged
    // expression returned. Callers learn of it through prob_stopped or finish_prob_operation, and
    // must not take the return value as proof of substitution.
    if (!prob_stopped()) pending_budget_error_slot() = BudgetError(r.error());
    return e;
  }
  return *r;
}

namespace {

ExprId hoist_rec(const ExprPool& pool, ExprId e, ExprId var, const ParameterPoint& point,
                 const ExactBindings& exact, std::vector<HoistedConstant>& hoisted, std::uint32_t depth,
                 absl::flat_hash_map<ExprId, ExprId>& memo) {
  // Past the depth limit the node is returned as it is, which is still a correct expression with
  // fewer constants hoisted. The return bypasses the memo, so the same node met at a smaller depth
  // can still be processed.
  if (depth > 32) return e;
  if (auto it = memo.find(e); it != memo.end()) return it->second;
  ExprId out = e;
  const NodeKind k = pool.kind(e);
  if (expr_contains(pool, e, var)) {
    // A node that contains the variable cannot be hoisted itself, so the search goes on in its
    // arguments. The variable and other kinds that contain it stay whole.
    if (k == NodeKind::Add || k == NodeKind::Mul || k == NodeKind::Pow || k == NodeKind::Func) {
      IdList args;
      for (ExprId c : pool.args(e)) args.push_back(hoist_rec(pool, c, var, point, exact, hoisted, depth + 1, memo));
      out = rebuild_with_args(pool, e, std::move(args));
    }
  } else if (k == NodeKind::Predicate) {
    // A predicate stands where a truth value is read, so it is rebuilt, never replaced.
    IdList args;
    for (ExprId c : pool.args(e)) args.push_back(hoist_rec(pool, c, var, point, exact, hoisted, depth + 1, memo));
    out = pool.intern(NodeKind::Predicate, args, static_cast<std::uint32_t>(pool.predicate_kind(e)));
  } else if (k != NodeKind::Symbol && k != NodeKind::Integer && k != NodeKind::Rational && k != NodeKind::Float) {
    // The exact value is tried before the ball. In x^(n + 1) with n bound to 2, the exponent
    // becomes the integer 3; as a hoisted symbol it would no longer be recognisable as an integer.
    if (std::expected<BigRat, EvalError> q = eval_exact_rational(e, exact, pool)) {
      // An exact constant stays a number, so that an integer exponent keeps the exact power.
      out = rational_to_expr(pool, std::move(*q));
    } else if (std::optional<Ball> b = prob_eval_ball(pool, e, point)) {
      // The number in the name is the current length of the list, so names stay distinct as long
      // as the list only grows. Calls that share one list continue the numbering. The memo gives a
      // repeated constant the same symbol within a call.
      const ExprId sym = pool.intern_symbol("_prob_k" + std::to_string(hoisted.size()), Domain::Real, true);
      hoisted.push_back({sym, std::move(*b)});
      out = sym;
    } else if (k == NodeKind::Piecewise) {
      // The occurrence test does not look into piecewise nodes: one that still depends on the
      // variable keeps its structure, with its constant parts hoisted.
      std::vector<std::pair<ExprId, ExprId>> branches;
      for (std::size_t i = 0; i < pool.piecewise_branch_count(e); ++i)
        branches.emplace_back(hoist_rec(pool, pool.piecewise_condition(e, i), var, point, exact, hoisted, depth + 1, memo),
                              hoist_rec(pool, pool.piecewise_value(e, i), var, point, exact, hoisted, depth + 1, memo));
      out = piecewise(pool, std::move(branches),
                      hoist_rec(pool, pool.piecewise_default(e), var, point, exact, hoisted, depth + 1, memo));
    }
  }
  memo.emplace(e, out);
  return out;
}

}  // namespace

ExprId hoist_constant_subexpressions(const ExprPool& pool, ExprId e, ExprId var, const ParameterPoint& point,
                                     std::vector<HoistedConstant>& hoisted, std::uint32_t depth) {
  absl::flat_hash_map<ExprId, ExprId> memo;
  // The point's values are binary floats, each an exact rational.
  ExactBindings exact;
  for (const PointBinding& b : point) {
    BigRat q;
    // For a finite float this conversion is exact and does not recover the decimal that was typed:
    // 0.1 held at 53 bits becomes 3602879701896397/2^55, not 1/10.
    mpfr_get_q(q.get(), b.value.get());
    exact.insert_or_assign(b.symbol, std::move(q));
  }
  return hoist_rec(pool, e, var, point, exact, hoisted, depth, memo);
}

// ---------------------------------------------------------------- densities

namespace {

// C(n, k) for literal n and k: the exact integer when it is of reasonable size, else the
// gamma quotient, which is the same number.
ExprId dists_binomial_coefficient(const ExprPool& pool, ExprId n, ExprId k) {
  const std::optional<std::uint32_t> nn = u32_literal(pool, n), kk = u32_literal(pool, k);
  if (nn && kk) {
    // Settled first because the gamma quotient would meet a pole here: for n = 2 and k = 3, n − k
    // + 1 is 0.
    if (*kk > *nn) return int_expr(pool, 0);
    if (std::optional<BigInt> c = binomial_coefficient_checked(*nn, *kk)) return integer_to_expr(pool, std::move(*c));
  }
  // Also serves a symbolic k, as in a mass function of x. For n = 5 and k = 2 the quotient is
  // Γ(6)/(Γ(3)·Γ(4)) = 120/(2·6) = 10, the same as the integer path.
  const ExprId one = int_expr(pool, 1);
  const ExprId num = func1(pool, "gamma", add(pool, {n, one}));
  const ExprId den = mul(pool, {func1(pool, "gamma", add(pool, {k, one})),
                                func1(pool, "gamma", add(pool, {expr_sub(pool, n, k), one}))});
  return expr_div(pool, num, den);
}

}  // namespace

ExprId distribution_pdf(const ExprPool& pool, const Distribution& d, ExprId x) {
  // Returns the bare formula for x with no regard to the support, which suits a symbolic x under
  // an integral or sum. For a given point, distribution_pdf_value adds the test of the support.
  const ExprId one = int_expr(pool, 1), two = int_expr(pool, 2), m1 = int_expr(pool, -1);
  const auto sqrt2pi = [&] { return func1(pool, "sqrt", mul(pool, {two, pi_expr(pool)})); };
  switch (d.kind) {
    case DistributionKind::Normal:
    case DistributionKind::LogNormal: {
      const bool lognormal = d.kind == DistributionKind::LogNormal;
      const ExprId mu = d.param(0), sigma = d.param(1);
      // The log-normal density is the normal one at log x. The extra factor x in its denominator
      // below comes from d(log x) = dx/x.
      const ExprId u = lognormal ? func1(pool, "log", x) : x;
      const ExprId num = mul(pool, {m1, pow(pool, expr_sub(pool, u, mu), two)});
      const ExprId expo = func1(pool, "exp", expr_div(pool, num, mul(pool, {two, pow(pool, sigma, two)})));
      const ExprId den = lognormal ? mul(pool, {x, sigma, sqrt2pi()}) : mul(pool, {sigma, sqrt2pi()});
      return expr_div(pool, expo, den);
    }
    case DistributionKind::Uniform: return pow(pool, expr_sub(pool, d.param(1), d.param(0)), m1);
    case DistributionKind::Exponential:
      return mul(pool, {d.param(0), func1(pool, "exp", mul(pool, {m1, d.param(0), x}))});
    case DistributionKind::Gamma: {
      const ExprId k = d.param(0), theta = d.param(1);
      const ExprId num = mul(pool, {pow(pool, x, add(pool, {k, m1})),
                                    func1(pool, "exp", mul(pool, {m1, expr_div(pool, x, theta)}))});
      return expr_div(pool, num, mul(pool, {func1(pool, "gamma", k), pow(pool, theta, k)}));
    }
    case DistributionKind::Beta: {
      const ExprId a = d.param(0), b = d.param(1);
      // The normalising constant is 1/B(a, b) written with gammas. For a = 2 and b = 3 it is
      // Γ(5)/(Γ(2)·Γ(3)) = 24/2 = 12, and the density at 1/2 is 12·(1/2)·(1/4) = 3/2.
      const ExprId c = expr_div(pool, func1(pool, "gamma", add(pool, {a, b})),
                                mul(pool, {func1(pool, "gamma", a), func1(pool, "gamma", b)}));
      return mul(pool, {c, mul(pool, {pow(pool, x, add(pool, {a, m1})),
                                      pow(pool, expr_sub(pool, one, x), add(pool, {b, m1}))})});
    }
    case DistributionKind::Bernoulli: {
      const ExprId p = d.param(0);
      // One formula covers both outcomes without a case split: x = 1 leaves p and x = 0 leaves 1 −
      // p.
      return mul(pool, {pow(pool, p, x), pow(pool, expr_sub(pool, one, p), expr_sub(pool, one, x))});
    }
    case DistributionKind::Binomial: {
      const ExprId n = d.param(0), p = d.param(1);
      return mul(pool, {dists_binomial_coefficient(pool, n, x), pow(pool, p, x),
                        pow(pool, expr_sub(pool, one, p), expr_sub(pool, n, x))});
    }
    case DistributionKind::Poisson: {
      const ExprId lam = d.param(0);
      // The factorial of x is written Γ(x + 1), so x may stay symbolic. For lambda = 2 and x = 3
      // this is 8·exp(-2)/6.
      return expr_div(pool, mul(pool, {pow(pool, lam, x), func1(pool, "exp", mul(pool, {m1, lam}))}),
                      func1(pool, "gamma", add(pool, {x, one})));
    }
  }
  return x;
}

ExprId distribution_pdf_value(const ExprPool& pool, const Distribution& d, ExprId x) {
  const Support s = distribution_support(pool, d);
  const ExprId zero = int_expr(pool, 0);
  // Zero is returned only when x is provably outside the support. An undecided position falls
  // through to the formula, and so do the endpoints, whose difference has sign Zero.
  const auto below = [&](ExprId lo) { return ball_sign(pool, expr_sub(pool, x, lo)) == BallSign::Negative; };
  const auto above = [&](ExprId hi) { return ball_sign(pool, expr_sub(pool, x, hi)) == BallSign::Positive; };
  switch (s.kind) {
    case SupportKind::Real: break;
    case SupportKind::Positive:
      if (below(zero)) return zero;
      break;
    case SupportKind::Interval:
      if (below(s.lo) || above(s.hi)) return zero;
      break;
    case SupportKind::IntegerRange:
    case SupportKind::NonNegativeIntegers: {
      const NodeKind k = pool.kind(x);
      // Discrete families have no mass between integers. A Rational node is treated as a
      // non-integer at once, while a Float must be inspected: 2.0 goes on to the range test and
      // 2.5 gives 0.
      if (k == NodeKind::Rational) return zero;
      if (k == NodeKind::Float) {
        const BigFloat& f = pool.float_value(x);
        if (!mpfr_integer_p(f.get())) return zero;
      }
      if (below(zero)) return zero;
      // For a binomial with n = 10, x = 11 makes x − 10 positive and gives 0.
      if (s.kind == SupportKind::IntegerRange && above(int_expr(pool, s.n))) return zero;
      break;
    }
  }
  return distribution_pdf(pool, d, x);
}

std::optional<StandardForm> distribution_standard_form(const ExprPool& pool, const Distribution& d, ExprId x) {
  if (is_discrete_family(d.kind)) return std::nullopt;
  // The new variable must differ from x and from every symbol in the parameters; otherwise the
  // substitution would merge two unrelated quantities.
  IdList avoid{x};
  avoid.insert(avoid.end(), d.params.begin(), d.params.end());
  StandardForm f;
  f.z = fresh_prob_symbol(pool, avoid);
  const ExprId z = f.z, m1 = int_expr(pool, -1);
  const ExprId inf = pos_infinity(pool), ninf = neg_infinity(pool), zero = int_expr(pool, 0);
  switch (d.kind) {
    case DistributionKind::Normal:
    case DistributionKind::LogNormal: {
      const ExprId mu = d.param(0), sigma = d.param(1);
      const ExprId affine = add(pool, {mu, mul(pool, {sigma, z})});
      const bool lognormal = d.kind == DistributionKind::LogNormal;
      // x_of_z and z_of_x are inverse to each other, and the density is taken with respect to z,
      // with the factor dx/dz already absorbed. Both families share the standard normal density;
      // the log-normal differs only in the exp and log of the two maps.
      f.x_of_z = lognormal ? func1(pool, "exp", affine) : affine;
      f.z_of_x = expr_div(pool, expr_sub(pool, lognormal ? func1(pool, "log", x) : x, mu), sigma);
      f.density = standard_normal_density(pool, z);
      f.lower = ninf;
      f.upper = inf;
      break;
    }
    case DistributionKind::Uniform:
      // The interval keeps its own endpoints and z is simply x, so the density stays the constant
      // 1/(b − a).
      f.x_of_z = z;
      f.z_of_x = x;
      f.density = pow(pool, expr_sub(pool, d.param(1), d.param(0)), m1);
      f.lower = d.param(0);
      f.upper = d.param(1);
      break;
    case DistributionKind::Exponential:
      // With z = lambda·x, dx = dz/lambda cancels the leading lambda and leaves exp(-z). For
      // lambda = 2, x = 3 maps to z = 6.
      f.x_of_z = expr_div(pool, z, d.param(0));
      f.z_of_x = mul(pool, {d.param(0), x});
      f.density = func1(pool, "exp", mul(pool, {m1, z}));
      f.lower = zero;
      f.upper = inf;
      break;
    case DistributionKind::Gamma: {
      const ExprId k = d.param(0), theta = d.param(1);
      f.x_of_z = mul(pool, {theta, z});
      f.z_of_x = expr_div(pool, x, theta);
      // The scale theta drops out: x^(k − 1)·dx/theta^k equals z^(k − 1)·dz for x = theta·z, which
      // leaves only Γ(k) as the divisor.
      f.density = expr_div(pool, mul(pool, {pow(pool, z, add(pool, {k, m1})), func1(pool, "exp", mul(pool, {m1, z}))}),
                           func1(pool, "gamma", k));
      f.lower = zero;
      f.upper = inf;
      break;
    }
    case DistributionKind::Beta:
      f.x_of_z = z;
      f.z_of_x = x;
      // The support is already [0, 1] without a scale to remove, so the ordinary density is reused
      // with z in place of x.
      f.density = distribution_pdf(pool, d, z);
      f.lower = zero;
      f.upper = int_expr(pool, 1);
      break;
    default: return std::nullopt;
  }
  return f;
}

}  // namespace talvoro::prob
