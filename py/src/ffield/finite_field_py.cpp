/*
 * Exposes finite fields, dense matrices over them and row-reduction results to Python as three
 * classes. Arguments are first turned into C++ values by gf_element_from_py, finite_field_from_py
 * and gf_matrix_from_py; the field or matrix library then does the arithmetic, and its
 * expected-style result becomes either a wrapped object or an exception built by
 * finite_field_pyerr. An empty PyRef means that a Python exception is pending. Large matrices are
 * computed on without the interpreter lock, and a per-matrix count keeps writers out meanwhile.
 * Loops over Python sequences run budget checkpoints, whose failure is parked in a slot and raised
 * afterwards.
 */
#include "ffield/finite_field_py.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "bind/extract.hpp"
#include "bind/function.hpp"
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

// A GfMatrix instance. `shared` counts the calls that read the matrix with the interpreter
// lock released; set_entry refuses to write while it is non-zero.
struct PyGfMatrix {
  GfMatrix m;
  // A plain int is enough because ffpy_read raises and lowers it while the interpreter lock is
  // held. It can exceed one: M @ M counts the same box twice, and several threads may read one
  // matrix at once.
  int shared = 0;
};

// A GfRref instance: R and U are stored once as GfMatrix instances.
struct PyGfRref {
  // Owned references to GfMatrix objects. gfm_rref fills both before the instance is created, so
  // the getters need no null check.
  PyRef matrix;
  PyRef transform;
  // Kept apart from R as plain numbers, together with the rank. A later set_entry on the R object
  // does not update them.
  std::vector<std::uint64_t> pivots;
  std::uint64_t rank = 0;
  // The shape of R, copied at construction so that rref_repr need not reach into the matrix
  // object.
  std::uint64_t rows = 0, cols = 0;
};

// Each cell is filled through the matching *_class() function, which passes the spec. Code that
// calls type() directly relies on the class existing already, which holds in the comparison and
// operator slots because they run on behalf of an instance.
bind::TypeCell g_finite_field_class;
bind::TypeCell g_gf_matrix_class;
bind::TypeCell g_gf_rref_class;

// Shared by the refusals of a whole value and of a single coordinate, so both report the accepted
// forms in the same words.
constexpr const char* kGfElementTypeError =
    "a GF(q) element must be an int, or a sequence of ints giving its coordinates over the prime subfield (ascending)";

// Matrices with at least this many entries are worked on with the interpreter lock released.
constexpr std::uint64_t kGfReleaseCells = 4096;

// These accessors take the stored type on trust from the caller. For self, Python's method and
// slot dispatch has settled the type; another argument must first pass finite_field_from_py,
// gf_matrix_from_py or a PyObject_TypeCheck, or the cast would read an unrelated object's memory.
const FiniteField& ff_of(Borrowed self) { return bind::instance_value<FiniteField>(self.get()); }
// Gives the whole box with its shared count. Code that may release the lock needs this one, since
// gfm_of and gf_matrix_from_py expose just the matrix.
PyGfMatrix& gfm_box(Borrowed self) { return bind::instance_value<PyGfMatrix>(self.get()); }
const GfMatrix& gfm_of(Borrowed self) { return gfm_box(self).m; }
PyGfRref& rref_of(Borrowed self) { return bind::instance_value<PyGfRref>(self.get()); }

// Builds (hi << 64) | lo with Python integers, since the C API calls used here take at most 64
// bits at a time. For 2^64, hi is 1 and lo is 0, giving 1 << 64. A failed step returns an empty
// PyRef with the Python error still pending.
PyRef ffpy_u128(unsigned __int128 v) {
  PyRef hi = PyRef::steal(PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(v >> 64)));
  PyRef lo = PyRef::steal(PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(v)));
  PyRef shift = PyRef::steal(PyLong_FromLong(64));
  if (!hi || !lo || !shift) return {};
  PyRef sh = PyRef::steal(PyNumber_Lshift(hi.get(), shift.get()));
  if (!sh) return {};
  return PyRef::steal(PyNumber_Or(sh.get(), lo.get()));
}

// Common last step of operations that yield a matrix: an error is raised as a Python exception,
// and a value is moved into a new GfMatrix object. It creates Python objects, so it must run with
// the lock held, after ffpy_read has returned.
template <class T>
PyRef ffpy_result(std::expected<T, FiniteFieldError> r) {
  if (!r) return bind::raise_instance(finite_field_pyerr(r.error()));
  return wrap_gf_matrix(std::move(*r));
}

// Runs a read of one or two matrices, with the interpreter lock released when the matrices are
// large; the shared counts keep set_entry away meanwhile.
template <class F>
auto ffpy_read(std::initializer_list<PyGfMatrix*> boxes, F&& f) {
  // The largest operand decides, not the sum. A 64x64 matrix has 4096 cells and releases the lock;
  // 63x65 has 4095 and keeps it. Multiplying 64x64 by 64x1 releases it too, because the first
  // operand reaches the limit.
  std::uint64_t cells = 0;
  for (PyGfMatrix* b : boxes) cells = std::max(cells, b->m.rows() * b->m.cols());
  if (cells < kGfReleaseCells) return f();
  // The counts must go up before the lock is dropped, or another thread could enter set_entry
  // between the two steps. Small operands are counted as well, since they are read during the same
  // unlocked call.
  for (PyGfMatrix* b : boxes) ++b->shared;
  struct Release {
    // Copying an initializer_list copies no elements. The array behind it belongs to the caller's
    // full expression, which outlasts this call, so the destructor can still walk it.
    std::initializer_list<PyGfMatrix*> boxes;
    // Runs after the result has been produced, and also when f throws, so a failed computation
    // does not leave the matrix locked against writes for good.
    ~Release() {
      for (PyGfMatrix* b : boxes) --b->shared;
    }
  } release{boxes};
  // f runs without the interpreter lock here and must not touch Python objects or raise Python
  // errors; callers return an expected value and convert it afterwards. The return type is
  // deduced, so without_gil has to yield exactly the type that f() yields.
  return bind::without_gil(std::forward<F>(f));
}

// Raises the budget error that a checkpoint of a loop over Python objects parked.
PyRef ffpy_raise_parked() {
  if (std::optional<PyRef> parked = budget_exceeded_to_pyerr()) return bind::raise_instance(std::move(*parked));
  return bind::raise_error(PyExc_RuntimeError, "a budget checkpoint failed without a parked error");
}

// Before rows·cols elements are read from Python: the matrix they fill (check_gf_matrix_alloc,
// a refusal parked as DimensionTooLarge) and their list, whose elements are small vectors of up
// to k coordinates kept apart from the matrix until it is filled.
std::expected<void, FiniteFieldError> ffpy_check_elements(const FiniteField& f, std::uint64_t rows,
                                                          std::uint64_t cols) {
  const GfShape shape{rows, cols};
  // The matrix check comes first, on the shape alone. The second check below adds the temporary
  // element list to the matrix estimate, because both exist together while the matrix is being
  // filled.
  if (auto ok = check_gf_matrix_alloc(f.degree(), std::span(&shape, 1)); !ok) return ok;
  // Estimated cost of one list element: the vector object, 8 bytes per coordinate and 16 bytes
  // more. With k = 3 this is sizeof(GfElem) + 40.
  const std::uint64_t element_bytes = sizeof(GfElem) + 8 * f.degree() + 16;
  if (auto room = check_allocation(gf_matrix_estimate(f.degree(), shape) + rows * cols * element_bytes); !room) {
    // The detailed budget error goes into the slot, while the returned error carries just the
    // shape. The slot must therefore not be cleared between this return and the conversion to a
    // Python exception.
    pending_budget_error_slot() = room.error();
    return std::unexpected(FiniteFieldError::DimensionTooLarge{rows, cols});
  }
  return {};
}

