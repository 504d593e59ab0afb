/*
 * Binds permutations, permutation groups and sift results to Python as three classes, and adds
 * them to the module together with the group exception type and three limit constants. A typical
 * call reads its arguments through Args, checks large storage with group_storage_ok, runs the C++
 * operation, then turns the value or the error into a Python object. Orbit walks and chain
 * building run with the interpreter lock released; Python objects are created after it is held
 * again. An empty PyRef, a null pointer, false or -1 means that a Python exception is pending, so
 * callers return at once. The three type cells are the state the functions share, and the class
 * functions near the end hand out classes from them.
 */
#include "group/group_py.hpp"

#include <chrono>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "bind/extract.hpp"
#include "bind/function.hpp"
#include "bind/gil.hpp"
#include "bind/guard.hpp"
#include "bind/type.hpp"
#include "budget/budget.hpp"
#include "convert.hpp"
#include "error_conversion.hpp"
#include "exceptions.hpp"
#include "module.hpp"

namespace talvoro::py {

namespace {

using bind::Args;

// Each cell holds one class object. The class functions near the end pass the matching spec to
// get(); code that calls type() directly must allow for null, as is_permutation does.
bind::TypeCell g_permutation_class;
bind::TypeCell g_permutation_group_class;
bind::TypeCell g_sift_result_class;

// These three accessors do no type check, so the object must already be known to have the right
// class. That holds for self in a method, but an operator slot has to test its operands first. The
// reference points into the Python object and is good as long as that object lives.
const Permutation& perm_of(Borrowed self) { return bind::instance_value<Permutation>(self.get()); }
const PermutationGroup& group_of(Borrowed self) { return bind::instance_value<PermutationGroup>(self.get()); }
const SiftResult& sift_of(Borrowed self) { return bind::instance_value<SiftResult>(self.get()); }

// Bytes per point of what Python gets back as a list of ints (the list slot and the int).
constexpr std::uint64_t kListIntBytes = 48;
// Bytes per point of an orbit walk: the orbit, positions and the Schreier vector.
constexpr std::uint64_t kOrbitWalkBytes = 16;

// Raises the error of a finished C++ call, or moves its value into wrap. Both paths touch Python,
// so the lock must be held here; callers put without_gil around the computation inside the
// argument, which has ended by the time this body runs.
template <class T>
PyRef result_or_raise(std::expected<T, GroupError> r, PyRef (*wrap)(T)) {
  if (!r) return bind::raise_instance(group_pyerr(r.error()));
  return wrap(std::move(*r));
}

// Adapters with the by-value signature that result_or_raise expects of its wrap pointer.
PyRef wrap_bigint(BigInt v) { return integer_to_py_int(v); }
PyRef wrap_bool(bool v) { return bind::new_bool(v); }
PyRef wrap_u64_vector(std::vector<std::uint64_t> v) { return group_uint_list(v); }

// Copies each permutation into its own Python object, so changes to the list in Python do not
// reach the vector.
PyRef perm_list(const std::vector<Permutation>& perms) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(perms.size())));
  if (!list) return {};
  for (std::size_t i = 0; i < perms.size(); ++i) {
    PyRef p = wrap_permutation(perms[i]);
    if (!p) return {};
    // PyList_SET_ITEM takes over the reference, hence release(). The slots start out null, and a
    // partly filled list can still be destroyed normally on the early return above.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), p.release());
  }
  return list;
}
PyRef wrap_perm_vector(std::vector<Permutation> perms) { return perm_list(perms); }

// A sequence (not a str) of Permutation instances, copied.
bool perms_from_py(Borrowed obj, std::vector<Permutation>& out) {
  // A negative length means the object was refused and the exception is already set.
  const Py_ssize_t n = bind::sequence_length_for_list(obj);
  if (n < 0) return false;
  // Earlier contents are dropped. When a later item fails, out keeps the items read before it, so
  // callers must not use it after false.
  out.clear();
  out.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    // The length was read once before the loop. A sequence that shrinks meanwhile makes this call
    // fail, which ends the conversion with that exception.
    PyRef item = PyRef::steal(PySequence_GetItem(obj.get(), i));
    if (!item) return false;
    const Permutation* p = permutation_from_py(item.borrow());
    if (p == nullptr) return false;
    // The copy has to be made here: p points into item, and item may be the last reference to an
    // object the sequence created on request.
    out.push_back(*p);
  }
  return true;
}

// ---------------------------------------------------------------- Permutation

constexpr bind::Signature kPermutationNewSig{
    .name = "Permutation",
    .doc = "Permutation(images)\n--\n\n"
           "The permutation of the points 0..n-1 whose image of point i is images[i]. Points are 0-based; "
           "products are left to right: p * q applies p first."};

// Reads the image list and leaves its validation to Permutation::create. The instance is built
// from the type Python passed in, unlike wrap_permutation, which uses the class in the cell.
PyRef permutation_new(PyTypeObject* type, const Args<kPermutationNewSig>& args) {
  std::vector<std::uint64_t> images;
  if (!args.get<"images">(images)) return {};
  auto p = Permutation::create(images);
  if (!p) return bind::raise_instance(group_pyerr(p.error()));
  return bind::new_instance(type, std::move(*p));
}

constexpr bind::Signature kPermIdentitySig{
    .name = "identity",
    .doc = "identity(degree)\n--\n\nThe identity permutation of the points 0..degree-1.",
    .owner = "Permutation"};
// The degree is a bare number from the caller, so the storage check has to come before identity()
// fills that many points. Without it a huge degree would go straight to the allocation.
PyRef perm_identity(Borrowed, const Args<kPermIdentitySig>& args) {
  std::uint64_t degree = 0;
  if (!args.get<"degree">(degree)) return {};
  if (!group_storage_ok(degree, sizeof(PermPoint))) return {};
  return wrap_permutation(Permutation::identity(degree));
}

// Common body of the two cycle constructors, with the numbering chosen at compile time. Degree 3
// with the one-based cycle [1, 2, 3] gives the same permutation as the 0-based cycle [0, 1, 2].
// The storage is checked from the degree, not from the cycles, because points that no cycle names
// also get an image.
template <bool OneBased>
PyRef perm_from_cycles_body(std::uint64_t degree, const std::vector<std::vector<std::uint64_t>>& cycles) {
  if (!group_storage_ok(degree, sizeof(PermPoint) + 1)) return {};
  auto p = OneBased ? Permutation::from_cycles_one_based(degree, cycles) : Permutation::from_cycles(degree, cycles);
  return result_or_raise(std::move(p), &wrap_permutation);
}

