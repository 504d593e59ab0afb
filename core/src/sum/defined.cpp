// The definedness test of closed forms read at a point (defined.hpp).
#include "sum/defined.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "ball/ball.hpp"
#include "ball/eval.hpp"
#include "budget/budget.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "kernel/singular_points.hpp"
#include "kernel/walk.hpp"
#include "limit/limit.hpp"
#include "numeric/real_exact_eval.hpp"
#include "primitive/primitive.hpp"
#include "series/constant_zero.hpp"
#include "series/series.hpp"
#include "sum/gosper.hpp"

namespace talvoro {

namespace {

// What an enclosure says of a condition on the value of a part: it holds (exactly), it fails,
// the enclosure holds points where it does and points where it does not, or there is no
// enclosure to read.
enum class SdefTruth : std::uint8_t { Yes, No, Maybe, Unknown };

SdefTruth sdef_and(SdefTruth a, SdefTruth b) {
  if (a == SdefTruth::No || b == SdefTruth::No) return SdefTruth::No;
  if (a == SdefTruth::Unknown || b == SdefTruth::Unknown) return SdefTruth::Unknown;
  if (a == SdefTruth::Yes && b == SdefTruth::Yes) return SdefTruth::Yes;
  return SdefTruth::Maybe;
}

SdefTruth sdef_not(SdefTruth a) {
  if (a == SdefTruth::Yes) return SdefTruth::No;
  if (a == SdefTruth::No) return SdefTruth::Yes;
  return a;
}

class SdefWalk {
 public:
  explicit SdefWalk(const ExprPool& pool) : pool_(pool) {}

  UndefinedPart run(ExprId e) {
    IdList nodes = postorder_list(pool_, e);
    UndefinedPart out;
    for (ExprId n : nodes) {
      if (!checkpoint_or_park()) {
        out.stopped = true;
        return out;
      }
      const bool c = constant_node(n);
      constant_.emplace(n, c);
      if (!c) continue;
      undecided_ = false;
      const bool bad = undefined_node(n);
      if (summation_stopped()) {
        out.stopped = true;
        return out;
      }
      if (bad) {
        out.node = n;
        out.undecided = undecided_;
        return out;
      }
    }
    return out;
  }

 private:
  // No symbol other than pi or the imaginary unit occurs (children are decided first).
  bool constant_node(ExprId n) const {
    switch (pool_.kind(n)) {
      case NodeKind::Integer:
      case NodeKind::Rational:
      case NodeKind::Float: return true;
      case NodeKind::Symbol: return pool_.symbol_name(n) == "pi" || is_imaginary_unit(pool_, n);
      case NodeKind::Add:
      case NodeKind::Mul:
      case NodeKind::Pow:
      case NodeKind::Func:
        for (ExprId c : pool_.args(n)) {
          auto it = constant_.find(c);
          if (it == constant_.end() || !it->second) return false;
        }
        return true;
      default: return false;
    }
  }

  // The exact rational value of a constant built from numbers by sums, products and integer
  // powers; none otherwise.
  const std::optional<BigRat>& exact(ExprId e) {
    auto it = exact_.find(e);
    if (it != exact_.end()) return it->second;
    std::optional<BigRat> v;
    const NodeKind k = pool_.kind(e);
    if (k == NodeKind::Integer || k == NodeKind::Rational || k == NodeKind::Add || k == NodeKind::Mul ||
        k == NodeKind::Pow) {
      if (auto r = eval_exact_rational(e, {}, pool_)) v = std::move(*r);
    }
    return exact_.emplace(e, std::move(v)).first->second;
  }

  std::optional<Ball> enclose(ExprId e, std::uint32_t prec) {
    install_primitive_hooks();
    auto b = eval_ball(ball_env_new(prec), e, pool_);
    if (!b || b->is_nonfinite()) return std::nullopt;
    return b;
  }

  // The value of u is an integer <= 0.
  SdefTruth nonpositive_integer(ExprId u, std::uint32_t prec) {
    if (const auto& q = exact(u)) return q->is_integer() && q->sign() <= 0 ? SdefTruth::Yes : SdefTruth::No;
    const auto b = enclose(u, prec);
    if (!b) return SdefTruth::Unknown;
    const BigFloat lo = ball_lower(*b), hi = ball_upper(*b);
    BigFloat c = BigFloat::zero(prec);
    mpfr_ceil(c.get(), lo.get());
    if (mpfr_cmp(c.get(), hi.get()) > 0 || mpfr_sgn(c.get()) > 0) return SdefTruth::No;
    if (ball_is_exact(*b)) return SdefTruth::Yes;
    return SdefTruth::Maybe;
  }

  // The value of u is no integer.
  SdefTruth non_integer(ExprId u, std::uint32_t prec) {
    if (const auto& q = exact(u)) return q->is_integer() ? SdefTruth::No : SdefTruth::Yes;
    const auto b = enclose(u, prec);
    if (!b) return SdefTruth::Unknown;
    if (ball_is_exact(*b)) return mpfr_integer_p(b->mid.get()) ? SdefTruth::No : SdefTruth::Yes;
    const BigFloat lo = ball_lower(*b), hi = ball_upper(*b);
    BigFloat c = BigFloat::zero(prec);
    mpfr_ceil(c.get(), lo.get());
    if (mpfr_cmp(c.get(), hi.get()) > 0) return SdefTruth::Yes;
    return SdefTruth::Maybe;
  }

