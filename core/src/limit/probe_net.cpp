// The last numeric check of a limit value: rigorous values of the expression ever closer to the
// point, held against the value found.
//
// The probes sit at the distances h_k = 2^-(2^k) from a finite point, k = 5, 6, 7, 8, 10, 12,
// 14, 16, 20, 24, 28, 32, 40, 48 (x = ±2^(2^k) at ±∞): evenly spaced, and then ever more
// widely, on the scale of log log(1/distance). Ball arithmetic with a wide exponent range reaches
// x = 2^(2^48) as cheaply as x = 2^256, and that is what the comparison classes need: log(x)^50
// against x^(1/10) turns at x = e^500, log(x)^100 against x^(1/100) at x = e^10000. At 0 and
// ±∞ x is exact at any distance. Near another point x is held at the probe's full width up to
// 2^-4096; past that, near a Gaussian rational point, the sums c·x + d that vanish at the point
// are formed exactly (the offset c·h is all that is left of them), and near any other point the
// probes stop. At a real point the probes come from each side asked; at a complex point along
// 1, i, −1, −i, 1 + i and −1 + i (two-sided) or along ±1 (one-sided).
//
// On the k scale, with d_k the distance of the values to a finite claim L:
//   - an expression tending to L like log(1/h)^(−α), α ≥ 1, or faster, has steps between probes
//     that at least halve, and |f − L| at the last probe is below the last step (the tail of a
//     geometric series of ratio ≤ 1/2); slower convergence (1/log log, x^(1/1000) near 2^-256)
//     does not halve its steps, and no verdict is drawn from it;
//   - log2 d_k of a pole grows at a rate per unit of k that does not fall: constant for a power
//     of log(1/h), rising for a power of 1/h. A value that turns late (log(x)^50/x^(1/10) before
//     e^500) grows at a falling rate, as does log log x: neither is read as a pole.
// A verdict is drawn from the last four probes that could be enclosed (the tail), so a value
// that turns within the range probed is judged after its turn, and a contradiction must hold at
// every probe of the tail:
//   finite claim L: the steps halve and |f − L| stays above twenty times the last step (the
//     numbers settle, elsewhere); or |f − L| grows by 16 bits or more with a rate that does not
//     fall, and no turn shows ahead on the scales of k and of 2^k (a pole; see rise_may_turn);
//     or |f − L| stays the same to 2^-20, never proven smaller from one probe to the next (they
//     turn around L at a distance);
//   claim ±∞: the steps halve and |f| stays above twenty times the last step (the numbers settle
//     near a finite number other than 0); or |f| falls by 16 bits or more with a rate that does
//     not fall, and no turn shows ahead; or the values keep an imaginary part of at least 1/100
//     of their modulus, not shrinking; or the real part has the wrong sign and does not move
//     towards the claim.
// A run that ends before its third probe (values past the exponent range, e^(1/x) at 2^-64) is
// read from the coarse probes 2^-4, 2^-8, 2^-16 on: a claim that the values move away from at
// every probe is refused (see short_run_contradiction).
// Both a short run and a pole (or a fall to 0) read from the trend are extrapolations, and are
// drawn only from probes that see the part of the expression that could still turn the trend:
// with m logarithms of x nested in it, those where the m-fold logarithm of 1/h (of |x|) is 16
// or more (see seen_from_scale); for a trend on the scale of a power of 1/h or faster, m counts
// the logarithms in the exponents only (see exponent_log_depth), as a factor log(x)^7 beside
// e^x cannot turn it. A value that settles elsewhere, or keeps its distance, is refused from
// any probes.
// Anything that cannot be evaluated, or enclosed tightly, ends the probes of its side. The three
// nearest probes are screened at low precision first: when no contradiction is possible for any
// numbers in their enclosures the value stands at once; otherwise every probe is taken at full
// precision and the tail decides. A value with parameters is probed at sample values of them
// (exact rationals and Gaussian rationals, folded exactly where the parts free of x allow, so
// that a sample at which a divisor vanishes makes it exactly 0).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "assume/assumptions.hpp"
#include "ball/acb.hpp"
#include "ball/ball.hpp"
#include "ball/cball.hpp"
#include "ball/eval.hpp"
#include "ball/functions.hpp"
#include "budget/poll.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "kernel/walk.hpp"
#include "limit/limit.hpp"
#include "limit/limit_error.hpp"
#include "primitive/primitive.hpp"
#include "series/side_of_cut.hpp"
#include "simplify/engine.hpp"
#include "validated/scalar.hpp"

namespace talvoro {

namespace {

// k of the probes: distances 2^-(2^k) from a finite point, or moduli 2^(2^k) at ±∞.
constexpr std::array<int, 14> kProbeScales = {5, 6, 7, 8, 10, 12, 14, 16, 20, 24, 28, 32, 40, 48};
// The probes of the screening pass: the three nearest, 2^±32 to 2^±128.
constexpr std::size_t kScreenProbes = 3;
// The verdict reads the last probes enclosed, this many (three at least).
constexpr std::size_t kTail = 4;
// A point held at the probe's full width goes no further than 2^-(2^12).
constexpr int kWidePointScale = 12;
// No evaluation runs above this precision.
constexpr std::uint32_t kNetPrecisionCap = 4608;
// Work of one check over all its probes, samples and precisions: node evaluations, each
// weighted by its precision in units of 512 bits.
constexpr std::uint64_t kNetWorkCap = 20000;
// Deepest nesting the evaluator follows.
constexpr int kNetDepthCap = 200;
// A tight enclosure: radius at most 2^-24 of the magnitude in each part.
constexpr double kTightBits = 24;
// Functions that are not monotone on a half-line (sin, Bessel functions, ...) are not evaluated
// at arguments of 2^1024 or more, where reducing the argument alone would cost its bits.
constexpr double kHugeArgumentBits = 1024;
// A pole's or a fall's rate per unit of k may shrink by this share from one pair of probes to
// the next (rounding, and a slowly varying factor such as log log x beside a power of log x).
constexpr double kRateSlack = 1.0 / 32;
// Samples of the parameters tried at most, and used at most.
constexpr std::size_t kSampleTries = 10;
constexpr std::size_t kSamples = 4;

constexpr double kNetInf = std::numeric_limits<double>::infinity();
constexpr double kLog2Twenty = 4.321928094887363;  // log2 20

// The widest exponent range MPFR has, for the duration of one check: x = 2^(2^48) and its
// reciprocal, and the powers and logarithms of them, are ordinary numbers there. Every number
// made inside the check dies before the range is restored.
class NetExponentRange {
 public:
  NetExponentRange() : emin_(mpfr_get_emin()), emax_(mpfr_get_emax()) {
    mpfr_set_emin(mpfr_get_emin_min());
    mpfr_set_emax(mpfr_get_emax_max());
  }
  ~NetExponentRange() {
    mpfr_set_emin(emin_);
    mpfr_set_emax(emax_);
  }
  NetExponentRange(const NetExponentRange&) = delete;
  NetExponentRange& operator=(const NetExponentRange&) = delete;

