/*
 * Exposes Pauli operators, stabilizer groups and codes, CSS codes, classical matrix groups and
 * symplectic GF(2) functions to Python. A typical call converts its arguments to core values, runs
 * the core through stabpy_core, then wraps the result in a new Python object or raises the error
 * built by stabilizer_pyerr. Bit vectors are converted in two passes, so a wrong type in a later
 * argument is reported before a bad bit in an earlier one. Shared state is the set of type cells,
 * which register_stabilizer fills before it adds the functions that use them, and the thread's
 * parked budget slot.
 */
#include "code/stabilizer_py.hpp"

#include "code/code_py.hpp"
#include "code/stabilizer_code.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bind/extract.hpp"
#include "bind/function.hpp"
#include "bind/gil.hpp"
#include "bind/guard.hpp"
#include "bind/type.hpp"
#include "budget/budget.hpp"
#include "convert.hpp"
#include "error_conversion.hpp"
#include "exceptions.hpp"
#include "ffield/finite_field_py.hpp"
#include "group/group_py.hpp"
#include "group/perm_group.hpp"
#include "kernel/siphash.hpp"
#include "module.hpp"

namespace talvoro::py {

namespace {

using bind::Args;

// One cell per exposed class. register_stabilizer hands each cell its ClassSpec to get the class
// object; afterwards type() supplies the PyTypeObject that the wrappers build instances with and
// that the argument checks compare against.
bind::TypeCell g_pauli_class;
bind::TypeCell g_matrix_group_class;
bind::TypeCell g_distance_class;
bind::TypeCell g_stabilizer_group_class;
bind::TypeCell g_stabilizer_code_class;
bind::TypeCell g_css_code_class;

// The reference points into the Python object, so it is valid only while that object is alive. No
// type test is made here: callers pass the self of a method or slot, or an argument that has
// already passed PyObject_TypeCheck.
const PauliOperator& stabpy_pauli(Borrowed self) { return bind::instance_value<PauliOperator>(self.get()); }
const MatrixGroup& stabpy_group(Borrowed self) { return bind::instance_value<MatrixGroup>(self.get()); }

// Sets the Python exception and gives back the PyRef that a failing function returns as its own
// result, so an error path is a single return statement.
PyRef stabpy_raise(const StabilizerError& e) { return bind::raise_instance(stabilizer_pyerr(e)); }

// Runs a core call with the thread's parked budget slot emptied first; `release` runs it
// without the interpreter lock (the values it reads are immutable).
template <class F>
auto stabpy_core(F&& f, bool release = false) {
  // stabilizer_pyerr prefers a parked budget stop to the error it is handed. A stop left over from
  // an earlier call on this thread would therefore replace the real error of this one, so the slot
  // is emptied before the core runs.
  pending_budget_error_slot().reset();
  // Without the lock, f must not touch any Python object. The lambdas passed with release = true
  // use only core values and plain numbers, and the caller of the method keeps the self that owns
  // them alive. Both returns must have the same type, since the return type is deduced.
  if (release) return bind::without_gil(std::forward<F>(f));
  return f();
}

// Takes the operator by value: a fresh result is moved in, while stabpy_pauli_list hands over a
// const reference and so pays for a copy, which leaves the group or code that owns the original
// untouched.
PyRef stabpy_wrap_pauli(PauliOperator p) { return bind::new_instance(g_pauli_class.type(), std::move(p)); }

// The common end of the calls that yield an operator. The error branch must come first, because
// dereferencing a failed StabResult is not allowed.
PyRef stabpy_pauli_result(StabResult<PauliOperator> r) {
  if (!r) return stabpy_raise(r.error());
  return stabpy_wrap_pauli(std::move(*r));
}

// Builds a list of Python ints in index order; an empty vector gives an empty list, and a failed
// allocation gives an empty PyRef with the Python error set.
PyRef stabpy_bits_to_py(const Bits& b) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(b.size())));
  if (!list) return {};
  // PyList_SET_ITEM takes over the new reference and does not release what was in the slot, so it
  // is fit only for a list just made by PyList_New. The entries 0 and 1 are ints that CPython
  // keeps preallocated.
  for (std::size_t i = 0; i < b.size(); ++i) PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), PyLong_FromLong(b[i]));
  return list;
}

// Turns each vector into its own inner list, so [[1, 0], [0, 1]] comes back with the same nesting
// and order.
PyRef stabpy_bits_list_to_py(const std::vector<Bits>& v) { return vector_to_py_list(v, stabpy_bits_to_py); }

// Step 1 of a bit-vector argument: a sequence (not a str) of signed 64-bit integers, kept
// unchecked; the parameter name prefixes a conversion error.
bool stabpy_raw_bits(Borrowed obj, const char* name, std::vector<std::int64_t>& out) {
  if (!bind::FromPy<std::vector<std::int64_t>>::extract(obj, out)) {
    // An integer too large for 64 bits keeps the plain OverflowError message; other failures, such
    // as a str or a list holding a float, get the parameter name put in front.
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) bind::prefix_argument_error(name);
    return false;
  }
  return true;
}

// Step 2: every entry 0 or 1.
bool stabpy_check_bits(const std::vector<std::int64_t>& raw, Bits& out) {
  // The output is emptied first, so a reused vector cannot keep old bits. On failure it holds the
  // entries before the bad one, and callers drop it.
  out.clear();
  out.reserve(raw.size());
  for (std::int64_t v : raw) {
    // Values are tested and not reduced modulo 2: 3 or -1 is refused with a ValueError instead of
    // being read as 1. After the test the cast to one byte cannot lose anything.
    if (v != 0 && v != 1) {
      bind::raise_value_error("symplectic vectors are over GF(2): every entry must be 0 or 1, got " +
                              std::to_string(v));
      return false;
    }
    out.push_back(static_cast<std::uint8_t>(v));
  }
  return true;
}

// The nested form of stabpy_raw_bits. It checks neither the bit values nor whether the inner
// vectors have equal length; stabpy_check_bit_lists handles the values, and lengths are left to
// the core call.
bool stabpy_raw_bit_lists(Borrowed obj, const char* name, std::vector<std::vector<std::int64_t>>& out) {
  const Py_ssize_t len = bind::sequence_length_for_list(obj);
  if (len < 0) {
    bind::prefix_argument_error(name);
    return false;
  }
  out.clear();
  for (Py_ssize_t i = 0; i < len; ++i) {
    // The mask lets the budget be tested at items 0, 1024, 2048 and so on, so a list of 3000
    // vectors is tested three times. A stop is parked by checkpoint_or_park and then raised here
    // as a Python exception.
    if ((i & 1023) == 0 && !checkpoint_or_park()) {
      if (auto parked = budget_exceeded_to_pyerr()) bind::raise_instance(std::move(*parked));
      return false;
    }
    // PySequence_GetItem may run Python code of the sequence and can fail even below the length
    // read earlier, for example when the sequence has shrunk, so each result is tested. It returns
    // a new reference, which the PyRef releases at the end of the round.
    PyRef item = PyRef::steal(PySequence_GetItem(obj.get(), i));
    if (!item) return false;
    // The empty vector is added first and filled in place through back(), which avoids a copy. An
    // error inside an inner vector is reported under the name of the outer argument.
    out.emplace_back();
    if (!stabpy_raw_bits(item.borrow(), name, out.back())) return false;
  }
  return true;
}

// Sizes the output to match the input, then fills entry i from vector i and stops at the first bad
// bit. An empty outer list passes and gives no vectors.
bool stabpy_check_bit_lists(const std::vector<std::vector<std::int64_t>>& raw, std::vector<Bits>& out) {
  out.assign(raw.size(), Bits());
  for (std::size_t i = 0; i < raw.size(); ++i)
    if (!stabpy_check_bits(raw[i], out[i])) return false;
  return true;
}

// A phase argument: an int in 0..255.
bool stabpy_phase(Borrowed obj, std::uint64_t& out) {
  // Reading a signed 64-bit value first lets a small negative number reach the range test below,
  // so -1 and 256 fail with the same OverflowError. Values from 4 to 255 are accepted, and no
  // reduction modulo 4 is done here.
  std::int64_t v = 0;
  if (!bind::FromPy<std::int64_t>::extract(obj, v)) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) bind::prefix_argument_error("phase");
    return false;
  }
  if (v < 0 || v > 255) {
    bind::raise_overflow_error("out of range integral type conversion attempted");
    return false;
  }
  out = static_cast<std::uint64_t>(v);
  return true;
}

// Returns a pointer into the argument itself, valid while the call's arguments are alive, or null
// with a TypeError set. Callers test for null and return at once.
const PauliOperator* stabpy_other(Borrowed obj) {
  if (!PyObject_TypeCheck(obj.get(), g_pauli_class.type())) {
    bind::raise_type_error(std::string("argument 'other': '") + Py_TYPE(obj.get())->tp_name +
                           "' object cannot be converted to 'PauliOperator'");
    return nullptr;
  }
  return &stabpy_pauli(obj);
}

// ---------------------------------------------------------------- PauliOperator

constexpr bind::Signature kPauliNewSig{
    .name = "PauliOperator",
    .doc = "PauliOperator(s)\n--\n\n"
           "An n-qubit Pauli operator i^e · X^x · Z^z over GF(2), parsed from text such as \"-XZZXI\" or \"iXY\": an "
           "optional sign prefix (+, -, i, +i, -i) and one letter I, X, Y or Z per qubit."};
