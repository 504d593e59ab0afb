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
#include "flint/flint_poly.hpp"
#include "integrate/branch_check.hpp"
#include "integrate/build.hpp"
#include "integrate/definite.hpp"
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
  if (pool.kind(sc.node) != NodeKind::Pow) return false;
  const ExprId ex = pool.pow_exp(sc.node);
  const bool order_one = (pool.kind(ex) == NodeKind::Integer && pool.integer(ex).sign() < 0) ||
                         (pool.kind(ex) == NodeKind::Rational && compare(pool.rational(ex), BigRat::from_i64(-1)) <= 0);
  if (!order_one || !(a <= b) || !std::isfinite(a) || !std::isfinite(b)) return false;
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
  auto v = eval_ball(env, product_or_single(pool, rest), pool);
  return v && !v->is_nonfinite() && !ball_contains_f64(*v, 0.0);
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

BlowupVerdict confirm_integrand_pole(const ExprPool& pool, ExprId e, ExprId x, double t, double lo, double hi,
                                     const F64Bindings& bindings) {
  auto bound = poles_bound_integrand(pool, e, x, bindings);
  if (!bound) return poles_unsettled("the budget stopped the substitution of the parameters");
  const ExprId s = *bound;
  if (auto v = poles_of_rational(pool, s, x, lo, hi)) return *v;

  // The exact points near t where a function inside s is singular. A construct whose indicator
  // is clear of 0 next to t plays no part; one that vanishes there gives its exact zeros: the
  // real roots of a polynomial indicator, or a simple rational or rational multiple of π that
  // makes a transcendental indicator exactly 0 (cos at π/2). A construct near t whose zero is
  // not found exactly leaves the point open.
  const double tol = 1e-6 * std::max(1.0, std::fabs(t));
  const ExprId pi = pi_sym(pool);
  std::vector<std::pair<ExprId, double>> points;  // exact point and its value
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
        continue;
      }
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
    Verdict at = integrand_pole_at(pool, s, x, c, v > lo, v < hi);
    if (at.kind == Verdict::Kind::Pole) return at;
    if (at.kind == Verdict::Kind::Unsettled) missed = at.reason;
  }
  if (!missed.empty()) return poles_unsettled(missed);
  return Verdict{Verdict::Kind::Bounded, {}, {}};
}

}  // namespace talvoro::integ
