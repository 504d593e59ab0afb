/*
 * Evaluates symbolic expressions for Python in exact rational, double, complex double or ball
 * arithmetic. The entry points follow one path: check the arguments, refuse an expression that
 * fails the depth check, walk the bindings dict into a native map from expression id to number,
 * run the core evaluator, and turn its outcome into a Python object or an exception. evaluate
 * first settles which arithmetic applies and packs value, backend and precision into a
 * ResultState, which the getters of EvaluationResult read later; the other two return the bare
 * number. Budget stops arrive in the returned error or in a pending slot, and both are raised.
 */
#include "numeric_eval.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "arb_ball.hpp"
#include "ball/eval.hpp"
#include "bind/error.hpp"
#include "bind/gil.hpp"
#include "bind/type.hpp"
#include "budget/budget.hpp"
#include "convert.hpp"
#include "derived_result.hpp"
#include "error_conversion.hpp"
#include "exceptions.hpp"
#include "handles.hpp"
#include "kernel/pool.hpp"
#include "numeric/complex_eval.hpp"
#include "numeric/eval_f64.hpp"
#include "numeric/real_exact_eval.hpp"
#include "pool_checks.hpp"

namespace talvoro::py {

namespace {

template <const bind::Signature& S>
using Args = bind::Args<S>;

// Raises a stop that came back inside an evaluator's error value; stops parked in the pending slot
// go through budget_exceeded_to_pyerr instead. Callers return the outcome directly, since an empty
// PyRef is how the functions here report a pending exception.
PyRef raise_stop(const BudgetTimeError& stop) {
  return bind::raise_instance(budget_time_error_to_pyerr(py_budget_exceeded_error_type(), stop));
}

// Calls f(key, value) for every item of the dict in iteration order, each held by a reference of
// its own. Conversions may run Python code that changes the dict: that is refused as the dict's
// own iterator refuses it. False with an exception pending when f or the walk fails.
template <class F>
bool for_each_item(Borrowed dict, F&& f) {
  // The starting size is the reference for both checks below. An f that deletes one key and
  // inserts another can leave the size at 2 while the walk still reaches a third item: seen ==
  // size catches that, and the comparison after f catches growth or shrinkage.
  const Py_ssize_t size = PyDict_Size(dict.get());
  Py_ssize_t pos = 0;
  Py_ssize_t seen = 0;
  PyObject* k = nullptr;
  PyObject* v = nullptr;
  while (PyDict_Next(dict.get(), &pos, &k, &v)) {
    if (seen == size) {
      bind::raise_error(PyExc_RuntimeError, "dictionary keys changed during iteration");
      return false;
    }
    ++seen;
    // PyDict_Next lends its pointers, and f may run code that drops this entry from the dict, so
    // without these references key or value could die while f still uses them.
    const PyRef key = PyRef::from_borrowed(k);
    const PyRef value = PyRef::from_borrowed(v);
    if (!f(key.borrow(), value.borrow())) return false;
    // Tested right after f, so that PyDict_Next is not called again with a position taken before
    // the dict was resized.
    if (PyDict_Size(dict.get()) != size) {
      bind::raise_error(PyExc_RuntimeError, "dictionary changed size during iteration");
      return false;
    }
  }
  return true;
}

// Accepts dict and its subclasses. On refusal the pending error does not yet say which argument
// was wrong; the callers add that with prefix_error.
bool dict_arg(Borrowed obj) {
  if (PyDict_Check(obj.get())) return true;
  bind::raise_conversion_error(obj, "PyDict");
  return false;
}

// ---------------------------------------------------------------- EvaluationResult

struct ResultState {
  std::string status;
  std::string backend;
  std::string requested_mode;
  std::optional<std::string> reason;
  std::optional<std::uint32_t> requested_precision_bits;
  std::optional<std::uint32_t> achieved_precision_bits;
  // Null after an unsupported evaluation, which get_value turns into None.
  PyRef value;
  // Set by the interval path alone. The enclosure getter then hands out the same object as value,
  // not a second ball.
  bool has_enclosure = false;
};

bind::TypeCell g_result_class;

// obj must be an EvaluationResult. The getters can rely on that because Python's getset
// descriptors check the type of the object before they call the slot.
ResultState& result_state(Borrowed obj) { return bind::instance_value<ResultState>(obj.get()); }

// Makes one C-callable slot per Get function, so that the accessors below can deal in ResultState
// and PyRef and leave the slot signature to this wrapper.
template <PyRef (*Get)(const ResultState&)>
PyObject* result_getter(PyObject* self, void*) noexcept {
  return bind::guarded([&] { return Get(result_state(Borrowed(self))); });
}

PyRef opt_str(const std::optional<std::string>& s) { return s ? bind::new_str(s->c_str()) : PyRef::none(); }
PyRef opt_uint(const std::optional<std::uint32_t>& v) { return v ? bind::new_uint(*v) : PyRef::none(); }

PyRef get_value(const ResultState& s) { return s.value ? s.value : PyRef::none(); }
PyRef get_reason(const ResultState& s) { return opt_str(s.reason); }
PyRef get_status(const ResultState& s) { return bind::new_str(s.status.c_str()); }
PyRef get_backend(const ResultState& s) { return bind::new_str(s.backend.c_str()); }
PyRef get_enclosure(const ResultState& s) { return s.has_enclosure ? s.value : PyRef::none(); }
PyRef get_is_enclosure(const ResultState& s) { return bind::new_bool(s.has_enclosure); }
PyRef get_requested_mode(const ResultState& s) { return bind::new_str(s.requested_mode.c_str()); }
PyRef get_achieved(const ResultState& s) { return opt_uint(s.achieved_precision_bits); }
PyRef get_requested(const ResultState& s) { return opt_uint(s.requested_precision_bits); }

PyGetSetDef kResultGetSet[] = {
    {"value", &result_getter<get_value>, nullptr,
     "The value: a Fraction (exact), a float (f64), a complex (complex) or an ArbBall (interval); None when "
     "unsupported.",
     nullptr},
    {"reason", &result_getter<get_reason>, nullptr, "The E-EVAL code of an unsupported evaluation, else None.",
     nullptr},
    {"status", &result_getter<get_status>, nullptr, "\"ok\" or \"unsupported\".", nullptr},
    {"backend", &result_getter<get_backend>, nullptr,
     "The arithmetic that produced the value: \"exact_rational\", \"interpreter_f64\", "
     "\"interpreter_complex_f64\", \"mpfr_ball\"; \"none\" when unsupported.",
     nullptr},
    {"enclosure", &result_getter<get_enclosure>, nullptr,
     "The value itself when it is a rigorous enclosure (the interval path), else None.", nullptr},
    {"is_enclosure", &result_getter<get_is_enclosure>, nullptr, "True when the value is a rigorous enclosure.",
     nullptr},
    {"requested_mode", &result_getter<get_requested_mode>, nullptr, "The mode argument as passed.", nullptr},
    {"achieved_precision_bits", &result_getter<get_achieved>, nullptr,
     "The precision of the value in bits (53 for doubles, the working precision for balls); None for exact "
     "values and unsupported evaluations.",
     nullptr},
    {"requested_precision_bits", &result_getter<get_requested>, nullptr,
     "The precision_bits argument as passed, or None.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The state type named here, in basicsize and in result_state has to stay the same: one destroys
// the strings and the value reference, one reserves the bytes for them, and one reads them.
const PyType_Slot kResultSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<ResultState>)},
    {Py_tp_getset, kResultGetSet},
};

const bind::ClassSpec kResultSpec{
    .name = "talvoro.EvaluationResult",
    .doc = "The result of evaluate(): the value, the arithmetic that produced it (backend), whether it succeeded "
           "(status, and the E-EVAL code as reason when it did not), and its precision. Made only by evaluate().",
    .basicsize = static_cast<int>(sizeof(bind::Instance<ResultState>)),
    .slots = kResultSlots,
};

// Takes the state by value so that callers can move it in. If the class cannot be created, the
// state is dropped together with its reference to the value, and the empty return leaves the
// exception pending.
PyRef new_result(ResultState s) {
  PyRef cls = evaluation_result_class();
  if (!cls) return {};
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()), std::move(s));
}

