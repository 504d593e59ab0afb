/*
 * Evaluates expressions to doubles and predicates to three-valued truths with one explicit-stack
 * walk, which reads nodes from the pool or from a NodeSnapshot through a source type fixed at
 * compile time. Values return in rv_ and truths in rt_, so value and truth frames can wait on each
 * other in one stack. The caller's memo keeps the values found; a node without a value is not
 * recorded. eval_expr_f64_wide runs the plain walk first and turns to balls of rising precision
 * only when the memo shows a double that left its range.
 */
#include "numeric/eval_f64.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include <mpfr.h>

#include "ball/ball.hpp"
#include "ball/eval.hpp"
#include "budget/budget.hpp"
#include "kernel/pool.hpp"
#include "numeric/f64_rules.hpp"
#include "numeric/root_sum.hpp"
#include "numeric/services.hpp"

namespace talvoro {

// Takes this node alone, not its operands: an operand that is neither inserted nor in the memo has
// no value in a snapshot walk. The operand ids are copied, so reading them later needs no pool. A
// second insert of the same id changes nothing.
void NodeSnapshot::insert(const ExprPool& pool, ExprId id) {
  if (nodes_.contains(id)) return;
  const std::span<const ExprId> args = pool.args(id);
  nodes_.emplace(id, Entry{pool.get_node_clone(id), IdList(args.begin(), args.end())});
}

namespace {

// ---------------------------------------------------------------- node sources

struct PoolSource {
  // Chooses at compile time what the walk attempts: predicates as numbers, RootSum and the
  // constant decision of relations need the pool and are left out for a snapshot.
  static constexpr bool kSnapshot = false;
  const ExprPool& pool;

  bool present(ExprId) const { return true; }
  NodeKind kind(ExprId id) const { return pool.kind(id); }
  std::span<const ExprId> args(ExprId id) const { return pool.args(id); }
  std::string_view symbol_name(ExprId id) const { return pool.symbol_name(id); }
  std::string_view func_name(ExprId id) const { return pool.func_name(id); }
  PredicateKind predicate_kind(ExprId id) const { return pool.predicate_kind(id); }
  double literal(ExprId id) const { return *literal_to_f64(pool, id); }
  double power(ExprId exp, double b, double e) const {
    const std::int8_t small = small_integer_exponent(pool, exp);
    if (small != kNoSmallExponent) return small_power(small, b);
    // The bound is 2^53. Beyond it a double may miss the exact integer exponent, as 2^53 + 1
    // rounds to 2^53 and loses its odd parity, so the exact integer is handed along when the node
    // is an Integer. A NaN exponent also fails this test.
    if (std::fabs(e) < 9007199254740992.0) return std::pow(b, e);
    if (pool.kind(exp) == NodeKind::Integer) {
      const IntRef n = pool.integer(exp);
      return pow_f64_large_rule(b, e, n.mpz());
    }
    return pow_f64_large_rule(b, e, nullptr);
  }
};

struct SnapshotSource {
  static constexpr bool kSnapshot = true;
  const NodeSnapshot& snap;

