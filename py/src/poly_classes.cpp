/*
 * Implements the Python classes for univariate, multivariate and modular polynomials, for
 * factorizations and for rational functions. Each class has a type cell and a spec that lists its
 * slots; the accessors near the end join the two, and the new_ functions build instances through
 * them. Operators answer NotImplemented for foreign operands, then compare variables, and pools
 * where these are kept, before calling the core. Values do not change once built, so long
 * computations read them without the interpreter lock. Conversion from expressions, factoring and
 * the multivariate gcd clear the parked budget stop first, so a stop found later is their own.
 */
#include "poly_classes.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bind/error.hpp"
#include "bind/gil.hpp"
#include "bind/guard.hpp"
#include "bind/type.hpp"
#include "budget/budget.hpp"
#include "budget/release.hpp"
#include "convert.hpp"
#include "error_conversion.hpp"
#include "exceptions.hpp"
#include "flint/flint_poly.hpp"
#include "flint/gcd_unbalanced.hpp"
#include "handles.hpp"
#include "kernel/fatal.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "pool_checks.hpp"
#include "poly/cancel.hpp"
#include "poly/closed_reading.hpp"
#include "poly/gcd_sparse.hpp"
#include "poly/unipoly.hpp"

namespace talvoro::py {

namespace {

template <const bind::Signature& S>
using Args = bind::Args<S>;

// The parts satisfy input = unit * product of factor^e. The input is kept beside them so that the
// verification getter can multiply out and compare. For 2x^2 - 2 the unit is 2 and the factors are
// x - 1 and x + 1, each with multiplicity 1.
struct UniPolyFactorizationState {
  BigInt unit;
  std::vector<std::pair<UniPoly, std::uint32_t>> factors;
  UniPoly input;
};

// Holds the same relation as the univariate state. The polynomials carry their variable lists, but
// no pool is stored, which is why factor_list returns factors without one.
struct MultiPolyFactorizationState {
  BigInt unit;
  MultiPolyFactorList factors;
  MultiPoly input;
};

// The pool is empty for a value made from two UniPoly, which carry only the id of their variable,
// and is set by from_symbolic. It decides whether str can print the names of the variables.
struct RationalFunctionObject {
  RationalFunction value;
  PyRef pool;
};

// One cell for each class, filled through the accessors near the end. Operator slots only look
// into a cell; when it is still empty, no instance of that class has been made yet.
bind::TypeCell g_uni_poly;
bind::TypeCell g_multi_poly;
bind::TypeCell g_uni_factorization;
bind::TypeCell g_multi_factorization;
bind::TypeCell g_rational_function;
bind::TypeCell g_multi_poly_fp;

// There is no type test here. The caller must know that self is an instance whose payload is T,
// which CPython ensures for the getters and methods of a class.
template <class T>
T& state(Borrowed self) {
  return bind::instance_value<T>(self.get());
}


using bind::new_bool;

// Calling the accessor first makes sure that the class exists before its first instance. When the
// class cannot be had, the empty result is passed on.
template <class T>
PyRef new_of(PyRef (*cls)(), T&& value) {
  PyRef c = cls();
  if (!c) return {};
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(c.get()), std::forward<T>(value));
}

// A list of Python ints.
PyRef int_list(const std::vector<BigInt>& values) {
  // A failure halfway drops a list with null slots, which CPython's list deallocation accepts.
  // Each int is released into the list, because PyList_SET_ITEM takes over the reference.
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
  if (!list) return {};
  for (std::size_t i = 0; i < values.size(); ++i) {
    PyRef v = integer_to_py_int(values[i]);
    if (!v) return {};
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), v.release());
  }
  return list;
}

// The text of a MultiPoly held with an optional pool.
std::string multipoly_text(const MultiPoly& p, Borrowed pool) {
  if (pool) return multipoly_display(p, core_pool(pool));
  // Without a pool there is nothing to look names up in, so variables appear by position as x0, x1
  // and so on.
  return multipoly_display_positional(p);
}

}  // namespace

// Does not look for a parked stop. A caller whose conversion may have been stopped by the budget
// has to test for that first, as the from_symbolic functions do.
PyRef conversion_error_to_pyerr(const ConversionError& e) { return core_error_to_pyerr(py_conversion_error_type(), e); }

// A parked stop replaces the factoring error, which in that case is only its consequence. The
// caller must have cleared the slot before the work, or an older stop would be reported here.
PyRef poly_factor_error_to_pyerr(const FactorError& e) {
  if (std::optional<PyRef> parked = budget_exceeded_to_pyerr()) return std::move(*parked);
  return core_error_to_pyerr(py_factor_error_type(), e);
}

// Turns the dense coefficient list into sparse terms over the single variable. Zero coefficients
// are skipped, so the zero polynomial becomes an empty map, and the constant term gets an empty
// exponent vector rather than {0}. For x^2 - 1 the list -1, 0, 1 becomes the terms {}: -1 and {2}:
// 1.
MultiPoly unipoly_to_multipoly(const UniPoly& u) {
  MultiPoly out{{u.var}, {}};
  const std::vector<BigInt> cs = unipoly::coefficients(u);
  for (std::size_t i = 0; i < cs.size(); ++i) {
    if (cs[i].is_zero()) continue;
    ExpVec e;
    if (i > 0) e.push_back(static_cast<std::uint32_t>(i));
    // The exponents rise with i, so each term is offered at the end of the map. The hint concerns
    // only speed; the place of the term is still decided by its key.
    out.terms.emplace_hint(out.terms.end(), std::move(e), cs[i]);
  }
  return out;
}

// Only the status depends on the argument. The other entries are fixed and describe the kind of
// check, an exact multiplication of the factors.
PyRef factorization_verification_record(bool verified) {
  PyRef d = PyRef::steal(PyDict_New());
  if (!d) return {};
  auto set = [&](const char* key, PyRef value) {
    // An empty value means that its object could not be made, and the && keeps a null pointer from
    // reaching the dict. PyDict_SetItemString takes its own reference, so value drops its own
    // afterwards.
    return value && PyDict_SetItemString(d.get(), key, value.get()) == 0;
  };
  // The chain of || stops at the first entry that fails, so later entries are not built while an
  // exception is pending.
  if (!set("status", bind::new_str(verified ? "exactly_verified" : "unverified")) ||
      !set("evidence", bind::new_str("factor_product")) ||
      !set("method", bind::new_str("in_kernel_exact_reconstruction")) || !set("lean_checked", new_bool(false)))
    return {};
  return d;
}

// ================================================================ UniPoly

