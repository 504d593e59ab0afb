/*
 * Implements the Python class Matrix, an immutable table of expression ids paired with a strong
 * reference to the pool that gives those ids their meaning. Input rows are coerced into one pool,
 * operators and methods hand the inner matrix to the engine, and results are wrapped again with
 * the same pool. Engine errors pass through converters that prefer a more detailed note left by
 * the engine over the generic message. Matrix exponentials and inverses also leave the hypotheses
 * they assumed in per-thread lists, which two module functions read back afterwards. The class
 * object itself is created on first use and is shared by construction, type tests and wrapping.
 */
#include "matrix_class.hpp"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bind/error.hpp"
#include "bind/gil.hpp"
#include "bind/guard.hpp"
#include "bind/type.hpp"
#include "budget/budget.hpp"
#include "convert.hpp"
#include "derived_result.hpp"
#include "error_conversion.hpp"
#include "exceptions.hpp"
#include "handles.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/pool.hpp"
#include "matrix/registers.hpp"
#include "matrix/zero_test.hpp"
#include "pool_checks.hpp"
#include "simplify/rules.hpp"

namespace talvoro::py {

namespace {

template <const bind::Signature& S>
using Args = bind::Args<S>;

// Holds the class object. It stays empty until matrix_class() first asks for it, which is why
// matrix_state has to allow for a null type.
bind::TypeCell g_matrix;


// Casts without checking, so self must already be known to be a Matrix. Python's method and getter
// descriptors ensure that for self; other operands have to go through matrix_state.
MatrixObject& state(Borrowed self) { return bind::instance_value<MatrixObject>(self.get()); }
// The reference is borrowed through the object's own pool reference and is valid only while that
// MatrixObject lives.
const ExprPool& pool_of(const MatrixObject& s) { return core_pool(s.pool.borrow()); }

// The per-thread texts of the last matrix_exp and inverse (the binding's own copies).
thread_local std::vector<std::string> t_exp_conditions;
// Both lists hold finished text rather than facts, so they can still be read after the pool they
// came from has gone. They are emptied before the engine runs and filled only after it succeeds,
// so an engine error leaves them empty.
thread_local std::vector<std::string> t_inverse_conditions;

// The pool must be the one the facts were produced in, since a fact refers to its expressions by
// id.
std::vector<std::string> fact_texts(const std::vector<Fact>& facts, const ExprPool& pool) {
  std::vector<std::string> out;
  for (const Fact& f : facts) out.push_back(fact_text(pool, f));
  return out;
}

PyRef str_list(const std::vector<std::string>& v) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(v.size())));
  if (!list) return {};
  for (std::size_t i = 0; i < v.size(); ++i) {
    PyRef s = bind::new_str(v[i]);
    if (!s) return {};
    // PyList_SET_ITEM steals the reference, hence the release(). If a later element fails, the
    // list is dropped with its remaining slots still null, which list deallocation allows.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), s.release());
  }
  return list;
}

// A parked budget stop is the report; otherwise the engine's own error.
template <class E>
PyRef raise_engine(const E& err, PyRef (*convert)(const E&)) {
  // Asked first because a stopped computation also comes back as an ordinary engine error, and
  // converting that one would hide the real reason.
  if (std::optional<PyRef> parked = budget_exceeded_to_pyerr()) return bind::raise_instance(std::move(*parked));
  return bind::raise_instance(convert(err));
}

// Looks at the entries of the whole matrix. When it returns false the exception is already set, so
// the caller just returns an empty PyRef. It has to run while the interpreter lock is held,
// because it may raise.
bool depth_ok(const MatrixObject& s) {
  if (std::optional<DepthRefusal> r = check_depth_all(pool_of(s), s.m.entries)) {
    raise_depth_refusal(*r);
    return false;
  }
  return true;
}

// The class comes from the caller and the message, code and remediation come from the note, so
// Python code catches the same exception type whether or not a note was found.
PyRef note_exception(PyRef cls, const ZeroTestNote& note) {
  return build_core_exception(cls.borrow(), note.message(), note.code(), note.remediation());
}

// Takes the matrices by value so that each can be moved into its Python object without copying its
// entries. An empty vector gives an empty list, not an error.
PyRef matrix_list(std::vector<Matrix> ms, Borrowed pool) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(ms.size())));
  if (!list) return {};
  for (std::size_t i = 0; i < ms.size(); ++i) {
    PyRef m = new_matrix(std::move(ms[i]), pool);
    if (!m) return {};
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), m.release());
  }
  return list;
}

// Lets a caller pass freshly built objects without testing each one: a null item means its
// construction failed with an exception set, and the whole tuple then becomes null too.
PyRef tuple_of(std::initializer_list<PyRef> items) {
  PyRef t = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
  if (!t) return {};
  Py_ssize_t i = 0;
  for (const PyRef& it : items) {
    if (!it) return {};
    // Elements of an initializer_list are const and cannot be moved from, so the tuple gets a new
    // reference and the temporary gives up its own later.
    PyTuple_SET_ITEM(t.get(), i++, Py_NewRef(it.get()));
  }
  return t;
}

}  // namespace

// ---------------------------------------------------------------- converters

PyRef matrix_error_to_pyerr(const MatrixError& e) {
  // The callers in this unit hold the lock already; taking it again simply nests, and a caller
  // without it is served as well.
  bind::GilEnsure gil;
  if (e.kind() == MatrixError::Kind::SingularMatrix)
    if (std::optional<ZeroTestNote> note = take_zero_test_note()) return note_exception(py_matrix_error_type(), *note);
  return core_error_to_pyerr(py_matrix_error_type().borrow(), e);
}

// Notes are consulted only for the error kinds they can explain, so that a note on another subject
// is not attached to, say, a shape error. For an unsupported field the refusal of the matrix
// exponential is tried before the zero-test note.
PyRef linear_algebra_error_to_pyerr(const LinearAlgebraError& e) {
  bind::GilEnsure gil;
  PyRef cls = py_linear_algebra_error_type();
  if (e.kind() == LinearAlgebraError::Kind::MinimalPolynomialDegree)
    if (std::optional<SpectrumRefusal> r = take_spectrum_note()) return core_error_to_pyerr(cls.borrow(), *r);
  if (e.kind() == LinearAlgebraError::Kind::UnsupportedField) {
    if (std::optional<MatrixExpRefusal> r = take_matrix_exp_refusal()) return core_error_to_pyerr(cls.borrow(), *r);
    if (std::optional<ZeroTestNote> note = take_zero_test_note()) return note_exception(cls, *note);
  }
  return core_error_to_pyerr(cls.borrow(), e);
}

