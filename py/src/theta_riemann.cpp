// The theta unit's genus-g part: the classes SiegelMatrix (a candidate period matrix),
// ThetaValues (the 4^g values of a Riemann theta evaluation) and SiegelReduction, the Riemann
// theta functions, the conversions of theta characteristics and the Siegel reduction. Thin
// bindings of ball/riemann_theta.hpp.
#include <cstdint>
#include <string>
#include <vector>

#include "ball/riemann_theta.hpp"
#include "bind/extract.hpp"
#include "bind/function.hpp"
#include "bind/gil.hpp"
#include "bind/guard.hpp"
#include "bind/type.hpp"
#include "convert.hpp"
#include "module.hpp"
#include "theta.hpp"

namespace talvoro::py {

namespace {

using bind::Args;

// Each cell is paired with one spec throughout: rt_new and register_theta_classes ask for the
// class through the same pair, so the objects returned by functions belong to the class registered
// in the module. rt_tau checks its argument against the first cell.
bind::TypeCell g_siegel_matrix_class;
bind::TypeCell g_theta_values_class;
bind::TypeCell g_siegel_reduction_class;

// These three give a view of the C++ value inside a Python instance, not a copy, so the reference
// is good only while self is alive. The type named must be that of the class whose method or slot
// makes the call.
const SiegelMatrix& rt_siegel_of(Borrowed self) { return bind::instance_value<SiegelMatrix>(self.get()); }
const ThetaValues& rt_values_of(Borrowed self) { return bind::instance_value<ThetaValues>(self.get()); }
const SiegelReduction& rt_reduction_of(Borrowed self) { return bind::instance_value<SiegelReduction>(self.get()); }

// Lets a function that returns PyRef end with "return rt_raise(...)". It builds a Python
// exception, so it must be called with the GIL held, after without_gil has returned.
PyRef rt_raise(const ThetaError& err) { return bind::raise_instance(theta_pyerr(err)); }

// Wraps a C++ result as an instance of the cell's class. The value is taken by value: callers move
// a fresh result in, while the reduced getter passes a const reference and so gets a copy.
template <class T>
PyRef rt_new(bind::TypeCell& cell, const bind::ClassSpec& spec, T value) {
  PyRef cls = cell.get(spec);
  if (!cls) return {};
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()), std::move(value));
}

// new_complex_ball takes its ball by value, so each item is a copy and the list stays independent
// of the matrix or values it came from.
PyRef rt_ball_list(std::span<const CBall> balls) {
  PyRef out = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(balls.size())));
  if (!out) return {};
  for (std::size_t i = 0; i < balls.size(); ++i) {
    PyRef b = new_complex_ball(balls[i]);
    // An early return frees the partly filled list; its null slots are allowed at deallocation.
    if (!b) return {};
    PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), b.release());
  }
  return out;
}

// The optional prec of the class's constructors and queries (default 256).
template <const bind::Signature& S>
bool rt_prec(const Args<S>& args, std::uint32_t& prec) {
  // The default is set first, so an omitted prec leaves 256 in place. An explicit None is not
  // treated as omitted, unlike accurate_to in theta_precision_args: it goes to domain_u32 like
  // another value.
  prec = kThetaDefaultPrecision;
  Borrowed p = args.template given<"prec">();
  // given yields null for an omitted argument, and the short circuit keeps that null away from
  // domain_u32.
  if (p.get() == nullptr || domain_u32(p, prec)) return true;
  args.template prefix_error<"prec">();
  return false;
}

// tau, shared for the call: TypeError "argument 'tau': '...' object cannot be converted to
// 'SiegelMatrix'" for anything else.
template <const bind::Signature& S>
const SiegelMatrix* rt_tau(const Args<S>& args) {
  // The pointer leads into the caller's SiegelMatrix object, with no copy. It may be used until
  // the binding returns, because the call's arguments stay referenced that long, also while the
  // GIL is released.
  const SiegelMatrix* tau = nullptr;
  if (bind::extract_instance(args.template given<"tau">(), g_siegel_matrix_class, "SiegelMatrix", tau)) return tau;
  args.template prefix_error<"tau">();
  return nullptr;
}

// A bit list: any sequence but str of ints in 0..255 (non-zero is bit 1).
template <const bind::Signature& S, bind::Name N>
bool rt_bits(const Args<S>& args, std::vector<std::uint8_t>& out) {
  // Reading into 64-bit integers first lets the loop see values such as -1 or 256 and refuse them,
  // where a direct narrowing would turn them into 255 and 0. The length is not compared with a
  // genus here.
  std::vector<std::int64_t> items;
  if (!args.template get<N>(items)) return false;
  out.clear();
  for (std::int64_t v : items) {
    if (v < 0 || v > 255) {
      bind::raise_overflow_error("out of range integral type conversion attempted");
      return false;
    }
    // The byte is stored unchanged, not reduced to 0 or 1: [0, 2] gives the bytes 0 and 2, and
    // reading non-zero as 1 is left to the functions that receive them.
    out.push_back(static_cast<std::uint8_t>(v));
  }
  return true;
}