namespace {

// The value of `obj` when it is an instance of the cell's class, else nullptr (no error set):
// an operator slot answers NotImplemented for operands of other types.
template <class T>
T* poly_operand(Borrowed obj, const bind::TypeCell& cell) noexcept {
  // The type is read from the cell without creating the class: as long as there is none, obj
  // cannot be an instance of it. PyObject_TypeCheck also accepts subclasses.
  PyTypeObject* type = cell.type();
  if (type == nullptr || !PyObject_TypeCheck(obj.get(), type)) return nullptr;
  return &bind::instance_value<T>(obj.get());
}

// The pools of two operands that may each have none: PoolError when both have one and they
// differ.
bool poly_operands_same_pool(const char* label, const PyRef& left, const PyRef& right) {
  PyObject* const self_pool[] = {left.get()};
  PyObject* const other_pool[] = {right.get()};
  return check_same_pool(label, {PoolArg("self.pool", std::span<PyObject* const>(self_pool)),
                                 PoolArg("other.pool", std::span<PyObject* const>(other_pool))});
}

// The pool of an operator's result: the left operand's when it has one, else the right one's.
Borrowed poly_result_pool(const PyRef& left, const PyRef& right) { return left ? left.borrow() : right.borrow(); }

// The operator slots are templates over this value, which gives each operator a function of its
// own for the slot tables. UniPoly uses all values but Div, RationalFunction all but FloorDiv and
// Mod, and MultiPoly only the first three.
enum class PolyOp { Add, Sub, Mul, Div, FloorDiv, Mod };


// A UniPoly holds the id of its variable but no pool, so its text is made from the coefficients
// alone, without the symbol's name.
PyRef uni_str(Borrowed self) { return bind::new_str(state<UniPoly>(self).poly.to_string()); }
PyRef uni_repr(Borrowed self) { return bind::new_str("UniPoly(" + state<UniPoly>(self).poly.to_string() + ")"); }

// Signed, because the zero polynomial has degree -1 here. The total degree of a MultiPoly is 0 in
// that case and can go out unsigned.
PyRef uni_degree(Borrowed self) { return bind::new_int(state<UniPoly>(self).degree()); }
PyRef uni_is_zero(Borrowed self) { return new_bool(state<UniPoly>(self).is_zero()); }
PyRef uni_leading_coeff(Borrowed self) { return integer_to_py_int(state<UniPoly>(self).poly.leading_coefficient()); }

// The setter fields are null, which makes the attributes read-only in Python. The row of nulls
// ends the table for CPython.
PyGetSetDef kUniGetSet[] = {
    {"degree", &bind::getter_slot<uni_degree>, nullptr, "The degree; -1 for the zero polynomial.", nullptr},
    {"is_zero", &bind::getter_slot<uni_is_zero>, nullptr, "True for the zero polynomial.", nullptr},
    {"leading_coeff", &bind::getter_slot<uni_leading_coeff>, nullptr,
     "The coefficient of the highest power; 0 for the zero polynomial.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr bind::Signature kUniFromSymbolicSig{
    .name = "from_symbolic",
    .doc = "from_symbolic(expr, var)\n--\n\n"
           "The univariate polynomial of expr in var, with integer coefficients. ConversionError when expr is "
           "not such a polynomial.",
    .owner = "UniPoly"};
// Reading and conversion run with the lock held, unlike in MultiPoly.from_symbolic. Of the
// variable only the id is kept in the result.
PyRef uni_from_symbolic(Borrowed, const Args<kUniFromSymbolicSig>& args) {
  ExprView expr, var;
  if (!args.get<"expr">(expr) || !args.get<"var">(var)) return {};
  if (!check_same_pool("UniPoly.from_symbolic", {PoolArg("expr", expr), PoolArg("var", var)})) return {};
  if (!guard_expr_depth(expr.pool_object(), expr.id)) return {};
  // A degree too large is the budget's error when a checkpoint stopped the conversion (the stop
  // is parked) or a size estimate refused the dense polynomial, a product or a power (the
  // refusal is kept): the limit that refused it is named.
  pending_budget_error_slot().reset();
  std::optional<BudgetError> refused;
  auto p = [&] {
    // The scope must still be alive when the refusal is taken below, so both sit in the same
    // lambda.
    RefusedAllocationScope refusals;
    // Coefficients written as closed forms are the numbers they are (x² − e^(iπ) − 2 is x² − 1).
    auto out = unipoly::from_symbolic(expr.core(), read_closed_constants(expr.core(), expr.id), var.id);
    if (!out) refused = take_refused_allocation();
    return out;
  }();
  // The stop is tested before the refusal, so when both are present the user sees the stop. Other
  // kinds of failure skip this block and are raised as ConversionError.
  if (!p && p.error().kind() == ConversionError::Kind::DegreeTooLarge) {
    if (std::optional<PyRef> stopped = budget_exceeded_to_pyerr()) return bind::raise_instance(std::move(*stopped));
    if (refused) return bind::raise_instance(budget_error_to_pyerr(py_budget_exceeded_error_type(), *refused));
  }
  if (!p) return bind::raise_instance(conversion_error_to_pyerr(p.error()));
  return new_uni_poly(std::move(*p));
}

constexpr bind::Signature kUniFromCoefficientsSig{
    .name = "from_coefficients",
    .doc = "from_coefficients(coefficients, var)\n--\n\n"
           "Construct a `UniPoly` from coefficients (constant term first). Each coefficient is a Python int or an "
           "integer Expr of var's pool; TypeError for any other coefficient, OverflowError for a coefficient "
           "beyond the signed 64-bit range.",
    .owner = "UniPoly"};
// The index of an item is its exponent, so [-1, 0, 1] with x gives x^2 - 1. Each item is tried as
// an integer first and as an Expr second, and a single bad item fails the whole call.
PyRef uni_from_coefficients(Borrowed, const Args<kUniFromCoefficientsSig>& args) {
  Borrowed coefficients = args.given<"coefficients">();
  ExprView var;
  if (!args.get<"var">(var)) return {};
  // A negative length means that coefficients cannot be used as a sequence, with the exception
  // already set. It has to be tested before the cast to size_t below, which would turn it into a
  // huge number.
  const Py_ssize_t n = bind::sequence_length_for_list(coefficients);
  if (n < 0) {
    Args<kUniFromCoefficientsSig>::prefix_error<"coefficients">();
    return {};
  }
  std::vector<std::int64_t> values;
  values.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    // Fetching an item may run Python code of the sequence, so the length read above need not hold
    // any longer. If the sequence has shrunk, its IndexError ends the call here.
    PyRef item = PyRef::steal(PySequence_GetItem(coefficients.get(), i));
    if (!item) return {};
    const std::string overflow = fmt::format("UniPoly.from_coefficients: coefficient at index {} overflows i64", i);
    // PyIndex_Check also lets in objects with __index__, such as NumPy integers. A bool passes as
    // a subclass of int, so True counts as 1.
    if (PyLong_Check(item.get()) || PyIndex_Check(item.get())) {
      int over = 0;
      PyRef index = PyRef::steal(PyNumber_Index(item.get()));
      if (index) {
        const long long v = PyLong_AsLongLongAndOverflow(index.get(), &over);
        // On overflow PyLong_AsLongLongAndOverflow returns -1 and sets no exception, so over must
        // be tested before v. For 2^63, one above the largest signed 64-bit value, over is 1.
        if (over != 0) return bind::raise_overflow_error(overflow);
        // The number -1 is both a valid coefficient and the error value of the conversion; only a
        // pending exception tells the two apart.
        if (!(v == -1 && PyErr_Occurred())) {
          values.push_back(v);
          continue;
        }
      }
      // A failing __index__ does not end the call. Its exception is cleared and the item is still
      // tried as an Expr; if it is none, the TypeError below names its index.
      PyErr_Clear();
    }
    if (!is_expr(item.borrow()))
      return bind::raise_type_error(
          fmt::format("UniPoly.from_coefficients: coefficient at index {} must be int or integer Expr", i));
    const ExprView e = expr_view(item.borrow());
    // Each Expr item is compared with the pool of var, since items of one list may come from
    // different pools.
    if (!check_same_pool("UniPoly.from_coefficients", {PoolArg("var", var), PoolArg("expr", e)})) return {};
    const ExprPool& pool = e.core();
    // Only an integer node is accepted. An expression that merely equals an integer is not
    // evaluated here and gets the TypeError.
    if (pool.kind(e.id) != NodeKind::Integer)
      return bind::raise_type_error(
          fmt::format("UniPoly.from_coefficients: coefficient at index {} is not an integer expression", i));
    const IntRef v = pool.integer(e.id);
    if (!v.fits_i64()) return bind::raise_overflow_error(overflow);
    values.push_back(v.to_i64());
  }
  return new_uni_poly(UniPoly{FlintPoly::from_i64s(values), var.id});
}

constexpr bind::Signature kUniCoefficientsSig{
    .name = "coefficients",
    .doc = "coefficients($self)\n--\n\nThe coefficients in ascending degree, exact Python ints of any size.",
    .owner = "UniPoly"};
// Goes through BigInt because products and powers can have coefficients beyond the 64 bits that
// from_coefficients takes in.
PyRef uni_coefficients(Borrowed self, const Args<kUniCoefficientsSig>&) {
  return int_list(unipoly::coefficients(state<UniPoly>(self)));
}

constexpr bind::Signature kUniGcdSig{
    .name = "gcd",
    .doc = "gcd($self, other)\n--\n\nThe gcd with another UniPoly (non-negative leading coefficient, integer content "
           "included). ValueError when the two are in different variables.",
    .owner = "UniPoly"};
// The pointer other leads into the argument object. It stays valid while the lock is released,
// because the caller holds the argument and a UniPoly does not change.
PyRef uni_gcd(Borrowed self, const Args<kUniGcdSig>& args) {
  const UniPoly* other = uni_poly_arg(args.given<"other">());
  if (other == nullptr) {
    Args<kUniGcdSig>::prefix_error<"other">();
    return {};
  }
  const UniPoly& me = state<UniPoly>(self);
  // The gcd below receives only the coefficients, so the variables must be compared here. Without
  // this test the gcd of x - 1 and y - 1 would come out as x - 1.
  if (me.var != other->var) return bind::raise_value_error("gcd: variable mismatch");
  // A long sparse operand is reduced modulo the short one term by term, with checkpoints; the
  // lock is released so that a cancellation from another thread reaches them.
  auto g = bind::without_gil([&] { return gcd_unbalanced_checked(me.poly, other->poly); });
  // Here the failure is itself a budget error, carried in the result, so the parked slot is
  // neither cleared nor read.
  if (!g) return bind::raise_instance(budget_error_to_pyerr(py_budget_exceeded_error_type(), g.error()));
  return new_uni_poly(UniPoly{std::move(*g), me.var});
}

constexpr bind::Signature kUniFactorSig{
    .name = "factor_z",
    .doc = "factor_z($self)\n--\n\n"
           "Factorisation over ℤ as a `UniPolyFactorization`; `factor_list` in the canonical order: ascending "
           "degree, then coefficients compared as signed integers from the leading term down, then multiplicity "
           "(x¹² − 1 gives x − 1, x + 1, x² − x + 1, x² + 1, x² + x + 1, x⁴ − x² + 1, in this order).",
    .owner = "UniPoly"};
PyRef uni_factor_z(Borrowed self, const Args<kUniFactorSig>&) {
  const UniPoly& u = state<UniPoly>(self);
  // The conversion of the error below reports whatever stop is parked, so one left by earlier work
  // has to go first.
  pending_budget_error_slot().reset();
  auto f = bind::without_gil([&] { return FlintPoly::factor_with_content(u); });
  if (!f) return bind::raise_instance(poly_factor_error_to_pyerr(f.error()));
  // The signed content becomes the unit, and u is copied into the state. The factorization
  // therefore stays valid when the polynomial it came from is gone.
  return new_of(uni_poly_factorization_class,
                UniPolyFactorizationState{std::move(f->content), std::move(f->factors), u});
}


// + - * // % of two UniPoly in one variable. Different variables are a ValueError (the core
// treats them as a broken invariant), and so is a zero divisor of // and % a ZeroDivisionError.
template <PolyOp Op>
PyObject* uni_binary_slot(PyObject* a, PyObject* b) noexcept {
  // CPython also calls this slot when just one operand is a UniPoly, so both are tested;
  // NotImplemented then lets the other operand's type have its turn. The body runs inside
  // bind::guarded because the slot itself is noexcept and is called from C.
  return bind::guarded([&]() -> PyRef {
    const UniPoly* x = poly_operand<UniPoly>(Borrowed(a), g_uni_poly);
    const UniPoly* y = poly_operand<UniPoly>(Borrowed(b), g_uni_poly);
    if (x == nullptr || y == nullptr) return PyRef::steal(bind::not_implemented());
    // The last arm stands for Mod, and the chain of branches below ends in a common arm for // and
    // %. A new PolyOp needs its own arm in both places, or it would run as a remainder.
    constexpr const char* symbol = Op == PolyOp::Add ? "+" : Op == PolyOp::Sub ? "-" : Op == PolyOp::Mul ? "*"
                                   : Op == PolyOp::FloorDiv ? "//" : "%";
    if (x->var != y->var) return bind::raise_value_error(fmt::format("{}: variable mismatch", symbol));
    if constexpr (Op == PolyOp::Add) {
      return new_uni_poly(unipoly::add(*x, *y));
    } else if constexpr (Op == PolyOp::Sub) {
      return new_uni_poly(unipoly::sub(*x, *y));
    } else if constexpr (Op == PolyOp::Mul) {
      // Sums and differences come back as plain values, whereas a product can fail and has its
      // error raised as a ConversionError.
      auto r = unipoly::mul(*x, *y);
      if (!r) return bind::raise_instance(conversion_error_to_pyerr(r.error()));
      return new_uni_poly(std::move(*r));
    } else {
      if (y->is_zero()) return bind::raise_error(PyExc_ZeroDivisionError, fmt::format("{}: division by the zero polynomial", symbol));
      // Pseudo-division stays within integer coefficients by scaling the dividend with the
      // divisor's leading coefficient as needed. When that coefficient is not 1 or -1, quotient *
      // y + remainder may be a multiple of x instead of x itself.
      auto d = UniPoly::pseudo_divrem(*x, *y);
      if (!d) return bind::raise_value_error(fmt::format("{}: variable mismatch", symbol));
      // Both parts are computed in either case and one is kept, so using // and then % on the same
      // operands does the division twice.
      return new_uni_poly(Op == PolyOp::FloorDiv ? std::move(d->quotient) : std::move(d->remainder));
    }
  });
}

// p ** n for an int n in 0 … 2^32 − 1; any other exponent gives NotImplemented. The third
// argument of pow() is ignored.
PyObject* uni_power_slot(PyObject* base, PyObject* exponent, PyObject*) noexcept {
  return bind::guarded([&]() -> PyRef {
    const UniPoly* p = poly_operand<UniPoly>(Borrowed(base), g_uni_poly);
    // For an expression such as 2 ** p CPython calls this slot with the UniPoly as the exponent,
    // so base has to be tested as well.
    if (p == nullptr || !PyLong_Check(exponent)) return PyRef::steal(bind::not_implemented());
    const unsigned long long n = PyLong_AsUnsignedLongLong(exponent);
    // The exponent 2^64 - 1 equals the error value, so only a pending exception marks a failure.
    // The exception must be cleared, because NotImplemented may not be returned while one is set.
    if (n == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
      PyErr_Clear();  // negative or beyond 64 bits
      return PyRef::steal(bind::not_implemented());
    }
    // The core takes a 32-bit exponent. Without this test the cast below would wrap, and p **
    // (2^32 + 1) would give p ** 1.
    if (n > 0xFFFFFFFFull) return PyRef::steal(bind::not_implemented());
    auto r = unipoly::pow(*p, static_cast<std::uint32_t>(n));
    if (!r) return bind::raise_instance(conversion_error_to_pyerr(r.error()));
    return new_uni_poly(std::move(*r));
  });
}

// An answer dropped while its budget is still in force (a result discarded inside the budget's
// scope) is freed by the library's release thread when it is long: FLINT's clear walks every
// coefficient, 25-30 ms at 8·10⁶ of them, on the thread that drops it, past its last checkpoint.
// Outside budgeted work the polynomial is freed here, as any value.
constexpr std::uint64_t kUniReleaseLaterLength = std::uint64_t{1} << 16;

// Only the polynomial may go to the release thread; the Python object is freed here in every case.
// instance_dealloc still destroys the value after the move, so a moved-from FlintPoly has to
// remain destructible.
void uni_dealloc(PyObject* obj) noexcept {
  UniPoly& u = bind::instance_value<UniPoly>(obj);
  // The length is compared first, so short polynomials do not ask about the budget at all. The
  // bound also guarantees n >= 1, which the index n - 1 below relies on.
  if (const std::uint64_t n = u.poly.length(); n >= kUniReleaseLaterLength && is_budget_active()) {
    // The words of the coefficient array and the limbs of coefficients as long as the leading one.
    const std::uint64_t bytes = n * (8 + 8 * fmpz_size(u.poly.get()->coeffs + (n - 1)));
    release_later(std::move(u.poly), bytes);
  }
  bind::instance_dealloc<UniPoly>(obj);
}

// METH_STATIC lets the two from_ functions be called on the class without an instance, which is
// why their handlers leave the first parameter unnamed.
bind::Function g_uni_methods[] = {
    bind::make_function<kUniFromSymbolicSig, uni_from_symbolic>(METH_STATIC),
    bind::make_function<kUniFromCoefficientsSig, uni_from_coefficients>(METH_STATIC),
    bind::make_function<kUniCoefficientsSig, uni_coefficients>(),
    bind::make_function<kUniGcdSig, uni_gcd>(),
    bind::make_function<kUniFactorSig, uni_factor_z>(),
};

// Division is offered only as // and %; the table has no slot for the / operator. The deallocator
// is the class's own, so that long polynomials can be handed over.
const PyType_Slot kUniSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&uni_dealloc)},
    {Py_tp_getset, kUniGetSet},
    {Py_tp_str, reinterpret_cast<void*>(&bind::unary_slot<uni_str>)},
    {Py_tp_repr, reinterpret_cast<void*>(&bind::unary_slot<uni_repr>)},
    {Py_nb_add, reinterpret_cast<void*>(&uni_binary_slot<PolyOp::Add>)},
    {Py_nb_subtract, reinterpret_cast<void*>(&uni_binary_slot<PolyOp::Sub>)},
    {Py_nb_multiply, reinterpret_cast<void*>(&uni_binary_slot<PolyOp::Mul>)},
    {Py_nb_floor_divide, reinterpret_cast<void*>(&uni_binary_slot<PolyOp::FloorDiv>)},
    {Py_nb_remainder, reinterpret_cast<void*>(&uni_binary_slot<PolyOp::Mod>)},
    {Py_nb_power, reinterpret_cast<void*>(&uni_power_slot)},
};