// ---------------------------------------------------------------- evaluate

constexpr std::string_view kModes[] = {"auto", "exact", "f64", "complex", "interval"};

// A complex-like binding value: a complex (or subclass), or a tuple of exactly two items that
// both convert to float. Nothing pending when it is not one.
std::optional<Cplx> complex_binding_value(Borrowed v) {
  if (PyComplex_Check(v.get())) {
    const Py_complex c = PyComplex_AsCComplex(v.get());
    // A failed conversion is cleared because "not complex-like" is an answer here, not an error:
    // the auto scan goes on to consider the other arithmetics, and complex_path_value goes on to
    // try a real scalar.
    if (PyErr_Occurred()) {
      PyErr_Clear();
      return std::nullopt;
    }
    return Cplx{c.real, c.imag};
  }
  // The pair (1, 2.5) reads as 1 + 2.5i. The pair (1, "a") gives nullopt with its TypeError
  // cleared, and a tuple of three items gives nullopt without any conversion being tried.
  if (PyTuple_Check(v.get()) && PyTuple_GET_SIZE(v.get()) == 2) {
    const double re = PyFloat_AsDouble(PyTuple_GET_ITEM(v.get(), 0));
    // PyFloat_AsDouble returns -1.0 on failure, but -1.0 is also an ordinary value, so the error
    // indicator has to decide. The tuple (-1.0, 0.0) passes.
    if (re == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      return std::nullopt;
    }
    const double im = PyFloat_AsDouble(PyTuple_GET_ITEM(v.get(), 1));
    if (im == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      return std::nullopt;
    }
    return Cplx{re, im};
  }
  return std::nullopt;
}

