/*
 * Lets Python call the equation solvers: an entry point unpacks its arguments, checks them, runs
 * the core solver with the interpreter lock released, and turns the outcome into Python objects or
 * a raised exception. System arguments pass through one shared reader, which also holds the pool
 * alive for the length of the call. The general solve tries a closed form first for one equation
 * in one unknown, then the polynomial road, and falls back to homotopy only for a numeric request.
 * Its side conditions move from the core's register into a thread-local list of texts, which a
 * separate call reads later, so clearing and storing must keep their order around each solve.
 * Error converters at the end map core errors to Python exceptions and give budget stops their own
 * type.
 */
#include "solve/solve_bindings.hpp"

#include <cmath>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bind/error.hpp"
#include "bind/extract.hpp"
#include "bind/gil.hpp"
#include "bind/guard.hpp"
#include "budget/budget.hpp"
#include "budget/poll.hpp"
#include "error_conversion.hpp"
#include "exceptions.hpp"
#include "groebner/groebner_classes.hpp"
#include "handles.hpp"
#include "kernel/pool.hpp"
#include "numeric/eval_f64.hpp"
#include "pool_checks.hpp"
#include "quoting.hpp"
#include "simplify/derivation.hpp"
#include "simplify/engine.hpp"
#include "solve/diophantine.hpp"
#include "solve/domains.hpp"
#include "solve/homotopy.hpp"
#include "solve/regular_chains.hpp"
#include "solve/solve.hpp"
#include "solve/solve_classes.hpp"
#include "solve/transcendental.hpp"

namespace talvoro::py {

namespace {

template <const bind::Signature& S>
using Args = bind::Args<S>;

// The Python side of the solve register: the rendered conditions of the last solve on this
// thread. Texts only, so it keeps no pool alive.
thread_local std::vector<std::string> t_solve_condition_texts;

// Takes the core's register (left empty) and replaces the Python list with its texts.
// The texts of the side conditions are written while the budget of the call is still in force:
// the determinant factors of a parametric elimination come to tens of kilobytes of text (16
// conditions of 90 KB after a system of 12 equations in 13 unknowns, 5 ms of printing). So a
// poll before each, and the printer's own every 16 KiB of a long one.
void store_solve_side_conditions(const ExprPool& pool) {
  // The texts are collected in a local list and published in one move at the end. If printing or a
  // poll leaves the loop by an exception, the published list stays as it was, which inside
  // py_solve means empty, never half filled.
  std::vector<std::string> texts;
  for (const SideCondition& c : take_solve_side_conditions()) {
    budget_poll();
    texts.push_back(side_condition_text(pool, c));
  }
  t_solve_condition_texts = std::move(texts);
}

// Keeps order and duplicates. The ids are used without their handles from here on, so the caller
// has to hold the pool for as long as it uses them.
IdList solve_ids(const std::vector<ExprHandle>& v) {
  IdList out;
  out.reserve(v.size());
  for (const ExprHandle& h : v) out.push_back(h.id);
  return out;
}

// Consumes the items. They must all be non-null, because the list takes them without a check. If
// the list cannot be allocated, the result is empty with the Python exception set, and the items
// are released with the vector.
PyRef solve_py_list(std::vector<PyRef> items) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return {};
  // PyList_SET_ITEM steals the reference, so release() hands ownership over. Passing get() instead
  // would leave both the list and the PyRef owning one reference, and the object would be freed
  // too early.
  for (std::size_t i = 0; i < items.size(); ++i) PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), items[i].release());
  return list;
}

// A list of the result objects `make(value)` builds, one per value (consumed).
template <class T, class Make>
PyRef solve_object_list(std::vector<T>& values, Make make) {
  std::vector<PyRef> items;
  for (T& v : values) {
    // Each value is moved into its object, so the vector holds moved-from values afterwards. The
    // first failure ends the loop, and the objects already built are released with the vector of
    // items.
    PyRef obj = make(std::move(v));
    if (!obj) return {};
    items.push_back(std::move(obj));
  }
  return solve_py_list(std::move(items));
}

