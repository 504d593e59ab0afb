// The Python class `ExprPool`: creating pools, building leaves and the nodes that the
// operators of `Expr` cannot build, persistence and pickling.
//
// Every constructor method extracts its parameters by name, checks pools, interns one node and
// wraps it; none applies the depth guard. The bulk constructors (add, mul, _mul_left_fold) and
// the file and byte readers and writers, whose work grows with their input, release the
// interpreter lock around the core call.
#include <cstddef>
#include <expected>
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
#include "derived_result.hpp"
#include "error_conversion.hpp"
#include "exceptions.hpp"
#include "handles.hpp"
#include "kernel/construct.hpp"
#include "kernel/float_literal.hpp"
#include "kernel/pool.hpp"
#include "kernel/pool_persist.hpp"
#include "pool_checks.hpp"
#include "kernel/arity.hpp"

namespace talvoro::py {

namespace {

// Ties a method body to its Signature at compile time. The signatures below spell out parameters
// and defaults only in the first line of .doc, so the names that a body asks for with get, has and
// given have to match that line.
template <const bind::Signature& S>
using Args = bind::Args<S>;

// For the methods that keep the interpreter lock for their whole run. Those that release it take
// an owning pointer with shared_core_pool instead.
const ExprPool& core_of(Borrowed self) { return core_pool(self); }

// `id` has to come from the pool of `self`: an id is a bare number that says nothing of its pool,
// so one from another pool would wrap an unrelated node.
PyRef wrap(Borrowed self, ExprId id) { return wrap_expr(self, id); }

// The IoError of a read or write, or the budget stop that it parked on this thread in its place.
PyRef raise_io_error(const IoError& err) {
  // The parked stop is looked at first because it is the real cause, and `err` is then dropped.
  // This relies on the callers emptying the parked slot before they start the core call, so that a
  // stop found here belongs to that call.
  if (std::optional<PyRef> stop = budget_exceeded_to_pyerr()) return bind::raise_instance(std::move(*stop));
  return bind::raise_instance(core_error_to_pyerr(py_io_error_type(), err));
}

// The companion module's function `name`, called with `args`; its result is returned as is.
template <class... A>
PyRef call_pickle_helper(const char* name, A... args) {
  // Each of the three steps can fail with a Python exception already set. An empty PyRef then
  // passes that exception on to the caller, and no later step runs on a null object.
  PyRef module = PyRef::steal(PyImport_ImportModule("talvoro._pickle"));
  if (!module) return {};
  PyRef fn = PyRef::steal(PyObject_GetAttrString(module.get(), name));
  if (!fn) return {};
  // The arguments travel as C varargs, so each must be a PyObject pointer, and the final nullptr
  // marks the end of the list. Without it the call would read past the last argument.
  return PyRef::steal(PyObject_CallFunctionObjArgs(fn.get(), args..., nullptr));
}

// ---------------------------------------------------------------- constructor

constexpr bind::Signature kNewSig{.name = "ExprPool", .doc = "ExprPool()\n--\n\n"};

// The core pool sits behind a shared_ptr, so a method that runs without the interpreter lock can
// hold a share of its own and does not depend on the Python object staying alive.
PyRef pool_new(PyTypeObject* type, const Args<kNewSig>&) {
  return bind::new_instance(type, PoolState{nullptr, std::make_shared<ExprPool>()});
}

// ---------------------------------------------------------------- context manager

constexpr bind::Signature kEnterSig{
    .name = "__enter__",
    .doc = "__enter__($self)\n--\n\nReturns the pool itself, so that `with ExprPool() as pool:` binds it.",
    .owner = "ExprPool"};
// Neither entering nor leaving changes any state of the pool, so blocks on the same pool may be
// nested or repeated.
PyRef pool_enter(Borrowed self, const Args<kEnterSig>&) { return self.ref(); }

constexpr bind::Signature kExitSig{
    .name = "__exit__",
    .doc = "__exit__($self, _exc_type, _exc_val, _exc_tb)\n--\n\n"
           "Returns False, so an exception raised in the block propagates. Leaving the block neither closes "
           "nor empties the pool: it stays usable.",
    .owner = "ExprPool"};
// The three exception arguments go unread, but the signature has to list them because the with
// statement passes three. The False result is what tells the interpreter not to swallow the
// exception.
PyRef pool_exit(Borrowed, const Args<kExitSig>&) { return bind::new_bool(false); }

// ---------------------------------------------------------------- leaves

// The methods without parameters that return one constant node of the pool.
template <const bind::Signature& S, ExprId (*Make)(const ExprPool&)>
PyRef constant_node(Borrowed self, const Args<S>&) {
  // No pool check is needed here, since there is no expression argument that could belong to
  // another pool.
  return wrap(self, Make(core_of(self)));
}

// The domain of a symbol made without one: that of the innermost open `talvoro.context`
// frame, when one is open. The context can never make `symbol` fail: any failure means Real.
Domain ambient_domain() {
  // The fast path: with no frame open, a symbol costs one atomic load and no import or Python
  // call. Relaxed order is enough because only the count is used here; the domain itself is
  // fetched through the Python call below.
  if (ACTIVE_CONTEXT_FRAMES.load(std::memory_order_relaxed) == 0) return Domain::Real;
  PyRef module = PyRef::steal(PyImport_ImportModule("talvoro._context"));
  // Each step runs only if the one before it gave an object, so a failure anywhere in the chain
  // ends up as an empty `result` and is handled in one place.
  PyRef fn = module ? PyRef::steal(PyObject_GetAttrString(module.get(), "active_domain")) : PyRef();
  PyRef result = fn ? PyRef::steal(PyObject_CallNoArgs(fn.get())) : PyRef();
  Domain d = Domain::Real;
  if (!result || !py_domain_arg(result, d)) {
    // The failed step may have left an exception set. It must be cleared, because returning a
    // symbol while an exception is pending makes the interpreter raise SystemError.
    PyErr_Clear();
    return Domain::Real;
  }
  return d;
}

constexpr bind::Signature kSymbolSig{
    .name = "symbol",
    .doc = "symbol($self, name, domain=None, commutative=None)\n--\n\n"
           "The symbol `name` of the given domain (a Domain or a domain string such as \"positive\") and "
           "commutativity (True when omitted). Without a domain the symbol takes the domain of the enclosing "
           "talvoro.context, and only then Domain.Real: the domain is not decoration, it picks the sort and "
           "logic of the SMT-LIB export, so a symbol built inside an integer-domain context must not silently "
           "change the question. Passing domain=\"real\" explicitly opts out. Symbols are hash-consed: the same "
           "name, domain and flag give the same expression; another domain or flag gives another symbol.",
    .owner = "ExprPool"};
// Settles the flag first, then the domain, then interns. With no context open, symbol("x") gives
// the commutative Real symbol x; inside a context whose active domain is integer, the same call
// gives another symbol, because the domain is part of the symbol's identity.
PyRef pool_symbol(Borrowed self, const Args<kSymbolSig>& args) {
  std::string_view name;
  if (!args.get<"name">(name)) return {};
  bool commutative = true;
  if (args.has<"commutative">() && !args.get<"commutative">(commutative)) return {};
  Domain domain = Domain::Real;
  if (args.has<"domain">()) {
    // A domain that was passed but cannot be converted is an error for the caller. It does not
    // fall back to the ambient domain or to Real, unlike a failure inside ambient_domain.
    if (!py_domain_arg(args.given<"domain">(), domain)) return {};  // its TypeError carries no argument prefix
  } else {
    // Reached only when no domain was passed. It needs no error check, since ambient_domain
    // answers Real on failure and leaves no exception behind.
    domain = ambient_domain();
  }
  return wrap(self, core_of(self).intern_symbol(name, domain, commutative));
}

// This method has no function of its own: the method table pairs the signature with constant_node
// and the core function imaginary_unit. pos_infinity, pred_true and pred_false are made the same
// way.
constexpr bind::Signature kImaginaryUnitSig{
    .name = "imaginary_unit",
    .doc = "imaginary_unit($self)\n--\n\n"
           "The canonical imaginary unit I: the Domain.Complex symbol named \"I\", which complex evaluation binds "
           "to 1j when it is unbound and which simplification folds (I squared is -1).",
    .owner = "ExprPool"};

constexpr bind::Signature kIntegerSig{
    .name = "integer",
    .doc = "integer($self, n)\n--\n\n"
           "The exact integer n: an int of any size, an object with __index__, or an object whose str() is a "
           "decimal integer (\"12\", \"1_000\").",
    .owner = "ExprPool"};
// Takes the raw object with `given` instead of a typed `get`, because several kinds of object are
// accepted and intern_py_integer tells them apart. The 0 in `id` is only a placeholder and is not
// used when the conversion fails.
PyRef pool_integer(Borrowed self, const Args<kIntegerSig>& args) {
  ExprId id = 0;
  if (!intern_py_integer(core_of(self), args.given<"n">(), id)) return {};
  return wrap(self, id);
}

constexpr bind::Signature kRationalSig{
    .name = "rational",
    .doc = "rational($self, p, q)\n--\n\n"
           "The exact rational p/q in lowest terms, p and q integers of any size as integer() takes them; an "
           "Integer when q divides p.",
    .owner = "ExprPool"};
// Both parts are converted before the zero test, so a bad p is reported ahead of a bad q, and a q
// of the wrong type ahead of a zero one. rational(6, 4) gives 3/2, and rational(6, 3) gives the
// Integer 2.
PyRef pool_rational(Borrowed self, const Args<kRationalSig>& args) {
  BigInt p, q;
  if (!py_index_to_integer(args.given<"p">(), p) || !py_index_to_integer(args.given<"q">(), q)) return {};
  // Must come before BigRat is built, since a fraction with a zero denominator has no value to
  // reduce to lowest terms.
  if (q.is_zero()) return bind::raise_error(PyExc_ZeroDivisionError, "pool.rational(p, q) needs a non-zero denominator");
  return wrap(self, rational_to_expr(core_of(self), BigRat(p, q)));
}

constexpr bind::Signature kFloatSig{
    .name = "float",
    .doc = "float($self, value, prec=None)\n--\n\n"
           "A floating-point constant of `prec` bits (53 when omitted, at most 16777216) holding `value` "
           "converted to a double and rounded to nearest. The value always passes through a double: one third "
           "asked for at 200 bits holds the double nearest to one third.",
    .owner = "ExprPool"};
// The checks run from cheap to costly: the value, the precision, its range, the memory budget, and
// only then the number is built.
PyRef pool_float(Borrowed self, const Args<kFloatSig>& args) {
  double value = 0;
  if (!args.get<"value">(value)) return {};
  std::optional<std::uint32_t> prec;
  if (!args.get<"prec">(prec)) return {};
  const std::uint32_t bits = prec.value_or(53);
  if (!check_precision_bits(bits)) return {};
  // The charge is in bytes: one copy takes bits / 8, so two take bits / 4. The default 53 bits
  // charge 13 bytes, and the largest precision, 16777216 bits, charges 4194304.
  if (!check_number_budget(std::uint64_t{bits} / 4)) return {};  // the value and the pool's copy
  return wrap(self, float_from_f64(core_of(self), bits, value));
}

constexpr bind::Signature kFloatLiteralSig{
    .name = "_float_literal",
    .doc = "_float_literal($self, text)\n--\n\n"
           "The Float of a decimal float literal, for the Python-side parser: 53 bits for up to 17 significant "
           "digits, more for a longer literal (floor((d - 1) / log10(2)) bits for d digits), so that a printed "
           "high-precision float reads back without being cut to a double. None when the text is not a float "
           "literal (a malformed text, NaN, an infinity, or a non-zero literal that comes out as zero).",
    .owner = "ExprPool"};
// Has two ways to give no node: an empty PyRef means that an exception is set, while None is a
// normal answer saying that the text is not a float literal.
PyRef pool_float_literal(Borrowed self, const Args<kFloatLiteralSig>& args) {
  std::string_view text;
  if (!args.get<"text">(text)) return {};
  // One unit per character is an upper bound: 1000 digits need about 415 bytes, or 830 for two
  // copies, and are charged as 1000. The check comes before the parse, so an oversized literal is
  // refused before any work is spent on it.
  if (!check_number_budget(text.size())) return {};  // about 0.42 bytes per digit, twice
  // By the rule in the doc string a 17-digit literal gets 53 bits, and one of 30 digits gets
  // floor(29 / 0.30103) = 96.
  std::optional<ExprId> id = float_literal_node(core_of(self), text);
  if (!id) return PyRef::none();
  return wrap(self, *id);
}

constexpr bind::Signature kIntegerLiteralSig{
    .name = "_integer_literal",
    .doc = "_integer_literal($self, text)\n--\n\n"
           "The Integer of a decimal integer literal, for the Python-side parser: read by GMP, without the "
           "interpreter's limit on the number of digits in an integer string (4300 by default). Raises "
           "ValueError for a malformed literal.",
    .owner = "ExprPool"};
// Unlike _float_literal, a malformed text raises here instead of giving None, so a caller cannot
// use this method as a silent test.
PyRef pool_integer_literal(Borrowed self, const Args<kIntegerLiteralSig>& args) {
  std::string_view text;
  if (!args.get<"text">(text)) return {};
  if (!check_number_budget(text.size())) return {};  // about 0.42 bytes per digit, twice
  std::optional<BigInt> n = parse_decimal_integer(text);
  if (!n) return bind::raise_error_with_str(PyExc_ValueError, "malformed integer literal: ", args.given<"text">());
  // The parsed number is moved, not copied, which matters because a literal may have a great many
  // digits.
  return wrap(self, integer_to_expr(core_of(self), std::move(*n)));
}

constexpr bind::Signature kPosInfinitySig{
    .name = "pos_infinity",
    .doc = "pos_infinity($self)\n--\n\nThe canonical positive infinity of limits, displayed as the Unicode ∞.",
    .owner = "ExprPool"};

// ---------------------------------------------------------------- n-ary constructors

// The Expr list `args` of a method named S.name, every element of this pool.
template <const bind::Signature& S>
bool list_ids(Borrowed self, const Args<S>& args, IdList& ids) {
  // Shared by func and the bulk constructors; the predicate lists go through list_node instead.
  // `ids` may be used only when the result is true, since on false an exception is set.
  std::vector<ExprHandle> items;
  if (!args.template get<"args">(items)) return false;
  return pool_arg_ids(self, items, S.name, ids);
}

constexpr bind::Signature kFuncSig{
    .name = "func",
    .doc = "func($self, name, args)\n--\n\n"
           "The application of the function `name` to the expressions `args`: a named primitive or a user "
           "function. A built-in name at the wrong number of arguments raises PoolError with the code "
           "E-POOL-002; a name that is not built in takes any number.",
    .owner = "ExprPool"};
// The arguments are extracted and their pools checked first, because the arity test needs the
// final count. An expression from another pool is therefore reported ahead of a wrong number of
// arguments.
PyRef pool_func(Borrowed self, const Args<kFuncSig>& args) {
  std::string_view name;
  if (!args.get<"name">(name)) return {};
  IdList ids;
  if (!list_ids(self, args, ids)) return {};
  // Tested before interning because the pool never gives a node back: a refused application must
  // not leave one behind.
  if (std::optional<ArityError> refused = arity_error(name, ids.size())) {
    // The code is used three times: in the message text, as an attribute of the exception, and as
    // the key of the remediation text. Keeping it in one constant keeps the three in step.
    constexpr std::string_view kCode = "E-POOL-002";
    return bind::raise_instance(exception_with_attributes(py_pool_error_type(),
                                                          fmt::format("[{}] pool.func(): {}", kCode, refused->message()),
                                                          kCode, remediation_for_code(kCode)));
  }
  return wrap(self, core_of(self).intern_func(name, ids));
}

// The node that folding the factors left to right with * interns, ((f0 * f1) * f2) * ...
// Folding with * sorts each product whose factors are all commutative, so the factors before
// the first non-commutative one end up sorted, and mul() splices that sorted product back in
// unchanged; from the first non-commutative factor on the order is kept.
std::expected<ExprId, BudgetTimeError> mul_left_fold(const ExprPool& pool, IdList ids) {
  // After the loop k is the length of the leading run of commutative factors. The size test comes
  // first, so an empty list leaves k at 0 without reading an element.
  std::size_t k = 0;
  while (k < ids.size() && pool.is_commutative(ids[k])) ++k;
  // The cases where no separate prefix is needed: a run of no factor or one has nothing to sort,
  // and when every factor is commutative mul_checked sorts the whole list itself. An empty list
  // also ends here and gives 1.
  if (k <= 1 || k == ids.size()) return mul_checked(pool, std::move(ids));
  // Take [c, a, N, b] with only N non-commutative. Here k is 2, so c and a become one sorted
  // product, `rest` becomes [a*c, N, b], and the last call flattens it to a, c, N, b, if a sorts
  // before c. The b stays behind N although it is commutative. Passed whole to mul_checked, the
  // list would keep c before a.
  auto prefix = mul_checked(pool, IdList(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(k)));
  if (!prefix) return prefix;
  IdList rest;
  // The prefix product takes one slot in place of its k factors: for 4 factors with k = 2 that
  // makes 3 entries.
  rest.reserve(ids.size() - k + 1);
  rest.push_back(*prefix);
  rest.insert(rest.end(), ids.begin() + static_cast<std::ptrdiff_t>(k), ids.end());
  return mul_checked(pool, std::move(rest));
}

// The bulk constructors: one node from a list of any length, built with the interpreter lock
// released (so that request_cancel from another thread reaches its checkpoints).
template <const bind::Signature& S, std::expected<ExprId, BudgetTimeError> (*Build)(const ExprPool&, IdList)>
PyRef bulk_node(Borrowed self, const Args<S>& args) {
  // The list is read and its pools checked while the lock is still held, because both steps touch
  // Python objects. After that only plain ids are left to work on.
  IdList ids;
  if (!list_ids(self, args, ids)) return {};
  // A share of ownership, not a reference: while the lock is released, other Python threads run,
  // and the core pool must outlive the build whatever they do.
  std::shared_ptr<ExprPool> pool = shared_core_pool(self);
  // The lambda must not touch any Python object or raise a Python exception. That is why Build
  // reports a stop as a value, which is turned into an exception only on the next line, once the
  // lock is held again. `ids` is moved from here on.
  auto built = bind::without_gil([&] { return Build(*pool, std::move(ids)); });
  if (!built) return bind::raise_instance(budget_time_error_to_pyerr(py_budget_exceeded_error_type(), built.error()));
  return wrap(self, *built);
}

// To see the difference in cost: adding 1000 terms one by one with + interns sums of width 2, 3,
// up to 1000, which is 500499 argument slots in all, against 1000 slots for one call.
constexpr bind::Signature kAddSig{
    .name = "add",
    .doc = "add($self, args)\n--\n\n"
           "The sum of `args` as one node: the bulk path for a large sum. One call interns one node and is "
           "linear in the number of arguments, whereas accumulating with + interns a new, one-wider sum at "
           "every step, quadratic in time and in pool memory, which the pool never gives back. Every argument "
           "must come from this pool; an empty list is 0 and a single argument is itself.",
    .owner = "ExprPool"};

// Passes the factors to mul_checked in the given order. When all of them commute, this gives the
// same node as _mul_left_fold; when some do not, the two may differ, because only _mul_left_fold
// sorts the commutative factors at the front.
constexpr bind::Signature kMulSig{
    .name = "mul",
    .doc = "mul($self, args)\n--\n\n"
           "The product of `args` as one node: the bulk path for a large product, linear where repeated * is "
           "quadratic in time and pool memory. Every argument must come from this pool; an empty list is 1 and "
           "a single argument is itself.",
    .owner = "ExprPool"};

constexpr bind::Signature kMulLeftFoldSig{
    .name = "_mul_left_fold",
    .doc = "_mul_left_fold($self, args)\n--\n\n"
           "The node that folding the factors left to right with * interns, ((f0 * f1) * f2) * ..., built in "
           "one pass without the intermediate products: one flat product whose commutative prefix is sorted "
           "and whose factors from the first non-commutative one on keep their order.",
    .owner = "ExprPool"};

// ---------------------------------------------------------------- predicates and quantifiers

// The methods of Expr parameters A (and B): extract, check pools with the receiver under the
// parameters' names, build. The refusals name the method "pool.{name}".
template <const bind::Signature& S>
const std::string& method_label() {
  // Each signature gets its own static string, for example "pool.lt", built on first use. The
  // returned reference stays valid for the life of the process.
  static const std::string label = std::string("pool.") + S.name;
  return label;
}

// A and B serve twice: as the keys that look up the arguments and as the labels in a refusal. They
// must therefore be parameter names of S, such as "a" and "b", or "var" and "body" for the
// quantifiers.
template <const bind::Signature& S, ExprId (*Build)(const ExprPool&, ExprId, ExprId), bind::Name A, bind::Name B>
PyRef binary_node(Borrowed self, const Args<S>& args) {
  ExprView a, b;
  if (!args.template get<A>(a) || !args.template get<B>(b)) return {};
  // Must come before Build, which receives only the bare ids: an id from another pool would pass
  // unnoticed and name some other node of this one. The receiver takes part in the check under the
  // label "slf", so two arguments that agree with each other but not with the pool are refused as
  // well.
  if (!check_same_pool(method_label<S>(), {{"slf", self}, {A.text, a}, {B.text, b}})) return {};
  return wrap(self, Build(core_of(self), a.id, b.id));
}

// The one-argument form of binary_node, used for pred_not with "a" and for big_o with "arg".
template <const bind::Signature& S, ExprId (*Build)(const ExprPool&, ExprId), bind::Name A>
PyRef unary_node(Borrowed self, const Args<S>& args) {
  ExprView a;
  if (!args.template get<A>(a)) return {};
  if (!check_same_pool(method_label<S>(), {{"slf", self}, {A.text, a}})) return {};
  return wrap(self, Build(core_of(self), a.id));
}

// The list form, used by pred_and and pred_or. In contrast to bulk_node it builds with the
// interpreter lock held, and its Build has no way to report a budget stop.
template <const bind::Signature& S, ExprId (*Build)(const ExprPool&, IdList)>
PyRef list_node(Borrowed self, const Args<S>& args) {
  std::vector<ExprHandle> items;
  if (!args.template get<"args">(items)) return {};
  if (!check_same_pool(method_label<S>(), {{"slf", self}, {"args", std::span<const ExprHandle>(items)}})) return {};
  IdList ids;
  ids.reserve(items.size());
  // Copies the ids in list order, duplicates included, which is how the order promised by pred_and
  // and pred_or is kept up to the core call.
  for (const ExprHandle& h : items) ids.push_back(h.id);
  return wrap(self, Build(core_of(self), std::move(ids)));
}

// NAME supplies the constant (k_lt_sig), the Python name ("lt") and the start of the text
// signature. It does not choose the core function: the method table pairs each signature with its
// builder by hand, so a new predicate needs a row there too.
#define TALVORO_BINARY_PREDICATE(NAME, DOC) \
  constexpr bind::Signature k_##NAME##_sig{.name = #NAME, .doc = #NAME "($self, a, b)\n--\n\n" DOC, .owner = "ExprPool"};

TALVORO_BINARY_PREDICATE(lt, "The predicate a < b.")
TALVORO_BINARY_PREDICATE(le, "The predicate a <= b.")
TALVORO_BINARY_PREDICATE(gt, "The predicate a > b.")
TALVORO_BINARY_PREDICATE(ge, "The predicate a >= b.")
TALVORO_BINARY_PREDICATE(pred_eq, "The predicate a = b.")
TALVORO_BINARY_PREDICATE(pred_ne, "The predicate a ≠ b.")
#undef TALVORO_BINARY_PREDICATE

constexpr bind::Signature kPredAndSig{
    .name = "pred_and",
    .doc = "pred_and($self, args)\n--\n\nThe conjunction of the predicates `args`, in the given order (neither "
           "sorted nor deduplicated).",
    .owner = "ExprPool"};

constexpr bind::Signature kPredOrSig{
    .name = "pred_or",
    .doc = "pred_or($self, args)\n--\n\nThe disjunction of the predicates `args`, in the given order (neither "
           "sorted nor deduplicated).",
    .owner = "ExprPool"};

constexpr bind::Signature kPredNotSig{
    .name = "pred_not", .doc = "pred_not($self, a)\n--\n\nThe negation of the predicate a.", .owner = "ExprPool"};

constexpr bind::Signature kPredTrueSig{
    .name = "pred_true", .doc = "pred_true($self)\n--\n\nThe constant predicate True.", .owner = "ExprPool"};

constexpr bind::Signature kPredFalseSig{
    .name = "pred_false", .doc = "pred_false($self)\n--\n\nThe constant predicate False.", .owner = "ExprPool"};

constexpr bind::Signature kBigOSig{
    .name = "big_o", .doc = "big_o($self, arg)\n--\n\nThe Landau remainder bound O(arg).", .owner = "ExprPool"};

// The method table binds "var" and "body" to the two ids of the core function in that order. Both
// have the same type, so swapping them there would compile and exchange the variable with the
// formula.
constexpr bind::Signature kPoolForallSig{
    .name = "forall",
    .doc = "forall($self, var, body)\n--\n\nThe first-order formula: for all `var`, `body`.",
    .owner = "ExprPool"};

constexpr bind::Signature kPoolExistsSig{
    .name = "exists",
    .doc = "exists($self, var, body)\n--\n\nThe first-order formula: there exists `var` such that `body`.",
    .owner = "ExprPool"};

// ---------------------------------------------------------------- files and pickling

constexpr bind::Signature kSaveToSig{
    .name = "save_to",
    .doc = "save_to($self, path)\n--\n\n"
           "Writes the whole pool to the file `path`, atomically: a temporary file beside the target is "
           "written, flushed and synchronised, then renamed onto the target, so the path keeps either its old "
           "content or the complete new file. Raises IoError on any filesystem failure.",
    .owner = "ExprPool"};
// The pool is held by a share of its own and the path copied into a std::string before the lock is
// released, so the write depends on no memory owned by a Python object.
PyRef pool_save_to(Borrowed self, const Args<kSaveToSig>& args) {
  std::string_view path;
  if (!args.get<"path">(path)) return {};
  std::shared_ptr<ExprPool> pool = shared_core_pool(self);
  const std::string target(path);
  take_pending_budget_error();  // a stale stop must not be taken for this write's
  auto written = bind::without_gil([&] { return save_pool(*pool, target); });
  if (!written) return raise_io_error(written.error());
  return PyRef::none();
}

constexpr bind::Signature kLoadFromSig{
    .name = "load_from",
    .doc = "load_from(path)\n--\n\n"
           "Reads a pool file written by save_to into a new ExprPool and returns it. Raises FileNotFoundError "
           "if the path does not exist and IoError for every other failure (a file that is not a pool file, "
           "of an unsupported version, truncated or damaged).",
    .owner = "ExprPool"};
// A static method, so there is no receiver: the file always goes into a fresh pool, never into an
// existing one.
PyRef pool_load_from(Borrowed, const Args<kLoadFromSig>& args) {
  std::string_view path;
  if (!args.get<"path">(path)) return {};
  const std::string source(path);
  take_pending_budget_error();  // a stale stop must not be taken for this read's
  LoadPoolResult loaded = bind::without_gil([&] { return load_pool(source); });
  // A missing file is a result state of its own and becomes FileNotFoundError without passing
  // through raise_io_error. take_pool is reached only after both failure states are ruled out.
  if (loaded.is_not_found())
    return bind::raise_error_with_str(PyExc_FileNotFoundError, "pool file not found: ", args.given<"path">());
  if (loaded.is_error()) return raise_io_error(loaded.error());
  // Ownership of the loaded pool passes into a shared_ptr, the form that the methods releasing the
  // lock rely on.
  return new_pool_object(std::shared_ptr<ExprPool>(loaded.take_pool()));
}

constexpr bind::Signature kPoolReduceSig{
    .name = "__reduce__",
    .doc = "__reduce__($self)\n--\n\n"
           "Pickling support. A pool pickles as a token naming it, not as its node table. Unpickling gives the "
           "live pool with that token in this process if there is one (the pool that was pickled, or an "
           "earlier unpickled copy), and otherwise a new pool into which the expressions pickled with it are "
           "re-interned. Because pickle memoises the pool object, it is reduced and rebuilt once per pickle, "
           "so every expression of one pickle lands in one pool.",
    .owner = "ExprPool"};
// The token and the choice of pool on unpickling are left to the Python side: this only hands the
// pool to _reduce_pool and returns whatever that gives.
PyRef pool_reduce(Borrowed self, const Args<kPoolReduceSig>&) { return call_pickle_helper("_reduce_pool", self.get()); }

constexpr bind::Signature kExprFromDagSig{
    .name = "_expr_from_dag",
    .doc = "_expr_from_dag($self, data)\n--\n\n"
           "Private: the unpickler's entry point. Re-interns the expression held by the DAG bytes `data` into "
           "this pool and returns it. Raises IoError for malformed bytes.",
    .owner = "ExprPool"};
PyRef pool_expr_from_dag(Borrowed self, const Args<kExprFromDagSig>& args) {
  Borrowed data = args.given<"data">();
  // Accepts bytes and its subclasses only. A bytearray is refused, and has to be: its buffer could
  // change while the reader runs without the lock.
  if (!PyBytes_Check(data.get())) {
    bind::raise_conversion_error(data, "PyBytes");
    // Adds the argument's name to the exception that is already set, so it has to follow
    // raise_conversion_error.
    args.prefix_error<"data">();
    return {};
  }
  // The bytes object is immutable and the call's argument keeps it alive meanwhile.
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(data.get())),
                                            static_cast<std::size_t>(PyBytes_GET_SIZE(data.get())));
  std::shared_ptr<ExprPool> pool = shared_core_pool(self);
  // Empties the slot of a stop left by earlier work on this thread; otherwise raise_io_error would
  // report that stop in place of what is wrong with these bytes.
  take_pending_budget_error();
  auto roots = bind::without_gil([&] { return dag_from_bytes(*pool, bytes); });
  if (!roots) return raise_io_error(roots.error());
  // A pickle holds exactly one expression; other bytes were not made by the pickler.
  if (roots->size() != 1)
    return raise_io_error(IoError::io(fmt::format("expected one pickled expression, found {}", roots->size())));
  return wrap(self, roots->front());
}

