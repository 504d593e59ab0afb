#include "algebraic/coates_log.hpp"

#include <gmp.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "algebraic/genus1_log.hpp"
#include "algebraic/parametrize.hpp"
#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "diff/diff.hpp"
#include "integrate/build.hpp"
#include "integrate/gate.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

namespace {

// One poll and tick; true when the construction must stop.
bool coates_log_stopped() { return is_cancelled() || !budget_tick(); }

// Why a step that answered false failed: a stop of the budget or a cancellation is reported as
// itself, anything else is a failure of the construction.
CoatesStop coates_log_failure() { return coates_log_stopped() ? CoatesStop::Budget : CoatesStop::Failed; }

// The composition of the divisor with (a, b), without reduction.
bool coates_log_insert(CoatesLogState& s, const BigRat& a, const BigRat& b) {
  CoatesDivisor d{s.reduce.u, s.reduce.v, s.model};
  if (!mumford_compose_point(d, a, b)) return false;
  s.reduce.u = std::move(d.u);
  s.reduce.v = std::move(d.v);
  return true;
}

bool coates_log_in_support(const CoatesLogState& s, const BigRat& a) {
  return qpoly_degree(s.reduce.u) >= 1 && qpoly_eval(s.reduce.u.span(), a).sign() == 0;
}

// The gcd of the numerators over the lcm of the denominators of the coefficients of p and q
// (p and q not both zero).
BigRat coates_log_content(const RatUniPoly& p, const RatUniPoly& q) {
  BigInt num = BigInt::from_i64(0), den = BigInt::from_i64(1);
  for (const RatUniPoly* r : {&p, &q})
    for (const BigRat& c : r->span()) {
      const BigInt cn = c.numerator(), cd = c.denominator();
      mpz_gcd(num.get(), num.get(), cn.get());
      mpz_lcm(den.get(), den.get(), cd.get());
    }
  return BigRat(num, den);
}

// Horner in f64, each coefficient converted on its own.
double coates_log_horner(const RatUniPoly& p, double t) {
  double v = 0;
  for (std::size_t i = p.size(); i-- > 0;) v = v * t + mpq_get_d(p[i].get());
  return v;
}

}  // namespace

CoatesLogState coates_log_state(const RatUniPoly& model) {
  CoatesLogState s;
  s.model = std::make_shared<const RatUniPoly>(model);
  s.reduce.u = RatUniPoly::from_i64s({1});
  s.reduce.w = RatUniPoly::from_i64s({1});
  s.reduce.d = model;
  s.reduce.bound = (qpoly_degree(model) - 1) / 2;
  s.reduce.denominator = RatUniPoly::from_i64s({1});
  return s;
}

void coates_remove_point(CoatesLogState& s, const BigRat& a) {
  CoatesState& r = s.reduce;
  r.u = qpoly_monic(qpoly_quo(r.u, poly_x_minus(a)));
  r.v = qpoly_degree(r.u) > 0 ? poly_rem(r.v, r.u) : RatUniPoly();
}

bool coates_add_point(CoatesLogState& s, const BigRat& a, const BigRat& b) {
  if (coates_log_in_support(s, a) && !(b.sign() != 0 && qpoly_eval(s.reduce.v.span(), a) == b)) {
    // The opposite point (or the same Weierstrass point) is in the divisor: P + P̄ = div(X − a)
    // plus poles at infinity, so the pair cancels into the numerator.
    coates_remove_point(s, a);
    s.numerator = qpoly_mul(s.numerator, poly_x_minus(a));
    return true;
  }
  return coates_log_insert(s, a, b) && coates_cantor_reduce(s.reduce);
}

