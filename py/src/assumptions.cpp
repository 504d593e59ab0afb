/*
 * Gives Python a set of asserted predicates tied to one expression pool. Each instance pairs an
 * AssumptionContext with a reference to its Python pool object; refine adds to the context,
 * is_positive and the predicates property read it, and simplify runs the engine on a copy of it.
 * Expressions reach the core as bare ids that mean something only within their pool, so each
 * method compares pools before using an id. Failures leave as an empty PyRef with a Python error
 * pending.
 */
#include "assumptions.hpp"

#include <memory>

#include "bind/error.hpp"
#include "bind/function.hpp"
#include "bind/gil.hpp"
#include "bind/guard.hpp"
#include "bind/type.hpp"
#include "derived_result.hpp"
#include "error_conversion.hpp"
#include "exceptions.hpp"
#include "handles.hpp"
#include "kernel/pool.hpp"
#include "pool_checks.hpp"
#include "simplify/engine.hpp"

namespace talvoro::py {

namespace {

bind::TypeCell g_class;

constexpr bind::Signature kNewSig{
    .name = "Assumptions",
    .doc = "Assumptions(pool)\n--\n\n"
           "Pool-scoped assumptions for conservative simplification (stable top-level). A new object holds "
           "no assumption; push_assumptions() makes it ambient for the calling thread."};

PyRef assumptions_new(PyTypeObject* type, const bind::Args<kNewSig>& args) {
  const Borrowed pool = args.given<"pool">();
  // The pool is taken as a raw object and checked by hand, so the conversion error is raised here
  // first and prefix_error then ties it to the argument.
  if (!is_expr_pool(pool)) {
    bind::raise_conversion_error(pool, "ExprPool");
    args.prefix_error<"pool">();
    return {};
  }
  // Starts with an empty context; pool.ref() takes a reference that keeps the pool alive as long
  // as this object.
  return bind::new_instance(type, AssumptionsState{AssumptionContext{}, pool.ref()});
}

template <const bind::Signature& S>
using Args = bind::Args<S>;

// Returns a mutable reference into the Python object; refine changes the context through it.
AssumptionsState& state_of(Borrowed self) { return bind::instance_value<AssumptionsState>(self.get()); }

constexpr bind::Signature kRefineSig{
    .name = "refine",
    .doc = "refine($self, predicate)\n--\n\n"
           "Asserts `predicate` (an expression of this context's pool) in this context. Raises AssumptionError "
           "when it contradicts the predicates already asserted; then nothing is stored. Only positive and "
           "non-zero facts authorize conditional rewrites: x > 0 (or 0 < x) gives a Positive fact and x != 0 a "
           "NonZero fact, a conjunction the facts of its parts; every other predicate (x >= 0 included) remains "
           "provenance for contradiction detection.",
    .owner = "Assumptions"};

PyRef assumptions_refine(Borrowed self, const Args<kRefineSig>& args) {
  AssumptionsState& st = state_of(self);
  ExprView p;
  if (!args.get<"predicate">(p)) return {};
  if (!check_same_pool("Assumptions.refine", {PoolArg("self.pool", st.pool.borrow()), PoolArg("predicate", p)}))
    return {};
  // Compares the pool objects by identity. Past this line p.id may be looked up in this context's
  // pool.
  if (st.pool.get() != p.pool) return bind::raise_instance(pool_error(kMixedPoolsMessage));
  // A true result means failure: the predicate contradicts earlier ones, and this is turned into
  // the Python AssumptionError.
  if (refine_assumptions(st.context, p.id, core_pool(st.pool.borrow())))
    return bind::raise_instance(core_error_to_pyerr(py_assumption_error_type(), AssumptionError{}));
  return PyRef::from_borrowed(Py_None);
}

constexpr bind::Signature kIsPositiveSig{
    .name = "is_positive",
    .doc = "is_positive($self, expr)\n--\n\n"
           "True when this context holds a Positive fact for exactly this expression, or expr is a symbol of "
           "domain Positive. False only means that no such fact is known (a fact for x does not make x + 1 "
           "positive).",
    .owner = "Assumptions"};

PyRef assumptions_is_positive(Borrowed self, const Args<kIsPositiveSig>& args) {
  AssumptionsState& st = state_of(self);
  ExprView e;
  if (!args.get<"expr">(e)) return {};
  if (!check_same_pool("Assumptions.is_positive", {PoolArg("self.pool", st.pool.borrow()), PoolArg("expr", e)}))
    return {};
  if (st.pool.get() != e.pool) return bind::raise_instance(pool_error(kMixedPoolsMessage));
  // The pool is passed along with the facts because a symbol's Positive domain also counts, even
  // when nothing was asserted.
  return bind::new_bool(context_is_positive(st.context, e.id, core_pool(st.pool.borrow())));
}

constexpr bind::Signature kSimplifySig{
    .name = "simplify",
    .doc = "simplify($self, expr)\n--\n\n"
           "simplify under this context: the default rules, then the conditional rewrites that this context's "
           "facts and the domain facts of expr's symbols authorize. Returns a DerivedResult.",
    .owner = "Assumptions"};

PyRef assumptions_simplify(Borrowed self, const Args<kSimplifySig>& args) {
  ExprView e;
  if (!args.get<"expr">(e)) return {};
  const AssumptionContext context = state_of(self).context;  // a copy: refine may run meanwhile
  // Taken together with the context copy while the GIL is still held, so the rest of the call no
  // longer reads the instance.
  const PyRef pool = state_of(self).pool;
  if (pool.get() != e.pool) return bind::raise_instance(pool_error(kMixedPoolsMessage));
  // Shared ownership keeps the core pool alive while the engine runs without the GIL.
  std::shared_ptr<ExprPool> core = shared_core_pool(pool.borrow());
  // Expressions that are too deep are refused before the engine starts, while the GIL is held and
  // a Python error can still be raised.
  if (auto r = check_depth(*core, e.id)) return raise_depth_refusal(*r);
  const ExprId id = e.id;
  // The lambda must touch no Python object, as other threads may run Python code meanwhile. It
  // uses only the context copy, the plain id and the core pool, all held by locals of this call.
  SimplifyResult r = bind::without_gil([&] { return simplify_under_assumptions(context, id, *core); });
  DerivedRecord record;
  // result and value both name the simplified expression; the log is moved because r is not needed
  // afterwards.
  record.result = r.value;
  record.value = r.value;
  record.log = std::move(r.log);
  record.pool = pool;
  return finish_derived_result(new_derived_result(std::move(record)));
}

PyObject* get_predicates(PyObject* self, void*) noexcept {
  return bind::guarded([&]() -> PyRef {
    const AssumptionsState& st = state_of(Borrowed(self));
    // Builds a new list on each access, so changing it in Python leaves the context as it was.
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(st.context.predicates.size())));
    if (!list) return {};
    for (std::size_t i = 0; i < st.context.predicates.size(); ++i) {
      PyRef item = wrap_expr(st.pool.borrow(), st.context.predicates[i]);
      if (!item) return {};
      // PyList_SET_ITEM steals the reference, hence release(). If wrapping fails midway, the early
      // return drops the list, whose unfilled slots are still null and are skipped on destruction.
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
    }
    return list;
  });
}