const bind::ClassSpec kUniSpec{
    .name = "talvoro.UniPoly",
    .doc = "A univariate polynomial with integer coefficients (FLINT) tagged with the expression of its variable. "
           "Made by from_symbolic and from_coefficients; it never changes.",
    .basicsize = static_cast<int>(sizeof(bind::Instance<UniPoly>)),
    .methods = g_uni_methods,
    .slots = kUniSlots,
};

// ---------------------------------------------------------------- UniPolyFactorization

bool verify_unipoly_factorization(const UniPolyFactorizationState& f) {
  // Starts from the unit, multiplies in factor^e one after another and compares with the input
  // exactly. For 2x^2 - 2 the product goes from 2 to 2x - 2 to 2x^2 - 2. With no factors it stays
  // the unit, which is the right comparison for a constant.
  FlintPoly product;
  {
    const FlintInt unit = integer_to_fmpz(f.unit);
    fmpz_poly_set_fmpz(product.get(), unit.get());
  }
  for (const auto& [factor, e] : f.factors) {
    // A FlintPoly knows no variable, so the final comparison could not notice a factor in a
    // different one.
    if (factor.var != f.input.var) return false;
    FlintPoly power;
    fmpz_poly_pow(power.get(), factor.poly.get(), e);
    // The product is both an input and the output, which FLINT allows for this function.
    fmpz_poly_mul(product.get(), product.get(), power.get());
  }
  return product == f.input.poly;
}

