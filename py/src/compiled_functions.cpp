/*
 * Turns expressions into numeric functions callable from Python and keeps a per-pool cache of
 * them. Both compile paths check the expression and its inputs against one pool, compile, and wrap
 * the result in an object that also keeps the ids and the pool, so that a large batch can later
 * compile the same expression again. Single-point calls stay on the first function, while batch
 * calls ask batch_fn which one to run and then evaluate over column spans. Arguments and budgets
 * are checked before evaluation starts. State held in the Python objects is read and changed only
 * with the interpreter lock held; evaluation without the lock works on locals and held buffers.
 */
#include "compiled_functions.hpp"

#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "bind/error.hpp"
#include "bind/gil.hpp"
#include "bind/type.hpp"
#include "budget/budget.hpp"
#include "budget/memory.hpp"
#include "error_conversion.hpp"
#include "exceptions.hpp"
#include "handles.hpp"
#include "jit/compile_cache.hpp"
#include "jit/compiled_fn.hpp"
#include "kernel/pool.hpp"
#include "pool_checks.hpp"

namespace talvoro::py {

// Returns the exception without raising it; raise_compile_failure does that. An empty result means
// that building the exception failed and a Python error is already set.
PyRef jit_error_to_pyerr(const JitError& err) {
  bind::GilEnsure gil;
  // The note is asked for before the error's own text is used, because it carries the code and
  // remediation that a plain RuntimeError has no place for.
  if (std::optional<UnboundSymbolsError> note = take_unbound_symbols_error()) {
    PyRef cls = py_jit_error_type();
    return build_core_exception(cls, note->message(), note->code(), note->remediation());
  }
  const std::string text = err.message();
  // The parentheses in the format make a one-element tuple, the form PyObject_Call needs for its
  // arguments. The explicit length means the text needs no terminating zero and may contain one.
  PyRef args = PyRef::steal(Py_BuildValue("(s#)", text.data(), static_cast<Py_ssize_t>(text.size())));
  if (!args) return {};
  return PyRef::steal(PyObject_Call(PyExc_RuntimeError, args.get(), nullptr));
}

namespace {

// A signature is a template argument by reference, so each one must be a constant with static
// storage. Handlers then name their parameters at compile time through get and given.
template <const bind::Signature& S>
using Args = bind::Args<S>;

constexpr std::string_view kNativeTier = "asmjit";
// Smallest batch for which batch_fn tries a second compilation: 4095 points stay on the first
// function, 4096 do not.
constexpr std::size_t kUpgradePoints = 4096;
// Outputs up to this size skip the memory probes. 65536 points are 524288 bytes of doubles, small
// enough not to be worth a check on each call.
constexpr std::size_t kGuardedPoints = 65536;
// Largest output accepted when the physical memory can't be determined: 256 GiB, which is
// 34359738368 doubles.
constexpr std::uint64_t kUnknownMemoryCap = std::uint64_t{256} << 30;

PyRef raise_stop(const BudgetTimeError& stop) {
  return bind::raise_instance(budget_time_error_to_pyerr(py_budget_exceeded_error_type(), stop));
}

// A compile failure raised: a stop as BudgetExceededError, anything else through the converter.
PyRef raise_compile_failure(const CompileFailure& f) {
  // The stop must be tested first: jit_error() is dereferenced below without a test, which relies
  // on a failure holding one or the other.
  if (const BudgetTimeError* stop = f.stop()) return raise_stop(*stop);
  PyRef exc = jit_error_to_pyerr(*f.jit_error());
  if (!exc) return {};
  return bind::raise_instance(std::move(exc));
}

// A refused call: the bindings check every shape before calling, so only a stop (or, against
// that check, a shape) can arrive here.
PyRef raise_call_error(const CallError& e) {
  // Same order as for compile failures: shape_text() is dereferenced only once stop() has returned
  // null.
  if (const BudgetTimeError* stop = e.stop()) return raise_stop(*stop);
  return bind::raise_value_error(*e.shape_text());
}

// The ids of a list of inputs, each an Expr of `pool`.
bool input_ids(Borrowed list, Borrowed pool, const char* function, IdList& out) {
  // This size only serves the reservation. The loop asks for the length again at each step, so a
  // list that shrinks meanwhile is not read past its end.
  const Py_ssize_t n = PyList_GET_SIZE(list.get());
  out.clear();
  out.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i) {
    // Takes its own reference for the duration of the check, so the item stays alive even if the
    // list lets go of it.
    const PyRef item = PyRef::from_borrowed(PyList_GET_ITEM(list.get(), i));
    ExprView e;
    // Ids have a meaning only within their pool, so an input from another pool has to be refused
    // here rather than compared by number later. On failure out holds the ids read so far and the
    // Python error is set.
    if (!check_expr_in_pool(item, pool, function, "an input", e)) return false;
    out.push_back(e.id);
  }
  return true;
}

// Accepts lists and their subclasses only; a tuple gets the conversion error. Callers add the
// argument's name with prefix_error, and input_ids relies on this check because it uses the
// unchecked list macros.
bool list_arg(Borrowed obj) {
  if (PyList_Check(obj.get())) return true;
  bind::raise_conversion_error(obj, "PyList");
  return false;
}

// Both results view static text, so the view may outlive f.
std::string_view tier_of(const CompiledFn& f) { return f.native ? kNativeTier : std::string_view("interpreter"); }

// ---------------------------------------------------------------- CompiledFn

struct FnState {
  // Together with pool and expr this is what batch_fn needs to compile the expression again. The
  // order is that of the values in each call.
  IdList inputs;
  // An owned reference: the ids in inputs and expr can be resolved only while this pool exists.
  PyRef pool;
  ExprId expr = 0;
  // Set at creation and never replaced, so single-point calls and the tier attribute do not change
  // after a batch has settled on another function.
  CompiledFnRef compiled;
  CompiledFnRef batch;  // the function batch calls settled on; empty until then
};

bind::TypeCell g_fn_class;

FnState& fn_state(Borrowed obj) { return bind::instance_value<FnState>(obj.get()); }

PyRef new_compiled_fn(FnState s) {
  PyRef cls = compiled_fn_class();
  // Without the class there is nothing to instantiate; the error from making it is left for the
  // caller to pass on.
  if (!cls) return {};
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()), std::move(s));
}

