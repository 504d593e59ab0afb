// The Python class `Expr`: arithmetic operators, equality and hashing, the text displays,
// node inspection and pickling of one expression handle.
//
// Operators, comparisons and hashing do a constant amount of work besides the constructor they
// call, with the interpreter lock held; the displays walk the expression, are guarded by the
// depth limit first and release the lock while they render.
#include <array>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "bind/error.hpp"
#include "bind/function.hpp"
#include "bind/gil.hpp"
#include "bind/guard.hpp"
#include "bind/type.hpp"
#include "budget/budget.hpp"
#include "convert.hpp"
#include "error_conversion.hpp"
#include "exceptions.hpp"
#include "handles.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/pool.hpp"
#include "kernel/pool_persist.hpp"
#include "kernel/pretty.hpp"
#include "kernel/siphash.hpp"
#include "pool_checks.hpp"

namespace talvoro::py {

namespace {

template <const bind::Signature& S>
using Args = bind::Args<S>;



// ---------------------------------------------------------------- hashing

// The id (4 bytes) and the pool object's address (8 bytes), little-endian, under SipHash-1-3
// with both keys zero: equal handles hash equal within a process. The object never changes,
// so the value is computed on the first call and kept in the object.
Py_hash_t expr_hash(PyObject* self) noexcept {
  ExprHandle& e = bind::instance_value<ExprHandle>(self);
  if (e.hash != -1) return e.hash;
  std::array<std::uint8_t, 12> bytes{};
  const auto address = reinterpret_cast<std::uintptr_t>(e.pool.get());
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(e.id >> (8 * i));
  for (int i = 0; i < 8; ++i) bytes[4 + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(address) >> (8 * i));
  const auto h = static_cast<Py_hash_t>(siphash13(0, 0, bytes));
  e.hash = h == -1 ? -2 : h;
  return e.hash;
}

// ---------------------------------------------------------------- equality

PyObject* expr_richcompare(PyObject* self, PyObject* other, int op) noexcept {
  if (op == Py_EQ) {
    if (!is_expr(Borrowed(self)) || !is_expr(Borrowed(other))) return bind::not_implemented();
    const ExprView a = expr_view(Borrowed(self));
    const ExprView b = expr_view(Borrowed(other));
    return Py_NewRef(a.pool == b.pool && a.id == b.id ? Py_True : Py_False);
  }
  if (op == Py_NE) {
    // The negation of the interpreter's == of the two operands (reflection and identity
    // fallback included).
    PyRef eq = PyRef::steal(PyObject_RichCompare(self, other, Py_EQ));
    if (!eq) return nullptr;
    const int truth = PyObject_IsTrue(eq.get());
    if (truth < 0) return nullptr;
    return Py_NewRef(truth ? Py_False : Py_True);
  }
  return bind::not_implemented();
}

// ---------------------------------------------------------------- operators

ExprId minus_one(const ExprPool& pool) { return expr_from_i64(pool, -1); }

enum class BinaryOp : std::uint8_t { Add, Sub, Mul, Div };

// Builds `left op right` in `pool_obj`; empty with the error pending (division by zero).
// The result of an operator. Operators run no engine that would tick the budget, yet a loop of
// them (s = s + v over fresh symbols) can grow the pool without end: the bytes held since the
// innermost budget frame was pushed are checked against its max_bytes after each one (the pool
// reports its growth a chunk at a time, so the check is cheap and rarely sees a change).
PyRef wrap_operator_result(Borrowed pool_obj, ExprId id) {
  if (auto held = check_frame_memory(); !held)
    return bind::raise_instance(budget_error_to_pyerr(py_budget_exceeded_error_type(), held.error()));
  return wrap_expr(pool_obj, id);
}

PyRef build_binary(BinaryOp op, Borrowed pool_obj, ExprId left, ExprId right) {
  const ExprPool& pool = core_pool(pool_obj);
  switch (op) {
    case BinaryOp::Add: return wrap_operator_result(pool_obj, add(pool, {left, right}));
    case BinaryOp::Sub: {
      const ExprId negated = mul(pool, {minus_one(pool), right});
      return wrap_operator_result(pool_obj, add(pool, {left, negated}));
    }
    case BinaryOp::Mul: return wrap_operator_result(pool_obj, mul(pool, {left, right}));
    case BinaryOp::Div: {
      if (is_literal_zero(pool, right)) return bind::raise_error(PyExc_ZeroDivisionError, "division by zero");
      const ExprId reciprocal = pow(pool, right, minus_one(pool));
      return wrap_operator_result(pool_obj, mul(pool, {left, reciprocal}));
    }
  }
  return {};
}

// One slot serves both operand orders: the forward form when the left operand is an Expr,
// then the reflected form when the right one is; the operand order is always kept.
template <BinaryOp Op>
PyObject* expr_binary(PyObject* a, PyObject* b) noexcept {
  return bind::guarded([&]() -> PyRef {
    ExprId other = 0;
    if (is_expr(Borrowed(a))) {
      const ExprView left = expr_view(Borrowed(a));
      switch (number_operand_in_pool(left.pool_object(), Borrowed(b), other)) {
        case NumberOutcome::Error: return {};
        case NumberOutcome::Number: return build_binary(Op, left.pool_object(), left.id, other);
        case NumberOutcome::NoNumber: break;
      }
    }
    if (is_expr(Borrowed(b))) {
      const ExprView right = expr_view(Borrowed(b));
      switch (number_operand_in_pool(right.pool_object(), Borrowed(a), other)) {
        case NumberOutcome::Error: return {};
        case NumberOutcome::Number: return build_binary(Op, right.pool_object(), other, right.id);
        case NumberOutcome::NoNumber: break;
      }
    }
    return PyRef::steal(bind::not_implemented());
  });
}

PyObject* expr_negative(PyObject* self) noexcept {
  return bind::guarded([&] {
    const ExprView e = expr_view(Borrowed(self));
    const ExprPool& pool = e.core();
    return wrap_operator_result(e.pool_object(), mul(pool, {minus_one(pool), e.id}));
  });
}

PyObject* expr_power(PyObject* base, PyObject* exponent, PyObject* modulus) noexcept {
  return bind::guarded([&]() -> PyRef {
    if (!is_expr(Borrowed(base))) return PyRef::steal(bind::not_implemented());
    if (modulus != Py_None)
      return bind::raise_type_error(
          "pow() with a modulus is not supported for Expr; reduce the result with a modular primitive instead of "
          "passing a third argument");
    const ExprView b = expr_view(Borrowed(base));
    ExprId exp = 0;
    switch (number_operand_in_pool(b.pool_object(), Borrowed(exponent), exp)) {
      case NumberOutcome::Error: return {};
      case NumberOutcome::NoNumber: return PyRef::steal(bind::not_implemented());
      case NumberOutcome::Number: break;
    }
    return wrap_operator_result(b.pool_object(), pow(b.core(), b.id, exp));
  });
}

// ---------------------------------------------------------------- displays

// The displays walk the whole expression, so they run with the interpreter lock released
// (the pool is kept alive by a reference of its own meanwhile), under the thread's budget: a
// shared subexpression is written at each occurrence, so a small pool can display as gigabytes
// of text, and cancellation, the wall clock and the byte limit stop it with the budget error.
template <std::expected<std::string, BudgetError> (*Render)(const ExprPool&, ExprId)>
PyRef guarded_display(Borrowed self) {
  const ExprView e = expr_view(self);
  if (auto refused = check_depth(e.core(), e.id)) return raise_depth_refusal(*refused);
  std::shared_ptr<ExprPool> pool = shared_core_pool(e.pool_object());
  const ExprId id = e.id;
  const std::expected<std::string, BudgetError> text = bind::without_gil([&] { return Render(*pool, id); });
  if (!text) return bind::raise_instance(budget_error_to_pyerr(py_budget_exceeded_error_type(), text.error()));
  return bind::new_str(*text);
}

PyObject* expr_str(PyObject* self) noexcept {
  return bind::guarded([&] { return guarded_display<fmt_expr_checked>(Borrowed(self)); });
}

constexpr bind::Signature kLatexSig{
    .name = "display_latex", .doc = "display_latex($self)\n--\n\nThe expression as LaTeX source.", .owner = "Expr"};
PyRef expr_display_latex(Borrowed self, const Args<kLatexSig>&) { return guarded_display<to_latex_checked>(self); }

constexpr bind::Signature kUnicodeSig{
    .name = "display_unicode",
    .doc = "display_unicode($self)\n--\n\nThe expression as Unicode text, with operator precedence, subtraction "
           "and fractions written conventionally.",
    .owner = "Expr"};
PyRef expr_display_unicode(Borrowed self, const Args<kUnicodeSig>&) { return guarded_display<to_unicode_checked>(self); }

// ---------------------------------------------------------------- node inspection

constexpr std::array<const char*, kPredicateKindCount> kPredicateNames = {
    "lt", "le", "gt", "ge", "eq", "ne", "and", "or", "not", "true", "false"};

// A list whose items are built by `make` (which returns an empty PyRef on failure).
template <class Items, class Make>
PyRef list_of(const Items& items, Make&& make) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return {};
  Py_ssize_t i = 0;
  for (const auto& item : items) {
    PyRef v = make(item);
    if (!v) return {};
    PyList_SET_ITEM(list.get(), i++, v.release());
  }
  return list;
}

PyRef list_from(std::initializer_list<PyRef> items) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return {};
  Py_ssize_t i = 0;
  for (const PyRef& item : items) {
    if (!item) return {};
    PyList_SET_ITEM(list.get(), i++, PyRef(item).release());
  }
  return list;
}

