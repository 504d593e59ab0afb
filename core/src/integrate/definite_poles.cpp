// Whether a point where the integrand's samples grow large is a pole, decided exactly.
//
// In f64 arithmetic a sum whose terms blow up and cancel (1/(x² − 1) − 1/(2(x − 1)), which is
// −1/(2(x + 1))) evaluates to huge values next to the cancelling point, and a quotient of two
// functions that vanish together (sin(x − 1)/(x − 1)) loses all its digits there. A sample
// therefore only names a candidate. A rational function of x has a pole exactly at the real
// roots of its denominator once numerator and denominator are coprime. Any other integrand is
// singular only where a function inside it is (a negative power of a vanishing base, tan where
// cos vanishes, log of 0, …); at each such point c next to the candidate, the one-sided limits of
// (x − c)·e decide: a limit that is infinite or clear of 0 gives |e| ≥ k/|x − c| there, a pole
// that cannot be integrated across; a limit 0 on every side leaves no pole of order 1 or more.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include <flint/fmpq.h>
#include <flint/fmpz_poly.h>

#include "ball/ball.hpp"
#include "ball/eval.hpp"
#include "diff/diff.hpp"
#include "flint/flint_poly.hpp"
#include "integrate/branch_check.hpp"
#include "integrate/build.hpp"
#include "integrate/definite.hpp"
#include "integrate/verify.hpp"
#include "kernel/display.hpp"
#include "kernel/helpers.hpp"
#include "poly/ratfn.hpp"
#include "poly/real_roots.hpp"
#include "poly/unipoly.hpp"
#include "simplify/engine.hpp"

