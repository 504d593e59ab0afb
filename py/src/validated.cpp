/*
 * Binds rigorous range bounds, sign and root verdicts and integrals to Python, and holds the two
 * result types those calls return. A bounding call converts and checks its arguments under the
 * GIL, reduces them to a shared pool, expression ids and plain numbers, and hands a closure to a
 * worker thread with its own stack. The calling thread waits without the GIL, polls for Python
 * signals, joins the worker, and then turns the outcome into an exception, a verdict string or an
 * Enclosure. The support probe is lighter: it runs on the calling thread with the GIL released.
 * Caller and worker share one state object on the caller's stack, so the join must come before
 * that frame is left.
 */
#include "validated.hpp"

#include <pthread.h>

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "bind/error.hpp"
#include "bind/extract.hpp"
#include "bind/gil.hpp"
#include "bind/guard.hpp"
#include "bind/type.hpp"
#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "budget/memory.hpp"
#include "convert.hpp"
#include "error_conversion.hpp"
#include "exceptions.hpp"
#include "handles.hpp"
#include "kernel/pool.hpp"
#include "pool_checks.hpp"
#include "quoting.hpp"
#include "validated/bounds.hpp"
#include "validated/work.hpp"

namespace talvoro::py {

// Builds the exception object without raising it; the callers here pass it to
// bind::raise_instance. The budget case has to be tested first, because the last line would turn
// any error into the validated type.
PyRef validated_error_to_pyerr(const ValidatedError& err) {
  // A stop by the budget or a cancellation is the budget's error, not a refusal.
  if (const auto& stop = err.budget_error()) return budget_error_to_pyerr(py_budget_exceeded_error_type(), *stop);
  return domain_error_to_pyerr(py_validated_error_type(), err);
}

namespace {

using bind::Args;

// ---------------------------------------------------------------- text helpers

// The shortest decimal that reads back as v, positional (no exponent); inf, -inf, NaN, -0.
std::string plain_double(double v) {
  // NaN and the infinities are spelled by hand before the conversion, which keeps the spelling
  // fixed and drops the sign of a NaN.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // Positional text can be long: the largest double has 309 digits, and 5e-324 needs "0." and 324
  // decimals, 326 characters. With a sign both still fit, which is why the error code of to_chars
  // is not looked at. 1.0 gives "1" and 0.1 gives "0.1".
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// ---------------------------------------------------------------- Enclosure

struct EnclosureValue {
  // The bounds are already doubles here; new_enclosure takes them from the engine's result, and
  // nothing in this file changes them afterwards.
  double lower;
  double upper;
  std::uint64_t subdivisions;
  bool budget_exhausted;
};

bind::TypeCell g_enclosure_class;

// The reference points into the Python object, so it is good only while the caller keeps self
// alive. Callers must pass an Enclosure, since the value type is fixed here by the template
// argument.
const EnclosureValue& enclosure_of(PyObject* self) { return bind::instance_value<EnclosureValue>(self); }

// Each accessor gets a C entry point of its own through the template argument, so the closure
// pointer stays unused. The body runs inside bind::guarded because CPython calls it through a C
// function pointer, where a C++ exception must not get out.
template <PyRef (*Get)(const EnclosureValue&)>
PyObject* enclosure_getter(PyObject* self, void*) noexcept {
  return bind::guarded([&] { return Get(enclosure_of(self)); });
}

PyRef get_lower(const EnclosureValue& e) { return PyRef::steal(PyFloat_FromDouble(e.lower)); }
PyRef get_upper(const EnclosureValue& e) { return PyRef::steal(PyFloat_FromDouble(e.upper)); }
PyRef get_budget_exhausted(const EnclosureValue& e) { return bind::new_bool(e.budget_exhausted); }
PyRef get_subdivisions(const EnclosureValue& e) { return PyRef::steal(PyLong_FromUnsignedLongLong(e.subdivisions)); }
// Computed on each read from the two stored doubles: bounds -0.25 and 0.5 give 0.75.
PyRef get_width(const EnclosureValue& e) { return PyRef::steal(PyFloat_FromDouble(e.upper - e.lower)); }

// The null setters make the attributes read-only. CPython walks this table until it meets a null
// name, so the last row must stay last.
PyGetSetDef kEnclosureGetSet[] = {
    {"lower", &enclosure_getter<get_lower>, nullptr, "Rigorous lower bound (rounded toward -inf).", nullptr},
    {"upper", &enclosure_getter<get_upper>, nullptr, "Rigorous upper bound (rounded toward +inf).", nullptr},
    {"budget_exhausted", &enclosure_getter<get_budget_exhausted>, nullptr,
     "True when the work allowance ran out before the requested width was reached; the enclosure is still "
     "rigorous, only wider.",
     nullptr},
    {"subdivisions", &enclosure_getter<get_subdivisions>, nullptr, "How many boxes or panels were split.", nullptr},
    {"width", &enclosure_getter<get_width>, nullptr, "Width of the enclosure.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The text up to the "--" line follows CPython's convention for a signature inside a doc string; a
// changed parameter has to be changed there too.
constexpr bind::Signature kEnclosureContainsSig{
    .name = "contains",
    .doc = "contains($self, v)\n--\n\nTrue if `v` is inside the rigorous enclosure.",
    .owner = "Enclosure"};

// Both ends belong to the interval: with bounds -0.25 and 0, the value -0.25 gives True. A NaN
// gives False because both comparisons fail.
PyRef enclosure_contains(Borrowed self, const Args<kEnclosureContainsSig>& args) {
  double v = 0.0;
  if (!args.get<"v">(v)) return {};
  const EnclosureValue& e = enclosure_of(self.get());
  return bind::new_bool(e.lower <= v && v <= e.upper);
}

bind::Function g_enclosure_methods[] = {bind::make_function<kEnclosureContainsSig, enclosure_contains>()};

// The bounds are printed positionally and the flag in lower case, for example Enclosure([-0.25,
// 0], budget_exhausted=false, subdivisions=3). The text holds no NUL byte, so it can be passed
// without a length.
PyObject* enclosure_repr(PyObject* self) noexcept {
  return bind::guarded([&] {
    const EnclosureValue& e = enclosure_of(self);
    const std::string s = fmt::format("Enclosure([{}, {}], budget_exhausted={}, subdivisions={})", plain_double(e.lower),
                                      plain_double(e.upper), e.budget_exhausted ? "true" : "false", e.subdivisions);
    return bind::new_str(s.c_str());
  });
}

// The deallocator is instantiated with the same value type that basicsize in the spec below is
// computed from. The two must change together, or the object would be destroyed as the wrong type.
const PyType_Slot kEnclosureSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&bind::no_constructor_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<EnclosureValue>)},
    {Py_tp_getset, kEnclosureGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(&enclosure_repr)},
};

const bind::ClassSpec kEnclosureSpec{
    .name = "talvoro.Enclosure",
    .doc = "A rigorous enclosure [lower, upper] of a range or an integral, from bound_on_box or verified_integral. "
           "The interval is never wrong, only possibly wide: when the work allowance runs out the enclosure is "
           "still returned, with budget_exhausted set.",
    .basicsize = static_cast<int>(sizeof(bind::Instance<EnclosureValue>)),
    .methods = g_enclosure_methods,
    .slots = kEnclosureSlots,
};

// Reduces the engine's enclosure to two doubles through lo_f64 and hi_f64, so the Python object
// keeps nothing of the working precision. An exhausted allowance is passed on as a flag and is not
// an error here.
PyRef new_enclosure(const BoundsResult& r) {
  // The reference to the class is held until the instance exists; an empty one ends the call
  // before anything is built.
  PyRef cls = enclosure_class();
  if (!cls) return {};
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()),
                            EnclosureValue{r.enclosure.lo_f64(), r.enclosure.hi_f64(), r.subdivisions, r.budget_exhausted});
}