// The node as a list of its tag and fields, children as new handles of the same pool.
// `exact` gives Integer and Rational values as ints instead of decimal texts.
PyRef node_list(Borrowed self, bool exact) {
  const ExprView e = expr_view(self);
  const ExprPool& p = e.core();
  const ExprId id = e.id;
  const auto a = p.args(id);
  const Borrowed pool = e.pool_object();
  auto child = [&](ExprId c) { return wrap_expr(pool, c); };
  auto children = [&](std::span<const ExprId> ids) { return list_of(ids, child); };
  auto number = [&](const BigInt& v) { return exact ? integer_to_py_int(v) : bind::new_str(v.to_decimal()); };
  switch (p.kind(id)) {
    case NodeKind::Symbol: return list_from({bind::new_str("symbol"), bind::new_str(std::string(p.symbol_name(id)))});
    case NodeKind::Integer: return list_from({bind::new_str("integer"), number(p.integer(id).to_bigint())});
    case NodeKind::Rational: {
      const BigRat& q = p.rational(id);
      return list_from({bind::new_str("rational"), number(q.numerator()), number(q.denominator())});
    }
    case NodeKind::Float:
      return list_from({bind::new_str("float"), bind::new_str(float_decimal_text(p.float_value(id).get()))});
    case NodeKind::Add: return list_from({bind::new_str("add"), children(a)});
    case NodeKind::Mul: return list_from({bind::new_str("mul"), children(a)});
    case NodeKind::Pow: return list_from({bind::new_str("pow"), child(a[0]), child(a[1])});
    case NodeKind::Func: return list_from({bind::new_str("func"), bind::new_str(std::string(p.func_name(id))), children(a)});
    case NodeKind::Piecewise: {
      std::vector<std::pair<ExprId, ExprId>> pairs;
      for (std::size_t i = 0; i + 1 < a.size(); i += 2) pairs.emplace_back(a[i], a[i + 1]);
      PyRef branches = list_of(pairs, [&](const std::pair<ExprId, ExprId>& b) -> PyRef {
        PyRef c = child(b.first);
        PyRef v = c ? child(b.second) : PyRef();
        if (!v) return {};
        return PyRef::steal(PyTuple_Pack(2, c.get(), v.get()));
      });
      return list_from({bind::new_str("piecewise"), std::move(branches), child(a.back())});
    }
    case NodeKind::Predicate:
      return list_from({bind::new_str("predicate"),
                        bind::new_str(kPredicateNames[static_cast<std::size_t>(p.predicate_kind(id))]), children(a)});
    case NodeKind::Forall: return list_from({bind::new_str("forall"), child(a[0]), child(a[1])});
    case NodeKind::Exists: return list_from({bind::new_str("exists"), child(a[0]), child(a[1])});
    case NodeKind::BigO: return list_from({bind::new_str("big_o"), child(a[0])});
    case NodeKind::RootSum: return list_from({bind::new_str("root_sum"), child(a[0]), child(a[1]), child(a[2])});
  }
  return {};
}

