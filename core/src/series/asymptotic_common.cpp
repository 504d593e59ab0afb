/*
 * Works on two kinds of data: doubles sampled at points, and exact rational polynomials. On the
 * numeric side, candidate terms are stored one row per term and one column per point, and
 * fit_scale_terms returns a count of leading rows of the kind eval_scale_model takes as k. On the
 * exact side, expr_to_dense_rational_poly folds an expression tree into one fraction through the
 * dense_ operations. Those end in a trim, so the last coefficient of a non-zero result is its true
 * leading one. split_over_rationals trims its own input for the same reason before it divides by
 * that coefficient.
 */
#include "series/asymptotic_common.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>

#include "kernel/fatal.hpp"
#include "kernel/pool.hpp"
#include "poly/rat_uni_poly.hpp"

namespace talvoro {

Hypothesis hypothesis_checked(std::string text) { return Hypothesis{std::move(text), false}; }
Hypothesis hypothesis_assumed(std::string text) { return Hypothesis{std::move(text), true}; }

// The shortest round-trip text of a double needs about two dozen characters, so the conversion
// cannot run out of room and its error code is not read.
std::string shortest_f64(double x) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, x);
  return std::string(buf, r.ptr);
}

std::string plain_f64(double x) {
  // Fixed notation is longest for tiny numbers: about 308 places of zeros and then up to 17
  // digits. That fits in 512 characters, so the exponent form below is only a fallback.
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  if (r.ec != std::errc()) return shortest_f64(x);
  return std::string(buf, r.ptr);
}

std::optional<double> extrapolate_three_points(std::span<const std::pair<double, double>> points) {
  if (points.size() != 3) return std::nullopt;
  double m[3][4];
  for (int i = 0; i < 3; ++i) {
    // A point at n = 0 gives infinities here and NaN during the elimination, which the pivot test
    // turns into no result.
    const double n = points[i].first;
    m[i][0] = 1;
    m[i][1] = 1 / n;
    m[i][2] = 1 / (n * n);
    m[i][3] = points[i].second;
  }
  for (int c = 0; c < 3; ++c) {
    int piv = c;
    for (int r = c + 1; r < 3; ++r)
      if (std::fabs(m[r][c]) > std::fabs(m[piv][c])) piv = r;
    // Written as a negated >= so that a NaN pivot is refused too. Two points with the same n leave
    // a zero pivot and end here.
    if (!(std::fabs(m[piv][c]) >= 1e-300)) return std::nullopt;
    if (piv != c)
      for (int j = 0; j < 4; ++j) std::swap(m[c][j], m[piv][j]);
    for (int r = c + 1; r < 3; ++r) {
      const double f = m[r][c] / m[c][c];
      for (int j = c; j < 4; ++j) m[r][j] -= f * m[c][j];
    }
  }
  // Back substitution, last unknown first. The points (1, 6), (2, 4), (4, 3) lie on 2 + 4/n, so x
  // becomes (2, 4, 0) and 2 is returned.
  double x[3];
  for (int r = 2; r >= 0; --r) {
    double v = m[r][3];
    for (int j = r + 1; j < 3; ++j) v -= m[r][j] * x[j];
    x[r] = v / m[r][r];
  }
  if (!std::isfinite(x[0])) return std::nullopt;
  return x[0];
}

ExprId f64_to_exact_node(const ExprPool& pool, double v) {
  // GMP has no rational for an infinity or a NaN, so these must leave before mpq_set_d.
  if (!std::isfinite(v)) return pool.intern_integer(std::int64_t{0});
  BigRat exact;
  // This conversion is exact, so the only rounding is the decimal one below. The double 0.1 is
  // slightly more than 1/10; times 10^12 it is just above 10^11, r is 10^11 and the value is 1/10.
  // Anything smaller in size than 5·10^-13 becomes 0.
  mpq_set_d(exact.get(), v);
  BigInt scale;
  mpz_ui_pow_ui(scale.get(), 10, 12);
  BigRat scaled = exact * BigRat(scale);
  // Round half away from zero: floor(|x| + 1/2) with the sign of x.
  BigRat half = BigRat::from_i64(1, 2);
  BigRat mag = scaled;
  mpq_abs(mag.get(), mag.get());
  mag = mag + half;
  BigInt r;
  mpz_fdiv_q(r.get(), mpq_numref(mag.get()), mpq_denref(mag.get()));
  if (scaled.sign() < 0) mpz_neg(r.get(), r.get());
  BigRat q(r, scale);
  if (q.is_integer()) return pool.intern_integer(q.numerator().get());
  return pool.intern_rational(q.get());
}

