/*
 * Gives Python the number-field class, its element class and a set of integer-sequence functions,
 * all as thin layers over the C++ core. Arguments become texts or 64-bit integers, the core
 * computes, and its std::expected result is either wrapped as a Python object or turned into a
 * raised exception instance. An empty PyRef therefore means that a Python error is pending. Two
 * type cells are the state shared throughout: registration, the wrap functions and the operand
 * checks use the same cells, so results made here pass the type tests here. C slots are noexcept
 * and do their work inside bind::guarded.
 */
#include "nfield/number_field_py.hpp"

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
#include "module.hpp"
#include "ntheory/sequences.hpp"

namespace talvoro::py {

namespace {

using bind::Args;

// Each cell supplies one class for registration, for wrapping results and for the operand checks
// below. A class made outside its cell would fail those checks even with an identical spec.
bind::TypeCell g_number_field_class;
bind::TypeCell g_nf_element_class;

// These two read the C++ value held by a Python instance. The binary and comparison slots test the
// operand's type first, because Python may hand such a slot a foreign object on either side.
const NumberField& nf_field_of(Borrowed self) { return bind::instance_value<NumberField>(self.get()); }
const NumberFieldElement& nf_elem_of(Borrowed self) { return bind::instance_value<NumberFieldElement>(self.get()); }

// True for instances of subclasses too, as PyObject_TypeCheck follows inheritance. While the cell
// has no type yet, nothing can be an element, so the answer is false rather than a null
// dereference.
bool nfpy_is_element(PyObject* o) {
  PyTypeObject* t = g_nf_element_class.type();
  return t != nullptr && PyObject_TypeCheck(o, t);
}

// Keeps the order of v, and an empty v gives an empty list. If a conversion fails halfway, the
// list is dropped with some slots still null, which list deallocation tolerates.
PyRef nfpy_rational_list(const std::vector<BigRat>& v) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(v.size())));
  if (!list) return {};
  for (std::size_t i = 0; i < v.size(); ++i) {
    PyRef f = rational_to_py_fraction(v[i]);
    if (!f) return {};
    // PyList_SET_ITEM takes over the reference, hence release(); keeping ownership in f as well
    // would drop the object twice.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), f.release());
  }
  return list;
}

// Every item of an iterable as a coefficient text.
bool nfpy_coefficient_texts(Borrowed iterable, std::vector<std::string>& out) {
  // An object that is not iterable fails here with Python's own TypeError.
  PyRef it = PyRef::steal(PyObject_GetIter(iterable.get()));
  if (!it) return false;
  // PyIter_Next returns null both at the end and when the iterator raises, so the loop ends the
  // same way in both cases and the return statement has to tell them apart.
  while (PyRef item = PyRef::steal(PyIter_Next(it.get()))) {
    std::string text;
    // On failure `out` keeps the texts gathered so far; the callers return at once and never pass
    // a partial list to the core.
    if (!py_exact_to_text(item.borrow(), text)) return false;
    out.push_back(std::move(text));
  }
  // Without this check an iterator that raised midway would look like a shorter, valid coefficient
  // list.
  return !PyErr_Occurred();
}

// Shared ending of element(), inverse() and the binary operators: the element is moved into a new
// Python object, or the core's refusal is raised.
PyRef nfpy_element_result(std::expected<NumberFieldElement, NumberFieldError> r) {
  if (!r) return bind::raise_instance(number_field_pyerr(r.error()));
  return wrap_number_field_element(std::move(*r));
}

// Counterpart of nfpy_element_result for the two computations that stop on a budget,
// minimal_polynomial and the power operator; their error is a BudgetError, not a NumberFieldError.
PyRef nfpy_budget_error(const BudgetError& e) {
  return bind::raise_instance(budget_error_to_pyerr(py_budget_exceeded_error_type(), e));
}

// ---------------------------------------------------------------- NumberField

constexpr bind::Signature kNumberFieldNewSig{
    .name = "NumberField",
    .doc = "NumberField(coeffs)\n--\n\n"
           "The number field Q[x]/(f) for the irreducible f whose coefficients (ascending; ints, Fractions or "
           "texts such as \"-1/2\") are given. f is made integral, primitive and of positive leading coefficient; "
           "a reducible f is refused naming a factor. Elements are in the power basis 1, a, a^2, ..."};

// The coefficients are ascending, so -2, 0, 1 stand for x^2 - 2. Texts are collected before the
// core is called, which lets a bad item surface as its conversion error. The instance is made from
// the `type` that Python passes in, whereas wrap_number_field takes the class from the cell.
PyRef number_field_new(PyTypeObject* type, const Args<kNumberFieldNewSig>& args) {
  std::vector<std::string> texts;
  if (!nfpy_coefficient_texts(args.given<"coeffs">(), texts)) return {};
  auto f = NumberField::from_strings(texts);
  if (!f) return bind::raise_instance(number_field_pyerr(f.error()));
  return bind::new_instance(type, std::move(*f));
}