PyRef uni_fact_unit(Borrowed self) { return bind::new_str(state<UniPolyFactorizationState>(self).unit.to_decimal()); }
// The check runs with the lock held; the multivariate getter, whose products can be larger,
// releases it.
PyRef uni_fact_verification(Borrowed self) {
  return factorization_verification_record(verify_unipoly_factorization(state<UniPolyFactorizationState>(self)));
}

PyGetSetDef kUniFactGetSet[] = {
    {"unit", &bind::getter_slot<uni_fact_unit>, nullptr, "The content with its sign, as decimal text.", nullptr},
    {"verification", &bind::getter_slot<uni_fact_verification>, nullptr,
     "A dict saying whether unit · ∏ f^e reproduces the input exactly (checked on every access).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr bind::Signature kUniFactListSig{
    .name = "factor_list",
    .doc = "factor_list($self)\n--\n\nFactors with multiplicities: a new list of (UniPoly, int) pairs.",
    .owner = "UniPolyFactorization"};
// Each factor is copied into a new UniPoly. The state keeps its own, so the list may be changed by
// the user without effect on later calls or on the verification.
PyRef uni_fact_list(Borrowed self, const Args<kUniFactListSig>&) {
  const auto& f = state<UniPolyFactorizationState>(self);
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(f.factors.size())));
  if (!list) return {};
  for (std::size_t i = 0; i < f.factors.size(); ++i) {
    PyRef poly = new_uni_poly(UniPoly{f.factors[i].first.poly, f.factors[i].first.var});
    PyRef e = bind::new_uint(f.factors[i].second);
    if (!poly || !e) return {};
    // PyTuple_Pack takes references of its own, so poly and e drop theirs normally, while the list
    // takes over that of pair.
    PyRef pair = PyRef::steal(PyTuple_Pack(2, poly.get(), e.get()));
    if (!pair) return {};
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), pair.release());
  }
  return list;
}

bind::Function g_uni_fact_methods[] = {bind::make_function<kUniFactListSig, uni_fact_list>()};

const PyType_Slot kUniFactSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<UniPolyFactorizationState>)},
    {Py_tp_getset, kUniFactGetSet},
};

const bind::ClassSpec kUniFactSpec{
    .name = "talvoro.UniPolyFactorization",
    .doc = "The factorisation of a UniPoly over the integers made by UniPoly.factor_z: the unit, the irreducible "
           "factors with their multiplicities in canonical order, and its verification.",
    .basicsize = static_cast<int>(sizeof(bind::Instance<UniPolyFactorizationState>)),
    .methods = g_uni_fact_methods,
    .slots = kUniFactSlots,
};

// ================================================================ MultiPoly

PyRef multi_str(Borrowed self) {
  const auto& m = state<MultiPolyObject>(self);
  return bind::new_str(multipoly_text(m.poly, m.pool));
}
// Uses positional names even when a pool is present, unlike str. For x + y over [x, y] it gives
// MultiPoly(x1 + x0).
PyRef multi_repr(Borrowed self) {
  return bind::new_str("MultiPoly(" + multipoly_display_positional(state<MultiPolyObject>(self).poly) + ")");
}
PyRef multi_is_zero(Borrowed self) { return new_bool(state<MultiPolyObject>(self).poly.is_zero()); }
PyRef multi_total_degree(Borrowed self) {
  return bind::new_uint(MultiPoly::total_degree(state<MultiPolyObject>(self).poly));
}