// The system arguments every solver takes: equations and unknowns of one pool, neither list
// empty, no expression too deep to walk.
struct SolveSystemArgs {
  // The call holds the pool twice: the Python object, needed to wrap results as Expr, and the core
  // pool behind it. Together they keep references into the pool valid while the lock is released
  // and other threads may drop their own handles.
  PyRef pool_ref;
  std::shared_ptr<ExprPool> core;
  IdList eqs, xs;
};

// Nothing, with the Python exception set, when a check fails.
std::optional<SolveSystemArgs> solve_read_system(const char* name, const std::vector<ExprHandle>& equations,
                                                 const std::vector<ExprHandle>& vars) {
  // This check has to come first, since the code below takes the pool of the first equation as the
  // pool of every equation and unknown.
  if (!check_same_pool(name, {PoolArg("equations", std::span<const ExprHandle>(equations)),
                              PoolArg("vars", std::span<const ExprHandle>(vars))}))
    return std::nullopt;
  // Guards the equations[0] access below. An empty list of unknowns is refused too, so the solvers
  // and the row arithmetic on the number of unknowns start from at least one.
  if (equations.empty() || vars.empty()) {
    bind::raise_value_error(std::string(name) + " requires at least one equation and one variable");
    return std::nullopt;
  }
  SolveSystemArgs out{equations[0].pool, nullptr, solve_ids(equations), solve_ids(vars)};
  out.core = shared_core_pool(out.pool_ref.borrow());
  // Depth is checked before any solver runs, while the lock is still held and a Python exception
  // can be raised directly.
  if (auto refused = check_depth_all(*out.core, out.eqs)) {
    raise_depth_refusal(*refused);
    return std::nullopt;
  }
  return out;
}

// Raises a budget stop straight from a BudgetError, for a solver whose only failure is a stop and
// which therefore has no SolverError to convert.
PyRef solve_raise_budget(const BudgetError& e) {
  return bind::raise_instance(budget_error_to_pyerr(py_budget_exceeded_error_type(), e));
}

// One dict per solution, key the variable's Expr, value made by `value(i, j)`.
template <class Value>
PyRef solve_dicts(Borrowed pool, std::span<const ExprId> vars, std::size_t count, Value value) {
  // Rows are filled in the order of the unknowns, so the dicts list their keys in that order. A
  // count of zero gives an empty list, which is how the callers report that there is no solution.
  std::vector<PyRef> dicts;
  for (std::size_t i = 0; i < count; ++i) {
    PyRef d = PyRef::steal(PyDict_New());
    if (!d) return {};
    for (std::size_t j = 0; j < vars.size(); ++j) {
      PyRef key = wrap_expr(pool, vars[j]);
      if (!key) return {};
      PyRef v = value(i, j);
      // PyDict_SetItem takes its own references, so key and value are still released here by their
      // PyRef. A null value means the callback has already set the exception, and the unfinished
      // dict is dropped.
      if (!v || PyDict_SetItem(d.get(), key.get(), v.get()) < 0) return {};
    }
    dicts.push_back(std::move(d));
  }
  return solve_py_list(std::move(dicts));
}

// One source of defaults for both homotopy entries: solve uses them unchanged, and solve_numerical
// overwrites only the fields its caller gave.
HomotopyOpts solve_default_homotopy_opts() { return HomotopyOpts{}; }

// The homotopy road of solve: float dicts of the real end points.
PyRef solve_by_homotopy(Borrowed pool, const ExprPool& core, const IdList& eqs, const IdList& vars) {
  // The options are built before the lock is released, and the closure touches only core data.
  // Python floats are made afterwards, once the lock is held again.
  const HomotopyOpts opts = solve_default_homotopy_opts();
  auto r = bind::without_gil([&] { return homotopy_solve(core, eqs, vars, opts); });
  if (!r) return bind::raise_instance(homotopy_error_to_pyerr(r.error()));
  return solve_dicts(pool, vars, r->size(),
                     [&](std::size_t i, std::size_t j) { return PyRef::steal(PyFloat_FromDouble((*r)[i].coordinates[j])); });
}

