/*
 * Binds polynomial normal forms, resultants, sparse interpolation and sparse gcd to Python as
 * module functions. A handler reads its arguments, checks that they belong to one pool where they
 * carry one, runs the engine, and turns the value or the error into a Python object; an empty
 * PyRef means that a Python exception is set. Handlers that read whole expressions also limit
 * their depth and clear the parked budget stop before the work, so that a stop found afterwards
 * belongs to this call. The interpolation handlers call back into Python through an adapter that
 * keeps the first exception until the engine has returned.
 */
#include "poly_algebra.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bind/error.hpp"
#include "bind/gil.hpp"
#include "budget/budget.hpp"
#include "convert.hpp"
#include "derived_result.hpp"
#include "error_conversion.hpp"
#include "exceptions.hpp"
#include "handles.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "pool_checks.hpp"
#include "poly/cancel_expr.hpp"
#include "poly/closed_reading.hpp"
#include "poly/gcd_sparse.hpp"
#include "poly/multipoly.hpp"
#include "poly/resultant.hpp"
#include "poly/sparse_interp.hpp"
#include "poly_classes.hpp"

namespace talvoro::py {

namespace {

// The signature is a template argument, so a handler names its arguments at compile time, as in
// args.get<"expr">. A false answer from get means that the conversion failed, and the handler
// returns {} at once.
template <const bind::Signature& S>
using Args = bind::Args<S>;

// An absent list and an empty one both give an empty span, which is enough for the pool check;
// code that must tell them apart has to test the optional itself. The span points into v, so v
// must outlive it.
std::span<const ExprHandle> span_of(const std::optional<std::vector<ExprHandle>>& v) {
  return v ? std::span<const ExprHandle>(*v) : std::span<const ExprHandle>();
}

// Order and duplicates are kept. The position of an id ties it to a coordinate, for instance of
// the points that sparse_interp hands to eval, so the ids must not be sorted here.
IdList ids_of(const std::vector<ExprHandle>& v) {
  IdList out;
  out.reserve(v.size());
  for (const ExprHandle& h : v) out.push_back(h.id);
  return out;
}

// ---------------------------------------------------------------- normal forms

constexpr bind::Signature kPolyNormalSig{
    .name = "poly_normal",
    .doc = "poly_normal(expr, vars)\n--\n\n"
           "The canonical sum-of-products form of a polynomial expression over the variables vars: products "
           "expanded, like terms collected, monomials in sorted order. ConversionError when expr is not a "
           "polynomial with integer coefficients in vars."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> tv.poly_normal((x + 1) * (x - 1), [x])\n"
           "(-1 + x^2)"};
// Holds the interpreter lock from start to end, unlike cancel_like, which does the same kind of
// work without it. The expression is first rewritten by read_closed_constants, and only the
// rewritten id goes to poly_normal.
PyRef py_poly_normal(Borrowed, const Args<kPolyNormalSig>& args) {
  ExprView expr;
  std::vector<ExprHandle> vars;
  if (!args.get<"expr">(expr) || !args.get<"vars">(vars)) return {};
  if (!check_same_pool("poly_normal", {PoolArg("expr", expr), PoolArg("vars", std::span<const ExprHandle>(vars))}))
    return {};
  // The depth is tested before the reading and the conversion below descend into the expression.
  if (!guard_expr_depth(expr.pool_object(), expr.id)) return {};
  // As for cancel: a degree too large is the budget's error when a checkpoint stopped the
  // conversion or the building of the expression (the stop is parked), or when a size check
  // refused a product or a power (the refusal is kept).
  pending_budget_error_slot().reset();
  const ExprId read = read_closed_constants(expr.core(), expr.id);
  // A stop parked during the reading is raised here, so that poly_normal is not started after the
  // budget has already ended the work.
  if (std::optional<PyRef> stopped = budget_exceeded_to_pyerr()) return bind::raise_instance(std::move(*stopped));
  std::optional<BudgetError> refused;
  // The call and take_refused_allocation share one lambda because the refusal has to be taken
  // before the scope object refusals is destroyed. The refusal itself outlives the lambda in
  // refused.
  auto r = [&] {
    RefusedAllocationScope refusals;
    auto out = poly_normal(expr.core(), read, ids_of(vars));
    if (!out) refused = take_refused_allocation();
    return out;
  }();
  // A parked stop goes before a kept refusal, and both count only for DegreeTooLarge. A failure of
  // another kind goes straight to the ConversionError below, even when a refusal was kept.
  if (!r && r.error().kind() == ConversionError::Kind::DegreeTooLarge) {
    if (std::optional<PyRef> stopped = budget_exceeded_to_pyerr()) return bind::raise_instance(std::move(*stopped));
    if (refused) return bind::raise_instance(budget_error_to_pyerr(py_budget_exceeded_error_type(), *refused));
  }
  if (!r) return bind::raise_instance(conversion_error_to_pyerr(r.error()));
  return wrap_expr(expr.pool_object(), *r);
}

// cancel and together: one operation under two names.
template <const bind::Signature& S>
PyRef cancel_like(const Args<S>& args, const char* name) {
  // The parameter name serves only the pool check, so that a mismatch is reported under the
  // function the user called, cancel or together.
  ExprView expr;
  std::optional<std::vector<ExprHandle>> vars;
  if (!args.template get<"expr">(expr) || !args.template get<"vars">(vars)) return {};
  if (!check_same_pool(name, {PoolArg("expr", expr), PoolArg("vars", span_of(vars))})) return {};
  if (!guard_expr_depth(expr.pool_object(), expr.id)) return {};
  // A shared owner of the core pool is taken while the lock is still held. The block below runs
  // without the lock and works through this owner, not through the Python object of the pool.
  const std::shared_ptr<ExprPool> pool = shared_core_pool(expr.pool_object());
  // A degree too large is the budget's error when a checkpoint stopped the conversion (the
  // stop is parked) or a size check refused a product, a power or a gcd (the refusal is kept).
  pending_budget_error_slot().reset();
  std::optional<BudgetError> refused;
  // This block must not touch Python objects, since other threads may run Python meanwhile. It
  // uses the core pool, plain ids and the already converted vars; a stop or a refusal becomes a
  // Python exception only after the lock is held again.
  auto r = bind::without_gil([&] {
    // Closed constants are the numbers they are: (x² − D)/(x − D) with D = e^(iπ) + 2 is
    // (x² − 1)/(x − 1), whose generators are those of the read expression.
    const ExprId read = read_closed_constants(*pool, expr.id);
    // An absent vars selects the free symbols, but a list that was given and is empty stays empty.
    // This is why the optional is tested here and span_of is not used.
    const IdList ids = vars ? ids_of(*vars) : free_symbols(*pool, read);
    RefusedAllocationScope refusals;
    auto out = cancel(*pool, read, ids);
    if (!out) refused = take_refused_allocation();
    return out;
  });
  if (!r && r.error().kind() == ConversionError::Kind::DegreeTooLarge) {
    if (std::optional<PyRef> stopped = budget_exceeded_to_pyerr()) return bind::raise_instance(std::move(*stopped));
    if (refused) return bind::raise_instance(budget_error_to_pyerr(py_budget_exceeded_error_type(), *refused));
  }
  if (!r) return bind::raise_instance(conversion_error_to_pyerr(r.error()));
  return wrap_expr(expr.pool_object(), *r);
}

// The doc opens with the call form and a line of two dashes, the layout from which CPython takes
// __text_signature__; the docstring shown to users begins after it. The other signatures follow
// the same layout.
constexpr bind::Signature kCancelSig{
    .name = "cancel",
    .doc = "cancel(expr, vars=None)\n--\n\n"
           "The rational expression over one denominator in lowest terms: numerator times denominator to the "
           "power -1, the numerator alone over the denominator 1, or 0. Anything that is not a polynomial in vars "
           "(default: the free symbols of expr) is an opaque generator. ConversionError on failure."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> tv.cancel((x ** 2 - 1) / (x - 1))\n"
           "(x + 1)"};
PyRef py_cancel(Borrowed, const Args<kCancelSig>& args) { return cancel_like(args, "cancel"); }

constexpr bind::Signature kTogetherSig{
    .name = "together",
    .doc = "together(expr, vars=None)\n--\n\nThe same as cancel: the expression over one denominator in lowest terms."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x, y = pool.symbol(\"x\"), pool.symbol(\"y\")\n"
           ">>> tv.together(1 / x + 1 / y)\n"
           "((x + y) * (x * y)^-1)"};
// Shares cancel_like with py_cancel, so a change in the algorithm reaches both. Only the signature
// and the name in a pool error differ.
PyRef py_together(Borrowed, const Args<kTogetherSig>& args) { return cancel_like(args, "together"); }

// ---------------------------------------------------------------- resultants

PyRef resultant_error_to_pyerr(const ResultantError& e) { return core_error_to_pyerr(py_resultant_error_type(), e); }

constexpr bind::Signature kResultantSig{
    .name = "resultant",
    .doc = "resultant(p, q, var)\n--\n\n"
           "The resultant of the polynomials p and q with respect to var, as a DerivedResult: an integer when "
           "only var occurs, else a polynomial in the other symbols. ResultantError when an input is not a "
           "polynomial with integer coefficients."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> tv.resultant(x ** 2 - 1, x - 2, x).value\n"
           "3"};
// The value is wrapped with a log of one step, the rule with the expressions before and after it,
// instead of being returned bare. In the example of the doc the only root of q = x - 2 is 2, q has
// leading coefficient 1, and p(2) = 4 - 1 = 3 is the resultant.
PyRef py_resultant(Borrowed, const Args<kResultantSig>& args) {
  ExprView p, q, var;
  if (!args.get<"p">(p) || !args.get<"q">(q) || !args.get<"var">(var)) return {};
  if (!check_same_pool("resultant", {PoolArg("p", p), PoolArg("q", q), PoolArg("var", var)})) return {};
  const ExprPool& pool = p.core();
  const ExprId pq[] = {p.id, q.id};
  // Both polynomials are tested in one call. The variable is not among them, because it goes to
  // the engine as a bare id and is not read as a polynomial.
  if (auto refused = check_depth_all(pool, pq)) return raise_depth_refusal(*refused);
  // The ids are copied into locals so that the block without the lock works on plain values and
  // the core pool.
  const ExprId pi = p.id, qi = q.id, vi = var.id;
  pending_budget_error_slot().reset();
  auto r = bind::without_gil([&] {
    return resultant(pool, read_closed_constants(pool, pi), read_closed_constants(pool, qi), vi);
  });
  // The stop is looked at before r and whatever r holds. A stop in either reading or in the engine
  // therefore wins over an error, and even over a value that was still produced.
  if (std::optional<PyRef> stopped = budget_exceeded_to_pyerr()) return bind::raise_instance(std::move(*stopped));
  if (!r) return bind::raise_instance(resultant_error_to_pyerr(r.error()));
  DerivedRecord record;
  record.log.push_back(RewriteStep{{}, r->step.rule, r->step.before, r->step.after});
  record.result = r->value;
  record.value = r->value;
  // The record takes its own reference to the pool object, because the result lives on after the
  // arguments of this call are gone.
  record.pool = p.pool_object().ref();
  return new_derived_result(std::move(record));
}

constexpr bind::Signature kSubresultantSig{
    .name = "subresultant_prs",
    .doc = "subresultant_prs(p, q, var)\n--\n\n"
           "The subresultant remainder sequence of two univariate polynomials in var with integer coefficients: "
           "a list [p, q, S2, …] (the input of larger degree first), exact, without content removal."
           " Raises ResultantError when an input is not a polynomial with integer coefficients."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> tv.subresultant_prs(x ** 2 - 1, x - 1, x)\n"
           "[(x^2 + -1), (x + -1)]"};
// Unlike py_resultant, this handler keeps the lock during the computation and returns the bare
// expressions without a log. The sequence itself starts only when both inputs have been read
// without a stop.
PyRef py_subresultant_prs(Borrowed, const Args<kSubresultantSig>& args) {
  ExprView p, q, var;
  if (!args.get<"p">(p) || !args.get<"q">(q) || !args.get<"var">(var)) return {};
  if (!check_same_pool("subresultant_prs", {PoolArg("p", p), PoolArg("q", q), PoolArg("var", var)})) return {};
  const ExprPool& pool = p.core();
  const ExprId pq[] = {p.id, q.id};
  if (auto refused = check_depth_all(pool, pq)) return raise_depth_refusal(*refused);
  pending_budget_error_slot().reset();
  const ExprId rp = read_closed_constants(pool, p.id), rq = read_closed_constants(pool, q.id);
  if (std::optional<PyRef> stopped = budget_exceeded_to_pyerr()) return bind::raise_instance(std::move(*stopped));
  auto r = subresultant_prs(pool, rp, rq, var.id);
  if (!r) return bind::raise_instance(resultant_error_to_pyerr(r.error()));
  // PyList_New leaves the slots null and PyList_SET_ITEM takes over the reference it is given,
  // hence the release() below. An early return drops a list that still has null slots, which
  // CPython's list deallocation accepts.
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(r->sequence.size())));
  if (!list) return {};
  for (std::size_t i = 0; i < r->sequence.size(); ++i) {
    PyRef e = wrap_expr(p.pool_object(), r->sequence[i]);
    if (!e) return {};
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), e.release());
  }
  return list;
}