constexpr bind::Signature kCyclotomicSig{
    .name = "cyclotomic",
    .doc = "cyclotomic($cls, n)\n--\n\nQ(zeta_n), of degree phi(n) <= 1024.",
    .owner = "NumberField"};
// The first argument is the class, since the method is bound with METH_CLASS, and it is ignored:
// the result has the cell's class whichever class the call went through. For n = 12 the field has
// degree phi(12) = 4.
PyRef nf_cyclotomic(Borrowed, const Args<kCyclotomicSig>& args) {
  std::uint64_t n = 0;
  if (!args.get<"n">(n)) return {};
  auto f = NumberField::cyclotomic(n);
  if (!f) return bind::raise_instance(number_field_pyerr(f.error()));
  return wrap_number_field(std::move(*f));
}

constexpr bind::Signature kNfOneSig{.name = "one", .doc = "one($self)\n--\n\nThe element 1.", .owner = "NumberField"};
// one, zero and generator get a plain element from the core, not a std::expected, so there is no
// core error to translate before wrapping.
PyRef nf_one(Borrowed self, const Args<kNfOneSig>&) { return wrap_number_field_element(nf_field_of(self).one()); }
constexpr bind::Signature kNfZeroSig{.name = "zero", .doc = "zero($self)\n--\n\nThe element 0.", .owner = "NumberField"};
PyRef nf_zero(Borrowed self, const Args<kNfZeroSig>&) { return wrap_number_field_element(nf_field_of(self).zero()); }
constexpr bind::Signature kNfGenSig{
    .name = "generator", .doc = "generator($self)\n--\n\nThe generator a, a root of f.", .owner = "NumberField"};
PyRef nf_generator(Borrowed self, const Args<kNfGenSig>&) {
  return wrap_number_field_element(nf_field_of(self).generator());
}

constexpr bind::Signature kNfElementSig{
    .name = "element",
    .doc = "element($self, coeffs)\n--\n\nThe element with these power-basis coordinates (ascending, at most "
           "degree of them; missing ones are zero).",
    .owner = "NumberField"};
// In the field of x^2 - 2 the coordinates 1, 3 mean 1 + 3a. The number of coordinates is not
// checked here; the core compares it with the degree and its refusal comes back through
// nfpy_element_result. An empty iterable reaches the core as an empty vector.
PyRef nf_element(Borrowed self, const Args<kNfElementSig>& args) {
  std::vector<std::string> texts;
  if (!nfpy_coefficient_texts(args.given<"coeffs">(), texts)) return {};
  return nfpy_element_result(NumberFieldElement::from_strings(nf_field_of(self), texts));
}

constexpr bind::Signature kNfWithVariableSig{
    .name = "with_variable",
    .doc = "with_variable($self, var)\n--\n\nThe same field with the generator displayed as var.",
    .owner = "NumberField"};
// Works on a const field and wraps the result as a new object, so `self` and the elements already
// made from it keep their display name.
PyRef nf_with_variable(Borrowed self, const Args<kNfWithVariableSig>& args) {
  std::string var;
  if (!args.get<"var">(var)) return {};
  return wrap_number_field(nf_field_of(self).with_variable(std::move(var)));
}

// METH_CLASS on the first entry makes Python pass the class in place of an instance. The other
// functions read a NumberField out of `self` and must not be given that flag.
bind::Function g_number_field_methods[] = {
    bind::make_function<kCyclotomicSig, nf_cyclotomic>(METH_CLASS),
    bind::make_function<kNfOneSig, nf_one>(),
    bind::make_function<kNfZeroSig, nf_zero>(),
    bind::make_function<kNfGenSig, nf_generator>(),
    bind::make_function<kNfElementSig, nf_element>(),
    bind::make_function<kNfWithVariableSig, nf_with_variable>(),
};