// Works like the linear algebra converter with other pairings: a missing closed form is explained
// by the spectrum note, a failed null space by the zero-test note. Without a matching note the
// engine's own error is converted.
PyRef eigen_error_to_pyerr(const EigenError& e) {
  bind::GilEnsure gil;
  PyRef cls = py_eigen_error_type();
  if (e.kind() == EigenError::Kind::NoClosedForm)
    if (std::optional<SpectrumRefusal> r = take_spectrum_note()) return core_error_to_pyerr(cls.borrow(), *r);
  if (e.kind() == EigenError::Kind::NullspaceFailed)
    if (std::optional<ZeroTestNote> note = take_zero_test_note()) return note_exception(cls, *note);
  return core_error_to_pyerr(cls.borrow(), e);
}

// ---------------------------------------------------------------- objects

PyRef matrix_class();

// The ids in m must belong to pool; nothing here checks it. The result has the base class Matrix
// even when the operand was an instance of a Python subclass, whereas the constructor honours the
// subclass.
PyRef new_matrix(Matrix m, Borrowed pool) {
  PyRef cls = matrix_class();
  if (!cls) return {};
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()), MatrixObject{std::move(m), pool.ref()});
}

// Gives null without setting an exception, which leaves the choice to the caller: the operator
// slots answer NotImplemented, the named methods raise a conversion error.
MatrixObject* matrix_state(Borrowed obj) noexcept {
  PyTypeObject* type = g_matrix.type();
  // While the class has not been created no object can be an instance of it, so a null type means
  // no. PyObject_TypeCheck also accepts instances of subclasses.
  if (type == nullptr || !PyObject_TypeCheck(obj.get(), type)) return nullptr;
  return &state(obj);
}

namespace {

// ---------------------------------------------------------------- construction

std::expected<std::pair<Matrix, PyRef>, bool> matrix_from_py_rows(Borrowed rows) {
  // Works in passes: measure the rows, fetch the entries while looking for a pool, coerce the
  // entries into that pool, then build the matrix. The bool in the error carries no information;
  // an error return means that a Python exception is set.
  auto fail = std::unexpected(false);
  const Py_ssize_t n = bind::sequence_length_for_list(rows);
  if (n < 0) {
    bind::prefix_argument_error("rows");
    return fail;
  }
  // The fetched rows are kept, so a sequence type with its own __getitem__ is asked once per row
  // and the lengths belong to the very objects read later.
  std::vector<PyRef> row_objs;
  std::vector<Py_ssize_t> lens;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyRef r = PyRef::steal(PySequence_GetItem(rows.get(), i));
    if (!r) return fail;
    const Py_ssize_t k = bind::sequence_length_for_list(r.borrow());
    if (k < 0) {
      bind::prefix_argument_error("rows");
      return fail;
    }
    row_objs.push_back(std::move(r));
    lens.push_back(k);
  }
  if (n == 0) {
    bind::raise_value_error("Matrix must have at least one row");
    return fail;
  }
  // Tested after all rows have been measured, so a row that is not a sequence is reported ahead of
  // an empty one: for [[], 5] the error is about the 5.
  for (Py_ssize_t k : lens)
    if (k == 0) {
      bind::raise_value_error("Matrix must have at least one column (a row is empty)");
      return fail;
    }
  // Entries are stored before any is converted, because the pool may turn up late. In [[1, 2], [x,
  // 3]] the numbers 1 and 2 can be interned only once x has been seen.
  std::vector<std::vector<PyRef>> items(static_cast<std::size_t>(n));
  PyRef pool;
  for (std::size_t i = 0; i < row_objs.size(); ++i)
    for (Py_ssize_t j = 0; j < lens[i]; ++j) {
      PyRef it = PyRef::steal(PySequence_GetItem(row_objs[i].get(), j));
      if (!it) return fail;
      // The first Expr or DerivedResult settles the pool. Later entries are not compared here;
      // expr_like_in_pool judges them in the next pass.
      if (!pool) {
        if (is_expr(it.borrow())) pool = PyRef::from_borrowed(expr_view(it.borrow()).pool);
        else if (is_derived_result(it.borrow())) pool = derived_record(it.borrow()).pool;
      }
      items[i].push_back(std::move(it));
    }
  if (!pool) {
    bind::raise_type_error(
        "Matrix.from_rows could not determine an ExprPool: at least one entry must be an Expr or DerivedResult (bare "
        "int/float entries are coerced into that pool, but the pool cannot be inferred from numbers alone)");
    return fail;
  }
  std::vector<std::vector<ExprId>> ids(items.size());
  for (std::size_t i = 0; i < items.size(); ++i)
    for (const PyRef& it : items[i]) {
      ExprId id = 0;
      if (!expr_like_in_pool(pool.borrow(), it.borrow(), id)) return fail;
      ids[i].push_back(id);
    }
  // Up to here only empty rows have been refused. Rows of unequal length, such as [[x, 1], [2]],
  // are left to Matrix::from_rows, whose error is raised as a matrix error.
  std::expected<Matrix, MatrixError> m = Matrix::from_rows(std::move(ids));
  if (!m) {
    bind::raise_instance(matrix_error_to_pyerr(m.error()));
    return fail;
  }
  // The strong pool reference moves out together with the matrix, so the ids stay meaningful
  // without a gap in ownership.
  return std::make_pair(std::move(*m), std::move(pool));
}

constexpr bind::Signature kMatrixNewSig{
    .name = "Matrix",
    .doc = "Matrix(rows)\n--\n\n"
           "A symbolic matrix: a rectangular table of expressions of one ExprPool, built from a list of rows. Each "
           "entry is an Expr, a DerivedResult (its value), or a Python int or float, which is interned in the pool of "
           "the first Expr or DerivedResult found. Matrices never change: every operation returns a new object."};
// Builds an instance of the type it was called on, so a subclass constructor yields the subclass.
PyRef matrix_new(PyTypeObject* type, const Args<kMatrixNewSig>& args) {
  auto r = matrix_from_py_rows(args.given<"rows">());
  if (!r) return {};
  return bind::new_instance(type, MatrixObject{std::move(r->first), std::move(r->second)});
}

constexpr bind::Signature kFromRowsSig{
    .name = "from_rows",
    .doc = "from_rows(rows)\n--\n\n"
           "Matrix from a list of rows; each entry an `Expr`, `DerivedResult`, Python int or float; bare numbers are "
           "coerced into the pool of the first `Expr`/`DerivedResult` found anywhere in `rows`; without any, "
           "`TypeError`.",
    .owner = "Matrix"};
