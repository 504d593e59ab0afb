/*
 * Binds implicit systems to the Python class DAE and runs structural index reduction on them.
 * Python arguments are converted to handles, checked to share one pool, and reduced to a record of
 * bare ids that travels together with a reference to its pool object. Accessors wrap those ids
 * back into Python expressions through that same pool. The reduction works on a copy of the record
 * with the interpreter lock released, then builds its result through the helper that dae_new also
 * uses.
 */
#include "ode/dae_functions.hpp"

#include <string>
#include <utility>
#include <vector>

#include "bind/error.hpp"
#include "bind/gil.hpp"
#include "bind/guard.hpp"
#include "bind/type.hpp"
#include "error_conversion.hpp"
#include "exceptions.hpp"
#include "handles.hpp"
#include "kernel/display.hpp"
#include "kernel/pool.hpp"
#include "ode/pantelides.hpp"
#include "pool_checks.hpp"

namespace talvoro::py {

namespace {

template <const bind::Signature& S>
using Args = bind::Args<S>;

bind::TypeCell g_dae;

// The reference points into the Python object, so it is good only while the caller keeps self
// alive.
DaeObject& dae_state(Borrowed self) { return bind::instance_value<DaeObject>(self.get()); }

constexpr bind::Signature kDaeNewSig{
    .name = "new",
    .doc = "new(equations, variables, derivatives, time_var)\n--\n\n"
           "The implicit system equations = 0 in the dependent `variables`, where derivatives[i] is the symbol "
           "standing for d(variables[i])/dt (paired by position; the names are not read), and the time "
           "variable `time_var`. The lists may differ in length; index reduction judges the system.",
    .owner = "DAE"};
// Static method, hence the unnamed first parameter. List lengths are not compared here: two
// variables with one derivative symbol still make a DAE.
PyRef dae_new(Borrowed, const Args<kDaeNewSig>& args) {
  std::vector<ExprHandle> equations, variables, derivatives;
  ExprView t;
  if (!args.get<"equations">(equations) || !args.get<"variables">(variables) ||
      !args.get<"derivatives">(derivatives) || !args.get<"time_var">(t))
    return {};
  // Must run while the handles still carry their pools. After handle_ids only bare ids remain, and
  // an id from another pool could no longer be told apart.
  if (!check_same_pool("DAE", {PoolArg("equations", std::span<const ExprHandle>(equations)),
                               PoolArg("variables", std::span<const ExprHandle>(variables)),
                               PoolArg("derivatives", std::span<const ExprHandle>(derivatives)),
                               PoolArg("time_var", t)}))
    return {};
  DAE dae;
  dae.equations = handle_ids(equations);
  dae.variables = handle_ids(variables);
  dae.derivatives = handle_ids(derivatives);
  dae.time_var = t.id;
  // The time variable is the one argument that is a single expression, so it supplies the pool
  // even when all three lists are empty.
  const ExprPool& core = core_pool(t.pool_object());
  if (!guard_depth_all(core, dae.equations) || !guard_depth_all(core, dae.variables) ||
      !guard_depth_all(core, dae.derivatives) || !guard_depth_all(core, std::span<const ExprId>(&t.id, 1)))
    return {};
  return new_dae_object(std::move(dae), t.pool_object());
}

constexpr bind::Signature kEquationsSig{
    .name = "equations",
    .doc = "equations($self)\n--\n\nThe implicit equations (each meaning expression = 0), including those added "
           "by differentiation after pantelides or rosenfeld_groebner.",
    .owner = "DAE"};
// Ids have no meaning without their pool, so the list and the pool are taken from the same object.
PyRef dae_equations(Borrowed self, const Args<kEquationsSig>&) {
  const DaeObject& s = dae_state(self);
  return wrap_expr_list(s.pool.borrow(), s.dae.equations);
}

constexpr bind::Signature kVariablesSig{
    .name = "variables",
    .doc = "variables($self)\n--\n\nThe dependent variables, parallel to derivatives().",
    .owner = "DAE"};
PyRef dae_variables(Borrowed self, const Args<kVariablesSig>&) {
  const DaeObject& s = dae_state(self);
  return wrap_expr_list(s.pool.borrow(), s.dae.variables);
}

constexpr bind::Signature kDerivativesSig{
    .name = "derivatives",
    .doc = "derivatives($self)\n--\n\nThe derivative symbols; index reduction appends higher jets.",
    .owner = "DAE"};
PyRef dae_derivatives(Borrowed self, const Args<kDerivativesSig>&) {
  const DaeObject& s = dae_state(self);
  return wrap_expr_list(s.pool.borrow(), s.dae.derivatives);
}

PyRef dae_time_var(Borrowed self) {
  const DaeObject& s = dae_state(self);
  return wrap_expr(s.pool.borrow(), s.dae.time_var);
}
// The test asks whether an index is present, not whether it is non-zero: a reduction that needed
// no pass yields 0, while a system never reduced yields None.
PyRef dae_index(Borrowed self) {
  const DaeObject& s = dae_state(self);
  if (!s.dae.index) return PyRef::none();
  return bind::new_uint(*s.dae.index);
}
PyRef dae_n_equations(Borrowed self) { return bind::new_uint(dae_state(self).dae.equations.size()); }
PyRef dae_n_variables(Borrowed self) { return bind::new_uint(dae_state(self).dae.variables.size()); }

// Equations a and b print as "DAE(", "  a = 0", "  b = 0" and ")" on separate lines. With no
// equations an empty line stands between the parentheses.
PyRef dae_repr(Borrowed self) {
  const DaeObject& s = dae_state(self);
  const ExprPool& pool = core_pool(s.pool.borrow());
  std::string text = "DAE(\n";
  for (std::size_t i = 0; i < s.dae.equations.size(); ++i) {
    // The newline goes before each equation but the first, because the closing text brings its
    // own.
    if (i > 0) text += "\n";
    text += "  " + fmt_expr(pool, s.dae.equations[i]) + " = 0";
  }
  text += "\n)";
  return bind::new_str(text);
}

// The null setters make these attributes read-only, and the all-null entry ends the table for
// CPython.
PyGetSetDef kDaeGetSet[] = {
    {"time_var", &bind::getter_slot<dae_time_var>, nullptr, "The independent variable.", nullptr},
    {"index", &bind::getter_slot<dae_index>, nullptr,
     "The differentiation index found by pantelides, or None for a system that was not reduced.", nullptr},
    {"n_equations", &bind::getter_slot<dae_n_equations>, nullptr, "The number of equations.", nullptr},
    {"n_variables", &bind::getter_slot<dae_n_variables>, nullptr, "The number of dependent variables.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

bind::Function g_dae_methods[] = {
    bind::make_function<kDaeNewSig, dae_new>(METH_STATIC),
    bind::make_function<kEquationsSig, dae_equations>(),
    bind::make_function<kVariablesSig, dae_variables>(),
    bind::make_function<kDerivativesSig, dae_derivatives>(),
};

// No constructor slot is listed; Python code builds a DAE through the static method new. The
// deallocator must be instantiated for the same payload type as basicsize in kDaeSpec.
const PyType_Slot kDaeSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<DaeObject>)},
    {Py_tp_getset, kDaeGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(&bind::unary_slot<dae_repr>)},
};

const bind::ClassSpec kDaeSpec{
    .name = "DAE",
    .doc = "An implicit differential-algebraic system F(t, variables, derivatives) = 0 in one ExprPool: the "
           "equations (each meaning = 0), the dependent variables, one derivative symbol per variable (paired by "
           "position) and the time variable. Immutable; made by DAE.new, pantelides, AcausalSystem.flatten and "
           "the elimination results.",
    .basicsize = static_cast<int>(sizeof(bind::Instance<DaeObject>)),
    .methods = g_dae_methods,
    .slots = kDaeSlots,
};

constexpr bind::Signature kPantelidesSig{
    .name = "pantelides",
    .doc = "pantelides(dae)\n--\n\n"
           "Structural index reduction by Pantelides' algorithm: per pass the equations are matched to the "
           "highest derivatives, and each unmatched equation is differentiated (the derivative replaces it in "
           "later passes; both stay in the result) with the derivative symbols it uses promoted to variables. "
           "Returns the reduced DAE: the input equations followed by the differentiated ones, the derivative "
           "list extended by the new jets, and `index` the number of passes (0 when the input already matched). "
           "Raises DaeError, a ValueError: E-DAE-002 when equations are still unmatched after 10 passes, "
           "E-DAE-001 when an equation cannot be differentiated; BudgetExceededError when the budget runs out "
           "or the call is cancelled. The interpreter lock is released while it runs."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> t, y, dx, dy = pool.symbol(\"t\"), pool.symbol(\"y\"), pool.symbol(\"dx\"), pool.symbol(\"dy\")\n"
           ">>> r = tv.pantelides(tv.DAE.new([dx - y, x - tv.sin(t)], [x, y], [dx, dy], t))\n"
           ">>> r.index, r.equations()\n"
           "(1, [(dx + (y * -1)), (x + (-1 * sin(t))), (dx + (-1 * cos(t)))])"};
PyRef py_pantelides(Borrowed, const Args<kPantelidesSig>& args) {
  // The raw argument is converted by hand to get a pointer to the record. On failure the pending
  // error only lacks the argument's name, which prefix_error adds.
  DaeObject* d = dae_object(args.given<"dae">());
  if (d == nullptr) {
    Args<kPantelidesSig>::prefix_error<"dae">();
    return {};
  }
  // Record and pool reference are copied while the lock is held, so the reduction never reads the
  // Python object while other threads run.
  const DAE dae = d->dae;
  const PyRef pool = d->pool;
  std::shared_ptr<ExprPool> core = shared_core_pool(pool.borrow());
  // Nothing in this lambda may touch a Python object. Errors are therefore turned into exceptions
  // after it returns, when the lock is held again.
  auto r = bind::without_gil([&] { return pantelides(dae, *core); });
  if (!r) return raise_dae_error(r.error());
  return new_dae_object(std::move(r->dae), pool.borrow());
}

}  // namespace

// The pointer is borrowed from obj: it must not be freed, nor used after obj is gone.
DaeObject* dae_object(Borrowed obj) {
  DaeObject* out = nullptr;
  if (!bind::extract_instance(obj, g_dae, "DAE", out)) return nullptr;
  return out;
}

// Takes its own reference to the pool, so the caller keeps the one it has. The record is moved
// into the new instance.
PyRef new_dae_object(DAE dae, Borrowed pool) {
  PyRef cls = dae_class();
  if (!cls) return {};
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()), DaeObject{std::move(dae), pool.ref()});
}

PyRef dae_class() { return g_dae.get(kDaeSpec); }

PyRef raise_dae_error(const DaeError& e) {
  // Tested first, since otherwise a cancelled or exhausted run would reach Python as DaeError, a
  // ValueError that callers may handle as bad input.
  if (const BudgetError* stop = e.budget_error())
    return bind::raise_instance(budget_error_to_pyerr(py_budget_exceeded_error_type(), *stop));
  return bind::raise_instance(core_error_to_pyerr(py_dae_error_type(), e));
}

bind::Function py_pantelides_def = bind::make_function<kPantelidesSig, py_pantelides>();

}  // namespace talvoro::py
