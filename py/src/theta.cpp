/*
 * Implements the Python class ComplexBall, a complex enclosure held as two real balls, and
 * registers it with the rest of the theta unit. Python arguments are turned into C++ values by
 * domain_u32, precision_arg and complex_ball_from_py, the numeric work is done by the cball
 * functions, and result() turns their outcome into a new object or a raised ThetaError. Operations
 * take their working precision from the real part of the ball. The costly functions sqrt, exp and
 * log first pass a time estimate against the budget, or run on a route that can stop. The class
 * object lives in one cell shared by creation, type tests and registration.
 */
#include "theta.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "ball/acb.hpp"
#include "ball/arb_probe.hpp"
#include "ball/stoppable_elementary.hpp"
#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "flint/flint_cost.hpp"
#include "bind/extract.hpp"
#include "bind/function.hpp"
#include "bind/guard.hpp"
#include "bind/type.hpp"
#include "error_conversion.hpp"
#include "exceptions.hpp"
#include "module.hpp"

namespace talvoro::py {

namespace {

using bind::Args;

constexpr std::uint32_t kDefaultPrecision = 256;
constexpr const char* kNotAComplexBall = "expected a ComplexBall, a complex, a float or an int";

// Holds the class object for the whole unit. Until complex_ball_class has filled it,
// complex_ball_value finds no type and treats every object as not a ball.
bind::TypeCell g_complex_ball_class;

// Makes no type check of its own. It is meant for receivers of methods, properties and slots of
// this class, where Python has already made sure of the type; for any other object use
// complex_ball_value.
const CBall& cball_of(Borrowed self) { return bind::instance_value<CBall>(self.get()); }

// The test that raises nothing: a null result leaves no exception pending, so callers choose their
// own error or a fallback. Instances of subclasses pass too. The pointer leads into the Python
// object and is valid only while that object lives.
const CBall* complex_ball_value(Borrowed obj) noexcept {
  PyTypeObject* t = g_complex_ball_class.type();
  if (t == nullptr || !PyObject_TypeCheck(obj.get(), t)) return nullptr;
  return &bind::instance_value<CBall>(obj.get());
}

// The precision argument of the constructors: 256 when not given.
template <const bind::Signature& S>
bool precision_arg(const Args<S>& args, std::uint32_t& out) {
  // The default is stored first, so an argument that was not given returns true with out already
  // set. A failure leaves the exception pending with the argument's name in front.
  out = kDefaultPrecision;
  Borrowed p = args.template given<"prec">();
  if (p.get() == nullptr) return true;
  if (domain_u32(p, out)) return true;
  args.template prefix_error<"prec">();
  return false;
}

// The four MPFR numbers of a ball built at prec bits (max(prec, 53) each) must fit in memory:
// a precision near 2^32 would otherwise ask for gigabytes at construction.
bool room_for(std::uint32_t prec) {
  // The floor of 53 matches the width at which doubles are stored exactly: a request for 20 bits
  // is counted as 53 bits for each of the four numbers.
  if (auto ok = check_bits_allocation(std::max<std::uint32_t>(prec, 53), 4); !ok) {
    bind::raise_instance(budget_error_to_pyerr(py_budget_exceeded_error_type(), ok.error()));
    return false;
  }
  return true;
}

// The common exit of the operations: an error becomes a raised ThetaError, a value is moved into a
// new Python object.
PyRef result(std::expected<CBall, ThetaError> r) {
  if (!r) return bind::raise_instance(theta_pyerr(r.error()));
  return new_complex_ball(std::move(*r));
}

// ---------------------------------------------------------------- constructors

constexpr bind::Signature kComplexBallNewSig{
    .name = "ComplexBall",
    .doc = "ComplexBall(re=0.0, im=0.0, prec=...)\n--\n\n"
           "A rigorous complex enclosure: a midpoint and a radius on the real and on the imaginary part, the true "
           "value lying inside. Built from floats it is exact (radii zero, midpoints exactly the floats) at prec "
           "bits of working precision (default 256). Arithmetic and the functions run at the ball's precision "
           "through FLINT's complex balls; compare results with overlaps and contains_zero, not ==."};

// Creates the instance from the type it is given and not from the stored class, so calling a
// subclass yields an instance of that subclass.
PyRef complex_ball_new(PyTypeObject* type, const Args<kComplexBallNewSig>& args) {
  double re = 0.0, im = 0.0;
  std::uint32_t prec = 0;
  // The chain stops at the first failure, so exactly one exception is pending on return. room_for
  // has to come last because it needs the precision that precision_arg has just read.
  if (!args.get<"re">(re) || !args.get<"im">(im) || !precision_arg(args, prec) || !room_for(prec)) return {};
  return bind::new_instance(type, CBall::from_f64(prec, re, im));
}

constexpr bind::Signature kFromMidRadSig{
    .name = "from_midpoint_radius",
    .doc = "from_midpoint_radius(mid_re, rad_re, mid_im, rad_im, prec=...)\n--\n\n"
           "The ball [mid_re +/- |rad_re|] + i [mid_im +/- |rad_im|] with exact midpoints and radii, at prec bits "
           "of working precision (default 256).",
    .owner = "ComplexBall"};
PyRef from_midpoint_radius(Borrowed, const Args<kFromMidRadSig>& args) {
  double mr = 0.0, rr = 0.0, mi = 0.0, ri = 0.0;
  std::uint32_t prec = 0;
  if (!args.get<"mid_re">(mr) || !args.get<"rad_re">(rr) || !args.get<"mid_im">(mi) || !args.get<"rad_im">(ri) ||
      !precision_arg(args, prec) || !room_for(prec))
    return {};
  // Doubles are exact in max(prec, 53) bits.
  const std::uint32_t w = std::max<std::uint32_t>(prec, 53);
  Ball re = ball_from_f64_pair(mr, rr, w), im = ball_from_f64_pair(mi, ri, w);
  // The numbers are stored with w bits, but the ball records the precision that was asked for.
  // With prec=20 the midpoints keep their 53 bits, while the precision property reports 20 and
  // later operations run at 20. Both parts get the same value because the operations read only the
  // real part's.
  re.prec = prec;
  im.prec = prec;
  return new_complex_ball(CBall{std::move(re), std::move(im)});
}

constexpr bind::Signature kRootOfUnitySig{
    .name = "root_of_unity",
    .doc = "root_of_unity(n, prec=...)\n--\n\n"
           "An enclosure of exp(2 pi i / n), computed with 32 extra bits of working precision (capped at 1048576).",
    .owner = "ComplexBall"};
PyRef root_of_unity(Borrowed, const Args<kRootOfUnitySig>& args) {
  std::uint32_t n = 0, prec = 0;
  Borrowed nb = args.given<"n">();
  // Accepts 0 to 2^32 - 1. Zero is not refused here; it goes on to cball_root_of_unity like any
  // other n.
  if (!domain_u32(nb, n)) {
    args.prefix_error<"n">();
    return {};
  }
  if (!precision_arg(args, prec)) return {};
  return result(cball_root_of_unity(n, prec));
}

constexpr bind::Signature kPiSig{
    .name = "pi",
    .doc = "pi(prec=...)\n--\n\nAn enclosure of pi on the real axis (imaginary part exactly zero).",
    .owner = "ComplexBall"};
PyRef pi(Borrowed, const Args<kPiSig>& args) {
  std::uint32_t prec = 0;
  if (!precision_arg(args, prec)) return {};
  return result(cball_pi(prec));
}

// ---------------------------------------------------------------- properties

template <PyRef (*Get)(const CBall&)>
PyObject* cball_getter(PyObject* self, void*) noexcept {
  // Python calls the getter as a C function, so the work runs inside guarded. Get is a template
  // parameter, which gives each property its own function pointer and leaves the closure argument
  // unused.
  return bind::guarded([&] { return Get(cball_of(Borrowed(self))); });
}

PyRef new_float(double v) { return PyRef::steal(PyFloat_FromDouble(v)); }
// The midpoint may hold more than 53 bits, so rounding to the nearest float can move it. The
// radius getters return a value grown to cover that move, so the midpoint and radius properties
// belong together.
PyRef get_mid_re(const CBall& z) { return new_float(mpfr_get_d(z.re.mid.get(), MPFR_RNDN)); }
PyRef get_mid_im(const CBall& z) { return new_float(mpfr_get_d(z.im.mid.get(), MPFR_RNDN)); }
PyRef get_rad_re(const CBall& z) { return new_float(ball_rad_f64_up(z.re)); }
PyRef get_rad_im(const CBall& z) { return new_float(ball_rad_f64_up(z.im)); }
PyRef get_accuracy(const CBall& z) { return bind::new_int(z.rel_accuracy_bits()); }
// Reads the real part only, the same field the operations use, so it stands for the whole ball.
PyRef get_precision(const CBall& z) { return bind::new_uint(z.re.prec); }
PyRef get_indeterminate(const CBall& z) { return bind::new_bool(z.is_indeterminate()); }
PyRef get_exact(const CBall& z) { return bind::new_bool(z.is_exact()); }

// Every setter is null, which makes the properties read-only. The all-null entry at the end is the
// terminator Python looks for and has to stay last.
PyGetSetDef kComplexBallGetSet[] = {
    {"midpoint_real", &cball_getter<get_mid_re>, nullptr, "Midpoint of the real part, rounded to the nearest float.", nullptr},
    {"midpoint_imag", &cball_getter<get_mid_im>, nullptr, "Midpoint of the imaginary part, rounded to the nearest float.", nullptr},
    {"radius_real", &cball_getter<get_rad_re>, nullptr,
     "Radius of the real part, rounded **up**, grown by the rounding of midpoint_real, so that midpoint_real "
     "+/- radius_real encloses the real part.", nullptr},
    {"radius_imag", &cball_getter<get_rad_im>, nullptr,
     "Radius of the imaginary part, rounded **up**, grown by the rounding of midpoint_imag.", nullptr},
    {"accuracy_bits", &cball_getter<get_accuracy>, nullptr,
     "A lower bound of the relative accuracy in bits (2**63 - 1 for an exact ball, -2**63 when not finite).", nullptr},
    {"precision", &cball_getter<get_precision>, nullptr, "The working precision in bits.", nullptr},
    {"is_indeterminate", &cball_getter<get_indeterminate>, nullptr, "A midpoint or radius is NaN or infinite.", nullptr},
    {"is_exact", &cball_getter<get_exact>, nullptr, "Both radii are exactly zero.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---------------------------------------------------------------- methods

PyRef interval_tuple(const Ball& b) {
  // Works on one real ball, so both interval methods share it, and returns the pair as a tuple of
  // two floats.
  const auto [lo, hi] = ball_to_f64_bounds(b);
  return PyRef::steal(Py_BuildValue("(dd)", lo, hi));
}

constexpr bind::Signature kRealIntervalSig{
    .name = "real_interval",
    .doc = "real_interval($self)\n--\n\n``(lo, hi)`` for the real part, rounded outward.",
    .owner = "ComplexBall"};
PyRef real_interval(Borrowed self, const Args<kRealIntervalSig>&) { return interval_tuple(cball_of(self).re); }

constexpr bind::Signature kImagIntervalSig{
    .name = "imag_interval",
    .doc = "imag_interval($self)\n--\n\n``(lo, hi)`` for the imaginary part, rounded outward.",
    .owner = "ComplexBall"};
PyRef imag_interval(Borrowed self, const Args<kImagIntervalSig>&) { return interval_tuple(cball_of(self).im); }

constexpr bind::Signature kCBallContainsSig{
    .name = "contains",
    .doc = "contains($self, re, im=0.0)\n--\n\nWhether the ball certainly contains the point re + i im.",
    .owner = "ComplexBall"};
PyRef contains(Borrowed self, const Args<kCBallContainsSig>& args) {
  double re = 0.0, im = 0.0;
  if (!args.get<"re">(re) || !args.get<"im">(im)) return {};
  return bind::new_bool(cball_of(self).contains(re, im));
}

constexpr bind::Signature kContainsZeroSig{
    .name = "contains_zero",
    .doc = "contains_zero($self)\n--\n\nWhether the ball certainly contains 0.",
    .owner = "ComplexBall"};
PyRef contains_zero(Borrowed self, const Args<kContainsZeroSig>&) {
  return bind::new_bool(cball_of(self).contains_zero());
}

constexpr bind::Signature kOverlapsSig{
    .name = "overlaps",
    .doc = "overlaps($self, other)\n--\n\nWhether the two balls certainly share a point.",
    .owner = "ComplexBall"};
// Takes another ball only. A plain number is refused here, unlike in the arithmetic operators,
// which convert their right operand.
PyRef overlaps(Borrowed self, const Args<kOverlapsSig>& args) {
  Borrowed other = args.given<"other">();
  const CBall* w = complex_ball_value(other);
  if (w == nullptr) {
    bind::raise_conversion_error(other, "ComplexBall");
    args.prefix_error<"other">();
    return {};
  }
  return bind::new_bool(cball_of(self).overlaps(*w));
}

constexpr bind::Signature kValueSig{
    .name = "value",
    .doc = "value($self, min_accuracy_bits=53)\n--\n\n"
           "The midpoint as a complex, only when the ball is finite and has at least min_accuracy_bits of relative "
           "accuracy; ThetaError E-THETA-011 or E-THETA-010 otherwise.",
    .owner = "ComplexBall"};
PyRef value(Borrowed self, const Args<kValueSig>& args) {
  std::uint32_t bits = 53;
  // bits keeps its 53 when the argument was not given. The value has to fit in 32 unsigned bits,
  // so a negative threshold is an error and does not mean that no minimum applies.
  if (Borrowed b = args.given<"min_accuracy_bits">(); b.get() != nullptr && !domain_u32(b, bits)) {
    args.prefix_error<"min_accuracy_bits">();
    return {};
  }
  auto v = cball_value_f64(cball_of(self), "value", bits);
  // This test parks nothing: a parked stop left by another call is not this call's.
  if (!v) return bind::raise_instance(domain_error_to_pyerr(py_theta_error_type(), v.error()));
  return PyRef::steal(PyComplex_FromDoubles(v->first, v->second));
}

// sqrt (and exp and log below kStoppableBallPrecision bits, or off the routes of
// ball/stoppable_elementary.hpp) is one FLINT call that no checkpoint reaches; at high
// precision it can take long. It is a checkpoint first, then refused up front only where its
// time at this machine's speed cannot end within four times the wall time left or within the
// bound of the budget (admit_reference_seconds): the error then reports the elapsed time plus
// that estimate. The times are those of the reference machine, counted high: FLINT's exp and
// log take about 0.5 s at 2^20 bits and grow about like prec^1.6; sqrt, a few products by
// Newton's iteration, takes about 25 ms at 2^20 bits and grows like prec^1.2 (5.3 times from
// 2^18 to 2^20 bits, measured). The conjugate copies the ball. The stoppable routes need no
// estimate: they stop themselves.
enum class CballFunction { kConjugate, kSqrt, kElementary };

// Returns nullopt when the call may go ahead. The conjugate passes an estimate of zero, so it goes
// through the same admission as the others without adding time of its own.
std::optional<BudgetTimeError> cball_function_refusal(std::uint32_t prec, CballFunction kind) {
  // Precision is measured in units of 2^20 bits, so each factor below is the estimate in seconds
  // at that size. At 2^18 bits scale is 0.25 and sqrt gets 0.03 * 0.25^1.25, about 0.005 s; at
  // 2^21 bits exp or log gets 0.4 * 2^1.6, about 1.2 s.
  const double scale = static_cast<double>(prec) / 1048576.0;
  const double estimate_s = kind == CballFunction::kElementary ? 0.4 * std::pow(scale, 1.6)
                            : kind == CballFunction::kSqrt     ? 0.03 * std::pow(scale, 1.25)
                                                               : 0.0;
  auto ok = admit_reference_seconds(estimate_s);
  if (!ok) return ok.error();
  return std::nullopt;
}

PyRef raise_refusal(const BudgetTimeError& refused) {
  return bind::raise_instance(budget_time_error_to_pyerr(py_budget_exceeded_error_type(), refused));
}

// NAME becomes the Python name and also the suffix of k_NAME_sig and cb_NAME, the identifiers the
// method table uses. The cb_ prefix keeps functions such as cb_sqrt apart from the C library's
// sqrt. The refusal test has to precede the CORE call, which cannot be interrupted once it has
// begun.
#define TALVORO_CBALL_UNARY(NAME, CORE, KIND, DOC)                                                 \
  constexpr bind::Signature k_##NAME##_sig{                                                        \
      .name = #NAME, .doc = #NAME "($self)\n--\n\n" DOC, .owner = "ComplexBall"};                  \
  PyRef cb_##NAME(Borrowed self, const Args<k_##NAME##_sig>&) {                                    \
    const CBall& z = cball_of(self);                                                               \
    if (std::optional<BudgetTimeError> refused = cball_function_refusal(z.re.prec, KIND)) return raise_refusal(*refused); \
    return result(CORE(z, z.re.prec));                                                             \
  }

TALVORO_CBALL_UNARY(sqrt, cball_flint_sqrt, CballFunction::kSqrt, "The principal square root, at the ball's precision.")
TALVORO_CBALL_UNARY(conjugate, cball_flint_conj, CballFunction::kConjugate, "The complex conjugate.")
#undef TALVORO_CBALL_UNARY

// exp and log: from kStoppableBallPrecision bits on, exp of a midpoint below 2^31 and log away
// from the branch cut run without the interpreter lock and stop at the budget's checkpoints;
// the other cases are FLINT's single call behind the up-front refusal.
using StoppableCore = std::expected<CBall, BallFunctionError> (*)(const CBall&, std::uint32_t);

template <StoppableCore Core>
PyRef cball_stoppable_function(const CBall& z, bool stoppable) {
  // Core is not told which route was assumed, so the flag computed by the caller has to agree with
  // the route Core takes for this ball. If it is true for a ball that ends in the single FLINT
  // call, that call runs with no estimate made beforehand.
  if (!stoppable) {
    if (std::optional<BudgetTimeError> refused = cball_function_refusal(z.re.prec, CballFunction::kElementary))
      return raise_refusal(*refused);
    // Runs with the interpreter lock held. The error type can also carry a BudgetError, but this
    // branch unpacks only a ThetaError, since the single call has no checkpoint that could stop
    // it.
    auto r = Core(z, z.re.prec);
    if (!r) return result(std::unexpected(std::get<ThetaError>(r.error())));
    return new_complex_ball(std::move(*r));
  }
  // z refers to storage inside the Python object. The caller's reference keeps that object alive,
  // and the class offers no setter, so the ball can be read while other threads run.
  auto r = bind::without_gil([&] { return Core(z, z.re.prec); });
  if (r) return new_complex_ball(std::move(*r));
  // The two error types lead to different Python exceptions: a stop by the budget is raised as the
  // budget exception, anything else as a ThetaError.
  if (const auto* b = std::get_if<BudgetError>(&r.error()))
    return bind::raise_instance(budget_error_to_pyerr(py_budget_exceeded_error_type(), *b));
  return result(std::unexpected(std::get<ThetaError>(r.error())));
}

constexpr bind::Signature k_exp_sig{
    .name = "exp", .doc = "exp($self)\n--\n\nThe exponential, at the ball's precision.", .owner = "ComplexBall"};
PyRef cb_exp(Borrowed self, const Args<k_exp_sig>&) {
  const CBall& z = cball_of(self);
  // The stoppable route takes finite midpoints below 2^31 in magnitude.
  auto moderate = [](const Ball& b) {
    // MPFR writes a number as m * 2^e with m in [1/2, 1), so an exponent of at most 31 means a
    // magnitude below 2^31: 2^31 - 1 has exponent 31 and passes, 2^31 has exponent 32 and does
    // not. The finiteness and zero tests come first because mpfr_get_exp is meaningful only for
    // nonzero finite numbers.
    return !b.is_nonfinite() && (mpfr_zero_p(b.mid.get()) || mpfr_get_exp(b.mid.get()) <= 31);
  };
  return cball_stoppable_function<cball_exp_stoppable>(
      z, z.re.prec >= kStoppableBallPrecision && moderate(z.re) && moderate(z.im));
}

constexpr bind::Signature k_log_sig{
    .name = "log", .doc = "log($self)\n--\n\nThe principal logarithm, at the ball's precision.", .owner = "ComplexBall"};
PyRef cb_log(Borrowed self, const Args<k_log_sig>&) {
  const CBall& z = cball_of(self);
  // The stoppable route takes finite balls away from 0 and from the negative real axis (the
  // branch cut, within a relative 2^-48 of it).
  bool away_from_cut = !z.is_indeterminate() && !(mpfr_zero_p(z.re.mid.get()) && mpfr_zero_p(z.im.mid.get()));
  // Only a negative real midpoint can lie near the cut, so other nonzero finite balls pass at
  // once. With real midpoint -1 (exponent 1), the imaginary exponent must exceed -47: 2^-47 has
  // exponent -46 and passes, 2^-48 has exponent -47 and does not. A zero imaginary midpoint is
  // sorted out first because it has no exponent to compare.
  if (away_from_cut && mpfr_sgn(z.re.mid.get()) < 0)
    away_from_cut = !mpfr_zero_p(z.im.mid.get()) &&
                    mpfr_get_exp(z.im.mid.get()) > mpfr_get_exp(z.re.mid.get()) - 48;
  return cball_stoppable_function<cball_log_stoppable>(z, z.re.prec >= kStoppableBallPrecision && away_from_cut);
}

// METH_STATIC marks the entries called without an instance, which is why those three functions
// ignore their first parameter. A new method needs its entry here to become visible in Python.
bind::Function g_complex_ball_methods[] = {
    bind::make_function<kFromMidRadSig, from_midpoint_radius>(METH_STATIC),
    bind::make_function<kRootOfUnitySig, root_of_unity>(METH_STATIC),
    bind::make_function<kPiSig, pi>(METH_STATIC),
    bind::make_function<kRealIntervalSig, real_interval>(),
    bind::make_function<kImagIntervalSig, imag_interval>(),
    bind::make_function<kCBallContainsSig, contains>(),
    bind::make_function<kContainsZeroSig, contains_zero>(),
    bind::make_function<kOverlapsSig, overlaps>(),
    bind::make_function<kValueSig, value>(),
    bind::make_function<k_sqrt_sig, cb_sqrt>(),
    bind::make_function<k_exp_sig, cb_exp>(),
    bind::make_function<k_log_sig, cb_log>(),
    bind::make_function<k_conjugate_sig, cb_conjugate>(),
};

// ---------------------------------------------------------------- operators and text

PyObject* cb_negative(PyObject* self) noexcept {
  // Negation goes straight to the core, with no time estimate, at the precision of the ball
  // itself.
  return bind::guarded([&] {
    const CBall& z = cball_of(Borrowed(self));
    return result(cball_flint_neg(z, z.re.prec));
  });
}

using BinaryCore = std::expected<CBall, ThetaError> (*)(const CBall&, const CBall&, std::uint32_t);

// One template serves the four arithmetic slots; the core function is a compile-time argument, so
// each instantiation has the plain signature Python expects of a number slot.
template <BinaryCore Core>
PyObject* cb_binary(PyObject* a, PyObject* b) noexcept {
  return bind::guarded([&]() -> PyRef {
    const CBall* x = complex_ball_value(Borrowed(a));
    // Python also calls this slot when only the right operand is a ball, with the operands in
    // their written order. For 1.0 + z, a is the float, and NotImplemented hands the decision back
    // to Python.
    if (x == nullptr) return PyRef::from_borrowed(Py_NotImplemented);
    // The left operand decides the precision: a 128-bit ball plus a 512-bit ball is computed at
    // 128 bits, and in the other order at 512. A number on the right is converted at this same
    // precision.
    const std::uint32_t p = x->re.prec;
    auto y = complex_ball_from_py(Borrowed(b), p);
    if (!y) return {};
    return result(Core(*x, *y, p));
  });
}

PyObject* cb_str(PyObject* self) noexcept {
  return bind::guarded([&] { return bind::new_str(fmt_cball(cball_of(Borrowed(self))).c_str()); });
}

PyObject* cb_repr(PyObject* self) noexcept {
  return bind::guarded(
      [&] { return bind::new_str(("ComplexBall(" + fmt_cball(cball_of(Borrowed(self))) + ")").c_str()); });
}

// No comparison slot is listed, so == between two balls falls back to object identity and says
// nothing about their values.
const PyType_Slot kComplexBallSlots[] = {
    {Py_tp_new, bind::make_constructor<kComplexBallNewSig, complex_ball_new>()},
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<CBall>)},
    {Py_tp_getset, kComplexBallGetSet},
    {Py_tp_str, reinterpret_cast<void*>(&cb_str)},
    {Py_tp_repr, reinterpret_cast<void*>(&cb_repr)},
    {Py_nb_negative, reinterpret_cast<void*>(&cb_negative)},
    {Py_nb_add, reinterpret_cast<void*>(&cb_binary<cball_flint_add>)},
    {Py_nb_subtract, reinterpret_cast<void*>(&cb_binary<cball_flint_sub>)},
    {Py_nb_multiply, reinterpret_cast<void*>(&cb_binary<cball_flint_mul>)},
    {Py_nb_true_divide, reinterpret_cast<void*>(&cb_binary<cball_flint_div>)},
};

// basicsize has to be the size of the Instance wrapper and not of CBall alone, because cball_of
// and the deallocator treat the object's memory as that type.
const bind::ClassSpec kComplexBallSpec{
    .name = "talvoro.ComplexBall",
    .doc = kComplexBallNewSig.doc,
    .basicsize = static_cast<int>(sizeof(bind::Instance<CBall>)),
    .methods = g_complex_ball_methods,
    .slots = kComplexBallSlots,
};

// ---------------------------------------------------------------- module functions

constexpr bind::Signature kArbBackendAvailableSig{
    .name = "arb_backend_available",
    .doc = "arb_backend_available()\n--\n\n"
           "Whether the process-wide probe of FLINT's ball layer succeeded. When it is False, every ball "
           "computation of the theta unit raises ThetaError E-THETA-002 with the probe's text."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> tv.arb_backend_available()\n"
           "True"};
PyRef py_arb_backend_available(Borrowed, const Args<kArbBackendAvailableSig>&) {
  return bind::new_bool(arb_backend_available());
}

bind::Function g_arb_backend_available_def = bind::make_function<kArbBackendAvailableSig, py_arb_backend_available>();

}  // namespace

