/*
 * Defines the Python classes that hold solver results: regular chains, certified numerical
 * solutions and Diophantine solutions. The state of an instance is a C++ value moved in when the
 * solver bindings build it, and methods and getters create fresh Python objects from it on each
 * access. Chains and numerical solutions store variable ids with a reference to their pool, which
 * they need to turn ids back into expressions, while a Diophantine solution already holds finished
 * Python objects. Each class has one type cell and one specification, used both by the class
 * accessor and by the constructor function, so the two agree on the type.
 */
#include "solve/solve_classes.hpp"

#include <charconv>
#include <cmath>
#include <string>

#include "arb_ball.hpp"
#include "bind/error.hpp"
#include "bind/function.hpp"
#include "bind/guard.hpp"
#include "bind/type.hpp"
#include "groebner/convert.hpp"
#include "groebner/groebner_classes.hpp"
#include "handles.hpp"
#include "kernel/fatal.hpp"
#include "quoting.hpp"
#include "solve/homotopy.hpp"
#include "solve/regular_chains.hpp"
#include "solve/solve_bindings.hpp"

namespace talvoro::py {

namespace {

template <const bind::Signature& S>
using Args = bind::Args<S>;

// The variables name the exponent slots of the chain's polynomials: slot i belongs to vars[i]. The
// pool reference keeps the ids usable. It may be empty, and the methods that need variables test
// for that.
struct RegularChainState {
  RegularChain chain;
  IdList vars;
  PyRef pool;
};

// Coordinates and variables run in parallel, coordinate i belonging to vars[i]. The pool reference
// keeps those ids valid for as long as the solution lives.
struct CertifiedSolutionState {
  CertifiedSolution solution;
  IdList vars;
  PyRef pool;
};

bind::TypeCell g_regular_chain_cell;
bind::TypeCell g_certified_solution_cell;
bind::TypeCell g_diophantine_solution_cell;

// Does not look at the Python type, so T must be the state the class was declared with, the same
// type its size and dealloc slot name.
template <class T>
T& solve_state(Borrowed self) {
  return bind::instance_value<T>(self.get());
}

// Consumes the vector, whose items must be non-null. Getters that return stored references pass a
// copy, so the object keeps its own and the caller's list can be changed without affecting it.
PyRef solve_list(std::vector<PyRef> items) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return {};
  // The list steals each reference, hence release(). The slots start out null after PyList_New,
  // and this loop fills all of them before the list is visible to Python.
  for (std::size_t i = 0; i < items.size(); ++i) PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), items[i].release());
  return list;
}

// Wraps the ids in order and gives up at the first failure, leaving the exception set and
// releasing the wrapped expressions made so far.
PyRef solve_expr_list(const PyRef& pool, const IdList& ids) {
  std::vector<PyRef> items;
  for (ExprId id : ids) {
    PyRef e = wrap_expr(pool.borrow(), id);
    if (!e) return {};
    items.push_back(std::move(e));
  }
  return solve_list(std::move(items));
}

// The shortest decimal that reads back as v, with at least one fractional digit, in exponent
// form ("3e-17", "2.5e16") when |v| is at least 1e16 or non-zero below 1e-4.
std::string solve_debug_double(double v) {
  // Handled first because neither value has digits to format, and the code below would add \".0\"
  // to a text such as \"inf\".
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // Ample for both forms: fixed notation is used only for zero and for magnitudes from 1e-4 to
  // below 1e16, so the text stays short and ec needs no test.
  char buf[400];
  const double a = std::fabs(v);
  // Zero is kept out explicitly. It is below 1e-4, but belongs to the fixed form and prints as
  // \"0.0\".
  if (a != 0.0 && (a >= 1e16 || a < 1e-4)) {
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string s(buf, end);
    const std::size_t e = s.find('e');
    std::string mant = s.substr(0, e), exp = s.substr(e + 1);
    // to_chars writes a sign and at least two exponent digits, which are trimmed here. 1e-5 comes
    // as \"1e-05\": the minus is remembered, \"05\" becomes \"5\", and the result is \"1e-5\".
    // 2.5e16 comes as \"2.5e+16\" and loses its plus sign.
    const bool neg = !exp.empty() && exp[0] == '-';
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) exp.erase(0, 1);
    while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
    return mant + "e" + (neg ? "-" : "") + exp;
  }
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string s(buf, end);
  // The shortest fixed form of a whole number has no point, so 3.0 arrives as \"3\" and becomes
  // \"3.0\", while 0.25 is left alone.
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

// ---------------------------------------------------------------- RegularChain