// Reads one integer coordinate: an int within the signed 128-bit range (or an object with
// __index__ and >>) reduced to its least non-negative residue modulo p. nothing when `obj` is
// no such integer (nothing pending); an error pending otherwise.
enum class CoordOutcome { Ok, NotInteger, TooLarge, Error };

// Computes obj mod p through Python integers, so a value wider than 64 bits needs no C++
// arithmetic. With p = 7, 10 gives 3 and -3 gives 4. NotInteger and TooLarge leave the choice of
// exception to the caller; Error means that one is already pending. `out` is meaningful after Ok
// alone.
CoordOutcome ffpy_coordinate(Borrowed obj, std::uint64_t p, std::uint64_t& out) {
  const bool is_long = PyLong_Check(obj.get());
  if (!is_long) {
    PyNumberMethods* nb = Py_TYPE(obj.get())->tp_as_number;
    // __index__ without a right shift is not enough for a non-int object. It is reported as
    // NotInteger, and gf_element_from_py then tries it as a sequence.
    if (!PyIndex_Check(obj.get()) || nb == nullptr || nb->nb_rshift == nullptr) return CoordOutcome::NotInteger;
  }
  // May run Python code through a user's __index__, so an arbitrary exception can arise here, and
  // state read earlier under the lock may have changed on return.
  PyRef v = PyRef::steal(PyNumber_Index(obj.get()));
  if (!v) return CoordOutcome::Error;
  // The bit length is that of the magnitude, without the sign: 2^127 - 1 has 127 bits and passes,
  // 2^127 has 128. After the signed cast a failure result appears as a negative number.
  const std::int64_t bits = static_cast<std::int64_t>(_PyLong_NumBits(v.get()));
  if (bits < 0) return CoordOutcome::Error;
  if (bits > 127) {
    // -2^127 itself has 128 bits and fits; nothing else of that size does.
    if (bits != 128 || _PyLong_Sign(v.get()) >= 0) return CoordOutcome::TooLarge;
    // Tests v == -2^127 by comparing -v with 1 << 127. A value such as -2^127 - 1 also has 128
    // bits but fails the comparison and is TooLarge.
    PyRef lowest = PyRef::steal(PyNumber_Negative(v.get()));
    PyRef one = PyRef::steal(PyLong_FromLong(1));
    PyRef shifted = PyRef::steal(PyNumber_Lshift(one.get(), PyRef::steal(PyLong_FromLong(127)).get()));
    if (!lowest || !shifted) return CoordOutcome::Error;
    if (PyObject_RichCompareBool(lowest.get(), shifted.get(), Py_EQ) != 1) return CoordOutcome::TooLarge;
  }
  PyRef pp = PyRef::steal(PyLong_FromUnsignedLongLong(p));
  if (!pp) return CoordOutcome::Error;
  PyRef r = PyRef::steal(PyNumber_Remainder(v.get(), pp.get()));  // Python's % is non-negative here
  if (!r) return CoordOutcome::Error;
  out = PyLong_AsUnsignedLongLong(r.get());
  // The conversion reports failure by returning the largest 64-bit value, so that value needs
  // PyErr_Occurred to tell an error from a result.
  if (out == static_cast<std::uint64_t>(-1) && PyErr_Occurred()) return CoordOutcome::Error;
  return CoordOutcome::Ok;
}

// ---------------------------------------------------------------- FiniteField

constexpr bind::Signature kFiniteFieldNewSig{
    .name = "FiniteField",
    .doc = "FiniteField(p, k=1)\n--\n\n"
           "The finite field GF(p^k) for a prime p below 2^64 and 1 <= k <= 64, with FLINT's defining polynomial "
           "for (p, k) (the Conway polynomial where FLINT tabulates one). p may be an int or any object whose str "
           "is its decimal text. Elements are exchanged as an int (prime field) or a list of k ints, the "
           "coordinates over GF(p) in the basis 1, a, a^2, ... of the generator a."};

// Even for k > 1, p passes through from_decimal, which yields GF(p); its characteristic then feeds
// create. FiniteField(2, 3) thus builds GF(2) first and GF(8) second, while with k = 1 the first
// field is the answer.
PyRef finite_field_new(PyTypeObject* type, const Args<kFiniteFieldNewSig>& args) {
  std::uint32_t k = 1;
  // An omitted k arrives as a null Borrowed and leaves the default of 1, the prime field.
  if (Borrowed kb = args.given<"k">(); kb.get() != nullptr) {
    std::int64_t v = 0;
    if (!bind::FromPy<std::int64_t>::extract(kb, v)) {
      args.prefix_error<"k">();
      return {};
    }
    // Guards just the narrowing to 32 bits: -1 and 2^32 stop here with an OverflowError. Values
    // such as 0 or 65 fit the type, so the range of k itself is left to FiniteField::create.
    if (v < 0 || v > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max()))
      return bind::raise_overflow_error("out of range integral type conversion attempted");
    k = static_cast<std::uint32_t>(v);
  }
  std::string text;
  if (!py_int_or_str_to_decimal(args.given<"p">(), text)) return {};
  auto base = FiniteField::from_decimal(text);
  if (!base) return bind::raise_instance(finite_field_pyerr(base.error()));
  if (k == 1) return bind::new_instance(type, std::move(*base));
  auto f = FiniteField::create(base->characteristic(), k);
  if (!f) return bind::raise_instance(finite_field_pyerr(f.error()));
  return bind::new_instance(type, std::move(*f));
}

constexpr bind::Signature kWithDefiningPolySig{
    .name = "with_defining_polynomial",
    .doc = "with_defining_polynomial($cls, p, coeffs)\n--\n\n"
           "GF(p^d) defined by the polynomial with the given coefficients (ascending, reduced modulo p), which must "
           "be monic and irreducible of degree d <= 64 after the reduction; degree 1 gives GF(p). x^3 + x + 1 over "
           "GF(2) is [1, 1, 0, 1].",
    .owner = "FiniteField"};
// A class method whose class argument is ignored: the result comes from wrap_finite_field and is a
// plain FiniteField. Coefficients arrive as unsigned 64-bit values, and a polynomial that the
// field library rejects comes back as an error raised here.
PyRef ff_with_defining_polynomial(Borrowed, const Args<kWithDefiningPolySig>& args) {
  std::uint64_t p = 0;
  std::vector<std::uint64_t> coeffs;
  if (!args.get<"p">(p) || !args.get<"coeffs">(coeffs)) return {};
  auto f = FiniteField::with_defining_polynomial(p, coeffs);
  if (!f) return bind::raise_instance(finite_field_pyerr(f.error()));
  return wrap_finite_field(std::move(*f));
}

constexpr bind::Signature kFfGeneratorSig{
    .name = "generator",
    .doc = "generator($self)\n--\n\nThe generator a as [0, 1, 0, ..., 0] (k ints); None for a prime field.",
    .owner = "FiniteField"};
