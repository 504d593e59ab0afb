#include "algebraic/coates.hpp"

namespace talvoro {

bool mumford_compose_point(CoatesDivisor& d, const BigRat& a, const BigRat& b) {
  const BigRat ua = qpoly_eval(d.u.span(), a);
  BigRat c;
  if (ua.sign() != 0) {
    // Newton step: the point is new to the support.
    const BigRat va = qpoly_eval(d.v.span(), a);
    mpq_sub(c.get(), b.get(), va.get());
    mpq_div(c.get(), c.get(), ua.get());
  } else {
    if (b.sign() == 0) return false;
    const RatUniPoly f = d.f ? *d.f : RatUniPoly();
    const RatUniPoly g = qpoly_sub(qpoly_mul(d.v, d.v), f);
    const QPolyDivRem wr = qpoly_divrem(g, d.u);
    if (!qpoly_is_zero(wr.rem)) return false;
    // Tangent step: (v + c·u)^2 − f ≡ (w + 2·c·v)·u mod u^2, zero at a for c = −w(a)/(2b).
    const BigRat wa = qpoly_eval(wr.quo.span(), a);
    BigRat two_b = b + b;
    mpq_div(c.get(), wa.get(), two_b.get());
    mpq_neg(c.get(), c.get());
  }
  RatUniPoly u2 = qpoly_mul(d.u, poly_x_minus(a));
  RatUniPoly v2 = qpoly_trim(qpoly_add(d.v, qpoly_scale(d.u, c)));
  d.u = std::move(u2);
  d.v = std::move(v2);
  return true;
}

}  // namespace talvoro