constexpr bind::Signature kDerivedFromDagSig{
    .name = "_derived_from_dag",
    .doc = "_derived_from_dag($self, data, state)\n--\n\n"
           "Private: the unpickler's entry point for a DerivedResult. Re-interns the expressions held by the DAG "
           "bytes `data` into this pool and rebuilds the result that `state` describes. Raises IoError for "
           "malformed bytes and ValueError for a malformed state.",
    .owner = "ExprPool"};
// Checks nothing itself: both arguments go on as raw objects, and derived_result_from_dag answers
// for their types, the malformed cases and the errors raised.
PyRef pool_derived_from_dag(Borrowed self, const Args<kDerivedFromDagSig>& args) {
  return derived_result_from_dag(self, args.given<"data">(), args.given<"state">());
}

// ---------------------------------------------------------------- the class

bind::Function kPoolMethods[] = {
    bind::make_function<kEnterSig, pool_enter>(),
    bind::make_function<kExitSig, pool_exit>(),
    bind::make_function<kSymbolSig, pool_symbol>(),
    bind::make_function<kImaginaryUnitSig, constant_node<kImaginaryUnitSig, imaginary_unit>>(),
    bind::make_function<kIntegerSig, pool_integer>(),
    bind::make_function<kRationalSig, pool_rational>(),
    bind::make_function<kFuncSig, pool_func>(),
    bind::make_function<kFloatLiteralSig, pool_float_literal>(),
    bind::make_function<kIntegerLiteralSig, pool_integer_literal>(),
    bind::make_function<kAddSig, bulk_node<kAddSig, add_checked>>(),
    bind::make_function<kMulSig, bulk_node<kMulSig, mul_checked>>(),
    bind::make_function<kFloatSig, pool_float>(),
    bind::make_function<kMulLeftFoldSig, bulk_node<kMulLeftFoldSig, mul_left_fold>>(),
    bind::make_function<kBigOSig, unary_node<kBigOSig, big_o, "arg">>(),
    bind::make_function<kPosInfinitySig, constant_node<kPosInfinitySig, pos_infinity>>(),
    bind::make_function<k_lt_sig, binary_node<k_lt_sig, pred_lt, "a", "b">>(),
    bind::make_function<k_le_sig, binary_node<k_le_sig, pred_le, "a", "b">>(),
    bind::make_function<k_gt_sig, binary_node<k_gt_sig, pred_gt, "a", "b">>(),
    bind::make_function<k_ge_sig, binary_node<k_ge_sig, pred_ge, "a", "b">>(),
    bind::make_function<k_pred_eq_sig, binary_node<k_pred_eq_sig, pred_eq, "a", "b">>(),
    bind::make_function<k_pred_ne_sig, binary_node<k_pred_ne_sig, pred_ne, "a", "b">>(),
    bind::make_function<kPredAndSig, list_node<kPredAndSig, pred_and>>(),
    bind::make_function<kPredOrSig, list_node<kPredOrSig, pred_or>>(),
    bind::make_function<kPredNotSig, unary_node<kPredNotSig, pred_not, "a">>(),
    bind::make_function<kPredTrueSig, constant_node<kPredTrueSig, pred_true>>(),
    bind::make_function<kPredFalseSig, constant_node<kPredFalseSig, pred_false>>(),
    bind::make_function<kPoolForallSig, binary_node<kPoolForallSig, forall, "var", "body">>(),
    bind::make_function<kPoolExistsSig, binary_node<kPoolExistsSig, exists, "var", "body">>(),
    bind::make_function<kSaveToSig, pool_save_to>(),
    bind::make_function<kPoolReduceSig, pool_reduce>(),
    bind::make_function<kExprFromDagSig, pool_expr_from_dag>(),
    bind::make_function<kDerivedFromDagSig, pool_derived_from_dag>(),
    bind::make_function<kLoadFromSig, pool_load_from>(METH_STATIC),
};