// The element is given as the two coordinates {0, 1}, and gf_element_to_py pads it to the degree:
// [0, 1] for k = 2, [0, 1, 0] for k = 3. A prime field must be turned away first, since there
// gf_element_to_py would return coordinate 0 alone.
PyRef ff_generator(Borrowed self, const Args<kFfGeneratorSig>&) {
  const FiniteField& f = ff_of(self);
  if (f.is_prime_field()) return PyRef::from_borrowed(Py_None);
  return gf_element_to_py(f, GfElem{0, 1});
}

constexpr bind::Signature kFfDefiningPolySig{
    .name = "defining_polynomial",
    .doc = "defining_polynomial($self)\n--\n\nThe defining polynomial's k + 1 coefficients, ascending (the last is "
           "1); [] for a prime field.",
    .owner = "FiniteField"};
PyRef ff_defining_polynomial(Borrowed self, const Args<kFfDefiningPolySig>&) {
  const auto& m = ff_of(self).modulus();
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(m.size())));
  if (!list) return {};
  for (std::size_t i = 0; i < m.size(); ++i) {
    PyRef v = bind::new_uint(m[i]);
    if (!v) return {};
    // PyList_SET_ITEM takes over the reference, hence release(). If a later element fails,
    // dropping the list frees the filled entries and skips the slots that are still null. The
    // other list builders here follow the same pattern.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), v.release());
  }
  return list;
}

constexpr bind::Signature kFfRenderSig{
    .name = "render",
    .doc = "render($self, value)\n--\n\nThe text of an element: its value in a prime field (\"3\"), else a "
           "polynomial in the generator (\"a^2 + 1\").",
    .owner = "FiniteField"};
// The value is read against this field before rendering, so integers are reduced first: in GF(7),
// render(10) shows the element 3.
PyRef ff_render(Borrowed self, const Args<kFfRenderSig>& args) {
  const FiniteField& f = ff_of(self);
  auto e = gf_element_from_py(f, args.given<"value">());
  if (!e) return {};
  return bind::new_str(f.render(*e).c_str());
}

// METH_CLASS marks a function called on the class, which then receives the class in place of an
// instance. The array is not const, unlike the slot and spec tables.
bind::Function g_finite_field_methods[] = {
    bind::make_function<kWithDefiningPolySig, ff_with_defining_polynomial>(METH_CLASS),
    bind::make_function<kFfGeneratorSig, ff_generator>(),
    bind::make_function<kFfDefiningPolySig, ff_defining_polynomial>(),
    bind::make_function<kFfRenderSig, ff_render>(),
};

// Turns a typed getter into the C signature Python expects, with the getter fixed as a template
// argument so the closure pointer stays unused. The function is noexcept, so an exception must be
// dealt with inside guarded; one that escaped would end the process.
template <PyRef (*Get)(const FiniteField&)>
PyObject* ff_getter(PyObject* self, void*) noexcept {
  return bind::guarded([&] { return Get(ff_of(Borrowed(self))); });
}
PyRef ff_get_characteristic(const FiniteField& f) { return bind::new_uint(f.characteristic()); }
PyRef ff_get_degree(const FiniteField& f) { return bind::new_uint(f.degree()); }
// The order is absent when it does not fit in 128 bits, and Python then sees None. Smaller orders
// go through ffpy_u128 because p^k can exceed 64 bits, as 2^64 does for p = 2, k = 64.
PyRef ff_get_order(const FiniteField& f) {
  const auto q = f.order();
  if (!q) return PyRef::from_borrowed(Py_None);
  return ffpy_u128(*q);
}
PyRef ff_get_is_prime_field(const FiniteField& f) { return bind::new_bool(f.is_prime_field()); }

PyGetSetDef kFiniteFieldGetSet[] = {
    {"characteristic", &ff_getter<ff_get_characteristic>, nullptr, "The characteristic p.", nullptr},
    {"degree", &ff_getter<ff_get_degree>, nullptr, "The extension degree k (1 for a prime field).", nullptr},
    {"order", &ff_getter<ff_get_order>, nullptr, "q = p^k, or None when q is 2^128 or more.", nullptr},
    {"is_prime_field", &ff_getter<ff_get_is_prime_field>, nullptr, "Whether k is 1.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyObject* ff_str(PyObject* self) noexcept {
  return bind::guarded([&] { return bind::new_str(ff_of(Borrowed(self)).display().c_str()); });
}
PyObject* ff_repr(PyObject* self) noexcept {
  return bind::guarded([&] { return bind::new_str(ff_of(Borrowed(self)).display_with_modulus().c_str()); });
}

// Mixes degree, characteristic and the modulus coefficients with wrapping unsigned arithmetic.
// GF(7), whose modulus list is empty, gives 1 * 1000003 + 7 = 1000010. Fields that same_field
// calls equal must agree in these three inputs, or equal keys would land in different dictionary
// slots.
Py_hash_t ff_hash(PyObject* self) noexcept {
  const FiniteField& f = ff_of(Borrowed(self));
  std::uint64_t h = f.degree() * 1000003ULL + f.characteristic();
  for (const std::uint64_t c : f.modulus()) h = h * 1000003ULL + c;
  auto s = static_cast<std::int64_t>(h);
  // CPython reserves -1 as the error return of a hash function, so a computed -1 is mapped to -2.
  if (s == -1) s = -2;
  return static_cast<Py_hash_t>(s);
}

// Comparing with another type gives False for == and True for != without an error. Ordering
// operators return NotImplemented, which lets Python raise its usual TypeError.
PyObject* ff_richcompare(PyObject* a, PyObject* b, int op) noexcept {
  return bind::guarded([&]() -> PyRef {
    if (op != Py_EQ && op != Py_NE) return PyRef::from_borrowed(Py_NotImplemented);
    PyTypeObject* t = g_finite_field_class.type();
    const bool both = PyObject_TypeCheck(a, t) && PyObject_TypeCheck(b, t);
    const bool equal = both && ff_of(Borrowed(a)).same_field(ff_of(Borrowed(b)));
    return bind::new_bool(op == Py_EQ ? equal : !equal);
  });
}

// make_constructor, instance_dealloc and the basicsize in the spec have to agree on the one stored
// type, FiniteField. Changing it in a single place would destroy or size the instance as the wrong
// type.
const PyType_Slot kFiniteFieldSlots[] = {
    {Py_tp_new, bind::make_constructor<kFiniteFieldNewSig, finite_field_new>()},
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<FiniteField>)},
    {Py_tp_getset, kFiniteFieldGetSet},
    {Py_tp_str, reinterpret_cast<void*>(&ff_str)},
    {Py_tp_repr, reinterpret_cast<void*>(&ff_repr)},
    {Py_tp_hash, reinterpret_cast<void*>(&ff_hash)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&ff_richcompare)},
};

const bind::ClassSpec kFiniteFieldSpec{
    .name = "talvoro.FiniteField",
    .doc = kFiniteFieldNewSig.doc,
    .basicsize = static_cast<int>(sizeof(bind::Instance<FiniteField>)),
    .methods = g_finite_field_methods,
    .slots = kFiniteFieldSlots,
};

// ---------------------------------------------------------------- GfMatrix constructors

