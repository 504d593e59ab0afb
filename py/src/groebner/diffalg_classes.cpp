/*
 * Exposes differential elimination and index reduction of DAEs to Python. Each module function
 * unpacks its arguments, copies the DAE and its pool reference out of the Python object, runs the
 * core algorithm without the interpreter lock and wraps the outcome in a result object. A result
 * object pairs the core result with the expression pool, because the ids inside the result mean
 * something only together with that pool. The accessors then build fresh DAE, expression or basis
 * objects on each call. An index reduction holds one of two outcomes, and its Rosenfeld branch is
 * handed out through the same result class that the elimination function returns.
 */
#include "groebner/diffalg_classes.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bind/error.hpp"
#include "bind/gil.hpp"
#include "bind/guard.hpp"
#include "bind/type.hpp"
#include "error_conversion.hpp"
#include "exceptions.hpp"
#include "groebner/diffalg.hpp"
#include "groebner/groebner_classes.hpp"
#include "handles.hpp"
#include "kernel/pool.hpp"
#include "ode/dae_functions.hpp"
#include "ode/pantelides.hpp"
#include "pool_checks.hpp"

namespace talvoro::py {

namespace {

// The signature is a reference template argument, so it has to be an object with static storage;
// this is why the signatures are constexpr objects at namespace scope.
template <const bind::Signature& S>
using Args = bind::Args<S>;

// State of a non-parametric result. The pool reference keeps the pool alive for as long as the ids
// in result may be turned into expressions.
struct RgObject {
  RosenfeldGroebnerResult result;
  PyRef pool;
};

// Same pairing for the parametric case. The parameter ids are stored beside the result because the
// accessors need them to name the coefficient field, and they keep the order in which the caller
// listed them.
struct ParamRgObject {
  ParametricRosenfeldGroebnerResult result;
  IdList params;
  PyRef pool;
};

// The reduction carries a variant, either a reduced DAE or a full Rosenfeld result; the pool
// serves both cases.
struct ReductionObject {
  DaeIndexReduction reduction;
  PyRef pool;
};

// One cell for each Python class. Creating instances and returning the class both go through the
// same cell and spec, so they agree on the type object.
bind::TypeCell g_rg;
bind::TypeCell g_param_rg;
bind::TypeCell g_reduction;

// Gives the C++ state stored inside a Python instance. T is not checked here, so the caller must
// pass an object of the class whose state is T; the slots and methods below do so by being
// registered on that class only.
template <class T>
T& diffalg_state(Borrowed self) {
  return bind::instance_value<T>(self.get());
}

// Lower-case words for the repr texts, so a repr shows consistent=true and not Python's True.
const char* diffalg_bool(bool b) { return b ? "true" : "false"; }

// A const object at namespace scope needs extern to be declared ahead of its initialiser; the full
// definitions follow each class's methods and slots.
extern const bind::ClassSpec kRgSpec;
extern const bind::ClassSpec kParamRgSpec;
extern const bind::ClassSpec kReductionSpec;

// Wraps a state value in a new instance. An empty return means that the class or the instance
// could not be made, and callers pass it straight on. The cast is needed because the cell hands
// the class out as a plain object reference.
template <class T>
PyRef diffalg_new(bind::TypeCell& cell, const bind::ClassSpec& spec, T value) {
  PyRef cls = cell.get(spec);
  if (!cls) return {};
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()), std::move(value));
}

// ---------------------------------------------------------------- RosenfeldGroebnerResult

PyRef rg_consistent(Borrowed self) { return bind::new_bool(diffalg_state<RgObject>(self).result.consistent); }
PyRef rg_truncated(Borrowed self) { return bind::new_bool(diffalg_state<RgObject>(self).result.truncated); }
PyRef rg_rounds(Borrowed self) { return bind::new_uint(diffalg_state<RgObject>(self).result.prolongation_rounds); }

