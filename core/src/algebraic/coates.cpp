#include "algebraic/coates.hpp"

#include "budget/budget.hpp"
#include "budget/cancel.hpp"

namespace talvoro {

bool coates_cantor_reduce(CoatesState& s) {
  // Each step of Cantor's reduction lowers deg u while it is above the genus, so a loop that
  // has not ended after deg u + 2 steps never will.
  const std::int64_t start = qpoly_degree(s.u);
  const std::int64_t max_steps = (start < 0 ? 0 : start) + 2;
  for (std::int64_t step = 0;; ++step) {
    if (qpoly_degree(s.u) <= s.bound) return true;
    if (step >= max_steps) return false;
    if (is_cancelled() || !budget_tick()) return false;
    QPolyDivRem qr = qpoly_divrem(qpoly_sub(s.d, qpoly_mul(s.v, s.v)), s.u);
    if (!qr.rem.empty()) return false;
    RatUniPoly u_new = qpoly_monic(qr.quo);
    s.vs.push_back(s.v);
    s.w = qpoly_mul(s.w, u_new);
    RatUniPoly v_new;
    if (qpoly_degree(u_new) >= 1) v_new = poly_rem(qpoly_scale(s.v, BigRat::from_i64(-1)), u_new);
    s.u = std::move(u_new);
    s.v = std::move(v_new);
  }
}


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
