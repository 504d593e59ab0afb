/*
 * Binds the engines for series, Puiseux series, limits, asymptotics and formal power series to
 * Python functions and classes. A typical function extracts its arguments, checks that the
 * expressions share one pool, refuses expressions that are too deep, runs the core engine, and
 * then either raises the converted error or wraps the result in a new Python object. An empty
 * PyRef, a false or a nullopt means that a Python exception is already set, so callers just
 * return. Budget stops can travel beside the normal result in a per-thread slot: several functions
 * clear it before the core call and look at it afterwards. Results made of expression ids keep a
 * reference to the Python pool object, while Fps objects hold no pool and are tied to the thread
 * that made them.
 */
#include "series_functions.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bind/error.hpp"
#include "bind/extract.hpp"
#include "bind/gil.hpp"
#include "bind/guard.hpp"
#include "bind/type.hpp"
#include "budget/budget.hpp"
#include "convert.hpp"
#include "derived_result.hpp"
#include "error_conversion.hpp"
#include "exceptions.hpp"
#include "handles.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/fatal.hpp"
#include "kernel/pool.hpp"
#include "limit/limit.hpp"
#include "limit/multilimit.hpp"
#include "pool_checks.hpp"
#include "quoting.hpp"
#include "series/asymptotic.hpp"
#include "series/fps.hpp"
#include "series/puiseux.hpp"
#include "series/series.hpp"

namespace talvoro::py {

namespace {

template <const bind::Signature& S>
using Args = bind::Args<S>;

constexpr std::uint64_t kTermCap = 1048576;

// The shared cap on orders, counts and indices: ValueError "{what} must be at most 1048576
// (got {n})".
bool check_term_cap(std::string_view what, std::uint64_t n) {
  // The bound is inclusive: 1048576 passes and 1048577 raises. False means that the ValueError is
  // already set, so the caller must return without raising again.
  if (n <= kTermCap) return true;
  bind::raise_value_error(fmt::format("{} must be at most {} (got {})", what, kTermCap, n));
  return false;
}


// The plain display of a node of `pool_obj`, a budget stop raised as its error.
std::optional<std::string> display_text(Borrowed pool_obj, ExprId id) {
  // The shared pointer keeps the core pool alive while the lock is released below, when other
  // Python threads can run and drop their references to it.
  std::shared_ptr<ExprPool> pool = shared_core_pool(pool_obj);
  const auto text = bind::without_gil([&] { return fmt_expr_checked(*pool, id); });
  if (!text) {
    // The error object is made and raised here, after without_gil has returned, because creating
    // Python objects needs the interpreter lock.
    bind::raise_instance(budget_error_to_pyerr(py_budget_exceeded_error_type(), text.error()));
    return std::nullopt;
  }
  return *text;
}

// A parked budget error of the thread, raised; true when there was one.
bool raise_parked_budget_error() {
  // Must be called with the interpreter lock held, since it builds a Python exception. Callers
  // test it before they look at their own error or result, so that a budget stop is reported as
  // BudgetExceededError and not as a failure of the engine.
  if (auto parked = take_pending_budget_error()) {
    bind::raise_instance(budget_error_to_pyerr(py_budget_exceeded_error_type(), *parked));
    return true;
  }
  return false;
}

// ================================================================ Series

struct SeriesState {
  // An ExprId means something only together with its pool, so the state owns a reference to the
  // Python pool object. The Series can then outlive the arguments of the call that made it.
  PyRef pool;
  ExprId id = 0;
};

bind::TypeCell g_series;

// Makes no type check of its own: self must already be a Series. That holds for the callers here,
// which are reached through the getters, methods and slots of the Series type.
SeriesState& series_state(Borrowed self) { return bind::instance_value<SeriesState>(self.get()); }

PyRef series_expr(Borrowed self) {
  const SeriesState& s = series_state(self);
  return wrap_expr(s.pool, s.id);
}

PyRef series_str(Borrowed self) {
  const SeriesState& s = series_state(self);
  // An empty text means that display_text has already raised, so the empty PyRef just passes that
  // error on.
  auto text = display_text(s.pool, s.id);
  return text ? bind::new_str(*text) : PyRef{};
}

// Wraps the text that str() gives. A sum brings its own parentheses, so "(x + O(x^2))" is shown as
// "Series((x + O(x^2)))", with two pairs.
PyRef series_repr(Borrowed self) {
  const SeriesState& s = series_state(self);
  auto text = display_text(s.pool, s.id);
  return text ? bind::new_str("Series(" + *text + ")") : PyRef{};
}

constexpr bind::Signature kTruncatedSig{
    .name = "truncated",
    .doc = "truncated($self)\n--\n\n"
           "The expansion without its O-term: a polynomial approximation, not the function. It is the right input "
           "for numeric evaluation near the expansion point and the wrong thing to substitute back into an "
           "identity.",
    .owner = "Series"};
// Works on the top node alone: a sum loses its direct O-term operands, a bare O-term becomes 0,
// and any other node comes back as it is. An O-term deeper inside an operand is not searched for.
// The result is a plain Expr and not a Series.
PyRef series_truncated(Borrowed self, const Args<kTruncatedSig>&) {
  const SeriesState& s = series_state(self);
  const ExprPool& pool = core_pool(s.pool);
  // The starting value covers nodes that are neither a sum nor an O-term: the stored id is then
  // returned unchanged.
  ExprId out = s.id;
  if (pool.kind(s.id) == NodeKind::Add) {
    IdList kept;
    for (ExprId c : pool.args(s.id))
      if (pool.kind(c) != NodeKind::BigO) kept.push_back(c);
    // The number of operands left decides the shape. None left gives 0, one left is returned by
    // itself, as x for x + O(x^2), and two or more are joined by a new sum, so that no sum with
    // fewer than two operands is requested.
    if (kept.empty()) out = expr_from_i64(pool, 0);
    else if (kept.size() == 1) out = kept[0];
    else out = add(pool, std::move(kept));
  } else if (pool.kind(s.id) == NodeKind::BigO) {
    // The expansion consists of the remainder alone, so without it the polynomial part is 0.
    out = expr_from_i64(pool, 0);
  }
  return wrap_expr(s.pool, out);
}

// The row of nulls marks the end of the table for Python and must stay last. The array is not
// const because the slot that carries it takes a plain void pointer.
PyGetSetDef kSeriesGetSet[] = {
    {"expr", &bind::getter_slot<series_expr>, nullptr, "The expansion, remainder included, as an `Expr`.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

bind::Function g_series_methods[] = {bind::make_function<kTruncatedSig, series_truncated>()};

const PyType_Slot kSeriesSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<SeriesState>)},
    {Py_tp_getset, kSeriesGetSet},
    {Py_tp_str, reinterpret_cast<void*>(&bind::unary_slot<series_str>)},
    {Py_tp_repr, reinterpret_cast<void*>(&bind::unary_slot<series_repr>)},
};

// The state type named in basicsize, in the dealloc slot, in series_state and in the new_instance
// call of py_series must be the same, because the state lives inside the Python object itself.
// Change all of them together.
const bind::ClassSpec kSeriesSpec{
    .name = "talvoro.Series",
    .doc = nullptr,
    .basicsize = static_cast<int>(sizeof(bind::Instance<SeriesState>)),
    .methods = g_series_methods,
    .slots = kSeriesSlots,
};

// Picks the most telling error that is available. A derivative stopped by the budget becomes
// BudgetExceededError. An order error gives way to the refusal recorded beside it, if there is
// one. Everything else is raised as SeriesError from err itself.
PyRef series_error_to_pyerr(const SeriesError& err) {
  if (const DiffError* d = err.diff_error())
    if (const auto* stop = std::get_if<DiffError::Stopped>(&d->value()))
      return budget_error_to_pyerr(py_budget_exceeded_error_type(), stop->error);
  if (err.is_order()) {
    // The recorded refusal wins over err. If it holds a budget figure, the caller sees
    // BudgetExceededError; otherwise the SeriesError is built from the refusal. Without a record,
    // control falls through to the general case below.
    if (auto refusal = take_series_refusal()) {
      if (refusal->budget) return budget_time_error_to_pyerr(py_budget_exceeded_error_type(), *refusal->budget);
      return core_error_to_pyerr(py_series_error_type(), *refusal);
    }
  }
  return core_error_to_pyerr(py_series_error_type(), err);
}

constexpr bind::Signature kSeriesSig{
    .name = "series",
    .doc = "series(expr, var, point, order)\n--\n\n"
           "`talvoro.series(expr, var, point, order) -> Series`\n\n"
           "The truncated Taylor or Laurent expansion of `expr` in `var` about `point`, with an explicit remainder "
           "O(h^order), h = var - point. About an infinite point (`pos_infinity()` or its negative) the expansion "
           "is in h = 1/var, each power of h written as a power of var: 1/(x + 1) about +\u221e to order 3 is "
           "x^-1 - x^-2 + O(x^-3).\n\n"
           "The expansion is **bounded**: it honours an active `Budget` and, without one, an internal work ceiling. "
           "Coefficients are formed by exact series arithmetic where it applies and otherwise by repeated "
           "differentiation without re-simplifying the derivatives, so an expression whose derivatives do not close "
           "grows by a constant factor per coefficient and a high order is unreachable rather than slow. Running out "
           "of room raises `SeriesError` with code E-SERIES-003 (or `BudgetExceededError` when a budget stopped "
           "it), never a shorter series."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> tv.series(tv.exp(x), x, pool.integer(0), 4)\n"
           "Series(((1 * 1) + (x * 1) + (1/2 * x^2) + (1/6 * x^3) + O(x^4)))"};
// The checks run from cheap to costly and all of them before the interpreter lock is released,
// because each can raise. The expansion itself then runs unlocked, and its outcome is turned into
// Python objects once the lock is held again.
PyRef py_series(Borrowed, const Args<kSeriesSig>& args) {
  ExprView e, var;
  std::uint32_t order = 0;
  if (!args.get<"expr">(e) || !args.get<"var">(var) || !args.get<"order">(order)) return {};
  if (!check_same_pool("series", {PoolArg("expr", e), PoolArg("var", var)})) return {};
  ExprId point = 0;
  // The point is read through expr_like_in_pool and not as an ExprView, with the pool of expr as
  // its target. That is why it is missing from the same-pool check above.
  if (!expr_like_in_pool(e.pool_object(), args.given<"point">(), point)) return {};
  std::shared_ptr<ExprPool> core = shared_core_pool(e.pool_object());
  const ExprId ids[] = {e.id, var.id, point};
  // The depth check comes before canonical_bound and the core call are given any of these
  // expressions. It covers the point too, which has its id by now.
  if (auto refused = check_depth_all(*core, ids)) return raise_depth_refusal(*refused);
  // Works on the local variable point, which is also what series() receives below, so this call
  // has to stay ahead of it.
  if (!canonical_bound(*core, point)) return {};
  if (!check_term_cap("series order", order)) return {};
  // Plain ids are copied out, so the unlocked block works with the core pool, ids and numbers and
  // touches no Python object.
  const ExprId ex = e.id, v = var.id;
  auto r = bind::without_gil([&] {
    // Clears what an earlier call on this thread may have left. A stop found in the slot after
    // this block then belongs to this call.
    pending_budget_error_slot().reset();
    return series(*core, ex, v, point, order);
  });
  if (!r) {
    // A stop the refusal cannot carry (a call refused for the memory it would take) is parked.
    if (r.error().is_order() && pending_budget_error_slot()) {
      // The result is dropped on purpose. Taking the refusal here keeps it from being found by
      // series_error_to_pyerr when a later call ends with an order error.
      take_series_refusal();
      raise_parked_budget_error();
      return {};
    }
    return bind::raise_instance(series_error_to_pyerr(r.error()));
  }
  // The class is fetched only after the expansion has succeeded. A null class means that an error
  // is set, and it must not reach the cast below.
  PyRef cls = series_class();
  if (!cls) return {};
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()),
                            SeriesState{PyRef::from_borrowed(e.pool), *r});
}