constexpr bind::Signature kPermFromCyclesSig{
    .name = "from_cycles",
    .doc = "from_cycles(degree, cycles)\n--\n\nThe permutation with these disjoint cycles of 0-based points; points "
           "no cycle names are fixed.",
    .owner = "Permutation"};
PyRef perm_from_cycles(Borrowed, const Args<kPermFromCyclesSig>& args) {
  std::uint64_t degree = 0;
  std::vector<std::vector<std::uint64_t>> cycles;
  if (!args.get<"degree">(degree) || !args.get<"cycles">(cycles)) return {};
  return perm_from_cycles_body<false>(degree, cycles);
}

constexpr bind::Signature kPermFromCyclesOneSig{
    .name = "from_cycles_one_based",
    .doc = "from_cycles_one_based(degree, cycles)\n--\n\nThe same from cycles written on the points 1..=degree, as "
           "group-theory tables print them; the result is 0-based.",
    .owner = "Permutation"};
PyRef perm_from_cycles_one_based(Borrowed, const Args<kPermFromCyclesOneSig>& args) {
  std::uint64_t degree = 0;
  std::vector<std::vector<std::uint64_t>> cycles;
  if (!args.get<"degree">(degree) || !args.get<"cycles">(cycles)) return {};
  return perm_from_cycles_body<true>(degree, cycles);
}

constexpr bind::Signature kPermImagesSig{
    .name = "images", .doc = "images($self)\n--\n\nThe image of every point, in point order.", .owner = "Permutation"};
PyRef perm_images(Borrowed self, const Args<kPermImagesSig>&) {
  // The images are copied into the vector of 64-bit values that group_uint_list takes.
  const auto im = perm_of(self).images();
  return group_uint_list(std::vector<std::uint64_t>(im.begin(), im.end()));
}

constexpr bind::Signature kPermApplySig{
    .name = "apply", .doc = "apply($self, point)\n--\n\nThe image of the point.", .owner = "Permutation"};
PyRef perm_apply(Borrowed self, const Args<kPermApplySig>& args) {
  std::uint64_t point = 0;
  if (!args.get<"point">(point)) return {};
  // The range check belongs to apply(); a point it refuses is raised as a group error.
  auto r = perm_of(self).apply(point);
  if (!r) return bind::raise_instance(group_pyerr(r.error()));
  return bind::new_uint(*r);
}

constexpr bind::Signature kPermComposeSig{
    .name = "compose",
    .doc = "compose($self, other)\n--\n\nself first, then other: (p.compose(q)).apply(i) == q.apply(p.apply(i)).",
    .owner = "Permutation"};
PyRef perm_compose(Borrowed self, const Args<kPermComposeSig>& args) {
  // given() hands over the raw object, so the type check happens in permutation_from_py. On
  // failure the exception is already pending, and prefix_error only adds the argument name to it.
  const Permutation* other = permutation_from_py(args.given<"other">());
  if (other == nullptr) {
    args.prefix_error<"other">();
    return {};
  }
  // The receiver acts first. With p = (0 1) and q = (1 2), p.compose(q) sends 0 to 1 by p and then
  // 1 to 2 by q, so 0 goes to 2.
  return result_or_raise(perm_of(self).compose(*other), &wrap_permutation);
}

constexpr bind::Signature kPermInverseSig{
    .name = "inverse", .doc = "inverse($self)\n--\n\nThe inverse permutation.", .owner = "Permutation"};
PyRef perm_inverse(Borrowed self, const Args<kPermInverseSig>&) { return wrap_permutation(perm_of(self).inverse()); }

constexpr bind::Signature kPermExtendSig{
    .name = "extend_degree",
    .doc = "extend_degree($self, degree)\n--\n\nThe same permutation on more points, the added points fixed; never "
           "restricts.",
    .owner = "Permutation"};
PyRef perm_extend_degree(Borrowed self, const Args<kPermExtendSig>& args) {
  std::uint64_t degree = 0;
  if (!args.get<"degree">(degree)) return {};
  const Permutation& p = perm_of(self);
  // Storage is checked only when the degree does not shrink. A smaller degree, say 3 for a
  // permutation of 5 points, goes straight to extend_degree(), so the caller gets its specific
  // error and not one about memory.
  if (degree >= p.degree() && !group_storage_ok(degree, sizeof(PermPoint))) return {};
  return result_or_raise(p.extend_degree(degree), &wrap_permutation);
}

constexpr bind::Signature kPermPowSig{
    .name = "pow",
    .doc = "pow($self, exponent)\n--\n\nself to a power, positive, zero or negative.",
    .owner = "Permutation"};
PyRef perm_pow(Borrowed self, const Args<kPermPowSig>& args) {
  // The exponent has to fit a signed 64-bit integer. A negative one gives powers of the inverse:
  // (0 1 2) to the power -1 is (0 2 1).
  std::int64_t e = 0;
  if (!args.get<"exponent">(e)) return {};
  return wrap_permutation(perm_of(self).pow(e));
}

constexpr bind::Signature kPermIsIdentitySig{
    .name = "is_identity", .doc = "is_identity($self)\n--\n\nTrue when every point is fixed.", .owner = "Permutation"};
PyRef perm_is_identity(Borrowed self, const Args<kPermIsIdentitySig>&) {
  return bind::new_bool(perm_of(self).is_identity());
}

constexpr bind::Signature kPermSupportSig{
    .name = "support", .doc = "support($self)\n--\n\nThe moved points, ascending.", .owner = "Permutation"};
PyRef perm_support(Borrowed self, const Args<kPermSupportSig>&) { return group_uint_list(perm_of(self).support()); }

constexpr bind::Signature kPermCyclesSig{
    .name = "cycles",
    .doc = "cycles($self)\n--\n\nThe non-trivial cycles, each from its least point, ordered by least points.",
    .owner = "Permutation"};
PyRef perm_cycles(Borrowed self, const Args<kPermCyclesSig>&) {
  // Fixed points are left out, so the identity gives an empty list. Images [1, 0, 2, 4, 3] give
  // [[0, 1], [3, 4]], without point 2.
  const auto cycles = perm_of(self).cycles();
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(cycles.size())));
  if (!list) return {};
  for (std::size_t i = 0; i < cycles.size(); ++i) {
    PyRef c = group_uint_list(cycles[i]);
    if (!c) return {};
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), c.release());
  }
  return list;
}

constexpr bind::Signature kPermCycleTypeSig{
    .name = "cycle_type",
    .doc = "cycle_type($self)\n--\n\nAll cycle lengths, fixed points included, descending.",
    .owner = "Permutation"};
