#include "ball/eval.hpp"

#include <atomic>
#include <vector>

#include "ball/functions.hpp"
#include "ball/temp_float.hpp"
#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "kernel/pool.hpp"

namespace talvoro {

namespace {

std::atomic<BallFunctionHook> g_function_hook{nullptr};

// One evaluation request: the environment, the pool and the memo of the nodes evaluated so far.
class Evaluator {
 public:
  Evaluator(const BallEnv& env, const ExprPool& pool) : env_(env), pool_(pool) {}

  std::optional<Ball> eval(ExprId id) {
    if (stopped_) return std::nullopt;
    if (auto it = memo_.find(id); it != memo_.end()) return it->second;
    if (!checkpoint()) return std::nullopt;
    std::optional<Ball> r = compute(id);
    if (stopped_) return std::nullopt;
    memo_.emplace(id, r);
    return r;
  }

  Verdict decide(ExprId id) {
    if (stopped_) return Verdict::Undecided;
    if (auto it = verdicts_.find(id); it != verdicts_.end()) return it->second;
    const Verdict v = decide_node(id);
    if (stopped_) return Verdict::Undecided;
    verdicts_.emplace(id, v);
    return v;
  }

 private:
  // One step of work: a budget stop or a cancellation ends the whole evaluation.
  bool checkpoint() {
    if (is_cancelled()) return stop(BudgetError(BudgetError::Cancelled{}));
    if (auto t = budget_tick(); !t) return stop(BudgetError(t.error()));
    return true;
  }
  bool stop(BudgetError e) {
    pending_budget_error_slot() = std::move(e);
    stopped_ = true;
    return false;
  }

  std::uint32_t prec() const noexcept { return env_.prec; }
  std::optional<Ball> compute(ExprId id);
  std::optional<Ball> symbol(ExprId id);
  std::optional<Ball> number(ExprId id, NodeKind kind);
  std::optional<Ball> function(ExprId id);
  Verdict compare(PredicateKind kind, std::span<const ExprId> args);
  Verdict decide_node(ExprId id);

