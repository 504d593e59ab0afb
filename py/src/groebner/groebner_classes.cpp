/*
 * Implements the Python classes for Gröbner bases, their polynomials and primary components, and
 * the functions that convert expressions, take radicals and decompose ideals. Expressions are
 * checked to share a pool, guarded for depth and converted to sparse polynomials over an ordered
 * variable list; the core then runs without the interpreter lock, and its result is wrapped with
 * that list and pool. The list gives exponent slots their names, so it travels with each object
 * derived from a basis. Bases are held through shared pointers to const data. In the helpers, an
 * empty reference or false means that a Python exception is already set.
 */
#include "groebner/groebner_classes.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bind/error.hpp"
#include "bind/extract.hpp"
#include "bind/gil.hpp"
#include "bind/guard.hpp"
#include "bind/type.hpp"
#include "budget/budget.hpp"
#include "convert.hpp"
#include "error_conversion.hpp"
#include "exceptions.hpp"
#include "groebner/basis.hpp"
#include "groebner/convert.hpp"
#include "groebner/parametric.hpp"
#include "groebner/primary.hpp"
#include "handles.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "pool_checks.hpp"
#include "poly/monomial_order.hpp"

namespace talvoro::py {

namespace {

// Binds the argument reader to one signature object, so that parameter names such as "polys" are
// looked up against that signature.
template <const bind::Signature& S>
using Args = bind::Args<S>;

// ---------------------------------------------------------------- object states

struct GbPolyState {
  // vars[i] names exponent slot i. The list is meaningful only while pool is set; methods test
  // pool, not the length of vars, to decide whether there is a context.
  IdList vars;
  GbPoly poly;
  PyRef pool;  // empty: no variable context
};

// State of a basis over the rationals. The basis is shared and const, so the methods can read it
// with the interpreter lock released.
struct GroebnerBasisState {
  std::shared_ptr<const GroebnerBasis> basis;
  IdList vars;
  PyRef pool;
  // Stored apart from vars.size(), because a basis made from polynomials without a context has an
  // empty vars list but still a definite number of exponent slots.
  std::size_t n_vars = 0;
};

// As for GbPoly, with a second list: params[j] names parameter j of the coefficient field, and
// vars names the exponent slots of the ring.
struct ParamGbPolyState {
  IdList vars;
  IdList params;
  ParametricGbPoly poly;
  PyRef pool;
};

// The methods of this class borrow pool without testing it, so an object of this kind must be
// created with a real pool.
struct ParamBasisState {
  std::shared_ptr<const ParametricGroebnerBasis> basis;
  IdList vars;
  IdList params;
  PyRef pool;
};

// One component of a decomposition: the component holds both its primary ideal and its associated
// prime, and both are written over the same vars.
struct PrimaryComponentState {
  std::shared_ptr<const PrimaryComponent> component;
  IdList vars;
  PyRef pool;
};

// Each class is reached through its cell, both to create objects and to recognise arguments, so an
// instance check here and the class shown to Python agree.
bind::TypeCell g_gb_poly_cell;
bind::TypeCell g_groebner_basis_cell;
bind::TypeCell g_param_gb_poly_cell;
bind::TypeCell g_param_basis_cell;
bind::TypeCell g_primary_component_cell;

// Unchecked access to the state in an instance. Use it on self, or on an argument whose type has
// been tested first, as gbc_basis_arg and gbc_gb_poly_list do.
template <class T>
T& gbc_state(Borrowed self) {
  return bind::instance_value<T>(self.get());
}

// ---------------------------------------------------------------- shared helpers

IdList gbc_ids(const std::vector<ExprHandle>& v) {
  // Drops the pool references and keeps order and duplicates, so position i of the result matches
  // position i of the argument. Callers hold the pool separately.
  IdList out;
  out.reserve(v.size());
  for (const ExprHandle& h : v) out.push_back(h.id);
  return out;
}

// Neither a missing nor an unknown name is an error; both give lex. This differs from the
// differential functions, whose fallback is grevlex.
MonomialOrder gbc_order(const std::optional<std::string>& name) {
  if (!name) return MonomialOrder::Lex;
  return parse_monomial_order(*name).value_or(MonomialOrder::Lex);
}

// Gives the canonical spelling, so a basis requested as "degrevlex" reports its order as
// "grevlex".
const char* gbc_order_name(MonomialOrder o) {
  switch (o) {
    case MonomialOrder::Lex: return "lex";
    case MonomialOrder::GrLex: return "grlex";
    case MonomialOrder::GrevLex: return "grevlex";
  }
  // Reached only for a value outside the three enumerators; it also gives the function a return on
  // each path.
  return "lex";
}

PyRef gbc_raise_budget(const BudgetError& e) {
  return bind::raise_instance(budget_error_to_pyerr(py_budget_exceeded_error_type(), e));
}

// A failed conversion: BudgetExceededError for a stop, else ValueError with the display.
PyRef gbc_raise_conversion(const GbConversionError& e) {
  // The stop is tested first, so that a conversion cut short by the budget is not reported as a
  // bad polynomial.
  if (e.stop) return gbc_raise_budget(*e.stop);
  return bind::raise_value_error(e.display());
}

// Takes the items by value because it gives their references away. The entries must be non-empty,
// which callers ensure by testing each one before adding it.
PyRef gbc_list(std::vector<PyRef> items) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return {};
  // PyList_SET_ITEM steals the reference and does no checks, so release() hands over ownership;
  // keeping it as well would drop the count twice.
  for (std::size_t i = 0; i < items.size(); ++i) PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), items[i].release());
  return list;
}

// Wraps ids in list order. The first failure ends the loop, and the wrappers made so far are
// released with the vector.
PyRef gbc_exprs(Borrowed pool, const IdList& ids) {
  std::vector<PyRef> items;
  for (ExprId id : ids) {
    PyRef e = wrap_expr(pool, id);
    if (!e) return {};
    items.push_back(std::move(e));
  }
  return gbc_list(std::move(items));
}

// Turns an exponent vector into a tuple of ints, one for each slot, zeros included: x**2 over [x,
// y] gives (2, 0).
PyRef gbc_exponents(const ExpVec& e) {
  PyRef t = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(e.size())));
  if (!t) return {};
  for (std::size_t i = 0; i < e.size(); ++i) {
    PyObject* v = PyLong_FromUnsignedLong(e[i]);
    // Slots not yet filled are null, which tuple deallocation tolerates, so the half-built tuple
    // can simply be dropped.
    if (v == nullptr) return {};
    PyTuple_SET_ITEM(t.get(), static_cast<Py_ssize_t>(i), v);
  }
  return t;
}

// Tests both halves here, so callers can pass two calls that may fail and check a single result.
PyRef gbc_pair(PyRef a, PyRef b) {
  if (!a || !b) return {};
  // PyTuple_Pack takes its own references to the items; a and b release theirs as usual on return.
  return PyRef::steal(PyTuple_Pack(2, a.get(), b.get()));
}

// Depth guard and conversion of every expression over `vars`; false with the exception raised.
bool gbc_convert_all(Borrowed pool_obj, const std::vector<ExprHandle>& exprs, const IdList& vars,
                     std::vector<GbPoly>& out) {
  // Results are appended, so out should start empty, and after a failure it may hold the
  // polynomials converted before the bad one.
  const ExprPool& pool = core_pool(pool_obj);
  for (const ExprHandle& h : exprs) {
    // The guard comes before the conversion, so an expression that is too deep ends in an
    // exception before the converter walks it.
    if (!guard_expr_depth(pool_obj, h.id)) return false;
    auto p = expr_to_gbpoly_vars(pool, h.id, vars);
    if (!p) {
      // The returned empty reference is dropped on purpose: the call matters for the exception it
      // sets, and false carries the failure.
      gbc_raise_conversion(p.error());
      return false;
    }
    out.push_back(std::move(*p));
  }
  return true;
}

// Converts a single expression where symbols in vars become ring variables and those in params go
// into the coefficients. out is assigned only on success.
bool gbc_convert_param(Borrowed pool_obj, ExprId id, const IdList& vars, const IdList& params, ParametricGbPoly& out) {
  if (!guard_expr_depth(pool_obj, id)) return false;
  auto p = expr_to_param_gbpoly(core_pool(pool_obj), id, vars, params);
  if (!p) {
    gbc_raise_conversion(p.error());
    return false;
  }
  out = std::move(*p);
  return true;
}

// Exact parameter values; false with the exception of py_to_rational raised.
bool gbc_values(Borrowed values, std::vector<BigRat>& out) {
  // Appends to out, so callers pass an empty vector; gbc_point relies on this when it compares the
  // size with the parameter count.
  std::vector<PyRef> items;
  if (!bind::FromPy<std::vector<PyRef>>::extract(values, items)) return false;
  for (const PyRef& item : items) {
    BigRat q;
    if (!py_to_rational(item.borrow(), q)) return false;
    out.push_back(std::move(q));
  }
  return true;
}

// Turns a Python index into a checked position. The returned reference only signals success, and
// the position itself comes back through out.
PyRef gbc_index(Borrowed key, std::size_t length, const char* message, Py_ssize_t& out) {
  std::int64_t index = 0;
  if (!bind::FromPy<std::int64_t>::extract(key, index)) {
    bind::prefix_argument_error("index");
    return {};
  }
  // Negative indices count from the end, once: with length 3, -1 becomes 2, while -4 becomes -1
  // and fails the next test.
  if (index < 0) index += static_cast<std::int64_t>(length);
  // IndexError is the exception Python's sequence protocol expects for a bad position. An empty
  // basis ends here for any index.
  if (index < 0 || index >= static_cast<std::int64_t>(length)) return bind::raise_error(PyExc_IndexError, message);
  out = static_cast<Py_ssize_t>(index);
  // None stands for success because an empty reference already means failure; callers test it and
  // throw it away.
  return PyRef::from_borrowed(Py_None);
}

// Adapts a getter to CPython's slot type. The call runs inside bind::guarded because a C++
// exception leaving a noexcept function would terminate the process.
template <PyRef (*Get)(Borrowed)>
PyObject* gbc_getter(PyObject* self, void*) noexcept {
  return bind::guarded([&] { return Get(Borrowed(self)); });
}

// The common way to create the five classes: fetch the type from its cell, then move the state
// into a new instance. Either step may fail and give an empty reference.
template <class T>
PyRef gbc_new(bind::TypeCell& cell, const bind::ClassSpec& spec, T&& value) {
  PyRef cls = cell.get(spec);
  if (!cls) return {};
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()), std::forward<T>(value));
}

// ---------------------------------------------------------------- GbPoly

extern const bind::ClassSpec kGbPolySpec;
// The creation helpers below and methods of other classes name these specs before their
// definitions, for example when a GroebnerBasis method makes a GbPoly.
extern const bind::ClassSpec kGroebnerBasisSpec;
extern const bind::ClassSpec kParamGbPolySpec;
extern const bind::ClassSpec kParamBasisSpec;
extern const bind::ClassSpec kPrimaryComponentSpec;

