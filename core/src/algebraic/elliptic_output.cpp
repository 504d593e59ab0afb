// Legendre's reduction of ∫ dx/√P (P a cubic or quartic) to F(φ, m), and the first-kind output.
//
// The roots of P are found in f64; by the shape of the real roots and conjugate pairs the
// classical substitutions give sin²φ, cos φ or tan φ as an algebraic function of x, and
// dx/√P = s·dφ/√(1 − m·sin²φ) on an interval between (or beyond) real roots. Every number that
// enters an expression is recognised exactly (recognize_constant), and the answer is accepted only
// by the numeric gate on that interval.
#include "algebraic/elliptic_output.hpp"

#include <gmp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>

#include "algebraic/elliptic_curve.hpp"
#include "algebraic/numeric_constants.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "poly/rat_uni_poly.hpp"
#include "poly/ratfn.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

namespace {

constexpr double kEllInf = std::numeric_limits<double>::infinity();

// Coefficients run from the constant term upward, so the loop starts at the back: {c0, c1, c2}
// gives ((c2)·t + c1)·t + c0. An empty vector evaluates to 0.
double ell_horner(const std::vector<double>& c, double t) {
  double v = 0;
  for (auto it = c.rbegin(); it != c.rend(); ++it) v = v * t + *it;
  return v;
}

ExprId ell_neg(const ExprPool& pool, ExprId u) { return mul(pool, {expr_from_i64(pool, -1), u}); }
ExprId ell_recip(const ExprPool& pool, ExprId u) { return pow(pool, u, expr_from_i64(pool, -1)); }
ExprId ell_fn1(const ExprPool& pool, std::string_view name, ExprId a) { return pool.intern_func(name, std::array{a}); }

bool ell_all_finite(std::initializer_list<double> vs) {
  return std::all_of(vs.begin(), vs.end(), [](double v) { return std::isfinite(v); });
}

// The roots of P split into real roots (NaN dropped, sorted descending) and conjugate pairs in
// the order met; nothing when the root finder fails.
std::optional<NumericRoots> ell_sorted_roots(const std::vector<double>& p) {
  auto roots = durand_kerner_roots(p);
  if (!roots) return std::nullopt;
  NumericRoots nr = classify_numeric_roots(*roots);
  // NaN has to go before the sort, because a comparison with NaN breaks the strict weak ordering
  // that std::sort requires.
  std::erase_if(nr.reals, [](double v) { return std::isnan(v); });
  // legendre_reduce and amplitude_pole index the roots by rank, so e[0] must be the largest one.
  std::sort(nr.reals.begin(), nr.reals.end(), std::greater<>());
  return nr;
}

}  // namespace

