/*
 * Wraps sensitivity and adjoint systems, events and hybrid systems for Python. Each object stores
 * a core record together with the Python pool object that its expression ids belong to, because a
 * bare id says nothing about its pool. Where expressions from several arguments meet, their pools
 * are compared before the handles are reduced to ids. The sensitivity and adjoint derivations work
 * on a copied ODE without the interpreter lock, while events and hybrid systems are put together
 * with the lock held. Events change direction in place, whereas adding an event to a hybrid system
 * gives a new object.
 */
#include "ode/ode_records.hpp"

#include <string>
#include <utility>
#include <vector>

#include "bind/error.hpp"
#include "bind/gil.hpp"
#include "bind/guard.hpp"
#include "bind/type.hpp"
#include "handles.hpp"
#include "kernel/pool.hpp"
#include "ode/ode_functions.hpp"
#include "ode/sensitivity.hpp"
#include "pool_checks.hpp"

namespace talvoro::py {

namespace {

template <const bind::Signature& S>
using Args = bind::Args<S>;

// ---------------------------------------------------------------- SensitivitySystem

struct SensitivityObject {
  // Its ids are valid only in the pool held next to it, so the two have to travel together.
  ODE extended;
  PyRef pool;
  // With n original states and p parameters the extended system has n + n·p states: 2 states and 3
  // parameters give 8. The two counts let a caller split the state vector again.
  std::size_t original_dim = 0;
  std::size_t n_params = 0;
};

bind::TypeCell g_sensitivity;

// Like the other state accessors below, it trusts the caller to pass an instance of the right
// class and returns a reference into that object.
SensitivityObject& sensitivity_state(Borrowed self) { return bind::instance_value<SensitivityObject>(self.get()); }

PyRef sensitivity_extended_ode(Borrowed self) {
  const SensitivityObject& s = sensitivity_state(self);
  // The record is passed as a copy, so the stored one stays intact and two accesses give two
  // distinct ODE objects over the same pool.
  return new_ode_object(s.extended, s.pool.borrow());
}
PyRef sensitivity_original_dim(Borrowed self) { return bind::new_uint(sensitivity_state(self).original_dim); }
PyRef sensitivity_n_params(Borrowed self) { return bind::new_uint(sensitivity_state(self).n_params); }
PyRef sensitivity_repr(Borrowed self) {
  const SensitivityObject& s = sensitivity_state(self);
  return bind::new_str("SensitivitySystem(dim=" + std::to_string(s.original_dim) +
                       ", n_params=" + std::to_string(s.n_params) + ")");
}

PyGetSetDef kSensitivityGetSet[] = {
    {"extended_ode", &bind::getter_slot<sensitivity_extended_ode>, nullptr,
     "The extended system (a new ODE object at every access): the original states, then the sensitivities "
     "dS_<state>_<param> parameter by parameter.",
     nullptr},
    {"original_dim", &bind::getter_slot<sensitivity_original_dim>, nullptr,
     "The number of states of the original system.", nullptr},
    {"n_params", &bind::getter_slot<sensitivity_n_params>, nullptr, "The number of parameters.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const PyType_Slot kSensitivitySlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<SensitivityObject>)},
    {Py_tp_getset, kSensitivityGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(&bind::unary_slot<sensitivity_repr>)},
};

const bind::ClassSpec kSensitivitySpec{
    .name = "SensitivitySystem",
    .doc = "The forward sensitivity system of an ODE, made by sensitivity_system: `extended_ode` carries the "
           "states and the sensitivities S_ij = ∂y_i/∂p_j with S_j' = J_y·S_j + ∂f/∂p_j.",
    .basicsize = static_cast<int>(sizeof(bind::Instance<SensitivityObject>)),
    .slots = kSensitivitySlots,
};

// The ODE and the expression list of sensitivity_system and adjoint_system, checked to share
// one pool; the record is copied (the core runs without the interpreter lock).
template <const bind::Signature& S, bind::Name kList>
bool sensitivity_arguments(const Args<S>& args, ODE& ode, PyRef& pool, IdList& ids) {
  // o borrows from the argument object, which the caller keeps alive for the whole call, so the
  // pointer is still good when the record is copied below.
  OdeObject* o = ode_object(args.template given<"ode">());
  if (o == nullptr) {
    Args<S>::template prefix_error<"ode">();
    return false;
  }
  std::vector<ExprHandle> list;
  if (!args.template get<kList>(list)) return false;
  // This has to come before handle_ids: once the handles are reduced to ids, an expression of
  // another pool could no longer be told apart. With an empty list there is only the pool of the
  // ODE to consider.
  if (!check_same_pool(S.name, {PoolArg("ode", o->pool.borrow()),
                                PoolArg(kList.view(), std::span<const ExprHandle>(list))}))
    return false;
  ode = o->ode;
  // The Python pool object is kept here, not just the core pool, because the result object has to
  // hold it.
  pool = o->pool;
  ids = handle_ids(list);
  return true;
}

constexpr bind::Signature kSensitivitySig{
    .name = "sensitivity_system",
    .doc = "sensitivity_system(ode, params)\n--\n\n"
           "Build the forward sensitivity ODE of `ode` with respect to the parameter symbols `params`: the "
           "states followed by S_ij = ∂y_i/∂p_j (symbols dS_<state>_<param>), parameter by parameter, with "
           "S_j' = J_y·S_j + ∂f/∂p_j. No initial values are added for the sensitivities (they are 0 when y0 does "
           "not depend on the parameters). Returns a SensitivitySystem. Raises OdeError E-ODE-003 when a "
           "right-hand side cannot be differentiated, PoolError for a parameter of another pool; the "
           "interpreter lock is released while it runs."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> t, k = pool.symbol(\"t\"), pool.symbol(\"k\")\n"
           ">>> s = tv.sensitivity_system(tv.ODE([x], [-k * x], t), [k])\n"
           ">>> s.original_dim, s.n_params\n"
           "(1, 1)"};
PyRef py_sensitivity_system(Borrowed, const Args<kSensitivitySig>& args) {
  ODE ode;
  PyRef pool;
  IdList params;
  if (!sensitivity_arguments<kSensitivitySig, "params">(args, ode, pool, params)) return {};
  // Taken while the lock is still held, since it reads a Python object; the shared pointer then
  // keeps the core pool alive through the unlocked run.
  std::shared_ptr<ExprPool> core = shared_core_pool(pool.borrow());
  // The call goes to the core function of the same name as the Python one. The lambda uses only
  // the copied record, the ids and the core pool.
  auto r = bind::without_gil([&] { return sensitivity_system(ode, params, *core); });
  // The lock is held again at this point, which building and raising the exception needs.
  if (!r) return bind::raise_instance(ode_error_to_pyerr(r.error()));
  PyRef cls = g_sensitivity.get(kSensitivitySpec);
  if (!cls) return {};
  // The extended record is moved and the pool reference copied. It is the same pool that the core
  // worked in, so the new ids resolve there.
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()),
                            SensitivityObject{std::move(r->extended_ode), pool, r->original_dim, r->n_params});
}

constexpr bind::Signature kAdjointSig{
    .name = "adjoint_system",
    .doc = "adjoint_system(ode, objective_grad)\n--\n\n"
           "Build the adjoint ODE of `ode`: one state lambda_<state> per state with λ' = −J_yᵀ·λ, so that λ·δy "
           "stays constant along the linearised flow. The gradient entries are the terminal values of the λ_i "
           "(integrate backwards from them); they are not initial conditions of the returned ODE. Raises "
           "OdeError E-ODE-003 when a right-hand side cannot be differentiated; the interpreter lock is "
           "released while it runs."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> t, k = pool.symbol(\"t\"), pool.symbol(\"k\")\n"
           ">>> a = tv.adjoint_system(tv.ODE([x], [-k * x], t), [pool.integer(1)])\n"
           ">>> type(a).__name__\n"
           "'ODE'"};
PyRef py_adjoint_system(Borrowed, const Args<kAdjointSig>& args) {
  ODE ode;
  PyRef pool;
  IdList grad;
  // The gradient expressions go through the same conversion and pool check as the parameters of
  // sensitivity_system; the list name in the template argument selects the Python argument and
  // labels it in errors.
  if (!sensitivity_arguments<kAdjointSig, "objective_grad">(args, ode, pool, grad)) return {};
  std::shared_ptr<ExprPool> core = shared_core_pool(pool.borrow());
  auto r = bind::without_gil([&] { return adjoint_system(ode, grad, *core); });
  if (!r) return bind::raise_instance(ode_error_to_pyerr(r.error()));
  // The result has no class of its own: just the adjoint ODE is taken out and returned as an
  // ordinary ODE object over the input's pool.
  return new_ode_object(std::move(r->adjoint_ode), pool.borrow());
}

// ---------------------------------------------------------------- Event

struct EventObject {
  // Holds the ids of the guard and of the reset pairs, which are meaningful only together with the
  // pool below.
  Event event;
  PyRef pool;
};

bind::TypeCell g_event;

// The reference is mutable on purpose: rising and falling change the event through it.
EventObject& event_state(Borrowed self) { return bind::instance_value<EventObject>(self.get()); }

constexpr bind::Signature kEventNewSig{
    .name = "new",
    .doc = "new(name, condition, reset_map)\n--\n\n"
           "A new event: `name` (str), the guard `condition` (an Expr whose zero crossing fires the event) and "
           "`reset_map`, a sequence of (variable, new value) tuples of Expr. Its direction is 0 (either crossing) "
           "until rising() or falling() sets it.",
    .owner = "Event"};
PyRef event_new(Borrowed, const Args<kEventNewSig>& args) {
  std::string name;
  ExprView condition;
  if (!args.get<"name">(name) || !args.get<"condition">(condition)) return {};
  // The reset map is fetched raw and unpacked by hand below, because each item has to be split
  // into two expressions.
  const Borrowed map_arg = args.given<"reset_map">();
  // The length is read once, before the loop. If the sequence shrinks meanwhile,
  // PySequence_GetItem fails with an exception instead of reading past the end; items added later
  // are ignored.
  const Py_ssize_t n = bind::sequence_length_for_list(map_arg);
  if (n < 0) {
    Args<kEventNewSig>::prefix_error<"reset_map">();
    return {};
  }
  std::vector<std::pair<ExprHandle, ExprHandle>> pairs;
  std::vector<PyObject*> pools;
  for (Py_ssize_t i = 0; i < n; ++i) {
    // A new reference, held for this iteration, because parts borrows from it.
    PyRef item = PyRef::steal(PySequence_GetItem(map_arg.get(), i));
    if (!item) return {};
    Borrowed parts[2];
    ExprHandle var, value;
    // The order matters: parts is filled only when the item proves to be a tuple of two, and the
    // || stops before the extractions if it is not.
    if (!bind::extract_tuple(item.borrow(), 2, parts) || !bind::FromPy<ExprHandle>::extract(parts[0], var) ||
        !bind::FromPy<ExprHandle>::extract(parts[1], value)) {
      Args<kEventNewSig>::prefix_error<"reset_map">();
      return {};
    }
    // The pool pointers are read before the handles are moved into pairs. Each pair adds two
    // entries, so two pairs give four pointers, and pairs stays alive until the check below is
    // done.
    pools.push_back(var.pool.get());
    pools.push_back(value.pool.get());
    pairs.emplace_back(std::move(var), std::move(value));
  }
  // The variables and the new values are compared with the pool of the condition in one go. An
  // empty reset map adds nothing to compare and passes.
  if (!check_same_pool("Event", {PoolArg("condition", condition),
                                 PoolArg("reset_map", std::span<PyObject* const>(pools))}))
    return {};
  std::vector<std::pair<ExprId, ExprId>> reset_map;
  reset_map.reserve(pairs.size());
  // The order of the pairs is kept and repeated variables are not merged here: (x, 0) followed by
  // (x, 1) is passed on as two entries.
  for (const auto& [var, value] : pairs) reset_map.emplace_back(var.id, value.id);
  // Goes through the header's accessor because kEventSpec is defined further down and cannot be
  // named yet.
  PyRef cls = event_class();
  if (!cls) return {};
  // condition is just a view of an argument, so ref() takes a reference of its own that outlives
  // the call.
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()),
                            EventObject{Event::make(std::move(name), condition.id, std::move(reset_map)),
                                        condition.pool_object().ref()});
}

constexpr bind::Signature kRisingSig{
    .name = "rising", .doc = "rising($self)\n--\n\nFire on upward crossings only (direction 1).", .owner = "Event"};
// Changes this very object and returns None, so the call cannot be chained: keep the event in a
// variable, call rising() on it, then pass it to add_event.
PyRef event_rising(Borrowed self, const Args<kRisingSig>&) {
  event_state(self).event.rising();
  return PyRef::none();
}

constexpr bind::Signature kFallingSig{
    .name = "falling",
    .doc = "falling($self)\n--\n\nFire on downward crossings only (direction -1).",
    .owner = "Event"};
// Replaces a direction set earlier by rising(). Neither method leads back to 0, so an event that
// should fire both ways needs both calls left out.
PyRef event_falling(Borrowed self, const Args<kFallingSig>&) {
  event_state(self).event.falling();
  return PyRef::none();
}

// The direction is printed as its number, for example "Event(name='hit', direction=-1)".
PyRef event_repr(Borrowed self) {
  const Event& e = event_state(self).event;
  return bind::new_str("Event(name='" + e.name + "', direction=" + std::to_string(e.direction) + ")");
}

// METH_STATIC makes new callable as Event.new(...) without an instance, which is why event_new
// ignores its first parameter.
bind::Function g_event_methods[] = {
    bind::make_function<kEventNewSig, event_new>(METH_STATIC),
    bind::make_function<kRisingSig, event_rising>(),
    bind::make_function<kFallingSig, event_falling>(),
};

const PyType_Slot kEventSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<EventObject>)},
    {Py_tp_repr, reinterpret_cast<void*>(&bind::unary_slot<event_repr>)},
};