PyRef perm_cycle_type(Borrowed self, const Args<kPermCycleTypeSig>&) {
  // Fixed points count here as cycles of length 1, so the lengths add up to the degree: images [1,
  // 0, 2, 4, 3] give [2, 2, 1], which sums to 5.
  return group_uint_list(perm_of(self).cycle_lengths());
}

constexpr bind::Signature kPermOrderSig{
    .name = "order", .doc = "order($self)\n--\n\nThe multiplicative order, exact.", .owner = "Permutation"};
// The order is the least common multiple of the cycle lengths, for example 6 for lengths 3 and 2.
// It can outgrow 64 bits at larger degrees, so it travels as a big integer and not through
// new_uint.
PyRef perm_order(Borrowed self, const Args<kPermOrderSig>&) { return integer_to_py_int(perm_of(self).order()); }

constexpr bind::Signature kPermSignSig{
    .name = "sign", .doc = "sign($self)\n--\n\n1 for an even permutation, -1 for an odd one.", .owner = "Permutation"};
// The result is signed, hence new_int. The parity is that of degree minus number of cycles, fixed
// points included: cycle lengths [2, 2, 1] give 5 - 3 = 2, which is even, so the sign is 1.
PyRef perm_sign(Borrowed self, const Args<kPermSignSig>&) { return bind::new_int(perm_of(self).sign()); }

constexpr bind::Signature kPermIsEvenSig{
    .name = "is_even", .doc = "is_even($self)\n--\n\nTrue for an even permutation.", .owner = "Permutation"};
PyRef perm_is_even(Borrowed self, const Args<kPermIsEvenSig>&) { return bind::new_bool(perm_of(self).is_even()); }

// Pairs each signature with its handler; a handler that is not listed cannot be called from
// Python. The METH_STATIC entries are called without an instance, which is why those handlers
// leave their first parameter unnamed.
bind::Function g_permutation_methods[] = {
    bind::make_function<kPermIdentitySig, perm_identity>(METH_STATIC),
    bind::make_function<kPermFromCyclesSig, perm_from_cycles>(METH_STATIC),
    bind::make_function<kPermFromCyclesOneSig, perm_from_cycles_one_based>(METH_STATIC),
    bind::make_function<kPermImagesSig, perm_images>(),
    bind::make_function<kPermApplySig, perm_apply>(),
    bind::make_function<kPermComposeSig, perm_compose>(),
    bind::make_function<kPermInverseSig, perm_inverse>(),
    bind::make_function<kPermExtendSig, perm_extend_degree>(),
    bind::make_function<kPermPowSig, perm_pow>(),
    bind::make_function<kPermIsIdentitySig, perm_is_identity>(),
    bind::make_function<kPermSupportSig, perm_support>(),
    bind::make_function<kPermCyclesSig, perm_cycles>(),
    bind::make_function<kPermCycleTypeSig, perm_cycle_type>(),
    bind::make_function<kPermOrderSig, perm_order>(),
    bind::make_function<kPermSignSig, perm_sign>(),
    bind::make_function<kPermIsEvenSig, perm_is_even>(),
};

PyRef perm_get_degree(Borrowed self) { return bind::new_uint(perm_of(self).degree()); }

// CPython finds the end of this table by the all-null entry, so new attributes go before it. The
// null after the getter is the setter, which makes degree read-only.
PyGetSetDef kPermutationGetSet[] = {
    {"degree", &bind::getter_slot<perm_get_degree>, nullptr, "The number of points.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// A test that sets no exception, unlike permutation_from_py, so the operator slots can answer
// NotImplemented. It gives false while the cell holds no class yet, and true for instances of
// subclasses.
bool is_permutation(PyObject* o) {
  PyTypeObject* t = g_permutation_class.type();
  return t != nullptr && PyObject_TypeCheck(o, t);
}

PyRef perm_str(Borrowed self) { return bind::new_str(perm_of(self).display()); }
PyRef perm_repr(Borrowed self) {
  const Permutation& p = perm_of(self);
  return bind::new_str(fmt::format("Permutation(degree={}, cycles={})", p.degree(), p.display()));
}

// Supports == and != only. An exception leaving a noexcept function would end the process, so the
// body runs inside bind::guarded.
PyObject* perm_richcompare(PyObject* a, PyObject* b, int op) noexcept {
  return bind::guarded([&]() -> PyRef {
    // For an ordering such as p < q, NotImplemented lets Python try the other operand and then
    // raise its own TypeError.
    if (!is_permutation(a) || (op != Py_EQ && op != Py_NE)) return PyRef::from_borrowed(Py_NotImplemented);
    // The type test on b comes first because perm_of does not check. An object of another type
    // counts as unequal, so p == 3 is False and p != 3 is True, without an exception.
    const bool equal = is_permutation(b) && perm_of(Borrowed(a)) == perm_of(Borrowed(b));
    return bind::new_bool(op == Py_EQ ? equal : !equal);
  });
}

Py_hash_t perm_hash(PyObject* self) noexcept {
  return bind::guarded([&]() -> Py_hash_t {
    const auto h = static_cast<Py_hash_t>(perm_of(Borrowed(self)).stable_hash());
    // CPython reserves -1 as the error result of a hash slot, so a real hash of -1 is returned as
    // -2. Sharing a value with another hash of -2 is harmless, since equality still decides.
    return h == -1 ? -2 : h;
  });
}

PyObject* perm_multiply(PyObject* a, PyObject* b) noexcept {
  return bind::guarded([&]() -> PyRef {
    // CPython may call this slot with the foreign object on either side: 3 * p arrives with a = 3.
    // Both operands are therefore tested before perm_of reads them.
    if (!is_permutation(a) || !is_permutation(b)) return PyRef::from_borrowed(Py_NotImplemented);
    return result_or_raise(perm_of(Borrowed(a)).compose(perm_of(Borrowed(b))), &wrap_permutation);
  });
}

// Backs the ~p operator and gives the same result as p.inverse().
PyRef perm_invert(Borrowed self) { return wrap_permutation(perm_of(self).inverse()); }

const PyType_Slot kPermutationSlots[] = {
    {Py_tp_new, bind::make_constructor<kPermutationNewSig, permutation_new>()},
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<Permutation>)},
    {Py_tp_getset, kPermutationGetSet},
    {Py_tp_str, reinterpret_cast<void*>(&bind::unary_slot<perm_str>)},
    {Py_tp_repr, reinterpret_cast<void*>(&bind::unary_slot<perm_repr>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&perm_richcompare)},
    {Py_tp_hash, reinterpret_cast<void*>(&perm_hash)},
    {Py_nb_multiply, reinterpret_cast<void*>(&perm_multiply)},
    {Py_nb_invert, reinterpret_cast<void*>(&bind::unary_slot<perm_invert>)},
};

