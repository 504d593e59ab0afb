/*
 * Gives Python linear codes, weight enumerators and the Delsarte bound, along with the Krawtchouk
 * and simple bound functions. A call converts its arguments, runs the core through codepy_core,
 * and then wraps the value or raises through codepy_raise. The thread's parked budget slot is
 * shared state: codepy_core empties it, and afterwards either coding_pyerr or
 * codepy_no_parked_stop reads it, so no other core call should come between. register_coding must
 * run first, because it creates the classes that the wrapping helpers fetch from the type cells.
 */
#include "code/code_py.hpp"

#include <cstdint>
#include <optional>
#include <span>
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
#include "module.hpp"

namespace talvoro::py {

namespace {

using bind::Args;

// Filled by get() in register_coding and read by type() in the helpers that create instances, so
// no instance can be made before registration.
bind::TypeCell g_linear_code_class;
bind::TypeCell g_weight_enumerator_class;
bind::TypeCell g_delsarte_bound_class;

// The reference points into the Python instance, which the caller of the method keeps alive for
// the length of the call. There is no type check here; it relies on being reached through the
// class's own methods and slots.
const LinearCode& codepy_code(Borrowed self) { return bind::instance_value<LinearCode>(self.get()); }
const WeightEnumerator& codepy_we(Borrowed self) { return bind::instance_value<WeightEnumerator>(self.get()); }

// coding_pyerr chooses between the parked budget stop and the coding error, so this has to run on
// the thread that made the core call and before the slot is emptied again.
PyRef codepy_raise(const CodingError& e) { return bind::raise_instance(coding_pyerr(e)); }

// Runs a core call with the thread's parked budget slot emptied first, so that a stop reported
// afterwards belongs to this call; `release` runs it without the interpreter lock (the code
// objects it reads are immutable).
template <class F>
auto codepy_core(F&& f, bool release = false) {
  pending_budget_error_slot().reset();
  // Both branches must return the same type, or the auto return type would not compile. Callers
  // pass true for the long enumerations, sums and bounds, and leave the lock held for short work
  // and for reading matrix arguments.
  if (release) return bind::without_gil(std::forward<F>(f));
  return f();
}

// The code is moved into the new Python object, which owns it from then on.
PyRef codepy_wrap_code(LinearCode c) { return bind::new_instance(g_linear_code_class.type(), std::move(c)); }
PyRef codepy_wrap_we(WeightEnumerator w) { return bind::new_instance(g_weight_enumerator_class.type(), std::move(w)); }

// Shared by the constructor, the factories and extend: an error becomes an exception with an empty
// result, and a value becomes a new LinearCode.
PyRef codepy_code_result(std::expected<LinearCode, CodingError> r) {
  if (!r) return codepy_raise(r.error());
  return codepy_wrap_code(std::move(*r));
}

// Keeps failure apart from a negative answer: an error raises, and only a computed false becomes
// False.
PyRef codepy_bool_result(std::expected<bool, CodingError> r) {
  if (!r) return codepy_raise(r.error());
  return bind::new_bool(*r);
}


PyRef codepy_int_list(const std::vector<BigInt>& v) { return vector_to_py_list(v, integer_to_py_int); }

// A stop parked by a core call that cannot fail otherwise (the Krawtchouk sums), raised.
bool codepy_no_parked_stop() {
  // Needed where the core returns a plain value and has no way to signal a stop in it. False means
  // that the exception is already set and the caller must return empty, dropping the value it got.
  if (std::optional<PyRef> parked = budget_exceeded_to_pyerr()) {
    bind::raise_instance(std::move(*parked));
    return false;
  }
  return true;
}

// An integer within the signed 128-bit range: a Python int (bool included) or an object with
// both __index__ and >>. TypeError for anything else, OverflowError outside the range.
bool codepy_i128(Borrowed obj, BigInt& out) {
  // PyLong_Check accepts int and its subclasses, bool among them. Other types need both number
  // slots: a float has no __index__ and is refused. tp_as_number can be null, so it is tested
  // before nb_rshift is read.
  if (!PyLong_Check(obj.get())) {
    PyNumberMethods* nb = Py_TYPE(obj.get())->tp_as_number;
    if (!PyIndex_Check(obj.get()) || nb == nullptr || nb->nb_rshift == nullptr) {
      bind::raise_type_error(std::string("expected an int, got ") + Py_TYPE(obj.get())->tp_name);
      return false;
    }
  }
  if (!py_int_to_integer(obj, out)) return false;
  // mpz_sizeinbase ignores the sign, so this is the bit length of the magnitude. 2^127 - 1 has 127
  // bits and fits, while 2^127 has 128 and does not.
  const std::size_t bits = mpz_sizeinbase(out.get(), 2);
  // The one 128-bit magnitude that fits is -2^127, whose only set bit is bit 127. For -2^127 - 1
  // the lowest set bit is bit 0, so it is refused.
  const bool lowest = out.sign() < 0 && bits == 128 && mpz_scan1(out.get(), 0) == 127;
  if (bits > 127 && !out.is_zero() && !lowest) {
    bind::raise_overflow_error("integer out of the signed 128-bit range");
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- LinearCode

const GfMatrix* codepy_matrix_arg(Borrowed obj, const char* name) {
  // The pointer refers to the matrix inside the argument object, so it is good only while the
  // arguments are held. Null means that an error is set, and the prefix adds the argument's name
  // to it.
  const GfMatrix* m = gf_matrix_from_py(obj);
  if (m == nullptr) bind::prefix_argument_error(name);
  return m;
}

// Same contract as codepy_matrix_arg, with the argument name fixed because the factories that use
// it both call it field.
const FiniteField* codepy_field_arg(Borrowed obj) {
  const FiniteField* f = finite_field_from_py(obj);
  if (f == nullptr) bind::prefix_argument_error("field");
  return f;
}

constexpr bind::Signature kLinearCodeNewSig{
    .name = "LinearCode",
    .doc = "LinearCode(generator)\n--\n\n"
           "A linear [n, k] code over GF(q): the row space of the generator (a GfMatrix; dependent and zero rows are "
           "dropped). Its generator and parity-check matrices are kept in reduced row echelon form. Also made by "
           "LinearCode.from_parity_check, hamming, repetition and golay_binary."};
// The type argument is ignored: codepy_wrap_code takes the class from the cell. The core reads the
// caller's matrix with the interpreter lock held, since release is left at false.
PyRef linear_code_new(PyTypeObject*, const Args<kLinearCodeNewSig>& args) {
  const GfMatrix* g = codepy_matrix_arg(args.given<"generator">(), "generator");
  if (g == nullptr) return {};
  return codepy_code_result(codepy_core([&] { return LinearCode::from_generator(*g); }));
}

constexpr bind::Signature kFromGeneratorSig{
    .name = "from_generator",
    .doc = "from_generator($cls, generator)\n--\n\nThe code spanned by the rows of the generator (a GfMatrix).",
    .owner = "LinearCode"};
// The same steps as the constructor, offered as a class method beside the other factories.
PyRef lc_from_generator(Borrowed, const Args<kFromGeneratorSig>& args) {
  const GfMatrix* g = codepy_matrix_arg(args.given<"generator">(), "generator");
  if (g == nullptr) return {};
  return codepy_code_result(codepy_core([&] { return LinearCode::from_generator(*g); }));
}

constexpr bind::Signature kFromParitySig{
    .name = "from_parity_check",
    .doc = "from_parity_check($cls, parity)\n--\n\nThe code {x : H x^T = 0} of the parity-check matrix H.",
    .owner = "LinearCode"};
// The rows of H are conditions on a word, so more independent rows make a smaller code: a 3 x 7
// matrix of rank 3 leaves dimension 7 - 3 = 4.
PyRef lc_from_parity_check(Borrowed, const Args<kFromParitySig>& args) {
  const GfMatrix* h = codepy_matrix_arg(args.given<"parity">(), "parity");
  if (h == nullptr) return {};
  return codepy_code_result(codepy_core([&] { return LinearCode::from_parity_check(*h); }));
}

constexpr bind::Signature kHammingSig{
    .name = "hamming",
    .doc = "hamming($cls, field, r)\n--\n\nThe Hamming code over GF(q) with r >= 2 parity checks: "
           "[(q^r - 1)/(q - 1), n - r, 3].",
    .owner = "LinearCode"};
// The field is fetched before r, so a wrong field is the error reported when both are bad. For q =
// 2 and r = 3 the length is (8 - 1)/(2 - 1) = 7 and the dimension 7 - 3 = 4.
PyRef lc_hamming(Borrowed, const Args<kHammingSig>& args) {
  const FiniteField* f = codepy_field_arg(args.given<"field">());
  if (f == nullptr) return {};
  std::uint32_t r = 0;
  if (!args.get<"r">(r)) return {};
  return codepy_code_result(codepy_core([&] { return LinearCode::hamming(*f, r); }));
}

constexpr bind::Signature kRepetitionSig{
    .name = "repetition",
    .doc = "repetition($cls, field, n)\n--\n\nThe repetition code [n, 1, n] over GF(q).",
    .owner = "LinearCode"};
// The field comes first here too. n is read as an unsigned 64-bit number, and its limits are left
// to the core, whose refusal arrives as a CodingError.
PyRef lc_repetition(Borrowed, const Args<kRepetitionSig>& args) {
  const FiniteField* f = codepy_field_arg(args.given<"field">());
  if (f == nullptr) return {};
  std::uint64_t n = 0;
  if (!args.get<"n">(n)) return {};
  return codepy_code_result(codepy_core([&] { return LinearCode::repetition(*f, n); }));
}

constexpr bind::Signature kGolaySig{
    .name = "golay_binary",
    .doc = "golay_binary($cls)\n--\n\nThe binary Golay code [23, 12, 7]; its extend() is the self-dual extended "
           "Golay code [24, 12, 8].",
    .owner = "LinearCode"};
PyRef lc_golay_binary(Borrowed, const Args<kGolaySig>&) {
  return codepy_code_result(codepy_core([] { return LinearCode::golay_binary(); }));
}

constexpr bind::Signature kLcSizeSig{
    .name = "size", .doc = "size($self)\n--\n\nq^k, the number of codewords, exact.", .owner = "LinearCode"};
// Returned as a big integer because q^k soon outgrows a machine word: the binary [23, 12] code has
// 4096 words, but k = 64 over two symbols already needs 65 bits.
PyRef lc_size(Borrowed self, const Args<kLcSizeSig>&) { return integer_to_py_int(codepy_code(self).size()); }

constexpr bind::Signature kLcGeneratorSig{
    .name = "generator",
    .doc = "generator($self)\n--\n\nA copy of the k x n generator matrix (reduced row echelon form).",
    .owner = "LinearCode"};
PyRef lc_generator(Borrowed self, const Args<kLcGeneratorSig>&) { return wrap_gf_matrix(codepy_code(self).generator()); }

constexpr bind::Signature kLcParitySig{
    .name = "parity_check",
    .doc = "parity_check($self)\n--\n\nA copy of the (n - k) x n parity-check matrix (reduced row echelon form).",
    .owner = "LinearCode"};
PyRef lc_parity_check(Borrowed self, const Args<kLcParitySig>&) {
  return wrap_gf_matrix(codepy_code(self).parity_check());
}

constexpr bind::Signature kLcDualSig{
    .name = "dual", .doc = "dual($self)\n--\n\nThe dual [n, n - k] code.", .owner = "LinearCode"};
// The core returns the dual directly and not as an expected value, so there is no error branch and
// no use of the budget slot.
PyRef lc_dual(Borrowed self, const Args<kLcDualSig>&) { return codepy_wrap_code(codepy_code(self).dual()); }

constexpr bind::Signature kLcExtendSig{
    .name = "extend",
    .doc = "extend($self)\n--\n\nThe extended [n + 1, k] code: one overall parity symbol appended, so that every "
           "codeword's symbols sum to zero.",
    .owner = "LinearCode"};
// Makes a new object and leaves this code as it was. The binary [7, 4] code becomes [8, 4]: the
// length grows by one and the dimension stays.
PyRef lc_extend(Borrowed self, const Args<kLcExtendSig>&) {
  const LinearCode& c = codepy_code(self);
  return codepy_code_result(codepy_core([&] { return c.extend(); }));
}

constexpr bind::Signature kLcSelfOrthSig{
    .name = "is_self_orthogonal",
    .doc = "is_self_orthogonal($self)\n--\n\nWhether the code lies in its dual (G G^T = 0).",
    .owner = "LinearCode"};
// The core can fail as well as answer, so the result goes through codepy_bool_result and is not
// turned into a bool directly.
PyRef lc_is_self_orthogonal(Borrowed self, const Args<kLcSelfOrthSig>&) {
  const LinearCode& c = codepy_code(self);
  return codepy_bool_result(codepy_core([&] { return c.is_self_orthogonal(); }));
}

constexpr bind::Signature kLcSelfDualSig{
    .name = "is_self_dual",
    .doc = "is_self_dual($self)\n--\n\nWhether the code equals its dual (self-orthogonal and 2k = n).",
    .owner = "LinearCode"};
PyRef lc_is_self_dual(Borrowed self, const Args<kLcSelfDualSig>&) {
  const LinearCode& c = codepy_code(self);
  return codepy_bool_result(codepy_core([&] { return c.is_self_dual(); }));
}

constexpr bind::Signature kLcContainsSig{
    .name = "contains",
    .doc = "contains($self, word)\n--\n\nWhether the 1 x n row vector (a GfMatrix) is a codeword: H w^T = 0.",
    .owner = "LinearCode"};
// The word is a GfMatrix like the generator, not a Python list; anything else is refused with the
// argument name word in the message.
PyRef lc_contains(Borrowed self, const Args<kLcContainsSig>& args) {
  const GfMatrix* w = codepy_matrix_arg(args.given<"word">(), "word");
  if (w == nullptr) return {};
  const LinearCode& c = codepy_code(self);
  return codepy_bool_result(codepy_core([&] { return c.contains(*w); }));
}

constexpr bind::Signature kLcWeightDistSig{
    .name = "weight_distribution",
    .doc = "weight_distribution($self)\n--\n\n[A_0, ..., A_n]: the number of codewords of each weight, by visiting "
           "all q^k codewords (refused past 4194304 of them; there is no partial answer).",
    .owner = "LinearCode"};
PyRef lc_weight_distribution(Borrowed self, const Args<kLcWeightDistSig>&) {
  const LinearCode& c = codepy_code(self);
  // Released because the enumeration can visit millions of words. Over two symbols the cap of
  // 4194304 = 2^22 admits dimension 22 and refuses 23.
  auto r = codepy_core([&] { return c.weight_distribution(); }, true);
  if (!r) return codepy_raise(r.error());
  return codepy_int_list(*r);
}

constexpr bind::Signature kLcWeightEnumSig{
    .name = "weight_enumerator",
    .doc = "weight_enumerator($self)\n--\n\nThe WeightEnumerator of the code (the same enumeration and cap).",
    .owner = "LinearCode"};
// Repeats the enumeration on each call, since nothing is cached here; a caller that needs several
// figures does better to keep the returned object and ask it.
PyRef lc_weight_enumerator(Borrowed self, const Args<kLcWeightEnumSig>&) {
  const LinearCode& c = codepy_code(self);
  auto r = codepy_core([&] { return WeightEnumerator::from_code(c); }, true);
  if (!r) return codepy_raise(r.error());
  return codepy_wrap_we(std::move(*r));
}

constexpr bind::Signature kLcMinDistSig{
    .name = "minimum_distance",
    .doc = "minimum_distance($self)\n--\n\nThe least weight of a non-zero codeword, or None for the zero code; "
           "exact (the same enumeration and cap).",
    .owner = "LinearCode"};
PyRef lc_minimum_distance(Borrowed self, const Args<kLcMinDistSig>&) {
  const LinearCode& c = codepy_code(self);
  auto r = codepy_core([&] { return c.minimum_distance(); }, true);
  if (!r) return codepy_raise(r.error());
  // Two layers are unwrapped: the expected value was tested above, and the optional inside is
  // empty for the zero code, which has no non-zero word to measure.
  return *r ? bind::new_uint(**r) : PyRef::none();
}

// The METH_CLASS entries are factories callable on the class; the others read an existing code. A
// new method needs its signature, its function and a row here.
bind::Function g_linear_code_methods[] = {
    bind::make_function<kFromGeneratorSig, lc_from_generator>(METH_CLASS),
    bind::make_function<kFromParitySig, lc_from_parity_check>(METH_CLASS),
    bind::make_function<kHammingSig, lc_hamming>(METH_CLASS),
    bind::make_function<kRepetitionSig, lc_repetition>(METH_CLASS),
    bind::make_function<kGolaySig, lc_golay_binary>(METH_CLASS),
    bind::make_function<kLcSizeSig, lc_size>(),
    bind::make_function<kLcGeneratorSig, lc_generator>(),
    bind::make_function<kLcParitySig, lc_parity_check>(),
    bind::make_function<kLcDualSig, lc_dual>(),
    bind::make_function<kLcExtendSig, lc_extend>(),
    bind::make_function<kLcSelfOrthSig, lc_is_self_orthogonal>(),
    bind::make_function<kLcSelfDualSig, lc_is_self_dual>(),
    bind::make_function<kLcContainsSig, lc_contains>(),
    bind::make_function<kLcWeightDistSig, lc_weight_distribution>(),
    bind::make_function<kLcWeightEnumSig, lc_weight_enumerator>(),
    bind::make_function<kLcMinDistSig, lc_minimum_distance>(),
};

// CPython wants a plain function pointer for a getter, so the field reader is a template argument
// and each instantiation is a function of its own. The unused second parameter is the closure
// pointer of the getter protocol.
template <PyRef (*Get)(const LinearCode&)>
PyObject* lc_getter(PyObject* self, void*) noexcept {
  return bind::guarded([&] { return Get(codepy_code(Borrowed(self))); });
}
PyRef lc_get_field(const LinearCode& c) { return wrap_finite_field(c.field()); }
PyRef lc_get_length(const LinearCode& c) { return bind::new_uint(c.length()); }
PyRef lc_get_dimension(const LinearCode& c) { return bind::new_uint(c.dimension()); }
PyRef lc_get_redundancy(const LinearCode& c) { return bind::new_uint(c.redundancy()); }

// No row has a setter, so the attributes are read-only, and the row of nulls marks the end of the
// table for CPython.
PyGetSetDef kLinearCodeGetSet[] = {
    {"field", &lc_getter<lc_get_field>, nullptr, "The code's FiniteField.", nullptr},
    {"length", &lc_getter<lc_get_length>, nullptr, "n, the number of coordinates.", nullptr},
    {"dimension", &lc_getter<lc_get_dimension>, nullptr, "k, the number of rows of the generator matrix.", nullptr},
    {"redundancy", &lc_getter<lc_get_redundancy>, nullptr, "n - k, the number of parity checks.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};


PyObject* lc_repr(PyObject* self) noexcept {
  return bind::guarded([&] {
    const LinearCode& c = codepy_code(Borrowed(self));
    // The order may be absent, and then q is printed as "?" so that repr still works. A binary [7,
    // 4] code prints as LinearCode(n=7, k=4, q=2).
    const auto q = c.field().order();
    const std::string text = "LinearCode(n=" + std::to_string(c.length()) + ", k=" + std::to_string(c.dimension()) +
                             ", q=" + (q ? BigInt::from_u128(*q).to_decimal() : std::string("?")) + ")";
    return bind::new_str(text);
  });
}

// The deallocator destroys a LinearCode in place, so its type argument must match the one in
// basicsize below and in codepy_code.
const PyType_Slot kLinearCodeSlots[] = {
    {Py_tp_new, bind::make_constructor<kLinearCodeNewSig, linear_code_new>()},
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<LinearCode>)},
    {Py_tp_getset, kLinearCodeGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(&lc_repr)},
};

const bind::ClassSpec kLinearCodeSpec{
    .name = "talvoro.LinearCode",
    .doc = kLinearCodeNewSig.doc,
    .basicsize = static_cast<int>(sizeof(bind::Instance<LinearCode>)),
    .methods = g_linear_code_methods,
    .slots = kLinearCodeSlots,
};

// ---------------------------------------------------------------- WeightEnumerator

constexpr bind::Signature kWeightEnumNewSig{
    .name = "WeightEnumerator",
    .doc = "WeightEnumerator(q, coeffs)\n--\n\n"
           "The weight enumerator W(x, y) = sum A_i x^(n-i) y^i of a code over an alphabet of q symbols, from its "
           "weight distribution [A_0, ..., A_n] (A_0 = 1, no negative entry)."};
// Reads the coefficients one at a time so that a bad entry or a budget stop ends the work early,
// and leaves the checks on their values to WeightEnumerator::create.
PyRef weight_enumerator_new(PyTypeObject*, const Args<kWeightEnumNewSig>& args) {
  std::uint64_t q = 0;
  if (!args.get<"q">(q)) return {};
  Borrowed seq = args.given<"coeffs">();
  // The length is read once and a negative one signals an error that is already set. If the
  // sequence shrinks during the loop, PySequence_GetItem fails and its exception is passed on.
  const Py_ssize_t len = bind::sequence_length_for_list(seq);
  if (len < 0) {
    bind::prefix_argument_error("coeffs");
    return {};
  }
  std::vector<BigInt> coeffs;
  coeffs.reserve(static_cast<std::size_t>(len));
  // The loop below polls the budget itself, outside codepy_core, so it has to empty the slot
  // itself as well.
  pending_budget_error_slot().reset();
  for (Py_ssize_t i = 0; i < len; ++i) {
    if (!checkpoint_or_park()) {
      // Called for its effect of raising the parked stop; the returned flag tells nothing new
      // here, since the constructor gives up in either case.
      codepy_no_parked_stop();
      return {};
    }
    // Gives a new reference, and may run Python code when coeffs is a user-defined sequence, so
    // the loop holds the interpreter lock throughout.
    PyRef item = PyRef::steal(PySequence_GetItem(seq.get(), i));
    if (!item) return {};
    BigInt v;
    if (!codepy_i128(item.borrow(), v)) {
      bind::prefix_argument_error("coeffs");
      return {};
    }
    coeffs.push_back(std::move(v));
  }
  // codepy_core empties the slot once more, so from here a parked stop can only come from create.
  // The vector is moved in and must not be used afterwards.
  auto r = codepy_core([&] { return WeightEnumerator::create(q, std::move(coeffs)); });
  if (!r) return codepy_raise(r.error());
  return codepy_wrap_we(std::move(*r));
}

constexpr bind::Signature kWeCoeffsSig{
    .name = "coefficients", .doc = "coefficients($self)\n--\n\n[A_0, ..., A_n].", .owner = "WeightEnumerator"};
PyRef we_coefficients(Borrowed self, const Args<kWeCoeffsSig>&) { return codepy_int_list(codepy_we(self).coefficients()); }

constexpr bind::Signature kWeSizeSig{
    .name = "size", .doc = "size($self)\n--\n\n|C|, the sum of the A_i.", .owner = "WeightEnumerator"};
PyRef we_size(Borrowed self, const Args<kWeSizeSig>&) { return integer_to_py_int(codepy_we(self).size()); }

constexpr bind::Signature kWeMinDistSig{
    .name = "minimum_distance",
    .doc = "minimum_distance($self)\n--\n\nThe least i >= 1 with A_i > 0, or None.",
    .owner = "WeightEnumerator"};
// Read off the stored distribution without enumerating words: [1, 0, 0, 7, 7, 0, 0, 1] gives 3.
// None means that no positive entry follows A_0.
PyRef we_minimum_distance(Borrowed self, const Args<kWeMinDistSig>&) {
  const auto d = codepy_we(self).minimum_distance();
  return d ? bind::new_uint(*d) : PyRef::none();
}

constexpr bind::Signature kWeEvaluateSig{
    .name = "evaluate", .doc = "evaluate($self, x, y)\n--\n\nW(x, y) at integers, exact.", .owner = "WeightEnumerator"};
// Both arguments must fit in signed 128 bits, but the result is a big integer without that limit.
// At x = y = 1 each term is A_i, so the value equals size(): 1 + 7 + 7 + 1 = 16.
PyRef we_evaluate(Borrowed self, const Args<kWeEvaluateSig>& args) {
  BigInt x, y;
  if (!codepy_i128(args.given<"x">(), x)) {
    bind::prefix_argument_error("x");
    return {};
  }
  if (!codepy_i128(args.given<"y">(), y)) {
    bind::prefix_argument_error("y");
    return {};
  }
  const WeightEnumerator& w = codepy_we(self);
  BigInt v = codepy_core([&] { return w.evaluate(x, y); });
  // Must come before v is used: evaluate has no error return, so after a stop v is not the value
  // of the polynomial.
  if (!codepy_no_parked_stop()) return {};
  return integer_to_py_int(v);
}

constexpr bind::Signature kWeMacWilliamsSig{
    .name = "macwilliams",
    .doc = "macwilliams($self)\n--\n\nThe weight enumerator of the dual code, (1/|C|) W(x + (q - 1) y, x - y); "
           "E-CODE-006 when that is not a vector of non-negative integers.",
    .owner = "WeightEnumerator"};
PyRef we_macwilliams(Borrowed self, const Args<kWeMacWilliamsSig>&) {
  const WeightEnumerator& w = codepy_we(self);
  auto r = codepy_core([&] { return w.macwilliams(); });
  if (!r) return codepy_raise(r.error());
  // On failure codepy_raise has already looked at the slot; this second look covers a result that
  // came back as a value while a stop was parked.
  if (!codepy_no_parked_stop()) return {};
  return codepy_wrap_we(std::move(*r));
}

constexpr bind::Signature kWeDualFeasibleSig{
    .name = "is_dual_feasible",
    .doc = "is_dual_feasible($self)\n--\n\nWhether every Delsarte inequality sum_i A_i K_k(i) >= 0 holds.",
    .owner = "WeightEnumerator"};
PyRef we_is_dual_feasible(Borrowed self, const Args<kWeDualFeasibleSig>&) {
  const WeightEnumerator& w = codepy_we(self);
  const bool ok = codepy_core([&] { return w.is_dual_feasible(); });
  // Without this test a stop during the sums could pass for a real answer about feasibility.
  if (!codepy_no_parked_stop()) return {};
  return bind::new_bool(ok);
}

bind::Function g_weight_enumerator_methods[] = {
    bind::make_function<kWeCoeffsSig, we_coefficients>(),
    bind::make_function<kWeSizeSig, we_size>(),
    bind::make_function<kWeMinDistSig, we_minimum_distance>(),
    bind::make_function<kWeEvaluateSig, we_evaluate>(),
    bind::make_function<kWeMacWilliamsSig, we_macwilliams>(),
    bind::make_function<kWeDualFeasibleSig, we_is_dual_feasible>(),
};

// The counterpart of lc_getter for this class: one plain C function per field, with the body run
// inside bind::guarded because the slot is noexcept.
template <PyRef (*Get)(const WeightEnumerator&)>
PyObject* we_getter(PyObject* self, void*) noexcept {
  return bind::guarded([&] { return Get(codepy_we(Borrowed(self))); });
}
PyRef we_get_length(const WeightEnumerator& w) { return bind::new_uint(w.length()); }
PyRef we_get_q(const WeightEnumerator& w) { return bind::new_uint(w.alphabet_size()); }

PyGetSetDef kWeightEnumeratorGetSet[] = {
    {"length", &we_getter<we_get_length>, nullptr, "n, the code length.", nullptr},
    {"alphabet_size", &we_getter<we_get_q>, nullptr, "q, the number of symbols.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// sum A_i x^(n-i) y^i with zero terms left out: "x^7 + 7*x^4*y^3 + 7*x^3*y^4 + y^7".
std::string codepy_polynomial_text(const WeightEnumerator& w) {
  // Holds n + 1 entries, A_0 to A_n, which is why the loop below runs up to and including n.
  const auto& c = w.coefficients();
  const std::uint64_t n = w.length();
  std::string out;
  for (std::uint64_t i = 0; i <= n; ++i) {
    if (c[i].is_zero()) continue;
    std::vector<std::string> parts;
    // i never exceeds n, so the unsigned difference n - i cannot wrap around. has_x fails only for
    // the last term and has_y only for the first.
    const bool has_x = n - i >= 1, has_y = i >= 1;
    const std::string coeff = c[i].to_decimal();
    // A coefficient of 1 is left out unless nothing else would remain, which happens only for n =
    // 0, where the text is "1". With n = 7, A_0 = 1 gives "x^7", and A_3 = 7 gives the parts 7,
    // x^4 and y^3, joined as "7*x^4*y^3".
    if (coeff != "1" || (!has_x && !has_y)) parts.push_back(coeff);
    // The exponent 1 is not written, so n - i = 1 gives "x" and not "x^1"; the next line does the
    // same for y.
    if (has_x) parts.push_back(n - i > 1 ? "x^" + std::to_string(n - i) : "x");
    if (has_y) parts.push_back(i > 1 ? "y^" + std::to_string(i) : "y");
    std::string term;
    for (std::size_t t = 0; t < parts.size(); ++t) term += (t > 0 ? "*" : "") + parts[t];
    out += (out.empty() ? "" : " + ") + term;
  }
  // Reached with nothing written only when each coefficient is zero.
  return out.empty() ? "0" : out;
}

PyObject* we_str(PyObject* self) noexcept {
  return bind::guarded([&] { return bind::new_str(codepy_polynomial_text(codepy_we(Borrowed(self)))); });
}
// Wraps the same text that str() gives, so the two forms cannot drift apart. The result names the
// class but is not a call that the constructor accepts.
PyObject* we_repr(PyObject* self) noexcept {
  return bind::guarded([&] {
    return bind::new_str("WeightEnumerator(" + codepy_polynomial_text(codepy_we(Borrowed(self))) + ")");
  });
}

PyObject* we_richcompare(PyObject* a, PyObject* b, int op) noexcept {
  return bind::guarded([&]() -> PyRef {
    PyTypeObject* t = g_weight_enumerator_class.type();
    // For an ordering operator or a foreign operand NotImplemented lets Python try the other side;
    // in the end < raises TypeError and == falls back to identity.
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(a, t) || !PyObject_TypeCheck(b, t))
      return PyRef::from_borrowed(Py_NotImplemented);
    const WeightEnumerator& x = codepy_we(Borrowed(a));
    const WeightEnumerator& y = codepy_we(Borrowed(b));
    // The alphabet and the length are compared first, and equal lengths are what make index i
    // valid in both coefficient lists. The loop ends at the first difference.
    bool equal = x.alphabet_size() == y.alphabet_size() && x.length() == y.length();
    for (std::uint64_t i = 0; equal && i <= x.length(); ++i) equal = x.coefficients()[i] == y.coefficients()[i];
    return bind::new_bool(op == Py_EQ ? equal : !equal);
  });
}

// Equality is by value, and the hash slot is explicitly set to refuse, so hash() raises TypeError
// and an enumerator cannot be a dict key or a set member.
const PyType_Slot kWeightEnumeratorSlots[] = {
    {Py_tp_new, bind::make_constructor<kWeightEnumNewSig, weight_enumerator_new>()},
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<WeightEnumerator>)},
    {Py_tp_getset, kWeightEnumeratorGetSet},
    {Py_tp_str, reinterpret_cast<void*>(&we_str)},
    {Py_tp_repr, reinterpret_cast<void*>(&we_repr)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&we_richcompare)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
};

const bind::ClassSpec kWeightEnumeratorSpec{
    .name = "talvoro.WeightEnumerator",
    .doc = kWeightEnumNewSig.doc,
    .basicsize = static_cast<int>(sizeof(bind::Instance<WeightEnumerator>)),
    .methods = g_weight_enumerator_methods,
    .slots = kWeightEnumeratorSlots,
};

// ---------------------------------------------------------------- DelsarteBound

const DelsarteBound& codepy_db(Borrowed self) { return bind::instance_value<DelsarteBound>(self.get()); }

// Each entry is converted by itself, so one list can mix ints and Fractions.
PyRef codepy_rational_list(const std::vector<BigRat>& v) { return vector_to_py_list(v, rational_to_py_number); }

constexpr bind::Signature kDbOptimumSig{
    .name = "optimum",
    .doc = "optimum($self)\n--\n\nThe exact optimum of the programme: an int when integral, else a Fraction.",
    .owner = "DelsarteBound"};
PyRef db_optimum(Borrowed self, const Args<kDbOptimumSig>&) { return rational_to_py_number(codepy_db(self).optimum()); }

constexpr bind::Signature kDbDistributionSig{
    .name = "distribution",
    .doc = "distribution($self)\n--\n\nThe optimal [A_0, ..., A_n] of the primal programme (ints or Fractions).",
    .owner = "DelsarteBound"};
// The entries may be fractions because the linear programme does not ask for whole numbers, so the
// optimal distribution need not belong to a real code.
PyRef db_distribution(Borrowed self, const Args<kDbDistributionSig>&) {
  return codepy_rational_list(codepy_db(self).distribution());
}

constexpr bind::Signature kDbCertificateSig{
    .name = "certificate",
    .doc = "certificate($self)\n--\n\nThe dual certificate y_1, ..., y_n (ints or Fractions): y >= 0, "
           "sum_k y_k K_k(i) <= -1 for d <= i <= n, and 1 + sum_k y_k K_k(0) is the optimum.",
    .owner = "DelsarteBound"};
// Why y proves the bound: a feasible A has A_0 = 1 and sum_i A_i K_k(i) >= 0 for each k. Weighting
// these by y_k and adding gives sum_k y_k K_k(0) - sum_{i >= d} A_i >= 0, because each inner sum
// is at most -1 for i >= d. So the total size is at most 1 + sum_k y_k K_k(0).
PyRef db_certificate(Borrowed self, const Args<kDbCertificateSig>&) {
  return codepy_rational_list(codepy_db(self).certificate());
}

constexpr bind::Signature kDbVerifyCertSig{
    .name = "verify_certificate",
    .doc = "verify_certificate($self)\n--\n\nThe certificate re-checked from scratch in exact arithmetic.",
    .owner = "DelsarteBound"};
// Reports a failed check as False, unlike PositivityCertificate.verify, which raises; a caller has
// to look at the result.
PyRef db_verify_certificate(Borrowed self, const Args<kDbVerifyCertSig>&) {
  return bind::new_bool(codepy_db(self).verify_certificate());
}

constexpr bind::Signature kDbVerifyDistSig{
    .name = "verify_distribution",
    .doc = "verify_distribution($self)\n--\n\nThe distribution re-checked for feasibility and optimality.",
    .owner = "DelsarteBound"};
// The primal side of the same check, also answered with True or False. It concerns the
// distribution, while the upper bound rests on the certificate.
PyRef db_verify_distribution(Borrowed self, const Args<kDbVerifyDistSig>&) {
  return bind::new_bool(codepy_db(self).verify_distribution());
}

bind::Function g_delsarte_bound_methods[] = {
    bind::make_function<kDbOptimumSig, db_optimum>(),
    bind::make_function<kDbDistributionSig, db_distribution>(),
    bind::make_function<kDbCertificateSig, db_certificate>(),
    bind::make_function<kDbVerifyCertSig, db_verify_certificate>(),
    bind::make_function<kDbVerifyDistSig, db_verify_distribution>(),
};

// Same pattern as lc_getter and we_getter, for the fields of a bound.
template <PyRef (*Get)(const DelsarteBound&)>
PyObject* db_getter(PyObject* self, void*) noexcept {
  return bind::guarded([&] { return Get(codepy_db(Borrowed(self))); });
}
// The size of a code is a whole number, so the optimum may be rounded down: an optimum of 20/3
// would give the bound 6. optimum() keeps the exact fraction.
PyRef db_get_bound(const DelsarteBound& b) { return integer_to_py_int(b.bound()); }
PyRef db_get_length(const DelsarteBound& b) { return bind::new_uint(b.length()); }
PyRef db_get_distance(const DelsarteBound& b) { return bind::new_uint(b.distance()); }
PyRef db_get_q(const DelsarteBound& b) { return bind::new_uint(b.alphabet_size()); }

PyGetSetDef kDelsarteBoundGetSet[] = {
    {"bound", &db_getter<db_get_bound>, nullptr, "floor(optimum): the certified upper bound on A_q(n, d).", nullptr},
    {"length", &db_getter<db_get_length>, nullptr, "n.", nullptr},
    {"distance", &db_getter<db_get_distance>, nullptr, "d.", nullptr},
    {"alphabet_size", &db_getter<db_get_q>, nullptr, "q.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Shows the rounded bound and not the optimum, for example DelsarteBound(n=7, d=3, q=2, bound=16).
PyObject* db_repr(PyObject* self) noexcept {
  return bind::guarded([&] {
    const DelsarteBound& b = codepy_db(Borrowed(self));
    return bind::new_str("DelsarteBound(n=" + std::to_string(b.length()) + ", d=" + std::to_string(b.distance()) +
                         ", q=" + std::to_string(b.alphabet_size()) + ", bound=" + b.bound().to_decimal() + ")");
  });
}

// The new slot is the shared no-constructor handler, so Python code cannot build a bound from its
// own numbers; py_delsarte_lp_bound is what creates instances here.
const PyType_Slot kDelsarteBoundSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&bind::no_constructor_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<DelsarteBound>)},
    {Py_tp_getset, kDelsarteBoundGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(&db_repr)},
};

const bind::ClassSpec kDelsarteBoundSpec{
    .name = "talvoro.DelsarteBound",
    .doc = "The Delsarte linear-programming bound on A_q(n, d), solved in exact rationals and returned only with a "
           "dual certificate that passed an exact re-check. Made by delsarte_lp_bound.",
    .basicsize = static_cast<int>(sizeof(bind::Instance<DelsarteBound>)),
    .methods = g_delsarte_bound_methods,
    .slots = kDelsarteBoundSlots,
};

// ---------------------------------------------------------------- module functions

constexpr const char* kCodingAlphabetText = "an alphabet needs at least two symbols";

constexpr bind::Signature kKrawtchoukSig{
    .name = "krawtchouk",
    .doc = "krawtchouk(k, x, n, q)\n--\n\nThe Krawtchouk polynomial K_k(x; n, q) = sum_j (-1)^j (q-1)^(k-j) C(x, j) "
           "C(n-x, k-j) at the integer x (also outside 0..n), exact."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> tv.krawtchouk(2, 1, 4, 2)\n"
           "0"};
// x is signed because points outside 0..n are allowed, while k, n and q are unsigned. For K_2(1;
// 4, 2) the sum is C(1,0)C(3,2) - C(1,1)C(3,1) = 3 - 3 = 0.
PyRef py_krawtchouk(Borrowed, const Args<kKrawtchoukSig>& args) {
  std::uint64_t k = 0, n = 0, q = 0;
  std::int64_t x = 0;
  if (!args.get<"k">(k) || !args.get<"x">(x) || !args.get<"n">(n) || !args.get<"q">(q)) return {};
  // Checked here because krawtchouk_value returns a bare integer and has no error result through
  // which it could refuse a small alphabet.
  if (q < 2) return bind::raise_value_error(kCodingAlphabetText);
  BigInt v = codepy_core([&] { return krawtchouk_value(k, x, n, q); }, true);
  // The bare integer cannot show that the sum was cut short, so the slot must be looked at before
  // v is converted.
  if (!codepy_no_parked_stop()) return {};
  return integer_to_py_int(v);
}

constexpr bind::Signature kKrawtchoukPolySig{
    .name = "krawtchouk_poly",
    .doc = "krawtchouk_poly(k, n, q)\n--\n\nThe coefficients of K_k(x; n, q) as a polynomial in x, lowest degree "
           "first (ints or Fractions)."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> tv.krawtchouk_poly(2, 4, 2)\n"
           "[6, -8, 2]"};
// The list index is the power of x: [6, -8, 2] stands for 6 - 8x + 2x^2, which is 0 at x = 1, as
// krawtchouk(2, 1, 4, 2) gives, and C(4, 2) = 6 at x = 0.
PyRef py_krawtchouk_poly(Borrowed, const Args<kKrawtchoukPolySig>& args) {
  std::uint64_t k = 0, n = 0, q = 0;
  if (!args.get<"k">(k) || !args.get<"n">(n) || !args.get<"q">(q)) return {};
  if (q < 2) return bind::raise_value_error(kCodingAlphabetText);
  std::vector<BigRat> v = codepy_core([&] { return krawtchouk_poly(k, n, q); }, true);
  if (!codepy_no_parked_stop()) return {};
  return vector_to_py_list(v, rational_to_py_number);
}

// Shared by the two closed-form bounds, with the core function as a template argument. There is no
// test of q here, since these functions return an expected value and can report bad parameters
// themselves.
template <std::expected<BigInt, CodingError> (*Bound)(std::uint64_t, std::uint64_t, std::uint64_t)>
PyRef codepy_bound(std::uint64_t n, std::uint64_t d, std::uint64_t q) {
  auto r = codepy_core([&] { return Bound(n, d, q); }, true);
  if (!r) return codepy_raise(r.error());
  return integer_to_py_int(*r);
}

constexpr bind::Signature kSingletonSig{
    .name = "singleton_bound",
    .doc = "singleton_bound(n, d, q)\n--\n\nq^(n - d + 1): no code of length n and minimum distance d over q symbols "
           "has more words."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> tv.singleton_bound(7, 3, 2)\n"
           "32"};
// With n = 7, d = 3 and q = 2 the exponent is 7 - 3 + 1 = 5, so the bound is 32. The order n, d, q
// must be kept in the call, as the three have the same type.
PyRef py_singleton_bound(Borrowed, const Args<kSingletonSig>& args) {
  std::uint64_t n = 0, d = 0, q = 0;
  if (!args.get<"n">(n) || !args.get<"d">(d) || !args.get<"q">(q)) return {};
  return codepy_bound<singleton_bound>(n, d, q);
}

constexpr bind::Signature kHammingBoundSig{
    .name = "hamming_bound",
    .doc = "hamming_bound(n, d, q)\n--\n\nThe sphere-packing bound floor(q^n / V) with V = sum_{i <= t} C(n, i) "
           "(q - 1)^i and t = floor((d - 1)/2)."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> tv.hamming_bound(7, 3, 2)\n"
           "16"};
// With n = 7, d = 3 and q = 2 the radius t is 1, a ball holds V = 1 + 7 = 8 words, and 128 / 8 =
// 16.
PyRef py_hamming_bound(Borrowed, const Args<kHammingBoundSig>& args) {
  std::uint64_t n = 0, d = 0, q = 0;
  if (!args.get<"n">(n) || !args.get<"d">(d) || !args.get<"q">(q)) return {};
  return codepy_bound<hamming_bound>(n, d, q);
}

constexpr bind::Signature kDelsarteSig{
    .name = "delsarte_lp_bound",
    .doc = "delsarte_lp_bound(n, d, q)\n--\n\nThe Delsarte linear-programming bound on the size of a code of length "
           "n <= 96 and minimum distance d over q symbols, as a DelsarteBound with its exact optimum, optimal "
           "distribution and dual certificate."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> b = tv.delsarte_lp_bound(7, 3, 2)\n"
           ">>> b.bound\n"
           "16"};
// The parameters are copied out first, so the solver runs without the lock on plain numbers. A
// refusal, such as a length past the documented limit, comes back as an error and no partly solved
// bound is returned.
PyRef py_delsarte_lp_bound(Borrowed, const Args<kDelsarteSig>& args) {
  std::uint64_t n = 0, d = 0, q = 0;
  if (!args.get<"n">(n) || !args.get<"d">(d) || !args.get<"q">(q)) return {};
  auto r = codepy_core([&] { return delsarte_lp_bound(n, d, q); }, true);
  if (!r) return codepy_raise(r.error());
  return bind::new_instance(g_delsarte_bound_class.type(), std::move(*r));
}

// CPython function objects point at their method definition and do not copy it, so these arrays
// need to live as long as the module and cannot be locals of the registering function.
bind::Function g_coding_functions_head[] = {
    bind::make_function<kKrawtchoukSig, py_krawtchouk>(),
    bind::make_function<kKrawtchoukPolySig, py_krawtchouk_poly>(),
    bind::make_function<kDelsarteSig, py_delsarte_lp_bound>(),
};
bind::Function g_coding_functions_tail[] = {
    bind::make_function<kSingletonSig, py_singleton_bound>(),
    bind::make_function<kHammingBoundSig, py_hamming_bound>(),
};

// The Python name comes from the definition itself, so it cannot differ from the one in the
// signature. It stops at the first failure, and names added before that stay in the module.
bool codepy_add_functions(Borrowed module, std::span<bind::Function> fns) {
  for (bind::Function& f : fns) {
    PyRef fn = bind::new_module_function(f, module);
    if (!fn || !add_to_module(module, f.def.ml_name, std::move(fn))) return false;
  }
  return true;
}

}  // namespace

PyRef coding_pyerr(const CodingError& err) {
  // Takes the interpreter lock itself, so a caller that does not hold it may still convert an
  // error; when the lock is already held this nests without harm.
  bind::GilEnsure gil;
  // The parked stop wins over err, which is right only if the slot was emptied before the failing
  // call, as codepy_core does.
  if (std::optional<PyRef> parked = budget_exceeded_to_pyerr()) return std::move(*parked);
  return core_error_to_pyerr(py_coding_error_type(), err);
}

// Creates the three classes before the functions that return them are added, which also fills the
// cells that codepy_wrap_code, codepy_wrap_we and py_delsarte_lp_bound read. False means that a
// Python error is set and the module is only partly filled.
bool register_coding(Borrowed module) {
  PyRef lc = g_linear_code_class.get(kLinearCodeSpec);
  if (!lc || !add_to_module(module, "LinearCode", std::move(lc))) return false;
  PyRef we = g_weight_enumerator_class.get(kWeightEnumeratorSpec);
  if (!we || !add_to_module(module, "WeightEnumerator", std::move(we))) return false;
  PyRef db = g_delsarte_bound_class.get(kDelsarteBoundSpec);
  if (!db || !add_to_module(module, "DelsarteBound", std::move(db))) return false;
  if (!add_to_module(module, "CodingError", py_coding_error_type())) return false;
  if (!codepy_add_functions(module, g_coding_functions_head)) return false;
  return codepy_add_functions(module, g_coding_functions_tail);
}

}  // namespace talvoro::py
