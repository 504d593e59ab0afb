/*
 * Exposes the core simplifiers to Python: arguments become expression ids of one pool, the C++
 * computation runs with the interpreter lock released, and its value and log go back as Python
 * objects. Entry points that turn an expression into a DerivedResult meet in run_simplifier and
 * differ in the core function and depth guard they pass to it. An id has meaning only together
 * with its pool, so rules, patterns and assumptions are checked against the expression's pool
 * before their ids are used. An empty PyRef or a false return means that a Python exception is
 * pending. RewriteRule and EgraphConfig objects carry user settings into later calls.
 */
#include "simplify_functions.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "assumptions.hpp"
#include "bind/error.hpp"
#include "bind/extract.hpp"
#include "bind/gil.hpp"
#include "bind/guard.hpp"
#include "bind/type.hpp"
#include "derived_result.hpp"
#include "error_conversion.hpp"
#include "exceptions.hpp"
#include "handles.hpp"
#include "algebraic/driver.hpp"
#include "integrate/engine.hpp"
#include "kernel/pool.hpp"
#include "logic/satisfiable.hpp"
#include "limit/limit.hpp"
#include "matrix/zero_test.hpp"
#include "pool_checks.hpp"
#include "primitive/primitive.hpp"
#include "risch/rational_integrate.hpp"
#include "series/constant_zero.hpp"
#include "simplify/egraph/bridge.hpp"
#include "simplify/engine.hpp"
#include "simplify/parallel.hpp"
#include "simplify/pattern.hpp"
#include "simplify/poly_expand.hpp"
#include "simplify/rulesets.hpp"
#include "simplify/stack.hpp"
#include "simplify/startup.hpp"