PyRef complex_ball_class() { return g_complex_ball_class.get(kComplexBallSpec); }

// Always uses the registered class, so an operation on an instance of a subclass returns a plain
// ComplexBall. The ball is taken by value and moved into the object; if the class cannot be
// obtained, the exception stays pending and the ball is dropped.
PyRef new_complex_ball(CBall z) {
  PyRef cls = complex_ball_class();
  if (!cls) return {};
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()), std::move(z));
}

// prec applies only to numbers converted here. An object that is already a ball is copied and
// keeps its own precision, even when that differs from prec.
std::optional<CBall> complex_ball_from_py(Borrowed obj, std::uint32_t prec) {
  if (const CBall* z = complex_ball_value(obj)) return *z;
  double re = 0.0, im = 0.0;
  if (PyComplex_Check(obj.get())) {
    const Py_complex c = PyComplex_AsCComplex(obj.get());
    if (PyErr_Occurred()) return std::nullopt;
    re = c.real;
    im = c.imag;
  } else {
    re = PyFloat_AsDouble(obj.get());
    // PyFloat_AsDouble returns -1.0 both for the number -1 and on failure, so only the pending
    // exception tells them apart. That exception is then replaced by the message listing the
    // accepted types.
    if (re == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      bind::raise_type_error(kNotAComplexBall);
      return std::nullopt;
    }
  }
  return CBall::from_f64(prec, re, im);
}

