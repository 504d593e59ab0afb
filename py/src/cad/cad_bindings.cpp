/*
 * Binds the cylindrical algebraic decomposition and the Routh–Hurwitz analysis to Python. Every
 * wrapper follows one path: read the arguments, check pools and expression depth, clear the
 * pending budget error slot, run the core without the interpreter lock, then build Python objects
 * with the lock held again. Core failures come back as CadError values and pass through one
 * conversion that separates budget stops from real CAD errors. The clearing step matters to that
 * conversion, which looks at the slot before it looks at the error itself.
 */
#include "cad/cad_bindings.hpp"

#include <optional>
#include <string>
#include <vector>

#include "bind/error.hpp"
#include "bind/gil.hpp"
#include "budget/budget.hpp"
#include "cad/cad.hpp"
#include "error_conversion.hpp"
#include "exceptions.hpp"
#include "handles.hpp"
#include "kernel/pool.hpp"
#include "pool_checks.hpp"
#include "poly/closed_reading.hpp"
#include "poly_functions.hpp"

namespace talvoro::py {

namespace {

template <const bind::Signature& S>
using Args = bind::Args<S>;

// A CadError as Python sees it: a budget stop parked by the core (or carried inside a wrapped
// error) as BudgetExceededError, everything else as CadError with its own code.
PyRef cad_error_to_pyerr(const CadError& err) {
  // The slot is asked first, then the error itself. In the other order a computation stopped by
  // its budget would surface as an ordinary CadError, and callers catching BudgetExceededError
  // would miss it.
  if (std::optional<PyRef> parked = budget_exceeded_to_pyerr()) return std::move(*parked);
  if (std::optional<BudgetError> stop = err.stop())
    return budget_error_to_pyerr(py_budget_exceeded_error_type(), *stop);
  return core_error_to_pyerr(py_cad_error_type(), err);
}

// Raises the converted error and hands back the wrapper's return value, so that failing paths can
// be written as one return statement.
PyRef raise_cad_error(const CadError& err) { return bind::raise_instance(cad_error_to_pyerr(err)); }

// Gives exact decimal text and never a rounded fraction: 3/4 becomes "3/4", while an integer such
// as 2 is written "2" without a denominator.
std::string cad_rational_text(const BigRat& q) {
  std::string s = q.numerator().to_decimal();
  if (!q.is_integer()) {
    s += '/';
    s += q.denominator().to_decimal();
  }
  return s;
}

// ---------------------------------------------------------------- decide

constexpr bind::Signature kDecideSig{
    .name = "decide",
    .doc = "decide(formula)\n--\n\n"
           "Decide a closed polynomial sentence over ℝ by cylindrical algebraic decomposition: (truth, witness or "
           "None) for a predicate Expr that is quantifier-free or has one or two outermost quantifiers (Forall, "
           "Exists) over a Boolean combination of polynomial comparisons in the bound variables. The witness maps "
           "each bound variable's name to the text of a rational value (\"p/q\" or \"p\") at which an existential "
           "sentence holds; universal sentences and sentences true only at irrational points carry None. Atoms are "
           "decided exactly, also at irrational roots. Raises CadError (E-CAD-001) outside the decidable fragment, "
           "and where a two-variable answer would depend on a cell above an irrational projection root (full "
           "algebraic-number lifting is not implemented); the nested codes of the polynomial, root and logic "
           "services pass through."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> tv.decide(tv.Forall(x, pool.ge(x ** 2 + 1, pool.integer(0))))\n"
           "(True, None)\n"
           ">>> tv.decide(tv.Exists(x, pool.pred_eq(x ** 2, pool.integer(2))))\n"
           "(True, None)"};

// Turns the core's optional witness into a dict keyed by variable name, or None, and pairs it with
// the truth value.
PyRef py_decide(Borrowed, const Args<kDecideSig>& args) {
  ExprView f;
  if (!args.get<"formula">(f)) return {};
  // Shared ownership keeps the core pool alive through the section without the lock, where other
  // Python threads may run and drop their references.
  std::shared_ptr<ExprPool> core = shared_core_pool(f.pool_object());
  // An expression that is too deep is refused here as a Python error, before decide_sentence is
  // started on it.
  if (auto refused = check_depth(*core, f.id)) return raise_depth_refusal(*refused);
  const ExprId id = f.id;
  // A stop left in the slot by an earlier call would make cad_error_to_pyerr report an unrelated
  // CadError of this call as BudgetExceededError.
  pending_budget_error_slot().reset();
  // The lambda uses only the id and the core pool; Python objects must not be touched while the
  // lock is released.
  auto r = bind::without_gil([&] { return decide_sentence(id, *core); });
  if (!r) return raise_cad_error(r.error());
  PyRef witness = PyRef::none();
  if (r->witness) {
    witness = PyRef::steal(PyDict_New());
    if (!witness) return {};
    for (const auto& [var, value] : *r->witness) {
      // Checked before symbol_name is asked, since the dict keys are names and only a symbol node
      // has one.
      if (core->kind(var) != NodeKind::Symbol) return bind::raise_type_error("CAD witness uses non-symbol ExprId (internal error)");
      PyRef k = bind::new_str(core->symbol_name(var));
      PyRef v = bind::new_str(cad_rational_text(value));
      // PyDict_SetItem takes references of its own, so k and v can release theirs at the end of
      // each round. A failure part way drops the unfinished dict.
      if (!k || !v || PyDict_SetItem(witness.get(), k.get(), v.get()) < 0) return {};
    }
  }
  PyRef truth = bind::new_bool(r->truth);
  return PyRef::steal(PyTuple_Pack(2, truth.get(), witness.get()));
}

// ---------------------------------------------------------------- cad_project, cad_lift

// The polynomials and the variable of cad_project and cad_lift: of one pool (else the PoolError
// E-POOL-001 of every binding), each within the depth limit; their pool, or nothing with the
// error raised.
std::shared_ptr<ExprPool> cad_polys_pool(const char* name, const char* var_label, const std::vector<ExprHandle>& polys,
                                         const ExprView& var, IdList& ids) {
  // Comes first because an ExprId has meaning only within its own pool; ids of different pools
  // must not reach the core together.
  if (!check_same_pool(name, {PoolArg("polys", std::span<const ExprHandle>(polys)), PoolArg(var_label, var)}))
    return nullptr;
  for (const ExprHandle& h : polys) ids.push_back(h.id);
  // Taken from the variable and not from the polynomials, so an empty list still yields a pool.
  std::shared_ptr<ExprPool> core = shared_core_pool(var.pool_object());
  // The variable joins the list only for the depth check, which then covers all inputs in one
  // call. For polynomials p, q and variable y the list is p, q, y during the check and p, q
  // afterwards. On refusal it still holds y, but the callers return without using it.
  ids.push_back(var.id);
  if (auto refused = check_depth_all(*core, ids)) {
    raise_depth_refusal(*refused);
    return nullptr;
  }
  ids.pop_back();
  // Done here for both callers, which go straight on to the core call.
  pending_budget_error_slot().reset();
  return core;
}

// In the example, write the input as y^2 + c with c = x^2 - 1. Its derivative in y is 2*y, and the
// resultant of the two is 4*c, which is the single entry printed; with one polynomial there are no
// pairs to add.
constexpr bind::Signature kCadProjectSig{
    .name = "cad_project",
    .doc = "cad_project(polys, elim_var)\n--\n\n"
           "Brown-style CAD projection polynomials after eliminating elim_var: the resultant of every polynomial with "
           "its derivative in elim_var and of every pair, each normalised over the remaining variables, as a list of "
           "Expr in pool order without repeats. Zero polynomials contribute nothing; no leading coefficients are "
           "added and nothing is factored."
           " Raises CadError when an input is not a polynomial."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x, y = pool.symbol(\"x\"), pool.symbol(\"y\")\n"
           ">>> tv.cad_project([x ** 2 + y ** 2 - 1], y)\n"
           "[(-4 + (x^2 * 4))]"};

PyRef py_cad_project(Borrowed, const Args<kCadProjectSig>& args) {
  std::vector<ExprHandle> polys;
  ExprView var;
  if (!args.get<"polys">(polys) || !args.get<"elim_var">(var)) return {};
  IdList ids;
  std::shared_ptr<ExprPool> core = cad_polys_pool("cad_project", "elim_var", polys, var, ids);
  if (!core) return {};
  const ExprId v = var.id;
  auto r = bind::without_gil([&] { return cad_project(ids, v, *core); });
  if (!r) return raise_cad_error(r.error());
  // The resulting ids belong to the inputs' common pool, so the variable's pool object can serve
  // for wrapping them.
  return wrap_expr_list(var.pool_object(), *r);
}

constexpr bind::Signature kCadLiftSig{.name = "cad_lift", .doc = "cad_lift(polys, main_var)\n--\n\n"};

// Shares its checks with py_cad_project through cad_polys_pool. The result holds root intervals
// and not expressions, so it is moved into a list type of its own and needs no pool object.
PyRef py_cad_lift(Borrowed, const Args<kCadLiftSig>& args) {
  std::vector<ExprHandle> polys;
  ExprView var;
  if (!args.get<"polys">(polys) || !args.get<"main_var">(var)) return {};
  IdList ids;
  std::shared_ptr<ExprPool> core = cad_polys_pool("cad_lift", "main_var", polys, var, ids);
  if (!core) return {};
  const ExprId v = var.id;
  auto r = bind::without_gil([&] { return cad_lift(ids, v, *core); });
  if (!r) return raise_cad_error(r.error());
  return new_root_interval_list(std::move(*r));
}

// ---------------------------------------------------------------- routh_hurwitz

constexpr bind::Signature kRouthSig{
    .name = "routh_hurwitz",
    .doc = "routh_hurwitz(poly, var)\n--\n\n"
           "The Routh–Hurwitz analysis of a characteristic polynomial in var whose coefficients may involve free "
           "parameters: a dict with \"degree\", \"first_column\" (the first entries of the Routh array, top to "
           "bottom, each reduced to its numerator) and \"condition\" (the conjunction of entry > 0 over the entries "
           "that are not 1: the polynomial is Hurwitz stable exactly when it holds; for a constant c, c != 0). A negative numeric leading "
           "coefficient is handled by analysing -poly; a symbolic leading coefficient is kept, so the condition then "
           "requires it to be positive. A first-column entry that is exactly zero rules stability out: the rows "
           "below it are zero and the condition is False. The polynomial must be a sum of monomials in var of degree "
           "at most 24; otherwise CadError E-CAD-001."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> tv.routh_hurwitz(x ** 2 + 3 * x + 2, x)\n"
           "{'degree': 2, 'first_column': [1, 3, 2], 'condition': ((3 > 0) ∧ (2 > 0))}"};

// Runs three core steps in a single section without the lock and brings back the report together
// with the condition as an expression id.
PyRef py_routh_hurwitz(Borrowed, const Args<kRouthSig>& args) {
  ExprView poly, var;
  if (!args.get<"poly">(poly) || !args.get<"var">(var)) return {};
  if (!check_same_pool("routh_hurwitz", {PoolArg("poly", poly), PoolArg("var", var)})) return {};
  std::shared_ptr<ExprPool> core = shared_core_pool(poly.pool_object());
  if (auto refused = check_depth(*core, poly.id)) return raise_depth_refusal(*refused);
  if (auto refused = check_depth(*core, var.id)) return raise_depth_refusal(*refused);
  const ExprId p = poly.id, v = var.id;
  pending_budget_error_slot().reset();
  auto r = bind::without_gil([&]() -> std::expected<std::pair<RouthReport, ExprId>, CadError> {
    // Coefficients written as closed forms are the numbers they are: s² + 3·log(e²)/2·s + 2 is
    // s² + 3s + 2, whose stability is decided, not conditioned on log(e²) > 0.
    const ExprId read = read_closed_constants(*core, p);
    // A budget stop during the reading is left in the slot and not returned. Taking it here ends
    // the work before routh_analysis runs on the result, and the CadError carries the stop on to
    // cad_error_to_pyerr.
    if (std::optional<BudgetError> parked = take_pending_budget_error())
      return std::unexpected(CadError(*parked));
    auto rep = routh_analysis(*core, read, v);
    if (!rep) return std::unexpected(std::move(rep.error()));
    // Has to precede the return, which moves the report away. It also adds the condition to the
    // pool while the lock is still released.
    const ExprId cond = formula_to_expr(rep->condition, *core);
    return std::pair{std::move(*rep), cond};
  });
  if (!r) return raise_cad_error(r.error());
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return {};
  PyRef degree = bind::new_int(static_cast<long long>(r->first.degree));
  PyRef column = wrap_expr_list(poly.pool_object(), r->first.first_column);
  PyRef condition = wrap_expr(poly.pool_object(), r->second);
  // All three values are tested before any goes into the dict, because PyDict_SetItemString must
  // not be given a null value.
  if (!degree || !column || !condition) return {};
  // Python dicts keep insertion order, so the order of these calls is the order in which the
  // result prints.
  if (PyDict_SetItemString(dict.get(), "degree", degree.get()) < 0 ||
      PyDict_SetItemString(dict.get(), "first_column", column.get()) < 0 ||
      PyDict_SetItemString(dict.get(), "condition", condition.get()) < 0)
    return {};
  return dict;
}

}  // namespace

// The external counterparts of the wrappers above, which have internal linkage; each pairs a
// signature with its own wrapper.
bind::Function py_decide_def = bind::make_function<kDecideSig, py_decide>();
bind::Function py_cad_project_def = bind::make_function<kCadProjectSig, py_cad_project>();
bind::Function py_cad_lift_def = bind::make_function<kCadLiftSig, py_cad_lift>();
bind::Function py_routh_hurwitz_def = bind::make_function<kRouthSig, py_routh_hurwitz>();

}  // namespace talvoro::py
