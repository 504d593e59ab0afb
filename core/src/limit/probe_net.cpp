// The last numeric check of a limit value: rigorous values of the expression ever closer to the
// point, held against the value found.
//
// The probes sit 2^-32, 2^-64, 2^-128 and 2^-256 away from a finite point on each side asked for
// (x = ±2^32, …, ±2^256 at ±∞): every probe squares the distance of the one before, so the
// probes are evenly spaced on the scale of log(1/distance). The expression is enclosed in
// complex balls at each probe, at a precision of about twice the bits of the distance (raised
// twice when the enclosure is too wide). On that scale:
//
//   - an expression tending to L with f − L ≈ c·log(1/h)^(−α), α ≥ 1, or faster, has steps
//     |f(p_{i+1}) − f(p_i)| that at least halve from probe to probe, and then |f − L| at the
//     last probe is below the last step (the tail of a geometric series of ratio ≤ 1/2);
//   - slower convergence (1/log log, x^(1/1000)) does not halve its steps, and no verdict is
//     drawn from it.
//
// So a value is refused only when the probes show one of these, at every probe:
//   finite claim L: the steps halve and |f − L| stays above twenty times the last step (the
//     numbers settle, elsewhere); or |f − L| grows by 2^16 from probe to probe (a pole);
//   claim ±∞: the steps halve (the numbers settle to a finite value); or |f| falls by 2^16 from
//     probe to probe; or the values keep an imaginary part of at least 1/100 of their modulus,
//     not shrinking; or the real part has the wrong sign and does not move towards the claim.
// Anything that cannot be evaluated, or enclosed tightly, keeps the value. The first three
// probes are screened at low precision: when no contradiction is possible for any numbers in
// their enclosures, the value stands at once; otherwise they are taken again at the full
// precision, and only a contradiction proven there is confirmed by the fourth probe.
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>

#include "ball/acb.hpp"
#include "ball/ball.hpp"
#include "ball/cball.hpp"
#include "ball/eval.hpp"
#include "ball/functions.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "limit/limit.hpp"
#include "limit/limit_error.hpp"
#include "primitive/primitive.hpp"
#include "validated/scalar.hpp"

