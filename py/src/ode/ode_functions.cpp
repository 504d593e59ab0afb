/*
 * Exposes explicit first-order systems as the Python class ODE, together with order lowering and
 * the closed-form and series solvers. Arguments are reduced to ids of a single pool, the core
 * works on those ids, and results are wrapped again through that pool's Python object. The three
 * solvers release the interpreter lock, so they run on C++ copies and a shared pointer to the core
 * pool, and build their Python lists and dicts only once the lock is back. Core errors pass
 * through one template that separates budget and cancellation stops from OdeError.
 */
#include "ode/ode_functions.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "assumptions.hpp"
#include "bind/error.hpp"
#include "bind/gil.hpp"
#include "bind/guard.hpp"
#include "bind/type.hpp"
#include "convert.hpp"
#include "error_conversion.hpp"
#include "exceptions.hpp"
#include "handles.hpp"
#include "kernel/pool.hpp"
#include "ode/dsolve/dsolve.hpp"
#include "ode/dsolve/system.hpp"
#include "ode/series_solve.hpp"
#include "pool_checks.hpp"
#include "simplify/rules.hpp"

namespace talvoro::py {

namespace {

template <const bind::Signature& S>
using Args = bind::Args<S>;

// ode_class and ode_object both go through this cell, so the type that instances are made from is
// also the one arguments are checked against.
bind::TypeCell g_ode;

// An Assumptions argument is not among the expressions given to check_same_pool, so
// ode_assumptions compares its pool separately and needs its own message.
constexpr std::string_view kAssumptionsPoolMessage =
    "[E-POOL-001] expressions belong to different ExprPool instances; combine only symbols and values created from "
    "the same pool";

// An ODE-area error: a budget or cancellation stop becomes BudgetExceededError, everything else
// OdeError with the error's own code, message and remediation.
template <class E>
PyRef ode_area_error_to_pyerr(const E& e) {
  // Must come before the general case, or a cancelled call would surface as OdeError. The
  // exception is only built here; raise_ode_error makes it pending, while the ode_error_to_pyerr
  // overloads hand it to their callers.
  if (e.is_stop()) return core_error_to_pyerr(py_budget_exceeded_error_type(), e);
  return core_error_to_pyerr(py_ode_error_type(), e);
}

// Returns a PyRef so that a binding can write "return raise_ode_error(...)". ode_from_args, which
// returns an optional, ignores the value and returns nullopt itself.
template <class E>
PyRef raise_ode_error(const E& e) {
  return bind::raise_instance(ode_area_error_to_pyerr(e));
}

// Builds a new list on each call; no texts give an empty list, not None.
PyRef ode_str_list(const std::vector<std::string>& texts) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(texts.size())));
  if (!list) return {};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    PyRef s = bind::new_str(texts[i]);
    // Leaving early drops a list whose remaining slots are still null, which CPython's list
    // deallocation allows.
    if (!s) return {};
    // PyList_SET_ITEM takes over the reference, so the string must be released from its PyRef;
    // otherwise it would be given up twice.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), s.release());
  }
  return list;
}

// Facts reach Python as strings, not as expressions, so the pool is needed here to produce their
// text.
PyRef ode_fact_list(const std::vector<Fact>& facts, const ExprPool& pool) {
  std::vector<std::string> texts;
  for (const Fact& f : facts) texts.push_back(fact_text(pool, f));
  return ode_str_list(texts);
}

// An empty value means that building it failed, so the dict is left alone and false is returned
// with that error still pending. This lets callers nest the building call in the argument and
// chain keys with ||. A Python None must therefore be passed as PyRef::none(), not as an empty
// reference. The dict takes its own reference; the one in value is dropped on return.
bool ode_dict_set(const PyRef& dict, const char* key, PyRef value) {
  return value && PyDict_SetItemString(dict.get(), key, value.get()) == 0;
}

