/*
 * Gives Python circuit ports, components and acausal systems, together with the builders for
 * resistors, capacitors and voltage sources. A builder makes a native component in the pool of its
 * value expression and returns it inside a dict; the component hands out ports, add_component and
 * connect feed both into a system, and flatten turns the system into a DAE object. The native
 * parts refer to expressions by id, so each Python object carries a reference to its pool beside
 * the native value. Methods that combine objects check that the pools agree before they change or
 * read the system.
 */
#include "ode/circuit_classes.hpp"

#include <string>
#include <utility>
#include <vector>

#include "bind/error.hpp"
#include "bind/guard.hpp"
#include "bind/type.hpp"
#include "error_conversion.hpp"
#include "exceptions.hpp"
#include "handles.hpp"
#include "kernel/pool.hpp"
#include "ode/circuit.hpp"
#include "ode/dae_functions.hpp"
#include "pool_checks.hpp"
#include "quoting.hpp"

namespace talvoro::py {

namespace {

template <const bind::Signature& S>
using Args = bind::Args<S>;

// The port's potential and flow are expression ids, which mean something only together with their
// pool. The owning reference keeps that pool alive for as long as the Python port exists, even
// after the component it came from is gone.
struct PortObject {
  Port port;
  PyRef pool;
};

struct ComponentObject {
  Component component;
  PyRef pool;
};

// The system is changed in place by add_component and connect. Its pool is fixed when the object
// is made and is the one that added components, connected ports and the time variable are checked
// against.
struct AcausalObject {
  AcausalSystem system;
  PyRef pool;
};

// Each cell serves both making and recognising instances: the method arguments are checked against
// the same cell that circuit_new creates from, so a class must not be given a second cell.
bind::TypeCell g_port;
bind::TypeCell g_component;
bind::TypeCell g_acausal;

// T must be the struct that the class of self was declared with, since the template argument alone
// decides how the instance is read.
template <class T>
T& circuit_state(Borrowed self) {
  return bind::instance_value<T>(self.get());
}

// Shared by the objects made from native code. The value is moved into the new instance; if the
// class cannot be created, the value is dropped and the empty PyRef signals the pending exception.
template <class T>
PyRef circuit_new(bind::TypeCell& cell, const bind::ClassSpec& spec, T value) {
  PyRef cls = cell.get(spec);
  if (!cls) return {};
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()), std::move(value));
}

// ---------------------------------------------------------------- Port

extern const bind::ClassSpec kPortSpec;
// With extern these are declarations, not definitions. new_port_object needs the port spec here,
// ahead of the getter table and slots that the spec is built from.
extern const bind::ClassSpec kComponentSpec;

// Stores a copy of the port and a further reference to the pool, so the new object does not point
// back into the component.
PyRef new_port_object(const Port& port, const PyRef& pool) {
  return circuit_new(g_port, kPortSpec, PortObject{port, pool});
}

PyRef port_name(Borrowed self) { return bind::new_str(circuit_state<PortObject>(self).port.name); }
// The stored id is paired with the pool again to make a Python expression, which can then be used
// like any other expression of that pool.
PyRef port_potential(Borrowed self) {
  const PortObject& p = circuit_state<PortObject>(self);
  return wrap_expr(p.pool.borrow(), p.port.potential);
}
PyRef port_flow(Borrowed self) {
  const PortObject& p = circuit_state<PortObject>(self);
  return wrap_expr(p.pool.borrow(), p.port.flow);
}

PyGetSetDef kPortGetSet[] = {
    {"name", &bind::getter_slot<port_name>, nullptr, "The full port name, such as \"R1.p\".", nullptr},
    {"potential", &bind::getter_slot<port_potential>, nullptr, "The potential symbol \"<name>.v\".", nullptr},
    {"flow", &bind::getter_slot<port_flow>, nullptr, "The flow symbol \"<name>.i\".", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The struct named in instance_dealloc must match the one in basicsize below. Destroying it also
// releases the pool reference; with another type the pool would leak or the memory be misread.
const PyType_Slot kPortSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<PortObject>)},
    {Py_tp_getset, kPortGetSet},
};

const bind::ClassSpec kPortSpec{
    .name = "Port",
    .doc = "A connection point of a circuit component: its full name and its potential and flow symbols. "
           "Obtained from Component.port and Component.ports.",
    .basicsize = static_cast<int>(sizeof(bind::Instance<PortObject>)),
    .slots = kPortSlots,
};

// ---------------------------------------------------------------- Component

PyRef component_name(Borrowed self) { return bind::new_str(circuit_state<ComponentObject>(self).component.name); }
PyRef component_n_ports(Borrowed self) { return bind::new_uint(circuit_state<ComponentObject>(self).component.ports.size()); }
PyRef component_n_equations(Borrowed self) {
  return bind::new_uint(circuit_state<ComponentObject>(self).component.equations.size());
}

