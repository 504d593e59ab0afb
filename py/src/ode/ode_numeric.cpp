/*
 * Gives Python the two numeric ODE integrators and the trajectory object that holds their result.
 * Each call first turns its arguments into plain C++ values while it holds the interpreter lock,
 * then runs the core integrator without the lock, and with the lock back wraps the trajectory or
 * raises the error. The trajectory lives inside the Python object as a C++ value, and its getters
 * build new lists from it on every access. The class comes from one type cell, shared by the
 * results and by the accessor that hands the class out.
 */
#include "ode/ode_numeric.hpp"

#include <charconv>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "bind/error.hpp"
#include "bind/gil.hpp"
#include "bind/guard.hpp"
#include "bind/type.hpp"
#include "handles.hpp"
#include "kernel/pool.hpp"
#include "ode/numeric_integrate.hpp"
#include "ode/ode_functions.hpp"

namespace talvoro::py {

namespace {

template <const bind::Signature& S>
using Args = bind::Args<S>;

// Read through get(kTrajectorySpec) both for new results and for ode_trajectory_class, so the two
// must keep passing the same spec.
bind::TypeCell g_trajectory;

// Does no type check of its own, so self has to be an OdeTrajectory instance. The reference points
// into the Python object and is good only while that object is alive.
OdeTrajectory& trajectory_state(Borrowed self) { return bind::instance_value<OdeTrajectory>(self.get()); }

// The shortest text that reads back to v, always with a point or an exponent: 1.0, 0.001,
// 1e-5, 1e16 (the exponent form below 1e-4 and from 1e16 on, its exponent without "+" or
// leading zeros).
std::string trajectory_time_text(double v) {
  // NaN and the infinities leave before the number formatting, which relies on finding digits. A
  // NaN fails both magnitude comparisons below and would come out of the fixed branch with ".0"
  // glued to it.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  const double a = std::fabs(v);
  // 64 characters are enough for both forms: the shortest text has at most 17 significant digits,
  // and the fixed form is used only between 1e-4 and 1e16, so few padding zeros can join them.
  char buf[64];
  // Zero is excluded by hand because it is also below 1e-4; it takes the fixed branch and becomes
  // "0.0".
  if (a != 0 && (a < 1e-4 || a >= 1e16)) {
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const std::string text(buf, r.ptr);
    const std::size_t e = text.find('e');
    // For 1e-5, to_chars writes "1e-05". The exponent text is then "-05", the sign is remembered
    // and removed, the leading zero goes, and the parts join again as "1e-5". For 1e16 the text
    // "1e+16" loses its plus and becomes "1e16".
    std::string exponent = text.substr(e + 1);
    const bool negative = exponent[0] == '-';
    exponent.erase(0, exponent[0] == '-' || exponent[0] == '+' ? 1 : 0);
    // A nonzero digit is sure to be found, since the magnitudes that reach this branch never have
    // exponent 0.
    exponent.erase(0, exponent.find_first_not_of('0'));
    return text.substr(0, e) + "e" + (negative ? "-" : "") + exponent;
  }
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string text(buf, r.ptr);
  // Whole numbers come back from to_chars without a point, so 1.0 arrives as "1" and gets ".0"
  // here, while 0.001 already has its point and stays as it is.
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

// Builds a new list of Python floats and needs the interpreter lock. An empty result means that a
// Python allocation failed and its exception is pending.
PyRef trajectory_floats(std::span<const double> values) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
  if (!list) return {};
  for (std::size_t i = 0; i < values.size(); ++i) {
    PyObject* f = PyFloat_FromDouble(values[i]);
    // The slots not yet filled are still null, which list deallocation accepts, so dropping the
    // half-built list here is enough cleanup.
    if (f == nullptr) return {};
    // The macro takes over the reference to f, so f must not be released afterwards.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), f);
  }
  return list;
}

PyRef trajectory_t(Borrowed self) { return trajectory_floats(trajectory_state(self).t); }

// Every row is a list of its own, made from the stored states, so a change that Python code makes
// to a row does not reach the trajectory.
PyRef trajectory_y(Borrowed self) {
  const OdeTrajectory& tr = trajectory_state(self);
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(tr.size())));
  if (!list) return {};
  for (std::size_t i = 0; i < tr.size(); ++i) {
    PyRef row = trajectory_floats(tr.state(i));
    if (!row) return {};
    // release() gives up ownership because the macro steals the reference; with get() the row
    // would be freed at the end of the iteration while the list still pointed to it.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), row.release());
  }
  return list;
}