// ================================================================ PuiseuxExpansion

struct PuiseuxState {
  PyRef pool;
  // Runs parallel to coefficients: entry i of both vectors makes up one term, so they must have
  // equal length. puiseux_valuation takes the first entry as the leading exponent, so the
  // ascending order has to be kept.
  std::vector<BigRat> exponents;
  IdList coefficients;
  BigRat remainder_order;
  // Starts at 1, the index of a series with whole exponents, as 0 could not be a common
  // denominator.
  std::uint64_t ramification = 1;
  // rungs, conclusive_rungs, worst_margin and power_check_passed are copied from the core result
  // and shown by the evidence getter. Nothing here computes them again.
  std::uint64_t rungs = 0;
  std::uint64_t conclusive_rungs = 0;
  double worst_margin = 0;
  ExprId expr = 0;
  bool power_check_passed = false;
};

bind::TypeCell g_puiseux;

PuiseuxState& puiseux_state(Borrowed self) { return bind::instance_value<PuiseuxState>(self.get()); }

PyRef puiseux_expr(Borrowed self) { return wrap_expr(puiseux_state(self).pool, puiseux_state(self).expr); }

// Builds a new list on each access, so a caller may change it without touching the stored
// expansion. For sqrt(x + x^2) to order 2 the pairs are (1/2, 1) and (3/2, 1/2), the exponents as
// Fraction and the coefficients as Expr.
PyRef puiseux_terms(Borrowed self) {
  const PuiseuxState& s = puiseux_state(self);
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return {};
  for (std::size_t i = 0; i < s.exponents.size(); ++i) {
    PyRef e = rational_to_py_number(s.exponents[i]);
    if (!e) return {};
    PyRef c = wrap_expr(s.pool, s.coefficients[i]);
    if (!c) return {};
    // PyTuple_Pack and PyList_Append take references of their own, so e, c and pair can release
    // theirs at the end of each pass.
    PyRef pair = PyRef::steal(PyTuple_Pack(2, e.get(), c.get()));
    if (!pair || PyList_Append(list.get(), pair.get()) < 0) return {};
  }
  return list;
}

PyRef puiseux_valuation(Borrowed self) {
  const PuiseuxState& s = puiseux_state(self);
  // None and not 0 stands for "no term", since 0 is a real exponent: that of a constant leading
  // term.
  if (s.exponents.empty()) return PyRef::from_borrowed(Py_None);
  return rational_to_py_number(s.exponents.front());
}

PyRef puiseux_ramification(Borrowed self) { return bind::new_uint(puiseux_state(self).ramification); }
PyRef puiseux_remainder(Borrowed self) { return rational_to_py_number(puiseux_state(self).remainder_order); }

PyRef puiseux_evidence(Borrowed self) {
  const PuiseuxState& s = puiseux_state(self);
  PyRef d = PyRef::steal(PyDict_New());
  if (!d) return {};
  PyRef rungs = bind::new_uint(s.rungs), conclusive = bind::new_uint(s.conclusive_rungs);
  PyRef worst = PyRef::steal(PyFloat_FromDouble(s.worst_margin));
  // All values are made and tested before the first insertion, because PyDict_SetItemString must
  // not be given a null value. The dict takes its own references, so the local ones are released
  // as usual; Py_True and Py_False are passed as borrowed references.
  if (!rungs || !conclusive || !worst) return {};
  if (PyDict_SetItemString(d.get(), "rungs", rungs.get()) < 0 ||
      PyDict_SetItemString(d.get(), "conclusive_rungs", conclusive.get()) < 0 ||
      PyDict_SetItemString(d.get(), "worst_margin", worst.get()) < 0 ||
      PyDict_SetItemString(d.get(), "power_check_passed", s.power_check_passed ? Py_True : Py_False) < 0)
    return {};
  return d;
}

PyRef puiseux_repr(Borrowed self) {
  const PuiseuxState& s = puiseux_state(self);
  auto text = display_text(s.pool, s.expr);
  if (!text) return {};
  return bind::new_str("PuiseuxExpansion(" + *text + ", ramification=" + std::to_string(s.ramification) + ")");
}