PyRef pauli_new(PyTypeObject*, const Args<kPauliNewSig>& args) {
  Borrowed s = args.given<"s">();
  // The type is tested by hand to give the message "expected str, got int". The order matters: the
  // error must be raised before prefix_argument_error can add the parameter name to it.
  if (!PyUnicode_Check(s.get())) {
    bind::raise_type_error(std::string("expected str, got ") + Py_TYPE(s.get())->tp_name);
    bind::prefix_argument_error("s");
    return {};
  }
  std::string text;
  // A str can still fail to convert here; that error is passed on as raised, without the parameter
  // name.
  if (!bind::FromPy<std::string>::extract(s, text)) return {};
  return stabpy_pauli_result(stabpy_core([&] { return PauliOperator::parse(text); }));
}

// Limits on n are not tested in this layer. The core reports them through its StabResult, and
// pauli_identity turns that into the Python exception.
constexpr bind::Signature kPauliIdentitySig{
    .name = "identity", .doc = "identity($cls, n)\n--\n\nThe identity on n qubits.", .owner = "PauliOperator"};
PyRef pauli_identity(Borrowed, const Args<kPauliIdentitySig>& args) {
  std::uint64_t n = 0;
  if (!args.get<"n">(n)) return {};
  return stabpy_pauli_result(stabpy_core([&] { return PauliOperator::identity(n); }));
}

constexpr bind::Signature kPauliFromXzSig{
    .name = "from_xz",
    .doc = "from_xz($cls, x, z, phase=0)\n--\n\ni^phase · X^x · Z^z taken literally: a qubit with x = z = 1 and "
           "phase 0 carries XZ = -iY.",
    .owner = "PauliOperator"};
PyRef pauli_from_xz(Borrowed, const Args<kPauliFromXzSig>& args) {
  std::vector<std::int64_t> rx, rz;
  std::uint64_t phase = 0;
  // Both vectors are read as plain integers before either is checked for 0 and 1. For x = [2] and
  // z = "a" the caller therefore hears about the wrong type of z, not about the 2.
  if (!stabpy_raw_bits(args.given<"x">(), "x", rx) || !stabpy_raw_bits(args.given<"z">(), "z", rz)) return {};
  // The phase is also settled before the bits are checked. When it is left out, the initial 0
  // stands and the operator is the literal product of X^x and Z^z.
  if (args.has<"phase">() && !stabpy_phase(args.given<"phase">(), phase)) return {};
  Bits x, z;
  if (!stabpy_check_bits(rx, x) || !stabpy_check_bits(rz, z)) return {};
  // Only single entries have been checked so far; whether x and z fit together in length is for
  // the core to judge, and its error comes back through stabpy_pauli_result.
  return stabpy_pauli_result(stabpy_core([&] { return PauliOperator::from_xz(x, z, phase); }));
}

constexpr bind::Signature kPauliFromSymplecticSig{
    .name = "from_symplectic",
    .doc = "from_symplectic($cls, bits, phase=0)\n--\n\nfrom_xz(bits[:n], bits[n:], phase) for a vector of length 2n.",
    .owner = "PauliOperator"};
// Takes the x and z halves as one vector. For n = 2, bits [1, 0, 0, 1] mean x = [1, 0] and z = [0,
// 1], that is X on qubit 0 and Z on qubit 1. The split is left to the core, so no length is tested
// here.
PyRef pauli_from_symplectic(Borrowed, const Args<kPauliFromSymplecticSig>& args) {
  std::vector<std::int64_t> raw;
  std::uint64_t phase = 0;
  if (!stabpy_raw_bits(args.given<"bits">(), "bits", raw)) return {};
  if (args.has<"phase">() && !stabpy_phase(args.given<"phase">(), phase)) return {};
  Bits b;
  if (!stabpy_check_bits(raw, b)) return {};
  return stabpy_pauli_result(stabpy_core([&] { return PauliOperator::from_symplectic(b, phase); }));
}

// Each Y equals i·XZ, so the phase depends on how many qubits have x = z = 1. With x = z = [1, 1]
// and a + sign it is 2, since YY = i^2 · XZ⊗XZ; with a - sign it is 0.
constexpr bind::Signature kPauliHermitianSig{
    .name = "hermitian",
    .doc = "hermitian($cls, x, z, negative=False)\n--\n\nThe Hermitian operator with these bits and the sign + (or - "
           "when negative): the phase is chosen so that every x = z = 1 qubit carries Y.",
    .owner = "PauliOperator"};
PyRef pauli_hermitian(Borrowed, const Args<kPauliHermitianSig>& args) {
  std::vector<std::int64_t> rx, rz;
  if (!stabpy_raw_bits(args.given<"x">(), "x", rx) || !stabpy_raw_bits(args.given<"z">(), "z", rz)) return {};
  bool negative = false;
  if (args.has<"negative">()) {
    Borrowed neg = args.given<"negative">();
    const std::string tname = Py_TYPE(neg.get())->tp_name;
    // Only true booleans are taken, so negative=1 is a TypeError. NumPy's boolean scalar is not a
    // subclass of bool and is recognised by its type name, under either of two spellings, which
    // avoids any need to load NumPy here.
    if (!PyBool_Check(neg.get()) && tname != "numpy.bool_" && tname != "numpy.bool") {
      bind::raise_type_error("expected bool, got " + tname);
      bind::prefix_argument_error("negative");
      return {};
    }
    negative = PyObject_IsTrue(neg.get()) == 1;
  }
  Bits x, z;
  // As in pauli_from_xz, bit values are checked last, after the types of the three arguments are
  // known to be right.
  if (!stabpy_check_bits(rx, x) || !stabpy_check_bits(rz, z)) return {};
  return stabpy_pauli_result(stabpy_core([&] { return PauliOperator::hermitian(x, z, negative); }));
}

constexpr bind::Signature kPauliSymplecticSig{
    .name = "symplectic", .doc = "symplectic($self)\n--\n\nThe 2n bits x followed by z.", .owner = "PauliOperator"};
// Reads a stored value and cannot give a StabilizerError, so it does not go through stabpy_core.
PyRef pauli_symplectic(Borrowed self, const Args<kPauliSymplecticSig>&) {
  return stabpy_bits_to_py(stabpy_pauli(self).symplectic());
}

constexpr bind::Signature kPauliWeightSig{
    .name = "weight", .doc = "weight($self)\n--\n\nThe number of qubits acted on non-trivially.", .owner = "PauliOperator"};
PyRef pauli_weight(Borrowed self, const Args<kPauliWeightSig>&) { return bind::new_uint(stabpy_pauli(self).weight()); }

constexpr bind::Signature kPauliSympProductSig{
    .name = "symplectic_product",
    .doc = "symplectic_product($self, other)\n--\n\n0 when the operators commute, 1 when they anticommute.",
    .owner = "PauliOperator"};
PyRef pauli_symplectic_product(Borrowed self, const Args<kPauliSympProductSig>& args) {
  const PauliOperator* o = stabpy_other(args.given<"other">());
  if (o == nullptr) return {};
  // Counts, modulo 2, the qubits where the two operators anticommute. X against Z gives 1, while
  // XX against ZZ clashes on two qubits and gives 0. The core can refuse the pair, so the result
  // is tested before use.
  auto r = stabpy_core([&] { return stabpy_pauli(self).symplectic_product(*o); });
  if (!r) return stabpy_raise(r.error());
  return bind::new_uint(*r);
}

constexpr bind::Signature kPauliCommutesSig{
    .name = "commutes_with",
    .doc = "commutes_with($self, other)\n--\n\nWhether the two operators commute.",
    .owner = "PauliOperator"};
// The boolean view of the same question as symplectic_product: a product of 0 is True here and 1
// is False. A refused pair raises instead of returning False.
PyRef pauli_commutes_with(Borrowed self, const Args<kPauliCommutesSig>& args) {
  const PauliOperator* o = stabpy_other(args.given<"other">());
  if (o == nullptr) return {};
  auto r = stabpy_core([&] { return stabpy_pauli(self).commutes_with(*o); });
  if (!r) return stabpy_raise(r.error());
  return bind::new_bool(*r);
}

constexpr bind::Signature kPauliIsHermitianSig{
    .name = "is_hermitian",
    .doc = "is_hermitian($self)\n--\n\nWhether the printed sign is + or -.",
    .owner = "PauliOperator"};
// Not the same as phase 0: X^1 · Z^1 with phase 0 is -iY, which is not Hermitian, while the same
// bits with phase 1 are Y, which is.
PyRef pauli_is_hermitian(Borrowed self, const Args<kPauliIsHermitianSig>&) {
  return bind::new_bool(stabpy_pauli(self).is_hermitian());
}

constexpr bind::Signature kPauliIsIdentitySig{
    .name = "is_identity",
    .doc = "is_identity($self)\n--\n\nEvery bit 0 and phase 0 (so -I is not the identity).",
    .owner = "PauliOperator"};
PyRef pauli_is_identity(Borrowed self, const Args<kPauliIsIdentitySig>&) {
  return bind::new_bool(stabpy_pauli(self).is_identity());
}

constexpr bind::Signature kPauliInverseSig{
    .name = "inverse", .doc = "inverse($self)\n--\n\nP^-1.", .owner = "PauliOperator"};
// The core gives the inverse directly and not as a StabResult, so there is no error branch. A new
// object is returned and self is left as it was, as with negate.
PyRef pauli_inverse(Borrowed self, const Args<kPauliInverseSig>&) {
  return stabpy_wrap_pauli(stabpy_pauli(self).inverse());
}

constexpr bind::Signature kPauliNegateSig{
    .name = "negate", .doc = "negate($self)\n--\n\n-P.", .owner = "PauliOperator"};
PyRef pauli_negate(Borrowed self, const Args<kPauliNegateSig>&) { return stabpy_wrap_pauli(stabpy_pauli(self).negate()); }