  // Dereferences the lookup unchecked, so the walk must ask present(id) before it uses the other
  // accessors.
  const NodeSnapshot::Entry& at(ExprId id) const { return *snap.find(id); }
  bool present(ExprId id) const { return snap.contains(id); }
  NodeKind kind(ExprId id) const { return kind_of(at(id).node); }
  std::span<const ExprId> args(ExprId id) const { return at(id).children; }
  std::string_view symbol_name(ExprId id) const { return std::get<node::Symbol>(at(id).node).name; }
  std::string_view func_name(ExprId id) const { return std::get<node::Func>(at(id).node).name; }
  PredicateKind predicate_kind(ExprId id) const { return std::get<node::Predicate>(at(id).node).kind; }
  double literal(ExprId id) const { return *literal_to_f64(at(id).node); }
  double power(ExprId exp, double b, double e) const {
    // The exponent's node may be absent although its value is known, because the walk consults the
    // memo before the snapshot. The rules that need the node are then skipped.
    const NodeSnapshot::Entry* n = snap.find(exp);
    if (n != nullptr) {
      const std::int8_t small = small_integer_exponent(n->node);
      if (small != kNoSmallExponent) return small_power(small, b);
    }
    if (std::fabs(e) < 9007199254740992.0) return std::pow(b, e);
    return pow_f64_large_rule(b, e, n != nullptr ? exact_integer_exponent(n->node) : nullptr);
  }
};

// ---------------------------------------------------------------- the walk

enum class F64Role : std::uint8_t { Value, Operand, Truth };

// role selects the enter and resume pair. stage counts the operands already taken, or encodes the
// position in a Piecewise. acc holds the running sum or product, the base of a power or the left
// side of a relation. vbase is where a function's arguments begin in vals_.
struct F64Frame {
  ExprId id;
  F64Role role;
  NodeKind kind;
  std::uint32_t stage;
  double acc;
  std::size_t vbase;
};

// The walk shared by both sources. An empty rv_ means the node has no value, while stop_ means the
// walk was interrupted; the two are kept apart up to the caller. The public functions below build
// a new machine for each call, so truths_ lasts for one call and only the memo outlives it.
template <class Src>
class F64Machine {
 public:
  F64Machine(const Src& src, const F64Bindings& bindings, F64Memo& memo) : src_(src), bindings_(bindings), memo_(memo) {}

  std::expected<std::optional<double>, BudgetTimeError> value(ExprId id, F64Role role) {
    push(id, role);
    if (!run()) return std::unexpected(*stop_);
    return rv_;
  }
  std::expected<Truth, BudgetTimeError> truth(ExprId id) {
    push(id, F64Role::Truth);
    if (!run()) return std::unexpected(*stop_);
    return rt_;
  }

 private:
  const Src& src_;
  const F64Bindings& bindings_;
  F64Memo& memo_;
  IdMap<Truth> truths_;  // decided truths of this walk (they depend on the bindings only)
  std::vector<F64Frame> frames_;
  // One argument stack for nested calls. For f(a, g(b)), f starts at 0 and stores a; g starts at
  // 1, stores b and cuts the stack back to 1; then g's value is stored as f's second argument.
  std::vector<double> vals_;
  std::optional<double> rv_;
  Truth rt_ = Truth::Undecided;
  detail::WalkCheckpoint checkpoint_;
  std::optional<BudgetTimeError> stop_;

  void push(ExprId id, F64Role role) { frames_.push_back(F64Frame{id, role, NodeKind::Symbol, 0, 0.0, 0}); }

  // Finishing a frame: the result registers hold its result.
  bool done_value(std::optional<double> v) {
    rv_ = v;
    return true;
  }
  bool done_value_store(ExprId id, double v) {
    memo_[id] = v;
    rv_ = v;
    return true;
  }
  bool done_truth(ExprId id, Truth t) {
    // An undecided truth is not cached, so a shared predicate that stays undecided is walked again
    // at its next use.
    if (t != Truth::Undecided) truths_[id] = t;
    rt_ = t;
    return true;
  }

  // Alternates between entering a new top frame and resuming it once its child is done. A method
  // returns true when its result is in rv_ or rt_, false when it has pushed a child. Only entries
  // count towards the checkpoint.
  bool run() {
    bool child_done = false;
    while (!frames_.empty()) {
      const std::size_t top = frames_.size() - 1;
      bool finished;
      if (!child_done) {
        if (!checkpoint_.step()) {
          stop_ = checkpoint_.take_stop();
          frames_.clear();
          return false;
        }
        finished = frames_[top].role == F64Role::Truth ? enter_truth(top) : enter_value(top);
      } else {
        finished = frames_[top].role == F64Role::Truth ? resume_truth(top) : resume_value(top);
      }
      // A stop from eval_root_sum arrives with a return of true, so it must be seen before the
      // frame is popped as finished.
      if (stop_) {
        frames_.clear();
        return false;
      }
      if (finished) {
        frames_.pop_back();
        child_done = true;
      } else {
        child_done = false;
      }
    }
    return true;
  }

  // ------------------------------------------------------------ values