// ---------------------------------------------------------------- BoundsSupport

struct SupportValue {
  // Empty means supported. The `supported` attribute, the truth value and the repr are all derived
  // from this field, so they cannot disagree.
  std::optional<std::string> blocker;
  std::vector<std::string> functions;
  // Left empty by the probe itself and filled in by py_bounds_supported once the verdict is known.
  std::string detail;
};

bind::TypeCell g_support_class;

const SupportValue& support_of(PyObject* self) { return bind::instance_value<SupportValue>(self); }

// Builds a new list on each call, so a Python caller that changes the list does not change the
// stored names.
PyRef str_list(const std::vector<std::string>& items) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return {};
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyRef s = bind::new_str(items[i].c_str(), static_cast<Py_ssize_t>(items[i].size()));
    if (!s) return {};
    // PyList_SET_ITEM takes over the reference, hence the release. If a later string fails,
    // dropping the list frees the items set so far, and the slots still null are harmless to its
    // deallocator.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), s.release());
  }
  return list;
}

PyRef optional_str(const std::optional<std::string>& s) {
  // None is a shared object, so a new reference to it is taken for the caller to own.
  if (!s) return PyRef::from_borrowed(Py_None);
  return bind::new_str(s->c_str(), static_cast<Py_ssize_t>(s->size()));
}

// The same scheme as enclosure_getter, for the other value type.
template <PyRef (*Get)(const SupportValue&)>
PyObject* support_getter(PyObject* self, void*) noexcept {
  return bind::guarded([&] { return Get(support_of(self)); });
}

// Looks at the blocker alone; the list of functions has no say in the verdict.
PyRef get_supported(const SupportValue& s) { return bind::new_bool(!s.blocker.has_value()); }
PyRef get_blocker(const SupportValue& s) { return optional_str(s.blocker); }
PyRef get_functions(const SupportValue& s) { return str_list(s.functions); }
PyRef get_detail(const SupportValue& s) { return bind::new_str(s.detail.c_str(), static_cast<Py_ssize_t>(s.detail.size())); }