// ---------------------------------------------------------------- SiegelMatrix

PyRef rt_siegel_result(std::expected<SiegelMatrix, ThetaError> m);

constexpr bind::Signature kSiegelNewSig{
    .name = "SiegelMatrix",
    .doc = "SiegelMatrix(genus, entries, prec=...)\n--\n\n"
           "A candidate period matrix tau of genus 1..6: g*g complex balls in row-major order, entry (i, j) and "
           "(j, i) the same ball. Plain numbers become exact balls at prec bits (default 256). Whether Im(tau) is "
           "positive definite is tested by in_siegel_upper_half_space and by the theta functions."};
// prec is read before entries because plain numbers among the entries are converted with it. The
// genus is not checked here: create receives it with the entries, and its ThetaError, if there is
// one, is raised by rt_siegel_result.
PyRef rt_siegel_new(PyTypeObject*, const Args<kSiegelNewSig>& args) {
  std::uint64_t genus = 0;
  std::uint32_t prec = 0;
  if (!args.get<"genus">(genus) || !rt_prec(args, prec)) return {};
  auto entries = complex_balls_from_py(args.given<"entries">(), prec);
  if (!entries) return {};
  return rt_siegel_result(SiegelMatrix::create(genus, std::move(*entries)));
}

constexpr bind::Signature kSiegelUpperSig{
    .name = "from_upper_triangle",
    .doc = "from_upper_triangle(genus, entries, prec=...)\n--\n\n"
           "The period matrix from its g(g+1)/2 upper-triangle entries row by row, each row from the diagonal on; "
           "every off-diagonal entry is copied to its mirror place.",
    .owner = "SiegelMatrix"};
// A static method, so the first parameter carries no instance and is ignored. For genus 3 it takes
// 3*4/2 = 6 entries in the order (0,0), (0,1), (0,2), (1,1), (1,2), (2,2).
PyRef rt_siegel_upper(Borrowed, const Args<kSiegelUpperSig>& args) {
  std::uint64_t genus = 0;
  std::uint32_t prec = 0;
  if (!args.get<"genus">(genus) || !rt_prec(args, prec)) return {};
  auto entries = complex_balls_from_py(args.given<"entries">(), prec);
  if (!entries) return {};
  return rt_siegel_result(SiegelMatrix::from_upper_triangle(genus, *entries));
}

constexpr bind::Signature kSiegelGenusOneSig{
    .name = "genus_one",
    .doc = "genus_one(tau, prec=...)\n--\n\n"
           "The genus-1 period matrix holding tau, untested (not even the sign of its imaginary part).",
    .owner = "SiegelMatrix"};
// prec matters just for a plain number; a ComplexBall is taken over with the radius and midpoint
// it has.
PyRef rt_siegel_genus_one(Borrowed, const Args<kSiegelGenusOneSig>& args) {
  std::uint32_t prec = 0;
  if (!rt_prec(args, prec)) return {};
  auto tau = complex_ball_from_py(args.given<"tau">(), prec);
  if (!tau) return {};
  return rt_siegel_result(SiegelMatrix::genus_one(std::move(*tau)));
}

constexpr bind::Signature kSiegelEntrySig{
    .name = "entry",
    .doc = "entry($self, i, j)\n--\n\nA copy of entry (i, j) as a ComplexBall.",
    .owner = "SiegelMatrix"};
// i and j are unsigned, so a single upper bound for each is enough.
PyRef rt_siegel_entry(Borrowed self, const Args<kSiegelEntrySig>& args) {
  std::uint64_t i = 0, j = 0;
  if (!args.get<"i">(i) || !args.get<"j">(j)) return {};
  const SiegelMatrix& m = rt_siegel_of(self);
  const std::size_t g = m.genus();
  // Both indices must be tested separately, not just the combined offset. In a 2x2 matrix (0, 2)
  // would give 0*2 + 2 = 2, which is a valid offset but belongs to entry (1, 0).
  if (i >= g || j >= g) {
    const std::string text = "(" + std::to_string(i) + ", " + std::to_string(j) + ") is outside a " +
                             std::to_string(g) + "x" + std::to_string(g) + " period matrix";
    return bind::raise_error(PyExc_IndexError, text);
  }
  // Row-major offset: for g = 3, entry (1, 2) is at 1*3 + 2 = 5. The ball is copied, so the result
  // does not refer back into the matrix.
  return new_complex_ball(m.entries()[i * g + j]);
}

