// The Python class `ExprPool`: creating pools, building leaves and the nodes that the
// operators of `Expr` cannot build, persistence and pickling.
//
// Every constructor method extracts its parameters in signature order, checks pools, interns
// one node and wraps it; none applies the depth guard or releases the interpreter lock. Only
// the file and byte readers and writers, whose work grows with the pool, release it.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "bind/error.hpp"
#include "bind/function.hpp"
#include "bind/gil.hpp"
#include "bind/type.hpp"
#include "budget/budget.hpp"
#include "context_frames.hpp"
#include "convert.hpp"
#include "error_conversion.hpp"
#include "exceptions.hpp"
#include "handles.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "kernel/pool_persist.hpp"
#include "pool_checks.hpp"
#include "kernel/arity.hpp"

namespace talvoro::py {

namespace {

using bind::Args;

const ExprPool& core_of(Borrowed self) { return core_pool(self); }

PyRef wrap(Borrowed self, ExprId id) { return wrap_expr(self, id); }

// The IoError of a read, or the budget stop that the read parked on this thread in its place.
PyRef raise_read_error(const IoError& err) {
  if (std::optional<PyRef> stop = budget_exceeded_to_pyerr()) return bind::raise_instance(std::move(*stop));
  return bind::raise_instance(core_error_to_pyerr(py_io_error_type(), err));
}

// The companion module's function `name`, called with `args`; its result is returned as is.
template <class... A>
PyRef call_pickle_helper(const char* name, A... args) {
  PyRef module = PyRef::steal(PyImport_ImportModule("talvoro._pickle"));
  if (!module) return {};
  PyRef fn = PyRef::steal(PyObject_GetAttrString(module.get(), name));
  if (!fn) return {};
  return PyRef::steal(PyObject_CallFunctionObjArgs(fn.get(), args..., nullptr));
}

// ---------------------------------------------------------------- constructor

constinit bind::Signature kNewSig{.name = "ExprPool", .doc = "ExprPool()\n--\n\n"};

PyRef pool_new(PyTypeObject* type, const Args&) {
  return bind::new_instance(type, PoolState{nullptr, std::make_shared<ExprPool>()});
}

// ---------------------------------------------------------------- context manager

constinit bind::Signature kEnterSig{
    .name = "__enter__",
    .doc = "__enter__($self)\n--\n\nReturns the pool itself, so that `with ExprPool() as pool:` binds it.",
    .owner = "ExprPool"};
PyRef pool_enter(Borrowed self, const Args&) { return self.ref(); }

constinit bind::Signature kExitSig{
    .name = "__exit__",
    .doc = "__exit__($self, _exc_type, _exc_val, _exc_tb)\n--\n\n"
           "Returns False, so an exception raised in the block propagates. Leaving the block neither closes "
           "nor empties the pool: it stays usable.",
    .owner = "ExprPool"};
PyRef pool_exit(Borrowed, const Args&) { return bind::new_bool(false); }

// ---------------------------------------------------------------- leaves

// The domain of a symbol made without one: that of the innermost open `talvoro.context`
// frame, when one is open. The context can never make `symbol` fail: any failure means Real.
Domain ambient_domain() {
  if (ACTIVE_CONTEXT_FRAMES.load(std::memory_order_relaxed) == 0) return Domain::Real;
  PyRef module = PyRef::steal(PyImport_ImportModule("talvoro._context"));
  PyRef fn = module ? PyRef::steal(PyObject_GetAttrString(module.get(), "active_domain")) : PyRef();
  PyRef result = fn ? PyRef::steal(PyObject_CallNoArgs(fn.get())) : PyRef();
  Domain d = Domain::Real;
  if (!result || !py_domain_arg(result, d)) {
    PyErr_Clear();
    return Domain::Real;
  }
  return d;
}

constinit bind::Signature kSymbolSig{
    .name = "symbol",
    .doc = "symbol($self, name, domain=None, commutative=None)\n--\n\n"
           "The symbol `name` of the given domain (a Domain or a domain string such as \"positive\") and "
           "commutativity (True when omitted). Without a domain the symbol takes the domain of the enclosing "
           "talvoro.context, and only then Domain.Real: the domain is not decoration, it picks the sort and "
           "logic of the SMT-LIB export, so a symbol built inside an integer-domain context must not silently "
           "change the question. Passing domain=\"real\" explicitly opts out. Symbols are hash-consed: the same "
           "name, domain and flag give the same expression; another domain or flag gives another symbol.",
    .owner = "ExprPool"};
PyRef pool_symbol(Borrowed self, const Args& args) {
  std::string_view name;
  if (!args.get(0, name)) return {};
  bool commutative = true;
  if (args.has(2) && !args.get(2, commutative)) return {};
  Domain domain = Domain::Real;
  if (args.has(1)) {
    if (!py_domain_arg(args[1], domain)) return {};  // its TypeError carries no argument prefix
  } else {
    domain = ambient_domain();
  }
  return wrap(self, core_of(self).intern_symbol(name, domain, commutative));
}

constinit bind::Signature kImaginaryUnitSig{
    .name = "imaginary_unit",
    .doc = "imaginary_unit($self)\n--\n\n"
           "The canonical imaginary unit I: the Domain.Complex symbol named \"I\", which complex evaluation binds "
           "to 1j when it is unbound and which simplification folds (I squared is -1).",
    .owner = "ExprPool"};
PyRef pool_imaginary_unit(Borrowed self, const Args&) { return wrap(self, imaginary_unit(core_of(self))); }

constinit bind::Signature kIntegerSig{
    .name = "integer",
    .doc = "integer($self, n)\n--\n\n"
           "The exact integer n: an int of any size, an object with __index__, or an object whose str() is a "
           "decimal integer (\"12\", \"1_000\").",
    .owner = "ExprPool"};
PyRef pool_integer(Borrowed self, const Args& args) {
  ExprId id = 0;
  if (!intern_py_integer(core_of(self), args[0], id)) return {};
  return wrap(self, id);
}

constinit bind::Signature kRationalSig{
    .name = "rational",
    .doc = "rational($self, p, q)\n--\n\n"
           "The exact rational p/q in lowest terms, p and q integers of any size as integer() takes them; an "
           "Integer when q divides p.",
    .owner = "ExprPool"};
PyRef pool_rational(Borrowed self, const Args& args) {
  BigInt p, q;
  if (!py_index_to_integer(args[0], p) || !py_index_to_integer(args[1], q)) return {};
  if (q.is_zero()) return bind::raise_error(PyExc_ZeroDivisionError, "pool.rational(p, q) needs a non-zero denominator");
  return wrap(self, rational_to_expr(core_of(self), BigRat(p, q)));
}

constinit bind::Signature kFloatSig{
    .name = "float",
    .doc = "float($self, value, prec=None)\n--\n\n"
           "A floating-point constant of `prec` bits (53 when omitted, at most 16777216) holding `value` "
           "converted to a double and rounded to nearest. The value always passes through a double: one third "
           "asked for at 200 bits holds the double nearest to one third.",
    .owner = "ExprPool"};
PyRef pool_float(Borrowed self, const Args& args) {
  double value = 0;
  if (!args.get(0, value)) return {};
  std::optional<std::uint32_t> prec;
  if (!args.get_optional(1, prec)) return {};
  const std::uint32_t bits = prec.value_or(53);
  if (!check_precision_bits(bits)) return {};
  return wrap(self, float_from_f64(core_of(self), bits, value));
}

constinit bind::Signature kIntegerLiteralSig{
    .name = "_integer_literal",
    .doc = "_integer_literal($self, text)\n--\n\n"
           "The Integer of a decimal integer literal, for the Python-side parser: read by GMP, without the "
           "interpreter's limit on the number of digits in an integer string (4300 by default). Raises "
           "ValueError for a malformed literal.",
    .owner = "ExprPool"};
PyRef pool_integer_literal(Borrowed self, const Args& args) {
  std::string_view text;
  if (!args.get(0, text)) return {};
  std::optional<BigInt> n = parse_decimal_integer(text);
  if (!n) {
    PyRef message = PyRef::steal(PyUnicode_FromFormat("malformed integer literal: %U", args[0].get()));
    if (message) PyErr_SetObject(PyExc_ValueError, message.get());
    return {};
  }
  return wrap(self, integer_to_expr(core_of(self), std::move(*n)));
}

constinit bind::Signature kPosInfinitySig{
    .name = "pos_infinity",
    .doc = "pos_infinity($self)\n--\n\nThe canonical positive infinity of limits, displayed as the Unicode ∞.",
    .owner = "ExprPool"};
PyRef pool_pos_infinity(Borrowed self, const Args&) { return wrap(self, pos_infinity(core_of(self))); }

// ---------------------------------------------------------------- n-ary constructors

bool extract_ids(Borrowed self, const Args& args, std::size_t i, const char* method, IdList& ids) {
  std::vector<ExprHandle> items;
  if (!args.get(i, items)) return false;
  return pool_arg_ids(self, items, method, ids);
}

constinit bind::Signature kFuncSig{
    .name = "func",
    .doc = "func($self, name, args)\n--\n\n"
           "The application of the function `name` to the expressions `args`: a named primitive or a user "
           "function. A built-in name at the wrong number of arguments raises PoolError with the code "
           "E-POOL-002; a name that is not built in takes any number.",
    .owner = "ExprPool"};
PyRef pool_func(Borrowed self, const Args& args) {
  std::string_view name;
  if (!args.get(0, name)) return {};
  IdList ids;
  if (!extract_ids(self, args, 1, "func", ids)) return {};
  if (std::optional<ArityError> refused = arity_error(name, ids.size())) {
    constexpr std::string_view kCode = "E-POOL-002";
    return bind::raise_instance(exception_with_attributes(py_pool_error_type(),
                                                          fmt::format("[{}] pool.func(): {}", kCode, refused->message()),
                                                          kCode, remediation_for_code(kCode)));
  }
  return wrap(self, core_of(self).intern_func(name, ids));
}

constinit bind::Signature kAddSig{
    .name = "add",
    .doc = "add($self, args)\n--\n\n"
           "The sum of `args` as one node: the bulk path for a large sum. One call interns one node and is "
           "linear in the number of arguments, whereas accumulating with + interns a new, one-wider sum at "
           "every step, quadratic in time and in pool memory, which the pool never gives back. Every argument "
           "must come from this pool; an empty list is 0 and a single argument is itself.",
    .owner = "ExprPool"};
PyRef pool_add(Borrowed self, const Args& args) {
  IdList ids;
  if (!extract_ids(self, args, 0, "add", ids)) return {};
  return wrap(self, add(core_of(self), std::move(ids)));
}

constinit bind::Signature kMulSig{
    .name = "mul",
    .doc = "mul($self, args)\n--\n\n"
           "The product of `args` as one node: the bulk path for a large product, linear where repeated * is "
           "quadratic in time and pool memory. Every argument must come from this pool; an empty list is 1 and "
           "a single argument is itself.",
    .owner = "ExprPool"};
PyRef pool_mul(Borrowed self, const Args& args) {
  IdList ids;
  if (!extract_ids(self, args, 0, "mul", ids)) return {};
  return wrap(self, mul(core_of(self), std::move(ids)));
}

constinit bind::Signature kMulLeftFoldSig{
    .name = "_mul_left_fold",
    .doc = "_mul_left_fold($self, args)\n--\n\n"
           "The node that folding the factors left to right with * interns, ((f0 * f1) * f2) * ..., built in "
           "one pass without the intermediate products: one flat product whose commutative prefix is sorted "
           "and whose factors from the first non-commutative one on keep their order.",
    .owner = "ExprPool"};
PyRef pool_mul_left_fold(Borrowed self, const Args& args) {
  IdList ids;
  if (!extract_ids(self, args, 0, "_mul_left_fold", ids)) return {};
  const ExprPool& pool = core_of(self);
  // Folding with * sorts each product whose factors are all commutative, so the factors
  // before the first non-commutative one end up sorted, and mul() splices that sorted product
  // back in unchanged; from the first non-commutative factor on the order is kept.
  std::size_t k = 0;
  while (k < ids.size() && pool.is_commutative(ids[k])) ++k;
  if (k <= 1 || k == ids.size()) return wrap(self, mul(pool, std::move(ids)));
  IdList rest;
  rest.reserve(ids.size() - k + 1);
  rest.push_back(mul(pool, IdList(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(k))));
  rest.insert(rest.end(), ids.begin() + static_cast<std::ptrdiff_t>(k), ids.end());
  return wrap(self, mul(pool, std::move(rest)));
}

// ---------------------------------------------------------------- predicates and quantifiers

// The methods of one or two Expr parameters: extract, check pools with the receiver, build.
template <ExprId (*Build)(const ExprPool&, ExprId, ExprId)>
PyRef binary_node(Borrowed self, const Args& args, std::string_view function, const char* la, const char* lb) {
  ExprView a, b;
  if (!args.get(0, a) || !args.get(1, b)) return {};
  if (!check_same_pool(function, {{"slf", self}, {la, a}, {lb, b}})) return {};
  return wrap(self, Build(core_of(self), a.id, b.id));
}

template <ExprId (*Build)(const ExprPool&, ExprId)>
PyRef unary_node(Borrowed self, const Args& args, std::string_view function, const char* label) {
  ExprView a;
  if (!args.get(0, a)) return {};
  if (!check_same_pool(function, {{"slf", self}, {label, a}})) return {};
  return wrap(self, Build(core_of(self), a.id));
}

template <ExprId (*Build)(const ExprPool&, IdList)>
PyRef list_node(Borrowed self, const Args& args, std::string_view function) {
  std::vector<ExprHandle> items;
  if (!args.get(0, items)) return {};
  if (!check_same_pool(function, {{"slf", self}, {"args", std::span<const ExprHandle>(items)}})) return {};
  IdList ids;
  ids.reserve(items.size());
  for (const ExprHandle& h : items) ids.push_back(h.id);
  return wrap(self, Build(core_of(self), std::move(ids)));
}

#define TALVORO_BINARY_PREDICATE(NAME, BUILD, DOC)                                                               \
  constinit bind::Signature k_##NAME##_sig{                                                                      \
      .name = #NAME, .doc = #NAME "($self, a, b)\n--\n\n" DOC, .owner = "ExprPool"};                             \
  PyRef pool_##NAME(Borrowed self, const Args& args) { return binary_node<BUILD>(self, args, "pool." #NAME, "a", "b"); }

TALVORO_BINARY_PREDICATE(lt, pred_lt, "The predicate a < b.")
TALVORO_BINARY_PREDICATE(le, pred_le, "The predicate a <= b.")
TALVORO_BINARY_PREDICATE(gt, pred_gt, "The predicate a > b.")
TALVORO_BINARY_PREDICATE(ge, pred_ge, "The predicate a >= b.")
TALVORO_BINARY_PREDICATE(pred_eq, pred_eq, "The predicate a = b.")
TALVORO_BINARY_PREDICATE(pred_ne, pred_ne, "The predicate a ≠ b.")
#undef TALVORO_BINARY_PREDICATE

constinit bind::Signature kPredAndSig{
    .name = "pred_and",
    .doc = "pred_and($self, args)\n--\n\nThe conjunction of the predicates `args`, in the given order (neither "
           "sorted nor deduplicated).",
    .owner = "ExprPool"};
PyRef pool_pred_and(Borrowed self, const Args& args) { return list_node<pred_and>(self, args, "pool.pred_and"); }

constinit bind::Signature kPredOrSig{
    .name = "pred_or",
    .doc = "pred_or($self, args)\n--\n\nThe disjunction of the predicates `args`, in the given order (neither "
           "sorted nor deduplicated).",
    .owner = "ExprPool"};
PyRef pool_pred_or(Borrowed self, const Args& args) { return list_node<pred_or>(self, args, "pool.pred_or"); }

constinit bind::Signature kPredNotSig{
    .name = "pred_not", .doc = "pred_not($self, a)\n--\n\nThe negation of the predicate a.", .owner = "ExprPool"};
PyRef pool_pred_not(Borrowed self, const Args& args) { return unary_node<pred_not>(self, args, "pool.pred_not", "a"); }

constinit bind::Signature kPredTrueSig{
    .name = "pred_true", .doc = "pred_true($self)\n--\n\nThe constant predicate True.", .owner = "ExprPool"};
PyRef pool_pred_true(Borrowed self, const Args&) { return wrap(self, pred_true(core_of(self))); }

constinit bind::Signature kPredFalseSig{
    .name = "pred_false", .doc = "pred_false($self)\n--\n\nThe constant predicate False.", .owner = "ExprPool"};
PyRef pool_pred_false(Borrowed self, const Args&) { return wrap(self, pred_false(core_of(self))); }

constinit bind::Signature kBigOSig{
    .name = "big_o", .doc = "big_o($self, arg)\n--\n\nThe Landau remainder bound O(arg).", .owner = "ExprPool"};
PyRef pool_big_o(Borrowed self, const Args& args) { return unary_node<big_o>(self, args, "pool.big_o", "arg"); }

constinit bind::Signature kForallSig{
    .name = "forall",
    .doc = "forall($self, var, body)\n--\n\nThe first-order formula: for all `var`, `body`.",
    .owner = "ExprPool"};
PyRef pool_forall(Borrowed self, const Args& args) {
  return binary_node<forall>(self, args, "pool.forall", "var", "body");
}

constinit bind::Signature kExistsSig{
    .name = "exists",
    .doc = "exists($self, var, body)\n--\n\nThe first-order formula: there exists `var` such that `body`.",
    .owner = "ExprPool"};
PyRef pool_exists(Borrowed self, const Args& args) {
  return binary_node<exists>(self, args, "pool.exists", "var", "body");
}

// ---------------------------------------------------------------- files and pickling

constinit bind::Signature kSaveToSig{
    .name = "save_to",
    .doc = "save_to($self, path)\n--\n\n"
           "Writes the whole pool to the file `path`, atomically: a temporary file beside the target is "
           "written, flushed and synchronised, then renamed onto the target, so the path keeps either its old "
           "content or the complete new file. Raises IoError on any filesystem failure.",
    .owner = "ExprPool"};
PyRef pool_save_to(Borrowed self, const Args& args) {
  std::string_view path;
  if (!args.get(0, path)) return {};
  std::shared_ptr<ExprPool> pool = shared_core_pool(self);
  const std::string target(path);
  auto written = bind::without_gil([&] { return save_pool(*pool, target); });
  if (!written) return bind::raise_instance(core_error_to_pyerr(py_io_error_type(), written.error()));
  return PyRef::none();
}

constinit bind::Signature kLoadFromSig{
    .name = "load_from",
    .doc = "load_from(path)\n--\n\n"
           "Reads a pool file written by save_to into a new ExprPool and returns it. Raises FileNotFoundError "
           "if the path does not exist and IoError for every other failure (a file that is not a pool file, "
           "of an unsupported version, truncated or damaged).",
    .owner = "ExprPool"};
PyRef pool_load_from(Borrowed, const Args& args) {
  std::string_view path;
  if (!args.get(0, path)) return {};
  const std::string source(path);
  take_pending_budget_error();  // a stale stop must not be taken for this read's
  LoadPoolResult loaded = bind::without_gil([&] { return load_pool(source); });
  if (loaded.is_not_found()) {
    PyRef message = PyRef::steal(PyUnicode_FromFormat("pool file not found: %U", args[0].get()));
    if (message) PyErr_SetObject(PyExc_FileNotFoundError, message.get());
    return {};
  }
  if (loaded.is_error()) return raise_read_error(loaded.error());
  return new_pool_object(std::shared_ptr<ExprPool>(loaded.take_pool()));
}

constinit bind::Signature kPoolReduceSig{
    .name = "__reduce__",
    .doc = "__reduce__($self)\n--\n\n"
           "Pickling support. A pool pickles as a token naming it, not as its node table. Unpickling gives the "
           "live pool with that token in this process if there is one (the pool that was pickled, or an "
           "earlier unpickled copy), and otherwise a new pool into which the expressions pickled with it are "
           "re-interned. Because pickle memoises the pool object, it is reduced and rebuilt once per pickle, "
           "so every expression of one pickle lands in one pool.",
    .owner = "ExprPool"};
PyRef pool_reduce(Borrowed self, const Args&) { return call_pickle_helper("_reduce_pool", self.get()); }

constinit bind::Signature kExprFromDagSig{
    .name = "_expr_from_dag",
    .doc = "_expr_from_dag($self, data)\n--\n\n"
           "Private: the unpickler's entry point. Re-interns the expression held by the DAG bytes `data` into "
           "this pool and returns it. Raises IoError for malformed bytes.",
    .owner = "ExprPool"};
PyRef pool_expr_from_dag(Borrowed self, const Args& args) {
  Borrowed data = args[0];
  if (!PyBytes_Check(data.get())) {
    bind::raise_conversion_error(data, "PyBytes");
    bind::prefix_argument_error("data");
    return {};
  }
  // The bytes object is immutable and the call's argument keeps it alive meanwhile.
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(data.get())),
                                            static_cast<std::size_t>(PyBytes_GET_SIZE(data.get())));
  std::shared_ptr<ExprPool> pool = shared_core_pool(self);
  take_pending_budget_error();
  auto roots = bind::without_gil([&] { return dag_from_bytes(*pool, bytes); });
  if (!roots) return raise_read_error(roots.error());
  if (roots->size() != 1)
    return bind::raise_value_error(fmt::format("expected one pickled expression, found {}", roots->size()));
  return wrap(self, roots->front());
}