PyGetSetDef kSupportGetSet[] = {
    {"supported", &support_getter<get_supported>, nullptr, "True exactly when `blocker` is None.", nullptr},
    {"blocker", &support_getter<get_blocker>, nullptr,
     "The engine's description of the first construct it has no rule for, or None.", nullptr},
    {"functions", &support_getter<get_functions>, nullptr,
     "The functions of the expression without a Taylor-model rule, sorted, each once.", nullptr},
    {"detail", &support_getter<get_detail>, nullptr, "A one-sentence explanation.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr bind::Signature kAsDictSig{
    .name = "as_dict",
    .doc = "as_dict($self)\n--\n\nThe verdict as a plain dict, for logging and JSON.",
    .owner = "BoundsSupport"};

// Reuses the attribute getters, so the dict holds the same values as the attributes.
PyRef support_as_dict(Borrowed self, const Args<kAsDictSig>&) {
  const SupportValue& s = support_of(self.get());
  PyRef d = PyRef::steal(PyDict_New());
  if (!d) return {};
  // PyDict_SetItemString adds a reference of its own, so the array keeps its references and drops
  // them on return, on success and on failure alike.
  const std::pair<const char*, PyRef> items[] = {
      {"supported", get_supported(s)}, {"blocker", get_blocker(s)}, {"functions", get_functions(s)}, {"detail", get_detail(s)}};
  for (const auto& [key, value] : items)
    if (!value || PyDict_SetItemString(d.get(), key, value.get()) < 0) return {};
  return d;
}

bind::Function g_support_methods[] = {bind::make_function<kAsDictSig, support_as_dict>()};

// Gives 1 when there is no blocker and 0 otherwise, the int form that the nb_bool slot expects.
int support_bool(PyObject* self) noexcept {
  return bind::guarded([&] { return support_of(self).blocker.has_value() ? 0 : 1; });
}

// The blocker goes through quoted_text, so it appears as a quoted literal; the functions and the
// detail are left out of the repr.
PyObject* support_repr(PyObject* self) noexcept {
  return bind::guarded([&] {
    const SupportValue& s = support_of(self);
    const std::string t = s.blocker ? "BoundsSupport(supported=False, blocker=" + quoted_text(*s.blocker) + ")"
                                    : std::string("BoundsSupport(supported=True)");
    return bind::new_str(t.c_str(), static_cast<Py_ssize_t>(t.size()));
  });
}

// Without the nb_bool entry Python would treat every instance as true, and `if
// bounds_supported(e):` would pass for an unsupported expression.
const PyType_Slot kSupportSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&bind::no_constructor_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<SupportValue>)},
    {Py_tp_getset, kSupportGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(&support_repr)},
    {Py_nb_bool, reinterpret_cast<void*>(&support_bool)},
};

const bind::ClassSpec kSupportSpec{
    .name = "talvoro.BoundsSupport",
    .doc = "Whether the validated-bounds entry points can bound an expression at all (no E-VALIDATED-001).\n\n"
           "supported: bool, True exactly when blocker is None.\n"
           "blocker: str or None, the engine's own description of the first construct it has no rigorous "
           "Taylor-model rule for.\n"
           "functions: list of str, every function of the expression without a rule, sorted, each once.\n"
           "detail: str, a one-sentence explanation.",
    .basicsize = static_cast<int>(sizeof(bind::Instance<SupportValue>)),
    .methods = g_support_methods,
    .slots = kSupportSlots,
};

// ---------------------------------------------------------------- the worker and its watch

// Runs `core` on a worker thread with a stack of its own while the calling thread watches for
// Python signals every 25 ms; an interrupt becomes the process-wide cancel request, and the
// signal's exception is raised when the worker has stopped. The worker continues the calling
// thread's innermost budget frame (same limits, clock and steps), so a time or step limit set
// from Python bounds the core; the steps it used go back to the caller's frame, and a budget
// error it parked is handed over. The call begins when the caller makes it: a cancellation
// requested while the worker starts is one requested during the call, which stops work inside a
// box as any later one does.
template <class R>
struct WorkerOutcome {
  // Set when the core returned, even if what it returned is an error inside the expected; empty
  // when an exception ended the core.
  std::optional<R> result;
  bool panicked = false;
  PyRef signal;  // the exception a signal handler raised during the watch
  std::optional<BudgetError> parked;
};

// Lives on the stack of run_on_validated_worker and is shared with the thread by pointer. The
// caller fills core, frame and began_cancelled before the thread starts; the worker writes the
// rest, and the caller reads it after the join. Only `done` is looked at while both threads run,
// and that happens under the mutex.
template <class R>
struct WorkerState {
  std::function<R()> core;
  // Empty when the caller has no budget frame; then the worker pushes none and no steps are merged
  // back.
  std::optional<BudgetFrame> frame;
  std::optional<R> result;
  std::optional<BudgetError> parked;
  std::uint64_t steps_used = 0;
  bool began_cancelled = false;  // the flag when the caller made the call
  bool panicked = false;
  bool no_storage = false;  // no room for the worker's thread-local data: it ran nothing
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
};