constexpr bind::Signature kRgWorkingDaeSig{
    .name = "working_dae",
    .doc = "working_dae($self)\n--\n\nThe prolonged :class:`DAE`: the input system plus the derivative jets\n"
           "introduced while differentiating it.",
    .owner = "RosenfeldGroebnerResult"};
// Builds a new Python DAE on each call from the stored one, bound to the same pool as the input
// system.
PyRef rg_working_dae(Borrowed self, const Args<kRgWorkingDaeSig>&) {
  const RgObject& s = diffalg_state<RgObject>(self);
  return new_dae_object(s.result.working_dae, s.pool.borrow());
}

constexpr bind::Signature kRgVariablesSig{
    .name = "variables",
    .doc = "variables($self)\n--\n\nThe jet variables indexing the basis, in exponent-slot order.\n\n"
           "The time variable first, then the declared states and derivatives and every higher jet introduced "
           "by prolongation.",
    .owner = "RosenfeldGroebnerResult"};
// The position in this list is the exponent slot of the basis, so rg_final_basis hands the same
// list to the basis object.
PyRef rg_variables(Borrowed self, const Args<kRgVariablesSig>&) {
  const RgObject& s = diffalg_state<RgObject>(self);
  return wrap_expr_list(s.pool.borrow(), s.result.variables);
}

constexpr bind::Signature kRgFinalBasisSig{
    .name = "final_basis",
    .doc = "final_basis($self)\n--\n\nThe saturated Gröbner basis, or ``None`` when the system is\ninconsistent.\n\n"
           "The basis knows its variable ordering (the jet variables), so ``final_basis().to_exprs()`` reads the "
           "relations back as expressions, for example ``r.final_basis().to_exprs()`` for the algebraic "
           "consequences of the system.",
    .owner = "RosenfeldGroebnerResult"};
// A missing basis is a normal answer and becomes None, with no exception raised.
PyRef rg_final_basis(Borrowed self, const Args<kRgFinalBasisSig>&) {
  const RgObject& s = diffalg_state<RgObject>(self);
  if (!s.result.final_basis) return PyRef::none();
  // The basis is copied into its own shared object, so the returned GroebnerBasis stays valid
  // after this result is gone. The variables and the pool go along, which is what lets it convert
  // back to expressions.
  return new_groebner_basis_object(std::make_shared<const GroebnerBasis>(*s.result.final_basis), s.result.variables,
                                   s.pool);
}

// Shows the two flags only; for a finished consistent run the text is
// RosenfeldGroebnerResult(consistent=true, truncated=false).
PyRef rg_repr(Borrowed self) {
  const RosenfeldGroebnerResult& r = diffalg_state<RgObject>(self).result;
  return bind::new_str(std::string("RosenfeldGroebnerResult(consistent=") + diffalg_bool(r.consistent) +
                       ", truncated=" + diffalg_bool(r.truncated) + ")");
}

// Read-only attributes: the setter entry is null in each row, and the all-null row ends the table
// as CPython requires.
PyGetSetDef kRgGetSet[] = {
    {"consistent", &bind::getter_slot<rg_consistent>, nullptr, nullptr, nullptr},
    {"truncated", &bind::getter_slot<rg_truncated>, nullptr, nullptr, nullptr},
    {"prolongation_rounds", &bind::getter_slot<rg_rounds>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

bind::Function g_rg_methods[] = {
    bind::make_function<kRgWorkingDaeSig, rg_working_dae>(),
    bind::make_function<kRgVariablesSig, rg_variables>(),
    bind::make_function<kRgFinalBasisSig, rg_final_basis>(),
};

const PyType_Slot kRgSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<RgObject>)},
    {Py_tp_getset, kRgGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(&bind::unary_slot<rg_repr>)},
};