// The function a batch of n points uses: the settled one; else, for an interpreter function
// and at least 4096 points, a compilation with the batch's size as hint (settled once, on the
// new function or, when that compilation fails, on the first one).
CompiledFnRef batch_fn(FnState& s, std::size_t n_points) {
  // Must come first: once settled, small batches use this function too. With an interpreter
  // function, 1000 points run the first one, a later 5000 compile with the hint 5000, and a batch
  // of 10 after that runs the new one.
  if (s.batch) return s.batch;
  // A native function has nothing to gain from the upgrade, so it is returned without filling
  // s.batch.
  if (n_points < kUpgradePoints || s.compiled->native) return s.compiled;
  const ExprPool& pool = core_pool(s.pool);
  auto f = compile_expr(s.expr, s.inputs, pool, CompileOptions{n_points, CompileMode::Auto});
  // A failed compilation also fills s.batch, with the first function. Otherwise each later large
  // batch would repeat the failing work.
  s.batch = f ? *f : s.compiled;
  return s.batch;
}

std::string type_name(Borrowed obj) {
  const char* n = Py_TYPE(obj.get())->tp_name;
  return n != nullptr ? n : "<unknown>";
}

// Evaluates one point with the lock held. The checks run from the outside in: keywords, argument
// count, sequence, each value, and last the number of values, so a bad element is reported before
// a wrong length.
PyObject* fn_call(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  return bind::guarded([&]() -> PyRef {
    FnState& s = fn_state(Borrowed(self));
    const std::size_t n_inputs = s.compiled->n_inputs;
    // kwargs can be an empty dict, as in f(**{}), which is accepted; only actual keywords are
    // refused.
    if (kwargs != nullptr && PyDict_GET_SIZE(kwargs) > 0)
      return bind::raise_type_error("CompiledFn() takes no keyword arguments");
    const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    if (nargs != 1)
      return bind::raise_type_error(fmt::format(
          "CompiledFn takes one argument: the {} input value(s) as a single sequence, e.g. f([1.0, 2.0]) — got {} "
          "positional arguments. To evaluate over arrays of points use talvoro.numpy_eval(f, xs, ys), which does "
          "take one argument per input variable.",
          n_inputs, nargs));
    const Borrowed arg(PyTuple_GET_ITEM(args, 0));
    // Clears a pending error first, since it also serves failed conversions, whose own exception
    // is replaced by this TypeError with its usage hint.
    auto not_a_sequence = [&] {
      PyErr_Clear();
      return bind::raise_type_error(fmt::format(
          "CompiledFn takes the {} input value(s) as a single sequence, e.g. f([1.0, 2.0]); got {}. To evaluate "
          "over arrays of points use talvoro.numpy_eval(f, xs, ys).",
          n_inputs, type_name(arg)));
    };
    // A str passes PySequence_Check, so it has to be excluded by name. Sets and dicts fail the
    // check and end in the same message.
    if (PyUnicode_Check(arg.get()) || !PySequence_Check(arg.get())) return not_a_sequence();
    PyRef seq = PyRef::steal(PySequence_Fast(arg.get(), ""));
    if (!seq) return not_a_sequence();
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
    PyObject** items = PySequence_Fast_ITEMS(seq.get());
    // Up to 16 values fit on the stack, which spares the common small call a heap allocation. The
    // array is left uninitialised; only the first n entries are written and then read.
    std::array<double, 16> small;
    std::vector<double> large;
    double* values = small.data();
    if (n > static_cast<Py_ssize_t>(small.size())) {
      large.resize(static_cast<std::size_t>(n));
      values = large.data();
    }
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* item = items[i];
      double v;
      // Exact floats are read directly; anything else, such as an int or an object with __float__,
      // goes through the general conversion.
      if (PyFloat_CheckExact(item)) {
        v = PyFloat_AS_DOUBLE(item);
      } else {
        v = PyFloat_AsDouble(item);
        // -1.0 is both a valid value and the failure mark of PyFloat_AsDouble, so the error
        // indicator has to decide: f([-1]) is a normal call.
        if (v == -1.0 && PyErr_Occurred()) return not_a_sequence();
      }
      values[i] = v;
    }
    if (static_cast<std::size_t>(n) != n_inputs)
      return bind::raise_value_error(fmt::format(
          "expected {} inputs, got {}; CompiledFn evaluates one point per call — the sequence holds one value per "
          "input variable, not one point per element (use talvoro.numpy_eval(f, xs, ys) for a batch)",
          n_inputs, n));
    auto r = compiled_fn_call(*s.compiled, std::span<const double>(values, static_cast<std::size_t>(n)));
    if (!r) return raise_call_error(r.error());
    return PyRef::steal(PyFloat_FromDouble(*r));
  });
}

