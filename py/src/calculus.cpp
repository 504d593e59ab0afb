/*
 * Gives Python the derivative functions and a class that tells what the registered primitives
 * support. The derivative functions follow one path: extract handles, require a single pool,
 * refuse expressions that are too deep, call the core on plain ids, and wrap the result together
 * with the pool. Their failures go through diff_error_to_pyerr, except that jacobian reports a
 * failure other than a budget stop as ValueError. A registry instance owns a constant default
 * registry, which its methods only read.
 */
#include "calculus.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bind/error.hpp"
#include "bind/extract.hpp"
#include "bind/gil.hpp"
#include "bind/guard.hpp"
#include "bind/type.hpp"
#include "derived_result.hpp"
#include "diff/diff.hpp"
#include "error_conversion.hpp"
#include "exceptions.hpp"
#include "handles.hpp"
#include "kernel/pool.hpp"
#include "matrix_class.hpp"
#include "ode/jacobian.hpp"
#include "pool_checks.hpp"
#include "primitive/primitive.hpp"

namespace talvoro::py {

PyRef diff_error_to_pyerr(const DiffError& err) {
  // The stop travels inside the error as one alternative of a variant, so no thread slot has to be
  // emptied before the core call. The pointer refers into err and is used only within this
  // function.
  if (const auto* stop = std::get_if<DiffError::Stopped>(&err.value()))
    return budget_error_to_pyerr(py_budget_exceeded_error_type(), stop->error);
  return core_error_to_pyerr(py_diff_error_type(), err);
}

namespace {

template <const bind::Signature& S>
using Args = bind::Args<S>;

// ---------------------------------------------------------------- diff, diff_forward

using DiffCore = std::expected<Derivation, DiffError> (*)(ExprId, ExprId, const ExprPool&);

// One body serves diff and diff_forward. S supplies the argument names and the function name for
// the pool check, and Core is the core function to run; anything of type DiffCore fits.
template <const bind::Signature& S, DiffCore Core>
PyRef derivative(Borrowed, const Args<S>& args) {
  ExprView e, v;
  if (!args.template get<"expr">(e) || !args.template get<"var">(v)) return {};
  if (!check_same_pool(S.name, {PoolArg("expr", e), PoolArg("var", v)})) return {};
  // Borrowed from the argument, which the caller keeps alive for the whole call; the record below
  // takes a reference of its own.
  const Borrowed pool = e.pool_object();
  std::shared_ptr<ExprPool> core = shared_core_pool(pool);
  // Comes before the core call and while the lock is held, since the refusal raises a Python
  // exception.
  if (auto refused = check_depth(*core, e.id)) return raise_depth_refusal(*refused);
  const ExprId expr = e.id, var = v.id;
  // The lambda uses only two ids and the shared core pool, so it needs no Python object while
  // other threads run.
  auto result = bind::without_gil([&] { return Core(expr, var, *core); });
  if (!result) return bind::raise_instance(diff_error_to_pyerr(result.error()));
  DerivedRecord record;
  // result and value start out as the same id, the derivative itself. The log is moved out of the
  // core result, which is not read again afterwards.
  record.result = result->value;
  record.value = result->value;
  record.log = std::move(result->log);
  record.variable = var;
  record.pool = pool.ref();
  return finish_derived_result(new_derived_result(std::move(record)));
}

constexpr bind::Signature kDiffSig{.name = "diff", .doc = "diff(expr, var)\n--\n\n"};
constexpr bind::Signature kDiffForwardSig{.name = "diff_forward", .doc = "diff_forward(expr, var)\n--\n\n"};

// ---------------------------------------------------------------- grad

constexpr bind::Signature kGradSig{
    .name = "grad",
    .doc = "grad(expr, vars)\n--\n\n"
           "`talvoro.grad(expr, vars)` \u2014 compute all partial derivatives at once.\n\n"
           "Returns a list of `Expr` objects `[\u2202expr/\u2202vars[0], \u2202expr/\u2202vars[1], \u2026]`.\n\n"
           "Reverse-mode (adjoint) accumulation makes one pass over the expression DAG whatever the number of "
           "variables, where repeated `diff` calls make one pass per variable."
           " Raises DiffError (E-DIFF-001) for a function without a differentiation rule."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x, y = pool.symbol(\"x\"), pool.symbol(\"y\")\n"
           ">>> tv.grad(x ** 2 * y, [x, y])\n"
           "[(y * 2 * 1 * x^1), (x^2 * 1)]"};

// Takes all variables in one core call and returns a plain list, without the derivation record
// that diff builds. An empty vars is not refused here, unlike the empty arguments of jacobian.
PyRef py_grad(Borrowed, const Args<kGradSig>& args) {
  ExprView e;
  std::vector<ExprHandle> vars;
  if (!args.get<"expr">(e) || !args.get<"vars">(vars)) return {};
  if (!check_same_pool("grad", {PoolArg("expr", e), PoolArg("vars", std::span<const ExprHandle>(vars))})) return {};
  const Borrowed pool = e.pool_object();
  std::shared_ptr<ExprPool> core = shared_core_pool(pool);
  IdList ids;
  ids.reserve(vars.size());
  for (const ExprHandle& h : vars) ids.push_back(h.id);
  if (auto refused = check_depth(*core, e.id)) return raise_depth_refusal(*refused);
  // This call keeps the interpreter lock, in contrast to derivative and py_jacobian, so other
  // Python threads wait until the pass is done.
  auto result = grad(e.id, ids, *core);
  if (!result) return bind::raise_instance(diff_error_to_pyerr(result.error()));
  // PyList_New leaves the slots null until they are filled. Freeing a partly filled list is
  // allowed, so the early return inside the loop needs no cleanup.
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(result->size())));
  if (!list) return {};
  for (std::size_t i = 0; i < result->size(); ++i) {
    PyRef item = wrap_expr(pool, (*result)[i]);
    if (!item) return {};
    // PyList_SET_ITEM takes over the reference, hence release(); keeping it in item as well would
    // drop it twice.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
  }
  return list;
}

// ---------------------------------------------------------------- jacobian

constexpr bind::Signature kJacobianSig{
    .name = "jacobian",
    .doc = "jacobian(f_vec, x_vec)\n--\n\n"
           "`talvoro.jacobian(f_vec, x_vec)` \u2014 compute the Jacobian matrix."
           " Raises ValueError with the message of the first entry that cannot be differentiated (diff of that "
           "entry raises the same failure as DiffError, with its code and remediation); ValueError also for an "
           "empty f_vec or x_vec."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x, y = pool.symbol(\"x\"), pool.symbol(\"y\")\n"
           ">>> tv.jacobian([x * y, x + y], [x, y])\n"
           "[[y, x], [1, 1]]"};
// Builds one row per function and one column per variable: two functions and three variables make
// a 2 x 3 matrix from six derivatives.
PyRef py_jacobian(Borrowed, const Args<kJacobianSig>& args) {
  std::vector<ExprHandle> f, x;
  if (!args.get<"f_vec">(f) || !args.get<"x_vec">(x)) return {};
  if (!check_same_pool("jacobian", {PoolArg("f_vec", std::span<const ExprHandle>(f)),
                                    PoolArg("x_vec", std::span<const ExprHandle>(x))}))
    return {};
  // Must stay ahead of the next line, since front() on an empty vector is undefined and the pool
  // is taken from the first function.
  if (f.empty() || x.empty()) return bind::raise_value_error("f_vec and x_vec must be non-empty");
  // Any handle would do, because the check above has established that they share one pool. The
  // borrowed pointer stays valid as long as f does, which is until the return.
  const Borrowed pool(f.front().pool.get());
  std::shared_ptr<ExprPool> core = shared_core_pool(pool);
  IdList rows, cols;
  rows.reserve(f.size());
  cols.reserve(x.size());
  for (const ExprHandle& h : f) rows.push_back(h.id);
  for (const ExprHandle& h : x) cols.push_back(h.id);
  // Only the functions are checked for depth; the entries of x_vec go in as ids to differentiate
  // by.
  if (auto refused = check_depth_all(*core, rows)) return raise_depth_refusal(*refused);
  // m·k derivatives can take long: the lock is released so that other threads (and a
  // request_cancel from one of them) run meanwhile.
  auto m = bind::without_gil([&] { return jacobian(rows, cols, *core); });
  if (!m) {
    // A budget stop is the budget's exception; a refusal is a ValueError with its bare message.
    if (m.error().is_stop()) return bind::raise_instance(diff_error_to_pyerr(m.error()));
    return bind::raise_value_error(m.error().message());
  }
  return new_matrix(std::move(*m), pool);
}

// ---------------------------------------------------------------- PrimitiveRegistry

struct RegistryState {
  // Pointer to const: the contents do not change after construction, so the methods can hand out
  // references without copying.
  std::shared_ptr<const PrimitiveRegistry> registry;
};

bind::TypeCell g_registry_class;

// The position in this array is the bit number in the capability mask, so the order must follow
// the core's bit layout. A mask of 5 (bits 0 and 2) sets simplify and diff_reverse to True and the
// other six to False.
constexpr const char* kCapabilityKeys[8] = {"simplify",     "diff_forward", "diff_reverse", "numeric_f64",
                                            "numeric_ball", "lower_llvm",   "lean_theorem", "taylor_model"};

// Each call makes a fresh default registry, so two Python instances share no registry object.
PyRef new_registry(PyTypeObject* type) {
  return bind::new_instance(type, RegistryState{std::make_shared<const PrimitiveRegistry>(PrimitiveRegistry::make_default())});
}

const PrimitiveRegistry& registry_of(Borrowed self) {
  return *bind::instance_value<RegistryState>(self.get()).registry;
}

// The eight capability keys of `bits` added to `dict`.
bool fill_capabilities(PyObject* dict, std::uint32_t bits) {
  // The bound 8 has to match the length of kCapabilityKeys. An unset bit is written as False and
  // not left out, so readers can index the dict without testing for a key. On failure the dict may
  // be half filled, and the callers drop it.
  for (int bit = 0; bit < 8; ++bit)
    if (PyDict_SetItemString(dict, kCapabilityKeys[bit], (bits & (1u << bit)) ? Py_True : Py_False) < 0) return false;
  return true;
}

constexpr bind::Signature kRegistryNewSig{
    .name = "PrimitiveRegistry",
    .doc = "PrimitiveRegistry()\n--\n\nPython-visible wrapper around [`PrimitiveRegistry`]."};
PyRef registry_new(PyTypeObject* type, const bind::Args<kRegistryNewSig>&) { return new_registry(type); }

constexpr bind::Signature kDefaultSig{
    .name = "default_registry",
    .doc = "default_registry()\n--\n\nReturn a registry pre-populated with Talvoro's built-in primitives.",
    .owner = "PrimitiveRegistry"};
// Registered as a static method and so given no class to build from; it fetches the class itself,
// while registry_new uses the type that the interpreter passes.
PyRef registry_default(Borrowed, const Args<kDefaultSig>&) {
  PyRef cls = primitive_registry_class();
  if (!cls) return {};
  return new_registry(reinterpret_cast<PyTypeObject*>(cls.get()));
}

constexpr bind::Signature kCapabilitiesSig{
    .name = "capabilities",
    .doc = "capabilities($self, name)\n--\n\nReturn the capability bitfield for a named primitive as a dict.",
    .owner = "PrimitiveRegistry"};
PyRef registry_capabilities_py(Borrowed self, const Args<kCapabilitiesSig>& args) {
  std::string_view name;
  if (!args.get<"name">(name)) return {};
  PyRef dict = PyRef::steal(PyDict_New());
  // There is no test here for an unregistered name; whatever mask the core gives for it is shown
  // as a dict, and is_registered is the call that tells the two cases apart.
  if (!dict || !fill_capabilities(dict.get(), registry_capabilities(registry_of(self), name))) return {};
  return dict;
}

constexpr bind::Signature kIsRegisteredSig{
    .name = "is_registered",
    .doc = "is_registered($self, name)\n--\n\nReturn True if a primitive with this name is registered.",
    .owner = "PrimitiveRegistry"};
PyRef registry_is_registered(Borrowed self, const Args<kIsRegisteredSig>& args) {
  std::string_view name;
  if (!args.get<"name">(name)) return {};
  return bind::new_bool(registry_contains(registry_of(self), name));
}

constexpr bind::Signature kCoverageSig{
    .name = "coverage_report",
    .doc = "coverage_report($self)\n--\n\nReturn the coverage report as a list of dicts.",
    .owner = "PrimitiveRegistry"};
PyRef registry_coverage(Borrowed self, const Args<kCoverageSig>&) {
  // Pairs of name and capability mask in sorted order. The Markdown report starts from the same
  // call, so both reports list the primitives in the same order.
  const auto entries = registry_entries_sorted(registry_of(self));
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(entries.size())));
  if (!list) return {};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict) return {};
    PyRef name = bind::new_str(entries[i].first.data(), static_cast<Py_ssize_t>(entries[i].first.size()));
    // The dict takes its own reference to the string, unlike PyList_SET_ITEM below, so name is
    // passed with get() and not released.
    if (!name || PyDict_SetItemString(dict.get(), "name", name.get()) < 0) return {};
    if (!fill_capabilities(dict.get(), entries[i].second)) return {};
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), dict.release());
  }
  return list;
}

