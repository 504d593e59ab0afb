// The tests of constants and coefficients that an expansion asks: the enclosure of a constant,
// whether it is 0, the singular forms (a function at its pole, a division by 0), the undefined
// constants of an expression (as written, through its arguments, near a point), and the
// indeterminate coefficients of a series.
#include "series/series.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <utility>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "assume/real_range.hpp"
#include "assume/structural.hpp"
#include "ball/ball.hpp"
#include "ball/cball.hpp"
#include "ball/eval.hpp"
#include "budget/cancel.hpp"
#include "budget/poll.hpp"
#include "diff/diff.hpp"
#include "flint/flint_poly.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/error.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "kernel/singular_points.hpp"
#include "kernel/walk.hpp"
#include "numeric/complex_eval.hpp"
#include "numeric/eval_f64.hpp"
#include "poly/cancel.hpp"
#include "poly/cancel_expr.hpp"
#include "poly/multipoly.hpp"
#include "poly/unipoly.hpp"
#include "primitive/primitive.hpp"
#include "series/limit_hooks.hpp"
#include "series/constant_zero.hpp"
#include "series/exact_values.hpp"
#include "series/side_of_cut.hpp"
#include "series/tps.hpp"
#include "series/series_shared.hpp"
#include "series/tps_param.hpp"
#include "series/zero_identity.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

namespace {

// ---------------------------------------------------------------- coefficient tests

// The enclosure of the value of e at prec bits; `stopped` when a budget stop or a cancellation
// cut it short. The tests below are questions, not work of their own: the thread's parked error
// is left as it was, and a stop met here (the budget spent, the cancellation requested) is met
// again at the expansion's next checkpoint, which reports it.
struct Enclosed {
  std::optional<Ball> ball;
  bool stopped = false;
  // The ball is the real part of a complex one whose imaginary part holds 0 without being
  // exactly 0: an exact real part says nothing then of the number being on the real line.
  bool off_line_possible = false;
};

Enclosed enclose(const ExprPool& pool, ExprId e, std::uint32_t prec) {
  install_primitive_hooks();
  std::optional<BudgetError> earlier = take_pending_budget_error();
  Enclosed out{eval_ball(ball_env_new(prec), e, pool), false};
  out.stopped = pending_budget_error_slot().has_value();
  pending_budget_error_slot() = std::move(earlier);
  return out;
}

}  // namespace

// Whether a constant is exactly 0 by its enclosure: a ball of radius 0 at 0, which only an exact
// computation gives (erf(0), atanh(0), Si(0): functions at a zero of their own that the
// simplifier leaves standing). sin(pi) is not such a constant: pi's enclosure has a radius.
bool encloses_exactly_zero(const ExprPool& pool, ExprId e) {
  if (pool.kind(e) != NodeKind::Func && pool.kind(e) != NodeKind::Mul && pool.kind(e) != NodeKind::Add &&
      pool.kind(e) != NodeKind::Pow)
    return false;
  const Enclosed b = enclose(pool, e, 64);
  return !b.stopped && b.ball && ball_is_exact(*b.ball) && mpfr_zero_p(b.ball->mid.get());
}

namespace {

// The sign of an exponent, where it is known: that of a number, or of the enclosure of a
// constant exponent when it lies on one side of 0 (-pi); 0 when unknown. A stop answers -1,
// which makes a power of a value that may be 0 singular.
int exponent_sign(const ExprPool& pool, ExprId x) {
  switch (pool.kind(x)) {
    case NodeKind::Integer: return pool.integer(x).sign();
    case NodeKind::Rational: return pool.rational(x).sign();
    case NodeKind::Float:
      return pool.float_value(x).is_nan() ? 0 : mpfr_sgn(pool.float_value(x).get());
    default: break;
  }
  const Enclosed b = enclose(pool, x, 64);
  if (b.stopped) return -1;
  if (!b.ball || b.ball->is_nonfinite()) return 0;
  if (mpfr_sgn(ball_upper(*b.ball).get()) < 0) return -1;
  if (mpfr_sgn(ball_lower(*b.ball).get()) > 0) return 1;
  return 0;
}

}  // namespace

// A number: no symbol but pi and the imaginary unit occurs in it.
bool series_constant_without_parameters(const ExprPool& pool, ExprId e) {
  IdList symbols;
  collect_free_symbols(pool, e, symbols);
  return symbols.empty();
}


// A value that may be 0: the integer 0, a constant that decide_constant_zero proves 0 or cannot
// separate from 0 at any precision up to its bound, or stops on (with no enclosure at all: one
// whose float value is exactly 0, or whose float values at generic points of its parameters are
// 0, sin 2a − 2 sin a cos a, 0 in disguise), and a product with such a factor or a positive
// power of such a base, whatever else it holds (a·sin(pi)).
bool is_zero_value(const ExprPool& pool, ExprId e) {
  if (is_integer_zero(pool, e)) return true;
  if (series_constant_without_parameters(pool, e)) {
    const ConstantZeroVerdict z = decide_constant_zero(pool, e);
    if (z.stopped) return true;
    switch (z.kind) {
      case ConstantZero::Zero:
      case ConstantZero::Undecided: return true;
      case ConstantZero::NonZero: return false;
      case ConstantZero::Unknown: break;
    }
  }
  if (const auto g = generic_point_values(pool, e); g && vanishes_at_generic_points(*g)) return true;
  auto v = eval_f64_opt(e, {}, pool);
  if (v && v->has_value() && !std::isnan(**v)) return **v == 0.0;
  // A complex constant (sinh(iπ/2) − i, 2 + √−2²) may be 0 when both its parts may be.
  if (occurs_in(pool, e, imaginary_unit(pool)) || (v && v->has_value())) {
    const auto parts = constant_real_imaginary(pool, e);
    if (parts && parts->first != e && !occurs_in(pool, parts->first, imaginary_unit(pool)) &&
        !occurs_in(pool, parts->second, imaginary_unit(pool)))
      return is_zero_value(pool, parts->first) && is_zero_value(pool, parts->second);
    // A number that does not split has no enclosure to exclude 0: it may be 0 unless its
    // complex value is clearly not (tan(x² + 2)/(x − i√2) at i√2 is no 0·(1/0) to fold to 0).
    if (series_constant_without_parameters(pool, e)) {
      const auto z = eval_complex(e, pool, ComplexBindings{});
      if (!z || std::hypot(z->re, z->im) <= 1e-12) return true;
    }
  }
  if (pool.kind(e) == NodeKind::Mul) {
    const auto args = pool.args(e);
    for (std::size_t i = 0; i < args.size(); ++i)
      if ((i == 0 || args[i] != args[i - 1]) && is_zero_value(pool, args[i])) return true;
    return false;
  }
  if (pool.kind(e) == NodeKind::Pow)
    return exponent_sign(pool, pool.pow_exp(e)) > 0 && is_zero_value(pool, pool.pow_base(e));
  return false;
}

