// asymptotics_from_recurrence and RecurrenceAsymptotics.
#include <cmath>
#include <memory>
#include <string>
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
#include "error_conversion.hpp"
#include "exceptions.hpp"
#include "handles.hpp"
#include "holonomic/asymptotics.hpp"
#include "holonomic/bindings.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "pool_checks.hpp"
#include "series_functions.hpp"
#include "simplify/engine.hpp"

namespace talvoro::py {

namespace {

// Takes a linear recurrence with polynomial coefficients, given as Python objects, and returns a
// read-only result object describing its growth law. py_asymptotics_from_recurrence converts the
// arguments under the interpreter lock, runs the core computation with the lock released, and
// packs the core record, the pool reference and the exact values into a RaState. The getters,
// methods and repr work from that state alone and never run the recurrence analysis again.
// evidence() is built from the same small functions as the attributes, so a change to one of them
// shows in both places.
template <const bind::Signature& S>
using Args = bind::Args<S>;

// A budget stop in the core leaves its error parked, so the parked error is looked for first and
// wins over the AsymptoticError that came with it. This relies on the caller having emptied the
// parking place before the core call.
PyRef asymptotic_error_to_pyerr(const AsymptoticError& err) {
  if (std::optional<PyRef> parked = budget_exceeded_to_pyerr()) return std::move(*parked);
  return core_error_to_pyerr(py_asymptotic_error_type(), err);
}

// The pool is a strong reference because rho_exact, alpha_exact and the record's leading term are
// bare node ids, which mean nothing without their pool object. The two ids are empty when the core
// gave no exact rational value. The record is const and shared, so it does not change once the
// object exists.
struct RaState {
  PyRef pool;
  std::shared_ptr<const RecurrenceAsymptotics> rec;
  std::optional<ExprId> rho_exact, alpha_exact;
};

bind::TypeCell g_ra_class;

// The argument must be a RecurrenceAsymptotics object, as nothing here tests its type. The
// returned reference points into that object and lives no longer than it does.
const RaState& ra_state(Borrowed self) { return bind::instance_value<RaState>(self.get()); }
const RecurrenceAsymptotics& ra(Borrowed self) { return *ra_state(self).rec; }

// Taking the reader as a template argument gives each attribute its own plain function with the
// signature PyGetSetDef wants, so the closure pointer is unused. The function is noexcept, so the
// body runs inside bind::guarded to keep a C++ exception from reaching its edge, which would end
// the process.
template <PyRef (*Get)(Borrowed)>
PyObject* ra_getter(PyObject* self, void*) noexcept {
  return bind::guarded([&] { return Get(Borrowed(self)); });
}

PyRef ra_float(std::optional<double> v) { return v ? PyRef::steal(PyFloat_FromDouble(*v)) : PyRef::none(); }
PyRef ra_str(std::string_view s) { return bind::new_str(s.data(), static_cast<Py_ssize_t>(s.size())); }

PyRef ra_order(Borrowed self) { return bind::new_int(static_cast<long long>(ra(self).order)); }
PyRef ra_degree(Borrowed self) { return bind::new_int(static_cast<long long>(ra(self).coefficient_degree)); }
PyRef ra_verdict(Borrowed self) { return ra_str(asymptotics_verdict_name(ra(self).verdict)); }
PyRef ra_verdict_reason(Borrowed self) { return ra_str(asymptotics_verdict_reason(ra(self).verdict)); }
PyRef ra_growth_rate(Borrowed self) { return ra_float(ra(self).growth_rate); }
PyRef ra_exponent(Borrowed self) { return ra_float(ra(self).polynomial_exponent); }
// Makes a new Expr object at each read, so two reads give equal handles but not the same Python
// object.
PyRef ra_growth_exact(Borrowed self) {
  const RaState& s = ra_state(self);
  return s.rho_exact ? wrap_expr(s.pool, *s.rho_exact) : PyRef::none();
}
PyRef ra_exponent_exact(Borrowed self) {
  const RaState& s = ra_state(self);
  return s.alpha_exact ? wrap_expr(s.pool, *s.alpha_exact) : PyRef::none();
}
// Gives None when there is no fit, and so do the drift and fitted_at readers.
PyRef ra_constant(Borrowed self) {
  const auto& f = ra(self).fit;
  return f ? ra_float(f->connection_constant) : PyRef::none();
}
// Unlike its neighbours this gives False, not None, when there is no fit, so False alone does not
// tell a missing fit from one that failed to settle.
PyRef ra_converged(Borrowed self) { return bind::new_bool(ra(self).fit && ra(self).fit->converged); }
PyRef ra_drift(Borrowed self) {
  const auto& f = ra(self).fit;
  return f ? ra_float(f->drift) : PyRef::none();
}
PyRef ra_fitted_at(Borrowed self) {
  const auto& f = ra(self).fit;
  return f ? PyRef::steal(PyLong_FromUnsignedLongLong(f->fitted_at)) : PyRef::none();
}
// Takes the record rather than the object because it backs no attribute; the value appears in
// evidence().
PyRef ra_refit_at(const RecurrenceAsymptotics& r) {
  return r.fit ? PyRef::steal(PyLong_FromUnsignedLongLong(r.fit->refit_at)) : PyRef::none();
}
// Three outcomes: the test on f asks whether the check was made at all, and *f is its answer.
// Testing only the value would merge "not checked" with "does not follow".
PyRef ra_follows(Borrowed self) {
  const auto& f = ra(self).follows_dominant_root;
  return f ? bind::new_bool(*f) : PyRef::none();
}
PyRef ra_leading(Borrowed self) {
  const RaState& s = ra_state(self);
  return s.rec->leading_term ? wrap_expr(s.pool, *s.rec->leading_term) : PyRef::none();
}
PyRef ra_complete(Borrowed self) { return bind::new_bool(ra(self).singular_indices_complete); }
PyRef ra_max_error(Borrowed self) { return ra_float(max_relative_error(ra(self))); }

PyRef ra_roots_list(const RecurrenceAsymptotics& r) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return {};
  for (const CharRoot& c : r.roots) {
    // The format reads three doubles and one unsigned long long through varargs, where a wrong
    // width is not converted, hence the cast. For u(n+2) = u(n+1) + u(n) the polynomial is x^2 - x
    // - 1, with roots near 1.618 and -0.618; the second has modulus 0.618 and multiplicity 1.
    PyRef t = PyRef::steal(Py_BuildValue("(dddK)", c.re, c.im, c.modulus, static_cast<unsigned long long>(c.multiplicity)));
    // PyList_Append takes its own reference, so the tuple's reference is dropped at the end of
    // each round. On failure the partly filled list is released and the pending error is passed
    // on.
    if (!t || PyList_Append(list.get(), t.get()) < 0) return {};
  }
  return list;
}

PyRef ra_singular_list(const RecurrenceAsymptotics& r) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return {};
  for (std::int64_t v : r.singular_indices) {
    PyRef item = bind::new_int(v);
    if (!item || PyList_Append(list.get(), item.get()) < 0) return {};
  }
  return list;
}

