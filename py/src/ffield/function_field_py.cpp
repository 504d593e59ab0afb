/*
 * Exposes exact arithmetic on function fields y² = a(x) over Q to Python: fields, places,
 * divisors, divisor classes, elements and Riemann–Roch spaces. Arguments come in through the
 * exact_* converters and ffld_arg, the C++ value types do the work, and results go out through
 * ffld_wrap, or through ffld_result when the call can fail, which turns the C++ error into a
 * pending Python exception. A Python object holds its C++ value inside itself, and nothing bound
 * here changes that value after construction, so the longer computations read it with the GIL
 * released. The six classes sit in shared type cells that must be filled before an instance check
 * reads them; register_funcfield fills them and adds the names to the module.
 */
#include "ffield/function_field_py.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "bind/extract.hpp"
#include "bind/function.hpp"
#include "bind/guard.hpp"
#include "bind/type.hpp"
#include "convert.hpp"
#include "error_conversion.hpp"
#include "exceptions.hpp"
#include "ffield/divisor.hpp"
#include "ffield/ff_element.hpp"
#include "ffield/mumford.hpp"
#include "ffield/riemann_roch.hpp"
#include "kernel/siphash.hpp"
#include "module.hpp"
#include "nfield/number_field.hpp"

namespace talvoro::py {

namespace {

using bind::Args;

// One cell belongs to one class and is passed its own spec by the getters at the end of the
// namespace. Until a getter has run, type() can be null, which is why ffld_is tests for null and
// ffld_arg calls the getter first.
bind::TypeCell g_ff_field_class;
bind::TypeCell g_ff_place_class;
bind::TypeCell g_ff_divisor_class;
bind::TypeCell g_ff_class_class;
bind::TypeCell g_ff_element_class;
bind::TypeCell g_ff_rr_class;

// Declared ahead because the classes hand out each other's instances: a Divisor method returns a
// DivisorClass or a RiemannRochSpace, whose specs are defined further down. The bodies have to
// come after the specs they name.
PyRef ffld_field_class();
PyRef ffld_place_class();
PyRef ffld_divisor_class();
PyRef ffld_class_class();
PyRef ffld_element_class();
PyRef ffld_rr_class();

// Moves value into a new instance of the class that cls yields. Taking the getter instead of a
// class puts the lookup at the moment of the call; if it fails, the empty result carries the
// pending exception on to the caller.
template <class T>
PyRef ffld_wrap(PyRef (*cls)(), T value) {
  // c has to stay owned until new_instance returns, since the type pointer is borrowed from it.
  PyRef c = cls();
  if (!c) return {};
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(c.get()), std::move(value));
}

// The cell alone decides the test and T takes no part in it; T names the type that ffld_of may
// read afterwards, so the two must be given as a matching pair. PyObject_TypeCheck also accepts
// instances of subclasses. A null type means no class has been made yet, so the answer is false.
template <class T>
bool ffld_is(const bind::TypeCell& cell, PyObject* o) {
  return cell.type() != nullptr && PyObject_TypeCheck(o, cell.type());
}

// Makes no type check of its own. Use it for the self of a method or slot, or for an operand that
// has passed ffld_is; on another object the read would be of the wrong type. The reference points
// into the Python object and lasts as long as that object does.
template <class T>
const T& ffld_of(Borrowed o) {
  return bind::instance_value<T>(o.get());
}

// An instance argument of one of the unit's classes, with the argument-name prefix.
template <class T>
const T* ffld_arg(Borrowed obj, const bind::TypeCell& cell, PyRef (*cls)(), const char* name) {
  // The getter's returned reference is dropped at once; the call is made so that the cell is
  // filled before extract_instance compares against it. Null from here means an exception is
  // pending, and callers then use prefix_error to add the argument's name.
  if (!cls()) return nullptr;
  T* out = nullptr;
  if (!bind::extract_instance(obj, cell, name, out)) return nullptr;
  return out;
}

// Picks the converter at compile time. FunctionFieldFailure may carry a budget error as well as a
// field error, so it needs its own; other error types go to function_field_pyerr. Callers return
// the result directly, as their own failure value.
template <class T>
PyRef ffld_raise(const T& err) {
  if constexpr (std::is_same_v<T, FunctionFieldFailure>) return bind::raise_instance(function_field_failure_pyerr(err));
  else return bind::raise_instance(function_field_pyerr(err));
}

// ---------------------------------------------------------------- exact numbers

PyRef ffld_str_of(Borrowed v) { return PyRef::steal(PyObject_Str(v.get())); }

// Python's str.strip(): the text without Unicode white space at either end.
std::string ffld_stripped(Borrowed s) {
  // The helper has no way to report failure, so Python errors are cleared on both paths and the
  // caller's parser judges whatever text is left. A pending error left behind here would clash
  // with the ValueError the caller sets next.
  PyRef stripped = PyRef::steal(PyObject_CallMethod(s.get(), "strip", nullptr));
  if (!stripped) {
    PyErr_Clear();
    return {};
  }
  std::string out;
  if (!bind::FromPy<std::string>::extract(stripped.borrow(), out)) PyErr_Clear();
  return out;
}

// Tries the fast path for integers. The return value is false only when a Python exception is
// pending; fits tells whether out was written. So 5 gives true with fits set, while the string '5'
// and 2**63 both give true with fits unset, and the caller goes on to a slower route. True is an
// index too and reads as 1.
bool ffld_signed64(Borrowed v, std::int64_t& out, bool& fits) {
  fits = false;
  if (!PyIndex_Check(v.get())) return true;
  PyRef i = PyRef::steal(PyNumber_Index(v.get()));
  if (!i) return false;
  int overflow = 0;
  const long long x = PyLong_AsLongLongAndOverflow(i.get(), &overflow);
  // The value -1 is ambiguous: a real -1 comes without an exception, and 2**63 also returns -1
  // with overflow set to 1 and no exception. Only PyErr_Occurred separates a true failure from
  // these two.
  if (x == -1 && PyErr_Occurred()) return false;
  if (overflow != 0) return true;
  out = x;
  fits = true;
  return true;
}

// Tries three routes in order: a 64-bit integer, then py_exact_to_rational for other exact
// numbers, then the text of str(v). On false an exception is pending and out has not been
// assigned.
bool exact_rational_from_py(Borrowed v, BigRat& out) {
  // This has to come before the other routes. A float is no index, so it would otherwise travel on
  // to the text route, where its rounded decimal form could be taken for an exact number.
  // Subclasses of float are refused as well.
  if (PyFloat_Check(v.get()))
    return bind::raise_type_error(
               "function-field coordinates are exact: pass an int, a string like '3/2', or a fractions.Fraction, not "
               "a float"),
           false;
  std::int64_t x = 0;
  bool fits = false;
  if (!ffld_signed64(v, x, fits)) return false;
  if (fits) {
    out = BigRat::from_i64(x);
    return true;
  }
  // Two outcomes are kept apart: false means an exception is pending, while true with an empty r
  // means the object was not recognised and its text is tried next.
  std::optional<BigRat> r;
  if (!py_exact_to_rational(v, r)) return false;
  if (r) {
    out = std::move(*r);
    return true;
  }
  PyRef s = ffld_str_of(v);
  if (!s) return false;
  // Only the parser sees the stripped text; the error message below quotes the text as the user
  // gave it. So ' 3/2 ' is parsed as 3/2.
  if (auto q = parse_coefficient_text(ffld_stripped(s.borrow()))) {
    out = std::move(*q);
    return true;
  }
  PyRef text = PyRef::steal(PyUnicode_FromFormat("could not read `%U` as an exact rational number", s.get()));
  // If building the message failed, text is null and the exception from that failure is already
  // pending, so the function still returns false with an error set.
  if (text) PyErr_SetObject(PyExc_ValueError, text.get());
  return false;
}

// The integer counterpart of exact_rational_from_py, used for multiplicities and scalars. An int
// beyond 64 bits, such as 2**70, leaves the fast path with fits unset and is converted whole by
// py_int_to_integer; other objects are read through their text.
bool exact_integer_from_py(Borrowed v, BigInt& out) {
  std::int64_t x = 0;
  bool fits = false;
  if (!ffld_signed64(v, x, fits)) return false;
  if (fits) {
    out = BigInt::from_i64(x);
    return true;
  }
  if (PyLong_Check(v.get())) return py_int_to_integer(v, out);
  PyRef s = ffld_str_of(v);
  if (!s) return false;
  if (auto n = parse_decimal_integer(ffld_stripped(s.borrow()))) {
    out = std::move(*n);
    return true;
  }
  PyRef text = PyRef::steal(PyUnicode_FromFormat("could not read `%U` as an integer", s.get()));
  if (text) PyErr_SetObject(PyExc_ValueError, text.get());
  return false;
}

// Position is the exponent: the items 1, 0, 3 become 1 + 3x². The coefficients are gathered in a
// local vector and out is assigned last, so a bad item halfway leaves out as it was.
bool exact_rational_list_from_py(Borrowed iterable, RatUniPoly& out) {
  PyRef it = PyRef::steal(PyObject_GetIter(iterable.get()));
  if (!it) return false;
  std::vector<BigRat> coeffs;
  while (PyRef item = PyRef::steal(PyIter_Next(it.get()))) {
    BigRat r;
    if (!exact_rational_from_py(item.borrow(), r)) return false;
    coeffs.push_back(std::move(r));
  }
  // PyIter_Next returns null both at the end and when the iterator raised, so the loop stops the
  // same way in both cases. Without this test a failing iterator would yield a shortened
  // polynomial.
  if (PyErr_Occurred()) return false;
  out = RatUniPoly(std::move(coeffs));
  return true;
}

// The reverse of exact_rational_list_from_py, lowest power first. A polynomial with size() 0 gives
// an empty list.
PyRef rational_list_to_py(const RatUniPoly& p) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(p.size())));
  if (!list) return {};
  for (std::size_t i = 0; i < p.size(); ++i) {
    PyRef v = rational_to_py_number(p[i]);
    if (!v) return {};
    // PyList_SET_ITEM takes over the reference, hence release(). If a later item fails, the list
    // is dropped with null slots at its end, which CPython's list deallocation allows.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), v.release());
  }
  return list;
}