// The value of a binding on the complex path: complex-like, a real scalar, or a 64-bit integer.
bool complex_path_value(Borrowed v, Cplx& out) {
  if (auto c = complex_binding_value(v)) {
    out = *c;
    return true;
  }
  // A real scalar such as 2.5 becomes 2.5 + 0i. The complex-like test has to come first, since
  // PyFloat_AsDouble refuses a Python complex.
  const double x = PyFloat_AsDouble(v.get());
  if (!(x == -1.0 && PyErr_Occurred())) {
    out = Cplx{x, 0.0};
    return true;
  }
  PyErr_Clear();
  if (PyLong_Check(v.get())) {
    const long long n = PyLong_AsLongLong(v.get());
    if (!(n == -1 && PyErr_Occurred())) {
      out = Cplx{static_cast<double>(n), 0.0};
      return true;
    }
    PyErr_Clear();
  }
  bind::raise_type_error("complex bindings must be complex numbers (or real scalars in mode='complex')");
  return false;
}

// What the binding walks share: the pool the keys must belong to, the dict, and the Python
// function name used in error messages. The references are borrowed, so the caller keeps both
// objects alive during the walk.
struct EvalCall {
  Borrowed pool;
  Borrowed bindings;
  const char* function;

  // Leaves an exception pending when k is not an expression of this call's pool. The evaluator
  // reads ids against that one pool, where an id taken from another pool would stand for an
  // unrelated expression.
  bool key(Borrowed k, ExprId& out) const {
    ExprView e;
    if (!check_expr_in_pool(k, pool, function, "a binding key", e)) return false;
    out = e.id;
    return true;
  }
};

bool is_ball_binding(Borrowed v) { return arb_ball_value(v) != nullptr; }
PyRef evaluate_interval(const EvalCall& call, const std::shared_ptr<ExprPool>& core, ExprId root,
                        std::uint32_t precision, ResultState base);

// Wraps the error's code in an ordinary result instead of raising. base keeps the requested mode
// and precision; value and achieved precision stay unset, so their getters give None. Callers must
// test for a budget stop first, because a stop has to raise.
PyRef unsupported(ResultState base, const EvalError& e) {
  base.status = "unsupported";
  base.backend = "none";
  base.reason = std::string(e.code());
  return new_result(std::move(base));
}

