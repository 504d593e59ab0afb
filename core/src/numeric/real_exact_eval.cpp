/*
 * Evaluates an expression DAG at given symbol values, in doubles or in exact rationals, and passes
 * interval requests on to the ball walk. The double and rational evaluators share one machine, a
 * template over a policy that supplies the arithmetic. The machine keeps its own stack of frames:
 * a node asks for one operand at a time, and the operand's result comes back through a shared
 * register, one for numbers and one for truth values. Results of operations are memoised by node,
 * so a shared subexpression is computed once. The first error or budget stop ends the walk.
 */
#include "numeric/real_exact_eval.hpp"

// GCC 12 reports the variant inside an EvalError moved into std::unexpected as possibly
// uninitialised (a known false positive of its -Wmaybe-uninitialized on std::variant).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <cmath>
#include <vector>

#include "kernel/pool.hpp"
#include "numeric/f64_rules.hpp"

namespace talvoro {

// Raises q to an integer power by powering numerator and denominator separately with |n|, then
// inverting when n is negative. With q = -2/3 and n = -3 this gives -8/27, then -27/8. The zero
// exponent is tested first, so 0^0 is 1.
std::expected<BigRat, EvalError> exact_rational_pow(const BigRat& q, const BigInt& n) {
  if (n.is_zero()) return BigRat::from_i64(1);
  if (q.sign() == 0) {
    if (n.sign() < 0) return std::unexpected(EvalError(EvalError::ZeroToNegativePower{}));
    return BigRat();
  }
  // Bases 1 and -1 are answered before the size limits, so they accept exponents of any length;
  // for -1 only the parity of n matters.
  if (q.is_one()) return BigRat::from_i64(1);
  if (mpq_cmp_si(q.get(), -1, 1) == 0) return BigRat::from_i64(mpz_odd_p(n.get()) ? -1 : 1);
  const EvalError overflow = EvalError::Unsupported{"exact_pow_overflow"};
  BigInt mag = n;
  mpz_abs(mag.get(), mag.get());
  // Past this test the magnitude is at most 2^32 - 1, so mpz_get_ui returns it whole even where
  // unsigned long has 32 bits.
  if (mpz_sizeinbase(mag.get(), 2) > 64 || mpz_cmp_ui(mag.get(), 4294967295ul) > 0) return std::unexpected(overflow);
  const std::uint64_t m = mpz_get_ui(mag.get());
  const std::uint64_t bn = mpz_sizeinbase(mpq_numref(q.get()), 2);
  const std::uint64_t bd = mpz_sizeinbase(mpq_denref(q.get()), 2);
  const std::uint64_t b = bn > bd ? bn : bd;
  // The division keeps the product b * m from wrapping in 64 bits, which would let a huge power
  // slip under the limit below.
  if (m != 0 && b > UINT64_MAX / m) return std::unexpected(overflow);
  // b * m bounds the bit length of the larger part of the result before any memory is spent on it.
  // For q = 2, b is 2, so n = 8388608 gives 16777216 and passes, while n = 8388609 gives 16777218
  // and is refused.
  if (b * m >= 16777217u) return std::unexpected(overflow);
  // Numerator and denominator stay coprime under powers, so the result is canonical.
  BigRat r;
  mpz_pow_ui(mpq_numref(r.get()), mpq_numref(q.get()), m);
  mpz_pow_ui(mpq_denref(r.get()), mpq_denref(q.get()), m);
  if (mpz_sgn(mpq_denref(r.get())) < 0) mpq_neg(r.get(), r.get());
  if (n.sign() < 0) mpq_inv(r.get(), r.get());
  return r;
}

namespace {

std::string_view quantifier_name(NodeKind k) {
  switch (k) {
    case NodeKind::Forall: return "Forall";
    case NodeKind::Exists: return "Exists";
    case NodeKind::BigO: return "BigO";
    default: return "RootSum";
  }
}

// ---------------------------------------------------------------- the two arithmetics

struct RealPolicy {
  using V = double;
  // Selects the machine's compile-time branches: false means functions are applied and an exponent
  // is evaluated like any other operand.
  static constexpr bool kExact = false;
  const RealBindings& bindings;

