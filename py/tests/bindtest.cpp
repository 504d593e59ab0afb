// _talvoro_bindtest: a test-only module that reaches the binding layer's paths which the
// module's own functions cannot reach yet (parameters of every kind, extraction failures, the
// guard's handling of C++ exceptions, the error builders, the interpreter lock helpers).
// Built beside the package for the Python tests; never installed.
#include <chrono>
#include <deque>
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
#include "calculus.hpp"
#include "simplify_functions.hpp"
#include "budget/cancel.hpp"
#include "context_frames.hpp"
#include "derived_result.hpp"
#include "convert.hpp"
#include "domain.hpp"
#include "error_conversion.hpp"
#include "exceptions.hpp"
#include "handles.hpp"
#include "kernel/pool.hpp"
#include "pool_checks.hpp"
#include "kernel/error.hpp"
#include "kernel/fatal.hpp"

namespace talvoro::bindtest {
namespace {
// The C++ value held by instances of the test class Holder.
struct Text {
  std::string text;
};
// Filled when make_module calls get with kHolderSpec. The extractor below and make_holder both
// read it, so it is declared ahead of them, and both rely on the module having been built first.
bind::TypeCell g_holder;
}  // namespace
}  // namespace talvoro::bindtest

namespace talvoro::bind {
// A specialization has to sit in the namespace of its template, which is why talvoro::bindtest is
// closed and reopened around it. It must also be seen before holder_len asks for its "holder"
// argument as a Text*.
template <>
struct FromPy<bindtest::Text*> {
  // The result is a plain pointer that carries no ownership. holder_len reads through it during
  // the call, while its caller still holds the argument, and does not free it or keep it.
  static bool extract(Borrowed obj, bindtest::Text*& out) {
    return extract_instance(obj, bindtest::g_holder, "Holder", out);
  }
};
}  // namespace talvoro::bind