constexpr bind::Signature kEvaluateSig{
    .name = "evaluate",
    .doc = "evaluate(expr, bindings, *, mode=\"auto\", precision_bits=None)\n--\n\n"
           "Evaluates expr numerically with bindings (a dict from symbols of expr's pool to values) in one of four "
           "arithmetics, chosen by mode: \"exact\" (rationals: int and Fraction values), \"f64\" (doubles), "
           "\"complex\" (complex doubles on principal branches) or \"interval\" (MPFR balls: ArbBall values, at "
           "precision_bits, default 128). With mode \"auto\" a given precision_bits or an ArbBall value chooses "
           "interval arithmetic, a complex value complex arithmetic, values that are all exact the exact "
           "arithmetic, and anything else doubles. Returns an EvaluationResult; an evaluation the arithmetic cannot "
           "carry out has status \"unsupported\" and its E-EVAL code as reason, and raises nothing."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> from fractions import Fraction\n"
           ">>> r = tv.evaluate(x ** 2 + 1, {x: Fraction(1, 2)}, mode=\"exact\")\n"
           ">>> r.status, r.value\n"
           "('ok', Fraction(5, 4))\n"
           ">>> tv.evaluate(tv.sin(x), {x: 0.5}, mode=\"f64\").value\n"
           "0.479425538604203"};