// The C++ value lives inside the Python object, so basicsize, the dealloc slot and the accessor
// perm_of must agree on the same type; changing one of them alone would corrupt memory.
const bind::ClassSpec kPermutationSpec{
    .name = "talvoro.Permutation",
    .doc = kPermutationNewSig.doc,
    .basicsize = static_cast<int>(sizeof(bind::Instance<Permutation>)),
    .methods = g_permutation_methods,
    .slots = kPermutationSlots,
};

// ---------------------------------------------------------------- PermutationGroup

constexpr bind::Signature kPermGroupNewSig{
    .name = "PermutationGroup",
    .doc = "PermutationGroup(degree, generators)\n--\n\n"
           "The group generated by permutations of the points 0..degree-1. Orbits work at every degree; the order, "
           "membership and everything else read off the stabilizer chain (built once, on first demand) need a "
           "degree of at most GROUP_MAX_BSGS_DEGREE."};

// Needs two arguments of different kinds: a plain degree, and a sequence that perms_from_py
// copies. The group therefore owns its generators and does not depend on the Python permutations
// afterwards. Whether the degree and the generators fit together is decided by
// PermutationGroup::create.
PyRef permutation_group_new(PyTypeObject* type, const Args<kPermGroupNewSig>& args) {
  std::uint64_t degree = 0;
  if (!args.get<"degree">(degree)) return {};
  std::vector<Permutation> gens;
  if (!perms_from_py(args.given<"generators">(), gens)) {
    args.prefix_error<"generators">();
    return {};
  }
  auto g = PermutationGroup::create(degree, std::move(gens));
  if (!g) return bind::raise_instance(group_pyerr(g.error()));
  return bind::new_instance(type, std::move(*g));
}

// The standard groups: `points` generators of degree n are stored.
template <auto Make>
PyRef standard_group(std::uint64_t n, std::uint64_t generators) {
  // The byte count per point covers all stored generators: symmetric(1000) asks for 1000 points at
  // 2 * sizeof(PermPoint) bytes. A count of 0 skips the check.
  if (generators > 0 && !group_storage_ok(n, generators * sizeof(PermPoint))) return {};
  // Some factories return an expected and others a plain group. The requires test asks at compile
  // time whether the result has has_value(), so both kinds share this body and the branch that
  // would not compile is dropped.
  if constexpr (requires { Make(n).has_value(); })
    return result_or_raise(Make(n), &wrap_permutation_group);
  else
    return wrap_permutation_group(Make(n));
}

constexpr bind::Signature kSymmetricSig{
    .name = "symmetric",
    .doc = "symmetric(n)\n--\n\nS_n on n points: generators (0 1) and (0 1 ... n-1).",
    .owner = "PermutationGroup"};
PyRef pg_symmetric(Borrowed, const Args<kSymmetricSig>& args) {
  std::uint64_t n = 0;
  if (!args.get<"n">(n)) return {};
  return standard_group<&PermutationGroup::symmetric>(n, 2);
}

constexpr bind::Signature kAlternatingSig{
    .name = "alternating",
    .doc = "alternating(n)\n--\n\nA_n on n points: (0 1 2) and an odd-length cycle.",
    .owner = "PermutationGroup"};
PyRef pg_alternating(Borrowed, const Args<kAlternatingSig>& args) {
  std::uint64_t n = 0;
  if (!args.get<"n">(n)) return {};
  return standard_group<&PermutationGroup::alternating>(n, 2);
}

constexpr bind::Signature kCyclicSig{
    .name = "cyclic",
    .doc = "cyclic(n)\n--\n\nC_n in its regular action, generated by (0 1 ... n-1).",
    .owner = "PermutationGroup"};
PyRef pg_cyclic(Borrowed, const Args<kCyclicSig>& args) {
  std::uint64_t n = 0;
  if (!args.get<"n">(n)) return {};
  // A single generator is stored, so the check asks for half as many bytes as symmetric does for
  // the same n.
  return standard_group<&PermutationGroup::cyclic>(n, 1);
}

constexpr bind::Signature kDihedralSig{
    .name = "dihedral",
    .doc = "dihedral(n)\n--\n\nD_n on the n vertices of a regular n-gon: the rotation and the reflection "
           "i -> (n - i) mod n.",
    .owner = "PermutationGroup"};
PyRef pg_dihedral(Borrowed, const Args<kDihedralSig>& args) {
  std::uint64_t n = 0;
  if (!args.get<"n">(n)) return {};
  // Two generators are counted from n = 3 on. For smaller n the count is 0, which skips the
  // storage check and leaves the outcome to PermutationGroup::dihedral. For n = 5 the reflection
  // fixes 0 and swaps 1 with 4 and 2 with 3.
  return standard_group<&PermutationGroup::dihedral>(n, n >= 3 ? 2 : 0);
}

constexpr bind::Signature kTrivialSig{
    .name = "trivial",
    .doc = "trivial(degree)\n--\n\nThe trivial group on degree points, without generators.",
    .owner = "PermutationGroup"};
PyRef pg_trivial(Borrowed, const Args<kTrivialSig>& args) {
  std::uint64_t degree = 0;
  if (!args.get<"degree">(degree)) return {};
  // Without generators there are no images to store, so the degree is not checked against the
  // memory limit here.
  return wrap_permutation_group(PermutationGroup::trivial(degree));
}

constexpr bind::Signature kPgGeneratorsSig{
    .name = "generators",
    .doc = "generators($self)\n--\n\nThe generators as supplied.",
    .owner = "PermutationGroup"};
PyRef pg_generators(Borrowed self, const Args<kPgGeneratorsSig>&) { return perm_list(group_of(self).generators()); }

constexpr bind::Signature kPgOrderSig{
    .name = "order", .doc = "order($self)\n--\n\nThe exact order.", .owner = "PermutationGroup"};
PyRef pg_order(Borrowed self, const Args<kPgOrderSig>&) {
  const PermutationGroup& g = group_of(self);
  // The lambda yields a plain C++ result and touches no Python object, as it must without the
  // lock. The order is the product of the basic orbit lengths in the chain, for example 4 * 3 * 2
  // = 24 for symmetric(4).
  return result_or_raise(bind::without_gil([&] { return g.order(); }), &wrap_bigint);
}