constexpr bind::Signature kPortsSig{
    .name = "ports", .doc = "ports($self)\n--\n\nAll ports in declaration order.", .owner = "Component"};
// Builds new Port objects on each call, so two calls give lists with different objects for the
// same ports.
PyRef component_ports(Borrowed self, const Args<kPortsSig>&) {
  const ComponentObject& c = circuit_state<ComponentObject>(self);
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(c.component.ports.size())));
  if (!list) return {};
  for (std::size_t i = 0; i < c.component.ports.size(); ++i) {
    PyRef p = new_port_object(c.component.ports[i], c.pool);
    // Returning early is fine with a half-filled list: the slots not yet set are null, and list
    // deallocation skips them.
    if (!p) return {};
    // PyList_SET_ITEM steals the reference, hence release(). Passing get() would leave two owners
    // of one reference.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), p.release());
  }
  return list;
}

constexpr bind::Signature kPortSig{
    .name = "port",
    .doc = "port($self, name)\n--\n\nThe port of that full name (for example \"R1.p\"), or None.",
    .owner = "Component"};
PyRef component_port(Borrowed self, const Args<kPortSig>& args) {
  std::string name;
  if (!args.get<"name">(name)) return {};
  const ComponentObject& c = circuit_state<ComponentObject>(self);
  // Looks the name up in the native component and wraps the match. An unknown name is an ordinary
  // outcome that gives None, while an argument that is not a string fails earlier with an
  // exception.
  std::optional<Port> p = c.component.port(name);
  if (!p) return PyRef::none();
  return new_port_object(*p, c.pool);
}

PyRef component_repr(Borrowed self) {
  const Component& c = circuit_state<ComponentObject>(self).component;
  return bind::new_str("Component(name=" + quoted_text(c.name) + ", n_ports=" + std::to_string(c.ports.size()) +
                       ", n_equations=" + std::to_string(c.equations.size()) + ")");
}

PyGetSetDef kComponentGetSet[] = {
    {"name", &bind::getter_slot<component_name>, nullptr, "The component's name.", nullptr},
    {"n_ports", &bind::getter_slot<component_n_ports>, nullptr, "The number of ports.", nullptr},
    {"n_equations", &bind::getter_slot<component_n_equations>, nullptr, "The number of equations.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

bind::Function g_component_methods[] = {
    bind::make_function<kPortsSig, component_ports>(),
    bind::make_function<kPortSig, component_port>(),
};

const PyType_Slot kComponentSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<ComponentObject>)},
    {Py_tp_getset, kComponentGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(&bind::unary_slot<component_repr>)},
};

const bind::ClassSpec kComponentSpec{
    .name = "Component",
    .doc = "A circuit component with the ports <name>.p and <name>.n, its equations (each meaning = 0, the "
           "balance of its two flows included) and its internal states. Made by resistor, capacitor and "
           "voltage_source.",
    .basicsize = static_cast<int>(sizeof(bind::Instance<ComponentObject>)),
    .methods = g_component_methods,
    .slots = kComponentSlots,
};

// ---------------------------------------------------------------- AcausalSystem

constexpr bind::Signature kAcausalNewSig{
    .name = "AcausalSystem",
    .doc = "AcausalSystem(pool)\n--\n\n"
           "An acausal circuit in the ExprPool `pool`: components added with add_component, ports joined with "
           "connect, and flatten(t) for the DAE of the whole circuit. Components and ports are copied in."};
// Allocates through the type that Python passes in, not through the class cell. The system starts
// empty and takes its own reference to the pool, so the caller may let go of it.
PyRef acausal_new(PyTypeObject* type, const Args<kAcausalNewSig>& args) {
  const Borrowed pool = args.given<"pool">();
  if (!is_expr_pool(pool)) {
    bind::raise_conversion_error(pool, "ExprPool");
    Args<kAcausalNewSig>::prefix_error<"pool">();
    return {};
  }
  return bind::new_instance(type, AcausalObject{{}, pool.ref()});
}

constexpr bind::Signature kAddComponentSig{
    .name = "add_component",
    .doc = "add_component($self, component)\n--\n\nAdd a component from resistor, capacitor or voltage_source "
           "(a copy; adding one twice adds its equations twice).",
    .owner = "AcausalSystem"};
