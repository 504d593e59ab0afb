/*
 * Exposes symbolic integration to Python through three functions and one result class. Each
 * function reads its arguments into expression views, checks that they belong to one pool, checks
 * expression depth, and then runs the core engine with the interpreter lock released. The
 * indefinite and definite forms turn a core error into a Python exception, or pack the value and
 * its derivation log into a derived result. The parallel Risch form reports an ordinary decline as
 * a value instead, in an object holding either an antiderivative or a reason, and raises when the
 * engine was stopped.
 */
#include "integrate/integrate_functions.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "bind/error.hpp"
#include "bind/extract.hpp"
#include "bind/gil.hpp"
#include "bind/guard.hpp"
#include "bind/type.hpp"
#include "derived_result.hpp"
#include "error_conversion.hpp"
#include "exceptions.hpp"
#include "handles.hpp"
#include "integrate/engine.hpp"
#include "integrate/norman.hpp"
#include "kernel/pool.hpp"
#include "kernel/pretty.hpp"
#include "pool_checks.hpp"
#include "quoting.hpp"

namespace talvoro::py {

namespace {

// Binds the argument type to one signature constant at compile time, so a function takes the
// arguments of its own signature and reads them by parameter name, as in args.get<"expr">.
template <const bind::Signature& S>
using Args = bind::Args<S>;

// A budget-marked decline becomes a BudgetExceededError carrying the budget's code and
// remediation; every other integration error an IntegrationError.
PyRef integration_error_to_pyerr(const IntegrationError& e) {
  // The marker is tested first because both branches receive the same error type; without this
  // test a stop would surface as an ordinary IntegrationError and callers could not catch it
  // separately.
  if (e.is_budget_exhaustion()) return core_error_to_pyerr(py_budget_exceeded_error_type(), e);
  return core_error_to_pyerr(py_integration_error_type(), e);
}

constexpr bind::Signature kIntegrateSig{
    .name = "integrate",
    .doc = "integrate(expr, var)\n--\n\n"
           "Integrate, with the GIL **released** for the duration of the core call.\n\n"
           "`integrate` is one of the two engines that honour `talvoro.Budget` and `request_cancel()`: a watchdog "
           "thread that calls `request_cancel()` must be able to run while the call it wants to cancel is running, "
           "so the interpreter lock is released around the integration. The pool is safe to share between threads, "
           "nothing under the core touches the interpreter, and the budget frame stays the caller's because the "
           "work does not move to another thread.\n\n"
           "Returns a `DerivedResult` whose value is an antiderivative of `expr` with respect to `var`, checked by "
           "differentiation; raises `IntegrationError` when no strategy finds one (E-INT-004 when no elementary "
           "antiderivative exists) and `BudgetExceededError` when the budget runs out or the call is cancelled."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> tv.integrate(x * tv.exp(x), x).value\n"
           "(exp(x) * (x + -1))"};

// Arguments are validated while the interpreter lock is still held, since extraction and raising
// both touch Python objects. An empty PyRef returned from here means that a Python exception is
// already set.
PyRef py_integrate(Borrowed, const Args<kIntegrateSig>& args) {
  ExprView e, v;
  if (!args.get<"expr">(e) || !args.get<"var">(v)) return {};
  if (!check_same_pool("integrate", {PoolArg("expr", e), PoolArg("var", v)})) return {};
  const Borrowed pool = e.pool_object();
  // The local shared_ptr shares ownership of the core pool, so the pool stays alive for the whole
  // call, including the stretch where other Python threads may run.
  std::shared_ptr<ExprPool> core = shared_core_pool(pool);
  // Depth is tested before the engine starts, so an expression that is refused raises here and
  // never reaches the integration.
  if (auto refused = check_depth(*core, e.id)) return raise_depth_refusal(*refused);
  const ExprId expr = e.id, var = v.id;
  // The lambda uses nothing but the core pool and two plain ids. Keep Python objects out of it:
  // touching them without the interpreter lock is not allowed.
  auto r = bind::without_gil([&] { return core_integrate(*core, expr, var); });
  // The error is converted after without_gil has returned, because building and raising an
  // exception needs the interpreter lock.
  if (!r) return bind::raise_instance(integration_error_to_pyerr(r.error()));
  DerivedRecord record;
  // For an integration the result and the value are the same expression, so both fields take
  // r->value. The log is moved rather than copied, as r is not read again.
  record.result = r->value;
  record.value = r->value;
  record.log = std::move(r->log);
  // The record takes its own reference to the Python pool object, because the borrowed one belongs
  // to the caller's argument.
  record.pool = pool.ref();
  // Stored in the order integrand, variable, so the record remembers which problem its
  // antiderivative answers.
  record.antiderivative_source = std::array<ExprId, 2>{expr, var};
  return finish_derived_result(new_derived_result(std::move(record)));
}

constexpr bind::Signature kIntegrateDefiniteSig{.name = "integrate_definite",
                                                .doc = "integrate_definite(expr, var, lower, upper)\n--\n\n"};

// Follows the same course as py_integrate with two more expressions, the bounds, which must come
// from the same pool as the integrand and the variable.
PyRef py_integrate_definite(Borrowed, const Args<kIntegrateDefiniteSig>& args) {
  ExprView e, v, lo, hi;
  if (!args.get<"expr">(e) || !args.get<"var">(v) || !args.get<"lower">(lo) || !args.get<"upper">(hi)) return {};
  if (!check_same_pool("integrate_definite",
                       {PoolArg("expr", e), PoolArg("var", v), PoolArg("lower", lo), PoolArg("upper", hi)}))
    return {};
  const Borrowed pool = e.pool_object();
  std::shared_ptr<ExprPool> core = shared_core_pool(pool);
  // The bounds are expressions in their own right and can be as deep as the integrand, so each of
  // the four ids is tested and the first refusal is raised.
  for (ExprId id : {e.id, v.id, lo.id, hi.id})
    if (auto refused = check_depth(*core, id)) return raise_depth_refusal(*refused);
  ExprId lower = lo.id, upper = hi.id;
  // Whatever lower and upper hold after these calls is used both by the core call and by the
  // stored source. The || stops at the first bound that fails, so a bad lower bound is reported
  // without looking at the upper one.
  if (!canonical_bound(*core, lower) || !canonical_bound(*core, upper)) return {};
  const ExprId expr = e.id, var = v.id;
  auto r = bind::without_gil([&] { return core_integrate_definite(*core, expr, var, lower, upper); });
  if (!r) return bind::raise_instance(integration_error_to_pyerr(r.error()));
  DerivedRecord record;
  record.result = r->value;
  record.value = r->value;
  record.log = std::move(r->log);
  record.pool = pool.ref();
  // The order is integrand, variable, lower, upper. The four-element source field is set here
  // instead of the two-element one that py_integrate fills.
  record.definite_integral_source = std::array<ExprId, 4>{expr, var, lower, upper};
  return finish_derived_result(new_derived_result(std::move(record)));
}

// ---------------------------------------------------------------- ParallelRischResult

struct RischResultState {
  // State held inside each Python result object. Exactly one of two shapes is built:
  // antiderivative and verification set with reason empty, or reason set with the other two empty.
  // risch_repr dereferences the optionals on the strength of this, so a new way of building the
  // state must keep it.
  PyRef pool;
  std::optional<ExprId> antiderivative;
  std::optional<std::string> verification;
  std::optional<std::string> reason;
};

bind::TypeCell g_risch_result;

RischResultState& risch_state(Borrowed self) { return bind::instance_value<RischResultState>(self.get()); }

// Passes the length explicitly, so the text is taken by size and not up to a terminating zero.
PyRef risch_str(const std::string& s) { return bind::new_str(s.data(), static_cast<Py_ssize_t>(s.size())); }

// Adapts a plain function on a borrowed object to the C getter shape that PyGetSetDef wants. The
// adapter is noexcept, so an exception that got past the guarded call would end the process.
template <PyRef (*Get)(Borrowed)>
PyObject* risch_getter(PyObject* self, void*) noexcept {
  return bind::guarded([&] { return Get(Borrowed(self)); });
}

// Solved is derived from the presence of an antiderivative rather than stored, so the two cannot
// disagree.
PyRef risch_solved(Borrowed self) { return bind::new_bool(risch_state(self).antiderivative.has_value()); }
PyRef risch_reason(Borrowed self) {
  const auto& s = risch_state(self);
  return s.reason ? risch_str(*s.reason) : PyRef::none();
}
PyRef risch_verification(Borrowed self) {
  const auto& s = risch_state(self);
  return s.verification ? risch_str(*s.verification) : PyRef::none();
}

constexpr bind::Signature kAntiderivativeSig{
    .name = "antiderivative",
    .doc = "antiderivative($self)\n--\n\nThe antiderivative as an `Expr` of the caller's pool, or `None` when the "
           "attempt was declined.",
    .owner = "ParallelRischResult"};
PyRef risch_antiderivative(Borrowed self, const Args<kAntiderivativeSig>&) {
  const auto& s = risch_state(self);
  if (!s.antiderivative) return PyRef::none();
  // The stored id means something only together with its pool, so the expression is wrapped with
  // the pool reference kept in the state.
  return wrap_expr(Borrowed(s.pool.get()), *s.antiderivative);
}

PyObject* risch_repr(PyObject* self) noexcept {
  return bind::guarded([&]() -> PyRef {
    const auto& s = risch_state(Borrowed(self));
    // Testing the antiderivative selects the shape: without one the reason is known to be set,
    // with one the verification is. A solved result prints its verification as "exact" or
    // "numeric".
    if (!s.antiderivative) return risch_str("ParallelRischResult(solved=False, reason=" + quoted_text(*s.reason) + ")");
    const ExprPool& pool = *shared_core_pool(Borrowed(s.pool.get()));
    return risch_str("ParallelRischResult(solved=True, verification=" + quoted_text(*s.verification) +
                     ", antiderivative=" + to_unicode(pool, *s.antiderivative) + ")");
  });
}

// The null third entry of each row leaves out the setter, which makes the attributes read-only.
// The row of nulls ends the table and must stay last.
PyGetSetDef kRischGetSet[] = {
    {"solved", &risch_getter<risch_solved>, nullptr, "True when a verified antiderivative was found.", nullptr},
    {"reason", &risch_getter<risch_reason>, nullptr,
     "Why the heuristic declined, or None when it solved. Informational only: never a statement about the "
     "integrand's integrability.",
     nullptr},
    {"verification", &risch_getter<risch_verification>, nullptr,
     "How d/dx F = f was established: \"exact\" when the symbolic residual simplified to zero, \"numeric\" when "
     "only sampled agreement was found; None when the attempt was declined.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

bind::Function g_risch_methods[] = {bind::make_function<kAntiderivativeSig, risch_antiderivative>()};

const PyType_Slot kRischSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<RischResultState>)},
    {Py_tp_getset, kRischGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(&risch_repr)},
};

// The basic size covers the Python header together with the embedded RischResultState, so it has
// to name the same state type as the dealloc slot and risch_state.
const bind::ClassSpec kRischSpec{
    .name = "ParallelRischResult",
    .doc = "The result of a Risch–Norman (parallel Risch) attempt, returned by "
           "`talvoro.experimental.integrate_parallel_risch`. It has exactly two states: solved (an antiderivative "
           "and how it was verified, no reason) and declined (a reason, no antiderivative, no verification); there "
           "is no third state meaning \"no elementary antiderivative exists\".\n\n"
           "**A declined result is not a non-elementarity verdict.** An integrand that has no elementary "
           "antiderivative and one whose antiderivative needs a larger constant field both come back declined, "
           "indistinguishably.",
    .basicsize = static_cast<int>(sizeof(bind::Instance<RischResultState>)),
    .methods = g_risch_methods,
    .slots = kRischSlots,
};

constexpr bind::Signature kParallelRischSig{
    .name = "integrate_parallel_risch",
    .doc = "integrate_parallel_risch(expr, var)\n--\n\n"
           "`talvoro.experimental.integrate_parallel_risch(expr, var) -> ParallelRischResult`\n\n"
           "One run of the Risch–Norman (parallel Risch) ansatz: posit an antiderivative as a rational part plus a "
           "sum of constant multiples of logarithms over the monomial basis of the field generated by the variable "
           "and the integrand's exponentials and logarithms, differentiate it, and solve one linear system over the "
           "rationals for the unknown coefficients; the candidate is returned only after d/dx F = f is checked.\n\n"
           "This does **not** raise on failure and does **not** go through the routing of `integrate`: it is a "
           "separate, measurable entry point. Only a budget stop or cancellation raises (BudgetExceededError)."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> r = tv.integrate_parallel_risch(x * tv.exp(x), x)\n"
           ">>> r.solved, r.antiderivative()\n"
           "(True, ((x * exp(x)) + (exp(x) * -1)))"};

PyRef py_integrate_parallel_risch(Borrowed, const Args<kParallelRischSig>& args) {
  ExprView e, v;
  if (!args.get<"expr">(e) || !args.get<"var">(v)) return {};
  if (!check_same_pool("integrate_parallel_risch", {PoolArg("expr", e), PoolArg("var", v)})) return {};
  const Borrowed pool = e.pool_object();
  std::shared_ptr<ExprPool> core = shared_core_pool(pool);
  if (auto refused = check_depth(*core, e.id)) return raise_depth_refusal(*refused);
  const ExprId expr = e.id, var = v.id;
  // The outcome is a variant, not a result-or-error pair: a solution and an error are both
  // ordinary values here, and the branches below decide which of them becomes an exception.
  NormanOutcome out = bind::without_gil([&] { return integrate_parallel_risch_core(*core, expr, var); });
  RischResultState s;
  s.pool = pool.ref();
  if (auto* solved = std::get_if<NormanSolved>(&out)) {
    s.antiderivative = solved->antiderivative;
    s.verification = solved->verification == NormanVerification::Exact ? "exact" : "numeric";
  } else {
    const NormanError& err = std::get<NormanError>(out);
    // A stop says nothing about the integrand, so it is raised as a budget error and is kept out
    // of the reason text. Other errors become a declined result.
    if (auto* stop = std::get_if<NormanError::Stopped>(&err.value()))
      return bind::raise_instance(budget_error_to_pyerr(py_budget_exceeded_error_type(), stop->error));
    s.reason = err.display();
  }
  // The class is fetched through the accessor on each call, so it need not have been set up
  // earlier. An empty reference means that creating it failed.
  PyRef cls = parallel_risch_result_class();
  if (!cls) return {};
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()), std::move(s));
}

}  // namespace

PyRef parallel_risch_result_class() { return g_risch_result.get(kRischSpec); }

// These definitions sit outside the unnamed namespace because the header declares them extern for
// the code that adds them to a module.
bind::Function py_integrate_def = bind::make_function<kIntegrateSig, py_integrate>();
bind::Function py_integrate_definite_def = bind::make_function<kIntegrateDefiniteSig, py_integrate_definite>();
bind::Function py_integrate_parallel_risch_def = bind::make_function<kParallelRischSig, py_integrate_parallel_risch>();

}  // namespace talvoro::py