// The orbit walk from a point checked below the degree, with the lock released.
std::optional<OrbitTransversal> pg_orbit_walk(const PermutationGroup& g, std::uint64_t point) {
  // Checked before any storage is asked for, so a bad point gives a range error even at a very
  // large degree. A degree of 0 refuses every point.
  if (point >= g.degree()) {
    bind::raise_instance(group_pyerr(GroupError::PointOutOfRange{point, g.degree()}));
    return std::nullopt;
  }
  // The degree is the count here, not the orbit length, which is unknown before the walk. A degree
  // of 1000 asks for 16,000 bytes.
  if (!group_storage_ok(g.degree(), kOrbitWalkBytes)) return std::nullopt;
  auto o = bind::without_gil([&] { return g.orbit_transversal(point); });
  // The exception can be raised here because without_gil has returned and the lock is held again.
  // An empty optional then tells the caller that it is pending.
  if (!o) {
    bind::raise_instance(group_pyerr(o.error()));
    return std::nullopt;
  }
  return std::move(*o);
}

constexpr bind::Signature kPgOrbitSig{
    .name = "orbit",
    .doc = "orbit($self, point)\n--\n\nThe orbit of the point in the order it is reached: the point, then the images "
           "of each listed point under the generators in order.",
    .owner = "PermutationGroup"};
PyRef pg_orbit(Borrowed self, const Args<kPgOrbitSig>& args) {
  std::uint64_t point = 0;
  if (!args.get<"point">(point)) return {};
  auto o = pg_orbit_walk(group_of(self), point);
  if (!o) return {};
  // A second check, now with the real orbit length. At degree 1,000,000 a point that no generator
  // moves needed 16,000,000 bytes for the walk, but just 48 for its one-element list.
  if (!group_storage_ok(o->orbit.size(), kListIntBytes)) return {};
  return group_uint_list(std::vector<std::uint64_t>(o->orbit.begin(), o->orbit.end()));
}

constexpr bind::Signature kPgOrbitsSig{
    .name = "orbits",
    .doc = "orbits($self)\n--\n\nAll orbits, each ascending, ordered by their least points.",
    .owner = "PermutationGroup"};
PyRef pg_orbits(Borrowed self, const Args<kPgOrbitsSig>&) {
  const PermutationGroup& g = group_of(self);
  // The orbits split the points, so together they hold exactly degree entries. That lets one check
  // before the walk cover both the walk and the lists, at 64 bytes per point. With degree 5 and
  // the generator (0 1)(2 3) the result is [[0, 1], [2, 3], [4]].
  if (!group_storage_ok(g.degree(), kListIntBytes + 16)) return {};
  auto r = bind::without_gil([&] { return g.orbits(); });
  if (!r) return bind::raise_instance(group_pyerr(r.error()));
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(r->size())));
  if (!list) return {};
  for (std::size_t i = 0; i < r->size(); ++i) {
    PyRef o = group_uint_list((*r)[i]);
    if (!o) return {};
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), o.release());
  }
  return list;
}

constexpr bind::Signature kPgTransitiveSig{
    .name = "is_transitive",
    .doc = "is_transitive($self)\n--\n\nTrue when there is one orbit (False at degree 0).",
    .owner = "PermutationGroup"};
PyRef pg_is_transitive(Borrowed self, const Args<kPgTransitiveSig>&) {
  const PermutationGroup& g = group_of(self);
  // Answered before the walk, since without points there is no orbit to start from.
  if (g.degree() == 0) return bind::new_bool(false);
  if (!group_storage_ok(g.degree(), kOrbitWalkBytes)) return {};
  return result_or_raise(bind::without_gil([&] { return g.is_transitive(); }), &wrap_bool);
}

constexpr bind::Signature kPgTrivialSig{
    .name = "is_trivial",
    .doc = "is_trivial($self)\n--\n\nTrue when every generator is the identity.",
    .owner = "PermutationGroup"};
PyRef pg_is_trivial(Borrowed self, const Args<kPgTrivialSig>&) { return bind::new_bool(group_of(self).is_trivial()); }

constexpr bind::Signature kPgSchreierSig{
    .name = "schreier_vector",
    .doc = "schreier_vector($self, point)\n--\n\nPer point: None at the point itself and off its orbit, else "
           "(generator_index, from_point), the generator that first carried from_point there.",
    .owner = "PermutationGroup"};
// Builds one list entry for each point of the degree, not just for the orbit. With the single
// generator (0 1 2) and point 0 the result is [None, (0, 0), (0, 1)]: generator 0 first reached 1
// from 0, and then 2 from 1.
PyRef pg_schreier_vector(Borrowed self, const Args<kPgSchreierSig>& args) {
  std::uint64_t point = 0;
  if (!args.get<"point">(point)) return {};
  const PermutationGroup& g = group_of(self);
  auto o = pg_orbit_walk(g, point);
  if (!o) return {};
  if (!group_storage_ok(g.degree(), kListIntBytes)) return {};
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(g.degree())));
  if (!list) return {};
  for (std::uint64_t i = 0; i < g.degree(); ++i) {
    const SchreierEntry& e = o->schreier[i];
    PyRef item;
    if (e.present()) {
      PyRef k = bind::new_uint(e.generator), from = bind::new_uint(e.from);
      if (!k || !from) return {};
      // PyTuple_Pack takes references of its own, so k and from still drop theirs at the end of
      // the block. This differs from PyList_SET_ITEM below, which needs release().
      item = PyRef::steal(PyTuple_Pack(2, k.get(), from.get()));
    } else {
      item = PyRef::none();
    }
    // Catches a failed tuple; both branches leave their result in item, so one test is enough.
    if (!item) return {};
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
  }
  return list;
}

constexpr bind::Signature kPgTransversalSig{
    .name = "transversal_element",
    .doc = "transversal_element($self, point, target)\n--\n\nThe transversal element mapping point to target, or None "
           "when target is outside the orbit of point.",
    .owner = "PermutationGroup"};
// Repeats the orbit walk from point on each call, as no walk is kept in the group. Callers that
// need many targets of one point pay for the walk each time.
PyRef pg_transversal_element(Borrowed self, const Args<kPgTransversalSig>& args) {
  std::uint64_t point = 0, target = 0;
  if (!args.get<"point">(point) || !args.get<"target">(target)) return {};
  const PermutationGroup& g = group_of(self);
  auto o = pg_orbit_walk(g, point);
  if (!o) return {};
  // A target that was not reached is a normal answer, not an error, so None is returned and no
  // exception is set.
  if (!o->in_orbit(target)) return PyRef::none();
  if (!group_storage_ok(g.degree(), sizeof(PermPoint))) return {};
  // The Schreier entries store generator indices, so the generators passed in must be those of the
  // group that was walked. With the generator (0 1 2), point 0 and target 2, the path 0, 1, 2 uses
  // it twice, giving the images [2, 0, 1].
  auto u = bind::without_gil([&] { return o->transversal_element(target, g.generators()); });
  // Dereferenced without a test because in_orbit(target) was confirmed above.
  return wrap_permutation(std::move(*u));
}