// Turns a function on a NumberField into a C getter. Get is a template argument, so each attribute
// has its own function address and the closure pointer stays unused. An exception that got past
// bind::guarded would end the process, because the getter is noexcept.
template <PyRef (*Get)(const NumberField&)>
PyObject* nf_getter(PyObject* self, void*) noexcept {
  return bind::guarded([&] { return Get(nf_field_of(Borrowed(self))); });
}
PyRef nf_get_degree(const NumberField& f) { return bind::new_uint(f.degree()); }
// Passes the length explicitly, so the text handed over is the complete string and does not end at
// the first NUL.
PyRef nf_get_variable(const NumberField& f) { return bind::new_str(f.variable().c_str(), static_cast<Py_ssize_t>(f.variable().size())); }
// A field without a cyclotomic order yields None, returned as a new reference through
// from_borrowed.
PyRef nf_get_cyclotomic_order(const NumberField& f) {
  const auto n = f.cyclotomic_order();
  return n ? bind::new_uint(*n) : PyRef::from_borrowed(Py_None);
}
// Yields ints where nfpy_rational_list yields Fractions, because the canonical polynomial is
// integral. A field made from -1/2, 0, 1 (x^2 - 1/2) has the canonical form 2x^2 - 1 and so gives
// [-1, 0, 2].
PyRef nf_get_defining_polynomial(const NumberField& f) {
  const auto& c = f.defining_polynomial();
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(c.size())));
  if (!list) return {};
  for (std::size_t i = 0; i < c.size(); ++i) {
    PyRef v = integer_to_py_int(c[i]);
    if (!v) return {};
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), v.release());
  }
  return list;
}
// For x^2 - 5 this is 20, while the ring of integers of that field has discriminant 5; do not use
// it as the field discriminant.
PyRef nf_get_discriminant(const NumberField& f) { return integer_to_py_int(f.discriminant()); }

// The null setters make the attributes read-only: assigning to one raises AttributeError. CPython
// finds the end of the table by its all-null entry, which must stay last.
PyGetSetDef kNumberFieldGetSet[] = {
    {"degree", &nf_getter<nf_get_degree>, nullptr, "The degree [K : Q].", nullptr},
    {"variable", &nf_getter<nf_get_variable>, nullptr, "The generator's display name.", nullptr},
    {"cyclotomic_order", &nf_getter<nf_get_cyclotomic_order>, nullptr, "n for Q(zeta_n), else None.", nullptr},
    {"defining_polynomial", &nf_getter<nf_get_defining_polynomial>, nullptr,
     "The canonical defining polynomial as ints, ascending.", nullptr},
    {"polynomial_discriminant", &nf_getter<nf_get_discriminant>, nullptr,
     "The discriminant of the defining polynomial (not of the ring of integers).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyObject* nf_str(PyObject* self) noexcept {
  return bind::guarded([&] { return bind::new_str(nf_field_of(Borrowed(self)).display().c_str()); });
}
// The polynomial is written in "x" and not in the field's own variable, so fields that differ only
// in the display name have the same repr.
PyObject* nf_repr(PyObject* self) noexcept {
  return bind::guarded([&] {
    const NumberField& f = nf_field_of(Borrowed(self));
    return bind::new_str(
        ("NumberField(" + f.polynomial_text("x") + ", degree=" + std::to_string(f.degree()) + ")").c_str());
  });
}

// Only == and != are defined. For a foreign operand or an ordering operator the slot returns
// NotImplemented, after which Python tries the other operand and finally falls back to identity
// for == and !=, or to TypeError for <.
PyObject* nf_richcompare(PyObject* a, PyObject* b, int op) noexcept {
  return bind::guarded([&]() -> PyRef {
    // Not tested for null: the slot is reached through an instance of the class, so the class has
    // already been made.
    PyTypeObject* t = g_number_field_class.type();
    if (!PyObject_TypeCheck(a, t) || !PyObject_TypeCheck(b, t)) return PyRef::from_borrowed(Py_NotImplemented);
    if (op == Py_EQ) return bind::new_bool(nf_field_of(Borrowed(a)).eq(nf_field_of(Borrowed(b))));
    if (op == Py_NE) return bind::new_bool(!nf_field_of(Borrowed(a)).eq(nf_field_of(Borrowed(b))));
    return PyRef::from_borrowed(Py_NotImplemented);
  });
}

// Hashing is refused explicitly, so fields cannot be dict keys or set members. Enabling it would
// need a hash that agrees with eq().
const PyType_Slot kNumberFieldSlots[] = {
    {Py_tp_new, bind::make_constructor<kNumberFieldNewSig, number_field_new>()},
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<NumberField>)},
    {Py_tp_getset, kNumberFieldGetSet},
    {Py_tp_str, reinterpret_cast<void*>(&nf_str)},
    {Py_tp_repr, reinterpret_cast<void*>(&nf_repr)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&nf_richcompare)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
};

// basicsize, instance_dealloc in the slots and instance_value in nf_field_of must name the same
// C++ type; a mismatch would misread or overrun the object's memory.
const bind::ClassSpec kNumberFieldSpec{
    .name = "talvoro.NumberField",
    .doc = kNumberFieldNewSig.doc,
    .basicsize = static_cast<int>(sizeof(bind::Instance<NumberField>)),
    .methods = g_number_field_methods,
    .slots = kNumberFieldSlots,
};

// ---------------------------------------------------------------- NumberFieldElement

constexpr bind::Signature kNeCoefficientsSig{
    .name = "coefficients",
    .doc = "coefficients($self)\n--\n\nThe degree power-basis coordinates as Fractions, ascending.",
    .owner = "NumberFieldElement"};
