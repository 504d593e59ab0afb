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

// One evaluation request: the environment, the pool and the memo of the nodes evaluated (and
// of the predicates decided) so far.
//
// The walk keeps its own stack, so the depth of an expression costs heap, not native stack. A
// frame that needs the value of a child (or the verdict of a condition) pushes the child and
// is resumed when the child's result is in the memo; it then reads the result from there.
// Evaluation stays lazy where it is meant to be: a sum or product stops at its first absent
// operand, a piecewise expression evaluates only the branch its conditions choose, And and Or
// stop at the first operand that decides them.
class Evaluator {
 public:
  Evaluator(const BallEnv& env, const ExprPool& pool) : env_(env), pool_(pool) {}

  std::optional<Ball> eval(ExprId id) {
    run({id, false});
    if (stopped_) return std::nullopt;
    return memo_.at(id);
  }

  Verdict decide(ExprId id) {
    run({id, true});
    if (stopped_) return Verdict::Undecided;
    return verdicts_.at(id);
  }

 private:
  struct Frame {
    ExprId id;
    bool decide;              // deciding a predicate rather than evaluating a node
    std::uint32_t stage = 0;  // the next operand (or branch step) to look at
    bool started = false;     // the frame's checkpoint has been passed
  };
  // What a step of a frame asks for: nothing (the frame is finished), or a child's result.
  struct Need {
    bool child = false;
    ExprId id = 0;
    bool decide = false;
  };

  void run(Frame root) {
    if (stopped_) return;
    std::vector<Frame> stack{root};
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.decide ? verdicts_.contains(f.id) : memo_.contains(f.id)) {
        stack.pop_back();
        continue;
      }
      if (!f.started) {
        f.started = true;
        if (!checkpoint()) return;
      }
      const Need need = f.decide ? step_decide(f) : step_eval(f);
      if (stopped_) return;
      if (need.child) stack.push_back({need.id, need.decide});  // `f` is not used after this
    }
  }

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

  // The value of an evaluated child, or a Need for it. `absent` is set when it has no value.
  const std::optional<Ball>* value_of(ExprId c, Need& need) {
    auto it = memo_.find(c);
    if (it == memo_.end()) {
      need = {true, c, false};
      return nullptr;
    }
    return &it->second;
  }
  std::optional<Verdict> verdict_of(ExprId c, Need& need) {
    auto it = verdicts_.find(c);
    if (it == verdicts_.end()) {
      need = {true, c, true};
      return std::nullopt;
    }
    return it->second;
  }

  Need finish(const Frame& f, std::optional<Ball> r) {
    memo_.emplace(f.id, std::move(r));
    return {};
  }
  Need finish(const Frame& f, Verdict v) {
    verdicts_.emplace(f.id, v);
    return {};
  }

  std::uint32_t prec() const noexcept { return env_.prec; }
  Need step_eval(Frame& f);
  Need step_decide(Frame& f);
  std::optional<Ball> symbol(ExprId id);
  std::optional<Ball> number(ExprId id, NodeKind kind);
  Verdict compare(PredicateKind kind, const Ball& a, const Ball& b);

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