// ------------------------------------------------------------ the list batch

// Refuses an output of n_points doubles that the memory budget does not allow.
bool guard_output(std::uint64_t n_points) {
  if (n_points <= kGuardedPoints) return true;
  // The product is capped instead of wrapping, so an absurd point count gives the largest possible
  // size and not a small one that would pass.
  const std::uint64_t bytes = n_points > std::numeric_limits<std::uint64_t>::max() / 8
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : n_points * 8;
  std::expected<void, BudgetError> ok;
  // The fixed cap counts only when the physical memory is unknown and the output exceeds it. In
  // the other cases check_allocation decides, even without a known memory size.
  if (!probe_physical_memory() && bytes > kUnknownMemoryCap)
    ok = std::unexpected(BudgetError(BudgetError::ResultTooLarge{bytes, kUnknownMemoryCap}));
  else
    ok = check_allocation(bytes);
  if (ok) return true;
  bind::raise_instance(budget_error_to_pyerr(py_budget_exceeded_error_type(), ok.error()));
  return false;
}

// Bytes of one value of a batch's list: its slot and its float object.
constexpr std::uint64_t kListValueBytes = sizeof(PyObject*) + sizeof(PyFloatObject);

// The list of a batch's values could not be made (the interpreter's allocation failed, with
// `missing` bytes of the list still to come): under an address-space limit that is the limit's
// refusal, with the address space mapped now plus the missing bytes, in place of the
// interpreter's MemoryError. (The list's floats take four times the doubles the guard admitted.)
// `list`, the part made, is released first.
PyRef raise_list_not_made(PyRef& list, std::uint64_t missing) {
  // Without an address-space limit, or for an error other than MemoryError, the empty return
  // leaves the interpreter's exception set as it is.
  const std::optional<std::uint64_t> limit = probe_rlimit_as();
  if (!limit || !PyErr_ExceptionMatches(PyExc_MemoryError)) return {};
  // Measured before the partial list is released, so the figure includes what the list already
  // took. If the mapped size can't be read, the limit itself stands in for it.
  const std::uint64_t now = mapped_bytes().value_or(*limit);
  const std::uint64_t mapped = now + missing < now ? std::numeric_limits<std::uint64_t>::max() : now + missing;
  PyErr_Clear();
  // Releasing the part made gives memory back before the new exception has to be allocated. Slots
  // not yet filled are null, which list deallocation accepts.
  list.reset();
  return bind::raise_instance(budget_error_to_pyerr(
      py_budget_exceeded_error_type(), BudgetError(BudgetError::AddressSpace{*limit, mapped, allocation_reserve_bytes()})));
}

// Shared body of the two list methods; Parallel picks the evaluator and whether the lock is
// released. The input values are copied into flat, so evaluation touches no Python object.
template <const bind::Signature& S, bool Parallel>
PyRef call_batch_raw(Borrowed self, const Args<S>& args) {
  std::vector<double> flat;
  std::uint64_t n_vars = 0;
  std::uint64_t n_points = 0;
  if (!args.template get<"inputs_flat">(flat) || !args.template get<"n_vars">(n_vars) ||
      !args.template get<"n_points">(n_points))
    return {};
  FnState& s = fn_state(self);
  // Tested by division because the product itself could wrap: 2^33 variables times 2^31 points is
  // 2^64, which wraps to 0 and would match an empty list. The test for zero points avoids dividing
  // by zero.
  const bool overflow = n_points != 0 && n_vars > std::numeric_limits<std::uint64_t>::max() / n_points;
  if (overflow || n_vars * n_points != flat.size())
    return bind::raise_value_error(
        fmt::format("inputs_flat length {} != n_vars({}) * n_points({})", flat.size(), n_vars, n_points));
  if (n_vars != s.compiled->n_inputs)
    return bind::raise_value_error(fmt::format("expected {} variables, got {}", s.compiled->n_inputs, n_vars));
  // The length check does not bound n_points when there are no variables: 0 times any count equals
  // an empty list. This guard is what limits the output then.
  if (!guard_output(n_points)) return {};
  std::vector<std::span<const double>> columns(n_vars);
  // With 2 variables and 3 points, column 0 is elements 0 to 2 and column 1 is elements 3 to 5.
  // The columns are views, so flat must stay unchanged until the evaluation ends.
  for (std::size_t j = 0; j < n_vars; ++j) columns[j] = std::span<const double>(flat).subspan(j * n_points, n_points);
  std::vector<double> out(n_points, 0.0);
  // Chosen while the lock is held, since batch_fn may write the object's state. The evaluation
  // below uses this local and not s.batch.
  const CompiledFnRef f = batch_fn(s, n_points);
  std::expected<void, CallError> r;
  if constexpr (Parallel) r = bind::without_gil([&] { return compiled_fn_call_batch_par(*f, columns, out); });
  else r = compiled_fn_call_batch(*f, columns, out);
  if (!r) return raise_call_error(r.error());
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(n_points)));
  // Nothing of the list exists yet, so both the slots and the floats are counted as missing.
  if (!list) return raise_list_not_made(list, kListValueBytes * n_points);
  for (std::size_t i = 0; i < n_points; ++i) {
    PyObject* v = PyFloat_FromDouble(out[i]);
    // The slots were allocated with the list, so only floats are missing, this one included:
    // failing at i = 400 of 1000 leaves 600 float objects.
    if (v == nullptr) return raise_list_not_made(list, sizeof(PyFloatObject) * (n_points - i));
    // Hands the reference to the list, so v must not be released here.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), v);
  }
  return list;
}