// A static method, so the first parameter carries no object and the class it was called through is
// unknown; the result is a plain Matrix.
PyRef matrix_from_rows(Borrowed, const Args<kFromRowsSig>& args) {
  auto r = matrix_from_py_rows(args.given<"rows">());
  if (!r) return {};
  return new_matrix(std::move(r->first), r->second.borrow());
}

// ---------------------------------------------------------------- accessors

PyRef get_rows(Borrowed self) { return bind::new_uint(state(self).m.rows); }
PyRef get_cols(Borrowed self) { return bind::new_uint(state(self).m.cols); }

// The null setters make both attributes read-only, and the all-null last row is the end marker
// CPython looks for.
PyGetSetDef kMatrixGetSet[] = {
    {"rows", &bind::getter_slot<get_rows>, nullptr, "Number of rows.", nullptr},
    {"cols", &bind::getter_slot<get_cols>, nullptr, "Number of columns.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr bind::Signature kShapeSig{.name = "shape", .doc = "shape($self)\n--\n\nTuple (rows, cols).", .owner = "Matrix"};
PyRef matrix_shape(Borrowed self, const Args<kShapeSig>&) {
  const Matrix& m = state(self).m;
  return tuple_of({bind::new_uint(m.rows), bind::new_uint(m.cols)});
}

constexpr bind::Signature kGetSig{.name = "get", .doc = "get($self, r, c)\n--\n\nOne entry (0-based row and column).", .owner = "Matrix"};
PyRef matrix_get(Borrowed self, const Args<kGetSig>& args) {
  const MatrixObject& s = state(self);
  // An index can end in three ways: a usable value, an empty optional for an integer that does not
  // fit in 64 bits, or a false return with the exception set.
  std::optional<std::uint64_t> r, c;
  if (!extract_u64_or_overflow(args.given<"r">(), r) || !extract_u64_or_overflow(args.given<"c">(), c)) return {};
  // Indices do not count from the end as they do for Python lists. In a 2x3 matrix (1, 2) is the
  // last entry, and (2, 0) is already out of range.
  if (r && c && *r < s.m.rows && *c < s.m.cols) return wrap_expr(s.pool.borrow(), s.m.at(*r, *c));
  std::string rt, ct;
  if (r && c) {
    rt = std::to_string(*r);
    ct = std::to_string(*c);
  } else {
    // At least one index did not fit, so its digits can come only from the Python object itself.
    // An index of 2**70 is thus shown in full in the message, and both indices are rendered the
    // same way.
    PyRef a = PyRef::steal(PyObject_Str(args.given<"r">().get()));
    PyRef b = PyRef::steal(PyObject_Str(args.given<"c">().get()));
    if (!a || !b) return {};
    rt = PyUnicode_AsUTF8(a.get());
    ct = PyUnicode_AsUTF8(b.get());
  }
  return bind::raise_error(PyExc_IndexError, fmt::format("matrix index ({}, {}) out of range for a {}x{} matrix", rt,
                                                         ct, s.m.rows, s.m.cols));
}

constexpr bind::Signature kToListSig{.name = "to_list", .doc = "to_list($self)\n--\n\nList of rows, each a list of `Expr`.", .owner = "Matrix"};
PyRef matrix_to_list(Borrowed self, const Args<kToListSig>&) {
  const MatrixObject& s = state(self);
  // New lists are built on each call, so a caller may change them without affecting the matrix.
  PyRef out = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(s.m.rows)));
  if (!out) return {};
  for (std::size_t r = 0; r < s.m.rows; ++r) {
    PyRef row = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(s.m.cols)));
    if (!row) return {};
    for (std::size_t c = 0; c < s.m.cols; ++c) {
      PyRef e = wrap_expr(s.pool.borrow(), s.m.at(r, c));
      if (!e) return {};
      PyList_SET_ITEM(row.get(), static_cast<Py_ssize_t>(c), e.release());
    }
    // The finished row is handed over only after all its entries are in place; a failure before
    // that drops both lists through their PyRefs.
    PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(r), row.release());
  }
  return out;
}

constexpr bind::Signature kTransposeSig{.name = "transpose", .doc = "transpose($self)\n--\n\nThe transpose.", .owner = "Matrix"};
PyRef matrix_transpose(Borrowed self, const Args<kTransposeSig>&) {
  const MatrixObject& s = state(self);
  return new_matrix(Matrix::transpose(s.m), s.pool.borrow());
}

constexpr bind::Signature kTraceSig{.name = "trace", .doc = "trace($self)\n--\n\nSum of the diagonal entries (not simplified).", .owner = "Matrix"};
PyRef matrix_trace(Borrowed self, const Args<kTraceSig>&) {
  const MatrixObject& s = state(self);
  // The stride used below finds the diagonal only when the row and column counts agree.
  if (s.m.rows != s.m.cols) return bind::raise_value_error("trace() requires a square matrix");
  IdList d;
  // Entries lie row after row, so neighbouring diagonal entries are cols + 1 apart: for a 3x3
  // matrix the positions are 0, 4 and 8.
  for (std::size_t i = 0; i < s.m.rows; ++i) d.push_back(s.m.entries[i * (s.m.cols + 1)]);
  return wrap_expr(s.pool.borrow(), add(pool_of(s), std::move(d)));
}

// Serves multiply(), the @ operator and Matrix * Matrix alike, so a pool mismatch is reported
// under the name Matrix.__matmul__ for all three. The pools are compared first, because the engine
// sees only ids and one pool; unsuitable shapes are reported by Matrix::mul.
PyRef product_same_pool(const MatrixObject& a, const MatrixObject& b) {
  if (!check_same_pool("Matrix.__matmul__", {PoolArg("self.pool", a.pool.borrow()), PoolArg("other.pool", b.pool.borrow())}))
    return {};
  auto p = Matrix::mul(a.m, b.m, pool_of(a));
  if (!p) return bind::raise_instance(matrix_error_to_pyerr(p.error()));
  return new_matrix(std::move(*p), a.pool.borrow());
}