// The Solutions outcome: the values simplified together, or evaluated to floats (nan when a
// value has no number, a free parameter say).
PyRef solve_solutions_to_py(Borrowed pool, const ExprPool& core, const IdList& vars, const std::vector<IdList>& tuples,
                            bool numeric) {
  // All values go into one row-major list, so the value of solution i for unknown j sits at i * n
  // + j. With 2 solutions in 3 unknowns, the last value is at 1 * 3 + 2 = 5, the end of six. This
  // needs every tuple to hold exactly one value per unknown, in the order of vars.
  IdList flat;
  for (const IdList& t : tuples) flat.insert(flat.end(), t.begin(), t.end());
  const std::size_t n = vars.size();
  if (!numeric) {
    // The batch result is indexed exactly like the flat list, so it must come back in the same
    // order and length. Wrapping into Expr waits until the lock is held again.
    std::vector<SimplifyResult> simplified = bind::without_gil([&] { return simplify_batch(flat, core); });
    return solve_dicts(pool, vars, tuples.size(),
                       [&](std::size_t i, std::size_t j) { return wrap_expr(pool, simplified[i * n + j].value); });
  }
  std::vector<double> values;
  for (ExprId v : flat) {
    // There are two levels of outcome: an error here is a budget stop and ends the call, while a
    // value without a number is an empty optional inside a successful result and becomes nan
    // below.
    auto f = eval_f64_opt(v, F64Bindings{}, core);
    if (!f) return bind::raise_instance(budget_time_error_to_pyerr(py_budget_exceeded_error_type(), f.error()));
    // A nan keeps its place in the row. Skipping the value would shift every later index, and the
    // following solutions would read their neighbours' numbers.
    values.push_back(f->value_or(std::nan("")));
  }
  return solve_dicts(pool, vars, tuples.size(),
                     [&](std::size_t i, std::size_t j) { return PyRef::steal(PyFloat_FromDouble(values[i * n + j])); });
}

PyRef solve_not_polynomial_or(const SolverError& e) {
  // The pending note is asked for only when the refusal is NotPolynomial. If there is one, it
  // replaces the refusal with the more exact reason that the equation itself is undefined;
  // otherwise the refusal is converted as it stands.
  if (std::holds_alternative<SolverError::NotPolynomial>(e.value()))
    if (std::optional<std::string> note = take_undefined_equation())
      return bind::raise_instance(core_error_to_pyerr(py_solver_error_type(), UndefinedEquation{std::move(*note)}));
  return bind::raise_instance(solver_error_to_pyerr(e));
}

// ---------------------------------------------------------------- solve