// Bad arguments, keys from another pool and budget stops raise; what the chosen arithmetic cannot
// do comes back as an unsupported result. base collects the outcome and is moved into the result
// by whichever path runs.
PyRef py_evaluate(Borrowed, const Args<kEvaluateSig>& args) {
  ExprView e;
  if (!args.get<"expr">(e)) return {};
  Borrowed bindings = args.given<"bindings">();
  if (!dict_arg(bindings)) {
    args.prefix_error<"bindings">();
    return {};
  }
  std::string mode = "auto";
  if (!args.get<"mode">(mode)) return {};
  std::optional<std::uint32_t> precision;
  if (args.has<"precision_bits">()) {
    std::uint32_t p = 0;
    if (!args.get<"precision_bits">(p)) return {};
    precision = p;
  }
  if (std::find(std::begin(kModes), std::end(kModes), mode) == std::end(kModes))
    return bind::raise_value_error("mode must be 'auto', 'exact', 'f64', 'complex', or 'interval'");
  // Applies in every mode: a precision outside the accepted range is refused even with mode "f64",
  // whose arithmetic does not use it.
  if (precision && !check_precision_bits(*precision)) return {};
  const Borrowed pool = e.pool_object();
  // A shared owner of the core pool is needed, not just a borrowed reference: the evaluators run
  // without the interpreter lock, and another thread may drop the Python pool object meanwhile.
  std::shared_ptr<ExprPool> core = shared_core_pool(pool);
  if (auto refused = check_depth(*core, e.id)) return raise_depth_refusal(*refused);
  const EvalCall call{pool, bindings, "evaluate"};

  ResultState base;
  base.requested_mode = mode;
  base.requested_precision_bits = precision;

  // The path.
  std::string path = mode;
  if (mode == "auto") {
    if (precision) {
      path = "interval";
    } else {
      // This walk looks at values only; the path chosen checks the keys. A ball outranks a complex
      // value: {x: ArbBall(1.0), y: 1j} goes to the interval path, where y is refused with a
      // TypeError. An empty dict leaves both flags false and goes to the exact scan.
      bool complex_value = false;
      bool ball_value = false;
      if (!for_each_item(bindings, [&](Borrowed, Borrowed v) {
            ball_value = ball_value || is_ball_binding(v);
            complex_value = complex_value || complex_binding_value(v).has_value();
            return true;
          }))
        return {};
      path = ball_value ? "interval" : complex_value ? "complex" : "exact_scan";
    }
  } else if (mode == "exact") {
    path = "exact_scan";
  }

  if (path == "exact_scan") {
    ExactBindings exact;
    bool converted = true;
    if (!for_each_item(bindings, [&](Borrowed k, Borrowed v) {
          // After the first value that is not exact, the remaining items are passed over with
          // true, since false would mean a pending exception. In auto mode {x: 1, y: 0.5} ends
          // with converted false, and the double path then walks the dict again from the start,
          // checking the keys itself.
          if (!converted) return true;
          ExprId id = 0;
          if (!call.key(k, id)) return false;
          BigRat q;
          if (!exact_binding_value(v, q)) {
            // The failed conversion may have set an exception. Left pending, it would be mistaken
            // for a failure of the Python calls that follow.
            PyErr_Clear();
            converted = false;
            return true;
          }
          exact.insert_or_assign(id, std::move(q));
          return true;
        }))
      return {};
    if (converted) {
      const ExprId root = e.id;
      // The lambda may touch native data only, here the id, the converted map and the shared pool,
      // because the interpreter lock is released while it runs.
      auto r = bind::without_gil([&] { return eval_exact_rational(root, exact, *core); });
      if (!r) {
        if (const BudgetTimeError* stop = r.error().stop()) return raise_stop(*stop);
        // Final in auto mode too. The fallback to doubles is for bindings that do not convert, not
        // for an expression that exact arithmetic rejects; such a caller has to ask for mode
        // "f64".
        return unsupported(std::move(base), r.error());
      }
      PyRef value = rational_to_py_fraction(*r);
      if (!value) return {};
      base.status = "ok";
      base.backend = "exact_rational";
      base.value = std::move(value);
      return new_result(std::move(base));
    }
    if (mode == "exact") return unsupported(std::move(base), EvalError(EvalError::FloatNotExact{}));
    path = "f64";
  }

  if (path == "f64") {
    RealBindings real;
    if (!for_each_item(bindings, [&](Borrowed k, Borrowed v) {
          ExprId id = 0;
          if (!call.key(k, id)) return false;
          const double x = PyFloat_AsDouble(v.get());
          // Unlike the exact scan, this path lets a failed conversion end the call with its
          // exception pending. An int beyond the range of a double, such as 10**400, raises
          // OverflowError here.
          if (x == -1.0 && PyErr_Occurred()) return false;
          real.insert_or_assign(id, x);
          return true;
        }))
      return {};
    const ExprId root = e.id;
    auto r = bind::without_gil([&] { return eval_real_f64(root, real, *core); });
    if (!r) {
      if (const BudgetTimeError* stop = r.error().stop()) return raise_stop(*stop);
      return unsupported(std::move(base), r.error());
    }
    base.status = "ok";
    base.backend = "interpreter_f64";
    // The significand of a double has 53 bits, whatever precision_bits the caller passed.
    base.achieved_precision_bits = 53;
    base.value = PyRef::steal(PyFloat_FromDouble(*r));
    if (!base.value) return {};
    return new_result(std::move(base));
  }

  if (path == "complex") {
    ComplexBindings cb;
    if (!for_each_item(bindings, [&](Borrowed k, Borrowed v) {
          ExprId id = 0;
          if (!call.key(k, id)) return false;
          Cplx z;
          if (!complex_path_value(v, z)) return false;
          cb.insert_or_assign(id, z);
          return true;
        }))
      return {};
    const ExprId root = e.id;
    auto r = bind::without_gil([&] { return eval_complex(root, *core, cb); });
    if (!r) {
      if (const BudgetTimeError* stop = r.error().stop()) return raise_stop(*stop);
      return unsupported(std::move(base), r.error());
    }
    base.status = "ok";
    base.backend = "interpreter_complex_f64";
    base.achieved_precision_bits = 53;
    base.value = PyRef::steal(PyComplex_FromDoubles(r->re, r->im));
    if (!base.value) return {};
    return new_result(std::move(base));
  }

  // The interval path.
  return evaluate_interval(call, core, e.id, precision.value_or(128), std::move(base));
}