// ---------------------------------------------------------------- the numeric gate

std::size_t fit_scale_terms(std::span<const double> exact, std::span<const std::vector<double>> rows) {
  // Each early return of j means that rows 0 to j − 1 passed and row j did not; later rows are not
  // looked at. With points 10 and 100, exact values 1.1 and 1.01 and rows {1, 1} and {0.1, 0.01},
  // the first row leaves remainders 0.1 and 0.01, which shrink, the second leaves only rounding,
  // and the result is 2.
  const std::size_t m = exact.size();
  if (m == 0 || rows.empty()) return 0;
  for (double v : exact)
    if (!std::isfinite(v)) return 0;
  for (const auto& r : rows)
    if (r.size() != m) return 0;
  std::vector<double> partial(m, 0.0);
  for (std::size_t j = 0; j < rows.size(); ++j) {
    const std::vector<double>& row = rows[j];
    for (double v : row)
      if (!std::isfinite(v)) return j;
    if (j >= 1) {
      const std::vector<double>& prev = rows[j - 1];
      double last_rho = 0;
      for (std::size_t i = 0; i < m; ++i) {
        // A previous term of 0 has no ratio, so the row cannot be ranked against it.
        if (prev[i] == 0) return j;
        const double rho = std::fabs(row[i] / prev[i]);
        if (rho > 1) return j;
        // The factor just above 1 lets a constant ratio pass despite rounding.
        if (i >= 1 && rho > 1.000000001 * last_rho) return j;
        last_rho = rho;
      }
    }
    for (std::size_t i = 0; i < m; ++i) partial[i] += row[i];
    std::vector<double> q(m);
    bool any = false;
    for (std::size_t i = 0; i < m; ++i) {
      const double r = std::fabs(exact[i] - partial[i]);
      // The absolute 1e-12 admits an exact fit, where the remainder is rounding noise and the term
      // itself may be 0.
      if (r > 4 * std::fabs(row[i]) + 1e-12) return j;
      q[i] = row[i] != 0 ? r / std::fabs(row[i]) : r;
      if (q[i] > 1e-12) any = true;
    }
    // The shrinking test is skipped when every quotient is at noise level, since noise has no
    // trend and would reject a model that already fits exactly.
    if (m > 1 && any && q[m - 1] > 0.99 * q[0]) return j;
  }
  return rows.size();
}

// Needs k no larger than the number of rows, and an exact value and a row entry for each point;
// nothing here checks it. The floor of 1e-300 in the divisor keeps a reference of 0 from dividing
// by zero: 0 approximated by 0 has error 0.
std::vector<VerificationRow> eval_scale_model(std::span<const double> points, std::span<const double> exact,
                                              std::span<const std::vector<double>> rows, std::size_t k) {
  std::vector<VerificationRow> out;
  out.reserve(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    double approx = 0.0;
    for (std::size_t t = 0; t < k; ++t) approx += rows[t][i];
    out.push_back({points[i], exact[i], approx, std::fabs(exact[i] - approx) / std::max(std::fabs(exact[i]), 1e-300)});
  }
  return out;
}