// ---------------------------------------------------------------- sparse interpolation

// An integer argument of N: the unsigned conversion, its OverflowError naming the argument as
// its TypeError does.
template <bind::Name N, const bind::Signature& S, class T>
bool unsigned_arg(const Args<S>& args, T& out) {
  if (args.template get<N>(out)) return true;
  // Only an overflow is reworded; another exception stays as the conversion set it. The text has
  // to be read before PyErr_Clear discards it. An overflow text T for seed becomes "argument
  // 'seed': T".
  if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
    const std::string text = bind::pending_exception_text();
    PyErr_Clear();
    bind::raise_overflow_error("argument '" + std::string(N.view()) + "': " + text);
  }
  return false;
}

// The bridge between the engines' plain callbacks and a Python callable. The first failure of
// the callable (an exception, or a value that is not an int in [0, 2^64)) is kept, Python is
// not called again, and every later call answers 0; the binding raises the kept exception once
// the engine has returned, whatever the engine made of the zeros. A failure also parks a stop
// on the thread so that the engine's long loops end early.
class OracleAdapter {
 public:
  // The reference to eval is borrowed: the arguments of the Python call keep the callable alive,
  // so an adapter must not outlive the handler that made it.
  explicit OracleAdapter(Borrowed eval) : eval_(eval) {}