constexpr bind::Signature kSiegelEntriesSig{
    .name = "entries",
    .doc = "entries($self)\n--\n\nThe g*g entries as ComplexBall copies, row-major.",
    .owner = "SiegelMatrix"};
PyRef rt_siegel_entries(Borrowed self, const Args<kSiegelEntriesSig>&) {
  return rt_ball_list(rt_siegel_of(self).entries());
}

constexpr bind::Signature kSiegelInSpaceSig{
    .name = "in_siegel_upper_half_space",
    .doc = "in_siegel_upper_half_space($self, prec=...)\n--\n\n"
           "True when Im(tau) is certainly positive definite at prec bits; False means not proved at this "
           "precision, never proved false.",
    .owner = "SiegelMatrix"};
// Three outcomes are kept apart: a ThetaError becomes an exception, a proof becomes True, and an
// undecided test becomes False. A caller who gets False can try again with a larger prec.
PyRef rt_siegel_in_space(Borrowed self, const Args<kSiegelInSpaceSig>& args) {
  std::uint32_t prec = 0;
  if (!rt_prec(args, prec)) return {};
  auto r = rt_siegel_of(self).in_siegel_upper_half_space(prec);
  if (!r) return rt_raise(r.error());
  return bind::new_bool(*r);
}

// METH_STATIC makes the two alternative constructors callable on the class itself, without an
// instance; the other rows receive the matrix as self.
bind::Function g_siegel_methods[] = {
    bind::make_function<kSiegelUpperSig, rt_siegel_upper>(METH_STATIC),
    bind::make_function<kSiegelGenusOneSig, rt_siegel_genus_one>(METH_STATIC),
    bind::make_function<kSiegelEntrySig, rt_siegel_entry>(),
    bind::make_function<kSiegelEntriesSig, rt_siegel_entries>(),
    bind::make_function<kSiegelInSpaceSig, rt_siegel_in_space>(),
};

// CPython calls this directly through the getset table. It is noexcept, so an exception leaving it
// would end the process; the work is therefore done inside bind::guarded, which also turns the
// PyRef into the raw pointer the slot must return. The other raw callbacks that return an object
// follow the same pattern.
PyObject* rt_siegel_genus(PyObject* self, void*) noexcept {
  return bind::guarded([&] { return bind::new_uint(rt_siegel_of(Borrowed(self)).genus()); });
}

// The null setter makes the attribute read-only from Python, and the row of nulls marks the end of
// the table for CPython.
PyGetSetDef kSiegelGetSet[] = {
    {"genus", &rt_siegel_genus, nullptr, "The genus g.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyObject* rt_siegel_repr(PyObject* self) noexcept {
  return bind::guarded([&] {
    return bind::new_str("SiegelMatrix(genus=" + std::to_string(rt_siegel_of(Borrowed(self)).genus()) + ")");
  });
}

// The type given to instance_dealloc must be the one the constructor stores and kSiegelSpec sizes,
// as it decides which C++ destructor runs.
const PyType_Slot kSiegelSlots[] = {
    {Py_tp_new, bind::make_constructor<kSiegelNewSig, rt_siegel_new>()},
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<SiegelMatrix>)},
    {Py_tp_getset, kSiegelGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(&rt_siegel_repr)},
    {Py_tp_str, reinterpret_cast<void*>(&rt_siegel_repr)},
};

// basicsize is the memory CPython reserves for an instance, so it has to cover the object header
// together with the embedded SiegelMatrix. The class shares its doc text with the constructor's
// signature.
const bind::ClassSpec kSiegelSpec{
    .name = "talvoro.SiegelMatrix",
    .doc = kSiegelNewSig.doc,
    .basicsize = static_cast<int>(sizeof(bind::Instance<SiegelMatrix>)),
    .methods = g_siegel_methods,
    .slots = kSiegelSlots,
};

// The common end of the three ways to build a matrix. It is declared ahead of them and defined
// here because of a cycle: the spec needs the slots, the slots need the constructor, the
// constructor needs this function, and this function needs the spec.
PyRef rt_siegel_result(std::expected<SiegelMatrix, ThetaError> m) {
  if (!m) return rt_raise(m.error());
  return rt_new(g_siegel_matrix_class, kSiegelSpec, std::move(*m));
}

// ---------------------------------------------------------------- ThetaValues

constexpr bind::Signature kValuesValuesSig{
    .name = "values",
    .doc = "values($self)\n--\n\nThe 4^g values as ComplexBall copies, in characteristic order.",
    .owner = "ThetaValues"};