// Returns one Fraction for each coordinate, zeros included, so the list index is the power of the
// generator.
PyRef ne_coefficients(Borrowed self, const Args<kNeCoefficientsSig>&) {
  return nfpy_rational_list(nf_elem_of(self).coordinates());
}

constexpr bind::Signature kNeNormSig{
    .name = "norm", .doc = "norm($self)\n--\n\nThe field norm (product of the conjugates).", .owner = "NumberFieldElement"};
// With a^2 = 2, the element 1 + a has norm (1 + a)(1 - a) = -1 and trace 2. Both are returned as
// Fractions even when they are integral.
PyRef ne_norm(Borrowed self, const Args<kNeNormSig>&) { return rational_to_py_fraction(nf_elem_of(self).norm()); }

constexpr bind::Signature kNeTraceSig{
    .name = "trace", .doc = "trace($self)\n--\n\nThe field trace (sum of the conjugates).", .owner = "NumberFieldElement"};
PyRef ne_trace(Borrowed self, const Args<kNeTraceSig>&) { return rational_to_py_fraction(nf_elem_of(self).trace()); }

constexpr bind::Signature kNeMinpolySig{
    .name = "minimal_polynomial",
    .doc = "minimal_polynomial($self)\n--\n\nThe monic minimal polynomial over Q as Fractions, ascending.",
    .owner = "NumberFieldElement"};
// With a^2 = 2, the element 1 + a satisfies x^2 - 2x - 1 = 0, which gives the coefficients -1, -2,
// 1.
PyRef ne_minimal_polynomial(Borrowed self, const Args<kNeMinpolySig>&) {
  const NumberFieldElement& e = nf_elem_of(self);
  // The computation runs without the GIL so that other Python threads can proceed; the lambda must
  // not touch Python objects. `e` stays valid because the caller holds a reference to self. Errors
  // and results are converted only after the call, with the GIL held again.
  auto mp = bind::without_gil([&] { return e.minimal_polynomial(); });
  if (!mp) return nfpy_budget_error(mp.error());
  return nfpy_rational_list(*mp);
}

constexpr bind::Signature kNeInverseSig{
    .name = "inverse", .doc = "inverse($self)\n--\n\nThe inverse; zero has none.", .owner = "NumberFieldElement"};
// With a^2 = 2, the inverse of 1 + a is -1 + a, since (a + 1)(a - 1) = 1. For zero the core
// returns an error, which is raised as a NumberFieldError.
PyRef ne_inverse(Borrowed self, const Args<kNeInverseSig>&) { return nfpy_element_result(nf_elem_of(self).inverse()); }

constexpr bind::Signature kNeIsZeroSig{
    .name = "is_zero", .doc = "is_zero($self)\n--\n\nWhether this is 0.", .owner = "NumberFieldElement"};
PyRef ne_is_zero(Borrowed self, const Args<kNeIsZeroSig>&) { return bind::new_bool(nf_elem_of(self).is_zero()); }
constexpr bind::Signature kNeIsOneSig{
    .name = "is_one", .doc = "is_one($self)\n--\n\nWhether this is 1.", .owner = "NumberFieldElement"};
PyRef ne_is_one(Borrowed self, const Args<kNeIsOneSig>&) { return bind::new_bool(nf_elem_of(self).is_one()); }

bind::Function g_nf_element_methods[] = {
    bind::make_function<kNeCoefficientsSig, ne_coefficients>(),
    bind::make_function<kNeNormSig, ne_norm>(),
    bind::make_function<kNeTraceSig, ne_trace>(),
    bind::make_function<kNeMinpolySig, ne_minimal_polynomial>(),
    bind::make_function<kNeInverseSig, ne_inverse>(),
    bind::make_function<kNeIsZeroSig, ne_is_zero>(),
    bind::make_function<kNeIsOneSig, ne_is_one>(),
};

// Each read wraps another object, so `e.field is e.field` is false; compare fields with ==. It is
// written out because nf_getter accepts only functions on a NumberField.
PyObject* ne_get_field(PyObject* self, void*) noexcept {
  return bind::guarded([&] { return wrap_number_field(nf_elem_of(Borrowed(self)).field()); });
}