  bool enter_value(std::size_t fi) {
    const ExprId id = frames_[fi].id;
    const F64Role role = frames_[fi].role;
    // The memo is asked before the source, which lets a snapshot omit a node whose value is
    // already known.
    if (auto it = memo_.find(id); it != memo_.end()) return done_value(it->second);
    if (!src_.present(id)) return done_value(std::nullopt);
    const NodeKind k = src_.kind(id);
    frames_[fi].kind = k;
    switch (k) {
      case NodeKind::Symbol: {
        // A binding wins over the built-in value, so a bound "pi" is not the constant.
        if (!bindings_.empty())
          if (auto b = bindings_.find(id); b != bindings_.end()) return done_value_store(id, b->second);
        if (src_.symbol_name(id) == "pi") return done_value_store(id, kPi);
        // An unbound symbol has no value, and neither has any node that needs it; a Piecewise
        // branch that is not taken does no harm.
        return done_value(std::nullopt);
      }
      case NodeKind::Integer:
      case NodeKind::Rational:
      case NodeKind::Float:
        return done_value_store(id, src_.literal(id));
      case NodeKind::Add:
      case NodeKind::Mul: {
        const std::span<const ExprId> args = src_.args(id);
        frames_[fi].acc = k == NodeKind::Add ? 0.0 : 1.0;
        if (args.empty()) return done_value_store(id, frames_[fi].acc);
        push(args[0], F64Role::Value);
        return false;
      }
      case NodeKind::Pow:
        push(src_.args(id)[0], F64Role::Value);
        return false;
      case NodeKind::Func: {
        frames_[fi].vbase = vals_.size();
        const std::span<const ExprId> args = src_.args(id);
        if (args.empty()) return finish_call(fi);
        push(args[0], F64Role::Value);
        return false;
      }
      case NodeKind::Piecewise: {
        // Refuses a Piecewise only when it is itself the operand of a snapshot relation or the
        // root of eval_operand_snapshot. Deeper ones are pushed with role Value and are evaluated.
        if (role == F64Role::Operand) return done_value(std::nullopt);
        const std::span<const ExprId> args = src_.args(id);
        if (args.size() == 1) {
          frames_[fi].stage = 1;  // no branches: the default
          push(args[0], F64Role::Value);
        } else {
          push(args[0], F64Role::Truth);
        }
        return false;
      }
      case NodeKind::Predicate:
        if constexpr (Src::kSnapshot) {
          return done_value(std::nullopt);
        } else {
          // The same node gets a second frame in the Truth role; this one waits and turns the
          // truth into 1.0 or 0.0.
          push(id, F64Role::Truth);
          return false;
        }
      case NodeKind::RootSum:
        if constexpr (Src::kSnapshot) {
          return done_value(std::nullopt);
        } else {
          const std::span<const ExprId> a = src_.args(id);
          // The outer error is a stop and ends the whole walk; an empty optional inside means only
          // that the sum has no value.
          auto r = eval_root_sum(a[0], a[1], a[2], bindings_, src_.pool);
          if (!r) {
            stop_ = r.error();
            return true;
          }
          if (*r) return done_value_store(id, **r);
          return done_value(std::nullopt);
        }
      default:  // Forall, Exists, BigO
        return done_value(std::nullopt);
    }
  }

  // Hands the function the arguments above vbase and cuts them off after the call, since the span
  // points into vals_. A function that yields nothing leaves the memo untouched.
  bool finish_call(std::size_t fi) {
    const F64Frame& f = frames_[fi];
    const std::span<const double> vals(vals_.data() + f.vbase, vals_.size() - f.vbase);
    const std::optional<double> r = call_function_f64(src_.func_name(f.id), vals);
    vals_.resize(f.vbase);
    if (!r) return done_value(std::nullopt);
    return done_value_store(f.id, *r);
  }