std::optional<std::vector<CBall>> complex_balls_from_py(Borrowed iterable, std::uint32_t prec) {
  PyRef it = PyRef::steal(PyObject_GetIter(iterable.get()));
  if (!it) return std::nullopt;
  std::vector<CBall> out;
  // PyIter_Next returns null both at the end and when the iterator raises. The loop ends the same
  // way in either case, so the error check after it is what keeps a partial list from passing as
  // complete.
  while (PyRef item = PyRef::steal(PyIter_Next(it.get()))) {
    auto z = complex_ball_from_py(item, prec);
    if (!z) return std::nullopt;
    out.push_back(std::move(*z));
  }
  if (PyErr_Occurred()) return std::nullopt;
  return out;
}

// The accuracy ladder parks a budget stop behind AccuracyNotReached (E-THETA-010).
PyRef theta_pyerr(const ThetaError& err) { return domain_error_to_pyerr(py_theta_error_type(), err, "E-THETA-010"); }

// Reads through a signed 64-bit integer so that negative and oversized values can be told apart
// from valid ones: 4294967295 is accepted, while 4294967296 and -1 raise the overflow error. out
// is written only on success, so a caller's default survives a failure.
bool domain_u32(Borrowed obj, std::uint32_t& out) {
  std::int64_t v = 0;
  if (!bind::FromPy<std::int64_t>::extract(obj, v)) return false;
  if (v < 0 || v > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
    bind::raise_overflow_error("out of range integral type conversion attempted");
    return false;
  }
  out = static_cast<std::uint32_t>(v);
  return true;
}

// Returns false with the exception pending at the first step that fails; names added before that
// stay in the module. The ball class is created and added first, ahead of the other registrations
// of the unit.
bool register_theta(Borrowed module) {
  PyRef cls = complex_ball_class();
  if (!cls || !add_to_module(module, "ComplexBall", std::move(cls))) return false;
  if (!register_theta_classes(module) || !register_modular_functions(module) ||
      !register_riemann_theta_functions(module))
    return false;
  // Binds the static definition to this module object. The result is checked before it is moved
  // into add_to_module, as with the class above.
  PyRef fn = bind::new_module_function(g_arb_backend_available_def, module);
  if (!fn || !add_to_module(module, "arb_backend_available", std::move(fn))) return false;
  return add_to_module(module, "ThetaError", py_theta_error_type());
}

}  // namespace talvoro::py