constexpr bind::Signature kMultiplySig{.name = "multiply", .doc = "multiply($self, other)\n--\n\nMatrix product ``self @ other``.", .owner = "Matrix"};
PyRef matrix_multiply(Borrowed self, const Args<kMultiplySig>& args) {
  MatrixObject* other = matrix_state(args.given<"other">());
  // A named method has no reflected operand for Python to try next, so a wrong type is an error
  // here, where the @ slot answers NotImplemented.
  if (other == nullptr) {
    bind::raise_conversion_error(args.given<"other">(), "Matrix");
    Args<kMultiplySig>::prefix_error<"other">();
    return {};
  }
  return product_same_pool(state(self), *other);
}

constexpr bind::Signature kScalarMulSig{
    .name = "scalar_mul",
    .doc = "scalar_mul($self, other)\n--\n\nEvery entry multiplied by a scalar (`Expr`, `DerivedResult`, int or float).",
    .owner = "Matrix"};
PyRef matrix_scalar_mul(Borrowed self, const Args<kScalarMulSig>& args) {
  const MatrixObject& s = state(self);
  Borrowed o = args.given<"other">();
  ExprId id = 0;
  // Expressions go through the pool check; anything else is tried as a Python number and interned
  // in the matrix's own pool.
  if (is_expr(o) || is_derived_result(o)) {
    if (!expr_like_in_pool(s.pool.borrow(), o, id)) return {};
  } else {
    // Error means an exception is already set and must be passed on unchanged. NoNumber sets none,
    // so the message is raised here.
    switch (py_number_to_expr(pool_of(s), o, id)) {
      case NumberOutcome::Number: break;
      case NumberOutcome::Error: return {};
      case NumberOutcome::NoNumber: return bind::raise_type_error("scalar_mul expects a scalar (Expr, DerivedResult, int, or float)");
    }
  }
  return new_matrix(Matrix::scalar_mul(s.m, id, pool_of(s)), s.pool.borrow());
}

constexpr bind::Signature kHadamardSig{.name = "hadamard", .doc = "hadamard($self, other)\n--\n\nElementwise product of two matrices of the same shape.", .owner = "Matrix"};
PyRef matrix_hadamard(Borrowed self, const Args<kHadamardSig>& args) {
  const MatrixObject& s = state(self);
  MatrixObject* o = matrix_state(args.given<"other">());
  if (o == nullptr) {
    bind::raise_conversion_error(args.given<"other">(), "Matrix");
    Args<kHadamardSig>::prefix_error<"other">();
    return {};
  }
  // The pools have to agree before any entry is combined, since the products below are all built
  // in the pool of self.
  if (!check_same_pool("Matrix.hadamard", {PoolArg("self.pool", s.pool.borrow()), PoolArg("other.pool", o->pool.borrow())}))
    return {};
  if (s.m.rows != o->m.rows || s.m.cols != o->m.cols)
    return bind::raise_instance(matrix_error_to_pyerr(MatrixError::dimension_mismatch(
        fmt::format("cannot take Hadamard product of {}×{} and {}×{}: shapes must match", s.m.rows, s.m.cols,
                    o->m.rows, o->m.cols))));
  // The shape test above keeps o->m.at(r, c) in range. The products are built as they stand and
  // not simplified; for rows [a, b] and [c, d] the result row holds a·c and b·d.
  std::vector<std::vector<ExprId>> rows(s.m.rows);
  for (std::size_t r = 0; r < s.m.rows; ++r)
    for (std::size_t c = 0; c < s.m.cols; ++c) rows[r].push_back(mul(pool_of(s), {s.m.at(r, c), o->m.at(r, c)}));
  auto m = Matrix::from_rows(std::move(rows));
  if (!m) return bind::raise_instance(matrix_error_to_pyerr(m.error()));
  return new_matrix(std::move(*m), s.pool.borrow());
}

constexpr bind::Signature kSimplifySig{.name = "simplify", .doc = "simplify($self)\n--\n\nEvery entry simplified.", .owner = "Matrix"};
PyRef matrix_simplify(Borrowed self, const Args<kSimplifySig>&) {
  const MatrixObject& s = state(self);
  const ExprPool& pool = pool_of(s);
  // The lambda reads only the inner matrix and the core pool, both kept alive by self, so it needs
  // no interpreter lock. The Python object is made after the lock has been taken back.
  Matrix r = bind::without_gil([&] { return Matrix::simplify(s.m, pool); });
  return new_matrix(std::move(r), s.pool.borrow());
}

// ---------------------------------------------------------------- linear algebra

// Runs `f` (lock released when `release`) after the depth guard when `depth`.
template <class F>
auto engine(const MatrixObject& s, bool release, F&& f) {
  // No depth check happens here: a method that wants one calls depth_ok beforehand, while it can
  // still raise. With release set, f must not touch Python objects, because other threads may be
  // running Python code at that time.
  if (release) return bind::without_gil(std::forward<F>(f));
  return std::forward<F>(f)();
}

constexpr bind::Signature kDetSig{.name = "det", .doc = "det($self)\n--\n\nThe determinant.", .owner = "Matrix"};
PyRef matrix_det(Borrowed self, const Args<kDetSig>&) {
  const MatrixObject& s = state(self);
  const ExprPool& pool = pool_of(s);
  auto r = engine(s, true, [&] { return Matrix::det(s.m, pool); });
  if (!r) return raise_engine(r.error(), matrix_error_to_pyerr);
  return wrap_expr(s.pool.borrow(), *r);
}

constexpr bind::Signature kRankSig{.name = "rank", .doc = "rank($self)\n--\n\nThe rank.", .owner = "Matrix"};
PyRef matrix_rank(Borrowed self, const Args<kRankSig>&) {
  const MatrixObject& s = state(self);
  if (!depth_ok(s)) return {};
  // Called directly and not through engine(), so the interpreter lock stays held for the whole
  // computation.
  auto r = rank(s.m, pool_of(s));
  if (!r) return raise_engine(r.error(), linear_algebra_error_to_pyerr);
  return bind::new_uint(*r);
}

constexpr bind::Signature kRrefSig{.name = "rref", .doc = "rref($self)\n--\n\nThe reduced row echelon form.", .owner = "Matrix"};
PyRef matrix_rref(Borrowed self, const Args<kRrefSig>&) {
  const MatrixObject& s = state(self);
  if (!depth_ok(s)) return {};
  const ExprPool& pool = pool_of(s);
  auto r = engine(s, true, [&] { return rref(s.m, pool); });
  if (!r) return raise_engine(r.error(), linear_algebra_error_to_pyerr);
  // Only the matrix part of the result is handed to Python; whatever else the engine returns with
  // it ends here.
  return new_matrix(std::move(r->matrix), s.pool.borrow());
}