constexpr bind::Signature kRootsSig{.name = "roots",
                                    .doc = "roots($self)\n--\n\nThe roots of \u03c7 as (re, im, modulus, "
                                           "multiplicity), modulus-descending.",
                                    .owner = "RecurrenceAsymptotics"};
PyRef ra_roots(Borrowed self, const Args<kRootsSig>&) { return ra_roots_list(ra(self)); }

constexpr bind::Signature kSingularSig{.name = "singular_indices",
                                       .doc = "singular_indices($self)\n--\n\nThe integers n >= start at which the "
                                              "leading coefficient vanishes.",
                                       .owner = "RecurrenceAsymptotics"};
PyRef ra_singular(Borrowed self, const Args<kSingularSig>&) { return ra_singular_list(ra(self)); }

constexpr bind::Signature kReportSig{.name = "report",
                                     .doc = "report($self)\n--\n\nThe result as an AsymptoticReport (method "
                                            "\"poincare-perron\").",
                                     .owner = "RecurrenceAsymptotics"};
PyRef ra_report(Borrowed self, const Args<kReportSig>&) {
  return new_asymptotic_report(ra_state(self).pool, to_asymptotic_report(ra(self)));
}

// An empty value means its builder failed with an error pending, and the dict is then left alone.
// That lets callers chain calls with || and stop at the first failure. The dict takes its own
// reference, so releasing the value here is right.
bool ra_set(PyObject* dict, const char* key, PyRef value) {
  return value && PyDict_SetItemString(dict, key, value.get()) == 0;
}