PyRef trajectory_t_final(Borrowed self) {
  const OdeTrajectory& tr = trajectory_state(self);
  // back() on an empty vector is undefined, so the empty case has to be answered first.
  if (tr.size() == 0) return PyRef::none();
  return PyRef::steal(PyFloat_FromDouble(tr.t.back()));
}

// The part of the doc up to "--" and the blank line is the form from which CPython reads a text
// signature; $self marks the receiver.
constexpr bind::Signature kYFinalSig{
    .name = "y_final",
    .doc = "y_final($self)\n--\n\nThe state vector at the last time point, a list of float (None for an empty "
           "trajectory).",
    .owner = "OdeTrajectory"};
PyRef trajectory_y_final(Borrowed self, const Args<kYFinalSig>&) {
  const OdeTrajectory& tr = trajectory_state(self);
  // Without this test size() - 1 would wrap around to the largest std::size_t on an empty
  // trajectory.
  if (tr.size() == 0) return PyRef::none();
  return trajectory_floats(tr.state(tr.size() - 1));
}

// Python calls this slot directly, and an exception leaving a noexcept function would end the
// process, so the body runs inside bind::guarded. With no boolean slot defined, the length also
// decides truth: an empty trajectory is false.
Py_ssize_t trajectory_len(PyObject* self) noexcept {
  return bind::guarded([&]() -> Py_ssize_t { return static_cast<Py_ssize_t>(trajectory_state(Borrowed(self)).size()); });
}

// steps is the number of stored points, the start point included. Two points ending at 1.0 read
// "OdeTrajectory(steps=2, t_final=Some(1.0))".
PyRef trajectory_repr(Borrowed self) {
  const OdeTrajectory& tr = trajectory_state(self);
  const std::string last = tr.size() == 0 ? "None" : "Some(" + trajectory_time_text(tr.t.back()) + ")";
  return bind::new_str("OdeTrajectory(steps=" + std::to_string(tr.size()) + ", t_final=" + last + ")");
}

// The null setters make the attributes read-only, and the entry of nulls at the end tells CPython
// where the table stops.
PyGetSetDef kTrajectoryGetSet[] = {
    {"t", &bind::getter_slot<trajectory_t>, nullptr, "The time points, t_start first (a new list per access).",
     nullptr},
    {"y", &bind::getter_slot<trajectory_y>, nullptr,
     "The state vectors parallel to t: y[i][j] is state j at t[i]; y[0] is y0.", nullptr},
    {"t_final", &bind::getter_slot<trajectory_t_final>, nullptr, "The last time point, or None when empty.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

bind::Function g_trajectory_methods[] = {
    bind::make_function<kYFinalSig, trajectory_y_final>(),
};

// The methods are not listed here; they reach the class through the methods field of the spec
// below.
const PyType_Slot kTrajectorySlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<OdeTrajectory>)},
    {Py_tp_getset, kTrajectoryGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(&bind::unary_slot<trajectory_repr>)},
    {Py_sq_length, reinterpret_cast<void*>(&trajectory_len)},
};