// The optional Assumptions argument: its context (copied: the core runs without the
// interpreter lock) when given, after the check that it belongs to the call's pool.
bool ode_assumptions(const std::optional<AssumptionsState*>& given, Borrowed pool,
                     std::optional<AssumptionContext>& out) {
  // Cleared first, so that an omitted argument and a failed check both leave no context behind.
  out.reset();
  if (!given) return true;
  // Compares the identity of the Python pool objects. Two pools with the same symbols are still
  // different, because the facts refer to ids of one pool only.
  if ((*given)->pool.get() != pool.get()) {
    bind::raise_instance(pool_error(kAssumptionsPoolMessage));
    return false;
  }
  out = (*given)->context;
  return true;
}

// ---------------------------------------------------------------- the class ODE

OdeObject& ode_state(Borrowed self) { return bind::instance_value<OdeObject>(self.get()); }

constexpr bind::Signature kOdeNewSig{
    .name = "ODE",
    .doc = "ODE(state_vars, rhs, time_var)\n--\n\n"
           "An explicit first-order system d(state_vars)/dt = rhs in the time variable `time_var`, all expressions "
           "of one ExprPool. Each state variable gets the derivative symbol named \"d<name>/dt\" (\"d?/dt\" for a "
           "state that is not a symbol). Raises OdeError E-ODE-001 when the two lists differ in length. The object "
           "never changes: `with_ic` and `simplify_rhs` return new systems."};

// Builds the record of ODE(state_vars, rhs, time_var); null with the exception pending.
std::optional<OdeObject> ode_from_args(Borrowed state_arg, Borrowed rhs_arg, Borrowed time_arg) {
  // Serves the constructor and the static new, whose argument packs are different types. It
  // therefore takes the raw arguments, extracts each one by hand and adds the argument's name to
  // the error itself.
  std::vector<ExprHandle> states;
  std::vector<ExprHandle> rhs;
  ExprView t;
  if (!bind::FromPy<std::vector<ExprHandle>>::extract(state_arg, states)) {
    bind::prefix_argument_error("state_vars");
    return std::nullopt;
  }
  if (!bind::FromPy<std::vector<ExprHandle>>::extract(rhs_arg, rhs)) {
    bind::prefix_argument_error("rhs");
    return std::nullopt;
  }
  if (!bind::FromPy<ExprView>::extract(time_arg, t)) {
    bind::prefix_argument_error("time_var");
    return std::nullopt;
  }
  // Has to precede handle_ids below, which strips the handles down to ids that no longer tell
  // their pool.
  if (!check_same_pool("ODE", {PoolArg("state_vars", std::span<const ExprHandle>(states)),
                               PoolArg("rhs", std::span<const ExprHandle>(rhs)), PoolArg("time_var", t)}))
    return std::nullopt;
  // Taken from time_var because the two lists may be empty. It is only borrowed from the argument,
  // so the finished record takes its own reference with pool.ref().
  const Borrowed pool = t.pool_object();
  const ExprPool& core = core_pool(pool);
  const IdList rhs_ids = handle_ids(rhs);
  const IdList state_ids = handle_ids(states);
  // The depth checks stand before ODE::make, the first core call that is given these expressions.
  if (!guard_depth_all(core, rhs_ids) || !guard_depth_all(core, state_ids) || !guard_depth_all(core, std::array<ExprId, 1>{t.id}))
    return std::nullopt;
  // Unequal list lengths are refused here rather than in the binding: states [u, v] with a single
  // right-hand side end in the error branch as E-ODE-001.
  auto ode = ODE::make(state_ids, rhs_ids, t.id, core);
  if (!ode) {
    raise_ode_error(ode.error());
    return std::nullopt;
  }
  return OdeObject{std::move(*ode), pool.ref()};
}

// Creates the instance from the type that was called, so a Python subclass of ODE gets an object
// of its own class.
PyRef ode_new(PyTypeObject* type, const Args<kOdeNewSig>& args) {
  std::optional<OdeObject> o =
      ode_from_args(args.given<"state_vars">(), args.given<"rhs">(), args.given<"time_var">());
  if (!o) return {};
  return bind::new_instance(type, std::move(*o));
}

