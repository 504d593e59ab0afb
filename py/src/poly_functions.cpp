/*
 * Runs real-root isolation, root refinement, residues and partial fractions for Python, and
 * defines the class that carries a rational interval from the first to the second. The expression
 * functions share one path: convert the arguments, require a common pool, refuse too deep an
 * expression, run the core on bare ids, then wrap the result or raise its error. The pool check
 * has to precede the core call because an id has meaning only within its own pool. Partial
 * fractions also leave their conditions in per-thread storage, which a separate function reads
 * later.
 */
#include "poly_functions.hpp"

#include <charconv>
#include <string>
#include <utility>
#include <vector>

#include <gmp.h>

#include "bind/error.hpp"
#include "bind/extract.hpp"
#include "bind/gil.hpp"
#include "bind/guard.hpp"
#include "bind/type.hpp"
#include "arb_ball.hpp"
#include "convert.hpp"
#include "error_conversion.hpp"
#include "exceptions.hpp"
#include "handles.hpp"
#include "kernel/display.hpp"
#include "kernel/pool.hpp"
#include "pool_checks.hpp"
#include "poly/gauss.hpp"
#include "poly/partial_fractions.hpp"
#include "poly/real_roots.hpp"
#include "poly/refine_root.hpp"

namespace talvoro::py {

namespace {

template <const bind::Signature& S>
using Args = bind::Args<S>;

// ---------------------------------------------------------------- RootInterval

struct RootIntervalState {
  RationalInterval interval;
};

bind::TypeCell g_root_interval;

// The cast checks nothing, so self must already be known to be an instance. The getters and
// methods are reached through the class itself; py_refine_root, which takes an arbitrary object,
// tests the type before calling this.
RootIntervalState& interval_state(Borrowed self) {
  return reinterpret_cast<bind::Instance<RootIntervalState>*>(self.get())->value;
}

// The shortest decimal that reads back as the same double, in positional notation without a
// forced fractional part (2, 0.5, 0.0000001).
std::string plain_double(double v) {
  // Fixed notation can be long: the largest double has 309 digits, and 5e-324 needs 326
  // characters. With a sign added, both still fit in 400.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return "nan";
  return std::string(buf, end);
}

// mpq_get_d truncates towards zero, so a bound that no double can represent moves slightly: 2/3
// comes out just below its true value. Code that needs the true bound has to use exact_pair.
PyRef float_of(const BigRat& q) { return PyRef::steal(PyFloat_FromDouble(mpq_get_d(q.get()))); }

// Decimal strings carry integers of any size without rounding, so 3/4 becomes ("3", "4").
// PyTuple_Pack takes its own references, which lets num and den release theirs on return.
PyRef exact_pair(const BigRat& q) {
  PyRef num = bind::new_str(q.numerator().to_decimal().c_str());
  if (!num) return {};
  PyRef den = bind::new_str(q.denominator().to_decimal().c_str());
  if (!den) return {};
  return PyRef::steal(PyTuple_Pack(2, num.get(), den.get()));
}

PyRef get_lo(Borrowed self) { return float_of(interval_state(self).interval.lo); }
PyRef get_hi(Borrowed self) { return float_of(interval_state(self).interval.hi); }

// The null setters make both attributes read-only, and the all-null entry ends the table for
// CPython.
PyGetSetDef kIntervalGetSet[] = {
    {"lo", &bind::getter_slot<get_lo>, nullptr, "Lower bound as a float (may be slightly inexact).", nullptr},
    {"hi", &bind::getter_slot<get_hi>, nullptr, "Upper bound as a float (may be slightly inexact).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr bind::Signature kLoExactSig{
    .name = "lo_exact",
    .doc = "lo_exact($self)\n--\n\nExact lower bound as ``(numerator_str, denominator_str)``.",
    .owner = "RootInterval"};
PyRef lo_exact(Borrowed self, const Args<kLoExactSig>&) { return exact_pair(interval_state(self).interval.lo); }

constexpr bind::Signature kHiExactSig{
    .name = "hi_exact",
    .doc = "hi_exact($self)\n--\n\nExact upper bound as ``(numerator_str, denominator_str)``.",
    .owner = "RootInterval"};
PyRef hi_exact(Borrowed self, const Args<kHiExactSig>&) { return exact_pair(interval_state(self).interval.hi); }

PyObject* interval_repr(PyObject* self) noexcept {
  return bind::guarded([&]() -> PyRef {
    const RationalInterval& iv = interval_state(Borrowed(self)).interval;
    // The ends are compared after conversion to double, not as rationals. [1, 2] prints as
    // RootInterval(1, 2) and the exact root 1/2 as RootInterval(0.5), but a very narrow interval
    // whose ends convert to the same double also prints a single number.
    const double lo = mpq_get_d(iv.lo.get()), hi = mpq_get_d(iv.hi.get());
    std::string text = "RootInterval(" + plain_double(lo);
    if (lo != hi) text += ", " + plain_double(hi);
    text += ")";
    return bind::new_str(text.c_str());
  });
}

bind::Function g_interval_methods[] = {
    bind::make_function<kLoExactSig, lo_exact>(),
    bind::make_function<kHiExactSig, hi_exact>(),
};

const PyType_Slot kIntervalSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<RootIntervalState>)},
    {Py_tp_repr, reinterpret_cast<void*>(&interval_repr)},
    {Py_tp_str, reinterpret_cast<void*>(&interval_repr)},
    {Py_tp_getset, kIntervalGetSet},
};