// Runs a chain-based call: with the lock released while the chain may still have to be built,
// directly once it exists (a sift then costs at most levels × degree steps, below 2^16).
template <class F>
auto pg_chain_call(const PermutationGroup& g, F&& f) {
  // f may run with or without the lock, depending on the chain, so it must not touch Python
  // objects in either case. Both returns must also have the same type, since the return type is
  // deduced.
  if (g.chain_ready()) return f();
  return bind::without_gil(std::forward<F>(f));
}

// The argument `p` of contains and sift.
const Permutation* pg_argument(Borrowed obj) {
  // The pointer refers to the value inside obj, so it may be used only while the caller holds obj.
  // Null means the exception is pending, already prefixed with the argument name.
  const Permutation* p = permutation_from_py(obj);
  if (p == nullptr) bind::prefix_argument_error("p");
  return p;
}

// Has the signature result_or_raise expects, and moves the result, residue included, into a new
// Python object.
PyRef sift_result_wrap(SiftResult r) {
  PyRef cls = sift_result_class();
  if (!cls) return {};
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()), std::move(r));
}

constexpr bind::Signature kPgContainsSig{
    .name = "contains",
    .doc = "contains($self, p)\n--\n\nTrue when p is an element (by sifting through the chain).",
    .owner = "PermutationGroup"};
PyRef pg_contains(Borrowed self, const Args<kPgContainsSig>& args) {
  const Permutation* p = pg_argument(args.given<"p">());
  if (p == nullptr) return {};
  const PermutationGroup& g = group_of(self);
  // The caller's references keep both self and p alive while the lock may be released, so the
  // lambda can use g and *p by reference.
  return result_or_raise(pg_chain_call(g, [&] { return g.contains(*p); }), &wrap_bool);
}

constexpr bind::Signature kPgSiftSig{
    .name = "sift",
    .doc = "sift($self, p)\n--\n\nThe residue after stripping transversal elements, the level where it stopped and "
           "whether p is a member.",
    .owner = "PermutationGroup"};
PyRef pg_sift(Borrowed self, const Args<kPgSiftSig>& args) {
  const Permutation* p = pg_argument(args.given<"p">());
  if (p == nullptr) return {};
  const PermutationGroup& g = group_of(self);
  // A permutation outside the group is not an error: the result then says so through is_member and
  // carries the residue that was left.
  return result_or_raise(pg_chain_call(g, [&] { return g.sift(*p); }), &sift_result_wrap);
}

constexpr bind::Signature kPgBaseSig{
    .name = "base", .doc = "base($self)\n--\n\nThe base points, one per chain level.", .owner = "PermutationGroup"};
PyRef pg_base(Borrowed self, const Args<kPgBaseSig>&) {
  const PermutationGroup& g = group_of(self);
  // base() can fail because it may first have to build the chain. The lock is released on each
  // call, also when the chain exists, unlike in contains and sift.
  return result_or_raise(bind::without_gil([&] { return g.base(); }), &wrap_u64_vector);
}

constexpr bind::Signature kPgStrongSig{
    .name = "strong_generators",
    .doc = "strong_generators($self)\n--\n\nThe strong generators of all levels, sorted by image list, without "
           "repeats.",
    .owner = "PermutationGroup"};
PyRef pg_strong_generators(Borrowed self, const Args<kPgStrongSig>&) {
  const PermutationGroup& g = group_of(self);
  return result_or_raise(bind::without_gil([&] { return g.strong_generators(); }), &wrap_perm_vector);
}

// The chain, built with the lock released; null with the error pending.
const StabilizerChain* pg_chain(const PermutationGroup& g) {
  auto c = bind::without_gil([&] { return g.stabilizer_chain(); });
  if (!c) {
    bind::raise_instance(group_pyerr(c.error()));
    return nullptr;
  }
  return *c;
}

constexpr bind::Signature kPgBasicOrbitsSig{
    .name = "basic_orbits",
    .doc = "basic_orbits($self)\n--\n\nThe basic orbit of each chain level, in the order it is reached.",
    .owner = "PermutationGroup"};
// Lists one orbit per level. The lengths multiply to the order of the group, so for symmetric(4)
// their product is 24.
PyRef pg_basic_orbits(Borrowed self, const Args<kPgBasicOrbitsSig>&) {
  const StabilizerChain* c = pg_chain(group_of(self));
  if (c == nullptr) return {};
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(c->levels.size())));
  if (!list) return {};
  for (std::size_t i = 0; i < c->levels.size(); ++i) {
    const auto& orbit = c->levels[i].orbit;
    PyRef o = group_uint_list(std::vector<std::uint64_t>(orbit.begin(), orbit.end()));
    if (!o) return {};
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), o.release());
  }
  return list;
}

constexpr bind::Signature kPgStabilizerSig{
    .name = "stabilizer_generators",
    .doc = "stabilizer_generators($self, level)\n--\n\nThe strong generators of a chain level (the stabilizer of the "
           "first level base points).",
    .owner = "PermutationGroup"};
PyRef pg_stabilizer_generators(Borrowed self, const Args<kPgStabilizerSig>& args) {
  std::uint64_t level = 0;
  if (!args.get<"level">(level)) return {};
  const StabilizerChain* c = pg_chain(group_of(self));
  if (c == nullptr) return {};
  // The level can be checked only now, because the number of levels is known once the chain is
  // built. A chain with 3 levels accepts 0 to 2 and refuses 3. The exception is IndexError, as for
  // Python sequences, not the group error.
  if (level >= c->levels.size())
    return bind::raise_error(PyExc_IndexError, fmt::format("stabilizer level {} is past the end of a chain with {} levels",
                                                            level, c->levels.size()));
  return perm_list(c->levels[level].strong_generators);
}

constexpr bind::Signature kPgRandomSig{
    .name = "random_element",
    .doc = "random_element($self, seed)\n--\n\nA uniformly chosen element, one transversal element per level picked "
           "by a SplitMix64 stream from the seed; the same seed gives the same element.",
    .owner = "PermutationGroup"};
PyRef pg_random_element(Borrowed self, const Args<kPgRandomSig>& args) {
  std::uint64_t seed = 0;
  if (!args.get<"seed">(seed)) return {};
  const PermutationGroup& g = group_of(self);
  // Every element is a product of one transversal element per level in exactly one way, so
  // independent uniform picks per level give a uniform element: for symmetric(4) the 24
  // combinations are the 24 elements.
  return result_or_raise(pg_chain_call(g, [&] { return g.random_element(seed); }), &wrap_permutation);
}