constexpr bind::Signature kEvidenceSig{.name = "evidence",
                                       .doc = "evidence($self)\n--\n\nA dict separating what was derived from what "
                                              "was fitted.",
                                       .owner = "RecurrenceAsymptotics"};
// Sorts values by origin: "derived" holds what follows from the recurrence, "fitted" what depends
// on the supplied terms. Without a fit, "converged" is False and the other four fitted entries are
// None.
PyRef ra_evidence(Borrowed self, const Args<kEvidenceSig>&) {
  const RecurrenceAsymptotics& r = ra(self);
  PyRef out = PyRef::steal(PyDict_New()), derived = PyRef::steal(PyDict_New()), fitted = PyRef::steal(PyDict_New());
  if (!out || !derived || !fitted) return {};
  if (!ra_set(derived.get(), "order", bind::new_int(static_cast<long long>(r.order))) ||
      !ra_set(derived.get(), "verdict", ra_str(asymptotics_verdict_name(r.verdict))) ||
      !ra_set(derived.get(), "growth_rate", ra_float(r.growth_rate)) ||
      !ra_set(derived.get(), "polynomial_exponent", ra_float(r.polynomial_exponent)) ||
      !ra_set(derived.get(), "roots", ra_roots_list(r)) ||
      !ra_set(derived.get(), "singular_indices", ra_singular_list(r)))
    return {};
  if (!ra_set(fitted.get(), "connection_constant", ra_constant(self)) ||
      !ra_set(fitted.get(), "converged", ra_converged(self)) ||
      !ra_set(fitted.get(), "relative_drift", ra_drift(self)) ||
      !ra_set(fitted.get(), "fitted_at", ra_fitted_at(self)) || !ra_set(fitted.get(), "refit_at", ra_refit_at(r)))
    return {};
  // The inner dicts are moved out here, so they must be completely filled before this point;
  // afterwards derived and fitted are empty references.
  if (!ra_set(out.get(), "derived", std::move(derived)) || !ra_set(out.get(), "fitted", std::move(fitted)) ||
      !ra_set(out.get(), "follows_dominant_root", ra_follows(self)) ||
      !ra_set(out.get(), "max_relative_error", ra_max_error(self)))
    return {};
  return out;
}

PyObject* ra_repr(PyObject* self) noexcept {
  return bind::guarded([&] {
    const RecurrenceAsymptotics& r = ra(Borrowed(self));
    const std::string name(asymptotics_verdict_name(r.verdict));
    std::string s;
    // The growth rate decides the form: without it there is no law to print and only the verdict
    // appears. With it, the exponent and the constant can still be missing and are each printed as
    // None.
    if (r.growth_rate) {
      s = "RecurrenceAsymptotics(verdict=\"" + name + "\", growth_rate=" + plain_f64(*r.growth_rate) +
          ", polynomial_exponent=" + (r.polynomial_exponent ? plain_f64(*r.polynomial_exponent) : "None") +
          ", connection_constant=" + (r.fit ? plain_f64(r.fit->connection_constant) : "None") + " [fitted])";
    } else {
      s = "RecurrenceAsymptotics(verdict=\"" + name + "\", no growth law)";
    }
    return ra_str(s);
  });
}