namespace talvoro {

namespace {

// Log2 of the distances of the probes (finite point) or of their moduli (±∞).
constexpr std::array<long, 4> kProbeBits = {32, 64, 128, 256};
// Node evaluations that one check may spend over all its probes and precisions.
constexpr std::uint64_t kNetWorkCap = 6000;
// Deepest nesting the evaluator follows.
constexpr int kNetDepthCap = 200;
// A tight enclosure: radius at most 2^-24 of the magnitude in each part.
constexpr double kTightBits = 24;

bool exactly_real(const CBall& z) { return z.im.mid.is_zero() && z.im.rad.is_zero(); }

CBall real_cball(Ball b) {
  const std::uint32_t p = b.prec;
  return CBall{std::move(b), Ball::exact_zero(p)};
}

// Log2 of |v| for an MPFR number: −∞ for 0, +∞ for an infinity or NaN.
double log2_abs(mpfr_srcptr v) {
  if (mpfr_zero_p(v)) return -std::numeric_limits<double>::infinity();
  if (!mpfr_number_p(v)) return std::numeric_limits<double>::infinity();
  long e = 0;
  const double m = mpfr_get_d_2exp(&e, v, MPFR_RNDN);
  return std::log2(std::fabs(m)) + static_cast<double>(e);
}

// Log2 of 2^a + 2^b.
double log2_sum(double a, double b) {
  if (a < b) std::swap(a, b);
  if (b == -std::numeric_limits<double>::infinity()) return a;
  return a + std::log2(1 + std::exp2(b - a));
}

// Bounds of log2 |z| (the lower one −∞ when z may be 0; slack of a few units in the last place
// of a double, far below every margin used here).
struct Mag {
  double lo;
  double hi;
};

Mag modulus(const CBall& z) {
  const double rl = log2_abs(ball_mag_lower(z.re).get()), il = log2_abs(ball_mag_lower(z.im).get());
  const double ru = log2_abs(ball_mag_upper(z.re).get()), iu = log2_abs(ball_mag_upper(z.im).get());
  return Mag{log2_sum(2 * rl, 2 * il) / 2 - 1e-9, log2_sum(2 * ru, 2 * iu) / 2 + 1e-9};
}

Mag modulus(const Ball& b) {
  return Mag{log2_abs(ball_mag_lower(b).get()) - 1e-9, log2_abs(ball_mag_upper(b).get()) + 1e-9};
}

CBall cball_sub(const CBall& a, const CBall& b) {
  return CBall{ball_sub(Ball(a.re), Ball(b.re)), ball_sub(Ball(a.im), Ball(b.im))};
}

// Every part finite, and each part's radius within 2^-24 of the larger midpoint.
bool tight(const CBall& z) {
  if (z.is_indeterminate()) return false;
  const double scale = std::max(log2_abs(z.re.mid.get()), log2_abs(z.im.mid.get()));
  const double rad = std::max(log2_abs(z.re.rad.get()), log2_abs(z.im.rad.get()));
  return rad == -std::numeric_limits<double>::infinity() || rad <= scale - kTightBits;
}

std::optional<CBall> flint_value(std::expected<CBall, ThetaError> r) {
  if (!r || r->is_indeterminate()) return std::nullopt;
  return std::move(*r);
}

// The principal values in complex balls of an expression in x, I and π, with x bound to a real
// ball: numbers, sums, products, powers and the functions of the primitive registry on real
// arguments; logarithms, roots and powers of negative or non-real numbers and the elementary
// functions of non-real arguments on their principal branches. Absent where no value is known.
class NetEvaluator {
 public:
  NetEvaluator(const ExprPool& pool, ExprId x, std::optional<Ball> xval, std::uint32_t prec, std::uint64_t& work)
      : pool_(pool), x_(x), env_(ball_env_new(prec)), prec_(prec), work_(work) {
    if (xval) ball_env_bind(env_, x, std::move(*xval));
  }

  std::optional<CBall> eval(ExprId id) { return eval_at(id, 0); }
  bool stopped() const { return stopped_; }

 private:
  std::optional<CBall> eval_at(ExprId id, int depth) {
    if (auto it = memo_.find(id); it != memo_.end()) return it->second;
    if (stopped_ || depth > kNetDepthCap) return std::nullopt;
    if (++work_ > kNetWorkCap || limit_checkpoint(pool_)) {
      stopped_ = true;
      return std::nullopt;
    }
    std::optional<CBall> r = compute(id, depth);
    if (r && r->is_indeterminate()) r.reset();
    if (!stopped_) memo_.emplace(id, r);
    return r;
  }

  std::optional<CBall> number(ExprId id) {
    BigFloat v(prec_);
    int inexact = 0;
    if (pool_.kind(id) == NodeKind::Integer) {
      const IntRef n = pool_.integer(id);
      inexact = n.is_small() ? mpfr_set_si(v.get(), static_cast<long>(n.small_value()), MPFR_RNDN)
                             : mpfr_set_z(v.get(), n.mpz(), MPFR_RNDN);
    } else if (pool_.kind(id) == NodeKind::Rational) {
      inexact = mpfr_set_q(v.get(), pool_.rational(id).get(), MPFR_RNDN);
    } else {
      return real_leaf(id);
    }
    if (!inexact) return real_cball(ball_from_parts(std::move(v), BigFloat::zero(prec_), prec_));
    return real_cball(ball_from_mpfr(std::move(v), true, prec_));
  }

  std::optional<CBall> real_leaf(ExprId id) {
    auto b = eval_ball(env_, id, pool_);
    if (!b || b->is_nonfinite()) return std::nullopt;
    return real_cball(std::move(*b));
  }