const bind::ClassSpec kIntervalSpec{
    .name = "talvoro.RootInterval",
    .doc = "A closed rational interval `[lo, hi]` isolating exactly one real root.\n\n"
           "For an exact rational root `r`, ``lo == hi == r``.",
    .basicsize = static_cast<int>(sizeof(bind::Instance<RootIntervalState>)),
    .methods = g_interval_methods,
    .slots = kIntervalSlots,
};

// A budget stop becomes the budget exception rather than a RealRootError, so Python callers can
// tell an exhausted budget from an unsuitable polynomial. The budget_error() pointer is
// dereferenced only for that kind.
PyRef real_root_error_to_pyerr(const RealRootError& e) {
  if (e.kind() == RealRootError::Kind::Budget)
    return budget_error_to_pyerr(py_budget_exceeded_error_type(), *e.budget_error());
  return core_error_to_pyerr(py_real_root_error_type(), e);
}

// ---------------------------------------------------------------- real_roots

constexpr bind::Signature kRealRootsSig{
    .name = "real_roots",
    .doc = "real_roots(poly, var)\n--\n\n"
           "Isolates the real roots of a univariate polynomial with integer (or rational) coefficients: a list of "
           "RootInterval sorted by lower end, one per distinct real root; an exact rational root r is the interval "
           "[r, r]."
           " Raises RealRootError (E-ROOT-001) when poly is not a polynomial in var."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> [(r.lo, r.hi) for r in tv.real_roots(x ** 2 - 2, x)]\n"
           "[(-2.0, -1.0), (1.0, 2.0)]"};
PyRef py_real_roots(Borrowed, const Args<kRealRootsSig>& args) {
  ExprView poly, var;
  if (!args.get<"poly">(poly) || !args.get<"var">(var)) return {};
  if (!check_same_pool("real_roots", {PoolArg("poly", poly), PoolArg("var", var)})) return {};
  // Other Python threads may run during the core call and drop the last reference to the pool
  // object. The shared pointer keeps the core pool alive until the result is back.
  std::shared_ptr<ExprPool> core = shared_core_pool(poly.pool_object());
  if (auto refused = check_depth(*core, poly.id)) return raise_depth_refusal(*refused);
  // The lambda must not touch Python objects, as the interpreter lock is released while it runs.
  // Errors are therefore carried in the result and raised afterwards.
  auto result = bind::without_gil([&] { return real_roots_of_expr(*core, poly.id, var.id); });
  if (!result) return bind::raise_instance(real_root_error_to_pyerr(result.error()));
  return new_root_interval_list(std::move(*result));
}