// Builds a list by running conv on the items in order; conv must return a new reference or an
// empty PyRef with an exception pending, which abandons the list.
template <class T>
PyRef ffld_list_of(const std::vector<T>& items, PyRef (*conv)(const T&)) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return {};
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyRef v = conv(items[i]);
    if (!v) return {};
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), v.release());
  }
  return list;
}

// Places and fields are copied into the new Python object, so what Python receives does not depend
// on the lifetime of the divisor or class it was read from.
PyRef ffld_wrap_place(const Place& p) { return ffld_wrap(ffld_place_class, Place(p)); }
PyRef ffld_wrap_divisor(Divisor d) { return ffld_wrap(ffld_divisor_class, std::move(d)); }
PyRef ffld_wrap_field(const FunctionField& f) { return ffld_wrap(ffld_field_class, FunctionField(f)); }

// The usual last step of a binding: an error becomes a pending exception, a value becomes an
// instance of the class from cls. It calls the Python API, so it must run with the GIL held; where
// a computation releases the GIL, that has ended by the time its result is passed here.
template <class T, class E>
PyRef ffld_result(std::expected<T, E> r, PyRef (*cls)()) {
  if (!r) return ffld_raise(r.error());
  return ffld_wrap(cls, std::move(*r));
}

// Shared by the types that have equality but no ordering. NotImplemented for <, <=, > and >= makes
// Python raise TypeError; for == between unlike types it lets Python try the other operand and
// then fall back to identity. equal has no meaning unless same_type is true.
PyRef ffld_richcompare_eq(bool same_type, bool equal, int op) {
  if (!same_type || (op != Py_EQ && op != Py_NE)) return PyRef::from_borrowed(Py_NotImplemented);
  return bind::new_bool(op == Py_EQ ? equal : !equal);
}

// ---------------------------------------------------------------- FunctionField

constexpr bind::Signature kFieldNewSig{
    .name = "FunctionField",
    .doc = "FunctionField(coeffs)\n--\n\n"
           "The function field Q(x)[y]/(f) of f = c0(x) + c1(x)·y + c2·y² from the y-coefficient lists [c0, c1, c2] "
           "(each a list of exact rationals, lowest power of x first), kept in the normalised model y² = a(x) with "
           "a square-free."};

// Reads a list of lists, the outer index being the power of y. For example [[-1, 0, 0, 0, 0, -1],
// [0], [1]] is f = y² − x⁵ − 1, so a(x) = x⁵ + 1. The number of inner lists is not checked here;
// create receives them as they come.
PyRef field_new(PyTypeObject* type, const Args<kFieldNewSig>& args) {
  PyRef it = PyRef::steal(PyObject_GetIter(args.given<"coeffs">().get()));
  if (!it) return {};
  std::vector<RatUniPoly> ys;
  while (PyRef item = PyRef::steal(PyIter_Next(it.get()))) {
    RatUniPoly p;
    if (!exact_rational_list_from_py(item.borrow(), p)) return {};
    ys.push_back(std::move(p));
  }
  if (PyErr_Occurred()) return {};
  auto f = FunctionField::create(ys);
  if (!f) return ffld_raise(f.error());
  // Uses the type Python passed in, so a call through a subclass yields that subclass. The factory
  // methods go through ffld_wrap and do not.
  return bind::new_instance(type, std::move(*f));
}

constexpr bind::Signature kFieldHyperSig{
    .name = "hyperelliptic",
    .doc = "hyperelliptic($cls, a)\n--\n\nThe function field of y² = a(x), a given lowest degree first.",
    .owner = "FunctionField"};
// The class argument is ignored, as in the other class methods of this unit: the result is built
// on the class from the getter, whichever class the call was made on.
PyRef field_hyperelliptic(Borrowed, const Args<kFieldHyperSig>& args) {
  RatUniPoly a;
  if (!exact_rational_list_from_py(args.given<"a">(), a)) return {};
  return ffld_result(hyperelliptic_model(a.coeffs()), ffld_field_class);
}

const FunctionField& field_self(Borrowed s) { return ffld_of<FunctionField>(s); }

constexpr bind::Signature kFieldCurveSig{
    .name = "curve", .doc = "curve($self)\n--\n\nThe normalised a(x), lowest degree first.", .owner = "FunctionField"};
PyRef field_curve(Borrowed self, const Args<kFieldCurveSig>&) { return rational_list_to_py(field_self(self).curve()); }

constexpr bind::Signature kFieldNormSig{
    .name = "normalisation",
    .doc = "normalisation($self)\n--\n\nHow the input y was rewritten to reach Y² = a(x).",
    .owner = "FunctionField"};
PyRef field_normalisation(Borrowed self, const Args<kFieldNormSig>&) {
  return bind::new_str(field_self(self).normalisation_fmt().c_str());
}

constexpr bind::Signature kFieldContainsSig{
    .name = "contains_point",
    .doc = "contains_point($self, x, y)\n--\n\nWhether y² = a(x) exactly in the normalised model.",
    .owner = "FunctionField"};
// y is converted only after x has succeeded, so at most one conversion error is pending. The
// coordinates refer to the normalised model, not to the input equation: on y² = x⁵ + 1 the point
// (0, 1) is on the curve and (0, 2) is not.
PyRef field_contains_point(Borrowed self, const Args<kFieldContainsSig>& args) {
  BigRat x, y;
  if (!exact_rational_from_py(args.given<"x">(), x) || !exact_rational_from_py(args.given<"y">(), y)) return {};
  return bind::new_bool(curve_has_point(field_self(self).curve(), x, y));
}

constexpr bind::Signature kFieldBranchSig{
    .name = "is_branch_point", .doc = "is_branch_point($self, x)\n--\n\nWhether a(x) = 0.", .owner = "FunctionField"};
// With a(x) = x⁵ + 1, x = −1 is a branch point, since −1 + 1 = 0.
PyRef field_is_branch_point(Borrowed self, const Args<kFieldBranchSig>& args) {
  BigRat x;
  if (!exact_rational_from_py(args.given<"x">(), x)) return {};
  return bind::new_bool(field_self(self).is_branch_point(x));
}

constexpr bind::Signature kFieldCanonicalSig{
    .name = "canonical_divisor",
    .doc = "canonical_divisor($self)\n--\n\nThe canonical divisor (2g − 2)·∞ (imaginary model only).",
    .owner = "FunctionField"};