// The pool may be empty here, giving a polynomial that can list its terms but needs vars=[...] to
// become an expression.
PyRef gbc_new_poly(IdList vars, GbPoly poly, const PyRef& pool) {
  return gbc_new(g_gb_poly_cell, kGbPolySpec, GbPolyState{std::move(vars), std::move(poly), pool});
}

// n_vars is passed explicitly and not taken from vars, since a basis without context has slots but
// no names for them.
PyRef gbc_new_basis(std::shared_ptr<const GroebnerBasis> basis, IdList vars, const PyRef& pool, std::size_t n_vars) {
  return gbc_new(g_groebner_basis_cell, kGroebnerBasisSpec, GroebnerBasisState{std::move(basis), std::move(vars), pool, n_vars});
}

PyRef gbc_new_param_poly(IdList vars, IdList params, ParametricGbPoly poly, const PyRef& pool) {
  return gbc_new(g_param_gb_poly_cell, kParamGbPolySpec,
                 ParamGbPolyState{std::move(vars), std::move(params), std::move(poly), pool});
}

// Needs no separate variable count, because the parametric basis itself records n_vars and
// n_params.
PyRef gbc_new_param_basis(std::shared_ptr<const ParametricGroebnerBasis> basis, IdList vars, IdList params,
                          const PyRef& pool) {
  return gbc_new(g_param_basis_cell, kParamBasisSpec, ParamBasisState{std::move(basis), std::move(vars), std::move(params), pool});
}

constexpr bind::Signature kGbPolyTermsSig{
    .name = "terms",
    .doc = "terms($self)\n--\n\nThe terms as ``(exponents, coefficient)`` pairs.\n\n"
           "One pair per stored term in ascending order of the exponent vectors: a tuple of ints and the "
           "coefficient, an int when it is whole and a fractions.Fraction otherwise. For x**2 - 3*y over [x, y] "
           "the result is [((0, 1), -3), ((2, 0), 1)].",
    .owner = "GbPoly"};
// Follows the storage order of the term container. The zero polynomial has no terms and gives an
// empty list.
PyRef gb_poly_terms(Borrowed self, const Args<kGbPolyTermsSig>&) {
  const GbPolyState& s = gbc_state<GbPolyState>(self);
  std::vector<PyRef> items;
  for (const auto& [e, c] : s.poly.terms) {
    PyRef pair = gbc_pair(gbc_exponents(e), rational_to_py_number(c));
    if (!pair) return {};
    items.push_back(std::move(pair));
  }
  return gbc_list(std::move(items));
}

constexpr bind::Signature kGbPolyToExprSig{
    .name = "to_expr",
    .doc = "to_expr($self, vars=None)\n--\n\nConvert back to an :class:`Expr`.\n\n"
           "The exponent slots are named by vars when given (and not empty), otherwise by the variables the "
           "polynomial was built over. ValueError when there is no variable context, or when a used slot has no "
           "variable.",
    .owner = "GbPoly"};
// Chooses between the caller's names and the stored ones. vars=None and vars=[] behave alike and
// fall back to the stored context.
PyRef gb_poly_to_expr(Borrowed self, const Args<kGbPolyToExprSig>& args) {
  std::optional<std::vector<ExprHandle>> vars;
  if (!args.get<"vars">(vars)) return {};
  const GbPolyState& s = gbc_state<GbPolyState>(self);
  std::span<const ExprHandle> over = vars ? std::span<const ExprHandle>(*vars) : std::span<const ExprHandle>();
  // self.pool is passed as a null reference when there is no context. The names given must come
  // from the polynomial's own pool if it has one.
  if (!check_same_pool("GbPoly.to_expr", {PoolArg("self.pool", s.pool ? s.pool.borrow() : Borrowed(nullptr)),
                                          PoolArg("vars", over)}))
    return {};
  PyRef pool;
  IdList ids;
  // Given names replace the stored ones by position: a polynomial built over [x, y] and converted
  // with vars=[u, v] has u where x stood.
  if (!over.empty()) {
    pool = (*vars)[0].pool;
    ids = gbc_ids(*vars);
  } else if (s.pool) {
    pool = s.pool;
    ids = s.vars;
  } else {
    return bind::raise_value_error("GbPoly carries no variable context; pass vars=[...] naming exponent slots 0, 1, …");
  }
  // An empty result means the names do not cover the slots in use: a polynomial in the second of
  // two slots cannot be written with one name.
  auto e = gbpoly_to_expr(s.poly, ids, core_pool(pool.borrow()));
  if (!e)
    return bind::raise_value_error("GbPoly is over " + std::to_string(s.poly.n_vars) + " variables but only " +
                                   std::to_string(ids.size()) + " were named; pass the full vars list it was built with");
  return wrap_expr(pool.borrow(), *e);
}

constexpr bind::Signature kGbPolyVariablesSig{
    .name = "variables",
    .doc = "variables($self)\n--\n\nThe variables naming this polynomial's exponent slots, in order.\n\n"
           "An empty list when the polynomial carries no variable context.",
    .owner = "GbPoly"};
PyRef gb_poly_variables(Borrowed self, const Args<kGbPolyVariablesSig>&) {
  const GbPolyState& s = gbc_state<GbPolyState>(self);
  // Without a pool there is nothing to wrap the ids with, so the answer is an empty list and not
  // an error; n_vars still tells the number of slots.
  if (!s.pool) return gbc_list({});
  return gbc_exprs(s.pool.borrow(), s.vars);
}

PyRef gb_poly_n_vars(Borrowed self) { return PyRef::steal(PyLong_FromSize_t(gbc_state<GbPolyState>(self).poly.n_vars)); }
// from_borrowed takes a new reference to the shared True or False object, which the caller then
// owns.
PyRef gb_poly_is_zero(Borrowed self) { return PyRef::from_borrowed(gbc_state<GbPolyState>(self).poly.is_zero() ? Py_True : Py_False); }
PyRef gb_poly_n_terms(Borrowed self) {
  return PyRef::steal(PyLong_FromSize_t(gbc_state<GbPolyState>(self).poly.terms.size()));
}

// Reports only the number of terms, which needs no variable context and stays short for large
// polynomials.
PyObject* gb_poly_repr(PyObject* self) noexcept {
  return bind::guarded([&] {
    return bind::new_str(
        ("GbPoly(n_terms=" + std::to_string(gbc_state<GbPolyState>(Borrowed(self)).poly.terms.size()) + ")").c_str());
  });
}

// No entry has a setter, so the attributes cannot be assigned from Python, in keeping with the
// class being immutable.
PyGetSetDef kGbPolyGetSet[] = {
    {"n_vars", &gbc_getter<gb_poly_n_vars>, nullptr, "Number of variables in the ambient ring.", nullptr},
    {"is_zero", &gbc_getter<gb_poly_is_zero>, nullptr, "True if this is the zero polynomial.", nullptr},
    {"n_terms", &gbc_getter<gb_poly_n_terms>, nullptr, "Number of non-zero terms.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

bind::Function g_gb_poly_methods[] = {
    bind::make_function<kGbPolyTermsSig, gb_poly_terms>(),
    bind::make_function<kGbPolyToExprSig, gb_poly_to_expr>(),
    bind::make_function<kGbPolyVariablesSig, gb_poly_variables>(),
};

const PyType_Slot kGbPolySlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<GbPolyState>)},
    {Py_tp_repr, reinterpret_cast<void*>(&gb_poly_repr)},
    {Py_tp_getset, kGbPolyGetSet},
};

// The instance size, the deallocator and the state accessor must name the same state type;
// changing one without the others would misread the object's memory.
const bind::ClassSpec kGbPolySpec{
    .name = "talvoro.GbPoly",
    .doc = "A sparse multivariate polynomial over ℚ, as used by the Gröbner machinery.\n\n"
           "Made by expr_to_gbpoly() and by the methods of GroebnerBasis; immutable.",
    .basicsize = static_cast<int>(sizeof(bind::Instance<GbPolyState>)),
    .methods = g_gb_poly_methods,
    .slots = kGbPolySlots,
};

// ---------------------------------------------------------------- GroebnerBasis

PyRef gbc_run_basis(std::vector<GbPoly> polys, MonomialOrder order, bool f5, IdList vars, const PyRef& pool,
                    std::size_t n_vars) {
  // The polynomials were taken by value, so the run touches no Python data and may go on without
  // the lock. The new object is made after the lambda has returned and the lock is held again.
  auto r = bind::without_gil([&] {
    // Only the chosen branch is evaluated, so polys is moved from once.
    return f5 ? GroebnerBasis::compute_f5(std::move(polys), order) : GroebnerBasis::compute_any(std::move(polys), order);
  });
  // The error type of both algorithms is a budget error, so a stopped run is the only failure to
  // translate here.
  if (!r) return gbc_raise_budget(r.error());
  return gbc_new_basis(std::make_shared<const GroebnerBasis>(std::move(*r)), std::move(vars), pool, n_vars);
}

// Shared by ParametricGroebnerBasis.compute and by GroebnerBasis.compute with parameters. Callers
// have checked that the three lists share a pool. params may be empty when called from the first
// of them.
PyRef gbc_parametric_compute(const std::vector<ExprHandle>& polys, const std::vector<ExprHandle>& vars,
                             const std::vector<ExprHandle>& params, MonomialOrder order) {
  if (polys.empty() || vars.empty())
    return bind::raise_value_error("a parametric Gröbner basis needs at least one polynomial and one variable");
  const IdList vids = gbc_ids(vars), pids = gbc_ids(params);
  // A symbol in both lists would be an indeterminate and a coefficient at once: vars [x, y] with
  // params [y] is refused. The lists are compared by id.
  for (ExprId p : pids)
    if (std::find(vids.begin(), vids.end(), p) != vids.end())
      return bind::raise_value_error("a symbol cannot be both a ring variable and a coefficient-field parameter");
  // polys is known to be non-empty by now, and since the pools agree the first handle's pool
  // speaks for all of them.
  const PyRef pool = polys[0].pool;
  std::vector<ParametricGbPoly> converted;
  for (const ExprHandle& h : polys) {
    ParametricGbPoly p;
    // The exception is already set by the helper, and polynomials converted earlier are dropped
    // with the vector.
    if (!gbc_convert_param(pool.borrow(), h.id, vids, pids, p)) return {};
    converted.push_back(std::move(p));
  }
  auto r = bind::without_gil([&] { return parametric_groebner_basis(std::move(converted), order); });
  // This error type covers more than a budget stop, so it goes through its own converter, which
  // tells the two apart.
  if (!r) return bind::raise_instance(param_groebner_error_to_pyerr(r.error()));
  return gbc_new_param_basis(std::make_shared<const ParametricGroebnerBasis>(std::move(*r)), vids, pids, pool);
}