PyGetSetDef kNfElementGetSet[] = {
    {"field", &ne_get_field, nullptr, "The element's field (a new NumberField object).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyObject* ne_str(PyObject* self) noexcept {
  return bind::guarded([&] { return bind::new_str(nf_elem_of(Borrowed(self)).display().c_str()); });
}
PyObject* ne_repr(PyObject* self) noexcept {
  return bind::guarded(
      [&] { return bind::new_str(("NumberFieldElement(" + nf_elem_of(Borrowed(self)).display() + ")").c_str()); });
}

using NeBinary = std::expected<NumberFieldElement, NumberFieldError> (*)(const NumberFieldElement&,
                                                                        const NumberFieldElement&);
// One C function is generated per core operation. Both operands must be elements, because Python
// also calls the slot when only the right one is. Ints and Fractions are not coerced: `e + 1`
// gives NotImplemented and ends in a TypeError unless the other type handles it, so a constant has
// to be made with field.element([1]). Refusals by the core, such as for a zero divisor, are raised
// by nfpy_element_result. The operation runs with the GIL held.
template <NeBinary Op>
PyObject* ne_binary(PyObject* a, PyObject* b) noexcept {
  return bind::guarded([&]() -> PyRef {
    if (!nfpy_is_element(a) || !nfpy_is_element(b)) return PyRef::from_borrowed(Py_NotImplemented);
    return nfpy_element_result(Op(nf_elem_of(Borrowed(a)), nf_elem_of(Borrowed(b))));
  });
}

PyObject* ne_negative(PyObject* self) noexcept {
  return bind::guarded([&] { return wrap_number_field_element(nf_elem_of(Borrowed(self)).neg()); });
}

// Computes base ** exp for integer exponents; a negative one is handled as a positive power of the
// inverse. The base is checked first, since Python also calls this slot for `2 ** e`, where the
// element is the exponent.
PyObject* ne_power(PyObject* base, PyObject* exp, PyObject* mod) noexcept {
  return bind::guarded([&]() -> PyRef {
    if (!nfpy_is_element(base)) return PyRef::from_borrowed(Py_NotImplemented);
    if (!PyIndex_Check(exp)) return PyRef::from_borrowed(Py_NotImplemented);
    std::int64_t e = 0;
    if (!bind::FromPy<std::int64_t>::extract(Borrowed(exp), e)) {
      // An exponent outside the signed 64-bit range ends here and is reported as an unsupported
      // operand. The pending error must be cleared first: returning a value while an error is set
      // makes the interpreter raise SystemError.
      PyErr_Clear();
      return PyRef::from_borrowed(Py_NotImplemented);
    }
    // The ** operator and two-argument pow() pass None as the modulus; only three-argument pow()
    // can bring anything else.
    if (mod != Py_None) return bind::raise_type_error("pow() with a modulus is not defined for number-field elements");
    const NumberFieldElement& x = nf_elem_of(Borrowed(base));
    // Holds the inverse for the whole call, so that `b` can refer either to it or to the operand
    // without copying the operand.
    std::optional<NumberFieldElement> inv;
    if (e < 0) {
      // Zero has no inverse, so zero to a negative power stops here with the core's error, before
      // any powering.
      auto i = x.inverse();
      if (!i) return bind::raise_instance(number_field_pyerr(i.error()));
      inv.emplace(std::move(*i));
    }
    const NumberFieldElement& b = inv ? *inv : x;
    // Negating e directly would overflow for the smallest int64. Adding 1 first avoids that: e =
    // -3 gives -(-2) + 1 = 3, and e = -2^63 gives (2^63 - 1) + 1 = 2^63, which fits the unsigned
    // type.
    const std::uint64_t n = e < 0 ? static_cast<std::uint64_t>(-(e + 1)) + 1 : static_cast<std::uint64_t>(e);
    // `b` refers to `inv` or to the value inside `base`; both outlive the call, so it can run
    // without the GIL.
    auto r = bind::without_gil([&] { return b.pow(n); });
    if (!r) return nfpy_budget_error(r.error());
    return wrap_number_field_element(std::move(*r));
  });
}

// The comparison is made before the operator is looked at, so an ordering such as < also pays for
// eq() and then still returns NotImplemented.
PyObject* ne_richcompare(PyObject* a, PyObject* b, int op) noexcept {
  return bind::guarded([&]() -> PyRef {
    if (!nfpy_is_element(a) || !nfpy_is_element(b)) return PyRef::from_borrowed(Py_NotImplemented);
    const bool equal = nf_elem_of(Borrowed(a)).eq(nf_elem_of(Borrowed(b)));
    if (op == Py_EQ) return bind::new_bool(equal);
    if (op == Py_NE) return bind::new_bool(!equal);
    return PyRef::from_borrowed(Py_NotImplemented);
  });
}

// No in-place slots are given, so `e += f` falls back to the add slot and binds the name to a new
// object. Together with the read-only attribute this keeps an element's value fixed, which the
// computations without the GIL rely on. Hashing is refused, as it is for fields.
const PyType_Slot kNfElementSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<NumberFieldElement>)},
    {Py_tp_getset, kNfElementGetSet},
    {Py_tp_str, reinterpret_cast<void*>(&ne_str)},
    {Py_tp_repr, reinterpret_cast<void*>(&ne_repr)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&ne_richcompare)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {Py_nb_add, reinterpret_cast<void*>(&ne_binary<NumberFieldElement::add>)},
    {Py_nb_subtract, reinterpret_cast<void*>(&ne_binary<NumberFieldElement::sub>)},
    {Py_nb_multiply, reinterpret_cast<void*>(&ne_binary<NumberFieldElement::mul>)},
    {Py_nb_true_divide, reinterpret_cast<void*>(&ne_binary<NumberFieldElement::div>)},
    {Py_nb_negative, reinterpret_cast<void*>(&ne_negative)},
    {Py_nb_power, reinterpret_cast<void*>(&ne_power)},
};