PyGetSetDef kMultiGetSet[] = {
    {"is_zero", &bind::getter_slot<multi_is_zero>, nullptr, "True for the zero polynomial.", nullptr},
    {"total_degree", &bind::getter_slot<multi_total_degree>, nullptr,
     "The largest sum of exponents over the terms; 0 for the zero polynomial.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr bind::Signature kMultiFromSymbolicSig{
    .name = "from_symbolic",
    .doc = "from_symbolic(expr, vars=None)\n--\n\n"
           "The polynomial of expr with integer coefficients over the variables vars, in that order; without vars "
           "the free symbols of `expr`, sorted by internal id. ConversionError when expr is not such a polynomial.",
    .owner = "MultiPoly"};
// The order of vars fixes which exponent belongs to which variable: over [x, y] the monomial x^2*y
// has the exponents 2 and 1. Reading and conversion run without the lock, and Python exceptions
// are made after it is held again.
PyRef multi_from_symbolic(Borrowed, const Args<kMultiFromSymbolicSig>& args) {
  ExprView expr;
  std::optional<std::vector<ExprHandle>> vars;
  if (!args.get<"expr">(expr) || !args.get<"vars">(vars)) return {};
  const std::span<const ExprHandle> listed = vars ? std::span<const ExprHandle>(*vars) : std::span<const ExprHandle>();
  if (!check_same_pool("MultiPoly.from_symbolic", {PoolArg("expr", expr), PoolArg("vars", listed)})) return {};
  if (!guard_expr_depth(expr.pool_object(), expr.id)) return {};
  const ExprPool& pool = expr.core();
  // A degree too large is the budget's error when a checkpoint stopped the conversion (the stop
  // is parked) or a size or time estimate refused a product or a power (the refusal is kept).
  pending_budget_error_slot().reset();
  std::optional<BudgetError> refused;
  auto p = bind::without_gil([&] {
    // Coefficients written as closed forms are the numbers they are; without vars the variables
    // are the free symbols of the expression so read (x·(e^(iπ) + 2) is x, over [x]).
    const ExprId read = read_closed_constants(pool, expr.id);
    IdList ids;
    // Only a missing vars selects the free symbols. A list that was given but is empty leaves ids
    // empty, so the polynomial is then over no variables.
    if (vars) {
      for (const ExprHandle& h : *vars) ids.push_back(h.id);
    } else {
      ids = free_symbols(pool, read);
    }
    // The scope is opened after the reading, so the refusal taken below belongs to the conversion.
    RefusedAllocationScope refusals;
    auto out = MultiPoly::from_expr(pool, read, std::move(ids));
    if (!out) refused = take_refused_allocation();
    return out;
  });
  if (!p && p.error().kind() == ConversionError::Kind::DegreeTooLarge) {
    if (std::optional<PyRef> stopped = budget_exceeded_to_pyerr()) return bind::raise_instance(std::move(*stopped));
    if (refused) return bind::raise_instance(budget_error_to_pyerr(py_budget_exceeded_error_type(), *refused));
  }
  if (!p) return bind::raise_instance(conversion_error_to_pyerr(p.error()));
  // The pool object goes along with the result, so that str can print the names and later
  // operations can compare pools.
  return new_multi_poly(std::move(*p), expr.pool_object());
}

constexpr bind::Signature kMultiGcdSig{
    .name = "gcd",
    .doc = "gcd($self, other)\n--\n\nGCD over ℤ (multivariate FLINT).",
    .owner = "MultiPoly"};
PyRef multi_gcd(Borrowed self, const Args<kMultiGcdSig>& args) {
  const MultiPolyObject* other = multi_poly_arg(args.given<"other">());
  if (other == nullptr) {
    Args<kMultiGcdSig>::prefix_error<"other">();
    return {};
  }
  const MultiPolyObject& me = state<MultiPolyObject>(self);
  // A polynomial without a pool contributes a null entry. The check fails only when both pools are
  // present and differ, so a factor from factor_list can be combined with a polynomial that has a
  // pool.
  PyObject* const self_pool[] = {me.pool.get()};
  PyObject* const other_pool[] = {other->pool.get()};
  if (!check_same_pool("MultiPoly.gcd", {PoolArg("self.pool", std::span<PyObject* const>(self_pool)),
                                         PoolArg("other.pool", std::span<PyObject* const>(other_pool))}))
    return {};
  // A zero operand is refused here, not answered with the other operand. The check stands before
  // the slot is cleared and the lock released, so the core sees only two nonzero polynomials over
  // matching variables.
  if (!MultiPoly::same_vars(me.poly, other->poly) || me.poly.is_zero() || other->poly.is_zero())
    return bind::raise_value_error("gcd: incompatible variable lists or zero polynomial");
  // Settled by structure, by FLINT's gcd when its estimate admits it, or by the sparse route
  // that writes no dense form of a tall variable (multipoly_gcd). What none can do ends with
  // the budget error of the refused size or stop. The lock is released for the budget's
  // checkpoints.
  pending_budget_error_slot().reset();
  // The optional drops the engine's own reason for a failure. What matters afterwards is only
  // whether a stop was parked, and that is read from the slot.
  auto g = bind::without_gil([&]() -> std::optional<MultiPoly> {
    auto h = multipoly_gcd(me.poly, other->poly);
    if (h) return std::move(*h);
    return std::nullopt;
  });
  // Without a gcd, a parked stop explains the failure and is raised as the budget error; only when
  // there is none is the ValueError used.
  if (!g) {
    if (std::optional<PyRef> stopped = budget_exceeded_to_pyerr()) return bind::raise_instance(std::move(*stopped));
    return bind::raise_value_error("gcd: FLINT's multivariate gcd failed");
  }
  // new_multi_poly takes a reference of its own, so it is enough to borrow the pool from whichever
  // operand has one.
  return new_multi_poly(std::move(*g), me.pool ? me.pool.borrow() : other->pool.borrow());
}

constexpr bind::Signature kMultiFactorSig{
    .name = "factor_z",
    .doc = "factor_z($self)\n--\n\n"
           "A `MultiPolyFactorization`; canonical order: ascending total degree, then coefficients over the "
           "monomials in descending lexicographic order (variables in ring order), then multiplicity.",
    .owner = "MultiPoly"};
// The input is copied into the state but its pool is not, so the factorization works by position.
// The slot is cleared first because the conversion of the error prefers a parked stop.
PyRef multi_factor_z(Borrowed self, const Args<kMultiFactorSig>&) {
  const MultiPoly& p = state<MultiPolyObject>(self).poly;
  pending_budget_error_slot().reset();
  auto f = bind::without_gil([&] { return MultiPoly::factor_flint(p); });
  if (!f) return bind::raise_instance(poly_factor_error_to_pyerr(f.error()));
  return new_of(multi_poly_factorization_class,
                MultiPolyFactorizationState{std::move(f->first), std::move(f->second), p});
}

constexpr bind::Signature kMultiPrimitiveSig{
    .name = "primitive_part",
    .doc = "primitive_part($self)\n--\n\nThe polynomial divided by its integer content (signs kept).",
    .owner = "MultiPoly"};
// The content is divided out as a positive number: for -4x + 6 it is 2 and the result is -2x + 3.
// The pool is carried over.
PyRef multi_primitive_part(Borrowed self, const Args<kMultiPrimitiveSig>&) {
  const MultiPolyObject& me = state<MultiPolyObject>(self);
  return new_multi_poly(MultiPoly::primitive_part(me.poly), me.pool.borrow());
}

constexpr bind::Signature kMultiContentSig{
    .name = "integer_content",
    .doc = "integer_content($self)\n--\n\nThe content over ℤ (the gcd of the coefficients) as decimal text.",
    .owner = "MultiPoly"};
// The content is returned as a str, in the same form as the unit of a factorization: for -4x + 6
// the text is "2".
PyRef multi_integer_content(Borrowed self, const Args<kMultiContentSig>&) {
  return bind::new_str(MultiPoly::integer_content(state<MultiPolyObject>(self).poly).to_decimal());
}


// + - * of two MultiPoly over one variable list, from one pool (or none).
template <PolyOp Op>
PyObject* multi_binary_slot(PyObject* a, PyObject* b) noexcept {
  // Types are tested first, then pools, then variable lists. The pools go before the lists because
  // ids are comparable only within one pool.
  return bind::guarded([&]() -> PyRef {
    const MultiPolyObject* x = poly_operand<MultiPolyObject>(Borrowed(a), g_multi_poly);
    const MultiPolyObject* y = poly_operand<MultiPolyObject>(Borrowed(b), g_multi_poly);
    if (x == nullptr || y == nullptr) return PyRef::steal(bind::not_implemented());
    constexpr const char* label = Op == PolyOp::Add ? "MultiPoly.__add__"
                                  : Op == PolyOp::Sub ? "MultiPoly.__sub__" : "MultiPoly.__mul__";
    if (!poly_operands_same_pool(label, x->pool, y->pool)) return {};
    if (!MultiPoly::same_vars(x->poly, y->poly))
      return bind::raise_value_error("MultiPoly arithmetic requires matching variable lists");
    // Borrowed from an operand, which the caller keeps alive during the operation. When just one
    // operand has a pool, the result takes that one.
    const Borrowed pool = poly_result_pool(x->pool, y->pool);
    if constexpr (Op == PolyOp::Add) {
      return new_multi_poly(MultiPoly::sum_of(x->poly, y->poly), pool);
    } else if constexpr (Op == PolyOp::Sub) {
      return new_multi_poly(MultiPoly::difference_of(x->poly, y->poly), pool);
    } else {
      // Of the three operations only the product can fail, so only this branch has an error to
      // raise.
      auto r = MultiPoly::mul(x->poly, y->poly);
      if (!r) return bind::raise_instance(conversion_error_to_pyerr(r.error()));
      return new_multi_poly(std::move(*r), pool);
    }
  });
}

bind::Function g_multi_methods[] = {
    bind::make_function<kMultiFromSymbolicSig, multi_from_symbolic>(METH_STATIC),
    bind::make_function<kMultiGcdSig, multi_gcd>(),
    bind::make_function<kMultiFactorSig, multi_factor_z>(),
    bind::make_function<kMultiPrimitiveSig, multi_primitive_part>(),
    bind::make_function<kMultiContentSig, multi_integer_content>(),
};

// Addition, subtraction and multiplication are the only operators here. Powers and negation have
// no slot, unlike ** for UniPoly and unary minus for RationalFunction.
const PyType_Slot kMultiSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<MultiPolyObject>)},
    {Py_tp_getset, kMultiGetSet},
    {Py_tp_str, reinterpret_cast<void*>(&bind::unary_slot<multi_str>)},
    {Py_tp_repr, reinterpret_cast<void*>(&bind::unary_slot<multi_repr>)},
    {Py_nb_add, reinterpret_cast<void*>(&multi_binary_slot<PolyOp::Add>)},
    {Py_nb_subtract, reinterpret_cast<void*>(&multi_binary_slot<PolyOp::Sub>)},
    {Py_nb_multiply, reinterpret_cast<void*>(&multi_binary_slot<PolyOp::Mul>)},
};