// Within a signature the parameter names stand only in the first line of doc, so that line and the
// names given to get or given must be changed together. The "--" line ends the part that CPython
// shows as the text signature.
constexpr bind::Signature kCallBatchRawSig{
    .name = "call_batch_raw",
    .doc = "call_batch_raw($self, inputs_flat, n_vars, n_points)\n--\n\n"
           "Evaluates n_points points given as one flat sequence, input-major: element i * n_points + j is input i "
           "at point j. Returns a list of n_points floats (NaN where the expression has no value).",
    .owner = "CompiledFn"};
constexpr bind::Signature kCallBatchRawParSig{
    .name = "call_batch_raw_par",
    .doc = "call_batch_raw_par($self, inputs_flat, n_vars, n_points)\n--\n\n"
           "As call_batch_raw, in chunks of 2048 points on the shared worker pool, with the interpreter lock "
           "released.",
    .owner = "CompiledFn"};

// ------------------------------------------------------------ the buffer batch

// A float64 buffer held for the call.
class F64Buffer {
 public:
  F64Buffer() = default;
  // Not copyable: an acquired view must be released exactly once, and two copies would each
  // release it.
  F64Buffer(const F64Buffer&) = delete;
  F64Buffer& operator=(const F64Buffer&) = delete;
  F64Buffer(F64Buffer&& o) noexcept : view_(o.view_), held_(std::exchange(o.held_, false)) {}
  ~F64Buffer() {
    // The release needs the interpreter lock, so a holder must not be destroyed inside a section
    // that runs without it.
    if (held_) PyBuffer_Release(&view_);
  }

  // Acquires a buffer of native-order 8-byte floats; the conversion's TypeError otherwise.
  bool acquire(Borrowed obj) {
    // Asks for strides and format but not for write access, so read-only inputs are accepted.
    // Whether the output can be written is checked separately through read_only().
    if (PyObject_GetBuffer(obj.get(), &view_, PyBUF_RECORDS_RO) < 0) {
      PyErr_Clear();
      bind::raise_conversion_error(obj, "PyBuffer<f64>");
      return false;
    }
    // Set before the format is looked at, so that a buffer refused below is still released by the
    // destructor.
    held_ = true;
    // In the buffer protocol a missing format means unsigned bytes, which the test below then
    // refuses.
    const std::string_view f = view_.format != nullptr ? view_.format : "B";
    const bool native_double = f == "d" || f == "@d" || f == "=d" || f == "<d";
    if (view_.itemsize != 8 || !native_double) {
      bind::raise_conversion_error(obj, "PyBuffer<f64>");
      return false;
    }
    return true;
  }

  // len is the byte size of all elements whatever the shape, so a 2 by 3 array counts as 6 points.
  std::size_t count() const noexcept { return static_cast<std::size_t>(view_.len / 8); }
  bool c_contiguous() const noexcept { return PyBuffer_IsContiguous(&view_, 'C') != 0; }
  bool read_only() const noexcept { return view_.readonly != 0; }
  const char* begin() const noexcept { return static_cast<const char*>(view_.buf); }
  // One past the last byte only for a contiguous buffer; with strides the elements can lie outside
  // this range. The overlap test uses it only after contiguity is known.
  const char* end() const noexcept { return begin() + view_.len; }
  double* data() noexcept { return static_cast<double*>(view_.buf); }
  Py_buffer& view() noexcept { return view_; }

 private:
  Py_buffer view_{};
  bool held_ = false;
};