std::optional<std::vector<std::complex<double>>> complex_poly_roots(std::span<const double> coeffs) {
  using C = std::complex<double>;
  if (coeffs.empty()) return std::nullopt;
  // The degree is the highest index whose coefficient is not negligible, so tiny leading
  // coefficients are ignored instead of being divided by. A constant, zero included, has an empty
  // list of roots.
  std::size_t d = 0;
  for (std::size_t i = 1; i < coeffs.size(); ++i)
    if (std::fabs(coeffs[i]) >= 1e-300) d = i;
  if (d == 0) return std::vector<C>{};
  std::vector<double> a(d + 1);
  for (std::size_t i = 0; i <= d; ++i) a[i] = coeffs[i] / coeffs[d];
  std::vector<C> z(d);
  for (std::size_t k = 0; k < d; ++k) {
    // The starting points are distinct, so no difference in the first product is 0. The shifted
    // centre and angle avoid a start symmetric about the real axis, a symmetry the iteration tends
    // to preserve.
    const double theta = 2 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(d) + 0.4;
    z[k] = C(0.4 + 0.9 * std::cos(theta), 0.9 * std::sin(theta));
  }
  for (int sweep = 0; sweep < 2000; ++sweep) {
    double delta = 0;
    for (std::size_t k = 0; k < d; ++k) {
      C w(1, 0);
      for (std::size_t j = 0; j < d; ++j)
        if (j != k) w *= z[k] - z[j];
      if (std::abs(w) < 1e-300) return std::nullopt;
      C p(a[d], 0);
      // Horner evaluation of the monic polynomial at z[k]. Dividing by w, the product of the
      // distances to the other estimates, gives the correction.
      for (std::size_t i = d; i-- > 0;) p = p * z[k] + a[i];
      const C step = p / w;
      // Updated in place, so the later estimates of the same sweep already use the new value.
      z[k] -= step;
      const double s = std::abs(step);
      if (!std::isnan(s)) delta = std::max(delta, s);
    }
    if (delta < 1e-14) return z;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- dense polynomials

DenseRationalPoly dense_trim_nonempty(DenseRationalPoly p) {
  while (p.size() > 1 && p.back().sign() == 0) p.pop_back();
  if (p.empty()) p.emplace_back();
  return p;
}

DenseRationalPoly dense_add(const DenseRationalPoly& a, const DenseRationalPoly& b) {
  // New entries start at 0, which pads the shorter operand. The trim on return handles cancelled
  // leading terms: (x + 1) + (−x) is [1].
  DenseRationalPoly out(std::max(a.size(), b.size()));
  for (std::size_t i = 0; i < a.size(); ++i) mpq_add(out[i].get(), out[i].get(), a[i].get());
  for (std::size_t i = 0; i < b.size(); ++i) mpq_add(out[i].get(), out[i].get(), b[i].get());
  return dense_trim_nonempty(std::move(out));
}

DenseRationalPoly dense_sub(const DenseRationalPoly& a, const DenseRationalPoly& b) {
  DenseRationalPoly out(std::max(a.size(), b.size()));
  for (std::size_t i = 0; i < a.size(); ++i) mpq_add(out[i].get(), out[i].get(), a[i].get());
  for (std::size_t i = 0; i < b.size(); ++i) mpq_sub(out[i].get(), out[i].get(), b[i].get());
  return dense_trim_nonempty(std::move(out));
}

DenseRationalPoly dense_mul(const DenseRationalPoly& a, const DenseRationalPoly& b) {
  const auto nonzero = [](const DenseRationalPoly& p) {
    return std::any_of(p.begin(), p.end(), [](const BigRat& c) { return c.sign() != 0; });
  };
  // Also covers empty operands, for which the size a + b − 1 below could wrap around.
  if (!nonzero(a) || !nonzero(b)) return DenseRationalPoly{BigRat()};
  DenseRationalPoly out(a.size() + b.size() - 1);
  BigRat t;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].sign() == 0) continue;
    for (std::size_t j = 0; j < b.size(); ++j) {
      if (b[j].sign() == 0) continue;
      mpq_mul(t.get(), a[i].get(), b[j].get());
      mpq_add(out[i + j].get(), out[i + j].get(), t.get());
    }
  }
  return dense_trim_nonempty(std::move(out));
}

DenseRationalPoly dense_pow(const DenseRationalPoly& p, std::uint32_t e) {
  // Starting from 1 makes the 0th power 1 for every p, the zero polynomial included.
  DenseRationalPoly out{BigRat::from_i64(1)};
  for (std::uint32_t i = 0; i < e; ++i) out = dense_mul(out, p);
  return out;
}

DenseRationalFn ratfn_constant(const BigRat& c) { return {DenseRationalPoly{c}, DenseRationalPoly{BigRat::from_i64(1)}}; }