constexpr bind::Signature kGfMatrixNewSig{
    .name = "GfMatrix",
    .doc = "GfMatrix(field, rows)\n--\n\n"
           "A dense matrix over a FiniteField from a sequence of rows, each a sequence of elements (ints, or lists "
           "of at most k ints). Rectangular and empty shapes are ordinary. Linear algebra runs in FLINT."};

// Reads the rows into one flat row-major list and builds the matrix at the end. The first row
// fixes the column count. No rows at all gives a 0x0 matrix, and [[], []] gives 2x0.
PyRef gf_matrix_new(PyTypeObject*, const Args<kGfMatrixNewSig>& args) {
  const FiniteField* field = finite_field_from_py(args.given<"field">());
  if (field == nullptr) {
    args.prefix_error<"field">();
    return {};
  }
  Borrowed rows = args.given<"rows">();
  // A str satisfies the sequence protocol, so without the explicit test its characters would be
  // taken for rows. The same test guards each row below and the entries of from_flat.
  if (PyUnicode_Check(rows.get()) || !PySequence_Check(rows.get()))
    return bind::raise_type_error("GfMatrix(field, rows) expects a sequence of rows");
  const Py_ssize_t nrows = PySequence_Size(rows.get());
  if (nrows < 0) return {};
  std::vector<GfElem> elements;
  std::uint64_t ncols = 0;
  // Clears an error left over from earlier work, so that ffpy_raise_parked cannot report a stale
  // one.
  pending_budget_error_slot().reset();
  for (Py_ssize_t i = 0; i < nrows; ++i) {
    // One checkpoint per row; once the first row gives the shape, the matrix and the element
    // list are asked of the memory checks before the rest is read.
    if (!checkpoint_or_park()) return ffpy_raise_parked();
    // Fetching an item can run Python code of a user-defined sequence, so the length is read
    // afresh for each row and an exception is passed on unchanged.
    PyRef row = PyRef::steal(PySequence_GetItem(rows.get(), i));
    if (!row) return {};
    if (PyUnicode_Check(row.get()) || !PySequence_Check(row.get()))
      return bind::raise_type_error("row " + std::to_string(i) + " is not a sequence of entries");
    const Py_ssize_t len = PySequence_Size(row.get());
    if (len < 0) return {};
    // The memory check must precede reserve: after it, the product of rows and columns has been
    // held against the budget. Before the first row is seen, the number of columns is unknown and
    // nothing can be estimated.
    if (i == 0) {
      ncols = static_cast<std::uint64_t>(len);
      if (auto ok = ffpy_check_elements(*field, static_cast<std::uint64_t>(nrows), ncols); !ok)
        return bind::raise_instance(finite_field_pyerr(ok.error()));
      elements.reserve(static_cast<std::size_t>(nrows) * static_cast<std::size_t>(ncols));
    } else if (static_cast<std::uint64_t>(len) != ncols)
      return bind::raise_instance(finite_field_pyerr(FiniteFieldError::DimensionMismatch{
          "fill", static_cast<std::uint64_t>(nrows), ncols, static_cast<std::uint64_t>(i + 1),
          static_cast<std::uint64_t>(len)}));
    for (Py_ssize_t j = 0; j < len; ++j) {
      PyRef item = PyRef::steal(PySequence_GetItem(row.get(), j));
      if (!item) return {};
      auto e = gf_element_from_py(*field, item.borrow());
      if (!e) return {};
      elements.push_back(std::move(*e));
    }
  }
  return ffpy_result(GfMatrix::from_flat(*field, static_cast<std::uint64_t>(nrows), ncols, elements));
}

constexpr bind::Signature kGfZerosSig{
    .name = "zeros",
    .doc = "zeros($cls, field, rows, cols)\n--\n\nThe rows x cols zero matrix.",
    .owner = "GfMatrix"};
// The work starts from a few integers, with no Python elements to read, so it needs neither
// ffpy_check_elements nor a checkpoint loop. An unacceptable size comes back as an error from
// GfMatrix::zeros; gfm_identity works the same way.
PyRef gfm_zeros(Borrowed, const Args<kGfZerosSig>& args) {
  const FiniteField* field = finite_field_from_py(args.given<"field">());
  if (field == nullptr) {
    args.prefix_error<"field">();
    return {};
  }
  std::uint64_t r = 0, c = 0;
  if (!args.get<"rows">(r) || !args.get<"cols">(c)) return {};
  return ffpy_result(GfMatrix::zeros(*field, r, c));
}

constexpr bind::Signature kGfIdentitySig{
    .name = "identity",
    .doc = "identity($cls, field, n)\n--\n\nThe n x n identity matrix.",
    .owner = "GfMatrix"};
PyRef gfm_identity(Borrowed, const Args<kGfIdentitySig>& args) {
  const FiniteField* field = finite_field_from_py(args.given<"field">());
  if (field == nullptr) {
    args.prefix_error<"field">();
    return {};
  }
  std::uint64_t n = 0;
  if (!args.get<"n">(n)) return {};
  return ffpy_result(GfMatrix::identity(*field, n));
}

constexpr bind::Signature kGfFromFlatSig{
    .name = "from_flat",
    .doc = "from_flat($cls, field, rows, cols, entries)\n--\n\nThe rows x cols matrix of the entries in row-major "
           "order.",
    .owner = "GfMatrix"};
// Here the caller states the shape, so the memory check can run before any entry is read. The
// number of entries is not compared with rows * cols in this function; the whole list goes to
// GfMatrix::from_flat, which receives the shape along with it.
PyRef gfm_from_flat(Borrowed, const Args<kGfFromFlatSig>& args) {
  const FiniteField* field = finite_field_from_py(args.given<"field">());
  if (field == nullptr) {
    args.prefix_error<"field">();
    return {};
  }
  std::uint64_t r = 0, c = 0;
  if (!args.get<"rows">(r) || !args.get<"cols">(c)) return {};
  Borrowed entries = args.given<"entries">();
  if (PyUnicode_Check(entries.get()) || !PySequence_Check(entries.get()))
    return bind::raise_type_error("entries must be a sequence");
  const Py_ssize_t n = PySequence_Size(entries.get());
  if (n < 0) return {};
  if (auto ok = ffpy_check_elements(*field, r, c); !ok) return bind::raise_instance(finite_field_pyerr(ok.error()));
  std::vector<GfElem> elements;
  // Capped at the checked size r * c, so a very long sequence does not cause a reservation beyond
  // what the memory check covered.
  elements.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(n), r * c)));
  pending_budget_error_slot().reset();
  for (Py_ssize_t i = 0; i < n; ++i) {
    // Checkpoints at i = 0, 1024, 2048 and so on. A flat sequence has no rows to pace the checks,
    // and one per entry would cost more than it tells.
    if ((i & 1023) == 0 && !checkpoint_or_park()) return ffpy_raise_parked();
    PyRef item = PyRef::steal(PySequence_GetItem(entries.get(), i));
    if (!item) return {};
    auto e = gf_element_from_py(*field, item.borrow());
    if (!e) return {};
    elements.push_back(std::move(*e));
  }
  return ffpy_result(GfMatrix::from_flat(*field, r, c, elements));
}

// ---------------------------------------------------------------- GfMatrix methods