// For a of degree 5 the genus is 2, so the divisor is (2·2 − 2)·∞ = 2·∞. A field without an
// imaginary model comes back as an error, which ffld_result raises.
PyRef field_canonical_divisor(Borrowed self, const Args<kFieldCanonicalSig>&) {
  return ffld_result(canonical_divisor(field_self(self)), ffld_divisor_class);
}

constexpr bind::Signature kFieldPrincipalSig{
    .name = "is_principal",
    .doc = "is_principal($self, divisor)\n--\n\nWhether the degree-zero divisor is the divisor of a function.",
    .owner = "FunctionField"};
PyRef field_is_principal(Borrowed self, const Args<kFieldPrincipalSig>& args) {
  const Divisor* d = ffld_arg<Divisor>(args.given<"divisor">(), g_ff_divisor_class, ffld_divisor_class, "Divisor");
  if (d == nullptr) {
    args.prefix_error<"divisor">();
    return {};
  }
  const FunctionField& f = field_self(self);
  // f and d are taken out before the GIL is released, because the lambda must not touch the Python
  // API. They point into self and the argument, which the caller keeps alive during the call. The
  // result is examined after the GIL is back, since raising needs it.
  auto r = bind::without_gil([&] { return is_principal(f, *d); });
  if (!r) return ffld_raise(r.error());
  return bind::new_bool(*r);
}

bind::Function g_field_methods[] = {
    bind::make_function<kFieldHyperSig, field_hyperelliptic>(METH_CLASS),
    bind::make_function<kFieldCurveSig, field_curve>(),
    bind::make_function<kFieldNormSig, field_normalisation>(),
    bind::make_function<kFieldContainsSig, field_contains_point>(),
    bind::make_function<kFieldBranchSig, field_is_branch_point>(),
    bind::make_function<kFieldCanonicalSig, field_canonical_divisor>(),
    bind::make_function<kFieldPrincipalSig, field_is_principal>(),
};

// Turns a plain function on the C++ value into a CPython getter, with the function fixed at
// compile time. CPython calls it from C, so it is noexcept: an exception that got past
// bind::guarded would end the process.
template <PyRef (*Get)(const FunctionField&)>
PyObject* field_getter(PyObject* self, void*) noexcept {
  return bind::guarded([&] { return Get(field_self(Borrowed(self))); });
}
PyRef field_get_genus(const FunctionField& f) { return bind::new_uint(f.genus()); }
PyRef field_get_imaginary(const FunctionField& f) { return bind::new_bool(f.is_imaginary()); }
PyRef field_get_degree(const FunctionField& f) { return bind::new_uint(f.degree()); }
PyRef field_get_normalised(const FunctionField& f) { return bind::new_bool(f.normalisation_is_identity()); }

// The null setters make the attributes read-only. Degrees 5 and 6 both give genus 2, as ⌊4/2⌋ and
// ⌊5/2⌋, but only degree 5 is imaginary and so can carry divisors.
PyGetSetDef kFieldGetSet[] = {
    {"genus", &field_getter<field_get_genus>, nullptr, "The genus ⌊(deg a − 1)/2⌋.", nullptr},
    {"is_imaginary", &field_getter<field_get_imaginary>, nullptr, "Whether deg a is odd.", nullptr},
    {"curve_degree", &field_getter<field_get_degree>, nullptr, "deg a.", nullptr},
    {"is_normalised", &field_getter<field_get_normalised>, nullptr, "Whether the input needed no rewriting.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyObject* field_str(PyObject* self) noexcept {
  return bind::guarded([&] { return bind::new_str(field_self(Borrowed(self)).fmt().c_str()); });
}
PyObject* field_repr(PyObject* self) noexcept {
  return bind::guarded([&] { return bind::new_str(("FunctionField(" + field_self(Borrowed(self)).fmt() + ")").c_str()); });
}
PyObject* field_richcompare(PyObject* a, PyObject* b, int op) noexcept {
  return bind::guarded([&]() -> PyRef {
    // same is worked out first and guards the && in the next line, so field_self is never applied
    // to an object of another type. Equality rests on same_curve.
    const bool same = ffld_is<FunctionField>(g_ff_field_class, a) && ffld_is<FunctionField>(g_ff_field_class, b);
    return ffld_richcompare_eq(same, same && field_self(Borrowed(a)).same_curve(field_self(Borrowed(b))), op);
  });
}

// A field has equality but no hash, so hash() raises TypeError and a field cannot be a dict key or
// set member. The slot functions are cast to void*, which hides their signatures from the
// compiler: each must match what its slot expects.
const PyType_Slot kFieldSlots[] = {
    {Py_tp_new, bind::make_constructor<kFieldNewSig, field_new>()},
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<FunctionField>)},
    {Py_tp_getset, kFieldGetSet},
    {Py_tp_str, reinterpret_cast<void*>(&field_str)},
    {Py_tp_repr, reinterpret_cast<void*>(&field_repr)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&field_richcompare)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
};

// basicsize covers the Python header and the C++ value stored in the same block. The type named
// here, in instance_dealloc and in field_self has to be the same one, or the value would be read
// or destroyed as something else. The other specs follow the same rule.
const bind::ClassSpec kFieldSpec{.name = "FunctionField",
                                 .doc = kFieldNewSig.doc,
                                 .basicsize = static_cast<int>(sizeof(bind::Instance<FunctionField>)),
                                 .methods = g_field_methods,
                                 .slots = kFieldSlots};

// ---------------------------------------------------------------- Place

const Place& place_self(Borrowed s) { return ffld_of<Place>(s); }

constexpr bind::Signature kPlaceFiniteSig{
    .name = "finite",
    .doc = "finite($cls, x, y)\n--\n\nThe rational place (x, y); it is checked against a curve only inside a "
           "Divisor.",
    .owner = "Place"};
// Takes no field, so it cannot tell whether the point is on a curve. Passing such a place to the
// Divisor constructor is what brings a curve into play.
PyRef place_finite(Borrowed, const Args<kPlaceFiniteSig>& args) {
  BigRat x, y;
  if (!exact_rational_from_py(args.given<"x">(), x) || !exact_rational_from_py(args.given<"y">(), y)) return {};
  return ffld_wrap(ffld_place_class, Place::finite(std::move(x), std::move(y)));
}

constexpr bind::Signature kPlaceInfSig{
    .name = "infinity", .doc = "infinity($cls)\n--\n\nThe place at infinity.", .owner = "Place"};
PyRef place_infinity(Borrowed, const Args<kPlaceInfSig>&) { return ffld_wrap(ffld_place_class, Place::infinity()); }

constexpr bind::Signature kPlaceInvSig{
    .name = "involution", .doc = "involution($self)\n--\n\n(x, −y); infinity maps to itself.", .owner = "Place"};
// Besides infinity, a place with y = 0 maps to itself, because −0 = 0; these are the places
// is_ramified reports.
PyRef place_involution(Borrowed self, const Args<kPlaceInvSig>&) {
  return ffld_wrap(ffld_place_class, place_self(self).involution());
}

bind::Function g_place_methods[] = {
    bind::make_function<kPlaceFiniteSig, place_finite>(METH_CLASS),
    bind::make_function<kPlaceInfSig, place_infinity>(METH_CLASS),
    bind::make_function<kPlaceInvSig, place_involution>(),
};

template <PyRef (*Get)(const Place&)>
PyObject* place_getter(PyObject* self, void*) noexcept {
  return bind::guarded([&] { return Get(place_self(Borrowed(self))); });
}
PyRef place_get_infinite(const Place& p) { return bind::new_bool(p.is_infinite()); }
PyRef place_get_ramified(const Place& p) { return bind::new_bool(p.is_ramified()); }
// The argument is unused: this unit represents rational points and infinity, both of degree one.
PyRef place_get_degree(const Place&) { return bind::new_int(1); }
// Infinity is tested first so that x() is read only from a finite place. from_borrowed suits
// Py_None, which is not owned here but must be returned as a reference of its own.
PyRef place_get_x(const Place& p) { return p.is_infinite() ? PyRef::from_borrowed(Py_None) : rational_to_py_number(p.x()); }
PyRef place_get_y(const Place& p) { return p.is_infinite() ? PyRef::from_borrowed(Py_None) : rational_to_py_number(p.y()); }