constexpr bind::Signature kNodeSig{
    .name = "node",
    .doc = "node($self)\n--\n\n"
           "The top node as a list: its tag (\"symbol\", \"integer\", \"rational\", \"float\", \"add\", \"mul\", "
           "\"pow\", \"func\", \"piecewise\", \"predicate\", \"forall\", \"exists\", \"big_o\", \"root_sum\") "
           "followed by its fields, with children as Expr handles of the same pool and numbers as decimal "
           "text. Only one level is listed.",
    .owner = "Expr"};
PyRef expr_node(Borrowed self, const Args<kNodeSig>&) { return node_list(self, false); }

constexpr bind::Signature kNodeExactSig{
    .name = "_node_exact",
    .doc = "_node_exact($self)\n--\n\n"
           "The internal variant of node() used by the pure-Python layer: Integer and Rational nodes carry "
           "Python ints instead of decimal strings, because converting the strings back is quadratic in the "
           "number of digits and fails beyond the interpreter's limit on digits in an integer string (4300 by "
           "default). node() keeps its string shape.",
    .owner = "Expr"};
PyRef expr_node_exact(Borrowed self, const Args<kNodeExactSig>&) { return node_list(self, true); }

constexpr bind::Signature kNodeTagSig{
    .name = "node_tag",
    .doc = "node_tag($self)\n--\n\n\"symbol\" for a symbol, \"integer\" for an integer, \"other\" for every other "
           "node.",
    .owner = "Expr"};
