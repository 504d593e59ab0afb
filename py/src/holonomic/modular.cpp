// ModularRecurrence, ModularEvaluation and binomial_mod.
#include <algorithm>
#include <functional>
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
#include "holonomic/bindings.hpp"
#include "holonomic/modular.hpp"

namespace talvoro::py {

// Bridges the modular evaluation of recurrences and binomials to Python. The constructor reads
// nested iterables into big integers and builds one immutable recurrence, which the object's later
// calls share. An evaluation goes through mr_run, which takes distinct ascending indices, drops
// any older parked budget error, and does the arithmetic with the interpreter lock released. Its
// result is then handed back as one int, as a list in the order asked, or as an evaluation object
// that has getters of its own. binomial_mod follows the same clear, unlock and convert sequence
// but needs no object. Failures come back as values and become Python exceptions only once the
// lock is held again.
PyRef holonomic_modular_error_to_pyerr(const HolonomicModularError& err) {
  if (std::optional<PyRef> parked = budget_exceeded_to_pyerr()) return std::move(*parked);
  return core_error_to_pyerr(py_holonomic_error_type(), err);
}

namespace {

// Ties an implementing function to one signature object: its parameter type differs for each
// signature, so the names used in get<"..."> are looked up in the signature the function was
// written for.
template <const bind::Signature& S>
using Args = bind::Args<S>;

// The recurrence is held through a shared pointer to const so that mr_run can take a second owner
// before it gives up the lock. Nothing here replaces or alters it after construction.
struct MrState {
  std::shared_ptr<const ModularRecurrence> rec;
};

// Held by value, unlike the recurrence: the methods of ModularEvaluation read it with the lock
// held and return, so no second owner is needed.
struct MeState {
  ModularEvaluation eval;
};

bind::TypeCell g_mr_class;
bind::TypeCell g_me_class;

// Both accessors return a reference into the Python object itself. It is valid only while the
// caller holds self, so don't keep it past the call or use it as the sole owner across an unlocked
// stretch.
const ModularRecurrence& mr(Borrowed self) { return *bind::instance_value<MrState>(self.get()).rec; }
const ModularEvaluation& me(Borrowed self) { return bind::instance_value<MeState>(self.get()).eval; }

// Makes one C callback for each Get function, with the signature PyGetSetDef expects. The body
// runs inside bind::guarded because the callback is noexcept: a C++ exception that left it would
// end the process. Both classes of this file use it.
template <PyRef (*Get)(Borrowed)>
PyObject* mr_getter(PyObject* self, void*) noexcept {
  return bind::guarded([&] { return Get(Borrowed(self)); });
}

// Builds a new list by calling make on each element in order; an empty vector gives an empty list.
// An empty PyRef means failure with the Python exception left pending, and the partly filled list
// is released on that path.
template <class T, class F>
PyRef mr_list(const std::vector<T>& items, F&& make) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return {};
  for (const T& v : items) {
    PyRef item = make(v);
    // PyList_Append takes a reference of its own, so item can drop its reference at the end of
    // each round. The null test has to come first, since append must not be given a null item.
    if (!item || PyList_Append(list.get(), item.get()) < 0) return {};
  }
  return list;
}

PyRef mr_int_list(const std::vector<BigInt>& v) { return mr_list(v, [](const BigInt& x) { return integer_to_py_int(x); }); }

// An iterable of integers; an element that is no integer is a TypeError naming `label`[j].
bool mr_read_integers(Borrowed obj, const std::string& label, std::vector<BigInt>& out) {
  // Any iterable will do, generators included, and it is consumed once. Values are appended to
  // out, so on failure out may already hold the elements read before the bad one.
  PyRef it = PyRef::steal(PyObject_GetIter(obj.get()));
  if (!it) return false;
  for (std::size_t j = 0;; ++j) {
    PyRef item = PyRef::steal(PyIter_Next(it.get()));
    // PyIter_Next returns null both at the end and on an exception raised by the iterator. Only
    // PyErr_Occurred tells the two apart; without it a failing generator would look like a shorter
    // list.
    if (!item) {
      if (PyErr_Occurred()) return false;
      return true;
    }
    BigInt v;
    if (!py_index_to_integer(item.borrow(), v)) {
      // The converter's own exception is dropped first and replaced by one that gives the
      // position. With the label coeffs[2] and a bad first element, the message begins with
      // coeffs[2][0].
      PyErr_Clear();
      bind::raise_type_error(fmt::format("{}[{}] must be an int; coefficient polynomials are over Z, so clear "
                                         "denominators through the whole relation first",
                                         label, j));
      return false;
    }
    out.push_back(std::move(v));
  }
}

constexpr bind::Signature kMrNewSig{
    .name = "ModularRecurrence",
    .doc = "ModularRecurrence(coeffs, initial, *, rhs=None, start=0)\n--\n\n"
           "A P-recursive recurrence a_0(n)\u00b7S(n) + ... + a_J(n)\u00b7S(n+J) = b(n) with integer polynomial "
           "coefficients (lists of ints, lowest degree first) and its J initial values S(start), ..., S(start+J-1) "
           "(ints or fractions.Fraction), evaluated modulo prime powers p**k without forming S(n) over the integers."};
// Reads coeffs, then rhs, then initial, and returns at the first failure with its exception
// pending. Only the Python side is checked here, that is, whether values are iterable and exact.
// Whether they form a usable recurrence is decided by ModularRecurrence::make.
PyRef mr_new(PyTypeObject* type, const Args<kMrNewSig>& args) {
  std::int64_t start = 0;
  if (!args.get<"start">(start)) return {};
  std::vector<std::vector<BigInt>> coeffs;
  {
    PyRef it = PyRef::steal(PyObject_GetIter(args.given<"coeffs">().get()));
    if (!it) return {};
    for (std::size_t i = 0;; ++i) {
      PyRef item = PyRef::steal(PyIter_Next(it.get()));
      if (!item) {
        if (PyErr_Occurred()) return {};
        break;
      }
      std::vector<BigInt> c;
      // The outer index goes into the label, so an error names both the polynomial and the
      // coefficient. An inner empty iterable is no error at this point; it is passed on as an
      // empty coefficient list.
      if (!mr_read_integers(item.borrow(), "coeffs[" + std::to_string(i) + "]", c)) return {};
      coeffs.push_back(std::move(c));
    }
  }
  std::vector<BigInt> rhs;
  // Without an rhs the vector stays empty, and mr_homogeneous counts an empty b as zero.
  if (args.has<"rhs">() && !mr_read_integers(args.given<"rhs">(), "rhs", rhs)) return {};
  std::vector<std::pair<BigInt, BigInt>> initial;
  {
    PyRef it = PyRef::steal(PyObject_GetIter(args.given<"initial">().get()));
    if (!it) return {};
    for (std::size_t i = 0;; ++i) {
      PyRef item = PyRef::steal(PyIter_Next(it.get()));
      if (!item) {
        if (PyErr_Occurred()) return {};
        break;
      }
      // Exactness is tested by attributes instead of by type. An int has both, with denominator 1,
      // so 5 becomes the pair (5, 1) and Fraction(3, 4) becomes (3, 4), while a Python float has
      // neither and is refused.
      if (!PyObject_HasAttrString(item.get(), "numerator") || !PyObject_HasAttrString(item.get(), "denominator"))
        return bind::raise_type_error(
            fmt::format("initial[{}] must be an exact rational (int or fractions.Fraction), got {}; a float cannot be "
                        "one, and evaluating a recurrence from rounded initial values evaluates a different sequence",
                        i, py_type_name(item.borrow())));
      PyRef num = PyRef::steal(PyObject_GetAttrString(item.get(), "numerator"));
      PyRef den = PyRef::steal(PyObject_GetAttrString(item.get(), "denominator"));
      if (!num || !den) return {};
      BigInt u, d;
      if (!py_index_to_integer(num.borrow(), u) || !py_index_to_integer(den.borrow(), d)) return {};
      initial.emplace_back(std::move(u), std::move(d));
    }
  }
  auto rec = ModularRecurrence::make(std::move(coeffs), std::move(rhs), std::move(initial), start);
  if (!rec) return bind::raise_instance(holonomic_modular_error_to_pyerr(rec.error()));
  // Uses the type that Python passed in, so calling a subclass yields an instance of that
  // subclass. The recurrence is moved into shared storage before the object can be seen from
  // Python.
  return bind::new_instance(type, MrState{std::make_shared<const ModularRecurrence>(std::move(*rec))});
}

PyRef mr_order(Borrowed self) { return bind::new_int(static_cast<long long>(mr(self).order())); }
PyRef mr_degree(Borrowed self) { return bind::new_int(static_cast<long long>(mr(self).degree())); }
PyRef mr_start(Borrowed self) { return bind::new_int(mr(self).start()); }
// Looks at the values, not the length: a missing b, and one given as [0, 0], both count as
// homogeneous, since all_of over an empty range is true.
bool mr_homogeneous(const ModularRecurrence& r) {
  return std::all_of(r.rhs().begin(), r.rhs().end(), [](const BigInt& v) { return v.is_zero(); });
}
PyRef mr_is_homogeneous(Borrowed self) { return bind::new_bool(mr_homogeneous(mr(self))); }

PyObject* mr_repr(PyObject* self) noexcept {
  return bind::guarded([&] {
    const ModularRecurrence& r = mr(Borrowed(self));
    const std::string s = fmt::format("ModularRecurrence(order={}, degree={}, start={}, homogeneous={})", r.order(),
                                      r.degree(), r.start(), mr_homogeneous(r) ? "true" : "false");
    return bind::new_str(s.data(), static_cast<Py_ssize_t>(s.size()));
  });
}

constexpr bind::Signature kMrCoeffsSig{.name = "coeffs", .doc = "coeffs($self)\n--\n\nThe coefficient polynomials, "
                                                                 "lowest degree first.",
                                       .owner = "ModularRecurrence"};
PyRef mr_coeffs(Borrowed self, const Args<kMrCoeffsSig>&) {
  // Builds a list of new lists on each call, so a caller who edits the result does not change the
  // recurrence.
  return mr_list(mr(self).coeffs(), [](const std::vector<BigInt>& c) { return mr_int_list(c); });
}

constexpr bind::Signature kMrRhsSig{.name = "rhs", .doc = "rhs($self)\n--\n\nb(n), lowest degree first.",
                                    .owner = "ModularRecurrence"};
PyRef mr_rhs(Borrowed self, const Args<kMrRhsSig>&) { return mr_int_list(mr(self).rhs()); }

constexpr bind::Signature kMrInitialSig{.name = "initial",
                                        .doc = "initial($self)\n--\n\nS(start), ..., S(start+J-1): ints, or "
                                               "fractions.Fraction when not whole.",
                                        .owner = "ModularRecurrence"};
PyRef mr_initial(Borrowed self, const Args<kMrInitialSig>&) {
  return mr_list(mr(self).initial(), [](const BigRat& q) { return rational_to_py_number(q); });
}

// Sorted distinct indices and the evaluation over them, the interpreter lock released.
std::expected<ModularEvaluation, HolonomicModularError> mr_run(Borrowed self, std::vector<std::int64_t> targets,
                                                               std::uint64_t p, std::uint32_t k) {
  // This copy is made while the lock is still held. Once it is released another thread may drop
  // the last reference to the Python object, and the copy keeps the recurrence alive until the
  // pass ends.
  std::shared_ptr<const ModularRecurrence> rec = bind::instance_value<MrState>(self.get()).rec;
  // The error converter looks for a parked budget error before it looks at the error it was given.
  // One left over from an earlier call would therefore be reported in place of this call's own
  // failure.
  take_pending_budget_error();
  // The lambda may touch only plain C++ data: targets, p, k and the shared recurrence. Any use of
  // a Python object in it would be wrong while the lock is released.
  return bind::without_gil([&] { return rec->evaluate_mod(targets, p, k); });
}

// Sorting must come before unique, which removes only neighbouring duplicates. For example, 5, 2,
// 5 is sorted to 2, 5, 5 and cut to 2, 5.
std::vector<std::int64_t> mr_distinct(std::vector<std::int64_t> v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

constexpr bind::Signature kValueModSig{.name = "value_mod", .doc = "value_mod($self, n, p, k)\n--\n\nS(n) mod p**k.",
                                       .owner = "ModularRecurrence"};
PyRef mr_value_mod(Borrowed self, const Args<kValueModSig>& args) {
  std::int64_t n = 0;
  std::uint64_t p = 0;
  std::uint32_t k = 0;
  if (!args.get<"n">(n) || !args.get<"p">(p) || !args.get<"k">(k)) return {};
  // A single target needs no sorting, and its answer is the first and only residue read below.
  auto r = mr_run(self, {n}, p, k);
  if (!r) return bind::raise_instance(holonomic_modular_error_to_pyerr(r.error()));
  return PyRef::steal(PyLong_FromUnsignedLongLong(r->residues[0]));
}

constexpr bind::Signature kValuesModSig{
    .name = "values_mod",
    .doc = "values_mod($self, indices, p, k)\n--\n\nS(n) mod p**k for each n of indices, in the order asked, from one "
           "forward pass.",
    .owner = "ModularRecurrence"};
PyRef mr_values_mod(Borrowed self, const Args<kValuesModSig>& args) {
  std::vector<std::int64_t> indices;
  std::uint64_t p = 0;
  std::uint32_t k = 0;
  if (!args.get<"indices">(indices) || !args.get<"p">(p) || !args.get<"k">(k)) return {};
  // Indices asked in strictly increasing order are their own distinct list.
  const bool ordered = std::adjacent_find(indices.begin(), indices.end(), std::greater_equal<>()) == indices.end();
  // The adjacent_find above stops at the first pair whose left value is not smaller than the right
  // one. So 2, 5, 9 is used as it stands, while 2, 2 and 5, 2 take the sorting path.
  const std::vector<std::int64_t> distinct = ordered ? indices : mr_distinct(indices);
  auto r = mr_run(self, distinct, p, k);
  if (!r) return bind::raise_instance(holonomic_modular_error_to_pyerr(r.error()));
  if (ordered) return mr_list(r->residues, [](std::uint64_t v) { return PyRef::steal(PyLong_FromUnsignedLongLong(v)); });
  return mr_list(indices, [&](std::int64_t n) {
    // The residues line up with distinct, not with the caller's list, so each index is looked up
    // by binary search. For indices 5, 2, 5 distinct is 2, 5 and the positions read are 1, 0, 1,
    // which restores both order and repeats.
    const auto pos = std::lower_bound(distinct.begin(), distinct.end(), n) - distinct.begin();
    return PyRef::steal(PyLong_FromUnsignedLongLong(r->residues[static_cast<std::size_t>(pos)]));
  });
}

constexpr bind::Signature kEvaluateSig{
    .name = "evaluate",
    .doc = "evaluate($self, indices, p, k)\n--\n\nA ModularEvaluation over the distinct indices in ascending order, "
           "with the precision accounting of the pass.",
    .owner = "ModularRecurrence"};
PyRef mr_evaluate(Borrowed self, const Args<kEvaluateSig>& args) {
  std::vector<std::int64_t> indices;
  std::uint64_t p = 0;
  std::uint32_t k = 0;
  if (!args.get<"indices">(indices) || !args.get<"p">(p) || !args.get<"k">(k)) return {};
  // Unlike values_mod, this keeps the sorted distinct order in its result, so its residues don't
  // match the caller's list by position when that list has repeats or is unsorted.
  auto r = mr_run(self, mr_distinct(std::move(indices)), p, k);
  if (!r) return bind::raise_instance(holonomic_modular_error_to_pyerr(r.error()));
  PyRef cls = modular_evaluation_class();
  if (!cls) return {};
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()), MeState{std::move(*r)});
}