PyGetSetDef kPlaceGetSet[] = {
    {"is_infinite", &place_getter<place_get_infinite>, nullptr, "Whether this is the place at infinity.", nullptr},
    {"is_ramified", &place_getter<place_get_ramified>, nullptr, "Infinity or a finite place with y = 0.", nullptr},
    {"degree", &place_getter<place_get_degree>, nullptr, "Always 1.", nullptr},
    {"x", &place_getter<place_get_x>, nullptr, "The x coordinate; None at infinity.", nullptr},
    {"y", &place_getter<place_get_y>, nullptr, "The y coordinate; None at infinity.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyObject* place_str(PyObject* self) noexcept {
  return bind::guarded([&] { return bind::new_str(place_self(Borrowed(self)).fmt().c_str()); });
}
PyObject* place_repr(PyObject* self) noexcept {
  return bind::guarded([&] { return bind::new_str(("Place(" + place_self(Borrowed(self)).fmt() + ")").c_str()); });
}
// Hashes the printed form of the place. Python needs equal objects to have equal hashes, and
// equality is decided by operator==, so places that compare equal have to print the same text;
// keep that in mind when changing fmt.
Py_hash_t place_hash(PyObject* self) noexcept {
  std::string text = place_self(Borrowed(self)).fmt();
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  // The closing byte is part of the hashed data, so leaving it out would change the hash values.
  bytes.push_back(0xff);
  auto h = static_cast<std::int64_t>(siphash13(0, 0, bytes));
  // CPython reserves -1 from a hash function as the sign of an error, so a real hash of -1 is
  // moved to -2. The two then collide, which costs a comparison but does no harm.
  if (h == -1) h = -2;
  return static_cast<Py_hash_t>(h);
}
PyObject* place_richcompare(PyObject* a, PyObject* b, int op) noexcept {
  return bind::guarded([&]() -> PyRef {
    const bool same = ffld_is<Place>(g_ff_place_class, a) && ffld_is<Place>(g_ff_place_class, b);
    return ffld_richcompare_eq(same, same && place_self(Borrowed(a)) == place_self(Borrowed(b)), op);
  });
}

const PyType_Slot kPlaceSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<Place>)},
    {Py_tp_getset, kPlaceGetSet},
    {Py_tp_str, reinterpret_cast<void*>(&place_str)},
    {Py_tp_repr, reinterpret_cast<void*>(&place_repr)},
    {Py_tp_hash, reinterpret_cast<void*>(&place_hash)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&place_richcompare)},
};

const bind::ClassSpec kPlaceSpec{.name = "Place",
                                 .doc = "A degree-one place: a rational point (x, y) of y² = a(x), or infinity.",
                                 .basicsize = static_cast<int>(sizeof(bind::Instance<Place>)),
                                 .methods = g_place_methods,
                                 .slots = kPlaceSlots};

// ---------------------------------------------------------------- Divisor

const Divisor& div_self(Borrowed s) { return ffld_of<Divisor>(s); }

constexpr bind::Signature kDivisorNewSig{
    .name = "Divisor",
    .doc = "Divisor(field, terms=None)\n--\n\n"
           "A divisor on the imaginary model of a FunctionField from (Place, multiplicity) pairs; repeated places "
           "are summed and every finite place must lie on the normalised curve."};

// Collects (Place, multiplicity) pairs and lets from_terms sum repeats and check the points
// against the curve, so (P, 2) and (P, -5) end as −3 at P. When terms is not given the vector
// stays empty.
PyRef divisor_new(PyTypeObject* type, const Args<kDivisorNewSig>& args) {
  const FunctionField* f = ffld_arg<FunctionField>(args.given<"field">(), g_ff_field_class, ffld_field_class, "FunctionField");
  if (f == nullptr) {
    args.prefix_error<"field">();
    return {};
  }
  std::vector<std::pair<Place, BigInt>> terms;
  if (args.has<"terms">()) {
    PyRef it = PyRef::steal(PyObject_GetIter(args.given<"terms">().get()));
    if (!it) return {};
    // extract_instance reads the place cell directly in the loop, so the class has to exist by
    // now; ffld_arg does the same for single arguments.
    if (!ffld_place_class()) return {};
    while (PyRef item = PyRef::steal(PyIter_Next(it.get()))) {
      PyRef zero = PyRef::steal(PyLong_FromLong(0));
      if (!zero) return {};
      // Pairs are read by index, so a list [P, 2] serves as well as a tuple. A missing entry
      // raises the item's own error, and entries after the second are not looked at.
      PyRef first = PyRef::steal(PyObject_GetItem(item.get(), zero.get()));
      if (!first) return {};
      Place* place = nullptr;
      if (!bind::extract_instance(first.borrow(), g_ff_place_class, "Place", place)) return {};
      PyRef one = PyRef::steal(PyLong_FromLong(1));
      PyRef second = PyRef::steal(PyObject_GetItem(item.get(), one.get()));
      if (!second) return {};
      BigInt m;
      if (!exact_integer_from_py(second.borrow(), m)) return {};
      // *place is copied into the vector. Until this line, first keeps the Place object alive,
      // which matters because converting the multiplicity may run Python code.
      terms.emplace_back(*place, std::move(m));
    }
    // Tells an exhausted iterator from one that raised; otherwise a divisor could be built from
    // only part of the terms.
    if (PyErr_Occurred()) return {};
  }
  auto d = Divisor::from_terms(*f, std::move(terms));
  if (!d) return ffld_raise(d.error());
  return bind::new_instance(type, std::move(*d));
}

constexpr bind::Signature kDivisorZeroSig{
    .name = "zero", .doc = "zero($cls, field)\n--\n\nThe zero divisor on field.", .owner = "Divisor"};
PyRef divisor_zero(Borrowed, const Args<kDivisorZeroSig>& args) {
  const FunctionField* f = ffld_arg<FunctionField>(args.given<"field">(), g_ff_field_class, ffld_field_class, "FunctionField");
  if (f == nullptr) {
    args.prefix_error<"field">();
    return {};
  }
  // Even the zero divisor goes through ffld_result, because Divisor::zero returns a value or an
  // error, not a plain divisor.
  return ffld_result(Divisor::zero(*f), ffld_divisor_class);
}

constexpr bind::Signature kDivisorSupportSig{
    .name = "support", .doc = "support($self)\n--\n\nThe places, in canonical order.", .owner = "Divisor"};
PyRef divisor_support(Borrowed self, const Args<kDivisorSupportSig>&) {
  return ffld_list_of<Place>(div_self(self).support(), ffld_wrap_place);
}

// Converts one stored term for ffld_list_of. PyTuple_Pack takes its own references to the two
// objects, so p and m can drop theirs on return.
PyRef ffld_term_tuple(const std::pair<Place, BigInt>& t) {
  PyRef p = ffld_wrap_place(t.first);
  PyRef m = integer_to_py_int(t.second);
  if (!p || !m) return {};
  return PyRef::steal(PyTuple_Pack(2, p.get(), m.get()));
}

constexpr bind::Signature kDivisorTermsSig{
    .name = "terms", .doc = "terms($self)\n--\n\n(Place, multiplicity) pairs in canonical order.", .owner = "Divisor"};
PyRef divisor_terms(Borrowed self, const Args<kDivisorTermsSig>&) {
  return ffld_list_of<std::pair<Place, BigInt>>(div_self(self).terms(), ffld_term_tuple);
}

constexpr bind::Signature kDivisorCoeffSig{
    .name = "coefficient", .doc = "coefficient($self, place)\n--\n\nThe multiplicity at place (0 when absent).",
    .owner = "Divisor"};
PyRef divisor_coefficient(Borrowed self, const Args<kDivisorCoeffSig>& args) {
  const Place* p = ffld_arg<Place>(args.given<"place">(), g_ff_place_class, ffld_place_class, "Place");
  if (p == nullptr) {
    args.prefix_error<"place">();
    return {};
  }
  // The multiplicity is converted from a BigInt, so it reaches Python as an int without a 64-bit
  // limit.
  return integer_to_py_int(div_self(self).coefficient(*p));
}

constexpr bind::Signature kDivisorInvSig{
    .name = "involution", .doc = "involution($self)\n--\n\nEvery place replaced by its involution.", .owner = "Divisor"};
PyRef divisor_involution(Borrowed self, const Args<kDivisorInvSig>&) { return ffld_wrap_divisor(div_self(self).involution()); }