  // A new list is built for each point, so a callable that stores or changes its argument does not
  // disturb a later call. A failure while building the list is kept in the same way as an
  // exception of the callable.
  std::uint64_t call_point(std::span<const std::uint64_t> point) {
    if (first_error_) return 0;
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(point.size())));
    if (!list) return fail();
    for (std::size_t i = 0; i < point.size(); ++i) {
      PyRef v = bind::new_uint(point[i]);
      if (!v) return fail();
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), v.release());
    }
    return call(list);
  }

  // The univariate callable receives a bare int, not a list of length one.
  std::uint64_t call_scalar(std::uint64_t x) {
    if (first_error_) return 0;
    PyRef v = bind::new_uint(x);
    if (!v) return fail();
    return call(v);
  }

  // Raises the kept exception; false when there is none.
  bool raise_first_error() {
    if (!first_error_) return false;
    // The stop parked by fail() served only to end the engine's loops. If it stayed on the thread,
    // a later check could report a cancellation that no budget asked for.
    pending_budget_error_slot().reset();
    bind::raise_instance(std::move(first_error_));
    return true;
  }

 private:
  std::uint64_t call(const PyRef& argument) {
    // The engine may call eval many times without going back to the interpreter, so pending
    // signals are served before each call. A Ctrl-C shows up here as KeyboardInterrupt and is then
    // kept like any other first failure.
    if (PyErr_CheckSignals() != 0) return fail();
    PyRef result = PyRef::steal(PyObject_CallOneArg(eval_.get(), argument.get()));
    if (!result) return fail();
    std::uint64_t value = 0;
    // The range tested is that of a 64-bit unsigned integer. The adapter does not know the prime,
    // so it makes no comparison with it.
    if (!bind::FromPy<std::uint64_t>::extract(result.borrow(), value)) return fail();
    return value;
  }

  // Must be called with a Python exception pending. It takes the exception off the thread,
  // normalizes it so that value is an instance, and attaches the traceback to that instance,
  // because the type and the traceback are dropped and only the instance is kept. The returned 0
  // is a filler for the engine.
  std::uint64_t fail() {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (value != nullptr && traceback != nullptr) PyException_SetTraceback(value, traceback);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    // PyErr_Fetch handed over a reference to value, and steal takes it as it is; for this reason
    // value has no Py_XDECREF beside the other two.
    first_error_ = PyRef::steal(value);
    pending_budget_error_slot() = BudgetError(BudgetError::Cancelled{});
    return 0;
  }

  Borrowed eval_;
  // Empty until the first failure. Once it is set, call_point and call_scalar answer 0 without
  // entering Python.
  PyRef first_error_;
};