// basicsize must be the size of the wrapper around this exact state type, since the deallocator
// and diffalg_state both read the instance as holding an RgObject.
const bind::ClassSpec kRgSpec{
    .name = "RosenfeldGroebnerResult",
    .doc = "V2-13 — result of Rosenfeld–Gröbner-style differential elimination.\n\n"
           "Attributes:\n"
           "    consistent: False iff the unit ideal was reached, that is, the equations are contradictory.\n"
           "    truncated: True if prolongation stopped at ``max_prolong_rounds`` rather than because the chain "
           "saturated, so a truncated basis is sound but need not be complete.\n"
           "    prolongation_rounds: Number of prolongation rounds that contributed new relations.",
    .basicsize = static_cast<int>(sizeof(bind::Instance<RgObject>)),
    .methods = g_rg_methods,
    .slots = kRgSlots,
};

// ---------------------------------------------------------------- ParametricRosenfeldGroebnerResult

PyRef prg_consistent(Borrowed self) { return bind::new_bool(diffalg_state<ParamRgObject>(self).result.consistent); }
PyRef prg_truncated(Borrowed self) { return bind::new_bool(diffalg_state<ParamRgObject>(self).result.truncated); }
PyRef prg_rounds(Borrowed self) {
  return bind::new_uint(diffalg_state<ParamRgObject>(self).result.prolongation_rounds);
}
// Keeps "no informative round" apart from a count of zero: an unset value gives None, while a
// stored 0 gives the integer 0.
PyRef prg_minimal_rounds(Borrowed self) {
  const std::optional<std::uint64_t>& m = diffalg_state<ParamRgObject>(self).result.minimal_prolongation_rounds;
  if (!m) return PyRef::none();
  return bind::new_uint(*m);
}

constexpr bind::Signature kPrgWorkingDaeSig{
    .name = "working_dae",
    .doc = "working_dae($self)\n--\n\nThe prolonged :class:`DAE`: the input system plus every derivative jet\n"
           "introduced while differentiating it.",
    .owner = "ParametricRosenfeldGroebnerResult"};
PyRef prg_working_dae(Borrowed self, const Args<kPrgWorkingDaeSig>&) {
  const ParamRgObject& s = diffalg_state<ParamRgObject>(self);
  return new_dae_object(s.result.working_dae, s.pool.borrow());
}

constexpr bind::Signature kPrgVariablesSig{
    .name = "variables",
    .doc = "variables($self)\n--\n\nThe jet variables indexing the basis, in exponent-slot order.\n\n"
           "The parameters are **not** here — they are in the coefficient field.",
    .owner = "ParametricRosenfeldGroebnerResult"};
PyRef prg_variables(Borrowed self, const Args<kPrgVariablesSig>&) {
  const ParamRgObject& s = diffalg_state<ParamRgObject>(self);
  return wrap_expr_list(s.pool.borrow(), s.result.variables);
}

constexpr bind::Signature kPrgParametersSig{
    .name = "parameters",
    .doc = "parameters($self)\n--\n\nThe parameters of the coefficient field, in order.",
    .owner = "ParametricRosenfeldGroebnerResult"};
// Reads the list saved at call time, since the parameters are not among the jet variables of the
// result.
PyRef prg_parameters(Borrowed self, const Args<kPrgParametersSig>&) {
  const ParamRgObject& s = diffalg_state<ParamRgObject>(self);
  return wrap_expr_list(s.pool.borrow(), s.params);
}

constexpr bind::Signature kPrgFinalBasisSig{
    .name = "final_basis",
    .doc = "final_basis($self)\n--\n\nThe saturated :class:`ParametricGroebnerBasis`, or ``None`` when the\n"
           "system is inconsistent.\n\n"
           "Its generators are polynomials in the jet variables over Q(params), and its conditions are the "
           "parameter values the basis assumes away; for example ``r.final_basis().to_exprs()``.",
    .owner = "ParametricRosenfeldGroebnerResult"};
