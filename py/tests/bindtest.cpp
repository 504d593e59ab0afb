// _talvoro_bindtest: a test-only module that reaches the binding layer's paths which the
// module's own functions cannot reach yet (parameters of every kind, extraction failures, the
// guard's handling of C++ exceptions, the error builders, the interpreter lock helpers).
// Built beside the package for the Python tests; never installed.
#include <chrono>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "bind/extract.hpp"
#include "bind/function.hpp"
#include "bind/gil.hpp"
#include "bind/guard.hpp"
#include "bind/type.hpp"
#include "budget/budget.hpp"
#include "error_conversion.hpp"
#include "exceptions.hpp"
#include "kernel/error.hpp"
#include "kernel/fatal.hpp"

namespace talvoro::bindtest {
namespace {
// The C++ value held by instances of the test class Holder.
struct Text {
  std::string text;
};
bind::TypeCell g_holder;
}  // namespace
}  // namespace talvoro::bindtest

namespace talvoro::bind {
template <>
struct FromPy<bindtest::Text*> {
  static bool extract(Borrowed obj, bindtest::Text*& out) {
    return extract_instance(obj, bindtest::g_holder, "Holder", out);
  }
};
}  // namespace talvoro::bind

namespace talvoro::bindtest {
namespace {

using bind::Args;
using bind::Borrowed;
using bind::PyRef;

// A dict of the parameters that were given, by name.
PyRef given(const Args& args) {
  PyRef out = PyRef::steal(PyDict_New());
  if (!out) return {};
  for (std::size_t i = 0; i < args.size(); ++i)
    if (args[i] && PyDict_SetItemString(out.get(), args.name(i), args[i].get()) < 0) return {};
  return out;
}

constinit bind::Signature kParseSig{.name = "parse", .doc = "parse(a, b=None, *, c, d=None)\n--\n\nEchoes its arguments."};
PyRef parse(Borrowed, const Args& args) { return given(args); }

constinit bind::Signature kRequiredSig{.name = "required", .doc = "required(a, b, c)\n--\n\n"};
PyRef required(Borrowed, const Args& args) { return given(args); }

constinit bind::Signature kNoArgsSig{.name = "noargs", .doc = "noargs()\n--\n\n"};
PyRef noargs(Borrowed, const Args&) { return PyRef::none(); }

template <class T>
PyRef to_python(const T& v);
template <>
PyRef to_python(const bool& v) { return bind::new_bool(v); }
template <>
PyRef to_python(const std::int64_t& v) { return bind::new_int(v); }
template <>
PyRef to_python(const std::uint64_t& v) { return bind::new_uint(v); }
template <>
PyRef to_python(const std::uint32_t& v) { return bind::new_uint(v); }
template <>
PyRef to_python(const double& v) { return PyRef::steal(PyFloat_FromDouble(v)); }
template <>
PyRef to_python(const std::string& v) { return bind::new_str(v.data(), static_cast<Py_ssize_t>(v.size())); }
template <>
PyRef to_python(const std::vector<std::string>& v) {
  PyRef list = PyRef::steal(PyList_New(0));
  for (const std::string& s : v) {
    PyRef item = to_python(s);
    if (!item || PyList_Append(list.get(), item.get()) < 0) return {};
  }
  return list;
}

// take_<type>(value): extracts `value` as the type and returns it converted back.
template <class T>
PyRef take(Borrowed, const Args& args) {
  T v{};
  if (!args.get(0, v)) return {};
  return to_python(v);
}
constinit bind::Signature kTakeBoolSig{.name = "take_bool", .doc = "take_bool(value)\n--\n\n"};
constinit bind::Signature kTakeI64Sig{.name = "take_i64", .doc = "take_i64(value)\n--\n\n"};
constinit bind::Signature kTakeU64Sig{.name = "take_u64", .doc = "take_u64(value)\n--\n\n"};
constinit bind::Signature kTakeU32Sig{.name = "take_u32", .doc = "take_u32(value)\n--\n\n"};
constinit bind::Signature kTakeF64Sig{.name = "take_f64", .doc = "take_f64(value)\n--\n\n"};
constinit bind::Signature kTakeStrSig{.name = "take_str", .doc = "take_str(value)\n--\n\n"};
constinit bind::Signature kTakeStrListSig{.name = "take_str_list", .doc = "take_str_list(value)\n--\n\n"};

constinit bind::Signature kTakeOptionalSig{.name = "take_optional_u32", .doc = "take_optional_u32(value=None)\n--\n\n"};
PyRef take_optional_u32(Borrowed, const Args& args) {
  std::optional<std::uint32_t> v;
  if (!args.get_optional(0, v)) return {};
  return v ? bind::new_uint(*v) : PyRef::none();
}

constinit bind::Signature kTakePairSig{.name = "take_pair", .doc = "take_pair(value)\n--\n\n"};
PyRef take_pair(Borrowed, const Args& args) {
  Borrowed items[2];
  if (!bind::extract_tuple(args[0], 2, items)) return {};
  return PyRef::steal(PyTuple_Pack(2, items[1].get(), items[0].get()));
}

constinit bind::Signature kFatalSig{.name = "fatal", .doc = "fatal(text)\n--\n\n"};
PyRef fatal_(Borrowed, const Args& args) {
  std::string text;
  if (!args.get(0, text)) return {};
  // Thrown with the interpreter lock released, as a core call would.
  bind::without_gil([&] { talvoro::fatal(text); });
  return PyRef::none();
}

constinit bind::Signature kThrowSig{.name = "throw", .doc = "throw(kind)\n--\n\n"};
PyRef throw_(Borrowed, const Args& args) {
  std::string kind;
  if (!args.get(0, kind)) return {};
  if (kind == "bad_alloc") throw std::bad_alloc();
  if (kind == "runtime_error") throw std::runtime_error("something broke");
  throw 42;
}

struct TestError {
  std::string code_;
  std::string message_;
  std::optional<std::string> remediation_;
  std::string message() const { return message_; }
  std::string_view code() const { return code_; }
  std::optional<std::string_view> remediation() const {
    if (!remediation_) return std::nullopt;
    return std::string_view(*remediation_);
  }
};
static_assert(StructuredError<TestError>);

constinit bind::Signature kCoreErrorSig{
    .name = "core_error", .doc = "core_error(cls, code, message, remediation=None)\n--\n\nRaises a converted core error."};
PyRef core_error(Borrowed, const Args& args) {
  TestError e;
  if (!args.get(1, e.code_) || !args.get(2, e.message_)) return {};
  std::optional<std::string> remediation;
  if (!args.get_optional(3, remediation)) return {};
  e.remediation_ = remediation;
  return bind::raise_instance(py::core_error_to_pyerr(args[0], e));
}

constinit bind::Signature kDepthErrorSig{.name = "depth_error", .doc = "depth_error(depth, limit)\n--\n\n"};
PyRef depth_error(Borrowed, const Args& args) {
  std::uint32_t depth = 0;
  std::uint32_t limit = 0;
  if (!args.get(0, depth) || !args.get(1, limit)) return {};
  return bind::raise_instance(py::depth_error_to_pyerr(depth, limit));
}

constinit bind::Signature kErrWithCodeSig{.name = "err_with_code", .doc = "err_with_code(code, message, remediation)\n--\n\n"};
PyRef err_with_code(Borrowed, const Args& args) {
  std::string code, message, remediation;
  if (!args.get(0, code) || !args.get(1, message) || !args.get(2, remediation)) return {};
  return bind::raise_instance(py::err_with_code(code, message, remediation));
}

constinit bind::Signature kPoolErrorSig{.name = "pool_error", .doc = "pool_error(message, without_gil=False)\n--\n\n"};
PyRef pool_error(Borrowed, const Args& args) {
  std::string message;
  bool released = false;
  if (!args.get(0, message)) return {};
  if (args.has(1) && !args.get(1, released)) return {};
  if (!released) return bind::raise_instance(py::pool_error(message));
  PyObject* exc = nullptr;
  {
    bind::GilRelease unlocked;
    exc = py::pool_error(message).release();  // takes the lock itself
  }
  return bind::raise_instance(PyRef::steal(exc));
}

// budget_error(kind, with_time_type=False): raises the budget error of `kind` ("wall", "steps",
// "cancelled", "memory", "address_space", "too_large") as a BudgetExceededError, through the
// BudgetTimeError converter when asked (time, step and cancellation kinds only).
constinit bind::Signature kBudgetErrorSig{.name = "budget_error",
                                          .doc = "budget_error(kind, with_time_type=False)\n--\n\n"};
PyRef budget_error(Borrowed, const Args& args) {
  using namespace std::chrono_literals;
  std::string kind;
  bool time_type = false;
  if (!args.get(0, kind)) return {};
  if (args.has(1) && !args.get(1, time_type)) return {};
  std::optional<BudgetTimeError> time;
  if (kind == "wall") time = BudgetTimeError::WallClock{1500ms, 1750ms};
  if (kind == "steps") time = BudgetTimeError::Steps{10, 11};
  if (kind == "cancelled") time = BudgetTimeError::Cancelled{};
  const PyRef cls = py::py_budget_exceeded_error_type();
  if (time && time_type) return bind::raise_instance(py::budget_time_error_to_pyerr(cls, *time));
  if (time) return bind::raise_instance(py::budget_error_to_pyerr(cls, BudgetError(*time)));
  if (kind == "memory") return bind::raise_instance(py::budget_error_to_pyerr(cls, BudgetError::Memory{100, 250}));
  if (kind == "address_space")
    return bind::raise_instance(py::budget_error_to_pyerr(cls, BudgetError::AddressSpace{1 << 30, 1 << 29, 1 << 28}));
  return bind::raise_instance(py::budget_error_to_pyerr(cls, BudgetError::ResultTooLarge{1 << 20, 1 << 10}));
}

// take_parked_budget_error(park): parks a cancellation stop first when asked, then returns the
// converted parked error, or None when the slot was empty.
constinit bind::Signature kTakeParkedSig{.name = "take_parked_budget_error",
                                         .doc = "take_parked_budget_error(park)\n--\n\n"};
PyRef take_parked_budget_error(Borrowed, const Args& args) {
  bool park = false;
  if (!args.get(0, park)) return {};
  if (park) pending_budget_error_slot() = BudgetError(BudgetError::Cancelled{});
  std::optional<PyRef> exc = py::budget_exceeded_to_pyerr();
  return exc ? std::move(*exc) : PyRef::none();
}

// Classes from this module's copies of the accessors, by short name: those that only the
// per-domain registrations add to the module, their bases, and the classes of the error
// builders tested here.
constinit bind::Signature kAccessorSig{.name = "exception_accessors", .doc = "exception_accessors()\n--\n\n"};
PyRef exception_accessors(Borrowed, const Args&) {
  const struct {
    const char* name;
    PyRef (*get)();
  } all[] = {
      {"GroupError", py::py_group_error_type}, {"CharacterError", py::py_character_error_type},
      {"CodingError", py::py_coding_error_type}, {"FiniteFieldError", py::py_finite_field_error_type},
      {"FpGroupError", py::py_fp_group_error_type}, {"LatticeGeometryError", py::py_lattice_geometry_error_type},
      {"MatGroupError", py::py_mat_group_error_type}, {"FunctionFieldError", py::py_function_field_error_type},
      {"StabilizerError", py::py_stabilizer_error_type}, {"NumberFieldError", py::py_number_field_error_type},
      {"ArithmeticError", py::py_arithmetic_error_type}, {"ThetaError", py::py_theta_error_type},
      {"MatrixError", py::py_matrix_error_type}, {"EigenError", py::py_eigen_error_type},
      {"LatticeError", py::py_lattice_error_type}, {"NumberTheoryError", py::py_number_theory_error_type},
      {"TalvoroError", py::py_talvoro_error_type}, {"PoolError", py::py_pool_error_type},
      {"DepthLimitError", py::py_depth_limit_error_type},
      {"BudgetExceededError", py::py_budget_exceeded_error_type},
  };
  PyRef out = PyRef::steal(PyDict_New());
  for (const auto& a : all)
    if (PyDict_SetItemString(out.get(), a.name, a.get().get()) < 0) return {};
  return out;
}

constinit bind::Signature kSleepSig{.name = "sleep", .doc = "sleep(ms, release_gil)\n--\n\n"};
PyRef sleep(Borrowed, const Args& args) {
  std::uint32_t ms = 0;
  bool release = false;
  if (!args.get(0, ms) || !args.get(1, release)) return {};
  auto nap = [ms] { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  if (release) bind::without_gil(nap);
  else nap();
  return PyRef::none();
}

constinit bind::Signature kDropSig{.name = "drop_on_thread", .doc = "drop_on_thread(obj)\n--\n\n"};
PyRef drop_on_thread(Borrowed, const Args& args) {
  bind::AnyThreadRef held(args[0].ref());
  bind::without_gil([&] { std::thread([r = std::move(held)]() mutable { bind::AnyThreadRef dropped = std::move(r); }).join(); });
  return PyRef::none();
}

// A class without a constructor, and one whose instances hold a C++ string.
bind::ClassSpec kNoCtorSpec{.name = "_talvoro_bindtest.NoCtor"};
bind::TypeCell g_no_ctor;

constinit bind::Signature kHolderTextSig{
    .name = "text", .doc = "text($self, upper=False)\n--\n\nThe held text.", .owner = "Holder"};
PyRef holder_text(Borrowed self, const Args& args) {
  bool upper = false;
  if (args.has(0) && !args.get(0, upper)) return {};
  std::string t = bind::instance_value<Text>(self.get()).text;
  if (upper)
    for (char& c : t) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return to_python(t);
}
bind::Function g_holder_methods[] = {bind::make_function<kHolderTextSig, holder_text>()};
const PyType_Slot kHolderSlots[] = {{Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<Text>)}};
bind::ClassSpec kHolderSpec{.name = "_talvoro_bindtest.Holder",
                            .basicsize = sizeof(bind::Instance<Text>),
                            .methods = g_holder_methods,
                            .slots = kHolderSlots};

// A class with a constructor: Counter(start=0), holding a number.
bind::TypeCell g_counter;
constinit bind::Signature kCounterNewSig{.name = "Counter", .doc = "Counter(start=0)\n--\n\n"};
PyRef counter_new(PyTypeObject* type, const Args& args) {
  std::int64_t start = 0;
  if (args.has(0) && !args.get(0, start)) return {};
  return bind::new_instance(type, std::move(start));
}
constinit bind::Signature kCounterValueSig{.name = "value", .doc = "value($self)\n--\n\n", .owner = "Counter"};
PyRef counter_value(Borrowed self, const Args&) { return bind::new_int(bind::instance_value<std::int64_t>(self.get())); }
bind::Function g_counter_methods[] = {bind::make_function<kCounterValueSig, counter_value>()};
const PyType_Slot kCounterSlots[] = {
    {Py_tp_new, bind::make_constructor<kCounterNewSig, counter_new>()},
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<std::int64_t>)},
};
bind::ClassSpec kCounterSpec{.name = "_talvoro_bindtest.Counter",
                             .doc = kCounterNewSig.doc,
                             .basicsize = sizeof(bind::Instance<std::int64_t>),
                             .methods = g_counter_methods,
                             .slots = kCounterSlots};