// The null setters make these attributes read-only. The row of nulls ends the table; CPython scans
// until it meets that row, so new entries go before it.
PyGetSetDef kMrGetSet[] = {
    {"order", &mr_getter<mr_order>, nullptr, "J, the number of coefficient polynomials minus one.", nullptr},
    {"degree", &mr_getter<mr_degree>, nullptr, "The largest list length minus one, the right-hand side included.",
     nullptr},
    {"start", &mr_getter<mr_start>, nullptr, "The index of initial[0].", nullptr},
    {"is_homogeneous", &mr_getter<mr_is_homogeneous>, nullptr, "True when every coefficient of b is zero.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

bind::Function g_mr_methods[] = {
    bind::make_function<kMrCoeffsSig, mr_coeffs>(),     bind::make_function<kMrRhsSig, mr_rhs>(),
    bind::make_function<kMrInitialSig, mr_initial>(),   bind::make_function<kValueModSig, mr_value_mod>(),
    bind::make_function<kValuesModSig, mr_values_mod>(), bind::make_function<kEvaluateSig, mr_evaluate>(),
};

const PyType_Slot kMrSlots[] = {
    {Py_tp_new, bind::make_constructor<kMrNewSig, mr_new>()},
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<MrState>)},
    {Py_tp_getset, kMrGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(&mr_repr)},
};

