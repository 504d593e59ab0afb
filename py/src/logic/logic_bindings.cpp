/*
 * Wraps four core routines as Python functions: a satisfiability test and three exporters that
 * return text. Each wrapper turns its arguments into pool ids and plain C++ values, refuses an
 * expression that is too deep, empties the pending budget slot, and runs the core routine. That
 * slot is the state shared with the core: a stopped computation parks its error there, so it has
 * to be emptied before the call and read before the result is used. An empty PyRef returned from a
 * wrapper means that a Python exception has been set.
 */
#include "logic/logic_bindings.hpp"

#include <optional>
#include <string>
#include <vector>

#include "bind/error.hpp"
#include "budget/budget.hpp"
#include "derived_result.hpp"
#include "emit/stablehlo.hpp"
#include "error_conversion.hpp"
#include "exceptions.hpp"
#include "handles.hpp"
#include "kernel/pool.hpp"
#include "logic/certificate.hpp"
#include "logic/lean.hpp"
#include "logic/satisfiable.hpp"
#include "logic/smtlib.hpp"
#include "pool_checks.hpp"
#include "simplify/engine.hpp"

namespace talvoro::py {

namespace {

template <const bind::Signature& S>
using Args = bind::Args<S>;

PyRef logic_str(const std::string& s) { return bind::new_str(s.data(), static_cast<Py_ssize_t>(s.size())); }

// The budget error a core call parked, raised as BudgetExceededError; false when none was parked.
bool raise_parked_budget_error() {
  // The parked error is moved into the raise, so the caller has nothing left to do but return an
  // empty PyRef.
  std::optional<PyRef> parked = budget_exceeded_to_pyerr();
  if (!parked) return false;
  bind::raise_instance(std::move(*parked));
  return true;
}

// ---------------------------------------------------------------- satisfiable

constexpr bind::Signature kSatisfiableSig{
    .name = "satisfiable",
    .doc = "satisfiable(formula)\n--\n\n"
           "Whether a predicate expression can be made true: False when it is unsatisfiable (a proof), True when it "
           "is satisfiable with no variables to name, a dict from symbol name to value text when it is satisfiable "
           "with that witness, and None when the fragment is not supported or the search budget ran out (never a "
           "verdict of unsatisfiability). Propositional formulas over bare symbols are decided by DPLL within 64 "
           "symbols, 4096 nodes and 2 000 000 decisions (witness values \"true\"/\"false\"); comparisons of single "
           "real symbols with rational constants and their Boolean combinations by interval intersection (witness "
           "values rational literals such as \"1/2\", chosen inside each symbol's domain)."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> tv.satisfiable(tv.And(pool.gt(x, pool.integer(1)), pool.lt(x, pool.integer(3))))\n"
           "{'x': '2'}\n"
           ">>> tv.satisfiable(tv.And(pool.gt(x, pool.integer(1)), pool.lt(x, pool.integer(0))))\n"
           "False"};

// Maps a three-way answer to four Python shapes. The budget check stands before the switch,
// because a search that was cut short would otherwise be reported as an ordinary answer.
PyRef py_satisfiable(Borrowed, const Args<kSatisfiableSig>& args) {
  ExprView f;
  if (!args.get<"formula">(f)) return {};
  // Holding a shared owner keeps the pool alive for the whole call; once the lock is released,
  // other threads can drop their own references to it.
  std::shared_ptr<ExprPool> core = shared_core_pool(f.pool_object());
  if (auto refused = check_depth(*core, f.id)) return raise_depth_refusal(*refused);
  const ExprId id = f.id;
  // An error left here by an earlier call would be taken for a stop of this one.
  pending_budget_error_slot().reset();
  const SatResult r = bind::without_gil([&] { return satisfiable(id, *core); });
  if (raise_parked_budget_error()) return {};
  switch (r.answer) {
    case SatAnswer::Unsat: return bind::new_bool(false);
    case SatAnswer::Unknown: return PyRef::none();
    case SatAnswer::Sat: break;
  }
  // An empty dict is falsy in Python, so returning one would make `if satisfiable(f)` read a
  // satisfiable formula as a failure. True is returned instead.
  if (r.witness.empty()) return bind::new_bool(true);
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return {};
  for (const auto& [name, value] : r.witness) {
    // PyDict_SetItem takes its own references, so k and v still release theirs at the end of each
    // turn. On failure the partly filled dict is dropped with its PyRef.
    PyRef k = logic_str(name), v = logic_str(value);
    if (!k || !v || PyDict_SetItem(dict.get(), k.get(), v.get()) < 0) return {};
  }
  return dict;
}

// ---------------------------------------------------------------- to_smtlib

constexpr bind::Signature kToSmtlibSig{
    .name = "to_smtlib",
    .doc = "to_smtlib(formula, logic=\"auto\", *, check_sat=True, get_model=True)\n--\n\n"
           "A runnable SMT-LIB 2 script of a predicate or quantified Expr: the logic, the declarations of the free "
           "symbols (Int for domain Integer, Real otherwise) with the assertions their domains imply, the formula's "
           "assertion, and (check-sat) and (get-model) as asked. logic=\"auto\" chooses the weakest logic that fits; "
           "a named logic too weak for the formula is an error. Raises TalvoroError E-SMT-002 outside the exportable "
           "fragment: polynomial (in)equalities over Int/Real symbols with rational constants, abs, Piecewise, "
           "Boolean structure and quantifiers."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> print(tv.to_smtlib(pool.gt(x, pool.integer(1))))\n"
           "; talvoro SMT-LIB 2 export\n"
           "(set-logic QF_LRA)\n"
           "(set-option :produce-models true)\n"
           "(declare-fun x () Real)\n"
           "(assert (> x 1))\n"
           "(check-sat)\n"
           "(get-model)"};

PyRef py_to_smtlib(Borrowed, const Args<kToSmtlibSig>& args) {
  ExprView f;
  std::string logic = "auto";
  bool check_sat = true;
  bool get_model = true;
  if (!args.get<"formula">(f) || !args.get<"logic">(logic)) return {};
  // The two flags are keyword-only. When one is absent the true set above stands; when it is
  // present but cannot be converted, the call ends with that conversion error.
  if (args.has<"check_sat">() && !args.get<"check_sat">(check_sat)) return {};
  if (args.has<"get_model">() && !args.get<"get_model">(get_model)) return {};
  std::shared_ptr<ExprPool> core = shared_core_pool(f.pool_object());
  if (auto refused = check_depth(*core, f.id)) return raise_depth_refusal(*refused);
  SmtOptions options;
  // The word "auto" is not passed on: options.logic stays as constructed, and the exporter then
  // picks the logic itself.
  if (logic != "auto") options.logic = logic;
  options.check_sat = check_sat;
  options.get_model = get_model;
  const ExprId id = f.id;
  pending_budget_error_slot().reset();
  std::expected<std::string, SmtError> r = bind::without_gil([&] { return smtlib_export(id, *core, options); });
  // Looked at before r, so that a budget stop is raised as such even when the export also came
  // back with an error.
  if (raise_parked_budget_error()) return {};
  if (!r) return bind::raise_instance(err_with_code(r.error().code(), r.error().message(), *r.error().remediation()));
  return logic_str(*r);
}

// ---------------------------------------------------------------- to_stablehlo

constexpr bind::Signature kToStableHloSig{
    .name = "to_stablehlo",
    .doc = "to_stablehlo(expr, inputs, fn_name=\"talvoro_fn\")\n--\n\n"
           "Lower a symbolic expression to a StableHLO MLIR text module."};

PyRef py_to_stablehlo(Borrowed, const Args<kToStableHloSig>& args) {
  ExprView e;
  std::vector<ExprHandle> inputs;
  std::string fn_name = "talvoro_fn";
  if (!args.get<"expr">(e) || !args.get<"inputs">(inputs) || !args.get<"fn_name">(fn_name)) return {};
  // Only bare ids travel to the core, and an id has meaning only within its own pool. An input
  // from another pool would silently name some unrelated expression.
  if (!check_same_pool("to_stablehlo", {PoolArg("expr", e), PoolArg("inputs", std::span<const ExprHandle>(inputs))}))
    return {};
  std::shared_ptr<ExprPool> core = shared_core_pool(e.pool_object());
  if (auto refused = check_depth(*core, e.id)) return raise_depth_refusal(*refused);
  // The ids are copied out in input order, so the lambda works on plain values and touches no
  // Python object while the lock is released.
  IdList ids;
  for (const ExprHandle& h : inputs) ids.push_back(h.id);
  const ExprId id = e.id;
  pending_budget_error_slot().reset();
  // The result is a plain string with no error channel, so the slot check that follows is what
  // tells a stopped lowering from an expression that gave "".
  const std::string text = bind::without_gil([&] { return to_stablehlo(id, ids, fn_name, *core); });
  if (raise_parked_budget_error()) return {};
  return logic_str(text);
}

// ---------------------------------------------------------------- to_lean

constexpr bind::Signature kToLeanSig{
    .name = "to_lean",
    .doc = "to_lean(arg)\n--\n\n"
           "The complete Lean 4 source file (Mathlib imports and one example per rewrite step) certifying a "
           "derivation. For a DerivedResult: the certificate of its integral, definite integral, limit, sum or "
           "product when it has one, else the export of its derivation (\"-- No rewrite steps recorded.\" for an "
           "empty one). For an Expr: the export of the default simplifier's derivation, \"\" when it records no "
           "step. \"\" whenever no certificate can be written."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> print(tv.to_lean(tv.simplify(x + 0)).splitlines()[0])\n"
           "import Mathlib.Tactic"};

// Two argument types are accepted, so the raw object is taken and tested by hand. The
// DerivedResult branch exports the log already recorded; the Expr branch has to run the simplifier
// first to obtain one.
PyRef py_to_lean(Borrowed, const Args<kToLeanSig>& args) {
  const Borrowed arg = args.given<"arg">();
  std::string text;
  if (is_derived_result(arg)) {
    const DerivedRecord& r = derived_record(arg);
    std::shared_ptr<ExprPool> core = shared_core_pool(r.pool);
    if (auto refused = check_depth(*core, r.value)) return raise_depth_refusal(*refused);
    // Collected from the record before the lock is released, so the lambda receives them ready
    // made.
    const CertificateSources sources = certificate_sources(r);
    pending_budget_error_slot().reset();
    text = bind::without_gil([&] { return result_lean_text(*core, r.log, r.result, r.variable, sources); });
  } else if (is_expr(arg)) {
    const ExprView e = expr_view(arg);
    std::shared_ptr<ExprPool> core = shared_core_pool(e.pool_object());
    if (auto refused = check_depth(*core, e.id)) return raise_depth_refusal(*refused);
    const ExprId id = e.id;
    pending_budget_error_slot().reset();
    text = bind::without_gil([&] {
      const SimplifyResult s = simplify(id, *core);
      // An Expr that the simplifier leaves unchanged gives "" here, unlike a DerivedResult with an
      // empty log, for which the docstring promises a one-line remark.
      if (s.log.empty()) return std::string();
      return lean_from_derivation(s.log, s.value, false, s.value, *core);
    });
  } else {
    return bind::raise_type_error("to_lean() expects an Expr or DerivedResult");
  }
  // Both branches that ran the core meet here; text may be incomplete after a stop and is then
  // discarded.
  if (raise_parked_budget_error()) return {};
  return logic_str(text);
}

}  // namespace

// The wrappers have internal linkage, so other units reach them through these objects, which the
// header declares extern.
bind::Function py_satisfiable_def = bind::make_function<kSatisfiableSig, py_satisfiable>();
bind::Function py_to_smtlib_def = bind::make_function<kToSmtlibSig, py_to_smtlib>();
bind::Function py_to_stablehlo_def = bind::make_function<kToStableHloSig, py_to_stablehlo>();
bind::Function py_to_lean_def = bind::make_function<kToLeanSig, py_to_lean>();

}  // namespace talvoro::py