// Finds t = (αx + β)/(γx + δ) for P = lc·((x − b1)² + a1²)·((x − b2)² + a2²), so that the first
// factor becomes proportional to 1 + t² and the second to 1 + λ²t². With t = tan φ the parameter
// is then 1 − λ². For (x² + 1)(x² + 4): l = 2, D = 5, λ = (5 − 3)/4 = 1/2, τ = 1, hence t = x,
// parameter 3/4 and scale 1/2. Only the magnitudes of a1 and a2 matter.
std::optional<TwoPairTransform> two_pair_transform(double b1, double a1, double b2, double a2, double lc) {
  if (a1 == 0 || a2 == 0 || lc == 0) return std::nullopt;
  const double g = std::fabs(a1), h = std::fabs(a2), l = g * h;
  if (l < 1e-30) return std::nullopt;
  const double D = (b1 - b2) * (b1 - b2) + a2 * a2 + a1 * a1;
  const double disc = D * D - 4 * l * l;
  if (disc < 0) return std::nullopt;
  // λ is the smaller root of l·λ² − D·λ + l = 0. The two roots multiply to 1, so this one lies in
  // (0, 1] and keeps the parameter 1 − λ² in [0, 1).
  const double lam = (D - std::sqrt(disc)) / (2 * l);
  const double lam2 = lam * lam;
  // λ = 1 means that the two pairs coincide. The parameter would be 0 and the division by λ² − 1
  // below would fail, so that case declines.
  if (!std::isfinite(lam) || !(lam > 0) || !(1 - lam2 > 0 && 1 - lam2 < 1) || std::fabs(lam2 - 1) < 1e-15)
    return std::nullopt;
  // τ is α², and 1 − τ is γ². It is solved from λ²τ + (1 − τ) = λ·g/h, the value of the leading
  // coefficient Q at which the transformed second factor has the imaginary part h.
  double tau = (lam * g / h - 1) / (lam2 - 1);
  if (!std::isfinite(tau) || tau < -1e-9 || tau > 1.000000001) return std::nullopt;
  // Rounding may push τ slightly outside [0, 1], and the clamp keeps both square roots below real.
  tau = std::clamp(tau, 0.0, 1.0);
  const double o = std::sqrt(tau), w = std::sqrt(1 - tau);
  const double Q = lam2 * tau + (1 - tau);
  const double tol = (std::fabs(Q) + 1) * 1e-7;
  const double cp = b2 * Q;
  // This is the square of the scale, and w² + o² is 1. Q is positive, so f > 0 holds only for a
  // positive leading coefficient; a negative one leaves √P without real values and declines just
  // below.
  const double f = (w * w + o * o) * Q / (lc * g * g);
  if (!std::isfinite(f) || !(f > 0)) return std::nullopt;
  struct Variant {
    double delta, beta, gamma;
  };
  // Each row is one choice of signs for g and w. All four satisfy (αx + β)² + (γx + δ)² = (x −
  // b1)² + g², so the first factor is right in each of them, and the loop has to find the one that
  // fits the second factor too.
  const Variant variants[] = {
      {g * o - b1 * w, -b1 * o - g * w, w},
      {-g * o - b1 * w, -b1 * o + g * w, w},
      {g * o + b1 * w, -b1 * o + g * w, -w},
      {-g * o + b1 * w, -b1 * o - g * w, -w},
  };
  // The first test in each case checks that the determinant αδ − βγ is +g or −g. The second checks
  // that the linear coefficient λ²αβ + γδ equals −b2·Q, which is what places the second pair at
  // b2. Its tolerance grows with Q. The first variant that passes both is taken.
  for (int i = 0; i < 4; ++i) {
    const Variant& v = variants[i];
    bool ok = false;
    switch (i) {
      case 0: ok = std::fabs(o * v.delta - w * v.beta - g) <= 1e-7 && std::fabs(w * v.delta + lam2 * o * v.beta + cp) <= tol; break;
      case 1: ok = std::fabs(o * v.delta - w * v.beta + g) <= 1e-7 && std::fabs(w * v.delta + lam2 * o * v.beta + cp) <= tol; break;
      case 2: ok = std::fabs(o * v.delta + w * v.beta - g) <= 1e-7 && std::fabs(lam2 * o * v.beta - w * v.delta + cp) <= tol; break;
      default: ok = std::fabs(o * v.delta + w * v.beta + g) <= 1e-7 && std::fabs(lam2 * o * v.beta - w * v.delta + cp) <= tol; break;
    }
    // The variants fix the map up to orientation: a decreasing t (αδ − βγ < 0) takes the
    // negative scale, so that scale·dt/√((1 + t²)(1 + λ²t²)) is +dx/√P.
    if (ok) {
      const double orient = o * v.delta - v.beta * v.gamma < 0 ? -1.0 : 1.0;
      return TwoPairTransform{o, v.beta, v.gamma, v.delta, 1 - lam2, orient * std::sqrt(f)};
    }
  }
  return std::nullopt;
}