// Shared body of the three methods that return a basis. The engine function is a template
// argument, so a further one fits if it has this exact signature and error type. An empty basis,
// as for the null space of an invertible matrix, comes out as an empty list.
template <std::expected<std::vector<Matrix>, LinearAlgebraError> (*Op)(const Matrix&, const ExprPool&)>
PyRef space_method(Borrowed self) {
  const MatrixObject& s = state(self);
  if (!depth_ok(s)) return {};
  const ExprPool& pool = pool_of(s);
  auto r = engine(s, true, [&] { return Op(s.m, pool); });
  if (!r) return raise_engine(r.error(), linear_algebra_error_to_pyerr);
  return matrix_list(std::move(*r), s.pool.borrow());
}

constexpr bind::Signature kNullspaceSig{.name = "nullspace", .doc = "nullspace($self)\n--\n\nA basis of the right null space, as column matrices.", .owner = "Matrix"};
PyRef matrix_nullspace(Borrowed self, const Args<kNullspaceSig>&) { return space_method<nullspace>(self); }
constexpr bind::Signature kColumnSpaceSig{.name = "column_space", .doc = "column_space($self)\n--\n\nA basis of the column space: the pivot columns of the matrix.", .owner = "Matrix"};
PyRef matrix_column_space(Borrowed self, const Args<kColumnSpaceSig>&) { return space_method<column_space>(self); }
constexpr bind::Signature kRowSpaceSig{.name = "row_space", .doc = "row_space($self)\n--\n\nA basis of the row space: the non-zero rows of the reduced form.", .owner = "Matrix"};
PyRef matrix_row_space(Borrowed self, const Args<kRowSpaceSig>&) { return space_method<row_space>(self); }

constexpr bind::Signature kInverseSig{
    .name = "inverse",
    .doc = "inverse($self)\n--\n\nM⁻¹; for symbolic M the adjugate form adj(M)/det(M) whenever det(M) is proven not to be "
           "the zero function, with the genericity hypothesis listed by `matrix_inverse_side_conditions`.",
    .owner = "Matrix"};
PyRef matrix_inverse(Borrowed self, const Args<kInverseSig>&) {
  const MatrixObject& s = state(self);
  if (!depth_ok(s)) return {};
  // Emptied before the engine runs, so that after a failed inverse the side-condition function
  // does not show the hypothesis of an earlier one.
  t_inverse_conditions.clear();
  const ExprPool& pool = pool_of(s);
  auto r = engine(s, true, [&] { return inverse(s.m, pool); });
  if (!r) return raise_engine(r.error(), matrix_error_to_pyerr);
  // Read only after success. The facts are turned into text at once, while the pool they refer to
  // is at hand.
  t_inverse_conditions = fact_texts(take_matrix_inverse_side_conditions(), pool);
  return new_matrix(std::move(*r), s.pool.borrow());
}

constexpr bind::Signature kLuSig{.name = "lu", .doc = "lu($self)\n--\n\n(L, U, perm) with P·A = L·U; row i of P·A is row perm[i] of A.", .owner = "Matrix"};
PyRef matrix_lu(Borrowed self, const Args<kLuSig>&) {
  const MatrixObject& s = state(self);
  if (!depth_ok(s)) return {};
  const ExprPool& pool = pool_of(s);
  auto r = engine(s, true, [&] { return lu(s.m, pool); });
  if (!r) return raise_engine(r.error(), linear_algebra_error_to_pyerr);
  // The permutation becomes a list of row numbers rather than a matrix. With perm = [1, 0] the
  // first row of L·U equals row 1 of the input and the second equals row 0.
  PyRef perm = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(r->perm.size())));
  if (!perm) return {};
  for (std::size_t i = 0; i < r->perm.size(); ++i) PyList_SET_ITEM(perm.get(), static_cast<Py_ssize_t>(i), bind::new_uint(r->perm[i]).release());
  return tuple_of({new_matrix(std::move(r->l), s.pool.borrow()), new_matrix(std::move(r->u), s.pool.borrow()), perm});
}

constexpr bind::Signature kQrSig{.name = "qr", .doc = "qr($self)\n--\n\n(Q, R) with A = Q·R by modified Gram–Schmidt.", .owner = "Matrix"};
PyRef matrix_qr(Borrowed self, const Args<kQrSig>&) {
  const MatrixObject& s = state(self);
  if (!depth_ok(s)) return {};
  const ExprPool& pool = pool_of(s);
  auto r = engine(s, true, [&] { return qr(s.m, pool); });
  if (!r) return raise_engine(r.error(), linear_algebra_error_to_pyerr);
  // Both factors are moved out of the engine's result. If wrapping either fails, tuple_of passes
  // the failure on, so no separate test is needed.
  return tuple_of({new_matrix(std::move(r->q), s.pool.borrow()), new_matrix(std::move(r->r), s.pool.borrow())});
}

constexpr bind::Signature kCholeskySig{.name = "cholesky", .doc = "cholesky($self)\n--\n\nThe lower triangular G with M = G·Gᵀ.", .owner = "Matrix"};
PyRef matrix_cholesky(Borrowed self, const Args<kCholeskySig>&) {
  const MatrixObject& s = state(self);
  if (!depth_ok(s)) return {};
  const ExprPool& pool = pool_of(s);
  auto r = engine(s, true, [&] { return cholesky(s.m, pool); });
  if (!r) return raise_engine(r.error(), linear_algebra_error_to_pyerr);
  return new_matrix(std::move(*r), s.pool.borrow());
}

// Shared body for engine functions that return a pair of matrices and fail with
// LinearAlgebraError. diagonalize returns the same pair but fails with EigenError, so it has a
// body of its own with the other converter.
template <std::expected<std::pair<Matrix, Matrix>, LinearAlgebraError> (*Op)(const Matrix&, const ExprPool&)>
PyRef pair_method(Borrowed self) {
  const MatrixObject& s = state(self);
  if (!depth_ok(s)) return {};
  const ExprPool& pool = pool_of(s);
  auto r = engine(s, true, [&] { return Op(s.m, pool); });
  if (!r) return raise_engine(r.error(), linear_algebra_error_to_pyerr);
  return tuple_of({new_matrix(std::move(r->first), s.pool.borrow()), new_matrix(std::move(r->second), s.pool.borrow())});
}