PyRef rt_values_values(Borrowed self, const Args<kValuesValuesSig>&) { return rt_ball_list(rt_values_of(self).values); }

constexpr bind::Signature kValuesGetSig{
    .name = "get_characteristic",
    .doc = "get_characteristic($self, a, b)\n--\n\n"
           "The value at the characteristic (a, b), two lists of g bits (non-zero is 1), first entry most "
           "significant.",
    .owner = "ThetaValues"};
// a is converted before b, so an error in a is the one reported when both are bad. Whatever get
// then refuses comes back as a ThetaError. For genus 1, a = [1] and b = [0] select the value at
// index 2.
PyRef rt_values_get(Borrowed self, const Args<kValuesGetSig>& args) {
  std::vector<std::uint8_t> a, b;
  if (!rt_bits<kValuesGetSig, "a">(args, a) || !rt_bits<kValuesGetSig, "b">(args, b)) return {};
  auto v = rt_values_of(self).get(a, b);
  if (!v) return rt_raise(v.error());
  return new_complex_ball(std::move(*v));
}

bind::Function g_values_methods[] = {
    bind::make_function<kValuesValuesSig, rt_values_values>(),
    bind::make_function<kValuesGetSig, rt_values_get>(),
};

// Turns a plain function on ThetaValues into a getter callback. Get is a template argument, so
// each attribute has its own instantiation and needs neither a closure pointer nor a repeated
// guarded wrapper.
template <PyRef (*Get)(const ThetaValues&)>
PyObject* rt_values_getter(PyObject* self, void*) noexcept {
  return bind::guarded([&] { return Get(rt_values_of(Borrowed(self))); });
}
PyRef rt_values_genus(const ThetaValues& v) { return bind::new_uint(v.genus); }
PyRef rt_values_squared(const ThetaValues& v) { return bind::new_bool(v.squared); }
// Asks the values for their accuracy on each access instead of keeping a number, and converts it
// with the signed new_int, where genus uses new_uint.
PyRef rt_values_worst(const ThetaValues& v) { return bind::new_int(v.worst_accuracy_bits()); }

PyGetSetDef kValuesGetSet[] = {
    {"genus", &rt_values_getter<rt_values_genus>, nullptr, "The genus g.", nullptr},
    {"is_squared", &rt_values_getter<rt_values_squared>, nullptr, "True for squares theta[a;b]^2.", nullptr},
    {"worst_accuracy_bits", &rt_values_getter<rt_values_worst>, nullptr,
     "The smallest relative accuracy among the values, in bits.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Serves both the mapping and the sequence length slots. For genus 2 it is 4^2 = 16.
Py_ssize_t rt_values_len(PyObject* self) noexcept {
  return static_cast<Py_ssize_t>(rt_values_of(Borrowed(self)).values.size());
}

// The bounds check shared by subscripting and iteration. The exception must be IndexError: the
// class has no iterator slot, so Python iterates by asking for items 0, 1, 2 and so on until an
// IndexError ends the loop. For genus 1 that happens at index 4, with the text "characteristic 4
// is outside 0..4^1".
PyRef rt_values_at(Borrowed self, std::uint64_t ab) {
  const ThetaValues& v = rt_values_of(self);
  if (ab >= v.values.size()) {
    const std::string text =
        "characteristic " + std::to_string(ab) + " is outside 0..4^" + std::to_string(v.genus);
    return bind::raise_error(PyExc_IndexError, text);
  }
  return new_complex_ball(v.values[ab]);
}

// x[ab]: an unsigned index (a negative one raises OverflowError; no slices).
PyObject* rt_values_subscript(PyObject* self, PyObject* key) noexcept {
  return bind::guarded([&]() -> PyRef {
    std::uint64_t ab = 0;
    // The error from extract is left pending as it is, and the empty PyRef tells CPython that the
    // subscript failed.
    if (!bind::FromPy<std::uint64_t>::extract(Borrowed(key), ab)) return {};
    return rt_values_at(Borrowed(self), ab);
  });
}

// The sequence protocol's item, which iteration uses (indices from 0 up).
PyObject* rt_values_item(PyObject* self, Py_ssize_t i) noexcept {
  return bind::guarded([&]() -> PyRef {
    // The index must be tested before the cast, which would turn -1 into 2^64 - 1.
    // PySequence_GetItem adds the length to a negative index before it calls this slot, so what
    // arrives negative here was below -len. An x[-1] in Python code goes to the mapping slot
    // instead.
    if (i < 0) return bind::raise_overflow_error("can't convert negative int to unsigned");
    return rt_values_at(Borrowed(self), static_cast<std::uint64_t>(i));
  });
}

// The flag is written in lower case, unlike Python's True and False: a genus-1 result starts
// "ThetaValues(genus=1, squared=false, n=4".
PyObject* rt_values_repr(PyObject* self) noexcept {
  return bind::guarded([&] {
    const ThetaValues& v = rt_values_of(Borrowed(self));
    return bind::new_str("ThetaValues(genus=" + std::to_string(v.genus) +
                         ", squared=" + (v.squared ? "true" : "false") + ", n=" + std::to_string(v.values.size()) +
                         ", worst_accuracy_bits=" + std::to_string(v.worst_accuracy_bits()) + ")");
  });
}

// Both protocols are filled in: x[ab] goes to Py_mp_subscript, which CPython prefers, while
// iteration needs Py_sq_item. Instances cannot be made by calling the class; they come from
// rt_theta_values.
const PyType_Slot kValuesSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&bind::no_constructor_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<ThetaValues>)},
    {Py_tp_getset, kValuesGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(&rt_values_repr)},
    {Py_mp_length, reinterpret_cast<void*>(&rt_values_len)},
    {Py_mp_subscript, reinterpret_cast<void*>(&rt_values_subscript)},
    {Py_sq_length, reinterpret_cast<void*>(&rt_values_len)},
    {Py_sq_item, reinterpret_cast<void*>(&rt_values_item)},
};