const bind::ClassSpec kMultiSpec{
    .name = "talvoro.MultiPoly",
    .doc = "A sparse multivariate polynomial with integer coefficients over an ordered list of variables. Made "
           "by from_symbolic and other operations; it never changes.",
    .basicsize = static_cast<int>(sizeof(bind::Instance<MultiPolyObject>)),
    .methods = g_multi_methods,
    .slots = kMultiSlots,
};

// ---------------------------------------------------------------- MultiPolyFactorization

bool verify_multipoly_factorization(const MultiPolyFactorizationState& f) {
  // Multiplies unit and factors as term maps and compares with the terms of the input. The result
  // false means that the equality was not shown: a power or product that could not be formed also
  // ends there.
  MultiPolyTerms product;
  // The unit enters as the constant term, whose exponent vector is empty. A zero unit leaves the
  // map empty, since an entry with coefficient 0 would make it differ from the empty map of the
  // zero polynomial.
  if (!f.unit.is_zero()) product.emplace(ExpVec{}, f.unit);
  for (const auto& [factor, e] : f.factors) {
    // Term maps hold only exponents by position, so the comparison at the end means something only
    // when each factor has the variable list of the input.
    if (factor.vars != f.input.vars) return false;
    auto power = MultiPoly::pow(factor.terms, e);
    if (!power) return false;
    auto next = MultiPoly::mul_terms(product, *power);
    if (!next) return false;
    product = std::move(*next);
  }
  return product == f.input.terms;
}

PyRef multi_fact_unit(Borrowed self) { return bind::new_str(state<MultiPolyFactorizationState>(self).unit.to_decimal()); }
PyRef multi_fact_verification(Borrowed self) {
  const auto& f = state<MultiPolyFactorizationState>(self);
  // The products can take long, so the lock is released. The state does not change and self is
  // held by the caller; the dict is built after the lock is held again.
  const bool ok = bind::without_gil([&] { return verify_multipoly_factorization(f); });
  return factorization_verification_record(ok);
}

PyGetSetDef kMultiFactGetSet[] = {
    {"unit", &bind::getter_slot<multi_fact_unit>, nullptr, "The unit (content and sign) as decimal text.", nullptr},
    {"verification", &bind::getter_slot<multi_fact_verification>, nullptr,
     "A dict saying whether unit · ∏ f^e reproduces the input exactly (checked on every access).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr bind::Signature kMultiFactListSig{
    .name = "factor_list",
    .doc = "factor_list($self)\n--\n\nFactors with multiplicities: a new list of (MultiPoly, int) pairs; the "
           "factors carry no pool and print with positional variable names.",
    .owner = "MultiPolyFactorization"};
// The factors are copied and get an empty pool, as the state has none to give. Multiplied with a
// polynomial that has a pool and the same variables, they give a result with that pool.
PyRef multi_fact_list(Borrowed self, const Args<kMultiFactListSig>&) {
  const auto& f = state<MultiPolyFactorizationState>(self);
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(f.factors.size())));
  if (!list) return {};
  for (std::size_t i = 0; i < f.factors.size(); ++i) {
    PyRef poly = new_multi_poly(f.factors[i].first, Borrowed());
    PyRef e = bind::new_uint(f.factors[i].second);
    if (!poly || !e) return {};
    PyRef pair = PyRef::steal(PyTuple_Pack(2, poly.get(), e.get()));
    if (!pair) return {};
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), pair.release());
  }
  return list;
}

bind::Function g_multi_fact_methods[] = {bind::make_function<kMultiFactListSig, multi_fact_list>()};

const PyType_Slot kMultiFactSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<MultiPolyFactorizationState>)},
    {Py_tp_getset, kMultiFactGetSet},
};

const bind::ClassSpec kMultiFactSpec{
    .name = "talvoro.MultiPolyFactorization",
    .doc = "The factorisation of a MultiPoly over the integers made by MultiPoly.factor_z: the unit, the "
           "irreducible factors with their multiplicities in canonical order, and its verification.",
    .basicsize = static_cast<int>(sizeof(bind::Instance<MultiPolyFactorizationState>)),
    .methods = g_multi_fact_methods,
    .slots = kMultiFactSlots,
};

// ================================================================ RationalFunction

std::string rf_text(const RationalFunctionObject& r) {
  // core_pool is asked only when there is a pool; otherwise the display that needs no names is
  // used. repr uses that second form in both cases.
  if (r.pool) return rational_function_display_named(r.value, core_pool(r.pool));
  return rational_function_display(r.value);
}

PyRef rf_str(Borrowed self) { return bind::new_str(rf_text(state<RationalFunctionObject>(self))); }
PyRef rf_repr(Borrowed self) {
  return bind::new_str("RationalFunction(" + rational_function_display(state<RationalFunctionObject>(self).value) + ")");
}
PyRef rf_is_zero(Borrowed self) { return new_bool(state<RationalFunctionObject>(self).value.is_zero()); }
// Makes a new object that shares the pool of self. Its class is RationalFunction itself, even when
// self is an instance of a subclass.
PyRef rf_neg(Borrowed self) {
  const RationalFunctionObject& r = state<RationalFunctionObject>(self);
  PyRef cls = rational_function_class();
  if (!cls) return {};
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()),
                            RationalFunctionObject{RationalFunction::neg(r.value), r.pool});
}