// The METH_CLASS entries are alternative constructors called on the class itself; their functions
// ignore the class they receive and build the type held in g_pauli_class. The other entries take
// an instance.
bind::Function g_pauli_methods[] = {
    bind::make_function<kPauliIdentitySig, pauli_identity>(METH_CLASS),
    bind::make_function<kPauliFromXzSig, pauli_from_xz>(METH_CLASS),
    bind::make_function<kPauliFromSymplecticSig, pauli_from_symplectic>(METH_CLASS),
    bind::make_function<kPauliHermitianSig, pauli_hermitian>(METH_CLASS),
    bind::make_function<kPauliSymplecticSig, pauli_symplectic>(),
    bind::make_function<kPauliWeightSig, pauli_weight>(),
    bind::make_function<kPauliSympProductSig, pauli_symplectic_product>(),
    bind::make_function<kPauliCommutesSig, pauli_commutes_with>(),
    bind::make_function<kPauliIsHermitianSig, pauli_is_hermitian>(),
    bind::make_function<kPauliIsIdentitySig, pauli_is_identity>(),
    bind::make_function<kPauliInverseSig, pauli_inverse>(),
    bind::make_function<kPauliNegateSig, pauli_negate>(),
};

// Makes a C getter out of a typed accessor given as a template argument, so each accessor deals
// only with a const PauliOperator. The getter is noexcept, so an exception must not get past
// bind::guarded, which also turns the PyRef into the raw pointer that Python expects.
template <PyRef (*Get)(const PauliOperator&)>
PyObject* pauli_getter(PyObject* self, void*) noexcept {
  return bind::guarded([&] { return Get(stabpy_pauli(Borrowed(self))); });
}
PyRef pauli_get_qubits(const PauliOperator& p) { return bind::new_uint(p.qubits()); }
PyRef pauli_get_x(const PauliOperator& p) { return stabpy_bits_to_py(p.x()); }
PyRef pauli_get_z(const PauliOperator& p) { return stabpy_bits_to_py(p.z()); }
// This is the exponent in i^e · X^x · Z^z, which differs from the printed sign when there are Y
// letters: plain Y has phase 1 although it prints without a minus.
PyRef pauli_get_phase(const PauliOperator& p) { return bind::new_uint(p.phase()); }

// The null setters make these attributes read-only, which keeps an operator fixed while it serves
// as a dictionary key. CPython finds the end of the table by the all-null row, so new rows go
// above it.
PyGetSetDef kPauliGetSet[] = {
    {"qubits", &pauli_getter<pauli_get_qubits>, nullptr, "n, the number of qubits.", nullptr},
    {"x_bits", &pauli_getter<pauli_get_x>, nullptr, "The X exponents, qubit 0 first.", nullptr},
    {"z_bits", &pauli_getter<pauli_get_z>, nullptr, "The Z exponents, qubit 0 first.", nullptr},
    {"phase", &pauli_getter<pauli_get_phase>, nullptr, "e in 0..3: the exponent of i (not the printed sign).",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyObject* pauli_str(PyObject* self) noexcept {
  return bind::guarded([&] { return bind::new_str(stabpy_pauli(Borrowed(self)).display()); });
}
PyObject* pauli_repr(PyObject* self) noexcept {
  return bind::guarded([&] { return bind::new_str("PauliOperator(\"" + stabpy_pauli(Borrowed(self)).display() + "\")"); });
}
// Gives len(P) as the number of qubits. Python also uses the length for truth tests, so an
// operator on one or more qubits counts as true, even the identity.
Py_ssize_t pauli_len(PyObject* self) noexcept {
  return static_cast<Py_ssize_t>(stabpy_pauli(Borrowed(self)).qubits());
}

// SipHash-1-3 (zero keys) of n, len(x), x, len(z), z and e, little-endian.
Py_hash_t pauli_hash(PyObject* self) noexcept {
  const PauliOperator& p = stabpy_pauli(Borrowed(self));
  std::vector<std::uint8_t> bytes;
  // Three lengths of 8 bytes and one phase byte make the fixed 25; x and z add one byte per qubit
  // each. For 5 qubits that is 8 + 8 + 5 + 8 + 5 + 1 = 35 bytes.
  bytes.reserve(25 + 2 * p.qubits());
  auto put64 = [&](std::uint64_t v) {
    // Writes the lowest byte first whatever the byte order of the machine: 258 becomes 2, 1 and
    // then six zero bytes. The hash therefore does not depend on the platform's layout.
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  put64(p.qubits());
  // Each vector is preceded by its length, so the border between x and z is part of the hashed
  // bytes.
  put64(p.x().size());
  bytes.insert(bytes.end(), p.x().begin(), p.x().end());
  put64(p.z().size());
  bytes.insert(bytes.end(), p.z().begin(), p.z().end());
  // Operators with the same bits but different phases feed different bytes to the hash, so they do
  // not collide merely by sharing x and z.
  bytes.push_back(p.phase());
  auto h = static_cast<std::int64_t>(siphash13(0, 0, bytes));
  // CPython reserves -1 as the error result of a hash slot. Returning it without an exception set
  // would break the caller, so that one value is moved to -2.
  if (h == -1) h = -2;
  return static_cast<Py_hash_t>(h);
}

PyObject* pauli_richcompare(PyObject* a, PyObject* b, int op) noexcept {
  return bind::guarded([&]() -> PyRef {
    PyTypeObject* t = g_pauli_class.type();
    // Ordering operators and foreign types get NotImplemented, not an exception. Python then tries
    // the other operand: P == 3 ends as False, while P < Q ends as a TypeError.
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(a, t) || !PyObject_TypeCheck(b, t))
      return PyRef::from_borrowed(Py_NotImplemented);
    // Equality must stay in step with pauli_hash: two operators that compare equal have to feed
    // the same sizes, bits and phase, or lookups in sets and dictionaries would miss them.
    const bool equal = stabpy_pauli(Borrowed(a)).eq(stabpy_pauli(Borrowed(b)));
    return bind::new_bool(op == Py_EQ ? equal : !equal);
  });
}

// Python may call this slot with the PauliOperator on either side, as in 2 * P, so both operands
// need the type test. NotImplemented lets the other type try before Python raises a TypeError.
PyObject* pauli_multiply(PyObject* a, PyObject* b) noexcept {
  return bind::guarded([&]() -> PyRef {
    PyTypeObject* t = g_pauli_class.type();
    if (!PyObject_TypeCheck(a, t) || !PyObject_TypeCheck(b, t)) return PyRef::from_borrowed(Py_NotImplemented);
    // The product depends on the order of the factors, so a stays on the left: X · Z = -iY, but Z
    // · X = iY.
    return stabpy_pauli_result(stabpy_pauli(Borrowed(a)).multiply(stabpy_pauli(Borrowed(b))));
  });
}

// Defining both the hash and the comparison here makes operators usable as dictionary keys. A
// class that set only the comparison would lose its default hash.
const PyType_Slot kPauliSlots[] = {
    {Py_tp_new, bind::make_constructor<kPauliNewSig, pauli_new>()},
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<PauliOperator>)},
    {Py_tp_getset, kPauliGetSet},
    {Py_tp_str, reinterpret_cast<void*>(&pauli_str)},
    {Py_tp_repr, reinterpret_cast<void*>(&pauli_repr)},
    {Py_tp_hash, reinterpret_cast<void*>(&pauli_hash)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&pauli_richcompare)},
    {Py_sq_length, reinterpret_cast<void*>(&pauli_len)},
    {Py_nb_multiply, reinterpret_cast<void*>(&pauli_multiply)},
};

// basicsize must be the size of bind::Instance for the same type that the accessor and
// instance_dealloc use, because the core value is stored inside the Python object.
const bind::ClassSpec kPauliSpec{
    .name = "talvoro.PauliOperator",
    .doc = kPauliNewSig.doc,
    .basicsize = static_cast<int>(sizeof(bind::Instance<PauliOperator>)),
    .methods = g_pauli_methods,
    .slots = kPauliSlots,
};

// ---------------------------------------------------------------- Distance

const Distance& stabpy_distance(Borrowed self) { return bind::instance_value<Distance>(self.get()); }

// The only place where Distance objects are made; the search methods of both code classes end
// here. The exact flag is set by the core call that made the value and is carried along unchanged.
PyRef stabpy_distance_result(StabResult<Distance> r) {
  if (!r) return stabpy_raise(r.error());
  return bind::new_instance(g_distance_class.type(), *r);
}

template <PyRef (*Get)(const Distance&)>
PyObject* dist_getter(PyObject* self, void*) noexcept {
  return bind::guarded([&] { return Get(stabpy_distance(Borrowed(self))); });
}
// The number alone does not tell whether it is exact, so callers need to read exact together with
// it.
PyRef dist_get_value(const Distance& d) { return bind::new_uint(d.value); }
PyRef dist_get_exact(const Distance& d) { return bind::new_bool(d.exact); }

PyGetSetDef kDistanceGetSet[] = {
    {"value", &dist_getter<dist_get_value>, nullptr, "d, exact or an upper bound.", nullptr},
    {"exact", &dist_getter<dist_get_exact>, nullptr, "True for an exact distance, False for an upper bound.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyObject* dist_repr(PyObject* self) noexcept {
  return bind::guarded([&] {
    const Distance& d = stabpy_distance(Borrowed(self));
    // The flag shows in the text: a value of 3 prints as Distance(exact=3) or Distance(at_most=3).
    return bind::new_str((d.exact ? "Distance(exact=" : "Distance(at_most=") + std::to_string(d.value) + ")");
  });
}
PyObject* dist_str(PyObject* self) noexcept {
  return bind::guarded([&] {
    const Distance& d = stabpy_distance(Borrowed(self));
    return bind::new_str(d.exact ? std::to_string(d.value) : "\u2264 " + std::to_string(d.value));
  });
}
PyObject* dist_richcompare(PyObject* a, PyObject* b, int op) noexcept {
  return bind::guarded([&]() -> PyRef {
    PyTypeObject* t = g_distance_class.type();
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(a, t) || !PyObject_TypeCheck(b, t))
      return PyRef::from_borrowed(Py_NotImplemented);
    const Distance &x = stabpy_distance(Borrowed(a)), &y = stabpy_distance(Borrowed(b));
    // Both fields count, so an exact 3 and an upper bound of 3 are not equal. Comparing a Distance
    // with a plain int gives NotImplemented above, so d == 3 is False; compare d.value instead.
    const bool equal = x.exact == y.exact && x.value == y.value;
    return bind::new_bool(op == Py_EQ ? equal : !equal);
  });
}