  std::expected<V, EvalError> leaf(const ExprPool& pool, ExprId id) const {
    switch (pool.kind(id)) {
      case NodeKind::Symbol:
        // Bindings are searched before the built-in constant, so a caller's value for a symbol
        // named pi wins.
        if (auto b = bindings.find(id); b != bindings.end()) return b->second;
        if (pool.symbol_name(id) == "pi") return kPi;
        return std::unexpected(EvalError(EvalError::UnboundSymbol{id}));
      default:
        // The machine calls leaf only for Symbol, Integer, Rational and Float nodes, so this case
        // sees just the three literal kinds.
        return *literal_to_f64(pool, id);
    }
  }
  static V zero() { return 0.0; }
  static V one() { return 1.0; }
  static void add(V& acc, const V& x) { acc = acc + x; }
  static void mul(V& acc, const V& x) { acc = acc * x; }
  static V from_truth(bool t) { return t ? 1.0 : 0.0; }
  // Whether a leaf's value is stored in the memo.
  static bool memo_leaf() { return true; }
  // A domain error such as log(-1) gives NaN rather than an EvalError; it flows on, and only the
  // final result is tested for finiteness.
  static std::expected<V, EvalError> function(std::string_view name, const V& x) {
    if (name == "sqrt") return std::sqrt(x);
    if (name == "cbrt") return std::cbrt(x);
    if (name == "sin") return std::sin(x);
    if (name == "cos") return std::cos(x);
    if (name == "exp") return std::exp(x);
    if (name == "log") return std::log(x);
    return std::unexpected(EvalError(EvalError::UnknownFunction{std::string(name)}));
  }
  // The exponent is passed both as a node and as a value, because the node decides which rule
  // applies: a small integer literal first, then std::pow, then the large-exponent rule.
  static std::expected<V, EvalError> power(const ExprPool& pool, ExprId exp, const V& b, const V& e) {
    const std::int8_t small = small_integer_exponent(pool, exp);
    if (small != kNoSmallExponent) return small_power(small, b);
    // Below 2^53 a double holds every integer exactly. From there on 9007199254740993 would round
    // to an even neighbour and lose its parity, so the large rule also gets the exact integer when
    // the node has one. Infinite and NaN exponents fail this test too.
    if (std::fabs(e) < 9007199254740992.0) return std::pow(b, e);
    if (pool.kind(exp) == NodeKind::Integer) {
      const IntRef n = pool.integer(exp);
      return pow_f64_large_rule(b, e, n.mpz());
    }
    return pow_f64_large_rule(b, e, nullptr);
  }
  // With a NaN operand every ordering and Eq are false and the default, inequality, is true.
  static bool compare(PredicateKind k, const V& l, const V& r) {
    switch (k) {
      case PredicateKind::Lt: return l < r;
      case PredicateKind::Le: return l <= r;
      case PredicateKind::Gt: return l > r;
      case PredicateKind::Ge: return l >= r;
      case PredicateKind::Eq: return l == r;
      default: return l != r;
    }
  }
};

struct ExactPolicy {
  using V = BigRat;
  // True makes the machine refuse functions and read exponents from their nodes, which is why this
  // policy needs no function or power member.
  static constexpr bool kExact = true;
  const ExactBindings& bindings;

  // There is no built-in pi here, so that symbol needs a rational binding like any other, and a
  // Float literal is an error rather than being converted.
  std::expected<V, EvalError> leaf(const ExprPool& pool, ExprId id) const {
    switch (pool.kind(id)) {
      case NodeKind::Symbol:
        if (auto b = bindings.find(id); b != bindings.end()) return b->second;
        return std::unexpected(EvalError(EvalError::UnboundSymbol{id}));
      case NodeKind::Integer: return BigRat(pool.integer(id).to_bigint());
      case NodeKind::Rational: return pool.rational(id);
      default: return std::unexpected(EvalError(EvalError::FloatNotExact{}));
    }
  }
  static V zero() { return BigRat(); }
  static V one() { return BigRat::from_i64(1); }
  static void add(V& acc, const V& x) { mpq_add(acc.get(), acc.get(), x.get()); }
  static void mul(V& acc, const V& x) { mpq_mul(acc.get(), acc.get(), x.get()); }
  static V from_truth(bool t) { return BigRat::from_i64(t ? 1 : 0); }
  // Exact leaves are read again from the pool or the bindings at each visit instead of being
  // copied into the memo.
  static bool memo_leaf() { return false; }
  static bool compare(PredicateKind k, const V& l, const V& r) {
    const int c = mpq_cmp(l.get(), r.get());
    switch (k) {
      case PredicateKind::Lt: return c < 0;
      case PredicateKind::Le: return c <= 0;
      case PredicateKind::Gt: return c > 0;
      case PredicateKind::Ge: return c >= 0;
      case PredicateKind::Eq: return c == 0;
      default: return c != 0;
    }
  }
  // The exponent node itself, which is not evaluated, must be an integer.
  static std::expected<V, EvalError> power_of_node(const ExprPool& pool, ExprId exp, const V& b) {
    // The test is on the node's kind, so a symbol bound to 2 or the sum 1 + 1 is rejected as an
    // exponent although its value is an integer.
    if (pool.kind(exp) == NodeKind::Integer) return exact_rational_pow(b, pool.integer(exp).to_bigint());
    if (pool.kind(exp) == NodeKind::Rational && pool.rational(exp).is_integer())
      return exact_rational_pow(b, pool.rational(exp).numerator());
    return std::unexpected(EvalError(EvalError::NonIntegerExponent{}));
  }
};

// ---------------------------------------------------------------- the walk

enum class ExactRole : std::uint8_t { Value, Truth };

// Depth-first evaluator with an explicit stack, so a deeply nested expression uses heap memory
// rather than call stack. A machine is made for a single call of value; the registers and the
// error are not reset between calls.
template <class P>
class ExactMachine {
  using V = typename P::V;