const bind::ClassSpec kNfElementSpec{
    .name = "talvoro.NumberFieldElement",
    .doc = "An element of a NumberField in the power basis 1, a, a^2, ...; made by the field's methods.",
    .basicsize = static_cast<int>(sizeof(bind::Instance<NumberFieldElement>)),
    .methods = g_nf_element_methods,
    .slots = kNfElementSlots,
};

// ---------------------------------------------------------------- integer sequences

// The failures of the sequence functions: a budget stop becomes BudgetExceededError, every
// other failure ArithmeticError with its own code.
PyRef seq_pyerr(const ArithmeticError& e) {
  // Building the exception creates Python objects, so the GIL is ensured here and the function
  // does not depend on its caller holding it.
  bind::GilEnsure gil;
  // get_if returns null when the error holds another alternative; those keep their own code
  // through the general conversion below.
  if (const auto* b = std::get_if<BudgetError>(&e.value()))
    return budget_error_to_pyerr(py_budget_exceeded_error_type(), *b);
  return core_error_to_pyerr(py_arithmetic_error_type(), e);
}

// The core hands over big integers as decimal text, which becomes a Python int of any size by way
// of a temporary str.
PyRef seq_text_result(std::expected<std::string, ArithmeticError> r) {
  if (!r) return bind::raise_instance(seq_pyerr(r.error()));
  PyRef s = bind::new_str(r->c_str());
  if (!s) return {};
  return decimal_str_to_py_int(s.borrow());
}

// Counterpart of seq_text_result for the sequences with rational values.
PyRef seq_rat_result(std::expected<BigRat, ArithmeticError> r) {
  if (!r) return bind::raise_instance(seq_pyerr(r.error()));
  return rational_to_py_fraction(*r);
}

// Defines a signature and a wrapper for a function of one argument: NAME = euler_number gives
// k_seq_euler_number_sig, py_seq_euler_number and the Python name. DOC must be a string literal,
// as it is joined to the signature text. CONVERT has to match what CORE returns, seq_text_result
// for decimal text or seq_rat_result for a BigRat. Here n only has to fit an unsigned 64-bit
// integer; the limits named in the docs are left to CORE.
#define TALVORO_SEQ_N(NAME, DOC, CORE, CONVERT)                                                \
  constexpr bind::Signature k_seq_##NAME##_sig{.name = #NAME, .doc = #NAME "(n)\n--\n\n" DOC}; \
  PyRef py_seq_##NAME(Borrowed, const Args<k_seq_##NAME##_sig>& args) {                         \
    std::uint64_t n = 0;                                                                       \
    if (!args.get<"n">(n)) return {};                                                          \
    return CONVERT(CORE(n));                                                                   \
  }

// The two-argument form, whose results are integers throughout. If n does not convert, k is not
// looked at, so the error reported is the one for n.
#define TALVORO_SEQ_NK(NAME, DOC, CORE)                                                           \
  constexpr bind::Signature k_seq_##NAME##_sig{.name = #NAME, .doc = #NAME "(n, k)\n--\n\n" DOC}; \
  PyRef py_seq_##NAME(Borrowed, const Args<k_seq_##NAME##_sig>& args) {                            \
    std::uint64_t n = 0, k = 0;                                                                   \
    if (!args.get<"n">(n) || !args.get<"k">(k)) return {};                                        \
    return seq_text_result(CORE(n, k));                                                           \
  }

// Each use only defines a signature and a wrapper; the function reaches Python through its entry
// in g_seq_functions. The signed and unsigned Stirling numbers agree for (4, 2), where n - k is
// even, but for (4, 3) they are -6 and 6.
TALVORO_SEQ_N(partition_number, "The number p(n) of partitions of n (n <= 1000000)."
                                " An argument above the limit raises ArithmeticError E-NT-006."
                                "\n\nExample:\n\n"
                                ">>> import talvoro as tv\n"
                                ">>> tv.partition_number(10)\n"
                                "42", seq_partition_number,
              seq_text_result)
TALVORO_SEQ_N(bernoulli_number, "The Bernoulli number B_n as a Fraction, with B_1 = -1/2 (n <= 50000)."
                                " An argument above the limit raises ArithmeticError E-NT-006."
                                "\n\nExample:\n\n"
                                ">>> import talvoro as tv\n"
                                ">>> tv.bernoulli_number(4)\n"
                                "Fraction(-1, 30)",
              seq_bernoulli_number, seq_rat_result)