PyRef expr_node_tag(Borrowed self, const Args<kNodeTagSig>&) {
  const ExprView e = expr_view(self);
  switch (e.core().kind(e.id)) {
    case NodeKind::Symbol: return bind::new_str("symbol");
    case NodeKind::Integer: return bind::new_str("integer");
    default: return bind::new_str("other");
  }
}

// ---------------------------------------------------------------- powers and pickling

constexpr bind::Signature kPowExprSig{
    .name = "pow_expr",
    .doc = "pow_expr($self, exp)\n--\n\nThis expression raised to the expression `exp` of the same pool.",
    .owner = "Expr"};
PyRef expr_pow_expr(Borrowed self, const Args<kPowExprSig>& args) {
  ExprView exp;
  if (!args.get<"exp">(exp)) return {};
  const ExprView base = expr_view(self);
  if (!check_same_pool("Expr.pow_expr", {{"self.pool", base.pool_object()}, {"exp", exp}})) return {};
  return wrap_expr(base.pool_object(), pow(base.core(), base.id, exp.id));
}

constexpr bind::Signature kReduceSig{
    .name = "__reduce__",
    .doc = "__reduce__($self)\n--\n\n"
           "Pickling support: the expression's reachable DAG (not the whole pool) as bytes, plus a reference to "
           "its pool object, which pickles as a token naming the pool. Unpickling re-interns the DAG into the "
           "pool that the token resolves to.",
    .owner = "Expr"};
