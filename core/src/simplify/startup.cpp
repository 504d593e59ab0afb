#include "simplify/startup.hpp"

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "diff/diff.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

namespace {

// The simplified derivative, or the stop that the simplifier met (it keeps the value reached,
// but a derivative that differentiation reports must not hide a stop).
std::expected<Derivation, BudgetError> simplify_derivative(const ExprPool& pool, ExprId expr) {
  SimplifyResult r = simplify(expr, pool);
  if (is_cancelled()) return std::unexpected(BudgetError(BudgetError::Cancelled{}));
  if (auto t = budget_tick(); !t) return std::unexpected(BudgetError(t.error()));
  return Derivation{r.value, std::move(r.log)};
}

}  // namespace

void install_simplifier_hooks() noexcept { set_diff_simplify_hook(&simplify_derivative); }

}  // namespace talvoro