namespace talvoro::bindtest {
namespace {

template <const bind::Signature& S>
using Args = bind::Args<S>;
using bind::Borrowed;
using bind::PyRef;

// A dict of the parameters that were given, by name.
template <const bind::Signature& S>
PyRef given(const Args<S>& args) {
  // The caller can tell an omitted parameter from a given one because omitted names get no key:
  // parse(1, c=3) yields {'a': 1, 'c': 3}, with no entry for b or d.
  PyRef out = PyRef::steal(PyDict_New());
  if (!out) return {};
  // The callback returns nothing and so cannot stop the iteration. This flag remembers the first
  // failure, and its place at the front of the || chain keeps later rounds from inserting into the
  // dict.
  bool failed = false;
  args.for_each_given([&](std::string_view name, Borrowed value) {
    // The name is a string_view, which need not end in a null byte, so its length is passed along
    // instead of using a C-string call.
    PyRef key = bind::new_str(name.data(), static_cast<Py_ssize_t>(name.size()));
    failed = failed || !key || PyDict_SetItem(out.get(), key.get(), value.get()) < 0;
  });
  if (failed) return {};
  return out;
}

// The signature mixes a required parameter, one with a default, and after the star a required and
// a defaulted keyword-only one, so a single function exercises four ways of binding an argument.
constexpr bind::Signature kParseSig{.name = "parse", .doc = "parse(a, b=None, *, c, d=None)\n--\n\nEchoes its arguments."};
PyRef parse(Borrowed, const Args<kParseSig>& args) { return given(args); }

// It shares its body with parse but has no defaults, so a call that reaches the body yields a dict
// with all three keys.
constexpr bind::Signature kRequiredSig{.name = "required", .doc = "required(a, b, c)\n--\n\n"};
PyRef required(Borrowed, const Args<kRequiredSig>& args) { return given(args); }

constexpr bind::Signature kNoArgsSig{.name = "noargs", .doc = "noargs()\n--\n\n"};
PyRef noargs(Borrowed, const Args<kNoArgsSig>&) { return PyRef::none(); }

// The general template has no body. take<T> therefore needs a specialization below for its T, and
// a new take function for another type needs one too.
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
// This one calls to_python for std::string, so that specialization has to be declared above it.
template <>
PyRef to_python(const std::vector<std::string>& v) {
  PyRef list = PyRef::steal(PyList_New(0));
  for (const std::string& s : v) {
    PyRef item = to_python(s);
    // PyList_Append takes its own reference to the item, so the one held here is released at the
    // end of each round. An early return drops the partly filled list together with its items.
    if (!item || PyList_Append(list.get(), item.get()) < 0) return {};
  }
  return list;
}

// take_<type>(value): extracts `value` as the type and returns it converted back.
template <class T, const bind::Signature& S>
PyRef take(Borrowed, const Args<S>& args) {
  // The value makes a round trip: Python object to T, then T back to a new Python object. The
  // tests can thus see from Python both what extraction accepts and which value it produced.
  T v{};
  // The word template is needed because the type of args depends on S; without it the compiler
  // would read the < as a comparison. The empty PyRef on failure tells the caller that a Python
  // exception is set, a convention the other functions here share.
  if (!args.template get<"value">(v)) return {};
  return to_python(v);
}
constexpr bind::Signature kTakeBoolSig{.name = "take_bool", .doc = "take_bool(value)\n--\n\n"};
constexpr bind::Signature kTakeI64Sig{.name = "take_i64", .doc = "take_i64(value)\n--\n\n"};
constexpr bind::Signature kTakeU64Sig{.name = "take_u64", .doc = "take_u64(value)\n--\n\n"};
constexpr bind::Signature kTakeU32Sig{.name = "take_u32", .doc = "take_u32(value)\n--\n\n"};
constexpr bind::Signature kTakeF64Sig{.name = "take_f64", .doc = "take_f64(value)\n--\n\n"};
constexpr bind::Signature kTakeStrSig{.name = "take_str", .doc = "take_str(value)\n--\n\n"};
constexpr bind::Signature kTakeStrListSig{.name = "take_str_list", .doc = "take_str_list(value)\n--\n\n"};

constexpr bind::Signature kTakeOptionalSig{.name = "take_optional_u32", .doc = "take_optional_u32(value=None)\n--\n\n"};
// The final check is on the optional and not on the number inside it, so take_optional_u32(0)
// returns 0, while an absent value returns None.
PyRef take_optional_u32(Borrowed, const Args<kTakeOptionalSig>& args) {
  std::optional<std::uint32_t> v;
  if (!args.get<"value">(v)) return {};
  return v ? bind::new_uint(*v) : PyRef::none();
}

constexpr bind::Signature kTakePairSig{.name = "take_pair", .doc = "take_pair(value)\n--\n\n"};
// The two items come back swapped, so take_pair((1, 2)) gives (2, 1); a result in the original
// order could not show that each position was unpacked by itself. The borrowed items stay valid
// because the argument tuple holds them, and PyTuple_Pack adds references of its own.
PyRef take_pair(Borrowed, const Args<kTakePairSig>& args) {
  Borrowed items[2];
  if (!bind::extract_tuple(args.given<"value">(), 2, items)) return {};
  return PyRef::steal(PyTuple_Pack(2, items[1].get(), items[0].get()));
}

constexpr bind::Signature kFatalSig{.name = "fatal", .doc = "fatal(text)\n--\n\n"};
// The exception has to travel out through without_gil, so the lock must be held again by the time
// the error is turned into a Python one. Capturing text by reference works because the lambda runs
// to its end, or throws, before this frame is left.
PyRef fatal_(Borrowed, const Args<kFatalSig>& args) {
  std::string text;
  if (!args.get<"text">(text)) return {};
  // Thrown with the interpreter lock released, as a core call would.
  bind::without_gil([&] { talvoro::fatal(text); });
  return PyRef::none();
}

constexpr bind::Signature kThrowSig{.name = "throw", .doc = "throw(kind)\n--\n\n"};
// No Python error is set for a chosen kind; a C++ exception simply leaves the body, and the
// wrapper that calls it has to translate it. The first two kinds give that wrapper a memory
// failure and an ordinary standard exception.
PyRef throw_(Borrowed, const Args<kThrowSig>& args) {
  std::string kind;
  if (!args.get<"kind">(kind)) return {};
  if (kind == "bad_alloc") throw std::bad_alloc();
  if (kind == "runtime_error") throw std::runtime_error("something broke");
  // Every other text, the empty one included, ends here. An int does not derive from
  // std::exception, so only a handler that catches everything, or catches int, can stop it.
  throw 42;
}

// The smallest error type that meets the StructuredError concept, so that the converters can be
// tested with freely chosen codes and texts. code() and remediation() return views into the
// members, which are valid only while the error object lives and its strings stay unchanged.
struct TestError {
  std::string code_;
  std::string message_;
  std::optional<std::string> remediation_;
  std::string message() const { return message_; }
  std::string_view code() const { return code_; }
  std::optional<std::string_view> remediation() const {
    // An absent remediation and an empty one are kept apart: the first yields nullopt, the second
    // a view of length zero.
    if (!remediation_) return std::nullopt;
    return std::string_view(*remediation_);
  }
};
// Checked here so that a mismatch with the concept is reported at this type and not inside a
// converter template.
static_assert(StructuredError<TestError>);

constexpr bind::Signature kCoreErrorSig{
    .name = "core_error", .doc = "core_error(cls, code, message, remediation=None)\n--\n\nRaises a converted core error."};
// The exception class is passed on as the object the caller gave, so a test chooses which class
// the converter instantiates. The converter only builds the exception; raise_instance then makes
// it the pending error, and its result is returned as the failed call's.
PyRef core_error(Borrowed, const Args<kCoreErrorSig>& args) {
  TestError e;
  if (!args.get<"code">(e.code_) || !args.get<"message">(e.message_)) return {};
  std::optional<std::string> remediation;
  if (!args.get<"remediation">(remediation)) return {};
  e.remediation_ = remediation;
  return bind::raise_instance(py::core_error_to_pyerr(args.given<"cls">(), e));
}

// domain_error(cls, code, parked_code, park): the domain converter of a TestError with `code`,
// after parking a cancellation stop when asked; returns the exception instead of raising it.
constexpr bind::Signature kDomainErrorSig{.name = "domain_error",
                                          .doc = "domain_error(cls, code, parked_code, park)\n--\n\n"};
// The stop is parked only once all three arguments have been extracted, so a call refused for a
// bad argument leaves the slot as it was. It must happen before the converter runs, since the
// point is to see how the converter behaves with a stop already waiting.
PyRef domain_error(Borrowed, const Args<kDomainErrorSig>& args) {
  TestError e;
  std::string parked_code;
  bool park = false;
  if (!args.get<"code">(e.code_) || !args.get<"parked_code">(parked_code) || !args.get<"park">(park)) return {};
  e.message_ = "a domain failure";
  if (park) pending_budget_error_slot() = BudgetError(BudgetError::Cancelled{});
  return py::domain_error_to_pyerr(args.given<"cls">(), e, parked_code);
}

constexpr bind::Signature kDepthErrorSig{.name = "depth_error", .doc = "depth_error(depth, limit)\n--\n\n"};
// The depth and the limit come straight from the caller, so the error can be examined for any pair
// without building an expression that deep.
PyRef depth_error(Borrowed, const Args<kDepthErrorSig>& args) {
  std::uint32_t depth = 0;
  std::uint32_t limit = 0;
  if (!args.get<"depth">(depth) || !args.get<"limit">(limit)) return {};
  return bind::raise_instance(py::depth_error_to_pyerr(depth, limit));
}

constexpr bind::Signature kErrWithCodeSig{.name = "err_with_code", .doc = "err_with_code(code, message, remediation)\n--\n\n"};
PyRef err_with_code(Borrowed, const Args<kErrWithCodeSig>& args) {
  std::string code, message, remediation;
  if (!args.get<"code">(code) || !args.get<"message">(message) || !args.get<"remediation">(remediation)) return {};
  return bind::raise_instance(py::err_with_code(code, message, remediation));
}

constexpr bind::Signature kPoolErrorSig{.name = "pool_error", .doc = "pool_error(message, without_gil=False)\n--\n\n"};
// The optional flag is read only when has reports it; otherwise released keeps its false and the
// error is built with the lock held, as in the other functions.
PyRef pool_error(Borrowed, const Args<kPoolErrorSig>& args) {
  std::string message;
  bool released = false;
  if (!args.get<"message">(message)) return {};
  if (args.has<"without_gil">() && !args.get<"without_gil">(released)) return {};
  if (!released) return bind::raise_instance(py::pool_error(message));
  // A raw pointer carries the new exception out of the unlocked block. release() leaves the
  // temporary PyRef empty, so nothing is decremented while the lock is not held, and steal takes
  // the ownership up again afterwards. A PyRef destroyed inside the block would touch a reference
  // count without the lock.
  PyObject* exc = nullptr;
  {
    // The inner scope decides when the lock comes back: it ends before raise_instance, which needs
    // the lock to set the pending error.
    bind::GilRelease unlocked;
    exc = py::pool_error(message).release();  // takes the lock itself
  }
  return bind::raise_instance(PyRef::steal(exc));
}

// budget_error(kind, with_time_type=False): raises the budget error of `kind` ("wall", "steps",
// "cancelled", "memory", "address_space", "too_large") as a BudgetExceededError, through the
// BudgetTimeError converter when asked (time, step and cancellation kinds only).
constexpr bind::Signature kBudgetErrorSig{.name = "budget_error",
                                          .doc = "budget_error(kind, with_time_type=False)\n--\n\n"};
// The kind picks the error and with_time_type picks the converter. The fixed figures, such as a
// limit of 10 steps with 11 used, let the tests compare exact attributes and messages.
PyRef budget_error(Borrowed, const Args<kBudgetErrorSig>& args) {
  using namespace std::chrono_literals;
  std::string kind;
  bool time_type = false;
  if (!args.get<"kind">(kind)) return {};
  if (args.has<"with_time_type">() && !args.get<"with_time_type">(time_type)) return {};
  // This stays empty for the kinds that have no BudgetTimeError form, and the later branches
  // depend on that.
  std::optional<BudgetTimeError> time;
  if (kind == "wall") time = BudgetTimeError::WallClock{1500ms, 1750ms};
  if (kind == "steps") time = BudgetTimeError::Steps{10, 11};
  if (kind == "cancelled") time = BudgetTimeError::Cancelled{};
  const PyRef cls = py::py_budget_exceeded_error_type();
  // The same time error can take two routes, directly here or wrapped in a BudgetError on the next
  // line, so a test can check that both converters agree. For the memory, address space and size
  // kinds the flag is read but has no effect.
  if (time && time_type) return bind::raise_instance(py::budget_time_error_to_pyerr(cls, *time));
  if (time) return bind::raise_instance(py::budget_error_to_pyerr(cls, BudgetError(*time)));
  // From here on the kind is not a time, step or cancellation one. A text that matches none of the
  // names falls through to the last return and raises the size error with 1048576 and 1024.
  if (kind == "memory") return bind::raise_instance(py::budget_error_to_pyerr(cls, BudgetError::Memory{100, 250}));
  if (kind == "address_space")
    return bind::raise_instance(py::budget_error_to_pyerr(cls, BudgetError::AddressSpace{1 << 30, 1 << 29, 1 << 28}));
  return bind::raise_instance(py::budget_error_to_pyerr(cls, BudgetError::ResultTooLarge{1 << 20, 1 << 10}));
}

// take_parked_budget_error(park): parks a cancellation stop first when asked, then returns the
// converted parked error, or None when the slot was empty.
constexpr bind::Signature kTakeParkedSig{.name = "take_parked_budget_error",
                                         .doc = "take_parked_budget_error(park)\n--\n\n"};
// With park false, the call reports whatever an earlier call left in the slot. That is how a test
// can see whether another function consumed a parked stop.
PyRef take_parked_budget_error(Borrowed, const Args<kTakeParkedSig>& args) {
  bool park = false;
  if (!args.get<"park">(park)) return {};
  if (park) pending_budget_error_slot() = BudgetError(BudgetError::Cancelled{});
  std::optional<PyRef> exc = py::budget_exceeded_to_pyerr();
  // An empty optional means there was nothing to convert and becomes None. Otherwise the exception
  // is handed back as an ordinary return value, so the tests can inspect it without catching it.
  return exc ? std::move(*exc) : PyRef::none();
}

// Every class by short name, from this module's copies of the accessors: the per-domain
// registrations that add some of them to the module do not exist yet.
constexpr bind::Signature kAccessorSig{.name = "exception_accessors", .doc = "exception_accessors()\n--\n\n"};
PyRef exception_accessors(Borrowed, const Args<kAccessorSig>&) {
  // The class list macro expands the entry macro once per class, so the table follows that list
  // without a second copy to maintain. It stores the accessors and not the classes; each one is
  // called in the loop below.
  const struct {
    const char* name;
    PyRef (*get)();
  } all[] = {
#define TALVORO_ACCESSOR_ENTRY(ACCESSOR, NAME, BASE) {NAME, py::ACCESSOR},
      TALVORO_EXCEPTION_CLASSES(TALVORO_ACCESSOR_ENTRY)
#undef TALVORO_ACCESSOR_ENTRY
  };
  PyRef out = PyRef::steal(PyDict_New());
  // In a.get().get() the first call runs the accessor and the second takes the raw pointer. The
  // temporary PyRef lives until the end of the full expression, by which time the dict holds its
  // own reference.
  for (const auto& a : all)
    if (PyDict_SetItemString(out.get(), a.name, a.get().get()) < 0) return {};
  return out;
}

constexpr bind::Signature kSleepSig{.name = "sleep", .doc = "sleep(ms, release_gil)\n--\n\n"};
// Both branches run the same lambda, so the lock is the only difference between them. With
// release_gil false, other Python threads stand still for the whole sleep; with true they can run,
// which a test can observe from a second thread.
PyRef sleep(Borrowed, const Args<kSleepSig>& args) {
  std::uint32_t ms = 0;
  bool release = false;
  if (!args.get<"ms">(ms) || !args.get<"release_gil">(release)) return {};
  auto nap = [ms] { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  if (release) bind::without_gil(nap);
  else nap();
  return PyRef::none();
}

constexpr bind::Signature kDropSig{.name = "drop_on_thread", .doc = "drop_on_thread(obj)\n--\n\n"};
PyRef drop_on_thread(Borrowed, const Args<kDropSig>& args) {
  // Takes a reference of its own, so the drop on the other thread is balanced by this one and not
  // by the caller's.
  bind::AnyThreadRef held(args.given<"obj">().ref());
  // The reference moves into the thread's closure and then into a local, which is destroyed as the
  // closure returns, on a thread that has not taken the lock. The closure is mutable because a
  // const capture could not be moved from. Joining with the lock released matters: if the drop
  // needs the lock, waiting here while holding it would deadlock.
  bind::without_gil([&] { std::thread([r = std::move(held)]() mutable { bind::AnyThreadRef dropped = std::move(r); }).join(); });
  return PyRef::none();
}

// A class without a constructor, and one whose instances hold a C++ string.
bind::ClassSpec kNoCtorSpec{.name = "_talvoro_bindtest.NoCtor"};
// make_module fills this cell and publishes the class; no function here creates or extracts an
// instance of it.
bind::TypeCell g_no_ctor;

// The owner gives the class the method belongs to, and $self marks the receiver, which reaches the
// body as its first argument and not through args.
constexpr bind::Signature kHolderTextSig{
    .name = "text", .doc = "text($self, upper=False)\n--\n\nThe held text.", .owner = "Holder"};
PyRef holder_text(Borrowed self, const Args<kHolderTextSig>& args) {
  bool upper = false;
  if (args.has<"upper">() && !args.get<"upper">(upper)) return {};
  // This is a copy, so changing the case below leaves the text held by the instance as it was.
  std::string t = bind::instance_value<Text>(self.get()).text;
  // Only the bytes a to z change, by subtracting 32: 'a' is 97 and becomes 65, 'A'. Bytes of
  // multi-byte UTF-8 characters are 128 or above, outside that range, so they pass through whole.
  if (upper)
    for (char& c : t) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return to_python(t);
}
// The array needs static storage because CPython's method objects point at their definition and do
// not copy it.
bind::Function g_holder_methods[] = {bind::make_function<kHolderTextSig, holder_text>()};
// The instance holds a std::string, so its destructor has to run before the memory is given back;
// this slot does that. There is no Py_tp_new entry, and instances come from make_holder instead.
const PyType_Slot kHolderSlots[] = {{Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<Text>)}};
// The size, the deallocator and the instance_value call in holder_text must all name the same C++
// type. Changing one alone would make them disagree about the layout of the object.
bind::ClassSpec kHolderSpec{.name = "_talvoro_bindtest.Holder",
                            .basicsize = sizeof(bind::Instance<Text>),
                            .methods = g_holder_methods,
                            .slots = kHolderSlots};

// A class with a constructor: Counter(start=0), holding a number.
bind::TypeCell g_counter;
constexpr bind::Signature kCounterNewSig{.name = "Counter", .doc = "Counter(start=0)\n--\n\n"};
// The type is the class actually being constructed, which may be a Python subclass, so it is
// passed on in place of the type in g_counter. Counter() keeps the 0 set here.
PyRef counter_new(PyTypeObject* type, const Args<kCounterNewSig>& args) {
  std::int64_t start = 0;
  if (args.has<"start">() && !args.get<"start">(start)) return {};
  return bind::new_instance(type, std::move(start));
}
constexpr bind::Signature kCounterValueSig{.name = "value", .doc = "value($self)\n--\n\n", .owner = "Counter"};
// Reads the number in place; the template argument must be the std::int64_t that counter_new
// stored.
PyRef counter_value(Borrowed self, const Args<kCounterValueSig>&) { return bind::new_int(bind::instance_value<std::int64_t>(self.get())); }
bind::Function g_counter_methods[] = {bind::make_function<kCounterValueSig, counter_value>()};
// Unlike Holder, this class has a Py_tp_new entry, so Python code can call it. The constructor
// pairs kCounterNewSig with counter_new, whose Args parameter must use that same signature.
const PyType_Slot kCounterSlots[] = {
    {Py_tp_new, bind::make_constructor<kCounterNewSig, counter_new>()},
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<std::int64_t>)},
};
// The class reuses the constructor's doc line, so the signature Python shows for Counter is the
// one its arguments are bound against.
bind::ClassSpec kCounterSpec{.name = "_talvoro_bindtest.Counter",
                             .doc = kCounterNewSig.doc,
                             .basicsize = sizeof(bind::Instance<std::int64_t>),
                             .methods = g_counter_methods,
                             .slots = kCounterSlots};