// With PyObject_HashNotImplemented, hash(d) raises a TypeError, so a Distance cannot be a set
// member or a dictionary key. There is no ordering either, because dist_richcompare answers only
// == and !=.
const PyType_Slot kDistanceSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&bind::no_constructor_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<Distance>)},
    {Py_tp_getset, kDistanceGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(&dist_repr)},
    {Py_tp_str, reinterpret_cast<void*>(&dist_str)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&dist_richcompare)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
};

const bind::ClassSpec kDistanceSpec{
    .name = "talvoro.Distance",
    .doc = "A minimum distance of a quantum code: exact (from a complete search) or an upper bound.",
    .basicsize = static_cast<int>(sizeof(bind::Instance<Distance>)),
    .methods = {},
    .slots = kDistanceSlots,
};

// ---------------------------------------------------------------- StabilizerGroup and StabilizerCode

const StabilizerGroup& stabpy_sgroup(Borrowed self) { return bind::instance_value<StabilizerGroup>(self.get()); }
const StabilizerCode& stabpy_scode(Borrowed self) { return bind::instance_value<StabilizerCode>(self.get()); }
const CssCode& stabpy_css(Borrowed self) { return bind::instance_value<CssCode>(self.get()); }

// Builds a new list with new operator objects on each call. Changing the returned list has no
// effect on the group or code it was read from.
PyRef stabpy_pauli_list(const std::vector<PauliOperator>& v) {
  return vector_to_py_list(v, [](const PauliOperator& p) { return stabpy_wrap_pauli(p); });
}

// The `generators` argument: a sequence (not a str) of PauliOperator objects, copied.
bool stabpy_generators(Borrowed obj, std::vector<PauliOperator>& out) {
  // A negative length means the argument was refused and an error is set, to which the name is
  // then added. An empty sequence is accepted, which StabilizerGroup([], qubits=n) relies on.
  const Py_ssize_t len = bind::sequence_length_for_list(obj);
  if (len < 0) {
    bind::prefix_argument_error("generators");
    return false;
  }
  for (Py_ssize_t i = 0; i < len; ++i) {
    // The same budget test as in stabpy_raw_bit_lists, once for each 1024 items, so that a very
    // long list of generators can be stopped during conversion.
    if ((i & 1023) == 0 && !checkpoint_or_park()) {
      if (auto parked = budget_exceeded_to_pyerr()) bind::raise_instance(std::move(*parked));
      return false;
    }
    PyRef item = PyRef::steal(PySequence_GetItem(obj.get(), i));
    if (!item) return false;
    if (!PyObject_TypeCheck(item.get(), g_pauli_class.type())) {
      bind::raise_type_error(std::string("'") + Py_TYPE(item.get())->tp_name +
                             "' object cannot be converted to 'PauliOperator'");
      bind::prefix_argument_error("generators");
      return false;
    }
    // The operator is copied because item is released at the end of each round, and a sequence may
    // create its items on the fly, leaving no other owner. New entries are appended, so callers
    // pass an empty vector.
    out.push_back(stabpy_pauli(item.borrow()));
  }
  return true;
}

// Does the work of stabpy_other for a parameter of any name, adding that name through
// prefix_argument_error. The pointer is borrowed from the argument and is null when a TypeError
// has been set.
const PauliOperator* stabpy_pauli_arg(Borrowed obj, const char* name) {
  if (!PyObject_TypeCheck(obj.get(), g_pauli_class.type())) {
    bind::raise_type_error(std::string("'") + Py_TYPE(obj.get())->tp_name +
                           "' object cannot be converted to 'PauliOperator'");
    bind::prefix_argument_error(name);
    return nullptr;
  }
  return &stabpy_pauli(obj);
}

PyRef stabpy_bits_result(StabResult<Bits> r) {
  if (!r) return stabpy_raise(r.error());
  return stabpy_bits_to_py(*r);
}

// Keeps a failed check apart from a negative answer: an error raises, and only a real result
// becomes True or False.
PyRef stabpy_bool_result(StabResult<bool> r) {
  if (!r) return stabpy_raise(r.error());
  return bind::new_bool(*r);
}

constexpr bind::Signature kSGroupNewSig{
    .name = "StabilizerGroup",
    .doc = "StabilizerGroup(generators, qubits=None)\n--\n\n"
           "The abelian group generated by Hermitian PauliOperators that commute pairwise and multiply to -I in no "
           "combination; validated, never repaired. StabilizerGroup([], qubits=n) is the trivial group."};
PyRef stabilizer_group_new(PyTypeObject* type, const Args<kSGroupNewSig>& args) {
  std::vector<PauliOperator> gens;
  std::optional<std::uint64_t> qubits;
  // The generators are converted before qubits is read, so an error in the list is the one
  // reported when both are wrong.
  if (!stabpy_generators(args.given<"generators">(), gens) || !args.get<"qubits">(qubits)) return {};
  auto g = stabpy_core([&] {
    // Without qubits the size has to come from the generators, which an empty list cannot supply;
    // with_qubits takes it from the caller. The list is moved into the core, so gens must not be
    // used after this point.
    return qubits ? StabilizerGroup::with_qubits(*qubits, std::move(gens)) : StabilizerGroup::create(std::move(gens));
  });
  if (!g) return stabpy_raise(g.error());
  // Builds the type Python asked for, which is passed in, and not the one in the cell. The core
  // value has been validated by now, so an object is never made for a refused set of generators.
  return bind::new_instance(type, std::move(*g));
}

// Redundant generators are allowed and kept. XX, ZZ and -YY have rank 2 because the third is the
// product of the first two, so this is False for them.
constexpr bind::Signature kSGroupIndependentSig{
    .name = "is_independent",
    .doc = "is_independent($self)\n--\n\nWhether the rank equals the number of generators.",
    .owner = "StabilizerGroup"};
PyRef sgroup_is_independent(Borrowed self, const Args<kSGroupIndependentSig>&) {
  return bind::new_bool(stabpy_sgroup(self).is_independent());
}

constexpr bind::Signature kSGroupCheckSig{
    .name = "check_matrix",
    .doc = "check_matrix($self)\n--\n\nThe m x 2n GF(2) matrix whose row i is the (x | z) vector of generator i.",
    .owner = "StabilizerGroup"};
// Generators keep the order they were given in: XX and ZZ give the rows [1, 1, 0, 0] and [0, 0, 1,
// 1]. Signs do not appear in the matrix.
PyRef sgroup_check_matrix(Borrowed self, const Args<kSGroupCheckSig>&) {
  auto r = stabpy_core([&] { return stabpy_sgroup(self).check_matrix(); });
  if (!r) return stabpy_raise(r.error());
  return wrap_gf_matrix(std::move(*r));
}

constexpr bind::Signature kSGroupSyndromeSig{
    .name = "syndrome",
    .doc = "syndrome($self, error)\n--\n\nOne bit per generator: 1 where the error anticommutes with it.",
    .owner = "StabilizerGroup"};
// Bits follow the order of the generators. With XX and ZZ, an X error on qubit 0 commutes with the
// first and anticommutes with the second, which gives [0, 1].
PyRef sgroup_syndrome(Borrowed self, const Args<kSGroupSyndromeSig>& args) {
  const PauliOperator* e = stabpy_pauli_arg(args.given<"error">(), "error");
  if (e == nullptr) return {};
  return stabpy_bits_result(stabpy_core([&] { return stabpy_sgroup(self).syndrome(*e); }));
}

constexpr bind::Signature kSGroupCentralizesSig{
    .name = "centralizes",
    .doc = "centralizes($self, p)\n--\n\nWhether p commutes with every generator.",
    .owner = "StabilizerGroup"};
// Weaker than contains: members of the group pass because it is abelian, but so do logical
// operators, which commute with the generators without being products of them.
PyRef sgroup_centralizes(Borrowed self, const Args<kSGroupCentralizesSig>& args) {
  const PauliOperator* p = stabpy_pauli_arg(args.given<"p">(), "p");
  if (p == nullptr) return {};
  return stabpy_bool_result(stabpy_core([&] { return stabpy_sgroup(self).centralizes(*p); }));
}

constexpr bind::Signature kSGroupContainsSig{
    .name = "contains",
    .doc = "contains($self, p)\n--\n\nWhether p is a product of generators, sign included.",
    .owner = "StabilizerGroup"};
// The sign matters here. XX · ZZ = -YY, so the group of XX and ZZ contains -YY but not YY.
PyRef sgroup_contains(Borrowed self, const Args<kSGroupContainsSig>& args) {
  const PauliOperator* p = stabpy_pauli_arg(args.given<"p">(), "p");
  if (p == nullptr) return {};
  return stabpy_bool_result(stabpy_core([&] { return stabpy_sgroup(self).contains(*p); }));
}

bind::Function g_stabilizer_group_methods[] = {
    bind::make_function<kSGroupIndependentSig, sgroup_is_independent>(),
    bind::make_function<kSGroupCheckSig, sgroup_check_matrix>(),
    bind::make_function<kSGroupSyndromeSig, sgroup_syndrome>(),
    bind::make_function<kSGroupCentralizesSig, sgroup_centralizes>(),
    bind::make_function<kSGroupContainsSig, sgroup_contains>(),
};

