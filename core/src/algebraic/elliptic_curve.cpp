#include "algebraic/elliptic_curve.hpp"

#include <gmp.h>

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
  EllipticPoint q = p;
  for (std::uint32_t k = 2; k <= 12; ++k) {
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

void cancel_common_lines(LineFunction& f) {
  if (f.numerator.empty() || f.denominator.empty()) return;
  std::size_t i = 0;
  while (i < f.numerator.size()) {
    bool removed = false;
    for (std::size_t j = 0; j < f.denominator.size(); ++j) {
      if (f.denominator[j] == f.numerator[i]) {
        f.denominator.erase(f.denominator.begin() + static_cast<std::ptrdiff_t>(j));
        f.numerator.erase(f.numerator.begin() + static_cast<std::ptrdiff_t>(i));
        removed = true;
        break;
      }
    }
    if (!removed) ++i;
  }
}

bool is_zero_constant(ExprId e, const ExprPool& pool) {
  if (pool.kind(e) == NodeKind::Integer) return pool.integer(e).is_zero();
  if (pool.kind(e) == NodeKind::Rational) return pool.rational(e).sign() == 0;
  return false;
}

}  // namespace talvoro