PyGetSetDef kPuiseuxGetSet[] = {
    {"expr", &bind::getter_slot<puiseux_expr>, nullptr, "The whole expansion, remainder included, as an `Expr`.", nullptr},
    {"terms", &bind::getter_slot<puiseux_terms>, nullptr,
     "The (exponent, coefficient) pairs in ascending exponent order; exponents are `int` or `fractions.Fraction`.",
     nullptr},
    {"valuation", &bind::getter_slot<puiseux_valuation>, nullptr, "The leading exponent, or None when there is no term.", nullptr},
    {"ramification", &bind::getter_slot<puiseux_ramification>, nullptr,
     "The ramification index: every exponent's denominator divides it; 1 is a Laurent series.", nullptr},
    {"remainder_order", &bind::getter_slot<puiseux_remainder>, nullptr,
     "The exclusive truncation exponent: every omitted term has an exponent at least this large.", nullptr},
    {"evidence", &bind::getter_slot<puiseux_evidence>, nullptr,
     "The verification figures: rungs, conclusive_rungs, worst_margin and power_check_passed.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const PyType_Slot kPuiseuxSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<PuiseuxState>)},
    {Py_tp_getset, kPuiseuxGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(&bind::unary_slot<puiseux_repr>)},
};

const bind::ClassSpec kPuiseuxSpec{
    .name = "talvoro.experimental.PuiseuxExpansion",
    .doc = "A verified Puiseux expansion \u2014 the result of `experimental.puiseux_series`.\n\n"
           "Holding one means the expansion was checked before it was handed over: numerically, by the decay of "
           "the residual of every truncation at points approaching the expansion point, and, where the shape "
           "allows it, exactly, by comparing the series raised to the ramification index with an independent "
           "expansion of the same power. There is no constructor, so an unchecked expansion cannot be made to look "
           "like a checked one.",
    .basicsize = static_cast<int>(sizeof(bind::Instance<PuiseuxState>)),
    .slots = kPuiseuxSlots,
};

constexpr bind::Signature kPuiseuxSig{
    .name = "puiseux_series",
    .doc = "puiseux_series(expr, var, point, order)\n--\n\n"
           "`experimental.puiseux_series(expr, var, point, order) -> PuiseuxExpansion`\n\n"
           "The truncated expansion of `expr` in fractional powers of h = var - point: every term with exponent "
           "below `order` is present and the remainder is O(h^order). Every returned expansion has been verified, "
           "numerically at several points approaching the point and, where the shape allows it, exactly by raising "
           "the series to the ramification index and comparing it with an independent expansion of the same power; "
           "an expansion that could not be confirmed raises `SeriesError` E-SERIES-006. A logarithm of a vanishing "
           "quantity, an essential singularity or a ramification index past the verifiable maximum is refused with "
           "E-SERIES-005."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> tv.puiseux_series(tv.sqrt(x + x ** 2), x, pool.integer(0), 2)\n"
           "PuiseuxExpansion(((1 * x^(1/2)) + (1/2 * x^(3/2)) + O(x^2)), ramification=2)"};
// Follows the steps of py_series up to the core call. The difference is in the budget: here a stop
// is carried inside the returned error, so the per-thread slot is neither cleared nor read.
PyRef py_puiseux_series(Borrowed, const Args<kPuiseuxSig>& args) {
  ExprView e, var;
  std::uint32_t order = 0;
  if (!args.get<"expr">(e) || !args.get<"var">(var) || !args.get<"order">(order)) return {};
  if (!check_same_pool("puiseux_series", {PoolArg("expr", e), PoolArg("var", var)})) return {};
  ExprId point = 0;
  if (!expr_like_in_pool(e.pool_object(), args.given<"point">(), point)) return {};
  std::shared_ptr<ExprPool> core = shared_core_pool(e.pool_object());
  const ExprId ids[] = {e.id, var.id, point};
  if (auto refused = check_depth_all(*core, ids)) return raise_depth_refusal(*refused);
  if (!canonical_bound(*core, point)) return {};
  if (!check_term_cap("puiseux order", order)) return {};
  const ExprId ex = e.id, v = var.id;
  auto r = bind::without_gil([&] { return puiseux_series(*core, ex, v, point, order); });
  if (!r) {
    // Asked first, because the general conversion below would turn a budget stop into a
    // SeriesError.
    if (const BudgetTimeError* stop = r.error().budget_stop())
      return bind::raise_instance(budget_time_error_to_pyerr(py_budget_exceeded_error_type(), *stop));
    return bind::raise_instance(core_error_to_pyerr(py_series_error_type(), r.error()));
  }
  PuiseuxState s;
  s.pool = PyRef::from_borrowed(e.pool);
  // Splits each (exponent, coefficient) pair over the two parallel vectors. Both pushes belong
  // together: one without the other would shift every later term in the terms getter.
  for (auto& [x, c] : r->terms) {
    s.exponents.push_back(x);
    s.coefficients.push_back(c);
  }
  s.remainder_order = r->remainder_order;
  s.ramification = r->ramification;
  s.rungs = r->rungs;
  s.conclusive_rungs = r->conclusive_rungs;
  s.worst_margin = r->worst_margin;
  s.expr = r->expr;
  s.power_check_passed = r->power_check_passed;
  PyRef cls = puiseux_expansion_class();
  if (!cls) return {};
  // The state is moved into the object, so s must not be read after this line.
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()), std::move(s));
}

// ================================================================ limit, multilimit

PyRef limit_error_to_pyerr(const LimitError& err) {
  // The not-computable case prefers the blocker that the engine has recorded, and the
  // refinement-depth case prefers a parked budget error. When the preferred record is absent, both
  // fall through to the plain LimitError at the end.
  if (err.is<LimitError::NotComputable>())
    if (auto b = limit_blocker_snapshot()) return core_error_to_pyerr(py_limit_error_type(), *b);
  if (err.is<LimitError::RefinementDepth>())
    if (const auto& parked = limit_pending_budget_error())
      return budget_error_to_pyerr(py_budget_exceeded_error_type(), *parked);
  return core_error_to_pyerr(py_limit_error_type(), err);
}

constexpr bind::Signature kLimitSig{
    .name = "limit",
    .doc = "limit(expr, var, point, dir=None)\n--\n\n"
           "Take a limit, with the GIL **released** for the duration of the core call.\n\n"
           "`limit` is the other budget-honouring engine beside `integrate`, and the same reasoning applies: "
           "`core_limit` takes the pool and no interpreter token, and the budget and work-ceiling state it uses is "
           "local to the calling thread, which releasing the lock does not change. `dir` is \"+\" (from above), "
           "\"-\" (from below) or None (two-sided); `point` is an `Expr` (+\u221e is `pool.pos_infinity()`, \u2212\u221e its negative). The "
           "result is a `DerivedResult`; a limit that depends on the sign of an undetermined parameter raises "
           "`LimitError` E-LIMIT-006 naming it, and a budget stop raises `BudgetExceededError`. A value that holds "
           "only where a divisor holding parameters is not 0 (x/(x + r) at 0 is 0 for r != 0) has one step, "
           "\"limit_assuming_nonzero\", whose side conditions name those divisors (and, for a value next to a region of "
           "a function's singular set, the inequality that keeps it off the region: pi/2 - |r + 1| > 0 for "
           "EllipticF(r + 1, 1))."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> tv.limit(tv.sin(x) / x, x, pool.integer(0)).value\n"
           "1\n"
           ">>> tv.limit(1 / x, x, pool.integer(0), dir=\"+\").value\n"
           "∞\n"
           ">>> tv.limit(x * tv.exp(-x), x, pool.pos_infinity()).value\n"
           "0"};
// The point must be an Expr here, whereas py_series also goes through expr_like_in_pool for it.
// There is no order argument, and so no term cap to check.
PyRef py_limit(Borrowed, const Args<kLimitSig>& args) {
  ExprView e, var, point;
  if (!args.get<"expr">(e) || !args.get<"var">(var) || !args.get<"point">(point)) return {};
  // This text equals neither "+" nor "-", so an omitted or None dir ends up as TwoSided in the
  // choice below.
  std::string dir = "+-";
  std::optional<std::string> given_dir;
  if (!args.get<"dir">(given_dir)) return {};
  if (given_dir) {
    // Unicode white space around the direction is ignored (str.strip).
    PyRef stripped = PyRef::steal(PyObject_CallMethod(args.given<"dir">().get(), "strip", nullptr));
    // The extraction above has succeeded with a value, so the object is a string and has a strip
    // method. Thus " + " becomes "+" and asks for the limit from above.
    if (!stripped) return {};
    Py_ssize_t n = 0;
    // The buffer belongs to the stripped string object. It is copied into dir while that object is
    // still alive, and no pointer to it is kept.
    const char* text = PyUnicode_AsUTF8AndSize(stripped.get(), &n);
    if (text == nullptr) return {};
    dir.assign(text, static_cast<std::size_t>(n));
  }
  const LimitDirection direction = dir == "+" ? LimitDirection::Plus : dir == "-" ? LimitDirection::Minus
                                                                                  : LimitDirection::TwoSided;
  if (!check_same_pool("limit", {PoolArg("expr", e), PoolArg("var", var), PoolArg("point", point)})) return {};
  std::shared_ptr<ExprPool> core = shared_core_pool(e.pool_object());
  const ExprId ids[] = {e.id, var.id, point.id};
  if (auto refused = check_depth_all(*core, ids)) return raise_depth_refusal(*refused);
  // A local copy is needed for canonical_bound to work on. From here on p, and not point.id, is
  // the point of the limit.
  ExprId p = point.id;
  if (!canonical_bound(*core, p)) return {};
  const ExprId ex = e.id, v = var.id;
  // The lock is released for the whole computation. The shared pointer in core keeps the pool
  // alive, and the closure uses nothing but the pool, ids and the direction.
  auto r = bind::without_gil([&] { return limit_explained(ex, v, p, direction, *core); });
  if (!r) return bind::raise_instance(limit_error_to_pyerr(r.error()));
  // Collects what the DerivedResult shows. The limit serves as both result and value, and the log
  // stays empty unless the value rests on conditions.
  DerivedRecord record;
  record.result = *r;
  record.value = *r;
  record.pool = PyRef::from_borrowed(e.pool);
  // Holds the expression, the variable and the limit, in that order; the point itself is not part
  // of it. For sin(x)/x at 0 the three are sin(x)/x, x and 1.
  record.tendsto_source = std::array<ExprId, 3>{ex, v, *r};
  // A value read through divisors that hold parameters holds where they are not 0: one step
  // carries them as its side conditions.
  if (const IdList divisors = noted_divisors(*core); !divisors.empty()) {
    // One step stands for the whole limit, however many divisors there are. For x/(x + r) at 0 it
    // leads from that expression to 0 and carries the condition r != 0.
    RewriteStep step{{}, "limit_assuming_nonzero", ex, *r};
    for (ExprId d : divisors) {
      // The helper chooses the kind of the condition as well as its quantity, because not each of
      // them is a "not 0": some are inequalities, such as pi/2 - |r + 1| > 0. The domain is set to
      // the reals for all of them.
      const auto [kind, quantity] = side_condition_of_divisor(d, *core);
      step.side_conditions.push_back(SideCondition{kind, Domain::Real, quantity});
    }
    record.log.push_back(std::move(step));
  }
  return finish_derived_result(new_derived_result(std::move(record)));
}

