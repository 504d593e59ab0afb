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

}  // namespace talvoro