constexpr bind::Signature kMakeHolderSig{.name = "make_holder", .doc = "make_holder(text)\n--\n\n"};
// Needs the class to exist already. That holds because make_module fills g_holder before it
// returns the module, and so before Python can call anything in it.
PyRef make_holder(Borrowed, const Args<kMakeHolderSig>& args) {
  Text t;
  if (!args.get<"text">(t.text)) return {};
  return bind::new_instance(g_holder.type(), std::move(t));
}

constexpr bind::Signature kHolderLenSig{.name = "holder_len", .doc = "holder_len(holder)\n--\n\n"};
// The length is the number of bytes in the std::string, which for text outside ASCII is larger
// than Python's len.
PyRef holder_len(Borrowed, const Args<kHolderLenSig>& args) {
  Text* t = nullptr;
  if (!args.get<"holder">(t)) return {};
  return bind::new_uint(t->text.size());
}

// ---- Argument conversions and pool checks that no module function exposes directly. The
// pools and expressions they take are those of this module's own copy of the ExprPool class
// (bindtest.ExprPool): class objects are per extension module.

PyRef optional_int(const std::optional<BigInt>& v) { return v ? py::integer_to_py_int(*v) : PyRef::none(); }

// NAME supplies the function name, the signature constant and the start of the doc line, so they
// cannot drift apart: int_to_integer with "(value)" gives k_int_to_integer_sig and the doc
// "int_to_integer(value)". The body comes in through __VA_ARGS__ because its commas outside
// parentheses, as in `std::string function, name;`, would otherwise split it into separate macro
// arguments.
#define TALVORO_CONVERSION(NAME, DOC, ...)                                                    \
  constexpr bind::Signature k_##NAME##_sig{.name = #NAME, .doc = #NAME DOC "\n--\n\n"};      \
  PyRef NAME(Borrowed, const Args<k_##NAME##_sig>& args) __VA_ARGS__

// This and the following conversions take the raw object with given and not get, so the converter
// under test does its own type checks. Where the converter fills an optional there are two
// outcomes besides a value: false means an exception is set, and an empty optional is returned as
// None.
TALVORO_CONVERSION(int_to_integer, "(value)", {
  BigInt v;
  if (!py::py_int_to_integer(args.given<"value">(), v)) return {};
  return py::integer_to_py_int(v);
})
TALVORO_CONVERSION(index_to_integer, "(value)", {
  BigInt v;
  if (!py::py_index_to_integer(args.given<"value">(), v)) return {};
  return py::integer_to_py_int(v);
})
TALVORO_CONVERSION(exact_binding, "(value)", {
  BigRat q;
  if (!py::exact_binding_value(args.given<"value">(), q)) return {};
  return py::rational_to_py_number(q);
})
TALVORO_CONVERSION(exact_to_rational, "(value)", {
  std::optional<BigRat> q;
  if (!py::py_exact_to_rational(args.given<"value">(), q)) return {};
  return q ? py::rational_to_py_fraction(*q) : PyRef::none();
})
TALVORO_CONVERSION(exact_to_text, "(value)", {
  std::string t;
  if (!py::py_exact_to_text(args.given<"value">(), t)) return {};
  return to_python(t);
})
TALVORO_CONVERSION(int_or_str_to_decimal, "(value)", {
  std::string t;
  if (!py::py_int_or_str_to_decimal(args.given<"value">(), t)) return {};
  return to_python(t);
})
TALVORO_CONVERSION(to_rational, "(value)", {
  BigRat q;
  if (!py::py_to_rational(args.given<"value">(), q)) return {};
  return py::rational_to_py_fraction(q);
})
TALVORO_CONVERSION(u64_or_overflow, "(value)", {
  std::optional<std::uint64_t> v;
  if (!py::extract_u64_or_overflow(args.given<"value">(), v)) return {};
  return v ? bind::new_uint(*v) : PyRef::none();
})
TALVORO_CONVERSION(u32_or_overflow, "(value)", {
  std::optional<std::uint32_t> v;
  if (!py::extract_u32_or_overflow(args.given<"value">(), v)) return {};
  return v ? bind::new_uint(*v) : PyRef::none();
})
TALVORO_CONVERSION(type_name, "(value)", { return to_python(py::py_type_name(args.given<"value">())); })
TALVORO_CONVERSION(int_attribute, "(value, name)", {
  std::string name;
  if (!args.get<"name">(name)) return {};
  return optional_int(py::py_int_attribute(args.given<"value">(), name.c_str()));
})
TALVORO_CONVERSION(decimal_syntax, "(text)", {
  std::string text;
  if (!args.get<"text">(text)) return {};
  return optional_int(py::parse_decimal_integer(text));
})

// same_pool(function, args): args is a list of (label, value) with value an Expr, None (an
// absent optional Expr), an ExprPool (a receiver) or a list of Expr.
TALVORO_CONVERSION(same_pool, "(function, args)", {
  std::string function;
  if (!args.get<"function">(function)) return {};
  std::vector<PyRef> entries;
  if (!args.get<"args">(entries)) return {};
  std::vector<std::string> labels(entries.size());
  std::vector<std::vector<py::ExprHandle>> lists(entries.size());
  std::vector<py::PoolArg> pool_args;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // labels and lists were given their full size before the loop, so neither reallocates while
    // pool_args is collecting references into them.
    Borrowed item[2];
    if (!bind::extract_tuple(entries[i], 2, item) || !bind::from_py(item[0], labels[i])) return {};
    // None becomes an empty optional and is not skipped, so the check still receives the label and
    // its place in the order.
    if (item[1].is_none()) {
      pool_args.emplace_back(labels[i], std::optional<py::ExprView>());
    } else if (py::is_expr(item[1])) {
      pool_args.emplace_back(labels[i], py::expr_view(item[1]));
    } else if (py::is_expr_pool(item[1])) {
      pool_args.emplace_back(labels[i], item[1]);
    } else {
      // Whatever is not None, an Expr or an ExprPool has to be a list of Expr, and anything else
      // fails here. The span made from lists[i] does not own the handles, so lists has to outlive
      // the check_same_pool call.
      if (!bind::from_py(item[1], lists[i])) return {};
      pool_args.emplace_back(labels[i], std::span<const py::ExprHandle>(lists[i]));
    }
  }
  if (!py::check_same_pool(function, pool_args)) return {};
  return PyRef::none();
})
TALVORO_CONVERSION(expr_in_pool, "(arg, pool, function, name)", {
  std::string function, name;
  if (!args.get<"function">(function) || !args.get<"name">(name)) return {};
  py::ExprView e;
  if (!py::check_expr_in_pool(args.given<"arg">(), args.given<"pool">(), function, name, e)) return {};
  return args.given<"arg">().ref();
})
TALVORO_CONVERSION(expr_or_int, "(pool, arg, name)", {
  std::string name;
  if (!args.get<"name">(name)) return {};
  ExprId id = 0;
  if (!py::expr_or_int_arg(args.given<"pool">(), args.given<"arg">(), name, id)) return {};
  return py::wrap_expr(args.given<"pool">(), id);
})
TALVORO_CONVERSION(expr_like, "(pool, arg)", {
  ExprId id = 0;
  if (!py::expr_like_in_pool(args.given<"pool">(), args.given<"arg">(), id)) return {};
  return py::wrap_expr(args.given<"pool">(), id);
})
TALVORO_CONVERSION(number_to_expr, "(pool, value)", {
  ExprId id = 0;
  switch (py::py_number_to_expr(py::core_pool(args.given<"pool">()), args.given<"value">(), id)) {
    // The three outcomes must stay apart: Error returns the empty result with an exception set,
    // NoNumber is an ordinary None, and only Number leaves the switch with a usable id to wrap.
    case py::NumberOutcome::Error: return {};
    case py::NumberOutcome::NoNumber: return PyRef::none();
    case py::NumberOutcome::Number: break;
  }
  return py::wrap_expr(args.given<"pool">(), id);
})
TALVORO_CONVERSION(func_node, "(name, x)", {
  std::string name;
  py::ExprView x;
  if (!args.get<"name">(name) || !args.get<"x">(x)) return {};
  const py::ExprView r = py::pool_func_node(name, x);
  return py::wrap_expr(r.pool_object(), r.id);
})
// depth_all(exprs): None, or the refusal (depth, limit) of the first expression that fails.
TALVORO_CONVERSION(depth_all, "(exprs)", {
  std::vector<py::ExprHandle> exprs;
  if (!args.get<"exprs">(exprs)) return {};
  if (exprs.empty()) return PyRef::none();
  IdList ids;
  for (const auto& e : exprs) ids.push_back(e.id);
  auto refused = py::check_depth_all(py::core_pool(exprs[0].pool), ids);
  if (!refused) return PyRef::none();
  return PyRef::steal(Py_BuildValue("(II)", refused->depth, refused->limit));
})
// note_context(delta): moves this module's count of open context frames by delta (which the
// symbol method of bindtest.ExprPool consults) and returns the new count.
TALVORO_CONVERSION(note_context, "(delta)", {
  std::int64_t delta = 0;
  if (!args.get<"delta">(delta)) return {};
  return bind::new_uint(py::ACTIVE_CONTEXT_FRAMES.fetch_add(static_cast<std::uint64_t>(delta)) +
                        static_cast<std::uint64_t>(delta));
})
// derived_result(value, steps=(), result=None, variable=None, source=None): a DerivedResult of
// this module's classes. steps: (rule, before, after, conditions) with conditions a list of
// (kind, expr) or (kind, expr, domain) where kind 0 is non-zero, 1 positive, 2 in the domain (an
// int 0..5). source: (name, [exprs]) with name "antiderivative", "definite", "tendsto", "gosper"
// (two exprs for an indefinite sum, four with its bounds for a definite one) or "product".
TALVORO_CONVERSION(derived_result, "(value, steps=(), result=None, variable=None, source=None)", {
  // Rule names of steps are static text in the core; the test keeps its own for the process.
  static std::deque<std::string> rule_names;
  py::ExprView value;
  if (!args.get<"value">(value)) return {};
  py::DerivedRecord record;
  record.pool = value.pool_object().ref();
  record.value = value.id;
  record.result = value.id;
  auto expr_id = [&](Borrowed obj, ExprId& out) {
    // Only the id is kept. An id has meaning within one pool, and the record has a single pool,
    // taken from value, so the other expressions are expected to come from that pool too.
    py::ExprView e;
    if (!bind::from_py(obj, e)) return false;
    out = e.id;
    return true;
  };
  if (args.has<"steps">()) {
    std::vector<PyRef> steps;
    if (!args.get<"steps">(steps)) return {};
    for (const PyRef& item : steps) {
      // These are borrowed from the step's tuple, which the steps vector keeps alive for the whole
      // loop.
      Borrowed f[4];
      if (!bind::extract_tuple(item, 4, f)) return {};
      RewriteStep step;
      std::string rule;
      if (!bind::from_py(f[0], rule) || !expr_id(f[1], step.before) || !expr_id(f[2], step.after)) return {};
      // emplace_back returns a reference to the stored string. Adding at the end of a deque does
      // not move existing elements, so earlier steps keep valid names; a vector could move its
      // strings when it grows. The deque is static because the record outlives this call.
      step.rule = rule_names.emplace_back(std::move(rule));
      std::vector<PyRef> conditions;
      if (!bind::from_py(f[3], conditions)) return {};
      for (const PyRef& c : conditions) {
        // The size only decides which form to ask for. Three items mean a domain is present;
        // everything else, including 0 for an object that is no tuple, asks for two and leaves the
        // refusal to extract_tuple.
        const Py_ssize_t n = PyTuple_Check(c.get()) ? PyTuple_GET_SIZE(c.get()) : 0;
        Borrowed g[3];
        if (!bind::extract_tuple(c, n == 3 ? 3 : 2, g)) return {};
        std::uint32_t kind = 0, domain = 0;
        SideCondition sc;
        if (!bind::from_py(g[0], kind) || !expr_id(g[1], sc.expr)) return {};
        if (n == 3 && !bind::from_py(g[2], domain)) return {};
        // The numbers are cast straight to the enums, so the numbering the tests use depends on
        // the order of the enumerators. With two items, domain is still 0 at this point.
        sc.kind = static_cast<SideConditionKind>(kind);
        sc.domain = static_cast<Domain>(domain);
        step.side_conditions.push_back(sc);
      }
      record.log.push_back(std::move(step));
    }
  }
  if (args.has<"result">() && !expr_id(args.given<"result">(), record.result)) return {};
  if (args.has<"variable">()) {
    // Goes through a local because record.variable is optional and must stay unset when no
    // variable is given.
    ExprId v = 0;
    if (!expr_id(args.given<"variable">(), v)) return {};
    record.variable = v;
  }
  if (args.has<"source">()) {
    Borrowed f[2];
    std::string name;
    std::vector<py::ExprHandle> exprs;
    if (!bind::extract_tuple(args.given<"source">(), 2, f) || !bind::from_py(f[0], name) || !bind::from_py(f[1], exprs)) return {};
    std::vector<ExprId> ids;
    for (const auto& e : exprs) ids.push_back(e.id);
    // Pads with 0, or cuts, to exactly four ids, so the fixed indexes below stay in range: two
    // expressions a and b become {a, b, 0, 0}. The gosper branch therefore has to test
    // exprs.size(), since ids has four entries by then whatever was passed.
    ids.resize(4, 0);
    if (name == "antiderivative") record.antiderivative_source = std::array<ExprId, 2>{ids[0], ids[1]};
    else if (name == "definite") record.definite_integral_source = std::array<ExprId, 4>{ids[0], ids[1], ids[2], ids[3]};
    else if (name == "tendsto") record.tendsto_source = std::array<ExprId, 3>{ids[0], ids[1], ids[2]};
    else if (name == "gosper")
      record.gosper_source = exprs.size() == 4 ? py::GosperSource{{ids[0], ids[1]}, std::array<ExprId, 2>{ids[2], ids[3]}}
                                               : py::GosperSource{{ids[0], ids[1]}, std::nullopt};
    else if (name == "product") record.product_source = std::array<ExprId, 4>{ids[0], ids[1], ids[2], ids[3]};
    else return bind::raise_value_error("unknown source " + name);
  }
  return py::new_derived_result(std::move(record));
})
// This module's copies of the cancellation flag and of the thread's budget stack, which the
// readers behind bindtest.ExprPool poll: cancel(on) sets or clears the flag, step_budget(n)
// pushes a frame of n steps (None pops the innermost frame).
TALVORO_CONVERSION(cancel, "(on)", {
  bool on = false;
  if (!args.get<"on">(on)) return {};
  if (on) talvoro::request_cancel();
  else talvoro::clear_cancel();
  return PyRef::none();
})
TALVORO_CONVERSION(step_budget, "(steps)", {
  if (!args.has<"steps">()) {
    // A pushed frame stays in place after the call that pushed it returns, so each push needs a
    // later pop from the same thread. Leaving here also keeps the extraction below from running
    // without a number.
    talvoro::budget_pop();
    return PyRef::none();
  }
  std::uint64_t steps = 0;
  if (!args.get<"steps">(steps)) return {};
  talvoro::Budget budget;
  budget.max_steps = steps;
  talvoro::budget_push(budget);
  return PyRef::none();
})
#undef TALVORO_CONVERSION