namespace {

// The walk of has_singular_form. A node is constant when no symbol but pi occurs in it; only
// constants are enclosed.
class SingularWalk {
 public:
  explicit SingularWalk(const ExprPool& pool) : pool_(pool) {}

  bool singular(ExprId e) {
    if (auto it = singular_.find(e); it != singular_.end()) return it->second;
    bool out = false;
    switch (pool_.kind(e)) {
      case NodeKind::Symbol:
        // The point at infinity is not a number a coefficient or a value may hold.
        out = pool_.symbol_name(e) == "∞";
        break;
      case NodeKind::Add:
      case NodeKind::Mul: {
        const auto args = pool_.args(e);
        for (std::size_t i = 0; i < args.size(); ++i) {
          if (i > 0 && args[i] == args[i - 1]) continue;  // equal operands answer alike
          if (singular(args[i])) { out = true; break; }
        }
        break;
      }
      case NodeKind::Func: {
        const auto args = pool_.args(e);
        if (pool_.func_name(e) == "log" && args.size() == 1 && is_zero_value(pool_, args[0])) {
          out = true;
          break;
        }
        for (ExprId c : args)
          if (singular(c)) { out = true; break; }
        // A function at its pole: tan(pi/2) reads as a large finite float.
        if (!out && constant(e)) {
          const auto pole = constant_application_is_pole(pool_, e);
          out = pole && *pole;
        }
        break;
      }
      case NodeKind::Pow: {
        const ExprId b = pool_.pow_base(e), x = pool_.pow_exp(e);
        out = singular(b) || singular(x) || (constant(x) && exponent_sign(pool_, x) < 0 && is_zero_value(pool_, b));
        break;
      }
      default:
        break;
    }
    singular_.emplace(e, out);
    return out;
  }

 private:
  bool constant(ExprId e) {
    if (auto it = constant_.find(e); it != constant_.end()) return it->second;
    bool out = true;
    switch (pool_.kind(e)) {
      case NodeKind::Integer:
      case NodeKind::Rational:
      case NodeKind::Float:
        break;
      case NodeKind::Symbol:
        // (the imaginary unit too: tanh(iπ/2) is a pole)
        out = pool_.symbol_name(e) == "pi" || is_imaginary_unit(pool_, e);
        break;
      case NodeKind::Add:
      case NodeKind::Mul:
      case NodeKind::Pow:
      case NodeKind::Func:
        for (ExprId c : pool_.args(e))
          if (!constant(c)) { out = false; break; }
        break;
      default:
        out = false;
        break;
    }
    constant_.emplace(e, out);
    return out;
  }

  const ExprPool& pool_;
  absl::flat_hash_map<ExprId, bool> singular_;
  absl::flat_hash_map<ExprId, bool> constant_;
};

bool nonfinite_rec(const ExprPool& pool, ExprId e, absl::flat_hash_map<ExprId, bool>& memo) {
  if (auto it = memo.find(e); it != memo.end()) return it->second;
  bool out = false;
  auto v = eval_f64_opt(e, {}, pool);
  if (v && v->has_value() && !std::isfinite(**v) && series_constant_without_parameters(pool, e) &&
      constant_has_finite_enclosure(pool, e)) {
    // A number whose float value is not finite may have a finite one all the same: one that is
    // not real (√−1 + 1/5) has no real float value, one beyond a double's range or next to a pole
    // (Γ(−9 + 10⁻³⁰), 1/(log e − 1 + 10⁻⁵⁰)) none that a double holds. A finite enclosure at some
    // precision shows it is a number.
    out = false;
  } else if (v && v->has_value()) {
    out = !std::isfinite(**v);
  } else {
    switch (pool.kind(e)) {
      case NodeKind::Add:
      case NodeKind::Mul:
      case NodeKind::Func:
      case NodeKind::Pow:
        for (ExprId c : pool.args(e))
          if (nonfinite_rec(pool, c, memo)) { out = true; break; }
        break;
      default:
        break;
    }
  }
  memo.emplace(e, out);
  return out;
}

}  // namespace

bool indeterminate(const ExprPool& pool, ExprId e) {
  // Exact numbers, what the exact route produces, are never indeterminate.
  if (pool.kind(e) == NodeKind::Integer || pool.kind(e) == NodeKind::Rational) return false;
  absl::flat_hash_set<ExprId>* known = known_determinate(pool);
  if (known != nullptr && known->contains(e)) return false;
  const bool bad = has_singular_form(pool, e) || has_nonfinite_value(pool, e);
  if (!bad && known != nullptr && keepable()) known->insert(e);
  return bad;
}


bool is_integer_zero(const ExprPool& pool, ExprId e) {
  return pool.kind(e) == NodeKind::Integer && pool.integer(e).is_zero();
}

bool has_singular_form(const ExprPool& pool, ExprId e) { return SingularWalk(pool).singular(e); }

namespace {

// Whether the work was stopped (cancellation, the wall clock, the step limit): a verdict of a
// walk that met the stop may come from an enclosure cut short, which reads as "no number
// separates it from 0" or as a pole. Such a verdict is no reason to refuse; the stop is.
bool undefined_walk_stopped() { return is_cancelled() || !budget_tick(); }

}  // namespace

std::optional<ExprId> first_undefined_constant(const ExprPool& pool, ExprId e, std::optional<ExprId> x) {
  IdList order = postorder_list(pool, e);
  SingularWalk walk(pool);
  for (const ExprId n : order) {
    if (is_cancelled() || !budget_tick()) return std::nullopt;
    const NodeKind k = pool.kind(n);
    if ((k != NodeKind::Func && k != NodeKind::Pow) || (x && occurs_in(pool, n, *x))) continue;
    if (series_constant_without_parameters(pool, n) && walk.singular(n))
      return undefined_walk_stopped() ? std::nullopt : std::optional<ExprId>(n);
  }
  return std::nullopt;
}

namespace {

// The factors of a divisor: the factors of products and the bases of positive powers.
void series_divisor_factors(const ExprPool& pool, ExprId b, IdList& out) {
  if (pool.kind(b) == NodeKind::Mul) {
    for (ExprId c : pool.args(b)) series_divisor_factors(pool, c, out);
    return;
  }
  if (pool.kind(b) == NodeKind::Pow && exponent_sign(pool, pool.pow_exp(b)) > 0 &&
      (pool.kind(pool.pow_exp(b)) == NodeKind::Integer || pool.kind(pool.pow_exp(b)) == NodeKind::Rational)) {
    series_divisor_factors(pool, pool.pow_base(b), out);
    return;
  }
  out.push_back(b);
}

std::optional<UndefinedConstant> undefined_through_arguments(const ExprPool& pool, ExprId e);

}  // namespace

namespace {

std::optional<UndefinedConstant> undefined_constant_as_written_walk(const ExprPool& pool, ExprId e,
                                                                    std::optional<ExprId> x);

}  // namespace

