/*
 * Decides predicates over constant expressions and rewrites an expression with the decisions put
 * in. A comparison goes through exact signs when both sides are number nodes and through ball
 * enclosures otherwise; connectives recurse into their arguments by way of eval_const_predicate.
 * The folding pass walks the graph children first on its own stack, so a predicate is evaluated on
 * arguments already folded, and it records results in a memo that parents read. The integer
 * conversions at the end stand apart from this, and the power helper builds on the nearest-double
 * one.
 */
#include "ball/constant.hpp"

#include <cmath>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "ball/temp_float.hpp"
#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"

namespace talvoro {

namespace {

Verdict truth(bool b) { return b ? Verdict::True : Verdict::False; }

bool is_number(NodeKind k) { return k == NodeKind::Integer || k == NodeKind::Rational || k == NodeKind::Float; }

// The exact sign of a - b for two number nodes; nothing when a float operand is NaN.
std::optional<int> exact_sign(ExprId a, ExprId b, const ExprPool& pool) {
  const NodeKind ka = pool.kind(a), kb = pool.kind(b);
  if (ka == NodeKind::Float && kb == NodeKind::Float) {
    const BigFloat &x = pool.float_value(a), &y = pool.float_value(b);
    // NaN is ruled out first because mpfr_cmp returns 0 for it, which would read as equality. Only
    // the sign of the value returned below has meaning, not its size.
    if (x.is_nan() || y.is_nan()) return std::nullopt;
    return mpfr_cmp(x.get(), y.get());
  }
  if (ka == NodeKind::Float || kb == NodeKind::Float) {
    const bool float_first = ka == NodeKind::Float;
    const BigFloat& f = pool.float_value(float_first ? a : b);
    if (f.is_nan()) return std::nullopt;
    const ExprId other = float_first ? b : a;
    int s;
    if (pool.kind(other) == NodeKind::Integer) {
      const IntRef n = pool.integer(other);
      s = mpfr_cmp_z(f.get(), n.mpz());
    } else {
      s = mpfr_cmp_q(f.get(), pool.rational(other).get());
    }
    s = (s > 0) - (s < 0);
    // The comparison was made with the float first, so it is turned round when the float is b: for
    // a = 2 and b = 2.5, s is 1 and the result is -1.
    return float_first ? s : -s;
  }
  // Integers and rationals, compared as rationals.
  auto as_rational = [&](ExprId id) {
    if (pool.kind(id) == NodeKind::Rational) return pool.rational(id);
    return BigRat(pool.integer(id).to_bigint());
  };
  const int s = compare(as_rational(a), as_rational(b));
  return (s > 0) - (s < 0);
}

Verdict exact_comparison(PredicateKind kind, std::optional<int> sign) {
  // Ne is settled before the missing sign is looked at, so a NaN makes Ne true and the other
  // comparisons false, as in IEEE arithmetic.
  if (kind == PredicateKind::Ne) return truth(!sign || *sign != 0);
  if (!sign) return Verdict::False;
  switch (kind) {
    case PredicateKind::Lt: return truth(*sign < 0);
    case PredicateKind::Le: return truth(*sign <= 0);
    case PredicateKind::Gt: return truth(*sign > 0);
    case PredicateKind::Ge: return truth(*sign >= 0);
    default: return truth(*sign == 0);  // Eq
  }
}

enum class Order { Less, Greater, Equal, Open };

// The comparison of the enclosures of a and b at `prec` bits; nothing when either has none.
std::optional<Order> enclosure_order(ExprId a, ExprId b, const ExprPool& pool, std::uint32_t prec) {
  const BallEnv env = ball_env_new(prec);
  const auto x = eval_ball(env, a, pool);
  if (!x) return std::nullopt;
  const auto y = eval_ball(env, b, pool);
  if (!y) return std::nullopt;
  // Upper ends are rounded up and lower ends down, so a strict gap here proves a gap between the
  // values themselves. Balls that merely touch, such as [1, 2] and [2, 3], stay Open, even for Le.
  if (mpfr_less_p(ball_upper(*x).get(), ball_lower(*y).get())) return Order::Less;
  if (mpfr_greater_p(ball_lower(*x).get(), ball_upper(*y).get())) return Order::Greater;
  // Equality needs two points: radius 0 on both sides and the same midpoint. An overlap of wider
  // balls proves neither equality nor difference.
  if (ball_is_exact(*x) && ball_is_exact(*y) && mpfr_equal_p(x->mid.get(), y->mid.get())) return Order::Equal;
  return Order::Open;
}

std::optional<Verdict> decide_order(PredicateKind kind, Order o) {
  if (o == Order::Open) return std::nullopt;
  const bool less = o == Order::Less, greater = o == Order::Greater, equal = o == Order::Equal;
  switch (kind) {
    case PredicateKind::Lt: return truth(less);
    case PredicateKind::Le: return truth(less || equal);
    case PredicateKind::Gt: return truth(greater);
    case PredicateKind::Ge: return truth(greater || equal);
    case PredicateKind::Eq: return truth(equal);
    default: return truth(!equal);  // Ne
  }
}

Verdict compare(PredicateKind kind, std::span<const ExprId> args, const ExprPool& pool) {
  if (args.size() != 2) return Verdict::Undecided;
  const ExprId a = args[0], b = args[1];
  if (is_number(pool.kind(a)) && is_number(pool.kind(b))) return exact_comparison(kind, exact_sign(a, b, pool));
  for (std::uint32_t prec : {128u, 512u}) {
    const auto order = enclosure_order(a, b, pool, prec);
    // A side without an enclosure ends the search at once; 512 bits is tried only after an Open
    // order at 128.
    if (!order) return Verdict::Undecided;
    if (auto v = decide_order(kind, *order)) return *v;
  }
  return Verdict::Undecided;
}

}  // namespace

Verdict eval_predicate(PredicateKind kind, std::span<const ExprId> args, const ExprPool& pool) {
  switch (kind) {
    case PredicateKind::True: return Verdict::True;
    case PredicateKind::False: return Verdict::False;
    // An empty And is true and an empty Or is false. Argument order matters: And(undecided, false)
    // is undecided, because the scan returns at the first argument that is not true.
    case PredicateKind::And:
      for (ExprId a : args)
        if (Verdict v = eval_const_predicate(a, pool); v != Verdict::True) return v;
      return Verdict::True;
    case PredicateKind::Or:
      for (ExprId a : args)
        if (Verdict v = eval_const_predicate(a, pool); v != Verdict::False) return v;
      return Verdict::False;
    case PredicateKind::Not: {
      if (args.empty()) return Verdict::Undecided;
      const Verdict v = eval_const_predicate(args[0], pool);
      return v == Verdict::Undecided ? v : v == Verdict::True ? Verdict::False : Verdict::True;
    }
    default:
      return compare(kind, args, pool);
  }
}

Verdict eval_const_predicate(ExprId id, const ExprPool& pool) {
  if (pool.kind(id) != NodeKind::Predicate) return Verdict::Undecided;
  return eval_predicate(pool.predicate_kind(id), pool.args(id), pool);
}

std::expected<ExprId, BudgetTimeError> fold_constant_conditions(const ExprPool& pool, ExprId root) {
  absl::flat_hash_map<ExprId, ExprId> memo;
  // Valid only for ids already in the memo, as the lookup is not checked. The children-first order
  // guarantees that for arguments and, once the stack is empty, for root.
  auto folded = [&](ExprId id) { return memo.find(id)->second; };
  const ExprId true_id = pred_true(pool), false_id = pred_false(pool);
  auto enters = [&](NodeKind k) {
    return k == NodeKind::Add || k == NodeKind::Mul || k == NodeKind::Pow || k == NodeKind::Func ||
           k == NodeKind::Predicate || k == NodeKind::Piecewise;
  };
  struct Frame {
    ExprId id;
    bool expanded;
  };
  std::vector<Frame> stack{{root, false}};
  while (!stack.empty()) {
    // A copy, since the pushes below may reallocate the stack. A frame whose kind is entered is
    // seen twice: first to push its unfolded arguments, then, with expanded set, to rebuild the
    // node from their results.
    const Frame f = stack.back();
    if (!f.expanded) {
      // A node with several parents can be on the stack more than once; the later entries find its
      // result here and cost no budget tick.
      if (memo.contains(f.id)) {
        stack.pop_back();
        continue;
      }
      if (is_cancelled()) return std::unexpected(BudgetTimeError(BudgetTimeError::Cancelled{}));
      if (auto t = budget_tick(); !t) return std::unexpected(t.error());
      const NodeKind k = pool.kind(f.id);
      if (!enters(k)) {
        memo.emplace(f.id, f.id);
        stack.pop_back();
        continue;
      }
      stack.back().expanded = true;
      for (ExprId c : pool.args(f.id))
        if (!memo.contains(c)) stack.push_back({c, false});
      continue;
    }
    stack.pop_back();
    const NodeKind k = pool.kind(f.id);
    IdList args;
    for (ExprId c : pool.args(f.id)) args.push_back(folded(c));
    ExprId out;
    switch (k) {
      case NodeKind::Add: out = add(pool, std::move(args)); break;
      case NodeKind::Mul: out = mul(pool, std::move(args)); break;
      case NodeKind::Pow: out = pool.intern(NodeKind::Pow, args); break;
      case NodeKind::Func: out = pool.intern(NodeKind::Func, args, pool.head(f.id)); break;
      case NodeKind::Predicate: {
        const PredicateKind pk = pool.predicate_kind(f.id);
        switch (eval_predicate(pk, args, pool)) {
          case Verdict::True: out = true_id; break;
          case Verdict::False: out = false_id; break;
          default: out = pool.intern(NodeKind::Predicate, args, static_cast<std::uint32_t>(pk)); break;
        }
        break;
      }
      default: {  // Piecewise: condition and value of each branch, then the default
        const std::size_t n = (args.size() - 1) / 2;
        std::vector<std::pair<ExprId, ExprId>> kept;
        std::optional<ExprId> decided;
        for (std::size_t i = 0; i < n && !decided; ++i) {
          const ExprId cond = args[2 * i], value = args[2 * i + 1];
          if (cond == true_id)
            decided = value;
          else if (cond != false_id)
            kept.emplace_back(cond, value);
        }
        if (decided)
          out = *decided;
        else if (kept.empty())
          out = args.back();
        else
          out = piecewise(pool, std::move(kept), args.back());
        break;
      }
    }
    memo.emplace(f.id, out);
  }
  return folded(root);
}

double integer_to_f64_nearest(mpz_srcptr v) {
  if (mpz_sgn(v) == 0) return 0.0;
  if (mpz_sizeinbase(v, 2) <= 53) return mpz_get_d(v);  // exact
  // Round to 53 bits first (to nearest, ties to even): mpz_get_d would truncate.
  detail::TempFloat t(53);
  // 2^53 + 3 lies midway between the doubles 2^53 + 2 and 2^53 + 4: ties to even gives 2^53 + 4,
  // truncation 2^53 + 2. In the double range the second conversion changes nothing, since 53 bits
  // already fit; 2^1024 becomes an infinity there.
  mpfr_set_z(t, v, MPFR_RNDN);
  return mpfr_get_d(t, MPFR_RNDN);
}

bool integer_fits_f64_exactly(mpz_srcptr v) {
  if (mpz_sgn(v) == 0 || mpz_sizeinbase(v, 2) <= 53) return true;
  // Bit length alone does not decide: 2^60 has 61 bits and converts back unchanged, while 2^53 + 1
  // comes back as 2^53. An infinity has to leave before mpz_set_d, which takes finite values only.
  const double d = integer_to_f64_nearest(v);
  if (!std::isfinite(d)) return false;
  BigInt back;
  mpz_set_d(back.get(), d);  // a double of this size is an integer, converted exactly
  return mpz_cmp(back.get(), v) == 0;
}

double pow_f64_exact_exponent(const ExprPool& pool, std::optional<ExprId> exponent_node, double base,
                              double exponent) {
  if (exponent_node) {
    const ExprId e = *exponent_node;
    std::optional<BigInt> n;
    if (pool.kind(e) == NodeKind::Integer) {
      n = pool.integer(e).to_bigint();
    } else if (pool.kind(e) == NodeKind::Rational && pool.rational(e).is_integer()) {
      n = pool.rational(e).numerator();
    }
    if (n) {
      const double exact_exponent = integer_to_f64_nearest(*n);
      // A negative base (-0.0 included) takes its sign from the parity of the exact integer,
      // which survives even where its double is even.
      if (std::signbit(base) && std::isfinite(base)) {
        // With base -1 and exponent 2^53 + 1 the exponent's double is 2^53, so pow(-1, 2^53) would
        // give 1. Here the magnitude 1 is computed first and the odd integer turns it into -1.
        const double r = std::pow(-base, exact_exponent);
        return mpz_odd_p(n->get()) ? -r : r;
      }
      return std::pow(base, exact_exponent);
    }
  }
  return std::pow(base, exponent);
}

}  // namespace talvoro
