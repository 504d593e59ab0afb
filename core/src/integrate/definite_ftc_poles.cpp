// The search for poles of the integrand on the interval of integration, for the
// fundamental-theorem route (definite_ftc.cpp). The ends of the interval are placed as exact
// rationals; the real zeros of the denominators are placed against them exactly (a rational
// integrand read in lowest terms, factors with closed-constant coefficients that are linear,
// quadratic or split over the constants, other numerators decided by one-sided limits), the
// zeros of transcendental denominators located in closed form or by the blow-up scan; and the
// poles that an end moving with parameters passes for some of their values become conditions on
// those values.
#include <cmath>

// gmp.h first: FLINT declares its mpq conversions (fmpq_set_mpq) only when GMP's header came before.
#include <gmp.h>
#include <flint/fmpq.h>
#include <flint/fmpz_poly.h>
#include <fmt/format.h>

#include "assume/assumptions.hpp"
#include "assume/real_range.hpp"
#include "ball/ball.hpp"
#include "ball/eval.hpp"
#include "budget/budget.hpp"
#include "diff/diff.hpp"
#include "flint/flint_poly.hpp"
#include "flint/gcd_checked.hpp"
#include "integrate/branch_check.hpp"
#include "integrate/build.hpp"
#include "integrate/definite.hpp"
#include "integrate/definite_ftc_internal.hpp"
#include "integrate/verify.hpp"
#include "kernel/display.hpp"
#include "kernel/helpers.hpp"
#include "kernel/walk.hpp"
#include "numeric/real_exact_eval.hpp"
#include "poly/cancel_expr.hpp"
#include "poly/real_roots.hpp"
#include "poly/unipoly.hpp"
#include "series/constant_zero.hpp"
#include "simplify/engine.hpp"