// In the index, A and B are the bit lists read as g-bit numbers. For genus 2, a = [1, 0] and b =
// [0, 1] give A = 2 and B = 1, so the value is at (2 << 2) | 1 = 9.
const bind::ClassSpec kValuesSpec{
    .name = "talvoro.ThetaValues",
    .doc = "The 4^g values theta[a;b](z, tau), or their squares, of one Riemann theta evaluation, in "
           "characteristic order (index (A << g) | B). Made by riemann_theta and riemann_theta_squared.",
    .basicsize = static_cast<int>(sizeof(bind::Instance<ThetaValues>)),
    .methods = g_values_methods,
    .slots = kValuesSlots,
};

// ---------------------------------------------------------------- SiegelReduction

constexpr bind::Signature kReductionSymplecticSig{
    .name = "symplectic",
    .doc = "symplectic($self)\n--\n\nThe symplectic matrix M as 2g rows of 2g ints.",
    .owner = "SiegelReduction"};
// The matrix is stored flat and is cut into rows here, with new lists on each call, so changing
// them in Python leaves the reduction as it was.
PyRef rt_reduction_symplectic(Borrowed self, const Args<kReductionSymplecticSig>&) {
  const SiegelReduction& r = rt_reduction_of(self);
  const std::size_t n = 2 * r.genus;
  PyRef rows = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(n)));
  if (!rows) return {};
  for (std::size_t i = 0; i < n; ++i) {
    PyRef row = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(n)));
    if (!row) return {};
    for (std::size_t j = 0; j < n; ++j) {
      // Row-major with row length n = 2g: for genus 2, row 1 and column 2 are at 1*4 + 2 = 6.
      // Entries are integer objects, not machine words, hence the separate conversion.
      PyRef v = integer_to_py_int(r.symplectic[i * n + j]);
      if (!v) return {};
      PyList_SET_ITEM(row.get(), static_cast<Py_ssize_t>(j), v.release());
    }
    // The row is handed over once it is complete. If an entry fails earlier, row and rows are both
    // released by their PyRefs.
    PyList_SET_ITEM(rows.get(), static_cast<Py_ssize_t>(i), row.release());
  }
  return rows;
}

bind::Function g_reduction_methods[] = {
    bind::make_function<kReductionSymplecticSig, rt_reduction_symplectic>(),
};

PyObject* rt_reduction_genus(PyObject* self, void*) noexcept {
  return bind::guarded([&] { return bind::new_uint(rt_reduction_of(Borrowed(self)).genus); });
}
// Builds a new SiegelMatrix from a copy on each access, so r.reduced is r.reduced is False in
// Python, and a matrix taken from here can outlive the reduction.
PyObject* rt_reduction_reduced(PyObject* self, void*) noexcept {
  return bind::guarded(
      [&] { return rt_new(g_siegel_matrix_class, kSiegelSpec, rt_reduction_of(Borrowed(self)).reduced); });
}