// Entry point of the thread. It holds no GIL, so neither it nor the core may touch Python objects.
// Exceptions from the core are caught here, since one leaving a thread's start function would end
// the process.
template <class R>
void* worker_main(void* arg) {
  auto* st = static_cast<WorkerState<R>*>(arg);
  // Comes before the cache, budget and engine calls; when it fails the worker runs none of them,
  // only reports the fact and wakes the caller.
  if (!prepare_thread_storage()) {
    st->no_storage = true;
    {
      // Setting the flag under the mutex means the caller cannot test it, find it false and then
      // miss the wake-up between the test and the wait.
      std::lock_guard lock(st->m);
      st->done = true;
    }
    st->cv.notify_all();
    return nullptr;
  }
  prepare_thread_caches();
  // The pushed copy makes the core's budget checks on this thread count against the caller's
  // limits.
  if (st->frame) budget_push_frame(*st->frame);
  // The flag is passed in and not read again here, because by now it could already hold a
  // cancellation that arrived after the call began.
  validated_call_began_with(st->began_cancelled);
  try {
    st->result.emplace(st->core());
  } catch (const BudgetRefusal& refusal) {
    // A refusal that unwound the core (the address space ran out): reported as its budget error.
    pending_budget_error_slot() = refusal.error();
  } catch (...) {
    st->panicked = true;
  }
  // Collects a stop from either route: one the core parked before returning normally, or the
  // refusal stored by the handler just above. It has to be taken on this thread before it ends.
  st->parked = take_pending_budget_error();
  if (st->frame) {
    // The count is read before the pop, which removes the frame that holds it.
    if (auto f = budget_frame_snapshot()) st->steps_used = f->steps_used;
    budget_pop();
  }
  {
    std::lock_guard lock(st->m);
    st->done = true;
  }
  st->cv.notify_all();
  return nullptr;
}

// 256 shifted left by 20 is 268435456 bytes, or 256 MiB. The same constant is reported as the
// requested size when the thread cannot be set up.
constexpr std::size_t kWorkerStack = std::size_t{256} << 20;

// Must be called with the GIL held, and returns or throws with it held again. The core may capture
// the caller's locals by reference, because the thread is joined before this function returns.
template <class R>
WorkerOutcome<R> run_on_validated_worker(std::function<R()> core) {
  // Read before anything else, so that it describes the moment of the call. It tells the worker
  // how the call began and later decides whether the cancel request may be cleared.
  const bool was_cancelled = is_cancelled();
  WorkerOutcome<R> out;
  WorkerState<R> st;
  st.core = std::move(core);
  // Taken on the calling thread, whose innermost frame is the one the worker has to continue.
  st.frame = budget_frame_snapshot();
  st.began_cancelled = was_cancelled;
  // From here until the matching restore this thread must not use Python, except between
  // PyGILState_Ensure and PyGILState_Release. Other Python threads can run meanwhile.
  PyThreadState* saved = PyEval_SaveThread();
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kWorkerStack);
  pthread_t tid;
  const int rc = pthread_create(&tid, &attr, &worker_main<R>, &st);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // The GIL is taken back before the throw, because the exception travels through callers that
    // expect to hold it.
    PyEval_RestoreThread(saved);
    // The system refused the thread's stack (kWorkerStack bytes of address space).
    const std::uint64_t limit = probe_rlimit_as().value_or(0);
    // Where a probe has no value, 0 is reported in its place.
    throw BudgetRefusal(BudgetError(BudgetError::AddressSpace{limit, mapped_bytes().value_or(0), kWorkerStack}));
  }
  {
    std::unique_lock lock(st.m);
    // The flag is tested before the first wait, so a worker that finished before this thread took
    // the lock does not cost a full interval.
    while (!st.done) {
      // A finished worker ends the wait early; otherwise it returns after 25 ms, which bounds how
      // long a signal stays unnoticed. A spurious wake-up only brings the next signal check
      // forward.
      st.cv.wait_for(lock, std::chrono::milliseconds(25));
      if (st.done) break;
      // After the first signal the loop only waits for the worker to stop, so the first exception
      // is kept and not replaced by a later one.
      if (!out.signal) {
        // The mutex is released before asking for the GIL, which may take long to get; the worker
        // needs this mutex to report that it is done.
        lock.unlock();
        PyGILState_STATE g = PyGILState_Ensure();
        // Python runs signal handlers only in the main thread of the main interpreter, so on other
        // threads this check finds nothing and the loop simply waits.
        if (PyErr_CheckSignals() < 0) {
          PyObject *type, *value, *tb;
          // Fetching clears the error indicator, so no exception is pending while the watch goes
          // on. Normalizing makes the value a real instance, and the traceback is attached to it
          // because only the value is kept.
          PyErr_Fetch(&type, &value, &tb);
          PyErr_NormalizeException(&type, &value, &tb);
          if (tb != nullptr && value != nullptr) PyException_SetTraceback(value, tb);
          Py_XDECREF(type);
          Py_XDECREF(tb);
          // The reference to the value moves into the outcome; those to the type and the traceback
          // were dropped just above.
          out.signal = PyRef::steal(value);
          // This only asks the core to stop. The loop goes on until the worker reports that it is
          // done, since the state on this stack is still in use.
          request_cancel();
        }
        PyGILState_Release(g);
        lock.lock();
      }
    }
  }
  // Seeing `done` is not enough: the worker may still be inside notify_all on the condition
  // variable of this frame. After the join the state can be read without the lock and destroyed.
  pthread_join(tid, nullptr);
  PyEval_RestoreThread(saved);
  // Withdraws the request that the watch made, so the next call does not start out cancelled. If
  // the flag was already set when the call began, it is left as it was.
  if (!was_cancelled && out.signal) clear_cancel();
  if (st.no_storage) {
    // The worker found no room for its thread-local data.
    const std::uint64_t limit = probe_rlimit_as().value_or(0);
    throw BudgetRefusal(BudgetError(BudgetError::AddressSpace{limit, mapped_bytes().value_or(0), kWorkerStack}));
  }
  // Done on the calling thread, whose frame receives the count. Without it, steps spent on the
  // worker would not count against the caller's step limit.
  if (st.frame) budget_merge_steps(st.steps_used);
  out.parked = std::move(st.parked);
  out.panicked = st.panicked;
  out.result = std::move(st.result);
  return out;
}