namespace talvoro::integ {

namespace {

// What r = N/D does at a rational root c of D that a non-polynomial numerator N may share, on
// the sides of c inside the interval (from below when `below`, from above when `above`). With
// L = lim (x − c)·r, a non-zero or infinite L makes |r| ≥ k/|x − c| next to c: a pole, and not an
// integrable one. L = 0 on every side leaves no pole of that order (sin x / x, √x / x); what F
// does there the continuity scans judge. The numerator decides first: one that tends to ∞ or to a
// value other than 0 makes a pole, and one that tends to 0 over a simple root of D makes L = 0
// (D/(x − c) has a finite limit). Otherwise L itself decides, and where it is not found
// `unsettled` says why the point stays open.
struct FtcDenominatorZero {
  bool pole = false;
  std::optional<std::string> unsettled;
};

std::expected<FtcDenominatorZero, IntegrationError> ftc_zero_of_denominator(const ExprPool& pool, ExprId r,
                                                                                   ExprId N, ExprId x, ExprId c,
                                                                                   bool simple, bool below,
                                                                                   bool above) {
  const auto limit_at = [&](ExprId e, LimitDirection side) { return ftc_capped_limit(pool, e, x, c, side); };
  // 0 for a limit that is exactly zero, 1 for one that is infinite or a number clear of 0,
  // nothing for any other outcome.
  const auto size = [&](ExprId L) { return poles_limit_size(pool, L, x); };
  const ExprId gap = simplify(add_of(pool, {x, mul_of(pool, {int_node(pool, -1), c})}), pool).value;
  const ExprId scaled = simplify(mul_of(pool, {gap, r}), pool).value;
  FtcDenominatorZero out;
  for (LimitDirection side : {LimitDirection::Minus, LimitDirection::Plus}) {
    if (!(side == LimitDirection::Minus ? below : above)) continue;
    if (auto ck = integration_budget_check(); !ck) return std::unexpected(integration_budget_decline(ck.error()));
    auto LN = limit_at(N, side);
    if (!LN) return std::unexpected(std::move(LN.error()));
    const std::optional<int> kn = *LN ? size(**LN) : std::nullopt;
    if (kn == 1) return FtcDenominatorZero{true, std::nullopt};
    if (kn == 0 && simple) continue;
    auto L = limit_at(scaled, side);
    if (!L) return std::unexpected(std::move(L.error()));
    std::optional<int> k;
    if (*L) k = size(**L);
    if (k == 0) continue;
    if (k == 1) return FtcDenominatorZero{true, std::nullopt};
    out.unsettled = *L ? fmt::format("the limit of {} there came back as {}", fmt_expr(pool, scaled), fmt_expr(pool, **L))
                       : fmt::format("the limit of {} there could not be established: {}", fmt_expr(pool, scaled),
                                     L->error().message());
  }
  return out;
}

std::string ftc_pole_text(const ExprPool& pool, ExprId x, const std::string& where, double lo, double hi) {
  return fmt::format(
      "improper integral: the integrand has a pole at {} = {}, inside the interval of integration [{}, {}]. The "
      "integral does not converge (or converges only as a principal value), so the fundamental-theorem difference "
      "F(b) - F(a) is not its value",
      fmt_expr(pool, x), where, plain_f64(lo), plain_f64(hi));
}

// Whether the enclosure of e over every x in [a, b] (at 128 bits, the ball widened past the
// rounding of the two ends) excludes 0.
bool ftc_encloses_away_from_zero(const ExprPool& pool, ExprId e, ExprId x, double a, double b) {
  if (!(a <= b) || !std::isfinite(a) || !std::isfinite(b)) return false;
  const std::uint32_t prec = 128;
  const double mid = a + (b - a) / 2, rad = (b - a) / 2 + 1e-14 * (1 + std::fabs(mid));
  BallEnv env = ball_env_new(prec);
  ball_env_bind(env, x, Ball(BigFloat::from_f64(prec, mid), BigFloat::from_f64(prec, rad), prec));
  auto v = eval_ball(env, e, pool);
  return v && !v->is_nonfinite() && !ball_contains_f64(*v, 0.0);
}

// Where a real root of the square-free integer polynomial s, isolated by iv (an exact rational
// root, or an open interval that holds exactly one root, an irrational one, with no root at its
// ends), lies with respect to [lo, hi]: strictly inside, at an end, outside, or too close to an
// end that is known only approximately to tell. An irrational root is placed by Sturm counts in
// the part of its isolating interval that lies inside (or near) [lo, hi], so an isolating
// interval that straddles an end still places it exactly.
enum class FtcRootPlace { Outside, Inside, AtEnd, Unsure };

std::expected<FtcRootPlace, BudgetError> ftc_root_place(const FlintPoly& s, const RationalInterval& iv,
                                                        const FtcEnd& lo, const FtcEnd& hi) {
  // An infinite end is replaced by a point past the isolating interval.
  const BigRat one = BigRat::from_i64(1);
  const BigRat lo_at = lo.infinite ? iv.lo - one : lo.at, hi_at = hi.infinite ? iv.hi + one : hi.at;
  const BigRat lo_in = lo_at + lo.slack, hi_in = hi_at - hi.slack;    // certainly inside from here
  const BigRat lo_out = lo_at - lo.slack, hi_out = hi_at + hi.slack;  // certainly outside past here
  if (iv.lo == iv.hi) {
    const BigRat& c = iv.lo;
    if (compare(c, lo_in) > 0 && compare(c, hi_in) < 0) return FtcRootPlace::Inside;
    if (compare(c, lo_out) < 0 || compare(c, hi_out) > 0) return FtcRootPlace::Outside;
    if (lo.slack.sign() == 0 && hi.slack.sign() == 0) return FtcRootPlace::AtEnd;
    return FtcRootPlace::Unsure;
  }
  // The number of roots of s in (max(iv.lo, a), min(iv.hi, b)]: 0 or 1.
  const auto count_between = [&](const BigRat& a, const BigRat& b) -> std::expected<std::uint64_t, BudgetError> {
    const BigRat& l = compare(iv.lo, a) > 0 ? iv.lo : a;
    const BigRat& h = compare(iv.hi, b) < 0 ? iv.hi : b;
    if (compare(l, h) >= 0) return 0;
    return count_real_roots_in(s, l, h);
  };
  auto inside = count_between(lo_in, hi_in);
  if (!inside) return std::unexpected(inside.error());
  if (*inside > 0) return FtcRootPlace::Inside;
  auto near = count_between(lo_out, hi_out);
  if (!near) return std::unexpected(near.error());
  return *near > 0 ? FtcRootPlace::Unsure : FtcRootPlace::Outside;
}

// The text of a real root of the square-free polynomial s isolated by iv: the rational itself,
// or an approximation of the irrational root found by bisection, with the polynomial it solves.
std::string ftc_root_text(const ExprPool& pool, const FlintPoly& s, ExprId x, const RationalInterval& iv) {
  if (iv.lo == iv.hi) return fmt_expr(pool, rational_to_expr(pool, iv.lo));
  // The root of a linear polynomial is the rational −c₀/c₁ (10⁻⁶⁴ among them, which an
  // isolating interval from 0 to 1 leaves far from its bisection's first steps).
  if (s.degree() == 1) {
    BigRat root(s.coefficient(0), s.coefficient(1));
    mpq_neg(root.get(), root.get());
    return fmt_expr(pool, rational_to_expr(pool, root));
  }
  BigRat l = iv.lo, h = iv.hi;
  const int sign_l = int_poly_sign_at(s, l);
  const BigRat half = BigRat::from_i64(1, 2);
  // Bisected until the interval is narrow beside the root's size (2⁻⁶⁰ of it), however near 0
  // the root lies, within a bound on the steps.
  for (int i = 0; i < 4096; ++i) {
    BigRat m = (l + h) * half;
    const int sm = int_poly_sign_at(s, m);
    if (sm == 0) return fmt_expr(pool, rational_to_expr(pool, m));
    (sm == sign_l ? l : h) = std::move(m);
    if (i >= 64) {
      BigRat width = h - l, size = l + h;
      mpq_abs(size.get(), size.get());
      mpq_div_2exp(size.get(), size.get(), 61);
      if (compare(width, size) <= 0) break;
    }
  }
  const double approx = mpq_get_d(((l + h) * half).get());
  return fmt::format("{} (the root of {} = 0 in [{}, {}])", plain_f64(approx), fmt_expr(pool, unipoly::to_expr(UniPoly{s, x}, pool)),
                     fmt_expr(pool, rational_to_expr(pool, iv.lo)), fmt_expr(pool, rational_to_expr(pool, iv.hi)));
}

std::string ftc_end_pole_text(const ExprPool& pool, ExprId x, const std::string& where, double lo, double hi) {
  return fmt::format(
      "divergent integral: the integrand has a pole at {} = {}, an end of the interval of integration [{}, {}]. Next "
      "to a pole c of a rational function |f(x)| ≥ k/|x - c| for some k > 0, so the integral diverges and the "
      "fundamental-theorem difference F(b) - F(a) is not its value",
      fmt_expr(pool, x), where, plain_f64(lo), plain_f64(hi));
}

// The sign of the real constant c − end (+1 when c lies above the end), by enclosures at rising
// precision, or 0 where the shared decision proves c to be the end (sin π − 10⁻⁴ against −10⁻⁴);
// nothing when it is not decided. A bound that is no closed constant, or an end known only as a
// float, is compared with c through its rational value and slack. `undecided_bits` is set when
// c and a closed bound are numbers that no enclosure up to that precision separates and no
// identity proves equal (π against Γ(1/2)²).
struct FtcSide {
  std::optional<int> sign;
  std::uint32_t undecided_bits = 0;
};

FtcSide ftc_side_of_end(const ExprPool& pool, ExprId c, const FtcEnd& end, ExprId x) {
  const auto minus = [&](ExprId u, ExprId v) { return add_of(pool, {u, mul_of(pool, {int_node(pool, -1), v})}); };
  IdList params;
  if (end.bound) collect_free_parameters(pool, end.bound, x, params);
  if (end.bound && params.empty()) {
    const ExprId d = minus(c, end.bound);
    if (const std::optional<int> s = real_constant_sign(pool, d)) return {s};
    const ConstantZeroVerdict z = decide_constant_zero(pool, simplify(d, pool).value);
    if (z.kind == ConstantZero::Zero) return {0};
    if (z.kind == ConstantZero::Undecided) return {std::nullopt, z.bits};
    return {};
  }
  const std::optional<int> above = real_constant_sign(pool, minus(c, rational_to_expr(pool, end.at + end.slack)));
  const std::optional<int> below = real_constant_sign(pool, minus(c, rational_to_expr(pool, end.at - end.slack)));
  if (above && *above > 0) return {1};
  if (below && *below < 0) return {-1};
  if (end.slack.sign() == 0 && above) return {*above};
  return {};
}

// The refusal of a zero c of the denominator that no enclosure separates from an end of the
// interval: whether the pole lies inside, at or outside the interval is not known.
std::string ftc_unseparated_text(const ExprPool& pool, ExprId x, ExprId c, ExprId end, std::uint32_t bits,
                                 double lo, double hi) {
  return fmt::format(
      "the integrand has a pole at {} = {}, which no enclosure up to {} bits separates from the end {} of the interval "
      "of integration [{}, {}], and no exact identity proves the two equal, so whether the pole lies inside, at or "
      "outside the interval (and whether the integral converges) was not decided",
      fmt_expr(pool, x), fmt_expr(pool, c), bits, fmt_expr(pool, end), plain_f64(lo), plain_f64(hi));
}

// The poles of a rational integrand with rational coefficients, in whatever form it is written
// (expanded, factored, partly factored, a sum of fractions): the real zeros of its denominator
// once the whole is brought to lowest terms, each one a pole of order at least 1. A pole strictly
// inside [lo, hi] or at one of its ends makes the integral diverge. The outer optional is empty
// when r is no such function (a parameter, a function of x, a float); the inner one holds the
// refusal, or nothing when no pole lies on the interval.
std::expected<std::optional<std::optional<std::string>>, IntegrationError> ftc_rational_pole_check(
    const ExprPool& pool, ExprId r, ExprId x, const FtcEnd& lo_end, const FtcEnd& hi_end, double lo, double hi) {
  using Out = std::optional<std::optional<std::string>>;
  auto nd = cancel_num_den(pool, r, IdList{x});
  if (!nd) {
    if (auto ck = integration_budget_check(); !ck) return std::unexpected(integration_budget_decline(ck.error()));
    return Out();
  }
  auto np = unipoly::from_symbolic_cleared(pool, nd->first, x);
  auto dp = unipoly::from_symbolic_cleared(pool, nd->second, x);
  if (!np || !dp || dp->is_zero()) return Out();
  if (np->is_zero() || dp->degree() <= 0) return Out(std::optional<std::string>());
  FlintPoly den = dp->poly;
  // The numerator may be long (a power of degree 12 000 over a linear denominator): the checked
  // gcd proves coprimality modulo one prime in polled steps before any dense work of FLINT's.
  auto g = gcd_checked(den, np->poly);
  if (!g) return std::unexpected(integration_budget_decline(g.error()));
  if (g->degree() >= 1) den = FlintPoly::divide(den, *g);
  if (den.degree() <= 0) return Out(std::optional<std::string>());
  auto sq = FlintPoly::squarefree_part_checked(UniPoly{den, x});
  if (!sq) return std::unexpected(integration_budget_decline(sq.error()));
  const FlintPoly& s = sq->poly;
  auto roots = isolate_real_roots(s);
  if (!roots) {
    if (roots.error().budget_error()) return std::unexpected(integration_budget_decline(*roots.error().budget_error()));
    return Out();
  }
  std::optional<std::string> at_end;
  for (const RationalInterval& iv : *roots) {
    auto place = ftc_root_place(s, iv, lo_end, hi_end);
    if (!place) return std::unexpected(integration_budget_decline(place.error()));
    if (*place == FtcRootPlace::Unsure && iv.lo == iv.hi) {
      // A rational pole within the float slack of an end that is a closed constant
      // (2Γ(1/2)²/π, 3 + 10⁻²⁰·π): placed against the ends themselves.
      const ExprId c = rational_to_expr(pool, iv.lo);
      const FtcSide side_lo = lo_end.infinite ? FtcSide{1} : ftc_side_of_end(pool, c, lo_end, x);
      const FtcSide side_hi = hi_end.infinite ? FtcSide{-1} : ftc_side_of_end(pool, c, hi_end, x);
      if ((side_lo.sign && *side_lo.sign < 0) || (side_hi.sign && *side_hi.sign > 0)) continue;
      if (side_lo.undecided_bits != 0 || side_hi.undecided_bits != 0) {
        const bool at_lo = side_lo.undecided_bits != 0;
        return Out(ftc_unseparated_text(pool, x, c, at_lo ? lo_end.bound : hi_end.bound,
                                        at_lo ? side_lo.undecided_bits : side_hi.undecided_bits, lo, hi));
      }
      if (!side_lo.sign || !side_hi.sign) continue;
      place = *side_lo.sign > 0 && *side_hi.sign < 0 ? FtcRootPlace::Inside : FtcRootPlace::AtEnd;
    }
    if (*place == FtcRootPlace::Inside) return Out(ftc_pole_text(pool, x, ftc_root_text(pool, s, x, iv), lo, hi));
    if (*place == FtcRootPlace::AtEnd && !at_end) at_end = ftc_end_pole_text(pool, x, ftc_root_text(pool, s, x, iv), lo, hi);
  }
  return Out(std::move(at_end));
}

// The text of a zero of the denominator at c inside [lo, hi] whose nature was not settled.
std::string ftc_unsettled_zero_text(const ExprPool& pool, ExprId x, const std::string& where, double lo, double hi,
                                    const std::string& why) {
  return fmt::format(
      "the denominator of the integrand vanishes at {} = {}, inside the interval of integration [{}, {}], and the "
      "numerator is no polynomial that would show it to be a pole; {}, so whether the integral converges there was "
      "not established",
      fmt_expr(pool, x), where, plain_f64(lo), plain_f64(hi), why);
}

// u as a polynomial in x whose coefficients are closed constants (no symbol but π and i): the
// numerator over the generators x, then the constants, with a denominator free of x; the
// generator list and the polynomial, or nothing for any other u.
struct FtcConstantPoly {
  MultiPoly numer;        // over x first, then the constants
  ExprId denom = 0;       // free of x
  std::uint32_t degree = 0;
};

std::optional<FtcConstantPoly> ftc_constant_poly(const ExprPool& pool, ExprId u, ExprId x) {
  auto rf = rational_function_from_expr(pool, u, IdList{x});
  if (!rf || rf->second.empty() || rf->second[0] != x) return std::nullopt;
  const IdList& gens = rf->second;
  for (std::size_t i = 1; i < gens.size(); ++i)
    for (ExprId sym : free_symbols(pool, gens[i]))
      if (pool.symbol_name(sym) != "pi" && !is_imaginary_unit(pool, sym)) return std::nullopt;
  std::uint32_t degree = 0;
  for (const auto& [e, c] : rf->first.denom.terms)
    if (!e.empty() && e[0] != 0) return std::nullopt;
  for (const auto& [e, c] : rf->first.numer.terms)
    if (!e.empty()) degree = std::max(degree, e[0]);
  FtcConstantPoly out{std::move(rf->first.numer), MultiPoly::to_expr(rf->first.denom, pool), degree};
  return out;
}

// The coefficient of x^k of such a polynomial, as an expression (the denominator divided in).
ExprId ftc_constant_coefficient(const ExprPool& pool, const FtcConstantPoly& p, std::uint32_t k) {
  const IdList rest(p.numer.vars.begin() + 1, p.numer.vars.end());
  MultiPoly c{rest, {}};
  for (const auto& [e, v] : p.numer.terms) {
    if ((e.empty() ? 0 : e[0]) != k) continue;
    ExpVec tail(e.size() > 1 ? e.begin() + 1 : e.end(), e.end());
    trim_exponents(tail);
    MultiPoly::add_term(c.terms, std::move(tail), Coeff(v));
  }
  return simplify(mul_of(pool, {MultiPoly::to_expr(c, pool), pow_int(pool, p.denom, -1)}), pool).value;
}

// The real zeros of α·x² + β·x + γ with closed-constant coefficients, by the sign of β² − 4αγ
// decided from its enclosures (none, a double zero −β/(2α), or (−β ± √Δ)/(2α)); nothing when
// the sign is not decided or a coefficient is not real.
std::optional<IdList> ftc_quadratic_real_zeros(const ExprPool& pool, const FtcConstantPoly& p) {
  const ExprId g = ftc_constant_coefficient(pool, p, 0), b = ftc_constant_coefficient(pool, p, 1),
               a = ftc_constant_coefficient(pool, p, 2);
  for (ExprId c : {a, b, g})
    if (constant_is_real_by_enclosure(pool, c) != std::optional<bool>(true)) return std::nullopt;
  const ExprId delta =
      simplify(add_of(pool, {mul_of(pool, {b, b}), mul_of(pool, {int_node(pool, -4), a, g})}), pool).value;
  std::optional<int> sign = real_constant_sign(pool, delta);
  if (!sign && decide_constant_zero(pool, delta).kind == ConstantZero::Zero) sign = 0;
  if (!sign) return std::nullopt;
  if (*sign < 0) return IdList{};
  const ExprId over = pow_int(pool, mul_of(pool, {int_node(pool, 2), a}), -1);
  if (*sign == 0) return IdList{simplify(mul_of(pool, {int_node(pool, -1), b, over}), pool).value};
  const ExprId root = fn1(pool, "sqrt", delta);
  IdList out;
  for (std::int64_t k : {-1, 1})
    out.push_back(simplify(mul_of(pool, {add_of(pool, {neg(pool, b), mul_of(pool, {int_node(pool, k), root})}), over}),
                           pool)
                      .value);
  return out;
}

// The irreducible factors of positive degree in x of such a polynomial, over the integers with
// the constants as generators; nothing when it does not split (or the factorisation fails).
std::optional<IdList> ftc_split_over_constants(const ExprPool& pool, const FtcConstantPoly& p) {
  auto f = MultiPoly::factor_z(p.numer);
  if (!f) return std::nullopt;
  IdList out;
  std::uint32_t parts = 0;
  for (const auto& [g, m] : f->second) {
    bool has_x = false;
    for (const auto& [e, c] : g.terms)
      if (!e.empty() && e[0] != 0) has_x = true;
    if (!has_x) continue;
    parts += m;
    out.push_back(MultiPoly::to_expr(g, pool));
  }
  if (parts <= 1) return std::nullopt;
  return out;
}

// Whether the enclosures of u over [lo, hi] (the ends widened by their slack, in 1, 8 or 64
// stretches, each at rising precision) leave 0 out everywhere: then u has no zero there.
bool ftc_free_of_zeros_on(const ExprPool& pool, ExprId u, ExprId x, const FtcEnd& lo_end, const FtcEnd& hi_end) {
  if (lo_end.infinite || hi_end.infinite) return false;
  const BigRat lo = lo_end.at - lo_end.slack, hi = hi_end.at + hi_end.slack;
  if (compare(lo, hi) >= 0) return false;
  for (const int stretches : {1, 8, 64}) {
    bool all = true;
    for (int i = 0; i < stretches && all; ++i) {
      const BigRat l = lo + (hi - lo) * BigRat::from_i64(i, stretches),
                   h = lo + (hi - lo) * BigRat::from_i64(i + 1, stretches);
      all = false;
      for (const std::uint32_t prec : {128u, 1024u, 8192u}) {
        if (!integration_budget_check()) return false;
        BigFloat bl(prec), bh(prec);
        mpfr_set_q(bl.get(), l.get(), MPFR_RNDD);
        mpfr_set_q(bh.get(), h.get(), MPFR_RNDU);
        BallEnv env = ball_env_new(prec);
        ball_env_bind(env, x, ball_from_interval(bl.get(), bh.get(), prec));
        const auto v = eval_ball(env, u, pool);
        if (!v) break;
        if (!v->is_nonfinite() && !ball_contains_f64(*v, 0.0)) {
          all = true;
          break;
        }
      }
    }
    if (all) return true;
  }
  return false;
}


// The poles of an integrand free of parameters at the zeros of the linear factors α·x + β of its
// denominators whose coefficients are closed constants (π/10⁴, sin π − 10⁻⁴, √2² − 2 + 1/3, no
// polynomial over Q), each at c = −β/α, placed against the ends exactly by the signs of c − lo
// and hi − c. A zero strictly inside where the integrand has a pole of order one or more (the
// one-sided limits of (x − c)·r), or whose nature is not settled, refuses the integral; so does
// one at an end where the integrand has such a pole from inside, unless a zero inside refuses it
// first. Zeros that are not real, or whose place is not decided, are left to the scans.
std::expected<std::optional<std::string>, IntegrationError> ftc_constant_root_pole_check(
    const ExprPool& pool, ExprId r, ExprId x, const FtcEnd& lo_end, const FtcEnd& hi_end, double lo, double hi,
    std::optional<std::string>* deferred) {
  IdList params;
  collect_free_parameters(pool, r, x, params);
  if (!params.empty()) return std::nullopt;
  const ExprId s = simplify(r, pool).value;
  // The factors of the denominators of the terms of s.
  IdList factors;
  const auto terms = pool.kind(s) == NodeKind::Add ? IdList(pool.args(s).begin(), pool.args(s).end()) : IdList{s};
  for (ExprId term : terms) {
    const auto parts = pool.kind(term) == NodeKind::Mul ? IdList(pool.args(term).begin(), pool.args(term).end())
                                                        : IdList{term};
    for (ExprId g : parts) {
      if (pool.kind(g) != NodeKind::Pow || pool.kind(pool.pow_exp(g)) != NodeKind::Integer ||
          pool.integer(pool.pow_exp(g)).sign() >= 0)
        continue;
      IdList stack{pool.pow_base(g)};
      while (!stack.empty()) {
        const ExprId u = stack.back();
        stack.pop_back();
        if (pool.kind(u) == NodeKind::Mul) {
          stack.insert(stack.end(), pool.args(u).begin(), pool.args(u).end());
        } else if (pool.kind(u) == NodeKind::Pow && pool.kind(pool.pow_exp(u)) == NodeKind::Integer &&
                   pool.integer(pool.pow_exp(u)).sign() > 0) {
          stack.push_back(pool.pow_base(u));
        } else if (occurs_in(pool, u, x) && std::find(factors.begin(), factors.end(), u) == factors.end()) {
          factors.push_back(u);
        }
      }
    }
  }
  std::optional<std::string> at_end;
  // One real zero c of a factor: nothing when it is clear of the interval or no pole, else the
  // refusal (at_end keeps the first pole at an end).
  const auto zero_at = [&](ExprId c) -> std::optional<std::string> {
    if (constant_is_real_by_enclosure(pool, c) == false) return std::nullopt;
    const FtcSide side_lo = lo_end.infinite ? FtcSide{1} : ftc_side_of_end(pool, c, lo_end, x);
    const FtcSide side_hi = hi_end.infinite ? FtcSide{-1} : ftc_side_of_end(pool, c, hi_end, x);
    const std::optional<int> &from_lo = side_lo.sign, &from_hi = side_hi.sign;
    if ((from_lo && *from_lo < 0) || (from_hi && *from_hi > 0)) return std::nullopt;
    // A zero that no enclosure separates from an end, and next to which the integrand has a pole
    // (or may have one): neither a value nor a divergence is shown.
    if (side_lo.undecided_bits != 0 || side_hi.undecided_bits != 0) {
      const BlowupVerdict v = integrand_pole_at(pool, s, x, c, true, true);
      if (v.kind == BlowupVerdict::Kind::Bounded) return std::nullopt;
      const bool at_lo = side_lo.undecided_bits != 0;
      return ftc_unseparated_text(pool, x, c, at_lo ? lo_end.bound : hi_end.bound,
                                  at_lo ? side_lo.undecided_bits : side_hi.undecided_bits, lo, hi);
    }
    if (!from_lo || !from_hi) return std::nullopt;
    const bool inside = *from_lo > 0 && *from_hi < 0;
    if (!inside && at_end) return std::nullopt;
    const BlowupVerdict v = integrand_pole_at(pool, s, x, c, *from_hi < 0, *from_lo > 0);
    const std::string where = fmt_expr(pool, c);
    if (v.kind == BlowupVerdict::Kind::Bounded) return std::nullopt;
    if (!inside) {
      if (v.kind == BlowupVerdict::Kind::Pole) at_end = ftc_end_pole_text(pool, x, where, lo, hi);
      return std::nullopt;
    }
    if (v.kind == BlowupVerdict::Kind::Pole) return ftc_pole_text(pool, x, where, lo, hi);
    return ftc_unsettled_zero_text(pool, x, where, lo, hi, v.reason);
  };
  // A factor that is not linear in x is split into its irreducible factors over the integers
  // with the constants as generators (x²·Γ(118)² − 1 is (x·Γ(118) − 1)(x·Γ(118) + 1)); a
  // quadratic one has its zeros in closed form. A factor of higher degree whose zeros are not
  // located so must be shown free of zeros on the interval by its enclosures: its zeros may lie
  // closer together and to the ends than any sample of the scans (the interval [0, 2c] for
  // c = π·e⁻⁸⁰⁰ rounds to [0, 0] in doubles).
  std::vector<std::pair<ExprId, bool>> pending;  // a factor, and whether it was split already
  for (ExprId u : factors) pending.emplace_back(u, false);
  std::optional<ExprId> unlocated;
  while (!pending.empty()) {
    const auto [u, split] = pending.back();
    pending.pop_back();
    if (auto ck = integration_budget_check(); !ck) return std::unexpected(integration_budget_decline(ck.error()));
    if (const auto lin = poles_linear_parts(pool, u, x)) {
      const ExprId c =
          simplify(mul_of(pool, {int_node(pool, -1), lin->second, pow_int(pool, lin->first, -1)}), pool).value;
      auto refusal = zero_at(c);
      if (auto ck = integration_budget_check(); !ck) return std::unexpected(integration_budget_decline(ck.error()));
      if (refusal) return refusal;
      continue;
    }
    const std::optional<FtcConstantPoly> poly = ftc_constant_poly(pool, u, x);
    if (!poly) continue;
    const std::uint32_t degree = poly->degree;
    // Rational coefficients: the reading of the denominator and the scans place such zeros.
    if (poly->numer.vars.size() == 1) continue;
    if (degree == 2) {
      auto roots = ftc_quadratic_real_zeros(pool, *poly);
      if (!roots) {
        unlocated = u;
        continue;
      }
      for (ExprId c : *roots) {
        auto refusal = zero_at(c);
        if (auto ck = integration_budget_check(); !ck) return std::unexpected(integration_budget_decline(ck.error()));
        if (refusal) return refusal;
      }
      continue;
    }
    if (!split && degree >= 2) {
      if (auto parts = ftc_split_over_constants(pool, *poly)) {
        for (ExprId g : *parts) pending.emplace_back(g, true);
        continue;
      }
    }
    // On an unbounded interval the scans of its stretches search for such zeros.
    if (degree >= 3 && !lo_end.infinite && !hi_end.infinite && !ftc_free_of_zeros_on(pool, u, x, lo_end, hi_end))
      unlocated = u;
  }
  if (unlocated && !at_end && deferred)
    *deferred = fmt::format(
        "the denominator of the integrand holds the factor {}, whose real zeros were not located exactly and "
        "which no enclosure shows free of zeros on the interval of integration [{}, {}], so whether the integrand "
        "has a pole there was not decided",
        fmt_expr(pool, *unlocated), plain_f64(lo), plain_f64(hi));
  return at_end;
}

// A pole of the integrand at an exact point found on [lo, hi] (its inner part); Unsettled when
// a blow-up was seen but not settled at an exact point.
struct FtcFoundPole {
  enum class Kind : std::uint8_t { None, Exact, Unsettled } kind = Kind::None;
  ExprId at = 0;
  double value = 0;
};

FtcFoundPole ftc_exact_pole_on(const ExprPool& pool, ExprId r, ExprId x, double lo, double hi,
                               const F64Bindings& bindings) {
  // Zeros of transcendental denominators located in closed form first: a pole where the
  // denominator only touches 0 (1 + sin x) leaves the samples small.
  if (auto v = transcendental_pole_on(pool, r, x, lo, hi, bindings); v && v->kind == BlowupVerdict::Kind::Pole && v->at)
    if (auto cv = eval_complex_at(pool, *v->at, x, 0.0); cv && std::isfinite(cv->real()))
      return {FtcFoundPole::Kind::Exact, *v->at, cv->real()};
  auto found = integrand_blowup_find(pool, r, x, lo, hi, bindings);
  if (!found) return {};
  if (found->verdict.kind != BlowupVerdict::Kind::Pole || !found->verdict.at) return {FtcFoundPole::Kind::Unsettled};
  auto v = eval_real_f64(*found->verdict.at, {}, pool);
  if (!v || !std::isfinite(*v)) return {FtcFoundPole::Kind::Unsettled};
  return {FtcFoundPole::Kind::Exact, *found->verdict.at, *v};
}

// The pole nearest to v on the side of `start` (a pole found there): [v, c] is scanned again,
// and next to both of its ends, until no pole lies between v and c. None when a blow-up there
// is not settled at an exact point.
std::optional<std::pair<ExprId, double>> ftc_nearest_pole(const ExprPool& pool, ExprId r, ExprId x, double v,
                                                          std::pair<ExprId, double> start) {
  std::pair<ExprId, double> c = start;
  for (int round = 0; round < 24; ++round) {
    if (!integration_budget_check()) return std::nullopt;
    const double w = std::fabs(c.second - v);
    const double dir = c.second > v ? 1.0 : -1.0;
    // The whole stretch, then the two short stretches that its inner part leaves out.
    const std::pair<double, double> stretches[] = {
        {v, c.second}, {v, v + dir * 0.01 * w}, {c.second - dir * 0.01 * w, c.second - dir * 1e-9 * w}};
    bool moved = false;
    for (const auto& [u0, u1] : stretches) {
      const FtcFoundPole p = ftc_exact_pole_on(pool, r, x, std::min(u0, u1), std::max(u0, u1), {});
      if (p.kind == FtcFoundPole::Kind::Unsettled) return std::nullopt;
      if (p.kind == FtcFoundPole::Kind::None) continue;
      const double d = (p.value - v) * dir;
      if (!(d > 0)) return std::nullopt;                     // at v itself
      if (p.at == c.first || d >= w * (1 - 1e-12)) continue;  // c itself, next to its end
      c = {p.at, p.value};
      moved = true;
      break;
    }
    if (!moved) return c;
  }
  return std::nullopt;
}

}  // namespace

// A closed real constant (no symbol but π) as an end: its value from a real enclosure as a
// rational with the enclosure's radius and a little more as the slack, the constant itself kept
// as the bound for the exact comparisons. So the end is known to its own relative accuracy, at
// any size: 2π·e⁻³⁰⁰ is no double's neighbourhood of 0, and Γ(225)/2 lies beyond the doubles.
// Nothing for anything else, or a number no enclosure makes narrow.
std::optional<FtcEnd> ftc_end_enclosed(const ExprPool& pool, ExprId bound, ExprId x) {
  if (is_infinite_bound(pool, bound)) return std::nullopt;
  IdList params;
  collect_free_parameters(pool, bound, x, params);
  if (!params.empty() || occurs_in(pool, bound, x)) return std::nullopt;
  const ExprId e = simplify(bound, pool).value;
  for (const std::uint32_t prec : {128u, 1024u}) {
    const ConstantEnclosure enc = enclose_constant(pool, e, prec);
    if (enc.stopped || !enc.value || !enc.real) return std::nullopt;
    const Ball& b = enc.value->re;
    if (b.is_nonfinite() || !float_is_writable_exactly(b.mid.get()) || !float_is_writable_exactly(b.rad.get()))
      return std::nullopt;
    if (mpfr_cmpabs(b.rad.get(), b.mid.get()) >= 0) continue;
    FtcEnd out;
    out.bound = e;
    mpfr_get_q(out.at.get(), b.mid.get());
    BigFloat slack(64);
    mpfr_abs(slack.get(), b.mid.get(), MPFR_RNDU);
    mpfr_mul_2si(slack.get(), slack.get(), -60, MPFR_RNDU);
    mpfr_add(slack.get(), slack.get(), b.rad.get(), MPFR_RNDU);
    mpfr_get_q(out.slack.get(), slack.get());
    return out;
  }
  return std::nullopt;
}

FtcEnd ftc_end(const ExprPool& pool, std::optional<ExprId> bound, double value, ExprId x) {
  FtcEnd out;
  if (!std::isfinite(value)) {
    if (bound)
      if (auto beyond = ftc_end_enclosed(pool, *bound, x)) return *beyond;
    out.infinite = true;
    return out;
  }
  if (bound) {
    const ExprId e = simplify(*bound, pool).value;
    if (pool.kind(e) != NodeKind::Integer && pool.kind(e) != NodeKind::Rational)
      if (auto enclosed = ftc_end_enclosed(pool, e, x)) return *enclosed;
    out.bound = e;
    if (pool.kind(e) == NodeKind::Integer) {
      out.at = BigRat(pool.integer(e).to_bigint());
      return out;
    }
    if (pool.kind(e) == NodeKind::Rational) {
      out.at = pool.rational(e);
      return out;
    }
  }
  mpq_set_d(out.at.get(), value);
  mpq_set_d(out.slack.get(), 1e-12 * (1 + std::fabs(value)));
  return out;
}

// The order of two finite bounds a and b free of parameters, +1 when a < b, −1 when a > b, 0 when
// they are the same number, by the sign of b − a from its enclosures and exact identities: their
// doubles round 2π·e⁻⁸⁰⁰ and 0 alike, and tell nothing of where a pole between them lies. Nothing
// when the sign is not decided or the bounds hold parameters (the caller then keeps the order of
// the doubles).
std::optional<int> ftc_bound_order(const ExprPool& pool, ExprId a, ExprId b, ExprId x) {
  if (a == b) return 0;
  if (is_infinite_bound(pool, a) || is_infinite_bound(pool, b)) return std::nullopt;
  IdList params;
  collect_free_parameters(pool, a, x, params);
  collect_free_parameters(pool, b, x, params);
  if (!params.empty()) return std::nullopt;
  const ExprId d = simplify(add_of(pool, {b, mul_of(pool, {int_node(pool, -1), a})}), pool).value;
  if (const std::optional<int> s = real_constant_sign(pool, d)) return *s;
  if (decide_constant_zero(pool, d).kind == ConstantZero::Zero) return 0;
  return std::nullopt;
}

// A real root of the denominator of r inside [lo, hi] where r is a pole, or whose nature could
// not be settled, as the text of the refusal. A rational r is read whole, in lowest terms
// (ftc_rational_pole_check). Otherwise the denominator is the product of the negative powers of
// r; a numerator that is a polynomial shares no root with the reduced denominator, so every root
// is a pole. Any other numerator may vanish there as well (sin x / x, (1 − cos x)/x², (eˣ − 1)/x):
// at a rational root the one-sided limits from inside the interval decide
// (ftc_zero_of_denominator).
std::expected<std::optional<std::string>, IntegrationError> ftc_exact_pole_check(const ExprPool& pool, ExprId r,
                                                                                  ExprId x, const FtcEnd& lo_end,
                                                                                  const FtcEnd& hi_end, double lo,
                                                                                  double hi,
                                                                                  std::optional<std::string>& unplaced) {
  auto rational = ftc_rational_pole_check(pool, r, x, lo_end, hi_end, lo, hi);
  if (!rational) return std::unexpected(std::move(rational.error()));
  if (*rational) return std::move(**rational);
  auto constant_root = ftc_constant_root_pole_check(pool, r, x, lo_end, hi_end, lo, hi, &unplaced);
  if (!constant_root) return std::unexpected(std::move(constant_root.error()));
  if (*constant_root) return std::move(*constant_root);
  const ExprId s = simplify(r, pool).value;
  IdList factors;
  if (pool.kind(s) == NodeKind::Mul) factors.assign(pool.args(s).begin(), pool.args(s).end());
  else factors.push_back(s);
  IdList num, den;
  for (ExprId g : factors) {
    if (pool.kind(g) == NodeKind::Pow && pool.kind(pool.pow_exp(g)) == NodeKind::Integer &&
        pool.integer(pool.pow_exp(g)).sign() < 0) {
      const ExprId ne = simplify(neg(pool, pool.pow_exp(g)), pool).value;
      den.push_back(pow_of(pool, pool.pow_base(g), ne));
    } else {
      num.push_back(g);
    }
  }
  const ExprId N = num.empty() ? int_node(pool, 1) : simplify(mul(pool, num), pool).value;
  const ExprId D = den.empty() ? int_node(pool, 1) : simplify(mul(pool, den), pool).value;
  // Rational coefficients are cleared: the roots are those of the polynomial.
  auto dp = unipoly::from_symbolic_cleared(pool, D, x);
  if (!dp || dp->degree() <= 0) return std::nullopt;
  FlintPoly dpoly = dp->poly;
  auto np = unipoly::from_symbolic_cleared(pool, N, x);
  if (np) {
    auto gc = gcd_checked(dpoly, np->poly);
    if (!gc) return std::unexpected(integration_budget_decline(gc.error()));
    const FlintPoly& g = *gc;
    if (g.degree() >= 1) {
      auto qr = FlintPoly::pseudo_divrem(dpoly, g);
      if (qr.remainder.degree() < 0) dpoly = qr.quotient;
    }
  }
  if (dpoly.degree() == 0) return std::nullopt;
  auto sq = FlintPoly::squarefree_part_checked(UniPoly{dpoly, x});
  if (!sq) return std::unexpected(integration_budget_decline(sq.error()));
  const FlintPoly& sqf = sq->poly;
  auto roots = isolate_real_roots(sqf);
  if (!roots) return std::nullopt;
  for (const RationalInterval& iv : *roots) {
    auto place = ftc_root_place(sqf, iv, lo_end, hi_end);
    if (!place) return std::unexpected(integration_budget_decline(place.error()));
    if (*place == FtcRootPlace::Outside || *place == FtcRootPlace::Unsure) continue;
    const double rlo = mpq_get_d(iv.lo.get()), rhi = mpq_get_d(iv.hi.get());
    {
      const std::string where = rlo == rhi ? plain_f64(rlo) : fmt::format("in [{}, {}]", plain_f64(rlo), plain_f64(rhi));
      if (!np) {
        std::optional<std::string> unsettled;
        if (mpq_equal(iv.lo.get(), iv.hi.get()) == 0) {
          // At an irrational root c the numerator decides when its enclosure over the isolating
          // interval excludes 0 (eˣ/(x² − 2) at √2): then |N/D| ≥ k/|x − c| next to c, a pole.
          if (ftc_encloses_away_from_zero(pool, N, x, rlo, rhi)) return ftc_pole_text(pool, x, where, lo, hi);
          unsettled = "it is an irrational root, where the limit of the integrand was not taken";
        } else {
          // c is a simple root of D when D′(c) ≠ 0.
          fmpq_t cq, dv;
          fmpq_init(cq);
          fmpq_init(dv);
          fmpq_set_mpq(cq, iv.lo.get());
          const FlintPoly dd = dp->poly.derivative();
          fmpz_poly_evaluate_fmpq(dv, dd.get(), cq);
          const bool simple = !fmpq_is_zero(dv);
          fmpq_clear(cq);
          fmpq_clear(dv);
          auto verdict =
              ftc_zero_of_denominator(pool, r, N, x, rational_to_expr(pool, iv.lo), simple, rlo > lo, rhi < hi);
          if (!verdict) return std::unexpected(std::move(verdict.error()));
          if (!verdict->pole && !verdict->unsettled) continue;  // (x − c)·r → 0 from inside the interval
          unsettled = verdict->unsettled;
        }
        if (unsettled) return ftc_unsettled_zero_text(pool, x, where, lo, hi, *unsettled);
      }
      return ftc_pole_text(pool, x, where, lo, hi);
    }
  }
  return std::nullopt;
}

// A pole of an integrand free of parameters strictly inside [lo, hi] at a zero of a transcendental
// denominator located in closed form, which the blow-up scan does not see where the denominator
// only touches 0 (1 + sin x at 3π/2: f64 samples of cos x/(1 + sin x) stay near 10⁸), as the
// refusal of a pole inside the interval `shown`.
std::optional<std::string> ftc_transcendental_pole(const ExprPool& pool, ExprId r, ExprId x, double lo, double hi,
                                                   const std::string& shown) {
  IdList params;
  collect_free_parameters(pool, r, x, params);
  if (!params.empty()) return std::nullopt;
  auto v = transcendental_pole_on(pool, r, x, lo, hi, {});
  if (!v || v->kind != BlowupVerdict::Kind::Pole) return std::nullopt;
  return fmt::format(
      "improper integral: the integrand has a pole at {} = {}, inside the interval of integration {}. The integral "
      "does not converge (or converges only as a principal value), so the fundamental-theorem difference F(b) - F(a) "
      "is not its value",
      fmt_expr(pool, x), v->where, shown);
}

// A pole of an integrand free of parameters on an unbounded interval [lo, hi] at a zero of a
// transcendental denominator, which no real root of a polynomial places on the line (eˣ/(eˣ − 3)²
// on [1, ∞) has its pole at log 3, and −1/(eˣ − 3) taken between the ends would give 1/(e − 3)
// for a positive integrand): stretches of growing length reaching out from the finite end (about
// 0 on the whole line) are searched, zeros located in closed form first, then by the blow-up
// scan, whose finding (a pole, or a blow-up not settled exactly) is the refusal. Nothing when no
// such denominator is there or nothing is found.
std::optional<std::string> ftc_unbounded_transcendental_pole(const ExprPool& pool, ExprId r, ExprId x, double lo,
                                                             double hi) {
  bool transcendental = false;
  for (const SingularConstruct& sc : singular_constructs(pool, r, x))
    if (sc.pole && !unipoly::from_symbolic_cleared(pool, sc.indicator, x)) transcendental = true;
  if (!transcendental || (std::isfinite(lo) && std::isfinite(hi))) return std::nullopt;
  const UnboundedStretch whole{fmt::format("[{}, {}]", plain_f64(lo), plain_f64(hi)), !std::isfinite(lo),
                               !std::isfinite(hi)};
  for (double reach = 2; reach <= 65536; reach *= 4) {
    if (!integration_budget_check()) return std::nullopt;
    double l = lo, h = hi;
    if (!std::isfinite(lo) && !std::isfinite(hi)) {
      l = -reach;
      h = reach;
    } else if (std::isfinite(lo)) {
      h = lo + reach * (1 + std::fabs(lo));
    } else {
      l = hi - reach * (1 + std::fabs(hi));
    }
    if (auto t = ftc_transcendental_pole(pool, r, x, l, h, whole.interval)) return t;
    if (auto t = integrand_blowup_scan(pool, r, x, l, h, {}, &whole)) return t;
  }
  // Past the stretches searched, each such denominator must be shown free of zeros: by the
  // enclosure of its values over the rest of the interval, or by its value at the start of the
  // rest and an enclosure of its derivative there of the sign that moves it away from 0
  // (eˣ − x − 2 grows past 1.5·10⁵; log(x² + 1) − 25 has its zero at 2.7·10⁵, past the search).
  const double far = 65536;
  std::vector<std::pair<double, int>> tails;  // start of the rest, and the direction outward
  if (std::isfinite(lo)) tails.emplace_back(lo + far * (1 + std::fabs(lo)), 1);
  else if (std::isfinite(hi)) tails.emplace_back(hi - far * (1 + std::fabs(hi)), -1);
  else tails = {{far, 1}, {-far, -1}};
  const auto sign_of_range = [](const RealRange& rr) {
    const auto sign_of = [](const RangeEnd& e) {
      if (e.infinite) return 0;
      const int s = e.exact ? e.exact->sign() : mpfr_sgn(e.bound.get());
      return s != 0 ? s : 0;
    };
    const int l = sign_of(rr.lo), h = sign_of(rr.hi);
    if (!rr.lo.infinite && (l > 0 || (l == 0 && rr.lo.open))) return 1;
    if (!rr.hi.infinite && (h < 0 || (h == 0 && rr.hi.open))) return -1;
    return 0;
  };
  for (const SingularConstruct& sc : singular_constructs(pool, r, x)) {
    if (!sc.pole || unipoly::from_symbolic_cleared(pool, sc.indicator, x)) continue;
    for (const auto& [start, dir] : tails) {
      if (!integration_budget_check()) return std::nullopt;
      RealRange xr;
      RangeEnd& near_end = dir > 0 ? xr.lo : xr.hi;
      near_end.infinite = false;
      near_end.open = false;
      BigRat q;
      mpq_set_d(q.get(), start);
      near_end.exact = q;
      near_end.bound = BigFloat(128);
      mpfr_set_q(near_end.bound.get(), q.get(), MPFR_RNDN);
      const GivenRange given[1] = {GivenRange{x, xr}};
      bool clear = false;
      if (auto rr = real_range_given(pool, sc.indicator, given)) clear = sign_of_range(*rr) != 0;
      if (!clear) {
        // The sign at the start of the rest, by the enclosure of the value there.
        RealRange at;
        at.lo = near_end;
        at.hi = near_end;
        const GivenRange point[1] = {GivenRange{x, at}};
        const auto v = real_range_given(pool, sc.indicator, point);
        const int s = v ? sign_of_range(*v) : 0;
        auto d = diff(sc.indicator, x, pool);
        if (s != 0 && d)
          if (auto dr = real_range_given(pool, simplify(d->value, pool).value, given))
            clear = sign_of_range(*dr) == s * dir;
      }
      if (!clear)
        return fmt::format(
            "the zeros of {} on the interval of integration {} were not located: past {} = {} it was not shown free "
            "of them, so the poles of the integrand are not known and the fundamental-theorem difference F(b) - F(a) "
            "is not returned as the value of this integral",
            fmt_expr(pool, sc.indicator), whole.interval, fmt_expr(pool, x), plain_f64(start));
    }
  }
  return std::nullopt;
}

// A pole of the integrand r that lies inside [a, b] for every value of the parameters that their
// domains allow, when the bounds move with parameters: a real root c of the base of a negative
// integer power in a term of r (a polynomial in x with rational coefficients), with c − a and
// b − c (or c − b and a − c) of a sign that the domains make non-negative (c = 0 inside [−3, p]
// for p > 0), and next to which r itself blows up under one assignment of the parameters (so
// that no other term cancels it). The text of c, or nothing.
std::optional<std::string> ftc_pole_inside_for_every_value(const ExprPool& pool, ExprId r, ExprId x, ExprId a, ExprId b,
                                                           const IdList& params) {
  const ExprId s = simplify(r, pool).value;
  IdList terms;
  if (pool.kind(s) == NodeKind::Add) terms.assign(pool.args(s).begin(), pool.args(s).end());
  else terms.push_back(s);
  auto nonnegative = [&](ExprId e) {
    const SignVerdict v = structural_sign(simplify(e, pool).value, pool, 0);
    return v && *v != Sign::Negative;
  };
  std::vector<ProbeInterval> probes = probe_intervals(pool, params, a, b);
  if (probes.empty()) return std::nullopt;
  for (ExprId term : terms) {
    IdList factors;
    if (pool.kind(term) == NodeKind::Mul) factors.assign(pool.args(term).begin(), pool.args(term).end());
    else factors.push_back(term);
    for (ExprId g : factors) {
      if (!integration_budget_check()) return std::nullopt;
      if (pool.kind(g) != NodeKind::Pow || pool.kind(pool.pow_exp(g)) != NodeKind::Integer ||
          pool.integer(pool.pow_exp(g)).sign() >= 0)
        continue;
      auto dp = unipoly::from_symbolic_cleared(pool, pool.pow_base(g), x);
      if (!dp || dp->degree() < 1) continue;
      auto roots = isolate_real_roots(dp->poly);
      if (!roots) continue;
      for (const RationalInterval& iv : *roots) {
        const ExprId lo = rational_to_expr(pool, iv.lo), hi = rational_to_expr(pool, iv.hi);
        const auto minus = [&](ExprId u, ExprId v) { return add_of(pool, {u, mul_of(pool, {int_node(pool, -1), v})}); };
        const bool inside = (nonnegative(minus(lo, a)) && nonnegative(minus(b, hi))) ||
                            (nonnegative(minus(lo, b)) && nonnegative(minus(a, hi)));
        if (!inside) continue;
        const double c = (mpq_get_d(iv.lo.get()) + mpq_get_d(iv.hi.get())) / 2, h = 1e-3 * (1 + std::fabs(c));
        if (!integrand_blowup_scan(pool, r, x, c - h, c + h, probes.front().bindings)) continue;
        if (confirm_integrand_pole(pool, r, x, c, c - h, c + h, probes.front().bindings).kind !=
            BlowupVerdict::Kind::Pole)
          continue;
        return iv.lo == iv.hi ? fmt_expr(pool, lo) : fmt::format("in [{}, {}]", fmt_expr(pool, lo), fmt_expr(pool, hi));
      }
    }
  }
  return std::nullopt;
}

std::optional<FtcPoleCondition> ftc_moving_pole_condition(const ExprPool& pool, ExprId r, ExprId x, ExprId a, ExprId b,
                                                          const std::optional<double>& fa,
                                                          const std::optional<double>& fb, const IdList& params) {
  IdList own;
  collect_free_parameters(pool, r, x, own);
  if (!own.empty() || fa.has_value() == fb.has_value()) return std::nullopt;
  const double v = fa ? *fa : *fb;
  const ExprId fixed = fa ? a : b, moving = fa ? b : a;
  std::vector<std::pair<ExprId, double>> above, below;
  for (const ProbeInterval& pi : probe_intervals(pool, params, a, b, branch_points_on_line(pool, r, x))) {
    if (!integration_budget_check()) return std::nullopt;
    const FtcFoundPole p = ftc_exact_pole_on(pool, r, x, pi.lo, pi.hi, pi.bindings);
    if (p.kind == FtcFoundPole::Kind::Unsettled) return std::nullopt;
    if (p.kind == FtcFoundPole::Kind::None) continue;
    if (p.value == v) return std::nullopt;
    (p.value > v ? above : below).emplace_back(p.at, p.value);
  }
  FtcPoleCondition out;
  out.moving = moving;
  const ExprId minus_one = int_node(pool, -1);
  const ExprId gap = simplify(add_of(pool, {moving, mul_of(pool, {minus_one, fixed})}), pool).value;
  const auto always = [&](ExprId e) {
    return range_truth(pool, SideCondition{FactKind::Positive, Domain::Real, e}) == RangeTruth::True;
  };
  const bool up_only = always(gap), down_only = always(simplify(mul_of(pool, {minus_one, gap}), pool).value);
  const std::vector<double> line_points = branch_points_on_line(pool, r, x);
  for (const bool up : {true, false}) {
    if ((up && down_only) || (!up && up_only)) continue;
    auto& side = up ? above : below;
    const double dir = up ? 1.0 : -1.0;
    // A side where no probe met a pole may still hold one that the moving end reaches for other
    // values: the singular points on the line that are poles, then stretches of growing length.
    for (double c : line_points) {
      if (!((c - v) * dir > 0)) continue;
      const double h = 1e-3 * (1 + std::fabs(c));
      const FtcFoundPole p = ftc_exact_pole_on(pool, r, x, c - h, c + h, {});
      if (p.kind == FtcFoundPole::Kind::Unsettled) return std::nullopt;
      if (p.kind == FtcFoundPole::Kind::Exact && (p.value - v) * dir > 0) side.emplace_back(p.at, p.value);
    }
    for (double reach = 1; side.empty() && reach <= 1024; reach *= 4) {
      if (!integration_budget_check()) return std::nullopt;
      const FtcFoundPole p = ftc_exact_pole_on(pool, r, x, std::min(v, v + dir * reach), std::max(v, v + dir * reach), {});
      if (p.kind == FtcFoundPole::Kind::Unsettled) return std::nullopt;
      if (p.kind == FtcFoundPole::Kind::Exact && (p.value - v) * dir > 0) side.emplace_back(p.at, p.value);
    }
    if (side.empty()) continue;
    const auto first = std::min_element(side.begin(), side.end(), [&](const auto& p, const auto& q) {
      return std::fabs(p.second - v) < std::fabs(q.second - v);
    });
    auto c = ftc_nearest_pole(pool, r, x, v, *first);
    if (!c) return std::nullopt;
    // c₊ − M > 0 above v, M − c₋ > 0 below.
    const ExprId e = simplify(up ? add_of(pool, {c->first, mul_of(pool, {minus_one, moving})})
                                 : add_of(pool, {moving, mul_of(pool, {minus_one, c->first})}),
                              pool)
                         .value;
    const SideCondition cond{FactKind::Positive, Domain::Real, e};
    switch (range_truth(pool, cond)) {
      case RangeTruth::False:  // inside for every value
        out.conditions.clear();
        out.always_inside = c->first;
        return out;
      case RangeTruth::True: continue;
      case RangeTruth::Unknown: break;
    }
    out.conditions.push_back(cond);
    out.poles.push_back(c->first);
  }
  if (out.conditions.empty()) return std::nullopt;
  return out;
}

// The same for a ray [M, ∞) (up) or (−∞, M] whose finite end moves with the parameters: the
// integral converges where M lies beyond the outermost pole c* on the ray's side, M − c* > 0 for
// [M, ∞). c* is the outermost of the poles found by the probes and at the singular points on the
// line, moved outward while scans of growing reach beyond it find another; none when they keep
// finding more (a periodic family of poles, which every ray meets).
std::optional<FtcPoleCondition> ftc_ray_pole_condition(const ExprPool& pool, ExprId r, ExprId x, ExprId moving, bool up,
                                                       ExprId pa, ExprId pb, const IdList& params) {
  IdList own;
  collect_free_parameters(pool, r, x, own);
  if (!own.empty()) return std::nullopt;
  // A trigonometric function of x may hold a periodic family of poles, which every ray meets.
  IdList nodes = postorder_list(pool, r);
  for (ExprId n : nodes)
    if (pool.kind(n) == NodeKind::Func && occurs_in(pool, n, x)) {
      const std::string_view name = pool.func_name(n);
      if (name == "sin" || name == "cos" || name == "tan" || name == "cot" || name == "sec" || name == "csc")
        return std::nullopt;
    }
  const double dir = up ? 1.0 : -1.0;
  std::optional<std::pair<ExprId, double>> outer;
  const auto take = [&](const FtcFoundPole& p) {
    if (p.kind == FtcFoundPole::Kind::Exact && (!outer || (p.value - outer->second) * dir > 0)) outer = {p.at, p.value};
  };
  for (const ProbeInterval& pi : probe_intervals(pool, params, pa, pb, branch_points_on_line(pool, r, x))) {
    if (!integration_budget_check()) return std::nullopt;
    const FtcFoundPole p = ftc_exact_pole_on(pool, r, x, pi.lo, pi.hi, pi.bindings);
    if (p.kind == FtcFoundPole::Kind::Unsettled) return std::nullopt;
    take(p);
  }
  for (double c : branch_points_on_line(pool, r, x)) {
    const double h = 1e-3 * (1 + std::fabs(c));
    const FtcFoundPole p = ftc_exact_pole_on(pool, r, x, c - h, c + h, {});
    if (p.kind == FtcFoundPole::Kind::Unsettled) return std::nullopt;
    take(p);
  }
  if (!outer) return std::nullopt;
  for (int moves = 0;; ++moves) {
    if (moves > 8) return std::nullopt;
    bool moved = false;
    for (double reach = 1; reach <= 1024 && !moved; reach *= 4) {
      if (!integration_budget_check()) return std::nullopt;
      const double from = outer->second + dir * 1e-6 * (1 + std::fabs(outer->second)), to = outer->second + dir * reach;
      const FtcFoundPole p = ftc_exact_pole_on(pool, r, x, std::min(from, to), std::max(from, to), {});
      if (p.kind == FtcFoundPole::Kind::Unsettled) return std::nullopt;
      if (p.kind == FtcFoundPole::Kind::Exact && (p.value - outer->second) * dir > 0) {
        outer = {p.at, p.value};
        moved = true;
      }
    }
    if (!moved) break;
  }
  const ExprId minus_one = int_node(pool, -1);
  const ExprId e = simplify(up ? add_of(pool, {moving, mul_of(pool, {minus_one, outer->first})})
                               : add_of(pool, {outer->first, mul_of(pool, {minus_one, moving})}),
                            pool)
                       .value;
  const SideCondition cond{FactKind::Positive, Domain::Real, e};
  FtcPoleCondition out;
  out.moving = moving;
  switch (range_truth(pool, cond)) {
    case RangeTruth::False: out.always_inside = outer->first; return out;
    case RangeTruth::True: return std::nullopt;
    case RangeTruth::Unknown: break;
  }
  out.conditions.push_back(cond);
  out.poles.push_back(outer->first);
  return out;
}

// The conditions as text: "(pi + -p) > 0 and …".
std::string ftc_conditions_text(const ExprPool& pool, const std::vector<SideCondition>& cs) {
  std::string out;
  for (std::size_t i = 0; i < cs.size(); ++i) out += (i ? " and " : "") + fmt_expr(pool, cs[i].expr) + " > 0";
  return out;
}

std::string ftc_poles_text(const ExprPool& pool, ExprId x, const IdList& poles) {
  std::string out;
  for (std::size_t i = 0; i < poles.size(); ++i) out += (i ? " and " : "") + fmt_expr(pool, x) + " = " + fmt_expr(pool, poles[i]);
  return out;
}

// Whether every condition holds under the bindings (by its f64 value).
bool ftc_conditions_hold(const ExprPool& pool, const std::vector<SideCondition>& cs, const F64Bindings& bindings) {
  for (const SideCondition& c : cs) {
    auto v = eval_real_f64(c.expr, bindings, pool);
    if (!v || !(*v > 0)) return false;
  }
  return true;
}

std::string pole_inside_interval_text(const ExprPool& pool, ExprId x, const std::string& where, double lo, double hi) {
  return ftc_pole_text(pool, x, where, lo, hi);
}

}  // namespace talvoro::integ