constinit bind::Signature kMakeHolderSig{.name = "make_holder", .doc = "make_holder(text)\n--\n\n"};
PyRef make_holder(Borrowed, const Args& args) {
  Text t;
  if (!args.get(0, t.text)) return {};
  return bind::new_instance(g_holder.type(), std::move(t));
}

constinit bind::Signature kHolderLenSig{.name = "holder_len", .doc = "holder_len(holder)\n--\n\n"};
PyRef holder_len(Borrowed, const Args& args) {
  Text* t = nullptr;
  if (!args.get(0, t)) return {};
  return bind::new_uint(t->text.size());
}

bind::Function g_functions[] = {
    bind::make_function<kParseSig, parse>(),
    bind::make_function<kRequiredSig, required>(),
    bind::make_function<kNoArgsSig, noargs>(),
    bind::make_function<kTakeBoolSig, take<bool>>(),
    bind::make_function<kTakeI64Sig, take<std::int64_t>>(),
    bind::make_function<kTakeU64Sig, take<std::uint64_t>>(),
    bind::make_function<kTakeU32Sig, take<std::uint32_t>>(),
    bind::make_function<kTakeF64Sig, take<double>>(),
    bind::make_function<kTakeStrSig, take<std::string>>(),
    bind::make_function<kTakeStrListSig, take<std::vector<std::string>>>(),
    bind::make_function<kTakeOptionalSig, take_optional_u32>(),
    bind::make_function<kTakePairSig, take_pair>(),
    bind::make_function<kFatalSig, fatal_>(),
    bind::make_function<kThrowSig, throw_>(),
    bind::make_function<kCoreErrorSig, core_error>(),
    bind::make_function<kDepthErrorSig, depth_error>(),
    bind::make_function<kErrWithCodeSig, err_with_code>(),
    bind::make_function<kPoolErrorSig, pool_error>(),
    bind::make_function<kAccessorSig, exception_accessors>(),
    bind::make_function<kBudgetErrorSig, budget_error>(),
    bind::make_function<kTakeParkedSig, take_parked_budget_error>(),
    bind::make_function<kSleepSig, sleep>(),
    bind::make_function<kDropSig, drop_on_thread>(),
    bind::make_function<kMakeHolderSig, make_holder>(),
    bind::make_function<kHolderLenSig, holder_len>(),
};