const bind::ClassSpec kEventSpec{
    .name = "Event",
    .doc = "A discrete event of a HybridODE: a name, a guard condition whose zero crossing fires it, a crossing "
           "direction (0 either, 1 rising, -1 falling) and a reset map of (variable, new value) pairs. Made by "
           "Event.new.",
    .basicsize = static_cast<int>(sizeof(bind::Instance<EventObject>)),
    .methods = g_event_methods,
    .slots = kEventSlots,
};

// ---------------------------------------------------------------- HybridODE

struct HybridObject {
  // The ids of the ODE and of its events must all belong to the pool below. hybrid_new starts with
  // the ODE's own pool, and add_event refuses an event from another one.
  HybridODE hybrid;
  PyRef pool;
};

bind::TypeCell g_hybrid;

HybridObject& hybrid_state(Borrowed self) { return bind::instance_value<HybridObject>(self.get()); }

// Shared by hybrid_new and add_event. The caller must pass the pool that the record's ids belong
// to, as it is not checked here.
PyRef new_hybrid_object(HybridODE hybrid, const PyRef& pool) {
  PyRef cls = hybrid_ode_class();
  if (!cls) return {};
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()), HybridObject{std::move(hybrid), pool});
}

constexpr bind::Signature kHybridNewSig{
    .name = "new", .doc = "new(ode)\n--\n\nA hybrid system of a copy of `ode` and no events.", .owner = "HybridODE"};
