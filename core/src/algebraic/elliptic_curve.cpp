#include "algebraic/elliptic_curve.hpp"

#include <gmp.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "kernel/pool.hpp"

namespace talvoro {

namespace {

BigRat ecurve_div(const BigRat& p, const BigRat& q) {
  BigRat r;
  mpq_div(r.get(), p.get(), q.get());  // the divisor is non-zero for points of the curve
  return r;
}

BigRat ecurve_neg(const BigRat& p) {
  BigRat r;
  mpq_neg(r.get(), p.get());
  return r;
}

// Tangent slope (3x² + a)/(2y) at a point with y ≠ 0.
BigRat ecurve_tangent_slope(const BigRat& a, const EllipticAffine& p) {
  return ecurve_div(BigRat::from_i64(3) * p.x * p.x + a, BigRat::from_i64(2) * p.y);
}

EllipticLine ecurve_vertical(const BigRat& c) { return EllipticLine{c, std::nullopt}; }

EllipticLine ecurve_sloped(const BigRat& lambda, const EllipticAffine& p) {
  return EllipticLine{lambda, p.y - lambda * p.x};
}

void ecurve_append(std::vector<EllipticLine>& to, const std::vector<EllipticLine>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

BigRat ec_discriminant(const BigRat& a, const BigRat& b) {
  return BigRat::from_i64(-16) * (BigRat::from_i64(4) * a * a * a + BigRat::from_i64(27) * b * b);
}

EllipticPoint ec_negate(const EllipticPoint& p) {
  if (!p) return std::nullopt;
  return EllipticAffine{p->x, ecurve_neg(p->y)};
}

bool ec_contains_point(const BigRat& a, const BigRat& b, const EllipticPoint& p) {
  if (!p) return true;
  return p->y * p->y == p->x * p->x * p->x + a * p->x + b;
}

EllipticPoint ec_add(const BigRat& a, const EllipticPoint& p, const EllipticPoint& q) {
  if (!p) return q;
  if (!q) return p;
  BigRat lambda;
  if (p->x == q->x) {
    if ((p->y + q->y).sign() == 0) return std::nullopt;
    lambda = ecurve_tangent_slope(a, *p);
  } else {
    lambda = ecurve_div(q->y - p->y, q->x - p->x);
  }
  BigRat x3 = lambda * lambda - p->x - q->x;
  BigRat y3 = lambda * (p->x - x3) - p->y;
  return EllipticAffine{std::move(x3), std::move(y3)};
}

EllipticPoint ec_mul(const BigRat& a, std::uint64_t n, const EllipticPoint& p) {
  EllipticPoint r;
  EllipticPoint q = p;
  while (n != 0) {
    if (n & 1U) r = ec_add(a, r, q);
    n >>= 1U;
    if (n != 0) q = ec_add(a, q, q);
  }
  return r;
}

std::optional<std::uint32_t> ec_point_order(const BigRat& a, const EllipticPoint& p) {
  if (!p) return 1;
  // Nagell–Lutz: with d the common denominator of a and b = y² − x³ − a·x, (x, y) ↦ (d²x, d³y)
  // maps the curve to an integral model, on which every point of finite order other than O has
  // integer coordinates. A multiple that fails this has infinite order, and so has p; testing it
  // first also keeps the additions off points whose coordinates grow quadratically with k.
  const BigRat b = p->y * p->y - p->x * p->x * p->x - a * p->x;
  BigInt d = a.denominator();
  {
    const BigInt db = b.denominator();
    mpz_lcm(d.get(), d.get(), db.get());
  }
  const BigRat d1(d), d2 = d1 * d1, d3 = d2 * d1;
  auto integral_on_model = [&](const EllipticAffine& q) { return (d2 * q.x).is_integer() && (d3 * q.y).is_integer(); };
  EllipticPoint q = p;
  for (std::uint32_t k = 2; k <= 12; ++k) {
    if (!integral_on_model(*q)) return std::nullopt;
    q = ec_add(a, q, p);
    if (!q) return k;
  }
  return std::nullopt;
}

LineStep ec_double_with_lines(const BigRat& a, const EllipticPoint& p) {
  if (!p) return LineStep{{}, {}, std::nullopt};
  if (p->y.sign() == 0) return LineStep{{ecurve_vertical(p->x)}, {}, std::nullopt};
  const BigRat lambda = ecurve_tangent_slope(a, *p);
  LineStep s{{ecurve_sloped(lambda, *p)}, {}, ec_add(a, p, p)};
  if (s.sum) s.denominator.push_back(ecurve_vertical(s.sum->x));
  return s;
}

LineStep ec_add_with_lines(const BigRat& a, const EllipticPoint& p, const EllipticPoint& q) {
  if (!p || !q) return LineStep{{}, {}, ec_add(a, p, q)};
  if (p->x == q->x) {
    if ((p->y + q->y).sign() != 0) return ec_double_with_lines(a, p);
    return LineStep{{ecurve_vertical(p->x)}, {}, std::nullopt};
  }
  const BigRat lambda = ecurve_div(q->y - p->y, q->x - p->x);
  LineStep s{{ecurve_sloped(lambda, *p)}, {}, ec_add(a, p, q)};
  if (s.sum) s.denominator.push_back(ecurve_vertical(s.sum->x));
  return s;
}

std::optional<LineFunction> ec_principal_function(const BigRat& a,
                                                  const std::vector<std::pair<EllipticPoint, std::int64_t>>& terms) {
  std::uint64_t total = 0;
  for (const auto& [pt, m] : terms) {
    const std::uint64_t mag = m < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(m) : static_cast<std::uint64_t>(m);
    if (mag > kEllipticMaxMultiplicity - total) return std::nullopt;
    total += mag;
  }
  LineFunction f;
  EllipticPoint s;
  for (const auto& [pt, m] : terms) {
    const std::uint64_t mag = m < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(m) : static_cast<std::uint64_t>(m);
    for (std::uint64_t i = 0; i < mag; ++i) {
      if (is_cancelled() || !budget_tick()) return std::nullopt;
      if (m > 0) {
        LineStep st = ec_add_with_lines(a, s, pt);
        ecurve_append(f.numerator, st.numerator);
        ecurve_append(f.denominator, st.denominator);
        s = std::move(st.sum);
      } else {
        // S − P through T = S + (−P): the step T + P = S has the inverse lines.
        EllipticPoint t = ec_add(a, s, ec_negate(pt));
        LineStep st = ec_add_with_lines(a, t, pt);
        ecurve_append(f.numerator, st.denominator);
        ecurve_append(f.denominator, st.numerator);
        s = std::move(t);
      }
    }
  }
  cancel_common_lines(f);
  if (s) return std::nullopt;
  return f;
}

namespace {

// A total order of lines: vertical before sloped, then by c, respectively by (λ, μ).
bool ecurve_line_less(const EllipticLine& l, const EllipticLine& r) {
  if (l.second.has_value() != r.second.has_value()) return !l.second.has_value();
  if (const int c = compare(l.first, r.first); c != 0) return c < 0;
  return l.second && compare(*l.second, *r.second) < 0;
}

}  // namespace

// Each numerator line, in order, cancels the first equal denominator line not yet cancelled; the
// surviving lines keep their order. Equal lines are interchangeable, so this is the front-to-back
// search of both lists, done through a sorted index of the denominator in O(n log n) rather than
// quadratic time: Miller's loop hands over up to 2^17 lines of each kind.
void cancel_common_lines(LineFunction& f) {
  if (f.numerator.empty() || f.denominator.empty()) return;
  std::vector<std::size_t> order(f.denominator.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&f](std::size_t i, std::size_t j) {
    return ecurve_line_less(f.denominator[i], f.denominator[j]);
  });
  std::vector<std::size_t> taken(order.size(), 0);  // per run of equal lines, at its first position
  std::vector<bool> den_gone(f.denominator.size(), false);
  std::vector<EllipticLine> numerator;
  for (EllipticLine& line : f.numerator) {
    const auto lo = std::lower_bound(order.begin(), order.end(), line, [&f](std::size_t i, const EllipticLine& l) {
      return ecurve_line_less(f.denominator[i], l);
    });
    const auto first = static_cast<std::size_t>(lo - order.begin());
    const std::size_t k = first < order.size() ? first + taken[first] : first;
    if (k < order.size() && f.denominator[order[k]] == line) {
      den_gone[order[k]] = true;
      ++taken[first];
    } else {
      numerator.push_back(std::move(line));
    }
  }
  std::vector<EllipticLine> denominator;
  for (std::size_t j = 0; j < f.denominator.size(); ++j)
    if (!den_gone[j]) denominator.push_back(std::move(f.denominator[j]));
  f.numerator = std::move(numerator);
  f.denominator = std::move(denominator);
}

bool is_zero_constant(ExprId e, const ExprPool& pool) {
  if (pool.kind(e) == NodeKind::Integer) return pool.integer(e).is_zero();
  if (pool.kind(e) == NodeKind::Rational) return pool.rational(e).sign() == 0;
  return false;
}

}  // namespace talvoro