PyGetSetDef kRfGetSet[] = {
    {"is_zero", &bind::getter_slot<rf_is_zero>, nullptr, "True when the numerator is zero.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr bind::Signature kRfNewSig{
    .name = "RationalFunction",
    .doc = "RationalFunction(numer, denom)\n--\n\n"
           "The quotient of two UniPoly in one variable, in lowest terms (their gcd and common integer content "
           "divided out, the denominator's leading coefficient positive). ConversionError for a zero "
           "denominator; ValueError when the two are polynomials in different variables."};
// The instance is made from type, so calling a subclass gives an object of that subclass. The
// operators and from_symbolic use the base class instead.
PyRef rf_new(PyTypeObject* type, const Args<kRfNewSig>& args) {
  const UniPoly* numer = uni_poly_arg(args.given<"numer">());
  if (numer == nullptr) {
    Args<kRfNewSig>::prefix_error<"numer">();
    return {};
  }
  const UniPoly* denom = uni_poly_arg(args.given<"denom">());
  if (denom == nullptr) {
    Args<kRfNewSig>::prefix_error<"denom">();
    return {};
  }
  // A fraction lives over one variable list; two variables here would give a value whose
  // numerator and denominator no later operation could combine.
  if (numer->var != denom->var)
    return bind::raise_value_error(
        "RationalFunction: numer and denom are polynomials in different variables; both must be in the same "
        "variable");
  // The cancelling works on MultiPoly, so both operands are first rewritten as sparse polynomials
  // over their common variable. For x^2 - 1 over x - 1 the common factor x - 1 goes out and x + 1
  // over 1 remains.
  auto r = cancel_common_factor(unipoly_to_multipoly(*numer), unipoly_to_multipoly(*denom));
  if (!r) return bind::raise_instance(conversion_error_to_pyerr(r.error()));
  // The empty last field is the pool: two UniPoly have none to hand on, so the fraction prints
  // without symbol names.
  return bind::new_instance(type, RationalFunctionObject{RationalFunction{std::move(r->first), std::move(r->second)}, {}});
}

constexpr bind::Signature kRfFromSymbolicSig{
    .name = "from_symbolic",
    .doc = "from_symbolic(numer, denom, vars)\n--\n\n"
           "The quotient of two polynomial expressions over the variables vars (in that order), in lowest terms. "
           "ConversionError when either is not a polynomial over vars, or for a zero denominator.",
    .owner = "RationalFunction"};
// Reads and cancels with the lock held. The order of vars becomes the variable order of numerator
// and denominator, which later operators compare.
PyRef rf_from_symbolic(Borrowed, const Args<kRfFromSymbolicSig>& args) {
  ExprView numer, denom;
  std::vector<ExprHandle> vars;
  if (!args.get<"numer">(numer) || !args.get<"denom">(denom) || !args.get<"vars">(vars)) return {};
  if (!check_same_pool("RationalFunction.from_symbolic",
                       {PoolArg("numer", numer), PoolArg("denom", denom), PoolArg("vars", std::span<const ExprHandle>(vars))}))
    return {};
  if (!guard_expr_depth(numer.pool_object(), numer.id) || !guard_expr_depth(denom.pool_object(), denom.id)) return {};
  IdList ids;
  for (const ExprHandle& h : vars) ids.push_back(h.id);
  // The pool check above makes the pool of numer stand for denom and vars too, so one reference
  // serves the whole function.
  const ExprPool& pool = numer.core();
  pending_budget_error_slot().reset();
  const ExprId rn = read_closed_constants(pool, numer.id), rd = read_closed_constants(pool, denom.id);
  // One test covers both readings, and it comes before the cancelling so that no further work is
  // started after a stop.
  if (std::optional<PyRef> stopped = budget_exceeded_to_pyerr()) return bind::raise_instance(std::move(*stopped));
  auto r = cancel_polynomial_fraction(pool, rn, rd, std::move(ids));
  if (!r) return bind::raise_instance(conversion_error_to_pyerr(r.error()));
  PyRef cls = rational_function_class();
  if (!cls) return {};
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()),
                            RationalFunctionObject{RationalFunction{std::move(r->first), std::move(r->second)},
                                                   numer.pool_object().ref()});
}

constexpr bind::Signature kRfNumerSig{
    .name = "numer", .doc = "numer($self)\n--\n\nThe numerator as a MultiPoly.", .owner = "RationalFunction"};
// The polynomial is copied, since new_multi_poly takes it by value, and the fraction keeps its
// own. It carries the fraction's pool, or none when the fraction has none.
PyRef rf_numer(Borrowed self, const Args<kRfNumerSig>&) {
  const RationalFunctionObject& r = state<RationalFunctionObject>(self);
  return new_multi_poly(r.value.numer, r.pool.borrow());
}

constexpr bind::Signature kRfDenomSig{
    .name = "denom", .doc = "denom($self)\n--\n\nThe denominator as a MultiPoly.", .owner = "RationalFunction"};
PyRef rf_denom(Borrowed self, const Args<kRfDenomSig>&) {
  const RationalFunctionObject& r = state<RationalFunctionObject>(self);
  return new_multi_poly(r.value.denom, r.pool.borrow());
}


// + - * / of two RationalFunction over one variable list, from one pool (or none).
template <PolyOp Op>
PyObject* rf_binary_slot(PyObject* a, PyObject* b) noexcept {
  // Follows the order of the MultiPoly operators: types, pools, variables, then the core.
  return bind::guarded([&]() -> PyRef {
    const RationalFunctionObject* x = poly_operand<RationalFunctionObject>(Borrowed(a), g_rational_function);
    const RationalFunctionObject* y = poly_operand<RationalFunctionObject>(Borrowed(b), g_rational_function);
    if (x == nullptr || y == nullptr) return PyRef::steal(bind::not_implemented());
    constexpr const char* label = Op == PolyOp::Add   ? "RationalFunction.__add__"
                                  : Op == PolyOp::Sub ? "RationalFunction.__sub__"
                                  : Op == PolyOp::Mul ? "RationalFunction.__mul__"
                                                      : "RationalFunction.__truediv__";
    if (!poly_operands_same_pool(label, x->pool, y->pool)) return {};
    // Comparing the numerators is enough, because numerator and denominator of one fraction share
    // a variable list.
    if (!MultiPoly::same_vars(x->value.numer, y->value.numer))
      return bind::raise_value_error("RationalFunction arithmetic requires matching variable lists");
    // The return type is written at r and not in each branch, and if constexpr compiles only the
    // call for this operator. All four operations can fail, so they share one error path below.
    std::expected<RationalFunction, ConversionError> r = [&] {
      if constexpr (Op == PolyOp::Add) return RationalFunction::add(x->value, y->value);
      else if constexpr (Op == PolyOp::Sub) return RationalFunction::sub(x->value, y->value);
      else if constexpr (Op == PolyOp::Mul) return RationalFunction::mul(x->value, y->value);
      else return RationalFunction::div(x->value, y->value);
    }();
    if (!r) return bind::raise_instance(conversion_error_to_pyerr(r.error()));
    PyRef cls = rational_function_class();
    if (!cls) return {};
    const Borrowed pool = poly_result_pool(x->pool, y->pool);
    // The result belongs to the base class, whatever the class of the operands. It takes its own
    // reference to the borrowed pool, or an empty one when neither operand has a pool.
    return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()),
                              RationalFunctionObject{std::move(*r), pool ? pool.ref() : PyRef()});
  });
}

bind::Function g_rf_methods[] = {
    bind::make_function<kRfFromSymbolicSig, rf_from_symbolic>(METH_STATIC),
    bind::make_function<kRfNumerSig, rf_numer>(),
    bind::make_function<kRfDenomSig, rf_denom>(),
};

// The only slot table here with a Py_tp_new; the other classes get their instances from static
// methods, from operators or from C++ functions.
const PyType_Slot kRfSlots[] = {
    {Py_tp_new, bind::make_constructor<kRfNewSig, rf_new>()},
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<RationalFunctionObject>)},
    {Py_tp_getset, kRfGetSet},
    {Py_tp_str, reinterpret_cast<void*>(&bind::unary_slot<rf_str>)},
    {Py_tp_repr, reinterpret_cast<void*>(&bind::unary_slot<rf_repr>)},
    {Py_nb_negative, reinterpret_cast<void*>(&bind::unary_slot<rf_neg>)},
    {Py_nb_add, reinterpret_cast<void*>(&rf_binary_slot<PolyOp::Add>)},
    {Py_nb_subtract, reinterpret_cast<void*>(&rf_binary_slot<PolyOp::Sub>)},
    {Py_nb_multiply, reinterpret_cast<void*>(&rf_binary_slot<PolyOp::Mul>)},
    {Py_nb_true_divide, reinterpret_cast<void*>(&rf_binary_slot<PolyOp::Div>)},
};