// Chooses the substitution from the degree and the number of real roots, with e sorted descending.
// The scale and parameter stay f64 for the callers to recognise, while constants inside the
// amplitude become expressions here. Root patterns other than the five handled, such as those
// where a real root was dropped, give nothing.
std::optional<LegendreReduction> legendre_reduce(const ExprPool& pool, const std::vector<double>& p, int degree,
                                                 ExprId x, double lc) {
  if ((degree != 3 && degree != 4) || !std::isfinite(lc) || lc == 0) return std::nullopt;
  const double C = 1 / std::sqrt(std::fabs(lc));
  auto roots = ell_sorted_roots(p);
  if (!roots) return std::nullopt;
  const std::vector<double>& e = roots->reals;
  const auto& pairs = roots->pairs;
  LegendreReduction r;
  // A constant without a closed form still yields an expression, but clears r.exact. Both output
  // functions decline on that flag, so such an amplitude never reaches an answer.
  auto rho = [&pool, &r](double v) {
    if (auto c = recognize_constant_closed_form(pool, v)) return *c;
    r.exact = false;
    return recognize_constant(pool, v);
  };
  if (degree == 3 && e.size() == 1 && pairs.size() == 1) {
    const auto [b1, a1] = pairs[0];
    // A is the distance from the real root to the complex pair, and cos φ = (A − X)/(A + X) with X
    // = x − e[0], so φ starts at 0 at the root. For x³ + x: e[0] = 0, A = 1, scale 1 and parameter
    // 1/2.
    const double A2 = a1 * a1 + (e[0] - b1) * (e[0] - b1);
    if (A2 == 0) return std::nullopt;
    const double A = std::sqrt(A2);
    r.scale = C / std::sqrt(A);
    r.parameter = (b1 - e[0] + A) / (2 * A);
    r.lower = e[0];
    const ExprId X = add(pool, {x, rho(-e[0])});
    r.amplitude = ell_fn1(pool, "acos", mul(pool, {add(pool, {rho(A), ell_neg(pool, X)}), ell_recip(pool, add(pool, {rho(A), X}))}));
  } else if (degree == 3 && e.size() == 3 && pairs.empty()) {
    const double d13 = e[0] - e[2];
    if (!(d13 > 0)) return std::nullopt;
    // sin²φ = (e[0] − e[2])/(x − e[2]) falls from 1 at the largest root towards 0 at infinity. The
    // amplitude decreases as x grows, which is why the scale is negative. For x³ − x: d13 = 2,
    // scale −√2, parameter 1/2 and sin²φ = 2/(x + 1).
    r.scale = -2 * C / std::sqrt(d13);
    r.parameter = (e[1] - e[2]) / d13;
    r.lower = e[0];
    const ExprId X = add(pool, {x, rho(-e[2])});
    r.amplitude = ell_fn1(pool, "asin", ell_fn1(pool, "sqrt", mul(pool, {rho(d13), ell_recip(pool, X)})));
  } else if (degree == 4 && e.size() == 4 && pairs.empty()) {
    const double d23 = e[1] - e[2], d13 = e[0] - e[2], d24 = e[1] - e[3];
    if (!(d23 > 0 && d13 > 0 && d24 > 0)) return std::nullopt;
    // sin²φ = d24·(x − e[2])/(d23·(x − e[3])) rises from 0 at e[2] to 1 at e[1], the interval
    // between the two middle roots. For roots 2, 1, −1, −2 and leading coefficient 1: d23 = 2, d13
    // = d24 = 3, so the scale is 2/3 and the parameter 2·4/9 = 8/9.
    r.scale = 2 * C / std::sqrt(d13 * d24);
    r.parameter = d23 * (e[0] - e[3]) / (d13 * d24);
    r.lower = e[2];
    r.upper = e[1];
    const ExprId X3 = add(pool, {x, rho(-e[2])}), X4 = add(pool, {x, rho(-e[3])});
    r.amplitude = ell_fn1(
        pool, "asin",
        ell_fn1(pool, "sqrt", mul(pool, {mul(pool, {rho(d24), X3}), ell_recip(pool, mul(pool, {rho(d23), X4}))})));
  } else if (degree == 4 && e.size() == 2 && pairs.size() == 1) {
    const auto [b1, a1] = pairs[0];
    const double A2 = a1 * a1 + (e[0] - b1) * (e[0] - b1), B2 = a1 * a1 + (e[1] - b1) * (e[1] - b1);
    if (A2 == 0 || B2 == 0) return std::nullopt;
    // A and B are the distances from the upper and the lower real root to the complex pair. The
    // amplitude runs from 0 at e[1], where the cosine is 1, to π at e[0], where it is −1. For 1 −
    // x⁴: A = B = √2, scale 1/√2, parameter 1/2 and cos φ = −x.
    const double A = std::sqrt(A2), B = std::sqrt(B2);
    r.scale = C / std::sqrt(A * B);
    r.parameter = ((e[0] - e[1]) * (e[0] - e[1]) - (A - B) * (A - B)) / (4 * A * B);
    r.lower = e[1];
    r.upper = e[0];
    const ExprId U = add(pool, {rho(e[0]), ell_neg(pool, x)}), V = add(pool, {x, rho(-e[1])});
    const ExprId P1 = mul(pool, {U, rho(B)}), P2 = mul(pool, {V, rho(A)});
    r.amplitude = ell_fn1(pool, "acos", mul(pool, {add(pool, {P1, ell_neg(pool, P2)}), ell_recip(pool, add(pool, {P1, P2}))}));
  } else if (degree == 4 && e.empty() && pairs.size() == 2) {
    auto t = two_pair_transform(pairs[0].first, pairs[0].second, pairs[1].first, pairs[1].second, lc);
    if (!t) return std::nullopt;
    double al = t->alpha, be = t->beta, ga = t->gamma, de = t->delta;
    const double M = std::max({std::fabs(al), std::fabs(be), std::fabs(ga), std::fabs(de)});
    // A common factor of the four coefficients cancels in the quotient, so t and with it the scale
    // are unchanged. The largest coefficient becomes ±1 before the constants are recognised.
    if (M > 1e-300) al /= M, be /= M, ga /= M, de /= M;
    r.scale = t->scale;
    r.parameter = t->parameter;
    r.amplitude = ell_fn1(pool, "atan",
                          mul(pool, {add(pool, {mul(pool, {rho(al), x}), rho(be)}),
                                     ell_recip(pool, add(pool, {mul(pool, {rho(ga), x}), rho(de)}))}));
    // At the zero of the denominator atan jumps by π. The point is reported so that sampling keeps
    // it out of the domain.
    if (std::fabs(ga) > 1e-12 && std::isfinite(-de / ga)) r.extra_points.push_back(-de / ga);
  } else {
    return std::nullopt;
  }
  // The bounds are tested for NaN only, since an infinite bound is legitimate and
  // build_validation_plan handles it.
  if (!ell_all_finite({r.scale, r.parameter}) || std::isnan(r.lower) || std::isnan(r.upper)) return std::nullopt;
  return r;
}