// The engine's failure as a Python exception: a parked budget stop first, then the error.
template <class E>
PyRef interp_failure(PyRef (*cls)(), const E& e) {
  // The exception class comes in as a function, so it is looked up only when no parked stop takes
  // the place of the error.
  if (std::optional<PyRef> parked = budget_exceeded_to_pyerr()) return bind::raise_instance(std::move(*parked));
  return bind::raise_instance(core_error_to_pyerr(cls(), e));
}

constexpr bind::Signature kSparseInterpUniSig{
    .name = "sparse_interp_univariate",
    .doc = "sparse_interp_univariate(eval, term_bound, prime)\n--\n\n"
           "The sparse polynomial over F_p (p = prime) with at most term_bound terms whose values eval(x) returns, "
           "by the Ben-Or/Tiwari algorithm: a list of (coefficient, exponent) pairs. eval is called with one int "
           "and must return an int in [0, p); its first exception is re-raised. SparseInterpError E-INTERP-001 to "
           "E-INTERP-004."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> tv.sparse_interp_univariate(lambda v: (3 * v ** 5 + 2) % 101, 2, 101)\n"
           "[(2, 0), (3, 5)]"};
// The engine runs with the lock held, since each value it asks for is a Python call.
PyRef py_sparse_interp_univariate(Borrowed, const Args<kSparseInterpUniSig>& args) {
  std::uint64_t term_bound = 0, prime = 0;
  if (!unsigned_arg<"term_bound">(args, term_bound) || !unsigned_arg<"prime">(args, prime)) return {};
  // The argument is taken as it was given, with no test that it can be called. An object that
  // cannot be called is noticed at the first call, whose TypeError is then the exception raised.
  OracleAdapter adapter(args.given<"eval">());
  auto r = sparse_interp_univariate([&](std::uint64_t x) { return adapter.call_scalar(x); }, term_bound, prime);
  // This must come before r is looked at. After a failed call the engine worked with zeros, so
  // neither its error nor its polynomial says anything about eval.
  if (adapter.raise_first_error()) return {};
  if (!r) return interp_failure(py_sparse_interp_error_type, r.error());
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(r->size())));
  if (!list) return {};
  for (std::size_t i = 0; i < r->size(); ++i) {
    // The coefficient is first and the exponent second: the term 3*x^5 becomes the pair (3, 5).
    PyRef c = bind::new_uint((*r)[i].first), e = bind::new_uint((*r)[i].second);
    if (!c || !e) return {};
    // PyTuple_Pack takes its own references, so c and e still drop theirs at the end of the turn,
    // whereas the list takes over the one reference of pair.
    PyRef pair = PyRef::steal(PyTuple_Pack(2, c.get(), e.get()));
    if (!pair) return {};
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), pair.release());
  }
  return list;
}