 private:
  mpfr_exp_t emin_;
  mpfr_exp_t emax_;
};

bool exactly_real(const CBall& z) { return z.im.mid.is_zero() && z.im.rad.is_zero(); }

CBall real_cball(Ball b) {
  const std::uint32_t p = b.prec;
  return CBall{std::move(b), Ball::exact_zero(p)};
}

// Log2 of |v| for an MPFR number: −∞ for 0, +∞ for an infinity or NaN.
double log2_abs(mpfr_srcptr v) {
  if (mpfr_zero_p(v)) return -kNetInf;
  if (!mpfr_number_p(v)) return kNetInf;
  long e = 0;
  const double m = mpfr_get_d_2exp(&e, v, MPFR_RNDN);
  return std::log2(std::fabs(m)) + static_cast<double>(e);
}

// Log2 of 2^a + 2^b.
double log2_sum(double a, double b) {
  if (a < b) std::swap(a, b);
  if (b == -kNetInf) return a;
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
  return rad == -kNetInf || rad <= scale - kTightBits;
}

double radius_log2(const CBall& z) { return std::max(log2_abs(z.re.rad.get()), log2_abs(z.im.rad.get())); }

std::optional<CBall> flint_value(std::expected<CBall, ThetaError> r) {
  if (!r || r->is_indeterminate()) return std::nullopt;
  return std::move(*r);
}

// ---------------------------------------------------------------- exact numbers

// p + q·i with rationals p and q.
struct GaussRat {
  BigRat re;
  BigRat im;
};

// The ball of a rational at prec bits: exact when it fits, else one unit in the last place.
Ball rational_ball(const BigRat& q, std::uint32_t prec) {
  BigFloat v(prec);
  const int inexact = mpfr_set_q(v.get(), q.get(), MPFR_RNDN);
  if (!inexact) return ball_from_parts(std::move(v), BigFloat::zero(prec), prec);
  return ball_from_mpfr(std::move(v), true, prec);
}

CBall gauss_ball(const GaussRat& g, std::uint32_t prec) {
  Ball re = rational_ball(g.re, prec);
  if (g.im.sign() == 0) return real_cball(std::move(re));
  return CBall{std::move(re), rational_ball(g.im, prec)};
}

// The ball of q·2^-bits: q's ball with both midpoint and radius scaled exactly.
Ball scaled_rational_ball(const BigRat& q, long bits, std::uint32_t prec) {
  Ball b = rational_ball(q, prec);
  mpfr_mul_2si(b.mid.get(), b.mid.get(), -bits, MPFR_RNDN);
  mpfr_mul_2si(b.rad.get(), b.rad.get(), -bits, MPFR_RNDU);
  return b;
}

std::optional<BigRat> rational_of(const ExprPool& pool, ExprId id) {
  if (pool.kind(id) != NodeKind::Integer && pool.kind(id) != NodeKind::Rational) return std::nullopt;
  return expr_as_rational(pool, id);
}

// q·I as (q, true), the product of a rational and I, or I itself; nothing otherwise.
std::optional<BigRat> imaginary_multiple(const ExprPool& pool, ExprId id) {
  if (is_imaginary_unit(pool, id)) return BigRat::from_i64(1);
  if (pool.kind(id) != NodeKind::Mul || pool.arity(id) != 2) return std::nullopt;
  const auto args = pool.args(id);
  for (int i = 0; i < 2; ++i)
    if (is_imaginary_unit(pool, args[i]))
      if (auto q = rational_of(pool, args[1 - i])) return q;
  return std::nullopt;
}

// A point that is a Gaussian rational: p, q·I, p + q·I (with I itself for q = 1).
std::optional<GaussRat> gaussian_rational(const ExprPool& pool, ExprId a) {
  if (auto q = rational_of(pool, a)) return GaussRat{std::move(*q), BigRat()};
  if (auto q = imaginary_multiple(pool, a)) return GaussRat{BigRat(), std::move(*q)};
  if (pool.kind(a) != NodeKind::Add) return std::nullopt;
  GaussRat g;
  for (ExprId c : pool.args(a)) {
    if (auto q = rational_of(pool, c)) g.re = g.re + *q;
    else if (auto w = imaginary_multiple(pool, c)) g.im = g.im + *w;
    else return std::nullopt;
  }
  return g;
}

std::string rational_text(const BigRat& q) {
  const BigInt d = q.denominator();
  if (mpz_cmp_ui(d.get(), 1) == 0) return q.numerator().to_decimal();
  return fmt::format("{}/{}", q.numerator().to_decimal(), d.to_decimal());
}

std::string gauss_text(const GaussRat& g) {
  if (g.im.sign() == 0) return rational_text(g.re);
  const std::string im = g.im.is_one() ? "I" : fmt::format("{}*I", rational_text(g.im));
  if (g.re.sign() == 0) return im;
  return fmt::format("{} + {}", rational_text(g.re), im);
}

GaussRat gauss_mul(const GaussRat& a, const GaussRat& b) {
  return GaussRat{a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}

// The n-th root of a rational q ≥ 0 when it is rational itself.
std::optional<BigRat> exact_root(const BigRat& q, unsigned long n) {
  if (q.sign() < 0) return std::nullopt;
  BigInt num, den;
  if (!mpz_root(num.get(), mpq_numref(q.get()), n) || !mpz_root(den.get(), mpq_denref(q.get()), n)) return std::nullopt;
  return BigRat(num, den);
}

// Numbers whose numerator or denominator pass this many bits are not folded exactly.
constexpr std::size_t kExactBits = 4096;

bool exact_small(const GaussRat& g) {
  auto small = [](const BigRat& q) {
    return mpz_sizeinbase(mpq_numref(q.get()), 2) <= kExactBits && mpz_sizeinbase(mpq_denref(q.get()), 2) <= kExactBits;
  };
  return small(g.re) && small(g.im);
}

// g^n for |n| ≤ 64; nothing for 0 to a negative power.
std::optional<GaussRat> gauss_pow(const GaussRat& g, long n) {
  GaussRat base = g;
  if (n < 0) {
    const BigRat norm = g.re * g.re + g.im * g.im;
    if (norm.sign() == 0) return std::nullopt;
    BigRat inv;
    mpq_inv(inv.get(), norm.get());
    base = GaussRat{g.re * inv, BigRat() - g.im * inv};
    n = -n;
  }
  GaussRat acc{BigRat::from_i64(1), BigRat()};
  for (long i = 0; i < n; ++i) {
    acc = gauss_mul(acc, base);
    if (!exact_small(acc)) return std::nullopt;
  }
  return acc;
}

// ---------------------------------------------------------------- the value of x at a probe

// x = base + u·2^-bits with u = ur + ui·i, enclosed in `value`. `base` is set when the point is
// a Gaussian rational, for the exact sums below; at ±∞ there is neither base nor offset.
struct ProbeX {
  CBall value;
  std::optional<GaussRat> base;
  int ur = 0;
  int ui = 0;
  long bits = 0;
};

// Sample values of the parameters, by symbol.
using NetParams = absl::flat_hash_map<ExprId, GaussRat>;

// ---------------------------------------------------------------- the evaluator

bool monotone_on_half_lines(std::string_view name) {
  static constexpr std::string_view kNames[] = {"exp",  "log",  "sqrt",  "cbrt",  "atan", "tanh",
                                                "sinh", "cosh", "asinh", "acosh", "abs"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// The principal values in complex balls of an expression in x, I, π and the parameters: numbers,
// sums, products, powers and the functions of the primitive registry on real arguments;
// logarithms, roots and powers of negative or non-real numbers and the elementary functions of
// non-real arguments on their principal branches. Absent where no value is known.
class NetEvaluator {
 public:
  NetEvaluator(const ExprPool& pool, ExprId x, const ProbeX* xv, const NetParams& params, std::uint32_t prec,
               std::uint64_t& work)
      : pool_(pool), x_(x), xv_(xv), params_(params), env_(ball_env_new(prec)), prec_(prec), work_(work) {
    if (xv_ && exactly_real(xv_->value)) ball_env_bind(env_, x, xv_->value.re);
    for (const auto& [sym, val] : params_)
      if (val.im.sign() == 0) ball_env_bind(env_, sym, rational_ball(val.re, prec));
  }

  std::optional<CBall> eval(ExprId id) { return eval_at(id, 0); }
  bool stopped() const { return stopped_; }

 private:
  std::optional<CBall> eval_at(ExprId id, int depth) {
    if (auto it = memo_.find(id); it != memo_.end()) return it->second;
    if (stopped_ || depth > kNetDepthCap) return std::nullopt;
    work_ += 1 + prec_ / 512;
    if (work_ > kNetWorkCap || limit_checkpoint(pool_)) {
      stopped_ = true;
      return std::nullopt;
    }
    std::optional<CBall> r = compute(id, depth);
    if (r && r->is_indeterminate()) r.reset();
    if (!stopped_) memo_.emplace(id, r);
    return r;
  }

  std::optional<CBall> number(ExprId id) {
    if (auto q = rational_of(pool_, id)) return real_cball(rational_ball(*q, prec_));
    return real_leaf(id);
  }

  std::optional<CBall> real_leaf(ExprId id) {
    auto b = eval_ball(env_, id, pool_);
    if (!b || b->is_nonfinite()) return std::nullopt;
    return real_cball(std::move(*b));
  }

  // The exact value of a part free of x built of rationals, I and the parameters' samples by
  // sums, products, integer powers and rational roots that come out rational: ball arithmetic
  // widens even exact operations, and a parameter sample that makes a part vanish (√r − 1 at
  // r = 1) must leave it exactly 0.
  std::optional<GaussRat> exact(ExprId id, int depth) {
    if (auto it = exact_memo_.find(id); it != exact_memo_.end()) return it->second;
    std::optional<GaussRat> r;
    if (depth <= kNetDepthCap) r = exact_value(id, depth);
    if (r && !exact_small(*r)) r.reset();
    exact_memo_.emplace(id, r);
    return r;
  }

  std::optional<GaussRat> exact_value(ExprId id, int depth) {
    switch (pool_.kind(id)) {
      case NodeKind::Integer:
      case NodeKind::Rational: return GaussRat{*expr_as_rational(pool_, id), BigRat()};
      case NodeKind::Symbol: {
        if (is_imaginary_unit(pool_, id)) return GaussRat{BigRat(), BigRat::from_i64(1)};
        if (auto it = params_.find(id); it != params_.end()) return it->second;
        return std::nullopt;
      }
      case NodeKind::Add:
      case NodeKind::Mul: {
        const bool sum = pool_.kind(id) == NodeKind::Add;
        GaussRat acc{BigRat::from_i64(sum ? 0 : 1), BigRat()};
        for (ExprId c : pool_.args(id)) {
          auto v = exact(c, depth + 1);
          if (!v) return std::nullopt;
          acc = sum ? GaussRat{acc.re + v->re, acc.im + v->im} : gauss_mul(acc, *v);
          if (!exact_small(acc)) return std::nullopt;
        }
        return acc;
      }
      case NodeKind::Pow: {
        auto b = exact(pool_.pow_base(id), depth + 1);
        if (!b) return std::nullopt;
        const auto q = expr_as_rational(pool_, pool_.pow_exp(id));
        if (!q) return std::nullopt;
        const BigInt num = q->numerator(), den = q->denominator();
        if (!mpz_fits_slong_p(num.get()) || !mpz_fits_ulong_p(den.get())) return std::nullopt;
        const long n = mpz_get_si(num.get());
        const unsigned long m = mpz_get_ui(den.get());
        if (std::labs(n) > 64 || m > 64) return std::nullopt;
        if (m == 1) return gauss_pow(*b, n);
        // a rational root of a non-negative rational; other roots are irrational or on a branch
        if (b->im.sign() != 0) return std::nullopt;
        auto root = exact_root(b->re, m);
        if (!root) return std::nullopt;
        return gauss_pow(GaussRat{std::move(*root), BigRat()}, n);
      }
      case NodeKind::Func: {
        if (pool_.func_name(id) != "sqrt" || pool_.arity(id) != 1) return std::nullopt;
        auto u = exact(pool_.args(id)[0], depth + 1);
        if (!u || u->im.sign() != 0) return std::nullopt;
        auto root = exact_root(u->re, 2);
        if (!root) return std::nullopt;
        return GaussRat{std::move(*root), BigRat()};
      }
      default: return std::nullopt;
    }
  }

  std::optional<CBall> compute(ExprId id, int depth) {
    const NodeKind kind = pool_.kind(id);
    if (!params_.empty() &&
        (kind == NodeKind::Add || kind == NodeKind::Mul || kind == NodeKind::Pow || kind == NodeKind::Func))
      if (auto q = exact(id, depth)) return gauss_ball(*q, prec_);
    switch (kind) {
      case NodeKind::Integer:
      case NodeKind::Rational:
      case NodeKind::Float:
        return number(id);
      case NodeKind::Symbol: {
        if (is_imaginary_unit(pool_, id)) return CBall{Ball::exact_zero(prec_), Ball::exact_one(prec_)};
        if (id == x_) {
          if (!xv_) return std::nullopt;
          return xv_->value;
        }
        if (auto it = params_.find(id); it != params_.end()) return gauss_ball(it->second, prec_);
        if (pool_.symbol_name(id) == "pi") return real_cball(ball_pi(prec_));
        return std::nullopt;
      }
      case NodeKind::Add: {
        if (xv_ && xv_->base) {
          std::optional<CBall> shifted;
          if (shifted_sum(id, depth, shifted)) return shifted;
        }
        return combine(pool_.args(id), true, depth, std::nullopt);
      }
      case NodeKind::Mul:
        return combine(pool_.args(id), false, depth, std::nullopt);
      case NodeKind::Pow: return power(id, depth);
      case NodeKind::Func: return function(id, depth);
      default: {
        // Piecewise parts and the like: their real value, when the ball evaluator has one.
        return real_leaf(id);
      }
    }
  }

  // The sum or product of the values of `args`, starting from `acc`.
  std::optional<CBall> combine(std::span<const ExprId> args, bool sum, int depth, std::optional<CBall> acc) {
    for (ExprId c : args) {
      auto v = eval_at(c, depth + 1);
      if (!v) return std::nullopt;
      if (!acc) acc = std::move(*v);
      else if (exactly_real(*acc) && exactly_real(*v))
        acc = real_cball(sum ? ball_add(acc->re, v->re) : ball_mul(acc->re, v->re));
      else acc = sum ? cball_add(*acc, *v) : cball_mul(*acc, *v);
    }
    return acc;
  }

  // A sum c·x + r + s·I + rest near a Gaussian rational point: its part c·x + r + s·I is
  // (c·base + r + s·I) + c·u·2^-bits, the first term exact, so that a sum that vanishes at the
  // point (x − 1 at 1) keeps the offset however small it is. False when the sum holds no c·x.
  bool shifted_sum(ExprId id, int depth, std::optional<CBall>& out) {
    BigRat c, r, s;
    IdList rest;
    for (ExprId t : pool_.args(id)) {
      if (auto q = multiple_of_x(t, depth + 1)) {
        if (q->im.sign() != 0) return false;
        c = c + q->re;
      } else if (auto g = exact(t, depth + 1)) {
        r = r + g->re;
        s = s + g->im;
      } else {
        rest.push_back(t);
      }
    }
    if (c.sign() == 0) return false;
    const GaussRat& b = *xv_->base;
    const BigRat re0 = r + c * b.re, im0 = s + c * b.im;
    auto part = [&](const BigRat& at_point, int u) {
      if (u == 0) return rational_ball(at_point, prec_);
      Ball off = scaled_rational_ball(c * BigRat::from_i64(u), xv_->bits, prec_);
      if (at_point.sign() == 0) return off;
      return ball_add(rational_ball(at_point, prec_), off);
    };
    CBall head{part(re0, xv_->ur), Ball::exact_zero(prec_)};
    if (im0.sign() != 0 || xv_->ui != 0) head.im = part(im0, xv_->ui);
    out = combine(rest, true, depth, std::move(head));
    return true;
  }

  // q·x with an exact constant q: x itself, or a product of x and exact factors.
  std::optional<GaussRat> multiple_of_x(ExprId t, int depth) {
    if (t == x_) return GaussRat{BigRat::from_i64(1), BigRat()};
    if (pool_.kind(t) != NodeKind::Mul) return std::nullopt;
    GaussRat acc{BigRat::from_i64(1), BigRat()};
    bool seen = false;
    for (ExprId f : pool_.args(t)) {
      if (f == x_ && !seen) {
        seen = true;
        continue;
      }
      auto g = exact(f, depth + 1);
      if (!g) return std::nullopt;
      acc = gauss_mul(acc, *g);
    }
    if (!seen) return std::nullopt;
    return acc;
  }

  std::optional<CBall> power(ExprId id, int depth) {
    const ExprId q = pool_.pow_exp(id);
    // b^0 is 1 for every b, 0 included (0^0 = 1 in exact arithmetic), so the base is not
    // evaluated: (2 + sin x)^0 is 1 at x = 2^(2^48), where sin x is out of reach.
    if (pool_.kind(q) == NodeKind::Integer && pool_.integer(q).is_small() && pool_.integer(q).small_value() == 0)
      return real_cball(Ball::exact_one(prec_));
    auto b = eval_at(pool_.pow_base(id), depth + 1);
    if (!b) return std::nullopt;
    if (pool_.kind(q) == NodeKind::Integer) {
      const IntRef n = pool_.integer(q);
      if (!n.fits_i64()) return std::nullopt;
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

  static bool huge(const Ball& b) { return log2_abs(ball_mag_upper(b).get()) >= kHugeArgumentBits; }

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
    if (!monotone_on_half_lines(name))
      for (const CBall& v : vals)
        if (huge(v.re) || huge(v.im)) return std::nullopt;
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
      // A real argument where the real function has no value: on a cut onto which the
      // principal branch is continuous from one side (asin 2, acosh(−2), lambert_w(−1),
      // dilog 2, Ci(−1), li(−1), K(2)), FLINT's value at a real number is that side's; a
      // function without a cut has one value. On a ray that no side is continuous onto (Ei on
      // the negative reals, li on (0, 1), cbrt) the real hook above gives the value or nothing.
      if (!on_sideless_ray(name, vals)) return acb_named_function(name, vals, prec_);
      return std::nullopt;
    }
    if (args.size() != 1) return acb_named_function(name, vals, prec_);
    return complex_function(name, vals[0]);
  }

  // Whether the real arguments may lie on a ray of the function's cut that takes the value of
  // no side (the incomplete elliptic integrals, whose cuts are not tabled, always may).
  static bool on_sideless_ray(std::string_view name, const std::vector<CBall>& vals) {
    const std::optional<BranchCut> cut = vals.size() == 1 ? branch_cut_of(name) : std::nullopt;
    if (!cut) return name == "EllipticF" || name == "EllipticPi" || name == "EllipticE";
    return cut->axis == BranchCut::Axis::Real &&
           meets_sideless_ray(*cut, mpfr_get_d(ball_lower(vals[0].re).get(), MPFR_RNDD),
                              mpfr_get_d(ball_upper(vals[0].re).get(), MPFR_RNDU));
  }

  std::optional<CBall> complex_function(std::string_view name, const CBall& z) {
    // exp of a huge imaginary part, and the functions made of it below, turn without bound.
    const bool trig = name == "sin" || name == "cos" || name == "tan";
    if (((name == "exp" || name == "sinh" || name == "cosh" || name == "tanh") && huge(z.im)) || (trig && huge(z.re)))
      return std::nullopt;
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
    const bool hyp = name == "sinh" || name == "cosh" || name == "tanh";
    // Every other function of the registry that FLINT evaluates in complex balls, on its
    // principal branch: a ball that meets a cut has no finite enclosure there.
    if (!trig && !hyp) return acb_named_function(name, std::span<const CBall>(&z, 1), prec_);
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
  const ProbeX* xv_;
  const NetParams& params_;
  BallEnv env_;
  std::uint32_t prec_;
  std::uint64_t& work_;
  absl::flat_hash_map<ExprId, std::optional<CBall>> memo_;
  absl::flat_hash_map<ExprId, std::optional<GaussRat>> exact_memo_;
  bool stopped_ = false;
};

// ---------------------------------------------------------------- symbols and samples

// The parameters of e, a and v (symbols other than x, I and π), in order of first occurrence;
// nothing when one of them cannot be given numbers: ∞ or a marker inside, a symbol that does
// not commute, or expressions too large to walk.
std::optional<IdList> net_parameters(std::span<const ExprId> roots, ExprId x, const ExprPool& pool) {
  IdList params;
  bool refused = false;
  ExprWalk walk(pool);
  const auto visit = [&](ExprId n) {
    if (walk.visited_count() > 4096) return WalkStep::Stop;
    if (pool.kind(n) != NodeKind::Symbol || n == x || is_imaginary_unit(pool, n) || pool.symbol_name(n) == "pi")
      return WalkStep::Enter;
    const std::string_view name = pool.symbol_name(n);
    refused = name == "∞" || name.starts_with("__") || !pool.symbol_commutative(n);
    if (refused) return WalkStep::Stop;
    params.push_back(n);
    return WalkStep::Enter;
  };
  for (const ExprId r : roots)
    if (!walk.preorder(r, visit, WalkInto::All)) return std::nullopt;
  return params;
}

GaussRat gauss(long p, long q = 1, long ip = 0, long iq = 1) {
  return GaussRat{BigRat::from_i64(p, q), BigRat::from_i64(ip, iq)};
}

// Sample values of a parameter of the domain d, the small and special ones first (0 and 1 are
// where parametric answers most often fail), then values in general position.
std::vector<GaussRat> domain_samples(Domain d) {
  switch (d) {
    case Domain::Positive: return {gauss(1), gauss(2), gauss(1, 2), gauss(3), gauss(5, 2), gauss(1, 3), gauss(7)};
    case Domain::NonNegative: return {gauss(0), gauss(1), gauss(2), gauss(1, 2), gauss(3), gauss(1, 3)};
    case Domain::NonZero: return {gauss(1), gauss(-1), gauss(2), gauss(-1, 2), gauss(3), gauss(-2), gauss(1, 3)};
    case Domain::Integer: return {gauss(1), gauss(-1), gauss(2), gauss(0), gauss(-2), gauss(3), gauss(5)};
    case Domain::Complex:
      return {gauss(1),        gauss(0, 1, 1), gauss(1, 2, 3, 2), gauss(-1, 1, 2), gauss(2, 1, -1),
              gauss(0, 1, -2), gauss(-1),      gauss(1, 3, 5, 2)};
    case Domain::Real:
    default: return {gauss(1), gauss(-1), gauss(2), gauss(-1, 2), gauss(0), gauss(3), gauss(-2), gauss(1, 3)};
  }
}

struct NetCheck {
  const ExprPool& pool;
  ExprId e;
  ExprId x;
  ExprId a;
  ExprId v;
  LimitDirection d;
  int infinite;  // +1 at +∞, −1 at −∞, 0 at a finite point
  std::optional<GaussRat> exact_point;
  std::uint64_t work = 0;
  bool stopped = false;
  // The least k whose probe sees the slowest scale of the expression, and the least that sees
  // the slowest scale inside its exponents (see seen_from_scale and exponent_log_depth).
  int seen_from = 2;
  int seen_from_fast = 2;
  // The probes on the scale of a constant of about 2^±offset_bits: the distances
  // 2^-(offset_bits + 2^k) from a finite point, the moduli 2^(offset_bits + 2^k) at ±∞ (0 for the
  // plain probes).
  long offset_bits = 0;
};

// ---------------------------------------------------------------- the scale of the expression

// Functions whose own variation near a point, or far out, is on the scale of their argument or
// of its exponential; every other function of x (log, acosh, asinh, Lambert W, li, Ei, ψ, the
// Γ function, Bessel functions, ...) counts as a logarithm of its argument below.
bool power_scale_function(std::string_view name) {
  static constexpr std::string_view kNames[] = {"exp",  "sin",  "cos",  "tan",  "cot",  "sec",  "csc",
                                                "sinh", "cosh", "tanh", "coth", "sech", "csch", "asin",
                                                "acos", "atan", "acot", "abs",  "sqrt", "cbrt", "re",
                                                "im",   "conjugate", "sign", "erf", "erfc"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// Functions that grow or vary like a logarithm of their argument near their singular points and
// far out (acosh x ~ log 2x, W(x) ~ log x, li x ~ x/log x, ψ(x) ~ log x, K(m) ~ −log(1 − m)/2):
// they are no exponent of the expression's scale.
bool log_scale_function(std::string_view name) {
  static constexpr std::string_view kNames[] = {"log",  "acosh", "asinh", "atanh",   "acoth",  "asech",
                                                "acsch", "lambert_w", "li", "digamma", "dilog", "polylog",
                                                "Ci",   "Si",    "EllipticK", "EllipticE"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// The number of logarithms of x nested in e, at most: log log(x + e^x) counts two, a power
// f^g with g depending on x, or with a complex exponent (x^i = e^(i·log x), which turns on the
// scale of log x), counts one for its base. A power with a real constant exponent, a rational
// function and an exponential count none. The count is syntactic and errs high (log log e^x is
// log x, and counts two), which only makes the probes' verdicts more careful. Walked once per
// distinct node; past the evaluator's depth the count is taken as unbounded.
int log_depth(const ExprPool& pool, ExprId e, ExprId x, absl::flat_hash_map<ExprId, int>& memo, int depth) {
  if (depth > kNetDepthCap) return 1 << 20;
  if (auto it = memo.find(e); it != memo.end()) return it->second;
  int out = 0;
  if (e != x && occurs_in(pool, e, x)) {
    const auto args = pool.args(e);
    for (ExprId c : args) out = std::max(out, log_depth(pool, c, x, memo, depth + 1));
    const NodeKind kind = pool.kind(e);
    if (kind == NodeKind::Func && !power_scale_function(pool.func_name(e))) {
      int inner = 0;
      for (ExprId c : args)
        if (occurs_in(pool, c, x)) inner = std::max(inner, log_depth(pool, c, x, memo, depth + 1) + 1);
      out = std::max(out, inner);
    } else if (kind == NodeKind::Pow && args.size() == 2) {
      const ExprId base = args[0], ex = args[1];
      bool complex_exponent = false;
      if (!occurs_in(pool, ex, x)) {
        for (ExprId s : free_symbols(pool, ex)) complex_exponent = complex_exponent || is_imaginary_unit(pool, s);
      }
      if (occurs_in(pool, base, x) && (occurs_in(pool, ex, x) || complex_exponent))
        out = std::max(out, log_depth(pool, base, x, memo, depth + 1) + 1);
    }
  }
  memo.emplace(e, out);
  return out;
}

// The number of logarithms of x nested in the exponents of e, at most: in the arguments of exp,
// sinh and cosh, in the exponent g·log b of a power b^g whose exponent depends on x or is
// complex, and one more than in the argument of a function that is neither of the power scale
// nor a logarithm (Γ(u) = exp(u·log u + …), Bessel functions). A trend on the scale of a power
// or an exponential (e^x/log(x)^7, whose logarithm moves by 2^30 bits between 2^16 and 2^32)
// can turn only through such a part: e^(x·(2 − log log log x)) rises up to x = e^(e^(e^2)) and
// falls to 0 after, while log(x)^7 beside e^x never turns it.
int exponent_log_depth(const ExprPool& pool, ExprId e, ExprId x, absl::flat_hash_map<ExprId, int>& memo,
                       absl::flat_hash_map<ExprId, int>& log_memo, int depth) {
  if (depth > kNetDepthCap) return 1 << 20;
  if (auto it = memo.find(e); it != memo.end()) return it->second;
  int out = 0;
  if (e != x && occurs_in(pool, e, x)) {
    const auto args = pool.args(e);
    for (ExprId c : args) out = std::max(out, exponent_log_depth(pool, c, x, memo, log_memo, depth + 1));
    const NodeKind kind = pool.kind(e);
    if (kind == NodeKind::Func) {
      const std::string_view name = pool.func_name(e);
      const bool exp_like = name == "exp" || name == "sinh" || name == "cosh";
      if (exp_like || !(power_scale_function(name) || log_scale_function(name)))
        for (ExprId c : args)
          if (occurs_in(pool, c, x)) out = std::max(out, log_depth(pool, c, x, log_memo, depth + 1) + (exp_like ? 0 : 1));
    } else if (kind == NodeKind::Pow && args.size() == 2) {
      const ExprId base = args[0], ex = args[1];
      bool complex_exponent = false;
      if (!occurs_in(pool, ex, x))
        for (ExprId s : free_symbols(pool, ex)) complex_exponent = complex_exponent || is_imaginary_unit(pool, s);
      if (occurs_in(pool, ex, x)) out = std::max(out, log_depth(pool, ex, x, log_memo, depth + 1));
      if (occurs_in(pool, base, x) && (occurs_in(pool, ex, x) || complex_exponent))
        out = std::max(out, log_depth(pool, base, x, log_memo, depth + 1) + 1);
    }
  }
  memo.emplace(e, out);
  return out;
}

// The least k at which the probe x = 2^(2^k) (the distance 2^-(2^k) from a finite point) sees
// the slowest part of an expression with m nested logarithms: log^(m)(2^(2^k)) ≥ 16, the
// m-fold logarithm. For m = 0 that is the first coarse probe, 2^±(2^2); for m = 1, x = 2^32
// (log x = 22); for m = 2, 2^(2^24) (log log x = 16.3); for three logarithms or more no probe
// (log log log of 2^(2^48) is 3.5). A trend read nearer than that is the expression before it
// has come close to its limit (log log(x + e^(log x·log log x))/log log log(x + e^x) rises from
// 1.02 at 2^4 to 1.36 at 2^32 on its way back to 1), not a contradiction.
int seen_from_scale(int m) {
  for (int k = 2; k <= kProbeScales.back(); ++k) {
    double v = m == 0 ? std::exp2(std::exp2(k)) : std::exp2(k) * std::log(2.0);
    for (int j = 1; j < m && v > 1; ++j) v = std::log(v);
    if (v >= 16) return k;
  }
  return kProbeScales.back() + 1;
}

// The value of a constant expression (no x) at a sample, or nothing without a tight one.
std::optional<CBall> constant_value(NetCheck& ctx, ExprId c, const NetParams& params, std::uint32_t prec) {
  NetEvaluator ev(ctx.pool, ctx.x, nullptr, params, prec, ctx.work);
  auto r = ev.eval(c);
  if (ev.stopped()) ctx.stopped = true;
  if (!r || !tight(*r)) return std::nullopt;
  return r;
}

// Whether a sample lies where the value is claimed: every side condition D ≠ 0 clearly away
// from 0, and every ambient assumption about the parameters true there.
bool sample_admissible(NetCheck& ctx, const NetParams& params, std::span<const ExprId> nonzero) {
  const ExprPool& pool = ctx.pool;
  for (ExprId dv : nonzero) {
    if (occurs_in(pool, dv, ctx.x)) continue;
    auto z = constant_value(ctx, dv, params, 128);
    if (!z || z->contains_zero() || modulus(*z).lo < -10) return false;
  }
  auto mentions_parameter = [&](ExprId n) {
    OrderedIdSet syms;
    collect_symbols_into(pool, n, syms);
    return std::any_of(syms.begin(), syms.end(), [&](ExprId s) { return params.contains(s); });
  };
  const bool all_real =
      std::all_of(params.begin(), params.end(), [](const auto& p) { return p.second.im.sign() == 0; });
  for (const AmbientFrame& f : ambient_frames()) {
    if (f.pool != &pool) continue;
    for (const Fact& fact : f.facts) {
      if (occurs_in(pool, fact.expr, ctx.x) || !mentions_parameter(fact.expr)) continue;
      auto z = constant_value(ctx, fact.expr, params, 128);
      if (!z) return false;
      const bool real = exactly_real(*z);
      switch (fact.kind) {
        case FactKind::NonZero:
          if (z->contains_zero()) return false;
          break;
        case FactKind::Positive:
          if (!real || mpfr_sgn(ball_lower(z->re).get()) <= 0) return false;
          break;
        case FactKind::InDomain:
          if (fact.domain == Domain::Complex) break;
          if (!real) return false;
          if (fact.domain == Domain::Positive && mpfr_sgn(ball_lower(z->re).get()) <= 0) return false;
          if (fact.domain == Domain::NonNegative && mpfr_sgn(ball_lower(z->re).get()) < 0) return false;
          if (fact.domain == Domain::NonZero && z->contains_zero()) return false;
          if (fact.domain == Domain::Integer && !(ball_is_exact(z->re) && mpfr_integer_p(z->re.mid.get())))
            return false;
          break;
      }
    }
    for (ExprId pred : f.predicates) {
      if (occurs_in(pool, pred, ctx.x) || !mentions_parameter(pred)) continue;
      if (!all_real) return false;
      BallEnv env = ball_env_new(128);
      for (const auto& [sym, val] : params) ball_env_bind(env, sym, rational_ball(val.re, 128));
      if (ball_eval_predicate(env, pred, pool) != Verdict::True) return false;
    }
  }
  return true;
}

// Up to kSamples admissible samples: sample j gives parameter i the value (i + j) of its list,
// so that the parameters do not move in step.
std::vector<NetParams> parameter_samples(NetCheck& ctx, const IdList& params, std::span<const ExprId> nonzero) {
  std::vector<NetParams> out;
  if (params.empty()) {
    out.emplace_back();
    return out;
  }
  std::vector<std::vector<GaussRat>> lists;
  for (ExprId p : params) lists.push_back(domain_samples(ctx.pool.symbol_domain(p)));
  for (std::size_t j = 0; j < kSampleTries && out.size() < kSamples && !ctx.stopped; ++j) {
    NetParams s;
    for (std::size_t i = 0; i < params.size(); ++i) s.emplace(params[i], lists[i][(i + j) % lists[i].size()]);
    if (sample_admissible(ctx, s, nonzero)) out.push_back(std::move(s));
  }
  return out;
}

std::string sample_text(const ExprPool& pool, const IdList& params, const NetParams& s) {
  std::string out;
  for (ExprId p : params) {
    if (!out.empty()) out += ", ";
    out += fmt::format("{} = {}", pool.symbol_name(p), gauss_text(s.at(p)));
  }
  return out;
}

// ---------------------------------------------------------------- probes

// A direction of approach: u = ur + ui·i (the side ±1 at a real point).
struct Approach {
  int ur;
  int ui;
};

const char* direction_text(Approach u) {
  static constexpr const char* kUnits[3][3] = {{"-1 - I", "-1", "-1 + I"}, {"-I", "0", "I"}, {"1 - I", "1", "1 + I"}};
  return kUnits[u.ur + 1][u.ui + 1];
}

std::string approach_words(const NetCheck& ctx, Approach u, bool complex_point) {
  if (ctx.infinite != 0)
    return fmt::format("as {} tends to {}", limit_text(ctx.pool, ctx.x), ctx.infinite > 0 ? "+∞" : "−∞");
  const std::string at = limit_text(ctx.pool, ctx.a);
  if (!complex_point) return fmt::format("approaching {} from the {}", at, u.ur > 0 ? "right" : "left");
  return fmt::format("approaching {} along the direction {}", at, direction_text(u));
}

// Whether the probe at the distance 2^-(2^scale) (2^-(offset + 2^scale) on a constant's scale)
// holds the point at the probe's full width: a finite point other than 0, up to the distance
// 2^-(2^12), so that x itself, and every constant beside it, is exact or rounded far below the
// distance.
bool held_wide(const NetCheck& ctx, int scale) {
  if (ctx.infinite != 0 || (1L << scale) + ctx.offset_bits > (1L << kWidePointScale)) return false;
  return !(ctx.exact_point && ctx.exact_point->re.sign() == 0 && ctx.exact_point->im.sign() == 0);
}

// x at the distance 2^-(2^scale) (the modulus 2^(2^scale) at ±∞, both with the offset of a
// constant's scale in the exponent) from direction u, at prec
// bits: exact at ±∞ and at 0; near another Gaussian rational point past the full width, the
// rounded point with the offset inside its radius (the sums that cancel at the point are formed
// exactly, see shifted_sum); nothing near another point past the full width, where the rounding
// of the point would hide the offset.
std::optional<ProbeX> probe_point(NetCheck& ctx, const NetParams& params, int scale, Approach u,
                                  std::uint32_t prec) {
  const long bits = (1L << scale) + ctx.offset_bits;
  if (ctx.infinite != 0) {
    BigFloat v(prec);
    mpfr_set_si_2exp(v.get(), ctx.infinite, bits, MPFR_RNDN);
    return ProbeX{real_cball(ball_from_parts(std::move(v), BigFloat::zero(prec), prec)), std::nullopt, 0, 0, 0};
  }
  if (!ctx.exact_point && !held_wide(ctx, scale)) return std::nullopt;
  auto offset = [&](int c) { return scaled_rational_ball(BigRat::from_i64(c), bits, prec); };
  std::optional<CBall> point;
  if (ctx.exact_point) point = gauss_ball(*ctx.exact_point, prec);
  else point = constant_value(ctx, ctx.a, params, prec);
  if (!point) return std::nullopt;
  const CBall& base = *point;
  CBall value{u.ur == 0 ? base.re : ball_add(base.re, offset(u.ur)), base.im};
  if (u.ui != 0) value.im = ball_add(base.im, offset(u.ui));
  ProbeX out{std::move(value), ctx.exact_point, u.ur, u.ui, bits};
  return out;
}

// A value at the ends of the exponent range (an overflow, or an underflow such as exp(−2^64)
// kept as [0 ± the least number]) says nothing about the trend.
bool out_of_range(const CBall& z) {
  const Mag m = modulus(z);
  return m.hi < -0x1p61 || m.hi > 0x1p61;
}

// The enclosure of e at the probe of scale k = `scale` (the distance 2^-(2^k)) from direction
// u. The screening pass takes 2^k + 64 bits (at most 320) once, and any finite enclosure. The
// confirming pass starts at 2·2^k + 64 bits (at most 320, plus 2k for the magnitudes of the
// logarithms far out), raised twice (×4) while not tight, and gives up when a raise does not
// shrink the radius or would pass the cap. Twice the bits: the steps between near probes can be
// as small as the distance squared ((1 + 1/x)^x moves by about e/(2x)), while rounding errors
// are magnified by the size of the numbers at the probe. A point held at full width adds
// 2^k + 64 bits to either.
std::optional<CBall> probe_value(NetCheck& ctx, const NetParams& params, int scale, Approach u, bool screening) {
  const long bits = 1L << std::min<long>(scale, 20);
  // On a constant's scale, where these probes are read for a confirmation, at twice the bits
  // uncapped: the distance to the claim is then resolved at every probe enclosed.
  const long cap = ctx.offset_bits > 0 ? 2 * bits : 256L;
  std::uint32_t prec = screening ? static_cast<std::uint32_t>(std::min(bits, 256L) + 64)
                                 : static_cast<std::uint32_t>(std::min(2 * bits, cap) + 64 + 2 * scale);
  double last_rad = kNetInf;
  const std::uint32_t width =
      held_wide(ctx, scale) ? static_cast<std::uint32_t>((1L << scale) + ctx.offset_bits) + 64 : 0;
  for (int attempt = 0; attempt < (screening ? 1 : 3) && !ctx.stopped && prec <= kNetPrecisionCap;
       ++attempt, prec *= 4) {
    auto xv = probe_point(ctx, params, scale, u, prec + width);
    if (!xv) return std::nullopt;
    NetEvaluator ev(ctx.pool, ctx.x, &*xv, params, prec + width, ctx.work);
    auto v = ev.eval(ctx.e);
    if (ev.stopped()) ctx.stopped = true;
    if (!v || out_of_range(*v)) return std::nullopt;  // no value: more bits will not give one
    if (screening || tight(*v)) return v;
    const double rad = radius_log2(*v);
    if (rad > last_rad - 8) return std::nullopt;
    last_rad = rad;
  }
  return std::nullopt;
}

// The probes of one direction in order: the screened ones, or all; they end at the first probe
// without an enclosure, unless the probe after it has one. A probe can fall on a pole or a
// branch point that lies off the point itself: x/(x + 2^-65536) at 0 from the left has its pole
// at the probe −2^-(2^16), and the probes beyond it, nearer 0, show the values settling to 0.
struct ProbeRun {
  std::vector<double> scale;
  std::vector<CBall> f;
};

ProbeRun probe_run(NetCheck& ctx, const NetParams& params, Approach u, bool screening) {
  ProbeRun run;
  const std::size_t count = screening ? kScreenProbes : kProbeScales.size();
  bool missed = false;
  for (std::size_t k = 0; k < count && !ctx.stopped; ++k) {
    auto y = probe_value(ctx, params, kProbeScales[k], u, screening);
    if (ctx.stopped) break;
    if (!y) {
      // (one probe is passed over in a run, not the first)
      if (missed || run.f.empty()) break;
      missed = true;
      continue;
    }
    run.scale.push_back(kProbeScales[k]);
    run.f.push_back(std::move(*y));
  }
  return run;
}

// ---------------------------------------------------------------- the scales of constants
//
// A constant C of e of about 2^m moves the place where e turns towards its limit with it:
// x·log(1 + C/x) at +∞ is x·log(C/x) until x passes C, (e^(C·x) − 1)/x at 0 grows like e^(C·x)/x
// until x falls below 1/C, and sin(c·x) − c·x + (c·x)³/6 over x⁵ is (c·x)³/6 over x⁵ until x
// falls below 1/c. For |m| = 10^5, 10^12 or 10^16 that place lies past every plain probe, or
// beyond what the plain probes enclose, and their tail reads the expression before its turn.
// The probes on the scale of C take the distances 2^-(|m| + 2^k) (the moduli 2^(|m| + 2^k) at
// ±∞), where C·x or C/x is the plain probe's 2^±(2^k) up to a factor within [1/2, 2]: exact
// powers of 2 at 0 and ±∞, and reached with MPFR's widest exponent range.

// Constants whose magnitude lies within 2^±24 of 1 set no scale of their own: the plain probes
// start at 2^±32.
constexpr long kScaleMinBits = 24;
// At most this many distinct scales are probed, the smallest first.
constexpr std::size_t kMaxConstantScales = 3;
// Offsets beyond this stay inside MPFR's exponent range with every probe added.
constexpr long kMaxScaleBits = 1L << 58;

// The offsets |log2 |C||, rounded, of the largest parts C of e free of x at the sample, in
// increasing order, those within 8 bits of one another taken once; only those past 2^24, and
// only parts with a tight enclosure.
std::vector<long> constant_scales(NetCheck& ctx, const NetParams& params) {
  const ExprPool& pool = ctx.pool;
  std::vector<long> out;
  // log2 |C| of a part C free of x, when C is enclosed tightly and away from 0.
  auto log2_size = [&](ExprId n) -> std::optional<double> {
    const auto c = constant_value(ctx, n, params, 64);
    if (!c || c->contains_zero()) return std::nullopt;
    const Mag m = modulus(*c);
    if (!std::isfinite(m.lo) || !std::isfinite(m.hi)) return std::nullopt;
    return (m.lo + m.hi) / 2;
  };
  auto record = [&](double log2c) {
    const double mid = std::fabs(log2c);
    if (mid >= kScaleMinBits && mid <= static_cast<double>(kMaxScaleBits)) out.push_back(std::lround(mid));
  };
  IdSet visited;
  std::vector<ExprId> stack{ctx.e};
  while (!stack.empty() && !ctx.stopped) {
    const ExprId n = stack.back();
    stack.pop_back();
    if (!visited.insert(n).second || visited.size() > 4096) continue;
    if (n == ctx.x) continue;
    if (occurs_in(pool, n, ctx.x)) {
      // The factors free of x of a product with x are one constant to it, e^(10^12)·Γ(10^6)
      // in e^(10^12)·Γ(10^6)·x: the scale of their product, besides that of each factor.
      if (pool.kind(n) == NodeKind::Mul) {
        double sum = 0;
        int factors = 0;
        for (ExprId c : pool.args(n)) {
          if (ctx.stopped || occurs_in(pool, c, ctx.x)) continue;
          const auto m = log2_size(c);
          if (!m) {
            factors = 0;
            break;
          }
          sum += *m;
          ++factors;
        }
        if (factors > 1) record(sum);
      }
      for (ExprId c : pool.args(n)) stack.push_back(c);
      continue;
    }
    if (const auto m = log2_size(n)) record(*m);
  }
  std::sort(out.begin(), out.end());
  std::vector<long> distinct;
  for (long m : out)
    if (distinct.empty() || m > distinct.back() + 8) distinct.push_back(m);
  if (distinct.size() > kMaxConstantScales) distinct.resize(kMaxConstantScales);
  return distinct;
}

// The probes of one direction on the scale 2^±offset.
ProbeRun scaled_probe_run(NetCheck& ctx, const NetParams& params, Approach u, long offset) {
  ctx.offset_bits = offset;
  ProbeRun run = probe_run(ctx, params, u, false);
  ctx.offset_bits = 0;
  return run;
}

std::string scaled_probes_text(const ProbeRun& run, long offset) {
  return fmt::format("at the probes 2^±({} + 2^{}) to 2^±({} + 2^{}) in ball arithmetic", offset, run.scale.front(),
                     offset, run.scale.back());
}

// ---------------------------------------------------------------- far probes
//
// The probes above end at x = 2^(2^48), where log log x is 33. An expression whose exponent
// turns on the scale of log log x beyond that is still on its way there: log x·(1/log log x −
// 1/100), the logarithm of e^(log x/log log x)/x^(1/100), rises up to log log x = 100 and
// falls to −∞ after; the probes see it rise at a rate that shrinks too slowly to show the turn
// ahead. No number of the exponent range lies at x = e^(e^100), but its logarithm e^100 does,
// and so do the logarithms of the parts of such an expression: the far probes take x =
// ±exp(±e^t) for t = 2^6 … 2^56 (log log x = t) and carry every value that would leave the
// range as its sign and the ball of its logarithm. A contradiction read from the probes is
// dropped when the far probes show the claim borne out: the values, or their distance to a
// finite claim, fall below e^(−64) at the last three far probes, each proven smaller than the
// one before by a factor e at least (a claim ±∞: above e^64, of the claimed sign, each proven
// larger by that factor). Only real values are carried, at ±∞ and from either side of 0;
// anything else ends the far probes. The values are balls of 192 bits: a quotient that has come
// within e^(−345) of a finite claim leaves of its distance nothing but rounding, and that
// distance is then read again from the quotient's numerator minus the claim times its divisor,
// whose leading parts cancel exactly (see far_distance_forms).

// t = 2^j of the far probes.
constexpr std::array<int, 11> kFarScales = {6, 8, 10, 12, 16, 20, 24, 32, 40, 48, 56};
constexpr std::uint32_t kFarPrecision = 192;
// Logarithms of the values that the far probes read as the claim borne out, in nats.
constexpr double kFarBorneOut = 64;

// A real number as a ball (`plain`), or, when it may leave the exponent range, as
// sign·exp(log_abs) with the ball of its logarithm.
struct FarValue {
  std::optional<Ball> plain;
  int sign = 1;
  std::optional<Ball> log_abs;
};

Ball far_exact(double v) { return ball_from_f64(kFarPrecision, v); }

// A ball within [0, e^(−2^40)]: e^d for an exponent d that lies below −2^40, too small to form.
Ball far_negligible() {
  BigFloat rad(kFarPrecision);
  mpfr_set_si_2exp(rad.get(), 1, -(1L << 40), MPFR_RNDU);
  return Ball(BigFloat::zero(kFarPrecision), rad, kFarPrecision);
}

// e^d, with d far below the exponent range taken as negligible.
std::optional<Ball> far_exp(const Ball& d) {
  if (d.is_nonfinite()) return std::nullopt;
  if (mpfr_cmp_si_2exp(ball_upper(d).get(), -1, 40) < 0) return far_negligible();
  Ball r = ball_exp(d);
  if (r.is_nonfinite()) return std::nullopt;
  return r;
}

class FarEvaluator {
 public:
  FarEvaluator(NetCheck& ctx, const NetParams& params, FarValue xv) : ctx_(ctx), params_(params), x_(std::move(xv)) {}

  std::optional<FarValue> eval(ExprId id) {
    if (auto it = memo_.find(id); it != memo_.end()) return it->second;
    if (ctx_.stopped || ++ctx_.work > kNetWorkCap || limit_checkpoint(ctx_.pool)) {
      ctx_.stopped = true;
      return std::nullopt;
    }
    std::optional<FarValue> r = compute(id);
    memo_.emplace(id, r);
    return r;
  }

  // log|v| and the sign of v; nothing when v may be 0.
  static std::optional<FarValue> as_log(const FarValue& v) {
    if (!v.plain) return v;
    return from_scaled(*v.plain, Ball::exact_zero(kFarPrecision));
  }

  // The sum of the values of `terms`, the parts that are plain balls added first (−2 + g + 2
  // leaves g however far g is out of range).
  // Rational terms (and a rational `exact`) are added exactly, so that a claim cancels the
  // constant it equals.
  std::optional<FarValue> sum(std::span<const ExprId> terms, std::optional<Ball> extra, BigRat exact = BigRat()) {
    Ball acc = extra ? *extra : Ball::exact_zero(kFarPrecision);
    std::vector<FarValue> far;
    for (ExprId t : terms) {
      if (auto q = expr_as_rational(ctx_.pool, t)) {
        exact = exact + *q;
        continue;
      }
      auto v = eval(t);
      if (!v) return std::nullopt;
      if (v->plain) acc = ball_add(acc, *v->plain);
      else far.push_back(std::move(*v));
    }
    if (exact.sign() != 0) acc = ball_add(acc, rational_ball(exact, kFarPrecision));
    if (far.empty()) return FarValue{acc, 1, std::nullopt};
    // The plain part is one more term when it is not 0; else it only widens the sum.
    const bool acc_zero = ball_contains_f64(acc, 0.0);
    if (!acc_zero) {
      auto a = as_log(FarValue{acc, 1, std::nullopt});
      if (!a) return std::nullopt;
      far.push_back(std::move(*a));
    }
    // The term whose logarithm has the largest lower bound leads; when the others (and a plain
    // part that may be 0) add up to ε ≤ 1/2 of it, the sum is it times 1 + δ with |δ| ≤ ε, and
    // |log(1 + δ)| ≤ 2ε. The logarithms far out are known to a small share of their size, which
    // may be far more than 1 in absolute terms: only such a bound can use them.
    std::size_t lead = 0;
    for (std::size_t i = 1; i < far.size(); ++i)
      if (mpfr_cmp(ball_lower(*far[i].log_abs).get(), ball_lower(*far[lead].log_abs).get()) > 0) lead = i;
    const Ball lead_lo(ball_lower(*far[lead].log_abs), BigFloat::zero(kFarPrecision), kFarPrecision);
    Ball eps = Ball::exact_zero(kFarPrecision);
    for (std::size_t i = 0; i < far.size(); ++i) {
      if (i == lead) continue;
      const Ball hi(ball_upper(*far[i].log_abs), BigFloat::zero(kFarPrecision), kFarPrecision);
      auto w = far_exp(ball_sub(Ball(hi), Ball(lead_lo)));
      if (!w) return std::nullopt;
      eps = ball_add(eps, *w);
    }
    const bool acc_exact_zero = ball_is_exact(acc) && mpfr_zero_p(acc.mid.get());
    if (acc_zero && !acc_exact_zero) {
      // |acc| ≤ its upper bound: e^(log of it − the leading lower bound).
      auto la = ball_log(Ball(ball_upper(acc.abs()), BigFloat::zero(kFarPrecision), kFarPrecision));
      if (!la) return std::nullopt;
      auto w = far_exp(ball_sub(Ball(*la), Ball(lead_lo)));
      if (!w) return std::nullopt;
      eps = ball_add(eps, *w);
    }
    if (mpfr_cmp_d(ball_upper(eps).get(), 0.5) <= 0) {
      BigFloat rad(kFarPrecision);
      mpfr_mul_ui(rad.get(), ball_upper(eps).get(), 2, MPFR_RNDU);
      return FarValue{std::nullopt, far[lead].sign,
                      ball_add(*far[lead].log_abs, Ball(BigFloat::zero(kFarPrecision), rad, kFarPrecision))};
    }
    // Terms of one size: Σ s_i·e^(L_i − M) with M the leading midpoint, for logarithms known to
    // better than 1.
    const BigFloat m = BigFloat::copy_of(far[lead].log_abs->mid.get(), kFarPrecision);
    const Ball mb(m, BigFloat::zero(kFarPrecision), kFarPrecision);
    Ball s = Ball::exact_zero(kFarPrecision);
    for (const FarValue& f : far) {
      if (mpfr_cmp_ui(f.log_abs->rad.get(), 1) > 0) return std::nullopt;
      auto w = far_exp(ball_sub(Ball(*f.log_abs), Ball(mb)));
      if (!w) return std::nullopt;
      s = ball_add(s, f.sign < 0 ? Ball(*w).neg() : *w);
    }
    if (acc_zero && !acc_exact_zero) {
      auto w = far_exp(Ball(mb).neg());
      if (!w) return std::nullopt;
      s = ball_add(s, ball_mul(acc, *w));
    }
    return from_scaled(s, mb);
  }

 private:
  // s·e^m as a far value: nothing when s may be 0.
  static std::optional<FarValue> from_scaled(const Ball& s, const Ball& m) {
    if (s.is_nonfinite() || mpfr_sgn(ball_lower(s).get()) * mpfr_sgn(ball_upper(s).get()) <= 0) return std::nullopt;
    const int sign = mpfr_sgn(s.mid.get());
    auto l = ball_log(s.abs());
    if (!l) return std::nullopt;
    return FarValue{std::nullopt, sign, ball_add(*l, m)};
  }

  // v as a plain ball when its logarithm is small enough to form it.
  static std::optional<Ball> as_plain(const FarValue& v) {
    if (v.plain) return v.plain;
    if (mpfr_cmp_si_2exp(ball_upper(*v.log_abs).get(), 1, 40) > 0) return std::nullopt;
    auto e = far_exp(*v.log_abs);
    if (!e) return std::nullopt;
    return v.sign < 0 ? Ball(*e).neg() : *e;
  }

  std::optional<FarValue> product(std::span<const ExprId> factors) {
    Ball acc = Ball::exact_one(kFarPrecision);
    int sign = 1;
    std::optional<Ball> log_abs;
    for (ExprId f : factors) {
      auto v = eval(f);
      if (!v) return std::nullopt;
      if (v->plain) {
        acc = ball_mul(acc, *v->plain);
        continue;
      }
      sign *= v->sign;
      log_abs = log_abs ? ball_add(*log_abs, *v->log_abs) : *v->log_abs;
    }
    if (!log_abs) return FarValue{acc, 1, std::nullopt};
    auto a = as_log(FarValue{acc, 1, std::nullopt});
    if (!a) return std::nullopt;
    return FarValue{std::nullopt, sign * a->sign, ball_add(*log_abs, *a->log_abs)};
  }

  // e^w.
  std::optional<FarValue> exponential(const FarValue& w) {
    auto p = as_plain(w);
    if (!p) return std::nullopt;
    return FarValue{std::nullopt, 1, *p};
  }

  std::optional<FarValue> power(ExprId id) {
    auto b = eval(ctx_.pool.pow_base(id));
    if (!b) return std::nullopt;
    const ExprId q = ctx_.pool.pow_exp(id);
    if (ctx_.pool.kind(q) == NodeKind::Integer) {
      const IntRef n = ctx_.pool.integer(q);
      if (!n.fits_i64()) return std::nullopt;
      const std::int64_t k = n.to_i64();
      if (b->plain) {
        if (k < 0 && mpfr_sgn(ball_lower(*b->plain).get()) * mpfr_sgn(ball_upper(*b->plain).get()) <= 0)
          return std::nullopt;
        Ball r = ball_powi(*b->plain, k);
        if (!r.is_nonfinite()) return FarValue{r, 1, std::nullopt};
      }
      auto l = as_log(*b);
      if (!l) return std::nullopt;
      return FarValue{std::nullopt, (k % 2 != 0 && l->sign < 0) ? -1 : 1, ball_mul(*l->log_abs, far_exact(static_cast<double>(k)))};
    }
    // b^g = e^(g·log b) for b > 0.
    auto l = as_log(*b);
    if (!l || l->sign < 0) return std::nullopt;
    auto g = eval(q);
    if (!g) return std::nullopt;
    FarValue log_b{*l->log_abs, 1, std::nullopt};
    std::optional<FarValue> prod;
    if (g->plain) {
      prod = FarValue{ball_mul(*g->plain, *l->log_abs), 1, std::nullopt};
    } else {
      auto lb = as_log(log_b);
      if (!lb) return std::nullopt;
      prod = FarValue{std::nullopt, g->sign * lb->sign, ball_add(*g->log_abs, *lb->log_abs)};
    }
    return exponential(*prod);
  }

  std::optional<FarValue> function(ExprId id) {
    const ExprPool& pool = ctx_.pool;
    if (pool.arity(id) != 1) return std::nullopt;
    const std::string_view name = pool.func_name(id);
    auto u = eval(pool.args(id)[0]);
    if (!u) return std::nullopt;
    if (name == "exp") return exponential(*u);
    if (name == "log") {
      auto l = as_log(*u);
      if (!l || l->sign < 0) return std::nullopt;
      return FarValue{*l->log_abs, 1, std::nullopt};
    }
    if (name == "sqrt" || name == "cbrt") {
      auto l = as_log(*u);
      if (!l || (l->sign < 0 && name == "sqrt")) return std::nullopt;
      return FarValue{std::nullopt, l->sign, ball_mul(*l->log_abs, far_exact(name == "sqrt" ? 0.5 : 1.0 / 3))};
    }
    if (name == "abs") {
      if (u->plain) return FarValue{u->plain->abs(), 1, std::nullopt};
      return FarValue{std::nullopt, 1, u->log_abs};
    }
    // Any other function only of an argument that is an ordinary number.
    if (!u->plain) return std::nullopt;
    const BallFunctionHook hook = ball_function_hook();
    if (!hook) return std::nullopt;
    auto r = hook(name, std::span<const Ball>(&*u->plain, 1));
    if (!r || r->is_nonfinite()) return std::nullopt;
    return FarValue{std::move(*r), 1, std::nullopt};
  }

  std::optional<FarValue> compute(ExprId id) {
    const ExprPool& pool = ctx_.pool;
    if (id == ctx_.x) return x_;
    if (!occurs_in(pool, id, ctx_.x)) {
      auto c = constant_value(ctx_, id, params_, kFarPrecision);
      if (!c || !exactly_real(*c)) return std::nullopt;
      return FarValue{c->re, 1, std::nullopt};
    }
    switch (pool.kind(id)) {
      case NodeKind::Add: return sum(pool.args(id), std::nullopt);
      case NodeKind::Mul: return product(pool.args(id));
      case NodeKind::Pow: return power(id);
      case NodeKind::Func: return function(id);
      default: return std::nullopt;
    }
  }

  NetCheck& ctx_;
  const NetParams& params_;
  FarValue x_;
  absl::flat_hash_map<ExprId, std::optional<FarValue>> memo_;
};

// The terms of t with one level of products distributed: the terms of a sum, the terms of the
// one sum among the factors of a product each times the other factors (3·(A + B) is 3A + 3B),
// else t.
IdList far_distributed_terms(const ExprPool& pool, ExprId t) {
  if (pool.kind(t) == NodeKind::Add) return IdList(pool.args(t).begin(), pool.args(t).end());
  if (pool.kind(t) != NodeKind::Mul) return {t};
  const auto factors = pool.args(t);
  const auto sums = std::count_if(factors.begin(), factors.end(), [&](ExprId f) { return pool.kind(f) == NodeKind::Add; });
  if (sums != 1) return {t};
  const auto at = std::find_if(factors.begin(), factors.end(), [&](ExprId f) { return pool.kind(f) == NodeKind::Add; });
  IdList out;
  for (ExprId term : pool.args(*at)) {
    IdList product{term};
    for (auto it = factors.begin(); it != factors.end(); ++it)
      if (it != at) product.push_back(*it);
    out.push_back(mul(pool, std::move(product)));
  }
  return out;
}

// The distance e − L to a finite claim as a quotient whose parts cancel exactly: e = Q + R with
// Q = N/D a term of e with a divisor that holds x, and e − L = (N + (R − L)·D)/D, the
// numerator's products distributed one level and its like terms collected. The far probes hold
// each value in a ball of 192 bits: a quotient that has come within e^(−345) of its limit
// (((log x)^(1/100) + (log log x)^28)/((log x)^(1/100) − (log log x)^28) at log log x = 2^16,
// where (log x)^(1/100) has just overtaken (log log x)^28, is 1 + 2·e^(−345)) leaves nothing of
// e − L but rounding, while the numerator 2·(log log x)^28 over the divisor is read at any size.
// One form for each such term Q (the first four), as the other terms of R, divisors and all, are
// values the probes read as they are (1/log x beside the quotient above); none where the
// numerator has too many terms or is 0.
struct FarDistanceForm {
  IdList numerator;
  ExprId denominator;
};

std::vector<FarDistanceForm> far_distance_forms(const ExprPool& pool, ExprId e, ExprId v, ExprId x) {
  constexpr std::size_t kMaxTerms = 64;
  constexpr std::size_t kMaxForms = 4;
  const IdList terms = pool.kind(e) == NodeKind::Add ? IdList(pool.args(e).begin(), pool.args(e).end()) : IdList{e};
  std::vector<FarDistanceForm> out;
  for (std::size_t i = 0; i < terms.size() && out.size() < kMaxForms; ++i) {
    const auto [n, d0] = numerator_denominator(terms[i], pool);
    if (!occurs_in(pool, d0, x)) continue;
    // (numerator_denominator leaves the divisor as a power, to the first power for a simple one)
    const ExprId d = simplify(d0, pool).value;
    IdList rest{mul(pool, {expr_from_i64(pool, -1), v})};
    for (std::size_t j = 0; j < terms.size(); ++j)
      if (j != i) rest.push_back(terms[j]);
    IdList numerator = far_distributed_terms(pool, n);
    const IdList divisor = far_distributed_terms(pool, d);
    if (numerator.size() + rest.size() * divisor.size() > kMaxTerms) continue;
    for (ExprId r : rest)
      for (ExprId f : divisor) numerator.push_back(mul(pool, {r, f}));
    const ExprId collected = simplify(add(pool, std::move(numerator)), pool).value;
    if (pool.kind(collected) == NodeKind::Integer && pool.integer(collected).is_zero()) continue;
    out.push_back(FarDistanceForm{pool.kind(collected) == NodeKind::Add
                                      ? IdList(pool.args(collected).begin(), pool.args(collected).end())
                                      : IdList{collected},
                                  d});
    if (limit_checkpoint(pool)) break;
  }
  return out;
}

// Whether the far probes along u bear out the claim: a finite claim L (real) or σ∞ (L null).
// Only at ±∞ and at 0 from a real side.
bool far_probes_bear_out(NetCheck& ctx, const NetParams& params, Approach u, const CBall* L, int sigma) {
  if (u.ui != 0) return false;
  const bool at_zero = ctx.infinite == 0 && ctx.exact_point && ctx.exact_point->re.sign() == 0 &&
                       ctx.exact_point->im.sign() == 0;
  if (ctx.infinite == 0 && !at_zero) return false;
  if (L && !exactly_real(*L)) return false;
  const int side = ctx.infinite != 0 ? ctx.infinite : u.ur;
  // The terms whose sum is the quantity read: e − L for a finite claim, e itself for ±∞.
  IdList terms;
  if (ctx.pool.kind(ctx.e) == NodeKind::Add) terms.assign(ctx.pool.args(ctx.e).begin(), ctx.pool.args(ctx.e).end());
  else terms.push_back(ctx.e);
  // −L: exactly when the claim is a rational, else its ball.
  std::optional<Ball> minus_l;
  BigRat minus_q;
  if (auto q = L ? expr_as_rational(ctx.pool, ctx.v) : std::nullopt) minus_q = BigRat() - *q;
  else if (L) minus_l = Ball(L->re).neg();
  // The logarithms of |the quantity| at the far probes, in order, for the quantity as the sum of
  // `sum_terms` plus the constant part, over `divisor` when there is one.
  auto far_logs = [&](std::span<const ExprId> sum_terms, const std::optional<Ball>& extra, const BigRat& exact,
                      std::optional<ExprId> divisor) {
    std::vector<FarValue> seen;
    for (int j : kFarScales) {
      // x = side·exp(±e^t), t = 2^j: log|x| = ±e^t.
      Ball et = ball_exp(ball_from_f64(kFarPrecision, std::ldexp(1.0, j)));
      if (et.is_nonfinite()) break;
      FarValue xv{std::nullopt, side, ctx.infinite != 0 ? et : Ball(et).neg()};
      FarEvaluator ev(ctx, params, std::move(xv));
      auto r = ev.sum(sum_terms, extra, exact);
      if (ctx.stopped) break;
      if (r && divisor) {
        // |N/D| as e^(log|N| − log|D|).
        auto n = FarEvaluator::as_log(*r);
        auto dv = ev.eval(*divisor);
        if (ctx.stopped) break;
        auto d = dv ? FarEvaluator::as_log(*dv) : std::nullopt;
        r = n && d ? std::optional<FarValue>(FarValue{std::nullopt, n->sign * d->sign, ball_sub(Ball(*n->log_abs), Ball(*d->log_abs))})
                   : std::nullopt;
      }
      if (!r) break;
      seen.push_back(std::move(*r));
    }
    return seen;
  };
  // The logarithms of the last three, each proven beyond the one before in the claim's
  // direction by a unit at least, with the claimed sign for ±∞. (Values that settle at a small
  // distance ε from the claim, 10⁻³⁰ say, below the last threshold, move towards it by steps that
  // shrink to nothing: they bear out no claim; nor do values that settle at a number beyond
  // e^64 bear out ±∞.)
  auto borne_out = [&](const std::vector<FarValue>& seen) {
    if (seen.size() < 3) return false;
    std::vector<Ball> logs;
    for (std::size_t i = seen.size() - 3; i < seen.size(); ++i) {
      auto l = FarEvaluator::as_log(seen[i]);
      if (!l || (!L && l->sign != sigma)) return false;
      logs.push_back(*l->log_abs);
    }
    for (std::size_t i = 0; i + 1 < logs.size(); ++i) {
      const Ball step = ball_sub(Ball(logs[i + 1]), Ball(logs[i]));
      const bool beyond = L ? mpfr_cmp_si(ball_upper(step).get(), -1) < 0 : mpfr_cmp_si(ball_lower(step).get(), 1) > 0;
      if (!beyond) return false;
    }
    return L ? mpfr_cmp_d(ball_upper(logs.back()).get(), -kFarBorneOut) < 0
             : mpfr_cmp_d(ball_lower(logs.back()).get(), kFarBorneOut) > 0;
  };
  const std::vector<FarValue> plain = far_logs(terms, minus_l, minus_q, std::nullopt);
  if (ctx.stopped) return false;
  if (borne_out(plain)) return true;
  if (!L) return false;
  // A finite claim whose distance the balls could not resolve: the same distance with the parts
  // that cancel taken out exactly.
  for (const FarDistanceForm& form : far_distance_forms(ctx.pool, ctx.e, ctx.v, ctx.x)) {
    const std::vector<FarValue> exact = far_logs(form.numerator, std::nullopt, BigRat(), form.denominator);
    if (ctx.stopped) return false;
    if (borne_out(exact)) return true;
  }
  return false;
}

// ---------------------------------------------------------------- verdicts

// The criteria below are read in one of two ways. Proven: every inequality holds for all the
// numbers in the enclosures. Possible (`may`): it holds for some of them, so that tighter
// enclosures of the same probes could prove it; when not even that, no precision will.
struct Bounds {
  bool may;
  double lo(const Mag& m) const { return may ? m.hi : m.lo; }
  double hi(const Mag& m) const { return may ? m.lo : m.hi; }
};

// The tail: the last kTail probes of a run (all of them when fewer).
struct Tail {
  std::span<const double> k;
  std::span<const CBall> f;
};

Tail tail_of(const ProbeRun& run) {
  const std::size_t n = run.f.size(), t = std::min(n, kTail);
  return Tail{std::span<const double>(run.scale).subspan(n - t), std::span<const CBall>(run.f).subspan(n - t)};
}

// The steps |f(p_{i+1}) − f(p_i)| halve from probe to probe.
bool steps_halve(std::span<const CBall> f, Bounds b) {
  std::vector<Mag> steps;
  for (std::size_t i = 0; i + 1 < f.size(); ++i) steps.push_back(modulus(cball_sub(f[i + 1], f[i])));
  for (std::size_t i = 0; i + 1 < steps.size(); ++i)
    // (a step exactly 0, a constant near the point, counts as halving)
    if (!(b.hi(steps[i + 1]) <= b.lo(steps[i]) - 1)) return false;
  return true;
}

// log2 of a quantity grows (sign +1) or falls (−1) at every pair of probes of the tail, by
// min_total bits or more in all, at a rate per unit of k that does not shrink: a power of log(1/h) or
// anything faster, and not a value still turning (whose rate falls towards its turn).
bool steady_trend(std::span<const Mag> m, std::span<const double> k, int sign, Bounds b, double min_total = 16) {
  if (m.size() < 3) return false;
  // The change of log2 |·| from probe i to i + 1 in the direction `sign`, at least (least) and
  // at most (most) over the enclosures.
  auto least = [&](std::size_t i) { return sign > 0 ? b.lo(m[i + 1]) - b.hi(m[i]) : b.lo(m[i]) - b.hi(m[i + 1]); };
  auto most = [&](std::size_t i) { return sign > 0 ? b.hi(m[i + 1]) - b.lo(m[i]) : b.hi(m[i]) - b.lo(m[i + 1]); };
  for (std::size_t i = 0; i + 1 < m.size(); ++i)
    if (!(least(i) > 0) || std::isnan(least(i))) return false;
  const std::size_t last = m.size() - 1;
  const double total = sign > 0 ? b.lo(m[last]) - b.hi(m[0]) : b.lo(m[0]) - b.hi(m[last]);
  if (!(total >= min_total)) return false;
  for (std::size_t i = 0; i + 2 < m.size(); ++i) {
    const double rate_now = least(i + 1) / (k[i + 2] - k[i + 1]);
    const double rate_before = most(i) / (k[i + 1] - k[i]);
    if (!(rate_now >= rate_before * (1 - kRateSlack))) return false;
  }
  return true;
}

// Whether the rates r of a rise (steps of g per unit of some scale, in order, two or three of
// them, each uncertain by nu) show a turn ahead: the last rate at 0 or below, or falling at the
// last step and, with three rates, falling by steps that do not shrink, or that shrink
// geometrically (ratio d2/d1) towards a limit r3 − d2·ratio/(1 − ratio) below 0.
bool rates_turn(std::span<const double> r, double nu) {
  const std::size_t n = r.size();
  if (r[n - 1] <= nu) return true;
  const double d2 = r[n - 2] - r[n - 1];
  if (!(d2 > 2 * nu)) return false;
  if (n == 2) return true;
  const double d1 = r[0] - r[1];
  if (!(d1 > d2)) return true;
  const double ratio = d2 / d1;
  const double limit = r[2] - d2 * ratio / (1 - ratio);
  return limit < -(nu + 1e-6 * std::fabs(r[2]));
}

// Whether a rise of g = sign·log2 |·| over the probes of a run may still turn: a value that
// turns late rises within the probed range as a pole does (log(x)^10/x^(1/300) until
// x = 2^4300, exp(log(x)^(9/10))/x^(1/100) until x = 2^(2^67)), so a pole is read only where
// neither scale of growth shows the turn coming. The rates are taken between the last probes
// with equal steps of k (four, or three; k − 3Δ, …, k with Δ the last step), on two scales:
//   - per unit of k = log2 log2(1/h), on which a power of log(1/h) rises at a constant rate (a
//     factor log log(1/h)^m moves it by steps that shrink towards that rate); a rate that falls
//     towards 0 or below belongs to a value that turns (log(x)^34/exp(log(x)^(3/50)));
//   - per unit of s = 2^k = log2(1/h), on which a power of 1/h rises at a constant rate and
//     exp(log(1/h)^α) at one that shrinks geometrically to 0; read when the rate per unit of k
//     grows (faster than a power of log(1/h)), where a limit below 0 is a small power of h that
//     will win (exp(log(x)^(9/10))/x^(1/100)), and a sharp fall the start of a turn
//     (x^16·exp(−x^(1/1000)), whose rate per unit of s drops from 16 to 6 between 2^4096 and
//     2^16384). A factor log log(1/h)^(−m) beside a power of log(1/h) also lowers the limit
//     there a little below 0: such a pole is not read as one, and the value stands.
// g is read from the midpoints of the bounds; its uncertainty is their half-width and 2^-45 of
// its size (the rounding of log2 to a double).
bool rise_may_turn(std::span<const Mag> m, std::span<const double> k, int sign) {
  const std::size_t n = m.size();
  if (n < 3) return true;
  const double step = k[n - 1] - k[n - 2];
  std::vector<std::size_t> at{n - 1};
  for (std::size_t i = n - 1; i-- > 0 && at.size() < 4;)
    if (k[i] == k[at.back()] - step) at.push_back(i);
  if (at.size() < 3) return true;
  std::reverse(at.begin(), at.end());
  std::vector<double> g, ks;
  double noise = 0;
  for (std::size_t i : at) {
    if (!std::isfinite(m[i].lo) || !std::isfinite(m[i].hi)) return true;
    const double mid = sign * (m[i].lo + m[i].hi) / 2;
    g.push_back(mid);
    ks.push_back(k[i]);
    noise = std::max(noise, (m[i].hi - m[i].lo) / 2 + std::ldexp(std::fabs(mid), -45));
  }
  std::vector<double> per_k, per_s;
  for (std::size_t j = 0; j + 1 < g.size(); ++j) {
    per_k.push_back((g[j + 1] - g[j]) / step);
    per_s.push_back((g[j + 1] - g[j]) / (std::exp2(ks[j + 1]) - std::exp2(ks[j])));
  }
  const double nu_k = 2 * noise / step;
  if (rates_turn(per_k, nu_k)) return true;
  const std::size_t r = per_k.size();
  if (!(per_k[r - 1] - per_k[r - 2] > 2 * nu_k)) return false;
  const double nu_s = 2 * noise / (std::exp2(ks[ks.size() - 1]) - std::exp2(ks[ks.size() - 2]));
  return rates_turn(per_s, nu_s);
}

// |b − L| < |a − L| for every number in the enclosures: the values closed in on L between two
// probes, by however little (x^(1/10^30) at 0+ moves by 2^-60 of its size from 2^-(2^40) to
// 2^-(2^48), far below what log2 of the distance in a double resolves).
bool proven_closer(const CBall& a, const CBall& b, const CBall& L) {
  const CBall da = cball_sub(a, L), db = cball_sub(b, L);
  Ball na = ball_add(ball_mul(da.re, da.re), ball_mul(da.im, da.im));
  Ball nb = ball_add(ball_mul(db.re, db.re), ball_mul(db.im, db.im));
  const Ball diff = ball_sub(std::move(nb), std::move(na));
  return mpfr_sgn(ball_upper(diff).get()) < 0;
}

// Bounds of log2 |a − L| − log2 |b − L|, the bits by which the values closed in on L from one
// probe to the next, formed from the squared distances in ball arithmetic: exact to the
// working precision however small (log2 of the distance itself, as a double, resolves no step
// below 2^-40 of it). Nothing when a distance may be 0.
std::optional<Mag> precise_fall(const CBall& a, const CBall& b, const CBall& L) {
  const CBall da = cball_sub(a, L), db = cball_sub(b, L);
  Ball na = ball_add(ball_mul(da.re, da.re), ball_mul(da.im, da.im));
  Ball nb = ball_add(ball_mul(db.re, db.re), ball_mul(db.im, db.im));
  if (mpfr_sgn(ball_lower(na).get()) <= 0 || mpfr_sgn(ball_lower(nb).get()) <= 0) return std::nullopt;
  auto q = ball_div(std::move(na), std::move(nb));
  if (!q) return std::nullopt;
  auto l = ball_log(*q);
  if (!l || l->is_nonfinite()) return std::nullopt;
  const double half_over_ln2 = 0.5 / std::log(2.0);
  const double lo = l->lo_f64() * half_over_ln2, hi = l->hi_f64() * half_over_ln2;
  return Mag{lo - std::fabs(lo) * 1e-15, hi + std::fabs(hi) * 1e-15};
}

std::vector<Mag> distances(std::span<const CBall> f, const CBall* L) {
  std::vector<Mag> out;
  for (const CBall& y : f) out.push_back(L ? modulus(cball_sub(y, *L)) : modulus(y));
  return out;
}

// The least k of the probes that see the expression: for a trend on the scale of a power of 1/h
// or faster, those that see the slowest part of its exponents; for a slower one, those that
// see its slowest part.
struct Seen {
  int slow;
  int fast;
};

// Whether sign·log2 of a quantity rises per unit of k at the last step of the probes by half
// again as much as at the first, where it rose too: a power of 1/h, or anything faster (a power
// of log(1/h) rises at a constant rate, one slower than that at a falling one).
bool rate_grows(std::span<const Mag> m, std::span<const double> k, int sign) {
  const std::size_t n = m.size();
  if (n < 3) return false;
  auto mid = [&](std::size_t i) { return sign * (m[i].lo + m[i].hi) / 2; };
  const double first = (mid(1) - mid(0)) / (k[1] - k[0]);
  const double last = (mid(n - 1) - mid(n - 2)) / (k[n - 1] - k[n - 2]);
  return std::isfinite(first) && std::isfinite(last) && first > 0 && last >= 1.5 * first;
}

// What the probes of one direction show against the finite claim L; empty when nothing clear.
// A rise is proven a pole only from probes that see the expression (see Seen): log(x)^2·exp(√log x·(log log x)^2·exp(√(log log x)·(log log log x)^3))/√x rises
// up to 2^(2^12) and falls to 0 far past every probe. (A screened run, which reads the nearest
// probes only to decide whether the full run is needed, may still see one: x·log log x, which
// the full run shows growing from 2^(2^24) to 2^(2^48).)
std::string finite_contradiction(const ProbeRun& run, const CBall& L, Bounds b, Seen seen) {
  if (run.f.size() < 3) return {};
  const Tail t = tail_of(run);
  std::vector<Mag> d;
  for (const CBall& y : t.f) d.push_back(modulus(cball_sub(y, L)));
  const Mag last = d.back();
  const Mag last_step = modulus(cball_sub(t.f[t.f.size() - 1], t.f[t.f.size() - 2]));
  const double scale = log2_sum(b.hi(modulus(L)), b.hi(modulus(t.f.back())));
  const bool far = b.lo(last) > scale - 30;
  if (steps_halve(t.f, b) && b.lo(last) > b.hi(last_step) + kLog2Twenty && far)
    return "the values settle near a different number";
  const bool seen_here = b.may || t.k.front() >= (rate_grows(d, t.k, 1) ? seen.fast : seen.slow);
  if (seen_here && b.lo(d.front()) > -kNetInf && steady_trend(d, t.k, 1, b) &&
      (b.may || !rise_may_turn(distances(run.f, &L), run.scale, 1)))
    return "the values grow without bound";
  // |f − L| the same at every probe while the values move: they turn around L at a distance
  // (x^i at 0). A value still closing in on L, however slowly, is closer at every probe
  // (x^(1/10^30) at 0+, log(1/x)^(-1/10^9)); one proven closer at any probe keeps no distance.
  bool keeps = far;
  for (std::size_t i = 0; i + 1 < d.size() && keeps; ++i)
    keeps = b.lo(d[i + 1]) >= b.hi(d[i]) - 0x1p-20 && b.hi(d[i + 1]) <= b.lo(d[i]) + 0x1p-20 &&
            !proven_closer(t.f[i], t.f[i + 1], L);
  if (keeps) return "the values keep their distance from it";
  return {};
}

// The same for the claim σ∞ (a fall to 0, too, read only from probes that see the slowest
// scale).
std::string infinite_contradiction(const ProbeRun& run, int sigma, Bounds b, Seen seen) {
  if (run.f.size() < 3) return {};
  const Tail t = tail_of(run);
  std::vector<Mag> m;
  for (const CBall& y : t.f) m.push_back(modulus(y));
  // Settling near 0 is a fall, judged by its trend just below: a value still turning may fall
  // for a long while with halving steps (log(x)^(1/2)/log(log(x))^65 until x = 2^(2^187)).
  const Mag last_step = modulus(cball_sub(t.f[t.f.size() - 1], t.f[t.f.size() - 2]));
  if (steps_halve(t.f, b) && b.lo(m.back()) > b.hi(last_step) + kLog2Twenty)
    return "the values settle near a finite number";
  const bool seen_here = b.may || t.k.front() >= (rate_grows(m, t.k, -1) ? seen.fast : seen.slow);
  if (seen_here && steady_trend(m, t.k, -1, b) && (b.may || !rise_may_turn(distances(run.f, nullptr), run.scale, -1)))
    return "the values tend to 0";
  // An imaginary part of at least 1/100 of the modulus, its share not shrinking.
  bool off_axis = true;
  double prev = 0;
  for (std::size_t i = 0; i < t.f.size() && off_axis; ++i) {
    const Mag im = modulus(t.f[i].im);
    const double share_lo = b.lo(im) - b.hi(m[i]), share_hi = b.hi(im) - b.lo(m[i]);
    off_axis = share_lo >= std::log2(0.01) && (i == 0 || share_lo >= prev - 1e-6);
    prev = share_hi;
  }
  if (off_axis) return "the values keep away from the real axis";
  // The real part of the wrong sign at every probe, not moving towards the claim.
  bool wrong_sign = true;
  for (std::size_t i = 0; i < t.f.size() && wrong_sign; ++i) {
    const bool up = (sigma > 0) != b.may;  // the end that must have the wrong sign
    const BigFloat end = up ? ball_upper(t.f[i].re) : ball_lower(t.f[i].re);
    wrong_sign = sigma > 0 ? mpfr_sgn(end.get()) < 0 : mpfr_sgn(end.get()) > 0;
    if (wrong_sign && i > 0) wrong_sign = b.lo(modulus(t.f[i].re)) >= b.hi(modulus(t.f[i - 1].re)) - 1e-6;
  }
  if (wrong_sign)
    return sigma > 0 ? "the values are negative and do not grow" : "the values are positive and do not fall";
  return {};
}

// The probes of one direction approach the finite claim L at every probe of the tail, and end
// within 2^-20 of it (relative to |L| + 1) or approach it at a rate per unit of k that does not
// shrink, as a power of log(1/h) or faster does (log(1/x)^(−1/50) at 0+ is still 0.52 at
// 2^-(2^48), but closer by a fiftieth of a bit at every step of k).
bool finite_confirmation(const ProbeRun& run, const CBall& L) {
  if (run.f.size() < 3) return false;
  const Tail t = tail_of(run);
  std::vector<Mag> d;
  for (const CBall& y : t.f) d.push_back(modulus(cball_sub(y, L)));
  // Closer at every probe; once an enclosure holds L itself, the distance is below what the
  // precision resolves, and the next enclosure must hold L too or lie closer still.
  for (std::size_t i = 0; i + 1 < d.size(); ++i) {
    const bool closer = d[i + 1].hi == -kNetInf || proven_closer(t.f[i], t.f[i + 1], L);
    const bool unresolved = d[i].lo == -kNetInf && (d[i + 1].lo == -kNetInf || d[i + 1].hi <= d[i].hi);
    if (!closer && !unresolved) return false;
  }
  if (d.back().hi <= log2_sum(modulus(L).hi, 0) - 20) return true;
  // The rate of approach per unit of k, from the falls in bits between probes, does not shrink
  // (as steady_trend asks of a fall, at the resolution of the balls: x^(1/10^30) at 0+ closes in
  // by 2^-52 bits from 2^-(2^40) to 2^-(2^48), and by twice that per unit of k further in).
  std::vector<Mag> fall;
  for (std::size_t i = 0; i + 1 < t.f.size(); ++i) {
    auto step = precise_fall(t.f[i], t.f[i + 1], L);
    if (!step || !(step->lo > 0)) return false;
    fall.push_back(*step);
  }
  for (std::size_t i = 0; i + 1 < fall.size(); ++i) {
    const double rate_now = fall[i + 1].lo / (t.k[i + 2] - t.k[i + 1]);
    const double rate_before = fall[i].hi / (t.k[i + 1] - t.k[i]);
    if (!(rate_now >= rate_before * (1 - kRateSlack))) return false;
  }
  return true;
}

// The probes of one direction are real (to 2^-30), of the sign σ, and grow in modulus at every
// probe of the tail, past 2^20 or at a rate per unit of k that does not shrink.
bool infinite_confirmation(const ProbeRun& run, int sigma) {
  if (run.f.size() < 3) return false;
  const Tail t = tail_of(run);
  std::vector<Mag> m;
  for (std::size_t i = 0; i < t.f.size(); ++i) {
    m.push_back(modulus(t.f[i]));
    const Mag im = modulus(t.f[i].im);
    if (!(im.hi <= m.back().lo - 30)) return false;
    const BigFloat end = sigma > 0 ? ball_lower(t.f[i].re) : ball_upper(t.f[i].re);
    if (sigma * mpfr_sgn(end.get()) <= 0) return false;
    if (i > 0 && !(m[i].lo > m[i - 1].hi)) return false;
  }
  return m.back().lo >= 20 || steady_trend(m, t.k, 1, Bounds{false}, 0);
}

// The probes before the first of a run, taken only where a run holds fewer than three: the
// distances 2^-(2^2), 2^-(2^3), 2^-(2^4) from the point (the moduli 2^4, 2^8, 2^16 at ±∞).
constexpr std::array<int, 3> kCoarseScales = {2, 3, 4};

// A run that ends before it holds three probes gives the tail verdicts nothing to read: its
// values leave the exponent range (exp(1/x) at 2^-(2^6) is about 2^(2^64)), or have no
// enclosure, within the first steps. The values are then read from the coarse probes on, at
// full precision: the coarse ones and those of the run, in order, three at least. Where they
// move away from the claim at every probe (|f − L| proven larger at each probe than at the one
// before for a finite claim L; |f| proven smaller for ±∞), no probe approaches it, and the
// claim is refused: √x·e^(1/x) grows from 6·10^1 at 2^-4 to about 2^(6·10^9) at 2^-32, and its
// next value lies past every number that can be formed. A value the probes approach at any
// step is left to stand, and so is one whose expression is not seen by enough of these probes.
// A move away that explodes (by 16 bits or more at the last step, and faster per unit of k
// there than at the first: a power of 1/h or faster) is read from the probes that see the
// slowest part of the expression's exponents (e^x/log(x)^7 from 2^4 on, as √x·e^(1/x) at 0+);
// any other from those that see its slowest part (for a logarithm of x, x = 2^32 and beyond, so
// that a run that ends there is never read so; for iterated logarithms, 2^32 is not far:
// log log(x + e^(log x·log log x))/log log log(x + e^x) moves away from its limit 1 from 2^4
// to 2^32, from 1.02 to 1.36, on its way back to it).
std::string short_run_contradiction(NetCheck& ctx, const NetParams& params, Approach u, const ProbeRun& run,
                                    const CBall* L) {
  if (run.f.size() >= 3) return {};
  std::vector<CBall> f;
  std::vector<int> scales;
  for (const int scale : kCoarseScales) {
    if (scale < ctx.seen_from_fast) continue;
    auto y = probe_value(ctx, params, scale, u, false);
    if (ctx.stopped) return {};
    if (!y) {
      // (an earlier probe without a value, a pole or a cut near the point at that distance,
      // leaves the nearer ones to read)
      f.clear();
      scales.clear();
      continue;
    }
    f.push_back(std::move(*y));
    scales.push_back(scale);
  }
  if (f.empty() && ctx.seen_from_fast <= kCoarseScales.back()) return {};
  for (const double k : run.scale) {
    if (k < ctx.seen_from_fast) continue;
    auto y = probe_value(ctx, params, static_cast<int>(k), u, false);
    if (ctx.stopped || !y) break;
    f.push_back(std::move(*y));
    scales.push_back(static_cast<int>(k));
  }
  if (f.size() < 3) return {};
  const CBall zero = real_cball(Ball::exact_zero(f.front().re.prec));
  // Whether the values move away at every probe from the i-th read on.
  std::vector<bool> away_from(f.size() + 1, true);
  for (std::size_t i = f.size() - 1; i-- > 0;) {
    // proven_closer(a, b, c): |b − c| < |a − c|
    const bool away = L ? proven_closer(f[i + 1], f[i], *L) : proven_closer(f[i], f[i + 1], zero);
    away_from[i] = away && away_from[i + 1];
  }
  std::size_t first = f.size();
  if (away_from[0]) {
    std::vector<Mag> d = distances(f, L);
    const std::vector<double> ks(scales.begin(), scales.end());
    const std::size_t n = d.size();
    if (rate_grows(d, ks, L ? 1 : -1) && (L ? d[n - 1].lo - d[n - 2].hi : d[n - 2].lo - d[n - 1].hi) >= 16) first = 0;
  }
  if (first == f.size()) {
    const auto slow = std::find_if(scales.begin(), scales.end(), [&](int k) { return k >= ctx.seen_from; });
    const std::size_t i = static_cast<std::size_t>(slow - scales.begin());
    if (f.size() - i < 3 || !away_from[i]) return {};
    first = i;
  }
  scales.erase(scales.begin(), scales.begin() + static_cast<std::ptrdiff_t>(first));
  return fmt::format("the values {} at every probe from 2^±(2^{}) to 2^±(2^{}) in ball arithmetic, and no value "
                     "could be enclosed beyond",
                     L ? "move away from it" : "fall in modulus", scales.front(), scales.back());
}

// Two directions along whose probes the values have stopped moving, every step of their tails
// (2^-(2^14) to 2^-(2^24) from the point, or the last ones enclosed) below 2^-30 of the distance
// between their last values, which is not rounding: the values settle near different numbers
// along them, and there is no limit, whatever value is claimed. A value still turning at those
// distances (1/log log(1/|h|)) moves by more than that between probes.
bool directions_disagree(const ProbeRun& p, const ProbeRun& q, Bounds b) {
  if (p.f.size() < 3 || q.f.size() < 3) return false;
  const Tail tp = tail_of(p), tq = tail_of(q);
  const Mag gap = modulus(cball_sub(tp.f.back(), tq.f.back()));
  const double scale = log2_sum(b.hi(modulus(tp.f.back())), b.hi(modulus(tq.f.back())));
  if (!(b.lo(gap) > scale - 30)) return false;
  // (the screening pass, which starts at 2^-32, by its last step alone)
  for (const Tail& t : {tp, tq})
    for (std::size_t i = b.may ? t.f.size() - 2 : 0; i + 1 < t.f.size(); ++i)
      if (!(b.hi(modulus(cball_sub(t.f[i + 1], t.f[i]))) <= b.lo(gap) - 30)) return false;
  return true;
}

std::string probes_text(const ProbeRun& run) {
  return fmt::format("at the probes 2^±(2^{}) to 2^±(2^{}) in ball arithmetic", run.scale.front(), run.scale.back());
}

}  // namespace

namespace {

NetFinding probe_limit_value_at(ExprId e, ExprId x, ExprId a, LimitDirection d, ExprId v,
                                std::span<const ExprId> nonzero, const ExprPool& pool, bool want_confirmation) {
  using Kind = NetFinding::Kind;
  NetExponentRange range;  // first, so that it is restored after every number below is gone
  install_primitive_hooks();
  const bool v_pos = is_pos_infinity(v, pool), v_neg = is_neg_infinity(v, pool);
  const int infinite = is_pos_infinity(a, pool) ? 1 : is_neg_infinity(a, pool) ? -1 : 0;
  if (occurs_in(pool, v, x) || (infinite == 0 && occurs_in(pool, a, x))) return {};
  IdList roots{e};
  if (infinite == 0) roots.push_back(a);
  if (!v_pos && !v_neg) roots.push_back(v);
  const std::optional<IdList> params = net_parameters(roots, x, pool);
  if (!params) return {};
  NetCheck ctx{pool, e, x, a, v, d, infinite, infinite == 0 ? gaussian_rational(pool, a) : std::nullopt};
  {
    absl::flat_hash_map<ExprId, int> memo, exp_memo;
    ctx.seen_from = seen_from_scale(std::min(log_depth(pool, e, x, memo, 0), 8));
    ctx.seen_from_fast = seen_from_scale(std::min(exponent_log_depth(pool, e, x, exp_memo, memo, 0), 8));
  }
  const std::vector<NetParams> samples = parameter_samples(ctx, *params, nonzero);
  if (samples.empty() || ctx.stopped) return {};
  bool confirmed = want_confirmation;
  for (const NetParams& sample : samples) {
    // The claimed value at the screening precision first; the full one only where a
    // contradiction may be proven or a confirmation is asked for.
    std::optional<CBall> L;
    if (!v_pos && !v_neg) {
      L = constant_value(ctx, v, sample, want_confirmation ? 640 : 320);
      if (ctx.stopped) return {};
      // A claim without an enclosure (a function at a point of a cut whose value on the line is a
      // convention of its own) is held only against the directions' agreement below.
      if (!L) confirmed = false;
    }
    const bool claim_known = L || v_pos || v_neg;
    // The directions: the sides asked at a real point or ±∞; at a complex point the real and
    // imaginary directions and two diagonals (only the real one for a one-sided limit).
    bool complex_point = false;
    if (infinite == 0) {
      if (ctx.exact_point) {
        complex_point = ctx.exact_point->im.sign() != 0;
      } else {
        auto p = constant_value(ctx, a, sample, 128);
        if (ctx.stopped) return {};
        if (!p) {
          confirmed = false;
          continue;
        }
        if (!exactly_real(*p)) {
          if (ball_contains_f64(p->im, 0.0)) {  // neither proved real nor proved not real
            confirmed = false;
            continue;
          }
          complex_point = true;
        }
      }
    }
    std::vector<Approach> approaches;
    if (infinite != 0) approaches = {{infinite, 0}};
    else if (d == LimitDirection::Plus) approaches = {{1, 0}};
    else if (d == LimitDirection::Minus) approaches = {{-1, 0}};
    else if (!complex_point) approaches = {{-1, 0}, {1, 0}};
    else approaches = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}, {1, 1}, {-1, 1}};
    auto contradicted = [&](const std::string& why, Approach u, const ProbeRun& run) {
      const std::string at = params->empty() ? "" : fmt::format(", at {}", sample_text(pool, *params, sample));
      // (a short run names its probes in the reason)
      const std::string where = run.f.size() < 3 ? "" : fmt::format(", {}", probes_text(run));
      return NetFinding{Kind::Contradicted, fmt::format("{} ({}{}{})", why, approach_words(ctx, u, complex_point), at, where)};
    };
    auto verdict = [&](const ProbeRun& run, bool may) {
      const Seen seen{ctx.seen_from, ctx.seen_from_fast};
      return L ? finite_contradiction(run, *L, Bounds{may}, seen)
               : infinite_contradiction(run, v_pos ? 1 : -1, Bounds{may}, seen);
    };
    // A contradiction read from the probes of u stands unless the far probes, past every probe,
    // bear the claim out: then the probes had not reached the scale where the values settle, and
    // u decides nothing.
    auto far_borne_out = [&](Approach u) {
      confirmed = false;
      return far_probes_bear_out(ctx, sample, u, L ? &*L : nullptr, v_pos ? 1 : -1);
    };
    // A contradiction read from probes that end short of the scale a constant of e sets is read
    // again on that scale, each such scale in turn: where the probes there approach the claim
    // (and end close to it, or keep approaching it steadily), the first probes saw e before its
    // turn, and u decides nothing (the result is empty); where they contradict it too, that
    // contradiction is the verdict; where they show neither, the claim is not confirmed. Nothing
    // when no constant's scale lies beyond the probes of `run`.
    std::vector<long> scales;
    bool scales_known = false;
    auto on_constant_scales = [&](const std::string& why, Approach u, const ProbeRun& run) -> std::optional<NetFinding> {
      if (!scales_known) {
        scales = constant_scales(ctx, sample);
        scales_known = true;
      }
      const long reach = run.scale.empty() ? 0 : 1L << static_cast<int>(run.scale.back());
      std::optional<long> unsettled;
      // A contradiction on one constant's scale is read past by a larger scale beyond its probes
      // just as the plain probes are: with ε = e^(-10^10)/cosh(10^5), e^(x/ε) at the scale of
      // e^(10^10) alone is still e^(2^144269·…), before the turn at x ≈ ε. It is the verdict
      // unless a larger scale confirms the claim or shows the values unsettled.
      std::optional<NetFinding> contradiction;
      for (const long offset : scales) {
        if (offset <= reach) continue;
        const ProbeRun scaled = scaled_probe_run(ctx, sample, u, offset);
        if (ctx.stopped) return std::nullopt;
        if (scaled.f.size() < 3) {
          if (!unsettled || contradiction) unsettled = offset;
          contradiction.reset();
          continue;
        }
        // The probes on this scale lie nearer the point than every plain one: where they confirm
        // the claim, u confirms it as the probes on a constant's scale do below.
        if (L ? finite_confirmation(scaled, *L) : infinite_confirmation(scaled, v_pos ? 1 : -1))
          return NetFinding{};
        const std::string again = verdict(scaled, false);
        if (!again.empty()) {
          if (!contradiction) {
            const std::string at = params->empty() ? "" : fmt::format(", at {}", sample_text(pool, *params, sample));
            contradiction = NetFinding{Kind::Contradicted,
                                       fmt::format("{} ({}{}, {})", again, approach_words(ctx, u, complex_point), at,
                                                   scaled_probes_text(scaled, offset))};
          }
          continue;
        }
        if (!unsettled || contradiction) unsettled = offset;
        contradiction.reset();
      }
      if (contradiction || unsettled) confirmed = false;
      if (contradiction) return contradiction;
      if (!unsettled) return std::nullopt;
      const std::string at = params->empty() ? "" : fmt::format(", at {}", sample_text(pool, *params, sample));
      const std::string where = run.f.size() < 3 ? "" : fmt::format(", {}", probes_text(run));
      return NetFinding{Kind::Unconfirmed,
                        fmt::format("{} ({}{}{}), but a constant of the expression of about 2^±{} sets a scale past "
                                    "those probes, where the values were neither enclosed closely enough nor seen to "
                                    "settle",
                                    why, approach_words(ctx, u, complex_point), at, where, *unsettled)};
    };
    // At a complex point, the runs of the directions, each screened or full.
    std::vector<std::pair<ProbeRun, bool>> runs;
    for (Approach u : approaches) {
      if (!want_confirmation) {
        // Screening at low precision: most values are confirmed here, where no contradiction
        // is possible even for the numbers the enclosures allow.
        const ProbeRun screened = probe_run(ctx, sample, u, true);
        if (ctx.stopped) return {};
        if (complex_point) runs.emplace_back(screened, true);
        if (claim_known && screened.f.size() < 3) {
          const std::string why = short_run_contradiction(ctx, sample, u, screened, L ? &*L : nullptr);
          if (ctx.stopped) return {};
          if (!why.empty()) {
            const std::optional<NetFinding> scaled = on_constant_scales(why, u, screened);
            if (ctx.stopped) return {};
            if (scaled && scaled->kind == Kind::Undecided) continue;
            const bool borne_out = far_borne_out(u);
            if (ctx.stopped) return {};
            if (borne_out) continue;
            if (scaled) return *scaled;
            return contradicted(why, u, screened);
          }
        }
        if (!claim_known || screened.f.size() < 3 || verdict(screened, true).empty()) continue;
        if (L && L->re.prec < 640) {
          L = constant_value(ctx, v, sample, 640);
          if (!L) break;
        }
      }
      const ProbeRun run = probe_run(ctx, sample, u, false);
      if (ctx.stopped) return {};
      if (complex_point) {
        if (want_confirmation) runs.emplace_back(run, false);
        else runs.back() = {run, false};
      }
      if (!claim_known) continue;
      std::string why = verdict(run, false);
      if (why.empty() && run.f.size() < 3) {
        why = short_run_contradiction(ctx, sample, u, run, L ? &*L : nullptr);
        if (ctx.stopped) return {};
      }
      if (!why.empty()) {
        const std::optional<NetFinding> scaled = on_constant_scales(why, u, run);
        if (ctx.stopped) return {};
        if (scaled && scaled->kind == Kind::Undecided) continue;
        const bool borne_out = far_borne_out(u);
        if (ctx.stopped) return {};
        if (borne_out) continue;
        if (scaled) return *scaled;
        return contradicted(why, u, run);
      }
      if (want_confirmation && !(L ? finite_confirmation(run, *L) : infinite_confirmation(run, v_pos ? 1 : -1))) {
        // The probes on a constant's scale may confirm the claim: the plain tail may hold probes
        // from before the turn (log(1 + x/ε)·ε/x at 0 from the left moves away from 1 until
        // x ≈ −ε), where those on the scale of ε see the approach. Plain probes nearer the point
        // than the last of them must lie at least as close to the claim.
        if (!scales_known) {
          scales = constant_scales(ctx, sample);
          scales_known = true;
        }
        bool on_scale = false;
        for (const long offset : scales) {
          if (on_scale) break;
          const ProbeRun scaled = scaled_probe_run(ctx, sample, u, offset);
          if (ctx.stopped) return {};
          if (scaled.f.empty()) continue;
          const long scaled_reach = offset + (1L << static_cast<int>(scaled.scale.back()));
          const Mag last = L ? modulus(cball_sub(scaled.f.back(), *L)) : modulus(scaled.f.back());
          bool beyond_agree = true;
          for (std::size_t i = 0; i < run.f.size(); ++i) {
            if ((1L << static_cast<int>(run.scale[i])) <= scaled_reach) continue;
            // (for ±∞ the plain value must be at least as large)
            const Mag m = L ? modulus(cball_sub(run.f[i], *L)) : modulus(run.f[i]);
            if (L ? !(m.hi <= last.hi) : !(m.lo >= last.lo)) beyond_agree = false;
          }
          if (!beyond_agree) continue;
          on_scale = L ? finite_confirmation(scaled, *L) : infinite_confirmation(scaled, v_pos ? 1 : -1);
        }
        if (!on_scale) confirmed = false;
      }
    }
    // Directions that settle near different numbers: a screened pair that may is probed again
    // at full precision.
    for (std::size_t i = 0; i < runs.size(); ++i)
      for (std::size_t j = i + 1; j < runs.size(); ++j) {
        if (!directions_disagree(runs[i].first, runs[j].first, Bounds{true})) continue;
        for (const std::size_t k : {i, j})
          if (runs[k].second) {
            runs[k] = {probe_run(ctx, sample, approaches[k], false), false};
            if (ctx.stopped) return {};
          }
        if (!directions_disagree(runs[i].first, runs[j].first, Bounds{false})) continue;
        const std::string at = params->empty() ? "" : fmt::format(", at {}", sample_text(pool, *params, sample));
        return NetFinding{Kind::Contradicted,
                          fmt::format("the values settle near different numbers along the directions {} and {} "
                                      "(approaching {}{}, {})",
                                      direction_text(approaches[i]), direction_text(approaches[j]),
                                      limit_text(pool, a), at, probes_text(runs[i].first))};
      }
  }
  return confirmed ? NetFinding{Kind::Confirmed, {}} : NetFinding{};
}

// Whether the far probes of e at +∞ bear the claim v out at every sample of the parameters (the
// strict reading of the far probes: the distance to a finite claim below e^(−64) and shrinking
// by a factor e at each of the last three, or a value beyond e^64 of the claimed sign and
// growing so). A stop, a claim without a real enclosure or a sample the far probes cannot carry
// bears nothing out.
bool far_probes_confirm_at_infinity(ExprId e, ExprId y, ExprId v, std::span<const ExprId> nonzero,
                                    const ExprPool& pool) {
  const ExprId inf = pos_infinity(pool);
  const bool v_pos = is_pos_infinity(v, pool), v_neg = is_neg_infinity(v, pool);
  if (occurs_in(pool, v, y)) return false;
  IdList roots{e};
  if (!v_pos && !v_neg) roots.push_back(v);
  const std::optional<IdList> params = net_parameters(roots, y, pool);
  if (!params) return false;
  NetCheck ctx{pool, e, y, inf, v, LimitDirection::TwoSided, 1, std::nullopt};
  {
    absl::flat_hash_map<ExprId, int> memo, exp_memo;
    ctx.seen_from = seen_from_scale(std::min(log_depth(pool, e, y, memo, 0), 8));
    ctx.seen_from_fast = seen_from_scale(std::min(exponent_log_depth(pool, e, y, exp_memo, memo, 0), 8));
  }
  const std::vector<NetParams> samples = parameter_samples(ctx, *params, nonzero);
  if (samples.empty() || ctx.stopped) return false;
  for (const NetParams& sample : samples) {
    std::optional<CBall> L;
    if (!v_pos && !v_neg) {
      L = constant_value(ctx, v, sample, 640);
      if (!L || ctx.stopped) return false;
    }
    if (!far_probes_bear_out(ctx, sample, Approach{1, 0}, L ? &*L : nullptr, v_pos ? 1 : -1) || ctx.stopped)
      return false;
  }
  return true;
}

}  // namespace

int nested_log_depth(ExprId e, ExprId x, const ExprPool& pool) {
  absl::flat_hash_map<ExprId, int> memo;
  return log_depth(pool, e, x, memo, 0);
}

namespace {

// e as a function g(y) of y = ±log(±x^(±1)) tending to +∞, where x enters e only through such
// logarithms: log x at +∞ (y = log x), log(−x) at −∞, log x and log(1/x) at 0+ (y = −log x),
// log(−x) and log(−1/x) at 0−. The limit of e is that of g at +∞, and g's probes, and its far
// probes, reach one logarithm further: ((log log log x)^28 against (log log x)^(1/100), whose
// parts turn at log log log x ≈ 2.8·10⁴, lie past every far probe of x (log log x = 2^56) and
// within those of y. Nothing where x enters e otherwise.
std::optional<ExprId> as_function_of_log(ExprId e, ExprId x, ExprId a, LimitDirection d, ExprId y,
                                         const ExprPool& pool) {
  const ExprId minus_one = expr_from_i64(pool, -1);
  const auto simplest = [&](ExprId u) { return simplify(u, pool).value; };
  const ExprId plain = simplest(x), minus_x = simplest(mul(pool, {minus_one, x}));
  const ExprId inv_x = simplest(pow(pool, x, minus_one)), minus_inv_x = simplest(mul(pool, {minus_one, pow(pool, x, minus_one)}));
  const ExprId minus_y = mul(pool, {minus_one, y});
  const bool at_zero = pool.kind(a) == NodeKind::Integer && pool.integer(a).sign() == 0;
  // The logarithms' arguments that tend to +∞ here, with the y each logarithm is, and those that
  // tend to 0+ (their logarithm −y).
  std::vector<std::pair<ExprId, ExprId>> forms;
  if (is_pos_infinity(a, pool)) forms = {{plain, y}};
  else if (is_neg_infinity(a, pool)) forms = {{minus_x, y}};
  else if (at_zero && d == LimitDirection::Plus) forms = {{plain, minus_y}, {inv_x, y}};
  else if (at_zero && d == LimitDirection::Minus) forms = {{minus_x, minus_y}, {minus_inv_x, y}};
  else return std::nullopt;
  SubsMap to_y;
  preorder_walk(
      pool, e,
      [&](ExprId n) {
        if (!occurs_in(pool, n, x)) return WalkStep::Skip;
        if (pool.kind(n) == NodeKind::Func && pool.func_name(n) == "log" && pool.arity(n) == 1) {
          const ExprId u = simplest(pool.args(n)[0]);
          for (const auto& [form, value] : forms)
            if (u == form) to_y.emplace(n, value);
          if (to_y.contains(n)) return WalkStep::Skip;
        }
        return WalkStep::Enter;
      },
      WalkInto::All);
  if (to_y.empty()) return std::nullopt;
  const auto g = subs(pool, e, to_y);
  if (!g || *g == e || occurs_in(pool, *g, x)) return std::nullopt;
  return *g;
}

}  // namespace

NetFinding probe_limit_value(ExprId e, ExprId x, ExprId a, LimitDirection d, ExprId v, std::span<const ExprId> nonzero,
                             const ExprPool& pool, bool want_confirmation) {
  NetFinding f = probe_limit_value_at(e, x, a, d, v, nonzero, pool, want_confirmation);
  if (f.kind != NetFinding::Kind::Contradicted) return f;
  // The same limit as a function of the logarithm, probed one logarithm further out, at most
  // three times over. There the far probes must bear the claim out, at every sample of the
  // parameters: a claim they cannot carry (e^(y/log y) leaves every range), or do not bear out,
  // keeps the contradiction found first.
  ExprId g = e, var = x, point = a;
  LimitDirection side = d;
  for (int level = 0; level < 3; ++level) {
    const ExprId y = pool.intern_symbol(level == 0 ? "__net_log_y0" : level == 1 ? "__net_log_y1" : "__net_log_y2",
                                        Domain::Positive, true);
    const std::optional<ExprId> h = as_function_of_log(g, var, point, side, y, pool);
    if (!h) break;
    point = pos_infinity(pool);
    side = LimitDirection::TwoSided;
    if (far_probes_confirm_at_infinity(*h, y, v, nonzero, pool)) return NetFinding{};
    g = *h;
    var = y;
  }
  return f;
}

std::optional<std::string> probes_contradict_limit(ExprId e, ExprId x, ExprId a, LimitDirection d, ExprId v,
                                                   const ExprPool& pool, std::span<const ExprId> nonzero) {
  NetFinding f = probe_limit_value(e, x, a, d, v, nonzero, pool);
  if (f.kind != NetFinding::Kind::Contradicted) return std::nullopt;
  return std::move(f.reason);
}

}  // namespace talvoro