// Subclassing is allowed, which is why mr_new passes on the type it receives instead of fetching
// the class again.
const bind::ClassSpec kMrSpec{
    .name = "ModularRecurrence",
    .doc = kMrNewSig.doc,
    .basicsize = static_cast<int>(sizeof(bind::Instance<MrState>)),
    .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .methods = g_mr_methods,
    .slots = kMrSlots,
};

// ---------------------------------------------------------------- ModularEvaluation

PyRef me_prime(Borrowed self) { return PyRef::steal(PyLong_FromUnsignedLongLong(me(self).prime)); }
PyRef me_modulus(Borrowed self) { return PyRef::steal(PyLong_FromUnsignedLongLong(me(self).modulus)); }
PyRef me_precision(Borrowed self) { return bind::new_int(me(self).precision); }
PyRef me_working(Borrowed self) { return bind::new_int(me(self).working_precision); }
PyRef me_n_singular(Borrowed self) { return PyRef::steal(PyLong_FromUnsignedLongLong(me(self).n_singular)); }
PyRef me_steps(Borrowed self) { return PyRef::steal(PyLong_FromUnsignedLongLong(me(self).steps)); }

constexpr bind::Signature kResiduesSig{.name = "residues",
                                       .doc = "residues($self)\n--\n\nOne residue in [0, p**k) per distinct index, "
                                              "ascending.",
                                       .owner = "ModularEvaluation"};