std::optional<UndefinedConstant> undefined_constant_as_written(const ExprPool& pool, ExprId e,
                                                               std::optional<ExprId> x) {
  std::optional<UndefinedConstant> bad = undefined_constant_as_written_walk(pool, e, x);
  if (bad && undefined_walk_stopped()) return std::nullopt;
  return bad;
}

namespace {

std::optional<UndefinedConstant> undefined_constant_as_written_walk(const ExprPool& pool, ExprId e,
                                                                    std::optional<ExprId> x) {
  if (auto bad = first_undefined_constant(pool, e, x)) return UndefinedConstant{*bad, false};
  if (auto bad = undefined_through_arguments(pool, e)) return bad;
  if (!x) return std::nullopt;
  // Constant factors of divisors that depend on x.
  IdList order = postorder_list(pool, e);
  IdSet tested;
  for (const ExprId n : order) {
    if (is_cancelled() || !budget_tick()) return std::nullopt;
    if (pool.kind(n) != NodeKind::Pow || !occurs_in(pool, n, *x)) continue;
    const ExprId q = pool.pow_exp(n);
    if (pool.kind(q) != NodeKind::Integer && pool.kind(q) != NodeKind::Rational) continue;
    if (exponent_sign(pool, q) >= 0) continue;
    IdList factors;
    series_divisor_factors(pool, pool.pow_base(n), factors);
    for (ExprId f : factors) {
      if (occurs_in(pool, f, *x) || pool.kind(f) == NodeKind::Integer || pool.kind(f) == NodeKind::Rational ||
          !series_constant_without_parameters(pool, f) || !tested.insert(f).second)
        continue;
      if (is_zero_value(pool, f)) return UndefinedConstant{f, true};
    }
  }
  return std::nullopt;
}

}  // namespace

std::string undefined_constant_text(const ExprPool& pool, const UndefinedConstant& u) {
  if (u.divisor) {
    const ConstantZeroVerdict zero = decide_constant_zero(pool, u.part);
    if (zero.kind == ConstantZero::Zero || complex_constants_equal(pool, u.part, expr_from_i64(pool, 0)) == true)
      return fmt::format("{}, a factor of a divisor that is 0, so that the expression divides by 0 wherever it is read",
                         fmt_expr(pool, u.part));
    return fmt::format(
        "{}, a factor of a divisor that could not be decided to be 0 or not: no enclosure up to {} bits, in real or "
        "complex balls, separates it from 0, and no exact identity proves it 0, so the expression may divide by 0 "
        "wherever it is read",
        fmt_expr(pool, u.part), zero.bits);
  }
  const bool function = pool.kind(u.part) == NodeKind::Func && pool.func_name(u.part) != "log";
  // A part with free symbols is a function whose singular set holds it whatever they are.
  if (!series_constant_without_parameters(pool, u.part))
    return fmt::format("{}, which is not defined (a function on its singular set, whatever the values of the "
                       "arguments that vary)",
                       fmt_expr(pool, u.part));
  return fmt::format("{}, which is not defined ({})", fmt_expr(pool, u.part),
                     function ? "a function at one of its singular points"
                              : "a division by, or the logarithm of, a number that is 0");
}

namespace {

// The enclosure of a constant argument where it may be real: its real ball, or for a constant
// that only complex balls evaluate (i + i·(i − 1), which is −1 though no sum of real balls
// shows it) the real part of its complex ball when the imaginary part may be 0. Nothing when
// neither exists or the argument is certainly off the real line.
Enclosed real_line_enclosure(const ExprPool& pool, ExprId arg, std::uint32_t prec) {
  Enclosed b = enclose(pool, arg, prec);
  if (b.stopped || b.ball) return b;
  const std::optional<CBall> z = constant_complex_value(pool, arg, prec);
  if (z && !z->re.is_nonfinite() && !z->im.is_nonfinite() && ball_contains_f64(z->im, 0.0)) {
    b.ball = z->re;
    b.off_line_possible = !ball_is_exact(z->im);
  }
  return b;
}

// Whether a constant quantity is enclosed at 0 up to the bound of constant_precisions, where it
// may be real (see real_line_enclosure). A quantity whose real enclosure says nothing is taken as
// no zero; a stop answers yes.
bool encloses_zero_on_the_real_line(const ExprPool& pool, ExprId d) {
  for (std::uint32_t prec : constant_precisions(pool, d)) {
    const Enclosed b = real_line_enclosure(pool, d, prec);
    if (b.stopped) return true;
    if (!b.ball || b.ball->is_nonfinite() || !ball_contains_f64(*b.ball, 0.0)) return false;
    if (ball_is_exact(*b.ball) && !b.off_line_possible) return true;
  }
  return true;
}

// Whether the real enclosure of a constant argument may hold one of a function's singular
// points, as the table of them gives them (kernel/singular_points.hpp): a non-positive integer
// for gamma, digamma and trigamma (their poles), 0 for log, Ei, Ci and Chi, 1 for li and
// EllipticK, ±1 for atanh (logarithmic singularities), and ±i for atan (where i·u is ∓1). A
// listed point counts while every enclosure up to the bound of constant_precisions holds it:
// 2^−100 + sin π is no 0, nor is −9 + 10^−30.
// The periodic families (tan at π/2 + kπ, tanh at iπ/2 + ikπ) are singular where the cosine or
// sine they divide by is enclosed at 0 in the same way, in complex balls where the argument is
// not real: tan(π/2 + e^(2iπ) − 1) and tan(π/2·(i² + 2)) are tan(π/2). At such a point the ball
// evaluation has no value at all, which says nothing by itself (heaviside(0) has none either);
// the point does. A stop answers yes.
bool argument_at_singular_point(const ExprPool& pool, std::string_view name, ExprId arg) {
  const SingularPoints s = function_singular_points(name);
  if (s.set == SingularSet::None) return false;
  if (s.set != SingularSet::Points && s.set != SingularSet::NonPositiveIntegers) {
    const IdList divisors = singular_point_divisors(pool, name, arg);
    return std::any_of(divisors.begin(), divisors.end(),
                       [&](ExprId d) { return encloses_zero_on_the_real_line(pool, d); });
  }
  // Whether the enclosure of w holds a singular point (the point at, or a non-positive integer).
  const auto holds = [&](const Ball& b, std::optional<double> at) {
    if (at) return ball_contains_f64(b, *at);
    BigFloat hi = ball_upper(b);
    mpfr_floor(hi.get(), hi.get());
    if (mpfr_sgn(hi.get()) > 0) mpfr_set_ui(hi.get(), 0, MPFR_RNDN);
    const BigFloat lo = ball_lower(b);
    return mpfr_lessequal_p(lo.get(), hi.get()) != 0;
  };
  const auto at_point = [&](ExprId w, std::optional<double> at) {
    for (std::uint32_t prec : constant_precisions(pool, w)) {
      const Enclosed b = real_line_enclosure(pool, w, prec);
      if (b.stopped) return true;
      if (!b.ball || b.ball->is_nonfinite() || !holds(*b.ball, at)) return false;
      if (ball_is_exact(*b.ball) && !b.off_line_possible) return true;
    }
    return true;
  };
  if (s.set == SingularSet::NonPositiveIntegers) return at_point(arg, std::nullopt);
  for (const SingularPoint p : s.points) {
    const bool imaginary = p.im != 0;
    const ExprId w = imaginary ? simplify(mul(pool, {imaginary_unit(pool), arg}), pool).value : arg;
    if (at_point(w, imaginary ? -p.im : p.re)) return true;
  }
  return false;
}

// Whether the constant arguments of a function of several arguments sit in its singular set: every
// quantity of one of its components (kernel/singular_points.hpp) is enclosed at 0 up to the bound of
// constant_precisions
// (cos(π/2) and m − 1 at m = 1 for EllipticF(π/2 | 1); 1 − 2·sin²(π/4) for EllipticPi(2; π/4 | m)).
// A quantity whose real enclosure says nothing is taken as no zero; a stop answers yes.
bool arguments_in_singular_component(const ExprPool& pool, ExprId e) {
  const auto args = pool.args(e);
  for (const IdList& component : singular_components(pool, pool.func_name(e), args))
    if (!component.empty() && std::all_of(component.begin(), component.end(),
                                          [&](ExprId d) { return encloses_zero_on_the_real_line(pool, d); }))
      return true;
  return false;
}

// The number u is however it is written: u itself when no symbol but π and the imaginary unit
// occurs in it, else its simplified form when that is such a number (π/2 + 0·x is π/2, x − x and
// 0·x are 0, wherever they are defined), or its form in lowest terms as a rational function of x,
// the parameters and the functions in it ((x + 1)² − x² − 2x is 1), or a number that only an
// identity shows (sin²x + cos²x − 10 is −9, π/2 + log(eˣ) − x is π/2 for a real x): the rational
// u is at two generic points, or the value u takes where its symbols are 0 (or 1, or 2), when u
// minus it is proved 0 by the coefficient zero test (its trigonometric and log/exp rules, the
// angle parametrisation). Nothing otherwise. The values of u at two generic points screen the
// work out where they differ; they never decide it alone.
class ConstantForms {
  // The largest expansion, in bytes, that a form in lowest terms may take on the way.
  static constexpr double kLowestTermsBytes = 1 << 20;