TALVORO_SEQ_N(euler_number, "The Euler (secant) number E_n: 1, 0, -1, 0, 5, 0, -61, ... (n <= 20000)."
                            " An argument above the limit raises ArithmeticError E-NT-006."
                            "\n\nExample:\n\n"
                            ">>> import talvoro as tv\n"
                            ">>> tv.euler_number(4)\n"
                            "5",
              seq_euler_number, seq_text_result)
TALVORO_SEQ_N(harmonic_number, "H_n = 1 + 1/2 + ... + 1/n as a Fraction (n <= 1000000)."
                               " An argument above the limit raises ArithmeticError E-NT-006."
                               "\n\nExample:\n\n"
                               ">>> import talvoro as tv\n"
                               ">>> tv.harmonic_number(4)\n"
                               "Fraction(25, 12)", seq_harmonic_number,
              seq_rat_result)
TALVORO_SEQ_NK(stirling_first, "The signed Stirling number of the first kind s(n, k) (n, k <= 10000)."
                               " An argument above the limit raises ArithmeticError E-NT-006."
                               "\n\nExample:\n\n"
                               ">>> import talvoro as tv\n"
                               ">>> tv.stirling_first(4, 2)\n"
                               "11",
               seq_stirling_first)
TALVORO_SEQ_NK(stirling_first_unsigned,
               "|s(n, k)|, the number of permutations of n elements with k cycles (n, k <= 10000)."
               " An argument above the limit raises ArithmeticError E-NT-006."
               "\n\nExample:\n\n"
               ">>> import talvoro as tv\n"
               ">>> tv.stirling_first_unsigned(4, 2)\n"
               "11",
               seq_stirling_first_unsigned)
TALVORO_SEQ_NK(stirling_second, "The Stirling number of the second kind S(n, k) (n, k <= 10000)."
                                " An argument above the limit raises ArithmeticError E-NT-006."
                                "\n\nExample:\n\n"
                                ">>> import talvoro as tv\n"
                                ">>> tv.stirling_second(4, 2)\n"
                                "7",
               seq_stirling_second)
#undef TALVORO_SEQ_N
#undef TALVORO_SEQ_NK

constexpr bind::Signature kCyclotomicCoeffsSig{
    .name = "cyclotomic_polynomial_coeffs",
    .doc = "cyclotomic_polynomial_coeffs(n)\n--\n\nThe integer coefficients of the n-th cyclotomic polynomial, "
           "ascending ([1] for n = 0; phi(n) <= 2^24)."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> tv.cyclotomic_polynomial_coeffs(6)\n"
           "[1, -1, 1]"};
// The list has phi(n) + 1 entries for n >= 1: n = 6 gives three, for x^2 - x + 1. The core call
// keeps the GIL, and its error goes through seq_pyerr as for the other sequences.
PyRef py_cyclotomic_polynomial_coeffs(Borrowed, const Args<kCyclotomicCoeffsSig>& args) {
  std::uint64_t n = 0;
  if (!args.get<"n">(n)) return {};
  auto r = cyclotomic_polynomial_coeffs(n);
  if (!r) return bind::raise_instance(seq_pyerr(r.error()));
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(r->size())));
  if (!list) return {};
  for (std::size_t i = 0; i < r->size(); ++i) {
    PyRef v = integer_to_py_int((*r)[i]);
    if (!v) return {};
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), v.release());
  }
  return list;
}

constexpr bind::Signature kMoebiusSig{
    .name = "moebius_mu", .doc = "moebius_mu(n)\n--\n\nThe Moebius function mu(n) for n >= 1 (an int or decimal text)."
                                 " Raises ArithmeticError E-NT-002 when n is not positive."
                                 "\n\nExample:\n\n"
                                 ">>> import talvoro as tv\n"
                                 ">>> [tv.moebius_mu(n) for n in range(1, 7)]\n"
                                 "[1, -1, -1, 0, -1, 1]"};
// n travels as decimal text, so it is not bound to 64 bits. The value is -1, 0 or 1: 30 = 2 * 3 *
// 5 gives -1, and 12 is divisible by 2^2 and gives 0.
PyRef py_moebius_mu(Borrowed, const Args<kMoebiusSig>& args) {
  std::string text;
  if (!py_int_or_str_to_decimal(args.given<"n">(), text)) return {};
  auto r = seq_moebius_mu(text);
  if (!r) return bind::raise_instance(seq_pyerr(r.error()));
  return bind::new_int(*r);
}