// The same adapter as pauli_getter, for StabilizerGroup: accessors passed as Get return a PyRef
// and leave the C calling form and error handling to this function.
template <PyRef (*Get)(const StabilizerGroup&)>
PyObject* sgroup_getter(PyObject* self, void*) noexcept {
  return bind::guarded([&] { return Get(stabpy_sgroup(Borrowed(self))); });
}
PyRef sgroup_get_qubits(const StabilizerGroup& g) { return bind::new_uint(g.qubits()); }
// Can be smaller than the length of generators, since dependent generators are kept in the list.
PyRef sgroup_get_rank(const StabilizerGroup& g) { return bind::new_uint(g.rank()); }
PyRef sgroup_get_generators(const StabilizerGroup& g) { return stabpy_pauli_list(g.generators()); }

PyGetSetDef kStabilizerGroupGetSet[] = {
    {"qubits", &sgroup_getter<sgroup_get_qubits>, nullptr, "n, the number of qubits.", nullptr},
    {"rank", &sgroup_getter<sgroup_get_rank>, nullptr, "The number of independent generators.", nullptr},
    {"generators", &sgroup_getter<sgroup_get_generators>, nullptr, "The generators as supplied.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyObject* sgroup_repr(PyObject* self) noexcept {
  return bind::guarded([&] {
    const StabilizerGroup& g = stabpy_sgroup(Borrowed(self));
    return bind::new_str("StabilizerGroup(qubits=" + std::to_string(g.qubits()) + ", generators=" +
                         std::to_string(g.generators().size()) + ", rank=" + std::to_string(g.rank()) + ")");
  });
}

// No comparison or hash is set, so Python falls back on identity: two groups built from the same
// generators are not equal. StabilizerCode, CssCode and MatrixGroup behave the same way.
const PyType_Slot kStabilizerGroupSlots[] = {
    {Py_tp_new, bind::make_constructor<kSGroupNewSig, stabilizer_group_new>()},
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<StabilizerGroup>)},
    {Py_tp_getset, kStabilizerGroupGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(&sgroup_repr)},
};

const bind::ClassSpec kStabilizerGroupSpec{
    .name = "talvoro.StabilizerGroup",
    .doc = kSGroupNewSig.doc,
    .basicsize = static_cast<int>(sizeof(bind::Instance<StabilizerGroup>)),
    .methods = g_stabilizer_group_methods,
    .slots = kStabilizerGroupSlots,
};

constexpr bind::Signature kSCodeNewSig{
    .name = "StabilizerCode",
    .doc = "StabilizerCode(generators, qubits=None)\n--\n\n"
           "The [[n, k]] code fixed by the stabilizer group of the generators, with k = n - rank logical X and Z "
           "operators from symplectic Gram-Schmidt on the centralizer."};
// Follows the same steps as stabilizer_group_new, with the logical operators found during
// construction, so they are ready when logical_x or logical_z is read.
PyRef stabilizer_code_new(PyTypeObject* type, const Args<kSCodeNewSig>& args) {
  std::vector<PauliOperator> gens;
  std::optional<std::uint64_t> qubits;
  if (!stabpy_generators(args.given<"generators">(), gens) || !args.get<"qubits">(qubits)) return {};
  auto c = stabpy_core([&] {
    // The choice made in stabilizer_group_new applies here too: qubits is needed when there are no
    // generators to give the size. gens is moved from and is not read again.
    return qubits ? StabilizerCode::with_qubits(*qubits, std::move(gens)) : StabilizerCode::create(std::move(gens));
  });
  if (!c) return stabpy_raise(c.error());
  return bind::new_instance(type, std::move(*c));
}

constexpr bind::Signature kSCodeSyndromeSig{
    .name = "syndrome",
    .doc = "syndrome($self, error)\n--\n\nOne bit per stabilizer generator.",
    .owner = "StabilizerCode"};
// A syndrome of zeros does not prove that there is no error: logical operators give it as well.
// is_logical_error tells those cases apart from stabilizers.
PyRef scode_syndrome(Borrowed self, const Args<kSCodeSyndromeSig>& args) {
  const PauliOperator* e = stabpy_pauli_arg(args.given<"error">(), "error");
  if (e == nullptr) return {};
  return stabpy_bits_result(stabpy_core([&] { return stabpy_scode(self).syndrome(*e); }));
}

constexpr bind::Signature kSCodeLogicalErrorSig{
    .name = "is_logical_error",
    .doc = "is_logical_error($self, error)\n--\n\nWhether the error lies in N(S) \\ S (phases ignored).",
    .owner = "StabilizerCode"};
// True for an error that commutes with the stabilizers but is not one of them. Since phases are
// ignored, YY counts as a stabilizer for the generators XX and ZZ, even though contains on the
// group says False for it.
PyRef scode_is_logical_error(Borrowed self, const Args<kSCodeLogicalErrorSig>& args) {
  const PauliOperator* e = stabpy_pauli_arg(args.given<"error">(), "error");
  if (e == nullptr) return {};
  return stabpy_bool_result(stabpy_core([&] { return stabpy_scode(self).is_logical_error(*e); }));
}

constexpr bind::Signature kSCodeMinDistSig{
    .name = "minimum_distance",
    .doc = "minimum_distance($self, cap=None)\n--\n\nThe exact distance by an exhaustive Gray-code search over the "
           "2^(n+k) centralizer elements, refused when n + k exceeds the cap (22 by default).",
    .owner = "StabilizerCode"};
PyRef scode_minimum_distance(Borrowed self, const Args<kSCodeMinDistSig>& args) {
  std::optional<std::uint64_t> cap;
  if (!args.get<"cap">(cap)) return {};
  // The reference is taken while the lock is held, so the lambda below reads only the core object
  // and not the Python one.
  const StabilizerCode& c = stabpy_scode(self);
  // The work doubles with each step of n + k: a [[7, 1]] code has 2^8 = 256 elements, and at the
  // default cap of 22 there are 4194304. The search runs without the lock so that other Python
  // threads can go on; a search refused by the cap raises a StabilizerError.
  return stabpy_distance_result(
      stabpy_core([&] { return c.minimum_distance_with_cap(cap.value_or(STABILIZER_MAX_DISTANCE_SEARCH_DIM)); }, true));
}

constexpr bind::Signature kSCodeUpperSig{
    .name = "distance_upper_bound",
    .doc = "distance_upper_bound($self)\n--\n\nThe least weight of a combination of the logical operators alone: an "
           "upper bound on the distance.",
    .owner = "StabilizerCode"};
PyRef scode_distance_upper_bound(Borrowed self, const Args<kSCodeUpperSig>&) {
  const StabilizerCode& c = stabpy_scode(self);
  // Multiplying a logical operator by stabilizers can lower its weight, and this search leaves
  // those products out. The result can therefore lie above the true distance but not below it.
  return stabpy_distance_result(stabpy_core([&] { return c.distance_upper_bound(); }, true));
}

bind::Function g_stabilizer_code_methods[] = {
    bind::make_function<kSCodeSyndromeSig, scode_syndrome>(),
    bind::make_function<kSCodeLogicalErrorSig, scode_is_logical_error>(),
    bind::make_function<kSCodeMinDistSig, scode_minimum_distance>(),
    bind::make_function<kSCodeUpperSig, scode_distance_upper_bound>(),
};

template <PyRef (*Get)(const StabilizerCode&)>
PyObject* scode_getter(PyObject* self, void*) noexcept {
  return bind::guarded([&] { return Get(stabpy_scode(Borrowed(self))); });
}
PyRef scode_get_n(const StabilizerCode& c) { return bind::new_uint(c.n()); }
PyRef scode_get_k(const StabilizerCode& c) { return bind::new_uint(c.k()); }
// Copies the group into a new Python object on each read, so the result outlives the code, and
// c.stabilizer is c.stabilizer is False. Keep the object in a variable when reading it in a loop.
PyRef scode_get_stabilizer(const StabilizerCode& c) {
  return bind::new_instance(g_stabilizer_group_class.type(), StabilizerGroup(c.stabilizer()));
}
PyRef scode_get_lx(const StabilizerCode& c) { return stabpy_pauli_list(c.logical_x()); }
// Entry i anticommutes with entry i of logical_x and commutes with the others, so the order of the
// two lists must be kept together.
PyRef scode_get_lz(const StabilizerCode& c) { return stabpy_pauli_list(c.logical_z()); }

PyGetSetDef kStabilizerCodeGetSet[] = {
    {"n", &scode_getter<scode_get_n>, nullptr, "The number of physical qubits.", nullptr},
    {"k", &scode_getter<scode_get_k>, nullptr, "The number of logical qubits, n - rank.", nullptr},
    {"stabilizer", &scode_getter<scode_get_stabilizer>, nullptr, "The code's StabilizerGroup.", nullptr},
    {"logical_x", &scode_getter<scode_get_lx>, nullptr, "The k logical X operators.", nullptr},
    {"logical_z", &scode_getter<scode_get_lz>, nullptr, "The k logical Z operators, paired with logical_x.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Shows n and k only. The distance is left out because finding it can take an exponential search,
// which a repr should not start.
PyObject* scode_repr(PyObject* self) noexcept {
  return bind::guarded([&] {
    const StabilizerCode& c = stabpy_scode(Borrowed(self));
    return bind::new_str("StabilizerCode([[" + std::to_string(c.n()) + ", " + std::to_string(c.k()) + "]])");
  });
}

const PyType_Slot kStabilizerCodeSlots[] = {
    {Py_tp_new, bind::make_constructor<kSCodeNewSig, stabilizer_code_new>()},
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<StabilizerCode>)},
    {Py_tp_getset, kStabilizerCodeGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(&scode_repr)},
};