// Gathers sample candidates from a fixed list and from every piece between consecutive excluded
// points, so that each finite or half-infinite piece gets points of its own, even a narrow one.
// The excluded points must be in ascending order. For (−1, 1) with 0 excluded, the pieces (−1, 0)
// and (0, 1) receive eleven candidates each, the first at −0.9863.
GateSamples build_validation_plan(const std::vector<double>& p, const SampleDomain& domain) {
  std::vector<double> cands = {-3.5, -2.7, -1.6, -0.9, -0.4, 0.15, 0.3, 0.55, 0.7,
                               0.9,  1.1,  1.4,  1.9,  2.6,  3.4,  4.7, 5.3};
  std::vector<double> ends{domain.lower};
  for (double ex : domain.excluded)
    if (domain.lower < ex && ex < domain.upper) ends.push_back(ex);
  ends.push_back(domain.upper);
  static constexpr double kOffsets[] = {0.0613, 0.1373, 0.2917, 0.6131, 1.2437, 2.5391, 5.1173, 10.241, 20.487};
  static constexpr double kFractions[] = {0.0137, 0.0731, 0.1523, 0.2417, 0.3313, 0.4909,
                                          0.6121, 0.7213, 0.8317, 0.9109, 0.9767};
  for (std::size_t i = 0; i + 1 < ends.size(); ++i) {
    const double u = ends[i], t = ends[i + 1];
    // The negated comparison also skips a piece whose length is NaN, as when both ends are the
    // same infinity. A piece infinite on both sides passes but adds nothing, and relies on the
    // fixed candidates.
    if (!(t - u >= 0)) continue;
    const bool uf = std::isfinite(u), tf = std::isfinite(t);
    if (!uf && tf)
      for (double d : kOffsets) cands.push_back(t - d);
    else if (uf && !tf)
      for (double d : kOffsets) cands.push_back(u + d);
    else if (uf && tf)
      for (double f : kFractions) cands.push_back(u + f * (t - u));
  }
  GateSamples s;
  // Candidates are generated without regard to the sign of P or to the domain, so this filter
  // decides which ones count. The list may end up empty.
  for (double v : cands)
    if (gate_admissible_point(v, domain.lower, domain.upper, domain.excluded, p)) s.points.push_back(v);
  // The predicate is returned to the caller, so it holds its own copies of the domain and the
  // coefficients.
  s.in_domain = [domain, p](double v) { return gate_admissible_point(v, domain.lower, domain.upper, domain.excluded, p); };
  return s;
}

namespace {

// P_expr as f64 coefficients of degree 3 or 4.
std::optional<std::vector<double>> ell_cubic_or_quartic(const ExprPool& pool, ExprId P_expr, ExprId x) {
  auto P = expr_to_qpoly(pool, P_expr, x);
  if (!P || (P->size() != 4 && P->size() != 5)) return std::nullopt;
  std::vector<double> c;
  for (const BigRat& v : *P) c.push_back(mpq_get_d(v.get()));
  // A non-zero rational leading coefficient can round to 0 in f64, and the degree taken from the
  // vector's size would then be wrong.
  if (c.back() == 0) return std::nullopt;
  return c;
}

}  // namespace