std::expected<CoatesLogFunction, CoatesStop> coates_log_function(const RatUniPoly& P0,
                                                                 std::span<const PlaceResidue> places,
                                                                 std::uint32_t n) {
  const auto fail = std::unexpected(CoatesStop::Failed);
  const RatUniPoly P = qpoly_trim(P0);
  const std::int64_t d = qpoly_degree(P);
  if (d < 3 || d % 2 == 0 || n == 0) return fail;
  const std::int64_t g = (d - 1) / 2;

  // The residues scaled to coprime integers: rᵢ = mᵢ/L, G = gcd(mᵢ).
  BigInt L = BigInt::from_i64(1), G = BigInt::from_i64(0);
  bool any_finite = false;
  for (const PlaceResidue& pl : places) {
    if (pl.at_infinity) continue;
    any_finite = true;
    const BigInt den = pl.residue.denominator();
    mpz_lcm(L.get(), L.get(), den.get());
  }
  if (!any_finite) return fail;
  std::vector<BigInt> m;
  for (const PlaceResidue& pl : places) {
    if (pl.at_infinity) continue;
    m.push_back((pl.residue * BigRat(L)).numerator());
    mpz_gcd(G.get(), G.get(), m.back().get());
  }
  if (G.sign() == 0) return fail;

  // The monic model Y² = P̃(X), X = lc·x, Y = lc^g·y.
  const BigRat lc = P[static_cast<std::size_t>(d)];
  const BigRat s = rational_pow(lc, g);
  std::vector<BigRat> model_coeffs;
  for (std::int64_t j = 0; j <= d; ++j) model_coeffs.push_back(P[static_cast<std::size_t>(j)] * rational_pow(lc, d - 1 - j));
  const RatUniPoly model(std::move(model_coeffs));

  // The points with their multiplicities kᵢ = (mᵢ/G)·n; the total is bounded before any work.
  struct CoatesLogPoint {
    BigRat X, Y;
    BigInt k;
  };
  std::vector<CoatesLogPoint> points;
  BigInt total = BigInt::from_i64(0);
  std::size_t i = 0;
  for (const PlaceResidue& pl : places) {
    if (pl.at_infinity) continue;
    BigInt k = m[i++];
    if (k.sign() == 0) continue;
    mpz_divexact(k.get(), k.get(), G.get());
    mpz_mul_ui(k.get(), k.get(), n);
    CoatesLogPoint pt{lc * pl.x, s * pl.y, k};
    if (pt.Y * pt.Y != qpoly_eval(model.span(), pt.X)) return fail;
    BigInt mag;
    mpz_abs(mag.get(), k.get());
    mpz_add(total.get(), total.get(), mag.get());
    points.push_back(std::move(pt));
  }
  if (mpz_cmp_ui(total.get(), kCoatesMaxMultiplicity) > 0) return std::unexpected(CoatesStop::Ceiling);

  CoatesLogState st = coates_log_state(model);
  for (const CoatesLogPoint& pt : points) {
    const std::uint64_t times = mpz_get_ui(pt.k.get());  // |k| ≤ 2^16 here
    const BigRat minus_Y = BigRat() - pt.Y;
    for (std::uint64_t j = 0; j < times; ++j) {
      if (coates_log_stopped()) return std::unexpected(CoatesStop::Budget);
      if (pt.k.sign() > 0) {
        if (!coates_add_point(st, pt.X, pt.Y)) return std::unexpected(coates_log_failure());
      } else if (coates_log_in_support(st, pt.X) && qpoly_eval(st.reduce.v.span(), pt.X) == pt.Y) {
        coates_remove_point(st, pt.X);
      } else {
        // −P = P̄ − div(X − a) up to poles at infinity.
        if (!coates_add_point(st, pt.X, minus_Y)) return std::unexpected(coates_log_failure());
        st.reduce.denominator = qpoly_mul(st.reduce.denominator, poly_x_minus(pt.X));
      }
    }
  }
  if (qpoly_degree(st.reduce.u) != 0) return fail;

  // Π (Y − v_j) = A + B·Y modulo Y² = P̃.
  RatUniPoly A = RatUniPoly::from_i64s({1}), B;
  for (const RatUniPoly& v : st.reduce.vs) {
    if (coates_log_stopped()) return std::unexpected(CoatesStop::Budget);
    RatUniPoly A2 = qpoly_sub(qpoly_mul(B, model), qpoly_mul(A, v));
    B = qpoly_sub(A, qpoly_mul(B, v));
    A = std::move(A2);
  }
  if (qpoly_is_zero(A) || qpoly_is_zero(B)) return fail;
  // A common factor of A and B is a function of X alone: it moves to the numerator.
  const RatUniPoly common = qpoly_gcd(A, B);
  A = qpoly_quo(A, common);
  B = qpoly_quo(B, common);
  // Back in x, with the rational content of a + b·y moved to the numerator as well.
  CoatesLogFunction out;
  out.a = poly_scale_x(A, lc);
  out.b = qpoly_scale(poly_scale_x(B, lc), s);
  const BigRat content = coates_log_content(out.a, out.b);
  BigRat inv;
  mpq_inv(inv.get(), content.get());
  out.a = qpoly_scale(out.a, inv);
  out.b = qpoly_scale(out.b, inv);
  out.numerator = qpoly_scale(poly_scale_x(qpoly_mul(st.numerator, common), lc), content);
  out.denominator = poly_scale_x(qpoly_mul(st.reduce.w, st.reduce.denominator), lc);
  BigInt two_L_n = L;
  mpz_mul_ui(two_L_n.get(), two_L_n.get(), 2 * std::uint64_t{n});
  out.coefficient = BigRat(G, two_L_n);
  return out;
}