PyGetSetDef kReductionGetSet[] = {
    {"genus", &rt_reduction_genus, nullptr, "The genus g.", nullptr},
    {"reduced", &rt_reduction_reduced, nullptr, "The reduced point M.tau as a new SiegelMatrix.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyObject* rt_reduction_repr(PyObject* self) noexcept {
  return bind::guarded([&] {
    return bind::new_str("SiegelReduction(genus=" + std::to_string(rt_reduction_of(Borrowed(self)).genus) + ")");
  });
}

// There is no public constructor; the instances come from rt_siegel_reduce, which pairs M with the
// point it leads to.
const PyType_Slot kReductionSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&bind::no_constructor_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<SiegelReduction>)},
    {Py_tp_getset, kReductionGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(&rt_reduction_repr)},
};

const bind::ClassSpec kReductionSpec{
    .name = "talvoro.SiegelReduction",
    .doc = "The result of siegel_reduce: the symplectic matrix M and the reduced point M.tau.",
    .basicsize = static_cast<int>(sizeof(bind::Instance<SiegelReduction>)),
    .methods = g_reduction_methods,
    .slots = kReductionSlots,
};

// ---------------------------------------------------------------- module functions

template <const bind::Signature& S, auto Call>
PyRef rt_theta_values(const Args<S>& args) {
  // tau is checked first although z comes first in the signature, then the precision, then z. The
  // order of the last two is required, since z is converted at prec.
  const SiegelMatrix* tau = rt_tau(args);
  if (tau == nullptr) return {};
  std::uint32_t prec = 0;
  Precision request = Precision::fixed(kThetaDefaultPrecision);
  if (!theta_precision_args(args, prec, request)) return {};
  auto z = complex_balls_from_py(args.template given<"z">(), prec);
  if (!z) return {};
  // The long computation lets other Python threads run. The lambda may use just C++ data: the
  // local vector and request, and the matrix inside tau, which the caller's argument keeps alive.
  auto r = bind::without_gil([&] { return Call(*z, *tau, request); });
  // The GIL is held again from here on, as both the exception and the ThetaValues instance need
  // it.
  if (!r) return rt_raise(r.error());
  return rt_new(g_theta_values_class, kValuesSpec, std::move(*r));
}

constexpr bind::Signature kRiemannThetaSig{
    .name = "riemann_theta",
    .doc = "riemann_theta(z, tau, prec=..., accurate_to=None)\n--\n\n"
           "All 4^g values theta[a;b](z, tau) as ThetaValues; z is g points, tau a SiegelMatrix whose imaginary "
           "part is provably positive definite."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> tau = tv.SiegelMatrix.genus_one(tv.ComplexBall(0.0, 1.0))\n"
           ">>> th = tv.riemann_theta([tv.ComplexBall(0.0, 0.0)], tau)\n"
           ">>> len(th.values())\n"
           "4"};
// Passing the ball function as a template argument leaves a single body for the plain and the
// squared evaluation; the signature argument is what keeps their argument parsing and error texts
// apart.
PyRef rt_riemann_theta(Borrowed, const Args<kRiemannThetaSig>& args) {
  return rt_theta_values<kRiemannThetaSig, riemann_theta_values>(args);
}

constexpr bind::Signature kRiemannThetaSquaredSig{
    .name = "riemann_theta_squared",
    .doc = "riemann_theta_squared(z, tau, prec=..., accurate_to=None)\n--\n\n"
           "All 4^g squares theta[a;b](z, tau)^2 by the faster algorithm for squares, as ThetaValues."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> tau = tv.SiegelMatrix.genus_one(tv.ComplexBall(0.0, 1.0))\n"
           ">>> sq = tv.riemann_theta_squared([tv.ComplexBall(0.0, 0.0)], tau)\n"
           ">>> sq.is_squared\n"
           "True"};
PyRef rt_riemann_theta_squared(Borrowed, const Args<kRiemannThetaSquaredSig>& args) {
  return rt_theta_values<kRiemannThetaSquaredSig, riemann_theta_squared_values>(args);
}

constexpr bind::Signature kRiemannThetaCharSig{
    .name = "riemann_theta_characteristic",
    .doc = "riemann_theta_characteristic(z, tau, ab, prec=..., accurate_to=None)\n--\n\n"
           "The single value theta[a;b](z, tau) at the characteristic index ab, as a ComplexBall."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> tau = tv.SiegelMatrix.genus_one(tv.ComplexBall(0.0, 1.0))\n"
           ">>> v = tv.riemann_theta_characteristic([tv.ComplexBall(0.0, 0.0)], tau, 0)\n"
           ">>> round(v.midpoint_real, 10)\n"
           "1.0864348112"};