// Returns null with the error set when a value or an insertion fails. The set helper in
// py_multilimit accepts such a null and reports failure, so the caller can pass the result
// straight on.
PyRef path_dict(Borrowed pool_obj, const PathResult& p) {
  PyRef d = PyRef::steal(PyDict_New());
  if (!d) return {};
  PyRef desc = bind::new_str(p.description);
  PyRef value = wrap_expr(pool_obj, p.value);
  PyRef num = PyRef::steal(PyFloat_FromDouble(p.value_numeric));
  if (!desc || !value || !num) return {};
  if (PyDict_SetItemString(d.get(), "description", desc.get()) < 0 ||
      PyDict_SetItemString(d.get(), "value", value.get()) < 0 ||
      PyDict_SetItemString(d.get(), "value_numeric", num.get()) < 0)
    return {};
  return d;
}

constexpr bind::Signature kMultilimitSig{
    .name = "multilimit",
    .doc = "multilimit(f, x, y, a, b)\n--\n\n"
           "`experimental.multilimit(f, x, y, a, b)` \u2014 two-variable limit.\n\n"
           "The limit of f(x, y) as (x, y) tends to (a, b), as a dict:\n\n"
           "- {\"status\": \"value\", \"value\": Expr}: the limit, confirmed numerically near the point;\n"
           "- {\"status\": \"dne\", \"path_a\": {...}, \"path_b\": {...}}: the limit does not exist; the two paths "
           "(each a dict with \"description\", \"value\" and \"value_numeric\") have different limits;\n"
           "- {\"status\": \"undecided\"}: neither could be shown."
           "\n\nA limit it cannot decide is the status \"undecided\", not an error; only arguments of the wrong"
" kind or of two pools raise (TypeError, PoolError). The point (a, b) is a point of the plane: with an infinite "
           "a or b the status is \"undecided\"."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x, y = pool.symbol(\"x\"), pool.symbol(\"y\")\n"
           ">>> tv.multilimit(x * y / (x ** 2 + y ** 2), x, y, pool.integer(0), pool.integer(0))[\"status\"]\n"
           "'dne'\n"
           ">>> tv.multilimit(x + y, x, y, pool.integer(1), pool.integer(2))\n"
           "{'status': 'value', 'value': 3}"};
// Runs with the interpreter lock held from start to end, so a plain reference to the core pool is
// enough, where py_limit takes a shared pointer. The five arguments must all belong to one pool.
PyRef py_multilimit(Borrowed, const Args<kMultilimitSig>& args) {
  ExprView f, x, y, a, b;
  if (!args.get<"f">(f) || !args.get<"x">(x) || !args.get<"y">(y) || !args.get<"a">(a) || !args.get<"b">(b))
    return {};
  if (!check_same_pool("multilimit", {PoolArg("f", f), PoolArg("x", x), PoolArg("y", y), PoolArg("a", a),
                                      PoolArg("b", b)}))
    return {};
  const ExprPool& core = core_pool(f.pool_object());
  const ExprId ids[] = {f.id, x.id, y.id, a.id, b.id};
  if (auto refused = check_depth_all(core, ids)) return raise_depth_refusal(*refused);
  ExprId pa = a.id, pb = b.id;
  if (!canonical_bound(core, pa) || !canonical_bound(core, pb)) return {};
  // Takes the points from pa and pb, the variables that canonical_bound has worked on, and not
  // from a.id and b.id.
  const BivariateLimit r = bivariate_limit(core, f.id, x.id, y.id, pa, pb);
  PyRef d = PyRef::steal(PyDict_New());
  if (!d) return {};
  // Tests v first, so that a null from new_str, wrap_expr or path_dict never reaches the dict
  // call. The dict takes its own reference, which is why temporaries can be passed in.
  const auto set = [&](const char* key, const PyRef& v) { return v && PyDict_SetItemString(d.get(), key, v.get()) == 0; };
  // Three outcomes are told apart: a value, two paths that disagree, and everything else, reported
  // as "undecided". The last is an ordinary answer and raises nothing; the only failures left here
  // are those of building the dict.
  if (const auto* v = std::get_if<BivariateLimit::Value>(&r.result)) {
    if (!set("status", bind::new_str("value")) || !set("value", wrap_expr(f.pool_object(), v->value))) return {};
  } else if (const auto* n = std::get_if<BivariateLimit::Dne>(&r.result)) {
    if (!set("status", bind::new_str("dne")) || !set("path_a", path_dict(f.pool_object(), n->path_a)) ||
        !set("path_b", path_dict(f.pool_object(), n->path_b)))
      return {};
  } else if (!set("status", bind::new_str("undecided"))) {
    return {};
  }
  return d;
}

// ================================================================ asymptotics

PyRef asymptotic_error_to_pyerr(const AsymptoticError& err) {
  // The parked stop is asked for before err is looked at, so a stop in the slot hides err
  // completely. The callers must therefore clear the slot before their core call, or an old stop
  // would be reported in place of the real error.
  if (auto parked = take_pending_budget_error()) return budget_error_to_pyerr(py_budget_exceeded_error_type(), *parked);
  // A budget stop can also sit two levels down: an asymptotic error that wraps a differentiation
  // error that holds the stop. It is unpacked so that the caller still sees BudgetExceededError.
  if (const auto* d = std::get_if<AsymptoticError::Diff>(&err.value()))
    if (const auto* stop = std::get_if<DiffError::Stopped>(&d->error.value()))
      return budget_error_to_pyerr(py_budget_exceeded_error_type(), stop->error);
  return core_error_to_pyerr(py_asymptotic_error_type(), err);
}

constexpr bind::Signature kAsymptoticExpandSig{
    .name = "asymptotic_expand",
    .doc = "asymptotic_expand(f, var, n_terms)\n--\n\n"
           "`experimental.asymptotic_expand(f, var, n_terms)` \u2014 asymptotic expansion at +\u221e, returning a "
           "list of term `Expr`s, most significant first.\n\n"
           "The power scale (rational and algebraic functions, functions analytic at the limit of their argument) "
           "and single log/exp peels; every answer passes a numeric gate at x = 100, 10^4 and 10^6, which keeps "
           "only the leading terms it corroborates."
           " Raises AsymptoticError (E-ASYMPT-001 to E-ASYMPT-005) for an expression outside these scales."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> tv.asymptotic_expand(1 / (x + 1), x, 3)\n"
           "[x^-1, (-1 * x^-2), x^-3]"};
// Shares its error path with py_euler_maclaurin and py_coefficient_asymptotics, but returns a bare
// list of terms and not an AsymptoticReport. The core call is made with the interpreter lock held.
PyRef py_asymptotic_expand(Borrowed, const Args<kAsymptoticExpandSig>& args) {
  ExprView f, var;
  std::uint64_t n = 0;
  if (!args.get<"f">(f) || !args.get<"var">(var) || !args.get<"n_terms">(n)) return {};
  if (!check_same_pool("asymptotic_expand", {PoolArg("f", f), PoolArg("var", var)})) return {};
  const ExprPool& core = core_pool(f.pool_object());
  const ExprId ids[] = {f.id, var.id};
  if (auto refused = check_depth_all(core, ids)) return raise_depth_refusal(*refused);
  // Needed because asymptotic_error_to_pyerr trusts whatever it finds in this slot.
  pending_budget_error_slot().reset();
  auto r = asymptotic_expand(core, f.id, var.id, n);
  if (!r) return bind::raise_instance(asymptotic_error_to_pyerr(r.error()));
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return {};
  for (ExprId t : *r) {
    PyRef item = wrap_expr(f.pool_object(), t);
    if (!item || PyList_Append(list.get(), item.get()) < 0) return {};
  }
  return list;
}

// ---------------------------------------------------------------- AsymptoticReport

struct ReportState {
  std::string method;
  IdList terms;
  std::string rigor;
  // The status is one of the two texts written by new_report, "checked" or "assumed".
  // report_all_checked compares against the first of them.
  std::vector<std::pair<std::string, std::string>> hypotheses;  // (status, statement)
  std::vector<VerificationRow> verification;
  std::vector<std::string> derivation;
  // Gives the ids in terms their meaning. It is an owned reference, so the report stays usable
  // after the caller has let go of the pool.
  PyRef pool;
};

bind::TypeCell g_report;

ReportState& report_state(Borrowed self) { return bind::instance_value<ReportState>(self.get()); }

PyRef report_method(Borrowed self) { return bind::new_str(report_state(self).method); }
PyRef report_rigor(Borrowed self) { return bind::new_str(report_state(self).rigor); }

PyRef report_terms(Borrowed self) {
  const ReportState& s = report_state(self);
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return {};
  for (ExprId t : s.terms) {
    PyRef item = wrap_expr(s.pool, t);
    if (!item || PyList_Append(list.get(), item.get()) < 0) return {};
  }
  return list;
}

PyRef report_leading(Borrowed self) {
  const ReportState& s = report_state(self);
  // A report without terms gives None, and front() is never called on an empty list. The first
  // entry counts as the leading term because the core lists the most significant one first.
  if (s.terms.empty()) return PyRef::from_borrowed(Py_None);
  return wrap_expr(s.pool, s.terms.front());
}

PyRef report_hypotheses(Borrowed self) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return {};
  for (const auto& [status, statement] : report_state(self).hypotheses) {
    PyRef a = bind::new_str(status), b = bind::new_str(statement);
    if (!a || !b) return {};
    PyRef pair = PyRef::steal(PyTuple_Pack(2, a.get(), b.get()));
    if (!pair || PyList_Append(list.get(), pair.get()) < 0) return {};
  }
  return list;
}