// Each setter is null, so assigning to one of these attributes raises AttributeError. The
// interpreter finds the end of the table by the all-null entry, which must stay last.
PyGetSetDef kRaGetSet[] = {
    {"order", &ra_getter<ra_order>, nullptr, "The order J of the recurrence.", nullptr},
    {"coefficient_degree", &ra_getter<ra_degree>, nullptr, "D, the largest degree among the coefficients.", nullptr},
    {"verdict", &ra_getter<ra_verdict>, nullptr, "The verdict's name.", nullptr},
    {"verdict_reason", &ra_getter<ra_verdict_reason>, nullptr, "One sentence explaining the verdict.", nullptr},
    {"growth_rate", &ra_getter<ra_growth_rate>, nullptr, "Derived: \u03c1, or None.", nullptr},
    {"growth_rate_exact", &ra_getter<ra_growth_exact>, nullptr, "Derived: \u03c1 as an exact rational, or None.",
     nullptr},
    {"polynomial_exponent", &ra_getter<ra_exponent>, nullptr, "Derived: \u03b1, or None.", nullptr},
    {"polynomial_exponent_exact", &ra_getter<ra_exponent_exact>, nullptr,
     "Derived: \u03b1 as an exact rational, or None.", nullptr},
    {"connection_constant", &ra_getter<ra_constant>, nullptr, "Fitted: C, or None.", nullptr},
    {"connection_constant_converged", &ra_getter<ra_converged>, nullptr,
     "Whether the two extrapolations of C agree within 1e-3.", nullptr},
    {"connection_constant_drift", &ra_getter<ra_drift>, nullptr, "The relative move of C between the two fits.",
     nullptr},
    {"connection_constant_fitted_at", &ra_getter<ra_fitted_at>, nullptr, "The largest index of the fit.", nullptr},
    {"follows_dominant_root", &ra_getter<ra_follows>, nullptr,
     "Whether the terms were seen to follow the dominant root; None when not checked.", nullptr},
    {"leading_term", &ra_getter<ra_leading>, nullptr, "C\u00b7\u03c1\u207f\u00b7n^\u03b1, or None.", nullptr},
    {"singular_indices_complete", &ra_getter<ra_complete>, nullptr,
     "Whether the integer zeros of the leading coefficient were enumerated exhaustively.", nullptr},
    {"max_relative_error", &ra_getter<ra_max_error>, nullptr, "The largest relative error of the numeric gate.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

bind::Function g_ra_methods[] = {
    bind::make_function<kRootsSig, ra_roots>(),
    bind::make_function<kSingularSig, ra_singular>(),
    bind::make_function<kReportSig, ra_report>(),
    bind::make_function<kEvidenceSig, ra_evidence>(),
};

// The deallocator must name the same state type that the instances hold, since it destroys the
// RaState and with it the references to the pool and the record.
const PyType_Slot kRaSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<RaState>)},
    {Py_tp_getset, kRaGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(&ra_repr)},
};

// The size must be that of the instance wrapper around RaState, because the state is stored inside
// the Python object itself.
const bind::ClassSpec kRaSpec{
    .name = "RecurrenceAsymptotics",
    .doc = "The growth law u(n) ~ C\u00b7\u03c1\u207f\u00b7n^\u03b1 of a P-recursive sequence. Derived from the "
           "recurrence by Poincar\u00e9\u2013Perron: growth_rate, polynomial_exponent, the roots method and verdict "
           "(exactly, as growth_rate_exact and polynomial_exponent_exact, when the root is rational). Fitted "
           "numerically from the exact terms: the connection constant C, with its drift and a numeric gate. There is "
           "no constructor.",
    .basicsize = static_cast<int>(sizeof(bind::Instance<RaState>)),
    .methods = g_ra_methods,
    .slots = kRaSlots,
};