constexpr bind::Signature kGfShapeSig{
    .name = "shape", .doc = "shape($self)\n--\n\nThe tuple (rows, cols).", .owner = "GfMatrix"};
// The K format reads an unsigned long long from a variadic call, where no conversion takes place,
// so the casts are required on platforms where uint64_t is another type.
PyRef gfm_shape(Borrowed self, const Args<kGfShapeSig>&) {
  const GfMatrix& m = gfm_of(self);
  return PyRef::steal(Py_BuildValue("(KK)", static_cast<unsigned long long>(m.rows()),
                                    static_cast<unsigned long long>(m.cols())));
}

constexpr bind::Signature kGfEntrySig{
    .name = "entry", .doc = "entry($self, i, j)\n--\n\nThe entry at zero-based row i and column j.", .owner = "GfMatrix"};
// The indices are unsigned, so there is no counting from the end as with Python lists. The bounds
// are checked by GfMatrix::entry, whose error is raised here.
PyRef gfm_entry(Borrowed self, const Args<kGfEntrySig>& args) {
  std::uint64_t i = 0, j = 0;
  if (!args.get<"i">(i) || !args.get<"j">(j)) return {};
  const GfMatrix& m = gfm_of(self);
  auto e = m.entry(i, j);
  if (!e) return bind::raise_instance(finite_field_pyerr(e.error()));
  return gf_element_to_py(m.field(), *e);
}

constexpr bind::Signature kGfSetEntrySig{
    .name = "set_entry",
    .doc = "set_entry($self, i, j, value)\n--\n\nReplaces the entry at (i, j) by the element value.",
    .owner = "GfMatrix"};
// Writes in place, and is the one method here that changes an existing matrix. It holds the
// interpreter lock throughout the write, so a zero count guarantees that no unlocked reader is
// active.
PyRef gfm_set_entry(Borrowed self, const Args<kGfSetEntrySig>& args) {
  std::uint64_t i = 0, j = 0;
  if (!args.get<"i">(i) || !args.get<"j">(j)) return {};
  PyGfMatrix& box = gfm_box(self);
  // The conversion must come before the test of shared. It can run Python code, during which
  // another thread may start a large read; a count tested earlier would be out of date by the time
  // of the write.
  auto e = gf_element_from_py(box.m.field(), args.given<"value">());
  if (!e) return {};
  if (box.shared > 0) return bind::raise_error(PyExc_RuntimeError, "Already borrowed");
  auto ok = box.m.set_entry(i, j, *e);
  if (!ok) return bind::raise_instance(finite_field_pyerr(ok.error()));
  return PyRef::from_borrowed(Py_None);
}

constexpr bind::Signature kGfToListSig{
    .name = "to_list", .doc = "to_list($self)\n--\n\nThe rows as lists of elements.", .owner = "GfMatrix"};
PyRef gfm_to_list(Borrowed self, const Args<kGfToListSig>&) {
  const GfMatrix& m = gfm_of(self);
  // All entries are copied out before the first Python object is built, so the lists show one
  // state of the matrix. Entry (i, j) sits at i * cols + j: in a 2x3 matrix, (1, 2) is index 5.
  const std::vector<GfElem> entries = m.to_entries();
  PyRef out = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(m.rows())));
  if (!out) return {};
  pending_budget_error_slot().reset();
  for (std::uint64_t i = 0; i < m.rows(); ++i) {
    // One checkpoint per row. Returning early drops `out`, which releases the rows already placed
    // in it.
    if (!checkpoint_or_park()) return ffpy_raise_parked();
    PyRef row = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(m.cols())));
    if (!row) return {};
    for (std::uint64_t j = 0; j < m.cols(); ++j) {
      PyRef v = gf_element_to_py(m.field(), entries[i * m.cols() + j]);
      if (!v) return {};
      PyList_SET_ITEM(row.get(), static_cast<Py_ssize_t>(j), v.release());
    }
    PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), row.release());
  }
  return out;
}

constexpr bind::Signature kGfIsZeroSig{
    .name = "is_zero", .doc = "is_zero($self)\n--\n\nWhether every entry is zero.", .owner = "GfMatrix"};
PyRef gfm_is_zero(Borrowed self, const Args<kGfIsZeroSig>&) { return bind::new_bool(gfm_of(self).is_zero()); }

using GfBinary = std::expected<GfMatrix, FiniteFieldError> (*)(const GfMatrix&, const GfMatrix&);

// Shared path of the named methods and the operators. Both arguments must already be known to be
// GfMatrix objects. They may be the same object, in which case its count rises by two and falls by
// two.
template <GfBinary Op>
PyRef gfm_binary_boxes(Borrowed a, Borrowed b) {
  PyGfMatrix &x = gfm_box(a), &y = gfm_box(b);
  return ffpy_result(ffpy_read({&x, &y}, [&] { return Op(x.m, y.m); }));
}

// Generates a signature and a method for each operation. The gf_matrix_from_py call serves as the
// type check and its pointer is dropped, because gfm_binary_boxes fetches the box with the shared
// count itself. A wrong operand raises an argument error here, while the operator form returns
// NotImplemented.
#define TALVORO_GFM_BINARY_METHOD(NAME, OP, DOC)                                                             \
  constexpr bind::Signature k_gfm_##NAME##_sig{.name = #NAME, .doc = #NAME "($self, other)\n--\n\n" DOC,     \
                                               .owner = "GfMatrix"};                                          \
  PyRef gfm_##NAME(Borrowed self, const Args<k_gfm_##NAME##_sig>& args) {                                    \
    if (gf_matrix_from_py(args.given<"other">()) == nullptr) {                                               \
      args.prefix_error<"other">();                                                                          \
      return {};                                                                                             \
    }                                                                                                        \
    return gfm_binary_boxes<OP>(self, args.given<"other">());                                                \
  }

TALVORO_GFM_BINARY_METHOD(add, GfMatrix::add, "self + other, entrywise.")
TALVORO_GFM_BINARY_METHOD(sub, GfMatrix::sub, "self - other, entrywise.")
TALVORO_GFM_BINARY_METHOD(mul, GfMatrix::mul, "The matrix product self·other.")
#undef TALVORO_GFM_BINARY_METHOD

constexpr bind::Signature kGfNegSig{.name = "neg", .doc = "neg($self)\n--\n\n-self.", .owner = "GfMatrix"};
// Runs with the lock held whatever the size, so it needs no shared count. The same goes for
// transpose, scalar_mul and the copy.
PyRef gfm_neg(Borrowed self, const Args<kGfNegSig>&) { return wrap_gf_matrix(gfm_of(self).neg()); }

constexpr bind::Signature kGfTransposeSig{
    .name = "transpose", .doc = "transpose($self)\n--\n\nThe transpose.", .owner = "GfMatrix"};
PyRef gfm_transpose(Borrowed self, const Args<kGfTransposeSig>&) { return wrap_gf_matrix(gfm_of(self).transpose()); }

constexpr bind::Signature kGfScalarMulSig{
    .name = "scalar_mul",
    .doc = "scalar_mul($self, c)\n--\n\nEvery entry multiplied by the element c.",
    .owner = "GfMatrix"};