// One entry with a status other than "checked" makes the answer False. A report with no hypotheses
// gives True, as nothing in it is assumed. The text compared here must stay the same as the one
// new_report writes.
PyRef report_all_checked(Borrowed self) {
  for (const auto& h : report_state(self).hypotheses)
    if (h.first != "checked") return bind::new_bool(false);
  return bind::new_bool(true);
}

PyRef report_verification(Borrowed self) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return {};
  for (const VerificationRow& r : report_state(self).verification) {
    // Four doubles become one tuple. Python callers unpack it by position, so the order at,
    // reference, approximation, relative_error is part of the interface.
    PyRef row = PyRef::steal(Py_BuildValue("(dddd)", r.at, r.reference, r.approximation, r.relative_error));
    if (!row || PyList_Append(list.get(), row.get()) < 0) return {};
  }
  return list;
}

// Tells two empty cases apart: without rows the result is None, and with rows whose errors are all
// NaN it is NaN. Otherwise it is the largest error that is a number.
PyRef report_max_relative_error(Borrowed self) {
  const auto& rows = report_state(self).verification;
  if (rows.empty()) return PyRef::from_borrowed(Py_None);
  // NaN marks "no number seen yet". Starting from 0 instead would make a column of NaN look like a
  // perfect match.
  double best = std::numeric_limits<double>::quiet_NaN();
  // The test for a NaN best is needed because a comparison with NaN is false, so no first value
  // could ever be taken. For the errors NaN, 0.02 and 0.01, best stays NaN, becomes 0.02 and then
  // keeps 0.02.
  for (const VerificationRow& r : rows)
    if (!std::isnan(r.relative_error) && (std::isnan(best) || r.relative_error > best)) best = r.relative_error;
  return PyRef::steal(PyFloat_FromDouble(best));
}

PyRef report_derivation(Borrowed self) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return {};
  for (const std::string& line : report_state(self).derivation) {
    PyRef s = bind::new_str(line);
    if (!s || PyList_Append(list.get(), s.get()) < 0) return {};
  }
  return list;
}

PyRef report_repr(Borrowed self) {
  const ReportState& s = report_state(self);
  // Shows the number of terms and not their text. Unlike the repr of a Series, this formats no
  // expression, so it cannot be stopped by a budget.
  return bind::new_str("AsymptoticReport(method=" + quoted_text(s.method) + ", terms=" + std::to_string(s.terms.size()) +
                ", rigor=" + quoted_text(s.rigor) + ")");
}

PyGetSetDef kReportGetSet[] = {
    {"method", &bind::getter_slot<report_method>, nullptr, "The method that produced the expansion.", nullptr},
    {"terms", &bind::getter_slot<report_terms>, nullptr, "The terms, most significant first.", nullptr},
    {"leading", &bind::getter_slot<report_leading>, nullptr, "The first term, or None.", nullptr},
    {"rigor", &bind::getter_slot<report_rigor>, nullptr, "\"proved_under_hypotheses\" or \"numerically_consistent\".", nullptr},
    {"hypotheses", &bind::getter_slot<report_hypotheses>, nullptr, "(status, statement) pairs; status \"checked\" or \"assumed\".",
     nullptr},
    {"all_hypotheses_checked", &bind::getter_slot<report_all_checked>, nullptr, "True when no hypothesis is assumed.", nullptr},
    {"verification", &bind::getter_slot<report_verification>, nullptr,
     "(at, reference, approximation, relative_error) rows of the numeric check.", nullptr},
    {"max_relative_error", &bind::getter_slot<report_max_relative_error>, nullptr,
     "The largest relative error of the verification rows (NaN passed over), or None without rows.", nullptr},
    {"derivation", &bind::getter_slot<report_derivation>, nullptr, "The derivation lines in order.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const PyType_Slot kReportSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<ReportState>)},
    {Py_tp_getset, kReportGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(&bind::unary_slot<report_repr>)},
};

const bind::ClassSpec kReportSpec{
    .name = "AsymptoticReport",
    .doc = "An asymptotic expansion with its evidence: the terms, most significant first, the hypotheses it rests "
           "on (checked or assumed), the rows of its numeric verification and its derivation. Made only by the "
           "asymptotics functions; there is no constructor.",
    .basicsize = static_cast<int>(sizeof(bind::Instance<ReportState>)),
    .slots = kReportSlots,
};

// Turns the core report into the state of a Python object. It takes the report by value, so terms,
// statements, rows and derivation lines are moved out of it and not copied. pool_obj must be the
// pool that the term ids belong to.
PyRef new_report(Borrowed pool_obj, AsymptoticReport r) {
  ReportState s;
  s.method = std::string(r.method);
  s.terms = std::move(r.terms);
  // These two texts are what Python callers compare with. Any rigor other than
  // ProvedUnderHypotheses is given the weaker one.
  s.rigor = r.rigor == AsymptoticRigor::ProvedUnderHypotheses ? "proved_under_hypotheses" : "numerically_consistent";
  for (Hypothesis& h : r.hypotheses) s.hypotheses.emplace_back(h.assumed ? "assumed" : "checked", std::move(h.statement));
  s.verification = std::move(r.verification);
  s.derivation = std::move(r.derivation);
  // pool_obj is borrowed for the length of the call, so the state takes a reference of its own.
  s.pool = PyRef::from_borrowed(pool_obj.get());
  PyRef cls = asymptotic_report_class();
  if (!cls) return {};
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()), std::move(s));
}

constexpr bind::Signature kEulerMaclaurinSig{
    .name = "euler_maclaurin",
    .doc = "euler_maclaurin(summand, k, a, n, *, corrections=2)\n--\n\n"
           "`talvoro.euler_maclaurin(summand, k, a, n, *, corrections=2) -> AsymptoticReport`\n\n"
           "The expansion of the sum of `summand` for k = a .. n as n \u2192 \u221e by the Euler\u2013Maclaurin "
           "formula: the antiderivative at n, the boundary term f(n)/2 and `corrections` Bernoulli terms. The "
           "additive constant (Euler's \u03b3 for f(k) = 1/k) is not determined by the formula: it is fitted "
           "numerically from the exact sum, refit at a second point and listed as an assumed hypothesis, and the "
           "report's rigor is \"numerically_consistent\". Raises `AsymptoticError` rather than guess when the "
           "summand has no symbolic antiderivative or no term survives the numeric gate. The sum of log k reaches "
           "Stirling's formula."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool()\n"
           ">>> k, n = pool.symbol(\"k\"), pool.symbol(\"n\")\n"
           ">>> r = tv.euler_maclaurin(k, k, 1, n)\n"
           ">>> r.leading\n"
           "(1/2 * n^2)"};