// guard_depth(depth): runs the depth guard on f(f(...f(x))) of the given depth, built in a new
// pool (this module's own classes are not the talvoro module's).
constexpr bind::Signature kGuardDepthSig{.name = "guard_depth", .doc = "guard_depth(depth)\n--\n\n"};
PyRef guard_depth(Borrowed, const Args<kGuardDepthSig>& args) {
  std::uint32_t depth = 0;
  if (!args.get<"depth">(depth)) return {};
  // A fresh pool for each call, so nothing interned by an earlier call is shared with this
  // expression.
  auto core = std::make_shared<talvoro::ExprPool>();
  talvoro::ExprId e = core->intern_symbol("x", talvoro::Domain::Real, true);
  // The symbol alone counts as depth 1, so the loop starts at 1 and adds depth - 1 calls: depth 3
  // builds f(f(x)), while 0 and 1 both leave x. The span covers the single id in e, which is read
  // before the result replaces it.
  for (std::uint32_t i = 1; i < depth; ++i) e = core->intern_func("f", std::span(&e, 1));
  PyRef pool = talvoro::py::new_pool_object(core);
  if (!pool) return {};
  // A false result means the guard has already set the exception, so the refusal reaches Python as
  // a raised error; None means the depth was accepted.
  if (!talvoro::py::guard_expr_depth(pool.borrow(), e)) return {};
  return PyRef::none();
}