 public:
  explicit ConstantForms(const ExprPool& pool) : pool_(pool) {}

  std::optional<ExprId> of(ExprId u) {
    if (series_constant_without_parameters(pool_, u)) return u;
    if (pool_.kind(u) == NodeKind::Symbol) return std::nullopt;
    if (auto it = memo_.find(u); it != memo_.end()) return it->second;
    std::optional<ExprId> out;
    const auto g = generic_point_values(pool_, u);
    if (!g || std::fabs((*g)[0] - (*g)[1]) <= 1e-9 * (std::fabs((*g)[0]) + std::fabs((*g)[1]) + 1)) {
      const ExprId s = series_simplified(pool_, u);
      if (series_constant_without_parameters(pool_, s)) {
        out = s;
      } else if (expansion_size_estimate(pool_, s) <= kLowestTermsBytes) {
        if (const auto c = cancel(pool_, s, IdList{}); c && series_constant_without_parameters(pool_, *c)) out = *c;
      }
      if (!out && g) out = number_by_identity(s, (*g)[0]);
      // Principal powers of one base combined, identities wherever the parts are defined: also
      // where the floats at the generic points have no real value ((√(1 − x))² + x is 1).
      if (!out) out = number_by_principal_powers(pool_, s);
    }
    memo_.emplace(u, out);
    return out;
  }

 private:
  // The number s is by an identity the simplifier does not apply, s having the value `value` at
  // the generic points: s itself when it is a number; the rational it is; for a sum (a product)
  // its terms (factors) that are numbers plus (times) the number the others are; else the value
  // s takes where its symbols are 0 (or 1, or 2), when s minus that value is proved 0. Each
  // step is an identity, so the number found is s wherever s is defined.
  std::optional<ExprId> number_by_identity(ExprId s, double value, int depth = 0) {
    if (series_constant_without_parameters(pool_, s)) return s;
    if (is_cancelled() || !budget_tick()) return std::nullopt;
    if (std::optional<BigRat> q = disguised_rational(pool_, s)) return rational_to_expr(pool_, std::move(*q));
    const NodeKind k = pool_.kind(s);
    if ((k == NodeKind::Add || k == NodeKind::Mul) && depth < 4) {
      IdList numbers, rest;
      for (ExprId c : pool_.args(s)) (series_constant_without_parameters(pool_, c) ? numbers : rest).push_back(c);
      if (!numbers.empty() && !rest.empty()) {
        const ExprId w = k == NodeKind::Add ? add(pool_, std::move(rest)) : mul(pool_, std::move(rest));
        const auto wv = generic_point_values(pool_, w);
        if (!wv) return std::nullopt;
        const std::optional<ExprId> n = number_by_identity(w, (*wv)[0], depth + 1);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
        return series_simplified(pool_, k == NodeKind::Add ? add(pool_, std::move(numbers)) : mul(pool_, std::move(numbers)));
      }
    }
    IdList symbols;
    collect_free_symbols(pool_, s, symbols);
    for (const std::int64_t at : {0, 1, 2}) {
      if (is_cancelled() || !budget_tick()) return std::nullopt;
      SubsMap m;
      for (ExprId sym : symbols) m.insert_or_assign(sym, expr_from_i64(pool_, at));
      const auto r = subs(pool_, s, m);
      if (!r) return std::nullopt;
      const ExprId c = series_simplified(pool_, *r);
      // (a point where s is not defined, or where its form leaves a number the floats miss)
      if (!series_constant_without_parameters(pool_, c)) continue;
      const auto cv = generic_point_values(pool_, c);
      if (!cv || std::fabs((*cv)[0] - value) > 1e-9 * (1 + std::fabs(value))) continue;
      if (coefficient_zero_test(pool_, add(pool_, {s, mul(pool_, {expr_from_i64(pool_, -1), c})})) == ZeroTest::Zero)
        return c;
      return std::nullopt;
    }
    return std::nullopt;
  }