constexpr bind::Signature kChainPolysSig{
    .name = "polys",
    .doc = "polys($self)\n--\n\nGröbner-style polynomial tiles (``GbPoly``), ascending by main variable.\n\n"
           "Each tile knows the variables it is written over, so\n``[p.to_expr() for p in chain.polys()]`` gives the "
           "triangular system as\n:class:`Expr` (see :meth:`to_exprs`).",
    .owner = "RegularChain"};
PyRef chain_polys(Borrowed self, const Args<kChainPolysSig>&) {
  const RegularChainState& s = solve_state<RegularChainState>(self);
  std::vector<PyRef> items;
  for (const GbPoly& p : s.chain.polys) {
    // Each polynomial is handed the variables and the pool along with its terms, so it can be
    // turned into an expression by itself after the chain is gone.
    PyRef obj = new_gb_poly_object(s.vars, p, s.pool);
    if (!obj) return {};
    items.push_back(std::move(obj));
  }
  return solve_list(std::move(items));
}

constexpr bind::Signature kChainToExprsSig{
    .name = "to_exprs",
    .doc = "to_exprs($self)\n--\n\nThe triangular system as :class:`Expr`, each meaning ``p = 0``.",
    .owner = "RegularChain"};
PyRef chain_to_exprs(Borrowed self, const Args<kChainToExprsSig>&) {
  const RegularChainState& s = solve_state<RegularChainState>(self);
  // Without a pool there is nowhere to build expressions, so this is an error here, whereas
  // variables() answers with an empty list.
  if (!s.pool)
    return bind::raise_value_error("RegularChain carries no variable context; pass vars=[...] naming exponent slots 0, 1, …");
  const ExprPool& pool = core_pool(s.pool.borrow());
  IdList ids;
  for (const GbPoly& p : s.chain.polys) {
    // The conversion returns nothing when a polynomial uses an exponent slot beyond the named
    // variables. That is reported as ValueError, and no partial system is returned.
    std::optional<ExprId> e = gbpoly_to_expr(p, s.vars, pool);
    if (!e) return bind::raise_value_error("regular chain is over more variables than were named");
    ids.push_back(*e);
  }
  return solve_expr_list(s.pool, ids);
}

constexpr bind::Signature kChainVariablesSig{
    .name = "variables",
    .doc = "variables($self)\n--\n\nThe variables the chain is written over, in exponent-slot order.",
    .owner = "RegularChain"};
PyRef chain_variables(Borrowed self, const Args<kChainVariablesSig>&) {
  const RegularChainState& s = solve_state<RegularChainState>(self);
  if (!s.pool) return solve_list({});
  return solve_expr_list(s.pool, s.vars);
}

// Reports the count stored in the chain itself, so it is available even when the chain has no pool
// or named variables.
PyRef chain_n_vars(Borrowed self) { return PyRef::steal(PyLong_FromSize_t(solve_state<RegularChainState>(self).chain.n_vars)); }

// Python calls this slot directly as a C function, so no C++ exception may leave it; the guard
// encloses the whole body. The length counts polynomials, not variables.
Py_ssize_t chain_len(PyObject* self) noexcept {
  return bind::guarded([&]() -> Py_ssize_t {
    return static_cast<Py_ssize_t>(solve_state<RegularChainState>(Borrowed(self)).chain.polys.size());
  });
}

// Prints sizes only, so it needs no pool and stays short for large chains: two polynomials in two
// variables read RegularChain(n_vars=2, n_polys=2).
PyRef chain_repr(Borrowed self) {
  const RegularChainState& s = solve_state<RegularChainState>(self);
  return bind::new_str("RegularChain(n_vars=" + std::to_string(s.chain.n_vars) +
                       ", n_polys=" + std::to_string(s.chain.polys.size()) + ")");
}

// Python expects the all-null entry as the end of this table, so new attributes go before it. The
// null setters make the attributes read-only. The table must have static lifetime, since the type
// keeps pointing into it.
PyGetSetDef kChainGetSet[] = {
    {"n_vars", &bind::getter_slot<chain_n_vars>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

bind::Function g_chain_methods[] = {
    bind::make_function<kChainPolysSig, chain_polys>(),
    bind::make_function<kChainToExprsSig, chain_to_exprs>(),
    bind::make_function<kChainVariablesSig, chain_variables>(),
};

// The dealloc slot must name the same state type as the class's basicsize, otherwise the wrong
// destructor would run on the stored value.
const PyType_Slot kChainSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<RegularChainState>)},
    {Py_tp_repr, reinterpret_cast<void*>(&bind::unary_slot<chain_repr>)},
    {Py_sq_length, reinterpret_cast<void*>(&chain_len)},
    {Py_tp_getset, kChainGetSet},
};