// Shared body of the two buffer methods. All buffers are acquired first, then shapes and access
// are checked, then inputs that can't be read in place are copied, and only then does evaluation
// start. Every early return releases the buffers through their destructors.
template <const bind::Signature& S, bool Parallel>
PyRef call_batch_buffer(Borrowed self, const Args<S>& args) {
  // inputs: a sequence (not a str) of float64 buffers.
  Borrowed inputs_obj = args.template given<"inputs">();
  const Py_ssize_t n_in = bind::sequence_length_for_list(inputs_obj);
  if (n_in < 0) {
    args.template prefix_error<"inputs">();
    return {};
  }
  // Sized once and never grown, so each view stays where it was acquired.
  std::vector<F64Buffer> inputs(static_cast<std::size_t>(n_in));
  for (Py_ssize_t i = 0; i < n_in; ++i) {
    // The item's reference ends with this pass of the loop; the acquired view holds its own
    // reference to the exporting object.
    PyRef item = PyRef::steal(PySequence_GetItem(inputs_obj.get(), i));
    if (!item) return {};
    if (!inputs[static_cast<std::size_t>(i)].acquire(item)) {
      args.template prefix_error<"inputs">();
      return {};
    }
  }
  F64Buffer output;
  if (!output.acquire(args.template given<"output">())) {
    args.template prefix_error<"output">();
    return {};
  }
  FnState& s = fn_state(self);
  // The output's length sets the number of points, and each input has to match it. For a function
  // without inputs it is the only source of that number.
  const std::size_t n_points = output.count();
  if (inputs.size() != s.compiled->n_inputs)
    return bind::raise_value_error(
        fmt::format("expected {} input array(s), got {}", s.compiled->n_inputs, inputs.size()));
  for (F64Buffer& b : inputs) {
    if (b.count() != n_points)
      return bind::raise_value_error(fmt::format("all input arrays must have length {}, got {}", n_points, b.count()));
    if (!b.c_contiguous())
      return bind::raise_value_error("input arrays must be C-contiguous (use np.ascontiguousarray)");
  }
  // A read-only output is refused before anything is evaluated, and stays unchanged.
  if (output.read_only())
    return bind::raise_value_error("failed to write output buffer: BufferError: cannot write to read-only buffer");

  // In place, except an input that overlaps the output at another offset (it would read values
  // already overwritten) and an output that is not C-contiguous (filled in C order afterwards).
  const bool out_in_place = output.c_contiguous();
  std::vector<std::vector<double>> copies;
  std::vector<std::span<const double>> columns(inputs.size());
  for (std::size_t j = 0; j < inputs.size(); ++j) {
    F64Buffer& b = inputs[j];
    // Two half-open byte ranges meet when each begins before the other ends. For an input a[0:4]
    // and an output a[1:5] they do, and writing the first result would change the input's second
    // value.
    const bool overlaps = out_in_place && b.begin() < output.end() && output.begin() < b.end();
    // Equal starts and equal lengths mean that point i is read from and written to the same place,
    // so that case needs no copy. This is how the output may be one of the inputs.
    if (overlaps && b.begin() != output.begin()) {
      copies.emplace_back(b.data(), b.data() + n_points);
      // Stays valid when copies grows: moving the inner vectors keeps their heap storage, and the
      // span points there.
      columns[j] = copies.back();
    } else {
      columns[j] = std::span<const double>(b.data(), n_points);
    }
  }
  std::vector<double> scratch;
  std::span<double> out;
  if (out_in_place) {
    out = std::span<double>(output.data(), n_points);
  } else {
    scratch.assign(n_points, 0.0);
    out = scratch;
  }
  const CompiledFnRef f = batch_fn(s, n_points);
  // Nothing inside touches Python. The held views keep the exporters from freeing or moving the
  // memory while other threads run.
  auto r = bind::without_gil([&] {
    if constexpr (Parallel) return compiled_fn_call_batch_par(*f, columns, out);
    else return compiled_fn_call_batch(*f, columns, out);
  });
  if (!r) return raise_call_error(r.error());
  // Spreads the C-ordered results over the output's strides, for example into one column of a
  // matrix. This runs after the lock is back, because it works on a Python buffer.
  if (!out_in_place && PyBuffer_FromContiguous(&output.view(), scratch.data(), output.view().len, 'C') < 0) {
    PyRef type, value, tb;
    {
      PyObject *t = nullptr, *v = nullptr, *b = nullptr;
      // Takes the pending exception out of the interpreter, so that str() below runs without an
      // error set. Normalising makes value a real exception instance whose text can be read.
      PyErr_Fetch(&t, &v, &b);
      PyErr_NormalizeException(&t, &v, &b);
      type = PyRef::steal(t);
      value = PyRef::steal(v);
      tb = PyRef::steal(b);
    }
    PyRef text = PyRef::steal(value ? PyObject_Str(value.get()) : nullptr);
    const char* name = type ? reinterpret_cast<PyTypeObject*>(type.get())->tp_name : "Exception";
    // Each step that can fail here has a fallback, so the message is still built when the
    // exception has no readable text.
    const char* msg = text ? PyUnicode_AsUTF8(text.get()) : "";
    return bind::raise_value_error(fmt::format("failed to write output buffer: {}: {}", name, msg ? msg : ""));
  }
  return PyRef::none();
}

constexpr bind::Signature kCallBatchBufferSig{
    .name = "call_batch_buffer",
    .doc = "call_batch_buffer($self, inputs, output)\n--\n\n"
           "Evaluates at every point of the float64 buffers in inputs (one C-contiguous buffer per input, e.g. numpy "
           "arrays or array.array('d')) and writes the values into output in place, without Python objects per "
           "point; the interpreter lock is released while the points are evaluated. output may be one of the "
           "inputs.",
    .owner = "CompiledFn"};
constexpr bind::Signature kCallBatchBufferParSig{
    .name = "call_batch_buffer_par",
    .doc = "call_batch_buffer_par($self, inputs, output)\n--\n\n"
           "As call_batch_buffer, in chunks of 2048 points on the shared worker pool.",
    .owner = "CompiledFn"};