constexpr bind::Signature kJordanSig{.name = "jordan_form", .doc = "jordan_form($self)\n--\n\n(P, J) with M·P = P·J, J the Jordan form; the identity is proved before it is returned.", .owner = "Matrix"};
PyRef matrix_jordan(Borrowed self, const Args<kJordanSig>&) { return pair_method<jordan_form>(self); }
constexpr bind::Signature kRcfSig{.name = "rational_canonical_form", .doc = "rational_canonical_form($self)\n--\n\n(P, C) with M·P = P·C, C the block diagonal of the companion matrices of the invariant factors.", .owner = "Matrix"};
PyRef matrix_rcf(Borrowed self, const Args<kRcfSig>&) { return pair_method<rational_canonical_form>(self); }

constexpr bind::Signature kMinpolySig{.name = "minimal_polynomial", .doc = "minimal_polynomial($self)\n--\n\nThe minimal polynomial (primitive, positive leading coefficient) in a fresh λ.", .owner = "Matrix"};
PyRef matrix_minpoly(Borrowed self, const Args<kMinpolySig>&) {
  const MatrixObject& s = state(self);
  if (!depth_ok(s)) return {};
  const ExprPool& pool = pool_of(s);
  auto r = engine(s, true, [&] { return minimal_polynomial(s.m, pool); });
  if (!r) return raise_engine(r.error(), linear_algebra_error_to_pyerr);
  // Only the polynomial is returned; the second half of the engine's pair is left out, whereas
  // matrix_charpoly passes both halves on.
  return wrap_expr(s.pool.borrow(), r->first);
}

constexpr bind::Signature kCharpolySig{
    .name = "characteristic_polynomial_lambda_minus_m",
    .doc = "characteristic_polynomial_lambda_minus_m($self)\n--\n\n`det(λI − M)` and the fresh λ symbol (`Expr`) used in that polynomial.",
    .owner = "Matrix"};
PyRef matrix_charpoly(Borrowed self, const Args<kCharpolySig>&) {
  const MatrixObject& s = state(self);
  if (!depth_ok(s)) return {};
  const ExprPool& pool = pool_of(s);
  auto r = engine(s, true, [&] { return characteristic_polynomial(s.m, pool); });
  if (!r) return raise_engine(r.error(), eigen_error_to_pyerr);
  // The symbol has to be returned with the polynomial: it is newly made for this call, so the
  // caller needs it to substitute a value or to collect powers. For the 1x1 matrix [a] the
  // polynomial stands for λ − a.
  return tuple_of({wrap_expr(s.pool.borrow(), r->first), wrap_expr(s.pool.borrow(), r->second)});
}

constexpr bind::Signature kEigenvalsSig{.name = "eigenvals", .doc = "eigenvals($self)\n--\n\nDictionary mapping each eigenvalue expression to its algebraic multiplicity.", .owner = "Matrix"};
PyRef matrix_eigenvals(Borrowed self, const Args<kEigenvalsSig>&) {
  const MatrixObject& s = state(self);
  if (!depth_ok(s)) return {};
  const ExprPool& pool = pool_of(s);
  auto r = engine(s, true, [&] { return eigenvals(s.m, pool); });
  if (!r) return raise_engine(r.error(), eigen_error_to_pyerr);
  PyRef d = PyRef::steal(PyDict_New());
  if (!d) return {};
  // The keys are wrapped expressions, so the dict relies on the hash and equality of Expr. Should
  // two keys compare equal, the later multiplicity replaces the earlier one. The 2x2 identity has
  // the single eigenvalue 1 with multiplicity 2.
  for (const auto& [v, k] : *r) {
    PyRef key = wrap_expr(s.pool.borrow(), v);
    PyRef val = bind::new_uint(k);
    if (!key || !val || PyDict_SetItem(d.get(), key.get(), val.get()) != 0) return {};
  }
  return d;
}

constexpr bind::Signature kEigenvectsSig{.name = "eigenvects", .doc = "eigenvects($self)\n--\n\nTriples (eigenvalue, multiplicity, list of column eigenvectors).", .owner = "Matrix"};
PyRef matrix_eigenvects(Borrowed self, const Args<kEigenvectsSig>&) {
  const MatrixObject& s = state(self);
  if (!depth_ok(s)) return {};
  const ExprPool& pool = pool_of(s);
  auto r = engine(s, true, [&] { return eigenvects(s.m, pool); });
  if (!r) return raise_engine(r.error(), eigen_error_to_pyerr);
  PyRef out = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(r->size())));
  if (!out) return {};
  for (std::size_t i = 0; i < r->size(); ++i) {
    // A non-const reference, so that the basis can be moved out of the triple instead of copied.
    EigenTriple& t = (*r)[i];
    PyRef item = tuple_of({wrap_expr(s.pool.borrow(), t.value), bind::new_uint(t.multiplicity),
                           matrix_list(std::move(t.basis), s.pool.borrow())});
    // One test covers the eigenvalue, the multiplicity and the basis list, because tuple_of turns
    // null if any of them failed.
    if (!item) return {};
    PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), item.release());
  }
  return out;
}

constexpr bind::Signature kDiagonalizeSig{.name = "diagonalize", .doc = "diagonalize($self)\n--\n\n(P, D) with M·P = P·D, proved entry by entry.", .owner = "Matrix"};
PyRef matrix_diagonalize(Borrowed self, const Args<kDiagonalizeSig>&) {
  const MatrixObject& s = state(self);
  if (!depth_ok(s)) return {};
  const ExprPool& pool = pool_of(s);
  auto r = engine(s, true, [&] { return diagonalize(s.m, pool); });
  // Uses the eigenvalue converter, so a matrix without closed-form eigenvalues is reported with
  // the spectrum note when there is one.
  if (!r) return raise_engine(r.error(), eigen_error_to_pyerr);
  return tuple_of({new_matrix(std::move(r->first), s.pool.borrow()), new_matrix(std::move(r->second), s.pool.borrow())});
}

constexpr bind::Signature kExpSig{
    .name = "matrix_exp",
    .doc = "matrix_exp($self)\n--\n\ne^M, also for defective matrices, verified against an independent computation and "
           "withheld with `LinearAlgebraError` (E-LINALG-011) when they disagree; the hypotheses of a generic answer are "
           "listed by `matrix_exp_side_conditions`.",
    .owner = "Matrix"};