constexpr bind::Signature kDivisorClassSig{
    .name = "divisor_class", .doc = "divisor_class($self)\n--\n\nThe class of this degree-zero divisor in Pic⁰.",
    .owner = "Divisor"};
PyRef divisor_divisor_class(Borrowed self, const Args<kDivisorClassSig>&) {
  const Divisor& d = div_self(self);
  // The lambda returns the whole value-or-error result, so nothing from the Python API runs while
  // the GIL is released. Only when without_gil has handed it back does ffld_result build the class
  // object or raise.
  return ffld_result(bind::without_gil([&] { return DivisorClass::of(d); }), ffld_class_class);
}

constexpr bind::Signature kDivisorRrSig{
    .name = "riemann_roch", .doc = "riemann_roch($self)\n--\n\nThe Riemann–Roch space L(D).", .owner = "Divisor"};
PyRef divisor_riemann_roch(Borrowed self, const Args<kDivisorRrSig>&) {
  const Divisor& d = div_self(self);
  return ffld_result(bind::without_gil([&] { return riemann_roch(d); }), ffld_rr_class);
}

bind::Function g_divisor_methods[] = {
    bind::make_function<kDivisorZeroSig, divisor_zero>(METH_CLASS),
    bind::make_function<kDivisorSupportSig, divisor_support>(),
    bind::make_function<kDivisorTermsSig, divisor_terms>(),
    bind::make_function<kDivisorCoeffSig, divisor_coefficient>(),
    bind::make_function<kDivisorInvSig, divisor_involution>(),
    bind::make_function<kDivisorClassSig, divisor_divisor_class>(),
    bind::make_function<kDivisorRrSig, divisor_riemann_roch>(),
};

template <PyRef (*Get)(const Divisor&)>
PyObject* div_getter(PyObject* self, void*) noexcept {
  return bind::guarded([&] { return Get(div_self(Borrowed(self))); });
}
PyRef div_get_field(const Divisor& d) { return ffld_wrap_field(d.field()); }
PyRef div_get_degree(const Divisor& d) { return integer_to_py_int(d.degree()); }
PyRef div_get_is_zero(const Divisor& d) { return bind::new_bool(d.is_zero()); }
PyRef div_get_effective(const Divisor& d) { return bind::new_bool(d.is_effective()); }

PyGetSetDef kDivisorGetSet[] = {
    {"field", &div_getter<div_get_field>, nullptr, "A copy of the divisor's field.", nullptr},
    {"degree", &div_getter<div_get_degree>, nullptr, "The sum of the multiplicities.", nullptr},
    {"is_zero", &div_getter<div_get_is_zero>, nullptr, "Whether no place is stored.", nullptr},
    {"is_effective", &div_getter<div_get_effective>, nullptr, "Whether no multiplicity is negative.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Counts the stored places, not their multiplicities: 4·∞ has length 1. As the type defines no
// truth slot, Python uses this length for bool(), so the zero divisor counts as false.
Py_ssize_t divisor_len(PyObject* self) noexcept {
  return bind::guarded([&] { return static_cast<Py_ssize_t>(div_self(Borrowed(self)).size()); });
}
PyObject* divisor_negative(PyObject* self) noexcept {
  return bind::guarded([&] { return ffld_wrap_divisor(div_self(Borrowed(self)).neg()); });
}

// One body serves both + and −, chosen by the template argument. Python may call a number slot
// with the foreign operand on either side, so both are checked; NotImplemented lets Python try the
// other type and then raise TypeError. There is thus no D + 0 shortcut, and the built-in sum()
// needs a Divisor as its start value.
template <bool Subtract>
PyObject* divisor_addsub(PyObject* a, PyObject* b) noexcept {
  return bind::guarded([&]() -> PyRef {
    if (!ffld_is<Divisor>(g_ff_divisor_class, a) || !ffld_is<Divisor>(g_ff_divisor_class, b))
      return PyRef::from_borrowed(Py_NotImplemented);
    auto r = Subtract ? Divisor::sub(div_self(Borrowed(a)), div_self(Borrowed(b)))
                      : Divisor::add(div_self(Borrowed(a)), div_self(Borrowed(b)));
    return ffld_result(std::move(r), ffld_divisor_class);
  });
}

// CPython passes the operands in the order written, so D * 3 and 3 * D both land here and the
// divisor has to be located first. The scalar is read by exact_integer_from_py, so one that cannot
// be read raises an exception instead of giving NotImplemented.
PyObject* divisor_multiply(PyObject* a, PyObject* b) noexcept {
  return bind::guarded([&]() -> PyRef {
    const bool left = ffld_is<Divisor>(g_ff_divisor_class, a);
    if (!left && !ffld_is<Divisor>(g_ff_divisor_class, b)) return PyRef::from_borrowed(Py_NotImplemented);
    PyObject* d = left ? a : b;
    PyObject* k = left ? b : a;
    BigInt n;
    if (!exact_integer_from_py(Borrowed(k), n)) return {};
    // scale returns a plain divisor, with no error case to handle, and runs with the GIL held,
    // unlike the multiplication of classes below.
    return ffld_wrap_divisor(div_self(Borrowed(d)).scale(n));
  });
}

// Unlike the other types here, divisors are also ordered, so this does not use
// ffld_richcompare_eq. The order is partial: when partial_cmp reports none of less, equal and
// greater, <, <=, > and >= are all false. Hence a <= b being false does not mean a > b, and
// sorting by this order is not meaningful in general.
PyObject* divisor_richcompare(PyObject* a, PyObject* b, int op) noexcept {
  return bind::guarded([&]() -> PyRef {
    if (!ffld_is<Divisor>(g_ff_divisor_class, a) || !ffld_is<Divisor>(g_ff_divisor_class, b))
      return PyRef::from_borrowed(Py_NotImplemented);
    const Divisor &x = div_self(Borrowed(a)), &y = div_self(Borrowed(b));
    bool r = false;
    if (op == Py_EQ || op == Py_NE) {
      // Covers both operators at once. For unequal divisors eq is false: with == it is compared to
      // true and gives false, with != it is compared to false and gives true.
      r = x.eq(y) == (op == Py_EQ);
    } else {
      const DivisorOrder o = x.partial_cmp(y);
      switch (op) {
        case Py_LT: r = o == DivisorOrder::Less; break;
        case Py_LE: r = o == DivisorOrder::Less || o == DivisorOrder::Equal; break;
        case Py_GT: r = o == DivisorOrder::Greater; break;
        // The remaining operator is Py_GE, as the others have been dealt with above.
        default: r = o == DivisorOrder::Greater || o == DivisorOrder::Equal; break;
      }
    }
    return bind::new_bool(r);
  });
}

PyObject* divisor_str(PyObject* self) noexcept {
  return bind::guarded([&] { return bind::new_str(div_self(Borrowed(self)).fmt().c_str()); });
}
PyObject* divisor_repr(PyObject* self) noexcept {
  return bind::guarded([&] { return bind::new_str(("Divisor(" + div_self(Borrowed(self)).fmt() + ")").c_str()); });
}

// The same function template fills the add and subtract slots with different arguments; swapping
// them would still compile, since both have the same type. Divisors, like fields, have equality
// and no hash.
const PyType_Slot kDivisorSlots[] = {
    {Py_tp_new, bind::make_constructor<kDivisorNewSig, divisor_new>()},
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<Divisor>)},
    {Py_tp_getset, kDivisorGetSet},
    {Py_tp_str, reinterpret_cast<void*>(&divisor_str)},
    {Py_tp_repr, reinterpret_cast<void*>(&divisor_repr)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&divisor_richcompare)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {Py_sq_length, reinterpret_cast<void*>(&divisor_len)},
    {Py_nb_negative, reinterpret_cast<void*>(&divisor_negative)},
    {Py_nb_add, reinterpret_cast<void*>(&divisor_addsub<false>)},
    {Py_nb_subtract, reinterpret_cast<void*>(&divisor_addsub<true>)},
    {Py_nb_multiply, reinterpret_cast<void*>(&divisor_multiply)},
};

const bind::ClassSpec kDivisorSpec{.name = "Divisor",
                                   .doc = kDivisorNewSig.doc,
                                   .basicsize = static_cast<int>(sizeof(bind::Instance<Divisor>)),
                                   .methods = g_divisor_methods,
                                   .slots = kDivisorSlots};

// ---------------------------------------------------------------- DivisorClass