namespace talvoro::py {

namespace {

// Shortens bind::Args inside this namespace. The signature is part of the type, so a parameter
// name in get or given is resolved against that one function's signature.
template <const bind::Signature& S>
using Args = bind::Args<S>;

// ---------------------------------------------------------------- shared road

PyRef wrap_simplified(Borrowed pool, SimplifyResult r) {
  // Both result and value receive the simplified id, since a simplifier has no separate raw
  // result. The log is moved because r is not used afterwards, and pool.ref() gives the record a
  // reference of its own where the parameter is only borrowed.
  DerivedRecord record;
  record.result = r.value;
  record.value = r.value;
  record.log = std::move(r.log);
  record.pool = pool.ref();
  return finish_derived_result(new_derived_result(std::move(record)));
}

// Selects the depth check made before a core function runs. The entries built by simplifier_entry,
// simplify_strategy and simplify_with use Simplifier; simplify_log_exp and the two equality
// saturation functions use Plain.
enum class Guard { Simplifier, Plain };

// Refuses by the guard: the simplifier's (deeper than 2048 and holding a domain fact) or the
// plain one (deeper than 2048).
bool guard_passes(Guard g, const ExprPool& pool, ExprId id) {
  // The two checks return different record types, so the simplifier's depth and limit are repacked
  // into the DepthRefusal that raise_depth_refusal takes. A false return leaves that Python
  // exception set, and the caller has only to return an empty PyRef.
  if (g == Guard::Simplifier) {
    if (auto r = simplify_depth_guard(pool, id)) {
      raise_depth_refusal(DepthRefusal{r->depth, r->limit});
      return false;
    }
    return true;
  }
  if (auto r = check_depth(pool, id)) {
    raise_depth_refusal(*r);
    return false;
  }
  return true;
}

// The road of every member: guard, the core computation with the interpreter lock released,
// a new DerivedResult in the argument's pool.
template <class Core>
PyRef run_simplifier(const ExprView& e, Guard g, Core&& core) {
  const Borrowed pool = e.pool_object();
  // A counted handle on the core pool, held in a local so that the pool outlives the stretch
  // without the interpreter lock. Core functions get a plain reference and do not keep the pool
  // alive themselves.
  std::shared_ptr<ExprPool> p = shared_core_pool(pool);
  // This has to come before the lock is released, because a refusal sets a Python exception and
  // that needs the lock.
  if (!guard_passes(g, *p, e.id)) return {};
  const ExprId id = e.id;
  // Other Python threads may run during this call, so core must not touch Python objects; callers
  // hand it ids, the pool and plain C++ data. The lock is held again when wrap_simplified builds
  // the result. The callable is invoked exactly once, which py_simplify_log_exp relies on when it
  // moves its facts out.
  SimplifyResult r = bind::without_gil([&] { return core(id, *p); });
  return wrap_simplified(pool, std::move(r));
}

// Stamps out one Python entry for each pair of signature and core function, for functions whose
// single argument is expr. A new member of the family needs a signature and a core function of
// this shape; anything with further arguments needs a handwritten entry such as
// py_simplify_log_exp.
template <const bind::Signature& S, SimplifyResult (*Core)(ExprId, const ExprPool&)>
PyRef simplifier_entry(Borrowed, const Args<S>& args) {
  ExprView e;
  if (!args.template get<"expr">(e)) return {};
  return run_simplifier(e, Guard::Simplifier, Core);
}

// Runs the whole default simplifier, not a narrower collection pass, so constants are folded and
// identities applied as well. A change to simplify therefore changes collect_like_terms too.
SimplifyResult collect_like_terms_core(ExprId id, const ExprPool& pool) { return simplify(id, pool); }

// ---------------------------------------------------------------- the family

constexpr bind::Signature kSimplifySig{
    .name = "simplify",
    .doc = "simplify(expr)\n--\n\n"
           "Simplifies expr with the default rules (flattening, identities, exact constant folding, like-term and "
           "like-factor collection, canonical order) until nothing changes, at most 100 passes, then applies the "
           "conditional rewrites that the domain facts of its symbols allow. Returns a DerivedResult whose log "
           "holds every step. A budget stop or cancellation returns the expression reached so far."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> tv.simplify(x + x + 0 * x).value\n"
           "(x * 2)"};

// A signature holds nothing but a name and a doc text, so the parameters come from the first line
// of the text. The name expr written there must agree with the one in get<"expr">. Python's
// introspection also reads the part before the "--" line as the call signature, which is why that
// layout must be kept.
constexpr bind::Signature kSimplifyParSig{
    .name = "simplify_par",
    .doc = "simplify_par(expr)\n--\n\n"
           "simplify with the fork-join parallel strategy: the operands of wide sums and products are simplified "
           "concurrently on the shared worker pool. The value is the one simplify gives; the order of the steps "
           "in the log may vary between runs."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> tv.simplify_par(x + x + x).value\n"
           "(x * 3)"};

constexpr bind::Signature kSimplifyRedexSig{
    .name = "simplify_redex",
    .doc = "simplify_redex(expr)\n--\n\n"
           "simplify with the level-scheduled parallel strategy: the distinct nodes are rewritten level by level, "
           "each level concurrently. The value is the one simplify gives, and the derivation log is identical "
           "across runs and processor counts."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> tv.simplify_redex(x * x * x).value\n"
           "x^3"};

constexpr bind::Signature kSimplifyAutoSig{
    .name = "simplify_auto",
    .doc = "simplify_auto(expr)\n--\n\n"
           "simplify_redex or simplify_par, whichever the expression's shape and the worker pool suit "
           "(simplify_strategy tells which). The value is the one simplify gives."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> tv.simplify_auto(x + 2 * x).value\n"
           "(x * 3)"};

// The figures in this text restate the decision made by prefers_level_scheduling and have to be
// kept in step with it. The two strategy names are the literals that py_simplify_strategy returns.
constexpr bind::Signature kSimplifyStrategySig{
    .name = "simplify_strategy",
    .doc = "simplify_strategy(expr)\n--\n\n"
           "The parallel strategy simplify_auto would choose for expr: \"level_scheduled\" when the shared worker "
           "pool has fewer than 8 threads or the expression has fewer than 8 distinct nodes per level, else "
           "\"fork_join\". Nothing is simplified."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> tv.simplify_strategy(x + x)\n"
           "'level_scheduled'"};

// The second example shows the limit of this rule set: the double-angle rule turns 2*sin(x)*cos(x)
// into sin(2x), which leaves sin(2x) - sin(2x). Only the later call of simplify collects the
// coefficients 1 and -1 to 0.
constexpr bind::Signature kSimplifyTrigSig{
    .name = "simplify_trig",
    .doc = "simplify_trig(expr)\n--\n\n"
           "Simplifies with the trigonometric rules: sin(-x) = -sin(x), cos(-x) = cos(x), tan as sin/cos, "
           "sin^2 + cos^2 = 1, cosh^2 - sinh^2 = 1, the double-angle and angle-difference formulas."
           " These identities and the flattening of nested sums and products are all it applies: like terms are "
           "not collected and numbers not multiplied out, so sin(2x) - sin(2x) stays as it is; simplify "
           "collects them."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> tv.simplify_trig(tv.sin(x) ** 2 + tv.cos(x) ** 2).value\n"
           "1\n"
           ">>> e = tv.simplify_trig(2 * tv.sin(x) * tv.cos(x) - tv.sin(2 * x)).value\n"
           ">>> e\n"
           "(sin((x * 2)) + (sin((x * 2)) * -1))\n"
           ">>> tv.simplify(e).value\n"
           "0"};

constexpr bind::Signature kSimplifyExpandedSig{
    .name = "simplify_expanded",
    .doc = "simplify_expanded(expr)\n--\n\n"
           "Simplifies with products of sums and integer powers of sums multiplied out (powers of exponent 5 or "
           "more only up to 4096 products; a refused expansion leaves an expand_pow_limit_reached step)."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> tv.simplify_expanded((x + 1) ** 2).value\n"
           "(1 + (x * 2) + x^2)"};

// In the example the square expands to sin(x)^2 + 2*sin(x)*cos(x) + cos(x)^2; the two squares
// share the coefficient 1 and merge into 1, while the mixed product stays as a monomial.
constexpr bind::Signature kSimplifyTrigNormalFormSig{
    .name = "simplify_trig_normal_form",
    .doc = "simplify_trig_normal_form(expr)\n--\n\n"
           "Reduces expr in the basis of sin/cos monomials: the default rules with expansion, then the "
           "Pythagorean identities, also for products of several squares. Introduces no compound angles. A pair of "
           "terms r*sin(u)^2 + r*cos(u)^2 becomes r; a higher power such as sin(u)^4 is not split into squares, "
           "so sin(u)^2*cos(u)^2 + sin(u)^4 stays, while sin(u)^2*(cos(u)^2 + sin(u)^2) gives sin(u)^2."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> tv.simplify_trig_normal_form((tv.sin(x) + tv.cos(x)) ** 2).value\n"
           "((sin(x) * cos(x) * 2) + 1)"};

constexpr bind::Signature kCollectLikeTermsSig{
    .name = "collect_like_terms",
    .doc = "collect_like_terms(expr)\n--\n\n"
           "Collects the terms of sums that differ only in their numeric coefficient (2*x + 3*x = 5*x) and the "
           "factors of products with one base (x*x^2 = x^3): the computation of simplify."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> tv.collect_like_terms(2 * x + 3 * x).value\n"
           "(x * 5)"};

constexpr bind::Signature kSimplifyPauliSig{
    .name = "simplify_pauli",
    .doc = "simplify_pauli(expr)\n--\n\n"
           "simplify followed by the Pauli product table on the non-commutative symbols \"sx\", \"sy\", \"sz\": "
           "sx*sy = ImagUnit*sz (cyclically), sy*sx = -ImagUnit*sz, and each squared is 1."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> sx, sy = pool.symbol(\"sx\", commutative=False), pool.symbol(\"sy\", commutative=False)\n"
           ">>> tv.simplify_pauli(sx * sx).value\n"
           "1\n"
           ">>> tv.simplify_pauli(sx * sy).value\n"
           "(ImagUnit * sz)"};

// In the second example the anticommutation rewrites one product as the negative of the other, so
// the coefficients 1 and -1 meet on the same product and the sum collapses to 0.
constexpr bind::Signature kSimplifyCliffordSig{
    .name = "simplify_clifford_orthogonal",
    .doc = "simplify_clifford_orthogonal(expr)\n--\n\n"
           "simplify followed by the orthogonal Clifford anticommutation on the non-commutative generators "
           "\"cliff_e1\", \"cliff_e2\": each squared is 1, and cliff_e1*cliff_e2 = -cliff_e2*cliff_e1."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> e1, e2 = (pool.symbol(n, commutative=False) for n in (\"cliff_e1\", \"cliff_e2\"))\n"
           ">>> tv.simplify_clifford_orthogonal(e1 * e1).value\n"
           "1\n"
           ">>> tv.simplify_clifford_orthogonal(e1 * e2 + e2 * e1).value\n"
           "0"};

// Answers with a strategy name and builds no DerivedResult. It applies the same guard as
// simplify_auto, so an expression refused there is refused here as well. The interpreter lock
// stays held throughout, which is why a plain pool reference is enough and no counted handle is
// taken.
PyRef py_simplify_strategy(Borrowed, const Args<kSimplifyStrategySig>& args) {
  ExprView e;
  if (!args.get<"expr">(e)) return {};
  const ExprPool& pool = e.core();
  if (!guard_passes(Guard::Simplifier, pool, e.id)) return {};
  return bind::new_str(prefers_level_scheduling(e.id, pool) ? "level_scheduled" : "fork_join");
}

// ---------------------------------------------------------------- simplify_log_exp

constexpr bind::Signature kSimplifyLogExpSig{
    .name = "simplify_log_exp",
    .doc = "simplify_log_exp(expr, assumptions=None)\n--\n\n"
           "Simplifies with the logarithm-exponential rules: log(exp(x)) -> x for real-valued x, "
           "exp(x)*exp(y) -> exp(x+y), exp(x)^n -> exp(n*x), and like terms collected. The branch-cut "
           "identities (log of products, quotients and powers, exp(log(x)) -> x, sums of logs) are applied only "
           "under positivity facts from `assumptions` (an Assumptions object) or from symbols of domain "
           "Positive."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> tv.simplify_log_exp(tv.exp(x) * tv.exp(2 * x)).value\n"
           "exp((x * 3))"};

// Differs from the plain family in its second argument, which may supply facts, and in its Plain
// guard. Those facts are gathered while the interpreter lock is held and then handed to the core
// function.
PyRef py_simplify_log_exp(Borrowed, const Args<kSimplifyLogExpSig>& args) {
  ExprView e;
  if (!args.get<"expr">(e)) return {};
  std::vector<Fact> facts;
  // With the argument left out or given as None the fact list stays empty, and the core function
  // has just the expression's own symbols to go by.
  if (args.has<"assumptions">() && args.given<"assumptions">().get() != Py_None) {
    AssumptionsState* a = nullptr;
    if (!args.get<"assumptions">(a)) return {};
    // Compares the identity of the pool objects, so two pools with equal contents still count as
    // different. Facts stated in one pool must not be applied to an expression of another.
    if (a->pool.get() != e.pool) return bind::raise_instance(pool_error(kMixedPoolsMessage));
    // A copy, not a reference: another thread could change the Assumptions object while the lock
    // is released, and the running computation must not see that.
    facts = a->context.facts;
  }
  return run_simplifier(e, Guard::Plain, [&](ExprId id, const ExprPool& pool) {
    // Moving out of the captured list is correct because the callable runs once; a second call
    // would find the facts gone.
    return simplify_log_exp(id, pool, std::move(facts));
  });
}

// ---------------------------------------------------------------- simplification by equality saturation

bind::TypeCell g_egraph_config_class;

// An unsigned 64-bit parameter: a non-integer is the TypeError naming the parameter; a negative
// value or one of 2^64 or more the ValueError "argument must be a non-negative integer that fits
// in 64 bits (got <value>)".
template <bind::Name N, const bind::Signature& S>
bool egraph_config_u64(const Args<S>& args, std::uint64_t& out) {
  // A converter shared by the five integer options of EgraphConfig. It writes out only on success,
  // so a failed conversion leaves the caller's variable as it was.
  Borrowed obj = args.template given<N>();
  // Accepts integers and objects with an __index__ method. A float such as 3.0 is refused even
  // though its value is whole, and prefix_error then adds the parameter's name to the pending
  // TypeError.
  PyRef index = PyRef::steal(PyNumber_Index(obj.get()));
  if (!index) {
    args.template prefix_error<N>();
    return false;
  }
  const unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
  // The value -1 cast to unsigned is both the error signal and the valid input
  // 18446744073709551615 (2^64 - 1), so the pending exception has to be checked too. With that
  // input no error is set and the value is accepted; with 2^64 or with -1 there is one, and the
  // branch is taken.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    // Drops Python's own overflow error so that the ValueError with the common wording can replace
    // it.
    PyErr_Clear();
    // Prints the converted integer, not the original object, so an argument of -1 reads "(got
    // -1)". If making the text fails, the exception of that failure is the one that stays.
    PyRef text = PyRef::steal(PyObject_Str(index.get()));
    if (!text) return false;
    // The characters belong to text, which must stay alive until the message string has been built
    // from them.
    const char* digits = PyUnicode_AsUTF8(text.get());
    if (digits == nullptr) return false;
    bind::raise_value_error(std::string("argument must be a non-negative integer that fits in 64 bits (got ") +
                            digits + ")");
    return false;
  }
  out = v;
  return true;
}

// The "..." defaults stand for values not spelled out in the signature: egraph_config_new takes
// them from a default-constructed EgraphConfig. The numbers in the prose are a second copy and
// must be updated if that record changes.
constexpr bind::Signature kEgraphConfigNewSig{
    .name = "EgraphConfig",
    .doc = "EgraphConfig(shrink_iters=..., explore_iters=..., const_fold_iters=..., node_limit=None, iter_limit=None, "
           "include_trig_rules=True, include_log_exp_rules=True, disjoint_schedule=True)\n--\n\n"
           "Python-visible configuration for the e-graph simplifier.\n\n"
           "The defaults are those of the engine's own configuration record: 5 shrink, 3 explore and 3 constant-folding "
           "iterations, no node or iteration limit, the trigonometric and log/exp rule groups included and the "
           "disjoint schedule."};

// Starts from the default record and overwrites what the caller passed. It stops at the first
// argument that fails, so the exception seen in Python belongs to that argument, and no object is
// created from a half-filled record.
PyRef egraph_config_new(PyTypeObject* type, const bind::Args<kEgraphConfigNewSig>& args) {
  EgraphConfig c;
  // A null pointer means the argument was not passed, and the default in c survives. An explicit
  // None is not null, so it reaches the converter and is refused as a non-integer; for these three
  // counts None is no way to ask for the default.
  if (args.given<"shrink_iters">().get() != nullptr && !egraph_config_u64<"shrink_iters">(args, c.shrink_iters)) return {};
  if (args.given<"explore_iters">().get() != nullptr && !egraph_config_u64<"explore_iters">(args, c.explore_iters)) return {};
  if (args.given<"const_fold_iters">().get() != nullptr && !egraph_config_u64<"const_fold_iters">(args, c.const_fold_iters)) return {};
  // Scratch space for both limits: the converter needs a plain integer, while the fields are
  // optional. A limit is stored only after its conversion succeeded, and 0 is stored as a real
  // limit of 0, distinct from having none.
  std::uint64_t limit = 0;
  if (args.has<"node_limit">()) {
    if (!egraph_config_u64<"node_limit">(args, limit)) return {};
    c.node_limit = limit;
  }
  if (args.has<"iter_limit">()) {
    if (!egraph_config_u64<"iter_limit">(args, limit)) return {};
    c.iter_limit = limit;
  }
  // The chain short-circuits, so once one flag fails to convert the later ones are not read and
  // its exception is not overwritten.
  if (!args.get<"include_trig_rules">(c.include_trig_rules) || !args.get<"include_log_exp_rules">(c.include_log_exp_rules) ||
      !args.get<"disjoint_schedule">(c.disjoint_schedule))
    return {};
  // Uses the type Python passed to the constructor, not the class held in g_egraph_config_class.
  return bind::new_instance(type, std::move(c));
}

// Turns a typed reader into the C function that a property table needs. The reader is a template
// argument, so each property gets its own function and the closure pointer goes unused. It is
// noexcept because the interpreter calls it from C, where a C++ exception must not escape.
template <PyRef (*Get)(const EgraphConfig&)>
PyObject* egraph_config_getter(PyObject* self, void*) noexcept {
  return bind::guarded([&] { return Get(bind::instance_value<EgraphConfig>(self)); });
}
// Tests whether a value is present, not whether it is nonzero: a node_limit of 0 reads back as 0,
// and only an unset limit reads back as None.
PyRef egraph_optional_uint(const std::optional<std::uint64_t>& v) { return v ? bind::new_uint(*v) : PyRef::none(); }
PyRef egraph_get_shrink(const EgraphConfig& c) { return bind::new_uint(c.shrink_iters); }
PyRef egraph_get_explore(const EgraphConfig& c) { return bind::new_uint(c.explore_iters); }
PyRef egraph_get_fold(const EgraphConfig& c) { return bind::new_uint(c.const_fold_iters); }
PyRef egraph_get_node_limit(const EgraphConfig& c) { return egraph_optional_uint(c.node_limit); }
PyRef egraph_get_iter_limit(const EgraphConfig& c) { return egraph_optional_uint(c.iter_limit); }
PyRef egraph_get_trig(const EgraphConfig& c) { return bind::new_bool(c.include_trig_rules); }
PyRef egraph_get_log_exp(const EgraphConfig& c) { return bind::new_bool(c.include_log_exp_rules); }
PyRef egraph_get_disjoint(const EgraphConfig& c) { return bind::new_bool(c.disjoint_schedule); }

// The null setters make the properties read-only, and simplify_egraph_with depends on that when it
// reads the record. The row of nulls ends the table, so new properties go above it. The array is
// not const because a type slot takes a plain void pointer.
PyGetSetDef kEgraphConfigGetSet[] = {
    {"node_limit", &egraph_config_getter<egraph_get_node_limit>, nullptr,
     "The most distinct sub-expressions an input may have, or None.", nullptr},
    {"iter_limit", &egraph_config_getter<egraph_get_iter_limit>, nullptr,
     "The cap of each phase's iteration count, or None.", nullptr},
    {"shrink_iters", &egraph_config_getter<egraph_get_shrink>, nullptr, "Iterations of each shrink phase.", nullptr},
    {"explore_iters", &egraph_config_getter<egraph_get_explore>, nullptr, "Iterations of each explore phase.", nullptr},
    {"const_fold_iters", &egraph_config_getter<egraph_get_fold>, nullptr,
     "Iterations of each constant-folding phase.", nullptr},
    {"include_trig_rules", &egraph_config_getter<egraph_get_trig>, nullptr,
     "Whether the trigonometric rewrite group is included.", nullptr},
    {"include_log_exp_rules", &egraph_config_getter<egraph_get_log_exp>, nullptr,
     "Whether the logarithm-exponential rewrite group is included.", nullptr},
    {"disjoint_schedule", &egraph_config_getter<egraph_get_disjoint>, nullptr,
     "Whether the schedule with disjoint rule groups is used.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The type named in the deallocator has to be the one used for basicsize in kEgraphConfigSpec and
// in new_instance; otherwise an object would be destroyed as something it is not.
const PyType_Slot kEgraphConfigSlots[] = {
    {Py_tp_new, bind::make_constructor<kEgraphConfigNewSig, egraph_config_new>()},
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<EgraphConfig>)},
    {Py_tp_getset, kEgraphConfigGetSet},
};

const bind::ClassSpec kEgraphConfigSpec{
    .name = "EgraphConfig",
    .doc = kEgraphConfigNewSig.doc,
    .basicsize = static_cast<int>(sizeof(bind::Instance<EgraphConfig>)),
    .slots = kEgraphConfigSlots,
};

// Even without a description the first line is needed, since it declares the parameter expr that
// the entry reads.
constexpr bind::Signature kSimplifyEgraphSig{.name = "simplify_egraph", .doc = "simplify_egraph(expr)\n--\n\n"};

// The variant without options: egraph_simplify_default already has the shape run_simplifier
// expects, so it is passed directly and no lambda is needed.
PyRef py_simplify_egraph(Borrowed, const Args<kSimplifyEgraphSig>& args) {
  ExprView e;
  if (!args.get<"expr">(e)) return {};
  return run_simplifier(e, Guard::Plain, egraph_simplify_default);
}

constexpr bind::Signature kSimplifyEgraphWithSig{
    .name = "simplify_egraph_with",
    .doc = "simplify_egraph_with(expr, config)\n--\n\n"
           "simplify_egraph with the options of an EgraphConfig: to leave out the trigonometric or the log/exp rule "
           "group, to tune the iteration counts of the phases, or to bound the work by node and iteration limits."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> cfg = tv.EgraphConfig(include_trig_rules=True)\n"
           ">>> tv.simplify_egraph_with(tv.sin(x) ** 2 + tv.cos(x) ** 2, cfg).value\n"
           "1"};

// Reads the configuration completely before any simplification starts. A config of the wrong class
// fails in extract_instance, and the error is then prefixed with the parameter's name.
PyRef py_simplify_egraph_with(Borrowed, const Args<kSimplifyEgraphWithSig>& args) {
  ExprView e;
  if (!args.get<"expr">(e)) return {};
  EgraphConfig* config = nullptr;
  if (!bind::extract_instance(args.given<"config">(), g_egraph_config_class, "EgraphConfig", config)) {
    args.prefix_error<"config">();
    return {};
  }
  // The class's instances never change, and the call holds a reference to the object.
  const EgraphConfig c = *config;
  // Captures the local copy by reference; that holds because run_simplifier finishes the
  // computation before it returns.
  return run_simplifier(e, Guard::Plain, [&](ExprId id, const ExprPool& pool) { return egraph_simplify(id, pool, c); });
}

// ---------------------------------------------------------------- _derived_result_context_simplify

constexpr bind::Signature kContextSimplifySig{
    .name = "_derived_result_context_simplify",
    .doc = "_derived_result_context_simplify(dr)\n--\n\n"
           "Internal: the post-processing of results while talvoro.context(simplify=True) is active. Returns a new "
           "DerivedResult with dr's value simplified; the log ends with dr's steps, a context_simplify step and "
           "the simplifier's steps, or is dr's own when the value was already simplified."};

// Works on a finished DerivedResult, so it reads ids from the record and does not go through
// run_simplifier. It also ends in new_derived_result directly, without the finish_derived_result
// step that wrap_simplified takes.
PyRef py_context_simplify(Borrowed, const Args<kContextSimplifySig>& args) {
  Borrowed dr = args.given<"dr">();
  if (!is_derived_result(dr)) {
    bind::raise_conversion_error(dr, "DerivedResult");
    args.prefix_error<"dr">();
    return {};
  }
  // A reference into dr, not a copy. The caller's argument keeps dr alive for the whole call, and
  // the value id is copied out before the lock is released.
  const DerivedRecord& old = derived_record(dr);
  std::shared_ptr<ExprPool> p = shared_core_pool(old.pool);
  const ExprId value = old.value;
  SimplifyResult r = bind::without_gil([&] { return simplify(value, *p); });
  // Comparing ids is enough because both belong to the same pool. When the value did not change,
  // the simplifier's log is dropped and no context_simplify step is added.
  if (r.value == value) return copy_derived_result(dr);
  // Copies the whole record first, so fields not touched below carry over and dr itself stays
  // unchanged.
  DerivedRecord record = old;
  // This marker separates the two histories and records the value before and after. If dr has 2
  // steps with value x + x, and the simplifier reaches x * 2 in 1 step, the new log has 2 + 1 + 1
  // = 4 steps, the marker being the third.
  record.log.push_back(RewriteStep{{}, "context_simplify", value, r.value});
  for (RewriteStep& s : r.log) record.log.push_back(std::move(s));
  record.value = r.value;
  record.result = r.value;
  return new_derived_result(std::move(record));
}

// ---------------------------------------------------------------- RewriteRule

struct RewriteRuleState {
  // An owned reference: a rule may outlive the expressions it was made from, and without the pool
  // its two ids would mean nothing.
  PyRef pool;
  ExprId lhs = 0;
  ExprId rhs = 0;
};

// Holds the class once rewrite_rule_class has asked for it, and is the cell py_simplify_with
// checks list items against.
bind::TypeCell g_rule_class;

// Calling the class from Python is not the way to get a rule: make_rule builds instances through
// new_instance and does not pass through tp_new. Deallocation destroys the state and so gives up
// its reference to the pool.
const PyType_Slot kRuleSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&bind::no_constructor_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<RewriteRuleState>)},
};

const bind::ClassSpec kRuleSpec{
    .name = "RewriteRule",
    .doc = nullptr,
    .basicsize = static_cast<int>(sizeof(bind::Instance<RewriteRuleState>)),
    .slots = kRuleSlots,
};

// In the first example a matches any sub-expression: log(exp(x + 1)) binds a to x + 1, and the
// right side a then gives x + 1. The name x would be a wildcard too if it stood in lhs.
constexpr bind::Signature kMakeRuleSig{
    .name = "make_rule",
    .doc = "make_rule(lhs, rhs)\n--\n\n"
           "Creates a rewrite rule from two expressions of one pool. In lhs, every symbol whose name begins with a "
           "lower-case letter is a wildcard that matches any sub-expression (a repeated wildcard only identical "
           "ones); every other symbol, number and function name stands for itself. rhs is instantiated with the "
           "bindings. For example, with symbols a, b, c:\n\n"
           "    rule = make_rule(a*b + a*c, a*(b + c))\n"
           "    simplify_with(expr, [rule])   # factors a matching sum"
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> a = pool.symbol(\"a\")\n"
           ">>> rule = tv.make_rule(tv.log(tv.exp(a)), a)\n"
           ">>> tv.simplify_with(tv.log(tv.exp(x + 1)), [rule]).value\n"
           "(x + 1)"};

// Stores ids only and does not inspect the two sides; their depth is checked later, when
// simplify_with uses the rule.
PyRef py_make_rule(Borrowed, const Args<kMakeRuleSig>& args) {
  ExprView l, r;
  if (!args.get<"lhs">(l) || !args.get<"rhs">(r)) return {};
  // Needed because the state keeps a single pool for both sides. It is taken from lhs below, and
  // an rhs from another pool would be read as some unrelated expression.
  if (!check_same_pool("make_rule", {PoolArg("lhs", l), PoolArg("rhs", r)})) return {};
  // The class is created on first use, and that can fail, hence the test before new_instance.
  PyRef cls = rewrite_rule_class();
  if (!cls) return {};
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()),
                            RewriteRuleState{l.pool_object().ref(), l.id, r.id});
}