const bind::ClassSpec kRegularChainSpec{
    .name = "RegularChain",
    .doc = "One triangular component of a decomposition, as returned by\n:func:`triangularize`.\n\n"
           "The component's polynomials are :class:`GbPoly`; each carries the variable\nordering "
           ":func:`triangularize` was called with, so ``p.to_expr()`` reads it\nback as an :class:`Expr`.",
    .basicsize = static_cast<int>(sizeof(bind::Instance<RegularChainState>)),
    .methods = g_chain_methods,
    .slots = kChainSlots,
};

// ---------------------------------------------------------------- CertifiedSolution

constexpr bind::Signature kSolutionToDictSig{
    .name = "to_dict",
    .doc = "to_dict($self)\n--\n\nMap each variable ``Expr`` to its coordinate ``float`` (same ``vars`` order as "
           "``solve``).",
    .owner = "CertifiedSolution"};
PyRef solution_to_dict(Borrowed self, const Args<kSolutionToDictSig>&) {
  const CertifiedSolutionState& s = solve_state<CertifiedSolutionState>(self);
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return {};
  for (std::size_t i = 0; i < s.solution.coordinates.size(); ++i) {
    // An internal invariant, not a user error: the solver has to deliver no more coordinates than
    // there were unknowns. Otherwise the next line would read past the end of the variables.
    TALVORO_ASSERT(i < s.vars.size(), "a coordinate without a variable");
    PyRef key = wrap_expr(s.pool.borrow(), s.vars[i]);
    PyRef value = PyRef::steal(PyFloat_FromDouble(s.solution.coordinates[i]));
    // All three failures leave the exception set and drop the unfinished dict. The dict takes its
    // own references, so key and value are released here in either case.
    if (!key || !value || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return {};
  }
  return dict;
}

constexpr bind::Signature kSolutionEnclosuresSig{
    .name = "enclosures", .doc = "enclosures($self)\n--\n\n", .owner = "CertifiedSolution"};
PyRef solution_enclosures(Borrowed self, const Args<kSolutionEnclosuresSig>&) {
  const CertifiedSolutionState& s = solve_state<CertifiedSolutionState>(self);
  std::vector<PyRef> items;
  // The balls are wrapped anew on each call, in stored order, so callers get separate objects from
  // one call to the next.
  for (const Ball& b : s.solution.enclosures) {
    PyRef obj = new_arb_ball(b);
    if (!obj) return {};
    items.push_back(std::move(obj));
  }
  return solve_list(std::move(items));
}

// Builds a new list on every read, so changing it has no effect on the stored solution. In a loop,
// it is cheaper to read the attribute once.
PyRef solution_coordinates(Borrowed self) {
  const CertifiedSolutionState& s = solve_state<CertifiedSolutionState>(self);
  std::vector<PyRef> items;
  for (double c : s.solution.coordinates) {
    PyRef f = PyRef::steal(PyFloat_FromDouble(c));
    if (!f) return {};
    items.push_back(std::move(f));
  }
  return solve_list(std::move(items));
}

PyRef solution_alpha(Borrowed self) {
  const CertifiedSolutionState& s = solve_state<CertifiedSolutionState>(self);
  // None says that no alpha value was recorded, which is different from a recorded value of 0.0.
  if (!s.solution.smale_alpha) return PyRef::from_borrowed(Py_None);
  return PyRef::steal(PyFloat_FromDouble(*s.solution.smale_alpha));
}

PyRef solution_residual(Borrowed self) {
  return PyRef::steal(PyFloat_FromDouble(solve_state<CertifiedSolutionState>(self).solution.max_residual));
}

PyRef solution_certified(Borrowed self) {
  return bind::new_bool(solve_state<CertifiedSolutionState>(self).solution.smale_certified);
}

// Returned as stored, not derived from the Smale flag, because the two can differ for the same
// solution.
PyRef solution_enclosures_certified(Borrowed self) {
  return bind::new_bool(solve_state<CertifiedSolutionState>(self).solution.enclosures_certified);
}

// Here certified means the Smale flag alone, so a singular solution with certified enclosures
// still prints false. A typical text is CertifiedSolution(residual=3e-17, certified=true), with
// the flag in lower case, unlike a Python bool.
PyRef solution_repr(Borrowed self) {
  const CertifiedSolutionState& s = solve_state<CertifiedSolutionState>(self);
  return bind::new_str("CertifiedSolution(residual=" + solve_debug_double(s.solution.max_residual) +
                       ", certified=" + (s.solution.smale_certified ? "true" : "false") + ")");
}

PyGetSetDef kSolutionGetSet[] = {
    {"coordinates", &bind::getter_slot<solution_coordinates>, nullptr, nullptr, nullptr},
    {"smale_alpha", &bind::getter_slot<solution_alpha>, nullptr, nullptr, nullptr},
    {"max_residual", &bind::getter_slot<solution_residual>, nullptr, nullptr, nullptr},
    {"smale_certified", &bind::getter_slot<solution_certified>, nullptr, nullptr, nullptr},
    {"enclosures_certified", &bind::getter_slot<solution_enclosures_certified>, nullptr,
     "Whether the enclosures provably hold a solution: by the Krawczyk test of a point that passed the alpha "
     "test (smale_certified), or by exact real-root isolation on the Groebner basis, which is how a singular "
     "(multiple) solution is reported, smale_certified being False there.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

bind::Function g_solution_methods[] = {
    bind::make_function<kSolutionToDictSig, solution_to_dict>(),
    bind::make_function<kSolutionEnclosuresSig, solution_enclosures>(),
};

const PyType_Slot kSolutionSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<CertifiedSolutionState>)},
    {Py_tp_repr, reinterpret_cast<void*>(&bind::unary_slot<solution_repr>)},
    {Py_tp_getset, kSolutionGetSet},
};