const DivisorClass& cls_self(Borrowed s) { return ffld_of<DivisorClass>(s); }

constexpr bind::Signature kClassOfSig{
    .name = "of", .doc = "of($cls, divisor)\n--\n\nThe class of a degree-zero divisor.", .owner = "DivisorClass"};
PyRef class_of(Borrowed, const Args<kClassOfSig>& args) {
  const Divisor* d = ffld_arg<Divisor>(args.given<"divisor">(), g_ff_divisor_class, ffld_divisor_class, "Divisor");
  if (d == nullptr) {
    args.prefix_error<"divisor">();
    return {};
  }
  // The same computation as the divisor_class method of Divisor, reached from the class side. d
  // was checked and extracted under the GIL, and the argument object keeps it alive while the
  // lambda runs.
  return ffld_result(bind::without_gil([&] { return DivisorClass::of(*d); }), ffld_class_class);
}

constexpr bind::Signature kClassIdentitySig{
    .name = "identity", .doc = "identity($cls, field)\n--\n\nThe identity class of field.", .owner = "DivisorClass"};
PyRef class_identity(Borrowed, const Args<kClassIdentitySig>& args) {
  const FunctionField* f = ffld_arg<FunctionField>(args.given<"field">(), g_ff_field_class, ffld_field_class, "FunctionField");
  if (f == nullptr) {
    args.prefix_error<"field">();
    return {};
  }
  return ffld_result(DivisorClass::identity(*f), ffld_class_class);
}

constexpr bind::Signature kClassUSig{
    .name = "mumford_u", .doc = "mumford_u($self)\n--\n\nu of the reduced Mumford pair, lowest degree first.",
    .owner = "DivisorClass"};
// u has the x coordinates of the reduced points as its roots. For the class of (0, 1) − ∞ on y² =
// x⁵ + 1, u = x, so the list is [0, 1] and the weight is 1.
PyRef class_mumford_u(Borrowed self, const Args<kClassUSig>&) { return rational_list_to_py(cls_self(self).u()); }
constexpr bind::Signature kClassVSig{
    .name = "mumford_v", .doc = "mumford_v($self)\n--\n\nv of the reduced Mumford pair, lowest degree first.",
    .owner = "DivisorClass"};
PyRef class_mumford_v(Borrowed self, const Args<kClassVSig>&) { return rational_list_to_py(cls_self(self).v()); }

constexpr bind::Signature kClassReducedSig{
    .name = "reduced_divisor",
    .doc = "reduced_divisor($self)\n--\n\nThe reduced effective representative minus its degree times ∞.",
    .owner = "DivisorClass"};
// Rebuilding a divisor from the Mumford pair can fail, so this result too may be an exception
// although the class itself is valid.
PyRef class_reduced_divisor(Borrowed self, const Args<kClassReducedSig>&) {
  return ffld_result(cls_self(self).reduced_divisor(), ffld_divisor_class);
}

constexpr bind::Signature kClassOrderSig{
    .name = "order",
    .doc = "order($self)\n--\n\nThe order of the class: E-FFLD-007 is the verdict 'infinite order', E-FFLD-006 an "
           "undecided answer.",
    .owner = "DivisorClass"};
// Infinite order comes back as an error, not as a value, so a caller who wants a plain answer
// should use is_torsion. An exception does not by itself mean infinite order; the error code tells
// it from an undecided case.
PyRef class_order(Borrowed self, const Args<kClassOrderSig>&) {
  const DivisorClass& c = cls_self(self);
  auto r = bind::without_gil([&] { return c.order(); });
  if (!r) return ffld_raise(r.error());
  return bind::new_uint(*r);
}

constexpr bind::Signature kClassTorsionSig{
    .name = "is_torsion", .doc = "is_torsion($self)\n--\n\nTrue for a finite order, False for infinite order.",
    .owner = "DivisorClass"};
PyRef class_is_torsion(Borrowed self, const Args<kClassTorsionSig>&) {
  const DivisorClass& c = cls_self(self);
  auto r = bind::without_gil([&] { return c.is_torsion(); });
  // Infinite order is an ordinary False here, so an exception from this method means that no
  // verdict was reached.
  if (!r) return ffld_raise(r.error());
  return bind::new_bool(*r);
}

bind::Function g_class_methods[] = {
    bind::make_function<kClassOfSig, class_of>(METH_CLASS),
    bind::make_function<kClassIdentitySig, class_identity>(METH_CLASS),
    bind::make_function<kClassUSig, class_mumford_u>(),
    bind::make_function<kClassVSig, class_mumford_v>(),
    bind::make_function<kClassReducedSig, class_reduced_divisor>(),
    bind::make_function<kClassOrderSig, class_order>(),
    bind::make_function<kClassTorsionSig, class_is_torsion>(),
};

template <PyRef (*Get)(const DivisorClass&)>
PyObject* cls_getter(PyObject* self, void*) noexcept {
  return bind::guarded([&] { return Get(cls_self(Borrowed(self))); });
}
PyRef cls_get_field(const DivisorClass& c) { return ffld_wrap_field(c.field()); }
PyRef cls_get_identity(const DivisorClass& c) { return bind::new_bool(c.is_identity()); }
PyRef cls_get_weight(const DivisorClass& c) { return bind::new_uint(c.weight()); }

PyGetSetDef kClassGetSet[] = {
    {"field", &cls_getter<cls_get_field>, nullptr, "A copy of the class's field.", nullptr},
    {"is_identity", &cls_getter<cls_get_identity>, nullptr, "Whether deg u = 0.", nullptr},
    {"weight", &cls_getter<cls_get_weight>, nullptr, "deg u, at most the genus.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyObject* class_negative(PyObject* self) noexcept {
  return bind::guarded([&] { return ffld_wrap(ffld_class_class, cls_self(Borrowed(self)).neg()); });
}

// Subtraction is written as x + (−y), with the group law in one place, DivisorClass::add. neg()
// returns a plain value, so the addition is the one step whose error has to be reported.
template <bool Subtract>
PyObject* class_addsub(PyObject* a, PyObject* b) noexcept {
  return bind::guarded([&]() -> PyRef {
    if (!ffld_is<DivisorClass>(g_ff_class_class, a) || !ffld_is<DivisorClass>(g_ff_class_class, b))
      return PyRef::from_borrowed(Py_NotImplemented);
    const DivisorClass& x = cls_self(Borrowed(a));
    const DivisorClass& y = cls_self(Borrowed(b));
    return ffld_result(Subtract ? DivisorClass::add(x, y.neg()) : DivisorClass::add(x, y), ffld_class_class);
  });
}

// Works for c * n and n * c alike, by finding the class operand first. A scalar that cannot be
// read raises instead of yielding NotImplemented.
PyObject* class_multiply(PyObject* a, PyObject* b) noexcept {
  return bind::guarded([&]() -> PyRef {
    const bool left = ffld_is<DivisorClass>(g_ff_class_class, a);
    if (!left && !ffld_is<DivisorClass>(g_ff_class_class, b)) return PyRef::from_borrowed(Py_NotImplemented);
    const DivisorClass& c = cls_self(Borrowed(left ? a : b));
    BigInt n;
    // n must be converted before the GIL is released, because reading it calls into Python. The
    // lambda below then uses only C++ values: c inside its Python object and the local n.
    if (!exact_integer_from_py(Borrowed(left ? b : a), n)) return {};
    return ffld_result(bind::without_gil([&] { return c.mul(n); }), ffld_class_class);
  });
}

PyObject* class_richcompare(PyObject* a, PyObject* b, int op) noexcept {
  return bind::guarded([&]() -> PyRef {
    // As with fields, same shields cls_self from operands of another type; the second half is
    // skipped when it is false.
    const bool same = ffld_is<DivisorClass>(g_ff_class_class, a) && ffld_is<DivisorClass>(g_ff_class_class, b);
    return ffld_richcompare_eq(same, same && cls_self(Borrowed(a)).eq(cls_self(Borrowed(b))), op);
  });
}

PyObject* class_repr(PyObject* self) noexcept {
  return bind::guarded([&] { return bind::new_str(("DivisorClass(" + cls_self(Borrowed(self)).fmt() + ")").c_str()); });
}

const PyType_Slot kClassSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<DivisorClass>)},
    {Py_tp_getset, kClassGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(&class_repr)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&class_richcompare)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {Py_nb_negative, reinterpret_cast<void*>(&class_negative)},
    {Py_nb_add, reinterpret_cast<void*>(&class_addsub<false>)},
    {Py_nb_subtract, reinterpret_cast<void*>(&class_addsub<true>)},
    {Py_nb_multiply, reinterpret_cast<void*>(&class_multiply)},
};