// ---------------------------------------------------------------- refine_root

constexpr bind::Signature kRefineRootSig{
    .name = "refine_root",
    .doc = "refine_root(poly, interval, var)\n--\n\n"
           "Refines a RootInterval of poly (an integer polynomial in var) to an ArbBall enclosing its root, "
           "at 53 bits."
           " Raises RealRootError (E-ROOT-001) when poly is not a polynomial in var."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> r = tv.real_roots(x ** 2 - 2, x)[1]\n"
           ">>> b = tv.refine_root(x ** 2 - 2, r, x)\n"
           ">>> b.contains(1.4142135623730951)\n"
           "True"};
PyRef py_refine_root(Borrowed, const Args<kRefineRootSig>& args) {
  ExprView poly, var;
  if (!args.get<"poly">(poly)) return {};
  // The interval is taken as the raw object and checked by hand, between poly and var, so that a
  // call with several bad arguments reports the leftmost one.
  const Borrowed interval = args.given<"interval">();
  PyTypeObject* cls = g_root_interval.type();
  // A null cls means that the class has not been made yet, in which case no object can be an
  // instance of it. Subclass instances pass PyObject_TypeCheck too.
  if (cls == nullptr || !PyObject_TypeCheck(interval.get(), cls)) {
    bind::raise_conversion_error(interval, "RootInterval");
    args.prefix_error<"interval">();
    return {};
  }
  if (!args.get<"var">(var)) return {};
  if (!check_same_pool("refine_root", {PoolArg("poly", poly), PoolArg("var", var)})) return {};
  const ExprPool& core = core_pool(poly.pool_object());
  if (auto refused = check_depth(core, poly.id)) return raise_depth_refusal(*refused);
  // This call keeps the interpreter lock, so a plain reference to the pool is enough here. The
  // precision of 53 bits equals the significand of a double.
  auto ball = refine_root_of_expr(core, poly.id, var.id, interval_state(interval).interval, 53);
  if (!ball) return bind::raise_instance(real_root_error_to_pyerr(ball.error()));
  return new_arb_ball(std::move(*ball));
}

// ---------------------------------------------------------------- residue

constexpr std::string_view kResiduePointRemediation =
    "pass an int, a fractions.Fraction, a complex with integral parts, or a (re, im) pair of rationals. A symbolic "
    "Expr is not accepted — residue evaluates at one point, so substitute a value first";

// An int within 64 bits, or what exact_binding_value accepts; no Python error is left pending.
bool exact_rational_arg(Borrowed obj, BigRat& out) {
  if (PyLong_Check(obj.get())) {
    int overflow = 0;
    // An int outside the range sets overflow and returns -1 without raising, whereas a real
    // failure returns -1 with an error pending. The test below separates both from the ordinary
    // value -1. Since bool is a subclass of int, True is read as 1.
    const long long v = PyLong_AsLongLongAndOverflow(obj.get(), &overflow);
    if (overflow == 0 && !(v == -1 && PyErr_Occurred())) {
      out = BigRat::from_i64(v);
      return true;
    }
    // Integers too large for 64 bits are not refused here; they go on to the general conversion.
    // Any pending error is cleared first, so that it runs with a clean error state.
    PyErr_Clear();
  }
  if (exact_binding_value(obj, out)) return true;
  PyErr_Clear();
  return false;
}