PyRef expr_reduce(Borrowed self, const Args<kReduceSig>&) {
  const ExprView e = expr_view(self);
  std::shared_ptr<ExprPool> pool = shared_core_pool(e.pool_object());
  const ExprId root = e.id;
  take_pending_budget_error();  // a stale stop must not be taken for this call's
  auto bytes = bind::without_gil([&] { return dag_to_bytes(*pool, std::span<const ExprId>(&root, 1)); });
  if (!bytes) {
    if (std::optional<PyRef> stop = budget_exceeded_to_pyerr()) return bind::raise_instance(std::move(*stop));
    return bind::raise_instance(core_error_to_pyerr(py_io_error_type(), bytes.error()));
  }
  PyRef module = PyRef::steal(PyImport_ImportModule("talvoro._pickle"));
  if (!module) return {};
  PyRef fn = PyRef::steal(PyObject_GetAttrString(module.get(), "_reduce_expr"));
  if (!fn) return {};
  PyRef data = PyRef::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes->data()),
                                                      static_cast<Py_ssize_t>(bytes->size())));
  if (!data) return {};
  return PyRef::steal(PyObject_CallFunctionObjArgs(fn.get(), e.pool, data.get(), nullptr));
}

// ---------------------------------------------------------------- the class

bind::Function g_methods[] = {
    bind::make_function<kNodeSig, expr_node>(),
    bind::make_function<kNodeExactSig, expr_node_exact>(),
    bind::make_function<kNodeTagSig, expr_node_tag>(),
    bind::make_function<kPowExprSig, expr_pow_expr>(),
    bind::make_function<kLatexSig, expr_display_latex>(),
    bind::make_function<kUnicodeSig, expr_display_unicode>(),
    bind::make_function<kReduceSig, expr_reduce>(),
};

const PyType_Slot kSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<ExprHandle>)},
    {Py_tp_str, reinterpret_cast<void*>(&expr_str)},
    {Py_tp_repr, reinterpret_cast<void*>(&expr_str)},
    {Py_tp_hash, reinterpret_cast<void*>(&expr_hash)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&expr_richcompare)},
    {Py_nb_negative, reinterpret_cast<void*>(&expr_negative)},
    {Py_nb_add, reinterpret_cast<void*>(&expr_binary<BinaryOp::Add>)},
    {Py_nb_subtract, reinterpret_cast<void*>(&expr_binary<BinaryOp::Sub>)},
    {Py_nb_multiply, reinterpret_cast<void*>(&expr_binary<BinaryOp::Mul>)},
    {Py_nb_true_divide, reinterpret_cast<void*>(&expr_binary<BinaryOp::Div>)},
    {Py_nb_power, reinterpret_cast<void*>(&expr_power)},
};

}  // namespace

bool is_literal_zero(const ExprPool& pool, ExprId id) {
  switch (pool.kind(id)) {
    case NodeKind::Integer: return pool.integer(id).is_zero();
    case NodeKind::Rational: return pool.rational(id).sign() == 0;
    case NodeKind::Float: {
      const BigFloat& v = pool.float_value(id);
      return !v.is_nan() && v.is_zero();
    }
    default: return false;
  }
}

const bind::ClassSpec& expr_class_spec() {
  static const bind::ClassSpec spec{
      .name = "Expr",
      .doc = "An expression: a handle naming one node of an ExprPool. Expressions are built by the pool's "
             "methods, the module's functions and the operators + - * / ** and unary -, and are never changed. "
             "Two handles are equal when they name the same node of the same pool (structural equality, since "
             "the pool is hash-consed); an Expr never equals a Python number.",
      .basicsize = static_cast<int>(sizeof(bind::Instance<ExprHandle>)),
      .methods = g_methods,
      .slots = kSlots,
  };
  return spec;
}

}  // namespace talvoro::py