PyRef matrix_matrix_exp(Borrowed self, const Args<kExpSig>&) {
  const MatrixObject& s = state(self);
  if (!depth_ok(s)) return {};
  (void)take_matrix_exp_side_conditions();
  // The engine's pending conditions were drained just above and the binding's copy is emptied
  // here. Without both steps, hypotheses from an earlier exponential could be credited to this
  // one.
  t_exp_conditions.clear();
  const ExprPool& pool = pool_of(s);
  auto r = engine(s, true, [&] { return matrix_exp(s.m, pool); });
  if (!r) return raise_engine(r.error(), linear_algebra_error_to_pyerr);
  // Fetched on the thread that ran the engine, since releasing the interpreter lock does not move
  // the work to another thread. Callers on other threads do not see this list.
  t_exp_conditions = fact_texts(take_matrix_exp_side_conditions(), pool);
  return new_matrix(std::move(*r), s.pool.borrow());
}

// A wrapper becomes a Python method by being listed here together with its signature. from_rows
// carries METH_STATIC, so it can be called without a matrix.
bind::Function g_methods[] = {
    bind::make_function<kFromRowsSig, matrix_from_rows>(METH_STATIC),
    bind::make_function<kShapeSig, matrix_shape>(),
    bind::make_function<kTraceSig, matrix_trace>(),
    bind::make_function<kGetSig, matrix_get>(),
    bind::make_function<kTransposeSig, matrix_transpose>(),
    bind::make_function<kMultiplySig, matrix_multiply>(),
    bind::make_function<kScalarMulSig, matrix_scalar_mul>(),
    bind::make_function<kHadamardSig, matrix_hadamard>(),
    bind::make_function<kDetSig, matrix_det>(),
    bind::make_function<kCharpolySig, matrix_charpoly>(),
    bind::make_function<kEigenvalsSig, matrix_eigenvals>(),
    bind::make_function<kEigenvectsSig, matrix_eigenvects>(),
    bind::make_function<kDiagonalizeSig, matrix_diagonalize>(),
    bind::make_function<kNullspaceSig, matrix_nullspace>(),
    bind::make_function<kColumnSpaceSig, matrix_column_space>(),
    bind::make_function<kRowSpaceSig, matrix_row_space>(),
    bind::make_function<kRankSig, matrix_rank>(),
    bind::make_function<kRrefSig, matrix_rref>(),
    bind::make_function<kLuSig, matrix_lu>(),
    bind::make_function<kQrSig, matrix_qr>(),
    bind::make_function<kCholeskySig, matrix_cholesky>(),
    bind::make_function<kJordanSig, matrix_jordan>(),
    bind::make_function<kRcfSig, matrix_rcf>(),
    bind::make_function<kMinpolySig, matrix_minpoly>(),
    bind::make_function<kExpSig, matrix_matrix_exp>(),
    bind::make_function<kInverseSig, matrix_inverse>(),
    bind::make_function<kSimplifySig, matrix_simplify>(),
    bind::make_function<kToListSig, matrix_to_list>(),
};

// ---------------------------------------------------------------- slots

PyObject* matrix_repr(PyObject* self) noexcept {
  // CPython calls the slots through C function pointers, and a C++ exception must not pass through
  // those frames. The body therefore runs inside bind::guarded, and the slot itself is noexcept.
  return bind::guarded([&]() -> PyRef {
    const MatrixObject& s = state(Borrowed(self));
    return bind::new_str(matrix_text(s.m, pool_of(s)));
  });
}

// One body for + and -, with Sub choosing the operation and the name shown in a pool error.
// CPython may call the slot with the matrix on either side, so both operands are tested.
template <bool Sub>
PyObject* matrix_addsub(PyObject* a, PyObject* b) noexcept {
  return bind::guarded([&]() -> PyRef {
    MatrixObject* x = matrix_state(Borrowed(a));
    MatrixObject* y = matrix_state(Borrowed(b));
    // NotImplemented lets Python try the other operand's type and raise TypeError if that declines
    // too. Adding a number to a matrix therefore ends in TypeError, not in an elementwise sum.
    if (x == nullptr || y == nullptr) return PyRef::steal(bind::not_implemented());
    if (!check_same_pool(Sub ? "Matrix.__sub__" : "Matrix.__add__",
                         {PoolArg("self.pool", x->pool.borrow()), PoolArg("other.pool", y->pool.borrow())}))
      return {};
    auto r = Sub ? Matrix::sub(x->m, y->m, pool_of(*x)) : Matrix::add(x->m, y->m, pool_of(*x));
    if (!r) return bind::raise_instance(matrix_error_to_pyerr(r.error()));
    return new_matrix(std::move(*r), x->pool.borrow());
  });
}

// A scalar operand converted into `pool`: an Expr or DerivedResult of it, or a Python number.
NumberOutcome scalar_in_pool(Borrowed pool, Borrowed o, ExprId& out) {
  // An expression that cannot be used in this pool has to count as Error. As NoNumber it would
  // turn into NotImplemented, and the exception already set would be lost.
  if (is_expr(o) || is_derived_result(o)) return expr_like_in_pool(pool, o, out) ? NumberOutcome::Number : NumberOutcome::Error;
  return py_number_to_expr(core_pool(pool), o, out);
}

// Two matrices give the matrix product, not the elementwise one, which is hadamard(). With a
// single matrix the other operand is treated as a scalar.
PyObject* matrix_mul_slot(PyObject* a, PyObject* b) noexcept {
  return bind::guarded([&]() -> PyRef {
    MatrixObject* x = matrix_state(Borrowed(a));
    MatrixObject* y = matrix_state(Borrowed(b));
    if (x != nullptr && y != nullptr) return product_same_pool(*x, *y);
    // Works for either order: 2 * M arrives with the matrix second and M * 2 with it first, and
    // both reach the same scalar_mul call.
    MatrixObject* m = x != nullptr ? x : y;
    Borrowed other = x != nullptr ? Borrowed(b) : Borrowed(a);
    if (m == nullptr) return PyRef::steal(bind::not_implemented());
    ExprId id = 0;
    switch (scalar_in_pool(m->pool.borrow(), other, id)) {
      case NumberOutcome::Number: break;
      case NumberOutcome::Error: return {};
      // No exception is set in this case, so Python may still ask the other operand's type whether
      // it can multiply a matrix.
      case NumberOutcome::NoNumber: return PyRef::steal(bind::not_implemented());
    }
    return new_matrix(Matrix::scalar_mul(m->m, id, pool_of(*m)), m->pool.borrow());
  });
}

PyObject* matrix_matmul_slot(PyObject* a, PyObject* b) noexcept {
  return bind::guarded([&]() -> PyRef {
    MatrixObject* x = matrix_state(Borrowed(a));
    MatrixObject* y = matrix_state(Borrowed(b));
    // Scalars are turned away here, in contrast to the * slot, so M @ 2 ends in TypeError unless
    // the other type handles it.
    if (x == nullptr || y == nullptr) return PyRef::steal(bind::not_implemented());
    return product_same_pool(*x, *y);
  });
}