// The lower limit a is a machine integer and not an expression, so it takes part in neither the
// pool check nor the depth check. The upper limit n is a symbolic expression and does.
PyRef py_euler_maclaurin(Borrowed, const Args<kEulerMaclaurinSig>& args) {
  ExprView f, k, n;
  std::int64_t a = 0;
  // This starting value is the default of the corrections argument and must agree with the
  // "corrections=2" in the signature text above.
  std::uint64_t corrections = 2;
  if (!args.get<"summand">(f) || !args.get<"k">(k) || !args.get<"a">(a) || !args.get<"n">(n) ||
      !args.get<"corrections">(corrections))
    return {};
  if (!check_same_pool("euler_maclaurin", {PoolArg("summand", f), PoolArg("k", k), PoolArg("n", n)})) return {};
  const ExprPool& core = core_pool(f.pool_object());
  const ExprId ids[] = {f.id, k.id, n.id};
  if (auto refused = check_depth_all(core, ids)) return raise_depth_refusal(*refused);
  // Clears an old stop before the core call, as asymptotic_error_to_pyerr reads the slot before it
  // reads the error.
  pending_budget_error_slot().reset();
  auto r = euler_maclaurin(core, f.id, k.id, a, n.id, corrections);
  if (!r) return bind::raise_instance(asymptotic_error_to_pyerr(r.error()));
  return new_report(f.pool_object(), std::move(*r));
}

constexpr bind::Signature kCoefficientAsymptoticsSig{
    .name = "coefficient_asymptotics",
    .doc = "coefficient_asymptotics(gf, z, n)\n--\n\n"
           "`talvoro.experimental.coefficient_asymptotics(gf, z, n) -> AsymptoticReport`\n\n"
           "The growth of the coefficient of z^n in a rational generating function, read from the pole of smallest "
           "modulus: 1/(1 - z - z\u00b2) gives \u03c6\u207f/\u221a5. Raises `AsymptoticError` when that singularity "
           "is not unique, is complex, or the input is not rational."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool()\n"
           ">>> z, n = pool.symbol(\"z\"), pool.symbol(\"n\")\n"
           ">>> r = tv.coefficient_asymptotics(1 / (1 - 2 * z), z, n)\n"
           ">>> r.leading\n"
           "2^n"};
// Takes the same path as py_euler_maclaurin: clear the slot, call the core, then convert the error
// or wrap the report. For 1/(1 - 2z) the pole lies at z = 1/2, which gives the leading term
// (1/(1/2))^n = 2^n.
PyRef py_coefficient_asymptotics(Borrowed, const Args<kCoefficientAsymptoticsSig>& args) {
  ExprView gf, z, n;
  if (!args.get<"gf">(gf) || !args.get<"z">(z) || !args.get<"n">(n)) return {};
  if (!check_same_pool("coefficient_asymptotics", {PoolArg("gf", gf), PoolArg("z", z), PoolArg("n", n)})) return {};
  const ExprPool& core = core_pool(gf.pool_object());
  const ExprId ids[] = {gf.id, z.id, n.id};
  if (auto refused = check_depth_all(core, ids)) return raise_depth_refusal(*refused);
  pending_budget_error_slot().reset();
  auto r = coefficient_asymptotics(core, gf.id, z.id, n.id);
  if (!r) return bind::raise_instance(asymptotic_error_to_pyerr(r.error()));
  return new_report(gf.pool_object(), std::move(*r));
}

// ================================================================ Fps

struct FpsState {
  // Coefficients are worked out when they are read and then kept, so even a read changes the
  // series. This is why the object is bound to one thread.
  Fps series;
  unsigned long thread = 0;  // the creating thread
  // Notes the thread that runs the constructor. new_fps builds a temporary and hands it to
  // new_instance; the thread id travels along as a plain member, so the object carries the id of
  // the thread that called new_fps.
  FpsState(Fps s) noexcept : series(std::move(s)), thread(PyThread_get_thread_ident()) {}
};

bind::TypeCell g_fps;

// The series of an Fps object, on the thread that made it.
const Fps& fps_of(Borrowed obj) {
  // Expects an object already known to be an Fps: self comes from the type's own slots and
  // methods, and fps_arg checks its argument first. The thread is compared before the reference is
  // handed out, because reading through it fills the memo.
  FpsState& s = bind::instance_value<FpsState>(obj.get());
  if (s.thread != PyThread_get_thread_ident()) fatal("talvoro::PyFps is unsendable, but sent to another thread");
  return s.series;
}

// On the creating thread this is the ordinary deallocation. On any other thread the destructor of
// the state is not run, so what the series owns stays allocated, and only the memory of the Python
// object and its reference to the type are given back.
void fps_dealloc(PyObject* obj) noexcept {
  FpsState& s = bind::instance_value<FpsState>(obj);
  if (s.thread != PyThread_get_thread_ident()) {
    // The series' memo and handles belong to another thread: leave them, and say so. The report
    // names no object: a hook given this one could keep a reference to memory freed just below.
    PyErr_SetString(PyExc_RuntimeError, "talvoro::PyFps is unsendable, but is being dropped on another thread");
    // A deallocator cannot raise to a caller, so the error is reported as unraisable, which also
    // clears it.
    PyErr_WriteUnraisable(nullptr);
    // The type is read before tp_free, since obj may not be touched afterwards. An instance of a
    // heap type owns a reference to its type, and that reference is given up last, when tp_free is
    // no longer needed.
    PyTypeObject* type = Py_TYPE(obj);
    type->tp_free(obj);
    Py_DECREF(type);
    return;
  }
  bind::instance_dealloc<FpsState>(obj);
}

// Each Fps object made here comes through this function, whether from a constructor, a snapshot or
// an operation. It must run on the thread that is to use the object, with the interpreter lock
// held.
PyRef new_fps(Fps f) {
  PyRef cls = fps_class();
  if (!cls) return {};
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()), FpsState(std::move(f)));
}

// For constructors and operations that can refuse their input: a refusal is raised as the Fps
// error type, a success goes on to new_fps.
PyRef fps_result(std::expected<Fps, FpsError> r) {
  if (!r) return bind::raise_instance(core_error_to_pyerr(py_fps_error_type(), r.error()));
  return new_fps(std::move(*r));
}

// An Fps argument: "argument '{name}': '{}' object cannot be converted to 'Fps'".
template <const bind::Signature& S, bind::Name N>
const Fps* fps_arg(const Args<S>& args) {
  // Takes the raw argument object, because an Fps is recognised by its Python type and not
  // converted from other values.
  const Borrowed obj = args.template given<N>();
  // A null type means that the class has not been made yet, so no object can be an Fps. The test
  // also keeps the null from reaching PyObject_TypeCheck, which accepts subclasses as well.
  if (g_fps.type() == nullptr || !PyObject_TypeCheck(obj.get(), g_fps.type())) {
    // The order matters: the conversion error is set first, and prefix_error then adds the name of
    // the argument to it.
    bind::raise_conversion_error(obj, "Fps");
    Args<S>::template prefix_error<N>();
    return nullptr;
  }
  // The pointer leads into the Python object and is good only while that object lives, which the
  // arguments ensure for the length of the call. The thread of this operand is checked here too,
  // separately from that of self.
  return &fps_of(obj);
}

// Accepts any iterable, including a generator, and appends to out. On failure out may hold the
// items read so far, so callers drop it when the result is false.
bool rational_list(Borrowed obj, std::vector<BigRat>& out) {
  PyRef it = PyRef::steal(PyObject_GetIter(obj.get()));
  if (!it) return false;
  while (PyRef item = PyRef::steal(PyIter_Next(it.get()))) {
    BigRat q;
    if (!py_to_rational(item, q)) return false;
    out.push_back(std::move(q));
  }
  // PyIter_Next returns null both at the end and on an error, so the pending exception decides
  // which of the two ended the loop.
  return !PyErr_Occurred();
}

// Defines one signature and one function for a constructor without arguments. NAME is pasted as it
// stands, so the method table has to spell kzeroSig and fps_zero. The signature must be a named
// constant because it is passed as a template argument by reference.
#define FPS_STATIC(NAME, SIG, DOC, BODY)                                                   \
  constexpr bind::Signature k##NAME##Sig{.name = #NAME, .doc = SIG "\n--\n\n" DOC, .owner = "Fps"}; \
  PyRef fps_##NAME(Borrowed, const Args<k##NAME##Sig>&) { return new_fps(BODY); }

FPS_STATIC(zero, "zero()", "The zero series.", Fps::zero())
FPS_STATIC(x, "x()", "The series `x`.", Fps::x())
FPS_STATIC(exp_series, "exp_series()", "`exp(x) = \u2211 x\u207f/n!`.", Fps::exp_series())
FPS_STATIC(sin_series, "sin_series()", "`sin(x) = \u2211 (\u22121)\u1d4f x^{2k+1}/(2k+1)!`.", Fps::sin_series())
FPS_STATIC(cos_series, "cos_series()", "`cos(x) = \u2211 (\u22121)\u1d4f x^{2k}/(2k)!`.", Fps::cos_series())
FPS_STATIC(log1p_series, "log1p_series()", "`log(1+x) = \u2211_{n\u22651} (\u22121)^{n+1} x\u207f/n`.",
           Fps::log1p_series())
FPS_STATIC(atan_series, "atan_series()", "`atan(x) = \u2211_{k\u22650} (\u22121)\u1d4f x^{2k+1}/(2k+1)`.",
           Fps::atan_series())
#undef FPS_STATIC