// Works as in the non-parametric class, but the new basis object also receives the parameter list,
// without which its coefficients could not be written as expressions.
PyRef prg_final_basis(Borrowed self, const Args<kPrgFinalBasisSig>&) {
  const ParamRgObject& s = diffalg_state<ParamRgObject>(self);
  if (!s.result.final_basis) return PyRef::none();
  return new_parametric_groebner_basis_object(
      std::make_shared<const ParametricGroebnerBasis>(*s.result.final_basis), s.result.variables, s.params, s.pool);
}

PyRef prg_repr(Borrowed self) {
  const ParametricRosenfeldGroebnerResult& r = diffalg_state<ParamRgObject>(self).result;
  // The optional count is spelled Some(2) or None in the repr, unlike the attribute, which gives a
  // plain 2 or None.
  const std::string minimal =
      r.minimal_prolongation_rounds ? "Some(" + std::to_string(*r.minimal_prolongation_rounds) + ")" : "None";
  return bind::new_str(std::string("ParametricRosenfeldGroebnerResult(consistent=") + diffalg_bool(r.consistent) +
                       ", truncated=" + diffalg_bool(r.truncated) +
                       ", prolongation_rounds=" + std::to_string(r.prolongation_rounds) +
                       ", minimal_prolongation_rounds=" + minimal + ")");
}

PyGetSetDef kPrgGetSet[] = {
    {"consistent", &bind::getter_slot<prg_consistent>, nullptr, nullptr, nullptr},
    {"truncated", &bind::getter_slot<prg_truncated>, nullptr, nullptr, nullptr},
    {"prolongation_rounds", &bind::getter_slot<prg_rounds>, nullptr, nullptr, nullptr},
    {"minimal_prolongation_rounds", &bind::getter_slot<prg_minimal_rounds>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

bind::Function g_prg_methods[] = {
    bind::make_function<kPrgWorkingDaeSig, prg_working_dae>(),
    bind::make_function<kPrgVariablesSig, prg_variables>(),
    bind::make_function<kPrgParametersSig, prg_parameters>(),
    bind::make_function<kPrgFinalBasisSig, prg_final_basis>(),
};

const PyType_Slot kPrgSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<ParamRgObject>)},
    {Py_tp_getset, kPrgGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(&bind::unary_slot<prg_repr>)},
};

const bind::ClassSpec kParamRgSpec{
    .name = "ParametricRosenfeldGroebnerResult",
    .doc = "M9 × V2-13 — result of a **parametric** differential elimination.\n\n"
           "The parameters live in the coefficient field Q(params), so the basis is generic: its conditions "
           "name the parameter values where it may fail to specialise.\n\n"
           "Attributes:\n"
           "    consistent: False iff the unit ideal was reached over Q(params).\n"
           "    truncated: True if prolongation stopped on the budget or on ``minimal=True`` rather than "
           "because differentiating stopped adding relations.\n"
           "    prolongation_rounds: Number of prolongation rounds that contributed new relations.\n"
           "    minimal_prolongation_rounds: The lowest round count at which the elimination ideal with respect "
           "to ``eliminate`` was non-empty; None when no round was informative or no ``eliminate`` list was "
           "passed. A cost signal, not a certificate.",
    .basicsize = static_cast<int>(sizeof(bind::Instance<ParamRgObject>)),
    .methods = g_prg_methods,
    .slots = kPrgSlots,
};

// ---------------------------------------------------------------- DaeIndexReduction

PyRef reduction_used_pantelides(Borrowed self) {
  return bind::new_bool(diffalg_state<ReductionObject>(self).reduction.is_pantelides());
}
// The negation of used_pantelides over the same test, so exactly one of the two attributes is
// true.
PyRef reduction_used_rg(Borrowed self) {
  return bind::new_bool(!diffalg_state<ReductionObject>(self).reduction.is_pantelides());
}

constexpr bind::Signature kReductionDaeSig{
    .name = "dae",
    .doc = "dae($self)\n--\n\nPantelides-reduced DAE if Pantelides succeeded; else Rosenfeld working DAE.",
    .owner = "DaeIndexReduction"};