PyModuleDef g_def = {PyModuleDef_HEAD_INIT, "_talvoro_bindtest", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr};

PyRef make_module() {
  PyRef m = PyRef::steal(PyModule_Create2(&g_def, PYTHON_API_VERSION));
  if (!m) return {};
  for (bind::Function& f : g_functions) {
    PyRef fn = bind::new_module_function(f, m);
    if (!fn || PyModule_AddObjectRef(m.get(), f.def.ml_name, fn.get()) < 0) return {};
  }
  PyRef no_ctor = g_no_ctor.get(kNoCtorSpec);
  PyRef holder = g_holder.get(kHolderSpec);
  PyRef counter = g_counter.get(kCounterSpec);
  if (!no_ctor || !holder || !counter) return {};
  if (PyModule_AddObjectRef(m.get(), "Counter", counter.get()) < 0) return {};
  if (PyModule_AddObjectRef(m.get(), "NoCtor", no_ctor.get()) < 0) return {};
  if (PyModule_AddObjectRef(m.get(), "Holder", holder.get()) < 0) return {};
  return m;
}

}  // namespace
}  // namespace talvoro::bindtest

PyMODINIT_FUNC PyInit__talvoro_bindtest() {
  return talvoro::bind::guarded([] { return talvoro::bindtest::make_module(); });
}