  const ExprPool& pool_;
  absl::flat_hash_map<ExprId, std::optional<ExprId>> memo_;
};

// Whether the quantity R + |R| of a region of a singular set (positive_part_room) is 0 for
// every value of the parameters: R ≤ 0 is proved for all of them (π/2 − |r² + 2|), by its sign
// or by its range. The arguments then lie in the region whatever the parameters are.
bool region_holds_every_value(const ExprPool& pool, ExprId d) {
  const std::optional<ExprId> room = positive_part_room(pool, d);
  if (!room) return false;
  IdList symbols;
  collect_free_symbols(pool, *room, symbols);
  if (symbols.empty()) return false;  // a number: the enclosures decide it
  if (const std::optional<int> s = proved_constant_sign(pool, *room); s && *s <= 0) return true;
  return range_truth(pool, Fact{FactKind::Positive, Domain::Real, *room}) == RangeTruth::False;
}

// A part in which x or a parameter occurs, yet which is defined for none of their values:
//  - a function with a singular point, or a power, whose arguments are all numbers however
//    written, at a singular point: Γ(−9 + 0·x) is Γ(−9), ψ(x − x) is ψ(0), (0·x)⁻¹ divides by 0;
//    a factor 0 beside it (0·Γ(−9 + 0·x)) multiplies no number;
//  - a function of several arguments with a component of its singular set whose quantities are
//    all 0 whatever the other arguments are: Π(2; π/4 | m) for every m (1 − 2·sin²(π/4) = 0, a
//    pole of the integrand at the end of the path), Π(n; π/2 | 1) for every n (cos(π/2) = 0 and
//    1 − 1 = 0).
// The first is given as the number it is (Γ(−9)), the second as written.
std::optional<UndefinedConstant> undefined_through_arguments(const ExprPool& pool, ExprId e) {
  IdList order = postorder_list(pool, e);
  SingularWalk walk(pool);
  ConstantForms constants(pool);
  for (const ExprId n : order) {
    if (is_cancelled() || !budget_tick()) return std::nullopt;
    const NodeKind k = pool.kind(n);
    if ((k != NodeKind::Func && k != NodeKind::Pow) || series_constant_without_parameters(pool, n)) continue;
    const auto args = pool.args(n);
    // Only a pole or a singular point of the table counts for a function: a step function at its
    // jump (floor(0·x + 2)) has no narrow enclosure, but a value.
    if (k == NodeKind::Func && singular_components(pool, pool.func_name(n), args).empty()) continue;
    IdList numbers;
    for (const ExprId u : args) {
      const std::optional<ExprId> c = constants.of(u);
      if (!c) break;
      numbers.push_back(*c);
    }
    if (numbers.size() == args.size()) {
      const ExprId at = k == NodeKind::Pow ? pow(pool, numbers[0], numbers[1]) : pool.intern(NodeKind::Func, numbers, pool.head(n));
      if (walk.singular(at)) return UndefinedConstant{at, false};
      continue;
    }
    if (k != NodeKind::Func || args.size() < 2) continue;
    for (const IdList& component : singular_components(pool, pool.func_name(n), args)) {
      const bool everywhere = !component.empty() && std::all_of(component.begin(), component.end(), [&](ExprId d) {
        const std::optional<ExprId> c = constants.of(d);
        return (c && encloses_zero_on_the_real_line(pool, *c)) || region_holds_every_value(pool, d);
      });
      if (everywhere) return UndefinedConstant{n, false};
    }
  }
  return std::nullopt;
}

// The nodes of a post-order list (children first, as postorder_nodes gives it) in which x occurs.
absl::flat_hash_set<ExprId> nodes_holding(const ExprPool& pool, const IdList& order, ExprId x) {
  absl::flat_hash_set<ExprId> out;
  for (const ExprId n : order) {
    const NodeKind k = pool.kind(n);
    bool holds = n == x;
    if (!holds && (k == NodeKind::Add || k == NodeKind::Mul || k == NodeKind::Pow || k == NodeKind::Func)) {
      for (const ExprId c : pool.args(n))
        if (out.contains(c)) {
          holds = true;
          break;
        }
    } else if (!holds && k != NodeKind::Symbol && k != NodeKind::Integer && k != NodeKind::Rational &&
               k != NodeKind::Float) {
      holds = occurs_in(pool, n, x);
    }
    if (holds) out.insert(n);
  }
  return out;
}

// Whether the algebraic function e is 0 by the relations its roots satisfy. The principal roots
// of a base w that holds no root itself (√w, w^(p/q)) are written as powers of one new symbol y
// standing for w^(1/Q), Q the least common multiple of their indices (w^(p/q) = y^(pQ/q), an
// identity of the principal powers since pQ/q is an integer); a real cube root ∛w, which is no
// principal root where w < 0, gets a symbol y of its own. The numerator of e in lowest terms, a
// polynomial in the y's, is then reduced by y^Q = w (and y³ = w), which hold for every w. A
// numerator that reduces to 0 proves e = 0 wherever it is defined:
// √(1/x)/(2√x) − √x/(2x²·√(1/x)) is (x²·y₁² − y₂²)/(2x²·y₁·y₂) with y₁² = 1/x and y₂² = x. Not
// complete (roots of bases that are multiples of each other are taken as unrelated). A stop, a
// nested root or a size past the bound answers false.
bool zero_by_root_relations(const ExprPool& pool, ExprId e) {
  constexpr double kBytes = 1 << 20;
  IdList order = postorder_list(pool, e);
  // A root node: the key of its symbol (the base of a principal root, the node of a real cube
  // root), its base, its index and the numerator of its exponent.
  struct Root {
    ExprId key, base;
    std::int64_t index, numerator;
  };
  const auto root_of = [&](ExprId n) -> std::optional<Root> {
    if (pool.kind(n) == NodeKind::Func && pool.arity(n) == 1) {
      if (pool.func_name(n) == "sqrt") return Root{pool.args(n)[0], pool.args(n)[0], 2, 1};
      if (pool.func_name(n) == "cbrt") return Root{n, pool.args(n)[0], 3, 1};
    }
    if (pool.kind(n) == NodeKind::Pow && pool.kind(pool.pow_exp(n)) == NodeKind::Rational) {
      const BigRat& q = pool.rational(pool.pow_exp(n));
      const BigInt d = q.denominator(), p = q.numerator();
      if (d.fits_i64() && d.to_i64() <= 64 && p.fits_i64() && std::abs(p.to_i64()) <= (std::int64_t{1} << 20))
        return Root{pool.pow_base(n), pool.pow_base(n), d.to_i64(), p.to_i64()};
    }
    return std::nullopt;
  };
  absl::flat_hash_map<ExprId, std::pair<ExprId, std::int64_t>> index;  // key → (w, Q)
  absl::flat_hash_set<ExprId> with_root;                               // nodes holding a root
  for (const ExprId n : order) {
    if (is_cancelled() || !budget_tick()) return false;
    bool holds = false;
    if (pool.kind(n) == NodeKind::Add || pool.kind(n) == NodeKind::Mul || pool.kind(n) == NodeKind::Pow ||
        pool.kind(n) == NodeKind::Func)
      for (const ExprId c : pool.args(n)) holds = holds || with_root.contains(c);
    if (const std::optional<Root> r = root_of(n)) {
      if (with_root.contains(r->base)) return false;  // a nested root
      auto [it, fresh] = index.try_emplace(r->key, std::pair{r->base, r->index});
      if (!fresh) it->second.second = std::lcm(it->second.second, r->index);
      if (it->second.second > 64) return false;
      holds = true;
    }
    if (holds) with_root.insert(n);
  }
  if (index.empty()) return false;
  absl::flat_hash_map<ExprId, ExprId> symbol_of;                          // key → y
  absl::flat_hash_map<ExprId, std::pair<ExprId, std::int64_t>> base_of;  // y → (w, Q)
  for (const auto& [key, wq] : index) {
    const ExprId y = pool.intern_symbol(fmt::format("__root{}", symbol_of.size()), Domain::Complex, true);
    symbol_of.emplace(key, y);
    base_of.emplace(y, wq);
  }
  const ExprId written = map_nodes_bottom_up(
      e, pool, [&](ExprId) { return true; },
      [&](ExprId n) {
        const std::optional<Root> r = root_of(n);
        if (!r) return n;
        const auto it = symbol_of.find(r->key);
        if (it == symbol_of.end()) return n;
        const std::int64_t k = index.at(r->key).second / r->index * r->numerator;
        return pow(pool, it->second, expr_from_i64(pool, k));
      });
  if (expansion_size_estimate(pool, written) > kBytes) return false;
  const auto nd = cancel_num_den(pool, written, IdList{});
  if (!nd) return false;
  if (is_integer_zero(pool, nd->first)) return true;
  // y^k = w^(k div Q)·y^(k mod Q) in every monomial of the numerator.
  const ExprId reduced = map_nodes_bottom_up(
      nd->first, pool, [&](ExprId) { return true; },
      [&](ExprId n) {
        if (pool.kind(n) != NodeKind::Pow || pool.kind(pool.pow_exp(n)) != NodeKind::Integer) return n;
        const auto it = base_of.find(pool.pow_base(n));
        if (it == base_of.end()) return n;
        const auto k = pool.integer(pool.pow_exp(n));
        const std::int64_t big_q = it->second.second;
        if (!k.fits_i64() || k.to_i64() < big_q) return n;
        return mul(pool, {pow(pool, it->second.first, expr_from_i64(pool, k.to_i64() / big_q)),
                          pow(pool, it->first, expr_from_i64(pool, k.to_i64() % big_q))});
      });
  if (reduced == nd->first || expansion_size_estimate(pool, reduced) > kBytes) return false;
  const auto c = cancel(pool, reduced, IdList{});
  return c && is_integer_zero(pool, *c);
}

// The number u is on a neighbourhood of the finite real point c, where it is no number
// everywhere: atan x + atan(1/x) − π/2 is 0 for every x > 0 and −π for every x < 0, atan(tan x)
// − x is 0 on (−π/2, π/2), log x + log(1/x) is 0 for x > 0 and 2πi for x < 0. The proof has
// three parts, each exact:
//  - every part of u is analytic at x = c: each power's base and each function's argument takes
//    at c a value whose enclosure keeps it off the function's singular points (the table of
//    them) and off its branch cuts, ends included; the functions are the analytic ones of the
//    registry (entire, meromorphic, or analytic off their cuts), and u holds no other symbol;
//  - the derivative of u in x is 0 as a function: the simplifier makes it the literal 0, or it is
//    0 in lowest terms as a rational function of x and the functions in it (1/(1 + x²) −
//    x⁻²/(1 + x⁻²)), or the coefficient zero test proves it 0;
//  - the value of u at c, u with x = c simplified, is that number.
// An analytic function whose derivative vanishes is constant on every interval around c where
// it stays analytic, and it stays analytic on some interval around c since the values of its
// parts move continuously away from the singular points and cuts they avoid at c. The values
// of u at c and at a few points next to it screen the work out where they differ; they never
// decide it alone.
class ConstantsNearPoint {
 public:
  ConstantsNearPoint(const ExprPool& pool, ExprId x, ExprId c, double at) : pool_(pool), x_(x), c_(c), at_(at) {}

