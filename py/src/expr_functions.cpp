/*
 * Builds expression nodes for Python callers: elementary and special functions, min and max, logic
 * and quantifiers, piecewise, and subs, which rewrites an existing expression. A call arrives as
 * parsed arguments; the implementation extracts ExprViews (a pool object plus a node id), makes
 * sure that several operands share one pool, creates the node through the core pool and wraps the
 * resulting id with the same pool object. An empty PyRef is the failure result throughout.
 * Signature constants carry the Python names and docstrings, and the bind::Function definitions at
 * the end join each one to its implementation. Most functions just intern a node, while subs does
 * real work, so it releases the GIL and has to deal with depth and budget errors.
 */
#include "expr_functions.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bind/error.hpp"
#include "bind/extract.hpp"
#include "ball/constant.hpp"
#include "bind/gil.hpp"
#include "budget/budget.hpp"
#include "error_conversion.hpp"
#include "exceptions.hpp"
#include "handles.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "pool_checks.hpp"

namespace talvoro::py {

namespace {

// The signature is a template argument by reference, so it must be an object with static storage
// duration, which is why the signatures below are constants at namespace scope. Tying Args to one
// signature lets get<"name"> be resolved for that function's own parameters.
template <const bind::Signature& S>
using Args = bind::Args<S>;

// An id has meaning only inside the pool that issued it, so the new Python object is given the
// pool object along with the id.
PyRef wrap(const ExprView& e) { return wrap_expr(e.pool_object(), e.id); }

// ---------------------------------------------------------------- one-argument functions
//
// Each builds the unevaluated application of its name and nothing more: what the name means
// (derivative, numeric value, display) is the primitive registry's, which recognises the node
// by name. Only Expr arguments are accepted; there is no arity check and no depth guard.

template <const bind::Signature& S, const char* Node, bind::Name Param>
PyRef unary(Borrowed, const Args<S>& args) {
  // A failed get ends the call with the empty result. There is one operand, hence one pool, and so
  // none of the pool checks that the functions of several arguments need.
  ExprView x;
  if (!args.template get<Param>(x)) return {};
  // Node is the interned name, which can differ from the Python name: the Python function
  // exp_integral_ei builds a node called Ei. The view that comes back supplies both the pool
  // object and the id for wrap.
  return wrap(pool_func_node(Node, x));
}

// These two tails are pasted onto docstrings by adjacent-literal concatenation. The leading space
// belongs to the text: it separates the tail from the sentence that the row has just ended.
#define TALVORO_EXPERIMENTAL " Also re-exported from talvoro.experimental."
#define TALVORO_SURFACED " Surfaced in talvoro.experimental."

// (Python name, interned name, parameter, documentation after the signature line)
#define TALVORO_UNARY_FUNCTIONS(X)                                                                           \
  X(sin, "sin", "expr", "")                                                                                  \
  X(cos, "cos", "expr", "")                                                                                  \
  X(exp, "exp", "expr", "")                                                                                  \
  X(log, "log", "expr", "")                                                                                  \
  X(sqrt, "sqrt", "expr", "")                                                                                \
  X(conjugate, "conjugate", "expr", "Symbolic complex conjugation."                                          \
                                    "\n\nExample:\n\n"                                                       \
                                    ">>> import talvoro as tv\n"                                             \
                                    ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"                     \
                                    ">>> tv.conjugate(x)\n"                                                  \
                                    "conjugate(x)")                                                          \
  X(re, "re", "expr", "Symbolic real part."                                                                  \
                      "\n\nExample:\n\n"                                                                     \
                      ">>> import talvoro as tv\n"                                                           \
                      ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"                                   \
                      ">>> tv.re(x)\n"                                                                       \
                      "re(x)")                                                                               \
  X(im, "im", "expr", "Symbolic imaginary part."                                                             \
                      "\n\nExample:\n\n"                                                                     \
                      ">>> import talvoro as tv\n"                                                           \
                      ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"                                   \
                      ">>> tv.im(x)\n"                                                                       \
                      "im(x)")                                                                               \
  X(arg, "arg", "expr",                                                                                      \
    "Principal argument in (-π, π]. Only domain-safe literal simplifications apply; branch-cut cases stay "  \
    "symbolic."                                                                                              \
    "\n\nExample:\n\n"                                                                                       \
    ">>> import talvoro as tv\n"                                                                             \
    ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"                                                     \
    ">>> tv.arg(x)\n"                                                                                        \
    "arg(x)")                                                                                                \
  X(tan, "tan", "expr", "")                                                                                  \
  X(sinh, "sinh", "expr", "")                                                                                \
  X(cosh, "cosh", "expr", "")                                                                                \
  X(tanh, "tanh", "expr", "")                                                                                \
  X(asin, "asin", "expr", "")                                                                                \
  X(acos, "acos", "expr", "")                                                                                \
  X(atan, "atan", "expr", "")                                                                                \
  X(asinh, "asinh", "expr", "")                                                                              \
  X(acosh, "acosh", "expr", "")                                                                              \
  X(atanh, "atanh", "expr", "")                                                                              \
  X(erf, "erf", "expr", "")                                                                                  \
  X(erfc, "erfc", "expr", "")                                                                                \
  X(exp_integral_ei, "Ei", "expr", "Exponential integral Ei(x); derivative exp(x)/x."                        \
                                   "\n\nExample:\n\n"                                                        \
                                   ">>> import talvoro as tv\n"                                              \
                                   ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"                      \
                                   ">>> tv.exp_integral_ei(x)\n"                                             \
                                   "Ei(x)\n"                                                                 \
                                   ">>> tv.diff(tv.exp_integral_ei(x), x).value\n"                           \
                                   "(exp(x) * x^-1)")                                                        \
  X(log_integral, "li", "expr",                                                                              \
    "Logarithmic integral li(x), a principal value for x > 1; derivative 1/log(x)."                          \
    "\n\nExample:\n\n"                                                                                       \
    ">>> import talvoro as tv\n"                                                                             \
    ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"                                                     \
    ">>> tv.log_integral(x)\n"                                                                               \
    "li(x)\n"                                                                                                \
    ">>> tv.diff(tv.log_integral(x), x).value\n"                                                             \
    "log(x)^-1")                                                                                             \
  X(sin_integral, "Si", "expr", "Sine integral Si(x); derivative sin(x)/x."                                  \
                                "\n\nExample:\n\n"                                                           \
                                ">>> import talvoro as tv\n"                                                 \
                                ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"                         \
                                ">>> tv.sin_integral(x)\n"                                                   \
                                "Si(x)\n"                                                                    \
                                ">>> tv.diff(tv.sin_integral(x), x).value\n"                                 \
                                "(sin(x) * x^-1)")                                                           \
  X(cos_integral, "Ci", "expr", "Cosine integral Ci(x); derivative cos(x)/x."                                \
                                "\n\nExample:\n\n"                                                           \
                                ">>> import talvoro as tv\n"                                                 \
                                ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"                         \
                                ">>> tv.cos_integral(x)\n"                                                   \
                                "Ci(x)\n"                                                                    \
                                ">>> tv.diff(tv.cos_integral(x), x).value\n"                                 \
                                "(cos(x) * x^-1)")                                                           \
  X(sinh_integral, "Shi", "expr", "Hyperbolic sine integral Shi(x); derivative sinh(x)/x."                   \
                                  "\n\nExample:\n\n"                                                         \
                                  ">>> import talvoro as tv\n"                                               \
                                  ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"                       \
                                  ">>> tv.sinh_integral(x)\n"                                                \
                                  "Shi(x)\n"                                                                 \
                                  ">>> tv.diff(tv.sinh_integral(x), x).value\n"                              \
                                  "(sinh(x) * x^-1)")                                                        \
  X(cosh_integral, "Chi", "expr", "Hyperbolic cosine integral Chi(x); derivative cosh(x)/x."                 \
                                  "\n\nExample:\n\n"                                                         \
                                  ">>> import talvoro as tv\n"                                               \
                                  ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"                       \
                                  ">>> tv.cosh_integral(x)\n"                                                \
                                  "Chi(x)\n"                                                                 \
                                  ">>> tv.diff(tv.cosh_integral(x), x).value\n"                              \
                                  "(cosh(x) * x^-1)")                                                        \
  X(abs, "abs", "expr", "")                                                                                  \
  X(sign, "sign", "expr", "")                                                                                \
  X(floor, "floor", "expr", "")                                                                              \
  X(ceil, "ceil", "expr", "")                                                                                \
  X(round, "round", "expr", "")                                                                              \
  X(gamma, "gamma", "expr", "")                                                                              \
  X(lambert_w, "lambert_w", "expr",                                                                          \
    "Lambert W function, principal branch W₀: W(x)·e^W(x) = x." TALVORO_EXPERIMENTAL                         \
    "\n\nExample:\n\n"                                                                                       \
    ">>> import talvoro as tv\n"                                                                             \
    ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"                                                     \
    ">>> tv.lambert_w(x)\n"                                                                                  \
    "lambert_w(x)")                                                                                          \
  X(digamma, "digamma", "expr", "Digamma function ψ(x) = Γ′(x)/Γ(x)." TALVORO_EXPERIMENTAL                   \
                                "\n\nExample:\n\n"                                                           \
                                ">>> import talvoro as tv\n"                                                 \
                                ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"                         \
                                ">>> tv.digamma(x)\n"                                                        \
                                "digamma(x)")                                                                \
  X(bessel_j0, "bessel_j0", "expr", "Bessel function of the first kind J₀(x)." TALVORO_EXPERIMENTAL          \
                                    "\n\nExample:\n\n"                                                       \
                                    ">>> import talvoro as tv\n"                                             \
                                    ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"                     \
                                    ">>> tv.bessel_j0(x)\n"                                                  \
                                    "bessel_j0(x)")                                                          \
  X(bessel_j1, "bessel_j1", "expr", "Bessel function of the first kind J₁(x)." TALVORO_EXPERIMENTAL          \
                                    "\n\nExample:\n\n"                                                       \
                                    ">>> import talvoro as tv\n"                                             \
                                    ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"                     \
                                    ">>> tv.bessel_j1(x)\n"                                                  \
                                    "bessel_j1(x)")                                                          \
  X(trigamma, "trigamma", "expr",                                                                            \
    "Trigamma function ψ₁(x) = ψ′(x) = Σ_{k≥0} (x+k)⁻². It has no derivative rule: differentiating it is "   \
    "error E-DIFF-001."                                                                                      \
    "\n\nExample:\n\n"                                                                                       \
    ">>> import talvoro as tv\n"                                                                             \
    ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"                                                     \
    ">>> tv.trigamma(x)\n"                                                                                   \
    "trigamma(x)\n"                                                                                          \
    ">>> tv.eval_expr(tv.trigamma(x), {x: 1.0})\n"                                                           \
    "1.6449340668482264")                                                                                    \
  X(fresnels, "fresnels", "expr",                                                                            \
    "Fresnel integral S(x) = ∫₀ˣ sin(π t²/2) dt (normalised convention, S(∞) = 1/2)."                        \
    "\n\nExample:\n\n"                                                                                       \
    ">>> import talvoro as tv\n"                                                                             \
    ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"                                                     \
    ">>> tv.fresnels(x)\n"                                                                                   \
    "fresnels(x)")                                                                                           \
  X(fresnelc, "fresnelc", "expr",                                                                            \
    "Fresnel integral C(x) = ∫₀ˣ cos(π t²/2) dt (normalised convention, C(∞) = 1/2)."                        \
    "\n\nExample:\n\n"                                                                                       \
    ">>> import talvoro as tv\n"                                                                             \
    ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"                                                     \
    ">>> tv.fresnelc(x)\n"                                                                                   \
    "fresnelc(x)")                                                                                           \
  X(dilog, "dilog", "expr",                                                                                  \
    "Dilogarithm Li₂(x) = Σ_{k≥1} xᵏ/k², principal branch with its cut along [1, ∞); real on (-∞, 1]; "      \
    "derivative -log(1 - x)/x."                                                                              \
    "\n\nExample:\n\n"                                                                                       \
    ">>> import talvoro as tv\n"                                                                             \
    ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"                                                     \
    ">>> tv.dilog(x)\n"                                                                                      \
    "dilog(x)")                                                                                              \
  X(heaviside, "heaviside", "expr", "Heaviside step θ(x), with θ(0) = 1/2." TALVORO_SURFACED                 \
                                    "\n\nExample:\n\n"                                                       \
                                    ">>> import talvoro as tv\n"                                             \
                                    ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"                     \
                                    ">>> tv.heaviside(x)\n"                                                  \
                                    "heaviside(x)")                                                          \
  X(dirac_delta, "diracdelta", "expr", "Dirac delta δ(x), the derivative of heaviside." TALVORO_SURFACED     \
                                       "\n\nExample:\n\n"                                                    \
                                       ">>> import talvoro as tv\n"                                          \
                                       ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"                  \
                                       ">>> tv.dirac_delta(x)\n"                                             \
                                       "diracdelta(x)")                                                      \
  X(elliptic_k, "EllipticK", "m", "Complete elliptic integral of the first kind K(m)."                       \
                                  "\n\nExample:\n\n"                                                         \
                                  ">>> import talvoro as tv\n"                                               \
                                  ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"                       \
                                  ">>> tv.elliptic_k(x)\n"                                                   \
                                  "EllipticK(x)\n"                                                           \
                                  ">>> tv.eval_expr(tv.elliptic_k(x), {x: 0.0})\n"                           \
                                  "1.5707963267948966")

// Turns one table row into two constants. The row for exp_integral_ei gives
// k_exp_integral_ei_node, holding "Ei", and k_exp_integral_ei_sig, whose doc begins with
// "exp_integral_ei(expr)", then a line of two dashes and a blank line, the layout in which CPython
// keeps a built-in's text signature. The node name needs a named array because a string literal
// cannot itself be the argument for a const char* template parameter.
#define TALVORO_DECLARE_UNARY(PY, NODE, PARAM, DOC)                                         \
  constexpr char k_##PY##_node[] = NODE;                                                     \
  constexpr bind::Signature k_##PY##_sig{.name = #PY, .doc = #PY "(" PARAM ")\n--\n\n" DOC};
// First of two expansions of the table. It has to precede the second one at the end of the file,
// which names these constants as template arguments. Because both read the same rows, a function's
// signature, node name and definition cannot drift apart.
TALVORO_UNARY_FUNCTIONS(TALVORO_DECLARE_UNARY)
#undef TALVORO_DECLARE_UNARY

// ---------------------------------------------------------------- several Func arguments

// Func `name` of the arguments, after the pool check with the labels "a", "b", "c" in order.
PyRef func_of(const char* name, std::initializer_list<ExprView> xs) {
  // One label per position, so a call may pass at most three expressions; the index in the loop is
  // not checked against the array. Longer argument lists need more labels here first.
  static constexpr std::string_view kLabels[] = {"a", "b", "c"};
  // Filled in step with ids: checks serves the pool comparison and ids becomes the child list of
  // the node.
  std::vector<PoolArg> checks;
  IdList ids;
  std::size_t i = 0;
  for (const ExprView& x : xs) {
    checks.emplace_back(kLabels[i++], x);
    // Argument order is kept, and it is the order of the node's children. For atan2 the first
    // child is y and the second is x, so swapping them would build a different expression.
    ids.push_back(x.id);
  }
  // Must come before interning, because an id from another pool would silently refer to some
  // unrelated node of this one. The check is given the node name and the positional labels, not
  // the Python ones: elliptic_f(phi, m) is checked as "EllipticF" with phi as "a" and m as "b".
  if (!check_same_pool(name, checks)) return {};
  // The list must not be empty, since its first element is read without a test. Once the check has
  // passed, every element has the same pool, so the first can stand for all of them.
  const ExprView& first = *xs.begin();
  return wrap_expr(first.pool_object(), first.core().intern_func(name, ids));
}

// Shared body of the two-argument functions whose arguments are both required. A and B are the
// parameter names to look up, and their order here, not in the caller's keywords, fixes the order
// of the node's children. Node must point to a named constant, as for unary.
template <const bind::Signature& S, const char* Node, bind::Name A, bind::Name B>
PyRef binary(Borrowed, const Args<S>& args) {
  ExprView a, b;
  // The short circuit matters: if A cannot be extracted, B is not tried, so a second conversion
  // does not run while the first error is pending.
  if (!args.template get<A>(a) || !args.template get<B>(b)) return {};
  return func_of(Node, {a, b});
}

// Named arrays for the Node parameter of binary, which cannot take a string literal directly. They
// hold the interned names that identify the nodes, so changing one changes which function the node
// denotes, not merely a label.
constexpr char kAtan2[] = "atan2";
constexpr char kMin[] = "min";
constexpr char kMax[] = "max";
constexpr char kEllipticF[] = "EllipticF";

// The first line of doc is the one place in this signature where the parameters are named, so the
// names passed to get, or to binary as A and B, have to agree with it. Here that means "y" and
// "x", in the order that atan2 conventionally uses.
constexpr bind::Signature kAtan2Sig{
    .name = "atan2",
    .doc = "atan2(y, x)\n--\n\n"
           "The two-argument arctangent: the angle of the point (x, y) in (-π, π], so that atan2(1, -1) is "
           "3π/4, as an unevaluated Func node of y and x.\n\n"
           "Example:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x, y = pool.symbol(\"x\"), pool.symbol(\"y\")\n"
           ">>> tv.atan2(y, x)\n"
           "atan2(y, x)\n"
           ">>> tv.eval_expr(tv.atan2(y, x), {y: 1.0, x: -1.0})\n"
           "2.356194490192345"};
// Nothing is compared when the node is built: func_of interns the two operands as they are, and a
// number appears only on evaluation, as in the example where x = 3.0 against 1 gives 1.0.
constexpr bind::Signature kMinSig{
    .name = "min",
    .doc = "min(a, b)\n--\n\n"
           "The smaller of a and b, as an unevaluated Func node that evaluates to a number wherever both do.\n\n"
           "Example:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> tv.min(x, pool.integer(1))\n"
           "min(x, 1)\n"
           ">>> tv.eval_expr(tv.min(x, pool.integer(1)), {x: 3.0})\n"
           "1.0"};
constexpr bind::Signature kMaxSig{
    .name = "max",
    .doc = "max(a, b)\n--\n\n"
           "The larger of a and b, as an unevaluated Func node that evaluates to a number wherever both do.\n\n"
           "Example:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> tv.max(x, pool.integer(1))\n"
           "max(x, 1)\n"
           ">>> tv.eval_expr(tv.max(x, pool.integer(1)), {x: 3.0})\n"
           "3.0"};
// The Python name and the node name differ here: calls go through elliptic_f, while the node is
// interned, and so printed in the example, as EllipticF.
constexpr bind::Signature kEllipticFSig{
    .name = "elliptic_f",
    .doc = "elliptic_f(phi, m)\n--\n\nIncomplete elliptic integral of the first kind F(phi, m)."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> tv.elliptic_f(pool.symbol('phi'), x)\n"
           "EllipticF(phi, x)"};

// The meaning of arg1 depends on whether arg2 is present. Alone it is the parameter m of the
// complete integral; with arg2 it is phi, and arg2 is m. The default None in the first doc line is
// what makes the second argument optional.
constexpr bind::Signature kEllipticESig{
    .name = "elliptic_e",
    .doc = "elliptic_e(arg1, arg2=None)\n--\n\n"
           "Elliptic integral of the second kind: with one argument the complete integral E(m), with two the "
           "incomplete integral E(phi, m)."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> tv.elliptic_e(x)\n"
           "EllipticE(x)\n"
           ">>> tv.elliptic_e(pool.symbol('phi'), x)\n"
           "EllipticE(phi, x)"};
// Handles the optional second argument, which binary cannot express. Both forms intern the same
// name, EllipticE, so the number of children is what tells the complete integral from the
// incomplete one; code that inspects such a node has to look at its arity.
PyRef py_elliptic_e(Borrowed, const Args<kEllipticESig>& args) {
  ExprView a;
  // Stays empty when arg2 takes its default None, which is not an error. A false result from get
  // is a different case: the argument was given but could not be converted, and the call fails.
  std::optional<ExprView> b;
  if (!args.get<"arg1">(a) || !args.get<"arg2">(b)) return {};
  // A single operand cannot mix pools, so this path goes straight to the one-argument builder. The
  // two-operand path goes through func_of for the sake of its pool check.
  if (!b) return wrap(pool_func_node("EllipticE", a));
  return func_of("EllipticE", {a, *b});
}

constexpr bind::Signature kEllipticPiSig{
    .name = "elliptic_pi",
    .doc = "elliptic_pi(n, phi, m)\n--\n\nIncomplete elliptic integral of the third kind Π(n, phi, m)."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> tv.elliptic_pi(pool.symbol('n'), pool.symbol('phi'), x)\n"
           "EllipticPi(n, phi, x)"};
// Uses func_of with its full three labels: n, phi and m are checked as "a", "b" and "c" and become
// the children in that order, giving EllipticPi(n, phi, m).
PyRef py_elliptic_pi(Borrowed, const Args<kEllipticPiSig>& args) {
  ExprView n, phi, m;
  if (!args.get<"n">(n) || !args.get<"phi">(phi) || !args.get<"m">(m)) return {};
  return func_of("EllipticPi", {n, phi, m});
}

// ---------------------------------------------------------------- logic

constexpr std::string_view kSamePoolMessage = "[E-POOL-001] expressions must belong to the same ExprPool";

// The two arguments A and B, which must hold the same pool object; no check that they are
// predicates or that a bound variable is a symbol.
template <const bind::Signature& S, ExprId (*Build)(const ExprPool&, ExprId, ExprId), bind::Name A, bind::Name B>
PyRef logic_binary(Borrowed, const Args<S>& args) {
  // Common body for And, Or, Forall and Exists, which differ in the Build function and in the
  // parameter names. Build receives A's id first, so for the quantifiers the variable precedes the
  // body.
  ExprView a, b;
  if (!args.template get<A>(a) || !args.template get<B>(b)) return {};
  // Compares the Python pool objects by identity, so two separate pools with equal contents still
  // count as different. It has to stand before Build, which sees bare ids and could not tell that
  // b came from elsewhere. Unlike the check in func_of, this one raises a fixed message that names
  // neither the function nor the argument.
  if (a.pool != b.pool) return bind::raise_instance(pool_error(kSamePoolMessage));
  return wrap_expr(a.pool_object(), Build(a.core(), a.id, b.id));
}

// pred_and takes a list of operands, while logic_binary needs a function of exactly two ids; this
// adapter and the next bridge the difference. forall and exists already have the required shape
// and are passed to logic_binary directly.
ExprId and_of(const ExprPool& pool, ExprId a, ExprId b) { return pred_and(pool, {a, b}); }
ExprId or_of(const ExprPool& pool, ExprId a, ExprId b) { return pred_or(pool, {a, b}); }

// The capital letters in And, Or and Not are needed for use from Python: the lower-case words are
// keywords there, so an attribute such as tv.and would be a syntax error.
constexpr bind::Signature kAndSig{
    .name = "And", .doc = "And(a, b)\n--\n\nConjunction of two predicate expressions of one pool."
                          "\n\nExample:\n\n"
                          ">>> import talvoro as tv\n"
                          ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
                          ">>> tv.And(pool.gt(x, pool.integer(0)), pool.lt(x, pool.integer(1)))\n"
                          "((x > 0) ∧ (x < 1))"};
constexpr bind::Signature kOrSig{
    .name = "Or", .doc = "Or(a, b)\n--\n\nDisjunction of two predicate expressions of one pool."
                         "\n\nExample:\n\n"
                         ">>> import talvoro as tv\n"
                         ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
                         ">>> tv.Or(pool.lt(x, pool.integer(0)), pool.gt(x, pool.integer(1)))\n"
                         "((x < 0) ∨ (x > 1))"};
// The variable is an ordinary expression argument, and its id is handed to forall as the first
// operand. The body refers to it simply by containing the same node, as x does in the example.
constexpr bind::Signature kForallSig{.name = "Forall", .doc = "Forall(var, body)\n--\n\n∀ var . body"
    "\n\nExample:\n\n"
    ">>> import talvoro as tv\n"
    ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
    ">>> tv.Forall(x, pool.ge(x ** 2, pool.integer(0)))\n"
    "∀ x . (x^2 ≥ 0)"};
constexpr bind::Signature kExistsSig{.name = "Exists", .doc = "Exists(var, body)\n--\n\n∃ var . body"
    "\n\nExample:\n\n"
    ">>> import talvoro as tv\n"
    ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
    ">>> tv.Exists(x, pool.pred_eq(x ** 2, pool.integer(2)))\n"
    "∃ x . (x^2 = 2)"};

constexpr bind::Signature kNotSig{.name = "Not", .doc = "Not(a)\n--\n\nNegation of a predicate expression."
    "\n\nExample:\n\n"
    ">>> import talvoro as tv\n"
    ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
    ">>> tv.Not(pool.lt(x, pool.integer(0)))\n"
    "¬((x < 0))"};
// One operand, so no pool check. The negation comes from pred_not and not from a Func node with a
// name, which is why this does not go through unary.
PyRef py_not(Borrowed, const Args<kNotSig>& args) {
  ExprView a;
  if (!args.get<"a">(a)) return {};
  return wrap_expr(a.pool_object(), pred_not(a.core(), a.id));
}

// ---------------------------------------------------------------- piecewise

constexpr bind::Signature kPiecewiseSig{
    .name = "piecewise",
    .doc = "piecewise(branches, default)\n--\n\n"
           "A piecewise expression: the value of the first branch whose condition holds, else default. branches "
           "is a list of (condition, value) pairs whose conditions are meant to be predicates built with the "
           "pool's predicate constructors."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> tv.piecewise([(pool.lt(x, pool.integer(0)), -x)], x)\n"
           "Piecewise(((x < 0), (x * -1)); default=x)"};
// Works in stages: unpack every branch, extract the default, check all pools together, and only
// then reduce everything to ids and build. Nothing is created in the pool until the whole input
// has been accepted. An empty branch list passes every stage, and piecewise is then called with no
// branches and the default alone.
PyRef py_piecewise(Borrowed, const Args<kPiecewiseSig>& args) {
  std::vector<PyRef> items;
  if (!args.get<"branches">(items)) return {};
  std::vector<std::pair<ExprView, ExprView>> branches;
  branches.reserve(items.size());
  for (const PyRef& item : items) {  // `items` keeps every element, and so its Exprs, alive
    // Borrowed references into the tuple, valid because items still owns that tuple. Each branch
    // must be a tuple of exactly two elements, condition first.
    Borrowed pair[2];
    ExprView condition, value;
    // The tests run left to right and stop at the first failure, which keeps pair[0] and pair[1]
    // from being read unless extract_tuple has filled them. A condition merely has to be an
    // expression; whether it is a predicate is not tested here.
    if (!bind::extract_tuple(item, 2, pair) || !bind::from_py(pair[0], condition) || !bind::from_py(pair[1], value)) {
      // The conversion helpers work on a bare object and do not know which parameter it came from,
      // so their error is completed here with the argument's name.
      args.prefix_error<"branches">();
      return {};
    }
    branches.emplace_back(condition, value);
  }
  // Read after the branches, so when both arguments are bad the error about branches is the one
  // raised.
  ExprView dflt;
  if (!args.get<"default">(dflt)) return {};

  // Two pool pointers per branch, condition then value, hence the doubled reserve: three branches
  // give six entries. Checking both matters, since a value from a foreign pool is as wrong as a
  // condition from one.
  std::vector<PyObject*> branch_pools;
  branch_pools.reserve(2 * branches.size());
  for (const auto& [c, v] : branches) {
    branch_pools.push_back(c.pool);
    branch_pools.push_back(v.pool);
  }
  // The branch pools are passed as a span, which refers to the vector's storage without copying
  // it, so branch_pools must stay alive and unchanged for the duration of this call. All branches
  // share one label, whichever of them is at odds.
  if (!check_same_pool("piecewise", {PoolArg("default", dflt),
                                     PoolArg("branches", std::span<PyObject* const>(branch_pools))}))
    return {};
  // From here bare ids are enough, since the check above has established that they all belong to
  // the default's pool.
  std::vector<std::pair<ExprId, ExprId>> ids;
  ids.reserve(branches.size());
  // The order of the list is kept because it carries meaning: the first branch whose condition
  // holds gives the value, so reordering overlapping conditions would change the result.
  for (const auto& [c, v] : branches) ids.emplace_back(c.id, v.id);
  return wrap_expr(dflt.pool_object(), piecewise(dflt.core(), std::move(ids), dflt.id));
}

// ---------------------------------------------------------------- subs

constexpr bind::Signature kSubsSig{
    .name = "subs",
    .doc = "subs(expr, mapping)\n--\n\n"
           "Replaces every sub-expression of expr that is a key of mapping (a dict) by its value. Keys and values "
           "are expressions of expr's pool, results standing for their value, or Python numbers. A replacement "
           "is not rewritten again, and bound variables of quantifiers are never replaced (they are renamed when "
           "a replacement would capture them). Afterwards predicates that became decidable are folded to True or False "
           "(numbers compared exactly, other constants by rigorous enclosures) and piecewise branches they decide are "
           "resolved."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> tv.subs(x ** 2 + 1, {x: 3})\n"
           "(1 + 3^2)\n"
           ">>> tv.subs(tv.sin(x), {x: pool.symbol('y') + 1})\n"
           "sin((1 + y))"};
// Runs in three parts. With the GIL held, the dict is converted into a map from node id to node
// id; then the substitution and the folding run without the GIL on core data alone; finally, with
// the GIL held again, errors are turned into Python exceptions or the resulting id is wrapped.
PyRef py_subs(Borrowed, const Args<kSubsSig>& args) {
  ExprView e;
  if (!args.get<"expr">(e)) return {};
  // Fetches the argument unconverted, because the loop below needs the dict itself, both to walk
  // it and to notice changes to it.
  Borrowed mapping = args.given<"mapping">();
  // Accepts dict and its subclasses; other mapping types are refused. The test is also what makes
  // the PyDict_Size and PyDict_Next calls below legitimate, as they require a dict.
  if (!PyDict_Check(mapping.get())) {
    bind::raise_conversion_error(mapping, "PyDict");
    args.prefix_error<"mapping">();
    return {};
  }
  // Taken from expr, this is the pool that keys and values have to fit into and the one the result
  // is wrapped with.
  const Borrowed pool = e.pool_object();

  // The conversions may run Python code (__index__, __float__, ...) that changes the dict under
  // the walk; that is refused as the dict's own iterator refuses it, with its RuntimeError. Each
  // item is held by a reference of its own while it is converted.
  const Py_ssize_t size = PyDict_Size(mapping.get());
  SubsMap map;
  // The size is an upper bound, since two different Python keys may convert to the same node id
  // and then share one entry.
  map.reserve(static_cast<std::size_t>(size));
  // An opaque cursor owned by PyDict_Next: it must start at 0 and not be altered. It is not an
  // item count, because the slots it steps through may have gaps, so seen counts the items
  // separately.
  Py_ssize_t pos = 0;
  Py_ssize_t seen = 0;
  PyObject* key_ptr = nullptr;
  PyObject* value_ptr = nullptr;
  while (PyDict_Next(mapping.get(), &pos, &key_ptr, &value_ptr)) {
    // Catches a change that leaves the size alone. With two items, suppose converting the second
    // deletes one key and adds another: the size is still 2, so the check further down passes, but
    // the walk then offers a third item while seen is already 2, and the call is refused.
    if (seen == size) return bind::raise_error(PyExc_RuntimeError, "dictionary keys changed during iteration");
    ++seen;
    // PyDict_Next hands out borrowed references. Both are secured before either conversion starts,
    // because converting the key may already run code that removes the entry and would otherwise
    // free the value too.
    const PyRef key = PyRef::from_borrowed(key_ptr);
    const PyRef value = PyRef::from_borrowed(value_ptr);
    ExprId from = 0;
    ExprId to = 0;
    // Python numbers become nodes of the pool here: for {x: 3}, from is the id of x and to is the
    // id of the integer 3. The key is converted first, and a failure in either abandons the whole
    // call, so no partial map is ever applied.
    if (!expr_like_in_pool(pool, key, from) || !expr_like_in_pool(pool, value, to)) return {};
    // Tested after the conversions and before the next PyDict_Next, since inserting or deleting
    // may rearrange the table and leave pos without meaning.
    if (PyDict_Size(mapping.get()) != size)
      return bind::raise_error(PyExc_RuntimeError, "dictionary changed size during iteration");
    map.insert_or_assign(from, to);  // two keys of one id: the later item wins
  }

  // A shared owner of the core pool, held for the rest of the call. While the GIL is released,
  // other threads may drop Python objects, and the pool's lifetime must not hang on them.
  std::shared_ptr<ExprPool> core = shared_core_pool(pool);
  // Done while the GIL is still held, since a refusal is raised as a Python exception, and before
  // any rewriting, so an expression that is too deep costs no work.
  if (auto refused = check_depth(*core, e.id)) return raise_depth_refusal(*refused);
  // A plain copy of the id, so that the lambda below captures no view of a Python object.
  const ExprId root = e.id;
  // Substitute, then fold the predicates and piecewise branches that became decidable. A ball
  // evaluation stopped by the budget inside the folding parks its stop; it is reported as well.
  take_pending_budget_error();
  // Nothing in this lambda may touch the Python API or a reference count, as the GIL is not held
  // while it runs. It captures just the core pool, the root id and the finished map. Capturing by
  // reference is sound because the call hands back the lambda's result, so the locals outlive its
  // run.
  auto result = bind::without_gil([&]() -> std::expected<ExprId, BudgetTimeError> {
    auto substituted = subs(*core, root, map);
    // A substitution that ran out of budget is passed on unchanged, and the folding, which needs a
    // valid id, is skipped.
    if (!substituted) return substituted;
    // Folding works on the substituted expression, where conditions may have become numeric. With
    // {x: 3}, a piecewise whose branch holds for x < 0 and whose default is x now has the
    // condition 3 < 0, which folds to False, and the default 3 remains.
    return fold_constant_conditions(*core, *substituted);
  });
  // Both kinds of failure may be present at once. The returned one is raised, and the parked one
  // is taken and dropped first so that it cannot turn up later as the error of an unrelated call.
  if (!result) {
    take_pending_budget_error();
    return bind::raise_instance(budget_time_error_to_pyerr(py_budget_exceeded_error_type(), result.error()));
  }
  // A result can exist although an evaluation inside the folding was cut short, so success alone
  // is not enough to return it. Because the pending slot was emptied just before the work began, a
  // stop found here stems from this call and not from an earlier one.
  if (std::optional<PyRef> parked = budget_exceeded_to_pyerr()) return bind::raise_instance(std::move(*parked));
  return wrap_expr(pool, *result);
}

}  // namespace

// Second use of the rows. For sin it defines py_sin_def from k_sin_sig, k_sin_node and "expr".
// PARAM must be the same text that the first expansion put into the signature, which the shared
// row guarantees. NODE and DOC are not needed again, but the macro has to accept them because each
// row supplies four arguments.
#define TALVORO_DEFINE_UNARY(PY, NODE, PARAM, DOC) \
  bind::Function py_##PY##_def = bind::make_function<k_##PY##_sig, unary<k_##PY##_sig, k_##PY##_node, PARAM>>();
// Expanded outside the unnamed namespace, so the Function objects have external linkage while the
// constants they refer to stay private to this file. The table is undefined right after, so any
// further use of it has to go before that point.
TALVORO_UNARY_FUNCTIONS(TALVORO_DEFINE_UNARY)
#undef TALVORO_DEFINE_UNARY
#undef TALVORO_UNARY_FUNCTIONS
#undef TALVORO_EXPERIMENTAL
#undef TALVORO_SURFACED

bind::Function py_subs_def = bind::make_function<kSubsSig, py_subs>();
// The "y" and "x" given here set the child order of the node: y first, matching the signature.
// Exchanging them would still compile but would build the arctangent of the swapped point.
bind::Function py_atan2_def = bind::make_function<kAtan2Sig, binary<kAtan2Sig, kAtan2, "y", "x">>();
bind::Function py_min_def = bind::make_function<kMinSig, binary<kMinSig, kMin, "a", "b">>();
bind::Function py_max_def = bind::make_function<kMaxSig, binary<kMaxSig, kMax, "a", "b">>();
// Has a function of its own instead of binary because its second argument may be absent.
bind::Function py_elliptic_e_def = bind::make_function<kEllipticESig, py_elliptic_e>();
// The names "phi" and "m" are looked up in the signature's parameter list, while kEllipticF
// supplies the separate name of the node.
bind::Function py_elliptic_f_def = bind::make_function<kEllipticFSig, binary<kEllipticFSig, kEllipticF, "phi", "m">>();
bind::Function py_elliptic_pi_def = bind::make_function<kEllipticPiSig, py_elliptic_pi>();
bind::Function py_piecewise_def = bind::make_function<kPiecewiseSig, py_piecewise>();
// And and Or pass the adapters that wrap two ids into a list. The names "a" and "b" are those of
// the two signatures.
bind::Function py_and_def = bind::make_function<kAndSig, logic_binary<kAndSig, and_of, "a", "b">>();
bind::Function py_or_def = bind::make_function<kOrSig, logic_binary<kOrSig, or_of, "a", "b">>();
bind::Function py_not_def = bind::make_function<kNotSig, py_not>();
// Here "var" takes the place of A, so it is extracted first and reaches forall ahead of the body;
// the definition of Exists below follows the same order.
bind::Function py_forall_def = bind::make_function<kForallSig, logic_binary<kForallSig, forall, "var", "body">>();
bind::Function py_exists_def = bind::make_function<kExistsSig, logic_binary<kExistsSig, exists, "var", "body">>();

}  // namespace talvoro::py