PyRef hybrid_new(Borrowed, const Args<kHybridNewSig>& args) {
  OdeObject* o = ode_object(args.given<"ode">());
  if (o == nullptr) {
    Args<kHybridNewSig>::prefix_error<"ode">();
    return {};
  }
  // No pool check is needed, since the ODE is the sole source of ids and its pool is taken along.
  // Its record is not moved from, so the Python ODE object stays usable.
  return new_hybrid_object(HybridODE::make(o->ode), o->pool);
}

constexpr bind::Signature kAddEventSig{
    .name = "add_event",
    .doc = "add_event($self, event)\n--\n\nA new hybrid system with a copy of `event` appended; the receiver is "
           "unchanged.",
    .owner = "HybridODE"};
PyRef hybrid_add_event_method(Borrowed self, const Args<kAddEventSig>& args) {
  const HybridObject& h = hybrid_state(self);
  EventObject* e = nullptr;
  // e is set only when the argument is an instance of the class in g_event, so it must not be read
  // before this test succeeds.
  if (!bind::extract_instance(args.given<"event">(), g_event, "Event", e)) {
    Args<kAddEventSig>::prefix_error<"event">();
    return {};
  }
  if (!check_same_pool("HybridODE.add_event", {PoolArg("self.pool", h.pool.borrow()), PoolArg("event", e->pool.borrow())}))
    return {};
  // h is const, so the receiver keeps its events: after h1 = h0.add_event(e) on a new h0,
  // h0.n_events is still 0 and h1.n_events is 1. Calling code must keep the returned object.
  return new_hybrid_object(hybrid_add_event(h.hybrid, e->event), h.pool);
}