  const BallEnv& env_;
  const ExprPool& pool_;
  absl::flat_hash_map<ExprId, std::optional<Ball>> memo_;
  absl::flat_hash_map<ExprId, Verdict> verdicts_;
  bool stopped_ = false;
};

std::optional<Ball> Evaluator::symbol(ExprId id) {
  if (auto it = env_.bindings.find(id); it != env_.bindings.end()) return it->second;
  if (pool_.symbol_name(id) == "pi") return ball_pi(prec());
  return std::nullopt;
}

std::optional<Ball> Evaluator::number(ExprId id, NodeKind kind) {
  const std::uint32_t p = prec();
  BigFloat v(p);
  int ternary = 0;
  switch (kind) {
    case NodeKind::Integer: {
      const IntRef n = pool_.integer(id);
      ternary = n.is_small() ? mpfr_set_si(v.get(), static_cast<long>(n.small_value()), MPFR_RNDN)
                             : mpfr_set_z(v.get(), n.mpz(), MPFR_RNDN);
      break;
    }
    case NodeKind::Rational:
      ternary = mpfr_set_q(v.get(), pool_.rational(id).get(), MPFR_RNDN);
      break;
    default: {
      const BigFloat& f = pool_.float_value(id);
      if (!mpfr_number_p(f.get())) {
        // A NaN or infinity stays as the midpoint, radius 0: the endpoints read it as the
        // whole line.
        mpfr_set_d(v.get(), mpfr_get_d(f.get(), MPFR_RNDN), MPFR_RNDN);
        BigFloat r(p);
        mpfr_set_zero(r.get(), 1);
        return Ball(std::move(v), std::move(r), p);
      }
      ternary = mpfr_set(v.get(), f.get(), MPFR_RNDN);
      break;
    }
  }
  return ball_from_mpfr(std::move(v), ternary != 0, p);
}

std::optional<Ball> Evaluator::function(ExprId id) {
  const auto args = pool_.args(id);
  if (args.empty()) return std::nullopt;
  std::vector<Ball> balls;
  balls.reserve(args.size());
  for (ExprId a : args) {
    auto b = eval(a);
    if (!b) return std::nullopt;
    balls.push_back(std::move(*b));
  }
  const BallFunctionHook hook = g_function_hook.load(std::memory_order_acquire);
  if (hook == nullptr) return std::nullopt;
  return hook(pool_.func_name(id), balls);
}

std::optional<Ball> Evaluator::compute(ExprId id) {
  const NodeKind kind = pool_.kind(id);
  switch (kind) {
    case NodeKind::Symbol:
      return symbol(id);
    case NodeKind::Integer:
    case NodeKind::Rational:
    case NodeKind::Float:
      return number(id, kind);
    case NodeKind::Add: {
      Ball acc = Ball::exact_zero(prec());
      for (ExprId a : pool_.args(id)) {
        auto b = eval(a);
        if (!b) return std::nullopt;
        acc = ball_add_owned(std::move(acc), std::move(*b));
      }
      return acc;
    }
    case NodeKind::Mul: {
      Ball acc = Ball::exact_one(prec());
      for (ExprId a : pool_.args(id)) {
        auto b = eval(a);
        if (!b) return std::nullopt;
        acc = ball_mul_owned(std::move(acc), std::move(*b));
      }
      return acc;
    }
    case NodeKind::Pow: {
      auto base = eval(pool_.pow_base(id));
      if (!base) return std::nullopt;
      const ExprId e = pool_.pow_exp(id);
      auto exponent = eval(e);
      if (!exponent) return std::nullopt;
      if (pool_.kind(e) == NodeKind::Integer) {
        const IntRef n = pool_.integer(e);
        if (!n.fits_i64()) return std::nullopt;
        return ball_powi(*base, n.to_i64());
      }
      return ball_pow(*base, *exponent);
    }
    case NodeKind::Func:
      return function(id);
    case NodeKind::Piecewise: {
      const std::size_t n = pool_.piecewise_branch_count(id);
      for (std::size_t i = 0; i < n; ++i) {
        switch (decide(pool_.piecewise_condition(id, i))) {
          case Verdict::Undecided: return std::nullopt;
          case Verdict::True: return eval(pool_.piecewise_value(id, i));
          case Verdict::False: break;
        }
      }
      return eval(pool_.piecewise_default(id));
    }
    case NodeKind::Predicate:
      switch (decide(id)) {
        case Verdict::True: return Ball::exact_one(prec());
        case Verdict::False: return Ball::exact_zero(prec());
        case Verdict::Undecided: return std::nullopt;
      }
      return std::nullopt;
    default:  // Forall, Exists, BigO, RootSum
      return std::nullopt;
  }
}

Verdict Evaluator::compare(PredicateKind kind, std::span<const ExprId> args) {
  if (args.size() != 2) return Verdict::Undecided;
  auto a = eval(args[0]);
  if (!a) return Verdict::Undecided;
  auto b = eval(args[1]);
  if (!b) return Verdict::Undecided;
  const BigFloat al = ball_lower(*a), au = ball_upper(*a), bl = ball_lower(*b), bu = ball_upper(*b);
  // MPFR's comparisons are false when a NaN takes part.
  const bool a_below = mpfr_less_p(au.get(), bl.get());     // aU < bL
  const bool a_above = mpfr_greater_p(al.get(), bu.get());  // aL > bU
  const bool equal_points =
      ball_is_exact(*a) && ball_is_exact(*b) && mpfr_equal_p(a->mid.get(), b->mid.get());
  auto verdict = [](bool yes, bool no) { return yes ? Verdict::True : no ? Verdict::False : Verdict::Undecided; };
  switch (kind) {
    case PredicateKind::Lt: return verdict(a_below, mpfr_greaterequal_p(al.get(), bu.get()));
    case PredicateKind::Le: return verdict(mpfr_lessequal_p(au.get(), bl.get()), a_above);
    case PredicateKind::Gt: return verdict(a_above, mpfr_lessequal_p(au.get(), bl.get()));
    case PredicateKind::Ge: return verdict(mpfr_greaterequal_p(al.get(), bu.get()), a_below);
    case PredicateKind::Eq: return verdict(equal_points, a_below || a_above);
    case PredicateKind::Ne: return verdict(a_below || a_above, equal_points);
    default: return Verdict::Undecided;
  }
}

Verdict Evaluator::decide_node(ExprId id) {
  if (pool_.kind(id) != NodeKind::Predicate) return Verdict::Undecided;
  if (!checkpoint()) return Verdict::Undecided;
  const PredicateKind kind = pool_.predicate_kind(id);
  const auto args = pool_.args(id);
  switch (kind) {
    case PredicateKind::And:
      for (ExprId a : args)
        if (Verdict v = decide(a); v != Verdict::True) return v;
      return Verdict::True;
    case PredicateKind::Or:
      for (ExprId a : args)
        if (Verdict v = decide(a); v != Verdict::False) return v;
      return Verdict::False;
    case PredicateKind::Not: {
      if (args.empty()) return Verdict::Undecided;
      const Verdict v = decide(args[0]);
      return v == Verdict::Undecided ? v : v == Verdict::True ? Verdict::False : Verdict::True;
    }
    case PredicateKind::True: return Verdict::True;
    case PredicateKind::False: return Verdict::False;
    default: return compare(kind, args);
  }
}

}  // namespace

BallEnv ball_env_new(std::uint32_t prec) { return BallEnv{{}, prec}; }

void ball_env_bind(BallEnv& env, ExprId id, Ball ball) { env.bindings.insert_or_assign(id, std::move(ball)); }

void set_ball_function_hook(BallFunctionHook hook) noexcept { g_function_hook.store(hook, std::memory_order_release); }

BallFunctionHook ball_function_hook() noexcept { return g_function_hook.load(std::memory_order_acquire); }

std::optional<Ball> eval_ball(const BallEnv& env, ExprId id, const ExprPool& pool) {
  Evaluator ev(env, pool);
  return ev.eval(id);
}

Verdict ball_eval_predicate(const BallEnv& env, ExprId id, const ExprPool& pool) {
  Evaluator ev(env, pool);
  return ev.decide(id);
}

std::optional<BigFloat> ball_eval_mid_at(BallPointCtx& ctx, mpfr_srcptr x) {
  ball_env_bind(ctx.env, ctx.var, ball_exact_point(x));
  auto r = eval_ball(ctx.env, ctx.expr, *ctx.pool);
  if (!r || r->is_nonfinite()) return std::nullopt;
  return std::move(r->mid);
}

namespace {

enum class Mapping { Minus, Plus, Identity };

std::optional<BigFloat> integrand(MappedIntegrand& s, double t, Mapping mapping) {
  BigFloat q(s.prec);
  mpfr_set_d(q.get(), t, MPFR_RNDN);
  if (s.exp_substitution) mpfr_exp(q.get(), q.get(), MPFR_RNDN);
  std::optional<BigFloat> v;
  if (mapping == Mapping::Identity) {
    v = ball_eval_mid_at(s.ctx, q.get());
  } else {
    BigFloat point(192);
    if (mapping == Mapping::Minus)
      mpfr_sub(point.get(), s.centre.get(), q.get(), MPFR_RNDN);
    else
      mpfr_add(point.get(), s.centre.get(), q.get(), MPFR_RNDN);
    v = ball_eval_mid_at(s.ctx, point.get());
  }
  if (!v || !mpfr_number_p(v->get())) return std::nullopt;
  mpfr_abs(v->get(), v->get(), MPFR_RNDN);
  if (s.exp_substitution) mpfr_mul(v->get(), v->get(), q.get(), MPFR_RNDN);
  return v;
}

}  // namespace

std::optional<BigFloat> mapped_integrand_minus(MappedIntegrand& state, double t) {
  return integrand(state, t, Mapping::Minus);
}
std::optional<BigFloat> mapped_integrand_plus(MappedIntegrand& state, double t) {
  return integrand(state, t, Mapping::Plus);
}
std::optional<BigFloat> mapped_integrand(MappedIntegrand& state, double t) {
  return integrand(state, t, Mapping::Identity);
}

}  // namespace talvoro