PyRef me_residues(Borrowed self, const Args<kResiduesSig>&) {
  return mr_list(me(self).residues, [](std::uint64_t v) { return PyRef::steal(PyLong_FromUnsignedLongLong(v)); });
}

constexpr bind::Signature kSingularSig{.name = "singular_indices",
                                       .doc = "singular_indices($self)\n--\n\nThe first 64 indices n where p divides "
                                              "a_J(n).",
                                       .owner = "ModularEvaluation"};
PyRef me_singular(Borrowed self, const Args<kSingularSig>&) {
  return mr_list(me(self).singular_indices, [](std::int64_t v) { return bind::new_int(v); });
}

PyObject* me_repr(PyObject* self) noexcept {
  return bind::guarded([&] {
    const ModularEvaluation& e = me(Borrowed(self));
    std::string res = "[";
    // Writes out every residue, so the text grows with the number of indices evaluated.
    for (std::size_t i = 0; i < e.residues.size(); ++i) res += (i ? ", " : "") + std::to_string(e.residues[i]);
    res += "]";
    const std::string s =
        fmt::format("ModularEvaluation(residues={}, prime={}, precision={}, working_precision={}, n_singular={}, steps={})",
                    res, e.prime, e.precision, e.working_precision, e.n_singular, e.steps);
    return bind::new_str(s.data(), static_cast<Py_ssize_t>(s.size()));
  });
}