// Converting an out-of-range double to an integer is undefined behaviour, so such values are
// clamped first. The upper literal rounds to 2^63 as a double, which is why the comparison
// includes equality. NaN would slip through both tests; residue_point rejects it beforehand.
std::int64_t saturate_i64(double v) {
  if (v >= 9223372036854775807.0) return INT64_MAX;
  if (v <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<std::int64_t>(v);
}

// Fills out from one of three forms: a pair (re, im), a complex number, or a single rational with
// imaginary part zero. For example, (1, 2) and 1+2j both give re = 1 and im = 2. On false, out may
// be half written and must not be used. No Python error is raised here; the caller does that.
bool residue_point(Borrowed point, GaussianRational& out) {
  PyObject* p = point.get();
  // Only tuples of exactly two items count as a pair. A tuple of another length falls through to
  // the last line and is tried as a single value.
  if (PyTuple_Check(p) && PyTuple_GET_SIZE(p) == 2)
    return exact_rational_arg(Borrowed(PyTuple_GET_ITEM(p, 0)), out.re) &&
           exact_rational_arg(Borrowed(PyTuple_GET_ITEM(p, 1)), out.im);
  if (PyComplex_Check(p)) {
    const double re = PyComplex_RealAsDouble(p), im = PyComplex_ImagAsDouble(p);
    // The finiteness test is needed because infinity equals its own floor. A fractional part is
    // refused rather than converted, so 0.5+0j fails here, while a caller can still pass one half
    // exactly in the pair form.
    if (!std::isfinite(re) || !std::isfinite(im) || re != std::floor(re) || im != std::floor(im)) return false;
    out.re = BigRat::from_i64(saturate_i64(re));
    out.im = BigRat::from_i64(saturate_i64(im));
    return true;
  }
  out.im = BigRat();
  return exact_rational_arg(point, out.re);
}

constexpr bind::Signature kResidueSig{.name = "residue", .doc = "residue(expr, var, point)\n--\n\n"};
PyRef py_residue(Borrowed, const Args<kResidueSig>& args) {
  ExprView e, var;
  if (!args.get<"expr">(e) || !args.get<"var">(var)) return {};
  const Borrowed point = args.given<"point">();
  if (!check_same_pool("residue", {PoolArg("expr", e), PoolArg("var", var)})) return {};
  GaussianRational z;
  // The point is settled before the core is involved, so a symbolic or inexact point gets its own
  // error code and a message naming the type received.
  if (!residue_point(point, z))
    return bind::raise_instance(err_with_code(
        "E-RESIDUE-005",
        std::string("residue: the point must be an exact constant in ℚ(i), got ") + Py_TYPE(point.get())->tp_name,
        kResiduePointRemediation));
  const ExprPool& core = core_pool(e.pool_object());
  if (auto refused = check_depth(core, e.id)) return raise_depth_refusal(*refused);
  auto r = residue_at_point(core, e.id, var.id, z);
  if (!r) {
    const ResidueError& err = r.error();
    return bind::raise_instance(err_with_code(err.code(), err.message(), *err.remediation()));
  }
  return wrap_expr(e.pool_object(), *r);
}

// ---------------------------------------------------------------- apart

// The texts of the conditions of the last apart on this thread.
thread_local std::vector<std::string> t_apart_texts;

constexpr bind::Signature kApartSig{.name = "apart", .doc = "apart(expr, var)\n--\n\n"};
PyRef py_apart(Borrowed, const Args<kApartSig>& args) {
  ExprView e, var;
  if (!args.get<"expr">(e) || !args.get<"var">(var)) return {};
  if (!check_same_pool("apart", {PoolArg("expr", e), PoolArg("var", var)})) return {};
  std::shared_ptr<ExprPool> core = shared_core_pool(e.pool_object());
  if (auto refused = check_depth(*core, e.id)) return raise_depth_refusal(*refused);
  auto r = bind::without_gil([&] { return apart_expr(*core, e.id, var.id); });
  std::vector<std::string> texts;
  // Formatting comes after the lock has been taken back and while core still holds the pool. A
  // condition on k - 1 is stored as "(k + -1) ≠ 0".
  for (const ApartSideCondition& c : take_apart_side_conditions()) texts.push_back(fmt_expr(*core, c.expr) + " ≠ 0");
  // The texts are replaced before the result is examined, so a decomposition that fails in the
  // core does not leave those of an earlier call behind. A call refused before the core runs does
  // not reach this line.
  t_apart_texts = std::move(texts);
  if (!r) {
    if (r.error().kind() == ApartError::Kind::Budget)
      return bind::raise_instance(budget_error_to_pyerr(py_budget_exceeded_error_type(), *r.error().budget_error()));
    // Failures other than a budget stop surface as a plain ValueError carrying the core's message.
    return bind::raise_value_error(r.error().message());
  }
  return wrap_expr(e.pool_object(), *r);
}

constexpr bind::Signature kApartSideConditionsSig{
    .name = "apart_side_conditions",
    .doc = "apart_side_conditions()\n--\n\n"
           "`experimental.apart_side_conditions() -> list[str]`: the hypotheses the most recent `apart` on the "
           "calling thread rests on, each as the expression followed by \" ≠ 0\". The list is always empty over ℚ, "
           "where every division is by a non-zero rational; it is non-empty when `apart` worked over ℚ(params), "
           "which it does whenever the input mentions symbols other than the decomposition variable, and divided "
           "by something that can vanish (the decomposition of 1/((s+ka)(s+ke)) in s holds for ka ≠ ke, and is "
           "0/0 at ka = ke). It is reset by each `apart` call, and repeated reads after the same call agree."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> k = pool.symbol(\"k\")\n"
           ">>> tv.apart(1 / ((x + 1) * (x + k)), x)\n"
           "(((k + -1)^-1 * (x + 1)^-1) + (-1 * (k + -1)^-1 * (x + k)^-1))\n"
           ">>> tv.apart_side_conditions()\n"
           "['(k + -1) ≠ 0']"};
// Builds a fresh list on each call, so a caller that changes the returned list does not affect the
// stored texts or a later read.
PyRef py_apart_side_conditions(Borrowed, const Args<kApartSideConditionsSig>&) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return {};
  for (const std::string& t : t_apart_texts) {
    // The length is the UTF-8 byte count, in which "≠" takes three bytes, not the number of
    // characters.
    PyRef s = bind::new_str(t.c_str(), static_cast<Py_ssize_t>(t.size()));
    if (!s || PyList_Append(list.get(), s.get()) < 0) return {};
  }
  return list;
}

}  // namespace