// Follows rt_theta_values but reads ab as well and returns one ball, so it cannot share that
// template. ab is not compared with 4^g here; riemann_theta_single receives it as given.
PyRef rt_riemann_theta_char(Borrowed, const Args<kRiemannThetaCharSig>& args) {
  const SiegelMatrix* tau = rt_tau(args);
  if (tau == nullptr) return {};
  std::uint64_t ab = 0;
  if (!args.get<"ab">(ab)) return {};
  std::uint32_t prec = 0;
  Precision request = Precision::fixed(kThetaDefaultPrecision);
  if (!theta_precision_args(args, prec, request)) return {};
  auto z = complex_balls_from_py(args.given<"z">(), prec);
  if (!z) return {};
  auto r = bind::without_gil([&] { return riemann_theta_single(*z, *tau, ab, request); });
  if (!r) return rt_raise(r.error());
  return new_complex_ball(std::move(*r));
}

constexpr bind::Signature kCharIndexSig{
    .name = "theta_characteristic_index",
    .doc = "theta_characteristic_index(a, b)\n--\n\n"
           "The index (A << g) | B of the characteristic given by two lists of g bits."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> tv.theta_characteristic_index([1], [0])\n"
           "2"};
// No matrix is involved, so the genus is not an argument and can come just from the lists. For a =
// [1, 0] and b = [0, 1] the index is 9, binary 1001: the bits of a followed by those of b.
PyRef rt_char_index(Borrowed, const Args<kCharIndexSig>& args) {
  std::vector<std::uint8_t> a, b;
  if (!rt_bits<kCharIndexSig, "a">(args, a) || !rt_bits<kCharIndexSig, "b">(args, b)) return {};
  auto r = theta_characteristic_index(a, b);
  if (!r) return rt_raise(r.error());
  return bind::new_uint(*r);
}

// Makes a list of Python ints, not a bytes object, so the result can be passed back as a or b to
// theta_characteristic_index.
PyRef rt_bit_list(const std::vector<std::uint8_t>& bits) {
  PyRef out = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(bits.size())));
  if (!out) return {};
  for (std::size_t k = 0; k < bits.size(); ++k) {
    PyRef v = bind::new_uint(bits[k]);
    if (!v) return {};
    PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(k), v.release());
  }
  return out;
}

constexpr bind::Signature kCharBitsSig{
    .name = "theta_characteristic_bits",
    .doc = "theta_characteristic_bits(ab, genus)\n--\n\nThe characteristic of index ab as a tuple (a, b) of bit lists."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> tv.theta_characteristic_bits(2, 1)\n"
           "([1], [0])"};
// The inverse of theta_characteristic_index, which needs the genus to know where a ends: index 2
// is ([1], [0]) for genus 1 but ([0, 0], [1, 0]) for genus 2.
PyRef rt_char_bits(Borrowed, const Args<kCharBitsSig>& args) {
  std::uint64_t ab = 0, genus = 0;
  if (!args.get<"ab">(ab) || !args.get<"genus">(genus)) return {};
  auto r = characteristic_to_bits(ab, genus);
  if (!r) return rt_raise(r.error());
  PyRef a = rt_bit_list(r->first);
  if (!a) return {};
  PyRef b = rt_bit_list(r->second);
  if (!b) return {};
  // Unlike the SET_ITEM macros, PyTuple_Pack takes its own references, so a and b keep theirs and
  // drop them on return. If it fails, the null result becomes an empty PyRef with the error
  // pending.
  return PyRef::steal(PyTuple_Pack(2, a.get(), b.get()));
}

constexpr bind::Signature kCharEvenSig{
    .name = "theta_characteristic_is_even",
    .doc = "theta_characteristic_is_even(ab, genus)\n--\n\nWhether theta[a;b] is an even function of z."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> tv.theta_characteristic_is_even(3, 1)\n"
           "False"};
// Theta[a;b] is even in z exactly when the dot product of a and b is even. Index 3 in genus 1 has
// a = b = [1] and product 1, so it is odd; index 15 in genus 2 has a = b = [1, 1] and product 2,
// so it is even.
PyRef rt_char_even(Borrowed, const Args<kCharEvenSig>& args) {
  std::uint64_t ab = 0, genus = 0;
  if (!args.get<"ab">(ab) || !args.get<"genus">(genus)) return {};
  auto r = theta_characteristic_is_even(ab, genus);
  if (!r) return rt_raise(r.error());
  return bind::new_bool(*r);
}

constexpr bind::Signature kSiegelReduceSig{
    .name = "siegel_reduce",
    .doc = "siegel_reduce(tau, prec=...)\n--\n\n"
           "Moves tau towards the fundamental domain of Sp_2g(Z): a SiegelReduction with M and M.tau. An identity M "
           "means no reduction was found, not that tau is reduced."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> tau = tv.SiegelMatrix.genus_one(tv.ComplexBall(3.0, 1.0))\n"
           ">>> r = tv.siegel_reduce(tau)\n"
           ">>> r.genus\n"
           "1"};