// The outcome of a worker as the Python result: panic, signal, a budget stop, core error, value.
// A stop parked by the core wins over whatever the core returned: its work was cut short.
template <class T, class Wrap>
PyRef finish_outcome(WorkerOutcome<std::expected<T, ValidatedError>>& out, Wrap&& wrap) {
  // With neither a value nor a parked stop there is nothing to report, so that case is treated
  // like a panic.
  if (out.panicked || (!out.result && !out.parked))
    return bind::raise_error(PyExc_RuntimeError, "the validated-bounds worker thread panicked");
  // Comes before the parked stop: a signal also requests a cancellation, and the caller should see
  // the handler's exception, such as KeyboardInterrupt, and not the budget error that may follow
  // from it.
  if (out.signal) {
    PyObject* v = out.signal.release();
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(v)), v);
    // PyErr_SetObject takes references of its own, so the one given up by release is dropped here.
    Py_DECREF(v);
    return {};
  }
  if (out.parked) return bind::raise_instance(budget_error_to_pyerr(py_budget_exceeded_error_type(), *out.parked));
  // The optional is known to be filled here, since the checks above have dealt with a panic, a
  // missing value and a parked stop. The test is on the expected inside it.
  if (!*out.result) return bind::raise_instance(validated_error_to_pyerr(out.result->error()));
  // The first dereference opens the optional, the second the expected.
  return wrap(**out.result);
}

// ---------------------------------------------------------------- argument checks

struct BoxItem {
  // A handle and not a view: it owns a reference to the pool, so the item stays usable
  // independently of the tuple it was read from.
  ExprHandle var;
  double lo = 0.0;
  double hi = 0.0;
};

}  // namespace
}  // namespace talvoro::py

namespace talvoro::bind {

// Lets the argument layer convert the `box` argument straight into a vector of BoxItem. Each
// failure leaves a Python error set and returns false.
template <>
struct FromPy<py::BoxItem> {
  static bool extract(Borrowed obj, py::BoxItem& out) {
    if (!PyTuple_Check(obj.get())) {
      Borrowed items[3];
      return extract_tuple(obj, 3, items);  // raises the layer's conversion error
    }
    const Py_ssize_t n = PyTuple_GET_SIZE(obj.get());
    // The length is checked before the unchecked PyTuple_GET_ITEM calls below. A pair such as (x,
    // 0) gives "expected tuple of length 3, but got tuple of length 2".
    if (n != 3) {
      raise_value_error(fmt::format("expected tuple of length 3, but got tuple of length {}", n));
      return false;
    }
    py::ExprView v;
    if (!from_py(Borrowed(PyTuple_GET_ITEM(obj.get(), 0)), v)) return false;
    // Turns the borrowed pool pointer of the view into an owned reference.
    out.var = py::ExprHandle{PyRef::from_borrowed(v.pool), v.id};
    // Converts the lower end and then the upper one, stopping at the first failure. The order of
    // the two numbers is not checked here.
    return from_py(Borrowed(PyTuple_GET_ITEM(obj.get(), 1)), out.lo) &&
           from_py(Borrowed(PyTuple_GET_ITEM(obj.get(), 2)), out.hi);
  }
};

}  // namespace talvoro::bind