constexpr bind::Signature kSparseInterpSig{
    .name = "sparse_interp",
    .doc = "sparse_interp(eval, vars, term_bound, degree_bound, prime, seed=0)\n--\n\n"
           "The sparse polynomial over F_p in vars with at most term_bound terms and degree at most degree_bound "
           "in each variable whose values eval(point) returns (point: a list of ints in the order of vars), by "
           "Zippel's algorithm; a MultiPolyFp. Every answer is checked at fresh random points. eval's first "
           "exception is re-raised. SparseInterpError E-INTERP-001 to E-INTERP-004."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x, y = pool.symbol(\"x\"), pool.symbol(\"y\")\n"
           ">>> tv.sparse_interp(lambda pt: (3 * pt[0] ** 2 * pt[1] + 5) % 101, [x, y], 2, 2, 101)\n"
           "MultiPolyFp(5 + 3*x0^2*x1 (mod 101))"};
// Follows the univariate handler, but each call passes a list with one int per variable. The
// callable never sees the symbols themselves; vars gives only the number and the order of the
// coordinates.
PyRef py_sparse_interp(Borrowed, const Args<kSparseInterpSig>& args) {
  std::vector<ExprHandle> vars;
  std::uint64_t term_bound = 0, prime = 0, seed = 0;
  std::uint32_t degree_bound = 0;
  if (!args.get<"vars">(vars) || !unsigned_arg<"term_bound">(args, term_bound) ||
      !unsigned_arg<"degree_bound">(args, degree_bound) || !unsigned_arg<"prime">(args, prime) ||
      !unsigned_arg<"seed">(args, seed))
    return {};
  // One group is enough for the check to matter, because the symbols within vars may come from
  // different pools.
  if (!check_same_pool("sparse_interp", {PoolArg("vars", std::span<const ExprHandle>(vars))})) return {};
  OracleAdapter adapter(args.given<"eval">());
  auto r = zippel_interpolate([&](std::span<const std::uint64_t> q) { return adapter.call_point(q); }, ids_of(vars),
                              term_bound, degree_bound, prime, seed);
  if (adapter.raise_first_error()) return {};
  if (!r) return interp_failure(py_sparse_interp_error_type, r.error());
  // The result is given no pool, although vars came from one. It therefore prints by position: x0
  // stands for the first entry of vars and x1 for the second.
  return new_multi_poly_fp(std::move(*r), Borrowed());
}

constexpr bind::Signature kGcdSparseSig{
    .name = "gcd_sparse",
    .doc = "gcd_sparse(f, g, term_bound, degree_bound, seed=0)\n--\n\n"
           "The primitive gcd, positive at its greatest monomial, of two MultiPoly over the same variable list, by "
           "sparse interpolation modulo word primes and Chinese remaindering (term_bound: terms of the gcd; "
           "degree_bound: its degree in every variable but the first). The answer is checked by division, with "
           "FLINT's gcd as the fallback. SparseGcdError E-INTERP-010 to E-INTERP-012."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x, y = pool.symbol(\"x\"), pool.symbol(\"y\")\n"
           ">>> f = tv.MultiPoly.from_symbolic((x + y) * (x - 1), [x, y])\n"
           ">>> g = tv.MultiPoly.from_symbolic((x + y) * (y + 2), [x, y])\n"
           ">>> tv.gcd_sparse(f, g, 2, 1)\n"
           "MultiPoly(x1 + x0)"};
// The polynomials are used in place through pointers into the Python objects. On a null pointer
// the exception is already set, and prefix_error relates it to the argument f or g.
PyRef py_gcd_sparse(Borrowed, const Args<kGcdSparseSig>& args) {
  const MultiPolyObject* f = multi_poly_arg(args.given<"f">());
  if (f == nullptr) {
    Args<kGcdSparseSig>::prefix_error<"f">();
    return {};
  }
  const MultiPolyObject* g = multi_poly_arg(args.given<"g">());
  if (g == nullptr) {
    Args<kGcdSparseSig>::prefix_error<"g">();
    return {};
  }
  std::uint64_t term_bound = 0, seed = 0;
  std::uint32_t degree_bound = 0;
  if (!unsigned_arg<"term_bound">(args, term_bound) || !unsigned_arg<"degree_bound">(args, degree_bound) ||
      !unsigned_arg<"seed">(args, seed))
    return {};
  // A polynomial may have been made without a pool, in which case the single entry is null. Two
  // polynomials clash only when both have a pool and the pools differ.
  PyObject* const f_pool[] = {f->pool.get()};
  PyObject* const g_pool[] = {g->pool.get()};
  if (!check_same_pool("gcd_sparse", {PoolArg("f.pool", std::span<PyObject* const>(f_pool)),
                                      PoolArg("g.pool", std::span<PyObject* const>(g_pool))}))
    return {};
  // Both polynomials are read without the lock. That works because the caller's arguments keep the
  // objects alive and a MultiPoly does not change after it is made.
  auto r = bind::without_gil([&] { return sparse_gcd(f->poly, g->poly, term_bound, degree_bound, seed); });
  if (!r) return interp_failure(py_sparse_gcd_error_type, r.error());
  // The pool of f is preferred and that of g is the substitute; when neither has one, the gcd has
  // none either.
  return new_multi_poly(std::move(*r), f->pool ? f->pool.borrow() : g->pool.borrow());
}

}  // namespace

// Each definition joins a signature to its handler at compile time. A new function needs all of
// these: a signature, a handler, a definition here and its extern declaration in the header.
bind::Function py_poly_normal_def = bind::make_function<kPolyNormalSig, py_poly_normal>();
bind::Function py_cancel_def = bind::make_function<kCancelSig, py_cancel>();
bind::Function py_together_def = bind::make_function<kTogetherSig, py_together>();
bind::Function py_resultant_def = bind::make_function<kResultantSig, py_resultant>();
bind::Function py_subresultant_prs_def = bind::make_function<kSubresultantSig, py_subresultant_prs>();
bind::Function py_sparse_interp_univariate_def =
    bind::make_function<kSparseInterpUniSig, py_sparse_interp_univariate>();
bind::Function py_sparse_interp_def = bind::make_function<kSparseInterpSig, py_sparse_interp>();
bind::Function py_gcd_sparse_def = bind::make_function<kGcdSparseSig, py_gcd_sparse>();

}  // namespace talvoro::py