  std::optional<ExprId> near(ExprId u) {
    if (auto it = memo_.find(u); it != memo_.end()) return it->second;
    std::optional<ExprId> out;
    IdList symbols;
    collect_free_symbols(pool_, u, symbols);
    if (symbols.size() == 1 && symbols[0] == x_ && beyond_rational(u) && same_values_next_to_point(u) &&
        analytic_at_point(u)) {
      if (const std::optional<ExprId> at_c = at_point(u)) {
        // (in the form the exact checks read numbers in: 2·atan 1 − π/2 is 0, and a rational in
        // disguise as that rational: log 2 + log(1/2) − 9 is −9)
        ExprId value = without_vanishing_logarithms(series_simplified(pool_, constants_as_numbers(pool_, *at_c)));
        if (pool_.kind(value) != NodeKind::Integer && pool_.kind(value) != NodeKind::Rational)
          if (std::optional<BigRat> q = disguised_rational(pool_, value)) value = rational_to_expr(pool_, std::move(*q));
        if (series_constant_without_parameters(pool_, value) && derivative_vanishes(u)) out = value;
      }
    }
    memo_.emplace(u, out);
    return out;
  }

 private:
  // v without the terms c·log r (r a positive rational) that add up to 0 (log 2 + log(1/2) + π/2
  // is π/2): the value at c of log x + log(1/x) + π/2.
  ExprId without_vanishing_logarithms(ExprId v) const {
    if (pool_.kind(v) != NodeKind::Add) return v;
    IdList logs, rest;
    for (const ExprId term : pool_.args(v)) {
      bool logarithm = false;
      const auto factors = pool_.kind(term) == NodeKind::Mul ? pool_.args(term) : std::span<const ExprId>(&term, 1);
      for (const ExprId f : factors)
        if (pool_.kind(f) == NodeKind::Func && pool_.func_name(f) == "log" && pool_.arity(f) == 1 &&
            expr_as_rational(pool_, pool_.args(f)[0]))
          logarithm = true;
      (logarithm ? logs : rest).push_back(term);
    }
    if (logs.size() < 2 || coefficient_zero_test(pool_, add(pool_, logs)) != ZeroTest::Zero) return v;
    return rest.empty() ? expr_from_i64(pool_, 0) : series_simplified(pool_, add(pool_, std::move(rest)));
  }

  // Whether u is no rational function of x: one that is constant near c is constant wherever it
  // is defined, a question of the number u is everywhere (ConstantForms), and is not asked here.
  bool beyond_rational(ExprId u) const {
    const IdList order = postorder_list(pool_, u);
    const absl::flat_hash_set<ExprId> holding = nodes_holding(pool_, order, x_);
    return std::any_of(order.begin(), order.end(), [&](ExprId n) {
      const NodeKind k = pool_.kind(n);
      return (k == NodeKind::Func || (k == NodeKind::Pow && pool_.kind(pool_.pow_exp(n)) != NodeKind::Integer)) &&
             holding.contains(n);
    });
  }

