// Acausal circuit models: two-port components whose ports carry a potential and a flow,
// connected port to port and flattened into one DAE.
//
// A port named N has the potential symbol "N.v" and the flow symbol "N.i" (commutative, Real),
// so ports of one name share their symbols. Every component has the ports "{name}.p" and
// "{name}.n", its constitutive equations and the balance of its two flows i(p) + i(n) = 0 (what
// enters at one port leaves at the other). Flattening merges connected ports into nodes and
// writes Kirchhoff's laws once per node: equal potentials, v(first) − v(other) for every other
// port, and the sum of all flows into the node equal to zero.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "budget/budget.hpp"
#include "groebner/dae.hpp"
#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

struct Port {
  std::string name;
  ExprId potential = 0;
  ExprId flow = 0;

  static Port make(std::string name, const ExprPool& pool);
};

struct Component {
  std::string name;
  std::vector<Port> ports;            // in declaration order
  IdList equations;                   // each meaning g = 0
  IdList states;                      // internal state variables
  IdList state_derivatives;           // entry i stands for the time derivative of state i

  // The first port whose full name equals `port_name` byte for byte.
  std::optional<Port> port(std::string_view port_name) const;
};

// Equations, after the ports p and n (vp, vn, ip, in their symbols):
//   resistor R         vp − vn − R·ip,  ip + in
//   voltage_source V   vp − vn − V,     ip + in
//   capacitor C        C·dvc − ip,  vc − (vp − vn),  ip + in   (state vc = "{name}.vc", its
//                      derivative "d{name}.vc/dt")
Component resistor(std::string name, ExprId resistance, const ExprPool& pool);
Component capacitor(std::string name, ExprId capacitance, const ExprPool& pool);
Component voltage_source(std::string name, ExprId voltage, const ExprPool& pool);

struct AcausalSystem {
  std::vector<Component> components;               // in the order added
  std::vector<std::pair<Port, Port>> connections;  // in the order connected

  void add_component(Component c) { components.push_back(std::move(c)); }
  void connect(Port a, Port b) { connections.emplace_back(std::move(a), std::move(b)); }
};

// The DAE of the system: the equations of every component in order; its port potentials and
// flows and then its states become variables (each once, with the derivative symbol
// "d{name}/dt", a state with its own derivative); then, per node of connected ports (nodes in
// the order of their first connection, ports in the order of first appearance), v(first) −
// v(other) for each other port and the sum of the node's flows. A pair connected twice adds
// nothing further. No index. The loops tick the budget and poll cancellation.
std::expected<DAE, BudgetError> flatten(const AcausalSystem& system, ExprId time_var, const ExprPool& pool);

}  // namespace talvoro