  bool resume_value(std::size_t fi) {
    F64Frame& f = frames_[fi];
    const ExprId id = f.id;
    switch (f.kind) {
      case NodeKind::Add:
      case NodeKind::Mul: {
        // One operand without a value settles the node; the remaining operands are not visited.
        if (!rv_) return done_value(std::nullopt);
        // Terms are combined strictly in argument order, and the rounding of the result depends on
        // that order.
        f.acc = f.kind == NodeKind::Add ? f.acc + *rv_ : f.acc * *rv_;
        const std::span<const ExprId> args = src_.args(id);
        if (++f.stage == args.size()) return done_value_store(id, f.acc);
        push(args[f.stage], F64Role::Value);
        return false;
      }
      case NodeKind::Pow: {
        if (!rv_) return done_value(std::nullopt);
        const std::span<const ExprId> args = src_.args(id);
        if (f.stage == 0) {
          f.acc = *rv_;
          f.stage = 1;
          push(args[1], F64Role::Value);
          return false;
        }
        return done_value_store(id, src_.power(args[1], f.acc, *rv_));
      }
      case NodeKind::Func: {
        if (!rv_) {
          // Drops the arguments collected so far, so that an enclosing call finds its own
          // arguments on top of vals_.
          vals_.resize(f.vbase);
          return done_value(std::nullopt);
        }
        vals_.push_back(*rv_);
        const std::span<const ExprId> args = src_.args(id);
        if (++f.stage == args.size()) return finish_call(fi);
        push(args[f.stage], F64Role::Value);
        return false;
      }
      case NodeKind::Piecewise: {
        const std::span<const ExprId> args = src_.args(id);
        // The arguments are condition, value pairs followed by the default, so 5 arguments make 2
        // branches. If both conditions are false, stage goes 0, 2, 5 and args[4], the default, is
        // pushed.
        const std::uint32_t branches = static_cast<std::uint32_t>(args.size() / 2);
        // Even stage 2i: the truth of condition i came back. Odd stage: a value came back.
        if (f.stage % 2 == 0 && f.stage < 2 * branches) {
          const std::uint32_t i = f.stage / 2;
          // A later condition may not decide in place of an undecided one, because the earlier
          // branch might be the one that applies.
          if (rt_ == Truth::Undecided) return done_value(std::nullopt);
          if (rt_ == Truth::True) {
            f.stage = 2 * i + 1;
            // Only the chosen branch is evaluated, so a branch undefined at this point cannot
            // spoil the result.
            push(args[2 * i + 1], F64Role::Value);
            return false;
          }
          if (i + 1 < branches) {
            f.stage = 2 * (i + 1);
            push(args[2 * (i + 1)], F64Role::Truth);
          } else {
            f.stage = 2 * branches + 1;
            push(args.back(), F64Role::Value);
          }
          return false;
        }
        if (!rv_) return done_value(std::nullopt);
        return done_value_store(id, *rv_);
      }
      case NodeKind::Predicate: {  // the pool family's value of a predicate
        if (rt_ == Truth::Undecided) return done_value(std::nullopt);
        return done_value_store(id, rt_ == Truth::True ? 1.0 : 0.0);
      }
      default:
        return done_value(std::nullopt);
    }
  }

  // ------------------------------------------------------------ truths

  F64Role operand_role() const { return Src::kSnapshot ? F64Role::Operand : F64Role::Value; }

  bool enter_truth(std::size_t fi) {
    const ExprId id = frames_[fi].id;
    if (auto it = truths_.find(id); it != truths_.end()) return done_truth(id, it->second);
    if (!src_.present(id)) return done_truth(id, Truth::Undecided);
    if (src_.kind(id) != NodeKind::Predicate) return done_truth(id, Truth::Undecided);
    frames_[fi].kind = NodeKind::Predicate;
    const std::span<const ExprId> args = src_.args(id);
    const PredicateKind pk = src_.predicate_kind(id);
    // The test pk <= Ne picks the relations by enumerator order, so they must stay ahead of And in
    // PredicateKind.
    if constexpr (!Src::kSnapshot) {
      // The constant decision (eval_const_predicate) first. It matters only for relations: a
      // decided And, Or or Not is decided by constant arguments, whose own decisions the walk
      // below meets and combines the same way, so asking at every level would only repeat the
      // work of the levels below, quadratically in the nesting.
      if (pk <= PredicateKind::Ne) {
        const Truth t = constant_predicate_truth(src_.pool, id);
        if (t != Truth::Undecided) return done_truth(id, t);
      }
    }
    switch (pk) {
      case PredicateKind::True: return done_truth(id, Truth::True);
      case PredicateKind::False: return done_truth(id, Truth::False);
      case PredicateKind::And:
        // An empty And is true and an empty Or false, the neutral elements of the two operations.
        if (args.empty()) return done_truth(id, Truth::True);
        push(args[0], F64Role::Truth);
        return false;
      case PredicateKind::Or:
        if (args.empty()) return done_truth(id, Truth::False);
        push(args[0], F64Role::Truth);
        return false;
      case PredicateKind::Not:
        if (args.empty()) return done_truth(id, Truth::Undecided);
        push(args[0], F64Role::Truth);
        return false;
      default:  // the relations read two operands
        // Keeps a malformed relation from reading past its arguments.
        if (args.size() < 2) return done_truth(id, Truth::Undecided);
        push(args[0], operand_role());
        return false;
    }
  }