constexpr bind::Signature kOdeStaticNewSig{
    .name = "new",
    .doc = "new(state_vars, rhs, time_var)\n--\n\nThe same as the constructor; always builds a plain `ODE`.",
    .owner = "ODE"};
// A static method receives no class, so the type is looked up with ode_class. Calling it through a
// subclass therefore still gives a plain ODE.
PyRef ode_static_new(Borrowed, const Args<kOdeStaticNewSig>& args) {
  std::optional<OdeObject> o =
      ode_from_args(args.given<"state_vars">(), args.given<"rhs">(), args.given<"time_var">());
  if (!o) return {};
  PyRef cls = ode_class();
  if (!cls) return {};
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()), std::move(*o));
}

constexpr bind::Signature kStateVarsSig{
    .name = "state_vars", .doc = "state_vars($self)\n--\n\nThe state variables, in order.", .owner = "ODE"};
// The lists from state_vars, derivatives and rhs are parallel: entry i of each belongs to the same
// state, so order must be kept wherever a record is built.
PyRef ode_state_vars(Borrowed self, const Args<kStateVarsSig>&) {
  const OdeObject& s = ode_state(self);
  return wrap_expr_list(s.pool.borrow(), s.ode.state_vars);
}

constexpr bind::Signature kDerivativesSig{
    .name = "derivatives",
    .doc = "derivatives($self)\n--\n\nThe derivative symbols \"d<name>/dt\", one per state variable.",
    .owner = "ODE"};
PyRef ode_derivatives(Borrowed self, const Args<kDerivativesSig>&) {
  const OdeObject& s = ode_state(self);
  return wrap_expr_list(s.pool.borrow(), s.ode.derivatives);
}

constexpr bind::Signature kRhsSig{
    .name = "rhs", .doc = "rhs($self)\n--\n\nThe right-hand sides, one per state variable.", .owner = "ODE"};
PyRef ode_rhs(Borrowed self, const Args<kRhsSig>&) {
  const OdeObject& s = ode_state(self);
  return wrap_expr_list(s.pool.borrow(), s.ode.rhs);
}

constexpr bind::Signature kWithIcSig{
    .name = "with_ic",
    .doc = "with_ic($self, var, value)\n--\n\n"
           "A new system with the initial condition var(0) = value appended (nothing is checked; every pair is kept).",
    .owner = "ODE"};
PyRef ode_with_ic_method(Borrowed self, const Args<kWithIcSig>& args) {
  const OdeObject& s = ode_state(self);
  ExprView var;
  ExprView value;
  if (!args.get<"var">(var) || !args.get<"value">(value)) return {};
  // The system's own pool is in the list, so var and value are compared with it and not merely
  // with each other.
  if (!check_same_pool("ODE.with_ic", {PoolArg("self.pool", s.pool.borrow()), PoolArg("var", var), PoolArg("value", value)}))
    return {};
  const ExprPool& core = core_pool(s.pool.borrow());
  if (!guard_depth_all(core, std::array<ExprId, 2>{var.id, value.id})) return {};
  // The core function returns a new record and self stays as it was. Since pairs are appended, two
  // calls for the same variable leave both conditions in the result, in call order.
  return new_ode_object(ode_with_ic(s.ode, var.id, value.id), s.pool.borrow());
}

constexpr bind::Signature kSimplifyRhsSig{
    .name = "simplify_rhs",
    .doc = "simplify_rhs($self)\n--\n\nA new system whose right-hand sides are simplified.",
    .owner = "ODE"};
// The core call runs with the interpreter lock held, so it can read the record in place; the
// solvers below, which release the lock, copy first.
PyRef ode_simplify_rhs_method(Borrowed self, const Args<kSimplifyRhsSig>&) {
  const OdeObject& s = ode_state(self);
  return new_ode_object(ode_simplify_rhs(s.ode, core_pool(s.pool.borrow())), s.pool.borrow());
}