constexpr bind::Signature kBasisComputeSig{
    .name = "compute",
    .doc = "compute(polys, vars, order=None, params=None)\n--\n\n"
           "Compute a Gröbner basis for the polynomial system `polys = 0` in\nthe variables `vars`.\n\n"
           "order is \"lex\" (the default, also for an unrecognised name), \"grlex\" or \"grevlex\" "
           "(\"degrevlex\"). A lex basis of a zero-dimensional system in two or more variables goes through a "
           "grevlex basis and FGLM; otherwise Buchberger's algorithm runs under the order. With a non-empty "
           "params list the parameters go into the coefficient field and a ParametricGroebnerBasis is "
           "returned.\n\n"
           ">>> p = talvoro.ExprPool(); x, y = p.symbol('x'), p.symbol('y')\n"
           ">>> talvoro.GroebnerBasis.compute([x**2 - y, x - y], [x, y]).order\n'lex'",
    .owner = "GroebnerBasis"};
// With a non-empty params list the call is handed to the parametric helper and returns a different
// class; params=[] is treated like None and gives an ordinary basis.
PyRef basis_compute(Borrowed, const Args<kBasisComputeSig>& args) {
  std::vector<ExprHandle> polys, vars;
  std::optional<std::string> order;
  std::optional<std::vector<ExprHandle>> params;
  if (!args.get<"polys">(polys) || !args.get<"vars">(vars) || !args.get<"order">(order) || !args.get<"params">(params))
    return {};
  // An absent list becomes an empty span, so the pool check can take it without a separate case.
  std::span<const ExprHandle> pspan = params ? std::span<const ExprHandle>(*params) : std::span<const ExprHandle>();
  if (!check_same_pool("GroebnerBasis.compute",
                       {PoolArg("polys", std::span<const ExprHandle>(polys)), PoolArg("vars", std::span<const ExprHandle>(vars)),
                        PoolArg("params", pspan)}))
    return {};
  // This comes before the emptiness test below because the parametric helper makes its own test
  // with its own message.
  if (params && !params->empty()) return gbc_parametric_compute(polys, vars, *params, gbc_order(order));
  if (polys.empty() || vars.empty())
    return bind::raise_value_error("GroebnerBasis.compute requires at least one polynomial and one variable");
  // Kept as an owning reference, because the basis object takes a share of it after the handles
  // are gone.
  const PyRef pool = polys[0].pool;
  const IdList vids = gbc_ids(vars);
  std::vector<GbPoly> converted;
  if (!gbc_convert_all(pool.borrow(), polys, vids, converted)) return {};
  // Both the ids and their count are passed; here the two agree, since each polynomial was
  // converted over the full vars list.
  return gbc_run_basis(std::move(converted), gbc_order(order), false, vids, pool, vids.size());
}

constexpr bind::Signature kBasisComputeF5Sig{
    .name = "compute_f5",
    .doc = "compute_f5(polys, vars, order=None)\n--\n\n"
           "Gröbner basis via Faugère's F5 (signature-based reduction, V2-8).\n\n"
           "Pairs are taken in increasing signature order and first reduced only where the signature does not "
           "rise; the result is the same reduced basis as compute() gives under the order.",
    .owner = "GroebnerBasis"};
// Differs from compute in the algorithm chosen and in having no parameters; argument checks,
// conversion and wrapping follow the same steps.
PyRef basis_compute_f5(Borrowed, const Args<kBasisComputeF5Sig>& args) {
  std::vector<ExprHandle> polys, vars;
  std::optional<std::string> order;
  if (!args.get<"polys">(polys) || !args.get<"vars">(vars) || !args.get<"order">(order)) return {};
  if (!check_same_pool("GroebnerBasis.compute_f5",
                       {PoolArg("polys", std::span<const ExprHandle>(polys)), PoolArg("vars", std::span<const ExprHandle>(vars))}))
    return {};
  if (polys.empty() || vars.empty())
    return bind::raise_value_error("GroebnerBasis.compute_f5 requires at least one polynomial and one variable");
  const PyRef pool = polys[0].pool;
  const IdList vids = gbc_ids(vars);
  std::vector<GbPoly> converted;
  if (!gbc_convert_all(pool.borrow(), polys, vids, converted)) return {};
  return gbc_run_basis(std::move(converted), gbc_order(order), true, vids, pool, vids.size());
}

// Reads a sequence and checks that each item is a GbPoly. Keeping the items as owning references
// lets the caller hold references into their states while it works.
bool gbc_gb_poly_list(Borrowed obj, std::vector<PyRef>& out) {
  if (!bind::FromPy<std::vector<PyRef>>::extract(obj, out)) return false;
  for (const PyRef& item : out) {
    GbPolyState* st = nullptr;
    // The extracted pointer is not used; the call serves as a type test that sets the exception
    // for a wrong item.
    if (!bind::extract_instance(item.borrow(), g_gb_poly_cell, "GbPoly", st)) return false;
  }
  return true;
}

constexpr bind::Signature kBasisComputeRawSig{
    .name = "compute_raw",
    .doc = "compute_raw(gb_polys, order=None)\n--\n\n"
           "Low-level entry point that accepts already-converted ``GbPoly`` objects,\nas made by "
           "expr_to_gbpoly().\n\nThe result takes the variable context of the first polynomial. ValueError when "
           "the polynomials are over different numbers of variables.",
    .owner = "GroebnerBasis"};
// Skips the conversion step, so no pool check is needed: the polynomials already hold exponent
// vectors, and names matter only for the result's context.
PyRef basis_compute_raw(Borrowed, const Args<kBasisComputeRawSig>& args) {
  std::vector<PyRef> items;
  std::optional<std::string> order;
  if (!gbc_gb_poly_list(args.given<"gb_polys">(), items)) {
    Args<kBasisComputeRawSig>::prefix_error<"gb_polys">();
    return {};
  }
  if (!args.get<"order">(order)) return {};
  if (items.empty()) return bind::raise_value_error("GroebnerBasis.compute_raw requires at least one GbPoly");
  // This reference points into the first Python object, which the items vector keeps alive until
  // the function returns.
  const GbPolyState& first = gbc_state<GbPolyState>(items[0].borrow());
  std::vector<GbPoly> polys;
  for (const PyRef& item : items) {
    const GbPolyState& s = gbc_state<GbPolyState>(item.borrow());
    // Slots are matched by position, so the counts must agree: a polynomial over 2 variables
    // cannot join one over 3, even if it uses only two of them.
    if (s.poly.n_vars != first.poly.n_vars)
      return bind::raise_value_error("GroebnerBasis.compute_raw: the polynomials are over different numbers of "
                                     "variables (" + std::to_string(first.poly.n_vars) + " and " +
                                     std::to_string(s.poly.n_vars) + ")");
    // A copy, since the source object stays usable from Python and the computation consumes its
    // input.
    polys.push_back(s.poly);
  }
  // If the first polynomial has no pool, neither has the basis; the explicit count from the
  // polynomial then is the only record of the ring's size.
  return gbc_run_basis(std::move(polys), gbc_order(order), false, first.vars, first.pool, first.poly.n_vars);
}

// The polynomial of a reduce/contains argument; false with the exception raised.
bool gbc_basis_arg(const GroebnerBasisState& s, Borrowed p, GbPoly& out) {
  GbPolyState* gp = nullptr;
  // PyObject_TypeCheck needs a real type, so the cell is tested for one first. Subclass instances
  // would pass as well.
  if (g_gb_poly_cell.type() != nullptr && PyObject_TypeCheck(p.get(), g_gb_poly_cell.type())) {
    gp = &gbc_state<GbPolyState>(p);
    // Checked even without names, since reduction compares exponents slot by slot.
    if (gp->poly.n_vars != s.n_vars) {
      bind::raise_value_error("GbPoly is over " + std::to_string(gp->poly.n_vars) +
                              " variables but the basis is over " + std::to_string(s.n_vars));
      return false;
    }
    // Names are compared only if both sides have them. The order counts: a polynomial over [y, x]
    // is refused by a basis over [x, y], because slot 0 would mean different variables.
    if (gp->pool && s.pool && (gp->pool.get() != s.pool.get() || gp->vars != s.vars)) {
      bind::raise_value_error("GbPoly is written over other variables than the basis; see GroebnerBasis.variables()");
      return false;
    }
    // Copied out so that the computation owns its input and does not read the Python object with
    // the lock released.
    out = gp->poly;
    return true;
  }
  if (is_expr(p)) {
    // Converting an expression needs names for the slots, so a basis without context can take only
    // GbPoly arguments.
    if (!s.pool) {
      bind::raise_value_error("GroebnerBasis has no variable context; use GroebnerBasis.compute() to build one that "
                              "accepts Expr, or pass a GbPoly from expr_to_gbpoly()");
      return false;
    }
    const ExprView e = expr_view(p);
    if (!check_same_pool("GroebnerBasis", {PoolArg("pool_py", s.pool.borrow()), PoolArg("expr.borrow()", e)})) return false;
    if (!guard_expr_depth(e.pool_object(), e.id)) return false;
    // Converted over the basis's own variable list, which gives the result the same slot layout as
    // the generators.
    auto conv = expr_to_gbpoly_vars(e.core(), e.id, s.vars);
    if (!conv) {
      gbc_raise_conversion(conv.error());
      return false;
    }
    out = std::move(*conv);
    return true;
  }
  // Reached when the argument is of neither kind; a plain Python number ends here too, unless
  // is_expr accepts it.
  bind::raise_type_error("expected a GbPoly or an Expr");
  return false;
}

constexpr bind::Signature kBasisReduceSig{
    .name = "reduce",
    .doc = "reduce($self, p)\n--\n\nReduce a polynomial modulo this basis and return the remainder.\n\n"
           "p is a GbPoly over the basis's variables or an Expr in them; the remainder is a GbPoly, zero "
           "exactly when p lies in the ideal.",
    .owner = "GroebnerBasis"};
// Accepts both argument kinds through gbc_basis_arg, so the core sees a polynomial with the right
// slots in either case.
PyRef basis_reduce(Borrowed self, const Args<kBasisReduceSig>& args) {
  const GroebnerBasisState& s = gbc_state<GroebnerBasisState>(self);
  GbPoly p;
  if (!gbc_basis_arg(s, args.given<"p">(), p)) return {};
  // s.basis stays valid during the run, since the caller's reference to self keeps the state alive
  // and no method replaces the pointer.
  auto r = bind::without_gil([&] { return GroebnerBasis::reduce(*s.basis, p); });
  if (!r) return gbc_raise_budget(r.error());
  // The remainder inherits the basis's context and not the argument's, so a GbPoly without names
  // comes back with names if the basis has them.
  return gbc_new_poly(s.vars, std::move(*r), s.pool);
}

constexpr bind::Signature kBasisContainsSig{
    .name = "contains",
    .doc = "contains($self, p)\n--\n\nTest membership.\n\nTrue exactly when reduce(p) is zero, i.e. when p "
           "lies in the ideal.",
    .owner = "GroebnerBasis"};
// Asks the core for membership directly and returns a bool, so no remainder object is built for
// Python.
PyRef basis_contains(Borrowed self, const Args<kBasisContainsSig>& args) {
  const GroebnerBasisState& s = gbc_state<GroebnerBasisState>(self);
  GbPoly p;
  if (!gbc_basis_arg(s, args.given<"p">(), p)) return {};
  auto r = bind::without_gil([&] { return GroebnerBasis::contains(*s.basis, p); });
  if (!r) return gbc_raise_budget(r.error());
  return PyRef::from_borrowed(*r ? Py_True : Py_False);
}