// The scalar is read against the matrix's own field, so it accepts the same forms as an entry:
// with p = 7, scalar_mul(-3) multiplies by 4.
PyRef gfm_scalar_mul(Borrowed self, const Args<kGfScalarMulSig>& args) {
  const GfMatrix& m = gfm_of(self);
  auto c = gf_element_from_py(m.field(), args.given<"c">());
  if (!c) return {};
  return ffpy_result(m.scalar_mul(*c));
}

constexpr bind::Signature kGfRankSig{
    .name = "rank", .doc = "rank($self)\n--\n\nThe rank over GF(q), for any shape.", .owner = "GfMatrix"};
// The elimination may run unlocked, so its error is carried out as a value and raised after
// ffpy_read has taken the lock back.
PyRef gfm_rank(Borrowed self, const Args<kGfRankSig>&) {
  PyGfMatrix& b = gfm_box(self);
  auto r = ffpy_read({&b}, [&] { return b.m.rank(); });
  if (!r) return bind::raise_instance(finite_field_pyerr(r.error()));
  return bind::new_uint(*r);
}

constexpr bind::Signature kGfRrefSig{
    .name = "rref",
    .doc = "rref($self)\n--\n\nThe reduced row echelon form R with an invertible transform U, U·A = R, its "
           "pivot columns and the rank, as a GfRref.",
    .owner = "GfMatrix"};
// The reduction may run unlocked; wrapping R and U as Python objects happens afterwards under the
// lock. If a later step fails, the local PyGfRref releases what it already owns.
PyRef gfm_rref(Borrowed self, const Args<kGfRrefSig>&) {
  PyGfMatrix& b = gfm_box(self);
  auto r = ffpy_read({&b}, [&] { return b.m.rref(); });
  if (!r) return bind::raise_instance(finite_field_pyerr(r.error()));
  PyGfRref out;
  // The shape has to be read before r->matrix is moved into its Python object below.
  out.rows = r->matrix.rows();
  out.cols = r->matrix.cols();
  out.pivots = std::move(r->pivots);
  out.rank = r->rank;
  out.matrix = wrap_gf_matrix(std::move(r->matrix));
  if (!out.matrix) return {};
  out.transform = wrap_gf_matrix(std::move(r->transform));
  if (!out.transform) return {};
  PyRef cls = gf_rref_class();
  if (!cls) return {};
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()), std::move(out));
}

constexpr bind::Signature kGfNullspaceSig{
    .name = "nullspace",
    .doc = "nullspace($self)\n--\n\nAn ncols x nullity matrix whose columns are a basis of {x : self·x = 0}.",
    .owner = "GfMatrix"};
// The result's shape follows from the rank: a 2x3 matrix of rank 2 has nullity 1 and gives a 3x1
// matrix.
PyRef gfm_nullspace(Borrowed self, const Args<kGfNullspaceSig>&) {
  PyGfMatrix& b = gfm_box(self);
  return ffpy_result(ffpy_read({&b}, [&] { return b.m.nullspace(); }));
}

constexpr bind::Signature kGfSolveSig{
    .name = "solve",
    .doc = "solve($self, rhs)\n--\n\nOne X with self·X = rhs (any shape of self); every solution is X plus the "
           "span of nullspace().",
    .owner = "GfMatrix"};
// rhs needs the type check before gfm_box may be applied to it. Both matrices are counted as
// shared, since the solver reads both with the lock possibly released.
PyRef gfm_solve(Borrowed self, const Args<kGfSolveSig>& args) {
  if (gf_matrix_from_py(args.given<"rhs">()) == nullptr) {
    args.prefix_error<"rhs">();
    return {};
  }
  PyGfMatrix &a = gfm_box(self), &b = gfm_box(args.given<"rhs">());
  return ffpy_result(ffpy_read({&a, &b}, [&] { return a.m.solve(b.m); }));
}

constexpr bind::Signature kGfInverseSig{
    .name = "inverse", .doc = "inverse($self)\n--\n\nThe inverse of a square non-singular matrix.", .owner = "GfMatrix"};
PyRef gfm_inverse(Borrowed self, const Args<kGfInverseSig>&) {
  PyGfMatrix& b = gfm_box(self);
  return ffpy_result(ffpy_read({&b}, [&] { return b.m.inverse(); }));
}

constexpr bind::Signature kGfDeterminantSig{
    .name = "determinant", .doc = "determinant($self)\n--\n\nThe determinant, an element.", .owner = "GfMatrix"};
// The result is a field element, not a number: an int in a prime field, otherwise a list of k
// coordinates. Reading the field after the unlocked part is fine because set_entry replaces
// entries and leaves the field alone.
PyRef gfm_determinant(Borrowed self, const Args<kGfDeterminantSig>&) {
  PyGfMatrix& b = gfm_box(self);
  auto d = ffpy_read({&b}, [&] { return b.m.determinant(); });
  if (!d) return bind::raise_instance(finite_field_pyerr(d.error()));
  return gf_element_to_py(b.m.field(), *d);
}

constexpr bind::Signature kGfCharpolySig{
    .name = "charpoly",
    .doc = "charpoly($self)\n--\n\nThe coefficients of det(x·I - A), ascending; the last is 1.",
    .owner = "GfMatrix"};
// For the 2x2 identity over GF(5) the polynomial is (x - 1)^2 = x^2 - 2x + 1, so the list is [1,
// 3, 1]. In an extension field each coefficient is itself a list of k ints.
PyRef gfm_charpoly(Borrowed self, const Args<kGfCharpolySig>&) {
  PyGfMatrix& b = gfm_box(self);
  auto cp = ffpy_read({&b}, [&] { return b.m.charpoly(); });
  if (!cp) return bind::raise_instance(finite_field_pyerr(cp.error()));
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(cp->size())));
  if (!list) return {};
  for (std::size_t i = 0; i < cp->size(); ++i) {
    PyRef v = gf_element_to_py(b.m.field(), (*cp)[i]);
    if (!v) return {};
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), v.release());
  }
  return list;
}

constexpr bind::Signature kGfCopySig{
    .name = "__copy__", .doc = "__copy__($self)\n--\n\nAn independent copy.", .owner = "GfMatrix"};
// The new object gets its own count of zero from wrap_gf_matrix, so it can be written to even
// while the source is being read unlocked.
PyRef gfm_copy(Borrowed self, const Args<kGfCopySig>&) { return wrap_gf_matrix(gfm_of(self).clone()); }

// A method needs an entry here to be visible in Python. The three constructors carry METH_CLASS;
// without it Python would demand an instance to call them on.
bind::Function g_gf_matrix_methods[] = {
    bind::make_function<kGfZerosSig, gfm_zeros>(METH_CLASS),
    bind::make_function<kGfIdentitySig, gfm_identity>(METH_CLASS),
    bind::make_function<kGfFromFlatSig, gfm_from_flat>(METH_CLASS),
    bind::make_function<kGfShapeSig, gfm_shape>(),
    bind::make_function<kGfEntrySig, gfm_entry>(),
    bind::make_function<kGfSetEntrySig, gfm_set_entry>(),
    bind::make_function<kGfToListSig, gfm_to_list>(),
    bind::make_function<kGfIsZeroSig, gfm_is_zero>(),
    bind::make_function<k_gfm_add_sig, gfm_add>(),
    bind::make_function<k_gfm_sub_sig, gfm_sub>(),
    bind::make_function<k_gfm_mul_sig, gfm_mul>(),
    bind::make_function<kGfNegSig, gfm_neg>(),
    bind::make_function<kGfScalarMulSig, gfm_scalar_mul>(),
    bind::make_function<kGfTransposeSig, gfm_transpose>(),
    bind::make_function<kGfRankSig, gfm_rank>(),
    bind::make_function<kGfRrefSig, gfm_rref>(),
    bind::make_function<kGfNullspaceSig, gfm_nullspace>(),
    bind::make_function<kGfSolveSig, gfm_solve>(),
    bind::make_function<kGfInverseSig, gfm_inverse>(),
    bind::make_function<kGfDeterminantSig, gfm_determinant>(),
    bind::make_function<kGfCharpolySig, gfm_charpoly>(),
    bind::make_function<kGfCopySig, gfm_copy>(),
};