constexpr bind::Signature kGuardsSig{
    .name = "guards", .doc = "guards($self)\n--\n\nThe condition of every event, in order.", .owner = "HybridODE"};
PyRef hybrid_guards(Borrowed self, const Args<kGuardsSig>&) {
  const HybridObject& h = hybrid_state(self);
  // The guards are bare ids, so the pool is needed to turn them into Expr objects again.
  return wrap_expr_list(h.pool.borrow(), h.hybrid.guards());
}

PyRef hybrid_n_events(Borrowed self) { return bind::new_uint(hybrid_state(self).hybrid.events.size()); }

PyRef hybrid_repr(Borrowed self) {
  const HybridObject& h = hybrid_state(self);
  // Formatting needs the core pool as well, because the record by itself has ids and no expression
  // text.
  return bind::new_str(h.hybrid.fmt(core_pool(h.pool.borrow())));
}

PyGetSetDef kHybridGetSet[] = {
    {"n_events", &bind::getter_slot<hybrid_n_events>, nullptr, "The number of events.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

bind::Function g_hybrid_methods[] = {
    bind::make_function<kHybridNewSig, hybrid_new>(METH_STATIC),
    bind::make_function<kAddEventSig, hybrid_add_event_method>(),
    bind::make_function<kGuardsSig, hybrid_guards>(),
};

const PyType_Slot kHybridSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<HybridObject>)},
    {Py_tp_getset, kHybridGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(&bind::unary_slot<hybrid_repr>)},
};

const bind::ClassSpec kHybridSpec{
    .name = "HybridODE",
    .doc = "A continuous ODE with discrete events, a record for describing hybrid systems (no integrator "
           "consumes it). Made by HybridODE.new(ode); `hybrid = hybrid.add_event(event)` adds an event.",
    .basicsize = static_cast<int>(sizeof(bind::Instance<HybridObject>)),
    .methods = g_hybrid_methods,
    .slots = kHybridSlots,
};

}  // namespace

// The three accessors stand after the specs they use, yet event_new and new_hybrid_object above
// can already call them through the header's declarations. That way each class has a single cell
// for its instances and its exported type.
PyRef sensitivity_system_class() { return g_sensitivity.get(kSensitivitySpec); }
PyRef event_class() { return g_event.get(kEventSpec); }
PyRef hybrid_ode_class() { return g_hybrid.get(kHybridSpec); }

// Only the two free functions are exported as definitions; the event and hybrid methods reach
// Python through their classes.
bind::Function py_sensitivity_system_def = bind::make_function<kSensitivitySig, py_sensitivity_system>();
bind::Function py_adjoint_system_def = bind::make_function<kAdjointSig, py_adjoint_system>();

}  // namespace talvoro::py