const bind::ClassSpec kStabilizerCodeSpec{
    .name = "talvoro.StabilizerCode",
    .doc = kSCodeNewSig.doc,
    .basicsize = static_cast<int>(sizeof(bind::Instance<StabilizerCode>)),
    .methods = g_stabilizer_code_methods,
    .slots = kStabilizerCodeSlots,
};

// ---------------------------------------------------------------- CssCode

constexpr bind::Signature kCssNewSig{
    .name = "CssCode",
    .doc = "CssCode(hx, hz)\n--\n\n"
           "The CSS code of two GF(2) check matrices: X-type stabilizers from the rows of hx, Z-type from the rows of "
           "hz; the condition hx·hzᵀ = 0 is checked, and k = n - rank(hx) - rank(hz)."};
PyRef css_code_new(PyTypeObject* type, const Args<kCssNewSig>& args) {
  // The matrix pointers are borrowed from the Python arguments, which stay alive for the whole
  // call. Each conversion is tested on its own so that the error names the right matrix.
  const GfMatrix* hx = gf_matrix_from_py(args.given<"hx">());
  if (hx == nullptr) {
    bind::prefix_argument_error("hx");
    return {};
  }
  const GfMatrix* hz = gf_matrix_from_py(args.given<"hz">());
  if (hz == nullptr) {
    bind::prefix_argument_error("hz");
    return {};
  }
  // The field, the shapes and the condition on the product of the two matrices are left to the
  // core. For n = 7 with both ranks 3, the code has k = 7 - 3 - 3 = 1.
  auto c = stabpy_core([&] { return CssCode::create(*hx, *hz); });
  if (!c) return stabpy_raise(c.error());
  return bind::new_instance(type, std::move(*c));
}

constexpr bind::Signature kCssGeneratorsSig{
    .name = "stabilizer_generators",
    .doc = "stabilizer_generators($self)\n--\n\nOne X-type operator per row of hx, then one Z-type per row of hz.",
    .owner = "CssCode"};
// The list has one entry per row, dependent rows included, so it can be longer than the sum of the
// two ranks.
PyRef css_stabilizer_generators(Borrowed self, const Args<kCssGeneratorsSig>&) {
  return stabpy_pauli_list(stabpy_css(self).stabilizer_generators());
}

constexpr bind::Signature kCssToStabSig{
    .name = "to_stabilizer_code",
    .doc = "to_stabilizer_code($self)\n--\n\nThe same code through the general stabilizer construction.",
    .owner = "CssCode"};
// Builds a separate StabilizerCode; the CssCode stays as it is. The conversion repeats the general
// construction, so it can fail like a constructor, and that error is raised in the same way.
PyRef css_to_stabilizer_code(Borrowed self, const Args<kCssToStabSig>&) {
  auto c = stabpy_core([&] { return stabpy_css(self).to_stabilizer_code(); });
  if (!c) return stabpy_raise(c.error());
  return bind::new_instance(g_stabilizer_code_class.type(), std::move(*c));
}

constexpr bind::Signature kCssMinDistSig{
    .name = "minimum_distance",
    .doc = "minimum_distance($self, cap=None)\n--\n\nmin(d_X, d_Z), each by an exhaustive search over the span of "
           "that type's logicals and stabilizers (refused past the cap, 22 by default).",
    .owner = "CssCode"};
PyRef css_minimum_distance(Borrowed self, const Args<kCssMinDistSig>& args) {
  std::optional<std::uint64_t> cap;
  if (!args.get<"cap">(cap)) return {};
  const CssCode& c = stabpy_css(self);
  // Splitting the search by type keeps it small: with n = 7, k = 1 and both ranks 3, each span has
  // 2^(1+3) = 16 elements, against 2^8 = 256 for the general search. It also runs without the
  // lock.
  return stabpy_distance_result(
      stabpy_core([&] { return c.minimum_distance_with_cap(cap.value_or(STABILIZER_MAX_DISTANCE_SEARCH_DIM)); }, true));
}

constexpr bind::Signature kCssUpperSig{
    .name = "distance_upper_bound",
    .doc = "distance_upper_bound($self)\n--\n\nThe least weight of a logical support: an upper bound.",
    .owner = "CssCode"};
PyRef css_distance_upper_bound(Borrowed self, const Args<kCssUpperSig>&) {
  // Here release keeps its default, so the interpreter lock is held throughout, unlike in the
  // StabilizerCode method of the same name.
  return stabpy_distance_result(stabpy_core([&] { return stabpy_css(self).distance_upper_bound(); }));
}

bind::Function g_css_code_methods[] = {
    bind::make_function<kCssGeneratorsSig, css_stabilizer_generators>(),
    bind::make_function<kCssToStabSig, css_to_stabilizer_code>(),
    bind::make_function<kCssMinDistSig, css_minimum_distance>(),
    bind::make_function<kCssUpperSig, css_distance_upper_bound>(),
};

// The adapter for CssCode, with the same contract as pauli_getter: self is already of the right
// type, and the accessor returns a new reference or an empty PyRef with an error set.
template <PyRef (*Get)(const CssCode&)>
PyObject* css_getter(PyObject* self, void*) noexcept {
  return bind::guarded([&] { return Get(stabpy_css(Borrowed(self))); });
}
PyRef css_get_n(const CssCode& c) { return bind::new_uint(c.n()); }
PyRef css_get_k(const CssCode& c) { return bind::new_uint(c.k()); }
PyRef css_get_x_rank(const CssCode& c) { return bind::new_uint(c.x_rank()); }
PyRef css_get_z_rank(const CssCode& c) { return bind::new_uint(c.z_rank()); }
// wrap_gf_matrix takes the matrix over, so the code's own copy has to be cloned first. Each read
// costs a full copy, and what the caller does with it cannot reach the code.
PyRef css_get_hx(const CssCode& c) { return wrap_gf_matrix(c.hx().clone()); }
PyRef css_get_hz(const CssCode& c) { return wrap_gf_matrix(c.hz().clone()); }
// Supports are plain bit vectors of length n, not 2n: the type of the operator already says
// whether a 1 means X or Z. logical_x gives the same operators as PauliOperator objects.
PyRef css_get_lxb(const CssCode& c) { return stabpy_bits_list_to_py(c.logical_x_bits()); }
PyRef css_get_lzb(const CssCode& c) { return stabpy_bits_list_to_py(c.logical_z_bits()); }
PyRef css_get_lx(const CssCode& c) { return stabpy_pauli_list(c.logical_x()); }
PyRef css_get_lz(const CssCode& c) { return stabpy_pauli_list(c.logical_z()); }

PyGetSetDef kCssCodeGetSet[] = {
    {"n", &css_getter<css_get_n>, nullptr, "The number of qubits (columns).", nullptr},
    {"k", &css_getter<css_get_k>, nullptr, "n - rank(hx) - rank(hz).", nullptr},
    {"x_rank", &css_getter<css_get_x_rank>, nullptr, "rank(hx) over GF(2).", nullptr},
    {"z_rank", &css_getter<css_get_z_rank>, nullptr, "rank(hz) over GF(2).", nullptr},
    {"hx", &css_getter<css_get_hx>, nullptr, "A copy of hx as supplied.", nullptr},
    {"hz", &css_getter<css_get_hz>, nullptr, "A copy of hz as supplied.", nullptr},
    {"logical_x_bits", &css_getter<css_get_lxb>, nullptr, "The supports of the X-type logicals.", nullptr},
    {"logical_z_bits", &css_getter<css_get_lzb>, nullptr, "The supports of the Z-type logicals.", nullptr},
    {"logical_x", &css_getter<css_get_lx>, nullptr, "The X-type logical operators.", nullptr},
    {"logical_z", &css_getter<css_get_lz>, nullptr, "The Z-type logical operators.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyObject* css_repr(PyObject* self) noexcept {
  return bind::guarded([&] {
    const CssCode& c = stabpy_css(Borrowed(self));
    return bind::new_str("CssCode([[" + std::to_string(c.n()) + ", " + std::to_string(c.k()) + "]])");
  });
}

const PyType_Slot kCssCodeSlots[] = {
    {Py_tp_new, bind::make_constructor<kCssNewSig, css_code_new>()},
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<CssCode>)},
    {Py_tp_getset, kCssCodeGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(&css_repr)},
};

const bind::ClassSpec kCssCodeSpec{
    .name = "talvoro.CssCode",
    .doc = kCssNewSig.doc,
    .basicsize = static_cast<int>(sizeof(bind::Instance<CssCode>)),
    .methods = g_css_code_methods,
    .slots = kCssCodeSlots,
};

// ---------------------------------------------------------------- MatrixGroup

const FiniteField* stabpy_field_arg(Borrowed obj) {
  // Null means that the argument is not a usable field and that the error is already set with the
  // name in front. The pointer borrows from the Python object.
  const FiniteField* f = finite_field_from_py(obj);
  if (f == nullptr) bind::prefix_argument_error("field");
  return f;
}

// One body serves three constructors: Make is the core factory, and S is the signature that Args
// uses to look up "field" and "n" at compile time. The S given here must be the one registered
// with the function, or the argument types do not match.
template <StabResult<MatrixGroup> (*Make)(const FiniteField&, std::uint64_t), const bind::Signature& S>
PyRef stabpy_make_group(Borrowed, const Args<S>& args) {
  const FiniteField* f = stabpy_field_arg(args.template given<"field">());
  if (f == nullptr) return {};
  std::uint64_t n = 0;
  if (!args.template get<"n">(n)) return {};
  auto g = stabpy_core([&] { return Make(*f, n); });
  if (!g) return stabpy_raise(g.error());
  return bind::new_instance(g_matrix_group_class.type(), std::move(*g));
}

