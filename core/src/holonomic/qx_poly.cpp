// Polynomials over Q(x) (see qx_poly.hpp).
#include "holonomic/qx_poly.hpp"

#include <algorithm>

namespace talvoro {

// Polynomials in y are dense coefficient lists, and most operations build a fresh list and trim
// it, because cancellation can leave zeros at the top. degree and is_zero skip such zeros, so
// untrimmed operands are accepted too. Division multiplies by the inverse of the divisor's leading
// coefficient, and exquo and lcm rest on div_rem. gcd instead leaves Q(x) for primitive integer
// forms in Z[x][y] and makes the answer monic on the way back.
QxPoly QxPoly::one() { return QxPoly{{QxFrac::one()}}; }
QxPoly QxPoly::y() { return QxPoly{{QxFrac::zero(), QxFrac::one()}}; }

QxPoly QxPoly::constant(QxFrac u) {
  if (u.is_zero()) return QxPoly{};
  QxPoly out;
  out.c.push_back(std::move(u));
  return out;
}

// The lower entries stay as resize makes them, so this relies on a default QxFrac being zero: i =
// 2 gives [0, 0, 1].
QxPoly QxPoly::monomial(std::size_t i) {
  QxPoly out;
  out.c.resize(i + 1);
  out.c[i] = QxFrac::one();
  return out;
}

QxPoly QxPoly::trim(QxPoly a) {
  while (!a.c.empty() && a.c.back().is_zero()) a.c.pop_back();
  return a;
}

// Scans from the top so that zeros left in an untrimmed list do not count: [3, 5, 0] has degree 1.
// The test i-- > 0 lets the unsigned index reach 0 and stop without wrapping inside the body.
std::int64_t QxPoly::degree(const QxPoly& a) noexcept {
  for (std::size_t i = a.c.size(); i-- > 0;)
    if (!a.c[i].is_zero()) return static_cast<std::int64_t>(i);
  return -1;
}

bool QxPoly::is_zero(const QxPoly& a) noexcept { return degree(a) < 0; }

QxFrac QxPoly::coeff(const QxPoly& a, std::size_t i) { return i < a.c.size() ? a.c[i] : QxFrac::zero(); }

QxFrac QxPoly::lead_coeff(const QxPoly& a) {
  const std::int64_t d = degree(a);
  return d < 0 ? QxFrac::zero() : a.c[static_cast<std::size_t>(d)];
}

QxPoly QxPoly::add(const QxPoly& a, const QxPoly& b) {
  QxPoly out;
  const std::size_t n = std::max(a.c.size(), b.c.size());
  out.c.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (i >= a.c.size()) out.c.push_back(b.c[i]);
    else if (i >= b.c.size()) out.c.push_back(a.c[i]);
    else out.c.push_back(QxFrac::add(a.c[i], b.c[i]));
  }
  // Leading terms may cancel: (y + 1) + (-y) fills two entries and must end as [1].
  return trim(std::move(out));
}

// Taking b by value lets the sum be built in its storage. b is first padded to a's length, so
// b.c[i] exists for every index of a.
QxPoly QxPoly::add_owned(const QxPoly& a, QxPoly b) {
  if (b.c.size() < a.c.size()) b.c.resize(a.c.size());
  for (std::size_t i = 0; i < a.c.size(); ++i)
    if (!a.c[i].is_zero()) b.c[i] = QxFrac::add(a.c[i], b.c[i]);
  return trim(std::move(b));
}

QxPoly QxPoly::sub(const QxPoly& a, const QxPoly& b) {
  QxPoly nb;
  nb.c.reserve(b.c.size());
  for (const QxFrac& x : b.c) nb.c.push_back(QxFrac::negated(x));
  return add_owned(a, std::move(nb));
}

QxPoly QxPoly::mul(const QxPoly& a, const QxPoly& b) {
  if (is_zero(a) || is_zero(b)) return QxPoly{};
  QxPoly out;
  // The early return for zero also keeps this size from wrapping when both lists are empty.
  // Lengths 2 and 3 give 4 entries, enough for the highest index 1 + 2.
  out.c.resize(a.c.size() + b.c.size() - 1);
  for (std::size_t i = 0; i < a.c.size(); ++i) {
    if (a.c[i].is_zero()) continue;
    for (std::size_t j = 0; j < b.c.size(); ++j) {
      if (b.c[j].is_zero()) continue;
      out.c[i + j] = QxFrac::add(out.c[i + j], QxFrac::mul(a.c[i], b.c[j]));
    }
  }
  return trim(std::move(out));
}

QxPoly QxPoly::scale(const QxPoly& a, const QxFrac& u) {
  if (u.is_zero()) return QxPoly{};
  QxPoly out;
  out.c.reserve(a.c.size());
  for (const QxFrac& x : a.c) out.c.push_back(QxFrac::mul(x, u));
  return trim(std::move(out));
}

QxPoly QxPoly::monic(const QxPoly& a) {
  const QxFrac l = lead_coeff(a);
  if (l.is_zero()) return a;
  // Swapping num and den inverts the leading coefficient. The zero test above keeps an empty
  // numerator from becoming a denominator.
  return scale(a, QxFrac::new_coprime(l.den, l.num));
}