const bind::ClassSpec kClassSpec{.name = "DivisorClass",
                                 .doc = "A class in Pic⁰ of an imaginary hyperelliptic function field, held as its "
                                        "reduced Mumford pair (u, v) on the monic model.",
                                 .basicsize = static_cast<int>(sizeof(bind::Instance<DivisorClass>)),
                                 .methods = g_class_methods,
                                 .slots = kClassSlots};

// ---------------------------------------------------------------- FunctionFieldElement

const FunctionFieldElement& elem_self(Borrowed s) { return ffld_of<FunctionFieldElement>(s); }

constexpr bind::Signature kElementNewSig{
    .name = "FunctionFieldElement",
    .doc = "FunctionFieldElement(field, p, q=None, d=None)\n--\n\n"
           "The function (p(x) + q(x)·y) / d(x) in the normalised coordinates of field, the parts stored as given "
           "(no cancellation)."};

// Builds (p + q·y) / d from coefficient lists. The field must be checked before the lists are
// read, so a wrong field is reported first; validation of the parts as a whole is left to create.
PyRef element_new(PyTypeObject* type, const Args<kElementNewSig>& args) {
  const FunctionField* f = ffld_arg<FunctionField>(args.given<"field">(), g_ff_field_class, ffld_field_class, "FunctionField");
  if (f == nullptr) {
    args.prefix_error<"field">();
    return {};
  }
  // q starts as the zero polynomial and d as 1, so leaving both out gives a polynomial in x:
  // FunctionFieldElement(F, [0, 1]) is the function x. A denominator starting at zero would make
  // this short form meaningless.
  RatUniPoly p, q, d = qpoly_one();
  if (!exact_rational_list_from_py(args.given<"p">(), p)) return {};
  if (args.has<"q">() && !exact_rational_list_from_py(args.given<"q">(), q)) return {};
  if (args.has<"d">() && !exact_rational_list_from_py(args.given<"d">(), d)) return {};
  auto e = FunctionFieldElement::create(*f, std::move(p), std::move(q), std::move(d));
  if (!e) return ffld_raise(e.error());
  return bind::new_instance(type, std::move(*e));
}

constexpr bind::Signature kElementXSig{
    .name = "x", .doc = "x($cls, field)\n--\n\nThe coordinate function x.", .owner = "FunctionFieldElement"};
PyRef element_x(Borrowed, const Args<kElementXSig>& args) {
  const FunctionField* f = ffld_arg<FunctionField>(args.given<"field">(), g_ff_field_class, ffld_field_class, "FunctionField");
  if (f == nullptr) {
    args.prefix_error<"field">();
    return {};
  }
  return ffld_wrap(ffld_element_class, FunctionFieldElement::x(*f));
}
constexpr bind::Signature kElementYSig{
    .name = "y", .doc = "y($cls, field)\n--\n\nThe coordinate function y (the normalised Y).",
    .owner = "FunctionFieldElement"};
PyRef element_y(Borrowed, const Args<kElementYSig>& args) {
  const FunctionField* f = ffld_arg<FunctionField>(args.given<"field">(), g_ff_field_class, ffld_field_class, "FunctionField");
  if (f == nullptr) {
    args.prefix_error<"field">();
    return {};
  }
  return ffld_wrap(ffld_element_class, FunctionFieldElement::y(*f));
}

// Defines a signature and a method that returns one polynomial as a coefficient list. EXPR is
// pasted into the method body, so it may use the parameter self. NAME becomes both the Python name
// and part of the C++ names k_ffe_NAME_sig and ffe_NAME, which g_element_methods lists by hand: a
// new part needs an entry there too.
#define TALVORO_FFE_PART(NAME, EXPR, DOC)                                                                     \
  constexpr bind::Signature k_ffe_##NAME##_sig{.name = #NAME, .doc = #NAME "($self)\n--\n\n" DOC,             \
                                               .owner = "FunctionFieldElement"};                              \
  PyRef ffe_##NAME(Borrowed self, const Args<k_ffe_##NAME##_sig>&) { return rational_list_to_py(EXPR); }

// The norm is (p + q·y)(p − q·y) with y² replaced by a. For the function y on y² = x⁵ + 1, p = 0
// and q = 1, so it is −x⁵ − 1, listed as [-1, 0, 0, 0, 0, -1]. The denominator plays no part in
// it.
TALVORO_FFE_PART(numerator_rational_part, elem_self(self).p(), "p, the y⁰ part of the numerator.")
TALVORO_FFE_PART(numerator_algebraic_part, elem_self(self).q(), "q, the y¹ part of the numerator.")
TALVORO_FFE_PART(denominator, elem_self(self).d(), "d, the denominator.")
TALVORO_FFE_PART(numerator_norm, elem_self(self).numerator_norm(), "p² − q²·a, the norm of the numerator to Q(x).")
#undef TALVORO_FFE_PART

constexpr bind::Signature kElementDivisorSig{
    .name = "divisor", .doc = "divisor($self)\n--\n\ndiv(u) as a combination of rational places.",
    .owner = "FunctionFieldElement"};
PyRef element_divisor(Borrowed self, const Args<kElementDivisorSig>&) {
  const FunctionFieldElement& e = elem_self(self);
  // A divisor here holds rational places only, so the computation returns a result that may be an
  // error, and ffld_result raises it once the GIL is held again.
  return ffld_result(bind::without_gil([&] { return e.divisor(); }), ffld_divisor_class);
}

bind::Function g_element_methods[] = {
    bind::make_function<kElementXSig, element_x>(METH_CLASS),
    bind::make_function<kElementYSig, element_y>(METH_CLASS),
    bind::make_function<k_ffe_numerator_rational_part_sig, ffe_numerator_rational_part>(),
    bind::make_function<k_ffe_numerator_algebraic_part_sig, ffe_numerator_algebraic_part>(),
    bind::make_function<k_ffe_denominator_sig, ffe_denominator>(),
    bind::make_function<k_ffe_numerator_norm_sig, ffe_numerator_norm>(),
    bind::make_function<kElementDivisorSig, element_divisor>(),
};

// Returns a fresh copy on each access, so two reads of the attribute are equal but not the same
// Python object.
PyObject* elem_get_field(PyObject* self, void*) noexcept {
  return bind::guarded([&] { return ffld_wrap_field(elem_self(Borrowed(self)).field()); });
}
PyObject* elem_get_is_zero(PyObject* self, void*) noexcept {
  return bind::guarded([&] { return bind::new_bool(elem_self(Borrowed(self)).is_zero()); });
}

PyGetSetDef kElementGetSet[] = {
    {"field", &elem_get_field, nullptr, "A copy of the element's field.", nullptr},
    {"is_zero", &elem_get_is_zero, nullptr, "Whether p and q are both zero.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Defined between two elements only. A number on either side gives NotImplemented and so a
// TypeError; to scale by a constant, build the element with p = [c] first.
PyObject* element_multiply(PyObject* a, PyObject* b) noexcept {
  return bind::guarded([&]() -> PyRef {
    if (!ffld_is<FunctionFieldElement>(g_ff_element_class, a) || !ffld_is<FunctionFieldElement>(g_ff_element_class, b))
      return PyRef::from_borrowed(Py_NotImplemented);
    return ffld_result(FunctionFieldElement::mul(elem_self(Borrowed(a)), elem_self(Borrowed(b))), ffld_element_class);
  });
}

PyObject* element_richcompare(PyObject* a, PyObject* b, int op) noexcept {
  return bind::guarded([&]() -> PyRef {
    const bool same =
        ffld_is<FunctionFieldElement>(g_ff_element_class, a) && ffld_is<FunctionFieldElement>(g_ff_element_class, b);
    return ffld_richcompare_eq(same, same && elem_self(Borrowed(a)).eq(elem_self(Borrowed(b))), op);
  });
}

// Puts the coefficient texts in double quotes, giving the form ["0", "1"] for x. The constructor
// accepts strings as coefficients, so fractions can be copied back without being evaluated as
// Python division. An empty polynomial prints as [].
std::string ffld_quoted_list(const RatUniPoly& p) {
  std::string out = "[";
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (i > 0) out += ", ";
    out += "\"" + rat_text(p[i]) + "\"";
  }
  return out + "]";
}

// Shows the three parts as stored, without cancelling. The field is not printed, so elements of
// different fields can have the same text.
PyObject* element_repr(PyObject* self) noexcept {
  return bind::guarded([&] {
    const FunctionFieldElement& e = elem_self(Borrowed(self));
    return bind::new_str(("FunctionFieldElement(p=" + ffld_quoted_list(e.p()) + ", q=" + ffld_quoted_list(e.q()) +
                          ", d=" + ffld_quoted_list(e.d()) + ")")
                             .c_str());
  });
}

const PyType_Slot kElementSlots[] = {
    {Py_tp_new, bind::make_constructor<kElementNewSig, element_new>()},
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<FunctionFieldElement>)},
    {Py_tp_getset, kElementGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(&element_repr)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&element_richcompare)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {Py_nb_multiply, reinterpret_cast<void*>(&element_multiply)},
};