const bind::ClassSpec kCertifiedSolutionSpec{
    .name = "CertifiedSolution",
    .doc = "One homotopy endpoint with optional Smale diagnostics.",
    .basicsize = static_cast<int>(sizeof(bind::Instance<CertifiedSolutionState>)),
    .methods = g_solution_methods,
    .slots = kSolutionSlots,
};

// ---------------------------------------------------------------- DiophantineSolution

const DiophantineSolutionData& dioph_data(Borrowed self) { return solve_state<DiophantineSolutionData>(self); }

// Returns a new reference to the stored object, so the solution keeps its own. An empty optional
// means the field does not belong to this kind of result and reads as None.
PyRef dioph_optional(const std::optional<PyRef>& v) { return v ? *v : PyRef::from_borrowed(Py_None); }

// PyTuple_Pack adds its own references to both members, so plain pointers are passed and the
// stored pair stays intact. If the tuple cannot be made, the null result carries the exception.
PyRef dioph_pair(const std::optional<std::pair<PyRef, PyRef>>& v) {
  if (!v) return PyRef::from_borrowed(Py_None);
  return PyRef::steal(PyTuple_Pack(2, v->first.get(), v->second.get()));
}

PyRef dioph_kind(Borrowed self) { return bind::new_str(dioph_data(self).kind); }
PyRef dioph_parametric(Borrowed self) {
  const auto& v = dioph_data(self).parametric;
  // The dereferenced vector is copied into the call, because solve_list empties what it is given.
  // Moving it would leave null references behind for the next read.
  return v ? solve_list(*v) : PyRef::from_borrowed(Py_None);
}
PyRef dioph_parameter(Borrowed self) { return dioph_optional(dioph_data(self).parameter); }
// None means that the result is not of the finite kind. The outer and inner lists are new on each
// read, while the coordinates in them are the same stored expressions.
PyRef dioph_points(Borrowed self) {
  const auto& v = dioph_data(self).points;
  if (!v) return PyRef::from_borrowed(Py_None);
  std::vector<PyRef> rows;
  for (const std::vector<PyRef>& point : *v) {
    PyRef row = solve_list(point);
    if (!row) return {};
    rows.push_back(std::move(row));
  }
  return solve_list(std::move(rows));
}
// Filled for both Pell kinds, whereas pell_n below is set only for the generalized one, where the
// right-hand side need not be 1.
PyRef dioph_pell_d(Borrowed self) { return dioph_optional(dioph_data(self).pell_d); }
PyRef dioph_pell_n(Borrowed self) { return dioph_optional(dioph_data(self).pell_n); }
PyRef dioph_fundamental(Borrowed self) { return dioph_pair(dioph_data(self).fundamental); }
PyRef dioph_particular(Borrowed self) { return dioph_pair(dioph_data(self).pell_particular); }
PyRef dioph_unit(Borrowed self) { return dioph_pair(dioph_data(self).pell_unit); }

PyRef dioph_repr(Borrowed self) { return bind::new_str("DiophantineSolution(kind=" + quoted_text(dioph_data(self).kind) + ")"); }