// Takes a plain prec and has no accurate_to, hence rt_prec instead of theta_precision_args. The
// input matrix is only read; the reduced point is a separate matrix inside the result.
PyRef rt_siegel_reduce(Borrowed, const Args<kSiegelReduceSig>& args) {
  const SiegelMatrix* tau = rt_tau(args);
  if (tau == nullptr) return {};
  std::uint32_t prec = 0;
  if (!rt_prec(args, prec)) return {};
  auto r = bind::without_gil([&] { return reduce_period_matrix(*tau, prec); });
  if (!r) return rt_raise(r.error());
  return rt_new(g_siegel_reduction_class, kReductionSpec, std::move(*r));
}

constexpr bind::Signature kSiegelIsReducedSig{
    .name = "siegel_is_reduced",
    .doc = "siegel_is_reduced(tau, tol_exp=-10, prec=...)\n--\n\n"
           "True only when tau is certainly in the reduced domain with tolerance 2^tol_exp."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> tv.siegel_is_reduced(tv.SiegelMatrix.genus_one(tv.ComplexBall(0.0, 1.0)))\n"
           "True"};
PyRef rt_siegel_is_reduced(Borrowed, const Args<kSiegelIsReducedSig>& args) {
  const SiegelMatrix* tau = rt_tau(args);
  if (tau == nullptr) return {};
  // Holds the documented default for a call that omits tol_exp: a tolerance of 2^-10 = 1/1024,
  // about 0.001. The type is signed because useful exponents are negative.
  std::int64_t tol_exp = -10;
  if (!args.get<"tol_exp">(tol_exp)) return {};
  std::uint32_t prec = 0;
  if (!rt_prec(args, prec)) return {};
  auto r = bind::without_gil([&] { return period_matrix_is_reduced(*tau, tol_exp, prec); });
  if (!r) return rt_raise(r.error());
  // False covers both a tau outside the domain and one whose balls are too wide to decide, so it
  // is no proof that tau is not reduced.
  return bind::new_bool(*r);
}

constexpr bind::Signature kRiemannAvailableSig{
    .name = "riemann_theta_available",
    .doc = "riemann_theta_available()\n--\n\nTrue: the genus-g Riemann theta functions are part of the module."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> tv.riemann_theta_available()\n"
           "True"};
// A constant answer that needs no arguments and cannot depend on the machine or on earlier calls.
PyRef rt_available(Borrowed, const Args<kRiemannAvailableSig>&) { return bind::new_bool(true); }

// In the unit's registration order.
bind::Function g_riemann_theta_functions[] = {
    bind::make_function<kRiemannThetaSig, rt_riemann_theta>(),
    bind::make_function<kRiemannThetaSquaredSig, rt_riemann_theta_squared>(),
    bind::make_function<kRiemannThetaCharSig, rt_riemann_theta_char>(),
    bind::make_function<kCharIndexSig, rt_char_index>(),
    bind::make_function<kCharBitsSig, rt_char_bits>(),
    bind::make_function<kCharEvenSig, rt_char_even>(),
    bind::make_function<kSiegelReduceSig, rt_siegel_reduce>(),
    bind::make_function<kSiegelIsReducedSig, rt_siegel_is_reduced>(),
    bind::make_function<kRiemannAvailableSig, rt_available>(),
};

}  // namespace

// Takes the classes from the same cells that rt_new uses, so isinstance checks against the
// module's names hold for objects returned by the functions. The first failure stops the
// registration.
bool register_theta_classes(Borrowed module) {
  PyRef m = g_siegel_matrix_class.get(kSiegelSpec);
  if (!m || !add_to_module(module, "SiegelMatrix", std::move(m))) return false;
  PyRef v = g_theta_values_class.get(kValuesSpec);
  if (!v || !add_to_module(module, "ThetaValues", std::move(v))) return false;
  PyRef r = g_siegel_reduction_class.get(kReductionSpec);
  // The short circuit keeps an empty class reference away from add_to_module, as the null tests in
  // the two lines above do.
  return r && add_to_module(module, "SiegelReduction", std::move(r));
}

// Adds the functions in table order under the name held in each entry's method definition. The
// entries are static and taken by reference, because the function objects made from them go on
// pointing to their definitions.
bool register_riemann_theta_functions(Borrowed module) {
  for (bind::Function& f : g_riemann_theta_functions) {
    PyRef fn = bind::new_module_function(f, module);
    if (!fn || !add_to_module(module, f.def.ml_name, std::move(fn))) return false;
  }
  return true;
}

}  // namespace talvoro::py
