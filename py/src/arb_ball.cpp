/*
 * Binds the Ball arithmetic to Python as a number type. Python arguments are turned into doubles
 * or into pointers to the balls inside other instances, the ball functions compute on them, and
 * ball results of operators and methods go out through new_arb_ball, which wraps them in a fresh
 * instance. Existing instances are not modified, so operations that consume an operand work on a
 * copy. The class lives in one shared type cell: arb_ball_class fills it on demand, while
 * arb_ball_value only looks at it.
 */
#include "arb_ball.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "ball/functions.hpp"
#include "bind/function.hpp"
#include "bind/guard.hpp"
#include "bind/type.hpp"
#include "convert.hpp"

namespace talvoro::py {

namespace {

using bind::Args;

bind::TypeCell g_arb_ball_class;

// Makes no type check of its own, so it is meant for the self of this class's methods and slots.
// Operands that may be foreign objects go through arb_ball_value instead.
const Ball& ball_of(Borrowed self) { return bind::instance_value<Ball>(self.get()); }

// A double as the text form writes it: NaN, inf and -inf by name, else `finite(v)`.
template <class F>
std::string number_text(double v, F&& finite) {
  // The special values must be caught before `finite` runs: radius_text searches its text for an
  // 'e', and "inf" has none, so std::stoi would be given "inf" and throw.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return finite(v);
}

// Scientific notation with two digits after the point and a plain exponent: 1.00e-3, 0.00e0.
std::string radius_text(double r) {
  return number_text(r, [](double v) {
    const std::string s = fmt::format("{:.2e}", v);  // "1.00e-03"
    const std::size_t e = s.find('e');
    // Going through an int drops the plus sign and the leading zeros: "-03" becomes -3 and "+00"
    // becomes 0.
    const int exponent = std::stoi(s.substr(e + 1));
    return fmt::format("{}e{}", s.substr(0, e), exponent);
  });
}

// Midpoint 1.5 with radius 0.001 gives "ArbBall(1.500000 ± 1.00e-3)". The midpoint has six fixed
// decimals, so 1e-9 shows as 0.000000. Both numbers are rounded to nearest, so the text is for
// reading and is not a bound; lo and hi are.
std::string arb_ball_text(const Ball& b) {
  const double mid = mpfr_get_d(b.mid.get(), MPFR_RNDN);
  const double rad = mpfr_get_d(b.rad.get(), MPFR_RNDN);
  return "ArbBall(" + number_text(mid, [](double v) { return fmt::format("{:.6f}", v); }) + " \u00b1 " +
         radius_text(rad) + ")";
}

// ---------------------------------------------------------------- constructor

constexpr bind::Signature kArbBallNewSig{
    .name = "ArbBall",
    .doc = "ArbBall(mid, rad=0.0, prec=128)\n--\n\n"
           "A real ball: every number within rad of mid, held as an MPFR midpoint and radius at prec bits of "
           "working precision. mid is rounded to nearest at prec bits, rad is taken by its magnitude. The "
           "operators + - * / and negation, and the methods sin, cos, exp, log and sqrt, return new balls that "
           "enclose every result of the operation on members of the operands."};

PyRef arb_ball_new(PyTypeObject* type, const Args<kArbBallNewSig>& args) {
  double mid = 0.0;
  double rad = 0.0;
  std::uint32_t prec = 128;
  // Stops at the first argument that fails to convert; the empty PyRef tells the caller that an
  // error is pending.
  if (!args.get<"mid">(mid) || !args.get<"rad">(rad) || !args.get<"prec">(prec)) return {};
  // prec is checked before any ball is built with it.
  if (!check_precision_bits(prec)) return {};
  return bind::new_instance(type, ball_from_f64_pair(mid, rad, prec));
}

// ---------------------------------------------------------------- properties

template <PyRef (*Get)(const Ball&)>
PyObject* ball_getter(PyObject* self, void*) noexcept {
  // The function is noexcept, so a C++ exception leaving it would end the process; the work
  // therefore runs inside guarded. Get is a template argument because the getter table needs a
  // plain function pointer for each property.
  return bind::guarded([&] { return Get(ball_of(Borrowed(self))); });
}

PyRef get_mid(const Ball& b) { return PyRef::steal(PyFloat_FromDouble(mpfr_get_d(b.mid.get(), MPFR_RNDN))); }
// Rounding up keeps the float from understating the radius: a nonzero radius too small for a
// double becomes the smallest subnormal, not 0.
PyRef get_rad(const Ball& b) { return PyRef::steal(PyFloat_FromDouble(mpfr_get_d(b.rad.get(), MPFR_RNDU))); }
PyRef get_lo(const Ball& b) { return PyRef::steal(PyFloat_FromDouble(b.lo_f64())); }
PyRef get_hi(const Ball& b) { return PyRef::steal(PyFloat_FromDouble(b.hi_f64())); }
PyRef get_is_exact(const Ball& b) { return bind::new_bool(ball_is_exact(b)); }

// The null setters make the properties read-only, and the all-null entry ends the table.
PyGetSetDef kArbBallGetSet[] = {
    {"mid", &ball_getter<get_mid>, nullptr, "The midpoint, rounded to the nearest float.", nullptr},
    {"rad", &ball_getter<get_rad>, nullptr, "The radius, rounded up to a float.", nullptr},
    {"lo", &ball_getter<get_lo>, nullptr, "The lower end mid - rad, rounded down to a float (-inf for a ball that is not finite).", nullptr},
    {"hi", &ball_getter<get_hi>, nullptr, "The upper end mid + rad, rounded up to a float (+inf for a ball that is not finite).", nullptr},
    {"is_exact", &ball_getter<get_is_exact>, nullptr, "True when the radius is exactly zero and midpoint and radius are finite.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---------------------------------------------------------------- methods

constexpr bind::Signature kBallContainsSig{
    .name = "contains",
    .doc = "contains($self, v)\n--\n\n"
           "Whether the float v lies in [mid - rad, mid + rad] (ends rounded to nearest at the ball's precision); "
           "True for every v when the midpoint or radius is not finite.",
    .owner = "ArbBall"};
PyRef arb_contains(Borrowed self, const Args<kBallContainsSig>& args) {
  double v = 0.0;
  if (!args.get<"v">(v)) return {};
  return bind::new_bool(ball_contains_f64(ball_of(self), v));
}

// Defines the signature k_NAME_sig and the function arb_NAME, which forwards to ball_NAME. It fits
// only operations that yield a ball for every input; log and sqrt can refuse theirs and are
// written out below. DOC must be a string literal, since it is joined to the text before it.
#define TALVORO_ARB_UNARY(NAME, DOC)                                                          \
  constexpr bind::Signature k_##NAME##_sig{                                                   \
      .name = #NAME, .doc = #NAME "($self)\n--\n\n" DOC, .owner = "ArbBall"};                 \
  PyRef arb_##NAME(Borrowed self, const Args<k_##NAME##_sig>&) { return new_arb_ball(ball_##NAME(ball_of(self))); }

TALVORO_ARB_UNARY(sin, "A ball enclosing sin over this ball.")
TALVORO_ARB_UNARY(cos, "A ball enclosing cos over this ball.")
TALVORO_ARB_UNARY(exp, "A ball enclosing exp over this ball.")
#undef TALVORO_ARB_UNARY

constexpr bind::Signature kLogSig{
    .name = "log",
    .doc = "log($self)\n--\n\nA ball enclosing log over this ball; ValueError when the ball reaches 0 or below.",
    .owner = "ArbBall"};
PyRef arb_log(Borrowed self, const Args<kLogSig>&) {
  // The result is empty when the ball leaves the domain of log. Midpoint 1 with radius 1 reaches
  // down to 0 and is refused here, while sqrt accepts it.
  auto r = ball_log(ball_of(self));
  if (!r) return bind::raise_value_error("log undefined for a ball containing non-positive values");
  return new_arb_ball(std::move(*r));
}

constexpr bind::Signature kSqrtSig{
    .name = "sqrt",
    .doc = "sqrt($self)\n--\n\nA ball enclosing sqrt over this ball; ValueError when the ball reaches below 0.",
    .owner = "ArbBall"};
PyRef arb_sqrt(Borrowed self, const Args<kSqrtSig>&) {
  auto r = ball_sqrt(ball_of(self));
  if (!r) return bind::raise_value_error("sqrt undefined for a ball containing negative values");
  return new_arb_ball(std::move(*r));
}

// A method becomes visible in Python only through its entry here; a signature and a function alone
// are not enough.
bind::Function g_arb_ball_methods[] = {
    bind::make_function<kBallContainsSig, arb_contains>(), bind::make_function<k_sin_sig, arb_sin>(),
    bind::make_function<k_cos_sig, arb_cos>(),          bind::make_function<k_exp_sig, arb_exp>(),
    bind::make_function<kLogSig, arb_log>(),            bind::make_function<kSqrtSig, arb_sqrt>(),
};

// ---------------------------------------------------------------- number protocol and text

PyObject* arb_negative(PyObject* self) noexcept {
  // Negates a temporary copy, because other Python references may share this instance.
  return bind::guarded([&] { return new_arb_ball(Ball(ball_of(Borrowed(self))).neg()); });
}

enum class Op { Add, Sub, Mul, Div };

// One body for the four arithmetic slots; O is fixed at compile time, so each slot gets its own
// function.
template <Op O>
PyObject* arb_binary(PyObject* a, PyObject* b) noexcept {
  return bind::guarded([&]() -> PyRef {
    const Ball* x = arb_ball_value(Borrowed(a));
    const Ball* y = arb_ball_value(Borrowed(b));
    // Python calls the slot with the operands in source order, so in `2 + ball` the foreign object
    // is `a`. NotImplemented lets Python try the other operand's type and then raise TypeError.
    // Plain numbers are not converted to balls here.
    if (x == nullptr || y == nullptr) return PyRef::from_borrowed(Py_NotImplemented);
    switch (O) {
      // The copies let the callee consume its operands while the Python instances keep their
      // values.
      case Op::Add: return new_arb_ball(ball_add_owned(Ball(*x), Ball(*y)));
      case Op::Sub: return new_arb_ball(ball_sub(Ball(*x), Ball(*y)));
      case Op::Mul: return new_arb_ball(ball_mul(*x, *y));
      case Op::Div: {
        auto q = ball_div(Ball(*x), Ball(*y));
        // The whole divisor counts, not just its midpoint: midpoint 0.5 with radius 1 spans [-0.5,
        // 1.5] and is refused.
        if (!q) return bind::raise_error(PyExc_ZeroDivisionError, "division by a ball containing zero");
        return new_arb_ball(std::move(*q));
      }
    }
    return {};
  });
}

PyObject* arb_str(PyObject* self) noexcept {
  // The temporary string lives until the end of the full expression, so the pointer stays valid
  // throughout new_str.
  return bind::guarded([&] { return bind::new_str(arb_ball_text(ball_of(Borrowed(self))).c_str()); });
}

const PyType_Slot kArbBallSlots[] = {
    {Py_tp_new, bind::make_constructor<kArbBallNewSig, arb_ball_new>()},
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<Ball>)},
    {Py_tp_getset, kArbBallGetSet},
    {Py_tp_str, reinterpret_cast<void*>(&arb_str)},
    {Py_tp_repr, reinterpret_cast<void*>(&arb_str)},
    {Py_nb_negative, reinterpret_cast<void*>(&arb_negative)},
    {Py_nb_add, reinterpret_cast<void*>(&arb_binary<Op::Add>)},
    {Py_nb_subtract, reinterpret_cast<void*>(&arb_binary<Op::Sub>)},
    {Py_nb_multiply, reinterpret_cast<void*>(&arb_binary<Op::Mul>)},
    {Py_nb_true_divide, reinterpret_cast<void*>(&arb_binary<Op::Div>)},
};

// The Ball is stored inside the Python object, so basicsize, instance_dealloc and instance_value
// must all name the same type.
const bind::ClassSpec kArbBallSpec{
    .name = "talvoro.ArbBall",
    .doc = kArbBallNewSig.doc,
    .basicsize = static_cast<int>(sizeof(bind::Instance<Ball>)),
    .methods = g_arb_ball_methods,
    .slots = kArbBallSlots,
};

}  // namespace

PyRef arb_ball_class() { return g_arb_ball_class.get(kArbBallSpec); }

PyRef new_arb_ball(Ball ball) {
  // Holds a reference to the class while the instance is made; when the class cannot be created,
  // its pending error is passed on.
  PyRef cls = arb_ball_class();
  if (!cls) return {};
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()), std::move(ball));
}

const Ball* arb_ball_value(Borrowed obj) noexcept {
  // Reads the cell without creating the class: before the class exists no object can be an
  // instance of it, so null is the right answer. Subclass instances pass the check too. The
  // returned pointer aims into `obj` and is valid only while that object lives.
  PyTypeObject* t = g_arb_ball_class.type();
  if (t == nullptr || !PyObject_TypeCheck(obj.get(), t)) return nullptr;
  return &bind::instance_value<Ball>(obj.get());
}

}  // namespace talvoro::py