template <PyRef (*Get)(const GfMatrix&)>
PyObject* gfm_getter(PyObject* self, void*) noexcept {
  return bind::guarded([&] { return Get(gfm_of(Borrowed(self))); });
}
// The field is copied into a new object on each read, so m.field is m.field is False while ==
// holds through same_field.
PyRef gfm_get_field(const GfMatrix& m) { return wrap_finite_field(m.field()); }
PyRef gfm_get_nrows(const GfMatrix& m) { return bind::new_uint(m.rows()); }
PyRef gfm_get_ncols(const GfMatrix& m) { return bind::new_uint(m.cols()); }

PyGetSetDef kGfMatrixGetSet[] = {
    {"field", &gfm_getter<gfm_get_field>, nullptr, "The field of the entries (a new FiniteField object).", nullptr},
    {"nrows", &gfm_getter<gfm_get_nrows>, nullptr, "The number of rows.", nullptr},
    {"ncols", &gfm_getter<gfm_get_ncols>, nullptr, "The number of columns.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Python may call the slot with the matrix on either side, as in 3 + M, so both operands are
// tested. NotImplemented lets the other type try its own version before Python raises a TypeError.
template <GfBinary Op>
PyObject* gfm_operator(PyObject* a, PyObject* b) noexcept {
  return bind::guarded([&]() -> PyRef {
    PyTypeObject* t = g_gf_matrix_class.type();
    if (!PyObject_TypeCheck(a, t) || !PyObject_TypeCheck(b, t)) return PyRef::from_borrowed(Py_NotImplemented);
    return gfm_binary_boxes<Op>(Borrowed(a), Borrowed(b));
  });
}

PyObject* gfm_negative(PyObject* self) noexcept {
  return bind::guarded([&] { return wrap_gf_matrix(gfm_of(Borrowed(self)).neg()); });
}

// Compares by value through GfMatrix::eq, with the lock held. An operand of another type makes the
// result unequal rather than an error, and the short-circuit keeps gfm_of away from it.
PyObject* gfm_richcompare(PyObject* a, PyObject* b, int op) noexcept {
  return bind::guarded([&]() -> PyRef {
    if (op != Py_EQ && op != Py_NE) return PyRef::from_borrowed(Py_NotImplemented);
    PyTypeObject* t = g_gf_matrix_class.type();
    const bool equal = PyObject_TypeCheck(a, t) && PyObject_TypeCheck(b, t) && gfm_of(Borrowed(a)).eq(gfm_of(Borrowed(b)));
    return bind::new_bool(op == Py_EQ ? equal : !equal);
  });
}

PyObject* gfm_repr(PyObject* self) noexcept {
  return bind::guarded([&] {
    const GfMatrix& m = gfm_of(Borrowed(self));
    return bind::new_str(("GfMatrix(" + std::to_string(m.rows()) + "x" + std::to_string(m.cols()) + " over " +
                          m.field().display() + ")")
                             .c_str());
  });
}
PyObject* gfm_str(PyObject* self) noexcept {
  return bind::guarded([&] { return bind::new_str(gfm_of(Borrowed(self)).display().c_str()); });
}

// Matrices compare by value and can change through set_entry, so hashing is refused: a key altered
// after insertion could no longer be found. The product is bound to @ alone, with no slot for *.
const PyType_Slot kGfMatrixSlots[] = {
    {Py_tp_new, bind::make_constructor<kGfMatrixNewSig, gf_matrix_new>()},
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<PyGfMatrix>)},
    {Py_tp_getset, kGfMatrixGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(&gfm_repr)},
    {Py_tp_str, reinterpret_cast<void*>(&gfm_str)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&gfm_richcompare)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {Py_nb_add, reinterpret_cast<void*>(&gfm_operator<GfMatrix::add>)},
    {Py_nb_subtract, reinterpret_cast<void*>(&gfm_operator<GfMatrix::sub>)},
    {Py_nb_matrix_multiply, reinterpret_cast<void*>(&gfm_operator<GfMatrix::mul>)},
    {Py_nb_negative, reinterpret_cast<void*>(&gfm_negative)},
};

// The instance stores PyGfMatrix, the box with the count, not a bare GfMatrix. basicsize,
// instance_dealloc and gfm_box must all name that type.
const bind::ClassSpec kGfMatrixSpec{
    .name = "talvoro.GfMatrix",
    .doc = kGfMatrixNewSig.doc,
    .basicsize = static_cast<int>(sizeof(bind::Instance<PyGfMatrix>)),
    .methods = g_gf_matrix_methods,
    .slots = kGfMatrixSlots,
};

// ---------------------------------------------------------------- GfRref

constexpr bind::Signature kRrefPivotsSig{
    .name = "pivots", .doc = "pivots($self)\n--\n\nThe pivot column of each of the first rank rows.", .owner = "GfRref"};
// Builds a fresh list on each call, so a caller who edits it leaves the stored pivots untouched.
PyRef rref_pivots(Borrowed self, const Args<kRrefPivotsSig>&) {
  const PyGfRref& r = rref_of(self);
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(r.pivots.size())));
  if (!list) return {};
  for (std::size_t i = 0; i < r.pivots.size(); ++i) {
    PyRef v = bind::new_uint(r.pivots[i]);
    if (!v) return {};
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), v.release());
  }
  return list;
}

bind::Function g_gf_rref_methods[] = {bind::make_function<kRrefPivotsSig, rref_pivots>()};

PyObject* rref_get_rank(PyObject* self, void*) noexcept {
  return bind::guarded([&] { return bind::new_uint(rref_of(Borrowed(self)).rank); });
}
// Hands out a reference to the stored object instead of a copy. A set_entry on it is therefore
// seen by later reads of the property; copy.copy gives a matrix that can be edited apart.
PyObject* rref_get_matrix(PyObject* self, void*) noexcept {
  return bind::guarded([&] { return rref_of(Borrowed(self)).matrix.borrow().ref(); });
}
PyObject* rref_get_transform(PyObject* self, void*) noexcept {
  return bind::guarded([&] { return rref_of(Borrowed(self)).transform.borrow().ref(); });
}