 public:
  // Policy and pool are kept by reference and must outlive the machine, hence the named policy
  // objects in the callers.
  ExactMachine(const P& policy, const ExprPool& pool) : p_(policy), pool_(pool) {}

  // Each turn handles the top frame: it is entered when new and resumed when its child has just
  // finished. For x + 2 with x = 3 the Add frame starts at 0, resumes with 3, pushes the literal,
  // resumes with 2 and finishes with 5.
  std::expected<V, EvalError> value(ExprId root) {
    push(root, ExactRole::Value);
    while (!frames_.empty()) {
      const std::size_t top = frames_.size() - 1;
      bool finished;
      if (!child_done_) {
        // Only entries are counted against the budget; a resume always follows an entry that was
        // already counted.
        if (!checkpoint_.step()) return std::unexpected(EvalError(EvalError::Stopped{checkpoint_.take_stop()}));
        finished = frames_[top].role == ExactRole::Value ? enter_value(top) : enter_truth(top);
      } else {
        finished = frames_[top].role == ExactRole::Value ? resume_value(top) : resume_truth(top);
      }
      // Must come before the pop, since a failed step also reports itself as finished.
      if (err_) return std::unexpected(std::move(*err_));
      if (finished) {
        frames_.pop_back();
        child_done_ = true;
      } else {
        // Unfinished means a child was just pushed, so the next turn has to enter it rather than
        // resume it.
        child_done_ = false;
      }
    }
    return std::move(rv_);
  }

 private:
  struct Frame {
    ExprId id;
    ExactRole role;
    NodeKind kind;
    // For sums, products, And and Or, the index of the operand being awaited; for Pow and
    // comparisons, 0 or 1 for the left or right operand; for Piecewise, even while a condition is
    // awaited and odd while a value is.
    std::uint32_t stage;
    // The running sum or product, or the left operand kept while the right one is evaluated.
    V acc;
  };

  const P& p_;
  const ExprPool& pool_;
  IdMap<V> memo_;
  // Kept apart from memo_ because a Predicate node can be visited in both roles, as a number and
  // as a truth value.
  IdMap<bool> truths_;
  std::vector<Frame> frames_;
  // Result of the last finished Value frame; the next one overwrites it, so a parent must use or
  // save it before pushing again.
  V rv_{};
  bool rt_ = false;
  bool child_done_ = false;
  std::optional<EvalError> err_;
  detail::WalkCheckpoint checkpoint_;

  void push(ExprId id, ExactRole role) { frames_.push_back(Frame{id, role, NodeKind::Symbol, 0, V{}}); }
  // Returns true so that a step can end with it; value then finds err_ set and stops.
  bool fail(EvalError e) {
    err_.emplace(std::move(e));
    return true;
  }
  bool done(ExprId id, V v, bool store = true) {
    if (store) memo_[id] = v;
    rv_ = std::move(v);
    return true;
  }
  bool done(ExprId id, std::expected<V, EvalError> v) {
    if (!v) return fail(std::move(v.error()));
    return done(id, std::move(*v));
  }
  bool done_truth(ExprId id, bool t) {
    truths_[id] = t;
    rt_ = t;
    return true;
  }