PyGetSetDef kMeGetSet[] = {
    {"prime", &mr_getter<me_prime>, nullptr, "p.", nullptr},
    {"modulus", &mr_getter<me_modulus>, nullptr, "p**k.", nullptr},
    {"precision", &mr_getter<me_precision>, nullptr, "k, as asked for and delivered.", nullptr},
    {"working_precision", &mr_getter<me_working>, nullptr,
     "K >= k, the precision the forward pass ran at; K - k digits were spent on singular steps.", nullptr},
    {"n_singular", &mr_getter<me_n_singular>, nullptr, "The number of singular steps.", nullptr},
    {"steps", &mr_getter<me_steps>, nullptr, "The number of forward steps.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

bind::Function g_me_methods[] = {
    bind::make_function<kResiduesSig, me_residues>(),
    bind::make_function<kSingularSig, me_singular>(),
};

const PyType_Slot kMeSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<MeState>)},
    {Py_tp_getset, kMeGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(&me_repr)},
};

// Instances come from mr_evaluate through bind::new_instance; kMeSlots accordingly lists no
// Py_tp_new.
const bind::ClassSpec kMeSpec{
    .name = "ModularEvaluation",
    .doc = "The result of ModularRecurrence.evaluate: the residues, the prime, the modulus, the precision k asked "
           "for, the working precision K the pass ran at and the singular steps. There is no constructor.",
    .basicsize = static_cast<int>(sizeof(bind::Instance<MeState>)),
    .methods = g_me_methods,
    .slots = kMeSlots,
};