constexpr bind::Signature kBasisEliminateSig{
    .name = "eliminate",
    .doc = "eliminate($self, vars)\n--\n\nThe elimination ideal `I ∩ k[remaining vars]`, as a `GroebnerBasis`.\n\n"
           "A lex basis whose first variables are the eliminated ones answers by keeping its generators free of "
           "them; any other basis is recomputed (a lex basis with those variables first, then the basis of its "
           "free generators under this basis's order). The result keeps all variables and the order.",
    .owner = "GroebnerBasis"};
// Translates variables into slot numbers and lets the core eliminate. The new basis keeps the full
// variable list, so its slots still match those of the old one.
PyRef basis_eliminate(Borrowed self, const Args<kBasisEliminateSig>& args) {
  std::vector<ExprHandle> vars;
  if (!args.get<"vars">(vars)) return {};
  const GroebnerBasisState& s = gbc_state<GroebnerBasisState>(self);
  if (!check_same_pool("GroebnerBasis.eliminate", {PoolArg("self.pool", s.pool ? s.pool.borrow() : Borrowed(nullptr)),
                                                   PoolArg("vars", std::span<const ExprHandle>(vars))}))
    return {};
  // Without names no variable can be matched to a slot, so this is refused before the search.
  if (!s.pool)
    return bind::raise_value_error("GroebnerBasis has no variable context; use GroebnerBasis.compute() to build one that can eliminate");
  std::vector<std::size_t> slots;
  for (const ExprHandle& h : vars) {
    // A linear search by id: for a basis over [x, y, z], eliminating [z, x] gives the slots 2 and
    // 0, in the caller's order. A repeated variable gives a repeated slot.
    auto it = std::find(s.vars.begin(), s.vars.end(), h.id);
    if (it == s.vars.end())
      return bind::raise_value_error("eliminate() was given a variable this basis is not written over; see GroebnerBasis.variables()");
    slots.push_back(static_cast<std::size_t>(it - s.vars.begin()));
  }
  auto r = bind::without_gil([&] { return GroebnerBasis::eliminate(*s.basis, slots); });
  if (!r) return gbc_raise_budget(r.error());
  // vars, pool and n_vars are passed on unchanged; eliminated variables still own their slots but
  // no longer occur in the generators.
  return gbc_new_basis(std::make_shared<const GroebnerBasis>(std::move(*r)), s.vars, s.pool, s.n_vars);
}

constexpr bind::Signature kBasisToExprsSig{
    .name = "to_exprs",
    .doc = "to_exprs($self, vars=None)\n--\n\nThe basis generators as :class:`Expr`, each meaning ``g = 0``.\n\n"
           "vars names the exponent slots when given (and not empty), otherwise the basis's own variables.",
    .owner = "GroebnerBasis"};
// Picks the names as GbPoly.to_expr does, then converts the generators in basis order, so entry i
// matches basis[i].
PyRef basis_to_exprs(Borrowed self, const Args<kBasisToExprsSig>& args) {
  std::optional<std::vector<ExprHandle>> vars;
  if (!args.get<"vars">(vars)) return {};
  const GroebnerBasisState& s = gbc_state<GroebnerBasisState>(self);
  std::span<const ExprHandle> over = vars ? std::span<const ExprHandle>(*vars) : std::span<const ExprHandle>();
  if (!check_same_pool("GroebnerBasis.to_exprs", {PoolArg("self.pool", s.pool ? s.pool.borrow() : Borrowed(nullptr)),
                                                  PoolArg("vars", over)}))
    return {};
  PyRef pool;
  IdList ids;
  // Testing the span and not the optional makes an empty list fall back to the basis's own names.
  if (!over.empty()) {
    pool = (*vars)[0].pool;
    ids = gbc_ids(*vars);
  } else if (s.pool) {
    pool = s.pool;
    ids = s.vars;
  } else {
    return bind::raise_value_error("GroebnerBasis carries no variable context; pass vars=[...] naming exponent slots 0, 1, …");
  }
  std::vector<PyRef> items;
  for (const GbPoly& g : s.basis->generators) {
    auto e = gbpoly_to_expr(g, ids, core_pool(pool.borrow()));
    // One generator that cannot be named fails the whole call; no partial list is returned.
    if (!e)
      return bind::raise_value_error("basis is over more variables than the " + std::to_string(ids.size()) +
                                     " named; pass the full vars list it was built with");
    PyRef obj = wrap_expr(pool.borrow(), *e);
    if (!obj) return {};
    items.push_back(std::move(obj));
  }
  return gbc_list(std::move(items));
}

constexpr bind::Signature kBasisVariablesSig{
    .name = "variables",
    .doc = "variables($self)\n--\n\nThe variables naming exponent slots 0, 1, … of the generators.\n\n"
           "An empty list for a basis without variable context.",
    .owner = "GroebnerBasis"};
PyRef basis_variables(Borrowed self, const Args<kBasisVariablesSig>&) {
  const GroebnerBasisState& s = gbc_state<GroebnerBasisState>(self);
  if (!s.pool) return gbc_list({});
  return gbc_exprs(s.pool.borrow(), s.vars);
}

// Makes a new GbPoly with a copy of each generator. Both polynomials() and iteration use it, so
// they give equal contents in the same order.
PyRef gbc_basis_polys(const GroebnerBasisState& s) {
  std::vector<PyRef> items;
  for (const GbPoly& g : s.basis->generators) {
    PyRef p = gbc_new_poly(s.vars, g, s.pool);
    if (!p) return {};
    items.push_back(std::move(p));
  }
  return gbc_list(std::move(items));
}

constexpr bind::Signature kBasisPolynomialsSig{
    .name = "polynomials",
    .doc = "polynomials($self)\n--\n\nThe basis generators as :class:`GbPoly`, interreduced and monic.",
    .owner = "GroebnerBasis"};
PyRef basis_polynomials(Borrowed self, const Args<kBasisPolynomialsSig>&) {
  return gbc_basis_polys(gbc_state<GroebnerBasisState>(self));
}

PyRef basis_order(Borrowed self) { return bind::new_str(gbc_order_name(gbc_state<GroebnerBasisState>(self).basis->order)); }

// A length slot returns a plain number and not an object, hence the explicit return type for the
// guarded lambda.
Py_ssize_t basis_len(PyObject* self) noexcept {
  return bind::guarded([&]() -> Py_ssize_t {
    return static_cast<Py_ssize_t>(gbc_state<GroebnerBasisState>(Borrowed(self)).basis->generators.size());
  });
}

// Takes integer keys only; a slice fails in the index extraction. The polynomial is copied out, so
// it outlives the basis object.
PyObject* basis_getitem(PyObject* self, PyObject* key) noexcept {
  return bind::guarded([&]() -> PyRef {
    const GroebnerBasisState& s = gbc_state<GroebnerBasisState>(Borrowed(self));
    Py_ssize_t i = 0;
    if (!gbc_index(Borrowed(key), s.basis->generators.size(), "GroebnerBasis index out of range", i)) return {};
    return gbc_new_poly(s.vars, s.basis->generators[static_cast<std::size_t>(i)], s.pool);
  });
}

// Builds the complete list first and returns that list's iterator. The iterator holds its own
// reference to the list, so the local one may be dropped.
PyObject* basis_iter(PyObject* self) noexcept {
  return bind::guarded([&]() -> PyRef {
    PyRef list = gbc_basis_polys(gbc_state<GroebnerBasisState>(Borrowed(self)));
    if (!list) return {};
    return PyRef::steal(PyObject_GetIter(list.get()));
  });
}

PyObject* basis_repr(PyObject* self) noexcept {
  return bind::guarded([&] {
    return bind::new_str(("GroebnerBasis(n_generators=" +
                          std::to_string(gbc_state<GroebnerBasisState>(Borrowed(self)).basis->generators.size()) + ")")
                             .c_str());
  });
}

PyGetSetDef kBasisGetSet[] = {
    {"order", &gbc_getter<basis_order>, nullptr, "The monomial order the generators are reduced under.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The three constructors are static methods: they are called on the class and receive no instance,
// which is why their self parameter is unnamed.
bind::Function g_basis_methods[] = {
    bind::make_function<kBasisComputeSig, basis_compute>(METH_STATIC),
    bind::make_function<kBasisComputeF5Sig, basis_compute_f5>(METH_STATIC),
    bind::make_function<kBasisComputeRawSig, basis_compute_raw>(METH_STATIC),
    bind::make_function<kBasisReduceSig, basis_reduce>(),
    bind::make_function<kBasisContainsSig, basis_contains>(),
    bind::make_function<kBasisEliminateSig, basis_eliminate>(),
    bind::make_function<kBasisToExprsSig, basis_to_exprs>(),
    bind::make_function<kBasisVariablesSig, basis_variables>(),
    bind::make_function<kBasisPolynomialsSig, basis_polynomials>(),
};

// The length and item slots are the mapping ones, so basis[-1] reaches basis_getitem with the key
// as written, and gbc_index does the wrap-around.
const PyType_Slot kBasisSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<GroebnerBasisState>)},
    {Py_tp_repr, reinterpret_cast<void*>(&basis_repr)},
    {Py_tp_iter, reinterpret_cast<void*>(&basis_iter)},
    {Py_mp_length, reinterpret_cast<void*>(&basis_len)},
    {Py_mp_subscript, reinterpret_cast<void*>(&basis_getitem)},
    {Py_tp_getset, kBasisGetSet},
};

// The methods and slots tables are referred to and not copied in this initialiser, so they are
// static objects defined before it.
const bind::ClassSpec kGroebnerBasisSpec{
    .name = "talvoro.GroebnerBasis",
    .doc = "A computed Gröbner basis for a polynomial ideal.\n\n"
           "Built by GroebnerBasis.compute(), compute_f5() or compute_raw(); a sequence of GbPoly generators, "
           "interreduced and monic.",
    .basicsize = static_cast<int>(sizeof(bind::Instance<GroebnerBasisState>)),
    .methods = g_basis_methods,
    .slots = kBasisSlots,
};

// ---------------------------------------------------------------- ParametricGbPoly

PyRef param_poly_terms_impl(const ParamGbPolyState& s) {
  // Coefficients are rational functions and can be shown only as expressions, so unlike
  // GbPoly.terms this needs a pool.
  if (!s.pool)
    return bind::raise_value_error("ParametricGbPoly carries no variable context; rebuild it with ParametricGroebnerBasis.compute()");
  const ExprPool& pool = core_pool(s.pool.borrow());
  std::vector<PyRef> items;
  for (const auto& [e, c] : s.poly.terms) {
    // Named from params alone; an empty result means a coefficient uses a parameter position
    // beyond that list.
    auto ce = param_coeff_to_expr(c, s.params, pool);
    if (!ce) return bind::raise_value_error("coefficient mentions more parameters than were named");
    PyRef pair = gbc_pair(gbc_exponents(e), wrap_expr(s.pool.borrow(), *ce));
    if (!pair) return {};
    items.push_back(std::move(pair));
  }
  return gbc_list(std::move(items));
}