  std::optional<CBall> compute(ExprId id, int depth) {
    switch (pool_.kind(id)) {
      case NodeKind::Integer:
      case NodeKind::Rational:
      case NodeKind::Float:
        return number(id);
      case NodeKind::Symbol:
        if (is_imaginary_unit(pool_, id)) return CBall{Ball::exact_zero(prec_), Ball::exact_one(prec_)};
        if (id == x_) {
          const auto it = env_.bindings.find(x_);
          if (it == env_.bindings.end()) return std::nullopt;
          return real_cball(it->second);
        }
        if (pool_.symbol_name(id) == "pi") return real_cball(ball_pi(prec_));
        return std::nullopt;
      case NodeKind::Add:
      case NodeKind::Mul: {
        const bool sum = pool_.kind(id) == NodeKind::Add;
        std::optional<CBall> acc;
        for (ExprId c : pool_.args(id)) {
          auto v = eval_at(c, depth + 1);
          if (!v) return std::nullopt;
          if (!acc) acc = std::move(*v);
          else if (exactly_real(*acc) && exactly_real(*v))
            acc = real_cball(sum ? ball_add(acc->re, v->re) : ball_mul(acc->re, v->re));
          else acc = sum ? cball_add(*acc, *v) : cball_mul(*acc, *v);
        }
        return acc;
      }
      case NodeKind::Pow: return power(id, depth);
      case NodeKind::Func: return function(id, depth);
      default: {
        // Piecewise parts and the like: their real value, when the ball evaluator has one.
        return real_leaf(id);
      }
    }
  }

  std::optional<CBall> power(ExprId id, int depth) {
    const ExprId q = pool_.pow_exp(id);
    auto b = eval_at(pool_.pow_base(id), depth + 1);
    if (!b) return std::nullopt;
    if (pool_.kind(q) == NodeKind::Integer) {
      const IntRef n = pool_.integer(q);
      if (!n.fits_i64() || std::llabs(n.to_i64()) > (1 << 20)) return std::nullopt;
      if (exactly_real(*b)) return real_cball(ball_powi(b->re, n.to_i64()));
      return cball_pow_u(*b, n.to_i64());
    }
    auto w = eval_at(q, depth + 1);
    if (!w) return std::nullopt;
    if (exactly_real(*b) && exactly_real(*w) && mpfr_sgn(ball_lower(b->re).get()) > 0)
      return real_cball(ball_pow(b->re, w->re));
    if (b->contains_zero()) return std::nullopt;
    return flint_value(acb_binop(4, *b, *w, prec_));
  }

  std::optional<CBall> function(ExprId id, int depth) {
    const std::string_view name = pool_.func_name(id);
    const auto args = pool_.args(id);
    if (args.empty()) return std::nullopt;
    std::vector<CBall> vals;
    vals.reserve(args.size());
    bool real = true;
    for (ExprId c : args) {
      auto v = eval_at(c, depth + 1);
      if (!v) return std::nullopt;
      real = real && exactly_real(*v);
      vals.push_back(std::move(*v));
    }
    if (real) {
      if (const BallFunctionHook hook = ball_function_hook()) {
        std::vector<Ball> balls;
        balls.reserve(vals.size());
        for (const CBall& v : vals) balls.push_back(v.re);
        if (auto r = hook(name, balls); r && !r->is_nonfinite()) return real_cball(std::move(*r));
      }
      // Off the real domain: the logarithm and the square root of a negative number.
      if (args.size() == 1 && (name == "log" || name == "sqrt") && mpfr_sgn(ball_upper(vals[0].re).get()) < 0)
        return flint_value(acb_unop(name == "log" ? 4 : 2, vals[0], prec_));
      return std::nullopt;
    }
    if (args.size() != 1) return std::nullopt;
    return complex_function(name, vals[0]);
  }

