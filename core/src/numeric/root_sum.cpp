/*
 * Computes a root sum in plain double precision: the polynomial becomes integer coefficients,
 * these become doubles, the roots are found numerically, and the body is evaluated at each root
 * and added up. Root finding strips exact zero roots, divides by the leading coefficient, iterates
 * on a rescaled polynomial and then tests each root against the coefficients it was given. A
 * numeric obstacle yields an empty optional, while a budget stop travels separately as the error,
 * so callers can tell "no value" from "interrupted".
 */
#include "numeric/root_sum.hpp"

#include <algorithm>
#include <cmath>

#include "kernel/pool.hpp"
#include "numeric/complex_eval.hpp"
#include "numeric/services.hpp"

namespace talvoro {

namespace {

using C = std::complex<double>;

bool finite(C z) { return std::isfinite(z.real()) && std::isfinite(z.imag()); }

// The n roots of the monic polynomial with coefficients a (a[n] = 1) by simultaneous
// iteration on its scaled form; absent on a breakdown.
std::optional<std::vector<C>> iterate_roots(const std::vector<double>& a) {
  const std::size_t n = a.size() - 1;
  // The product of the root moduli is |a[0]|, so w is their geometric mean. For t^2 - 100, w = 10
  // and s = {-1, 0, 1}: the iteration finds y = ±1, scaled back to ±10.
  double w = std::pow(std::fabs(a[0]), 1.0 / static_cast<double>(n));
  if (!(w > 0.0 && std::isfinite(w))) w = 1.0;
  // Scaling t = w y makes |s_0| about 1 and s_n = 1: the roots y cluster near the unit circle.
  std::vector<double> s(n + 1);
  for (std::size_t k = 0; k <= n; ++k) {
    s[k] = a[k] / std::pow(w, static_cast<double>(n - k));
    if (!std::isfinite(s[k])) return std::nullopt;
  }
  std::vector<C> y(n);
  // Powers of a non-real seed give distinct starts off the real axis; from real starts, real
  // coefficients would keep every iterate real and complex roots out of reach.
  const C seed(0.4, 0.9);
  C cur(1.0, 0.0);
  for (std::size_t j = 0; j < n; ++j) {
    y[j] = cur;
    cur *= seed;
  }
  for (int sweep = 0; sweep < 500; ++sweep) {
    double largest = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
      C d(1.0, 0.0);
      for (std::size_t k = 0; k < n; ++k)
        if (k != j) d *= y[j] - y[k];
      const double md = std::hypot(d.real(), d.imag());
      // Two coinciding iterates make the divisor zero.
      if (md == 0.0 || !std::isfinite(md)) return std::nullopt;
      C p(s[n], 0.0);
      for (std::size_t k = n; k-- > 0;) p = p * y[j] + s[k];
      const C delta = p / d;
      // The update is in place, so later roots in the same sweep already use it.
      y[j] -= delta;
      if (!finite(y[j])) return std::nullopt;
      const double step = std::abs(delta) / (std::abs(y[j]) + 1.0);
      if (!std::isnan(step)) largest = std::max(largest, step);
    }
    // Running out of sweeps is not a failure here: the caller's residual test decides whether the
    // iterates are good enough.
    if (largest < 1e-15) break;
  }
  for (C& r : y) r *= w;
  return y;
}

}  // namespace

std::optional<std::vector<C>> root_sum_roots(const std::vector<double>& c) {
  const std::size_t d = c.size() - 1;
  std::size_t z = 0;
  while (z < d && c[z] == 0.0) ++z;
  // For c = {0, 0, -4, 0, 1}, z = 2 gives two exact zeros and leaves t^2 - 4 to iterate.
  std::vector<C> roots(z, C(0.0, 0.0));
  const std::size_t n = d - z;
  if (n > 0) {
    std::vector<double> a(n + 1);
    for (std::size_t k = 0; k <= n; ++k) {
      a[k] = c[z + k] / c[d];
      if (!std::isfinite(a[k])) return std::nullopt;
    }
    auto found = iterate_roots(a);
    if (!found) return std::nullopt;
    roots.insert(roots.end(), found->begin(), found->end());
  }
  // Every root must satisfy the unscaled polynomial to within a tolerance relative to the
  // size of its terms.
  for (const C& r : roots) {
    C p(c[d], 0.0);
    double bound = std::fabs(c[d]);
    const double mr = std::abs(r);
    for (std::size_t k = d; k-- > 0;) {
      p = p * r + c[k];
      // Same Horner scheme on absolute values, giving the sum of |c[k]| |r|^k.
      bound = bound * mr + std::fabs(c[k]);
    }
    if (std::abs(p) > 1e-6 * std::max(bound, 1.0)) return std::nullopt;
  }
  return roots;
}

std::expected<std::optional<double>, BudgetTimeError> eval_root_sum(ExprId poly, ExprId var, ExprId body,
                                                                    const F64Bindings& bindings, const ExprPool& pool) {
  const std::optional<double> none;
  std::optional<std::vector<BigInt>> coeffs = cleared_integer_coefficients(pool, poly, var);
  // At least two coefficients also keeps the degree positive, which the root finder's size
  // arithmetic needs.
  if (!coeffs || coeffs->size() < 2 || coeffs->size() > 25) return none;
  std::vector<double> c;
  c.reserve(coeffs->size());
  for (const BigInt& k : *coeffs) {
    c.push_back(mpz_get_d(k.get()));  // mpz_get_d truncates toward zero
    if (!std::isfinite(c.back())) return none;
  }
  if (c.back() == 0.0) return none;
  auto roots = root_sum_roots(c);
  if (!roots) return none;

  ComplexBindings cb;
  for (const auto& [id, x] : bindings) cb[id] = Cplx{x, 0.0};
  double total_re = 0.0;
  double total_im = 0.0;
  double magnitude = 0.0;
  for (const C& r : *roots) {
    // Set after the caller's bindings, so the bound variable overrides an outer value of the same
    // symbol.
    cb[var] = Cplx{r.real(), r.imag()};
    // Fresh for each root, since cached values depend on the variable.
    ComplexMemo memo;
    auto v = eval_complex_rec(body, pool, cb, memo);
    if (!v) {
      if (const BudgetTimeError* stop = v.error().stop()) return std::unexpected(*stop);
      return none;
    }
    if (!std::isfinite(v->re) || !std::isfinite(v->im)) return none;
    total_re += v->re;
    total_im += v->im;
    magnitude += std::fabs(v->re) + std::fabs(v->im);
  }
  // Conjugate terms cancel only up to rounding, so the tolerance follows the terms, not the total:
  // 2+3i and 2-3i give magnitude 10 and tau 1e-5.
  const double tau = 1e-6 * std::max(magnitude, 1.0);
  if (!std::isfinite(total_re) || !std::isfinite(total_im) || std::fabs(total_im) > tau) return none;
  return std::optional<double>(total_re);
}

}  // namespace talvoro