constexpr bind::Signature kConstantSig{
    .name = "constant", .doc = "constant(c)\n--\n\nThe constant series `c`.", .owner = "Fps"};
PyRef fps_constant(Borrowed, const Args<kConstantSig>& args) {
  BigRat c;
  if (!py_to_rational(args.given<"c">(), c)) return {};
  return new_fps(Fps::constant(std::move(c)));
}

constexpr bind::Signature kBinomialSig{
    .name = "binomial_series",
    .doc = "binomial_series(alpha)\n--\n\nBinomial series `(1+x)^\u03b1 = \u2211 C(\u03b1,n) x\u207f` for rational "
           "`\u03b1`.",
    .owner = "Fps"};
// The exponent may be any rational. With alpha = 1/2 the series is that of sqrt(1 + x): 1 + 1/2 x
// - 1/8 x^2 and so on, since C(1/2, 2) = (1/2)(-1/2)/2 = -1/8.
PyRef fps_binomial(Borrowed, const Args<kBinomialSig>& args) {
  BigRat a;
  if (!py_to_rational(args.given<"alpha">(), a)) return {};
  return new_fps(Fps::binomial_series(std::move(a)));
}

constexpr bind::Signature kFromPolySig{
    .name = "from_poly",
    .doc = "from_poly(coeffs)\n--\n\nSeries from explicit ascending rational coefficients of a polynomial.",
    .owner = "Fps"};
// Position is the exponent: [1, 0, 3] stands for 1 + 3x^2, so zero coefficients have to be written
// out.
PyRef fps_from_poly(Borrowed, const Args<kFromPolySig>& args) {
  std::vector<BigRat> c;
  if (!rational_list(args.given<"coeffs">(), c)) return {};
  return new_fps(Fps::from_coeffs(std::move(c)));
}

constexpr bind::Signature kFromRationalSig{
    .name = "from_rational",
    .doc = "from_rational(num, den)\n--\n\nSeries of `p(x)/q(x)` from ascending coefficient lists `num` / `den` "
           "(requires `den[0] != 0`).",
    .owner = "Fps"};
PyRef fps_from_rational(Borrowed, const Args<kFromRationalSig>& args) {
  std::vector<BigRat> num, den;
  if (!rational_list(args.given<"num">(), num) || !rational_list(args.given<"den">(), den)) return {};
  // The division can be refused, so the result goes through fps_result. With num = [1] and den =
  // [1, -1] the series is 1/(1 - x) = 1 + x + x^2 and so on.
  return fps_result(Fps::from_rational(std::move(num), std::move(den)));
}

constexpr bind::Signature kFromExprSig{
    .name = "from_expr",
    .doc = "from_expr(expr, var, order=32)\n--\n\nSnapshot the series of `expr` in `var` about `0` to `order` "
           "coefficients. Coefficients of index `>= order` read as `0` (see the class note).",
    .owner = "Fps"};
// Computes the first order coefficients at once and keeps just those, because the core series of
// an expression borrows the pool while the returned object holds none. With order 4, exp(x) is
// kept as 1, 1, 1/2, 1/6, and coeff(4) then reads 0 and not 1/24.
PyRef fps_from_expr(Borrowed, const Args<kFromExprSig>& args) {
  ExprView e, var;
  std::uint64_t order = 32;
  if (!args.get<"expr">(e) || !args.get<"var">(var) || !args.get<"order">(order)) return {};
  if (!check_same_pool("Fps.from_expr", {PoolArg("expr", e), PoolArg("var", var)})) return {};
  if (!check_term_cap("Fps order", order)) return {};
  const ExprPool& core = core_pool(e.pool_object());
  if (auto refused = check_depth(core, e.id)) return raise_depth_refusal(*refused);
  // One clearing serves the whole function: building the series, reading its coefficients and
  // asking for its failure are all followed by a look into this slot.
  pending_budget_error_slot().reset();
  auto series = Fps::from_expr(core, e.id, var.id);
  if (!series) {
    // A parked stop explains the failure better than the series error does, so it is raised first.
    if (raise_parked_budget_error()) return {};
    return bind::raise_instance(core_error_to_pyerr(py_fps_error_type(), series.error()));
  }
  // Forces the lazy series while the pool is still at hand. The vector is no result yet: the
  // checks that follow decide whether its zeros are real coefficients.
  std::vector<BigRat> coeffs = series->coeffs(order);
  // A read stopped by the budget or a cancellation answers zeros from the stop on: those are
  // no coefficients, and the stop is raised.
  if (raise_parked_budget_error()) return {};
  // A refill that failed reads as zeros in the lazy series; the snapshot refuses instead.
  if (auto failure = series->failure()) {
    // The slot is asked once more, so that a budget stop is preferred over the failure text here
    // as well.
    if (raise_parked_budget_error()) return {};
    return bind::raise_instance(core_error_to_pyerr(py_fps_error_type(), *failure));
  }
  // The coefficients go into a new series that does not refer to the expression or its pool.
  return new_fps(Fps::from_coeffs(std::move(coeffs)));
}

constexpr bind::Signature kCoeffSig{
    .name = "coeff",
    .doc = "coeff($self, n)\n--\n\nThe `n`-th coefficient `a\u2099` as a Python `int` / `Fraction`.",
    .owner = "Fps"};
// Reads of lazy series run without the interpreter lock, so that a cancellation request can
// arrive (an Fps object is bound to the thread that made it, so no other thread reads its
// memo meanwhile). A budget stop during the read is raised.
template <class Read>
std::optional<std::invoke_result_t<Read>> read_fps_unlocked(Read read) {
  // read runs without the interpreter lock, so it must not touch Python objects, and callers
  // resolve self and their arguments beforehand. The slot is cleared inside the block, right
  // before the read that may fill it.
  auto value = bind::without_gil([&] {
    pending_budget_error_slot().reset();
    return read();
  });
  // The lock is held again here, as raising needs it. After a stop the value is thrown away,
  // because it may contain zeros that are no coefficients. The nullopt tells the caller that the
  // error is set.
  if (raise_parked_budget_error()) return std::nullopt;
  return value;
}

PyRef fps_coeff(Borrowed self, const Args<kCoeffSig>& args) {
  // The thread is checked while the lock is still held and before the read begins; the unlocked
  // block relies on that check.
  const Fps& f = fps_of(self);
  std::uint64_t n = 0;
  if (!args.get<"n">(n) || !check_term_cap("Fps coefficient index", n)) return {};
  std::optional<BigRat> c = read_fps_unlocked([&] { return f.coeff(n); });
  if (!c) return {};
  return rational_to_py_number(*c);
}

constexpr bind::Signature kCoeffsSig{
    .name = "coeffs",
    .doc = "coeffs($self, n)\n--\n\nThe first `n` coefficients `[a\u2080, \u2026, a_{n-1}]`.",
    .owner = "Fps"};
PyRef fps_coeffs(Borrowed self, const Args<kCoeffsSig>& args) {
  const Fps& f = fps_of(self);
  std::uint64_t n = 0;
  // The cap applies to a count here and to an index in fps_coeff. The largest call,
  // coeffs(1048576), therefore ends at index 1048575, while coeff accepts 1048576 itself.
  if (!args.get<"n">(n) || !check_term_cap("Fps coefficient count", n)) return {};
  // All coefficients are read in one unlocked block. The loop below then turns them into Python
  // numbers with the lock held.
  std::optional<std::vector<BigRat>> coeffs = read_fps_unlocked([&] { return f.coeffs(n); });
  if (!coeffs) return {};
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return {};
  for (const BigRat& q : *coeffs) {
    PyRef c = rational_to_py_number(q);
    if (!c || PyList_Append(list.get(), c.get()) < 0) return {};
  }
  return list;
}

constexpr bind::Signature kToExprSig{
    .name = "to_expr",
    .doc = "to_expr($self, var, order)\n--\n\nTruncate to a symbolic `Expr` of degree `< order` in `var` (with an "
           "`O(var\u1d52\u02b3\u1d48\u1d49\u02b3)` tail).",
    .owner = "Fps"};
// The series has no pool of its own, so the expression is built in the pool of var. For exp_series
// and order 3 it stands for 1 + x + x^2/2 + O(x^3).
PyRef fps_to_expr(Borrowed self, const Args<kToExprSig>& args) {
  const Fps& f = fps_of(self);
  ExprView var;
  std::uint32_t order = 0;
  if (!args.get<"var">(var) || !args.get<"order">(order) || !check_term_cap("Fps order", order)) return {};
  const ExprPool& pool = core_pool(var.pool_object());
  const ExprId v = var.id;
  std::optional<ExprId> e = read_fps_unlocked([&] { return Fps::to_expr(f, pool, v, order); });
  if (!e) return {};
  return wrap_expr(var.pool_object(), *e);
}