// Type and pool are checked before the system is touched, so a refused call leaves it as it was.
PyRef acausal_add_component(Borrowed self, const Args<kAddComponentSig>& args) {
  AcausalObject& s = circuit_state<AcausalObject>(self);
  ComponentObject* c = nullptr;
  if (!bind::extract_instance(args.given<"component">(), g_component, "Component", c)) {
    Args<kAddComponentSig>::prefix_error<"component">();
    return {};
  }
  // The component's equations are ids in its own pool. Read in another pool, the same ids would
  // name unrelated expressions, so mixing pools is refused here and not discovered later in
  // flatten.
  if (!check_same_pool("AcausalSystem.add_component",
                       {PoolArg("self.pool", s.pool.borrow()), PoolArg("component", c->pool.borrow())}))
    return {};
  s.system.add_component(c->component);
  return PyRef::none();
}

constexpr bind::Signature kConnectSig{
    .name = "connect",
    .doc = "connect($self, port_a, port_b)\n--\n\nJoin two ports: flatten merges connected ports into nodes "
           "with equal potentials and flows summing to zero.",
    .owner = "AcausalSystem"};
// Both arguments are extracted before the pools are compared, so a wrong port_a is reported ahead
// of a wrong port_b. The three pools are then checked in one call, and the connection is recorded
// last.
PyRef acausal_connect(Borrowed self, const Args<kConnectSig>& args) {
  AcausalObject& s = circuit_state<AcausalObject>(self);
  PortObject* a = nullptr;
  PortObject* b = nullptr;
  if (!bind::extract_instance(args.given<"port_a">(), g_port, "Port", a)) {
    Args<kConnectSig>::prefix_error<"port_a">();
    return {};
  }
  if (!bind::extract_instance(args.given<"port_b">(), g_port, "Port", b)) {
    Args<kConnectSig>::prefix_error<"port_b">();
    return {};
  }
  if (!check_same_pool("AcausalSystem.connect", {PoolArg("self.pool", s.pool.borrow()),
                                                 PoolArg("port_a", a->pool.borrow()), PoolArg("port_b", b->pool.borrow())}))
    return {};
  s.system.connect(a->port, b->port);
  return PyRef::none();
}

constexpr bind::Signature kFlattenSig{
    .name = "flatten",
    .doc = "flatten($self, time_var)\n--\n\n"
           "The DAE of the circuit: every component's equations in the order added, then per node of connected "
           "ports v(first) − v(other) for each other port and the sum of the node's flows; the variables are "
           "the port potentials and flows and the components' states, each with its derivative symbol.",
    .owner = "AcausalSystem"};
// Reads the system through a const reference, so flattening does not use it up: more components
// can be added afterwards and flatten called again.
PyRef acausal_flatten(Borrowed self, const Args<kFlattenSig>& args) {
  const AcausalObject& s = circuit_state<AcausalObject>(self);
  ExprView t;
  if (!args.get<"time_var">(t)) return {};
  if (!check_same_pool("AcausalSystem.flatten", {PoolArg("self.pool", s.pool.borrow()), PoolArg("time_var", t)}))
    return {};
  auto dae = flatten(s.system, t.id, core_pool(s.pool.borrow()));
  // The error side of the native flatten is a budget stop, raised as BudgetExceededError. On
  // success the DAE is moved into a Python object tied to the same pool, as its equations are ids
  // there too.
  if (!dae) return bind::raise_instance(budget_error_to_pyerr(py_budget_exceeded_error_type(), dae.error()));
  return new_dae_object(std::move(*dae), s.pool.borrow());
}

bind::Function g_acausal_methods[] = {
    bind::make_function<kAddComponentSig, acausal_add_component>(),
    bind::make_function<kConnectSig, acausal_connect>(),
    bind::make_function<kFlattenSig, acausal_flatten>(),
};

// The one class of the three with a constructor slot here. Ports are obtained from components, and
// components from the builder functions.
const PyType_Slot kAcausalSlots[] = {
    {Py_tp_new, bind::make_constructor<kAcausalNewSig, acausal_new>()},
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<AcausalObject>)},
};

const bind::ClassSpec kAcausalSpec{
    .name = "AcausalSystem",
    .doc = kAcausalNewSig.doc,
    .basicsize = static_cast<int>(sizeof(bind::Instance<AcausalObject>)),
    .methods = g_acausal_methods,
    .slots = kAcausalSlots,
};

// ---------------------------------------------------------------- the builders

using ComponentBuilder = Component (*)(std::string, ExprId, const ExprPool&);