constexpr bind::Signature kPgElementsSig{
    .name = "elements",
    .doc = "elements($self, cap=None)\n--\n\nEvery element, level by level through the chain's transversals. The cap "
           "is GROUP_DEFAULT_ELEMENT_CAP by default and at most GROUP_MAX_ELEMENT_CAP.",
    .owner = "PermutationGroup"};
PyRef pg_elements(Borrowed self, const Args<kPgElementsSig>& args) {
  // Stays empty when the cap is None or left out; the default is filled in at the call below. A
  // given 0 is passed on as 0 and does not mean the default.
  std::optional<std::uint64_t> cap;
  if (!args.get<"cap">(cap)) return {};
  const PermutationGroup& g = group_of(self);
  auto r = bind::without_gil([&] { return g.elements_with_cap(cap.value_or(kDefaultElementCap)); });
  // An error is raised before any Python list is started. The list is built afterwards with the
  // lock held, one Python object per element.
  if (!r) return bind::raise_instance(group_pyerr(r.error()));
  return perm_list(*r);
}

// The static entries are further ways to make a group. They go through wrap_permutation_group, so
// they return the class in the cell even when called on a subclass.
bind::Function g_permutation_group_methods[] = {
    bind::make_function<kSymmetricSig, pg_symmetric>(METH_STATIC),
    bind::make_function<kAlternatingSig, pg_alternating>(METH_STATIC),
    bind::make_function<kCyclicSig, pg_cyclic>(METH_STATIC),
    bind::make_function<kDihedralSig, pg_dihedral>(METH_STATIC),
    bind::make_function<kTrivialSig, pg_trivial>(METH_STATIC),
    bind::make_function<kPgGeneratorsSig, pg_generators>(),
    bind::make_function<kPgOrderSig, pg_order>(),
    bind::make_function<kPgOrbitSig, pg_orbit>(),
    bind::make_function<kPgOrbitsSig, pg_orbits>(),
    bind::make_function<kPgTransitiveSig, pg_is_transitive>(),
    bind::make_function<kPgTrivialSig, pg_is_trivial>(),
    bind::make_function<kPgSchreierSig, pg_schreier_vector>(),
    bind::make_function<kPgTransversalSig, pg_transversal_element>(),
    bind::make_function<kPgContainsSig, pg_contains>(),
    bind::make_function<kPgSiftSig, pg_sift>(),
    bind::make_function<kPgBaseSig, pg_base>(),
    bind::make_function<kPgStrongSig, pg_strong_generators>(),
    bind::make_function<kPgBasicOrbitsSig, pg_basic_orbits>(),
    bind::make_function<kPgStabilizerSig, pg_stabilizer_generators>(),
    bind::make_function<kPgRandomSig, pg_random_element>(),
    bind::make_function<kPgElementsSig, pg_elements>(),
};

PyRef pg_get_degree(Borrowed self) { return bind::new_uint(group_of(self).degree()); }

PyGetSetDef kPermGroupGetSet[] = {
    {"degree", &bind::getter_slot<pg_get_degree>, nullptr, "The number of points.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Shows the number of generators and not the order, so printing a group never starts the building
// of its chain.
PyRef pg_repr(Borrowed self) {
  const PermutationGroup& g = group_of(self);
  return bind::new_str(fmt::format("PermutationGroup(degree={}, generators={})", g.degree(), g.generators().size()));
}

// Backs the in operator with the same test as contains(). The result is 1 or 0, and -1 with an
// exception pending.
int pg_sq_contains(PyObject* self, PyObject* item) noexcept {
  return bind::guarded([&]() -> int {
    const Permutation* p = pg_argument(Borrowed(item));
    // An object that is not a Permutation raises, so 3 in g is an error and not False.
    if (p == nullptr) return -1;
    const PermutationGroup& g = group_of(Borrowed(self));
    auto r = pg_chain_call(g, [&] { return g.contains(*p); });
    if (!r) {
      bind::raise_instance(group_pyerr(r.error()));
      return -1;
    }
    return *r ? 1 : 0;
  });
}

// With Py_sq_contains present, Python does not fall back on iterating over the object for the in
// operator.
const PyType_Slot kPermGroupSlots[] = {
    {Py_tp_new, bind::make_constructor<kPermGroupNewSig, permutation_group_new>()},
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<PermutationGroup>)},
    {Py_tp_getset, kPermGroupGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(&bind::unary_slot<pg_repr>)},
    {Py_sq_contains, reinterpret_cast<void*>(&pg_sq_contains)},
};

const bind::ClassSpec kPermGroupSpec{
    .name = "talvoro.PermutationGroup",
    .doc = kPermGroupNewSig.doc,
    .basicsize = static_cast<int>(sizeof(bind::Instance<PermutationGroup>)),
    .methods = g_permutation_group_methods,
    .slots = kPermGroupSlots,
};

// ---------------------------------------------------------------- SiftResult

constexpr bind::Signature kSiftResidueSig{
    .name = "residue",
    .doc = "residue($self)\n--\n\nWhat is left after stripping: the identity exactly for a member.",
    .owner = "SiftResult"};
// Hands out a copy of the residue, which stays usable after the SiftResult is gone. This is a
// method, while level and is_member are plain attributes.
PyRef sift_residue(Borrowed self, const Args<kSiftResidueSig>&) { return wrap_permutation(sift_of(self).residue); }

bind::Function g_sift_result_methods[] = {bind::make_function<kSiftResidueSig, sift_residue>()};

PyRef sift_get_level(Borrowed self) { return bind::new_uint(sift_of(self).level); }
PyRef sift_get_is_member(Borrowed self) { return bind::new_bool(sift_of(self).is_member); }

PyGetSetDef kSiftResultGetSet[] = {
    {"level", &bind::getter_slot<sift_get_level>, nullptr, "The chain level where stripping stopped.", nullptr},
    {"is_member", &bind::getter_slot<sift_get_is_member>, nullptr, "True for an element of the group.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyRef sift_repr(Borrowed self) {
  const SiftResult& r = sift_of(self);
  // The flag is spelled out by hand because fmt would print a C++ bool as true or false, not in
  // Python's spelling.
  return bind::new_str(fmt::format("SiftResult(is_member={}, level={}, residue={})", r.is_member ? "True" : "False",
                                   r.level, r.residue.display()));
}

const PyType_Slot kSiftResultSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<SiftResult>)},
    {Py_tp_getset, kSiftResultGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(&bind::unary_slot<sift_repr>)},
};