// In the example x is a wildcard as well, being lower-case. Matching a * x + a against 3 * x + 3
// binds a to 3 and x to the symbol x, which gives (x + 1) * 3.
constexpr bind::Signature kSimplifyWithSig{
    .name = "simplify_with",
    .doc = "simplify_with(expr, rules)\n--\n\n"
           "Simplifies expr with the given rules only: `rules` is a list of RewriteRule objects (make_rule), "
           "tried at every node in list order; the default arithmetic rules are not included. Every application "
           "is logged as pattern_rule."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> a = pool.symbol(\"a\")\n"
           ">>> rule = tv.make_rule(a * x + a, a * (x + 1))\n"
           ">>> tv.simplify_with(3 * x + 3, [rule]).value\n"
           "((x + 1) * 3)"};

// Unpacks the rule objects into plain C++ data first, so that nothing in Python is needed once the
// lock is released. An item of another class ends the call with an error naming the rules
// parameter, before any simplification.
PyRef py_simplify_with(Borrowed, const Args<kSimplifyWithSig>& args) {
  ExprView e;
  if (!args.get<"expr">(e)) return {};
  std::vector<PyRef> items;
  if (!args.get<"rules">(items)) return {};
  // Three lists are filled side by side: rules for the simplifier in the caller's order, pools for
  // the pool check, and sides for the depth check. Sides gets two ids per rule, so 3 rules give 6
  // entries.
  std::vector<PatternRule> rules;
  std::vector<PyObject*> pools;
  IdList sides;
  rules.reserve(items.size());
  for (const PyRef& item : items) {
    RewriteRuleState* s = nullptr;
    if (!bind::extract_instance(item.borrow(), g_rule_class, "RewriteRule", s)) {
      args.prefix_error<"rules">();
      return {};
    }
    rules.emplace_back(s->lhs, s->rhs);
    // A borrowed pointer: items holds the rule object, and the rule object holds its pool, so it
    // stays valid until the function returns.
    pools.push_back(s->pool.get());
    sides.push_back(s->lhs);
    sides.push_back(s->rhs);
  }
  // Must come before the depth check below, which looks up the rules' ids in the expression's
  // pool. Ids from another pool would name the wrong nodes there.
  if (!check_same_pool("simplify_with", {PoolArg("expr", e), PoolArg("rules", std::span<PyObject* const>(pools))}))
    return {};
  // The rule unifier recurses along the rule's sides: they are held to the depth limit too.
  if (auto r = check_depth_all(e.core(), sides)) return raise_depth_refusal(*r);
  return run_simplifier(e, Guard::Simplifier,
                        [&](ExprId id, const ExprPool& pool) { return simplify_with_rules(id, pool, rules); });
}

// ---------------------------------------------------------------- match_pattern

constexpr bind::Signature kMatchPatternSig{
    .name = "match_pattern",
    .doc = "match_pattern(pattern_expr, expr, *, wildcards=True)\n--\n\n"
           "Find all AC-aware matches of `pattern_expr` anywhere in `expr`. Returns a list with one dict per "
           "matching sub-expression (each distinct sub-expression once, the expression first, then the operands "
           "of sums, products, powers and function applications), mapping wildcard names to the matched "
           "sub-expressions. Wildcards are symbols whose names start with a lower-case letter; sums and products "
           "match in any operand order, and a trailing wildcard absorbs left-over operands. wildcards=False "
           "treats every symbol as a literal."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> a = pool.symbol(\"a\")\n"
           ">>> tv.match_pattern(tv.sin(a), tv.sin(x ** 2) + 1)\n"
           "[{'a': x^2}]"};

// Returns bindings instead of a DerivedResult, so it has its own path: read, check pool and depth,
// match with the lock released, then build the Python list with the lock held.
PyRef py_match_pattern(Borrowed, const Args<kMatchPatternSig>& args) {
  ExprView p, e;
  bool wildcards = true;
  if (!args.get<"pattern_expr">(p) || !args.get<"expr">(e)) return {};
  // An argument that was left out keeps the default true set above.
  if (args.has<"wildcards">() && !args.get<"wildcards">(wildcards)) return {};
  if (!check_same_pool("match_pattern", {PoolArg("pattern_expr", p), PoolArg("expr", e)})) return {};
  const Borrowed pool = e.pool_object();
  std::shared_ptr<ExprPool> core = shared_core_pool(pool);
  const ExprId ids[2] = {p.id, e.id};
  // Both expressions are held to the limit, not just the one searched, and this happens while the
  // lock is held so that the refusal can be raised.
  if (auto r = check_depth_all(*core, ids)) return raise_depth_refusal(*r);
  const ExprId pattern = p.id, expr = e.id;
  auto matches = bind::without_gil([&] { return match_pattern_core(pattern, expr, *core, wildcards); });
  // A search that ran out of its budget gives an exception and no partial list, so a caller cannot
  // mistake an incomplete search for a complete one.
  if (!matches) return bind::raise_instance(budget_time_error_to_pyerr(py_budget_exceeded_error_type(), matches.error()));
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return {};
  // One dict per match, in the order the search produced them. No match gives an empty list,
  // whereas a match that bound no wildcard gives an empty dict inside it.
  for (const Bindings& b : *matches) {
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict) return {};
    for (const auto& [name, id] : b) {
      PyRef value = wrap_expr(pool, id);
      // The dict takes its own reference to value, so the local one may be released at the end of
      // each turn; the append below works the same way with dict. On failure the partly built
      // containers are released by their PyRef owners.
      if (!value || PyDict_SetItemString(dict.get(), name.c_str(), value.get()) < 0) return {};
    }
    if (PyList_Append(list.get(), dict.get()) < 0) return {};
  }
  return list;
}

}  // namespace