constexpr bind::Signature kSolveSig{
    .name = "solve",
    .doc = "solve(equations, vars, *, numeric=False, method=\"groebner\")\n--\n\n"
           "Solve the system ``e = 0`` for every ``e`` in `equations`, in the unknowns `vars`.\n\n"
           "Returns a list with one dict per solution, mapping each variable ``Expr`` to its value (an ``Expr``, or a "
           "``float`` with ``numeric=True`` or ``method=\"homotopy\"``); an empty list when the system has no "
           "solution; or a :class:`GroebnerBasis` (lex, over `vars` followed by the parameters) when no finite list "
           "could be produced, for example for a positive-dimensional system.\n\n"
           "``method=\"groebner\"`` (the default) solves polynomial and rational systems in closed form: denominators "
           "are cleared, a lexicographic Gröbner basis is computed and back-substituted (degree ≤ 2 per step, with "
           "square roots), and every candidate is checked in 192-bit ball arithmetic against the cleared equations "
           "and the equations as written. Every symbol that is not in `vars` is a parameter, and so is a sub-expression free of `vars` that is "
           "no polynomial in them (abs(a), exp(a), sqrt(2)), solved for as a fresh symbol and put back; where such "
           "coefficients are bound by relations (sin(a) and cos(a)), an answer other than a list of solutions keeps "
           "the refusal. Parametric solutions rest "
           "on the lex basis and on the non-vanishing hypotheses read back by :func:`solve_side_conditions`. One "
           "equation in one variable built around a single sin, cos, tan, sinh, cosh, tanh, exp, log, asin, acos, "
           "atan or power c**(...) of a positive rational c, of a linear argument, or of the Lambert form, is solved "
           "in closed form on the principal branch only (asin, acos, atan, asinh, acosh, atanh, log, exp, sin, cos, "
           "tan, lambert_w; no periodic families and no second Lambert branch); a value outside the range of the "
           "principal inverse gives no solution, and where another solution than the principal one may lie in a "
           "restricted domain the equation is refused. A univariate degree "
           "above 2 raises SolverError E-SOLVE-002 unless ``numeric=True``, which then answers by homotopy "
           "continuation. ``method=\"homotopy\"`` returns the certified real solutions of a square system as floats.\n\n"
           "Every unknown ranges over the domain of its symbol (real unless declared otherwise): a solution with a "
           "value outside that domain is not returned, and a value whose membership cannot be decided (a parametric "
           "one, say) is kept with the membership as a side condition, such as \"a > 0\" for a positive unknown. "
           "The numerical roads drop a solution only when its enclosure lies outside the domain.\n\n"
           "The interpreter lock is released during the solve."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x, y = pool.symbol(\"x\"), pool.symbol(\"y\")\n"
           ">>> tv.solve([x ** 2 - 5 * x + 6], [x])\n"
           "[{x: 3}, {x: 2}]\n"
           ">>> tv.solve([x + y - 3, x - y - 1], [x, y])\n"
           "[{x: 2, y: 1}]"};

PyRef py_solve(Borrowed, const Args<kSolveSig>& args) {
  std::vector<ExprHandle> equations, vars;
  // These start at the defaults written in the signature: exact values by the groebner method.
  bool numeric = false;
  std::string method = "groebner";
  if (!args.get<"equations">(equations) || !args.get<"vars">(vars) || !args.get<"numeric">(numeric) ||
      !args.get<"method">(method))
    return {};
  std::optional<SolveSystemArgs> system = solve_read_system("solve", equations, vars);
  if (!system) return {};
  // The names below borrow from the system object: the pool is a borrowed reference, and the core
  // pool and id lists are plain references. That object must therefore stay alive until the last
  // result is wrapped.
  const PyRef& pool_ref = system->pool_ref;
  const Borrowed pool = pool_ref.borrow();
  const ExprPool& core = *system->core;
  const IdList &eqs = system->eqs, &xs = system->xs;
  // Both registers are emptied before any solving, so a failed solve or the homotopy road cannot
  // show the conditions of an earlier call. Arguments refused above leave the previous list
  // readable, while an unknown method name, checked below, has already cleared it.
  take_solve_side_conditions();
  t_solve_condition_texts.clear();

  // An explicit homotopy request skips both the closed-form attempt and the polynomial road, and
  // its values are floats whatever the numeric flag says.
  if (method == "homotopy") return solve_by_homotopy(pool, core, eqs, xs);
  if (method != "groebner")
    return bind::raise_value_error("unknown solve method: " + quoted_text(method) + " (expected 'groebner' or 'homotopy')");

  // Declared outside the block because the reason a closed form was set aside is needed further
  // down, if the polynomial road refuses as well.
  std::string declined;
  // Closed forms are tried only for a single equation in a single unknown, and before the
  // polynomial road. Any other system goes directly to that road.
  if (eqs.size() == 1 && xs.size() == 1) {
    auto t = bind::without_gil([&] { return solve_transcendental(core, eqs[0], xs[0]); });
    // The only failure here is a budget stop. An equation that has no closed form of this kind is
    // a success holding an empty optional, and control then falls through to the polynomial road.
    if (!t) return solve_raise_budget(t.error());
    // Fetched before the outcome is looked at, so the note is picked up whether or not roots were
    // found.
    declined = take_transcendental_decline_note();
    // The test asks whether the method applied, not whether it found roots. An applied method with
    // an empty root list returns an empty list at once and does not try the polynomial road.
    if (*t) {
      // The closed forms come checked against the unknown's domain, their assumptions recorded.
      std::vector<IdList> tuples;
      // Each root becomes a tuple of one value, the shape the shared converter expects: with one
      // unknown, n is 1 and root i sits at index i.
      for (ExprId root : **t) tuples.push_back(IdList{root});
      store_solve_side_conditions(core);
      return solve_solutions_to_py(pool, core, xs, tuples, numeric);
    }
  }

  auto r = bind::without_gil([&] { return solve(core, eqs, xs); });
  // Stored before the result is examined, so the core's register is emptied after a failure too,
  // and the conditions are ready before any return below.
  store_solve_side_conditions(core);
  if (!r) {
    // Only a numeric request may fall back, and only for this code. For x**5 - x - 1, numeric=True
    // leads to floats from the homotopy, while numeric=False raises the SolverError.
    if (numeric && r.error().code() == "E-SOLVE-002") return solve_by_homotopy(pool, core, eqs, xs);
    // A closed form was found and set aside: that, not the polynomial road's refusal, is why.
    if (const auto* np = std::get_if<SolverError::NotPolynomial>(&r.error().value()); np && !declined.empty())
      return solve_not_polynomial_or(SolverError(SolverError::NotPolynomial{np->message + "; " + declined}));
    return solve_not_polynomial_or(r.error());
  }
  // An empty set of tuples also passes through here and comes out as an empty list.
  if (const auto* s = std::get_if<SolveOutcome::Solutions>(&r->value)) return solve_solutions_to_py(pool, core, xs, s->tuples, numeric);
  if (auto* ideal = std::get_if<SolveOutcome::Ideal>(&r->value)) {
    // The basis addresses its variables by position, so this list has to follow the order it was
    // computed in: the unknowns first, then the parameters. Solving a*x*y - 1 in x and y, for
    // example, gives the ring x, y, a.
    IdList ring = xs;
    for (ExprId p : parameter_symbols(core, eqs, xs)) ring.push_back(p);
    // The basis is moved out of the result into shared ownership, so the Python object can outlive
    // this call without copying the polynomials.
    return new_groebner_basis_object(std::make_shared<const GroebnerBasis>(std::move(ideal->basis)), std::move(ring),
                                     pool_ref);
  }
  // What remains is the outcome with neither solutions nor an ideal, reported as the empty list
  // that stands for no solution.
  return solve_py_list({});
}

constexpr bind::Signature kSolveSideConditionsSig{
    .name = "solve_side_conditions",
    .doc = "solve_side_conditions()\n--\n\n"
           "The hypotheses the last :func:`solve` on this thread assumed, as strings such as \"a ≠ 0\": leading "
           "coefficients that back-substitution divided by without deciding them non-zero, and cleared denominators "
           "whose vanishing at a returned parametric solution it could not decide (every denominator when a "
           ":class:`GroebnerBasis` is returned), and memberships of solution values in the domains of their unknowns "
           "that it could not decide, such as \"a > 0\" or \"sqrt(a) ∈ Real\". Empty after a solve that assumed "
           "nothing and after the homotopy road; repeated reads agree, and other threads see their own list."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> a = pool.symbol(\"a\")\n"
           ">>> tv.solve([a * x - 1], [x])\n"
           "[{x: a^-1}]\n"
           ">>> tv.solve_side_conditions()\n"
           "['a ≠ 0']"};
PyRef py_solve_side_conditions(Borrowed, const Args<kSolveSideConditionsSig>&) {
  // Builds new strings from the stored texts and leaves those in place. No pool is needed, so this
  // works even after the pool of the solve is gone.
  std::vector<PyRef> items;
  for (const std::string& t : t_solve_condition_texts) {
    PyRef s = bind::new_str(t);
    if (!s) return {};
    items.push_back(std::move(s));
  }
  return solve_py_list(std::move(items));
}

// ---------------------------------------------------------------- solve_numerical

constexpr bind::Signature kSolveNumericalSig{
    .name = "solve_numerical",
    .doc = "solve_numerical(equations, vars, *, max_bezout_paths=None, certify_prec_bits=None)\n--\n\n"
           "The real solutions of a square polynomial system by homotopy continuation, as a list of "
           ":class:`CertifiedSolution` sorted by their coordinates. Every start point of the homotopy is followed to its end point; "
           "an inconsistent system gives an empty list, and a system whose solutions are not isolated (a curve or "
           "more) raises HomotopyError E-HOMOTOPY-005. When the system has singular (multiple) solutions, which "
           "continuation cannot certify, the real solutions are computed exactly from its Groebner basis instead: each "
           "then has ``enclosures_certified`` True, and ``smale_certified`` False at a singular one; HomotopyError "
           "E-HOMOTOPY-006 is raised when that exact computation cannot complete. A solution enclosed outside the domain of "
           "one of its unknowns is dropped."};

PyRef py_solve_numerical(Borrowed, const Args<kSolveNumericalSig>& args) {
  std::vector<ExprHandle> equations, vars;
  // An empty optional means that the caller set no limit, which keeps an omitted value apart from
  // an explicit number and leaves the default in force.
  std::optional<std::uint64_t> max_paths;
  if (!args.get<"equations">(equations) || !args.get<"vars">(vars) || !args.get<"max_bezout_paths">(max_paths)) return {};
  std::optional<std::uint32_t> prec;
  if (args.has<"certify_prec_bits">()) {
    // Read as a signed 64-bit number so that values outside the 32-bit range arrive intact. Cast
    // directly, 4294967296 would wrap to 0 and -1 to 4294967295.
    std::int64_t v = 0;
    if (!args.get<"certify_prec_bits">(v)) return {};
    // Values that do not fit 32 bits raise OverflowError here. Those that fit but make no usable
    // precision, such as 0 or 1, pass and raise ValueError below.
    if (v < 0 || v > 4294967295LL) {
      bind::raise_overflow_error("out of range integral type conversion attempted");
      return {};
    }
    prec = static_cast<std::uint32_t>(v);
  }
  std::optional<SolveSystemArgs> system = solve_read_system("solve_numerical", equations, vars);
  if (!system) return {};
  const ExprPool& core = *system->core;
  const IdList &eqs = system->eqs, &xs = system->xs;
  HomotopyOpts opts = solve_default_homotopy_opts();
  // Overrides are applied before the range check, so that check sees the precision actually used,
  // whether it came from the caller or from the defaults.
  if (max_paths) opts.max_bezout_paths = *max_paths;
  if (prec) opts.certify_prec_bits = *prec;
  // The balls of the certification need at least 2 bits; above the module's float precision
  // limit a few coordinates would hold megabytes each.
  if (opts.certify_prec_bits < 2 || opts.certify_prec_bits > 16777216)
    return bind::raise_value_error("certify_prec_bits must be between 2 and 16777216 bits (got " +
                                   std::to_string(opts.certify_prec_bits) + ")");
  auto r = bind::without_gil([&] { return homotopy_solve(core, eqs, xs, opts); });
  if (!r) return bind::raise_instance(homotopy_error_to_pyerr(r.error()));
  // Each result object receives its own copy of the unknowns and its own reference to the pool, so
  // one solution can be kept after the list and the others are gone.
  return solve_object_list(*r, [&](CertifiedSolution s) { return new_certified_solution(std::move(s), xs, system->pool_ref); });
}

// ---------------------------------------------------------------- triangularize

constexpr bind::Signature kTriangularizeSig{
    .name = "triangularize",
    .doc = "triangularize(equations, vars)\n--\n\n"
           "Decompose the solution set of the polynomial system ``e = 0`` into regular chains (:class:`RegularChain`), "
           "read off its lexicographic Gröbner basis in the order of `vars` and split on the irreducible factors of the "
           "polynomial in the last variable. Every chain is checked to generate an ideal containing the whole basis; "
           "when one does not, SolverError E-SOLVE-004 is raised rather than an under-determined chain returned. An "
           "inconsistent system gives an empty list. The interpreter lock is released during the computation."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x, y = pool.symbol(\"x\"), pool.symbol(\"y\")\n"
           ">>> chains = tv.triangularize([x ** 2 - 1, y - x], [x, y])\n"
           ">>> [c.to_exprs() for c in chains]\n"
           "[[(x + (y * -1)), (y + -1)], [(x + (y * -1)), (y + 1)]]"};

PyRef py_triangularize(Borrowed, const Args<kTriangularizeSig>& args) {
  std::vector<ExprHandle> equations, vars;
  if (!args.get<"equations">(equations) || !args.get<"vars">(vars)) return {};
  std::optional<SolveSystemArgs> system = solve_read_system("triangularize", equations, vars);
  if (!system) return {};
  const ExprPool& core = *system->core;
  const IdList &eqs = system->eqs, &xs = system->xs;
  auto r = bind::without_gil([&] { return triangularize(core, eqs, xs); });
  if (!r) {
    // As in solve, a NotPolynomial refusal may have a more detailed reason waiting in a register
    // of its own. That reason is raised if present, and the plain SolverError otherwise.
    if (std::holds_alternative<SolverError::NotPolynomial>(r.error().value()))
      if (std::optional<TriangularizeRefusal> refusal = take_triangularize_refusal())
        return bind::raise_instance(core_error_to_pyerr(py_solver_error_type(), *refusal));
    return bind::raise_instance(solver_error_to_pyerr(r.error()));
  }
  // Every chain gets the unknowns in the caller's order, because its polynomials refer to
  // variables by exponent slot. An inconsistent system has no chains and yields an empty list.
  return solve_object_list(*r, [&](RegularChain c) { return new_regular_chain(std::move(c), xs, system->pool_ref); });
}

// ---------------------------------------------------------------- diophantine

constexpr bind::Signature kDiophantineSig{
    .name = "diophantine",
    .doc = "diophantine(equation, vars)\n--\n\n"
           "Integer solutions of ``equation = 0`` in exactly two unknowns, as a :class:`DiophantineSolution`: kind "
           "\"parametric_linear\" (a·x + b·y + c = 0, one family in the integer parameter _t), \"finite\" (every "
           "integer point of a·x² + a·y² + f = 0, ascending by (x, y)), \"pell_fundamental\" or \"pell_generalized\" "
           "(x² − D·y² = N after common factors are removed, pairs in the order of `vars`), or \"no_solution\" when "
           "none exists. Other shapes raise DiophantineError; E-DIOPH-004 is raised only when no integer solution is "
           "proved (for Pell-type equations a search through Nagell's bound), E-DIOPH-003 when a search limit is "
           "reached first. The interpreter lock is released during the computation."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x, y = pool.symbol(\"x\"), pool.symbol(\"y\")\n"
           ">>> r = tv.diophantine(2 * x + 3 * y - 7, [x, y])\n"
           ">>> r.kind\n"
           "'parametric_linear'"};

PyRef py_diophantine(Borrowed, const Args<kDiophantineSig>& args) {
  ExprView equation;
  std::vector<ExprHandle> vars;
  if (!args.get<"equation">(equation) || !args.get<"vars">(vars)) return {};
  // Has to pass before the pool of the equation is used for the unknowns and for every wrapped
  // result.
  if (!check_same_pool("diophantine", {PoolArg("equation", equation), PoolArg("vars", std::span<const ExprHandle>(vars))}))
    return {};
  // Exactly two unknowns are required, so neither one nor three is accepted. The results rely on
  // this too, since points and pairs are built from two coordinates.
  if (vars.size() != 2) return bind::raise_value_error("diophantine requires exactly two Expr variables");
  const Borrowed pool = equation.pool_object();
  // This shared pointer keeps the core pool alive through the unlocked section below, so the
  // reference taken from it stays valid.
  std::shared_ptr<ExprPool> shared = shared_core_pool(pool);
  const ExprPool& core = *shared;
  if (auto refused = check_depth(core, equation.id)) return raise_depth_refusal(*refused);
  // The ids are copied out beforehand, so the closure run without the lock reads plain core data
  // and no Python handle.
  const ExprId eq = equation.id;
  const IdList xs = solve_ids(vars);
  auto r = bind::without_gil([&] { return diophantine(core, eq, xs); });
  if (!r) return bind::raise_instance(diophantine_error_to_pyerr(r.error()));
  // A failed wrap gives a null reference and is not tested at each use. The branches below may
  // therefore store nulls for a moment, and the single error check before the object is built
  // catches them.
  auto expr = [&](ExprId id) { return wrap_expr(pool, id); };
  auto pair = [&](ExprId a, ExprId b) { return std::optional<std::pair<PyRef, PyRef>>(std::pair(expr(a), expr(b))); };
  // Only the fields belonging to the result's kind are filled. The others stay empty, and the
  // Python attributes then read None.
  DiophantineSolutionData data;
  data.kind = std::string(r->kind());
  // At most one branch runs. A result matching none of them, such as one without solutions,
  // carries only its kind.
  if (const auto* p = std::get_if<DiophantineResult::ParametricLinear>(&r->value)) {
    std::vector<PyRef> values;
    for (ExprId v : p->values) values.push_back(expr(v));
    data.parametric = std::move(values);
    data.parameter = expr(p->parameter);
  } else if (const auto* f = std::get_if<DiophantineResult::FinitePoints>(&r->value)) {
    std::vector<std::vector<PyRef>> points;
    // Each point must hold two coordinates, in the order of the unknowns.
    for (const IdList& pt : f->points) points.push_back({expr(pt[0]), expr(pt[1])});
    data.points = std::move(points);
  } else if (const auto* pf = std::get_if<DiophantineResult::PellFundamental>(&r->value)) {
    // The right-hand side is 1 in this case, so only D is stored beside the pair and pell_n stays
    // None.
    data.fundamental = pair(pf->x0, pf->y0);
    data.pell_d = expr(pf->d);
  } else if (const auto* pg = std::get_if<DiophantineResult::PellGeneralized>(&r->value)) {
    // The particular solution and the unit together generate further solutions by multiplying x0 +
    // y0·√D by ux + uy·√D. For x² − 2·y² = 7, the solution (3, 1) and the unit (3, 2) give (13,
    // 9), and 169 − 162 = 7.
    data.pell_particular = pair(pg->x0, pg->y0);
    data.pell_unit = pair(pg->ux, pg->uy);
    data.pell_d = expr(pg->d);
    data.pell_n = expr(pg->n);
  }
  // The one check for all the wraps above: a failed one has left its exception set. Without it, an
  // object holding null references would reach Python.
  if (PyErr_Occurred()) return {};
  return new_diophantine_solution(std::move(data));
}

}  // namespace

PyRef solver_error_to_pyerr(const SolverError& e) {
  // Takes the lock itself, because the converter is exported and creates Python objects whatever
  // the state of its caller.
  bind::GilEnsure gil;
  // The stop is tested first, so running out of budget or being cancelled is not reported as a
  // property of the equations.
  if (const BudgetError* stop = e.budget_error()) return budget_error_to_pyerr(py_budget_exceeded_error_type(), *stop);
  return core_error_to_pyerr(py_solver_error_type(), e);
}

PyRef homotopy_error_to_pyerr(const HomotopyError& e) {
  bind::GilEnsure gil;
  // A wrapped solver error is converted by its own converter, so a budget stop inside it still
  // reaches Python as BudgetExceededError and not as HomotopyError.
  if (const auto* s = std::get_if<HomotopyError::Solver>(&e.value())) return solver_error_to_pyerr(s->error);
  return core_error_to_pyerr(py_homotopy_error_type(), e);
}

PyRef diophantine_error_to_pyerr(const DiophantineError& e) {
  bind::GilEnsure gil;
  // Same order as for solver errors: a stop takes the budget type before the Diophantine type is
  // considered.
  if (const BudgetError* stop = e.budget_error()) return budget_error_to_pyerr(py_budget_exceeded_error_type(), *stop);
  return core_error_to_pyerr(py_diophantine_error_type(), e);
}

// Signature and implementation are both template arguments, and each implementation takes the
// argument reader of that same signature. Pairing a function with another function's signature
// would not match its parameter type.
bind::Function py_solve_numerical_def = bind::make_function<kSolveNumericalSig, py_solve_numerical>();
bind::Function py_diophantine_def = bind::make_function<kDiophantineSig, py_diophantine>();
bind::Function py_solve_def = bind::make_function<kSolveSig, py_solve>();
bind::Function py_solve_side_conditions_def = bind::make_function<kSolveSideConditionsSig, py_solve_side_conditions>();
bind::Function py_triangularize_def = bind::make_function<kTriangularizeSig, py_triangularize>();

}  // namespace talvoro::py
