/*
 * Turns doubles back into exact expressions, evaluates constant expressions to doubles, and finds
 * and sorts the complex roots of real polynomials. Recognition divides out or subtracts a
 * candidate radical and asks whether what is left is a small fraction or an integer within a
 * tolerance of about 1e-11. The first match wins, so the order of the searches decides which form
 * a value gets. The root finder returns (real, imaginary) pairs, the form the classifier takes to
 * separate real roots from conjugate pairs.
 */
#include "algebraic/numeric_constants.hpp"

#include <array>
#include <cmath>
#include <complex>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "kernel/construct.hpp"
#include "kernel/fatal.hpp"
#include "kernel/pool.hpp"

namespace talvoro {

namespace {

// The squarefree integers from 2 to 50 (30 of them).
std::vector<std::int64_t> numconst_squarefree_radicands() {
  std::vector<std::int64_t> out;
  // Ascending order matters, because the search for two square roots stops at the first radicand
  // above 30. Multiples of a square can be left out: sqrt(12) is found as 2·sqrt(3).
  for (std::int64_t n = 2; n <= 50; ++n) {
    bool sf = true;
    for (std::int64_t d = 2; d * d <= n && sf; ++d) sf = n % (d * d) != 0;
    if (sf) out.push_back(n);
  }
  return out;
}

// The k in 2..50 that are no perfect square and have no fourth-power divisor d^4, d ≥ 2.
std::vector<std::int64_t> numconst_fourth_root_radicands() {
  std::vector<std::int64_t> out;
  for (std::int64_t k = 2; k <= 50; ++k) {
    const auto r = static_cast<std::int64_t>(std::llround(std::sqrt(static_cast<double>(k))));
    // The fourth root of a perfect square is a square root or an integer, which the earlier
    // searches cover. Likewise 48 is dropped because its fourth root is 2·3^(1/4).
    if (r * r == k) continue;
    bool ok = true;
    for (std::int64_t d = 2; d * d * d * d <= k && ok; ++d) ok = k % (d * d * d * d) != 0;
    if (ok) out.push_back(k);
  }
  return out;
}

// Casting a double outside the int64 range is undefined, so both ends are clamped first. NaN
// passes both tests, so the caller has to exclude it beforehand.
std::int64_t numconst_saturating(double a) {
  if (a >= 9.2233720368547758e18) return INT64_MAX;
  if (a <= -9.2233720368547758e18) return INT64_MIN;
  return static_cast<std::int64_t>(a);
}

// The convergent h/k (1 ≤ k ≤ D) of v's continued fraction within (v + 1)·1e-11 of v.
std::optional<std::pair<std::int64_t, std::int64_t>> continued_fraction_match(double v, std::int64_t D) {
  // Expects v ≥ 0; callers strip the sign and put it back on the numerator. For v = 0.75 the
  // convergents are 0/1, 1/1 and 3/4, and the last one matches. A v below about 1e-11 already
  // matches 0/1.
  const double tau = (v + 1) * 1e-11;
  std::int64_t h2 = 0, h1 = 1, k2 = 1, k1 = 0;
  double w = v;
  for (int it = 0; it < 48; ++it) {
    const double af = std::floor(w);
    if (!std::isfinite(af) || std::fabs(af) > 1e15) return std::nullopt;
    const std::int64_t a = numconst_saturating(af);
    std::int64_t h, k, t;
    if (__builtin_mul_overflow(a, h1, &t) || __builtin_add_overflow(t, h2, &h)) return std::nullopt;
    if (__builtin_mul_overflow(a, k1, &t) || __builtin_add_overflow(t, k2, &k)) return std::nullopt;
    // Denominators never shrink along the expansion, so once k passes D no later convergent can
    // qualify.
    if (k < 1 || k > D) return std::nullopt;
    if (std::fabs(static_cast<double>(h) / static_cast<double>(k) - v) <= tau) return std::pair{h, k};
    // A vanishing fractional part ends the expansion, and its reciprocal would blow up.
    if (std::fabs(w - af) < 1e-15) return std::nullopt;
    w = 1 / (w - af);
    h2 = h1;
    h1 = h;
    k2 = k1;
    k1 = k;
  }
  return std::nullopt;
}

ExprId numconst_sqrt(const ExprPool& pool, std::int64_t r) {
  return pool.intern_func("sqrt", std::array{expr_from_i64(pool, r)});
}

ExprId numconst_fourth_root(const ExprPool& pool, std::int64_t k, std::int64_t sign) {
  return pow(pool, expr_from_i64(pool, k), rational_node(pool, sign, 4));
}

}  // namespace

ExprId rational_node(const ExprPool& pool, std::int64_t p, std::int64_t q) {
  if (q == 0) fatal("division by zero");
  BigRat r(BigInt::from_i64(p), BigInt::from_i64(q));
  return rational_to_expr(pool, std::move(r));
}

ExprId scaled_by_rational(const ExprPool& pool, std::int64_t p, std::int64_t q, ExprId e) {
  if (p == 1 && q == 1) return e;
  if (p == -1 && q == 1) return mul(pool, {expr_from_i64(pool, -1), e});
  return mul(pool, {rational_node(pool, p, q), e});
}

ExprId recognize_constant(const ExprPool& pool, double x) {
  if (auto e = recognize_constant_closed_form(pool, x)) return *e;
  BigRat exact;
  // x is finite here, since the closed-form search answers infinities and NaN with 0; mpq_set_d
  // needs a finite value.
  mpq_set_d(exact.get(), x);
  return rational_to_expr(pool, std::move(exact));
}

std::optional<ExprId> recognize_constant_closed_form(const ExprPool& pool, double x) {
  // The bound keeps the cast in range. A larger integer such as 5e9 goes on to the continued
  // fraction and matches there as 5000000000/1.
  if (std::fabs(x) <= 2147483647.0 && x == std::trunc(x)) return expr_from_i64(pool, static_cast<std::int64_t>(x));
  if (!std::isfinite(x)) return expr_from_i64(pool, 0);
  const std::int64_t sx = x < 0 ? -1 : 1;
  if (auto m = continued_fraction_match(std::fabs(x), 4096)) return rational_node(pool, sx * m->first, m->second);
  const std::vector<std::int64_t> radicands = numconst_squarefree_radicands();
  for (std::int64_t r : radicands) {
    const double v = x / std::sqrt(static_cast<double>(r));
    if (!std::isfinite(v)) continue;
    // For x = 0.8660254…, r = 3 leaves v = 0.5 and gives 1/2·sqrt(3). The denominator limit falls
    // from 4096 to 256 here and to 64 for fourth roots, which limits chance matches as more
    // radicands are tried.
    if (auto m = continued_fraction_match(std::fabs(v), 256))
      return scaled_by_rational(pool, (v < 0 ? -1 : 1) * m->first, m->second, numconst_sqrt(pool, r));
  }
  for (std::int64_t k : numconst_fourth_root_radicands()) {
    const double c = std::pow(static_cast<double>(k), 0.25);
    double v = x / c;
    if (std::isfinite(v)) {
      if (auto m = continued_fraction_match(std::fabs(v), 64))
        return scaled_by_rational(pool, (v < 0 ? -1 : 1) * m->first, m->second, numconst_fourth_root(pool, k, 1));
    }
    // Multiplying by c tests x = v·k^(−1/4), so 2^(−1/4) gives v = 1 at k = 2.
    v = x * c;
    if (!std::isfinite(v)) continue;
    if (auto m = continued_fraction_match(std::fabs(v), 64))
      return scaled_by_rational(pool, (v < 0 ? -1 : 1) * m->first, m->second, numconst_fourth_root(pool, k, -1));
  }
  // Looks for j·x = w + a·sqrt(r) with w an integer. The golden ratio matches at j = 2, r = 5, a =
  // 1, where v = 1, giving 1/2 + 1/2·sqrt(5).
  for (std::int64_t j = 1; j <= 24; ++j) {
    const double t = static_cast<double>(j) * x, tau = (std::fabs(t) + 1) * 1e-11;
    for (std::int64_t r : radicands) {
      const double sr = std::sqrt(static_cast<double>(r));
      for (std::int64_t a = -32; a <= 32; ++a) {
        if (a == 0) continue;
        const double v = t - static_cast<double>(a) * sr, w = std::round(v);
        if (std::fabs(w) <= 1e9 && std::fabs(v - w) <= tau)
          return add(pool, {rational_node(pool, static_cast<std::int64_t>(w), j),
                            scaled_by_rational(pool, a, j, numconst_sqrt(pool, r))});
      }
    }
  }
  // Looks for j·x = w·sqrt(r1) + a·sqrt(r2) with r1 < r2, so each pair of radicands is tried in
  // one order. For sqrt(2) + sqrt(3), j = 1 and a = 1 leave w = 1. A zero w would be a single
  // square root, which was searched above.
  for (std::int64_t j = 1; j <= 16; ++j) {
    const double t = static_cast<double>(j) * x, tau = (std::fabs(t) + 1) * 1e-11;
    for (std::size_t i1 = 0; i1 < radicands.size() && radicands[i1] < 31; ++i1) {
      const double s1 = std::sqrt(static_cast<double>(radicands[i1]));
      for (std::size_t i2 = i1 + 1; i2 < radicands.size() && radicands[i2] <= 30; ++i2) {
        const double s2 = std::sqrt(static_cast<double>(radicands[i2]));
        for (std::int64_t a = -24; a <= 24; ++a) {
          if (a == 0) continue;
          const double v = (t - static_cast<double>(a) * s2) / s1, w = std::round(v);
          if (w != 0 && std::fabs(w) <= 1e9 && std::fabs(v - w) <= tau)
            return add(pool, {scaled_by_rational(pool, static_cast<std::int64_t>(w), j, numconst_sqrt(pool, radicands[i1])),
                              scaled_by_rational(pool, a, j, numconst_sqrt(pool, radicands[i2]))});
        }
      }
    }
  }
  return std::nullopt;
}

std::optional<double> const_eval_f64(const ExprPool& pool, ExprId e) {
  switch (pool.kind(e)) {
    case NodeKind::Integer: {
      // Truncating, like GMP's conversion: a cast would round machine integers beyond 2⁵³.
      const IntRef v = pool.integer(e);
      constexpr std::int64_t exact_limit = std::int64_t{1} << 53;
      if (v.is_small() && v.small_value() <= exact_limit && v.small_value() >= -exact_limit)
        return static_cast<double>(v.small_value());
      return mpz_get_d(v.to_bigint().get());
    }
    case NodeKind::Rational: return mpq_get_d(pool.rational(e).get());
    case NodeKind::Add:
    case NodeKind::Mul: {
      const bool is_add = pool.kind(e) == NodeKind::Add;
      double acc = is_add ? 0.0 : 1.0;
      for (ExprId a : pool.args(e)) {
        auto v = const_eval_f64(pool, a);
        if (!v) return std::nullopt;
        acc = is_add ? acc + *v : acc * *v;
      }
      return acc;
    }
    case NodeKind::Pow: {
      auto b = const_eval_f64(pool, pool.pow_base(e)), p = const_eval_f64(pool, pool.pow_exp(e));
      if (!b || !p) return std::nullopt;
      // std::pow works over the reals, so a negative base with a fractional exponent gives NaN
      // rather than an empty result.
      return std::pow(*b, *p);
    }
    // An unsupported node, such as a function call, empties the result of the whole expression
    // around it.
    default: return std::nullopt;
  }
}

std::optional<std::vector<std::pair<double, double>>> durand_kerner_roots(const std::vector<double>& coeffs) {
  using C = std::complex<double>;
  if (coeffs.empty()) return std::nullopt;
  const std::size_t n = coeffs.size() - 1;
  if (n == 0) return std::vector<std::pair<double, double>>{};
  std::vector<double> c(coeffs);
  const double lead = c[n];
  // The correction p/q below holds for a monic polynomial, hence the division by the leading
  // coefficient.
  for (double& v : c) v /= lead;
  std::vector<C> z(n);
  C power(1.0, 0.0);
  // The starting points 1, 0.4 + 0.9i, −0.65 + 0.72i, … are distinct, which keeps the differences
  // in q from starting at zero, and not all real, so the iteration can leave the real axis.
  for (std::size_t j = 0; j < n; ++j) {
    z[j] = power;
    power *= C(0.4, 0.9);
  }
  for (int round = 0; round < 500; ++round) {
    // A round costs n² complex products: a stopped budget or a cancellation ends the search
    // without roots.
    if (is_cancelled() || !budget_tick()) return std::nullopt;
    double size = 0;
    for (std::size_t k = 0; k < n; ++k) {
      C p(c[n], 0.0);
      for (std::size_t i = n; i-- > 0;) p = p * z[k] + c[i];
      C q(1.0, 0.0);
      for (std::size_t l = 0; l < n; ++l)
        if (l != k) q *= z[k] - z[l];
      const C delta = p / q;
      z[k] -= delta;
      const double mag = std::sqrt(delta.real() * delta.real() + delta.imag() * delta.imag());
      if (mag > size) size = mag;
    }
    // Stops once the largest correction of the round is tiny. Running out of rounds is no failure:
    // the approximations reached so far are returned.
    if (size < 1e-14) break;
  }
  std::vector<std::pair<double, double>> out;
  for (const C& v : z) out.emplace_back(v.real(), v.imag());
  return out;
}

NumericRoots classify_numeric_roots(const std::vector<std::pair<double, double>>& roots) {
  NumericRoots out;
  std::vector<bool> used(roots.size(), false);
  for (std::size_t i = 0; i < roots.size(); ++i) {
    if (used[i]) continue;
    const auto [re, im] = roots[i];
    if (std::fabs(im) < 1e-7) {
      out.reals.push_back(re);
      used[i] = true;
      continue;
    }
    std::optional<std::size_t> partner;
    double best = 0;
    for (std::size_t j = i + 1; j < roots.size(); ++j) {
      if (used[j]) continue;
      // Measures how far root j is from the conjugate of root i: 1 + 2i and 1 − 2i give 0.
      const double dist = std::fabs(roots[j].second + im) + std::fabs(roots[j].first - re);
      // A NaN stored as best would lose no later comparison and so block closer partners.
      if (std::isnan(dist)) continue;
      if (!partner || dist < best) {
        partner = j;
        best = dist;
      }
    }
    // A non-real root with no partner this close goes into neither list, so reals plus twice the
    // pairs can be fewer than the roots passed in.
    if (partner && best < 1e-5) {
      out.pairs.emplace_back(re, std::fabs(im));
      used[i] = used[*partner] = true;
    }
  }
  return out;
}

}  // namespace talvoro