// Expects a precision that py_evaluate has already checked. The same number sets up the
// environment and is reported as the achieved precision. The bindings are converted with the
// interpreter lock held, before the evaluator runs without it.
PyRef evaluate_interval(const EvalCall& call, const std::shared_ptr<ExprPool>& core, ExprId root,
                        std::uint32_t precision, ResultState base) {
  BallEnv env = ball_env_new(precision);
  if (!for_each_item(call.bindings, [&](Borrowed k, Borrowed v) {
        ExprId id = 0;
        if (!call.key(k, id)) return false;
        const Ball* b = arb_ball_value(v);
        if (b == nullptr) {
          bind::raise_type_error("interval bindings must be ArbBall values");
          return false;
        }
        ball_env_bind(env, id, *b);
        return true;
      }))
    return {};
  auto r = bind::without_gil([&] { return eval_interval_ball(root, env, *core); });
  if (!r) {
    if (const BudgetTimeError* stop = r.error().stop()) return raise_stop(*stop);
    // This evaluator can also leave a budget stop parked outside its error value. Both places are
    // looked at before the failure is reported as unsupported, which would hide the stop.
    if (auto parked = budget_exceeded_to_pyerr()) return bind::raise_instance(std::move(*parked));
    return unsupported(std::move(base), r.error());
  }
  PyRef value = new_arb_ball(std::move(*r));
  if (!value) return {};
  base.status = "ok";
  base.backend = "mpfr_ball";
  // This is the working precision, not a measure of the ball's radius, which can be far wider
  // after a long computation or with wide inputs.
  base.achieved_precision_bits = precision;
  base.value = std::move(value);
  base.has_enclosure = true;
  return new_result(std::move(base));
}

// ---------------------------------------------------------------- eval_expr

constexpr std::string_view kUndefinedMessage =
    "expression is undefined at this point: substituting the bindings produced a non-finite result (e.g. division "
    "by zero). This is not the same as a removable- singularity limit — if you want the limiting value, call "
    "cancel() first and evaluate the simplified expression.";

constexpr bind::Signature kEvalExprSig{
    .name = "eval_expr",
    .doc = "eval_expr(expr, bindings)\n--\n\n"
           "Evaluate a symbolic expression numerically using the interpreter. expr is an Expr or a DerivedResult "
           "(whose value is evaluated); bindings is a dict from symbols of its pool to numbers. Returns a float; "
           "raises DomainError (E-EVAL-009) when the value is not finite and ValueError when the expression has no "
           "value (an unbound symbol or an unsupported node)."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> tv.eval_expr(tv.sin(x) ** 2 + tv.cos(x) ** 2, {x: 0.7})\n"
           "1.0"};

PyRef py_eval_expr(Borrowed, const Args<kEvalExprSig>& args) {
  Borrowed bindings = args.given<"bindings">();
  if (!dict_arg(bindings)) {
    args.prefix_error<"bindings">();
    return {};
  }
  Borrowed expr = args.given<"expr">();
  PyObject* pool_ptr = nullptr;
  ExprId root = 0;
  // A DerivedResult is not unpacked into an Expr: its recorded pool and value id take the place of
  // the two an ExprView would give.
  if (is_derived_result(expr)) {
    const DerivedRecord& r = derived_record(expr);
    pool_ptr = r.pool.get();
    root = r.value;
  } else {
    ExprView e;
    if (!args.get<"expr">(e)) return {};
    pool_ptr = e.pool;
    root = e.id;
  }
  const Borrowed pool(pool_ptr);
  // Keeps the pool alive on its own account, because converting a binding can run a __float__
  // method, and that code may drop other references to it.
  const PyRef pool_hold = pool.ref();
  const ExprPool& core = core_pool(pool);
  if (auto refused = check_depth(core, root)) return raise_depth_refusal(*refused);
  const EvalCall call{pool, bindings, "eval_expr"};
  F64Bindings map;
  if (!for_each_item(bindings, [&](Borrowed k, Borrowed v) {
        ExprId id = 0;
        if (!call.key(k, id)) return false;
        const double x = PyFloat_AsDouble(v.get());
        if (x == -1.0 && PyErr_Occurred()) return false;
        map.insert_or_assign(id, x);
        return true;
      }))
    return {};
  take_pending_budget_error();  // a stale stop must not be taken for this call's
  auto r = eval_expr_f64_wide(root, map, core);
  if (r) return PyRef::steal(PyFloat_FromDouble(*r));
  switch (r.error().kind) {
    case F64EvalFailure::Kind::Stopped:
      // A stop without details is looked up in the pending slot. If nothing is parked there
      // either, the call ends in the same ValueError as an expression without a value.
      if (!r.error().stop) {
        if (std::optional<PyRef> parked = budget_exceeded_to_pyerr()) return bind::raise_instance(std::move(*parked));
        return bind::raise_value_error("expression could not be evaluated (unbound variable or unsupported node)");
      }
      return raise_stop(*r.error().stop);
    // Kept apart from NonFinite although both raise DomainError with the same code: a magnitude
    // such as 1e400 does exist and an enclosure can show it, while a division by zero has no value
    // to enclose.
    case F64EvalFailure::Kind::OutOfRange:
      return bind::raise_instance(build_core_exception(
          Borrowed(py_domain_error_type().get()),
          "the value at this point is finite but beyond the range of a double (its magnitude exceeds "
          "1.7976931348623157e308); interval_eval gives an enclosure of it",
          "E-EVAL-009", "result is not finite"));
    case F64EvalFailure::Kind::NonFinite:
      return bind::raise_instance(
          build_core_exception(Borrowed(py_domain_error_type().get()), std::string(kUndefinedMessage), "E-EVAL-009",
                               "result is not finite"));
    default:
      return bind::raise_value_error("expression could not be evaluated (unbound variable or unsupported node)");
  }
}