// Py_TPFLAGS_BASETYPE allows subclasses in Python. The class takes its doc from the constructor's
// signature, so both texts stay the same.
const bind::ClassSpec kRfSpec{
    .name = "talvoro.RationalFunction",
    .doc = kRfNewSig.doc,
    .basicsize = static_cast<int>(sizeof(bind::Instance<RationalFunctionObject>)),
    .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .methods = g_rf_methods,
    .slots = kRfSlots,
};

// ================================================================ MultiPolyFp

std::string fp_text(const MultiPolyFp& p) {
  // Writes coefficient first, then the variables by position. With modulus 101 the terms {}: 5 and
  // {2, 1}: 3 become "5 + 3*x0^2*x1 (mod 101)". Coefficients lie in [1, p), so joining with " + "
  // needs no treatment of signs.
  std::string out;
  if (p.terms.empty()) {
    out = "0";
  } else {
    bool first = true;
    for (const auto& [e, c] : p.terms) {
      if (!first) out += " + ";
      first = false;
      out += std::to_string(c);
      for (std::size_t i = 0; i < e.size(); ++i) {
        // A variable with exponent 0 is left out and an exponent 1 is not written. A constant term
        // therefore prints as its bare coefficient.
        if (e[i] == 0) continue;
        out += fmt::format("*x{}", i);
        if (e[i] != 1) out += fmt::format("^{}", e[i]);
      }
    }
  }
  return out + fmt::format(" (mod {})", p.modulus);
}

PyRef fp_str(Borrowed self) { return bind::new_str(fp_text(state<MultiPolyFpObject>(self).poly)); }
PyRef fp_repr(Borrowed self) { return bind::new_str("MultiPolyFp(" + fp_text(state<MultiPolyFpObject>(self).poly) + ")"); }
PyRef fp_is_zero(Borrowed self) { return new_bool(state<MultiPolyFpObject>(self).poly.terms.empty()); }
PyRef fp_modulus(Borrowed self) { return bind::new_uint(state<MultiPolyFpObject>(self).poly.modulus); }
// The sum is 64 bits wide because adding a few 32-bit exponents can exceed 32 bits. With no terms
// the loop does not run and the answer is 0.
PyRef fp_total_degree(Borrowed self) {
  std::uint64_t best = 0;
  for (const auto& [e, c] : state<MultiPolyFpObject>(self).poly.terms) {
    std::uint64_t s = 0;
    for (std::uint32_t x : e) s += x;
    best = std::max(best, s);
  }
  return bind::new_uint(best);
}
// Builds a new dict on each access, so changing it does not change the polynomial. The keys have
// no trailing zeros: the constant term has the key () and x0^2 has (2,), even when there are more
// variables.
PyRef fp_terms(Borrowed self) {
  PyRef d = PyRef::steal(PyDict_New());
  if (!d) return {};
  for (const auto& [e, c] : state<MultiPolyFpObject>(self).poly.terms) {
    PyRef key = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(e.size())));
    if (!key) return {};
    for (std::size_t i = 0; i < e.size(); ++i) {
      PyRef x = bind::new_uint(e[i]);
      if (!x) return {};
      // PyTuple_SET_ITEM takes over the reference, hence release(). This is allowed only because
      // the tuple is new and not yet visible to other code.
      PyTuple_SET_ITEM(key.get(), static_cast<Py_ssize_t>(i), x.release());
    }
    PyRef v = bind::new_uint(c);
    if (!v || PyDict_SetItem(d.get(), key.get(), v.get()) != 0) fatal("MultiPolyFp.terms: dict insertion failed");
  }
  return d;
}

PyGetSetDef kFpGetSet[] = {
    {"terms", &bind::getter_slot<fp_terms>, nullptr,
     "The terms as a dict from exponent tuples (trailing zeros removed) to coefficients in [1, p); for example "
     "the reduction of 14 - 7x + x**2 modulo 7 by modular_reduce has the terms {(2,): 1}.",
     nullptr},
    {"is_zero", &bind::getter_slot<fp_is_zero>, nullptr, "True if this is the zero polynomial.", nullptr},
    {"modulus", &bind::getter_slot<fp_modulus>, nullptr, nullptr, nullptr},
    {"total_degree", &bind::getter_slot<fp_total_degree>, nullptr,
     "Highest total degree over all terms (`0` for the zero polynomial).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// No arithmetic slots: a polynomial modulo p can be inspected and printed from Python, but not
// combined with another.
const PyType_Slot kFpSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<MultiPolyFpObject>)},
    {Py_tp_getset, kFpGetSet},
    {Py_tp_str, reinterpret_cast<void*>(&bind::unary_slot<fp_str>)},
    {Py_tp_repr, reinterpret_cast<void*>(&bind::unary_slot<fp_repr>)},
};

const bind::ClassSpec kFpSpec{
    .name = "MultiPolyFp",
    .doc = nullptr,
    .basicsize = static_cast<int>(sizeof(bind::Instance<MultiPolyFpObject>)),
    .slots = kFpSlots,
};

}  // namespace

// ================================================================ accessors

PyRef uni_poly_class() { return g_uni_poly.get(kUniSpec); }
// The cell holds the class for the calls that follow. The operator slots read the same cell
// directly, so a class must be reached through its accessor and not be built a second time.
PyRef multi_poly_class() { return g_multi_poly.get(kMultiSpec); }
PyRef uni_poly_factorization_class() { return g_uni_factorization.get(kUniFactSpec); }
PyRef multi_poly_factorization_class() { return g_multi_factorization.get(kMultiFactSpec); }
PyRef rational_function_class() { return g_rational_function.get(kRfSpec); }
PyRef multi_poly_fp_class() { return g_multi_poly_fp.get(kFpSpec); }

// Takes the polynomial by value: a caller with a temporary moves it in, and a caller that must
// keep its own passes a copy.
PyRef new_uni_poly(UniPoly p) { return new_of(uni_poly_class, std::move(p)); }

// The new object holds its own reference to the pool, so the caller may pass a borrowed one. An
// empty Borrowed gives a polynomial without a pool.
PyRef new_multi_poly(MultiPoly p, Borrowed pool) {
  return new_of(multi_poly_class, MultiPolyObject{std::move(p), pool ? pool.ref() : PyRef()});
}

PyRef new_multi_poly_fp(MultiPolyFp p, Borrowed pool) {
  return new_of(multi_poly_fp_class, MultiPolyFpObject{std::move(p), pool ? pool.ref() : PyRef()});
}

// The class is asked for first, so that the cell is filled when extract_instance uses it. The
// pointer returned leads into obj and is valid only as long as obj lives. On null the handlers add
// the argument's name with prefix_error and return.
const UniPoly* uni_poly_arg(Borrowed obj) {
  UniPoly* out = nullptr;
  if (!uni_poly_class()) return nullptr;
  if (!bind::extract_instance(obj, g_uni_poly, "UniPoly", out)) return nullptr;
  return out;
}

// Returns the whole payload and not just the polynomial, because callers also need the pool to
// compare it and to pass it on to the result.
const MultiPolyObject* multi_poly_arg(Borrowed obj) {
  MultiPolyObject* out = nullptr;
  if (!multi_poly_class()) return nullptr;
  if (!bind::extract_instance(obj, g_multi_poly, "MultiPoly", out)) return nullptr;
  return out;
}

const MultiPolyFpObject* multi_poly_fp_arg(Borrowed obj) {
  MultiPolyFpObject* out = nullptr;
  if (!multi_poly_fp_class()) return nullptr;
  if (!bind::extract_instance(obj, g_multi_poly_fp, "MultiPolyFp", out)) return nullptr;
  return out;
}

}  // namespace talvoro::py