// Every field is offered whatever the kind, and those that do not apply read None, so callers
// should look at kind first. As in the other tables, the null entry ends the list and the null
// setters make it read-only.
PyGetSetDef kDiophGetSet[] = {
    {"kind", &bind::getter_slot<dioph_kind>, nullptr, nullptr, nullptr},
    {"parametric", &bind::getter_slot<dioph_parametric>, nullptr,
     "``x(t), y(t), …`` when ``kind == \"parametric_linear\"``.", nullptr},
    {"parameter", &bind::getter_slot<dioph_parameter>, nullptr, nullptr, nullptr},
    {"points", &bind::getter_slot<dioph_points>, nullptr, "List of coordinate tuples when ``kind == \"finite\"``.",
     nullptr},
    {"pell_d", &bind::getter_slot<dioph_pell_d>, nullptr, "Coefficient ``D`` in ``x² - D·y² = 1`` or ``x² - D·y² = N``.",
     nullptr},
    {"pell_n", &bind::getter_slot<dioph_pell_n>, nullptr,
     "Right-hand ``N`` in ``x² - D·y² = N`` when ``kind == \"pell_generalized\"``.", nullptr},
    {"fundamental", &bind::getter_slot<dioph_fundamental>, nullptr,
     "Fundamental unit ``(x0, y0)`` when ``kind == \"pell_fundamental\"``.", nullptr},
    {"pell_particular", &bind::getter_slot<dioph_particular>, nullptr,
     "A particular solution ``(x0, y0)`` when ``kind == \"pell_generalized\"``.", nullptr},
    {"pell_unit", &bind::getter_slot<dioph_unit>, nullptr,
     "Unit ``(ux, uy)`` with ``ux² - D·uy² = 1`` when ``kind == \"pell_generalized\"``.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const PyType_Slot kDiophSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<DiophantineSolutionData>)},
    {Py_tp_repr, reinterpret_cast<void*>(&bind::unary_slot<dioph_repr>)},
    {Py_tp_getset, kDiophGetSet},
};

// No method table is given, as the results are read through attributes alone. The size is that of
// the data struct, which is stored as the instance state without a wrapper of its own.
const bind::ClassSpec kDiophantineSolutionSpec{
    .name = "DiophantineSolution",
    .doc = "Result of [`diophantine`](py_diophantine): a parametric linear family,\na finite list of integer points, or a "
           "Pell-type description.",
    .basicsize = static_cast<int>(sizeof(bind::Instance<DiophantineSolutionData>)),
    .slots = kDiophSlots,
};

// T is deduced from the rvalue passed in and must be the state type the specification was sized
// for. The class reference is held until the instance exists, and a class that cannot be created
// ends the call with the exception set.
template <class T>
PyRef solve_new(bind::TypeCell& cell, const bind::ClassSpec& spec, T&& value) {
  PyRef cls = cell.get(spec);
  if (!cls) return {};
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()), std::forward<T>(value));
}

}  // namespace

// Uses the same cell and specification as new_regular_chain, so the class exported to Python and
// the type of the returned objects come from one place. The two accessors below follow the same
// pattern.
PyRef regular_chain_class() { return g_regular_chain_cell.get(kRegularChainSpec); }
PyRef certified_solution_class() { return g_certified_solution_cell.get(kCertifiedSolutionSpec); }
PyRef diophantine_solution_class() { return g_diophantine_solution_cell.get(kDiophantineSolutionSpec); }

// Takes the chain and variables by value and moves them into the state, while the pool is copied
// as an additional reference. The variables must be in the order of the chain's exponent slots.
PyRef new_regular_chain(RegularChain chain, IdList vars, const PyRef& pool) {
  return solve_new(g_regular_chain_cell, kRegularChainSpec, RegularChainState{std::move(chain), std::move(vars), pool});
}

// The variables must be in the order of the coordinates and at least as many, since to_dict pairs
// them by index and asserts on a missing one.
PyRef new_certified_solution(CertifiedSolution solution, IdList vars, const PyRef& pool) {
  return solve_new(g_certified_solution_cell, kCertifiedSolutionSpec,
                   CertifiedSolutionState{std::move(solution), std::move(vars), pool});
}

// Needs no pool argument, because the data already consists of Python expressions. The caller must
// have checked for errors first, so that no reference inside is null.
PyRef new_diophantine_solution(DiophantineSolutionData data) {
  return solve_new(g_diophantine_solution_cell, kDiophantineSolutionSpec, std::move(data));
}

}  // namespace talvoro::py