PyGetSetDef kGetSet[] = {
    {"predicates", &get_predicates, nullptr, "Predicates explicitly asserted in this context.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

bind::Function g_methods[] = {
    bind::make_function<kRefineSig, assumptions_refine>(),
    bind::make_function<kIsPositiveSig, assumptions_is_positive>(),
    bind::make_function<kSimplifySig, assumptions_simplify>(),
};

const PyType_Slot kSlots[] = {
    {Py_tp_new, bind::make_constructor<kNewSig, assumptions_new>()},
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<AssumptionsState>)},
    {Py_tp_getset, kGetSet},
};

// basicsize covers the state stored inside the object, so it must name the same type as
// instance_dealloc in kSlots and instance_value in state_of.
const bind::ClassSpec kSpec{
    .name = "Assumptions",
    .doc = kNewSig.doc,
    .basicsize = static_cast<int>(sizeof(bind::Instance<AssumptionsState>)),
    .methods = g_methods,
    .slots = kSlots,
};

}  // namespace

PyRef assumptions_class() { return g_class.get(kSpec); }

}  // namespace talvoro::py

namespace talvoro::bind {

// Lets other bindings take an Assumptions argument as a pointer to its state. It is defined here
// because g_class is local to this source file. The pointer aims into `obj`, so the caller must
// keep that object alive while using it.
bool FromPy<py::AssumptionsState*>::extract(Borrowed obj, py::AssumptionsState*& out) {
  return extract_instance(obj, py::g_class, "Assumptions", out);
}

}  // namespace talvoro::bind