// An operation that reads coefficients of its operands (to check its preconditions), run as a
// read of lazy series.
template <class Op>
PyRef fps_result_unlocked(Op op) {
  // The result has two layers. The outer optional is empty when a budget stop has been raised, and
  // the inner expected holds either the series or an FpsError that has not been raised yet.
  std::optional<std::expected<Fps, FpsError>> r = read_fps_unlocked(op);
  if (!r) return {};
  return fps_result(std::move(*r));
}

// ARG is used twice, for the signature text and for the lookup of the argument, so both always
// agree. CALL is expanded inside the function, where f is self and g points to the other operand,
// and may use both names.
#define FPS_BINARY(NAME, ARG, DOC, CALL)                                                                        \
  constexpr bind::Signature k##NAME##Sig{.name = #NAME, .doc = #NAME "($self, " #ARG ")\n--\n\n" DOC, .owner = "Fps"}; \
  PyRef fps_##NAME(Borrowed self, const Args<k##NAME##Sig>& args) {                                              \
    const Fps& f = fps_of(self);                                                                                 \
    const Fps* g = fps_arg<k##NAME##Sig, #ARG>(args);                                                            \
    if (g == nullptr) return {};                                                                                 \
    return CALL;                                                                                                 \
  }

// add, sub and mul have no condition on their operands and go straight to new_fps. div and compose
// must look at the constant term of the second operand, which can compute, fail or be stopped, so
// they go through fps_result_unlocked.
FPS_BINARY(add, other, "Sum `self + other`.", new_fps(Fps::add(f, *g)))
FPS_BINARY(sub, other, "Difference `self - other`.", new_fps(Fps::sub(f, *g)))
FPS_BINARY(mul, other, "Cauchy product `self * other`.", new_fps(Fps::mul(f, *g)))
FPS_BINARY(div, other, "Quotient `self / other` (requires `other(0) != 0`).", fps_result_unlocked([&] { return Fps::div(f, *g); }))
FPS_BINARY(compose, g, "Composition `self \u2218 g` (requires `g(0) = 0`).", fps_result_unlocked([&] { return Fps::compose(f, *g); }))
#undef FPS_BINARY

constexpr bind::Signature kScaleSig{
    .name = "scale", .doc = "scale($self, c)\n--\n\nScale every coefficient by the rational `c`.", .owner = "Fps"};
// The thread check on self comes before the conversion of the factor, so it applies even when c is
// not a rational number.
PyRef fps_scale(Borrowed self, const Args<kScaleSig>& args) {
  const Fps& f = fps_of(self);
  BigRat c;
  if (!py_to_rational(args.given<"c">(), c)) return {};
  return new_fps(Fps::scale(f, std::move(c)));
}

// The counterpart of FPS_BINARY for operations on self alone. CALL sees the series under the name
// f.
#define FPS_UNARY(NAME, DOC, CALL)                                                                        \
  constexpr bind::Signature k##NAME##Sig{.name = #NAME, .doc = #NAME "($self)\n--\n\n" DOC, .owner = "Fps"}; \
  PyRef fps_##NAME(Borrowed self, const Args<k##NAME##Sig>&) {                                             \
    const Fps& f = fps_of(self);                                                                           \
    return CALL;                                                                                           \
  }

// inverse and revert depend on low coefficients of self and can refuse it, so they run as unlocked
// reads; derivative and integral need no check. As an example of reversion, x + x^2 gives x - x^2
// + 2x^3 and so on.
FPS_UNARY(inverse, "Multiplicative inverse `1/self` (requires `self(0) != 0`).", fps_result_unlocked([&] { return Fps::inverse(f); }))
FPS_UNARY(revert, "Compositional inverse (reversion) of `self` (requires `self(0) = 0`, `self'(0) != 0`).",
          fps_result_unlocked([&] { return Fps::revert(f); }))
FPS_UNARY(derivative, "Formal derivative.", new_fps(Fps::derivative(f)))
FPS_UNARY(integral, "Formal integral (zero constant term).", new_fps(Fps::integral(f)))
#undef FPS_UNARY

PyRef fps_repr(Borrowed self) {
  (void)fps_of(self);
  // The text is fixed, so showing an Fps computes no coefficient. The call above serves only for
  // its thread check, and its result is dropped.
  return bind::new_str("Fps(...)");
}

// The METH_STATIC entries are the named constructors and receive no self; the rest work on an
// instance. The lower-case signature names, such as kaddSig, come from the macros above, so a new
// operation needs both its macro line and an entry here.
bind::Function g_fps_methods[] = {
    bind::make_function<kFromPolySig, fps_from_poly>(METH_STATIC),
    bind::make_function<kFromRationalSig, fps_from_rational>(METH_STATIC),
    bind::make_function<kFromExprSig, fps_from_expr>(METH_STATIC),
    bind::make_function<kzeroSig, fps_zero>(METH_STATIC),
    bind::make_function<kConstantSig, fps_constant>(METH_STATIC),
    bind::make_function<kxSig, fps_x>(METH_STATIC),
    bind::make_function<kexp_seriesSig, fps_exp_series>(METH_STATIC),
    bind::make_function<ksin_seriesSig, fps_sin_series>(METH_STATIC),
    bind::make_function<kcos_seriesSig, fps_cos_series>(METH_STATIC),
    bind::make_function<klog1p_seriesSig, fps_log1p_series>(METH_STATIC),
    bind::make_function<katan_seriesSig, fps_atan_series>(METH_STATIC),
    bind::make_function<kBinomialSig, fps_binomial>(METH_STATIC),
    bind::make_function<kCoeffSig, fps_coeff>(),
    bind::make_function<kCoeffsSig, fps_coeffs>(),
    bind::make_function<kToExprSig, fps_to_expr>(),
    bind::make_function<kaddSig, fps_add>(),
    bind::make_function<ksubSig, fps_sub>(),
    bind::make_function<kmulSig, fps_mul>(),
    bind::make_function<kScaleSig, fps_scale>(),
    bind::make_function<kdivSig, fps_div>(),
    bind::make_function<kinverseSig, fps_inverse>(),
    bind::make_function<kcomposeSig, fps_compose>(),
    bind::make_function<krevertSig, fps_revert>(),
    bind::make_function<kderivativeSig, fps_derivative>(),
    bind::make_function<kintegralSig, fps_integral>(),
};

// Uses fps_dealloc and not the generic instance_dealloc, which would destroy the series on
// whichever thread drops the last reference.
const PyType_Slot kFpsSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&fps_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(&bind::unary_slot<fps_repr>)},
};

const bind::ClassSpec kFpsSpec{
    .name = "talvoro.Fps",
    .doc = "Lazy formal power series `\u2211 a\u2099 x\u207f` over \u211a with memoized coefficients.\n\n"
           "Experimental. Exact-rational only \u2014 coefficients are Python `int` / `fractions.Fraction`. "
           "Expression-backed series (`from_expr`) are snapshotted to a finite order at construction, because the "
           "core series of an expression borrows the pool and cannot leave the call, so coefficients past that "
           "order read as `0`; pass a larger `order` for deeper work. All other constructors and operations are "
           "fully lazy: nothing is computed until a coefficient is read, and each coefficient once.",
    .basicsize = static_cast<int>(sizeof(bind::Instance<FpsState>)),
    .methods = g_fps_methods,
    .slots = kFpsSlots,
};

}  // namespace

// Gives other source files access to new_report, which sits in the unnamed namespace. pool_obj
// must be the pool in which the report's terms were made.
PyRef new_asymptotic_report(Borrowed pool_obj, AsymptoticReport report) { return new_report(pool_obj, std::move(report)); }

// Each getter pairs a type cell with its own spec; the two must not be mixed, since the spec fixes
// the size and the deallocator of the instances. Callers test the result for null before they cast
// it to a type.
PyRef series_class() { return g_series.get(kSeriesSpec); }
PyRef puiseux_expansion_class() { return g_puiseux.get(kPuiseuxSpec); }
PyRef asymptotic_report_class() { return g_report.get(kReportSpec); }
PyRef fps_class() { return g_fps.get(kFpsSpec); }

// These objects stand outside the unnamed namespace, so other source files can name them, while
// the wrappers and signatures behind them stay private. Each pairs a function with the signature
// its Args type was built from.
bind::Function py_series_def = bind::make_function<kSeriesSig, py_series>();
bind::Function py_limit_def = bind::make_function<kLimitSig, py_limit>();
bind::Function py_multilimit_def = bind::make_function<kMultilimitSig, py_multilimit>();
bind::Function py_asymptotic_expand_def = bind::make_function<kAsymptoticExpandSig, py_asymptotic_expand>();
bind::Function py_puiseux_series_def = bind::make_function<kPuiseuxSig, py_puiseux_series>();
bind::Function py_euler_maclaurin_def = bind::make_function<kEulerMaclaurinSig, py_euler_maclaurin>();
bind::Function py_coefficient_asymptotics_def =
    bind::make_function<kCoefficientAsymptoticsSig, py_coefficient_asymptotics>();

}  // namespace talvoro::py