constexpr bind::Signature kParamPolyTermsSig{
    .name = "terms",
    .doc = "terms($self)\n--\n\nThe terms as ``(exponents, coefficient)`` pairs.\n\n"
           "The coefficient of each term is an Expr in the parameters (numerator times denominator**-1).",
    .owner = "ParametricGbPoly"};
PyRef param_poly_terms(Borrowed self, const Args<kParamPolyTermsSig>&) {
  return param_poly_terms_impl(gbc_state<ParamGbPolyState>(self));
}

constexpr bind::Signature kParamPolyToExprSig{
    .name = "to_expr",
    .doc = "to_expr($self)\n--\n\nConvert back to an :class:`Expr`, coefficients and all.",
    .owner = "ParametricGbPoly"};
// Needs both name lists, one for the exponents and one for the coefficients, and takes no
// replacement names as GbPoly.to_expr does.
PyRef param_poly_to_expr(Borrowed self, const Args<kParamPolyToExprSig>&) {
  const ParamGbPolyState& s = gbc_state<ParamGbPolyState>(self);
  if (!s.pool)
    return bind::raise_value_error("ParametricGbPoly carries no variable context; rebuild it with ParametricGroebnerBasis.compute()");
  auto e = parametric_gbpoly_to_expr(s.poly, s.vars, s.params, core_pool(s.pool.borrow()));
  if (!e) return bind::raise_value_error("polynomial is over more variables or parameters than were named");
  return wrap_expr(s.pool.borrow(), *e);
}

constexpr bind::Signature kParamPolyVariablesSig{
    .name = "variables",
    .doc = "variables($self)\n--\n\nThe variables naming exponent slots 0, 1, ….",
    .owner = "ParametricGbPoly"};
PyRef param_poly_variables(Borrowed self, const Args<kParamPolyVariablesSig>&) {
  const ParamGbPolyState& s = gbc_state<ParamGbPolyState>(self);
  // Returning an empty list without a pool matches GbPoly.variables; only the methods that must
  // build expressions raise.
  return s.pool ? gbc_exprs(s.pool.borrow(), s.vars) : gbc_list({});
}

constexpr bind::Signature kParamPolyParametersSig{
    .name = "parameters",
    .doc = "parameters($self)\n--\n\nThe parameters of the coefficient field, in order.",
    .owner = "ParametricGbPoly"};
PyRef param_poly_parameters(Borrowed self, const Args<kParamPolyParametersSig>&) {
  const ParamGbPolyState& s = gbc_state<ParamGbPolyState>(self);
  return s.pool ? gbc_exprs(s.pool.borrow(), s.params) : gbc_list({});
}

constexpr bind::Signature kParamPolySpecializeSig{
    .name = "specialize",
    .doc = "specialize($self, values)\n--\n\nSubstitute rational values for the parameters, giving a :class:`GbPoly`.\n\n"
           "One exact value (int or Fraction) per parameter; ParamGroebnerError E-PARAMGB-003 for a wrong count "
           "and E-PARAMGB-004 at a pole of a coefficient.",
    .owner = "ParametricGbPoly"};
// Works on this polynomial alone and checks for poles of its coefficients, whereas the basis
// method of the same name also has the basis's conditions to respect.
PyRef param_poly_specialize(Borrowed self, const Args<kParamPolySpecializeSig>& args) {
  const ParamGbPolyState& s = gbc_state<ParamGbPolyState>(self);
  std::vector<BigRat> values;
  if (!gbc_values(args.given<"values">(), values)) return {};
  // The count is tested before the values are used: two parameters and one value give the
  // wrong-count error with the numbers 2 and 1.
  if (values.size() != s.poly.n_params)
    return bind::raise_instance(param_groebner_error_to_pyerr(
        ParamGroebnerError(ParamGroebnerError::WrongValueCount{s.poly.n_params, values.size()})));
  // With the count known to be right, an empty result is read as a vanishing denominator: a
  // coefficient 1/a has no value at a = 0.
  auto g = ParametricGbPoly::specialize(s.poly, values);
  if (!g) return bind::raise_instance(param_groebner_error_to_pyerr(ParamGroebnerError(ParamGroebnerError::OnDegeneracyLocus{})));
  // The parameters are gone after substitution, so the result is an ordinary GbPoly over the ring
  // variables only.
  return gbc_new_poly(s.vars, std::move(*g), s.pool);
}

// These counts come from the polynomial itself and not from the name lists, so they are right
// without a context too.
PyRef param_poly_n_vars(Borrowed self) { return PyRef::steal(PyLong_FromUnsignedLongLong(gbc_state<ParamGbPolyState>(self).poly.n_vars)); }
PyRef param_poly_n_params(Borrowed self) {
  return PyRef::steal(PyLong_FromUnsignedLongLong(gbc_state<ParamGbPolyState>(self).poly.n_params));
}
PyRef param_poly_is_zero(Borrowed self) { return PyRef::from_borrowed(gbc_state<ParamGbPolyState>(self).poly.is_zero() ? Py_True : Py_False); }
PyRef param_poly_n_terms(Borrowed self) { return PyRef::steal(PyLong_FromSize_t(gbc_state<ParamGbPolyState>(self).poly.terms.size())); }

PyObject* param_poly_repr(PyObject* self) noexcept {
  return bind::guarded([&] {
    const ParamGbPolyState& s = gbc_state<ParamGbPolyState>(Borrowed(self));
    return bind::new_str(("ParametricGbPoly(n_terms=" + std::to_string(s.poly.terms.size()) +
                          ", n_params=" + std::to_string(s.poly.n_params) + ")")
                             .c_str());
  });
}

PyGetSetDef kParamPolyGetSet[] = {
    {"n_vars", &gbc_getter<param_poly_n_vars>, nullptr, "Number of ring variables.", nullptr},
    {"is_zero", &gbc_getter<param_poly_is_zero>, nullptr, "True if this is the zero polynomial.", nullptr},
    {"n_terms", &gbc_getter<param_poly_n_terms>, nullptr, "Number of non-zero terms.", nullptr},
    {"n_params", &gbc_getter<param_poly_n_params>, nullptr, "Number of parameters in the coefficient field.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

bind::Function g_param_poly_methods[] = {
    bind::make_function<kParamPolyTermsSig, param_poly_terms>(),
    bind::make_function<kParamPolyToExprSig, param_poly_to_expr>(),
    bind::make_function<kParamPolyVariablesSig, param_poly_variables>(),
    bind::make_function<kParamPolyParametersSig, param_poly_parameters>(),
    bind::make_function<kParamPolySpecializeSig, param_poly_specialize>(),
};

const PyType_Slot kParamPolySlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<ParamGbPolyState>)},
    {Py_tp_repr, reinterpret_cast<void*>(&param_poly_repr)},
    {Py_tp_getset, kParamPolyGetSet},
};

const bind::ClassSpec kParamGbPolySpec{
    .name = "talvoro.ParametricGbPoly",
    .doc = "A polynomial in the ring variables whose coefficients are rational\nfunctions of the parameters, "
           "an element of ``Q(params)[vars]``.",
    .basicsize = static_cast<int>(sizeof(bind::Instance<ParamGbPolyState>)),
    .methods = g_param_poly_methods,
    .slots = kParamPolySlots,
};

// ---------------------------------------------------------------- ParametricGroebnerBasis

constexpr bind::Signature kPBasisComputeSig{
    .name = "compute",
    .doc = "compute(polys, vars, params, order=None)\n--\n\nCompute a Gröbner basis in ``Q(params)[vars]``.\n\n"
           "The parameters live in the coefficient field: they never enter the monomial order. The basis holds "
           "wherever none of its conditions() vanishes.\n\n"
           ">>> p = talvoro.ExprPool(); x, y, a = p.symbol('x'), p.symbol('y'), p.symbol('a')\n"
           ">>> B = talvoro.ParametricGroebnerBasis.compute([a*x - y, x + y - 1], [x, y], [a])\n"
           ">>> [str(c) for c in B.conditions()]   # a + 1 and a",
    .owner = "ParametricGroebnerBasis"};
// params is a required argument here, and the result is parametric even for an empty list, unlike
// GroebnerBasis.compute.
PyRef pbasis_compute(Borrowed, const Args<kPBasisComputeSig>& args) {
  std::vector<ExprHandle> polys, vars, params;
  std::optional<std::string> order;
  if (!args.get<"polys">(polys) || !args.get<"vars">(vars) || !args.get<"params">(params) || !args.get<"order">(order))
    return {};
  if (!check_same_pool("ParametricGroebnerBasis.compute",
                       {PoolArg("polys", std::span<const ExprHandle>(polys)), PoolArg("vars", std::span<const ExprHandle>(vars)),
                        PoolArg("params", std::span<const ExprHandle>(params))}))
    return {};
  return gbc_parametric_compute(polys, vars, params, gbc_order(order));
}

// The counterpart of gbc_basis_arg for parametric bases: it accepts a ParametricGbPoly over the
// same ring or an expression, and leaves a polynomial in out.
bool gbc_pbasis_arg(const ParamBasisState& s, Borrowed p, ParametricGbPoly& out) {
  if (g_param_gb_poly_cell.type() != nullptr && PyObject_TypeCheck(p.get(), g_param_gb_poly_cell.type())) {
    const ParamGbPolyState& gp = gbc_state<ParamGbPolyState>(p);
    // Both counts must agree, because exponent slots and parameter positions are matched by number
    // alone in the core.
    if (gp.poly.n_vars != s.basis->n_vars || gp.poly.n_params != s.basis->n_params) {
      bind::raise_value_error("ParametricGbPoly is over " + std::to_string(gp.poly.n_vars) + " variables and " +
                              std::to_string(gp.poly.n_params) + " parameters but the basis is over " +
                              std::to_string(s.basis->n_vars) + " and " + std::to_string(s.basis->n_params));
      return false;
    }
    // A polynomial without a context passes on its counts. If it has one, the pool must be the
    // same object and both lists must be equal, order included.
    if (gp.pool && (gp.pool.get() != s.pool.get() || gp.vars != s.vars || gp.params != s.params)) {
      bind::raise_value_error(
          "ParametricGbPoly is written over other variables or parameters than the basis; see "
          "ParametricGroebnerBasis.variables() and parameters()");
      return false;
    }
    out = gp.poly;
    return true;
  }
  if (is_expr(p)) {
    const ExprView e = expr_view(p);
    if (!check_same_pool("ParametricGroebnerBasis", {PoolArg("self.pool", s.pool.borrow()), PoolArg("expr.borrow()", e)}))
      return false;
    // Uses the basis's own lists, so a symbol that the basis treats as a parameter goes into the
    // coefficients here too.
    return gbc_convert_param(e.pool_object(), e.id, s.vars, s.params, out);
  }
  bind::raise_type_error("expected a ParametricGbPoly or an Expr");
  return false;
}