// ---------------------------------------------------------------- binomial_mod

// An integer argument in [lo, hi]; out of range is the refusal of binomial_mod's text, any
// other conversion failure passes unchanged.
bool bm_integer(Borrowed obj, const char* name, const BigInt& lo, const BigInt& hi, HolonomicModularError::Kind kind,
                const char* requirement, BigInt& out) {
  // A value that can't be converted at all keeps the converter's exception. Only a value that
  // converts but lies outside the inclusive range gets the binomial_mod message built below.
  if (!py_int_to_integer(obj, out)) return false;
  if (compare(out, lo) >= 0 && compare(out, hi) <= 0) return true;
  // The message shows the caller's own object through str(). If that fails, as it can for an int
  // beyond CPython's digit limit, the exception from str() is the one that is raised.
  PyRef text = PyRef::steal(PyObject_Str(obj.get()));
  if (!text) return false;
  // The characters belong to text, which therefore has to stay alive until the message has been
  // formatted.
  const char* shown = PyUnicode_AsUTF8(text.get());
  if (!shown) return false;
  bind::raise_instance(holonomic_modular_error_to_pyerr(
      HolonomicModularError(kind, fmt::format("binomial_mod: {} = {} {}", name, shown, requirement))));
  return false;
}

constexpr bind::Signature kBinomialModSig{
    .name = "binomial_mod",
    .doc = "binomial_mod(a, b, p, k)\n--\n\n"
           "binomial(a, b) mod p**k for 0 <= a < 2**64 and |b| < 2**127 (0 when b < 0 or b > a), computed from the "
           "p-free parts of the factorials level by level in base p, at a cost O(p\u00b7k\u00b3) per level."
           " Raises HolonomicError E-HOLO-006 when p is not prime."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> tv.binomial_mod(10, 3, 7, 1)\n"
           "1"};