constexpr bind::Signature kDivisorSigmaSig{
    .name = "divisor_sigma",
    .doc = "divisor_sigma(k, n)\n--\n\nsigma_k(n), the sum of d^k over the positive divisors d of n."
           " Raises ArithmeticError E-NT-002 when n is not positive."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> tv.divisor_sigma(1, 12)\n"
           "28"};
// The exponent k must fit an unsigned 64-bit integer, while n may be of any size as text. For k =
// 1 and n = 12 the sum is 1 + 2 + 3 + 4 + 6 + 12 = 28.
PyRef py_divisor_sigma(Borrowed, const Args<kDivisorSigmaSig>& args) {
  std::uint64_t k = 0;
  if (!args.get<"k">(k)) return {};
  std::string text;
  if (!py_int_or_str_to_decimal(args.given<"n">(), text)) return {};
  return seq_text_result(seq_divisor_sigma(k, text));
}

constexpr bind::Signature kSumOfSquaresSig{
    .name = "sum_of_squares",
    .doc = "sum_of_squares(k, n)\n--\n\nr_k(n), the number of ordered representations of n as a sum of k squares, "
           "signs counted."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> tv.sum_of_squares(2, 5)\n"
           "8"};
// Order and signs both count: 5 = 1 + 4 can be written in 2 orders with 4 choices of sign, hence 8
// for k = 2. As in py_divisor_sigma, k comes first and is converted first.
PyRef py_sum_of_squares(Borrowed, const Args<kSumOfSquaresSig>& args) {
  std::uint64_t k = 0;
  if (!args.get<"k">(k)) return {};
  std::string text;
  if (!py_int_or_str_to_decimal(args.given<"n">(), text)) return {};
  return seq_text_result(seq_sum_of_squares(k, text));
}

// register_numfield walks this table, so its order is also the order of the names in `__all__`.
// The table has static storage because CPython function objects keep a pointer to their method
// definition.
bind::Function g_seq_functions[] = {
    bind::make_function<kCyclotomicCoeffsSig, py_cyclotomic_polynomial_coeffs>(),
    bind::make_function<k_seq_partition_number_sig, py_seq_partition_number>(),
    bind::make_function<k_seq_bernoulli_number_sig, py_seq_bernoulli_number>(),
    bind::make_function<k_seq_euler_number_sig, py_seq_euler_number>(),
    bind::make_function<k_seq_harmonic_number_sig, py_seq_harmonic_number>(),
    bind::make_function<k_seq_stirling_first_sig, py_seq_stirling_first>(),
    bind::make_function<k_seq_stirling_first_unsigned_sig, py_seq_stirling_first_unsigned>(),
    bind::make_function<k_seq_stirling_second_sig, py_seq_stirling_second>(),
    bind::make_function<kMoebiusSig, py_moebius_mu>(),
    bind::make_function<kDivisorSigmaSig, py_divisor_sigma>(),
    bind::make_function<kSumOfSquaresSig, py_sum_of_squares>(),
};

}  // namespace

PyRef number_field_class() { return g_number_field_class.get(kNumberFieldSpec); }
PyRef number_field_element_class() { return g_nf_element_class.get(kNfElementSpec); }

// Takes the field by value and moves it into the new instance, so the Python object does not
// depend on the lifetime of the caller's field.
PyRef wrap_number_field(NumberField f) {
  PyRef cls = number_field_class();
  if (!cls) return {};
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()), std::move(f));
}

PyRef wrap_number_field_element(NumberFieldElement e) {
  PyRef cls = number_field_element_class();
  if (!cls) return {};
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()), std::move(e));
}

// Only builds the exception object; the callers hand it to bind::raise_instance to make it the
// pending error.
PyRef number_field_pyerr(const NumberFieldError& err) { return domain_error_to_pyerr(py_number_field_error_type(), err); }

// Stops at the first failure with false, which ends the module's start-up. Names added before that
// are not removed here. The classes come before the functions, and this order shows in `__all__`.
bool register_numfield(Borrowed module) {
  PyRef nf = number_field_class();
  if (!nf || !add_to_module(module, "NumberField", std::move(nf))) return false;
  PyRef ne = number_field_element_class();
  if (!ne || !add_to_module(module, "NumberFieldElement", std::move(ne))) return false;
  if (!add_to_module(module, "NumberFieldError", py_number_field_error_type())) return false;
  // The name equals that of a Python built-in and is listed in `__all__`, so a star import of the
  // module puts this class in place of the built-in one.
  if (!add_to_module(module, "ArithmeticError", py_arithmetic_error_type())) return false;
  for (bind::Function& f : g_seq_functions) {
    // The function is published under the name in its own method definition, so the signature's
    // name is the single place to change it.
    PyRef fn = bind::new_module_function(f, module);
    if (!fn || !add_to_module(module, f.def.ml_name, std::move(fn))) return false;
  }
  return true;
}

}  // namespace talvoro::py