Evaluator::Need Evaluator::step_eval(Frame& f) {
  const ExprId id = f.id;
  const NodeKind kind = pool_.kind(id);
  Need need;
  switch (kind) {
    case NodeKind::Symbol:
      return finish(f, symbol(id));
    case NodeKind::Integer:
    case NodeKind::Rational:
    case NodeKind::Float:
      return finish(f, number(id, kind));
    case NodeKind::Add:
    case NodeKind::Mul:
    case NodeKind::Pow:
    case NodeKind::Func: {
      // Every operand in order; the first absent one makes the node absent.
      const auto args = pool_.args(id);
      if (kind == NodeKind::Func && args.empty()) return finish(f, std::nullopt);
      for (; f.stage < args.size(); ++f.stage) {
        const std::optional<Ball>* v = value_of(args[f.stage], need);
        if (v == nullptr) return need;
        if (!*v) return finish(f, std::nullopt);
      }
      // A sum or product of thousands of operands at thousands of bits is a long step of its
      // own (10 000 terms at 32 768 bits: a quarter of a second): it ticks as it goes.
      if (kind == NodeKind::Add) {
        Ball acc = Ball::exact_zero(prec());
        for (std::size_t i = 0; i < args.size(); ++i) {
          if (i % 16 == 15 && !checkpoint()) return finish(f, std::nullopt);
          acc = ball_add_owned(std::move(acc), Ball(*memo_.at(args[i])));
        }
        return finish(f, std::move(acc));
      }
      if (kind == NodeKind::Mul) {
        Ball acc = Ball::exact_one(prec());
        for (std::size_t i = 0; i < args.size(); ++i) {
          if (i % 16 == 15 && !checkpoint()) return finish(f, std::nullopt);
          acc = ball_mul_owned(std::move(acc), Ball(*memo_.at(args[i])));
        }
        return finish(f, std::move(acc));
      }
      if (kind == NodeKind::Pow) {
        const Ball& base = *memo_.at(args[0]);
        if (pool_.kind(args[1]) == NodeKind::Integer) {
          const IntRef n = pool_.integer(args[1]);
          if (!n.fits_i64()) return finish(f, std::nullopt);
          return finish(f, ball_powi(base, n.to_i64()));
        }
        return finish(f, ball_pow(base, *memo_.at(args[1])));
      }
      const BallFunctionHook hook = g_function_hook.load(std::memory_order_acquire);
      if (hook == nullptr) return finish(f, std::nullopt);
      std::vector<Ball> balls;
      balls.reserve(args.size());
      for (ExprId a : args) balls.push_back(*memo_.at(a));
      return finish(f, hook(pool_.func_name(id), balls));
    }
    case NodeKind::Piecewise: {
      // Stage 2i decides condition i, stage 2i + 1 takes its value; past the branches, the default.
      const std::size_t n = pool_.piecewise_branch_count(id);
      while (f.stage < 2 * n) {
        const std::size_t i = f.stage / 2;
        if (f.stage % 2 == 0) {
          const std::optional<Verdict> v = verdict_of(pool_.piecewise_condition(id, i), need);
          if (!v) return need;
          if (*v == Verdict::Undecided) return finish(f, std::nullopt);
          f.stage += *v == Verdict::True ? 1 : 2;
        } else {
          const std::optional<Ball>* v = value_of(pool_.piecewise_value(id, i), need);
          if (v == nullptr) return need;
          return finish(f, *v);
        }
      }
      const std::optional<Ball>* v = value_of(pool_.piecewise_default(id), need);
      if (v == nullptr) return need;
      return finish(f, *v);
    }
    case NodeKind::Predicate: {
      const std::optional<Verdict> v = verdict_of(id, need);
      if (!v) return need;
      switch (*v) {
        case Verdict::True: return finish(f, Ball::exact_one(prec()));
        case Verdict::False: return finish(f, Ball::exact_zero(prec()));
        case Verdict::Undecided: break;
      }
      return finish(f, std::nullopt);
    }
    case NodeKind::RootSum:
      // A root sum has no enclosure of its own here; one the caller has valued (by isolating
      // its roots) is bound in the environment under the node's id.
      if (auto it = env_.bindings.find(id); it != env_.bindings.end()) return finish(f, it->second);
      return finish(f, std::nullopt);
    default:  // Forall, Exists, BigO
      return finish(f, std::nullopt);
  }
}

Verdict Evaluator::compare(PredicateKind kind, const Ball& a, const Ball& b) {
  const BigFloat al = ball_lower(a), au = ball_upper(a), bl = ball_lower(b), bu = ball_upper(b);
  // MPFR's comparisons are false when a NaN takes part.
  const bool a_below = mpfr_less_p(au.get(), bl.get());     // aU < bL
  const bool a_above = mpfr_greater_p(al.get(), bu.get());  // aL > bU
  const bool equal_points = ball_is_exact(a) && ball_is_exact(b) && mpfr_equal_p(a.mid.get(), b.mid.get());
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

Evaluator::Need Evaluator::step_decide(Frame& f) {
  const ExprId id = f.id;
  if (pool_.kind(id) != NodeKind::Predicate) return finish(f, Verdict::Undecided);
  const PredicateKind kind = pool_.predicate_kind(id);
  const auto args = pool_.args(id);
  Need need;
  switch (kind) {
    case PredicateKind::And:
    case PredicateKind::Or: {
      const Verdict unit = kind == PredicateKind::And ? Verdict::True : Verdict::False;
      for (; f.stage < args.size(); ++f.stage) {
        const std::optional<Verdict> v = verdict_of(args[f.stage], need);
        if (!v) return need;
        if (*v != unit) return finish(f, *v);
      }
      return finish(f, unit);
    }
    case PredicateKind::Not: {
      if (args.empty()) return finish(f, Verdict::Undecided);
      const std::optional<Verdict> v = verdict_of(args[0], need);
      if (!v) return need;
      return finish(f, *v == Verdict::Undecided ? *v : *v == Verdict::True ? Verdict::False : Verdict::True);
    }
    case PredicateKind::True: return finish(f, Verdict::True);
    case PredicateKind::False: return finish(f, Verdict::False);
    default: {
      if (args.size() != 2) return finish(f, Verdict::Undecided);
      for (; f.stage < 2; ++f.stage) {
        const std::optional<Ball>* v = value_of(args[f.stage], need);
        if (v == nullptr) return need;
        if (!*v) return finish(f, Verdict::Undecided);
      }
      return finish(f, compare(kind, *memo_.at(args[0]), *memo_.at(args[1])));
    }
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