using PoolInstance = bind::Instance<PoolState>;
// offsetof is only guaranteed for standard-layout types. A change to PoolState such as a virtual
// function would break that, and this line then stops the build instead of leaving a doubtful
// offset.
static_assert(std::is_standard_layout_v<PoolInstance>, "the weak-reference offset is taken with offsetof");

// There is no tp_init slot here: the pool is complete as soon as tp_new returns.
const PyType_Slot kPoolSlots[] = {
    {Py_tp_new, bind::make_constructor<kNewSig, pool_new>()},
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<PoolState>)},
};

}  // namespace

// The spec is built once, on the first call, and the reference stays valid afterwards. The
// weak-reference offset is counted from the start of the whole instance, hence the sum: if `value`
// lay at byte 16 and `weakrefs` at byte 8 within it, the result would be 24. Because it is
// computed from the layout, it follows when fields of PoolState are moved.
const bind::ClassSpec& expr_pool_class_spec() {
  static const bind::ClassSpec spec{
      .name = "ExprPool",
      .doc = kNewSig.doc,
      .basicsize = static_cast<int>(sizeof(PoolInstance)),
      .methods = kPoolMethods,
      .slots = kPoolSlots,
      .weaklist_offset = static_cast<Py_ssize_t>(offsetof(PoolInstance, value) + offsetof(PoolState, weakrefs)),
  };
  return spec;
}

}  // namespace talvoro::py