// Makes one plain C function per attribute from its reader, so the closure pointer of the table is
// not needed.
template <PyRef (*Get)(FnState&)>
PyObject* fn_getter(PyObject* self, void*) noexcept {
  return bind::guarded([&] { return Get(fn_state(Borrowed(self))); });
}
// Reports the first function. After an upgrade this can still say "interpreter" while _batch_tier
// says "asmjit".
PyRef get_tier(FnState& s) {
  const std::string_view t = tier_of(*s.compiled);
  return bind::new_str(t.data(), static_cast<Py_ssize_t>(t.size()));
}
PyRef get_n_inputs(FnState& s) { return bind::new_uint(s.compiled->n_inputs); }
PyRef get_batch_tier(FnState& s) {
  // Stays None for a function that was native from the start, since batch_fn returns before it
  // settles anything.
  if (!s.batch) return PyRef::none();
  const std::string_view t = tier_of(*s.batch);
  return bind::new_str(t.data(), static_cast<Py_ssize_t>(t.size()));
}

// The setters are null, which makes the attributes read-only. CPython keeps using this table after
// the type is made, so it needs static storage and the closing null entry.
PyGetSetDef kFnGetSet[] = {
    {"tier", &fn_getter<get_tier>, nullptr,
     "\"asmjit\" when the function runs native code, else \"interpreter\".", nullptr},
    {"n_inputs", &fn_getter<get_n_inputs>, nullptr, "The number of input values every call takes.", nullptr},
    {"_batch_tier", &fn_getter<get_batch_tier>, nullptr,
     "The tier batch calls have settled on (a batch of 4096 points or more recompiles an interpreter function "
     "with the batch size as hint), or None while they have not.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyObject* fn_repr(PyObject* self) noexcept {
  return bind::guarded([&]() -> PyRef {
    const FnState& s = fn_state(Borrowed(self));
    const std::string t = fmt::format("<CompiledFn n_inputs={} tier={}>", s.compiled->n_inputs, tier_of(*s.compiled));
    return bind::new_str(t.data(), static_cast<Py_ssize_t>(t.size()));
  });
}

// Each entry names its signature twice, for the binding and for the handler's argument lookup; the
// two must be the same constant. The flag selects the worker-pool variant.
bind::Function g_fn_methods[] = {
    bind::make_function<kCallBatchRawSig, call_batch_raw<kCallBatchRawSig, false>>(),
    bind::make_function<kCallBatchRawParSig, call_batch_raw<kCallBatchRawParSig, true>>(),
    bind::make_function<kCallBatchBufferSig, call_batch_buffer<kCallBatchBufferSig, false>>(),
    bind::make_function<kCallBatchBufferParSig, call_batch_buffer<kCallBatchBufferParSig, true>>(),
};

const PyType_Slot kFnSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<FnState>)},
    {Py_tp_call, reinterpret_cast<void*>(&fn_call)},
    {Py_tp_repr, reinterpret_cast<void*>(&fn_repr)},
    {Py_tp_getset, kFnGetSet},
};

const bind::ClassSpec kFnSpec{
    .name = "talvoro.CompiledFn",
    .doc = "A compiled numeric function of an expression, made by compile_expr or CompileCache.compile. f(values) "
           "evaluates at one point (values: one float per input, in the order of the inputs); the call_batch "
           "methods evaluate many points at once, numpy_eval(f, *arrays) over broadcast numpy arrays. Points "
           "where the expression has no value give NaN.",
    .basicsize = static_cast<int>(sizeof(bind::Instance<FnState>)),
    .methods = g_fn_methods,
    .slots = kFnSlots,
};

// ---------------------------------------------------------------- compile_expr

constexpr bind::Signature kCompileExprSig{
    .name = "compile_expr",
    .doc = "compile_expr(expr, inputs, expected_evals=None)\n--\n\n"
           "Compiles expr into a CompiledFn of the symbols in inputs (a list, in the order of the values of every "
           "call). The function runs native code (tier \"asmjit\") when the expression has more than 64 distinct "
           "nodes or expected_evals is at least 17, else the evaluation program (tier \"interpreter\"); an "
           "expression of more than 8192 distinct nodes always gets the evaluation program. Raises "
           "JitError (E-JIT-005) when expr depends on a symbol that inputs does not list."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> f = tv.compile_expr(x ** 2 + 1, [x])\n"
           ">>> f([3.0])\n"
           "10.0"};