// Asks the type cell for the class on each call, so it does not matter whether root_interval_class
// has run before. The rational ends are moved into the new object, which then owns them.
PyRef new_root_interval(RationalInterval iv) {
  PyRef cls = g_root_interval.get(kIntervalSpec);
  if (!cls) return {};
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()), RootIntervalState{std::move(iv)});
}


// PyList_Append adds its own reference, so item can release its one at the end of each pass. If
// one element fails, the partial list is dropped and an empty reference is returned. No intervals
// give an empty list, not an error.
PyRef new_root_interval_list(std::vector<RationalInterval> intervals) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return {};
  for (RationalInterval& iv : intervals) {
    PyRef item = new_root_interval(std::move(iv));
    if (!item || PyList_Append(list.get(), item.get()) < 0) return {};
  }
  return list;
}

PyRef root_interval_class() { return g_root_interval.get(kIntervalSpec); }

// These definitions stand outside the unnamed namespace because the header declares them extern
// for use by other translation units. Each ties a signature to its handler at compile time.
bind::Function py_real_roots_def = bind::make_function<kRealRootsSig, py_real_roots>();
bind::Function py_refine_root_def = bind::make_function<kRefineRootSig, py_refine_root>();
bind::Function py_residue_def = bind::make_function<kResidueSig, py_residue>();
bind::Function py_apart_def = bind::make_function<kApartSig, py_apart>();
bind::Function py_apart_side_conditions_def =
    bind::make_function<kApartSideConditionsSig, py_apart_side_conditions>();

}  // namespace talvoro::py