// As with the other specs, basicsize and the dealloc slot must name the same C++ type, here
// SiftResult.
const bind::ClassSpec kSiftResultSpec{
    .name = "talvoro.SiftResult",
    .doc = "The outcome of PermutationGroup.sift: residue, level and membership.",
    .basicsize = static_cast<int>(sizeof(bind::Instance<SiftResult>)),
    .methods = g_sift_result_methods,
    .slots = kSiftResultSlots,
};

}  // namespace

// ---------------------------------------------------------------- shared entry points

PyRef permutation_class() { return g_permutation_class.get(kPermutationSpec); }
PyRef permutation_group_class() { return g_permutation_group_class.get(kPermGroupSpec); }
PyRef sift_result_class() { return g_sift_result_class.get(kSiftResultSpec); }

// Takes the permutation by value and moves it into the new object, so a caller that passes a
// temporary pays for no extra copy of the images. An empty result has its exception pending.
PyRef wrap_permutation(Permutation p) {
  PyRef cls = permutation_class();
  if (!cls) return {};
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()), std::move(p));
}

PyRef wrap_permutation_group(PermutationGroup g) {
  PyRef cls = permutation_group_class();
  if (!cls) return {};
  PyRef obj = bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()), std::move(g));
  // A missing class returns empty above, as in wrap_permutation. A failure to create the instance
  // is reported through raise_fatal_assertion instead, and the empty reference is still returned.
  if (!obj) bind::raise_fatal_assertion("could not create a PermutationGroup object for a finished group");
  return obj;
}

const Permutation* permutation_from_py(Borrowed obj) {
  Permutation* out = nullptr;
  // Called for its effect on the cell: extract_instance reads the cell next and needs the class to
  // be there. The returned reference itself is dropped.
  if (!permutation_class()) return nullptr;
  // The pointer leads into obj and owns nothing, so callers copy the value or keep obj alive. When
  // the type is wrong, null is returned with the exception pending.
  if (!bind::extract_instance(obj, g_permutation_class, "Permutation", out)) return nullptr;
  return out;
}

// Works like permutation_from_py, with the group's own cell, and has the same rule: the pointer is
// good only while obj lives.
const PermutationGroup* permutation_group_from_py(Borrowed obj) {
  PermutationGroup* out = nullptr;
  if (!permutation_group_class()) return nullptr;
  if (!bind::extract_instance(obj, g_permutation_group_class, "PermutationGroup", out)) return nullptr;
  return out;
}

PyRef group_budget_pyerr(const BudgetError& err) {
  // Creating the exception touches Python objects, so the lock is taken here and the caller need
  // not hold it.
  bind::GilEnsure gil;
  return budget_error_to_pyerr(py_budget_exceeded_error_type(), err);
}

PyRef group_pyerr(const GroupError& err) {
  // Tested first so that a group call stopped by the budget shows up in Python as the budget
  // exception, and not as a group error that merely mentions it.
  if (const BudgetError* b = err.budget()) return group_budget_pyerr(*b);
  return domain_error_to_pyerr(py_group_error_type(), err);
}

// Decides whether storage may be allocated, but allocates nothing itself. On false an exception is
// pending: MemoryError for the size, the budget exception for the time. The lock must be held,
// since it may raise.
bool group_storage_ok(std::uint64_t count, std::uint64_t bytes_each) {
  std::uint64_t bytes = 0;
  const bool overflow = __builtin_mul_overflow(count, bytes_each, &bytes);
  // The overflow test stands before check_allocation, so that function never sees a wrapped
  // product. For example, 2^61 points at 16 bytes would be 2^65, which wraps to 0 in 64 bits and
  // would look like a tiny request.
  if (count > kMaxPermutationDegree || overflow || !check_allocation(bytes)) {
    bind::raise_error(PyExc_MemoryError,
                      fmt::format("cannot allocate the storage for {} points ({} bytes each)", count, bytes_each));
    return false;
  }
  // The storage is filled point by point in loops without checkpoints (fresh pages, one store
  // per point): about a nanosecond per byte, checked against the wall time left when that
  // passes a millisecond.
  if (bytes >= 1'000'000) {
    // One byte counts as one nanosecond, so 64 bytes for each of 1,000,000 points is an estimate
    // of 64 milliseconds. If that is more than the time left, the work is refused before it
    // starts, since the filling loops could not be stopped midway.
    if (auto time = check_wall_estimate(std::chrono::nanoseconds(bytes)); !time) {
      bind::raise_instance(group_budget_pyerr(BudgetError(time.error())));
      return false;
    }
  }
  return true;
}

// Each value becomes a new Python int. On a failure midway the partly filled list is dropped and
// the empty result leaves the exception pending.
PyRef group_uint_list(const std::vector<std::uint64_t>& values) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
  if (!list) return {};
  for (std::size_t i = 0; i < values.size(); ++i) {
    PyRef v = bind::new_uint(values[i]);
    if (!v) return {};
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), v.release());
  }
  return list;
}

// Reads the value as 64 bits first and narrows it after a range test, because a direct cast would
// silently change large values. 2147483647 is accepted and 2147483648 is refused. On failure out
// is left as it was.
bool group_extract_i32(Borrowed obj, std::int32_t& out) {
  std::int64_t v = 0;
  if (!bind::FromPy<std::int64_t>::extract(obj, v)) return false;
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
    bind::raise_overflow_error("out of range integral type conversion attempted");
    return false;
  }
  out = static_cast<std::int32_t>(v);
  return true;
}

// Adds everything in a fixed order and stops at the first failure, with the exception pending.
// Names added before that point stay in the module, so a false result should end the import.
bool register_group(Borrowed module) {
  // The pairs must all have the same type for the braced list to compile, so a new class needs a
  // function with the same signature as these three.
  for (auto [name, get] : {std::pair{"Permutation", &permutation_class},
                           std::pair{"PermutationGroup", &permutation_group_class},
                           std::pair{"SiftResult", &sift_result_class}}) {
    PyRef cls = get();
    if (!cls || !add_to_module(module, name, std::move(cls))) return false;
  }
  if (!add_to_module(module, "GroupError", py_group_error_type())) return false;
  // Exports the C++ constants themselves, so Python sees the same default cap that pg_elements
  // uses. These three must also share one integer type, for the same reason as the class list
  // above.
  for (auto [name, value] : {std::pair{"GROUP_DEFAULT_ELEMENT_CAP", kDefaultElementCap},
                             std::pair{"GROUP_MAX_ELEMENT_CAP", kMaxElementCap},
                             std::pair{"GROUP_MAX_BSGS_DEGREE", kMaxBsgsDegree}}) {
    PyRef v = bind::new_uint(value);
    if (!v || !add_to_module(module, name, std::move(v))) return false;
  }
  return true;
}

}  // namespace talvoro::py