// The dict {"name", "n_equations", "n_ports", "component"} of a new component.
PyRef circuit_build(std::string name, const ExprView& value, ComponentBuilder build) {
  // The component lives in the pool of its value expression. A resistor made from
  // pool.integer(100) can therefore be added only to an AcausalSystem over that same pool.
  const PyRef pool = value.pool_object().ref();
  // name is passed as a copy because it is needed again below for the dict entry.
  Component c = build(name, value.id, core_pool(pool.borrow()));
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return {};
  // The counts have to be read before c is moved into the Python object, as its vectors may be
  // empty afterwards. A resistor gives 2 equations and 2 ports, a capacitor 3 and 2.
  const std::size_t n_equations = c.equations.size();
  const std::size_t n_ports = c.ports.size();
  PyRef object = circuit_new(g_component, kComponentSpec, ComponentObject{std::move(c), pool});
  PyRef name_obj = bind::new_str(name);
  PyRef eq_obj = bind::new_uint(n_equations);
  PyRef ports_obj = bind::new_uint(n_ports);
  // The objects are tested together; those that were made release themselves when the function
  // returns.
  if (!object || !name_obj || !eq_obj || !ports_obj) return {};
  // PyDict_SetItemString takes its own reference and does not steal, so the PyRefs keep theirs and
  // drop them at the end. If one insertion fails, the partly filled dict is released as well.
  if (PyDict_SetItemString(dict.get(), "name", name_obj.get()) < 0 ||
      PyDict_SetItemString(dict.get(), "n_equations", eq_obj.get()) < 0 ||
      PyDict_SetItemString(dict.get(), "n_ports", ports_obj.get()) < 0 ||
      PyDict_SetItemString(dict.get(), "component", object.get()) < 0)
    return {};
  return dict;
}

constexpr bind::Signature kResistorSig{
    .name = "resistor",
    .doc = "resistor(name, resistance)\n--\n\n"
           "A resistor: ports <name>.p and <name>.n, the equations v(p) − v(n) − R·i(p) = 0 and i(p) + i(n) = 0. "
           "Returns a dict with the keys \"name\", \"n_equations\", \"n_ports\" and \"component\" (a Component)."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool()\n"
           ">>> r = tv.resistor(\"R1\", pool.integer(100))\n"
           ">>> r[\"name\"], r[\"n_equations\"], r[\"n_ports\"]\n"
           "('R1', 2, 2)"};
// The arguments are read from left to right and the first failure ends the call, so a bad name is
// reported before a bad resistance. The other two builders differ only in the value's name and the
// native function they pass on.
PyRef py_resistor(Borrowed, const Args<kResistorSig>& args) {
  std::string name;
  ExprView value;
  if (!args.get<"name">(name) || !args.get<"resistance">(value)) return {};
  return circuit_build(std::move(name), value, &resistor);
}

constexpr bind::Signature kCapacitorSig{
    .name = "capacitor",
    .doc = "capacitor(name, capacitance)\n--\n\n"
           "A capacitor, C·dv/dt = i: the state <name>.vc with the derivative symbol d<name>.vc/dt and the "
           "equations C·vc' − i(p) = 0, vc − (v(p) − v(n)) = 0 and i(p) + i(n) = 0. Returns a dict as "
           "resistor does."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool()\n"
           ">>> c = tv.capacitor(\"C1\", pool.rational(1, 1000))\n"
           ">>> c[\"name\"], c[\"n_equations\"], c[\"n_ports\"]\n"
           "('C1', 3, 2)"};
PyRef py_capacitor(Borrowed, const Args<kCapacitorSig>& args) {
  std::string name;
  ExprView value;
  if (!args.get<"name">(name) || !args.get<"capacitance">(value)) return {};
  return circuit_build(std::move(name), value, &capacitor);
}

constexpr bind::Signature kVoltageSourceSig{
    .name = "voltage_source",
    .doc = "voltage_source(name, voltage)\n--\n\n"
           "An ideal voltage source, v_p − v_n = V: the equations v(p) − v(n) − V = 0 and i(p) + i(n) = 0. "
           "Returns a dict as resistor does."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool()\n"
           ">>> v = tv.voltage_source(\"V1\", pool.integer(5))\n"
           ">>> v[\"name\"], v[\"n_equations\"], v[\"n_ports\"]\n"
           "('V1', 2, 2)"};
PyRef py_voltage_source(Borrowed, const Args<kVoltageSourceSig>& args) {
  std::string name;
  ExprView value;
  if (!args.get<"name">(name) || !args.get<"voltage">(value)) return {};
  return circuit_build(std::move(name), value, &voltage_source);
}

}  // namespace

// Going through the cells gives the same class objects that the builders and port lookups use,
// whichever of them asks first.
PyRef port_class() { return g_port.get(kPortSpec); }
PyRef component_class() { return g_component.get(kComponentSpec); }
PyRef acausal_system_class() { return g_acausal.get(kAcausalSpec); }

bind::Function py_resistor_def = bind::make_function<kResistorSig, py_resistor>();
bind::Function py_capacitor_def = bind::make_function<kCapacitorSig, py_capacitor>();
bind::Function py_voltage_source_def = bind::make_function<kVoltageSourceSig, py_voltage_source>();

}  // namespace talvoro::py