PyObject* matrix_pow_slot(PyObject* a, PyObject* b, PyObject* mod) noexcept {
  return bind::guarded([&]() -> PyRef {
    MatrixObject* x = matrix_state(Borrowed(a));
    // CPython passes None as the third argument for the ** operator, so a three-argument pow() is
    // declined. It also calls this slot for 2 ** M, where the first operand is no matrix. A bool
    // passes the test, since it is a Python int: M ** True is M ** 1.
    if (x == nullptr || mod != Py_None || !PyLong_Check(b)) return PyRef::steal(bind::not_implemented());
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(b, &overflow);
    // On overflow the conversion returns -1 without setting an exception, so the flag has to be
    // tested before the -1 below. Exponents from 2**63 upward and those under -2**63 are declined
    // this way.
    if (overflow != 0) return PyRef::steal(bind::not_implemented());
    // The value -1 is also a legitimate result, so only a pending exception marks a failure. M **
    // -1 passes this line and is refused by the next test with a hint to use inverse().
    if (n == -1 && PyErr_Occurred()) return {};
    if (n < 0)
      return bind::raise_type_error(
          "matrix power requires a non-negative integer exponent (matrix inverse for negative powers is not "
          "supported via **; use .inverse())");
    const ExprPool& pool = pool_of(*x);
    // The engine is called here just to obtain its error. Reading r.error() unconditionally relies
    // on matrix_power refusing a non-square matrix for each exponent, 0 and 1 included.
    if (x->m.rows != x->m.cols) {
      auto r = matrix_power(x->m, static_cast<std::uint64_t>(n), pool);
      return bind::raise_instance(matrix_error_to_pyerr(r.error()));
    }
    // By now n is known to be non-negative, so the cast to unsigned keeps its value. The long
    // computation runs without the interpreter lock.
    auto r = bind::without_gil([&] { return matrix_power(x->m, static_cast<std::uint64_t>(n), pool); });
    if (!r) return raise_engine(r.error(), matrix_error_to_pyerr);
    return new_matrix(std::move(*r), x->pool.borrow());
  });
}

// There are no in-place slots, so `a += b` goes through Py_nb_add and binds a to a new matrix,
// leaving other references to the old one unaffected.
const PyType_Slot kMatrixSlots[] = {
    {Py_tp_new, bind::make_constructor<kMatrixNewSig, matrix_new>()},
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<MatrixObject>)},
    {Py_tp_getset, kMatrixGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(&matrix_repr)},
    {Py_nb_add, reinterpret_cast<void*>(&matrix_addsub<false>)},
    {Py_nb_subtract, reinterpret_cast<void*>(&matrix_addsub<true>)},
    {Py_nb_multiply, reinterpret_cast<void*>(&matrix_mul_slot)},
    {Py_nb_matrix_multiply, reinterpret_cast<void*>(&matrix_matmul_slot)},
    {Py_nb_power, reinterpret_cast<void*>(&matrix_pow_slot)},
};

// The basic size must be that of the same Instance<MatrixObject> that state() reads and
// instance_dealloc destroys. Py_TPFLAGS_BASETYPE permits Python subclasses, which is why
// matrix_new takes the type as a parameter and matrix_state uses a subclass-aware test.
const bind::ClassSpec kMatrixSpec{
    .name = "talvoro.Matrix",
    .doc = kMatrixNewSig.doc,
    .basicsize = static_cast<int>(sizeof(bind::Instance<MatrixObject>)),
    .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .methods = g_methods,
    .slots = kMatrixSlots,
};

// ---------------------------------------------------------------- module functions

constexpr bind::Signature kExpCondSig{
    .name = "matrix_exp_side_conditions",
    .doc = "matrix_exp_side_conditions()\n--\n\n"
           "The hypotheses the last `Matrix.matrix_exp` on this thread assumed (eigenvalue differences it divided by "
           "and could not prove non-zero), as a list of str."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> a = pool.symbol(\"a\")\n"
           ">>> m = tv.Matrix([[a, pool.integer(1)], [pool.integer(0), pool.integer(2)]])\n"
           ">>> E = m.matrix_exp()\n"
           ">>> tv.matrix_exp_side_conditions()\n"
           "['(a + -2) ≠ 0']"};
// Reading does not clear the stored texts, and each call builds a new list. In the docstring's
// example the matrix is triangular with eigenvalues a and 2, so the divisor is their difference, a
// − 2. A thread that has computed no exponential gets an empty list.
PyRef py_matrix_exp_side_conditions(Borrowed, const Args<kExpCondSig>&) { return str_list(t_exp_conditions); }

constexpr bind::Signature kInvCondSig{
    .name = "matrix_inverse_side_conditions",
    .doc = "matrix_inverse_side_conditions()\n--\n\n"
           "The hypothesis det(M) ≠ 0 assumed by the last `Matrix.inverse` on this thread; empty when the "
           "determinant is a non-zero rational constant."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> a = pool.symbol(\"a\")\n"
           ">>> m = tv.Matrix([[a, pool.integer(1)], [pool.integer(1), pool.integer(1)]])\n"
           ">>> m.inverse()\n"
           "[[(a + -1)^-1, (-1 * (a + -1)^-1)], [(-1 * (a + -1)^-1), (a * (a + -1)^-1)]]\n"
           ">>> tv.matrix_inverse_side_conditions()\n"
           "['(a + -1) ≠ 0']"};
// Behaves like the function above, but for the last inverse. In the docstring's example the
// determinant is a·1 − 1·1 = a − 1, which is the expression shown as non-zero.
PyRef py_matrix_inverse_side_conditions(Borrowed, const Args<kInvCondSig>&) { return str_list(t_inverse_conditions); }

}  // namespace

// Declared further up because new_matrix needs it, and defined here because the spec depends on
// the method and slot tables. A null result means the class could not be created, and new_matrix
// then returns empty as well.
PyRef matrix_class() { return g_matrix.get(kMatrixSpec); }

// These are free functions of the module rather than methods: the lists belong to the thread, not
// to a particular matrix.
bind::Function py_matrix_exp_side_conditions_def = bind::make_function<kExpCondSig, py_matrix_exp_side_conditions>();
bind::Function py_matrix_inverse_side_conditions_def =
    bind::make_function<kInvCondSig, py_matrix_inverse_side_conditions>();

}  // namespace talvoro::py
