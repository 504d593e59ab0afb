/*
 * Builds explicit first-order systems and event records from pool ids, and renders them as text.
 * ODE::make pairs each state with its derivative symbol, and lower_to_first_order ends in it for
 * order 1 and above, so both routes give lists of equal length. The helpers that add a condition,
 * simplify or add an event return a new record and leave the caller's copy as it was. Printing is
 * layered: a hybrid system prints its ODE first, then each event.
 */
#include "ode/ode_system.hpp"

#include "groebner/dae.hpp"

#include <fmt/format.h>

#include <absl/container/flat_hash_set.h>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "kernel/display.hpp"
#include "kernel/pool.hpp"
#include "kernel/expr_predicates.hpp"
#include "kernel/walk.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

std::expected<ODE, OdeError> ODE::make(IdList state_vars, IdList rhs, ExprId time_var, const ExprPool& pool) {
  if (state_vars.size() != rhs.size()) return std::unexpected(OdeError::dimension_mismatch());
  ODE o;
  // Must precede the move of state_vars, which the symbol list is built from.
  o.derivatives = derivative_symbol_list(pool, state_vars);
  o.state_vars = std::move(state_vars);
  o.rhs = std::move(rhs);
  o.time_var = time_var;
  return o;
}

std::string ODE::fmt(const ExprPool& pool) const {
  std::string out;
  // The fields are public, so a record filled by hand may hold lists of unequal length; the
  // shorter one bounds the loop.
  const std::size_t n = std::min(derivatives.size(), rhs.size());
  auto line = [&](const std::string& text) {
    if (!out.empty()) out += "\n";
    out += text;
  };
  for (std::size_t i = 0; i < n; ++i) line("  " + fmt_expr(pool, derivatives[i]) + " = " + fmt_expr(pool, rhs[i]));
  for (const auto& [var, value] : initial_conditions)
    line("  " + fmt_expr(pool, var) + "(0) = " + fmt_expr(pool, value));
  return out;
}

ODE ode_with_ic(ODE ode, ExprId var, ExprId value) {
  ode.initial_conditions.emplace_back(var, value);
  return ode;
}

ODE ode_simplify_rhs(const ODE& ode, const ExprPool& pool) {
  ODE out = ode;
  for (ExprId& r : out.rhs) r = simplify(r, pool).value;
  return out;
}

bool ode_is_autonomous(const ODE& ode, const ExprPool& pool) {
  const ExprId t = ode.time_var;
  // Compares ids, not names, so a different symbol that prints like the time variable does not
  // count. A system without equations is autonomous.
  for (ExprId r : ode.rhs)
    if (any_node(pool, r, [&](ExprId e) { return e == t; }, WalkInto::All)) return false;
  return true;
}

std::expected<ODE, OdeError> lower_to_first_order(ExprId var, ExprId rhs, std::uint64_t order, ExprId time_var,
                                                  const ExprPool& pool) {
  if (order == 0) return std::unexpected(OdeError::not_first_order());
  // Keeps var itself as the state, even when it is not a symbol; higher orders intern a state from
  // its name instead.
  if (order == 1) return ODE::make(IdList{var}, IdList{rhs}, time_var, pool);
  // Three ids and a name per state: a size beyond the allocation limits is refused up front.
  if (auto grow = check_list_growth(order, 64); !grow) return std::unexpected(OdeError::stopped(grow.error()));
  const std::string base = symbol_name_or_x(pool, var);
  IdList states;
  states.reserve(order);
  for (std::uint64_t k = 0; k < order; ++k) {
    // Polls once per 1024 states, first at k = 1023, so small orders never reach it.
    if ((k & 1023u) == 1023u) {
      if (is_cancelled()) return std::unexpected(OdeError::stopped(BudgetError(BudgetError::Cancelled{})));
      if (auto tick = budget_tick(); !tick) return std::unexpected(OdeError::stopped(BudgetError(tick.error())));
    }
    // For y and order 3 the states are y, y_1, y_2. The given rhs is stored unchanged, so it must
    // already refer to the lower derivatives by these symbols.
    const std::string name = k == 0 ? base : fmt::format("{}_{}", base, k);
    states.push_back(pool.intern_symbol(name, Domain::Real, true));
  }
  // The states shifted by one: y' = y_1, y_1' = y_2, and y_2' = rhs closes the chain. Order is at
  // least 2 here, and the copy must be taken before states is moved.
  IdList rhs_list(states.begin() + 1, states.end());
  rhs_list.push_back(rhs);
  return ODE::make(std::move(states), std::move(rhs_list), time_var, pool);
}

Event Event::make(std::string name, ExprId condition, std::vector<std::pair<ExprId, ExprId>> reset_map) {
  Event e;
  e.name = std::move(name);
  e.reset_map = std::move(reset_map);
  // Direction stays 0, either way, until rising() or falling() is called.
  e.condition = condition;
  return e;
}

std::string Event::fmt(const ExprPool& pool) const {
  const char* arrow = direction == 1 ? "↑" : (direction == -1 ? "↓" : "↕");
  std::string resets;
  for (const auto& [var, value] : reset_map) {
    if (!resets.empty()) resets += ", ";
    resets += fmt_expr(pool, var) + " := " + fmt_expr(pool, value);
  }
  if (reset_map.empty()) resets = "no reset";
  return fmt::format("event '{}' {} [{}]: {}", name, arrow, fmt_expr(pool, condition), resets);
}

HybridODE HybridODE::make(ODE ode) { return HybridODE{std::move(ode), {}}; }

// Entry i belongs to events[i], so a guard's position identifies its event.
IdList HybridODE::guards() const {
  IdList out;
  out.reserve(events.size());
  for (const Event& e : events) out.push_back(e.condition);
  return out;
}

std::string HybridODE::fmt(const ExprPool& pool) const {
  std::string out = "Continuous dynamics:";
  out += "\n" + ode.fmt(pool);
  if (!events.empty()) {
    out += "\nEvents:";
    for (const Event& e : events) out += "\n  " + e.fmt(pool);
  }
  return out;
}

HybridODE hybrid_add_event(HybridODE hybrid, Event event) {
  hybrid.events.push_back(std::move(event));
  return hybrid;
}

}  // namespace talvoro