std::optional<DenseRationalFn> ratfn_pow(const DenseRationalFn& f, std::int32_t e) {
  if (e >= 0) return DenseRationalFn{dense_pow(f.num, static_cast<std::uint32_t>(e)), dense_pow(f.den, static_cast<std::uint32_t>(e))};
  // A negative power swaps numerator and denominator, so a zero numerator would become a zero
  // denominator.
  if (std::none_of(f.num.begin(), f.num.end(), [](const BigRat& c) { return c.sign() != 0; })) return std::nullopt;
  // Widened before the negation because the smallest 32-bit integer has no 32-bit opposite.
  const auto k = static_cast<std::uint32_t>(-static_cast<std::int64_t>(e));
  return DenseRationalFn{dense_pow(f.den, k), dense_pow(f.num, k)};
}

std::optional<DenseRationalFn> expr_to_dense_rational_poly(const ExprPool& pool, ExprId e, ExprId x) {
  // Compared before the kind is looked at, so x may be any node, not just a symbol.
  if (e == x) return DenseRationalFn{{BigRat(), BigRat::from_i64(1)}, {BigRat::from_i64(1)}};
  switch (pool.kind(e)) {
    case NodeKind::Integer: return ratfn_constant(BigRat(pool.integer(e).to_bigint()));
    case NodeKind::Rational: return ratfn_constant(pool.rational(e));
    case NodeKind::Add: {
      DenseRationalFn acc = ratfn_constant(BigRat());
      for (ExprId c : pool.args(e)) {
        auto r = expr_to_dense_rational_poly(pool, c, x);
        if (!r) return std::nullopt;
        // a/b + c/d as (a·d + c·b)/(b·d), with common factors left in: x + 1/x gives (x² + 1)/x,
        // and 1/x − 1/x gives 0/x².
        acc = DenseRationalFn{dense_add(dense_mul(acc.num, r->den), dense_mul(r->num, acc.den)), dense_mul(acc.den, r->den)};
      }
      return acc;
    }
    case NodeKind::Mul: {
      DenseRationalFn acc = ratfn_constant(BigRat::from_i64(1));
      for (ExprId c : pool.args(e)) {
        auto r = expr_to_dense_rational_poly(pool, c, x);
        if (!r) return std::nullopt;
        acc = DenseRationalFn{dense_mul(acc.num, r->num), dense_mul(acc.den, r->den)};
      }
      return acc;
    }
    case NodeKind::Pow: {
      const ExprId ex = pool.pow_exp(e);
      if (pool.kind(ex) != NodeKind::Integer) return std::nullopt;
      const IntRef k = pool.integer(ex);
      // The bound limits the size of a single power, since dense_pow multiplies everything out,
      // and makes the narrowing cast below lossless.
      if (!k.fits_i64() || k.to_i64() < -64 || k.to_i64() > 64) return std::nullopt;
      auto b = expr_to_dense_rational_poly(pool, pool.pow_base(e), x);
      if (!b) return std::nullopt;
      return ratfn_pow(*b, static_cast<std::int32_t>(k.to_i64()));
    }
    default: return std::nullopt;
  }
}

// ---------------------------------------------------------------- rational linear factors

