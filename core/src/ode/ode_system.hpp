// The explicit first-order system d(state_vars)/dt = rhs driven by a time variable, the
// lowering of a scalar higher-order equation to such a system, and the naming of the derivative
// symbols: the time derivative of a symbol named N is the commutative Real symbol "d" + N +
// "/dt", and "d?/dt" for any other node.
//
// The hybrid system (an ODE with discrete events) is a record only.
//
// The records hold ids of the caller's pool and are plain values; the Python class ODE wraps
// one, and the numeric integrators, the sensitivity constructions and the closed-form solver of
// linear systems consume them.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "kernel/expr.hpp"
#include "ode/ode_error.hpp"

namespace talvoro {

class ExprPool;

struct ODE {
  IdList state_vars;
  IdList derivatives;  // entry i: the derivative symbol of state variable i
  IdList rhs;          // entry i: the right-hand side of that derivative
  std::vector<std::pair<ExprId, ExprId>> initial_conditions;  // (variable, value), in the order added
  ExprId time_var = 0;

  // DimensionMismatch when the two lists differ in length; otherwise the derivative symbols of
  // the states and no initial conditions.
  static std::expected<ODE, OdeError> make(IdList state_vars, IdList rhs, ExprId time_var, const ExprPool& pool);
  // One line "  {derivative} = {rhs}" per state, then "  {variable}(0) = {value}" per initial
  // condition, joined by "\n".
  std::string fmt(const ExprPool& pool) const;
};

// The system with the pair appended (no test of any kind).
ODE ode_with_ic(ODE ode, ExprId var, ExprId value);
// Every right-hand side replaced by the value of the default simplifier.
ODE ode_simplify_rhs(const ODE& ode, const ExprPool& pool);
// No right-hand side is the time variable or has it among its descendants (through every
// kind of child).
bool ode_is_autonomous(const ODE& ode, const ExprPool& pool);

// d^order(var)/dt^order = rhs as a first-order system: order 0 is NotFirstOrder; order 1 the
// single state var; order k ≥ 2 the states x, x_1, …, x_(k−1) (x the name of var, or "x" when
// var is not a symbol) with right-hand sides x_1, …, x_(k−1), rhs.
std::expected<ODE, OdeError> lower_to_first_order(ExprId var, ExprId rhs, std::uint64_t order, ExprId time_var,
                                                  const ExprPool& pool);

// A discrete event of a hybrid system: when `condition` crosses zero in `direction` (1 rising,
// −1 falling, 0 either way) the assignments of `reset_map` apply. A record only: no integrator
// locates events.
struct Event {
  std::string name;
  std::vector<std::pair<ExprId, ExprId>> reset_map;  // (variable, new value), in order
  ExprId condition = 0;
  std::int8_t direction = 0;

  static Event make(std::string name, ExprId condition, std::vector<std::pair<ExprId, ExprId>> reset_map);
  void rising() noexcept { direction = 1; }
  void falling() noexcept { direction = -1; }
  // "event '{name}' {↑|↓|↕} [{condition}]: {var := value, …}" or "…: no reset".
  std::string fmt(const ExprPool& pool) const;
};

struct HybridODE {
  ODE ode;
  std::vector<Event> events;  // in the order added

  static HybridODE make(ODE ode);
  // The conditions of the events, in order.
  IdList guards() const;
  // "Continuous dynamics:", the system's lines, then "Events:" and one indented line per event
  // when there are any; joined by "\n".
  std::string fmt(const ExprPool& pool) const;
};

HybridODE hybrid_add_event(HybridODE hybrid, Event event);

}  // namespace talvoro