constexpr bind::Signature kPBasisReduceSig{
    .name = "reduce",
    .doc = "reduce($self, p)\n--\n\nReduce a polynomial modulo this basis; the remainder is a\n"
           ":class:`ParametricGbPoly`, zero exactly when p lies in the ideal over ``Q(params)``.",
    .owner = "ParametricGroebnerBasis"};
// Computes in the field of rational functions, so the remainder is again parametric and takes the
// basis's two name lists.
PyRef pbasis_reduce(Borrowed self, const Args<kPBasisReduceSig>& args) {
  const ParamBasisState& s = gbc_state<ParamBasisState>(self);
  ParametricGbPoly p;
  if (!gbc_pbasis_arg(s, args.given<"p">(), p)) return {};
  // Reduction reports only budget stops, so the failure branch uses the budget converter and not
  // the parametric one.
  auto r = bind::without_gil([&] { return ParametricGroebnerBasis::reduce(*s.basis, p); });
  if (!r) return gbc_raise_budget(r.error());
  return gbc_new_param_poly(s.vars, s.params, std::move(*r), s.pool);
}

constexpr bind::Signature kPBasisContainsSig{
    .name = "contains",
    .doc = "contains($self, p)\n--\n\nIdeal membership: true exactly when :meth:`reduce` gives zero.",
    .owner = "ParametricGroebnerBasis"};
// True says that p is in the ideal over the coefficient field; parameter values are not looked at
// in this call.
PyRef pbasis_contains(Borrowed self, const Args<kPBasisContainsSig>& args) {
  const ParamBasisState& s = gbc_state<ParamBasisState>(self);
  ParametricGbPoly p;
  if (!gbc_pbasis_arg(s, args.given<"p">(), p)) return {};
  auto r = bind::without_gil([&] { return ParametricGroebnerBasis::contains(*s.basis, p); });
  if (!r) return gbc_raise_budget(r.error());
  return PyRef::from_borrowed(*r ? Py_True : Py_False);
}

constexpr bind::Signature kPBasisToExprsSig{
    .name = "to_exprs",
    .doc = "to_exprs($self)\n--\n\nThe generators as :class:`Expr`, each meaning ``g = 0``.",
    .owner = "ParametricGroebnerBasis"};
// Always uses the stored names, since the class is created with a pool. The conditions are not
// part of the list; ask conditions() for them.
PyRef pbasis_to_exprs(Borrowed self, const Args<kPBasisToExprsSig>&) {
  const ParamBasisState& s = gbc_state<ParamBasisState>(self);
  std::vector<PyRef> items;
  for (const ParametricGbPoly& g : s.basis->generators) {
    auto e = parametric_gbpoly_to_expr(g, s.vars, s.params, core_pool(s.pool.borrow()));
    if (!e) return bind::raise_value_error("basis is over more variables or parameters than were named");
    PyRef obj = wrap_expr(s.pool.borrow(), *e);
    if (!obj) return {};
    items.push_back(std::move(obj));
  }
  return gbc_list(std::move(items));
}

constexpr bind::Signature kPBasisEliminateSig{
    .name = "eliminate",
    .doc = "eliminate($self, vars)\n--\n\nThe elimination ideal `I ∩ Q(params)[remaining vars]`.\n\n"
           "A lex basis whose first variables are the eliminated ones keeps its free generators; any other "
           "basis is recomputed. The conditions travel with the result (joined by those of a recomputation).",
    .owner = "ParametricGroebnerBasis"};
// Same slot translation as in GroebnerBasis.eliminate, but a recomputation may fail for reasons
// other than the budget, hence the parametric error converter.
PyRef pbasis_eliminate(Borrowed self, const Args<kPBasisEliminateSig>& args) {
  std::vector<ExprHandle> vars;
  if (!args.get<"vars">(vars)) return {};
  const ParamBasisState& s = gbc_state<ParamBasisState>(self);
  if (!check_same_pool("ParametricGroebnerBasis.eliminate",
                       {PoolArg("self.pool", s.pool.borrow()), PoolArg("vars", std::span<const ExprHandle>(vars))}))
    return {};
  std::vector<std::uint64_t> slots;
  for (const ExprHandle& h : vars) {
    auto it = std::find(s.vars.begin(), s.vars.end(), h.id);
    // The search covers ring variables only, so a parameter lands here as well, and the message
    // says why it cannot be eliminated.
    if (it == s.vars.end())
      return bind::raise_value_error(
          "eliminate() was given a symbol this basis is not written over; parameters cannot be eliminated — they "
          "are in the coefficient field");
    slots.push_back(static_cast<std::uint64_t>(it - s.vars.begin()));
  }
  auto r = bind::without_gil([&] { return ParametricGroebnerBasis::eliminate(*s.basis, slots); });
  if (!r) return bind::raise_instance(param_groebner_error_to_pyerr(r.error()));
  // Both lists are kept whole, so the result can be compared with the original basis by
  // equals_ideal or contains_ideal.
  return gbc_new_param_basis(std::make_shared<const ParametricGroebnerBasis>(std::move(*r)), s.vars, s.params, s.pool);
}

constexpr bind::Signature kPBasisVariablesSig{
    .name = "variables",
    .doc = "variables($self)\n--\n\nThe ring variables naming exponent slots 0, 1, ….",
    .owner = "ParametricGroebnerBasis"};
PyRef pbasis_variables(Borrowed self, const Args<kPBasisVariablesSig>&) {
  const ParamBasisState& s = gbc_state<ParamBasisState>(self);
  return gbc_exprs(s.pool.borrow(), s.vars);
}

constexpr bind::Signature kPBasisParametersSig{
    .name = "parameters",
    .doc = "parameters($self)\n--\n\nThe parameters of the coefficient field, in order.",
    .owner = "ParametricGroebnerBasis"};
PyRef pbasis_parameters(Borrowed self, const Args<kPBasisParametersSig>&) {
  const ParamBasisState& s = gbc_state<ParamBasisState>(self);
  return gbc_exprs(s.pool.borrow(), s.params);
}

// Writes conditions as expressions over the parameters. It serves the full list and the subset
// vanishing at a point, so both are shown in the same form.
PyRef gbc_conditions(const ParamBasisState& s, const std::vector<ParamPoly>& conds) {
  std::vector<PyRef> items;
  for (const ParamPoly& c : conds) {
    auto e = sparse_int_poly_to_expr(c, s.params, core_pool(s.pool.borrow()));
    // Conditions live in the parameters alone, so a failure here concerns params and not the ring
    // variables.
    if (!e) return bind::raise_value_error("condition mentions more parameters than were named");
    PyRef obj = wrap_expr(s.pool.borrow(), *e);
    if (!obj) return {};
    items.push_back(std::move(obj));
  }
  return gbc_list(std::move(items));
}

constexpr bind::Signature kPBasisConditionsSig{
    .name = "conditions",
    .doc = "conditions($self)\n--\n\nThe polynomials in the parameters whose non-vanishing this basis\nassumes: "
           "irreducible, primitive, with a positive leading coefficient. Empty when the basis holds for every "
           "parameter value.",
    .owner = "ParametricGroebnerBasis"};
// For the system a*x - y, x + y - 1 the list names a and a + 1: the basis makes no promise at a =
// 0 or a = -1.
PyRef pbasis_conditions(Borrowed self, const Args<kPBasisConditionsSig>&) {
  const ParamBasisState& s = gbc_state<ParamBasisState>(self);
  return gbc_conditions(s, s.basis->conditions);
}

// Reads a parameter point and requires one value for each parameter, in the order of parameters().
// On false the exception is set and out is not to be used.
bool gbc_point(const ParamBasisState& s, Borrowed values, std::vector<BigRat>& out) {
  if (!gbc_values(values, out)) return false;
  if (out.size() != s.basis->n_params) {
    bind::raise_instance(param_groebner_error_to_pyerr(
        ParamGroebnerError(ParamGroebnerError::WrongValueCount{s.basis->n_params, out.size()})));
    return false;
  }
  return true;
}

constexpr bind::Signature kPBasisVanishingSig{
    .name = "vanishing_conditions",
    .doc = "vanishing_conditions($self, values)\n--\n\nThe conditions that vanish at *values* — empty exactly when the basis\n"
           "is regular there.",
    .owner = "ParametricGroebnerBasis"};
// Returns those conditions that are zero at the point: with conditions a and a + 1, the value 0
// gives a list holding only a.
PyRef pbasis_vanishing(Borrowed self, const Args<kPBasisVanishingSig>& args) {
  const ParamBasisState& s = gbc_state<ParamBasisState>(self);
  std::vector<BigRat> point;
  if (!gbc_point(s, args.given<"values">(), point)) return {};
  return gbc_conditions(s, ParametricGroebnerBasis::vanishing_conditions(*s.basis, point));
}

constexpr bind::Signature kPBasisRegularSig{
    .name = "is_regular_at",
    .doc = "is_regular_at($self, values)\n--\n\nTrue when *values* lies off the degeneracy locus.",
    .owner = "ParametricGroebnerBasis"};
// Gives the yes-or-no form of the question vanishing_conditions answers in detail; both read the
// point through gbc_point.
PyRef pbasis_is_regular_at(Borrowed self, const Args<kPBasisRegularSig>& args) {
  const ParamBasisState& s = gbc_state<ParamBasisState>(self);
  std::vector<BigRat> point;
  if (!gbc_point(s, args.given<"values">(), point)) return {};
  return PyRef::from_borrowed(ParametricGroebnerBasis::is_regular_at(*s.basis, point) ? Py_True : Py_False);
}

constexpr bind::Signature kPBasisSpecializeSig{
    .name = "specialize",
    .doc = "specialize($self, values, verify=False)\n--\n\nSubstitute rational values for the parameters, giving an ordinary\n"
           ":class:`GroebnerBasis`.\n\nOn the degeneracy locus it refuses (E-PARAMGB-004) unless verify is True: "
           "then the specialised generators are returned when they generate the same ideal as the specialised "
           "input system, checked by two bases over ℚ.\n\n"
           ">>> B = talvoro.ParametricGroebnerBasis.compute([a*x - y, c*x + d*y - 1], [x, y], [a, c, d])\n"
           ">>> B.specialize([0, 1, 1], verify=True)",
    .owner = "ParametricGroebnerBasis"};
// Reads the point with gbc_values and not gbc_point, so errors about the point itself come from
// the core call and are translated below.
PyRef pbasis_specialize(Borrowed self, const Args<kPBasisSpecializeSig>& args) {
  const ParamBasisState& s = gbc_state<ParamBasisState>(self);
  bool verify = false;
  std::vector<BigRat> point;
  if (!gbc_values(args.given<"values">(), point)) return {};
  if (!args.get<"verify">(verify)) return {};
  // Verification computes two further bases, so it can take much longer than plain substitution;
  // the lock is released in both cases.
  auto r = bind::without_gil([&] {
    return verify ? ParametricGroebnerBasis::specialize_verified(*s.basis, point)
                  : ParametricGroebnerBasis::specialize(*s.basis, point);
  });
  if (!r) return bind::raise_instance(param_groebner_error_to_pyerr(r.error()));
  // The substituted generators are put under the parametric basis's order as they are; no new
  // basis is computed at this step.
  auto basis = std::make_shared<const GroebnerBasis>(GroebnerBasis{std::move(*r), s.basis->order});
  // The parameter list is dropped, because the coefficients are now plain rationals.
  return gbc_new_basis(std::move(basis), s.vars, s.pool, s.basis->n_vars);
}

