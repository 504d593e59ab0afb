// Q(x)(y) (see qx_poly.hpp).
#include "holonomic/qflint.hpp"
#include "holonomic/qx_poly.hpp"

namespace talvoro {

// Fractions in y are combined by plain cross multiplication, and reduce then cancels the common
// factor and makes the denominator monic. Division and negative powers swap num and den to invert
// before multiplying. Equality compares num and den member by member, so results need that normal
// form for equal values to compare equal.
QxyFrac QxyFrac::zero() { return QxyFrac{}; }
QxyFrac QxyFrac::one() { return QxyFrac{QxPoly::one(), QxPoly::one()}; }

// Even with denominator [one], reduce is useful: it trims p and turns a list of zeros into zero().
QxyFrac QxyFrac::from_poly(QxPoly p) { return reduce(std::move(p), QxPoly::one()); }

QxyFrac QxyFrac::reduce(QxPoly p, QxPoly q) {
  if (QxPoly::is_zero(p)) return zero();
  if (QxPoly::is_zero(q)) return QxyFrac{std::move(p), std::move(q)};
  if (QxPoly::degree(p) >= 1 && QxPoly::degree(q) >= 1) {
    // Cancel through the primitive integer forms: the cofactors are exact quotients in
    // Z[x][y], and the forms' rational factors and denominators fold into one multiplier.
    const QxPolyIntForm fp = qxpoly_int_form(p.c), fq = qxpoly_int_form(q.c);
    holo_flint::ZxyGcdCofactors gc = holo_flint::zxy_gcd_cofactors(fp.coeffs, fq.coeffs);
    // A gcd with fewer than two entries has no y in it, so it is a unit over Q(x) and is not worth
    // cancelling.
    if (gc.g.size() >= 2) {
      if (gc.ua && gc.ub) {
        BigRat ratio;
        mpq_div(ratio.get(), fp.scale.get(), fq.scale.get());
        // With p = (scale / den_lcm)·g·ua and q likewise with ub, the quotient is m·ua/ub. Scales
        // 2 and 3 with den_lcm x and 1 give m = 2/(3x). The division of scales is defined because
        // q is non-zero here.
        const QxFrac m = QxFrac::mul(QxFrac::from_rational(ratio), QxFrac::reduce(fq.den_lcm, fp.den_lcm));
        p = QxPoly::scale(zxy_to_qxpoly(*gc.ua), m);
        q = zxy_to_qxpoly(*gc.ub);
      } else {
        const QxPoly g = zxy_to_qxpoly(gc.g);
        auto pq = QxPoly::exquo(p, g);
        auto qq = QxPoly::exquo(q, g);
        // Both quotients must exist before either side is replaced, since dividing only one of
        // them would change the value.
        if (pq && qq) {
          p = std::move(*pq);
          q = std::move(*qq);
        }
      }
    }
  }
  // Scaling both sides by the same inverse keeps the value: y/(2y + 2) becomes (y/2)/(y + 1).
  const QxFrac l = QxPoly::lead_coeff(q);
  if (!l.is_zero()) {
    const QxFrac v = QxFrac::new_coprime(l.den, l.num);
    p = QxPoly::scale(p, v);
    q = QxPoly::scale(q, v);
  }
  return QxyFrac{std::move(p), std::move(q)};
}

QxyFrac QxyFrac::neg(const QxyFrac& f) {
  QxyFrac out;
  out.num.c.reserve(f.num.c.size());
  for (const QxFrac& c : f.num.c) out.num.c.push_back(QxFrac::negated(c));
  // A sign change affects neither the common factor nor the monic denominator, so no reduce is
  // needed.
  out.den = f.den;
  return out;
}

QxyFrac QxyFrac::add(const QxyFrac& f, const QxyFrac& g) {
  if (f.is_zero()) return g;
  if (g.is_zero()) return f;
  // The full product of denominators is used rather than their lcm, and reduce removes the excess:
  // 1/y + 1/y becomes 2y/y^2, then 2/y.
  return reduce(QxPoly::add(QxPoly::mul(f.num, g.den), QxPoly::mul(g.num, f.den)), QxPoly::mul(f.den, g.den));
}

QxyFrac QxyFrac::sub(const QxyFrac& f, const QxyFrac& g) { return add(f, neg(g)); }

QxyFrac QxyFrac::mul(const QxyFrac& f, const QxyFrac& g) {
  if (f.is_zero() || g.is_zero()) return zero();
  return reduce(QxPoly::mul(f.num, g.num), QxPoly::mul(f.den, g.den));
}

std::optional<QxyFrac> QxyFrac::div(const QxyFrac& f, const QxyFrac& g) {
  if (g.is_zero()) return std::nullopt;
  // h is the inverse of g. The zero test above keeps g.num from becoming a zero denominator.
  const QxyFrac h = reduce(g.den, g.num);
  return reduce(QxPoly::mul(f.num, h.num), QxPoly::mul(f.den, h.den));
}

std::optional<QxyFrac> QxyFrac::pow(const QxyFrac& f, std::int32_t e) {
  // This comes before the zero test, so zero to the power 0 is one.
  if (e == 0) return one();
  QxyFrac base = f;
  std::int64_t n = e;
  if (e < 0) {
    if (f.is_zero()) return std::nullopt;
    base = reduce(f.den, f.num);
    // Widening before negating matters for the smallest 32-bit exponent, whose negation does not
    // fit in 32 bits.
    n = -static_cast<std::int64_t>(e);
  }
  QxyFrac out = one();
  // Reducing after each factor keeps common factors from piling up in out.
  for (std::int64_t i = 0; i < n; ++i) out = reduce(QxPoly::mul(out.num, base.num), QxPoly::mul(out.den, base.den));
  return out;
}

QxyFrac QxyFrac::shift_y(const QxyFrac& f, std::int64_t s) {
  return reduce(QxPoly::shift(f.num, s), QxPoly::shift(f.den, s));
}

// (y^2 - 1) times 1/(y - 1) gives y + 1, while y times 1/(y + 1) gives just y. The result alone
// does not tell the caller whether a denominator was dropped.
QxPoly QxyFrac::mul_to_poly(const QxyFrac& f, const QxyFrac& g) {
  QxyFrac w = reduce(QxPoly::mul(f.num, g.num), QxPoly::mul(f.den, g.den));
  if (QxPoly::degree(w.den) == 0) {
    const QxFrac c = QxPoly::coeff(w.den, 0);
    return QxPoly::scale(w.num, QxFrac::new_coprime(c.den, c.num));
  }
  return w.num;
}

}  // namespace talvoro