  // The screen: u at c and at c ± 2⁻¹⁰, c + 3·2⁻¹², in doubles (complex ones where u has no real
  // value there), finite and the same.
  bool same_values_next_to_point(ExprId u) const {
    std::optional<Cplx> first;
    for (const double h : {0.0, 0x1p-10, -0x1p-10, 3 * 0x1p-12}) {
      std::optional<Cplx> v;
      F64Bindings real;
      real.emplace(x_, at_ + h);
      if (const auto r = eval_f64_opt(u, real, pool_); r && r->has_value() && std::isfinite(**r)) {
        v = Cplx{**r, 0.0};
      } else {
        ComplexBindings b;
        b.emplace(x_, Cplx{at_ + h, 0.0});
        if (const auto z = eval_complex(u, pool_, b)) v = *z;
      }
      if (!v || !std::isfinite(v->re) || !std::isfinite(v->im)) return false;
      if (!first) {
        first = *v;
        continue;
      }
      if (std::hypot(v->re - first->re, v->im - first->im) > 1e-12 * (1 + std::hypot(first->re, first->im)))
        return false;
    }
    return true;
  }

  // The part w of u at x = c, simplified (the enclosures take 0² for a power of a base that may
  // be 0, which has none).
  std::optional<ExprId> at_point(ExprId w) const {
    const auto at_c = subs(pool_, w, SubsMap{{x_, c_}});
    if (!at_c) return std::nullopt;
    return series_simplified(pool_, *at_c);
  }

  // The enclosure of the part w of u at x = c; nothing where it has none.
  std::optional<CBall> value_at_point(ExprId w) const {
    const std::optional<ExprId> at_c = at_point(w);
    if (!at_c) return std::nullopt;
    const std::optional<CBall> z = constant_complex_value(pool_, *at_c);
    if (!z || z->is_indeterminate()) return std::nullopt;
    return z;
  }

  static bool excludes_zero(const Ball& b) { return !b.is_nonfinite() && !ball_contains_f64(b, 0.0); }
  static bool nonzero(const CBall& z) { return excludes_zero(z.re) || excludes_zero(z.im); }

  // Whether z is off the rays of a cut, their ends included.
  static bool off_cut(const CBall& z, const BranchCut& cut) {
    const bool imaginary_axis = cut.axis == BranchCut::Axis::Imaginary;
    const Ball& across = imaginary_axis ? z.re : z.im;
    const Ball& along = imaginary_axis ? z.im : z.re;
    if (excludes_zero(across)) return true;
    if (along.is_nonfinite()) return false;
    if (cut.below != BranchCut::kNoRay && !(along.lo_f64() > cut.lo)) return false;
    if (cut.above != BranchCut::kNoRay && !(along.hi_f64() < cut.hi)) return false;
    return true;
  }

  // Whether z lies strictly inside a ray of a cut along the real axis (its ends, branch points,
  // excluded).
  static bool inside_real_ray(const CBall& z, const BranchCut& cut) {
    if (cut.axis != BranchCut::Axis::Real || z.re.is_nonfinite() || !ball_is_exact(z.im) ||
        !ball_contains_f64(z.im, 0.0))
      return false;
    return (cut.below != BranchCut::kNoRay && z.re.hi_f64() < cut.lo) ||
           (cut.above != BranchCut::kNoRay && z.re.lo_f64() > cut.hi);
  }

  // Whether the part n of u, whose argument w takes the value z at c, is analytic in x near c
  // though z lies on a cut: along a ray of log, of a root or of a power with an exponent that is
  // no integer (the negative reals), where w is real for every real x, w moves along the ray and
  // the function is the analytic continuation of its branch from the side it is continuous
  // from (√w = i·√(−w), log w = log(−w) + iπ), whose derivative the rules give too (1/(2√w),
  // 1/w, q·w^q/w, each read on that branch).
  bool analytic_along_ray(ExprId n, ExprId w, const CBall& z) const {
    const bool root_or_log = pool_.kind(n) == NodeKind::Pow ||
                             (pool_.kind(n) == NodeKind::Func && (pool_.func_name(n) == "log" ||
                                                                  pool_.func_name(n) == "sqrt" ||
                                                                  pool_.func_name(n) == "cbrt"));
    const std::optional<BranchCut> cut = branch_cut_of(pool_.kind(n) == NodeKind::Pow ? "log" : pool_.func_name(n));
    return root_or_log && cut && inside_real_ray(z, *cut) && structurally_real(pool_, w, 24);
  }

  // The functions of one argument that are analytic wherever the argument is off the singular
  // points of the table and off the function's cuts.
  static bool analytic_off_table_and_cuts(std::string_view name) {
    static constexpr std::array<std::string_view, 40> kAnalytic{{
        "sin",   "cos",   "exp",     "sinh",     "cosh",      "erf",       "erfc",    "Si",
        "Shi",   "fresnels", "fresnelc", "bessel_j0", "bessel_j1", "tan",   "sec",     "cot",
        "csc",   "tanh",  "sech",    "coth",     "csch",      "gamma",     "digamma", "trigamma",
        "log",   "sqrt",  "cbrt",    "asin",    "acos",     "atan",      "asinh",     "acosh",   "atanh",
        "lambert_w", "dilog", "Ei",   "Ci",       "Chi",       "li",        "EllipticK",
    }};
    return std::find(kAnalytic.begin(), kAnalytic.end(), name) != kAnalytic.end();
  }

  bool analytic_at_point(ExprId u) const {
    const IdList order = postorder_list(pool_, u);
    const absl::flat_hash_set<ExprId> holding = nodes_holding(pool_, order, x_);
    for (const ExprId n : order) {
      if (is_cancelled() || !budget_tick()) return false;
      if (n == x_ || !holding.contains(n)) continue;
      switch (pool_.kind(n)) {
        case NodeKind::Add:
        case NodeKind::Mul:
          continue;
        case NodeKind::Pow: {
          const ExprId q = pool_.pow_exp(n);
          if (pool_.kind(q) == NodeKind::Integer && pool_.integer(q).sign() >= 0) continue;
          const std::optional<CBall> b = value_at_point(pool_.pow_base(n));
          if (!b) return false;
          if (pool_.kind(q) == NodeKind::Integer) {
            if (!nonzero(*b)) return false;
            continue;
          }
          // A power with any other exponent is exp(q·log b), cut like log along (−∞, 0].
          if (!off_cut(*b, *branch_cut_of("log")) && !analytic_along_ray(n, pool_.pow_base(n), *b)) return false;
          continue;
        }
        case NodeKind::Func: {
          const std::string_view name = pool_.func_name(n);
          if (pool_.arity(n) != 1 || !analytic_off_table_and_cuts(name)) return false;
          const ExprId w = pool_.args(n)[0];
          const std::optional<CBall> z = value_at_point(w);
          if (!z) return false;
          if (const std::optional<BranchCut> cut = branch_cut_of(name); cut && !off_cut(*z, *cut) &&
                                                                        !analytic_along_ray(n, w, *z))
            return false;
          const std::optional<ExprId> at_c = at_point(w);
          if (!at_c) return false;
          for (const ExprId d : singular_point_divisors(pool_, name, *at_c)) {
            const std::optional<CBall> dz = constant_complex_value(pool_, d);
            if (!dz || dz->is_indeterminate() || !nonzero(*dz)) return false;
          }
          continue;
        }
        default:
          return false;
      }
    }
    return true;
  }