// Treats the integrand B·√P as κ/√P with κ = B·P, which works only if κ is free of x. B = 3/P, for
// instance, gives κ = 3 and the answer 3·scale·F(φ, m). The result is returned only after the gate
// accepts it on the interval of the reduction.
std::optional<EllipticOutput> elliptic_first_kind_output(const ExprPool& pool, ExprId A, ExprId B, ExprId P_expr,
                                                         ExprId x, const GateOptions& opts) {
  if (!is_zero_constant(A, pool)) return std::nullopt;
  const ExprId kappa = simplify(mul(pool, {B, P_expr}), pool).value;
  if (occurs_in(pool, kappa, x)) return std::nullopt;
  const auto kbar = const_eval_f64(pool, kappa);
  if (!kbar || *kbar == 0 || !std::isfinite(*kbar)) return std::nullopt;
  auto p = ell_cubic_or_quartic(pool, P_expr, x);
  if (!p) return std::nullopt;
  const int degree = static_cast<int>(p->size()) - 1;
  auto R = legendre_reduce(pool, *p, degree, x, p->back());
  if (!R || !R->exact) return std::nullopt;
  // The product is recognised as one number, so only κ·scale needs a closed form, not the scale by
  // itself.
  const auto s = recognize_constant_closed_form(pool, *kbar * R->scale);
  const auto m = recognize_constant_closed_form(pool, R->parameter);
  if (!s || !m) return std::nullopt;
  const ExprId F = simplify(mul(pool, {*s, pool.intern_func("EllipticF", std::array{R->amplitude, *m})}), pool).value;
  GateIntegrand g;
  g.expr = simplify(mul(pool, {kappa, pow(pool, ell_fn1(pool, "sqrt", P_expr), expr_from_i64(pool, -1))}), pool).value;
  g.callable = [coeffs = *p, k = *kbar](double v) -> std::optional<double> {
    const double pv = ell_horner(coeffs, v);
    // Points where P is negative or almost 0 give no value, which avoids the blow-up of 1/√P near
    // a root.
    if (!(pv > 1e-6)) return std::nullopt;
    return k / std::sqrt(pv);
  };
  const SampleDomain domain{R->lower, R->upper, R->extra_points};
  if (!gate_verify_antiderivative(pool, F, g, x, build_validation_plan(*p, domain), opts).accepted()) return std::nullopt;
  return EllipticOutput{F, R->lower, R->upper, R->extra_points};
}

}  // namespace talvoro

// --- Higher kinds: a fitted combination of S(x)·y, F, E, Π and logarithms ---------------------