constexpr bind::Signature kMgGeneralSig{
    .name = "general_linear", .doc = "general_linear($cls, field, n)\n--\n\nGL(n, q).", .owner = "MatrixGroup"};
constexpr bind::Signature kMgSpecialSig{
    .name = "special_linear", .doc = "special_linear($cls, field, n)\n--\n\nSL(n, q).", .owner = "MatrixGroup"};
// The n passed in is half the matrix size. symplectic(field, 2) acts on 4 x 4 matrices, so the
// degree attribute then reads 4, not 2.
constexpr bind::Signature kMgSymplecticSig{
    .name = "symplectic",
    .doc = "symplectic($cls, field, n)\n--\n\nSp(2n, q): the matrices are 2n x 2n.",
    .owner = "MatrixGroup"};

constexpr bind::Signature kMgContainsSig{
    .name = "contains",
    .doc = "contains($self, m)\n--\n\nWhether the GfMatrix m is an element of the group.",
    .owner = "MatrixGroup"};
PyRef mgrp_contains(Borrowed self, const Args<kMgContainsSig>& args) {
  const GfMatrix* m = gf_matrix_from_py(args.given<"m">());
  if (m == nullptr) {
    bind::prefix_argument_error("m");
    return {};
  }
  // The answer False is for a matrix the core could test and reject; one it refuses to test at all
  // gives an error and raises.
  auto r = stabpy_core([&] { return stabpy_group(self).contains(*m); });
  if (!r) return stabpy_raise(r.error());
  return bind::new_bool(*r);
}

constexpr bind::Signature kMgElementsSig{
    .name = "elements",
    .doc = "elements($self, cap=None)\n--\n\nEvery element, by scanning all q^(d^2) matrices of size d (refused past "
           "the cap, 1048576 by default).",
    .owner = "MatrixGroup"};
PyRef mgrp_elements(Borrowed self, const Args<kMgElementsSig>& args) {
  std::optional<std::uint64_t> cap;
  if (!args.get<"cap">(cap)) return {};
  const MatrixGroup& g = stabpy_group(self);
  // The cost is the q^(d^2) matrices scanned, not the size of the group. Over GF(2), d = 4 means
  // 65536 and fits the default cap, while d = 5 means 33554432 and is refused. Only the scan runs
  // without the lock; the Python list is built after it has been taken back.
  auto r = stabpy_core([&] { return g.elements(cap.value_or(STABILIZER_MAX_MATRIX_ENUMERATION)); }, true);
  if (!r) return stabpy_raise(r.error());
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(r->size())));
  if (!list) return {};
  for (std::size_t i = 0; i < r->size(); ++i) {
    // Each matrix is moved out of the result, so its storage is not held twice while the list is
    // filled.
    PyRef m = wrap_gf_matrix(std::move((*r)[i]));
    // Returning with a half-filled list is allowed: the slots from PyList_New start as null, and
    // the list skips them when it is freed.
    if (!m) return {};
    // release gives up the PyRef's ownership because PyList_SET_ITEM takes it over; with get the
    // same reference would be dropped twice.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), m.release());
  }
  return list;
}

constexpr bind::Signature kMgActionSig{
    .name = "permutation_action",
    .doc = "permutation_action($self)\n--\n\nThe faithful action v -> v·M on the q^d - 1 non-zero row vectors, as a "
           "PermutationGroup.",
    .owner = "MatrixGroup"};
PyRef mgrp_permutation_action(Borrowed self, const Args<kMgActionSig>&) {
  const MatrixGroup& g = stabpy_group(self);
  // The number of points grows as q^d: GL(3, 2) acts on 2^3 - 1 = 7 vectors, but degree 20 over
  // GF(2) already gives 1048575. The lock is therefore released during the construction and held
  // again for the wrapping.
  auto r = stabpy_core([&] { return g.permutation_action(); }, true);
  if (!r) return stabpy_raise(r.error());
  return wrap_permutation_group(std::move(*r));
}

bind::Function g_matrix_group_methods[] = {
    bind::make_function<kMgGeneralSig, stabpy_make_group<&MatrixGroup::general_linear, kMgGeneralSig>>(METH_CLASS),
    bind::make_function<kMgSpecialSig, stabpy_make_group<&MatrixGroup::special_linear, kMgSpecialSig>>(METH_CLASS),
    bind::make_function<kMgSymplecticSig, stabpy_make_group<&MatrixGroup::symplectic, kMgSymplecticSig>>(METH_CLASS),
    bind::make_function<kMgContainsSig, mgrp_contains>(),
    bind::make_function<kMgElementsSig, mgrp_elements>(),
    bind::make_function<kMgActionSig, mgrp_permutation_action>(),
};

// Indexed by the numeric value of the group's kind, so the order of these names must match the
// order of that enumeration. A new kind needs its name added at the same position.
constexpr const char* kMgKindNames[] = {"GL", "SL", "Sp"};

template <PyRef (*Get)(const MatrixGroup&)>
PyObject* mgrp_getter(PyObject* self, void*) noexcept {
  return bind::guarded([&] { return Get(stabpy_group(Borrowed(self))); });
}
PyRef mgrp_get_kind(const MatrixGroup& g) { return bind::new_str(kMgKindNames[static_cast<int>(g.kind())]); }
PyRef mgrp_get_degree(const MatrixGroup& g) { return bind::new_uint(g.degree()); }
PyRef mgrp_get_field(const MatrixGroup& g) { return wrap_finite_field(g.field()); }
// The order has about d²·log2(q) bits: a degree from Python can ask for more than memory
// holds, so the size is checked before the product is formed.
PyRef mgrp_get_order(const MatrixGroup& g) {
  // The characteristic is a prime and so at least 2. That matters for the next step, because
  // __builtin_clzll has no defined result for 0.
  const std::uint64_t p = g.field().characteristic();
  // The bit length of p times the field degree bounds the bits of q from above. For GF(9), p = 3
  // has 2 bits and the degree is 2, so qbits is 4, which is just what 9 needs.
  const std::uint64_t qbits = g.field().degree() * (64 - static_cast<std::uint64_t>(__builtin_clzll(p)));
  const std::uint64_t d = g.degree(), top = ~std::uint64_t{0};
  // For d up to 2^32 the square is at most 2^64, so multiplying by a 64-bit qbits still fits in
  // 128 bits. A larger d could overflow and wrap to a small number, so it goes straight to the
  // maximum. With d = 10 over GF(9) the estimate is 400 bits.
  const unsigned __int128 bits =
      d > (std::uint64_t{1} << 32) ? top : static_cast<unsigned __int128>(d) * d * qbits;
  // The estimate is cut to 64 bits before the check. A refusal is raised directly as a
  // BudgetExceededError and does not pass through stabilizer_pyerr, so it is not reported as a
  // StabilizerError.
  if (auto ok = check_bits_allocation(bits > top ? top : static_cast<std::uint64_t>(bits), 1); !ok)
    return bind::raise_instance(budget_error_to_pyerr(py_budget_exceeded_error_type(), ok.error()));
  return integer_to_py_int(g.order());
}

PyGetSetDef kMatrixGroupGetSet[] = {
    {"kind", &mgrp_getter<mgrp_get_kind>, nullptr, "\"GL\", \"SL\" or \"Sp\".", nullptr},
    {"degree", &mgrp_getter<mgrp_get_degree>, nullptr, "d, the size of the matrices.", nullptr},
    {"field", &mgrp_getter<mgrp_get_field>, nullptr, "The group's FiniteField.", nullptr},
    {"order", &mgrp_getter<mgrp_get_order>, nullptr, "The exact order, from the closed-form product.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyObject* mgrp_repr(PyObject* self) noexcept {
  return bind::guarded([&] {
    const MatrixGroup& g = stabpy_group(Borrowed(self));
    // q is computed as a big integer because p^m can exceed 64 bits even when p and m are small,
    // as with 2^100.
    BigInt q;
    mpz_ui_pow_ui(q.get(), g.field().characteristic(), g.field().degree());
    // The number shown is the matrix size, so the group made by symplectic(field, 2) over GF(2)
    // prints as MatrixGroup(Sp(4, 2)).
    return bind::new_str(std::string("MatrixGroup(") + kMgKindNames[static_cast<int>(g.kind())] + "(" +
                         std::to_string(g.degree()) + ", " + q.to_decimal() + "))");
  });
}

const PyType_Slot kMatrixGroupSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&bind::no_constructor_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<MatrixGroup>)},
    {Py_tp_getset, kMatrixGroupGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(&mgrp_repr)},
};

const bind::ClassSpec kMatrixGroupSpec{
    .name = "talvoro.MatrixGroup",
    .doc = "A classical matrix group GL(n, q), SL(n, q) or Sp(2n, q), given by its kind, field and degree. Made by "
           "MatrixGroup.general_linear, special_linear and symplectic.",
    .basicsize = static_cast<int>(sizeof(bind::Instance<MatrixGroup>)),
    .methods = g_matrix_group_methods,
    .slots = kMatrixGroupSlots,
};

// ---------------------------------------------------------------- symplectic functions

constexpr bind::Signature kSympFormSig{
    .name = "symplectic_form",
    .doc = "symplectic_form(u, v)\n--\n\n<u, v> = u_x·v_z + u_z·v_x mod 2 for (x | z) vectors of length 2n."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> tv.symplectic_form([1, 0, 0, 0], [0, 0, 1, 0])\n"
           "1"};