// Takes the DAE from whichever alternative the variant holds, so callers get a system on both
// roads without asking first which one was used.
PyRef reduction_dae(Borrowed self, const Args<kReductionDaeSig>&) {
  const ReductionObject& s = diffalg_state<ReductionObject>(self);
  if (const DAE* d = std::get_if<DAE>(&s.reduction.value)) return new_dae_object(*d, s.pool.borrow());
  // std::get would throw on the wrong alternative; it is reached only after the DAE alternative
  // has been ruled out.
  return new_dae_object(std::get<RosenfeldGroebnerResult>(s.reduction.value).working_dae, s.pool.borrow());
}

constexpr bind::Signature kReductionRgSig{
    .name = "rosenfeld_groebner_result",
    .doc = "rosenfeld_groebner_result($self)\n--\n\n",
    .owner = "DaeIndexReduction"};
// Gives None when Pantelides succeeded, because there is then no elimination record to show.
PyRef reduction_rg(Borrowed self, const Args<kReductionRgSig>&) {
  const ReductionObject& s = diffalg_state<ReductionObject>(self);
  const auto* r = std::get_if<RosenfeldGroebnerResult>(&s.reduction.value);
  if (r == nullptr) return PyRef::none();
  // Copies the record into a fresh result object, so each call returns a distinct Python object
  // that shares only the pool.
  PyRef out = diffalg_new(g_rg, kRgSpec, RgObject{*r, s.pool});
  if (!out) {
    // The record is the object's own data; a failure to build its wrapper is not reported.
    PyErr_Clear();
    return PyRef::none();
  }
  return out;
}

// The step count is printed only on the Pantelides road; the other text names just the method.
PyRef reduction_repr(Borrowed self) {
  const DaeIndexReduction& r = diffalg_state<ReductionObject>(self).reduction;
  if (!r.is_pantelides()) return bind::new_str("DaeIndexReduction(rosenfeld_groebner)");
  return bind::new_str("DaeIndexReduction(pantelides, differentiation_steps=" +
                       std::to_string(r.differentiation_steps) + ")");
}

PyGetSetDef kReductionGetSet[] = {
    {"used_pantelides", &bind::getter_slot<reduction_used_pantelides>, nullptr, nullptr, nullptr},
    {"used_rosenfeld_groebner", &bind::getter_slot<reduction_used_rg>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

bind::Function g_reduction_methods[] = {
    bind::make_function<kReductionDaeSig, reduction_dae>(),
    bind::make_function<kReductionRgSig, reduction_rg>(),
};

const PyType_Slot kReductionSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<ReductionObject>)},
    {Py_tp_getset, kReductionGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(&bind::unary_slot<reduction_repr>)},
};

const bind::ClassSpec kReductionSpec{
    .name = "DaeIndexReduction",
    .basicsize = static_cast<int>(sizeof(bind::Instance<ReductionObject>)),
    .methods = g_reduction_methods,
    .slots = kReductionSlots,
};

// ---------------------------------------------------------------- the functions

// No text, or a text that does not parse, is graded reverse lexicographic order.
MonomialOrder diffalg_order(const std::optional<std::string>& name) {
  // An unknown name does not raise: both None and a misspelt order run under grevlex. The helper
  // for the basis classes falls back to lex instead, so the two must not be swapped.
  if (!name) return MonomialOrder::GrevLex;
  return parse_monomial_order(*name).value_or(MonomialOrder::GrevLex);
}

