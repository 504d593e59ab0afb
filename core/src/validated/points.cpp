/*
 * Decides the sign or vanishing of an expression at a point, and builds the derivative lists and
 * shifted points used along with those tests. Point queries wrap x in a degenerate box and pass it
 * to tm_range_enclosure, whose ball is then read for a strict sign, for containing zero, or for
 * its midpoint. Where an enclosure cannot separate the value from zero, exact rational
 * substitution and simplification can still prove that it is zero.
 */
#include "validated/points.hpp"

#include "budget/budget.hpp"
#include "diff/diff.hpp"
#include "kernel/construct.hpp"
#include "kernel/fatal.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "simplify/engine.hpp"
#include "validated/bounds.hpp"
#include "validated/scalar.hpp"

namespace talvoro {

StrictSign ball_strict_sign(const Ball& b) {
  const Ball e = ball_finish(b);
  const BigFloat lo = ball_lower(e);
  // A NaN end proves nothing, so it falls through to the other end and finally to Undetermined.
  if (!lo.is_nan() && mpfr_sgn(lo.get()) > 0) return StrictSign::Positive;
  const BigFloat hi = ball_upper(e);
  if (!hi.is_nan() && mpfr_sgn(hi.get()) < 0) return StrictSign::Negative;
  return StrictSign::Undetermined;
}

bool ball_is_exact_zero(const Ball& b) {
  const Ball e = ball_finish(b);
  const BigFloat lo = ball_lower(e), hi = ball_upper(e);
  return !lo.is_nan() && mpfr_zero_p(lo.get()) && !hi.is_nan() && mpfr_zero_p(hi.get());
}

bool exact_zero_on_box(ExprId expr, const ExprPool& pool, std::span<const AxisInterval> box) {
  SubsMap map;
  for (const AxisInterval& s : box) {
    // Only a finite point has an exact rational value to substitute; a side with any width ends
    // the test.
    if (!mpfr_number_p(s.lo.get()) || !mpfr_number_p(s.hi.get()) || !mpfr_equal_p(s.lo.get(), s.hi.get()))
      return false;
    BigRat q;
    // Exact, as a finite MPFR number is a binary fraction: 0.375 becomes 3/8.
    mpfr_get_q(q.get(), s.lo.get());
    map.insert_or_assign(s.var, rational_to_expr(pool, std::move(q)));
  }
  auto substituted = subs(pool, expr, map);
  if (!substituted) return false;
  const ExprId v = simplify(*substituted, pool).value;
  switch (pool.kind(v)) {
    case NodeKind::Integer: return pool.integer(v).is_zero();
    case NodeKind::Rational: return pool.rational(v).sign() == 0;
    // False means only that zero was not proved: a result left in symbolic or Float form may still
    // be zero.
    default: return false;
  }
}

PointSign point_sign(ExprId expr, const ExprPool& pool, std::span<const AxisInterval> box, std::uint64_t order,
                     std::uint32_t prec, bool allow_exact) {
  auto T = tm_range_enclosure(expr, pool, box, order, prec);
  if (!T) return PointSign::Undetermined;
  switch (ball_strict_sign(*T)) {
    case StrictSign::Positive: return PointSign::Positive;
    case StrictSign::Negative: return PointSign::Negative;
    default: break;
  }
  if (ball_is_exact_zero(*T)) return PointSign::Zero;
  // The exact test runs only when the enclosure leaves zero possible, and it can settle cases
  // where rounding keeps the radius above 0.
  if (allow_exact && ball_contains_zero(*T) && exact_zero_on_box(expr, pool, box)) return PointSign::Zero;
  return PointSign::Undetermined;
}

std::vector<AxisInterval> point_box(ExprId var, mpfr_srcptr x) {
  std::vector<AxisInterval> box;
  // Using x's own precision makes both copies exact, so the two ends are equal, as
  // exact_zero_on_box requires.
  const auto p = static_cast<std::uint32_t>(mpfr_get_prec(x));
  BigFloat a(p), b(p);
  mpfr_set(a.get(), x, MPFR_RNDN);
  mpfr_set(b.get(), x, MPFR_RNDN);
  box.push_back(AxisInterval{std::move(a), var, std::move(b)});
  return box;
}

bool exact_zero_at(ExprId expr, const ExprPool& pool, ExprId var, mpfr_srcptr x) {
  if (!mpfr_number_p(x)) return false;
  return exact_zero_on_box(expr, pool, point_box(var, x));
}

bool enclosure_contains_zero_at(ExprId expr, const ExprPool& pool, ExprId var, mpfr_srcptr x, std::uint64_t order,
                                std::uint32_t prec) {
  auto T = tm_range_enclosure(expr, pool, point_box(var, x), order, prec);
  // True does not prove a root, and false also covers a failed enclosure, so neither answer alone
  // decides whether expr vanishes at x.
  return T && ball_contains_zero(*T);
}

std::optional<BigFloat> point_value(ExprId expr, const ExprPool& pool, ExprId var, mpfr_srcptr x,
                                    std::uint64_t order, std::uint32_t prec) {
  auto T = tm_range_enclosure(expr, pool, point_box(var, x), order, prec);
  if (!T || !mpfr_number_p(T->mid.get())) return std::nullopt;
  // The radius is dropped, so the result is an approximation and not a bound.
  return T->mid;
}

bool push_next_derivative(ExprId var, const ExprPool& pool, std::vector<ExprId>& derivs) {
  TALVORO_ASSERT(!derivs.empty(), "derivs is never empty");
  auto d = diff(derivs.back(), var, pool);
  if (!d) return false;
  // Each new entry is derived from the simplified previous one, so starting from f the entry at
  // index k is the k-th derivative.
  derivs.push_back(simplify(d->value, pool).value);
  return true;
}

ExprId shift_unless_endpoint(ExprId x, ExprId e1, ExprId e2, ExprId c, const ExprPool& pool) {
  // Ids are compared, not values: x stays unshifted only when it is the same expression id as e1
  // or e2.
  if (x == e1 || x == e2) return x;
  return simplify(add(pool, {x, c}), pool).value;
}

}  // namespace talvoro