PyRef py_symplectic_form(Borrowed, const Args<kSympFormSig>& args) {
  std::vector<std::int64_t> ru, rv;
  // Converts both vectors before checking their bits, in the order used by pauli_from_xz.
  if (!stabpy_raw_bits(args.given<"u">(), "u", ru) || !stabpy_raw_bits(args.given<"v">(), "v", rv)) return {};
  Bits u, v;
  if (!stabpy_check_bits(ru, u) || !stabpy_check_bits(rv, v)) return {};
  // For u = [1, 1, 0, 0] and v = [0, 0, 1, 1] the sum is 1 + 1 = 0 modulo 2, which matches XX and
  // ZZ commuting. Vectors that do not fit together are for the core to refuse.
  auto r = stabpy_core([&] { return symplectic_form(u, v); });
  if (!r) return stabpy_raise(r.error());
  return bind::new_uint(*r);
}

constexpr bind::Signature kSympGramSig{
    .name = "symplectic_gram_matrix",
    .doc = "symplectic_gram_matrix(n)\n--\n\nOmega = [[0, I], [I, 0]] of size 2n over GF(2)."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> tv.symplectic_gram_matrix(1)\n"
           "GfMatrix(2x2 over GF(2))"};
// The matrix is 2n x 2n, so it has 4n^2 entries: n = 1000 already asks for four million.
PyRef py_symplectic_gram_matrix(Borrowed, const Args<kSympGramSig>& args) {
  std::uint64_t n = 0;
  if (!args.get<"n">(n)) return {};
  auto r = stabpy_core([&] { return symplectic_gram_matrix(n); });
  if (!r) return stabpy_raise(r.error());
  return wrap_gf_matrix(std::move(*r));
}

constexpr bind::Signature kIsSymplecticSig{
    .name = "is_symplectic",
    .doc = "is_symplectic(m)\n--\n\nWhether m^T · Omega · m == Omega over the field of m."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> tv.is_symplectic(tv.symplectic_gram_matrix(1))\n"
           "True"};
PyRef py_is_symplectic(Borrowed, const Args<kIsSymplecticSig>& args) {
  const GfMatrix* m = gf_matrix_from_py(args.given<"m">());
  if (m == nullptr) {
    bind::prefix_argument_error("m");
    return {};
  }
  // The field comes from the matrix itself, so unlike the bit-vector functions this one is not
  // tied to GF(2). A shape the core cannot test raises instead of giving False.
  auto r = stabpy_core([&] { return is_symplectic(*m); });
  if (!r) return stabpy_raise(r.error());
  return bind::new_bool(*r);
}

// Reads the two arguments shared by the complement and Gram-Schmidt functions. n is passed
// separately because an empty list of vectors has no length to take it from.
bool stabpy_vectors_and_n(Borrowed vectors, Borrowed n_obj, std::vector<Bits>& out, std::uint64_t& n) {
  std::vector<std::vector<std::int64_t>> raw;
  if (!stabpy_raw_bit_lists(vectors, "vectors", raw)) return false;
  if (!bind::FromPy<std::uint64_t>::extract(n_obj, n)) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) bind::prefix_argument_error("n");
    return false;
  }
  // Bit values come last, so a wrong type for n is reported before a 2 inside one of the vectors.
  return stabpy_check_bit_lists(raw, out);
}

constexpr bind::Signature kSympComplementSig{
    .name = "symplectic_complement",
    .doc = "symplectic_complement(vectors, n)\n--\n\nA basis of {w : <v, w> = 0 for every given v}."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> tv.symplectic_complement([[1, 0, 0, 0]], 2)\n"
           "[[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 0, 1]]"};
// Each independent vector removes one dimension from the 2n: one non-zero vector with n = 2 leaves
// a basis of 3. With no vectors at all, the condition is empty and the complement is the whole
// space.
PyRef py_symplectic_complement(Borrowed, const Args<kSympComplementSig>& args) {
  std::vector<Bits> vs;
  std::uint64_t n = 0;
  if (!stabpy_vectors_and_n(args.given<"vectors">(), args.given<"n">(), vs, n)) return {};
  auto r = stabpy_core([&] { return symplectic_complement(vs, n); });
  if (!r) return stabpy_raise(r.error());
  return stabpy_bits_list_to_py(*r);
}

constexpr bind::Signature kSympGramSchmidtSig{
    .name = "symplectic_gram_schmidt",
    .doc = "symplectic_gram_schmidt(vectors, n)\n--\n\n(pairs, radical): hyperbolic pairs (u, v) with <u, v> = 1 and "
           "every other pairing 0, and a basis of the radical of the span."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> tv.symplectic_gram_schmidt([[1, 0, 0, 0], [0, 0, 1, 0]], 2)\n"
           "([([1, 0, 0, 0], [0, 0, 1, 0])], [])"};
// The pairs and the radical together span what the input spans, so its rank is twice the number of
// pairs plus the size of the radical. [1, 0, 0, 0] alone pairs with nothing and ends up in the
// radical.
PyRef py_symplectic_gram_schmidt(Borrowed, const Args<kSympGramSchmidtSig>& args) {
  std::vector<Bits> vs;
  std::uint64_t n = 0;
  if (!stabpy_vectors_and_n(args.given<"vectors">(), args.given<"n">(), vs, n)) return {};
  auto r = stabpy_core([&] { return symplectic_gram_schmidt(vs, n); });
  if (!r) return stabpy_raise(r.error());
  PyRef pairs = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(r->pairs.size())));
  if (!pairs) return {};
  for (std::size_t i = 0; i < r->pairs.size(); ++i) {
    // Both lists are made before either is tested; if one fails, the PyRef of the other releases
    // it on return.
    PyRef u = stabpy_bits_to_py(r->pairs[i].first), v = stabpy_bits_to_py(r->pairs[i].second);
    if (!u || !v) return {};
    // PyTuple_Pack adds its own references to u and v, so the two PyRefs may drop theirs. The
    // tuple's single reference then passes to the list through PyList_SET_ITEM.
    PyObject* t = PyTuple_Pack(2, u.get(), v.get());
    if (t == nullptr) return {};
    PyList_SET_ITEM(pairs.get(), static_cast<Py_ssize_t>(i), t);
  }
  PyRef radical = stabpy_bits_list_to_py(r->radical);
  if (!radical) return {};
  // The tuple holds its own references to both lists. If it cannot be made, the null pointer
  // becomes an empty PyRef with the error set, so no further test is needed.
  return PyRef::steal(PyTuple_Pack(2, pairs.get(), radical.get()));
}

bind::Function g_stabilizer_functions[] = {
    bind::make_function<kSympFormSig, py_symplectic_form>(),
    bind::make_function<kSympGramSig, py_symplectic_gram_matrix>(),
    bind::make_function<kIsSymplecticSig, py_is_symplectic>(),
    bind::make_function<kSympComplementSig, py_symplectic_complement>(),
    bind::make_function<kSympGramSchmidtSig, py_symplectic_gram_schmidt>(),
};

}  // namespace

PyRef stabilizer_pyerr(const StabilizerError& err) {
  // The lock has to be held before any Python object is made, and this function may be reached by
  // a caller that does not hold it.
  bind::GilEnsure gil;
  // A budget stop inside the core also ends as a StabilizerError, so the parked stop is looked at
  // first and raised as the real cause. This works only if the slot held nothing older, which
  // stabpy_core sees to.
  if (std::optional<PyRef> parked = budget_exceeded_to_pyerr()) return std::move(*parked);
  return core_error_to_pyerr(py_stabilizer_error_type(), err);
}

// Returns false at the first failure, with the Python error set by the step that failed. Names
// added before that point stay in the module, so the caller should give up the import.
bool register_stabilizer(Borrowed module) {
  const std::pair<const char*, std::pair<bind::TypeCell*, const bind::ClassSpec*>> classes[] = {
      {"Distance", {&g_distance_class, &kDistanceSpec}},
      {"PauliOperator", {&g_pauli_class, &kPauliSpec}},
      {"StabilizerGroup", {&g_stabilizer_group_class, &kStabilizerGroupSpec}},
      {"StabilizerCode", {&g_stabilizer_code_class, &kStabilizerCodeSpec}},
      {"CssCode", {&g_css_code_class, &kCssCodeSpec}},
      {"MatrixGroup", {&g_matrix_group_class, &kMatrixGroupSpec}},
  };
  for (const auto& [name, cell] : classes) {
    // get stores the class in its cell as well as returning it, so later calls to type() see the
    // same class that the module exports.
    PyRef cls = cell.first->get(*cell.second);
    if (!cls || !add_to_module(module, name, std::move(cls))) return false;
  }
  if (!add_to_module(module, "StabilizerError", py_stabilizer_error_type())) return false;
  // The loop must take each entry by reference: a Python function object keeps pointing to its
  // method definition, so that has to be the static one and not a copy in the loop.
  for (bind::Function& f : g_stabilizer_functions) {
    PyRef fn = bind::new_module_function(f, module);
    if (!fn || !add_to_module(module, f.def.ml_name, std::move(fn))) return false;
  }
  // Publishes the limits used as defaults by the search and enumeration methods, so Python code
  // can read them instead of repeating the numbers. The braced list needs the three pairs to have
  // one common type.
  for (auto [name, value] : {std::pair{"STABILIZER_MAX_QUBITS", STABILIZER_MAX_QUBITS},
                             std::pair{"STABILIZER_MAX_DISTANCE_SEARCH_DIM", STABILIZER_MAX_DISTANCE_SEARCH_DIM},
                             std::pair{"STABILIZER_MAX_MATRIX_ENUMERATION", STABILIZER_MAX_MATRIX_ENUMERATION}}) {
    PyRef v = bind::new_uint(value);
    if (!v || !add_to_module(module, name, std::move(v))) return false;
  }
  return true;
}

}  // namespace talvoro::py
