/*
 * Gives Python the symbol domains as objects that each hold one byte, an index into kMembers. The
 * first successful call of domain_class creates the class, hangs one instance per table entry on
 * it and only then publishes it in g_domain_class; later calls return that pointer. The slots read
 * the byte back for text, int() and comparison, and domain_of casts it to the core enumeration, so
 * the table order and the core order must agree.
 */
#include "domain.hpp"

#include <array>
#include <string_view>

#include "bind/guard.hpp"
#include "bind/type.hpp"

namespace talvoro::py {

namespace {

struct Member {
  const char* attribute;  // the class attribute, also the name in repr
  const char* short_name; // str(), the name a `domain` argument accepts for it
};

// Indexed by the core value.
constexpr std::array<Member, kDomainCount> kMembers = {{
    {"Real", "real"},
    {"Complex", "complex"},
    {"Integer", "integer"},
    {"Positive", "positive"},
    {"NonNegative", "nonneg"},
    {"NonZero", "nonzero"},
}};

// The index is not range-checked here: domain_class makes its instances with the values 0 to
// kMembers.size() - 1.
const Member& member(Borrowed obj) { return kMembers[bind::instance_value<std::uint8_t>(obj.get())]; }

PyObject* domain_str(PyObject* self) noexcept {
  return bind::guarded([&] { return bind::new_str(member(Borrowed(self)).short_name); });
}

PyObject* domain_repr(PyObject* self) noexcept {
  return bind::guarded([&] {
    return PyRef::steal(PyUnicode_FromFormat("Domain.%s", member(Borrowed(self)).attribute));
  });
}

PyObject* domain_int(PyObject* self) noexcept {
  return bind::guarded([&] { return bind::new_int(bind::instance_value<std::uint8_t>(self)); });
}


// Declared ahead because the slot table below needs its address, while its body needs
// g_domain_class, which is defined after the table.
PyObject* domain_richcompare(PyObject* self, PyObject* other, int op) noexcept;

const PyType_Slot kDomainSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<std::uint8_t>)},
    {Py_tp_str, reinterpret_cast<void*>(&domain_str)},
    {Py_tp_repr, reinterpret_cast<void*>(&domain_repr)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&domain_richcompare)},
    {Py_nb_int, reinterpret_cast<void*>(&domain_int)},
};

const bind::ClassSpec kDomainSpec{
    .name = "Domain",
    .doc = "The Python-visible symbol domain, matching the core Domain: whether a symbol ranges over the "
           "reals (Domain.Real), the complex numbers (Domain.Complex), the integers (Domain.Integer), the "
           "positive reals (Domain.Positive), the non-negative reals (Domain.NonNegative) or the non-zero "
           "reals (Domain.NonZero). Pass a member, or its str(), as the `domain` of ExprPool.symbol. "
           "Members compare equal to their int() value and cannot be ordered or hashed.",
    .basicsize = static_cast<int>(sizeof(bind::Instance<std::uint8_t>)),
    .slots = kDomainSlots,
};

// The class once complete (members set), kept for the process.
PyObject* g_domain_class = nullptr;

PyObject* domain_richcompare(PyObject* self, PyObject* other, int op) noexcept {
  if (op != Py_EQ && op != Py_NE) return bind::not_implemented();
  if (g_domain_class == nullptr || !PyObject_TypeCheck(self, reinterpret_cast<PyTypeObject*>(g_domain_class)))
    return bind::not_implemented();
  const long long value = bind::instance_value<std::uint8_t>(self);
  bool equal = false;
  const long long v = PyLong_AsLongLong(other);
  // -1 is both a legal result and the error mark, so the pending error decides. An int too large
  // for long long, such as 2**70, takes the else branch too; it is no member, so the answer is
  // NotImplemented and not an overflow error.
  if (!(v == -1 && PyErr_Occurred())) {
    equal = v == value;
  } else {
    PyErr_Clear();
    if (!PyObject_TypeCheck(other, reinterpret_cast<PyTypeObject*>(g_domain_class))) return bind::not_implemented();
    equal = bind::instance_value<std::uint8_t>(other) == value;
  }
  // For != with unequal values both sides of the inner comparison are false, which gives True.
  return Py_NewRef((op == Py_EQ) == equal ? Py_True : Py_False);
}

}  // namespace

PyRef domain_class() {
  if (g_domain_class != nullptr) return PyRef::from_borrowed(g_domain_class);
  PyRef cls = bind::create_class(kDomainSpec);
  if (!cls) return {};
  auto* type = reinterpret_cast<PyTypeObject*>(cls.get());
  for (std::size_t v = 0; v < kMembers.size(); ++v) {
    PyRef m = bind::new_instance(type, static_cast<std::uint8_t>(v));
    // On failure the half-filled class is dropped and g_domain_class is not set from it, so a
    // later call can start again.
    if (!m || PyObject_SetAttrString(cls.get(), kMembers[v].attribute, m.get()) < 0) return {};
  }
  // Creating the members may run Python code, during which another thread can finish first;
  // the class stored first stays.
  if (g_domain_class == nullptr) g_domain_class = cls.release();
  return PyRef::from_borrowed(g_domain_class);
}

Domain domain_of(Borrowed obj) noexcept { return static_cast<Domain>(bind::instance_value<std::uint8_t>(obj.get())); }

}  // namespace talvoro::py