// The cell creates the class from its spec on the first call. The result is empty if that fails,
// which callers have to check as py_make_rule does.
PyRef rewrite_rule_class() { return g_rule_class.get(kRuleSpec); }
PyRef egraph_config_class() { return g_egraph_config_class.get(kEgraphConfigSpec); }

// Reaches beyond the simplifier: satisfiability, primitives, integration, limits, zero testing and
// constant reading are connected here too. Because the function is noexcept, an exception escaping
// from any installer would end the process instead of reaching Python.
void install_core_hooks() noexcept {
  install_simplifier_hooks();
  install_satisfiable_hook();
  install_primitive_hooks();
  install_integration_hooks();
  install_risch_hooks();
  install_algebraic_hooks();
  install_zero_test_hooks();
  install_limit_hooks();
  install_constant_reading_hooks();
}

// These objects are what the header declares for module setup. Where simplifier_entry is used the
// signature appears twice, once for the function object and once because the entry's argument type
// depends on it; the two must be the same.
bind::Function py_derived_result_context_simplify_def = bind::make_function<kContextSimplifySig, py_context_simplify>();
bind::Function py_simplify_def = bind::make_function<kSimplifySig, simplifier_entry<kSimplifySig, simplify>>();
bind::Function py_simplify_egraph_def = bind::make_function<kSimplifyEgraphSig, py_simplify_egraph>();
bind::Function py_simplify_egraph_with_def = bind::make_function<kSimplifyEgraphWithSig, py_simplify_egraph_with>();
bind::Function py_simplify_with_def = bind::make_function<kSimplifyWithSig, py_simplify_with>();
bind::Function py_simplify_expanded_def =
    bind::make_function<kSimplifyExpandedSig, simplifier_entry<kSimplifyExpandedSig, simplify_expanded>>();
