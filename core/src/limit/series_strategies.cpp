// The limit strategies that read the limit off a series expansion: radicals at ±∞ by the
// expansion in t = ±1/x, and the expansion at a finite point.
#include <limits>

#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "limit/limit.hpp"
#include "series/asymptotic.hpp"
#include "series/series.hpp"
#include "series/side_of_cut.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

LimitOutcome limit_radical_at_infinity(ExprId e, ExprId x, bool plus_side, const ExprPool& pool,
                                       std::uint32_t depth) {
  if (!has_fractional_power(e, pool)) return Declined{};
  const ExprId t = pool.intern_symbol("__lt_inf", Domain::Positive, true);
  ExprId w = pow(pool, t, expr_from_i64(pool, -1));
  if (!plus_side) w = mul(pool, {expr_from_i64(pool, -1), w});
  auto sub = subs(pool, e, SubsMap{{x, w}});
  if (!sub) {
    limit_pending_budget_error() = BudgetError(sub.error());
    return LimitError::refinement_depth();
  }
  const ExprId e1 = simplify(*sub, pool).value;
  auto split = asymptotic_series_at_infinity(pool, e1, t);
  if (!split || split->first < std::numeric_limits<std::int32_t>::min() ||
      split->first > std::numeric_limits<std::int32_t>::max())
    return Declined{};
  if (auto stop = limit_checkpoint(pool)) return *stop;
  const ExprId zero = expr_from_i64(pool, 0);
  // t tends to 0 from above only, and the expansion about t = 0 holds on both sides: where an
  // argument reaches its cut from the side the principal branch is not continuous from, the
  // limit is left to the inversion x = 1/t, whose limit at 0+ takes the branch seen from there.
  const std::function<bool()> stop = [&] { return limit_checkpoint(pool).has_value(); };
  const auto body = branch_seen_from_side(pool, split->second, t, zero, 1, stop);
  if (!body || *body != split->second) {
    if (auto halt = limit_checkpoint(pool)) return *halt;
    return Declined{};
  }
  for (std::uint32_t order : {4u, 10u, 24u}) {
    auto s = series_expand(pool, *body, t, zero, order);
    if (!s) return Declined{};
    std::int32_t v = 0;
    if (__builtin_add_overflow(static_cast<std::int32_t>(split->first), s->valuation, &v)) return Declined{};
    LimitOutcome r = limit_from_leading_term(s->coeffs, v, t, LimitDirection::Plus, pool,
                                             !values_real_near(*body, t, zero, LimitDirection::Plus, pool, depth));
    if (const auto* err = std::get_if<LimitError>(&r); err && err->is<LimitError::NotComputable>()) return Declined{};
    if (!std::holds_alternative<Declined>(r)) return r;
    if (auto stop = limit_checkpoint(pool)) return *stop;
  }
  return Declined{};
}

LimitOutcome limit_by_series(ExprId e, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool,
                             std::uint32_t depth) {
  // The constant term of a low-order expansion is the value at the point, which is no limit
  // of a part discontinuous there (x^(−b) gives 0^(−b), arg of a vanishing argument arg(0)).
  if (has_essential_singularity_at(e, x, a, pool) || reaches_a_discontinuity(e, x, a, pool)) return Declined{};
  // The limit needs the expansion only up to its first non-zero term: the orders grow until one
  // shows it, since the work of an expansion by differentiation grows quickly with its order
  // (the derivatives of erf(x²) double in size at every step).
  // A pole beside a constant that is not real (log(−a), i) is no real ±∞: unless the expression
  // is proved real near the point, the expansion must reach its constant term.
  const bool complex_values = !values_real_near(e, x, a, d, pool, depth);
  // Near a point off the real axis the variable is complex, and a pole has no sign.
  const bool complex_point = point_may_be_complex(a, pool);
  for (std::uint32_t order : {1u, 4u, 12u, 32u}) {
    auto s = series_expand(pool, e, x, a, order);
    if (!s) {
      if (auto stop = limit_checkpoint(pool)) return *stop;
      return Declined{};
    }
    bool short_of_constant = false;
    std::int64_t pole_order = 0;
    LimitOutcome r = limit_from_leading_term(s->coeffs, s->valuation, x, d, pool, complex_values, &short_of_constant,
                                             complex_point ? &pole_order : nullptr);
    if (pole_order > 0) return complex_pole_error(pool, e, x, a, d, pole_order);
    if (!std::holds_alternative<Declined>(r)) return r;
    if (auto stop = limit_checkpoint(pool)) return *stop;
    if (short_of_constant) continue;
    // Coefficients that are not all zero and still gave no value (a coefficient at a pole)
    // will not do better at a higher order.
    bool all_zero = true;
    for (ExprId c : s->coeffs) all_zero = all_zero && is_zero_value(c, pool);
    if (!all_zero) return Declined{};
  }
  return Declined{};
}

}  // namespace talvoro