  // Starts a node: returns true with the result in rv_, or false after pushing its first child.
  bool enter_value(std::size_t fi) {
    const ExprId id = frames_[fi].id;
    if (auto it = memo_.find(id); it != memo_.end()) {
      rv_ = it->second;
      return true;
    }
    const NodeKind k = pool_.kind(id);
    frames_[fi].kind = k;
    switch (k) {
      case NodeKind::Symbol:
      case NodeKind::Integer:
      case NodeKind::Rational:
      case NodeKind::Float: {
        auto v = p_.leaf(pool_, id);
        if (!v) return fail(std::move(v.error()));
        return done(id, std::move(*v), P::memo_leaf());
      }
      case NodeKind::Add:
      case NodeKind::Mul: {
        frames_[fi].acc = k == NodeKind::Add ? P::zero() : P::one();
        const std::span<const ExprId> args = pool_.args(id);
        // An empty sum is 0 and an empty product is 1.
        if (args.empty()) return done(id, frames_[fi].acc);
        push(args[0], ExactRole::Value);
        return false;
      }
      case NodeKind::Pow:
        push(pool_.pow_base(id), ExactRole::Value);
        return false;
      case NodeKind::Func: {
        if constexpr (P::kExact) {
          return fail(EvalError::UnknownFunction{std::string(pool_.func_name(id))});
        } else {
          const std::span<const ExprId> args = pool_.args(id);
          // Only the argument count is checked here; the name is looked up after the argument is
          // evaluated, so an error inside the argument is reported first.
          if (args.size() != 1) return fail(EvalError::UnknownFunction{std::string(pool_.func_name(id))});
          push(args[0], ExactRole::Value);
          return false;
        }
      }
      case NodeKind::Piecewise: {
        const std::span<const ExprId> args = pool_.args(id);
        // A lone argument is the default value. The odd stage makes the resume return it as a
        // chosen value.
        if (args.size() == 1) {
          frames_[fi].stage = 1;
          push(args[0], ExactRole::Value);
        } else {
          push(args[0], ExactRole::Truth);
        }
        return false;
      }
      case NodeKind::Predicate:
        // The same node is pushed again in the Truth role, and this frame stays below it to turn
        // the answer into 1 or 0.
        push(id, ExactRole::Truth);
        return false;
      default:
        return fail(EvalError::Unsupported{quantifier_name(k)});
    }
  }

  bool resume_value(std::size_t fi) {
    // The reference is valid only until the next push, which may reallocate the stack, so stage
    // and acc are updated before each push.
    Frame& f = frames_[fi];
    const ExprId id = f.id;
    switch (f.kind) {
      case NodeKind::Add:
      case NodeKind::Mul: {
        if (f.kind == NodeKind::Add) P::add(f.acc, rv_);
        else P::mul(f.acc, rv_);
        const std::span<const ExprId> args = pool_.args(id);
        if (++f.stage == args.size()) return done(id, std::move(f.acc));
        push(args[f.stage], ExactRole::Value);
        return false;
      }
      case NodeKind::Pow: {
        const ExprId exp = pool_.pow_exp(id);
        if constexpr (P::kExact) {
          return done(id, P::power_of_node(pool_, exp, rv_));
        } else {
          if (f.stage == 0) {
            // The base has to be saved because evaluating the exponent overwrites rv_.
            f.acc = rv_;
            f.stage = 1;
            push(exp, ExactRole::Value);
            return false;
          }
          return done(id, P::power(pool_, exp, f.acc, rv_));
        }
      }
      case NodeKind::Func:
        if constexpr (!P::kExact) return done(id, P::function(pool_.func_name(id), rv_));
        return fail(EvalError::Unsupported{"unknown"});
      case NodeKind::Piecewise: {
        const std::span<const ExprId> args = pool_.args(id);
        const std::uint32_t branches = static_cast<std::uint32_t>(args.size() / 2);
        // Arguments alternate condition and value, with the default last. With five arguments
        // branches is 2: conditions sit at 0 and 2, values at 1 and 3, the default at 4. Only the
        // selected value is evaluated, so an error in another branch does not surface.
        if (f.stage % 2 == 0 && f.stage < 2 * branches) {
          const std::uint32_t i = f.stage / 2;
          if (rt_) {
            f.stage = 2 * i + 1;
            push(args[2 * i + 1], ExactRole::Value);
          } else if (i + 1 < branches) {
            f.stage = 2 * (i + 1);
            push(args[2 * (i + 1)], ExactRole::Truth);
          } else {
            // This gives an odd stage past the last branch, 5 in the case of five arguments, so
            // the next resume takes the value as final.
            f.stage = 2 * branches + 1;
            push(args.back(), ExactRole::Value);
          }
          return false;
        }
        return done(id, rv_);
      }
      case NodeKind::Predicate:
        return done(id, P::from_truth(rt_));
      default:
        return fail(EvalError::Unsupported{"unknown"});
    }
  }