  std::optional<CBall> complex_function(std::string_view name, const CBall& z) {
    if (name == "exp") return flint_value(acb_unop(3, z, prec_));
    if (name == "log") return z.contains_zero() ? std::nullopt : flint_value(acb_unop(4, z, prec_));
    if (name == "sqrt") return flint_value(acb_unop(2, z, prec_));
    if (name == "re") return real_cball(z.re);
    if (name == "im") return real_cball(z.im);
    if (name == "conjugate") return CBall{z.re, Ball(z.im).neg()};
    if (name == "abs") {
      const Ball m2 = ball_add(ball_mul(z.re, z.re), ball_mul(z.im, z.im));
      const BallFunctionHook hook = ball_function_hook();
      if (!hook) return std::nullopt;
      auto r = hook("sqrt", std::span<const Ball>(&m2, 1));
      if (!r || r->is_nonfinite()) return std::nullopt;
      return real_cball(std::move(*r));
    }
    // The trigonometric and hyperbolic functions through exp(±i z) and exp(±z).
    const bool trig = name == "sin" || name == "cos" || name == "tan";
    const bool hyp = name == "sinh" || name == "cosh" || name == "tanh";
    if (!trig && !hyp) return std::nullopt;
    const CBall u = trig ? CBall{Ball(z.im).neg(), z.re} : z;  // i z or z
    auto ep = flint_value(acb_unop(3, u, prec_));
    auto em = flint_value(acb_unop(3, CBall{Ball(u.re).neg(), Ball(u.im).neg()}, prec_));
    if (!ep || !em) return std::nullopt;
    const Ball half = ball_from_f64(prec_, 0.5);
    // s = (ep − em)/2, c = (ep + em)/2: sinh and cosh of u.
    const CBall s{ball_mul(ball_sub(Ball(ep->re), Ball(em->re)), half), ball_mul(ball_sub(Ball(ep->im), Ball(em->im)), half)};
    const CBall c{ball_mul(ball_add(ep->re, em->re), half), ball_mul(ball_add(ep->im, em->im), half)};
    // sin z = sinh(i z)/i = −i·s, cos z = cosh(i z) = c.
    const CBall sn = trig ? CBall{s.im, Ball(s.re).neg()} : s;
    if (name == "sin" || name == "sinh") return sn;
    if (name == "cos" || name == "cosh") return c;
    if (c.contains_zero()) return std::nullopt;
    return flint_value(acb_binop(3, sn, c, prec_));
  }