// ---------------------------------------------------------------- the class

bind::Function g_methods[] = {
    bind::make_function<kEnterSig, pool_enter>(),
    bind::make_function<kExitSig, pool_exit>(),
    bind::make_function<kSymbolSig, pool_symbol>(),
    bind::make_function<kImaginaryUnitSig, pool_imaginary_unit>(),
    bind::make_function<kIntegerSig, pool_integer>(),
    bind::make_function<kRationalSig, pool_rational>(),
    bind::make_function<kFuncSig, pool_func>(),
    bind::make_function<kIntegerLiteralSig, pool_integer_literal>(),
    bind::make_function<kAddSig, pool_add>(),
    bind::make_function<kMulSig, pool_mul>(),
    bind::make_function<kFloatSig, pool_float>(),
    bind::make_function<kMulLeftFoldSig, pool_mul_left_fold>(),
    bind::make_function<kBigOSig, pool_big_o>(),
    bind::make_function<kPosInfinitySig, pool_pos_infinity>(),
    bind::make_function<k_lt_sig, pool_lt>(),
    bind::make_function<k_le_sig, pool_le>(),
    bind::make_function<k_gt_sig, pool_gt>(),
    bind::make_function<k_ge_sig, pool_ge>(),
    bind::make_function<k_pred_eq_sig, pool_pred_eq>(),
    bind::make_function<k_pred_ne_sig, pool_pred_ne>(),
    bind::make_function<kPredAndSig, pool_pred_and>(),
    bind::make_function<kPredOrSig, pool_pred_or>(),
    bind::make_function<kPredNotSig, pool_pred_not>(),
    bind::make_function<kPredTrueSig, pool_pred_true>(),
    bind::make_function<kPredFalseSig, pool_pred_false>(),
    bind::make_function<kForallSig, pool_forall>(),
    bind::make_function<kExistsSig, pool_exists>(),
    bind::make_function<kSaveToSig, pool_save_to>(),
    bind::make_function<kPoolReduceSig, pool_reduce>(),
    bind::make_function<kExprFromDagSig, pool_expr_from_dag>(),
    bind::make_function<kLoadFromSig, pool_load_from>(METH_STATIC),
};

using PoolInstance = bind::Instance<PoolState>;
static_assert(std::is_standard_layout_v<PoolInstance>, "the weak-reference offset is taken with offsetof");

const PyType_Slot kSlots[] = {
    {Py_tp_new, bind::make_constructor<kNewSig, pool_new>()},
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<PoolState>)},
};

}  // namespace

const bind::ClassSpec& expr_pool_class_spec() {
  static const bind::ClassSpec spec{
      .name = "ExprPool",
      .doc = kNewSig.doc,
      .basicsize = static_cast<int>(sizeof(PoolInstance)),
      .methods = g_methods,
      .slots = kSlots,
      .weaklist_offset = static_cast<Py_ssize_t>(offsetof(PoolInstance, value) + offsetof(PoolState, weakrefs)),
  };
  return spec;
}

}  // namespace talvoro::py