// A coefficient: an Expr of the pool, or a sequence of integers (ascending coefficients in n).
bool ra_coefficient(Borrowed pool_obj, const ExprPool& pool, Borrowed item, std::size_t i, ExprId n, ExprId& out) {
  if (is_expr(item)) {
    const ExprView e = expr_view(item);
    // Compares the identity of the pool objects, not their contents: an id from another pool would
    // silently name some unrelated node here.
    if (e.pool != pool_obj.get()) {
      bind::raise_instance(pool_error(kMixedPoolsMessage));
      return false;
    }
    out = e.id;
    return true;
  }
  // Strings and bytes also count as sequences, so they are turned away by name. Without that,
  // b"12" would be read as the coefficients 49 and 50.
  if (PyUnicode_Check(item.get()) || PyBytes_Check(item.get()) || !PySequence_Check(item.get())) {
    // The text is the str() of the type, so a bare 1.5 is reported as "got <class 'float'>". t
    // points into type_text, which must therefore live until the message is formatted.
    PyRef type_text = PyRef::steal(PyObject_Str(reinterpret_cast<PyObject*>(Py_TYPE(item.get()))));
    if (!type_text) return false;
    const char* t = PyUnicode_AsUTF8(type_text.get());
    if (!t) return false;
    bind::raise_type_error(fmt::format("coeffs[{}] must be an talvoro Expr or a sequence of integers (ascending "
                                       "coefficients of a polynomial in n), got {}",
                                       i, t));
    return false;
  }
  const Py_ssize_t len = PySequence_Size(item.get());
  if (len < 0) return false;
  IdList parts;
  // Converting an item can run Python code that changes the sequence. Each item is fetched afresh
  // with its own reference, so a sequence that has shrunk gives a pending error here, not a read
  // past its end.
  for (Py_ssize_t j = 0; j < len; ++j) {
    PyRef c = PyRef::steal(PySequence_GetItem(item.get(), j));
    if (!c) return false;
    // Tested before the integer conversion so that the message can say why floats are refused.
    if (PyFloat_Check(c.get())) {
      bind::raise_type_error(fmt::format("coeffs[{}][{}] is a float; a recurrence coefficient must be an exact integer "
                                         "\u2014 the characteristic polynomial is computed in exact arithmetic and a "
                                         "rounded coefficient describes a different recurrence",
                                         i, j));
      return false;
    }
    BigInt v;
    if (!py_index_to_integer(c.borrow(), v)) return false;
    // A zero adds no term, but its position still counts: [2, 0, 5] becomes 2 + 5·n^2. The
    // constant term is added without a factor n^0.
    if (v.is_zero()) continue;
    const ExprId cv = integer_to_expr(pool, std::move(v));
    parts.push_back(j == 0 ? cv : mul(pool, {cv, pow(pool, n, pool.intern_integer(static_cast<std::int64_t>(j)))}));
  }
  // An empty sequence and one of zeros, such as [0, 0], both end as the integer node 0, because
  // nothing is left to add.
  out = parts.empty() ? pool.intern_integer(std::int64_t{0}) : simplify(add(pool, parts), pool).value;
  return true;
}

// Reads one sequence term as an exact rational. Just a tuple of exactly two items is taken as a
// fraction; anything else but a float, including a two-item list, goes on to the integer
// conversion.
bool ra_term(Borrowed item, std::size_t i, BigRat& out) {
  if (PyFloat_Check(item.get())) {
    bind::raise_type_error(fmt::format("terms[{}] is a float; sequence terms must be exact (an int, or a (numerator, "
                                       "denominator) pair) \u2014 a growth law fitted to rounded terms is a growth law "
                                       "for a different sequence",
                                       i));
    return false;
  }
  if (PyTuple_Check(item.get()) && PyTuple_GET_SIZE(item.get()) == 2) {
    BigInt num, den;
    if (!py_index_to_integer(Borrowed(PyTuple_GET_ITEM(item.get(), 0)), num) ||
        !py_index_to_integer(Borrowed(PyTuple_GET_ITEM(item.get(), 1)), den))
      return false;
    // Checked before the BigRat is built, so that (3, 0) as the third term raises
    // ZeroDivisionError "terms[2] has a zero denominator".
    if (den.is_zero()) {
      bind::raise_error(PyExc_ZeroDivisionError, fmt::format("terms[{}] has a zero denominator", i));
      return false;
    }
    out = BigRat(num, den);
    return true;
  }
  BigInt v;
  if (!py_index_to_integer(item, v)) return false;
  out = BigRat(v);
  return true;
}

constexpr bind::Signature kAsymptoticsSig{
    .name = "asymptotics_from_recurrence",
    .doc = "asymptotics_from_recurrence(coeffs, n, *, terms=None, start=0)\n--\n\n"
           "`talvoro.experimental.asymptotics_from_recurrence` \u2014 the growth law u(n) ~ C\u00b7\u03c1\u207f\u00b7n^\u03b1 "
           "of a sequence with \u03a3_i coeffs[i](n)\u00b7u(n+i) = 0 (each coefficient an Expr in n or a list of ints, "
           "lowest degree first), by Poincar\u00e9\u2013Perron: \u03c1 and \u03b1 are derived from the recurrence, "
           "C is fitted from the exact terms u(start), u(start+1), ... when given. Only malformed input raises "
           "AsymptoticError (fewer than two coefficients, a coefficient that is not a polynomial in n over Q, a "
           "characteristic polynomial all of whose roots are zero); degenerate cases are reported through `verdict` "
           "with `growth_rate` None."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool()\n"
           ">>> n = pool.symbol(\"n\")\n"
           ">>> r = tv.asymptotics_from_recurrence([[-1], [-1], [1]], n, terms=[0, 1])\n"
           ">>> r.verdict, round(r.growth_rate, 12)\n"
           "('single_dominant_root', 1.61803398875)"};
