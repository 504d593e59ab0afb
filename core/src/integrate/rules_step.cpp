// The rules, rational and substitution step: the table integrator, then rational-function
// integration (through its strategy slot), then u-substitution.
#include <utility>

#include "integrate/engine.hpp"
#include "integrate/strategies.hpp"
#include "integrate/strategy_slots.hpp"
#include "integrate/thread_state.hpp"
#include "integrate/verify.hpp"
#include "simplify/engine.hpp"

namespace talvoro::integ {

namespace {

Antiderivative rules_step_result(const ExprPool& pool, std::string_view rule, ExprId f, ExprId value, DerivationLog head) {
  SimplifyResult s = simplify(value, pool);
  if (!rule.empty()) head.push_back(RewriteStep{{}, rule, f, s.value});
  head.insert(head.end(), std::make_move_iterator(s.log.begin()), std::make_move_iterator(s.log.end()));
  return Antiderivative{s.value, std::move(head)};
}

}  // namespace

IntegrationOutcome rules_then_rational_then_usubst(const ExprPool& pool, ExprId f, ExprId x, std::uint32_t depth,
                                                   RulesStepNote* note) {
  if (auto b = integration_budget_check(); !b) return std::unexpected(integration_budget_decline(b.error()));
  DerivationLog table_log;
  auto table = integrate_by_rules(pool, f, x, table_log);
  if (table) return rules_step_result(pool, {}, f, *table, std::move(table_log));
  if (!table.error().is_plain_decline()) return std::unexpected(table.error());
  std::string reason(table.error().text());

  // The rational integrator parks a stop that an estimate made (a long FLINT call that would
  // not fit the wall time left) in the Risch slot; it is this call's budget stop.
  std::optional<BudgetError> outer_stop = std::exchange(risch_budget_error_slot(), std::nullopt);
  std::optional<ExprId> rational = run_rational_integrate(f, x, pool);
  std::optional<BudgetError> stop = std::exchange(risch_budget_error_slot(), std::move(outer_stop));
  if (stop && !rational) return std::unexpected(integration_budget_decline(*stop));
  if (auto r = rational) {
    SimplifyResult s = simplify(*r, pool);
    const AntiderivativeCheck check = check_by_differentiation(pool, s.value, f, x);
    if (verdict_accepts(check.verdict)) {
      DerivationLog log{RewriteStep{{}, "rothstein_trager", f, s.value}};
      log.insert(log.end(), std::make_move_iterator(s.log.begin()), std::make_move_iterator(s.log.end()));
      // The integrand is real: root sums over conjugate roots are written as the real
      // logarithms and arctangents of polynomials they add up to, which read as a real function
      // and, unlike the complex logarithms of the root sum, do not jump where the integrand is
      // continuous. The real form stands only once it differentiates back to the integrand.
      // Under a log-part mode other than 0 the caller writes out the root sums itself.
      if (const ExprId real = log_part_mode() == 0 ? run_root_sums_in_real_form(pool, s.value, x) : s.value;
          real != s.value) {
        SimplifyResult rs = simplify(real, pool);
        if (auto b = integration_budget_check(); !b) return std::unexpected(integration_budget_decline(b.error()));
        if (verdict_accepts(check_by_differentiation(pool, rs.value, f, x).verdict)) {
          log.push_back(RewriteStep{{}, "real_form_of_root_sums", s.value, rs.value});
          log.insert(log.end(), std::make_move_iterator(rs.log.begin()), std::make_move_iterator(rs.log.end()));
          return Antiderivative{rs.value, std::move(log)};
        }
      }
      return Antiderivative{s.value, std::move(log)};
    }
    if (check.too_few_points) {
      if (note) note->rational_unchecked = true;
      return std::unexpected(IntegrationError::not_implemented(
          "the rational-function integrator found an antiderivative, but it could not be checked against the "
          "integrand: fewer than two of the sample points give finite values of both the integrand and the "
          "antiderivative's derivative"));
    }
  }
  if (auto b = integration_budget_check(); !b) return std::unexpected(integration_budget_decline(b.error()));
  auto w = u_substitution(pool, f, x, depth);
  if (!w) return std::unexpected(w.error());
  if (!*w) return std::unexpected(IntegrationError::not_implemented(std::move(reason)));
  SimplifyResult s = simplify(**w, pool);
  DerivationLog log{RewriteStep{{}, "u_substitution", f, s.value}};
  log.insert(log.end(), std::make_move_iterator(s.log.begin()), std::make_move_iterator(s.log.end()));
  return Antiderivative{s.value, std::move(log)};
}

}  // namespace talvoro::integ