std::vector<std::int64_t> positive_divisors(std::int64_t a) {
  std::vector<std::int64_t> out;
  if (a <= 0) return out;
  // Comparing j with a / j stops at the square root without computing j·j, which could overflow.
  // Each hit yields a pair, and a square root is added once: 12 gives 1, 12, 2, 6, 3, 4 before
  // sorting.
  for (std::int64_t j = 1; j <= a / j; ++j) {
    if (a % j != 0) continue;
    out.push_back(j);
    if (a / j != j) out.push_back(a / j);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<BigRat> div_coeffs_by(std::span<const BigRat> coeffs, const BigRat& d) {
  if (d.sign() == 0) fatal("division by zero");
  std::vector<BigRat> out;
  out.reserve(coeffs.size());
  for (const BigRat& c : coeffs) {
    BigRat q;
    mpq_div(q.get(), c.get(), d.get());
    out.push_back(std::move(q));
  }
  return out;
}

namespace {

BigRat horner_at(const DenseRationalPoly& q, const BigRat& x) {
  BigRat acc;
  for (std::size_t i = q.size(); i-- > 0;) {
    mpq_mul(acc.get(), acc.get(), x.get());
    mpq_add(acc.get(), acc.get(), q[i].get());
  }
  return acc;
}

}  // namespace

std::optional<std::pair<BigRat, std::vector<BigRat>>> split_over_rationals(const DenseRationalPoly& p0) {
  DenseRationalPoly p = dense_trim_nonempty(p0);
  if (p.size() == 1 && p[0].sign() == 0) return std::nullopt;
  const BigRat lc = p.back();
  std::vector<BigRat> roots;
  if (p.size() == 1) return std::make_pair(lc, roots);
  // Dividing by lc keeps the roots. For 2x² − 3x + 1, q is [1/2, −3/2, 1]; the loop finds 1,
  // leaves [−1/2, 1], finds 1/2, and the result is 2 with roots 1 and 1/2.
  DenseRationalPoly q = div_coeffs_by(p, lc);
  // This is 2^34, which keeps the trial division in positive_divisors to at most 2^17 steps per
  // call.
  const BigInt limit = BigInt::from_i64(17179869184);
  while (q.size() >= 2) {
    // A root at 0 is taken out by shifting the coefficients down. It must go first, because a zero
    // constant term has no divisors to build candidates from.
    if (q[0].sign() == 0) {
      roots.emplace_back();
      q.erase(q.begin());
      continue;
    }
    // By the rational root theorem, a root u/v in lowest terms has u dividing the constant and v
    // the leading coefficient, once the coefficients are integers. Multiplying by the lcm of the
    // denominators gives those two ends; the inner coefficients are not needed.
    BigInt l = BigInt::from_i64(1);
    for (const BigRat& c : q) mpz_lcm(l.get(), l.get(), mpq_denref(c.get()));
    BigInt a0, an;
    mpz_divexact(a0.get(), l.get(), mpq_denref(q.front().get()));
    mpz_mul(a0.get(), a0.get(), mpq_numref(q.front().get()));
    mpz_divexact(an.get(), l.get(), mpq_denref(q.back().get()));
    mpz_mul(an.get(), an.get(), mpq_numref(q.back().get()));
    if (!a0.fits_i64() || !an.fits_i64() || mpz_cmpabs(a0.get(), limit.get()) > 0 ||
        mpz_cmpabs(an.get(), limit.get()) > 0)
      return std::nullopt;
    const std::int64_t a0v = a0.to_i64(), anv = an.to_i64();
    std::optional<BigRat> root;
    for (std::int64_t u : positive_divisors(a0v < 0 ? -a0v : a0v)) {
      for (std::int64_t v : positive_divisors(anv < 0 ? -anv : anv)) {
        for (int sign : {1, -1}) {
          const BigRat cand = BigRat::from_i64(sign * u, v);
          if (horner_at(q, cand).sign() == 0) {
            root = cand;
            break;
          }
        }
        if (root) break;
      }
      if (root) break;
    }
    // One factor without a rational root, such as x² − 2, makes the whole split fail, and roots
    // already found are discarded.
    if (!root) return std::nullopt;
    // Synthetic division by (x − r) from the top; the remainder is dropped.
    DenseRationalPoly quo(q.size() - 1);
    BigRat carry;
    // For x² − 3x + 2 and the root 1, carry is 1, then 1·1 − 3 = −2, so the quotient is x − 2. A
    // repeated root stays in the quotient and is found again in a later round.
    for (std::size_t i = q.size() - 1; i-- > 0;) {
      mpq_mul(carry.get(), carry.get(), root->get());
      mpq_add(carry.get(), carry.get(), q[i + 1].get());
      quo[i] = carry;
    }
    roots.push_back(std::move(*root));
    q = dense_trim_nonempty(std::move(quo));
  }
  return std::make_pair(lc, std::move(roots));
}

std::optional<std::pair<BigRat, std::vector<BigRat>>> split_over_rationals(const RatUniPoly& p) {
  if (qpoly_is_zero(p)) return std::nullopt;
  return split_over_rationals(DenseRationalPoly(p.coeffs()));
}

// Only the indices move; the rows stay in place. Each index must name a row that has an entry j,
// and equal magnitudes keep their incoming order.
void sort_terms_by_magnitude(std::span<std::size_t> indices, std::span<const std::vector<double>> rows, std::size_t j) {
  std::stable_sort(indices.begin(), indices.end(),
                   [&](std::size_t a, std::size_t b) { return std::fabs(rows[a][j]) > std::fabs(rows[b][j]); });
}

}  // namespace talvoro