// Converts everything to C++ values first, then computes, then wraps. With coeffs [[-1], [-1],
// [1]] the recurrence is -u(n) - u(n+1) + u(n+2) = 0, and terms [0, 1] with start 0 are u(0) and
// u(1).
PyRef py_asymptotics_from_recurrence(Borrowed, const Args<kAsymptoticsSig>& args) {
  // These hold strong references, so the items survive even if Python code run by a later
  // conversion changes the caller's list.
  std::vector<PyRef> coeff_items, term_items;
  ExprView n;
  std::int64_t start = 0;
  if (!args.get<"coeffs">(coeff_items) || !args.get<"n">(n)) return {};
  if (args.has<"terms">() && !args.get<"terms">(term_items)) return {};
  if (!args.get<"start">(start)) return {};
  // The variable n decides the pool of the whole call: coefficient lists are built in it, and Expr
  // coefficients must already belong to it.
  const Borrowed pool_obj = n.pool_object();
  // A second owner, taken while the lock is held, keeps the core pool alive during the unlocked
  // work.
  std::shared_ptr<ExprPool> pool = shared_core_pool(pool_obj);
  IdList coeffs;
  for (std::size_t i = 0; i < coeff_items.size(); ++i) {
    ExprId id = 0;
    if (!ra_coefficient(pool_obj, *pool, coeff_items[i].borrow(), i, n.id, id)) return {};
    coeffs.push_back(id);
  }
  // The depth checks need the converted ids, so they follow the loop, and they precede the core
  // call so that a refusal ends the call before that work starts.
  if (auto refused = check_depth(*pool, n.id)) return raise_depth_refusal(*refused);
  if (auto refused = check_depth_all(*pool, coeffs)) return raise_depth_refusal(*refused);
  std::vector<BigRat> terms;
  for (std::size_t i = 0; i < term_items.size(); ++i) {
    BigRat v;
    if (!ra_term(term_items[i].borrow(), i, v)) return {};
    terms.push_back(std::move(v));
  }
  const ExprId var = n.id;
  // Drops a budget error left parked by earlier work. If it stayed, an ordinary failure of the
  // next call would be reported as a budget stop.
  take_pending_budget_error();
  // The lock is released here, so the lambda may use C++ values only: the pool, ids, rationals and
  // start. Touching a Python object inside it would be a data race with other threads.
  auto r = bind::without_gil([&] { return recurrence_asymptotics(*pool, coeffs, var, terms, start); });
  if (!r) return bind::raise_instance(asymptotic_error_to_pyerr(r.error()));
  RaState s;
  // The argument's reference is only good for the call, so the result takes its own.
  s.pool = PyRef::from_borrowed(pool_obj.get());
  // The exact values are turned into nodes now because the record is moved away just below;
  // reading r after that move would find moved-from fields.
  if (r->growth_rate_exact) s.rho_exact = rational_to_expr(*pool, *r->growth_rate_exact);
  if (r->polynomial_exponent_exact) s.alpha_exact = rational_to_expr(*pool, *r->polynomial_exponent_exact);
  s.rec = std::make_shared<const RecurrenceAsymptotics>(std::move(*r));
  PyRef cls = recurrence_asymptotics_class();
  if (!cls) return {};
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()), std::move(s));
}

}  // namespace

// Defined outside the unnamed namespace so that it can be linked from other units, unlike the
// helpers above.
bind::Function py_asymptotics_from_recurrence_def =
    bind::make_function<kAsymptoticsSig, py_asymptotics_from_recurrence>();

// The cell hands out one class for all results, built from kRaSpec when first asked for; an empty
// reference means creation failed with the error pending.
PyRef recurrence_asymptotics_class() { return g_ra_class.get(kRaSpec); }

}  // namespace talvoro::py