  bool enter_truth(std::size_t fi) {
    const ExprId id = frames_[fi].id;
    if (auto it = truths_.find(id); it != truths_.end()) {
      rt_ = it->second;
      return true;
    }
    if (pool_.kind(id) != NodeKind::Predicate) return fail(EvalError::NotAPredicate{});
    frames_[fi].kind = NodeKind::Predicate;
    const std::span<const ExprId> args = pool_.args(id);
    const PredicateKind pk = pool_.predicate_kind(id);
    // On a mismatch the error is already recorded, and the caller returns true to end the frame.
    auto arity = [&](std::size_t n) -> bool {
      if (args.size() == n) return true;
      fail(EvalError::PredicateArity{pk, n, args.size()});
      return false;
    };
    switch (pk) {
      case PredicateKind::True:
        if (!arity(0)) return true;
        return done_truth(id, true);
      case PredicateKind::False:
        if (!arity(0)) return true;
        return done_truth(id, false);
      case PredicateKind::And:
        if (args.empty()) return done_truth(id, true);
        push(args[0], ExactRole::Truth);
        return false;
      case PredicateKind::Or:
        if (args.empty()) return done_truth(id, false);
        push(args[0], ExactRole::Truth);
        return false;
      case PredicateKind::Not:
        if (!arity(1)) return true;
        push(args[0], ExactRole::Truth);
        return false;
      default:
        if (!arity(2)) return true;
        push(args[0], ExactRole::Value);
        return false;
    }
  }

  bool resume_truth(std::size_t fi) {
    Frame& f = frames_[fi];
    const ExprId id = f.id;
    const std::span<const ExprId> args = pool_.args(id);
    const PredicateKind pk = pool_.predicate_kind(id);
    switch (pk) {
      case PredicateKind::And:
        // Stops at the first false operand, so later ones are never evaluated: in x > 0 and x^-1 >
        // 2 at x = 0, the exact walk does not reach the zero division.
        if (!rt_) return done_truth(id, false);
        if (++f.stage == args.size()) return done_truth(id, true);
        push(args[f.stage], ExactRole::Truth);
        return false;
      case PredicateKind::Or:
        if (rt_) return done_truth(id, true);
        if (++f.stage == args.size()) return done_truth(id, false);
        push(args[f.stage], ExactRole::Truth);
        return false;
      case PredicateKind::Not:
        return done_truth(id, !rt_);
      default:
        if (f.stage == 0) {
          f.acc = rv_;
          f.stage = 1;
          push(args[1], ExactRole::Value);
          return false;
        }
        return done_truth(id, P::compare(pk, f.acc, rv_));
    }
  }
};

}  // namespace

std::expected<double, EvalError> eval_real_f64(ExprId expr, const RealBindings& bindings, const ExprPool& pool) {
  RealPolicy policy{bindings};
  auto v = ExactMachine<RealPolicy>(policy, pool).value(expr);
  if (!v) return v;
  // Only the final value must be finite; an infinity on the way is allowed, as in exp(-exp(1000)),
  // which ends at 0.
  if (!std::isfinite(*v)) return std::unexpected(EvalError(EvalError::NonFinite{}));
  return v;
}

std::expected<Ball, EvalError> eval_interval_ball(ExprId expr, const BallEnv& env, const ExprPool& pool) {
  // Clears any error left from earlier work, so that one found after the walk belongs to this
  // walk.
  pending_budget_error_slot().reset();
  std::optional<Ball> b = eval_ball(env, expr, pool);
  if (b) return std::move(*b);
  if (std::optional<BudgetError> parked = take_pending_budget_error()) {
    // The ball walk parks its stop; the time and cancellation stops are all it can meet.
    std::optional<BudgetTimeError> stop = std::visit(
        [](const auto& v) -> std::optional<BudgetTimeError> {
          using T = std::decay_t<decltype(v)>;
          // Picks out at compile time the alternatives that convert to a time or cancellation
          // stop; any other yields nothing.
          if constexpr (std::is_constructible_v<BudgetTimeError, T>) return BudgetTimeError(v);
          else return std::nullopt;
        },
        parked->value());
    if (stop) return std::unexpected(EvalError(EvalError::Stopped{*stop}));
    // An error that is not such a stop goes back into the slot for the caller to find, and the
    // result is reported as a failed interval.
    pending_budget_error_slot() = std::move(parked);
  }
  return std::unexpected(EvalError(EvalError::IntervalFailed{}));
}

std::expected<BigRat, EvalError> eval_exact_rational(ExprId expr, const ExactBindings& bindings, const ExprPool& pool) {
  ExactPolicy policy{bindings};
  return ExactMachine<ExactPolicy>(policy, pool).value(expr);
}

}  // namespace talvoro
