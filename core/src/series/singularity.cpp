// Coefficient asymptotics of rational generating functions by singularity analysis: the pole ρ
// of smallest modulus, of multiplicity m, gives [z^n] f ~ C·n^(m−1)·(1/ρ)^n; the poles are
// located numerically, C is fitted from the exact series by Richardson extrapolation, and the
// term is checked against exact coefficients before it is returned.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "series/asymptotic.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

namespace {

using Err = AsymptoticError;

// x^e by repeated squaring.
double ipow(double x, unsigned e) {
  // Starting at 1 makes exponent 0 give 1 for any x, which shape(k) needs when the pole is simple
  // (k^0). For e = 5, binary 101, r takes x, skips x^2, then takes x^4, giving x^5.
  double r = 1;
  while (e) {
    if (e & 1) r *= x;
    x *= x;
    e >>= 1;
  }
  return r;
}

// x rounded to `places` decimal places (halves away from zero) as an exact rational.
BigRat rounded_decimal(double x, unsigned places) {
  // mpq_set_d converts the double exactly, so the decimal rounding below is the only rounding. It
  // needs a finite x, which both callers test first.
  BigRat v;
  mpq_set_d(v.get(), x);
  BigInt scale;
  mpz_ui_pow_ui(scale.get(), 10, places);
  mpz_mul(mpq_numref(v.get()), mpq_numref(v.get()), scale.get());
  // Only the numerator was multiplied by 10^places, so common factors must be removed before the
  // value is used as a rational again.
  mpq_canonicalize(v.get());
  // Round |v| to the nearest integer, halves up, then restore the sign.
  const int sign = v.sign();
  mpq_abs(v.get(), v.get());
  // floor((2·num + den) / (2·den)) is floor(|v| + 1/2) in integers. For 5/2 it is floor(12/4) = 3,
  // and the sign put back afterwards turns −5/2 into −3.
  BigInt twice_num, q;
  mpz_mul_2exp(twice_num.get(), mpq_numref(v.get()), 1);
  mpz_add(twice_num.get(), twice_num.get(), mpq_denref(v.get()));
  BigInt twice_den;
  mpz_mul_2exp(twice_den.get(), mpq_denref(v.get()), 1);
  mpz_fdiv_q(q.get(), twice_num.get(), twice_den.get());
  if (sign < 0) mpz_neg(q.get(), q.get());
  return BigRat(q, scale);
}

}  // namespace

std::size_t poly_degree(const std::vector<BigRat>& p) {
  // Trailing zero coefficients are skipped, so {1, −1, 0} has degree 1. The zero polynomial gives
  // 0 just as a constant does; callers that must tell them apart test for a non-zero coefficient
  // first.
  std::size_t d = p.size();
  while (d > 0 && p[d - 1].sign() == 0) --d;
  return d == 0 ? 0 : d - 1;
}

// Twelve decimal places, with 0 for an infinity or NaN. A magnitude below half of 10^−12 also
// becomes 0.
ExprId float_to_rational_expr(const ExprPool& pool, double x) {
  if (!std::isfinite(x)) return expr_from_i64(pool, 0);
  return rational_to_expr(pool, rounded_decimal(x, 12));
}

// As float_to_rational_expr but with thirteen places, so 1e-13 survives here and becomes 0 there.
ExprId rational_from_f64(const ExprPool& pool, double x) {
  if (!std::isfinite(x)) return expr_from_i64(pool, 0);
  return rational_to_expr(pool, rounded_decimal(x, 13));
}