// Long division in y giving a = q·b + r with r of lower degree than b, or none for a zero b. For
// y^2 + 1 by y - 1, the first step puts y in q and leaves y + 1, the second adds 1 and leaves r =
// 2.
std::optional<std::pair<QxPoly, QxPoly>> QxPoly::div_rem(const QxPoly& a, const QxPoly& b) {
  const std::int64_t m = degree(b);
  if (m < 0) return std::nullopt;
  const QxFrac l = lead_coeff(b);
  const QxFrac v = QxFrac::new_coprime(l.den, l.num);
  QxPoly r = trim(a);
  QxPoly q;
  const std::int64_t da = degree(r);
  if (da >= m) q.c.resize(static_cast<std::size_t>(da - m + 1));
  while (!is_zero(r) && degree(r) >= m) {
    const std::int64_t dr = degree(r);
    const QxFrac t = QxFrac::mul(lead_coeff(r), v);
    const std::size_t e = static_cast<std::size_t>(dr - m);
    q.c[e] = QxFrac::add(q.c[e], t);
    QxPoly sub;
    // The e leading zeros multiply t·b by y^e, lining its top term up with that of r.
    sub.c.resize(e);
    for (std::size_t j = 0; j <= static_cast<std::size_t>(m); ++j) sub.c.push_back(QxFrac::mul(t, coeff(b, j)));
    r = QxPoly::sub(r, sub);
    // The leading term cancels exactly; drop it even if a refused gcd left it unreduced.
    while (static_cast<std::int64_t>(r.c.size()) > dr) r.c.pop_back();
    r = trim(std::move(r));
  }
  return std::make_pair(trim(std::move(q)), trim(std::move(r)));
}

// None covers two cases: b is zero, or the division leaves a remainder.
std::optional<QxPoly> QxPoly::exquo(const QxPoly& a, const QxPoly& b) {
  auto qr = div_rem(a, b);
  if (!qr || !is_zero(qr->second)) return std::nullopt;
  return std::move(qr->first);
}

QxPoly QxPoly::gcd(const QxPoly& a0, const QxPoly& b0) {
  const QxPoly a = trim(a0), b = trim(b0);
  if (is_zero(a) && is_zero(b)) return QxPoly{};
  if (is_zero(a)) return monic(b);
  if (is_zero(b)) return monic(a);
  // A non-zero constant in y is a unit of Q(x)[y], so nothing of positive degree can be shared.
  if (degree(a) == 0 || degree(b) == 0) return one();
  // The scale and den_lcm of each form are units over Q(x), so the gcd needs only the integer
  // coefficients.
  const QxPolyIntForm fa = qxpoly_int_form(a.c), fb = qxpoly_int_form(b.c);
  const ZxyPoly g = zxy_gcd(fa.coeffs, fb.coeffs);
  // A single entry means a factor free of y, which is again a unit here.
  if (g.size() <= 1) return one();
  return trim(monic(zxy_to_qxpoly(g)));
}

QxPoly QxPoly::lcm(const QxPoly& a, const QxPoly& b) {
  if (is_zero(a) || is_zero(b)) return QxPoly{};
  const QxPoly g = gcd(a, b);
  QxPoly p = mul(a, b);
  if (auto q = exquo(p, g)) return std::move(*q);
  return p;
}

// Adds up c_i·(y + s)^i, with w holding the current power. For y^2 and s = 1, w runs through 1, y
// + 1 and y^2 + 2y + 1.
QxPoly QxPoly::shift(const QxPoly& a0, std::int64_t s) {
  QxPoly a = trim(a0);
  if (s == 0 || is_zero(a)) return a;
  const QxPoly l{{QxFrac::from_rational(BigRat::from_i64(s)), QxFrac::one()}};
  QxPoly sum, w = one();
  for (std::size_t i = 0; i < a.c.size(); ++i) {
    sum = add(sum, scale(w, a.c[i]));
    // The power after the last coefficient would go unused, so that multiplication is skipped.
    if (i + 1 < a.c.size()) w = mul(w, l);
  }
  return trim(std::move(sum));
}

QxPoly QxPoly::shift_x(const QxPoly& a, std::int64_t s) {
  if (s == 0) return a;
  QxPoly out;
  out.c.reserve(a.c.size());
  for (const QxFrac& x : a.c) out.c.push_back(QxFrac::shift_x(x, s));
  return trim(std::move(out));
}

std::optional<std::vector<BigRat>> QxPoly::coeff_values_at(const QxPoly& a, const BigRat& r, std::size_t d) {
  std::vector<BigRat> out;
  out.reserve(d + 1);
  // coeff reads zero past the end of the list, so a successful result has exactly d + 1 values.
  for (std::size_t i = 0; i <= d; ++i) {
    auto v = QxFrac::eval(coeff(a, i), r);
    if (!v) return std::nullopt;
    out.push_back(std::move(*v));
  }
  return out;
}

QxFrac QxPoly::eval_at(const QxPoly& a, const QxFrac& r) {
  const std::int64_t top = degree(a);
  if (top < 0) return QxFrac::zero();
  // Starting at the true degree skips trailing zeros. For y^2 + 1 at r = 2, acc goes 1, 2, 5.
  QxFrac acc = a.c[static_cast<std::size_t>(top)];
  for (std::int64_t i = top - 1; i >= 0; --i) acc = QxFrac::add(QxFrac::mul(acc, r), a.c[static_cast<std::size_t>(i)]);
  return acc;
}

}  // namespace talvoro