  bool resume_truth(std::size_t fi) {
    F64Frame& f = frames_[fi];
    const ExprId id = f.id;
    const std::span<const ExprId> args = src_.args(id);
    const PredicateKind pk = src_.predicate_kind(id);
    switch (pk) {
      case PredicateKind::And:
        // The first argument that is not True settles the And, an undecided one included, and
        // later arguments are not looked at. Or mirrors this with False.
        if (rt_ != Truth::True) return done_truth(id, rt_);
        if (++f.stage == args.size()) return done_truth(id, Truth::True);
        push(args[f.stage], F64Role::Truth);
        return false;
      case PredicateKind::Or:
        if (rt_ != Truth::False) return done_truth(id, rt_);
        if (++f.stage == args.size()) return done_truth(id, Truth::False);
        push(args[f.stage], F64Role::Truth);
        return false;
      case PredicateKind::Not:
        return done_truth(id, rt_ == Truth::True ? Truth::False : rt_ == Truth::False ? Truth::True : Truth::Undecided);
      default: {
        // Covers both stages: a missing left or right value leaves the relation undecided.
        if (!rv_) return done_truth(id, Truth::Undecided);
        if (f.stage == 0) {
          f.acc = *rv_;
          f.stage = 1;
          push(args[1], operand_role());
          return false;
        }
        const double l = f.acc;
        const double r = *rv_;
        bool t = false;
        // The doubles are compared exactly, without tolerance: 0.1 + 0.2 == 0.3 is False. A NaN
        // operand still decides the relation: Ne is True and the other five are False.
        switch (pk) {
          case PredicateKind::Lt: t = l < r; break;
          case PredicateKind::Le: t = l <= r; break;
          case PredicateKind::Gt: t = l > r; break;
          case PredicateKind::Ge: t = l >= r; break;
          case PredicateKind::Eq: t = l == r; break;
          default: t = l != r; break;  // Ne
        }
        return done_truth(id, t ? Truth::True : Truth::False);
      }
    }
  }
};

}  // namespace

// The outer error is a stop, and an empty optional means that the expression has no value under
// these bindings. The memo can be reused for further calls with the same bindings and pool.
std::expected<std::optional<double>, BudgetTimeError> eval_f64_memo(ExprId id, const F64Bindings& bindings,
                                                                    const ExprPool& pool, F64Memo& memo) {
  PoolSource src{pool};
  return F64Machine<PoolSource>(src, bindings, memo).value(id, F64Role::Value);
}

std::expected<Truth, BudgetTimeError> eval_predicate_f64(ExprId id, const F64Bindings& bindings, const ExprPool& pool,
                                                         F64Memo& memo) {
  PoolSource src{pool};
  return F64Machine<PoolSource>(src, bindings, memo).truth(id);
}

// Separates three failures that callers may treat differently: a stop, an expression without a
// value, and a value that is infinite or NaN.
std::expected<double, F64EvalFailure> eval_expr_f64(ExprId id, const F64Bindings& bindings, const ExprPool& pool) {
  F64Memo memo;
  auto v = eval_f64_memo(id, bindings, pool, memo);
  if (!v) return std::unexpected(F64EvalFailure{F64EvalFailure::Kind::Stopped, v.error()});
  if (!*v) return std::unexpected(F64EvalFailure{F64EvalFailure::Kind::NotEvaluable, std::nullopt});
  if (!std::isfinite(**v)) return std::unexpected(F64EvalFailure{F64EvalFailure::Kind::NonFinite, std::nullopt});
  return **v;
}

namespace {

// Whether a value of the memo is the result of a double leaving its range: an infinity, a NaN, a
// subnormal value, or 0 where the node's exact value need not be (a product, power or function
// of operands that are not 0 underflows to 0; a literal 10⁻⁴⁰⁰ rounds to it). A sum that is 0
// cancelled exactly, and a bound symbol or the Integer 0 is 0 as given.
bool wide_range_left(const ExprPool& pool, const F64Memo& memo) {
  // Looks at the intermediate values too, not just the root: 1 + 1/exp(800) ends as a harmless 1,
  // yet exp(800) overflowed and sits in the memo as infinity.
  for (const auto& [id, v] : memo) {
    const int cls = std::fpclassify(v);
    if (cls == FP_NAN || cls == FP_INFINITE || cls == FP_SUBNORMAL) return true;
    if (cls != FP_ZERO) continue;
    switch (pool.kind(id)) {
      case NodeKind::Add:
      case NodeKind::Symbol:
      case NodeKind::Integer:
      case NodeKind::Predicate: break;
      case NodeKind::Float:
        // A literal that is truly 0 is no loss; one that is not 0 but became 0.0 as a double
        // underflowed.
        if (!mpfr_zero_p(pool.float_value(id).get())) return true;
        break;
      default: return true;
    }
  }
  return false;
}

// The double that every point of the ball rounds to (to nearest), or nothing when its ends round
// to different doubles. ±0 count as one.
std::optional<double> wide_rounded(const Ball& b) {
  if (b.is_nonfinite()) return std::nullopt;
  // Rounding to nearest is monotone, so when both ends give the same double, each point between
  // them does too. Ends that both round to the same infinity also agree, and the caller handles
  // that case.
  const double lo = mpfr_get_d(ball_lower(b).get(), MPFR_RNDN), hi = mpfr_get_d(ball_upper(b).get(), MPFR_RNDN);
  if (lo != hi) return std::nullopt;
  return lo == 0 ? 0.0 : lo;
}

}  // namespace

// For exp(800) * exp(-800) the plain walk computes infinity times 0, a NaN; the balls enclose 1
// tightly enough for both ends to round to 1.0, which is returned. Where the balls settle nothing,
// the plain outcome stands.
std::expected<double, F64EvalFailure> eval_expr_f64_wide(ExprId id, const F64Bindings& bindings,
                                                         const ExprPool& pool) {
  F64Memo memo;
  auto v = eval_f64_memo(id, bindings, pool, memo);
  if (!v) return std::unexpected(F64EvalFailure{F64EvalFailure::Kind::Stopped, v.error()});
  if (!*v) return std::unexpected(F64EvalFailure{F64EvalFailure::Kind::NotEvaluable, std::nullopt});
  const double plain = **v;
  const auto plain_outcome = [&]() -> std::expected<double, F64EvalFailure> {
    if (!std::isfinite(plain)) return std::unexpected(F64EvalFailure{F64EvalFailure::Kind::NonFinite, std::nullopt});
    return plain;
  };
  if (!wide_range_left(pool, memo)) return plain_outcome();
  // An infinite or NaN binding is passed on as the plain walk treated it; the balls are not tried.
  for (const auto& [s, x] : bindings)
    if (!std::isfinite(x)) return plain_outcome();
  memo = F64Memo{};
  // A stop of the balls is parked in the thread's slot; one parked before this call is kept.
  std::optional<BudgetError> stale = take_pending_budget_error();
  struct RestoreStale {
    std::optional<BudgetError>& stale;
    ~RestoreStale() {
      // Runs on each way out and puts the older error back only if the slot is empty, so a new
      // stop is not overwritten.
      if (stale && !pending_budget_error_slot()) pending_budget_error_slot() = std::move(stale);
    }
  } restore{stale};
  // Up to 2^17 bits: the digits that cancel in cosh(t) − sinh(t) are about 1.44·t bits.
  for (std::uint32_t prec = 128; prec <= (std::uint32_t{1} << 17); prec *= 4) {
    // The precisions tried are 128, 512, 2048, 8192, 32768 and 131072 bits. The environment is
    // built anew each time because the bindings become balls of that precision.
    BallEnv env = ball_env_new(prec);
    for (const auto& [s, x] : bindings) ball_env_bind(env, s, ball_from_f64(prec, x));
    auto b = eval_ball(env, id, pool);
    // The stop stays in the thread's slot, which is why the failure carries no stop of its own.
    if (pending_budget_error_slot())
      return std::unexpected(F64EvalFailure{F64EvalFailure::Kind::Stopped, std::nullopt});
    // No ball at all ends the search, whereas a ball that is merely too wide goes on to the next
    // precision.
    if (!b) break;
    if (b->is_nonfinite()) {
      // A ball that loses all accuracy at this precision may narrow at the next one; one that is
      // the whole line at the top is no enclosure.
      continue;
    }
    if (auto d = wide_rounded(*b)) {
      // The enclosure is finite but lies beyond the largest double, which is reported apart from
      // NonFinite.
      if (std::isinf(*d)) return std::unexpected(F64EvalFailure{F64EvalFailure::Kind::OutOfRange, std::nullopt});
      return *d;
    }
  }
  return plain_outcome();
}

std::expected<std::optional<double>, BudgetTimeError> eval_f64_opt(ExprId id, const F64Bindings& bindings,
                                                                   const ExprPool& pool) {
  F64Memo memo;
  return eval_f64_memo(id, bindings, pool, memo);
}

std::expected<std::optional<double>, BudgetTimeError> eval_f64_into_memo(ExprId id, const F64Bindings& bindings,
                                                                         const NodeSnapshot& snapshot, F64Memo& memo) {
  SnapshotSource src{snapshot};
  return F64Machine<SnapshotSource>(src, bindings, memo).value(id, F64Role::Value);
}

std::expected<Truth, BudgetTimeError> eval_relation_snapshot(ExprId id, const NodeSnapshot& snapshot,
                                                             const F64Bindings& bindings, F64Memo& memo) {
  SnapshotSource src{snapshot};
  return F64Machine<SnapshotSource>(src, bindings, memo).truth(id);
}

// Differs from eval_f64_into_memo only when the node itself is a Piecewise, which has no value in
// the Operand role.
std::expected<std::optional<double>, BudgetTimeError> eval_operand_snapshot(ExprId id, const NodeSnapshot& snapshot,
                                                                            const F64Bindings& bindings, F64Memo& memo) {
  SnapshotSource src{snapshot};
  return F64Machine<SnapshotSource>(src, bindings, memo).value(id, F64Role::Operand);
}

// Lists the nodes below root with operands before the nodes that use them, each once: x*y + x
// gives x, y, x*y and then the sum. Kinds outside the switch, such as Piecewise and Predicate, are
// listed as leaves and their operands are not followed.
std::expected<IdList, BudgetTimeError> topo_order(ExprId root, const ExprPool& pool) {
  IdList out;
  IdMap<bool> visited;  // true once listed
  detail::WalkCheckpoint checkpoint;
  struct Entry {
    ExprId id;
    std::uint32_t next;
  };
  auto operands = [&](ExprId id) -> std::span<const ExprId> {
    switch (pool.kind(id)) {
      case NodeKind::Add:
      case NodeKind::Mul:
      case NodeKind::Pow:
      case NodeKind::Func:
      case NodeKind::BigO:
        return pool.args(id);
      default:
        return {};
    }
  };
  std::vector<Entry> stack{{root, 0}};
  visited[root] = false;
  while (!stack.empty()) {
    Entry& e = stack.back();
    const std::span<const ExprId> ops = operands(e.id);
    if (e.next < ops.size()) {
      const ExprId c = ops[e.next++];
      // Marking a node when it is pushed, not when it is listed, keeps a shared operand from
      // entering the stack twice. Only the presence of the key is tested.
      if (visited.try_emplace(c, false).second) {
        if (!checkpoint.step()) return std::unexpected(checkpoint.take_stop());
        // The push may move the stack and invalidate e, so e.next is advanced beforehand and e is
        // fetched again on the next round.
        stack.push_back({c, 0});
      }
      continue;
    }
    out.push_back(e.id);
    stack.pop_back();
  }
  return out;
}

}  // namespace talvoro