const bind::ClassSpec kElementSpec{.name = "FunctionFieldElement",
                                   .doc = kElementNewSig.doc,
                                   .basicsize = static_cast<int>(sizeof(bind::Instance<FunctionFieldElement>)),
                                   .methods = g_element_methods,
                                   .slots = kElementSlots};

// ---------------------------------------------------------------- RiemannRochSpace

const RiemannRochSpace& rr_self(Borrowed s) { return ffld_of<RiemannRochSpace>(s); }

PyRef ffld_wrap_element(const FunctionFieldElement& e) { return ffld_wrap(ffld_element_class, FunctionFieldElement(e)); }

constexpr bind::Signature kRrBasisSig{
    .name = "basis", .doc = "basis($self)\n--\n\nA basis of L(D) over Q.", .owner = "RiemannRochSpace"};
// Builds a new list of copied elements on each call, so changing the list in Python leaves the
// space as it was.
PyRef rr_basis(Borrowed self, const Args<kRrBasisSig>&) {
  return ffld_list_of<FunctionFieldElement>(rr_self(self).basis, ffld_wrap_element);
}
constexpr bind::Signature kRrDivisorSig{
    .name = "divisor", .doc = "divisor($self)\n--\n\nA copy of D.", .owner = "RiemannRochSpace"};
PyRef rr_divisor(Borrowed self, const Args<kRrDivisorSig>&) { return ffld_wrap_divisor(rr_self(self).divisor); }

bind::Function g_rr_methods[] = {
    bind::make_function<kRrBasisSig, rr_basis>(),
    bind::make_function<kRrDivisorSig, rr_divisor>(),
};

PyObject* rr_get_dimension(PyObject* self, void*) noexcept {
  return bind::guarded([&] { return bind::new_uint(rr_self(Borrowed(self)).dimension()); });
}
PyGetSetDef kRrGetSet[] = {
    {"dimension", &rr_get_dimension, nullptr, "dim L(D).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
// The dimension doubles as the length, so a space of dimension 0 is false in a Python condition.
// No item access is defined; the elements come from basis().
Py_ssize_t rr_len(PyObject* self) noexcept {
  return bind::guarded([&] { return static_cast<Py_ssize_t>(rr_self(Borrowed(self)).dimension()); });
}
PyObject* rr_repr(PyObject* self) noexcept {
  return bind::guarded([&] {
    const RiemannRochSpace& r = rr_self(Borrowed(self));
    return bind::new_str(
        ("RiemannRochSpace(dim=" + std::to_string(r.dimension()) + ", D=" + r.divisor.fmt() + ")").c_str());
  });
}

const PyType_Slot kRrSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<RiemannRochSpace>)},
    {Py_tp_getset, kRrGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(&rr_repr)},
    {Py_sq_length, reinterpret_cast<void*>(&rr_len)},
};

const bind::ClassSpec kRrSpec{.name = "RiemannRochSpace",
                              .doc = "The Riemann–Roch space L(D) of a divisor: D and a basis over Q.",
                              .basicsize = static_cast<int>(sizeof(bind::Instance<RiemannRochSpace>)),
                              .methods = g_rr_methods,
                              .slots = kRrSlots};

// In the docstring example a = x⁵ + 1 has genus 2 and D = 4·∞ has degree 4. As 4 exceeds 2·2 − 2 =
// 2, the dimension is 4 + 1 − 2 = 3; the space is spanned by 1, x and x², since x has a double
// pole at infinity and y one of order 5.
constexpr bind::Signature kRiemannRochSig{
    .name = "riemann_roch",
    .doc = "riemann_roch(divisor)\n--\n\nThe Riemann–Roch space L(D) = {f : div(f) + D >= 0} ∪ {0} of a divisor on "
           "an imaginary hyperelliptic function field, with an explicit basis."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> F = tv.FunctionField.hyperelliptic([1, 0, 0, 0, 0, 1])\n"
           ">>> tv.riemann_roch(tv.Divisor(F, [(tv.Place.infinity(), 4)]))\n"
           "RiemannRochSpace(dim=3, D=4·∞)"};
PyRef py_riemann_roch(Borrowed, const Args<kRiemannRochSig>& args) {
  const Divisor* d = ffld_arg<Divisor>(args.given<"divisor">(), g_ff_divisor_class, ffld_divisor_class, "Divisor");
  if (d == nullptr) {
    args.prefix_error<"divisor">();
    return {};
  }
  // The module-level form of Divisor.riemann_roch; both make the same call and return the same
  // class.
  return ffld_result(bind::without_gil([&] { return riemann_roch(*d); }), ffld_rr_class);
}

bind::Function g_riemann_roch_def = bind::make_function<kRiemannRochSig, py_riemann_roch>();

// The one place where a cell meets its spec. Pairing a cell with another class's spec would still
// compile, yet the instance checks that read this cell would then accept objects holding a
// different C++ type.
PyRef ffld_field_class() { return g_ff_field_class.get(kFieldSpec); }
PyRef ffld_place_class() { return g_ff_place_class.get(kPlaceSpec); }
PyRef ffld_divisor_class() { return g_ff_divisor_class.get(kDivisorSpec); }
PyRef ffld_class_class() { return g_ff_class_class.get(kClassSpec); }
PyRef ffld_element_class() { return g_ff_element_class.get(kElementSpec); }
PyRef ffld_rr_class() { return g_ff_rr_class.get(kRrSpec); }

}  // namespace

PyRef function_field_pyerr(const FunctionFieldError& err) {
  return domain_error_to_pyerr(py_function_field_error_type(), err);
}

// A failure holds either a budget error or a field error. The budget case is tested first and
// becomes the exception for an exceeded budget, so Python code can tell running out of resources
// from a mathematical error.
PyRef function_field_failure_pyerr(const FunctionFieldFailure& err) {
  bind::GilEnsure gil;
  if (const BudgetError* b = err.budget_error()) return budget_error_to_pyerr(py_budget_exceeded_error_type(), *b);
  // Relies on field_error() being non-null whenever budget_error() is null; a further kind of
  // failure would need its own branch before this line.
  return function_field_pyerr(*err.field_error());
}

// Returns false at the first step that fails, and names added before that stay in the module.
bool register_funcfield(Borrowed module) {
  // Fetching the classes here also fills the six cells. std::pair deduces the names as const char*
  // whatever their length, which gives the entries one common type, as the braced list requires.
  for (auto [name, get] : {std::pair{"FunctionField", &ffld_field_class}, std::pair{"Place", &ffld_place_class},
                           std::pair{"Divisor", &ffld_divisor_class}, std::pair{"DivisorClass", &ffld_class_class},
                           std::pair{"FunctionFieldElement", &ffld_element_class},
                           std::pair{"RiemannRochSpace", &ffld_rr_class}}) {
    PyRef cls = get();
    // cls is checked before it is moved, so an empty reference from a failed class creation is not
    // handed to add_to_module.
    if (!cls || !add_to_module(module, name, std::move(cls))) return false;
  }
  PyRef fn = bind::new_module_function(g_riemann_roch_def, module);
  if (!fn || !add_to_module(module, "riemann_roch", std::move(fn))) return false;
  return add_to_module(module, "FunctionFieldError", py_function_field_error_type());
}

}  // namespace talvoro::py