PyRef py_compile_expr(Borrowed, const Args<kCompileExprSig>& args) {
  ExprView e;
  if (!args.get<"expr">(e)) return {};
  Borrowed inputs = args.given<"inputs">();
  if (!list_arg(inputs)) {
    args.prefix_error<"inputs">();
    return {};
  }
  std::optional<std::uint64_t> expected;
  if (!args.get<"expected_evals">(expected)) return {};
  // The expression decides the pool, and each input is then required to belong to it.
  const Borrowed pool = e.pool_object();
  const ExprPool& core = core_pool(pool);
  // Comes before the compilation, so an expression nested too deeply is refused before the
  // compiler sees it.
  if (auto refused = check_depth(core, e.id)) return raise_depth_refusal(*refused);
  IdList ids;
  if (!input_ids(inputs, pool, "compile_expr", ids)) return {};
  // Copied out of the view so that the section without the lock works on plain ids and the core
  // pool, not on a Python-side view.
  const ExprId root = e.id;
  auto f = bind::without_gil([&] { return compile_expr(root, ids, core, CompileOptions{expected, CompileMode::Auto}); });
  if (!f) return raise_compile_failure(f.error());
  // The ids are moved only now, after their last use by the compiler. The final null leaves the
  // batch function unsettled.
  return new_compiled_fn(FnState{std::move(ids), pool.ref(), e.id, std::move(*f), nullptr});
}

constexpr bind::Signature kJitIsAvailableSig{
    .name = "jit_is_available",
    .doc = "jit_is_available()\n--\n\nTrue: native code generation (asmjit) is part of every build."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> tv.jit_is_available()\n"
           "True"};
// A constant answer; nothing is probed at run time.
PyRef py_jit_is_available(Borrowed, const Args<kJitIsAvailableSig>&) { return bind::new_bool(true); }

// ---------------------------------------------------------------- CompileCache

struct CacheState {
  std::unique_ptr<CompileCache> cache;
  PyRef pool;  // the bound pool; empty while unbound
};

bind::TypeCell g_cache_class;

CacheState& cache_state(Borrowed obj) { return bind::instance_value<CacheState>(obj.get()); }

constexpr bind::Signature kCacheNewSig{.name = "CompileCache", .doc = "CompileCache()\n--\n\n"};

// A new cache has no pool; the first compile that passes its checks binds one.
PyRef cache_new(PyTypeObject* type, const Args<kCacheNewSig>&) {
  return bind::new_instance(type, CacheState{std::make_unique<CompileCache>(), PyRef()});
}

constexpr bind::Signature kCacheCompileSig{
    .name = "compile",
    .doc = "compile($self, expr, inputs)\n--\n\n"
           "The CompiledFn of expr with inputs (a list): compiled on the first request of the pair, taken from the "
           "cache afterwards. The cache serves one ExprPool, the pool of the first expression it compiles, until "
           "clear().",
    .owner = "CompileCache"};

PyRef cache_compile(Borrowed self, const Args<kCacheCompileSig>& args) {
  ExprView e;
  if (!args.get<"expr">(e)) return {};
  Borrowed inputs = args.given<"inputs">();
  if (!list_arg(inputs)) {
    args.prefix_error<"inputs">();
    return {};
  }
  const Borrowed pool = e.pool_object();
  IdList ids;
  if (!input_ids(inputs, pool, "CompileCache.compile", ids)) return {};
  CacheState& s = cache_state(self);
  // Compares the pool objects by identity. Cached entries are looked up by ids, and the same
  // number in another pool can stand for a different expression, so a foreign pool must never
  // reach the lookup.
  if (s.pool && s.pool.get() != pool.get())
    return bind::raise_instance(pool_error(
        "[E-POOL-001] CompileCache.compile(): this cache holds functions compiled from a different ExprPool; use one "
        "CompileCache per pool (or clear() it)"));
  // The depth guard of compile_expr, before anything is bound or counted.
  const ExprPool& core = core_pool(pool);
  if (auto refused = check_depth(core, e.id)) return raise_depth_refusal(*refused);
  // Bound before compiling, and kept until clear() whatever the compilation returns.
  if (!s.pool) s.pool = pool.ref();
  // Runs with the interpreter lock held, unlike compile_expr, so Python threads sharing one cache
  // take turns here. There is no evaluation hint to pass, since the method takes none.
  auto f = s.cache->compile(e.id, ids, core);
  if (!f) return raise_compile_failure(f.error());
  // A hit also gets a new object. It shares the compiled function but has its own batch state, so
  // each one settles its batches by itself.
  return new_compiled_fn(FnState{std::move(ids), pool.ref(), e.id, std::move(*f), nullptr});
}

constexpr bind::Signature kCacheContainsSig{
    .name = "contains",
    .doc = "contains($self, expr, inputs)\n--\n\n"
           "Whether the pair (expr, inputs) is cached; False for an expression of another pool than the cache's. "
           "Changes no counter.",
    .owner = "CompileCache"};

PyRef cache_contains(Borrowed self, const Args<kCacheContainsSig>& args) {
  ExprView e;
  if (!args.get<"expr">(e)) return {};
  Borrowed inputs = args.given<"inputs">();
  if (!list_arg(inputs)) {
    args.prefix_error<"inputs">();
    return {};
  }
  const Borrowed pool = e.pool_object();
  IdList ids;
  // An input from another pool than expr is an error even here; only an expression and inputs that
  // agree with each other can yield False.
  if (!input_ids(inputs, pool, "CompileCache.contains", ids)) return {};
  const CacheState& s = cache_state(self);
  // Answers before the lookup, because ids of a pool the cache is not bound to would be compared
  // with unrelated ones.
  if (!s.pool || s.pool.get() != pool.get()) return bind::new_bool(false);
  return bind::new_bool(s.cache->contains(e.id, ids));
}