constexpr bind::Signature kIsAutonomousSig{
    .name = "is_autonomous",
    .doc = "is_autonomous($self)\n--\n\nTrue when the time variable occurs in no right-hand side.",
    .owner = "ODE"};
// The system u' = v, v' = -u is autonomous in t; replacing either right-hand side by t * u makes
// it depend on time and the answer False.
PyRef ode_is_autonomous_method(Borrowed self, const Args<kIsAutonomousSig>&) {
  const OdeObject& s = ode_state(self);
  return bind::new_bool(ode_is_autonomous(s.ode, core_pool(s.pool.borrow())));
}

// Written directly as a CPython slot: the body yields a PyRef, and bind::guarded turns it into the
// raw pointer the slot must return. The order is the number of states, so an equation of order 2
// lowered by lower_to_first_order reports 2.
PyObject* ode_order_getter(PyObject* self, void*) noexcept {
  return bind::guarded([&] { return bind::new_uint(ode_state(Borrowed(self)).ode.state_vars.size()); });
}

PyObject* ode_repr(PyObject* self) noexcept {
  return bind::guarded([&] {
    const OdeObject& s = ode_state(Borrowed(self));
    return bind::new_str("ODE(\n" + s.ode.fmt(core_pool(s.pool.borrow())) + "\n)");
  });
}

// Without a setter the attribute is read-only; the all-null entry marks the end of the table.
PyGetSetDef kOdeGetSet[] = {
    {"order", &ode_order_getter, nullptr, "The number of state variables.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

bind::Function g_ode_methods[] = {
    bind::make_function<kOdeStaticNewSig, ode_static_new>(METH_STATIC),
    bind::make_function<kStateVarsSig, ode_state_vars>(),
    bind::make_function<kDerivativesSig, ode_derivatives>(),
    bind::make_function<kRhsSig, ode_rhs>(),
    bind::make_function<kWithIcSig, ode_with_ic_method>(),
    bind::make_function<kSimplifyRhsSig, ode_simplify_rhs_method>(),
    bind::make_function<kIsAutonomousSig, ode_is_autonomous_method>(),
};

// Py_tp_new makes ODE(...) callable with the same three arguments as ODE.new. The deallocator must
// name the same payload type as basicsize in kOdeSpec.
const PyType_Slot kOdeSlots[] = {
    {Py_tp_new, bind::make_constructor<kOdeNewSig, ode_new>()},
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<OdeObject>)},
    {Py_tp_getset, kOdeGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(&ode_repr)},
};

// Py_TPFLAGS_BASETYPE permits Python subclasses, which is why ode_new has to respect the type it
// is given. The constructor's text doubles as the class documentation.
const bind::ClassSpec kOdeSpec{
    .name = "ODE",
    .doc = kOdeNewSig.doc,
    .basicsize = static_cast<int>(sizeof(bind::Instance<OdeObject>)),
    .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .methods = g_ode_methods,
    .slots = kOdeSlots,
};

// ---------------------------------------------------------------- lower_to_first_order

