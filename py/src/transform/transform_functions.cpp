/*
 * Exposes six symbolic transforms (Laplace, Fourier and Z, each with its inverse) to Python, plus
 * a reader for the hypotheses they assumed. Each transform binding pairs a constexpr signature
 * with a thin function that hands a core call to one shared frame, which checks the arguments,
 * runs the core without the interpreter lock and turns the result into an expression or a Python
 * exception. State passes between calls through a thread-local list of rendered conditions: the
 * frame replaces it after the core returns, and the reader copies it into a new Python list. A
 * caller must therefore read the conditions on the thread that ran the transform, and before the
 * next transform that replaces them.
 */
#include "transform/transform_functions.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bind/error.hpp"
#include "bind/extract.hpp"
#include "bind/gil.hpp"
#include "bind/guard.hpp"
#include "budget/budget.hpp"
#include "error_conversion.hpp"
#include "exceptions.hpp"
#include "handles.hpp"
#include "kernel/pool.hpp"
#include "pool_checks.hpp"
#include "simplify/derivation.hpp"
#include "transform/fourier.hpp"
#include "transform/laplace.hpp"
#include "transform/side_conditions.hpp"
#include "transform/ztransform.hpp"

namespace talvoro::py {

namespace {

// The parameter is a reference, so each signature object yields its own argument type, even if two
// held equal text. It also means a signature must have static storage, which is why they are all
// declared at namespace scope.
template <const bind::Signature& S>
using Args = bind::Args<S>;

// The Python side of the transform register: the rendered conditions of the last call on this
// thread that reached a transform core. Texts only, so it keeps no pool alive.
thread_local std::vector<std::string> t_transform_condition_texts;

// Takes the core's list (left empty) and replaces the Python register with its texts.
void store_transform_side_conditions(const ExprPool& pool) {
  // Rendering happens now because a Fact needs its pool to become text, and the register must not
  // depend on that pool later. The texts are built in a local first, so an exception while
  // rendering leaves the old register whole rather than half replaced.
  std::vector<std::string> texts;
  for (const Fact& f : take_transform_side_conditions()) texts.push_back(side_condition_text(pool, f));
  t_transform_condition_texts = std::move(texts);
}

// A parked budget stop is the report of a transform that stopped; every other failure is the
// transform's own error.
template <class E>
PyRef transform_error_to_pyerr(const E& err) {
  // The parked stop is looked up first because `err` alone would surface as an ordinary transform
  // error, and the caller could not tell an exhausted budget from an input the rules do not cover.
  if (std::optional<PyRef> parked = budget_exceeded_to_pyerr()) return std::move(*parked);
  return core_error_to_pyerr(py_transform_error_type(), err);
}

// The frame every transform binding shares: arguments, pool check, depth guard, the core call
// without the interpreter lock, the register (unless `keeps_register`), the result.
template <const bind::Signature& S, bind::Name P1, bind::Name P2, bind::Name P3, class Core>
PyRef run_transform(const Args<S>& args, bool keeps_register, Core core) {
  // The views are filled in signature order, and the first one that fails ends the call. Every
  // early return up to the core call leaves the register as the previous transform left it.
  ExprView a, b, c;
  if (!args.template get<P1>(a) || !args.template get<P2>(b) || !args.template get<P3>(c)) return {};
  if (!check_same_pool(S.name, {PoolArg(P1.view(), a), PoolArg(P2.view(), b), PoolArg(P3.view(), c)})) return {};
  // After the same-pool check, the pool of the first argument stands for all three, and the result
  // is wrapped with it too.
  const Borrowed pool = a.pool_object();
  // This local shared_ptr holds its own share of the core pool, so the reference below stays valid
  // while the lock is released and other Python threads run.
  std::shared_ptr<ExprPool> shared = shared_core_pool(pool);
  const ExprPool& core_pool_ref = *shared;
  // All three expressions are tested, not just the one being transformed, since the variables
  // arrive as arbitrary expressions as well. The first refusal raises before the core starts.
  for (ExprId id : {a.id, b.id, c.id})
    if (auto refused = check_depth(core_pool_ref, id)) return raise_depth_refusal(*refused);
  // Plain ids are copied out so that the lambda below works on core values alone; nothing inside
  // it may touch a Python object, because the lock is not held there.
  const ExprId x = a.id, y = b.id, z = c.id;
  auto r = bind::without_gil([&] {
    take_pending_budget_error();  // a stale stop of another engine is not this call's
    return core(core_pool_ref, x, y, z);
  });
  // This comes before the error test on purpose: a core call that failed also replaces the
  // register, so conditions of an earlier call are not mistaken for those of the failed one.
  if (!keeps_register) store_transform_side_conditions(core_pool_ref);
  if (!r) return bind::raise_instance(transform_error_to_pyerr(r.error()));
  // On success no error path looks at a parked stop, so one left behind by the core is dropped
  // here instead of being reported by some later call.
  take_pending_budget_error();
  return wrap_expr(pool, *r);
}

// The first line of the text, up to the `--` marker, is the form CPython reads as a text signature
// for `inspect` and `help`. Its parameter names match those given to run_transform, so a rename
// has to be made in both places. The example is the rule e^{at} → 1/(s − a) with a = −2, which
// gives (s + 2)^-1.
constexpr bind::Signature kLaplaceSig{
    .name = "laplace_transform",
    .doc = "laplace_transform(f, t, s)\n--\n\n"
           "`experimental.laplace_transform(f, t, s)` → `Expr` for `L{f}(s)`.\n\n"
           "The unilateral transform ∫₀^∞ f(t)·e^{−st} dt, from a table of rules and their recursion (sums, constant "
           "factors, tⁿ, e^{at}, sin/cos/sinh/cosh of b·t, Heaviside and Dirac shifts, and products with e^{at}, "
           "θ(t − a) or tⁿ); it never integrates, and raises `TransformError` for what the table does not cover. Any "
           "hypothesis the table had to assume about a symbolic parameter (the `a ≥ 0` of the unilateral "
           "second-shift rule `L{θ(t−a)·g(t−a)} = e^{−a s}G(s)`) is left on `transform_side_conditions`, which "
           "describes *this* call, whether it succeeded or raised. The interpreter lock is released during the "
           "transform, which honours `talvoro.Budget` and `request_cancel()` (`BudgetExceededError`)."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> t, s = pool.symbol(\"t\", tv.Domain.Positive), pool.symbol(\"s\", tv.Domain.Positive)\n"
           ">>> tv.laplace_transform(tv.exp(-2 * t), t, s)\n"
           "(s + 2)^-1"};
// The `false` lets run_transform replace the register with this call's conditions. The lambda
// captures nothing and receives the ids in the order of the three names.
PyRef py_laplace_transform(Borrowed, const Args<kLaplaceSig>& args) {
  return run_transform<kLaplaceSig, "f", "t", "s">(args, false, [](const ExprPool& p, ExprId f, ExprId t, ExprId s) {
    return laplace_transform(p, f, t, s);
  });
}

// The parameter is called `big_f` in the signature, although the prose writes F. In the example
// the single pole at s = −2 has residue 1, so the answer is e^{−2t}.
constexpr bind::Signature kInverseLaplaceSig{
    .name = "inverse_laplace_transform",
    .doc = "inverse_laplace_transform(big_f, s, t)\n--\n\n"
           "`experimental.inverse_laplace_transform(F, s, t)` → `Expr` for `L⁻¹{F}(t)`.\n\n"
           "The causal f with L{f} = F for a proper rational F(s) whose denominator has linear poles of any order and "
           "irreducible quadratic poles of order 1 or 2, times constants and delays e^{−as} (a ≥ 0), by partial "
           "fractions; the hypotheses it assumed (a delay a ≥ 0, distinct poles, an under-damped ω² > 0) are left on "
           "`transform_side_conditions`. The interpreter lock is released during the transform."
           " Raises TransformError, naming the piece, where no rule of the table applies."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> t, s = pool.symbol(\"t\", tv.Domain.Positive), pool.symbol(\"s\", tv.Domain.Positive)\n"
           ">>> tv.inverse_laplace_transform(1 / (s + 2), s, t)\n"
           "exp((t * -2))"};
// The order is s before t, the reverse of the forward transform. All ids share one type, so
// swapping two of them would still compile and silently transform in the wrong variable.
PyRef py_inverse_laplace_transform(Borrowed, const Args<kInverseLaplaceSig>& args) {
  return run_transform<kInverseLaplaceSig, "big_f", "s", "t">(
      args, false, [](const ExprPool& p, ExprId f, ExprId s, ExprId t) { return inverse_laplace_transform(p, f, s, t); });
}

// The Gaussian e^{−πax²} goes to a^{−1/2}·e^{−πξ²/a}; the example has a = 1, so it returns the
// same shape in xi.
constexpr bind::Signature kFourierSig{
    .name = "fourier_transform",
    .doc = "fourier_transform(f, x, xi)\n--\n\n"
           "`experimental.fourier_transform(f, x, xi)` → `Expr` for `F{f}(ξ)` (unitary,\n"
           "ordinary-frequency convention).\n\n"
           "F{f}(ξ) = ∫ f(x)·e^{−2πixξ} dx, from a table (Dirac deltas, Gaussians, one- and two-sided exponentials, "
           "Lorentzians 2a/(a² + 4π²x²), modulations e^{2πiνx}, sums and constant factors); a symbolic rate is assumed "
           "positive and the hypothesis left on `transform_side_conditions`. The interpreter lock is released during "
           "the transform."
           " Raises TransformError, naming the piece, where no rule of the table applies."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> xi = pool.symbol(\"xi\")\n"
           ">>> tv.fourier_transform(tv.exp(-pool.symbol(\"pi\") * x ** 2), x, xi)\n"
           "exp((pi * -1 * xi^2))"};
// The second name is the variable of the input and the third that of the result, the order the
// other transforms follow too.
PyRef py_fourier_transform(Borrowed, const Args<kFourierSig>& args) {
  return run_transform<kFourierSig, "f", "x", "xi">(
      args, false, [](const ExprPool& p, ExprId f, ExprId x, ExprId xi) { return fourier_transform(p, f, x, xi); });
}

// Forward and inverse differ only in the sign of the variable, which an even function does not
// show. The example therefore mirrors the one for `fourier_transform`; an input such as a shifted
// delta would reveal a sign mistake.
constexpr bind::Signature kInverseFourierSig{
    .name = "inverse_fourier_transform",
    .doc = "inverse_fourier_transform(g, xi, x)\n--\n\n"
           "`experimental.inverse_fourier_transform(g, xi, x)` → `Expr` for `F⁻¹{g}(x)`.\n\n"
           "F⁻¹{g}(x) = ∫ g(ξ)·e^{2πixξ} dξ = F{g}(−x), by the table of `fourier_transform`. The interpreter lock is "
           "released during the transform."
           " Raises TransformError, naming the piece, where no rule of the table applies."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> xi = pool.symbol(\"xi\")\n"
           ">>> tv.inverse_fourier_transform(tv.exp(-pool.symbol(\"pi\") * xi ** 2), xi, x)\n"
           "exp((pi * -1 * x^2))"};
// Here `xi` is the input variable and `x` the output variable, so the lambda's parameters are
// swapped relative to the forward binding.
PyRef py_inverse_fourier_transform(Borrowed, const Args<kInverseFourierSig>& args) {
  return run_transform<kInverseFourierSig, "g", "xi", "x">(
      args, false, [](const ExprPool& p, ExprId g, ExprId xi, ExprId x) { return inverse_fourier_transform(p, g, xi, x); });
}

// The example is a geometric series: Σ 2ⁿ·z^(−n) = 1/(1 − 2/z) = z/(z − 2), printed as a product
// with an inverse power.
constexpr bind::Signature kZSig{
    .name = "z_transform",
    .doc = "z_transform(a, n, z)\n--\n\n"
           "`experimental.z_transform(a, n, z)` → `Expr` for the unilateral `Z{a[n]}(z)`.\n\n"
           "Σ_{n≥0} a[n]·z^(−n) from a table (constants, n, n², bⁿ, sin and cos of ω·n, sums, constant factors, and "
           "products with bⁿ or n^k); regions of convergence are not stated, and `transform_side_conditions` is left "
           "as it was. The interpreter lock is released during the transform."
           " Raises TransformError, naming the piece, where no rule of the table applies."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> n, z = pool.symbol(\"n\"), pool.symbol(\"z\")\n"
           ">>> tv.z_transform(pool.integer(2) ** n, n, z)\n"
           "(z * (z + -2)^-1)"};
// This is the one binding that passes `true`, so conditions left by an earlier
// `laplace_transform`, say, can still be read after it.
PyRef py_z_transform(Borrowed, const Args<kZSig>& args) {
  return run_transform<kZSig, "a", "n", "z">(
      args, true, [](const ExprPool& p, ExprId a, ExprId n, ExprId z) { return z_transform(p, a, n, z); });
}

// Dividing by z first makes each simple pole map directly to a power. For z/(z − 2), X/z is 1/(z −
// 2), with residue 1 at z = 2, and multiplying back by z gives the transform of 2ⁿ.
constexpr bind::Signature kInverseZSig{
    .name = "inverse_z_transform",
    .doc = "inverse_z_transform(big_x, z, n)\n--\n\n"
           "`experimental.inverse_z_transform(X, z, n)` → `Expr` for `Z⁻¹{X}[n]`.\n\n"
           "The causal sequence of a rational X(z), by partial fractions of X/z (simple and double real poles, simple "
           "complex-conjugate pairs) and the exact transforms of sin(ωn) and cos(ωn); terms that would need the "
           "Kronecker delta are refused. The hypotheses it assumed are left on `transform_side_conditions`. The "
           "interpreter lock is released during the transform."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> n, z = pool.symbol(\"n\"), pool.symbol(\"z\")\n"
           ">>> tv.inverse_z_transform(z / (z - 2), z, n)\n"
           "2^n"};
// Unlike the forward Z binding this one passes `false`, because the inversion can assume
// hypotheses that the caller needs to see.
PyRef py_inverse_z_transform(Borrowed, const Args<kInverseZSig>& args) {
  return run_transform<kInverseZSig, "big_x", "z", "n">(
      args, false, [](const ExprPool& p, ExprId x, ExprId z, ExprId n) { return inverse_z_transform(p, x, z, n); });
}

// The example shows when a condition appears: the shift c is a bare symbol whose sign is unknown,
// so the second-shift rule has to assume it is nonnegative.
constexpr bind::Signature kTransformSideConditionsSig{
    .name = "transform_side_conditions",
    .doc = "transform_side_conditions()\n--\n\n"
           "`experimental.transform_side_conditions() -> list[str]`\n\n"
           "The hypotheses the most recent `laplace_transform`, `inverse_laplace_transform`, `fourier_transform`, "
           "`inverse_fourier_transform` or `inverse_z_transform` on this thread assumed in order to return the answer "
           "it did, one rendered string per condition (such as \"(ka + (-1 * ke)) ≠ 0\"). The list is empty for every "
           "input whose coefficients are rational numbers, and non-empty when the answer depends on a fact about a "
           "symbolic parameter that the input does not settle: the inverse Laplace transform of D·ka/((s+ka)(s+ke)) "
           "is the Bateman function for ka ≠ ke, and the second-order step response K/(s² + 2ζωs + ω²) is reported "
           "with ω ≠ 0, ζ ≠ ±1 and ω²(1 − ζ²) > 0. An empty list means every branch taken was forced by the input, "
           "not that the answer holds unconditionally in every region of convergence, which is never recorded. The "
           "list is replaced by each call of the five that reaches its transform, [] after a failure, so read it "
           "before the next one; `z_transform` leaves it as it was, and repeated reads of the same call agree."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> t, s = pool.symbol(\"t\", tv.Domain.Positive), pool.symbol(\"s\", tv.Domain.Positive)\n"
           ">>> c = pool.symbol(\"c\")\n"
           ">>> tv.laplace_transform(tv.heaviside(t - c), t, s)\n"
           "(exp((s * c * -1)) * s^-1)\n"
           ">>> tv.transform_side_conditions()\n"
           "['c ∈ NonNegative']"};
// Reading does not clear the register, and each call builds a new list, so a caller may change the
// returned list without affecting later reads. On a thread that has run no transform the list is
// empty.
PyRef py_transform_side_conditions(Borrowed, const Args<kTransformSideConditionsSig>&) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return {};
  for (const std::string& t : t_transform_condition_texts) {
    // The length is passed in bytes, not characters: `c ∈ NonNegative` has 15 characters but takes
    // 17 bytes in UTF-8.
    PyRef s = bind::new_str(t.c_str(), static_cast<Py_ssize_t>(t.size()));
    // PyList_Append takes its own reference, so `s` can release its one at the end of each pass.
    // If a string or an append fails, the partly filled list is dropped and the empty return
    // leaves the Python exception to propagate.
    if (!s || PyList_Append(list.get(), s.get()) < 0) return {};
  }
  return list;
}

}  // namespace

// These definitions sit outside the unnamed namespace, so other translation units can refer to
// them, while the signatures and functions they combine stay private. Each signature must be
// paired with the function whose Args type names it.
bind::Function py_laplace_transform_def = bind::make_function<kLaplaceSig, py_laplace_transform>();
bind::Function py_inverse_laplace_transform_def =
    bind::make_function<kInverseLaplaceSig, py_inverse_laplace_transform>();
bind::Function py_fourier_transform_def = bind::make_function<kFourierSig, py_fourier_transform>();
bind::Function py_inverse_fourier_transform_def =
    bind::make_function<kInverseFourierSig, py_inverse_fourier_transform>();
bind::Function py_z_transform_def = bind::make_function<kZSig, py_z_transform>();
bind::Function py_inverse_z_transform_def = bind::make_function<kInverseZSig, py_inverse_z_transform>();
bind::Function py_transform_side_conditions_def =
    bind::make_function<kTransformSideConditionsSig, py_transform_side_conditions>();

}  // namespace talvoro::py