constexpr bind::Signature kCacheClearSig{
    .name = "clear",
    .doc = "clear($self)\n--\n\n"
           "Removes every entry (functions handed out stay valid) and unbinds the pool; the counters keep counting.",
    .owner = "CompileCache"};

PyRef cache_clear(Borrowed self, const Args<kCacheClearSig>&) {
  CacheState& s = cache_state(self);
  // The entries go before the reference to the pool whose ids they are filed under. With the pool
  // unbound, the next compile may bind a different one.
  s.cache->clear();
  s.pool.reset();
  return PyRef::none();
}

constexpr bind::Signature kCacheStatsSig{
    .name = "stats",
    .doc = "stats($self)\n--\n\n"
           "A new dict: 'len' (entries), 'compiles' (lookups that compiled), 'hits' (lookups that found an entry) "
           "and 'hit_rate' (hits / (compiles + hits), 0.0 before any lookup).",
    .owner = "CompileCache"};

PyRef cache_stats(Borrowed self, const Args<kCacheStatsSig>&) {
  const CompileCache& c = *cache_state(self).cache;
  // Added as doubles, so the sum can't wrap. One compile and three hits give 3 / 4 = 0.75.
  const double total = static_cast<double>(c.compiles()) + static_cast<double>(c.hits());
  const double rate = total == 0.0 ? 0.0 : static_cast<double>(c.hits()) / total;
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return {};
  // All values are made before any is checked; one that could not be made is an empty reference,
  // which the loop turns into a failure.
  const std::pair<const char*, PyRef> items[] = {{"len", bind::new_uint(c.size())},
                                                 {"compiles", bind::new_uint(c.compiles())},
                                                 {"hits", bind::new_uint(c.hits())},
                                                 {"hit_rate", PyRef::steal(PyFloat_FromDouble(rate))}};
  // PyDict_SetItemString takes its own reference, so the ones in items are released normally at
  // the end of the scope.
  for (const auto& [k, v] : items)
    if (!v || PyDict_SetItemString(dict.get(), k, v.get()) < 0) return {};
  return dict;
}

template <PyRef (*Get)(const CacheState&)>
PyObject* cache_getter(PyObject* self, void*) noexcept {
  return bind::guarded([&] { return Get(cache_state(Borrowed(self))); });
}
PyRef get_len(const CacheState& s) { return bind::new_uint(s.cache->size()); }
PyRef get_is_empty(const CacheState& s) { return bind::new_bool(s.cache->empty()); }

PyGetSetDef kCacheGetSet[] = {
    {"len", &cache_getter<get_len>, nullptr, "The number of cached (expression, inputs) pairs.", nullptr},
    {"is_empty", &cache_getter<get_is_empty>, nullptr, "True when the cache holds no entry.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Reads the counters without a lookup, so printing a cache does not change its statistics.
PyObject* cache_repr(PyObject* self) noexcept {
  return bind::guarded([&]() -> PyRef {
    const CompileCache& c = *cache_state(Borrowed(self)).cache;
    const std::string t = fmt::format("<CompileCache len={} hits={} compiles={}>", c.size(), c.hits(), c.compiles());
    return bind::new_str(t.data(), static_cast<Py_ssize_t>(t.size()));
  });
}

bind::Function g_cache_methods[] = {
    bind::make_function<kCacheCompileSig, cache_compile>(),
    bind::make_function<kCacheContainsSig, cache_contains>(),
    bind::make_function<kCacheClearSig, cache_clear>(),
    bind::make_function<kCacheStatsSig, cache_stats>(),
};

const PyType_Slot kCacheSlots[] = {
    {Py_tp_new, bind::make_constructor<kCacheNewSig, cache_new>()},
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<CacheState>)},
    {Py_tp_repr, reinterpret_cast<void*>(&cache_repr)},
    {Py_tp_getset, kCacheGetSet},
};

const bind::ClassSpec kCacheSpec{
    .name = "talvoro.CompileCache",
    .doc = "CompileCache()\n--\n\n"
           "Content-addressed cache of JIT-compiled functions.\n\n"
           "Expressions are hash-consed, so (expression, inputs) identifies a compiled function: the first "
           "compile() of a pair compiles it, later ones return a new CompiledFn sharing the cached function.\n\n"
           "    cache = CompileCache()\n"
           "    f = cache.compile(x**2 + y, [x, y])\n"
           "    g = cache.compile(x**2 + y, [x, y])   # a hit\n"
           "    cache.stats()  # {'len': 1, 'compiles': 1, 'hits': 1, 'hit_rate': 0.5}",
    .basicsize = static_cast<int>(sizeof(bind::Instance<CacheState>)),
    .methods = g_cache_methods,
    .slots = kCacheSlots,
};

}  // namespace

// Returns an empty reference when the class can't be made, which new_compiled_fn passes on. The
// spec and its tables are static because the class refers to them later.
PyRef compiled_fn_class() { return g_fn_class.get(kFnSpec); }
PyRef compile_cache_class() { return g_cache_class.get(kCacheSpec); }

bind::Function py_compile_expr_def = bind::make_function<kCompileExprSig, py_compile_expr>();
bind::Function py_jit_is_available_def = bind::make_function<kJitIsAvailableSig, py_jit_is_available>();

}  // namespace talvoro::py
