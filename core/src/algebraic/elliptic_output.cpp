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
#include "simplify/engine.hpp"

namespace talvoro {

namespace {

constexpr double kEllInf = std::numeric_limits<double>::infinity();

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
  std::erase_if(nr.reals, [](double v) { return std::isnan(v); });
  std::sort(nr.reals.begin(), nr.reals.end(), std::greater<>());
  return nr;
}

}  // namespace

std::optional<TwoPairTransform> two_pair_transform(double b1, double a1, double b2, double a2, double lc) {
  if (a1 == 0 || a2 == 0 || lc == 0) return std::nullopt;
  const double g = std::fabs(a1), h = std::fabs(a2), l = g * h;
  if (l < 1e-30) return std::nullopt;
  const double D = (b1 - b2) * (b1 - b2) + a2 * a2 + a1 * a1;
  const double disc = D * D - 4 * l * l;
  if (disc < 0) return std::nullopt;
  const double lam = (D - std::sqrt(disc)) / (2 * l);
  const double lam2 = lam * lam;
  if (!std::isfinite(lam) || !(lam > 0) || !(1 - lam2 > 0 && 1 - lam2 < 1) || std::fabs(lam2 - 1) < 1e-15)
    return std::nullopt;
  double tau = (lam * g / h - 1) / (lam2 - 1);
  if (!std::isfinite(tau) || tau < -1e-9 || tau > 1.000000001) return std::nullopt;
  tau = std::clamp(tau, 0.0, 1.0);
  const double o = std::sqrt(tau), w = std::sqrt(1 - tau);
  const double Q = lam2 * tau + (1 - tau);
  const double tol = (std::fabs(Q) + 1) * 1e-7;
  const double cp = b2 * Q;
  const double f = (w * w + o * o) * Q / (lc * g * g);
  if (!std::isfinite(f) || !(f > 0)) return std::nullopt;
  struct Variant {
    double delta, beta, gamma;
  };
  const Variant variants[] = {
      {g * o - b1 * w, -b1 * o - g * w, w},
      {-g * o - b1 * w, -b1 * o + g * w, w},
      {g * o + b1 * w, -b1 * o + g * w, -w},
      {-g * o + b1 * w, -b1 * o - g * w, -w},
  };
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

std::optional<LegendreReduction> legendre_reduce(const ExprPool& pool, const std::vector<double>& p, int degree,
                                                 ExprId x, double lc) {
  if ((degree != 3 && degree != 4) || !std::isfinite(lc) || lc == 0) return std::nullopt;
  const double C = 1 / std::sqrt(std::fabs(lc));
  auto roots = ell_sorted_roots(p);
  if (!roots) return std::nullopt;
  const std::vector<double>& e = roots->reals;
  const auto& pairs = roots->pairs;
  LegendreReduction r;
  auto rho = [&pool, &r](double v) {
    if (auto c = recognize_constant_closed_form(pool, v)) return *c;
    r.exact = false;
    return recognize_constant(pool, v);
  };
  if (degree == 3 && e.size() == 1 && pairs.size() == 1) {
    const auto [b1, a1] = pairs[0];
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
    r.scale = -2 * C / std::sqrt(d13);
    r.parameter = (e[1] - e[2]) / d13;
    r.lower = e[0];
    const ExprId X = add(pool, {x, rho(-e[2])});
    r.amplitude = ell_fn1(pool, "asin", ell_fn1(pool, "sqrt", mul(pool, {rho(d13), ell_recip(pool, X)})));
  } else if (degree == 4 && e.size() == 4 && pairs.empty()) {
    const double d23 = e[1] - e[2], d13 = e[0] - e[2], d24 = e[1] - e[3];
    if (!(d23 > 0 && d13 > 0 && d24 > 0)) return std::nullopt;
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
    if (M > 1e-300) al /= M, be /= M, ga /= M, de /= M;
    r.scale = t->scale;
    r.parameter = t->parameter;
    r.amplitude = ell_fn1(pool, "atan",
                          mul(pool, {add(pool, {mul(pool, {rho(al), x}), rho(be)}),
                                     ell_recip(pool, add(pool, {mul(pool, {rho(ga), x}), rho(de)}))}));
    if (std::fabs(ga) > 1e-12 && std::isfinite(-de / ga)) r.extra_points.push_back(-de / ga);
  } else {
    return std::nullopt;
  }
  if (!ell_all_finite({r.scale, r.parameter}) || std::isnan(r.lower) || std::isnan(r.upper)) return std::nullopt;
  return r;
}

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
  for (double v : cands)
    if (gate_admissible_point(v, domain.lower, domain.upper, domain.excluded, p)) s.points.push_back(v);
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
  if (c.back() == 0) return std::nullopt;
  return c;
}

}  // namespace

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
  const auto s = recognize_constant_closed_form(pool, *kbar * R->scale);
  const auto m = recognize_constant_closed_form(pool, R->parameter);
  if (!s || !m) return std::nullopt;
  const ExprId F = simplify(mul(pool, {*s, pool.intern_func("EllipticF", std::array{R->amplitude, *m})}), pool).value;
  GateIntegrand g;
  g.expr = simplify(mul(pool, {kappa, pow(pool, ell_fn1(pool, "sqrt", P_expr), expr_from_i64(pool, -1))}), pool).value;
  g.callable = [coeffs = *p, k = *kbar](double v) -> std::optional<double> {
    const double pv = ell_horner(coeffs, v);
    if (!(pv > 1e-6)) return std::nullopt;
    return k / std::sqrt(pv);
  };
  const SampleDomain domain{R->lower, R->upper, R->extra_points};
  if (!gate_verify_antiderivative(pool, F, g, x, build_validation_plan(*p, domain), opts).accepted()) return std::nullopt;
  return EllipticOutput{F, R->lower, R->upper, R->extra_points};
}

}  // namespace talvoro