  // Whether the enclosures of the arguments of a gamma-type application hold a pole point.
  SdefTruth gamma_family_pole(ExprId n, std::string_view name, std::uint32_t prec) {
    const auto args = pool_.args(n);
    const IdList u = sum_gamma_pole_arguments(pool_, n);
    if (u.empty()) return SdefTruth::No;
    SdefTruth t = nonpositive_integer(u[0], prec);
    if (name == "binomial") t = sdef_and(t, non_integer(args[1], prec));
    if (name == "pochhammer") t = sdef_and(t, sdef_not(nonpositive_integer(args[0], prec)));
    return t;
  }

  // The precisions at which an enclosure is formed in turn (constant_precisions: up to a bound
  // that grows with the numbers written in n); a pole point that stays inside the finest one
  // counts as hit.
  bool undefined_gamma_family(ExprId n, std::string_view name) {
    for (std::uint32_t prec : constant_precisions(pool_, n)) {
      switch (gamma_family_pole(n, name, prec)) {
        case SdefTruth::Yes: return true;
        case SdefTruth::No:
        case SdefTruth::Unknown: return false;
        case SdefTruth::Maybe: break;
      }
      if (summation_stopped()) return false;
    }
    undecided_ = true;
    return true;
  }

  // The base is 0, or no enclosure separates it from 0 (decide_constant_zero); a base with no
  // finite enclosure at all is left to the other tests.
  bool may_be_zero(ExprId b) {
    if (const auto& q = exact(b)) return q->sign() == 0;
    const ConstantZero z = decide_constant_zero(pool_, b).kind;
    if (z == ConstantZero::Undecided) undecided_ = true;
    return z == ConstantZero::Zero || z == ConstantZero::Undecided;
  }

  bool undefined_node(ExprId n) {
    if (real_undefined_node(n)) return true;
    // A part with a complex value has no real enclosure for the tests above to read: its zero
    // or its pole (1/(1 + e^(iπ)), Γ((1 + i)² − 2i), cot(log(−1) − iπ)) is decided by the
    // singular-form test, which splits such a constant into its real and imaginary parts and
    // reads the complex enclosure of an argument. The quotients of gammas whose poles may
    // cancel (pochhammer, binomial) are left to the exact rules above.
    if (!occurs_in(pool_, n, imaginary_unit(pool_))) return false;
    if (pool_.kind(n) == NodeKind::Func) {
      const std::string_view name = pool_.func_name(n);
      if (name == "pochhammer" || name == "binomial" || name == "factorial") return false;
    }
    return has_singular_form(pool_, n);
  }

  bool real_undefined_node(ExprId n) {
    if (pool_.kind(n) == NodeKind::Pow) {
      const ExprId x = pool_.pow_exp(n);
      bool negative = false;
      switch (pool_.kind(x)) {
        case NodeKind::Integer: negative = pool_.integer(x).sign() < 0; break;
        case NodeKind::Rational: negative = pool_.rational(x).sign() < 0; break;
        case NodeKind::Float:
          negative = !pool_.float_value(x).is_nan() && mpfr_sgn(pool_.float_value(x).get()) < 0;
          break;
        default: break;
      }
      return negative && may_be_zero(pool_.pow_base(n));
    }
    if (pool_.kind(n) != NodeKind::Func) return false;
    const std::string_view name = pool_.func_name(n);
    const auto args = pool_.args(n);
    if (!sum_gamma_pole_arguments(pool_, n).empty()) return undefined_gamma_family(n, name);
    // A function of several arguments at a point of its singular set (EllipticF(π/2 | 1)).
    if (args.size() != 1) return !singular_components(pool_, name, args).empty() && has_constant_pole(n, pool_);
    // The singular points of the function, from the table of them.
    const SingularPoints set = function_singular_points(name);
    if (set.set == SingularSet::None) return false;
    if (const auto& q = exact(args[0])) {
      switch (set.set) {
        case SingularSet::Points:
          return std::any_of(set.points.begin(), set.points.end(), [&](SingularPoint p) {
            return p.im == 0 && (*q - BigRat::from_i64(p.re)).sign() == 0;
          });
        case SingularSet::PiMultiples:
        case SingularSet::IPiMultiples:
          return q->sign() == 0;  // kπ and ikπ are rational at k = 0 only
        default:
          return false;  // π/2 + kπ and iπ/2 + ikπ are never rational
      }
    }
    return has_constant_pole(n, pool_);
  }

  const ExprPool& pool_;
  absl::flat_hash_map<ExprId, bool> constant_;
  absl::flat_hash_map<ExprId, std::optional<BigRat>> exact_;
  bool undecided_ = false;  // the node being read was found undefined only for want of a separation
};

}  // namespace

UndefinedPart sum_undefined_part(const ExprPool& pool, ExprId e) { return SdefWalk(pool).run(e); }

IdList sum_gamma_pole_arguments(const ExprPool& pool, ExprId node) {
  if (pool.kind(node) != NodeKind::Func) return {};
  const std::string_view name = pool.func_name(node);
  const auto args = pool.args(node);
  const ExprId one = pool.intern_integer(std::int64_t{1});
  if (args.size() == 1 && (name == "gamma" || name == "digamma" || name == "trigamma")) return {args[0]};
  if (args.size() == 1 && name == "factorial") return {add(pool, {args[0], one})};
  if (args.size() == 2 && name == "binomial") return {add(pool, {args[0], one})};
  if (args.size() == 2 && name == "pochhammer") return {add(pool, {args[0], args[1]})};
  return {};
}

}  // namespace talvoro