// The shared source for polynomials() and iteration; it copies each generator together with both
// name lists.
PyRef gbc_pbasis_polys(const ParamBasisState& s) {
  std::vector<PyRef> items;
  for (const ParametricGbPoly& g : s.basis->generators) {
    PyRef p = gbc_new_param_poly(s.vars, s.params, g, s.pool);
    if (!p) return {};
    items.push_back(std::move(p));
  }
  return gbc_list(std::move(items));
}

constexpr bind::Signature kPBasisPolynomialsSig{
    .name = "polynomials",
    .doc = "polynomials($self)\n--\n\nThe generators as :class:`ParametricGbPoly`. Equivalent to ``list(basis)``.",
    .owner = "ParametricGroebnerBasis"};
PyRef pbasis_polynomials(Borrowed self, const Args<kPBasisPolynomialsSig>&) {
  return gbc_pbasis_polys(gbc_state<ParamBasisState>(self));
}

// Bases over other variable or parameter lists answer False.
template <bool Equal>
PyRef gbc_ideal_compare(const ParamBasisState& s, Borrowed other_obj) {
  // One body for both comparisons, chosen at compile time. For containment the direction matters:
  // the question is whether self contains other.
  ParamBasisState* o = nullptr;
  if (!bind::extract_instance(other_obj, g_param_basis_cell, "ParametricGroebnerBasis", o)) {
    bind::prefix_argument_error("other");
    return {};
  }
  // Lists are compared in order, so a basis over [x, y] and one over [y, x] answer False even if
  // they describe the same ideal. This also keeps mismatched slots out of the core.
  if (o->pool.get() != s.pool.get() || o->vars != s.vars || o->params != s.params) return PyRef::from_borrowed(Py_False);
  // The states of self and other are read without the lock; the references held by the running
  // call keep both objects alive.
  auto r = bind::without_gil([&] {
    return Equal ? ParametricGroebnerBasis::equals_ideal(*s.basis, *o->basis)
                 : ParametricGroebnerBasis::contains_ideal(*s.basis, *o->basis);
  });
  if (!r) return gbc_raise_budget(r.error());
  return PyRef::from_borrowed(*r ? Py_True : Py_False);
}

constexpr bind::Signature kPBasisEqualsSig{
    .name = "equals_ideal",
    .doc = "equals_ideal($self, other)\n--\n\nTrue when *other* generates the **same ideal** of ``Q(params)[vars]``.\n\n"
           "Bases over other variable or parameter lists answer False.",
    .owner = "ParametricGroebnerBasis"};
PyRef pbasis_equals_ideal(Borrowed self, const Args<kPBasisEqualsSig>& args) {
  return gbc_ideal_compare<true>(gbc_state<ParamBasisState>(self), args.given<"other">());
}

constexpr bind::Signature kPBasisContainsIdealSig{
    .name = "contains_ideal",
    .doc = "contains_ideal($self, other)\n--\n\nTrue when every generator of *other* lies in this ideal, i.e.\n"
           "other ⊆ self over ``Q(params)``. Bases over other variable or parameter lists answer False.",
    .owner = "ParametricGroebnerBasis"};
// Not symmetric: over [x], a basis of the ideal (x) contains that of (x**2), while the reverse
// question answers False.
PyRef pbasis_contains_ideal(Borrowed self, const Args<kPBasisContainsIdealSig>& args) {
  return gbc_ideal_compare<false>(gbc_state<ParamBasisState>(self), args.given<"other">());
}

// Gives the order the generators are kept under, which specialize passes on to the ordinary basis
// it builds.
PyRef pbasis_order(Borrowed self) { return bind::new_str(gbc_order_name(gbc_state<ParamBasisState>(self).basis->order)); }
PyRef pbasis_n_params(Borrowed self) {
  return PyRef::steal(PyLong_FromUnsignedLongLong(gbc_state<ParamBasisState>(self).basis->n_params));
}

Py_ssize_t pbasis_len(PyObject* self) noexcept {
  return bind::guarded([&]() -> Py_ssize_t {
    return static_cast<Py_ssize_t>(gbc_state<ParamBasisState>(Borrowed(self)).basis->generators.size());
  });
}

// Indexing follows the rules of gbc_index, so negative positions work; the result is a separate
// ParametricGbPoly with both lists attached.
PyObject* pbasis_getitem(PyObject* self, PyObject* key) noexcept {
  return bind::guarded([&]() -> PyRef {
    const ParamBasisState& s = gbc_state<ParamBasisState>(Borrowed(self));
    Py_ssize_t i = 0;
    if (!gbc_index(Borrowed(key), s.basis->generators.size(), "ParametricGroebnerBasis index out of range", i)) return {};
    return gbc_new_param_poly(s.vars, s.params, s.basis->generators[static_cast<std::size_t>(i)], s.pool);
  });
}

// As for GroebnerBasis, the generators are wrapped up front, and the loop then runs over an
// ordinary Python list.
PyObject* pbasis_iter(PyObject* self) noexcept {
  return bind::guarded([&]() -> PyRef {
    PyRef list = gbc_pbasis_polys(gbc_state<ParamBasisState>(Borrowed(self)));
    if (!list) return {};
    return PyRef::steal(PyObject_GetIter(list.get()));
  });
}

// Shows the number of conditions too, so a reader sees at once whether the basis is tied to
// assumptions about the parameters.
PyObject* pbasis_repr(PyObject* self) noexcept {
  return bind::guarded([&] {
    const ParamBasisState& s = gbc_state<ParamBasisState>(Borrowed(self));
    return bind::new_str(("ParametricGroebnerBasis(n_generators=" + std::to_string(s.basis->generators.size()) +
                          ", n_params=" + std::to_string(s.basis->n_params) +
                          ", n_conditions=" + std::to_string(s.basis->conditions.size()) + ")")
                             .c_str());
  });
}

PyGetSetDef kPBasisGetSet[] = {
    {"order", &gbc_getter<pbasis_order>, nullptr, "The monomial order the generators are reduced under.", nullptr},
    {"n_params", &gbc_getter<pbasis_n_params>, nullptr, "Number of parameters in the coefficient field.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Only compute is static. The other entries read the state of self, so they are bound to an
// instance.
bind::Function g_pbasis_methods[] = {
    bind::make_function<kPBasisComputeSig, pbasis_compute>(METH_STATIC),
    bind::make_function<kPBasisReduceSig, pbasis_reduce>(),
    bind::make_function<kPBasisContainsSig, pbasis_contains>(),
    bind::make_function<kPBasisToExprsSig, pbasis_to_exprs>(),
    bind::make_function<kPBasisEliminateSig, pbasis_eliminate>(),
    bind::make_function<kPBasisVariablesSig, pbasis_variables>(),
    bind::make_function<kPBasisParametersSig, pbasis_parameters>(),
    bind::make_function<kPBasisConditionsSig, pbasis_conditions>(),
    bind::make_function<kPBasisVanishingSig, pbasis_vanishing>(),
    bind::make_function<kPBasisRegularSig, pbasis_is_regular_at>(),
    bind::make_function<kPBasisSpecializeSig, pbasis_specialize>(),
    bind::make_function<kPBasisPolynomialsSig, pbasis_polynomials>(),
    bind::make_function<kPBasisEqualsSig, pbasis_equals_ideal>(),
    bind::make_function<kPBasisContainsIdealSig, pbasis_contains_ideal>(),
};

const PyType_Slot kPBasisSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<ParamBasisState>)},
    {Py_tp_repr, reinterpret_cast<void*>(&pbasis_repr)},
    {Py_tp_iter, reinterpret_cast<void*>(&pbasis_iter)},
    {Py_mp_length, reinterpret_cast<void*>(&pbasis_len)},
    {Py_mp_subscript, reinterpret_cast<void*>(&pbasis_getitem)},
    {Py_tp_getset, kPBasisGetSet},
};

// Like the other specs, it ties the instance size to its state type; gbc_new must be given exactly
// that type with this spec.
const bind::ClassSpec kParamBasisSpec{
    .name = "talvoro.ParametricGroebnerBasis",
    .doc = "A Gröbner basis computed with the parameters in the **coefficient field**.\n\n"
           "Valid generically: at every parameter point where none of conditions() vanishes.",
    .basicsize = static_cast<int>(sizeof(bind::Instance<ParamBasisState>)),
    .methods = g_pbasis_methods,
    .slots = kPBasisSlots,
};

// ---------------------------------------------------------------- PrimaryComponent

constexpr bind::Signature kComponentPrimarySig{
    .name = "primary", .doc = "primary($self)\n--\n\nGröbner basis of the primary component.", .owner = "PrimaryComponent"};
// The basis is copied out of the component, so the returned object can outlive it, and each call
// gives a new one.
PyRef component_primary(Borrowed self, const Args<kComponentPrimarySig>&) {
  const PrimaryComponentState& s = gbc_state<PrimaryComponentState>(self);
  // The count is taken from vars, since the component's polynomials were converted over that full
  // list.
  return gbc_new_basis(std::make_shared<const GroebnerBasis>(s.component->primary), s.vars, s.pool, s.vars.size());
}

constexpr bind::Signature kComponentPrimeSig{.name = "associated_prime",
                                             .doc = "associated_prime($self)\n--\n\nGröbner basis of the associated prime (√Q).",
                                             .owner = "PrimaryComponent"};
// Both accessors use the same variables and pool, so the prime and the primary basis accept the
// same polynomials in contains().
PyRef component_prime(Borrowed self, const Args<kComponentPrimeSig>&) {
  const PrimaryComponentState& s = gbc_state<PrimaryComponentState>(self);
  return gbc_new_basis(std::make_shared<const GroebnerBasis>(s.component->associated_prime), s.vars, s.pool, s.vars.size());
}

// Counts the generators of both bases, read from the stored component without building any basis
// object.
PyObject* component_repr(PyObject* self) noexcept {
  return bind::guarded([&] {
    const PrimaryComponentState& s = gbc_state<PrimaryComponentState>(Borrowed(self));
    return bind::new_str(("PrimaryComponent(primary_generators=" + std::to_string(s.component->primary.generators.size()) +
                          ", associated_generators=" + std::to_string(s.component->associated_prime.generators.size()) + ")")
                             .c_str());
  });
}

bind::Function g_component_methods[] = {
    bind::make_function<kComponentPrimarySig, component_primary>(),
    bind::make_function<kComponentPrimeSig, component_prime>(),
};