const bind::ClassSpec kTrajectorySpec{
    .name = "OdeTrajectory",
    .doc = "The sampled solution of a numeric integration: `t` (list of float) and `y` (list of state vectors, "
           "lists of float), parallel, starting with (t_start, y0) and holding every accepted step, the last "
           "one at t_end; `t_final` and `y_final()` (list of float or None) read the last point. Made only by "
           "ode_integrate_rk4 and ode_integrate_rk45.",
    .basicsize = static_cast<int>(sizeof(bind::Instance<OdeTrajectory>)),
    .methods = g_trajectory_methods,
    .slots = kTrajectorySlots,
};

// ---------------------------------------------------------------- the integrators

// The outcome as a new OdeTrajectory, or the error raised: an option outside what the method
// accepts is a ValueError, a stop BudgetExceededError, anything else OdeError.
PyRef integration_result(std::expected<OdeTrajectory, NumericOdeError> r) {
  // InvalidOption has to be picked out first, because ode_error_to_pyerr does not produce a
  // ValueError. Both raising calls hand back the empty reference that signals a pending exception.
  if (!r) {
    if (r.error().kind() == NumericOdeError::Kind::InvalidOption) return bind::raise_value_error(r.error().message());
    return bind::raise_instance(ode_error_to_pyerr(r.error()));
  }
  PyRef cls = g_trajectory.get(kTrajectorySpec);
  if (!cls) return {};
  // The trajectory is moved into the Python object, so a long run's states are not copied a second
  // time.
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()), std::move(*r));
}

// The ODE record (a copy: the core runs without the interpreter lock), its pool and y0.
template <const bind::Signature& S>
bool integration_arguments(const Args<S>& args, ODE& ode, std::shared_ptr<ExprPool>& pool, std::vector<double>& y0) {
  // On failure ode_object leaves a conversion error pending, and prefix_error works on that error,
  // so the two calls must stay in this order.
  OdeObject* o = ode_object(args.template given<"ode">());
  if (o == nullptr) {
    Args<S>::template prefix_error<"ode">();
    return false;
  }
  if (!args.template get<"y0">(y0)) return false;
  // Copied last, once y0 has converted, and still under the interpreter lock, since o points into
  // a Python object that other threads can reach as soon as the lock is released.
  ode = o->ode;
  // The shared pointer keeps the core pool alive during the unlocked run, even if Python code
  // drops its own references meanwhile.
  pool = shared_core_pool(o->pool.borrow());
  return true;
}