constexpr bind::Signature kLowerSig{
    .name = "lower_to_first_order",
    .doc = "lower_to_first_order(var, rhs, order, time_var)\n--\n\n"
           "The first-order system of d^order(var)/dt^order = rhs: the states x, x_1, …, x_(order−1) (x the name of "
           "`var`, or \"x\" when it is not a symbol) with right-hand sides x_1, …, x_(order−1), rhs. Order 1 keeps "
           "`var` as the single state; order 0 raises OdeError E-ODE-002."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> t = pool.symbol(\"t\")\n"
           ">>> ode = tv.lower_to_first_order(x, -x, 2, t)\n"
           ">>> ode.state_vars(), ode.rhs()\n"
           "([x, x_1], [x_1, (x * -1)])"};
// For order 3 and a variable x the result has the states x, x_1, x_2 and the right-hand sides x_1,
// x_2, rhs. An order of 0 is refused by the core and arrives through the error branch.
PyRef py_lower_to_first_order(Borrowed, const Args<kLowerSig>& args) {
  ExprView var;
  ExprView rhs;
  std::uint64_t order = 0;
  ExprView t;
  if (!args.get<"var">(var) || !args.get<"rhs">(rhs) || !args.get<"order">(order) || !args.get<"time_var">(t)) return {};
  if (!check_same_pool("lower_to_first_order", {PoolArg("var", var), PoolArg("rhs", rhs), PoolArg("time_var", t)}))
    return {};
  // Borrowed from var, which outlives the call; new_ode_object takes its own reference. The
  // returned system must go with this pool, since the core made its ids there.
  const Borrowed pool = var.pool_object();
  auto ode = lower_to_first_order(var.id, rhs.id, order, t.id, core_pool(pool));
  if (!ode) return raise_ode_error(ode.error());
  return new_ode_object(std::move(*ode), pool);
}

// ---------------------------------------------------------------- dsolve

constexpr bind::Signature kDsolveSig{
    .name = "dsolve",
    .doc = "dsolve(equation, x, y, derivs, assumptions=None)\n--\n\n"
           "experimental.dsolve: solve the scalar ODE `equation` = 0 for y(x), where `y` is a symbol standing for "
           "y(x) and `derivs` the symbols standing for y', y'', … (their number is the order). First-order "
           "equations go through the Clairaut test and the classes separable, linear, Bernoulli, exact, homogeneous "
           "and Riccati; linear equations of higher order with constant coefficients, Euler–Cauchy equations and "
           "second-order equations by reduction of order are solved with particular solutions by undetermined "
           "coefficients or variation of parameters. Every answer has passed substitution into the equation.\n\n"
           "Returns a list of dicts with the keys \"y_of_x\" (None for an implicit answer), \"implicit_relation\" "
           "(None for an explicit one), \"form\", \"constants\", \"method\", \"side_conditions\" (what the answer "
           "assumes, for example \"a ≠ 0\") and \"notes\". `assumptions` (an Assumptions object of the same pool) "
           "may settle signs and non-zero conditions. Raises OdeError (E-ODE-010 to E-ODE-014) when no verified "
           "answer is found, and BudgetExceededError when the budget runs out or the call is cancelled; the "
           "interpreter lock is released while it runs."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> y, dy, d2y = pool.symbol(\"y\"), pool.symbol(\"dy\"), pool.symbol(\"d2y\")\n"
           ">>> [s[\"y_of_x\"] for s in tv.dsolve(d2y + y, x, y, [dy, d2y])]\n"
           "[((cos(x) * C1) + (sin(x) * C2))]\n"
           ">>> [s[\"y_of_x\"] for s in tv.dsolve(dy - 2 * y, x, y, [dy])]\n"
           "[(C1 * exp((x * 2)))]"};
PyRef py_dsolve(Borrowed, const Args<kDsolveSig>& args) {
  ExprView equation;
  ExprView x;
  ExprView y;
  std::vector<ExprHandle> derivs;
  // Stays empty when the argument is omitted. When given, it points at state inside the Python
  // object, so ode_assumptions copies the context before the lock is released.
  std::optional<AssumptionsState*> assumptions;
  if (!args.get<"equation">(equation) || !args.get<"x">(x) || !args.get<"y">(y) || !args.get<"derivs">(derivs) ||
      !args.get<"assumptions">(assumptions))
    return {};
  if (!check_same_pool("dsolve", {PoolArg("equation", equation), PoolArg("x", x), PoolArg("y", y),
                                  PoolArg("derivs", std::span<const ExprHandle>(derivs))}))
    return {};
  const Borrowed pool = equation.pool_object();
  std::optional<AssumptionContext> context;
  if (!ode_assumptions(assumptions, pool, context)) return {};
  // Shared ownership keeps the core pool alive while the lock is released, whatever other threads
  // do with the Python objects.
  std::shared_ptr<ExprPool> core = shared_core_pool(pool);
  // No order is passed along: the number of derivative symbols sets it, so [dy, d2y] poses a
  // second-order problem. Their sequence matters too, first derivative first.
  DsolveProblem problem{equation.id, x.id, y.id, handle_ids(derivs)};
  if (!guard_depth_all(*core, std::array<ExprId, 3>{equation.id, x.id, y.id}) || !guard_depth_all(*core, problem.derivs))
    return {};
  // Points into the local context, which lives until the function returns; null stands for no
  // assumptions.
  const AssumptionContext* ctx = context ? &*context : nullptr;
  // The lambda captures by reference but uses only C++ data, as it must while the lock is
  // released.
  auto r = bind::without_gil([&] { return dsolve(*core, problem, ctx); });
  if (!r) return raise_ode_error(r.error());
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return {};
  for (const DsolveSolution& s : r->solutions) {
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict) return {};
    // The solution has one expression field for both forms. This flag decides whether it goes
    // under "y_of_x" or "implicit_relation"; the other key gets None, so callers find both keys in
    // each dict.
    const bool explicit_form = s.form == SolutionForm::Explicit;
    // The chain stops at the first failure with its exception pending, and the unfinished dict and
    // list are released on return. Side conditions and notes belong to the whole result, so each
    // solution's dict repeats them, in lists of its own that a caller may change separately.
    if (!ode_dict_set(dict, "y_of_x", explicit_form ? wrap_expr(pool, s.expr) : PyRef::none()) ||
        !ode_dict_set(dict, "implicit_relation", explicit_form ? PyRef::none() : wrap_expr(pool, s.expr)) ||
        !ode_dict_set(dict, "form", bind::new_str(explicit_form ? "explicit" : "implicit")) ||
        !ode_dict_set(dict, "constants", wrap_expr_list(pool, s.constants)) ||
        !ode_dict_set(dict, "method", bind::new_str(s.method)) ||
        !ode_dict_set(dict, "side_conditions", ode_fact_list(r->side_conditions, *core)) ||
        !ode_dict_set(dict, "notes", ode_str_list(r->notes)))
      return {};
    if (PyList_Append(list.get(), dict.get()) < 0) return {};
  }
  return list;
}

// ---------------------------------------------------------------- dsolve_system

constexpr bind::Signature kDsolveSystemSig{
    .name = "dsolve_system",
    .doc = "dsolve_system(ode, assumptions=None)\n--\n\n"
           "experimental.dsolve_system: the linear constant-coefficient system x' = A·x + f(t) given as an `ODE`, "
           "solved in closed form by Putzer's method (e^(At)·C, plus e^(At)·∫e^(−At)·f dt for a forcing). Returns a "
           "dict with \"state_vars\", \"y_of_t\", \"constants\", \"fundamental_matrix\" (e^(At) as rows), \"method\", "
           "\"side_conditions\" (eigenvalue differences assumed non-zero) and \"notes\". The answer has passed "
           "substitution into the system. Raises OdeError (E-ODE-030 to E-ODE-034) and BudgetExceededError; the "
           "interpreter lock is released while it runs."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> t = pool.symbol(\"t\"); u, v = pool.symbol(\"u\"), pool.symbol(\"v\")\n"
           ">>> ode = tv.ODE([u, v], [v, -u], t)\n"
           ">>> r = tv.dsolve_system(ode)\n"
           ">>> r[\"method\"], len(r[\"constants\"])\n"
           "('linear_system_putzer', 2)"};
PyRef py_dsolve_system(Borrowed, const Args<kDsolveSystemSig>& args) {
  // Points into the argument object. The record and the pool are copied from it further down,
  // before the lock is released, and it is not read after that.
  OdeObject* o = ode_object(args.given<"ode">());
  if (o == nullptr) {
    Args<kDsolveSystemSig>::prefix_error<"ode">();
    return {};
  }
  std::optional<AssumptionsState*> assumptions;
  if (!args.get<"assumptions">(assumptions)) return {};
  const PyRef pool = o->pool;
  std::optional<AssumptionContext> context;
  if (!ode_assumptions(assumptions, pool.borrow(), context)) return {};
  std::shared_ptr<ExprPool> core = shared_core_pool(pool.borrow());
  // A copy, so the solver does not depend on the Python object while other threads run.
  const ODE ode = o->ode;
  const AssumptionContext* ctx = context ? &*context : nullptr;
  auto r = bind::without_gil([&] { return dsolve_system(ode, ctx, *core); });
  if (!r) return raise_ode_error(r.error());
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return {};
  PyRef rows = PyRef::steal(PyList_New(0));
  if (!rows) return {};
  // Each matrix row becomes a Python list of its own: for the states [u, v] that makes two lists
  // of two expressions, read as rows[i][j].
  for (const IdList& row : r->fundamental_matrix) {
    PyRef l = wrap_expr_list(pool.borrow(), row);
    if (!l || PyList_Append(rows.get(), l.get()) < 0) return {};
  }
  // Moving rows hands over the last use of the matrix list; the dict then holds the only reference
  // to it.
  if (!ode_dict_set(dict, "state_vars", wrap_expr_list(pool.borrow(), r->state_vars)) ||
      !ode_dict_set(dict, "y_of_t", wrap_expr_list(pool.borrow(), r->y_of_t)) ||
      !ode_dict_set(dict, "constants", wrap_expr_list(pool.borrow(), r->constants)) ||
      !ode_dict_set(dict, "fundamental_matrix", std::move(rows)) ||
      !ode_dict_set(dict, "method", bind::new_str(r->method)) ||
      !ode_dict_set(dict, "side_conditions", ode_fact_list(r->side_conditions, *core)) ||
      !ode_dict_set(dict, "notes", ode_str_list(r->notes)))
    return {};
  return dict;
}

// ---------------------------------------------------------------- series_solve

constexpr bind::Signature kSeriesSolveSig{
    .name = "series_solve",
    .doc = "series_solve(x, p, q, r, x0, order)\n--\n\n"
           "experimental.series_solve: power-series or Frobenius solutions of p·y'' + q·y' + r·y = 0 about x0 with "
           "exact rational coefficients, to the effective order max(order, 2). Returns a dict with \"kind\" "
           "(\"ordinary\" or \"regular_singular\"), \"order\", \"x0\" and \"solutions\", each a dict with "
           "\"exponent\", \"coeffs\" (int or Fraction), \"log_coeff\" (None without a logarithmic term) and \"expr\" "
           "(the truncated series in x − x0, with its O-term). Every solution has passed an exact residual check. "
           "Raises OdeError (E-ODE-040 to E-ODE-044) and BudgetExceededError; the interpreter lock is released "
           "while it runs."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> one, zero = pool.integer(1), pool.integer(0)\n"
           ">>> r = tv.series_solve(x, one, zero, one, zero, 6)\n"
           ">>> r[\"kind\"], len(r[\"solutions\"])\n"
           "('ordinary', 2)\n"
           ">>> r[\"solutions\"][0][\"expr\"]\n"
           "(1 * (1 + (-1/2 * x^2) + (1/24 * x^4) + O(x^6)))"};
PyRef py_series_solve(Borrowed, const Args<kSeriesSolveSig>& args) {
  ExprView x;
  ExprView p;
  ExprView q;
  ExprView r;
  ExprView x0;
  std::uint64_t order = 0;
  if (!args.get<"x">(x) || !args.get<"p">(p) || !args.get<"q">(q) || !args.get<"r">(r) || !args.get<"x0">(x0) ||
      !args.get<"order">(order))
    return {};
  if (!check_same_pool("series_solve", {PoolArg("x", x), PoolArg("p", p), PoolArg("q", q), PoolArg("r", r),
                                        PoolArg("x0", x0)}))
    return {};
  const Borrowed pool = x.pool_object();
  std::shared_ptr<ExprPool> core = shared_core_pool(pool);
  // All five expressions are checked together before the solver starts, while an exception can
  // still be raised directly.
  if (!guard_depth_all(*core, std::array<ExprId, 5>{x.id, p.id, q.id, r.id, x0.id})) return {};
  auto result = bind::without_gil([&] { return series_solve(*core, x.id, p.id, q.id, r.id, x0.id, order); });
  if (!result) return raise_ode_error(result.error());
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return {};
  PyRef solutions = PyRef::steal(PyList_New(0));
  if (!solutions) return {};
  for (const SeriesSolution& s : result->solutions) {
    PyRef sd = PyRef::steal(PyDict_New());
    if (!sd) return {};
    PyRef coeffs = PyRef::steal(PyList_New(0));
    if (!coeffs) return {};
    // The coefficients stay exact rationals on the way to Python; no step passes through floating
    // point.
    for (const BigRat& c : s.coeffs) {
      PyRef v = rational_to_py_number(c);
      if (!v || PyList_Append(coeffs.get(), v.get()) < 0) return {};
    }
    // Uses the order the solver reports, not the requested one: a request for 1 is solved to order
    // 2, and the O-term has to agree with the coefficients. The expression is created in the
    // shared core pool, so it can be wrapped with the caller's pool object.
    const ExprId expr = series_solution_expr(*core, s, x.id, x0.id, result->order);
    if (!ode_dict_set(sd, "exponent", rational_to_py_number(s.exponent)) ||
        !ode_dict_set(sd, "coeffs", std::move(coeffs)) ||
        !ode_dict_set(sd, "log_coeff", s.log_coeff ? rational_to_py_number(*s.log_coeff) : PyRef::none()) ||
        !ode_dict_set(sd, "expr", wrap_expr(pool, expr)))
      return {};
    if (PyList_Append(solutions.get(), sd.get()) < 0) return {};
  }
  // Whatever is not Ordinary is reported as "regular_singular", so a further SeriesPointKind would
  // need its own case here.
  const char* kind = result->kind == SeriesPointKind::Ordinary ? "ordinary" : "regular_singular";
  if (!ode_dict_set(dict, "kind", bind::new_str(kind)) || !ode_dict_set(dict, "order", bind::new_uint(result->order)) ||
      !ode_dict_set(dict, "x0", wrap_expr(pool, result->x0)) || !ode_dict_set(dict, "solutions", std::move(solutions)))
    return {};
  return dict;
}

}  // namespace

// Returns null with the conversion error pending when obj is no ODE; py_dsolve_system then adds
// the argument name. The pointer is borrowed and lives only as long as obj.
OdeObject* ode_object(Borrowed obj) {
  OdeObject* out = nullptr;
  if (!bind::extract_instance(obj, g_ode, "ODE", out)) return nullptr;
  return out;
}

// Makes a plain ODE in every case, so with_ic and simplify_rhs called on an instance of a subclass
// return the base class. It adds its own reference to the pool.
PyRef new_ode_object(ODE ode, Borrowed pool) {
  PyRef cls = ode_class();
  if (!cls) return {};
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()), OdeObject{std::move(ode), pool.ref()});
}

PyRef ode_class() { return g_ode.get(kOdeSpec); }

// Both error types share the template, which requires each to offer is_stop. The result is an
// exception object that is not yet raised; that is left to the caller.
PyRef ode_error_to_pyerr(const OdeError& e) { return ode_area_error_to_pyerr(e); }
PyRef ode_error_to_pyerr(const NumericOdeError& e) { return ode_area_error_to_pyerr(e); }

// These definitions stand outside the unnamed namespace, so other source files can refer to them,
// while the handlers and signatures they bind remain local.
bind::Function py_dsolve_def = bind::make_function<kDsolveSig, py_dsolve>();
bind::Function py_dsolve_system_def = bind::make_function<kDsolveSystemSig, py_dsolve_system>();
bind::Function py_series_solve_def = bind::make_function<kSeriesSolveSig, py_series_solve>();
bind::Function py_lower_to_first_order_def = bind::make_function<kLowerSig, py_lower_to_first_order>();

}  // namespace talvoro::py