const PyType_Slot kComponentSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<PrimaryComponentState>)},
    {Py_tp_repr, reinterpret_cast<void*>(&component_repr)},
};

const bind::ClassSpec kPrimaryComponentSpec{
    .name = "PrimaryComponent",
    .basicsize = static_cast<int>(sizeof(bind::Instance<PrimaryComponentState>)),
    .methods = g_component_methods,
    .slots = kComponentSlots,
};

// ---------------------------------------------------------------- module functions

constexpr bind::Signature kExprToGbPolySig{
    .name = "expr_to_gbpoly",
    .doc = "expr_to_gbpoly(expr, vars)\n--\n\nConvert a polynomial expression into a :class:`GbPoly` over vars.\n\n"
           "Exponent slot i belongs to vars[i]. ValueError \"not a polynomial: …\" when expr is not a polynomial "
           "with rational coefficients in vars."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x, y = pool.symbol(\"x\"), pool.symbol(\"y\")\n"
           ">>> g = tv.expr_to_gbpoly(x ** 2 + 3 * y, [x, y])\n"
           ">>> g.terms()\n"
           "[((0, 1), 3), ((2, 0), 1)]\n"
           ">>> g.to_expr()\n"
           "(x^2 + (y * 3))"};
// The gate from expressions to GbPoly for compute_raw. The order of vars fixes the slots: over [x,
// y], 3*y gets the exponents (0, 1), over [y, x] it gets (1, 0).
PyRef py_expr_to_gbpoly(Borrowed, const Args<kExprToGbPolySig>& args) {
  ExprView expr;
  std::vector<ExprHandle> vars;
  if (!args.get<"expr">(expr) || !args.get<"vars">(vars)) return {};
  if (!check_same_pool("expr_to_gbpoly", {PoolArg("expr", expr), PoolArg("vars", std::span<const ExprHandle>(vars))}))
    return {};
  if (vars.empty()) return bind::raise_value_error("expr_to_gbpoly requires at least one variable");
  // Done before conversion for the same reason as in gbc_convert_all, which is not used here
  // because there is a single expression.
  if (!guard_expr_depth(expr.pool_object(), expr.id)) return {};
  const IdList ids = gbc_ids(vars);
  auto p = expr_to_gbpoly_vars(expr.core(), expr.id, ids);
  if (!p) return gbc_raise_conversion(p.error());
  // ref() turns the borrowed pool into an owning reference for the new object, which may live
  // longer than the argument.
  return gbc_new_poly(ids, std::move(*p), expr.pool_object().ref());
}

constexpr bind::Signature kRadicalSig{
    .name = "radical",
    .doc = "radical(polys, vars=None)\n--\n\nRadical √I of the ideal generated by `polys`.\n\n"
           "Certified for monomial, principal and zero-dimensional ideals and, beyond them, through a certified "
           "primary decomposition; otherwise refused (E-IDEAL-005). vars defaults to the free symbols in creation "
           "order; the basis is lex in vars."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> tv.radical([x ** 2 * (x - 1)], [x]).to_exprs()\n"
           "[(x^2 + (x * -1))]"};
// Settles the variables first, then converts and runs the core under lex. A refusal by the core is
// raised as an exception, so a returned basis is never a partial answer.
PyRef py_radical(Borrowed, const Args<kRadicalSig>& args) {
  std::vector<ExprHandle> polys;
  std::optional<std::vector<ExprHandle>> vars;
  if (!args.get<"polys">(polys) || !args.get<"vars">(vars)) return {};
  std::span<const ExprHandle> vspan = vars ? std::span<const ExprHandle>(*vars) : std::span<const ExprHandle>();
  if (!check_same_pool("radical", {PoolArg("polys", std::span<const ExprHandle>(polys)), PoolArg("vars", vspan)})) return {};
  if (polys.empty()) return bind::raise_value_error("radical requires at least one polynomial");
  const PyRef pool = polys[0].pool;
  const ExprPool& core = core_pool(pool.borrow());
  IdList ids;
  // None and an empty list differ here: None asks for the symbols to be collected, while vars=[]
  // is an error.
  if (vars) {
    if (vars->empty()) return bind::raise_value_error("radical requires at least one variable");
    ids = gbc_ids(*vars);
  } else {
    // A set removes symbols shared between polynomials and keeps them sorted by id, so the slot
    // order does not depend on the order of polys.
    std::set<ExprId> symbols;
    for (const ExprHandle& h : polys) {
      // Needed at this point too, since collecting symbols walks the expression before
      // gbc_convert_all applies its own guard.
      if (!guard_expr_depth(pool.borrow(), h.id)) return {};
      for (ExprId s : free_symbols(core, h.id)) symbols.insert(s);
    }
    // Happens when the polynomials are all constants; there is then no ring to build, and the
    // caller can still name variables explicitly.
    if (symbols.empty()) return bind::raise_value_error("radical: no free symbols found to use as variables");
    ids.assign(symbols.begin(), symbols.end());
  }
  std::vector<GbPoly> converted;
  if (!gbc_convert_all(pool.borrow(), polys, ids, converted)) return {};
  auto r = bind::without_gil([&] { return radical(std::move(converted), MonomialOrder::Lex); });
  if (!r) return bind::raise_instance(ideal_error_to_pyerr(r.error()));
  // The radical is an ordinary basis object, so it can be reduced by, eliminated from and indexed
  // like one from compute().
  return gbc_new_basis(std::make_shared<const GroebnerBasis>(std::move(*r)), ids, pool, ids.size());
}

constexpr bind::Signature kPrimaryDecompositionSig{.name = "primary_decomposition",
                                                   .doc = "primary_decomposition(polys, vars)\n--\n\n"};
// Here vars is required. The core runs under lex, and each component is wrapped separately in the
// order the core gives them.
PyRef py_primary_decomposition(Borrowed, const Args<kPrimaryDecompositionSig>& args) {
  std::vector<ExprHandle> polys, vars;
  if (!args.get<"polys">(polys) || !args.get<"vars">(vars)) return {};
  if (!check_same_pool("primary_decomposition",
                       {PoolArg("polys", std::span<const ExprHandle>(polys)), PoolArg("vars", std::span<const ExprHandle>(vars))}))
    return {};
  if (polys.empty() || vars.empty())
    return bind::raise_value_error("primary_decomposition requires at least one polynomial and one variable");
  const PyRef pool = polys[0].pool;
  const IdList ids = gbc_ids(vars);
  std::vector<GbPoly> converted;
  if (!gbc_convert_all(pool.borrow(), polys, ids, converted)) return {};
  auto r = bind::without_gil([&] { return primary_decomposition(std::move(converted), MonomialOrder::Lex); });
  // Shares its error converter with radical; the refusal kind decides there which code the
  // exception carries.
  if (!r) return bind::raise_instance(ideal_error_to_pyerr(r.error()));
  std::vector<PyRef> items;
  for (PrimaryComponent& c : *r) {
    // Each component is moved out of the result list, which is not used again; the ids and the
    // pool are copied into each object.
    PyRef obj = gbc_new(g_primary_component_cell, kPrimaryComponentSpec,
                        PrimaryComponentState{std::make_shared<const PrimaryComponent>(std::move(c)), ids, pool});
    if (!obj) return {};
    items.push_back(std::move(obj));
  }
  return gbc_list(std::move(items));
}

}  // namespace

// Entry for other units that hold a core basis. The slot count is taken from vars, so the list
// must name each slot of the basis.
PyRef new_groebner_basis_object(std::shared_ptr<const GroebnerBasis> basis, IdList vars, const PyRef& pool) {
  const std::size_t n_vars = vars.size();
  return gbc_new_basis(std::move(basis), std::move(vars), pool, n_vars);
}

// The caller supplies both lists in the order the basis was computed with, and a non-empty pool,
// since the methods borrow it unchecked.
PyRef new_parametric_groebner_basis_object(std::shared_ptr<const ParametricGroebnerBasis> basis, IdList vars,
                                           IdList params, const PyRef& pool) {
  return gbc_new_param_basis(std::move(basis), std::move(vars), std::move(params), pool);
}

// These return the type objects from the cells that gbc_new uses, so instances made before or
// after the call belong to the same class.
PyRef gb_poly_class() { return g_gb_poly_cell.get(kGbPolySpec); }
PyRef groebner_basis_class() { return g_groebner_basis_cell.get(kGroebnerBasisSpec); }
PyRef parametric_gb_poly_class() { return g_param_gb_poly_cell.get(kParamGbPolySpec); }
PyRef parametric_groebner_basis_class() { return g_param_basis_cell.get(kParamBasisSpec); }
PyRef primary_component_class() { return g_primary_component_cell.get(kPrimaryComponentSpec); }

// Lets other units create a GbPoly without access to the state struct, which is private to this
// one.
PyRef new_gb_poly_object(IdList vars, GbPoly poly, const PyRef& pool) {
  return gbc_new_poly(std::move(vars), std::move(poly), pool);
}

// Defined outside the unnamed namespace so that code elsewhere can refer to them; the functions
// they wrap stay internal.
bind::Function py_expr_to_gbpoly_def = bind::make_function<kExprToGbPolySig, py_expr_to_gbpoly>();
bind::Function py_radical_def = bind::make_function<kRadicalSig, py_radical>();
bind::Function py_primary_decomposition_def = bind::make_function<kPrimaryDecompositionSig, py_primary_decomposition>();

// Returns the exception without raising it; callers pass it to raise_instance. The lock is taken
// first because building an exception creates Python objects.
PyRef ideal_error_to_pyerr(const PrimaryDecompositionError& e) {
  bind::GilEnsure gil;
  // Tested before the other kinds, so a stopped run shows up as BudgetExceededError whichever
  // ideal function it came from.
  if (const BudgetError* stop = e.budget_error()) return budget_error_to_pyerr(py_budget_exceeded_error_type(), *stop);
  // A general failure may come with a more specific refusal recorded by the core. If there is one,
  // its message and kind replace the general text; otherwise the code falls through to the plain
  // conversion.
  if (std::holds_alternative<PrimaryDecompositionError::Failed>(e.value())) {
    if (auto refusal = take_ideal_refusal()) {
      // The kind picks the code: a radical refusal gives E-IDEAL-005, any other kind E-IDEAL-006.
      const bool radical_kind = refusal->kind == RefusalKind::Radical;
      const std::string_view code = radical_kind ? "E-IDEAL-005" : "E-IDEAL-006";
      return err_with_code(code, refusal->message, remediation_for_code(code).value_or(""));
    }
  }
  return err_with_code(e.code(), e.message(), e.remediation().value_or(""));
}

// Also only builds the exception. It serves computation, elimination and specialisation, as well
// as the wrong-count and pole errors made directly in this unit.
PyRef param_groebner_error_to_pyerr(const ParamGroebnerError& e) {
  bind::GilEnsure gil;
  if (const BudgetError* stop = e.budget_error()) return budget_error_to_pyerr(py_budget_exceeded_error_type(), *stop);
  return core_error_to_pyerr(py_param_groebner_error_type(), e);
}

}  // namespace talvoro::py
