// The verified integral: Taylor-model quadrature on an adaptive bisection, with removable
// singularities of quotients closed by the iterated Cauchy mean value theorem and panels at
// the end of a function's domain closed by width times range.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "diff/diff.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "simplify/engine.hpp"
#include "validated/bounds.hpp"
#include "validated/interval.hpp"
#include "validated/points.hpp"
#include "validated/rules.hpp"
#include "validated/scalar.hpp"
#include "validated/work.hpp"

namespace talvoro {

namespace {

std::uint32_t prec_of(mpfr_srcptr x) { return static_cast<std::uint32_t>(mpfr_get_prec(x)); }

// a + b or a - b exactly: the precision holds every bit of the result.
BigFloat exact_sum(mpfr_srcptr a, mpfr_srcptr b, bool subtract) {
  std::uint64_t bits = std::max(prec_of(a), prec_of(b)) + 2;
  if (mpfr_regular_p(a) && mpfr_regular_p(b)) bits += static_cast<std::uint64_t>(std::labs(mpfr_get_exp(a) - mpfr_get_exp(b)));
  BigFloat s(static_cast<std::uint32_t>(std::min<std::uint64_t>(bits, 0xFFFFFFF0u)));
  if (subtract)
    mpfr_sub(s.get(), a, b, MPFR_RNDN);
  else
    mpfr_add(s.get(), a, b, MPFR_RNDN);
  return s;
}

// The exact midpoint and half-width of [lo, hi].
std::pair<BigFloat, BigFloat> exact_centre(mpfr_srcptr lo, mpfr_srcptr hi) {
  BigFloat c = exact_sum(lo, hi, false), r = exact_sum(hi, lo, true);
  mpfr_div_2ui(c.get(), c.get(), 1, MPFR_RNDN);
  mpfr_div_2ui(r.get(), r.get(), 1, MPFR_RNDN);
  return {std::move(c), std::move(r)};
}

// The midpoint rounded at a precision that holds both ends, so that it stays inside.
BigFloat bisection_point(mpfr_srcptr lo, mpfr_srcptr hi, std::uint32_t prec) {
  BigFloat m(std::max({prec, prec_of(lo), prec_of(hi)}));
  mpfr_add(m.get(), lo, hi, MPFR_RNDN);
  mpfr_div_2ui(m.get(), m.get(), 1, MPFR_RNDN);
  return m;
}

std::string plain_decimal(double v) {
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

ValidatedError integrand_failure_error(const ValidatedError& model, mpfr_srcptr lo, mpfr_srcptr hi, mpfr_srcptr A,
                                       mpfr_srcptr B) {
  if (model.kind() != ValidatedError::Kind::DomainViolation) return model;
  const char* where = mpfr_lessequal_p(lo, A)    ? "the left endpoint"
                      : mpfr_greaterequal_p(hi, B) ? "the right endpoint"
                                                 : "an interior point";
  BigFloat m(prec_of(lo));
  mpfr_add(m.get(), lo, hi, MPFR_RNDN);
  mpfr_div_2ui(m.get(), m.get(), 1, MPFR_RNDN);
  const double mid = mpfr_get_d(m.get(), MPFR_RNDN);
  return ValidatedError::domain(fmt::format(
      "no rigorous enclosure of the integrand could be built near {} x \u2248 {}. The Taylor-model rule that stopped "
      "there was: {}; and the derivative-free fallback (width \u00d7 range over the sub-interval, by interval "
      "arithmetic) found no *bounded* range there either, which is what a genuine pole or an unbounded integrable "
      "singularity looks like. A bounded integrand whose Taylor model merely runs out of domain \u2014 asin or sqrt "
      "at the end of its domain \u2014 is closed by that fallback and never reaches this message. Quotients "
      "N(x)/D(x) whose two halves vanish exactly at the same point, to the same order, with some D\u207d\u1d48\u207e "
      "non-vanishing, are handled by an iterated Cauchy mean value theorem (their continuous extension is "
      "integrated); this one is not of that form. None of this says the integral fails to exist: an integrable "
      "singularity such as -log(x) on [0, 1] has a finite integral that this routine still cannot certify",
      where, plain_decimal(mid), model.detail()));
}

// A common zero p of N and D found in some panel. `order` is the m of the removable point when
// it is proven: N, D and their derivatives below the m-th vanish exactly at p, and the enclosure
// of D^(m)(p) excludes zero; 0 when no such level (up to 4) could be shown.
struct QuotientZero {
  BigFloat p;
  int order;
};

struct QuotientForm {
  enum class State { NotAnalysed, NoQuotient, Analysed } state = State::NotAnalysed;
  ExprId N = 0, D = 0;
  std::array<ExprId, 5> Nk{}, Dk{}, Qk{};  // levels 1..4
  std::vector<QuotientZero> zeros;         // found once, reused by every panel holding them
};

void analyse_quotient(QuotientForm& q, ExprId expr, const ExprPool& pool, ExprId var) {
  q.state = QuotientForm::State::NoQuotient;
  IdList factors;
  if (pool.kind(expr) == NodeKind::Mul) {
    const auto a = pool.args(expr);
    factors.assign(a.begin(), a.end());
  } else if (pool.kind(expr) == NodeKind::Pow) {
    factors.push_back(expr);
  } else {
    return;
  }
  IdList num, den;
  for (ExprId f : factors) {
    if (pool.kind(f) == NodeKind::Pow && pool.kind(pool.pow_exp(f)) == NodeKind::Integer &&
        pool.integer(pool.pow_exp(f)).sign() < 0) {
      BigInt n = pool.integer(pool.pow_exp(f)).to_bigint();
      mpz_neg(n.get(), n.get());
      den.push_back(pow(pool, pool.pow_base(f), integer_to_expr(pool, std::move(n))));
    } else {
      num.push_back(f);
    }
  }
  if (den.empty()) return;
  q.N = num.empty() ? expr_from_i64(pool, 1) : num.size() == 1 ? num[0] : mul(pool, num);
  q.D = den.size() == 1 ? den[0] : mul(pool, den);
  ExprId n = q.N, d = q.D;
  const ExprId minus_one = expr_from_i64(pool, -1);
  for (int k = 1; k <= 4; ++k) {
    auto dn = diff(n, var, pool);
    if (!dn) return;
    auto dd = diff(d, var, pool);
    if (!dd) return;
    n = simplify(dn->value, pool).value;
    d = simplify(dd->value, pool).value;
    q.Nk[k] = n;
    q.Dk[k] = d;
    q.Qk[k] = mul(pool, {n, pow(pool, d, minus_one)});
  }
  q.state = QuotientForm::State::Analysed;
}

bool common_zero(ExprId a, ExprId b, const ExprPool& pool, ExprId var, mpfr_srcptr p, const BoundsOpts& o) {
  return exact_zero_at(b, pool, var, p) && enclosure_contains_zero_at(b, pool, var, p, o.order, o.prec) &&
         exact_zero_at(a, pool, var, p) && enclosure_contains_zero_at(a, pool, var, p, o.order, o.prec);
}

// The order of the common zero p of N and D: the first level m (up to 4) at which the enclosure
// of D^(m)(p) excludes zero, every lower level of both derivatives vanishing exactly at p; 0 when
// there is none.
int quotient_zero_order(const QuotientForm& q, const ExprPool& pool, ExprId var, mpfr_srcptr p, const BoundsOpts& o) {
  const auto box = point_box(var, p);
  for (int k = 1; k <= 4; ++k) {
    const PointSign s = point_sign(q.Dk[k], pool, box, o.order, o.prec, false);
    if (s == PointSign::Positive || s == PointSign::Negative) return k;
    if (!common_zero(q.Nk[k], q.Dk[k], pool, var, p, o)) return 0;
  }
  return 0;
}

// The binary number with the fewest significant bits in [x - reach d, x + reach d] and in
// [lo, hi] (0 when that holds 0); none when the interval is empty or not finite.
std::optional<BigFloat> simplest_dyadic_near(mpfr_srcptr x, mpfr_srcptr d, double reach, mpfr_srcptr lo,
                                             mpfr_srcptr hi) {
  const std::uint32_t wp = prec_of(x) + 8;
  BigFloat a(wp), b(wp), delta(wp);
  mpfr_mul_d(delta.get(), d, reach, MPFR_RNDU);
  mpfr_sub(a.get(), x, delta.get(), MPFR_RNDU);
  mpfr_add(b.get(), x, delta.get(), MPFR_RNDD);
  if (mpfr_less_p(a.get(), lo)) mpfr_set(a.get(), lo, MPFR_RNDU);
  if (mpfr_greater_p(b.get(), hi)) mpfr_set(b.get(), hi, MPFR_RNDD);
  if (!mpfr_number_p(a.get()) || !mpfr_number_p(b.get()) || mpfr_greater_p(a.get(), b.get())) return std::nullopt;
  if (mpfr_sgn(a.get()) <= 0 && mpfr_sgn(b.get()) >= 0) return BigFloat::zero(prec_of(x));
  for (std::uint32_t bits = 1; bits <= prec_of(x); ++bits) {
    if (!work_units(bits / 64 + 1)) return std::nullopt;
    BigFloat c(bits);
    mpfr_set(c.get(), x, MPFR_RNDN);
    if (mpfr_lessequal_p(a.get(), c.get()) && mpfr_lessequal_p(c.get(), b.get())) return c;
  }
  return std::nullopt;
}

// A common zero of N and D in the panel [lo, hi]: one found before (its order is then known),
// else the first of these candidates that is one: lo, hi, the midpoint, then Newton's iterates on
// D from the midpoint (a point evaluation each, made only when none of the first three is one).
// A zero found here is kept for the later panels.
const QuotientZero* find_quotient_zero(QuotientForm& q, const ExprPool& pool, ExprId var, mpfr_srcptr lo,
                                       mpfr_srcptr hi, const BoundsOpts& o) {
  for (const QuotientZero& z : q.zeros)
    if (mpfr_lessequal_p(lo, z.p.get()) && mpfr_lessequal_p(z.p.get(), hi)) return &z;
  const std::uint32_t prec = o.prec;
  std::vector<BigFloat> cands;
  cands.emplace_back(BigFloat(prec_of(lo)));
  mpfr_set(cands.back().get(), lo, MPFR_RNDN);
  cands.emplace_back(BigFloat(prec_of(hi)));
  mpfr_set(cands.back().get(), hi, MPFR_RNDN);
  cands.push_back(bisection_point(lo, hi, prec));
  std::optional<BigFloat> p;
  for (const BigFloat& c : cands)
    if (common_zero(q.N, q.D, pool, var, c.get(), o)) {
      p = c;
      break;
    }
  if (!p) {
    BigFloat x = cands.back();
    BigFloat last_step = BigFloat::zero(prec);
    for (int step = 0; step < 6; ++step) {
      auto d = point_value(q.D, pool, var, x.get(), o.order, prec);
      auto d1 = point_value(q.Dk[1], pool, var, x.get(), o.order, prec);
      if (!d || !d1 || mpfr_zero_p(d1->get()) || !mpfr_number_p(d1->get())) break;
      BigFloat t(prec), xn(prec);
      mpfr_div(t.get(), d->get(), d1->get(), MPFR_RNDN);
      mpfr_sub(xn.get(), x.get(), t.get(), MPFR_RNDN);
      if (!mpfr_number_p(xn.get()) || mpfr_less_p(xn.get(), lo) || mpfr_greater_p(xn.get(), hi) ||
          mpfr_equal_p(xn.get(), x.get()))
        break;
      cands.push_back(xn);
      mpfr_abs(last_step.get(), t.get(), MPFR_RNDN);
      x = std::move(xn);
    }
    // The iterates approach the zero without reaching it when the point values are rounded (or
    // linearly, at a multiple zero); a zero that is an exact short binary number is the simplest
    // one within a few last steps of the last iterate.
    if (cands.size() > 3)
      for (const double reach : {1.0, 4.0})
        if (auto snapped = simplest_dyadic_near(x.get(), last_step.get(), reach, lo, hi)) cands.push_back(std::move(*snapped));
    for (std::size_t i = 3; i < cands.size(); ++i)
      if (common_zero(q.N, q.D, pool, var, cands[i].get(), o)) {
        p = cands[i];
        break;
      }
  }
  if (!p) return nullptr;
  const int order = quotient_zero_order(q, pool, var, p->get(), o);
  q.zeros.push_back(QuotientZero{std::move(*p), order});
  return &q.zeros.back();
}

// The Taylor order of the expansion at a removable point. N^(m) and D^(m) are smooth through p,
// so a higher order than the panels' buys a panel many times wider: twice theirs, within the
// evaluator's limit.
std::size_t quotient_mean_order(std::uint64_t order) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(3 * order, kMaxTaylorOrder));
}

// The integer v (below 2^53) as an exact ball: its midpoint keeps 64 bits whatever prec is.
Ball quotient_integer_ball(double v, std::uint32_t prec) {
  return ball_from_parts(BigFloat::from_f64(64, v), BigFloat::zero(prec), prec);
}

// Where a panel lies in the hull it is modelled on: x = c + r t on the panel is
// c_H + r_H (alpha + beta t) on the hull; none (alpha = 0, beta = 1) when the two are one.
struct QuotientPanelPlace {
  Ball alpha;
  Ball beta;
};

// The model in t of the mean  (1/(m-1)!) int_0^1 (1-s)^(m-1) g(p + s (x - p)) ds  for x on the
// panel, from the model G of g on a hull holding the panel and p (x = c_H + r_H u there). With
// p = c_H + r_H tau and x = c_H + r_H v, the argument is c_H + r_H ((1-s) tau + s v), which stays
// in the hull, and
//   (1/(m-1)!) int_0^1 (1-s)^(m-1) ((1-s) tau + s v)^k ds
//     = k!/(k+m)! * sum_{i<=k} C(k-i+m-1, m-1) tau^(k-i) v^i
// (expand the power and integrate each term with Euler's Beta integral); then v = alpha + beta t.
// G's coefficient radii go into its remainder first, so that the map acts on exact coefficients;
// the remainder, averaged with the non-negative weight of total mass 1/m!, is scaled by 1/m!.
TaylorModel quotient_mean_model(const TaylorModel& G, const Ball& tau, int m,
                                const std::optional<QuotientPanelPlace>& place) {
  const std::uint32_t prec = G.prec;
  const std::size_t n = G.order;
  std::vector<Ball> out(n + 1, Ball::exact_zero(prec));
  std::vector<Ball> tau_pow;
  tau_pow.push_back(Ball::exact_one(prec));
  for (std::size_t j = 1; j <= n; ++j) tau_pow.push_back(ball_mul(tau_pow.back(), tau));
  BigFloat radii = BigFloat::zero(prec);
  for (const auto& [e, c] : G.coeffs) {
    const std::size_t k = e[0];
    mpfr_add(radii.get(), radii.get(), c.rad.get(), MPFR_RNDU);
    double fall = 1;  // (k+1) ... (k+m), exact in f64 for k <= 24, m <= 4
    for (int j = 1; j <= m; ++j) fall *= static_cast<double>(k + static_cast<std::size_t>(j));
    const Ball mid = ball_from_parts(c.mid, BigFloat::zero(prec), prec);
    for (std::size_t i = 0; i <= k && i <= n; ++i) {
      double binom = 1;  // C(k-i+m-1, m-1), built as the exact products C(k-i+j, j)
      for (int j = 1; j < m; ++j) binom = binom * static_cast<double>(k - i + static_cast<std::size_t>(j)) / j;
      auto w = ball_div(quotient_integer_ball(binom, prec), quotient_integer_ball(fall, prec));
      if (!w) return tm_constant(Ball::whole_line(prec), 1, n, prec);
      out[i] = ball_add_owned(std::move(out[i]), ball_mul(ball_mul(mid, *w), tau_pow[k - i]));
    }
  }
  if (place) {
    // Horner's scheme in v = alpha + beta t on the coefficient vector.
    std::vector<Ball> acc(n + 1, Ball::exact_zero(prec));
    for (std::size_t i = n + 1; i-- > 0;) {
      work_units(n + 1);
      for (std::size_t j = n; j > 0; --j)
        acc[j] = ball_add_owned(ball_mul(acc[j], place->alpha), ball_mul(acc[j - 1], place->beta));
      acc[0] = ball_mul(acc[0], place->alpha);
      acc[0] = ball_add_owned(std::move(acc[0]), std::move(out[i]));
    }
    out = std::move(acc);
  }
  TaylorModel model = tm_zero(1, n, prec);
  for (std::size_t i = 0; i <= n; ++i)
    model.coeffs.emplace_hint(model.coeffs.end(), ExpVector{static_cast<std::uint32_t>(i)}, std::move(out[i]));
  double factorial = 1;
  for (int j = 2; j <= m; ++j) factorial *= j;
  Ball rem = ball_add(G.rem, ball_from_parts(BigFloat::zero(prec), radii, prec));
  auto scaled = ball_div(std::move(rem), quotient_integer_ball(factorial, prec));
  model.rem = scaled ? std::move(*scaled) : Ball::whole_line(prec);
  return model;
}

// The position (a - c) / r of a in the coordinate of the interval with centre c and half-width r.
std::optional<Ball> quotient_coordinate(mpfr_srcptr a, mpfr_srcptr c, const BigFloat& r, std::uint32_t prec) {
  return ball_div(ball_from_parts(exact_sum(a, c, true), BigFloat::zero(prec), prec),
                  ball_from_parts(r, BigFloat::zero(prec), prec));
}

// The integral over [lo, hi] of the continuous extension of N/D near a removable point p of
// order m, by Taylor's theorem with the integral remainder: as N and D vanish at p with their
// first m-1 derivatives,
//   N(x) = (x-p)^m (1/(m-1)!) int_0^1 (1-s)^(m-1) N^(m)(p + s (x-p)) ds,
// and likewise D; the factor (x-p)^m cancels, and the quotient of the two means is a quotient of
// Taylor models (made on the hull of the panel and p) whose denominator stays away from zero
// near p. It is integrated like any panel, so the panels at and next to p converge at the order
// of the models instead of the first order of the Cauchy mean value step or the slow expansion
// of 1/(x - p) next to its pole.
std::optional<Ball> removable_taylor_step(const QuotientForm& q, const QuotientZero& z, const ExprPool& pool,
                                          ExprId var, mpfr_srcptr lo, mpfr_srcptr hi, const BoundsOpts& o) {
  const int m = z.order;
  if (m < 1) return std::nullopt;
  const std::uint32_t prec = o.prec;
  mpfr_srcptr hull_lo = mpfr_less_p(z.p.get(), lo) ? z.p.get() : lo;
  mpfr_srcptr hull_hi = mpfr_greater_p(z.p.get(), hi) ? z.p.get() : hi;
  auto [c, r] = exact_centre(hull_lo, hull_hi);
  if (!mpfr_regular_p(r.get())) return std::nullopt;
  auto tau = quotient_coordinate(z.p.get(), c.get(), r, prec);
  if (!tau) return std::nullopt;
  std::optional<QuotientPanelPlace> place;
  auto [pc, pr] = exact_centre(lo, hi);
  if (hull_lo != lo || hull_hi != hi) {
    auto alpha = quotient_coordinate(pc.get(), c.get(), r, prec);
    auto beta = ball_div(ball_from_parts(pr, BigFloat::zero(prec), prec), ball_from_parts(r, BigFloat::zero(prec), prec));
    if (!alpha || !beta) return std::nullopt;
    place = QuotientPanelPlace{std::move(*alpha), std::move(*beta)};
  }
  const Ball rb = ball_from_float(pr.get(), prec);
  {
    // N and D themselves must have models on the hull: the expansion needs them defined there
    // (the lowest order decides that as well as any).
    TmDomain defined = tm_domain_exact(pool, var, c, r, 1, prec);
    if (!tm_eval_in_place(defined, q.N) || !tm_eval_in_place(defined, q.D)) return std::nullopt;
  }
  TmDomain d = tm_domain_exact(pool, var, std::move(c), std::move(r), quotient_mean_order(o.order), prec);
  auto nm = tm_eval_in_place(d, q.Nk[m]);
  if (!nm) return std::nullopt;
  auto dm = tm_eval_in_place(d, q.Dk[m]);
  if (!dm) return std::nullopt;
  auto f = tm_div(quotient_mean_model(**nm, *tau, m, place), quotient_mean_model(**dm, *tau, m, place));
  if (!f) return std::nullopt;
  auto t = integrate_normalized_1d(*f);
  if (!t) return std::nullopt;
  Ball piece = ball_mul(rb, *t);
  if (piece.is_nonfinite()) return std::nullopt;
  return piece;
}

// A removable point of known order within kQuotientNearWidths panel widths of [lo, hi].
constexpr double kQuotientNearWidths = 1;
const QuotientZero* quotient_zero_near(const QuotientForm& q, mpfr_srcptr lo, mpfr_srcptr hi) {
  for (const QuotientZero& z : q.zeros) {
    if (z.order < 1) continue;
    const double w = mpfr_get_d(hi, MPFR_RNDU) - mpfr_get_d(lo, MPFR_RNDD);
    const double p = mpfr_get_d(z.p.get(), MPFR_RNDN);
    const double gap = p < mpfr_get_d(lo, MPFR_RNDN) ? mpfr_get_d(lo, MPFR_RNDN) - p
                       : p > mpfr_get_d(hi, MPFR_RNDN) ? p - mpfr_get_d(hi, MPFR_RNDN)
                                                       : 0.0;
    if (gap <= kQuotientNearWidths * w) return &z;
  }
  return nullptr;
}

// The integral over [lo, hi] of the continuous extension of N/D, by the iterated Cauchy mean
// value theorem at a common zero p in the panel: N/D takes only values of N^(k)/D^(k) there,
// for the first k whose D^(k) has no zero on the panel.
std::optional<Ball> cauchy_step(const QuotientForm& q, const QuotientZero& z, const ExprPool& pool, ExprId var,
                                mpfr_srcptr lo, mpfr_srcptr hi, const BoundsOpts& o) {
  const BigFloat* p = &z.p;
  Box panel;
  panel.push_back(AxisInterval{BigFloat(prec_of(lo)), var, BigFloat(prec_of(hi))});
  mpfr_set(panel[0].lo.get(), lo, MPFR_RNDN);
  mpfr_set(panel[0].hi.get(), hi, MPFR_RNDN);
  if (!bound_on_intervals(q.N, pool, panel, o) || !bound_on_intervals(q.D, pool, panel, o)) return std::nullopt;
  for (int k = 1; k <= 4; ++k) {
    auto en = bound_on_intervals(q.Nk[k], pool, panel, o);
    if (!en) return std::nullopt;
    auto ed = bound_on_intervals(q.Dk[k], pool, panel, o);
    if (!ed) return std::nullopt;
    if (ball_contains_zero(ed->enclosure)) {
      if (!common_zero(q.Nk[k], q.Dk[k], pool, var, p->get(), o)) return std::nullopt;
      continue;
    }
    auto eq = bound_on_intervals(q.Qk[k], pool, panel, o);
    if (!eq) return std::nullopt;
    const BigFloat w = exact_sum(hi, lo, true);
    Ball out = ball_mul(ball_from_float(w.get(), o.prec), eq->enclosure);
    if (out.is_nonfinite()) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

// The precision of a panel's share of the tolerance.
constexpr std::uint32_t kShareBits = 64;

// The enclosure of one panel of the verified integral.
struct IntegralPiece {
  Ball piece;
  BigFloat width;  // ball_width(piece)
  bool met;        // width within the panel's share of the tolerance
  double w;        // the panel's width, rounded up
};

struct IntegralPanel {
  BigFloat lo, hi;
  IntegralPiece closed;
};

std::expected<BoundsResult, ValidatedError> integral_enclosure(ExprId expr, const ExprPool& pool, ExprId var,
                                                               const BoundsOpts& opts, double a, double b) {
  if (!std::isfinite(a) || !std::isfinite(b))
    return std::unexpected(ValidatedError::invalid(
        "integration bounds must be finite; infinite-limit improper integrals are not supported"));
  if (a > b) return std::unexpected(ValidatedError::invalid("verified_integral requires a <= b"));
  if (opts.order < 1 || opts.order > kMaxTaylorOrder)
    return std::unexpected(ValidatedError::invalid(fmt::format("Taylor order must be in 1..={}", kMaxTaylorOrder)));
  const std::uint32_t prec = opts.prec;
  if (a == b) return BoundsResult{Ball::exact_zero(prec), 0, false};

  // The limits enter exactly.
  const std::uint32_t ep = std::max<std::uint32_t>(prec, 53);
  const BigFloat A = BigFloat::from_f64(ep, a), B = BigFloat::from_f64(ep, b);
  BigFloat W(prec);
  mpfr_sub(W.get(), B.get(), A.get(), MPFR_RNDN);
  const double min_width = mpfr_get_d(W.get(), MPFR_RNDU) * 8.673617379884035e-19;
  BigFloat tol(prec);
  mpfr_set_d(tol.get(), opts.tol, MPFR_RNDN);
  // A tolerance that no enclosure can meet (0, negative or NaN) asks for the tightest enclosure
  // the allowance buys: refinement then goes to the widest panel first, instead of depth first
  // into the leftmost one.
  const bool widest_first = !(opts.tol > 0);

  std::vector<std::pair<BigFloat, BigFloat>> stack;
  stack.emplace_back(A, B);
  std::uint64_t subdivisions = 0;
  bool exhausted = false;
  // Why refinement stopped, when the budget or a cancellation raised during the call did it (a
  // flag already raised at the start only asks for the early answer).
  std::optional<BudgetError> stop;
  const bool cancelled_at_start = validated_cancelled_at_start();
  QuotientForm quotient;

  auto bisect = [&](const BigFloat& lo, const BigFloat& hi) {
    BigFloat m = bisection_point(lo.get(), hi.get(), prec);
    stack.emplace_back(m, hi);
    stack.emplace_back(lo, std::move(m));
    ++subdivisions;
  };
  auto may_bisect = [&](double w) { return subdivisions < opts.max_subdivisions && min_width < w && !exhausted; };

  // The enclosure of [lo, hi], or none when the panel must be bisected first.
  auto close_panel = [&](const BigFloat& lo, const BigFloat& hi)
      -> std::expected<std::optional<IntegralPiece>, ValidatedError> {
    if (!exhausted) {
      if (is_cancelled()) {
        exhausted = true;
        if (!cancelled_at_start) stop = BudgetError(BudgetTimeError::Cancelled{});
      } else if (auto tick = budget_tick(); !tick) {
        exhausted = true;
        stop = BudgetError(tick.error());
      }
    }
    BigFloat width(prec);
    mpfr_sub(width.get(), hi.get(), lo.get(), MPFR_RNDN);
    // The panel's share tol * width / W of the tolerance only decides when to stop refining, so
    // it is formed in a machine word of precision, rounded down: at the working precision the
    // quotient alone would cost tens of milliseconds per panel at 10^6 bits.
    BigFloat local_tol(kShareBits);
    mpfr_div(local_tol.get(), width.get(), W.get(), MPFR_RNDD);
    mpfr_mul(local_tol.get(), tol.get(), local_tol.get(), MPFR_RNDD);
    const double w = mpfr_get_d(width.get(), MPFR_RNDU);
    if (exhausted && stop) {
      // Stopped by the budget during the call: the panels still on the stack are closed by their
      // interval enclosure, a few ball operations at any precision, where a Taylor model each
      // would cost the stack's depth times its order in operations at the working precision.
      if (auto J = interval_integral(expr, pool, var, lo.get(), hi.get(), prec)) {
        BigFloat rj = ball_width(*J);
        const bool met = mpfr_lessequal_p(rj.get(), local_tol.get());
        return IntegralPiece{std::move(*J), std::move(rj), met, w};
      }
      return std::unexpected(ValidatedError::stopped(*stop));
    }

    // The Taylor model over the panel, mapped exactly onto t in [-1, 1]: x = c + r t.
    // Next to a removable point already found, the expansion at that point models the quotient
    // far better than the panel's own model, which carries 1/(x - p).
    std::optional<Ball> near_zero;
    if (const QuotientZero* z = quotient_zero_near(quotient, lo.get(), hi.get()))
      near_zero = removable_taylor_step(quotient, *z, pool, var, lo.get(), hi.get(), opts);
    std::expected<Ball, ValidatedError> I = [&]() -> std::expected<Ball, ValidatedError> {
      if (near_zero && mpfr_lessequal_p(ball_width(*near_zero).get(), local_tol.get())) return std::move(*near_zero);
      auto [c, r] = exact_centre(lo.get(), hi.get());
      Ball rb = ball_from_float(r.get(), prec);
      TmDomain d = tm_domain_exact(pool, var, std::move(c), std::move(r), opts.order, prec);
      auto m = tm_eval_in_place(d, expr);
      if (!m) {
        const auto kind = m.error().kind();
        if (near_zero && (kind == ValidatedError::Kind::DomainViolation || kind == ValidatedError::Kind::EnclosureNotFinite))
          return std::move(*near_zero);
        return std::unexpected(std::move(m.error()));
      }
      auto t = integrate_normalized_1d(**m);
      if (!t) return std::unexpected(std::move(t.error()));
      Ball piece = ball_mul(rb, *t);
      if (piece.is_nonfinite()) return std::unexpected(ValidatedError::not_finite("integral piece"));
      if (near_zero && mpfr_less_p(ball_width(*near_zero).get(), ball_width(piece).get())) return std::move(*near_zero);
      return piece;
    }();

    if (!I) {
      const auto k = I.error().kind();
      if (k != ValidatedError::Kind::DomainViolation && k != ValidatedError::Kind::EnclosureNotFinite)
        return std::unexpected(std::move(I.error()));
      const ValidatedError model = std::move(I.error());
      std::optional<Ball> closed;
      if (quotient.state == QuotientForm::State::NotAnalysed) analyse_quotient(quotient, expr, pool, var);
      if (quotient.state == QuotientForm::State::Analysed && mpfr_less_p(lo.get(), hi.get()))
        if (const QuotientZero* z = find_quotient_zero(quotient, pool, var, lo.get(), hi.get(), opts)) {
          closed = removable_taylor_step(quotient, *z, pool, var, lo.get(), hi.get(), opts);
          if (!closed) closed = cauchy_step(quotient, *z, pool, var, lo.get(), hi.get(), opts);
        }
      if (!closed) closed = interval_integral(expr, pool, var, lo.get(), hi.get(), prec);
      if (work_stopped()) return std::unexpected(work_stop_error());
      if (!closed) {
        // A panel that could not be closed after the budget or a cancellation raised during the
        // call stopped refinement: the stop is the reason, not the integrand.
        if (exhausted && stop) return std::unexpected(ValidatedError::stopped(*stop));
        if (!may_bisect(w))
          return std::unexpected(integrand_failure_error(model, lo.get(), hi.get(), A.get(), B.get()));
        return std::nullopt;
      }
      I = std::move(*closed);
    }

    Ball piece = std::move(*I);
    BigFloat r = ball_width(piece);
    if (mpfr_greater_p(r.get(), local_tol.get())) {
      if (auto J = interval_integral(expr, pool, var, lo.get(), hi.get(), prec)) {
        BigFloat rj = ball_width(*J);
        if (mpfr_less_p(rj.get(), r.get())) {
          piece = std::move(*J);
          r = std::move(rj);
        }
      }
    }
    const bool met = mpfr_lessequal_p(r.get(), local_tol.get());
    return IntegralPiece{std::move(piece), std::move(r), met, w};
  };

  std::optional<Ball> acc;
  bool budget_exhausted = false;
  auto accept = [&](IntegralPiece&& p) {
    if (!p.met) budget_exhausted = true;
    acc = acc ? ball_add_owned(std::move(*acc), std::move(p.piece)) : std::move(p.piece);
  };

  // Closed panels, by enclosure width, when the widest is bisected first.
  std::vector<IntegralPanel> heap;
  auto wider = [](const IntegralPanel& x, const IntegralPanel& y) {
    return mpfr_less_p(x.closed.width.get(), y.closed.width.get());
  };
  // Closes the panels on the stack, left first, bisecting those that cannot be closed yet; depth
  // first, also those that miss their share while bisection is allowed.
  auto drain = [&]() -> std::optional<ValidatedError> {
    while (!stack.empty()) {
      if (work_stopped()) return work_stop_error();
      auto [lo, hi] = std::move(stack.back());
      stack.pop_back();
      auto panel = close_panel(lo, hi);
      if (!panel) return std::move(panel.error());
      if (!*panel || (!widest_first && !(*panel)->met && may_bisect((*panel)->w))) {
        bisect(lo, hi);
        continue;
      }
      if (!widest_first) {
        accept(std::move(**panel));
        continue;
      }
      heap.push_back(IntegralPanel{std::move(lo), std::move(hi), std::move(**panel)});
      std::push_heap(heap.begin(), heap.end(), wider);
    }
    return std::nullopt;
  };

  if (auto e = drain()) return std::unexpected(std::move(*e));
  // Widest first: bisect the widest panel while the allowance lasts and its width is above the
  // rounding floor of its own value.
  while (!heap.empty()) {
    const IntegralPiece& top = heap.front().closed;
    if (top.met || !may_bisect(top.w)) break;
    BigFloat floor(prec);
    mpfr_abs(floor.get(), top.piece.mid.get(), MPFR_RNDU);
    mpfr_add(floor.get(), floor.get(), top.width.get(), MPFR_RNDU);
    mpfr_mul_2si(floor.get(), floor.get(), -static_cast<long>(prec) + 4, MPFR_RNDU);
    if (mpfr_lessequal_p(top.width.get(), floor.get())) break;
    std::pop_heap(heap.begin(), heap.end(), wider);
    IntegralPanel widest = std::move(heap.back());
    heap.pop_back();
    bisect(widest.lo, widest.hi);
    if (auto e = drain()) return std::unexpected(std::move(*e));
  }
  for (IntegralPanel& p : heap) accept(std::move(p.closed));
  if (!acc) return std::unexpected(no_enclosure_error());
  if (acc->is_nonfinite()) return std::unexpected(ValidatedError::not_finite("integral enclosure"));
  return BoundsResult{std::move(*acc), subdivisions, budget_exhausted};
}

}  // namespace

std::expected<BoundsResult, ValidatedError> verified_integral(ExprId expr, const ExprPool& pool, ExprId var,
                                                              const BoundsOpts& opts, double a, double b) {
  ValidatedCall call;
  return call.finish(integral_enclosure(expr, pool, var, opts, a, b));
}

}  // namespace talvoro