constexpr bind::Signature kRosenfeldSig{
    .name = "rosenfeld_groebner",
    .doc = "rosenfeld_groebner(dae, order=None, max_prolong_rounds=None, params=None, eliminate=None, "
           "minimal=False)\n--\n\n"
           "Differential elimination of a polynomial DAE: the system is prolonged (each equation differentiated, "
           "new jets becoming new indeterminates) and a Gröbner basis computed after each round, until "
           "differentiation adds nothing new or the round budget (default 8) runs out. Returns a "
           "RosenfeldGroebnerResult, or with `params` (symbols moved into the coefficient field Q(params)) a "
           "ParametricRosenfeldGroebnerResult; `eliminate` and `minimal` are available on that road only. "
           "`order` defaults to \"grevlex\". Raises ValueError for a system that is not polynomial, cannot be "
           "differentiated or has no equations; BudgetExceededError when the budget runs out or the call is "
           "cancelled. The interpreter lock is released while it runs."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> t, y, dx, dy = pool.symbol(\"t\"), pool.symbol(\"y\"), pool.symbol(\"dx\"), pool.symbol(\"dy\")\n"
           ">>> r = tv.rosenfeld_groebner(tv.DAE.new([dx - y, dy + x], [x, y], [dx, dy], t))\n"
           ">>> r.consistent\n"
           "True"};
// Checks run from cheap to costly: the DAE argument, the other arguments, pool agreement, and then
// the rules on which options go together. Only after that does the core run, on the plain or the
// parametric road depending on whether params is non-empty.
PyRef py_rosenfeld_groebner(Borrowed, const Args<kRosenfeldSig>& args) {
  DaeObject* d = dae_object(args.given<"dae">());
  // dae_object has reported the mismatch already; this only adds the argument's name to the
  // pending error.
  if (d == nullptr) {
    Args<kRosenfeldSig>::prefix_error<"dae">();
    return {};
  }
  std::optional<std::string> order_name;
  std::optional<std::uint64_t> rounds;
  std::optional<std::vector<ExprHandle>> params, eliminate;
  bool minimal = false;
  if (!args.get<"order">(order_name) || !args.get<"max_prolong_rounds">(rounds) || !args.get<"params">(params) ||
      !args.get<"eliminate">(eliminate) || !args.get<"minimal">(minimal))
    return {};
  // An empty list with a name lets both conditional expressions below yield references; a
  // temporary in its place would force a copy of the vector.
  const std::vector<ExprHandle> no_handles;
  const std::vector<ExprHandle>& param_list = params ? *params : no_handles;
  const std::vector<ExprHandle>& elim_list = eliminate ? *eliminate : no_handles;
  // Ids from different pools cannot be mixed, so the three sources are compared before any handle
  // is reduced to a bare id.
  if (!check_same_pool("rosenfeld_groebner", {PoolArg("dae", d->pool.borrow()),
                                              PoolArg("params", std::span<const ExprHandle>(param_list)),
                                              PoolArg("eliminate", std::span<const ExprHandle>(elim_list))}))
    return {};
  const IdList param_ids = handle_ids(param_list);
  RosenfeldGroebnerOpts opts;
  opts.eliminate = handle_ids(elim_list);
  opts.max_prolong_rounds = rounds.value_or(8);
  opts.order = diffalg_order(order_name);
  opts.minimal = minimal;
  // The DAE and the pool reference are copied while the lock is held, so the run below reads no
  // Python object that another thread could change or release.
  const DAE dae = d->dae;
  const PyRef pool = d->pool;
  std::shared_ptr<ExprPool> core = shared_core_pool(pool.borrow());
  // A budget stop keeps its own exception type, so callers can tell it from a ValueError about the
  // system itself.
  auto raise = [](const DiffAlgError& e) -> PyRef {
    if (const BudgetError* stop = e.budget_error())
      return bind::raise_instance(budget_error_to_pyerr(py_budget_exceeded_error_type(), *stop));
    return bind::raise_value_error(e.message());
  };
  // Decided by the ids and not by whether the argument was given: params=[] takes the plain road
  // too, and with minimal=True it ends in the ValueError below.
  if (param_ids.empty()) {
    if (minimal || !opts.eliminate.empty())
      return bind::raise_value_error(
          "eliminate= and minimal= are only available on the parametric path; pass params=[...] as well");
    // Only the order and the round limit reach the plain algorithm, which is why the other two
    // options had to be refused first.
    auto r = bind::without_gil([&] { return rosenfeld_groebner(dae, *core, opts.order, opts.max_prolong_rounds); });
    if (!r) return raise(r.error());
    return diffalg_new(g_rg, kRgSpec, RgObject{std::move(*r), pool});
  }
  // Minimal mode stops at the first informative round, which is defined by the eliminated
  // variables, so an empty list would leave it without a stopping test.
  if (minimal && opts.eliminate.empty())
    return bind::raise_value_error(
        "minimal=True needs eliminate=[...]: there is no notion of an informative prolongation round without "
        "knowing which variables are being eliminated");
  auto r = bind::without_gil([&] { return rosenfeld_groebner_parametric(dae, *core, param_ids, opts); });
  if (!r) return raise(r.error());
  // Warns only when rounds were spent past the first informative one: 1 informative out of 3
  // warns, 3 out of 3 does not. With minimal=True the caller has already asked for the early stop.
  if (!minimal && r->minimal_prolongation_rounds && *r->minimal_prolongation_rounds < r->prolongation_rounds) {
    const std::string message =
        "rosenfeld_groebner prolonged " + std::to_string(r->prolongation_rounds) +
        " rounds, but the elimination ideal was already non-empty after " +
        std::to_string(*r->minimal_prolongation_rounds) +
        "; the extra rounds are correct but can cost orders of magnitude. Pass minimal=True to stop at the first "
        "informative round (see minimal_prolongation_rounds for its scope).";
    // A negative return means the warnings filter turned the warning into an exception; it is
    // pending, so the finished result is dropped and the error passed on.
    if (PyErr_WarnEx(PyExc_UserWarning, message.c_str(), 1) < 0) return {};
  }
  return diffalg_new(g_param_rg, kParamRgSpec, ParamRgObject{std::move(*r), param_ids, pool});
}

constexpr bind::Signature kDaeIndexReduceSig{
    .name = "dae_index_reduce",
    .doc = "dae_index_reduce(dae, order=None)\n--\n\n"};
// Same order of work as rosenfeld_groebner, without options to cross-check. There is no pool
// check, because the DAE is the only argument that carries expressions.
PyRef py_dae_index_reduce(Borrowed, const Args<kDaeIndexReduceSig>& args) {
  DaeObject* d = dae_object(args.given<"dae">());
  if (d == nullptr) {
    Args<kDaeIndexReduceSig>::prefix_error<"dae">();
    return {};
  }
  std::optional<std::string> order_name;
  if (!args.get<"order">(order_name)) return {};
  const MonomialOrder order = diffalg_order(order_name);
  const DAE dae = d->dae;
  const PyRef pool = d->pool;
  std::shared_ptr<ExprPool> core = shared_core_pool(pool.borrow());
  // The lambda uses the local copies and the shared core pool, so the lock can be released for the
  // whole reduction.
  auto r = bind::without_gil([&] { return dae_index_reduce(dae, *core, order); });
  if (!r) return raise_dae_error(r.error());
  return diffalg_new(g_reduction, kReductionSpec, ReductionObject{std::move(*r), pool});
}

}  // namespace

// These accessors go through the same cells as diffalg_new, so the class given out here is the
// class of the returned objects.
PyRef rosenfeld_groebner_result_class() { return g_rg.get(kRgSpec); }
PyRef parametric_rosenfeld_groebner_result_class() { return g_param_rg.get(kParamRgSpec); }
PyRef dae_index_reduction_class() { return g_reduction.get(kReductionSpec); }

// These two have external linkage, unlike the rest of the bindings, because the header declares
// them for use elsewhere.
bind::Function py_rosenfeld_groebner_def = bind::make_function<kRosenfeldSig, py_rosenfeld_groebner>();
bind::Function py_dae_index_reduce_def = bind::make_function<kDaeIndexReduceSig, py_dae_index_reduce>();

}  // namespace talvoro::py