PyRef py_binomial_mod(Borrowed, const Args<kBinomialModSig>& args) {
  using K = HolonomicModularError::Kind;
  BigInt a, b, p, k;
  BigInt u64_max, i128_max, i128_min, u32_max;
  mpz_ui_pow_ui(u64_max.get(), 2, 64);
  mpz_sub_ui(u64_max.get(), u64_max.get(), 1);
  mpz_ui_pow_ui(i128_max.get(), 2, 127);
  mpz_neg(i128_min.get(), i128_max.get());
  mpz_sub_ui(i128_max.get(), i128_max.get(), 1);
  u32_max = BigInt::from_u64(UINT32_MAX);
  const BigInt zero;
  // The chain stops at the first refusal, in the order a, b, p, k, so exactly one exception is
  // pending on return. The lower bound for p and k is zero, so a zero passes here and is left to
  // binomial_mod to judge.
  if (!bm_integer(args.given<"a">(), "a", zero, u64_max, K::InvalidInput, "must be an integer in 0 .. 2^64", a) ||
      !bm_integer(args.given<"b">(), "b", i128_min, i128_max, K::InvalidInput,
                  "is outside the supported range (|b| < 2^127)", b) ||
      !bm_integer(args.given<"p">(), "p", zero, u64_max, K::UnsupportedModulus, "must be a prime below 2^64", p) ||
      !bm_integer(args.given<"k">(), "k", zero, u32_max, K::UnsupportedModulus, "must be a positive integer", k))
    return {};
  // mpz_get_ui gives only the low bits of a number. The bounds checked above, 2^64 - 1 for a and p
  // and UINT32_MAX for k, mean that nothing is cut off where unsigned long has 64 bits.
  const std::uint64_t av = mpz_get_ui(a.get()), pv = mpz_get_ui(p.get());
  const auto kv = static_cast<std::uint32_t>(mpz_get_ui(k.get()));
  // b as a signed 128-bit value, from its magnitude's two 64-bit halves.
  BigInt mag;
  // The split works on the magnitude because mpz_fdiv_q_2exp rounds towards minus infinity, which
  // would give the wrong upper half for a negative number.
  mpz_abs(mag.get(), b.get());
  BigInt high;
  mpz_fdiv_q_2exp(high.get(), mag.get(), 64);
  // For a magnitude of 2^64 + 5 the shift leaves high = 1 and mpz_get_ui(mag) returns the low
  // half, 5. The cast before the shift matters: moving a 64-bit value left by 64 is undefined.
  const unsigned __int128 umag =
      (static_cast<unsigned __int128>(mpz_get_ui(high.get())) << 64) | static_cast<unsigned __int128>(mpz_get_ui(mag.get()));
  const __int128 bv = b.sign() < 0 ? -static_cast<__int128>(umag) : static_cast<__int128>(umag);
  take_pending_budget_error();
  // By now every argument is a plain machine integer, so the unlocked computation needs no Python
  // object.
  auto r = bind::without_gil([&] { return binomial_mod(av, bv, pv, kv); });
  if (!r) return bind::raise_instance(holonomic_modular_error_to_pyerr(r.error()));
  return PyRef::steal(PyLong_FromUnsignedLongLong(*r));
}

}  // namespace

// Defined outside the unnamed namespace because the header declares it extern; the signature and
// the function it binds stay private to this file.
bind::Function py_binomial_mod_def = bind::make_function<kBinomialModSig, py_binomial_mod>();

PyRef modular_recurrence_class() { return g_mr_class.get(kMrSpec); }
PyRef modular_evaluation_class() { return g_me_class.get(kMeSpec); }

}  // namespace talvoro::py