std::expected<AsymptoticReport, AsymptoticError> coefficient_asymptotics(const ExprPool& pool, ExprId gf, ExprId z,
                                                                         ExprId n) {
  if (z == n) return std::unexpected(Err(Err::NTerms{}));
  auto f = expr_to_dense_rational_poly(pool, gf, z);
  if (!f) return std::unexpected(Err(Err::UnsupportedScale{}));
  const auto nonzero = [](const DenseRationalPoly& p) {
    return std::any_of(p.begin(), p.end(), [](const BigRat& c) { return c.sign() != 0; });
  };
  // A non-zero constant term means no pole at the origin: the power series exists, and the
  // recurrence below can divide by den[0].
  if (!nonzero(f->den) || f->den[0].sign() == 0) return std::unexpected(Err(Err::UnsupportedScale{}));
  if (!nonzero(f->num)) return std::unexpected(Err(Err::NumericGate{}));
  // A constant denominator leaves a polynomial, which has no pole to drive the growth of its
  // coefficients.
  if (poly_degree(f->den) == 0) return std::unexpected(Err(Err::UnsupportedScale{}));
  std::vector<double> den;
  for (const BigRat& c : f->den) den.push_back(mpq_get_d(c.get()));
  auto roots = complex_poly_roots(den);
  if (!roots || roots->empty()) return std::unexpected(Err(Err::UnsupportedScale{}));
  std::vector<std::pair<double, std::size_t>> by_modulus;
  for (std::size_t i = 0; i < roots->size(); ++i) by_modulus.emplace_back(std::hypot((*roots)[i].real(), (*roots)[i].imag()), i);
  std::stable_sort(by_modulus.begin(), by_modulus.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const double m_mod = by_modulus[0].first;
  const std::complex<double> rho = (*roots)[by_modulus[0].second];
  if (!std::isfinite(m_mod) || !(m_mod > 0)) return std::unexpected(Err(Err::UnsupportedScale{}));
  // The tolerance is absolute up to modulus 1 and relative beyond it: 1e-6 at |ρ| = 0.5, 2e-5 at
  // |ρ| = 20.
  const double tol = std::max(m_mod, 1.0) * 1e-6;
  // `circle` counts roots whose modulus matches the smallest, `mult` those that coincide with ρ
  // itself. For 1 − z^2 they are 2 and 1, and the extra pole at equal distance is refused below;
  // for (1 − z)^2 both are 2, a double pole.
  std::size_t circle = 0, mult = 0;
  for (const auto& z0 : *roots) {
    if (std::fabs(std::hypot(z0.real(), z0.imag()) - m_mod) <= tol) ++circle;
    if (std::fabs(z0.real() - rho.real()) <= tol && std::fabs(z0.imag() - rho.imag()) <= tol) ++mult;
  }
  // With real coefficients a pole off the real axis comes with its conjugate, and the pair gives
  // oscillating coefficients that a single term C·n^(m−1)·r^n cannot describe.
  if (std::fabs(rho.imag()) > tol) return std::unexpected(Err(Err::UnsupportedScale{}));
  if (mult < 1 || mult > 8 || circle > mult) return std::unexpected(Err(Err::UnsupportedScale{}));

  AsymptoticReport report;
  report.derivation.push_back(fmt::format("dominant pole at z \u2248 {:.12f} with multiplicity {}", rho.real(), mult));

  // The exact series a_0 .. a_48 of num/den.
  constexpr std::size_t kLast = 48;
  std::vector<BigRat> a(kLast + 1);
  // Comparing coefficients of z^k in den·a = num gives a_k = (num_k − Σ den_j·a_{k−j}) / den_0.
  // For 1/(1 − z − z^2), a_2 = 0 + a_1 + a_0 = 2. Ascending k is required, since each step reads
  // earlier entries.
  for (std::size_t k = 0; k <= kLast; ++k) {
    BigRat s = k < f->num.size() ? f->num[k] : BigRat();
    for (std::size_t j = 1; j <= k && j < f->den.size(); ++j) {
      if (f->den[j].sign() == 0) continue;
      BigRat t = f->den[j] * a[k - j];
      mpq_sub(s.get(), s.get(), t.get());
    }
    mpq_div(s.get(), s.get(), f->den[0].get());
    a[k] = std::move(s);
  }
  const double r = 1.0 / rho.real();
  // The predicted growth without its constant. A negative ρ makes r negative, so the signs
  // alternate with k.
  const auto shape = [&](unsigned k) { return ipow(static_cast<double>(k), static_cast<unsigned>(mult - 1)) * ipow(r, k); };
  const auto bad = [](double v) { return v == 0 || !std::isfinite(v); };
  const double s48 = shape(48), s40 = shape(40);
  // Both values are divisors next. With |r| near 1e7 the 48th power overflows a double, and near
  // 1e-7 it underflows to 0.
  if (bad(s48) || bad(s40)) return std::unexpected(Err(Err::NumericGate{}));
  const double c48 = mpq_get_d(a[48].get()) / s48, c40 = mpq_get_d(a[40].get()) / s40;
  if (!std::isfinite(c48) || !std::isfinite(c40)) return std::unexpected(Err(Err::NumericGate{}));
  // If a_k/shape(k) is C + b/k, then 48·c48 − 40·c40 = 8·C and the 1/k term cancels. For 1/(1 −
  // z)^2, a_k = k + 1, so this is (49 − 41)/8 = 1 exactly, although c48 alone is 49/48.
  const double c = (48 * c48 - 40 * c40) / 8;
  if (!std::isfinite(c) || c == 0) return std::unexpected(Err(Err::NumericGate{}));
  report.derivation.push_back(fmt::format(
      "leading constant by Richardson extrapolation of a_k/shape(k) at k = {}, {}: {} , {} -> {}", "40", "48",
      shortest_f64(c40), shortest_f64(c48), shortest_f64(c)));

  // The constant was fitted at 40 and 48; 24 and 32 are points it has not seen. No index may
  // exceed kLast.
  constexpr unsigned kPoints[] = {24, 32, 40, 48};
  std::vector<double> points, exact, model;
  for (unsigned k : kPoints) {
    const double ak = mpq_get_d(a[k].get());
    if (!std::isfinite(ak)) return std::unexpected(Err(Err::NumericGate{}));
    points.push_back(k);
    exact.push_back(ak);
    model.push_back(c * shape(k));
  }
  const std::vector<std::vector<double>> rows{model};
  const std::size_t accepted = fit_scale_terms(exact, rows);
  if (accepted == 0) return std::unexpected(Err(Err::NumericGate{}));
  report.verification = eval_scale_model(points, exact, rows, accepted);

  IdList factors{float_to_rational_expr(pool, c)};
  // A simple pole has n^0, so the factor is left out.
  if (mult > 1) factors.push_back(pow(pool, n, expr_from_i64(pool, static_cast<std::int64_t>(mult - 1))));
  factors.push_back(pow(pool, float_to_rational_expr(pool, r), n));
  report.terms.push_back(simplify(mul(pool, std::move(factors)), pool).value);
  report.method = "singularity-analysis";
  report.variable = n;
  report.rigor = AsymptoticRigor::NumericallyConsistent;
  report.hypotheses = {
      hypothesis_checked("the generating function is rational and regular at the origin, so the coefficient sequence "
                         "exists"),
      hypothesis_checked("the singularity of smallest modulus is unique and real, so the transfer theorem yields a "
                         "single power-law term"),
      hypothesis_assumed("the poles were located numerically, so uniqueness is decided against a relative separation "
                         "tolerance rather than proved"),
      hypothesis_assumed("the leading constant was fitted from the exact series, not derived in closed form"),
  };
  return report;
}

}  // namespace talvoro