namespace talvoro::py {
namespace {

// What a box call needs once the GIL is gone: a shared pointer, an id and plain numbers, with no
// Python reference among them.
struct Prepared {
  std::shared_ptr<ExprPool> pool;
  ExprId expr = 0;
  std::vector<BoxTriple> box;
  BoundsOpts opts;
};

// The options arrive holding the defaults of the calling function, and each value that is read
// replaces its default. The first failed conversion ends the chain.
template <const bind::Signature& S>
bool read_options(const Args<S>& args, BoundsOpts& o) {
  return args.template get<"order">(o.order) && args.template get<"prec">(o.prec) &&
         args.template get<"tol">(o.tol) && args.template get<"max_subdivisions">(o.max_subdivisions);
}

// Conversion, the same-pool check, the empty box, the precision and the depth guard, in this
// order.
template <const bind::Signature& S>
std::optional<Prepared> prepare_box_call(const Args<S>& args, BoundsOpts defaults, const char* empty_text) {
  ExprView e;
  std::vector<BoxItem> items;
  Prepared out;
  out.opts = defaults;
  if (!args.template get<"expr">(e) || !args.template get<"box">(items)) return std::nullopt;
  // Only verified_sign has this parameter. It is converted here so that a wrong type is reported
  // before errors in the options; the text is dropped and read again by the caller.
  if constexpr (S.name == std::string_view("verified_sign")) {
    std::string_view pred;
    if (!args.template get<"predicate">(pred)) return std::nullopt;
  }
  if (!read_options(args, out.opts)) return std::nullopt;
  std::vector<PyObject*> pools;
  // These pointers are borrowed; `items` owns the references and outlives them.
  for (const BoxItem& b : items) pools.push_back(b.var.pool.get());
  // An id means something only within its own pool, so this has to pass before ids of the
  // expression and the box variables are used together.
  if (!check_same_pool(S.name, {PoolArg("expr", e), PoolArg("box", std::span<PyObject* const>(pools))}))
    return std::nullopt;
  // Besides giving the caller's message, this makes the items.front() call below valid.
  if (items.empty()) {
    bind::raise_value_error(empty_text);
    return std::nullopt;
  }
  if (!check_precision_bits(out.opts.prec)) return std::nullopt;
  if (!guard_expr_depth(e.pool_object(), e.id)) return std::nullopt;
  // Any item would do, since all pools were found to be the same. The shared pointer keeps the
  // core pool alive while the worker runs without the GIL.
  out.pool = shared_core_pool(Borrowed(items.front().var.pool.get()));
  out.expr = e.id;
  for (const BoxItem& b : items) out.box.push_back(BoxTriple{b.var.id, b.lo, b.hi});
  return out;
}

// ---------------------------------------------------------------- the functions

constexpr bind::Signature kBoundOnBoxSig{
    .name = "bound_on_box",
    .doc = "bound_on_box(expr, box, *, order=6, prec=128, tol=1e-9, max_subdivisions=2048)\n--\n\n"
           "A rigorous enclosure of the range of `expr` over the box, a list of (variable, lo, hi) triples, by "
           "Taylor models and Moore-Skelboe branch-and-bound. The enclosure is an outer bound of the range; it is "
           "returned even when the work allowance (max_subdivisions) runs out, with budget_exhausted set."
           " Raises ValidatedError E-VALIDATED-001 for a construct without a rigorous Taylor-model rule"
" (bounds_supported tells beforehand)."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> e = tv.bound_on_box(x ** 2 - x, [(x, 0, 1)])\n"
           ">>> e.contains(-0.25)\n"
           "True"};

PyRef py_bound_on_box(Borrowed, const Args<kBoundOnBoxSig>& args) {
  // The values stand in the field order of BoundsOpts, not in that of the doc string: order 6, tol
  // 1e-9, max_subdivisions 2048, prec 128. They must agree with the defaults written in the
  // signature text.
  auto p = prepare_box_call(args, BoundsOpts{6, 1e-9, 2048, 128}, "bound_on_box: the box must constrain at least one variable");
  if (!p) return {};
  // The result type is spelled out because a lambda does not let the compiler deduce the type
  // inside std::function.
  auto out = run_on_validated_worker<std::expected<BoundsResult, ValidatedError>>(
      [&] { return bound_on_box(p->expr, *p->pool, p->box, p->opts); });
  return finish_outcome<BoundsResult>(out, [](const BoundsResult& r) { return new_enclosure(r); });
}

// Serves both verdict functions. Undecided leaves the switch and shares the final return, so the
// function has a result on every path.
PyRef verdict_text(BoundsVerdict v) {
  switch (v) {
    case BoundsVerdict::True: return bind::new_str("true");
    case BoundsVerdict::False: return bind::new_str("false");
    case BoundsVerdict::Undecided: break;
  }
  return bind::new_str("undecided");
}

constexpr bind::Signature kVerifiedSignSig{
    .name = "verified_sign",
    .doc = "verified_sign(expr, box, predicate, *, order=6, prec=128, tol=1e-9, max_subdivisions=2048)\n--\n\n"
           "Decides rigorously whether `expr` satisfies the predicate 'positive', 'negative', 'nonnegative' or "
           "'nonpositive' everywhere on the box; returns 'true', 'false' or 'undecided'. A 'false' is certified "
           "either by an enclosure that proves the predicate fails everywhere or by a rigorously evaluated witness "
           "point. An inequality tight at an end of a one-variable box is decided by splitting off a collar at that "
           "end, handled by a truncated Taylor expansion with a proven Lagrange remainder, and running "
           "branch-and-bound on the rest; a box that stops short of x = 0 is retried with the collar planted at 0. "
           "Tightness in the interior stays 'undecided', and 'undecided' is not monotone in the box. `tol` bounds "
           "the width of the enclosure, not the verdict: after the enclosure is computed the search is re-run with "
           "the sign itself as the stopping rule."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> tv.verified_sign(x ** 2 - x + 1, [(x, -10, 10)], \"positive\")\n"
           "'true'"};

// The predicate text is matched after the checks of prepare_box_call, so an empty box is reported
// before an unknown predicate. No worker is started until the text has been recognized.
PyRef py_verified_sign(Borrowed, const Args<kVerifiedSignSig>& args) {
  auto p = prepare_box_call(args, BoundsOpts{6, 1e-9, 2048, 128}, "verified_sign: the box must constrain at least one variable");
  if (!p) return {};
  std::string_view text;
  if (!args.get<"predicate">(text)) return {};
  SignPredicate pred;
  // The match is exact, including case: "Positive" ends in the ValueError, which quotes the text
  // it was given.
  if (text == "positive")
    pred = SignPredicate::Positive;
  else if (text == "negative")
    pred = SignPredicate::Negative;
  else if (text == "nonnegative")
    pred = SignPredicate::NonNegative;
  else if (text == "nonpositive")
    pred = SignPredicate::NonPositive;
  else
    return bind::raise_value_error(
        "verified_sign: predicate must be one of 'positive', 'negative', 'nonnegative', 'nonpositive', got " + quoted_text(text));
  auto out = run_on_validated_worker<std::expected<BoundsVerdict, ValidatedError>>(
      [&] { return verified_sign(p->expr, *p->pool, p->box, pred, p->opts); });
  return finish_outcome<BoundsVerdict>(out, verdict_text);
}

constexpr bind::Signature kVerifiedNoRootsSig{
    .name = "verified_no_roots",
    .doc = "verified_no_roots(expr, box, *, order=6, prec=128, tol=1e-9, max_subdivisions=2048)\n--\n\n"
           "Decides rigorously whether `expr` has no root in the box: 'true', 'false' or 'undecided'. 'false' is "
           "certified by the intermediate value theorem: the box is first proven free of poles and branch cuts, "
           "then subdivided until two points with rigorously opposite signs are found (so x*x - 2 on [-2, 2] is "
           "'false'); a root without a sign change, such as the double root of (x-1)**2, stays 'undecided'."
           " Raises ValidatedError E-VALIDATED-001 for a construct without a rigorous Taylor-model rule"
" (bounds_supported tells beforehand)."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> tv.verified_no_roots(x ** 2 + 1, [(x, -2, 2)])\n"
           "'true'"};

// The verdict is about the absence of roots: 'true' means that none exists in the box, and 'false'
// that one was proven to exist.
PyRef py_verified_no_roots(Borrowed, const Args<kVerifiedNoRootsSig>& args) {
  auto p = prepare_box_call(args, BoundsOpts{6, 1e-9, 2048, 128},
                            "verified_no_roots: the box must constrain at least one variable");
  if (!p) return {};
  auto out = run_on_validated_worker<std::expected<BoundsVerdict, ValidatedError>>(
      [&] { return verified_no_roots(p->expr, *p->pool, p->box, p->opts); });
  return finish_outcome<BoundsVerdict>(out, verdict_text);
}

constexpr bind::Signature kVerifiedIntegralSig{
    .name = "verified_integral",
    .doc = "verified_integral(expr, var, a, b, *, order=8, prec=128, tol=1e-9, max_subdivisions=4096)\n--\n\n"
           "A rigorous enclosure of the integral of `expr` over [a, b] in `var`: the answer is a theorem, never a "
           "floating-point estimate, and it needs no closed form. A removable singularity N(x)/D(x) whose halves "
           "vanish at the same point to the same order (log(1+x)/x on [0, 1], sin(x)/x on [-1, 1], "
           "(1-cos(x))/(x*x) on [0, 1]) is enclosed through Taylor's theorem at the common zero (N and D divided "
           "by (x - p)^m as integral means of their m-th derivatives), with Cauchy's mean value theorem as the "
           "fallback, and the value returned is the integral of the continuous extension; the zeros are checked "
           "symbolically. A tol of 0 (or negative, or NaN) asks for the tightest enclosure the allowance buys: "
           "the widest panel is bisected first until max_subdivisions, the budget or the working precision stops "
           "it. A bounded integrand "
           "whose Taylor model runs out of domain at an end (asin and acos on [0, 1], sqrt(1 - x*x), sqrt(x) and "
           "x**x on [0, 1]) has its last panel, of order 2**-60 of the interval, closed with a width times range "
           "bound from interval arithmetic. An unbounded integrand (-log(x) or 1/sqrt(1-x*x) on [0, 1]) is "
           "refused with a ValidatedError that names the Taylor rule that stopped and where, without claiming that "
           "the integral does not exist."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> e = tv.verified_integral(x ** 2, x, 0, 1)\n"
           ">>> e.contains(1 / 3)\n"
           "True"};

// Does its own preparation because it takes one variable and two ends in place of a box. The
// checks keep the order used by prepare_box_call: conversion, same pool, precision, depth.
PyRef py_verified_integral(Borrowed, const Args<kVerifiedIntegralSig>& args) {
  ExprView e, v;
  double a = 0.0, b = 0.0;
  // The field order is again order, tol, max_subdivisions, prec; order 8 and 4096 subdivisions are
  // the defaults of this function alone.
  BoundsOpts opts{8, 1e-9, 4096, 128};
  if (!args.get<"expr">(e) || !args.get<"var">(v) || !args.get<"a">(a) || !args.get<"b">(b) ||
      !read_options(args, opts))
    return {};
  if (!check_same_pool("verified_integral", {PoolArg("expr", e), PoolArg("var", v)})) return {};
  if (!check_precision_bits(opts.prec)) return {};
  if (!guard_expr_depth(e.pool_object(), e.id)) return {};
  std::shared_ptr<ExprPool> pool = shared_core_pool(e.pool_object());
  // Plain copies of the ids, so the closure that runs without the GIL does not reach into the
  // views.
  const ExprId expr = e.id, var = v.id;
  auto out = run_on_validated_worker<std::expected<BoundsResult, ValidatedError>>(
      [&] { return verified_integral(expr, *pool, var, opts, a, b); });
  return finish_outcome<BoundsResult>(out, [](const BoundsResult& r) { return new_enclosure(r); });
}

constexpr bind::Signature kBoundsSupportedSig{
    .name = "bounds_supported",
    .doc = "bounds_supported(expr)\n--\n\n"
           "Whether the validated-bounds entry points (bound_on_box, verified_integral, verified_sign, "
           "verified_no_roots) can bound `expr` at all, that is, would not refuse it with E-VALIDATED-001 for a "
           "construct without a rigorous Taylor-model rule. Runs the engine's own evaluator once on a small probe "
           "box; a particular box may still meet a domain violation (E-VALIDATED-003) or a non-finite enclosure "
           "(E-VALIDATED-004). The BoundsSupport answer is truthy exactly when supported."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> tv.bounds_supported(tv.sin(x) + x ** 2)\n"
           "BoundsSupport(supported=True)"};

// Has no box, options or worker: the probe runs on the calling thread, so there is no signal watch
// during it.
PyRef py_bounds_supported(Borrowed, const Args<kBoundsSupportedSig>& args) {
  ExprView e;
  if (!args.get<"expr">(e)) return {};
  if (!guard_expr_depth(e.pool_object(), e.id)) return {};
  std::shared_ptr<ExprPool> pool = shared_core_pool(e.pool_object());
  const ExprId id = e.id;
  take_pending_budget_error();  // a stale stop must not be taken for this probe's
  std::optional<BudgetError> stopped;
  // Only C++ values are built inside this block, because the GIL is released; Python objects are
  // made after it.
  SupportValue s = bind::without_gil([&] {
    SupportValue v;
    v.blocker = bounds_probe(id, *pool);
    stopped = take_pending_budget_error();
    // A stopped probe gives no reliable verdict, so the search for function names is skipped. That
    // search can be stopped as well, hence the second take after it.
    if (!stopped) {
      v.functions = unsupported_function_names(id, *pool);
      stopped = take_pending_budget_error();
    }
    return v;
  });
  // A verdict that was cut short is raised as the budget error and never returned as an answer.
  if (stopped) return bind::raise_instance(budget_error_to_pyerr(py_budget_exceeded_error_type(), *stopped));
  // Written after the stop check, from the blocker alone; the blocker's text is placed in the
  // middle of the sentence.
  s.detail = s.blocker ? "the validated-bounds subsystem has no rigorous Taylor-model rule for " + *s.blocker +
                             "; bound_on_box would refuse with E-VALIDATED-001"
                       : std::string("every construct has a rigorous Taylor-model rule; the validated-bounds entry "
                                     "points will not refuse this expression with E-VALIDATED-001 (a particular box "
                                     "may still hit a domain violation)");
  PyRef cls = bounds_support_class();
  if (!cls) return {};
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()), std::move(s));
}

}  // namespace

// The spec is handed over on each request, so the cell can supply the type from it; callers have
// to check for an empty result.
PyRef enclosure_class() { return g_enclosure_class.get(kEnclosureSpec); }
PyRef bounds_support_class() { return g_support_class.get(kSupportSpec); }

// Each definition pairs a signature with its implementation as template arguments, so the argument
// names used in the body and those in the signature have to be kept in step.
bind::Function py_bounds_supported_def = bind::make_function<kBoundsSupportedSig, py_bounds_supported>();
bind::Function py_bound_on_box_def = bind::make_function<kBoundOnBoxSig, py_bound_on_box>();
bind::Function py_verified_integral_def = bind::make_function<kVerifiedIntegralSig, py_verified_integral>();
bind::Function py_verified_no_roots_def = bind::make_function<kVerifiedNoRootsSig, py_verified_no_roots>();
bind::Function py_verified_sign_def = bind::make_function<kVerifiedSignSig, py_verified_sign>();

}  // namespace talvoro::py