bind::Function py_simplify_trig_def =
    bind::make_function<kSimplifyTrigSig, simplifier_entry<kSimplifyTrigSig, simplify_trig>>();
bind::Function py_simplify_trig_normal_form_def = bind::make_function<
    kSimplifyTrigNormalFormSig, simplifier_entry<kSimplifyTrigNormalFormSig, simplify_trig_normal_form>>();
bind::Function py_simplify_log_exp_def = bind::make_function<kSimplifyLogExpSig, py_simplify_log_exp>();
bind::Function py_match_pattern_def = bind::make_function<kMatchPatternSig, py_match_pattern>();
bind::Function py_make_rule_def = bind::make_function<kMakeRuleSig, py_make_rule>();
// The three parallel variants share the entry and guard of simplify and differ just in the core
// function. They are called with the interpreter lock released, so other Python threads can go on
// running meanwhile.
bind::Function py_simplify_par_def =
    bind::make_function<kSimplifyParSig, simplifier_entry<kSimplifyParSig, simplify_par_default>>();
bind::Function py_simplify_redex_def =
    bind::make_function<kSimplifyRedexSig, simplifier_entry<kSimplifyRedexSig, simplify_redex_default>>();
bind::Function py_simplify_auto_def =
    bind::make_function<kSimplifyAutoSig, simplifier_entry<kSimplifyAutoSig, simplify_auto>>();
bind::Function py_simplify_strategy_def = bind::make_function<kSimplifyStrategySig, py_simplify_strategy>();
// Goes through the forwarding function above, which is where a separate computation for
// collect_like_terms would be put.
bind::Function py_collect_like_terms_def =
    bind::make_function<kCollectLikeTermsSig, simplifier_entry<kCollectLikeTermsSig, collect_like_terms_core>>();
bind::Function py_simplify_pauli_def =
    bind::make_function<kSimplifyPauliSig, simplifier_entry<kSimplifyPauliSig, simplify_pauli>>();
bind::Function py_simplify_clifford_orthogonal_def = bind::make_function<
    kSimplifyCliffordSig, simplifier_entry<kSimplifyCliffordSig, simplify_clifford_orthogonal>>();

}  // namespace talvoro::py
