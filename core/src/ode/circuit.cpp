/*
 * Builds the equations of three kinds of two-port component and joins connected components into
 * one DAE. The builders write their own law first, and circuit_two_port then appends the flow
 * balance. flatten makes two passes: the components give equations and variables, then the
 * connections are grouped by union–find into nodes that give the remaining equations. The link
 * between the passes is the interned symbol: a port in a connection carries the same ids as the
 * component's port, so no lookup by name is needed. A cancelled or exhausted budget yields an
 * error and no partial DAE.
 */
#include "ode/circuit.hpp"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "budget/cancel.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"

namespace talvoro {

Port Port::make(std::string name, const ExprPool& pool) {
  Port p;
  // Both symbols are built from name before it is moved into the port below; moving it earlier
  // would leave nothing to build them from.
  p.potential = pool.intern_symbol(name + ".v", Domain::Real, true);
  p.flow = pool.intern_symbol(name + ".i", Domain::Real, true);
  p.name = std::move(name);
  return p;
}

std::optional<Port> Component::port(std::string_view port_name) const {
  // The comparison is with the full name, so "R1.p" is found and "p" is not. The caller gets a
  // copy, and changing it leaves the component as it was.
  for (const Port& p : ports)
    if (p.name == port_name) return p;
  return std::nullopt;
}

namespace {

// The component with its two ports and, after `constitutive`, the balance of their flows.
Component circuit_two_port(std::string name, Port p, Port n, const ExprPool& pool, IdList constitutive) {
  Component c;
  c.ports.push_back(std::move(p));
  c.ports.push_back(std::move(n));
  c.equations = std::move(constitutive);
  // The flows are read from c.ports because p and n have already been moved from.
  c.equations.push_back(add(pool, {c.ports[0].flow, c.ports[1].flow}));
  c.name = std::move(name);
  return c;
}

// vp + (−1)·vn, the voltage across the component.
ExprId circuit_voltage(const ExprPool& pool, const Port& p, const Port& n) {
  return add(pool, {p.potential, mul(pool, {pool.intern_integer(std::int64_t{-1}), n.potential})});
}

// Cancellation is tested before the tick, so a cancelled call reports Cancelled even when its
// budget has run out too.
std::expected<void, BudgetError> circuit_checkpoint() {
  if (is_cancelled()) return std::unexpected(BudgetError(BudgetError::Cancelled{}));
  if (auto t = budget_tick(); !t) return std::unexpected(BudgetError(t.error()));
  return {};
}

}  // namespace

Component resistor(std::string name, ExprId resistance, const ExprPool& pool) {
  const Port p = Port::make(name + ".p", pool);
  const Port n = Port::make(name + ".n", pool);
  const ExprId minus_one = pool.intern_integer(std::int64_t{-1});
  // Every equation is kept as an expression equal to zero, so Ohm's law becomes vp − vn − R·ip.
  // The flow at p counts as positive into the component: with R = 2 and ip = 3 the potential at p
  // lies 6 above that at n.
  const ExprId ohm = add(pool, {circuit_voltage(pool, p, n), mul(pool, {minus_one, mul(pool, {resistance, p.flow})})});
  return circuit_two_port(std::move(name), p, n, pool, {ohm});
}

Component voltage_source(std::string name, ExprId voltage, const ExprPool& pool) {
  const Port p = Port::make(name + ".p", pool);
  const Port n = Port::make(name + ".n", pool);
  const ExprId minus_one = pool.intern_integer(std::int64_t{-1});
  const ExprId source = add(pool, {circuit_voltage(pool, p, n), mul(pool, {minus_one, voltage})});
  return circuit_two_port(std::move(name), p, n, pool, {source});
}

Component capacitor(std::string name, ExprId capacitance, const ExprPool& pool) {
  const Port p = Port::make(name + ".p", pool);
  const Port n = Port::make(name + ".n", pool);
  const ExprId minus_one = pool.intern_integer(std::int64_t{-1});
  // The state gets a symbol of its own, tied to the port potentials only by the equation `across`.
  // For the name C1 the pair is "C1.vc" and "dC1.vc/dt".
  const ExprId vc = pool.intern_symbol(name + ".vc", Domain::Real, true);
  const ExprId dvc = pool.intern_symbol("d" + name + ".vc/dt", Domain::Real, true);
  const ExprId charge = add(pool, {mul(pool, {capacitance, dvc}), mul(pool, {minus_one, p.flow})});
  const ExprId across = add(pool, {vc, mul(pool, {minus_one, circuit_voltage(pool, p, n)})});
  Component c = circuit_two_port(std::move(name), p, n, pool, {charge, across});
  // flatten pairs states with derivatives by index, so the two lists must grow together.
  c.states.push_back(vc);
  c.state_derivatives.push_back(dvc);
  return c;
}

std::expected<DAE, BudgetError> flatten(const AcausalSystem& system, ExprId time_var, const ExprPool& pool) {
  DAE dae;
  dae.time_var = time_var;
  absl::flat_hash_set<ExprId> known;
  auto add_variable = [&](ExprId v, ExprId dv) {
    // The first registration of a symbol wins, derivative included. This keeps variables and
    // derivatives the same length and aligned by index when components share a port name.
    if (!known.insert(v).second) return;
    dae.variables.push_back(v);
    dae.derivatives.push_back(dv);
  };
  for (const Component& c : system.components) {
    if (auto ok = circuit_checkpoint(); !ok) return std::unexpected(ok.error());
    dae.equations.insert(dae.equations.end(), c.equations.begin(), c.equations.end());
    for (const Port& p : c.ports) {
      add_variable(p.potential, derivative_symbol(pool, p.potential));
      add_variable(p.flow, derivative_symbol(pool, p.flow));
    }
    // Only complete pairs become variables; a state without a derivative entry, or the reverse, is
    // passed over.
    const std::size_t k = std::min(c.states.size(), c.state_derivatives.size());
    for (std::size_t i = 0; i < k; ++i) add_variable(c.states[i], c.state_derivatives[i]);
  }

  // Nodes: the connected components of the ports under the connections (union–find over the
  // ports in order of first appearance; a port is known by its potential symbol).
  std::vector<const Port*> ports;
  // Keyed by the potential symbol, so separate Port copies of one port in several connections fall
  // on one index.
  absl::flat_hash_map<ExprId, std::size_t> index_of;
  std::vector<std::size_t> parent;
  auto index = [&](const Port& p) {
    auto [it, inserted] = index_of.try_emplace(p.potential, ports.size());
    if (inserted) {
      // The pointer refers into system.connections, which stays unchanged for the whole call. The
      // new port starts as its own root.
      ports.push_back(&p);
      parent.push_back(parent.size());
    }
    return it->second;
  };
  // Follows parents to the root and halves the path on the way, pointing each visited entry at its
  // grandparent.
  auto find = [&](std::size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  for (const auto& [a, b] : system.connections) {
    if (auto ok = circuit_checkpoint(); !ok) return std::unexpected(ok.error());
    // The two index calls stand in separate statements so that a is numbered before b. For (a,b),
    // (c,d), (b,c) the indices are 0 to 3; the third pair joins roots 0 and 2, leaving one node
    // with root 0.
    const std::size_t ra = find(index(a));
    const std::size_t rb = find(index(b));
    // The smaller index stays the root, so a node is represented by its first port.
    if (ra != rb) parent[std::max(ra, rb)] = std::min(ra, rb);
  }
  std::vector<std::vector<std::size_t>> members(ports.size());
  // Indices are added in ascending order and a root is the smallest index of its node, so
  // node.front() is the root itself. Entries of non-root indices stay empty and are skipped below.
  for (std::size_t i = 0; i < ports.size(); ++i) members[find(i)].push_back(i);
  const ExprId minus_one = pool.intern_integer(std::int64_t{-1});
  for (std::size_t root = 0; root < ports.size(); ++root) {
    const std::vector<std::size_t>& node = members[root];
    if (node.empty()) continue;
    if (auto ok = circuit_checkpoint(); !ok) return std::unexpected(ok.error());
    const Port& first = *ports[node.front()];
    IdList flows{first.flow};
    for (std::size_t k = 1; k < node.size(); ++k) {
      const Port& other = *ports[node[k]];
      dae.equations.push_back(add(pool, {first.potential, mul(pool, {minus_one, other.potential})}));
      flows.push_back(other.flow);
    }
    // A node of n ports gives n equations: n − 1 equal potentials and one flow sum. A port
    // connected only to itself forms a node of one, and its flow alone is set to zero.
    dae.equations.push_back(flows.size() == 1 ? flows.front() : add(pool, std::move(flows)));
  }
  return dae;
}

}  // namespace talvoro