PyGetSetDef kGfRrefGetSet[] = {
    {"rank", &rref_get_rank, nullptr, "The rank of the input.", nullptr},
    {"matrix", &rref_get_matrix, nullptr, "R, the reduced row echelon form (the same object on every read).", nullptr},
    {"transform", &rref_get_transform, nullptr, "U, invertible, with U·A = R (the same object on every read).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// A 2x3 input of rank 2 with pivots in columns 0 and 2 prints as GfRref(rank=2, pivots=[0, 2],
// shape=(2, 3)).
PyObject* rref_repr(PyObject* self) noexcept {
  return bind::guarded([&] {
    const PyGfRref& r = rref_of(Borrowed(self));
    std::string piv = "[";
    for (std::size_t i = 0; i < r.pivots.size(); ++i) piv += (i > 0 ? ", " : "") + std::to_string(r.pivots[i]);
    piv += "]";
    return bind::new_str(("GfRref(rank=" + std::to_string(r.rank) + ", pivots=" + piv + ", shape=(" +
                          std::to_string(r.rows) + ", " + std::to_string(r.cols) + "))")
                             .c_str());
  });
}

// No constructor slot is listed: gfm_rref is where an instance gets its content, with R and U
// already set.
const PyType_Slot kGfRrefSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<PyGfRref>)},
    {Py_tp_getset, kGfRrefGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(&rref_repr)},
};

const bind::ClassSpec kGfRrefSpec{
    .name = "talvoro.GfRref",
    .doc = "The reduced row echelon form of a GfMatrix: rank, matrix R, transform U with U·A = R, pivots.",
    .basicsize = static_cast<int>(sizeof(bind::Instance<PyGfRref>)),
    .methods = g_gf_rref_methods,
    .slots = kGfRrefSlots,
};

}  // namespace

// ---------------------------------------------------------------- shared entry points

PyRef finite_field_class() { return g_finite_field_class.get(kFiniteFieldSpec); }
// The spec reaches the cell through these functions, so code that may run before an instance
// exists should call them rather than type(), and must test the result for null.
PyRef gf_matrix_class() { return g_gf_matrix_class.get(kGfMatrixSpec); }
PyRef gf_rref_class() { return g_gf_rref_class.get(kGfRrefSpec); }

PyRef wrap_finite_field(FiniteField f) {
  PyRef cls = finite_field_class();
  if (!cls) return {};
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()), std::move(f));
}

// Takes the matrix by value and moves it into a new box whose count starts at zero. Callers that
// hand over a temporary or a moved matrix avoid copying the entries.
PyRef wrap_gf_matrix(GfMatrix m) {
  PyRef cls = gf_matrix_class();
  if (!cls) return {};
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()), PyGfMatrix{std::move(m), 0});
}

// Returns a pointer into the Python object, not a copy: it stays valid while that object is alive,
// and the caller must not free it. Null means a Python error is pending.
const FiniteField* finite_field_from_py(Borrowed obj) {
  FiniteField* out = nullptr;
  // Called for its effect, so that the class cell is filled before extract_instance uses it. The
  // reference it returns is dropped at once.
  if (!finite_field_class()) return nullptr;
  if (!bind::extract_instance(obj, g_finite_field_class, "FiniteField", out)) return nullptr;
  return out;
}

// Points at the matrix inside the box and so bypasses the shared count. Code that releases the
// lock or writes through this pointer has to deal with the count itself.
GfMatrix* gf_matrix_from_py(Borrowed obj) {
  PyGfMatrix* out = nullptr;
  if (!gf_matrix_class()) return nullptr;
  if (!bind::extract_instance(obj, g_gf_matrix_class, "GfMatrix", out)) return nullptr;
  return &out->m;
}

// Tries the integer reading first and the sequence reading second. With p = 7, 10 becomes the
// element 3, and [10, -3] becomes the coordinates 3 and 4. nullopt always comes with a pending
// Python error, so callers simply return.
std::optional<GfElem> gf_element_from_py(const FiniteField& field, Borrowed obj) {
  const std::uint64_t p = field.characteristic();
  std::uint64_t c = 0;
  switch (ffpy_coordinate(obj, p, c)) {
    case CoordOutcome::Ok: return field.element_from_int(c);
    case CoordOutcome::Error: return std::nullopt;
    case CoordOutcome::TooLarge:
      // An int that is too wide gets an OverflowError with advice on reducing it. Another
      // integer-like object of that size gets the general TypeError.
      if (PyLong_Check(obj.get())) {
        bind::raise_overflow_error(
            "this integer is too large to reduce into GF(q) here; reduce it modulo the characteristic before "
            "passing it");
        return std::nullopt;
      }
      bind::raise_type_error(kGfElementTypeError);
      return std::nullopt;
    case CoordOutcome::NotInteger: break;
  }
  if (PyUnicode_Check(obj.get()) || !PySequence_Check(obj.get())) {
    bind::raise_type_error(kGfElementTypeError);
    return std::nullopt;
  }
  const Py_ssize_t n = PySequence_Size(obj.get());
  if (n < 0) return std::nullopt;
  std::vector<std::uint64_t> coords;
  coords.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyRef item = PyRef::steal(PySequence_GetItem(obj.get(), i));
    if (!item) return std::nullopt;
    std::uint64_t v = 0;
    const CoordOutcome o = ffpy_coordinate(item.borrow(), p, v);
    if (o == CoordOutcome::Error) return std::nullopt;
    // Covers NotInteger and TooLarge alike, so nested lists are refused, and so is an oversized
    // coordinate: 2**200 alone raises OverflowError, while [2**200] raises TypeError.
    if (o != CoordOutcome::Ok) {
      bind::raise_type_error(kGfElementTypeError);
      return std::nullopt;
    }
    coords.push_back(v);
  }
  // The number of coordinates is not checked in the loop; a sequence that the field does not
  // accept is reported by element_from_coeffs and raised as a field error.
  auto e = field.element_from_coeffs(coords);
  if (!e) {
    bind::raise_instance(finite_field_pyerr(e.error()));
    return std::nullopt;
  }
  return std::move(*e);
}

PyRef gf_element_to_py(const FiniteField& field, const GfElem& e) {
  // An element may have no stored coordinates, which stands for zero, so e[0] is read after the
  // empty test.
  if (field.is_prime_field()) return bind::new_uint(e.empty() ? 0 : e[0]);
  // Short vectors are filled up to the degree so that Python sees k coordinates each time: in
  // GF(8), {1} becomes [1, 0, 0] and an empty element becomes [0, 0, 0].
  const GfElem padded = pad_coeffs(e, field.degree());
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(padded.size())));
  if (!list) return {};
  for (std::size_t i = 0; i < padded.size(); ++i) {
    PyRef v = bind::new_uint(padded[i]);
    if (!v) return {};
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), v.release());
  }
  return list;
}

// Builds the exception object without raising it; callers pass it to bind::raise_instance. Keeping
// the conversion in one place gives the errors of all three classes the same Python type.
PyRef finite_field_pyerr(const FiniteFieldError& err) {
  return domain_error_to_pyerr(py_finite_field_error_type(), err, "E-GFQ-012");
}

// Creates each class through its accessor and adds it to the module, stopping at the first failure
// with false. Names added before that stay in the module, so the caller should treat false as a
// failed import.
bool register_ffield(Borrowed module) {
  for (auto [name, get] : {std::pair{"FiniteField", &finite_field_class}, std::pair{"GfMatrix", &gf_matrix_class},
                           std::pair{"GfRref", &gf_rref_class}}) {
    PyRef cls = get();
    if (!cls || !add_to_module(module, name, std::move(cls))) return false;
  }
  return add_to_module(module, "FiniteFieldError", py_finite_field_error_type());
}

}  // namespace talvoro::py