constexpr bind::Signature kMarkdownSig{
    .name = "coverage_report_markdown",
    .doc = "coverage_report_markdown($self)\n--\n\nReturn the coverage report as a Markdown string.",
    .owner = "PrimitiveRegistry"};
PyRef registry_markdown(Borrowed self, const Args<kMarkdownSig>&) {
  const std::string text = capability_report(registry_entries_sorted(registry_of(self)));
  return bind::new_str(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// Needs no bind::guarded: the text is formatted by CPython, which returns null with the error set
// when it fails.
PyObject* registry_repr(PyObject* self) noexcept {
  const std::size_t n = bind::instance_value<RegistryState>(self).registry->size();
  return PyUnicode_FromFormat("PrimitiveRegistry(%zu primitives)", n);
}

// default_registry carries METH_STATIC because it is called on the class, before an instance
// exists; the other methods need one.
bind::Function g_registry_methods[] = {
    bind::make_function<kDefaultSig, registry_default>(METH_STATIC),
    bind::make_function<kCapabilitiesSig, registry_capabilities_py>(),
    bind::make_function<kIsRegisteredSig, registry_is_registered>(),
    bind::make_function<kCoverageSig, registry_coverage>(),
    bind::make_function<kMarkdownSig, registry_markdown>(),
};

// The deallocator must name the same state type as basicsize in the spec, since it destroys the
// RegistryState that new_registry stored.
const PyType_Slot kRegistrySlots[] = {
    {Py_tp_new, bind::make_constructor<kRegistryNewSig, registry_new>()},
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<RegistryState>)},
    {Py_tp_repr, reinterpret_cast<void*>(&registry_repr)},
};

const bind::ClassSpec kRegistrySpec{
    .name = "PrimitiveRegistry",
    .doc = kRegistryNewSig.doc,
    .basicsize = static_cast<int>(sizeof(bind::Instance<RegistryState>)),
    .methods = g_registry_methods,
    .slots = kRegistrySlots,
};

}  // namespace

// Goes through the same cell as each earlier call, so default_registry and the exported name refer
// to one class.
PyRef primitive_registry_class() { return g_registry_class.get(kRegistrySpec); }

void install_calculus_hooks() noexcept {
  install_diff_hooks();
  install_primitive_hooks();
}

// The two instantiations differ only in the core function and the signature, so a change in
// derivative affects both.
bind::Function py_diff_def = bind::make_function<kDiffSig, derivative<kDiffSig, diff>>();
bind::Function py_diff_forward_def = bind::make_function<kDiffForwardSig, derivative<kDiffForwardSig, diff_forward>>();
bind::Function py_grad_def = bind::make_function<kGradSig, py_grad>();
bind::Function py_jacobian_def = bind::make_function<kJacobianSig, py_jacobian>();

}  // namespace talvoro::py