// The first line of the doc is the one place here where the parameter names and defaults are
// written; the names passed to args.get must match it.
constexpr bind::Signature kRk4Sig{
    .name = "ode_integrate_rk4",
    .doc = "ode_integrate_rk4(ode, y0, t_start, t_end, h=0.01, max_steps=1000000)\n--\n\n"
           "experimental.ode_integrate_rk4: integrate the `ODE` from y(t_start) = y0 (one float per state) to "
           "t_end with the classical fixed-step fourth-order Runge–Kutta method. Every step is h, the last one "
           "shortened to end exactly at t_end. The vector field is compiled once per call (native code when "
           "available). Returns an OdeTrajectory. Raises OdeError: E-ODE-020 (no states), E-ODE-025 (y0 of the "
           "wrong length), E-ODE-026 (t_end not above t_start), E-ODE-024 (a right-hand side mentions a symbol "
           "other than the time and state variables, or something that cannot be evaluated), E-ODE-023 (a "
           "non-finite value of the vector field), E-ODE-022 (max_steps steps do not reach t_end); ValueError "
           "for a NaN or infinite h or initial value; BudgetExceededError when the budget runs out or the call "
           "is cancelled. The interpreter lock is released while it runs."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> t = pool.symbol(\"t\")\n"
           ">>> ode = tv.ODE([x], [-x], t)\n"
           ">>> traj = tv.ode_integrate_rk4(ode, [1.0], 0.0, 1.0, h=0.01)\n"
           ">>> traj.t_final, round(traj.y_final()[0], 6)\n"
           "(1.0, 0.367879)"};
PyRef py_ode_integrate_rk4(Borrowed, const Args<kRk4Sig>& args) {
  ODE ode;
  std::shared_ptr<ExprPool> pool;
  std::vector<double> y0;
  double t_start = 0, t_end = 0;
  Rk4Opts opts;
  // The conversions stop at the first failure, so one exception is pending when the empty
  // reference is returned.
  if (!integration_arguments(args, ode, pool, y0) || !args.get<"t_start">(t_start) || !args.get<"t_end">(t_end) ||
      !args.get<"h">(opts.h) || !args.get<"max_steps">(opts.max_steps))
    return {};
  // The lambda touches only C++ locals, because Python objects are off limits without the lock.
  // Capturing by reference works since the run ends before these locals go away, and
  // integration_result starts only when the lock is held again.
  return integration_result(
      bind::without_gil([&] { return integrate_rk4(ode, y0, opts, *pool, t_start, t_end); }));
}

constexpr bind::Signature kRk45Sig{
    .name = "ode_integrate_rk45",
    .doc = "ode_integrate_rk45(ode, y0, t_start, t_end, h_init=0.01, h_min=1e-12, h_max=1.0, rtol=1e-6, "
           "atol=1e-9, max_steps=1000000)\n--\n\n"
           "experimental.ode_integrate_rk45: integrate the `ODE` from y(t_start) = y0 to t_end with the adaptive "
           "Dormand–Prince 5(4) method. A step is accepted when the root mean square of its local error, scaled "
           "by atol + rtol·|y|, is at most 1; the next step is kept within [h_min, h_max], and the last one ends "
           "exactly at t_end. Returns an OdeTrajectory of the accepted steps. Raises OdeError as "
           "ode_integrate_rk4 does, and E-ODE-021 when the first step min(h_init, t_end − t_start) is below "
           "h_min or a step of at most 2·h_min fails the error test (a stiff problem or a singularity); "
           "max_steps counts accepted steps. ValueError for a NaN or infinite initial value or step option, h_min "
           "above h_max, or a NaN, infinite or negative tolerance. The interpreter lock is released while it runs."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> t = pool.symbol(\"t\")\n"
           ">>> ode = tv.ODE([x], [-x], t)\n"
           ">>> traj = tv.ode_integrate_rk45(ode, [1.0], 0.0, 1.0)\n"
           ">>> traj.t_final, round(traj.y_final()[0], 5)\n"
           "(1.0, 0.36788)"};
PyRef py_ode_integrate_rk45(Borrowed, const Args<kRk45Sig>& args) {
  ODE ode;
  std::shared_ptr<ExprPool> pool;
  std::vector<double> y0;
  double t_start = 0, t_end = 0;
  Rk45Opts opts;
  // Only conversion happens here. Range rules, such as h_min not above h_max, are left to the
  // core, whose InvalidOption error turns into a ValueError in integration_result.
  if (!integration_arguments(args, ode, pool, y0) || !args.get<"t_start">(t_start) || !args.get<"t_end">(t_end) ||
      !args.get<"h_init">(opts.h_init) || !args.get<"h_min">(opts.h_min) || !args.get<"h_max">(opts.h_max) ||
      !args.get<"rtol">(opts.rtol) || !args.get<"atol">(opts.atol) || !args.get<"max_steps">(opts.max_steps))
    return {};
  return integration_result(
      bind::without_gil([&] { return integrate_rk45(ode, y0, opts, *pool, t_start, t_end); }));
}

}  // namespace

// Defined outside the unnamed namespace so that other sources can get the class through the
// header.
PyRef ode_trajectory_class() { return g_trajectory.get(kTrajectorySpec); }

// These objects have external linkage to match the header's extern declarations, while the
// signatures and implementations they refer to stay local.
bind::Function py_ode_integrate_rk4_def = bind::make_function<kRk4Sig, py_ode_integrate_rk4>();
bind::Function py_ode_integrate_rk45_def = bind::make_function<kRk45Sig, py_ode_integrate_rk45>();

}  // namespace talvoro::py