// A function defined above becomes visible to Python only through an entry here. Each entry names
// the signature its body takes in Args, and the take entries name it twice, since the template
// also needs it to find its argument type.
bind::Function g_functions[] = {
    bind::make_function<kDomainErrorSig, domain_error>(),
    bind::make_function<kGuardDepthSig, guard_depth>(),
    bind::make_function<kParseSig, parse>(),
    bind::make_function<kRequiredSig, required>(),
    bind::make_function<kNoArgsSig, noargs>(),
    bind::make_function<kTakeBoolSig, take<bool, kTakeBoolSig>>(),
    bind::make_function<kTakeI64Sig, take<std::int64_t, kTakeI64Sig>>(),
    bind::make_function<kTakeU64Sig, take<std::uint64_t, kTakeU64Sig>>(),
    bind::make_function<kTakeU32Sig, take<std::uint32_t, kTakeU32Sig>>(),
    bind::make_function<kTakeF64Sig, take<double, kTakeF64Sig>>(),
    bind::make_function<kTakeStrSig, take<std::string, kTakeStrSig>>(),
    bind::make_function<kTakeStrListSig, take<std::vector<std::string>, kTakeStrListSig>>(),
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
    bind::make_function<k_int_to_integer_sig, int_to_integer>(),
    bind::make_function<k_index_to_integer_sig, index_to_integer>(),
    bind::make_function<k_exact_binding_sig, exact_binding>(),
    bind::make_function<k_exact_to_rational_sig, exact_to_rational>(),
    bind::make_function<k_exact_to_text_sig, exact_to_text>(),
    bind::make_function<k_int_or_str_to_decimal_sig, int_or_str_to_decimal>(),
    bind::make_function<k_to_rational_sig, to_rational>(),
    bind::make_function<k_u64_or_overflow_sig, u64_or_overflow>(),
    bind::make_function<k_u32_or_overflow_sig, u32_or_overflow>(),
    bind::make_function<k_type_name_sig, type_name>(),
    bind::make_function<k_int_attribute_sig, int_attribute>(),
    bind::make_function<k_decimal_syntax_sig, decimal_syntax>(),
    bind::make_function<k_same_pool_sig, same_pool>(),
    bind::make_function<k_expr_in_pool_sig, expr_in_pool>(),
    bind::make_function<k_expr_or_int_sig, expr_or_int>(),
    bind::make_function<k_expr_like_sig, expr_like>(),
    bind::make_function<k_number_to_expr_sig, number_to_expr>(),
    bind::make_function<k_func_node_sig, func_node>(),
    bind::make_function<k_depth_all_sig, depth_all>(),
    bind::make_function<k_note_context_sig, note_context>(),
    bind::make_function<k_derived_result_sig, derived_result>(),
    bind::make_function<k_cancel_sig, cancel>(),
    bind::make_function<k_step_budget_sig, step_budget>(),
};