// ---------------------------------------------------------------- interval_eval

constexpr bind::Signature kIntervalEvalSig{
    .name = "interval_eval",
    .doc = "interval_eval(expr, bindings, prec=None)\n--\n\n"
           "Evaluate a symbolic expression using rigorous interval (ball) arithmetic. bindings is a dict from "
           "symbols of expr's pool to ArbBall values; prec is the working precision in bits (default 128). Returns "
           "an ArbBall that contains the value; raises ValueError when no enclosure can be computed."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> b = tv.interval_eval(tv.exp(x), {x: tv.ArbBall(1.0)})\n"
           ">>> b\n"
           "ArbBall(2.718282 ± 4.38e-38)\n"
           ">>> b.lo < 2.718281828459045 < b.hi or b.lo == 2.718281828459045\n"
           "True"};

PyRef py_interval_eval(Borrowed, const Args<kIntervalEvalSig>& args) {
  ExprView e;
  if (!args.get<"expr">(e)) return {};
  Borrowed bindings = args.given<"bindings">();
  if (!dict_arg(bindings)) {
    args.prefix_error<"bindings">();
    return {};
  }
  std::uint32_t prec = 128;
  if (args.has<"prec">()) {
    std::optional<std::uint32_t> p;
    if (!extract_u32_or_overflow(args.given<"prec">(), p)) return {};
    prec = p.value_or(4294967295u);  // out of range: refused by the check below
  }
  if (!check_precision_bits(prec)) return {};
  const Borrowed pool = e.pool_object();
  const ExprPool& core = core_pool(pool);
  if (auto refused = check_depth(core, e.id)) return raise_depth_refusal(*refused);
  const EvalCall call{pool, bindings, "interval_eval"};
  BallEnv env = ball_env_new(prec);
  if (!for_each_item(bindings, [&](Borrowed k, Borrowed v) {
        ExprId id = 0;
        if (!call.key(k, id)) return false;
        const Ball* b = arb_ball_value(v);
        if (b == nullptr) {
          bind::raise_conversion_error(v, "ArbBall");
          return false;
        }
        ball_env_bind(env, id, *b);
        return true;
      }))
    return {};
  // The slot is read after the run whatever eval_ball returns, so a stop left over from an earlier
  // call would otherwise be raised for this one.
  pending_budget_error_slot().reset();
  std::optional<Ball> b = eval_ball(env, e.id, core);
  // Comes before the test of b, so that a run cut short by the budget raises its own exception and
  // not the general ValueError below.
  if (auto parked = budget_exceeded_to_pyerr()) return bind::raise_instance(std::move(*parked));
  if (!b) return bind::raise_value_error("expression could not be evaluated with ball arithmetic");
  return new_arb_ball(std::move(*b));
}

}  // namespace

PyRef evaluation_result_class() { return g_result_class.get(kResultSpec); }

// These stand outside the unnamed namespace because the header declares them extern. The
// implementations stay private to this unit and are reached through the template arguments.
bind::Function py_evaluate_def = bind::make_function<kEvaluateSig, py_evaluate>();
bind::Function py_eval_expr_def = bind::make_function<kEvalExprSig, py_eval_expr>();
bind::Function py_interval_eval_def = bind::make_function<kIntervalEvalSig, py_interval_eval>();

}  // namespace talvoro::py