  const ExprPool& pool_;
  ExprId x_;
  BallEnv env_;
  std::uint32_t prec_;
  std::uint64_t& work_;
  absl::flat_hash_map<ExprId, std::optional<CBall>> memo_;
  bool stopped_ = false;
};

// Whether e holds only x, I, π and numbers (no parameter, no infinity, no marker).
bool only_variable(ExprId e, ExprId x, const ExprPool& pool) {
  std::vector<ExprId> stack{e};
  absl::flat_hash_map<ExprId, bool> seen;
  while (!stack.empty()) {
    const ExprId n = stack.back();
    stack.pop_back();
    if (!seen.emplace(n, true).second) continue;
    if (seen.size() > 4096) return false;
    if (pool.kind(n) == NodeKind::Symbol) {
      if (n != x && !is_imaginary_unit(pool, n) && pool.symbol_name(n) != "pi") return false;
      continue;
    }
    for (ExprId c : pool.args(n)) stack.push_back(c);
  }
  return true;
}

struct NetContext {
  const ExprPool& pool;
  ExprId e;
  ExprId x;
  ExprId a;
  int infinite;  // +1 at +∞, −1 at −∞, 0 at a finite point
  std::uint64_t work = 0;
  bool stopped = false;
};

// The probe point k (0 to 3) on side s, at prec bits: a ± 2^-bits or ±2^bits, as a real ball.
std::optional<Ball> probe_point(NetContext& ctx, std::size_t k, int s, std::uint32_t prec) {
  const long bits = kProbeBits[k];
  if (ctx.infinite != 0) {
    BigFloat v(prec);
    mpfr_set_si_2exp(v.get(), ctx.infinite, bits, MPFR_RNDN);
    return ball_from_parts(std::move(v), BigFloat::zero(prec), prec);
  }
  const std::uint32_t wide = prec + static_cast<std::uint32_t>(bits) + 64;
  if (ctx.pool.kind(ctx.a) == NodeKind::Integer || ctx.pool.kind(ctx.a) == NodeKind::Rational) {
    BigFloat v(wide);
    int inexact = ctx.pool.kind(ctx.a) == NodeKind::Integer
                      ? (ctx.pool.integer(ctx.a).is_small()
                             ? mpfr_set_si(v.get(), static_cast<long>(ctx.pool.integer(ctx.a).small_value()), MPFR_RNDN)
                             : mpfr_set_z(v.get(), ctx.pool.integer(ctx.a).mpz(), MPFR_RNDN))
                      : mpfr_set_q(v.get(), ctx.pool.rational(ctx.a).get(), MPFR_RNDN);
    BigFloat h(64);
    mpfr_set_si_2exp(h.get(), s, -bits, MPFR_RNDN);
    inexact |= mpfr_add(v.get(), v.get(), h.get(), MPFR_RNDN);
    if (!inexact) return ball_from_parts(std::move(v), BigFloat::zero(wide), wide);
    return ball_from_mpfr(std::move(v), true, wide);
  }
  NetEvaluator point(ctx.pool, ctx.x, std::nullopt, wide, ctx.work);
  auto c = point.eval(ctx.a);
  if (point.stopped()) ctx.stopped = true;
  if (!c || !exactly_real(*c) || !tight(*c)) return std::nullopt;
  BigFloat h(64);
  mpfr_set_si_2exp(h.get(), s, -bits, MPFR_RNDN);
  return ball_add(c->re, ball_from_parts(std::move(h), BigFloat::zero(64), 64));
}

// The enclosure of e at probe k of side s. The screening pass takes bits + 64 bits once and any
// finite enclosure; the confirming pass starts at 2·bits + 64 bits, raised twice (×3) while not
// tight, and gives up when a raise does not shrink the radius (an underflow such as exp(−2^32)
// stays [0 ± the least number]). Twice the bits: the steps between the probes can be as small
// as the distance squared ((1 + 1/x)^x moves by about e/(2x)), while rounding errors are
// magnified by the size of the numbers at the probe.
double radius_log2(const CBall& z) { return std::max(log2_abs(z.re.rad.get()), log2_abs(z.im.rad.get())); }

std::optional<CBall> probe_value(NetContext& ctx, std::size_t k, int s, bool screening,
                                 const CBall* screened = nullptr) {
  std::uint32_t prec = static_cast<std::uint32_t>((screening ? 1 : 2) * kProbeBits[k] + 64);
  double last_rad = screened ? radius_log2(*screened) : std::numeric_limits<double>::infinity();
  for (int attempt = 0; attempt < (screening ? 1 : 3) && !ctx.stopped; ++attempt, prec *= 3) {
    auto xv = probe_point(ctx, k, s, prec);
    if (!xv) return std::nullopt;
    NetEvaluator ev(ctx.pool, ctx.x, std::move(*xv), prec, ctx.work);
    auto v = ev.eval(ctx.e);
    if (ev.stopped()) ctx.stopped = true;
    if (!v) return std::nullopt;  // no value: more bits will not give one
    if (screening || tight(*v)) return v;
    const double rad = radius_log2(*v);
    if (rad > last_rad - 8) return std::nullopt;
    last_rad = rad;
  }
  return std::nullopt;
}

// The claimed value as a complex ball, or nothing for ±∞ (infinite set) or without a tight one.
std::optional<CBall> claimed_value(NetContext& ctx, ExprId v, std::uint32_t prec) {
  NetEvaluator ev(ctx.pool, ctx.x, std::nullopt, prec, ctx.work);
  auto c = ev.eval(v);
  if (ev.stopped()) ctx.stopped = true;
  if (!c || !tight(*c)) return std::nullopt;
  return c;
}

constexpr double kNetInf = std::numeric_limits<double>::infinity();
constexpr double kLog2Twenty = 4.321928094887363;  // log2 20

// The criteria below are read in one of two ways. Proven: every inequality holds for all the
// numbers in the enclosures. Possible (`may`): it holds for some of them, so that tighter
// enclosures of the same probes could prove it; when not even that, no precision will.
struct Bounds {
  bool may;
  double lo(const Mag& m) const { return may ? m.hi : m.lo; }
  double hi(const Mag& m) const { return may ? m.lo : m.hi; }
};

// The steps |f(p_{i+1}) − f(p_i)| halve from probe to probe.
bool steps_halve(std::span<const CBall> f, Bounds b) {
  std::vector<Mag> steps;
  for (std::size_t i = 0; i + 1 < f.size(); ++i) steps.push_back(modulus(cball_sub(f[i + 1], f[i])));
  for (std::size_t i = 0; i + 1 < steps.size(); ++i)
    // (a step exactly 0, a constant near the point, counts as halving)
    if (!(b.hi(steps[i + 1]) <= b.lo(steps[i]) - 1)) return false;
  return true;
}

// What the probes f of one side show against the finite claim L; empty when nothing clear.
std::string finite_contradiction(std::span<const CBall> f, const CBall& L, Bounds b) {
  std::vector<Mag> d;
  for (const CBall& y : f) d.push_back(modulus(cball_sub(y, L)));
  const Mag last = d.back();
  const Mag last_step = modulus(cball_sub(f[f.size() - 1], f[f.size() - 2]));
  const double scale = log2_sum(b.hi(modulus(L)), b.hi(modulus(f.back())));
  if (steps_halve(f, b) && b.lo(last) > b.hi(last_step) + kLog2Twenty && b.lo(last) > scale - 30)
    return "the values settle near a different number";
  bool pole = true;
  for (std::size_t i = 0; i + 1 < d.size(); ++i)
    pole = pole && b.lo(d[i]) > -kNetInf && b.lo(d[i + 1]) >= b.hi(d[i]) + 16;
  if (pole) return "the values grow without bound";
  return {};
}

// The same for the claim σ∞.
std::string infinite_contradiction(std::span<const CBall> f, int sigma, Bounds b) {
  std::vector<Mag> m;
  for (const CBall& y : f) m.push_back(modulus(y));
  if (steps_halve(f, b)) return "the values settle near a finite number";
  bool falls = true;
  for (std::size_t i = 0; i + 1 < m.size(); ++i) falls = falls && b.hi(m[i + 1]) <= b.lo(m[i]) - 16;
  if (falls) return "the values tend to 0";
  // An imaginary part of at least 1/100 of the modulus, its share not shrinking.
  bool off_axis = true;
  double prev = 0;
  for (std::size_t i = 0; i < f.size() && off_axis; ++i) {
    const Mag im = modulus(f[i].im);
    const double share_lo = b.lo(im) - b.hi(m[i]), share_hi = b.hi(im) - b.lo(m[i]);
    off_axis = share_lo >= std::log2(0.01) && (i == 0 || share_lo >= prev - 1e-6);
    prev = share_hi;
  }
  if (off_axis) return "the values keep away from the real axis";
  // The real part of the wrong sign at every probe, not moving towards the claim.
  bool wrong_sign = true;
  for (std::size_t i = 0; i < f.size() && wrong_sign; ++i) {
    const bool up = (sigma > 0) != b.may;  // the end that must have the wrong sign
    const BigFloat end = up ? ball_upper(f[i].re) : ball_lower(f[i].re);
    wrong_sign = sigma > 0 ? mpfr_sgn(end.get()) < 0 : mpfr_sgn(end.get()) > 0;
    if (wrong_sign && i > 0) wrong_sign = b.lo(modulus(f[i].re)) >= b.hi(modulus(f[i - 1].re)) - 1e-6;
  }
  if (wrong_sign) return sigma > 0 ? "the values are negative and do not grow" : "the values are positive and do not fall";
  return {};
}

}  // namespace

std::optional<std::string> probes_contradict_limit(ExprId e, ExprId x, ExprId a, LimitDirection d, ExprId v,
                                                   const ExprPool& pool) {
  install_primitive_hooks();
  if (!only_variable(e, x, pool)) return std::nullopt;
  NetContext ctx{pool, e, x, a, is_pos_infinity(a, pool) ? 1 : is_neg_infinity(a, pool) ? -1 : 0};
  if (ctx.infinite == 0 && (!only_variable(a, x, pool) || occurs_in(pool, a, x))) return std::nullopt;
  const bool v_pos = is_pos_infinity(v, pool), v_neg = is_neg_infinity(v, pool);
  std::optional<CBall> L;
  if (!v_pos && !v_neg) {
    if (!only_variable(v, x, pool) || occurs_in(pool, v, x)) return std::nullopt;
    // at the screening precision first; the full one only where a contradiction may be proven
    L = claimed_value(ctx, v, 320);
    if (!L) return std::nullopt;
  }
  std::vector<int> sides;
  if (ctx.infinite != 0) sides = {ctx.infinite};
  else if (d == LimitDirection::Plus) sides = {1};
  else if (d == LimitDirection::Minus) sides = {-1};
  else sides = {-1, 1};
  auto verdict = [&](std::span<const CBall> f, bool may) {
    return L ? finite_contradiction(f, *L, Bounds{may}) : infinite_contradiction(f, v_pos ? 1 : -1, Bounds{may});
  };
  auto first_three = [&](int s, bool screening, std::span<const CBall> screened) {
    std::vector<CBall> f;
    for (std::size_t k = 0; k < 3; ++k) {
      auto y = probe_value(ctx, k, s, screening, k < screened.size() ? &screened[k] : nullptr);
      if (!y || ctx.stopped) break;
      f.push_back(std::move(*y));
    }
    return f;
  };
  for (int s : sides) {
    // Screening at low precision: most values are confirmed here, where no contradiction is
    // possible even for the numbers the enclosures allow.
    const std::vector<CBall> screened = first_three(s, true, {});
    if (ctx.stopped) return std::nullopt;
    if (screened.size() < 3 || verdict(screened, true).empty()) continue;
    if (L && L->re.prec < 640) {
      L = claimed_value(ctx, v, 640);
      if (!L) return std::nullopt;
    }
    std::vector<CBall> f = first_three(s, false, screened);
    if (ctx.stopped) return std::nullopt;
    if (f.size() < 3 || verdict(f, false).empty()) continue;
    // A contradiction seems clear: the fourth probe confirms it or not.
    auto y = probe_value(ctx, 3, s, false);
    if (!y || ctx.stopped) continue;
    f.push_back(std::move(*y));
    std::string why = verdict(f, false);
    if (why.empty()) continue;
    const std::string where =
        ctx.infinite != 0 ? fmt::format("as {} tends to {}", limit_text(pool, x), ctx.infinite > 0 ? "+∞" : "−∞")
                          : fmt::format("approaching {} from the {}", limit_text(pool, a), s > 0 ? "right" : "left");
    return fmt::format("{} ({}, at the probes 2^±32 to 2^±256 in ball arithmetic)", why, where);
  }
  return std::nullopt;
}

}  // namespace talvoro