// Static because Python keeps a pointer to the definition. The method table is null, as
// make_module adds the functions itself, and the state size is 0, as the state lives in globals
// such as g_holder.
PyModuleDef g_def = {PyModuleDef_HEAD_INIT, "_talvoro_bindtest", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr};

// Any failure returns the empty result with the exception set, and m then releases the partly
// filled module. The hooks are installed before anything is added, so they are in place by the
// time Python can call a function.
PyRef make_module() {
  PyRef m = PyRef::steal(PyModule_Create2(&g_def, PYTHON_API_VERSION));
  if (!m) return {};
  // The module's own copy of the core differentiates and simplifies as the module does, so the
  // certificates of its records are the module's.
  py::install_core_hooks();
  py::install_calculus_hooks();
  // PyModule_AddObjectRef does not steal its argument: the module takes its own reference and fn
  // releases this one at the end of the round. The name comes from the function's definition, so
  // the table above is the only place to edit.
  for (bind::Function& f : g_functions) {
    PyRef fn = bind::new_module_function(f, m);
    if (!fn || PyModule_AddObjectRef(m.get(), f.def.ml_name, fn.get()) < 0) return {};
  }
  // get builds each class from its spec and fills the cell. make_holder and the Holder extractor
  // use that cell later, so the class must be created here even before it is published under a
  // name.
  PyRef no_ctor = g_no_ctor.get(kNoCtorSpec);
  PyRef holder = g_holder.get(kHolderSpec);
  PyRef counter = g_counter.get(kCounterSpec);
  if (!no_ctor || !holder || !counter) return {};
  if (PyModule_AddObjectRef(m.get(), "Counter", counter.get()) < 0) return {};
  if (PyModule_AddObjectRef(m.get(), "NoCtor", no_ctor.get()) < 0) return {};
  if (PyModule_AddObjectRef(m.get(), "Holder", holder.get()) < 0) return {};
  PyRef pool_class = py::expr_pool_class();
  if (!pool_class || PyModule_AddObjectRef(m.get(), "ExprPool", pool_class.get()) < 0) return {};
  PyRef domain_class = py::domain_class();
  if (!domain_class || PyModule_AddObjectRef(m.get(), "Domain", domain_class.get()) < 0) return {};
  return m;
}

}  // namespace
}  // namespace talvoro::bindtest

// The import system looks for PyInit_ followed by the module name, so this name has to change
// together with the one in g_def.
PyMODINIT_FUNC PyInit__talvoro_bindtest() {
  // Python calls this through a C interface, which a C++ exception must not cross; guarded turns
  // one thrown during setup into a Python error.
  return talvoro::bind::guarded([] { return talvoro::bindtest::make_module(); });
}