namespace talvoro {

// The x at which the denominator inside the amplitude of legendre_reduce vanishes, case by case in
// the same order. For x³ + x it is 0 − 1 = −1. Nothing is returned if the root pattern is not
// handled or the denominator is constant.
std::optional<double> amplitude_pole(const std::vector<double>& p, int degree) {
  auto roots = ell_sorted_roots(p);
  if (!roots) return std::nullopt;
  const std::vector<double>& e = roots->reals;
  const auto& pairs = roots->pairs;
  const double lc = p.empty() ? 1.0 : p.back();
  std::optional<double> pt;
  if (degree == 3 && e.size() == 1 && pairs.size() == 1) {
    const auto [b1, a1] = pairs[0];
    pt = e[0] - std::sqrt(a1 * a1 + (e[0] - b1) * (e[0] - b1));
  } else if (degree == 3 && e.size() == 3 && pairs.empty()) {
    pt = e[2];
  } else if (degree == 4 && e.size() == 4 && pairs.empty()) {
    pt = e[3];
  } else if (degree == 4 && e.size() == 2 && pairs.size() == 1) {
    const auto [b1, a1] = pairs[0];
    const double A = std::sqrt(a1 * a1 + (e[0] - b1) * (e[0] - b1)), B = std::sqrt(a1 * a1 + (e[1] - b1) * (e[1] - b1));
    // The denominator (e[0] − x)·B + (x − e[1])·A has x-coefficient A − B, so equal distances
    // leave no zero, as for 1 − x⁴.
    if (std::fabs(A - B) > 1e-12) pt = (e[1] * A - e[0] * B) / (A - B);
  } else if (degree == 4 && e.empty() && pairs.size() == 2) {
    auto t = two_pair_transform(pairs[0].first, pairs[0].second, pairs[1].first, pairs[1].second, lc);
    if (t && std::fabs(t->gamma) > 1e-12) pt = -t->delta / t->gamma;
  }
  if (pt && !std::isfinite(*pt)) return std::nullopt;
  return pt;
}

std::vector<double> real_poles(const std::vector<double>& num, const std::vector<double>& den) {
  std::vector<double> kept;
  if (den.size() < 2 || num.empty()) return kept;
  auto roots = durand_kerner_roots(den);
  if (!roots) return kept;
  for (double r : classify_numeric_roots(*roots).reals) {
    // A root where the numerator is also close to 0 is not treated as a pole.
    if (!(std::fabs(ell_horner(num, r)) > 1e-7)) continue;
    // A multiple root comes back as several nearby estimates, and those within 1e-6 of a kept one
    // count as the same pole.
    if (std::none_of(kept.begin(), kept.end(), [r](double k) { return std::fabs(k - r) <= 1e-6; })) kept.push_back(r);
  }
  return kept;
}

namespace {

std::optional<double> ell_sin2_amplitude(const ExprPool& pool, ExprId phi, ExprId x, double v) {
  auto a = gate_eval_f64(pool, phi, x, v);
  if (!a) return std::nullopt;
  const double s = std::sin(*a);
  return s * s;
}

}  // namespace

// Pairs each pole x0 with n = 1/sin²φ(x0), the value at which the factor 1 − n·sin²φ in the
// integrand of Π vanishes exactly there. With sin²φ = 1/4 this gives n = 4. Poles at roots of P
// are left to the y/(x − r) terms, sin²φ = 0 would make n infinite, and n = 1 is skipped.
std::vector<std::pair<double, double>> pi_characteristics(const std::vector<double>& poles,
                                                          const std::vector<double>& real_roots, ExprId phi, ExprId x,
                                                          const ExprPool& pool) {
  std::vector<std::pair<double, double>> out;
  for (double x0 : poles) {
    if (std::any_of(real_roots.begin(), real_roots.end(), [x0](double r) { return std::fabs(r - x0) <= 1e-7; })) continue;
    auto s = ell_sin2_amplitude(pool, phi, x, x0);
    if (!s || std::fabs(*s) < 1e-12) continue;
    const double nchar = 1 / *s;
    if (!std::isfinite(nchar) || std::fabs(nchar - 1) <= 1e-9) continue;
    out.emplace_back(x0, nchar);
  }
  return out;
}

// Looks for a second x with the same sin²φ as the pole. Π is singular there as well although the
// integrand need not be, and the logarithms built from these points can cancel that. The scan
// covers −40 to 40 in steps of 0.05 and adds at most one point per pole.
std::vector<double> partner_points(const std::vector<std::pair<double, double>>& pairs, ExprId phi, ExprId x,
                                   const ExprPool& pool) {
  std::vector<double> out;
  for (const auto& [x0, nchar] : pairs) {
    (void)nchar;
    auto s0 = ell_sin2_amplitude(pool, phi, x, x0);
    if (!s0) continue;
    auto g = [&](double v) -> std::optional<double> {
      auto s = ell_sin2_amplitude(pool, phi, x, v);
      if (!s) return std::nullopt;
      return *s - *s0;
    };
    double prev_x = -40;
    std::optional<double> prev = g(prev_x);
    for (int k = 1; k <= 1600; ++k) {
      const double v = -40 + 0.05 * k;
      auto gv = g(v);
      // A point without a value leaves prev and prev_x alone, so the next bracket may span the
      // gap.
      if (!gv) continue;
      if (prev && std::isfinite(*prev) && std::isfinite(*gv) && *prev * *gv <= 0 && std::fabs(v - x0) > 0.001) {
        double lo = prev_x, hi = v, glo = *prev, m = (lo + hi) / 2;
        for (int it = 0; it < 80; ++it) {
          m = (lo + hi) / 2;
          auto gm = g(m);
          if (!gm || !std::isfinite(*gm)) break;
          // The sign change stays inside [lo, hi]: lo moves only while the midpoint has the sign
          // of glo.
          if (glo * *gm > 0) {
            lo = m;
            glo = *gm;
          } else {
            hi = m;
          }
        }
        // The pole is itself a zero of g. If the bisection ends up there, nothing is stored and
        // the scan goes on.
        if (std::isfinite(m) && std::fabs(m - x0) > 1e-4) {
          out.push_back(m);
          break;
        }
      }
      prev_x = v;
      prev = gv;
    }
  }
  return out;
}

// Points for the linear fit, at most 73 of them, kept away from zeros of the denominator, where
// the integrand would dominate the residual.
std::vector<double> grid_sample_points(const std::vector<double>& p, const std::vector<double>& den,
                                       const SampleDomain& domain) {
  std::vector<double> out;
  for (double v = -4; v <= 6; v += 0.137)
    if (gate_admissible_point(v, domain.lower, domain.upper, domain.excluded, p) && std::fabs(ell_horner(den, v)) > 0.001)
      out.push_back(v);
  return out;
}

// Integrates B·√P for rational B by trying lists of candidate terms, fitting their coefficients
// numerically and passing each fit through the gate. The lists grow from plain algebraic terms
// with F and E to ones with Π and logarithms, and the first accepted one is the answer. Every
// constant must have a closed form, otherwise the list is passed over.
std::optional<EllipticOutput> elliptic_higher_kind_output(const ExprPool& pool, ExprId A, ExprId B, ExprId P_expr,
                                                          ExprId x, const GateOptions& opts) {
  if (!is_zero_constant(A, pool) || is_zero_constant(B, pool)) return std::nullopt;
  auto p = ell_cubic_or_quartic(pool, P_expr, x);
  if (!p) return std::nullopt;
  auto b = expr_to_ratfn(pool, B, x);
  if (!b) return std::nullopt;
  RatUniPoly bn = b->num, bd = b->den;
  // Common factors are cancelled first, so that they do not show up as poles and do not distort
  // the degrees used below.
  if (const RatUniPoly g = qpoly_gcd(bn, bd); qpoly_degree(g) >= 1) {
    bn = qpoly_quo(bn, g);
    bd = qpoly_quo(bd, g);
  }
  std::vector<double> num, den;
  for (const BigRat& c : bn) num.push_back(mpq_get_d(c.get()));
  for (const BigRat& c : bd) den.push_back(mpq_get_d(c.get()));
  const int degree = static_cast<int>(p->size()) - 1;
  auto R = legendre_reduce(pool, *p, degree, x, p->back());
  // A parameter below 1 keeps 1 − m·sin²φ positive for every real φ.
  if (!R || !R->exact || !(R->parameter < 1) || !std::isfinite(R->scale) || !std::isfinite(R->parameter))
    return std::nullopt;
  const auto rs = recognize_constant_closed_form(pool, R->scale), rm = recognize_constant_closed_form(pool, R->parameter);
  if (!rs || !rm) return std::nullopt;

  // Terms whose constants have no closed form make their candidate list unusable.
  bool term_inexact = false;
  auto rho = [&](double v) {
    if (auto c = recognize_constant_closed_form(pool, v)) return *c;
    term_inexact = true;
    return recognize_constant(pool, v);
  };
  const ExprId y = ell_fn1(pool, "sqrt", P_expr);
  const ExprId phi = R->amplitude;
  const ExprId Fterm = simplify(mul(pool, {*rs, pool.intern_func("EllipticF", std::array{phi, *rm})}), pool).value;
  const ExprId Eterm = simplify(mul(pool, {*rs, pool.intern_func("EllipticE", std::array{phi, *rm})}), pool).value;
  auto power_times_root = [&](std::int64_t k) {
    if (k == 0) return mul(pool, {expr_from_i64(pool, 1), y});
    if (k == 1) return mul(pool, {x, y});
    return mul(pool, {pow(pool, x, expr_from_i64(pool, k)), y});
  };
  auto root_over_linear = [&](double a, std::int64_t e) {
    return mul(pool, {y, pow(pool, add(pool, {x, rho(-a)}), expr_from_i64(pool, -e))});
  };

  std::vector<double> reals;
  if (auto roots = durand_kerner_roots(*p)) reals = classify_numeric_roots(*roots).reals;
  std::erase_if(reals, [](double v) { return std::isnan(v); });
  // Ascending here, unlike in legendre_reduce, so reals[0] below is the smallest root.
  std::sort(reals.begin(), reals.end());
  const std::vector<double> poles = real_poles(num, den);
  const std::optional<double> ap = amplitude_pole(*p, degree);

  struct Candidate {
    IdList terms;
    bool exact;
  };
  std::vector<Candidate> cands;
  // The terms are built before the body runs, so the flag covers the rho calls made since the
  // previous push. It is cleared afterwards for the next list.
  auto push = [&](IdList terms) {
    cands.push_back({std::move(terms), !term_inexact});
    term_inexact = false;
  };
  // Differentiating x^k·√P gives a polynomial of degree up to k − 1 + deg P over √P, while B·√P
  // grows like degree d + deg P over √P. Powers up to d + 1 are therefore enough for the growth at
  // infinity. For B = x², d = 2 and the terms run from y to x³·y.
  const std::int64_t d = qpoly_degree(bn) - qpoly_degree(bd);
  IdList T;
  for (std::int64_t k = 0; k <= std::max<std::int64_t>(d, 0) + 1; ++k) T.push_back(power_times_root(k));
  const ExprId y0 = power_times_root(0), y1 = power_times_root(1);
  auto cat = [](IdList a, std::initializer_list<IdList> rest) {
    for (const IdList& r : rest) a.insert(a.end(), r.begin(), r.end());
    return a;
  };
  push(cat(T, {{Fterm, Eterm}}));
  if (ap) push(cat(T, {{root_over_linear(*ap, 1), root_over_linear(*ap, 2), Fterm, Eterm}}));
  if (!reals.empty()) push({y0, y1, root_over_linear(reals[0], 1), Fterm, Eterm});
  if (reals.size() >= 2) {
    IdList c{y0, y1};
    for (double r : reals) c.push_back(root_over_linear(r, 1));
    push(cat(c, {{Fterm, Eterm}}));
  }
  std::vector<double> excluded;
  if (ap) excluded.push_back(*ap);
  excluded.insert(excluded.end(), reals.begin(), reals.end());
  const auto pairs = pi_characteristics(poles, reals, phi, x, pool);
  IdList pi_terms;
  for (const auto& [x0, nchar] : pairs) {
    excluded.push_back(x0);
    pi_terms.push_back(simplify(pool.intern_func("EllipticPi", std::array{rho(nchar), phi, *rm}), pool).value);
  }
  if (!pairs.empty()) {
    push(cat({y0, y1, Fterm}, {pi_terms}));
    IdList c{y0, y1};
    if (!reals.empty()) c.push_back(root_over_linear(reals[0], 1));
    if (ap) {
      c.push_back(root_over_linear(*ap, 1));
      c.push_back(root_over_linear(*ap, 2));
    }
    c = cat(c, {{Fterm, Eterm}, pi_terms});
    for (const auto& pr : pairs) c.push_back(root_over_linear(pr.first, 1));
    push(std::move(c));
  }
  const std::vector<double> partners = partner_points(pairs, phi, x, pool);
  IdList log_terms;
  for (double x1 : partners) {
    excluded.push_back(x1);
    log_terms.push_back(ell_fn1(pool, "log", add(pool, {x, rho(-x1)})));
    const double yv = std::sqrt(ell_horner(*p, x1));
    // Where P is negative at the partner point the root is NaN, and only the logarithm of x − x1
    // is added.
    if (std::isfinite(yv) && yv > 0) log_terms.push_back(ell_fn1(pool, "log", add(pool, {y, rho(yv)})));
  }
  if (!log_terms.empty()) {
    push(cat({y0, y1, Fterm}, {pi_terms, log_terms}));
    IdList c{y0, y1};
    if (!reals.empty()) c.push_back(root_over_linear(reals[0], 1));
    push(cat(c, {{Fterm, Eterm}, pi_terms, log_terms}));
  }

  SampleDomain domain{R->lower, R->upper, R->extra_points};
  // Only finite points strictly inside the interval are kept, each once, since the ends already
  // bound the domain.
  for (double e : excluded)
    if (std::isfinite(e) && R->lower < e && e < R->upper &&
        std::find(domain.excluded.begin(), domain.excluded.end(), e) == domain.excluded.end())
      domain.excluded.push_back(e);
  // build_validation_plan walks consecutive excluded points and needs them ascending.
  std::sort(domain.excluded.begin(), domain.excluded.end());
  const std::vector<double> points = grid_sample_points(*p, den, domain);
  // The gate gets its own sample plan, separate from the grid used for fitting, so a fit is also
  // judged at points that did not shape it.
  const GateSamples samples = build_validation_plan(*p, domain);
  GateIntegrand g;
  g.expr = simplify(mul(pool, {B, y}), pool).value;
  // The polynomials are captured by value, with the numerator and denominator already reduced.
  // Points near a root of P or a pole give no value.
  g.callable = [pc = *p, num, den](double v) -> std::optional<double> {
    const double pv = ell_horner(pc, v), dv = ell_horner(den, v);
    if (!(pv > 1e-6) || std::fabs(dv) < 1e-12) return std::nullopt;
    return std::sqrt(pv) * ell_horner(num, v) / dv;
  };
  AnsatzFitOptions fit;
  fit.max_relative_residual = 1e-7;
  fit.snap_tolerance = 1e-10;
  fit.drop_threshold = 1e-12;
  fit.max_snap_denominator = 60;
  bool coeff_inexact = false;
  const GateRecognise recognise = [&coeff_inexact](const ExprPool& pl, double v) {
    if (auto c = recognize_constant_closed_form(pl, v)) return *c;
    coeff_inexact = true;
    return recognize_constant(pl, v);
  };
  for (const Candidate& c : cands) {
    if (!c.exact) continue;
    // The flag belongs to one candidate. Without this reset, a coefficient without a closed form
    // in one list would reject all later lists too.
    coeff_inexact = false;
    auto r = fit_and_gate_ansatz(pool, {c.terms}, points, g.callable, recognise, g, x, samples, fit, opts);
    if (r && !coeff_inexact) return EllipticOutput{r->second, R->lower, R->upper, R->extra_points};
  }
  return std::nullopt;
}

}  // namespace talvoro