namespace talvoro::integ {

namespace {

using Verdict = BlowupVerdict;

Verdict poles_unsettled(std::string reason) { return Verdict{Verdict::Kind::Unsettled, {}, std::move(reason)}; }

// The rational with the smallest denominator (at most `max_den`, by continued fractions) that
// rounds to v, or nothing.
std::optional<BigRat> poles_simple_rational(double v, std::int64_t max_den) {
  if (!std::isfinite(v) || std::fabs(v) > 1e15) return std::nullopt;
  std::int64_t h1 = 1, h2 = 0, k1 = 0, k2 = 1;
  double r = v;
  for (int i = 0; i < 40; ++i) {
    const double a = std::floor(r);
    if (std::fabs(a) > 1e15) break;
    const auto ai = static_cast<std::int64_t>(a);
    const std::int64_t h = ai * h1 + h2, k = ai * k1 + k2;
    if (k > max_den || k <= 0) break;
    // Within a few units in the last place: 0.137·3 is 0.41100000000000003 in f64.
    if (std::fabs(static_cast<double>(h) / static_cast<double>(k) - v) <= 4e-16 * std::fabs(v))
      return BigRat::from_i64(h, k);
    h2 = h1;
    h1 = h;
    k2 = k1;
    k1 = k;
    const double frac = r - a;
    if (frac == 0) break;
    r = 1 / frac;
  }
  return std::nullopt;
}

// An exact rational for a parameter value of the probes: the simplest one that reads back as v
// (2.13 as 213/100), else v's own binary value.
BigRat poles_rational_of(double v) {
  if (auto q = poles_simple_rational(v, 1000000)) return *q;
  BigRat q;
  mpq_set_d(q.get(), v);
  return q;
}

// The integrand with its parameters set to the exact values of the bindings, simplified.
std::optional<ExprId> poles_bound_integrand(const ExprPool& pool, ExprId e, ExprId x, const F64Bindings& bindings) {
  SubsMap m;
  for (const auto& [sym, v] : bindings)
    if (sym != x) m[sym] = rational_to_expr(pool, poles_rational_of(v));
  ExprId out = e;
  if (!m.empty()) {
    auto s = subs(pool, e, m);
    if (!s) return std::nullopt;
    out = *s;
  }
  return simplify(out, pool).value;
}

// An exact root as itself (411/1000), an irrational one by its isolating interval in f64 (by
// one f64 number once the interval is narrower than its rounding).
std::string poles_interval_text(const ExprPool& pool, const RationalInterval& iv) {
  if (iv.lo == iv.hi) return fmt_expr(pool, rational_to_expr(pool, iv.lo));
  const double a = mpq_get_d(iv.lo.get()), b = mpq_get_d(iv.hi.get());
  return a == b ? plain_f64(a) : fmt::format("in [{}, {}]", plain_f64(a), plain_f64(b));
}


std::optional<RationalInterval> poles_narrowed(const FlintPoly& p, const RationalInterval& iv);

// A rational function of x: its poles are the real roots of the reduced denominator.
std::optional<Verdict> poles_of_rational(const ExprPool& pool, ExprId s, ExprId x, double lo, double hi) {
  auto rf = expr_to_ratfn(pool, s, x);
  if (!rf) return std::nullopt;
  if (qpoly_is_zero(rf->den)) return poles_unsettled("its denominator is identically zero");
  const RatFn reduced = ratfn_new(std::move(rf->num), std::move(rf->den));
  if (qpoly_is_zero(reduced.num)) return Verdict{Verdict::Kind::Bounded, {}, {}};
  auto dp = unipoly::from_symbolic_cleared(pool, qpoly_to_expr(pool, reduced.den, x), x);
  if (!dp) return poles_unsettled("its reduced denominator could not be written as an integer polynomial");
  if (dp->degree() <= 0) return Verdict{Verdict::Kind::Bounded, {}, {}};
  auto roots = isolate_real_roots(dp->poly);
  if (!roots) return poles_unsettled("the real roots of its reduced denominator could not be isolated");
  for (const RationalInterval& iv : *roots)
    if (mpq_get_d(iv.hi.get()) >= lo && mpq_get_d(iv.lo.get()) <= hi) {
      // An irrational root is shown by its interval narrowed to a width of about 2^-60.
      const std::optional<RationalInterval> narrow = iv.lo == iv.hi ? std::nullopt : poles_narrowed(dp->poly, iv);
      Verdict v{Verdict::Kind::Pole, poles_interval_text(pool, narrow ? *narrow : iv), {}, {}};
      if (iv.lo == iv.hi) v.at = rational_to_expr(pool, iv.lo);
      return v;
    }
  return Verdict{Verdict::Kind::Bounded, {}, {}};
}

// An fmpq owned for one evaluation.
struct PolesFmpq {
  fmpq_t v;
  PolesFmpq() { fmpq_init(v); }
  ~PolesFmpq() { fmpq_clear(v); }
  PolesFmpq(const PolesFmpq&) = delete;
  PolesFmpq& operator=(const PolesFmpq&) = delete;
};

int poles_sign_at(const FlintPoly& p, const BigRat& q) {
  PolesFmpq a, v;
  fmpq_set_mpq(a.v, q.get());
  fmpz_poly_evaluate_fmpq(v.v, p.get(), a.v);
  return fmpq_sgn(v.v);
}

// The isolating interval of a root of p where p changes sign, narrowed by bisection to a width of
// about 2^-60 of the original; nothing where p does not change sign across it.
std::optional<RationalInterval> poles_narrowed(const FlintPoly& p, const RationalInterval& iv) {
  RationalInterval out = iv;
  const int sl = poles_sign_at(p, out.lo), sh = poles_sign_at(p, out.hi);
  if (sl == 0 || sh == 0 || sl == sh) return std::nullopt;
  const BigRat half = BigRat::from_i64(1, 2);
  for (int i = 0; i < 60; ++i) {
    BigRat mid = (out.lo + out.hi) * half;
    const int sm = poles_sign_at(p, mid);
    if (sm == 0) return RationalInterval{mid, mid};
    (sm == sl ? out.lo : out.hi) = std::move(mid);
  }
  return out;
}

// Whether s has a pole of order 1 or more at the root ρ of the indicator of `sc` (a negative
// power with exponent ≤ −1 of a base that vanishes at ρ) in [a, b], shown by enclosures over
// [a, b]: exactly one term of s is unbounded there, that term is a product holding sc's power,
// and the product of its other factors is enclosed away from 0. Then |s| ≥ k/|x − ρ| next to ρ.
bool poles_by_enclosure(const ExprPool& pool, ExprId s, ExprId x, const SingularConstruct& sc, double a, double b) {
  // The node's factor that stays finite where its indicator vanishes: none for a power, sin u for
  // tan u = sin u/cos u, cos u for cot u; sec and csc are 1/cos and 1/sin.
  std::optional<ExprId> companion;
  if (pool.kind(sc.node) == NodeKind::Pow) {
    const ExprId ex = pool.pow_exp(sc.node);
    const bool order_one =
        (pool.kind(ex) == NodeKind::Integer && pool.integer(ex).sign() < 0) ||
        (pool.kind(ex) == NodeKind::Rational && compare(pool.rational(ex), BigRat::from_i64(-1)) <= 0);
    if (!order_one) return false;
  } else if (pool.kind(sc.node) == NodeKind::Func && pool.arity(sc.node) == 1) {
    const std::string_view name = pool.func_name(sc.node);
    const ExprId u = pool.args(sc.node)[0];
    if (name == "tan") companion = fn1(pool, "sin", u);
    else if (name == "cot") companion = fn1(pool, "cos", u);
    else if (name != "sec" && name != "csc") return false;
  } else {
    return false;
  }
  if (!(a <= b) || !std::isfinite(a) || !std::isfinite(b)) return false;
  const std::uint32_t prec = 128;
  const double mid = a + (b - a) / 2, rad = (b - a) / 2 + 1e-15 * (1 + std::fabs(mid));
  BallEnv env = ball_env_new(prec);
  ball_env_bind(env, x, Ball(BigFloat::from_f64(prec, mid), BigFloat::from_f64(prec, rad), prec));
  const auto bounded = [&](ExprId e) {
    auto v = eval_ball(env, e, pool);
    return v && !v->is_nonfinite();
  };
  IdList terms;
  if (pool.kind(s) == NodeKind::Add) terms.assign(pool.args(s).begin(), pool.args(s).end());
  else terms.push_back(s);
  std::optional<ExprId> singular;
  for (ExprId term : terms) {
    if (bounded(term)) continue;
    if (singular) return false;
    singular = term;
  }
  if (!singular) return false;
  IdList factors, rest;
  if (pool.kind(*singular) == NodeKind::Mul) factors.assign(pool.args(*singular).begin(), pool.args(*singular).end());
  else factors.push_back(*singular);
  bool held = false;
  for (ExprId g : factors) {
    if (g == sc.node && !held) held = true;
    else rest.push_back(g);
  }
  if (!held) return false;
  if (companion) rest.push_back(*companion);
  auto v = eval_ball(env, product_or_single(pool, rest), pool);
  return v && !v->is_nonfinite() && !ball_contains_f64(*v, 0.0);
}

// The value of a constant (free of every symbol but π) from its enclosure at 128 bits, when that
// is finite and narrow.
std::optional<double> poles_constant_f64(const ExprPool& pool, ExprId e) {
  BallEnv env = ball_env_new(128);
  auto b = eval_ball(env, e, pool);
  if (!b || b->is_nonfinite()) return std::nullopt;
  const double m = mpfr_get_d(b->mid.get(), MPFR_RNDN), r = mpfr_get_d(b->rad.get(), MPFR_RNDU);
  if (!std::isfinite(m) || !(r <= 1e-20 * (1 + std::fabs(m)))) return std::nullopt;
  return m;
}

// u as u₁·x + u₀ with u₁ and u₀ free of x (u₁ ≠ 0), written as x itself, a product of x with
// factors free of x, or a sum of such a term and terms free of x.
std::optional<std::pair<ExprId, ExprId>> poles_linear_parts_read(const ExprPool& pool, ExprId u, ExprId x);

}  // namespace

// Read off its terms, or else, for a linear u written unexpanded (2·(x − 1) − a²), u₁ = u′ when
// the derivative is free of x and not 0, and u₀ = u at x = 0 (an affine function of x is one
// whose derivative is constant).
std::optional<std::pair<ExprId, ExprId>> poles_linear_parts(const ExprPool& pool, ExprId u, ExprId x) {
  if (auto read = poles_linear_parts_read(pool, u, x)) return read;
  if (!occurs_in(pool, u, x) || (pool.kind(u) != NodeKind::Add && pool.kind(u) != NodeKind::Mul)) return std::nullopt;
  auto d = diff(u, x, pool);
  if (!d) return std::nullopt;
  const ExprId slope = simplify(d->value, pool).value;
  if (occurs_in(pool, slope, x) || (pool.kind(slope) == NodeKind::Integer && pool.integer(slope).is_zero()))
    return std::nullopt;
  auto at0 = subs(pool, u, SubsMap{{x, int_node(pool, 0)}});
  if (!at0) return std::nullopt;
  return std::pair{slope, simplify(*at0, pool).value};
}

namespace {

std::optional<std::pair<ExprId, ExprId>> poles_linear_parts_read(const ExprPool& pool, ExprId u, ExprId x) {
  IdList terms;
  if (pool.kind(u) == NodeKind::Add) terms.assign(pool.args(u).begin(), pool.args(u).end());
  else terms.push_back(u);
  std::optional<ExprId> slope;
  IdList rest;
  for (ExprId term : terms) {
    if (!occurs_in(pool, term, x)) {
      rest.push_back(term);
      continue;
    }
    if (slope) return std::nullopt;
    if (term == x) {
      slope = int_node(pool, 1);
      continue;
    }
    if (pool.kind(term) != NodeKind::Mul) return std::nullopt;
    IdList coeff;
    bool has_x = false;
    for (ExprId g : pool.args(term)) {
      if (g == x && !has_x) has_x = true;
      else if (occurs_in(pool, g, x)) return std::nullopt;
      else coeff.push_back(g);
    }
    if (!has_x) return std::nullopt;
    slope = product_or_single(pool, coeff);
  }
  if (!slope) return std::nullopt;
  return std::pair{*slope, sum_or_single(pool, rest)};
}

// The real values θ of g⁻¹(c) for one of the functions g whose equation g(u) = c has solutions in
// closed form, as (θ₀, period) families θ₀ + k·period (period 0 for a single value): kπ and
// (k + 1/2)π for sin u = 0 and cos u = 0, asin c + 2kπ and π − asin c + 2kπ, ±acos c + 2kπ,
// atan c + kπ, log c for c > 0, e^c, asinh c, ±acosh c for c ≥ 1, atanh c for |c| < 1.
std::vector<std::pair<ExprId, ExprId>> poles_inverse_values(const ExprPool& pool, std::string_view g, ExprId c,
                                                            double cv) {
  std::vector<std::pair<ExprId, ExprId>> out;
  const ExprId pi = pi_sym(pool), zero = int_node(pool, 0);
  const ExprId two_pi = mul_of(pool, {int_node(pool, 2), pi});
  // c = g(w) for a real constant w: the values are those of w itself (θ = w + 2kπ and π − w + 2kπ
  // for sin w, ±w + 2kπ for cos w, w for e^w), not asin(sin w) and the like.
  if (pool.kind(c) == NodeKind::Func && pool.arity(c) == 1 && pool.func_name(c) == g) {
    const ExprId w = pool.args(c)[0];
    IdList syms;
    collect_free_parameters(pool, w, pi, syms);
    if (syms.empty() && poles_constant_f64(pool, w)) {
      if (g == "sin") {
        out.emplace_back(w, two_pi);
        out.emplace_back(add_of(pool, {pi, neg(pool, w)}), two_pi);
      } else if (g == "cos") {
        out.emplace_back(w, two_pi);
        out.emplace_back(neg(pool, w), two_pi);
      } else if (g == "tan") {
        out.emplace_back(w, pi);
      } else if (g == "cosh") {
        out.emplace_back(w, zero);
        out.emplace_back(neg(pool, w), zero);
      } else if (g == "exp" || g == "sinh" || g == "tanh") {
        out.emplace_back(w, zero);
      }
      if (!out.empty()) return out;
    }
  }
  const std::optional<BigRat> cq = expr_as_rational(pool, c);
  const int cmp_one = cq ? compare(*cq, BigRat::from_i64(1)) : (cv > 1 ? 1 : cv < 1 ? -1 : 0);
  const int cmp_minus_one = cq ? compare(*cq, BigRat::from_i64(-1)) : (cv > -1 ? 1 : cv < -1 ? -1 : 0);
  const bool c_zero = cq && cq->sign() == 0;
  const ExprId half_pi = mul_of(pool, {half(pool), pi});
  if (g == "sin") {
    // sin u = ±1 at u = ±π/2 + 2kπ only, a double zero of sin u ∓ 1.
    if (c_zero) out.emplace_back(zero, pi);
    else if (cmp_one == 0) out.emplace_back(half_pi, two_pi);
    else if (cmp_minus_one == 0) out.emplace_back(neg(pool, half_pi), two_pi);
    else if (cmp_one < 0 && cmp_minus_one > 0) {
      const ExprId as = fn1(pool, "asin", c);
      out.emplace_back(as, two_pi);
      out.emplace_back(add_of(pool, {pi, neg(pool, as)}), two_pi);
    }
  } else if (g == "cos") {
    if (c_zero) out.emplace_back(half_pi, pi);
    else if (cmp_one == 0) out.emplace_back(zero, two_pi);
    else if (cmp_minus_one == 0) out.emplace_back(pi, two_pi);
    else if (cmp_one < 0 && cmp_minus_one > 0) {
      const ExprId ac = fn1(pool, "acos", c);
      out.emplace_back(ac, two_pi);
      out.emplace_back(neg(pool, ac), two_pi);
    }
  } else if (g == "tan") {
    out.emplace_back(c_zero ? zero : fn1(pool, "atan", c), pi);
  } else if (g == "exp") {
    if (cq ? cq->sign() > 0 : cv > 0) out.emplace_back(fn1(pool, "log", c), zero);
  } else if (g == "log") {
    out.emplace_back(fn1(pool, "exp", c), zero);
  } else if (g == "sinh") {
    out.emplace_back(fn1(pool, "asinh", c), zero);
  } else if (g == "cosh") {
    if (cmp_one == 0) out.emplace_back(zero, zero);
    else if (cmp_one > 0) {
      const ExprId ac = fn1(pool, "acosh", c);
      out.emplace_back(ac, zero);
      out.emplace_back(neg(pool, ac), zero);
    }
  } else if (g == "tanh") {
    if (cmp_one < 0 && cmp_minus_one > 0) out.emplace_back(fn1(pool, "atanh", c), zero);
  }
  return out;
}

// The exact zeros in [lo, hi] of an indicator P + Q·g(u) in which x occurs only through g(u),
// with g one of sin, cos, tan, exp, log, sinh, cosh, tanh and u = u₁x + u₀ (P, Q, u₁, u₀ free of
// x): g(u) = c for c = −P/Q, so x = (θ − u₀)/u₁ for the values θ of g⁻¹(c) (e^x − 107/100 vanishes
// at log(107/100), sin x − 1/3 at asin(1/3) + 2kπ and π − asin(1/3) + 2kπ). A product vanishes
// where one of its factors does, a positive power where its base does; the roots of a polynomial
// factor are taken where they are rational. False when a zero there is not located so (another
// shape, an irrational root of a polynomial factor, more than 64 zeros).
bool poles_inverse_zeros(const ExprPool& pool, ExprId indicator, ExprId x, double lo, double hi,
                         std::vector<std::pair<ExprId, double>>& out, int depth = 0) {
  if (depth > 4) return false;
  if (!occurs_in(pool, indicator, x)) return true;
  const auto push = [&](ExprId c, double v) {
    if (std::none_of(out.begin(), out.end(), [&](const auto& p) { return p.first == c; })) out.emplace_back(c, v);
  };
  if (pool.kind(indicator) == NodeKind::Mul) {
    bool complete = true;
    for (ExprId g : pool.args(indicator)) complete = poles_inverse_zeros(pool, g, x, lo, hi, out, depth + 1) && complete;
    return complete;
  }
  if (pool.kind(indicator) == NodeKind::Pow && pool.kind(pool.pow_exp(indicator)) == NodeKind::Integer &&
      pool.integer(pool.pow_exp(indicator)).sign() > 0)
    return poles_inverse_zeros(pool, pool.pow_base(indicator), x, lo, hi, out, depth + 1);
  if (auto dp = unipoly::from_symbolic_cleared(pool, indicator, x); dp && dp->degree() >= 1) {
    auto roots = isolate_real_roots(dp->poly);
    if (!roots) return false;
    bool complete = true;
    for (const RationalInterval& iv : *roots) {
      const double a = mpq_get_d(iv.lo.get()), b = mpq_get_d(iv.hi.get());
      if (b < lo || a > hi) continue;
      if (iv.lo == iv.hi) push(rational_to_expr(pool, iv.lo), a);
      else complete = false;
    }
    return complete;
  }
  // A linear indicator whose coefficients are real constants but no rationals (x − π − 1/5,
  // √2·x − 1): its one zero −u₀/u₁, exactly.
  if (const auto lin = poles_linear_parts(pool, indicator, x)) {
    IdList free;
    collect_free_parameters(pool, lin->first, x, free);
    collect_free_parameters(pool, lin->second, x, free);
    const auto u1v = free.empty() ? poles_constant_f64(pool, lin->first) : std::nullopt;
    const auto u0v = u1v ? poles_constant_f64(pool, lin->second) : std::nullopt;
    if (u1v && u0v && *u1v != 0) {
      const double v = -*u0v / *u1v, slack = 1e-9 * (1 + std::fabs(v));
      if (v >= lo - slack && v <= hi + slack)
        push(simplify(mul_of(pool, {int_node(pool, -1), lin->second, pow_int(pool, lin->first, -1)}), pool).value, v);
      return true;
    }
  }
  const auto form = indicator_inverse_form(pool, indicator, x);
  if (!form) return false;
  const std::string_view g = form->g;
  const ExprId c = form->c, u1 = form->u1, u0 = form->u0;
  const auto cv = poles_constant_f64(pool, c), u1v = poles_constant_f64(pool, u1), u0v = poles_constant_f64(pool, u0);
  if (!cv || !u1v || !u0v || *u1v == 0) return false;
  // u over [lo, hi], widened by its rounding.
  const double ua = *u1v * lo + *u0v, ub = *u1v * hi + *u0v;
  const double umin = std::min(ua, ub), umax = std::max(ua, ub), slack = 1e-9 * (1 + std::fabs(umin) + std::fabs(umax));
  if (!std::isfinite(umin) || !std::isfinite(umax)) return false;
  for (const auto& [theta0, period] : poles_inverse_values(pool, g, c, *cv)) {
    const auto t0 = poles_constant_f64(pool, theta0), pv = poles_constant_f64(pool, period);
    if (!t0 || !pv) return false;
    double k0 = 0, k1 = 0;
    if (*pv > 0) {
      k0 = std::ceil((umin - slack - *t0) / *pv);
      k1 = std::floor((umax + slack - *t0) / *pv);
      if (k1 - k0 > 64 || std::fabs(k0) > 1e12 || std::fabs(k1) > 1e12) return false;
    }
    for (double k = k0; k <= k1; ++k) {
      const double theta = *t0 + k * *pv, v = (theta - *u0v) / *u1v;
      if (!(v >= lo - slack && v <= hi + slack)) continue;
      const ExprId th =
          k == 0 ? theta0 : add_of(pool, {theta0, mul_of(pool, {int_node(pool, static_cast<std::int64_t>(k)), period})});
      const ExprId zx = simplify(mul_of(pool, {add_of(pool, {th, neg(pool, u0)}), pow_int(pool, u1, -1)}), pool).value;
      push(zx, v);
    }
  }
  return true;
}

}  // namespace

std::optional<std::pair<ExprId, double>> poles_trig_zero_near(const ExprPool& pool, ExprId indicator, ExprId x,
                                                              double t, double tol) {
  if (pool.kind(indicator) != NodeKind::Func || pool.arity(indicator) != 1) return std::nullopt;
  const std::string_view name = pool.func_name(indicator);
  if (name != "sin" && name != "cos") return std::nullopt;
  // u = (c₁x + c₀)/L with integers c₀, c₁, L; sin u = 0 at u = kπ, cos u = 0 at u = (k + 1/2)π.
  auto up = unipoly::from_symbolic_cleared_scaled(pool, pool.args(indicator)[0], x);
  if (!up || up->poly.degree() != 1) return std::nullopt;
  const BigInt c0 = up->poly.poly.coefficient(0), c1 = up->poly.poly.coefficient(1);
  const BigRat L(up->scale);
  const double u = (mpz_get_d(c1.get()) * t + mpz_get_d(c0.get())) / mpq_get_d(L.get());
  if (!std::isfinite(u) || std::fabs(u) > 1e12) return std::nullopt;
  const bool sine = name == "sin";
  const double k = std::round(sine ? u / M_PI : u / M_PI - 0.5);
  // θ = qπ with q = k or k + 1/2; the zero is x = (Lθ − c₀)/c₁ = (Lq/c₁)·π − c₀/c₁.
  const BigRat q = sine ? BigRat::from_i64(static_cast<std::int64_t>(k), 1)
                        : BigRat::from_i64(2 * static_cast<std::int64_t>(k) + 1, 2);
  const BigRat c1q(c1), c0q(c0);
  BigRat slope = L * q, shift = BigRat::from_i64(-1) * c0q;
  mpq_div(slope.get(), slope.get(), c1q.get());
  mpq_div(shift.get(), shift.get(), c1q.get());
  const double v = mpq_get_d(slope.get()) * M_PI + mpq_get_d(shift.get());
  if (!(std::fabs(v - t) <= tol)) return std::nullopt;
  const ExprId c =
      simplify(add_of(pool, {mul_of(pool, {rational_to_expr(pool, slope), pi_sym(pool)}), rational_to_expr(pool, shift)}),
               pool)
          .value;
  return std::pair{c, v};
}

// 0 for a limit that is exactly 0, 1 for one that is infinite or a number clear of 0, nothing
// for anything else.
std::optional<int> poles_limit_size(const ExprPool& pool, ExprId L, ExprId x) {
  if (occurs_in(pool, L, x)) return std::nullopt;
  if (contains_infinity_or_pole(pool, L)) return 1;
  if (pole_in_value(pool, L)) return std::nullopt;
  const ExprId s = simplify(L, pool).value;
  if (is_integer_node(pool, s, 0)) return 0;
  if (pool.kind(s) == NodeKind::Pow && is_integer_node(pool, pool.pow_base(s), 0)) {
    const ExprId ex = pool.pow_exp(s);
    if ((pool.kind(ex) == NodeKind::Integer && pool.integer(ex).sign() > 0) ||
        (pool.kind(ex) == NodeKind::Rational && pool.rational(ex).sign() > 0))
      return 0;
  }
  if (auto z = eval_complex_at(pool, s, x, 0.0); z && std::isfinite(std::abs(*z)) && std::abs(*z) > 1e-9) return 1;
  return std::nullopt;
}

BlowupVerdict integrand_pole_at(const ExprPool& pool, ExprId e, ExprId x, ExprId c, bool below, bool above) {
  const ExprId gap = add_of(pool, {x, mul_of(pool, {int_node(pool, -1), c})});
  const ExprId scaled = simplify(mul_of(pool, {gap, e}), pool).value;
  std::string unsettled;
  for (LimitDirection side : {LimitDirection::Minus, LimitDirection::Plus}) {
    if (!(side == LimitDirection::Minus ? below : above)) continue;
    if (!integration_budget_check()) return poles_unsettled("the budget stopped the limit computation");
    auto L = capped_limit(pool, scaled, x, c, side);
    if (!L) return poles_unsettled("the budget stopped the limit computation");
    const char* from = side == LimitDirection::Minus ? "-" : "+";
    // A sum whose limit was not found as a whole (x·(x⁻² + √(−x − 2)) at 0, one term leaving
    // the real line) is taken term by term: one infinite term beside finite ones makes the sum
    // infinite; finite limits add up.
    if (!*L && pool.kind(e) == NodeKind::Add) {
      IdList finite;
      int infinite = 0;
      bool complete = true;
      for (ExprId term : pool.args(e)) {
        const ExprId st = simplify(mul_of(pool, {gap, term}), pool).value;
        auto Lt = capped_limit(pool, st, x, c, side);
        if (!Lt) return poles_unsettled("the budget stopped the limit computation");
        if (!*Lt || occurs_in(pool, **Lt, x) || pole_in_value(pool, **Lt)) {
          complete = false;
          break;
        }
        if (contains_infinity_or_pole(pool, **Lt)) ++infinite;
        else finite.push_back(**Lt);
      }
      if (complete && infinite == 1) return Verdict{Verdict::Kind::Pole, fmt_expr(pool, c), {}, c};
      if (complete && infinite == 0) *L = simplify(sum_or_single(pool, finite), pool).value;
    }
    if (!*L) {
      unsettled = fmt::format("the limit of {} as {} → {}{} could not be established: {}", fmt_expr(pool, scaled),
                              fmt_expr(pool, x), fmt_expr(pool, c), from, L->error().message());
      continue;
    }
    const std::optional<int> k = poles_limit_size(pool, **L, x);
    if (k == 1) return Verdict{Verdict::Kind::Pole, fmt_expr(pool, c), {}, c};
    if (k == 0) continue;
    unsettled = fmt::format("the limit of {} as {} → {}{} came back as {}", fmt_expr(pool, scaled), fmt_expr(pool, x),
                            fmt_expr(pool, c), from, fmt_expr(pool, **L));
  }
  if (!unsettled.empty()) return poles_unsettled(std::move(unsettled));
  return Verdict{Verdict::Kind::Bounded, {}, {}};
}

namespace {

// Whether s (free of parameters) has a finite enclosure on every stretch of [lo, hi] (the whole,
// or each of 8 or 64 equal stretches): then it has no pole there. The ball functions refuse an
// argument ball that reaches a singular point of theirs (Γ's at 0, −1, −2, …, tan's where cos
// may vanish), so a finite enclosure keeps every argument off them: Γ(x(a² + 1) + 3/2) on [3, 4]
// has its argument above 4.5, and its values of 10⁷⁶ are its own size, no pole. Each stretch is
// enclosed at rising precision: the denominator of e⁻²⁰⁰/(x² + e⁻⁴⁰⁰) is x² + e⁻⁴⁰⁰ ≥ e⁻⁴⁰⁰ on
// every stretch, which the rounding of x² at 128 bits hides and 1024 bits shows.
bool poles_enclosed_on(const ExprPool& pool, ExprId s, ExprId x, double lo, double hi) {
  if (!(lo < hi) || !std::isfinite(lo) || !std::isfinite(hi)) return false;
  for (const int stretches : {1, 8, 64}) {
    bool all = true;
    for (int i = 0; i < stretches && all; ++i) {
      const double l = lo + (hi - lo) * i / stretches,
                   h = i + 1 == stretches ? hi : lo + (hi - lo) * (i + 1) / stretches;
      all = false;
      for (const std::uint32_t prec : {128u, 1024u, 8192u}) {
        if (!integration_budget_check()) return false;
        const BigFloat bl = BigFloat::from_f64(prec, l), bh = BigFloat::from_f64(prec, h);
        BallEnv env = ball_env_new(prec);
        ball_env_bind(env, x, ball_from_interval(bl.get(), bh.get(), prec));
        const auto b = eval_ball(env, s, pool);
        if (!b) break;
        if (!b->is_nonfinite()) {
          all = true;
          break;
        }
      }
    }
    if (all) return true;
  }
  return false;
}

}  // namespace

BlowupVerdict confirm_integrand_pole(const ExprPool& pool, ExprId e, ExprId x, double t, double lo, double hi,
                                     const F64Bindings& bindings) {
  auto bound = poles_bound_integrand(pool, e, x, bindings);
  if (!bound) return poles_unsettled("the budget stopped the substitution of the parameters");
  const ExprId s = *bound;
  if (auto v = poles_of_rational(pool, s, x, lo, hi)) return *v;
  // Bounded on the whole interval by enclosures: large values there are no pole.
  IdList free;
  collect_free_parameters(pool, s, x, free);
  if (free.empty() && poles_enclosed_on(pool, s, x, lo, hi)) return Verdict{Verdict::Kind::Bounded, {}, {}};

  // The exact points near t where a function inside s is singular. A construct whose indicator
  // is clear of 0 next to t plays no part; one that vanishes there gives its exact zeros: the
  // real roots of a polynomial indicator, or a simple rational or rational multiple of π that
  // makes a transcendental indicator exactly 0 (cos at π/2). A construct near t whose zero is
  // not found exactly leaves the point open.
  const double tol = 1e-6 * std::max(1.0, std::fabs(t));
  const ExprId pi = pi_sym(pool);
  std::vector<std::pair<ExprId, double>> points;  // exact point and its value
  std::vector<std::pair<ExprId, SingularConstruct>> owner;  // the construct singular at a point
  std::string missed;
  const auto add_point = [&](ExprId c, double v) {
    for (const auto& p : points)
      if (p.first == c) return;
    points.emplace_back(c, v);
  };
  for (const SingularConstruct& sc : singular_constructs(pool, s, x)) {
    if (!integration_budget_check()) return poles_unsettled("the budget stopped the search for singular points");
    if (!sc.pole || points.size() > 16) continue;
    const auto near_zero = [&](double u) {
      auto z = eval_complex_at(pool, sc.indicator, x, u);
      return z && std::isfinite(std::abs(*z)) && std::abs(*z) <= 1e-6;
    };
    if (indicator_sign_changes(pool, sc.indicator, x, t - tol, t + tol, {}, 4).empty() && !near_zero(t)) continue;
    if (auto dp = unipoly::from_symbolic_cleared(pool, sc.indicator, x); dp && dp->degree() >= 1) {
      auto roots = isolate_real_roots(dp->poly);
      if (!roots) {
        missed = fmt::format("the real roots of {} could not be isolated", fmt_expr(pool, sc.indicator));
        continue;
      }
      for (const RationalInterval& iv : *roots) {
        const double a = mpq_get_d(iv.lo.get()), b = mpq_get_d(iv.hi.get());
        if (b < t - tol || a > t + tol) continue;
        if (iv.lo == iv.hi) {
          add_point(rational_to_expr(pool, iv.lo), a);
          continue;
        }
        auto narrow = poles_narrowed(dp->poly, iv);
        if (narrow && poles_by_enclosure(pool, s, x, sc, mpq_get_d(narrow->lo.get()), mpq_get_d(narrow->hi.get())))
          return Verdict{Verdict::Kind::Pole, poles_interval_text(pool, *narrow), {}};
        missed = fmt::format("{} vanishes at the irrational point {} {} near it, where no limit was taken",
                             fmt_expr(pool, sc.indicator), fmt_expr(pool, x), poles_interval_text(pool, iv));
      }
      continue;
    }
    if (auto c = poles_trig_zero_near(pool, sc.indicator, x, t, tol)) {
      if (pole_at_point(pool, sc.node, x, c->first)) {
        add_point(c->first, c->second);
        owner.emplace_back(c->first, sc);
        continue;
      }
    }
    {
      std::vector<std::pair<ExprId, double>> zeros;
      poles_inverse_zeros(pool, sc.indicator, x, t - tol, t + tol, zeros);
      bool any = false;
      for (const auto& [c, v] : zeros)
        if (pole_at_point(pool, sc.node, x, c)) {
          add_point(c, v);
          owner.emplace_back(c, sc);
          any = true;
        }
      if (any) continue;
    }
    bool found = false;
    for (const bool times_pi : {false, true}) {
      const double scale = times_pi ? M_PI : 1.0;
      auto q = poles_simple_rational(t / scale, 64);
      for (std::int64_t den = 1; !q && den <= 64; ++den) {
        const double num = std::round(t / scale * static_cast<double>(den));
        if (std::fabs(num / static_cast<double>(den) * scale - t) <= tol && std::fabs(num) < 1e12)
          q = BigRat::from_i64(static_cast<std::int64_t>(num), den);
      }
      if (!q) continue;
      const double v = mpq_get_d(q->get()) * scale;
      if (std::fabs(v - t) > tol) continue;
      ExprId c = rational_to_expr(pool, *q);
      if (times_pi) c = simplify(mul_of(pool, {c, pi}), pool).value;
      // The indicator's enclosure at c contains 0 at 64, 256 and 1024 bits (an exact zero such
      // as cos(π/2) stays enclosed however fine the precision; a small non-zero value does not).
      if (!pole_at_point(pool, sc.node, x, c)) continue;
      add_point(c, v);
      found = true;
      break;
    }
    if (!found) missed = fmt::format("the zero of {} near it was not found exactly", fmt_expr(pool, sc.indicator));
  }
  if (points.empty())
    return poles_unsettled(missed.empty() ? "no function inside the integrand is singular at an exact point near it"
                                          : missed);
  for (const auto& [c, v] : points) {
    // A single unbounded term whose other factors stay clear of 0 at c is a pole, shown by
    // enclosures at c (the limits below need the identities sin(asin w) = w and the like).
    for (const auto& [oc, sc] : owner)
      if (oc == c && poles_by_enclosure(pool, s, x, sc, v - 1e-12 * (1 + std::fabs(v)), v + 1e-12 * (1 + std::fabs(v))))
        return Verdict{Verdict::Kind::Pole, fmt_expr(pool, c), {}, c};
    Verdict at = integrand_pole_at(pool, s, x, c, v > lo, v < hi);
    if (at.kind == Verdict::Kind::Pole) return at;
    if (at.kind == Verdict::Kind::Unsettled) missed = at.reason;
  }
  if (!missed.empty()) return poles_unsettled(missed);
  return Verdict{Verdict::Kind::Bounded, {}, {}};
}

std::optional<BlowupVerdict> transcendental_pole_on(const ExprPool& pool, ExprId e, ExprId x, double lo, double hi,
                                                   const F64Bindings& bindings) {
  if (!(lo < hi) || !std::isfinite(lo) || !std::isfinite(hi)) return std::nullopt;
  std::optional<ExprId> bound_e;
  if (bindings.empty()) bound_e = simplify(e, pool).value;
  else bound_e = poles_bound_integrand(pool, e, x, bindings);
  if (!bound_e) return std::nullopt;
  const ExprId s = *bound_e;
  IdList free;
  collect_free_parameters(pool, s, x, free);
  if (!free.empty()) return std::nullopt;
  bool complete = true, any = false;
  std::string unsettled;
  for (const SingularConstruct& sc : singular_constructs(pool, s, x)) {
    if (!integration_budget_check()) return poles_unsettled("the budget stopped the search for singular points");
    // Poles, not logarithmic singularities: negative integer powers and the tangent family.
    const bool power = pool.kind(sc.node) == NodeKind::Pow && pool.kind(pool.pow_exp(sc.node)) == NodeKind::Integer &&
                       pool.integer(pool.pow_exp(sc.node)).sign() < 0;
    if (!power && !is_fn1(pool, sc.node, "tan")) continue;
    // A polynomial indicator is the rational machinery's.
    if (auto dp = unipoly::from_symbolic_cleared(pool, sc.indicator, x)) continue;
    std::vector<std::pair<ExprId, double>> zeros;
    if (!poles_inverse_zeros(pool, sc.indicator, x, lo, hi, zeros)) {
      complete = false;
      continue;
    }
    any = true;
    for (const auto& [c, v] : zeros) {
      // The ends are the end-point limits' to judge.
      const double margin = 1e-12 * (1 + std::fabs(v));
      if (!(v > lo + margin && v < hi - margin)) continue;
      if (!pole_at_point(pool, sc.node, x, c)) continue;
      if (poles_by_enclosure(pool, s, x, sc, v - margin, v + margin))
        return Verdict{Verdict::Kind::Pole, fmt_expr(pool, c), {}, c};
      Verdict at = integrand_pole_at(pool, s, x, c, true, true);
      if (at.kind == Verdict::Kind::Pole) return at;
      if (at.kind == Verdict::Kind::Unsettled && unsettled.empty())
        unsettled = fmt::format("at {} = {}: {}", fmt_expr(pool, x), fmt_expr(pool, c), at.reason);
    }
  }
  if (!unsettled.empty()) return poles_unsettled(unsettled);
  if (!any || !complete) return std::nullopt;
  return Verdict{Verdict::Kind::Bounded, {}, {}};
}

std::optional<InverseForm> indicator_inverse_form(const ExprPool& pool, ExprId indicator, ExprId x) {
  IdList terms;
  if (pool.kind(indicator) == NodeKind::Add) terms.assign(pool.args(indicator).begin(), pool.args(indicator).end());
  else terms.push_back(indicator);
  std::optional<ExprId> inner;
  IdList others, scale;
  for (ExprId term : terms) {
    if (!occurs_in(pool, term, x)) {
      others.push_back(term);
      continue;
    }
    if (inner) return std::nullopt;
    IdList factors;
    if (pool.kind(term) == NodeKind::Mul) factors.assign(pool.args(term).begin(), pool.args(term).end());
    else factors.push_back(term);
    for (ExprId g : factors) {
      if (!occurs_in(pool, g, x)) scale.push_back(g);
      else if (inner) return std::nullopt;
      else inner = g;
    }
  }
  if (!inner || pool.kind(*inner) != NodeKind::Func || pool.arity(*inner) != 1) return std::nullopt;
  const std::string_view g = pool.func_name(*inner);
  if (g != "sin" && g != "cos" && g != "tan" && g != "exp" && g != "log" && g != "sinh" && g != "cosh" && g != "tanh")
    return std::nullopt;
  auto lin = poles_linear_parts(pool, pool.args(*inner)[0], x);
  if (!lin) return std::nullopt;
  const ExprId Q = product_or_single(pool, scale), P = sum_or_single(pool, others);
  return InverseForm{g, simplify(mul_of(pool, {int_node(pool, -1), P, pow_int(pool, Q, -1)}), pool).value,
                     simplify(lin->first, pool).value, simplify(lin->second, pool).value};
}

}  // namespace talvoro::integ