std::expected<ExprId, CoatesStop> coates_torsion_log(const RatUniPoly& P, std::span<const PlaceResidue> places,
                                                     std::uint32_t n, const std::vector<RatFn>& weights, ExprId x,
                                                     const ExprPool& pool, DerivationLog& steps) {
  auto fn = coates_log_function(P, places, n);
  if (!fn) return std::unexpected(fn.error());
  const ExprId y = integ::fn1(pool, "sqrt", qpoly_to_expr(pool, qpoly_trim(P), x));
  const ExprId a = qpoly_to_expr(pool, fn->a, x);
  const ExprId by = mul(pool, {qpoly_to_expr(pool, fn->b, x), y});
  const ExprId top = add(pool, {a, by});
  const ExprId bottom = add(pool, {a, integ::neg(pool, by)});
  const ExprId arg = mul(pool, {top, integ::recip(pool, bottom)});
  const ExprId F =
      simplify(mul(pool, {rational_to_expr(pool, fn->coefficient), integ::fn1(pool, "log", arg)}), pool).value;
  if (!check_sqrt_antiderivative(F, weights, P, x, pool)) return std::unexpected(coates_log_failure());
  steps.push_back(RewriteStep{{}, "genus2_coates_torsion_log", y, F});
  return F;
}

bool sqrt_antiderivative_agrees(ExprId F, const std::vector<RatFn>& weights, const RatUniPoly& P, ExprId x,
                                const ExprPool& pool, std::span<const double> points) {
  auto dF = diff(F, x, pool);
  if (!dF) return false;
  const ExprId derivative = simplify(dF->value, pool).value;
  std::vector<double> used;
  // False on a disagreement; a point where P(t) ≤ 1e-6 is skipped.
  auto agrees_at = [&](double t) {
    const double h = coates_log_horner(P, t);
    if (!(h > 1e-6)) return true;
    if (std::any_of(used.begin(), used.end(), [t](double u) { return std::fabs(u - t) <= 1e-9; })) return true;
    const auto got = gate_eval_f64(pool, derivative, x, t);
    if (!got) return false;
    double want = 0, ypow = 1;
    for (const RatFn& w : weights) {
      want += coates_log_horner(w.num, t) / coates_log_horner(w.den, t) * ypow;
      ypow *= std::sqrt(h);
    }
    if (!std::isfinite(*got) || !std::isfinite(want) || std::fabs(*got - want) > (std::fabs(want) + 1) * 1e-6)
      return false;
    used.push_back(t);
    return true;
  };
  for (double t : points)
    if (!agrees_at(t)) return false;
  if (used.size() >= 2) return true;
  // P is negative (or tiny) at all but one of the given points, as for x⁵ − 100 or 1 − x³: the
  // check moves to points of the real domain of P where the integrand is moderate.
  const ExprId Pe = qpoly_to_expr(pool, qpoly_trim(P), x);
  const ExprId integrand = alg_element_to_expr(weights, integ::fn1(pool, "sqrt", Pe), x, pool);
  for (double t : real_domain_samples(pool, integrand, Pe, x).points)
    if (!agrees_at(t)) return false;
  return used.size() >= 2;
}

bool check_sqrt_antiderivative(ExprId F, const std::vector<RatFn>& weights, const RatUniPoly& P, ExprId x,
                               const ExprPool& pool) {
  static constexpr double kPoints[] = {0.3, 1.4, 2.7, 3.6, 4.9, 5.8};
  return sqrt_antiderivative_agrees(F, weights, P, x, pool, kPoints);
}

}  // namespace talvoro