  bool derivative_vanishes(ExprId u) const {
    const auto d = diff(u, x_, pool_);
    if (!d) return false;
    const ExprId v = d->value;
    if (is_integer_zero(pool_, v)) return true;
    if (expansion_size_estimate(pool_, v) <= kLowestTermsBytes)
      if (const auto c = cancel(pool_, v, IdList{}); c && is_integer_zero(pool_, *c)) return true;
    return coefficient_zero_test(pool_, v) == ZeroTest::Zero || zero_by_root_relations(pool_, v);
  }

  static constexpr double kLowestTermsBytes = 1 << 20;

  const ExprPool& pool_;
  ExprId x_, c_;
  double at_;
  absl::flat_hash_map<ExprId, std::optional<ExprId>> memo_;
};

}  // namespace

std::optional<UndefinedConstant> undefined_near_point(const ExprPool& pool, ExprId e, ExprId x, ExprId point) {
  if (!series_constant_without_parameters(pool, point)) return std::nullopt;
  const std::optional<double> at = real_constant_f64(pool, point);
  if (!at || !std::isfinite(*at)) return std::nullopt;
  IdList order = postorder_list(pool, e);
  SingularWalk walk(pool);
  ConstantForms constants(pool);
  ConstantsNearPoint locals(pool, x, point, *at);
  const absl::flat_hash_set<ExprId> holding = nodes_holding(pool, order, x);
  // The number an argument is everywhere, or near the point (marking `local`).
  bool local = false;
  const auto number_of = [&](ExprId u) -> std::optional<ExprId> {
    if (const std::optional<ExprId> c = constants.of(u)) return c;
    const std::optional<ExprId> c = locals.near(u);
    local = local || c.has_value();
    return c;
  };
  for (const ExprId n : order) {
    if (is_cancelled() || !budget_tick()) return std::nullopt;
    const NodeKind k = pool.kind(n);
    if ((k != NodeKind::Func && k != NodeKind::Pow) || !holding.contains(n)) continue;
    const auto args = pool.args(n);
    if (k == NodeKind::Func && singular_components(pool, pool.func_name(n), args).empty()) continue;
    local = false;
    IdList numbers;
    for (const ExprId u : args) {
      const std::optional<ExprId> c = number_of(u);
      if (!c) break;
      numbers.push_back(*c);
    }
    if (numbers.size() == args.size()) {
      if (!local) continue;  // a number everywhere: the question of undefined_constant_as_written
      const ExprId at_point =
          k == NodeKind::Pow ? pow(pool, numbers[0], numbers[1]) : pool.intern(NodeKind::Func, numbers, pool.head(n));
      if (walk.singular(at_point)) return UndefinedConstant{at_point, false};
      continue;
    }
    if (k != NodeKind::Func || args.size() < 2) continue;
    for (const IdList& component : singular_components(pool, pool.func_name(n), args)) {
      local = false;
      const bool everywhere = !component.empty() && std::all_of(component.begin(), component.end(), [&](ExprId d) {
        const std::optional<ExprId> c = number_of(d);
        return c && encloses_zero_on_the_real_line(pool, *c);
      });
      if (everywhere && local) return UndefinedConstant{n, false};
    }
  }
  return std::nullopt;
}

ExprId constant_arguments_folded(const ExprPool& pool, ExprId e) {
  ConstantForms constants(pool);
  return map_nodes_bottom_up(
      e, pool, [](ExprId) { return true; },
      [&](ExprId n) {
        const NodeKind k = pool.kind(n);
        if (k != NodeKind::Func && k != NodeKind::Pow) return n;
        IdList args(pool.args(n).begin(), pool.args(n).end());
        bool changed = false;
        for (ExprId& u : args) {
          if (series_constant_without_parameters(pool, u)) continue;
          if (const std::optional<ExprId> c = constants.of(u)) {
            u = *c;
            changed = true;
          }
        }
        if (!changed) return n;
        return k == NodeKind::Pow ? pow(pool, args[0], args[1]) : pool.intern(NodeKind::Func, args, pool.head(n));
      });
}

std::optional<bool> constant_application_is_pole(const ExprPool& pool, ExprId e) {
  if (pool.kind(e) != NodeKind::Func) return std::nullopt;
  if (pool.arity(e) == 1 && argument_at_singular_point(pool, pool.func_name(e), pool.args(e)[0])) return true;
  if (pool.arity(e) > 1 && arguments_in_singular_component(pool, e)) return true;
  // tanh(iπ/2) has no real enclosure to be wide: its pole is read off its argument.
  if (at_pole_of_rational_pi(pool, e)) return true;
  // A wide enclosure can be the rounding of a large argument rather than a pole: sin(10^30)
  // needs about 100 bits more than 64 to reduce its argument, so the precision grows before an
  // enclosure that stays wide counts as a pole. A stop leaves the question open: a pole.
  const std::vector<std::uint32_t> precisions = constant_precisions(pool, e);
  for (std::uint32_t prec : precisions) {
    const Enclosed b = enclose(pool, e, prec);
    if (b.stopped) return true;
    if (!b.ball) return prec == precisions.front() ? std::nullopt : std::optional<bool>(true);
    // Narrow: rad ≤ 10^-6·(|mid| + 1), compared in MPFR's exponent range (exp(1000) and
    // gamma(200) are far beyond a double and no poles).
    if (b.ball->is_nonfinite()) continue;
    BigFloat bound(64);
    mpfr_abs(bound.get(), b.ball->mid.get(), MPFR_RNDU);
    mpfr_add_ui(bound.get(), bound.get(), 1, MPFR_RNDU);
    mpfr_mul_d(bound.get(), bound.get(), 1e-6, MPFR_RNDU);
    if (mpfr_lessequal_p(b.ball->rad.get(), bound.get())) return false;
  }
  // No finite real enclosure at any precision: a function of a constant with a complex value
  // ((−27)^(1/3), exp of it) has none either, and is no pole where complex balls enclose it.
  if (constant_has_finite_enclosure(pool, e)) return false;
  return true;
}

bool has_nonfinite_value(const ExprPool& pool, ExprId e) {
  absl::flat_hash_map<ExprId, bool> memo;
  return nonfinite_rec(pool, e, memo);
}

std::optional<std::size_t> first_indeterminate(const ExprPool& pool, std::span<const ExprId> coeffs) {
  for (std::size_t i = 0; i < coeffs.size(); ++i)
    if (indeterminate(pool, coeffs[i])) return i;
  return std::nullopt;
}

}  // namespace talvoro
