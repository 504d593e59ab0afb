// The theta unit's modular and elliptic functions of one variable: thin bindings of
// ball/modular_functions.hpp that convert tau and z to complex balls, build the precision
// request and wrap the enclosures as ComplexBall objects.
#include <cstdint>
#include <optional>
#include <vector>

#include "ball/modular_functions.hpp"
#include "bind/extract.hpp"
#include "bind/function.hpp"
#include "bind/gil.hpp"
#include "module.hpp"
#include "theta.hpp"

namespace talvoro::py {

namespace {

using bind::Args;

// Gives request a value at its declaration; theta_precision_args replaces it with fixed(prec) or
// accurate_to(b) before a function reaches its computation. Changing this constant alone would not
// move the default of 256 bits, because theta_precision_args takes that from
// kThetaDefaultPrecision.
constexpr std::uint32_t kModDefaultPrecision = kThetaDefaultPrecision;

// Both branches create Python objects, so this has to run with the GIL held. The callers ensure
// that by passing in the value that without_gil has already returned. The result is taken by value
// so that the ball can be moved into its ComplexBall.
PyRef mod_one(std::expected<CBall, ThetaError> r) {
  if (!r) return bind::raise_instance(theta_pyerr(r.error()));
  return new_complex_ball(std::move(*r));
}

// Creates the container at its final length and fills it slot by slot, so the Python order is the
// vector's order. An empty vector gives an empty list or tuple.
PyRef mod_list(std::expected<std::vector<CBall>, ThetaError> r, bool as_tuple = false) {
  if (!r) return bind::raise_instance(theta_pyerr(r.error()));
  const auto n = static_cast<Py_ssize_t>(r->size());
  PyRef out = PyRef::steal(as_tuple ? PyTuple_New(n) : PyList_New(n));
  if (!out) return {};
  for (Py_ssize_t i = 0; i < n; ++i) {
    // The ball is moved out of the vector, which this function owns and does not read again at
    // that index.
    PyRef b = new_complex_ball(std::move((*r)[static_cast<std::size_t>(i)]));
    // Leaving here drops out while its later slots are still null. CPython's list and tuple
    // deallocators accept null slots and release the balls stored so far, so no cleanup loop is
    // needed.
    if (!b) return {};
    // The SET_ITEM macros steal the reference, hence release(): if b kept it, the same reference
    // would be dropped twice. They also skip the checks and the release of an old item, which is
    // right only for a container fresh from PyTuple_New or PyList_New.
    if (as_tuple) PyTuple_SET_ITEM(out.get(), i, b.release());
    else PyList_SET_ITEM(out.get(), i, b.release());
  }
  return out;
}

// Defines the signature and the wrapper of a function of tau. WRAP sets the Python shape: mod_one
// for a ball, mod_results for a list, mod_tuple for a tuple. The precision is read before tau
// because plain numbers are converted at prec; with accurate_to=100 and no prec, tau is still
// converted at 256 bits. WRAP runs on the value without_gil returns, so Python objects are made
// after the GIL is back. The body is one spliced line: a // comment inside it would swallow the
// rest.
#define TALVORO_MOD_TAU_FN(NAME, CALL, WRAP, DOC)                                                     \
  constexpr bind::Signature k_mod_##NAME##_sig{                                                        \
      .name = #NAME, .doc = #NAME "(tau, prec=..., accurate_to=None)\n--\n\n" DOC};                    \
  PyRef py_mod_##NAME(Borrowed, const Args<k_mod_##NAME##_sig>& args) {                                \
    std::uint32_t prec = 0;                                                                            \
    Precision request = Precision::fixed(kModDefaultPrecision);                                        \
    if (!theta_precision_args(args, prec, request)) return {};                                                \
    auto tau = complex_ball_from_py(args.given<"tau">(), prec);                                        \
    if (!tau) return {};                                                                               \
    return WRAP(bind::without_gil([&] { return CALL(*tau, request); }));                               \
  }

// The counterpart for functions of z and tau. Arguments are checked in the order prec,
// accurate_to, z, tau, so with several bad ones the first in that order is reported. It has no
// WRAP parameter: mod_results picks the Python shape from the return type of CALL. The lambda
// touches just the local balls and request, as code running without the GIL must not use Python
// objects.
#define TALVORO_MOD_Z_TAU_FN(NAME, CALL, DOC)                                                          \
  constexpr bind::Signature k_mod_##NAME##_sig{                                                        \
      .name = #NAME, .doc = #NAME "(z, tau, prec=..., accurate_to=None)\n--\n\n" DOC};                 \
  PyRef py_mod_##NAME(Borrowed, const Args<k_mod_##NAME##_sig>& args) {                                \
    std::uint32_t prec = 0;                                                                            \
    Precision request = Precision::fixed(kModDefaultPrecision);                                        \
    if (!theta_precision_args(args, prec, request)) return {};                                                \
    auto z = complex_ball_from_py(args.given<"z">(), prec);                                            \
    if (!z) return {};                                                                                 \
    auto tau = complex_ball_from_py(args.given<"tau">(), prec);                                        \
    if (!tau) return {};                                                                               \
    return mod_results(bind::without_gil([&] { return CALL(*z, *tau, request); }));                    \
  }

// Overloads resolved at compile time on what the ball function returns: a single ball, as for
// weierstrass_p, becomes a ComplexBall, and a vector, as for jacobi_theta, becomes a list. They
// must be declared above the macro uses below, which are ordinary functions and see just the names
// declared before them.
PyRef mod_results(std::expected<CBall, ThetaError> r) { return mod_one(std::move(r)); }
PyRef mod_results(std::expected<std::vector<CBall>, ThetaError> r) { return mod_list(std::move(r)); }
// A named one-argument wrapper, since the macro calls WRAP with the result alone and could not
// pass as_tuple. weierstrass_invariants uses it to return (g2, g3) as a tuple.
PyRef mod_tuple(std::expected<std::vector<CBall>, ThetaError> r) { return mod_list(std::move(r), true); }

// The text up to "\n--\n\n" is the form from which CPython takes __text_signature__, and the
// parameters are listed nowhere else here, so names in it and in given<"..."> have to agree. The
// examples evaluate at tau = i, where several values are known exactly: j = 1728, lambda = 1/2, g3
// = 0. Zeros are tested with contains_zero because an enclosure of 0 need not have 0 as its
// midpoint.
TALVORO_MOD_TAU_FN(dedekind_eta, dedekind_eta, mod_one, "Dedekind's eta(tau) as a ComplexBall."
    " Raises ThetaError E-THETA-009 unless tau is certainly in the upper half-plane."
    "\n\nExample:\n\n"
    ">>> import talvoro as tv\n"
    ">>> eta = tv.dedekind_eta(tv.ComplexBall(0.0, 1.0))\n"
    ">>> round(eta.midpoint_real, 10)\n"
    "0.7682254223")
TALVORO_MOD_TAU_FN(j_invariant, j_invariant, mod_one, "Klein's j(tau), with j(i) = 1728."
    " Raises ThetaError E-THETA-009 unless tau is certainly in the upper half-plane."
    "\n\nExample:\n\n"
    ">>> import talvoro as tv\n"
    ">>> j = tv.j_invariant(tv.ComplexBall(0.0, 1.0))\n"
    ">>> round(j.midpoint_real, 6)\n"
    "1728.0")
TALVORO_MOD_TAU_FN(modular_lambda, modular_lambda, mod_one, "The modular lambda(tau)."
    " Raises ThetaError E-THETA-009 unless tau is certainly in the upper half-plane."
    "\n\nExample:\n\n"
    ">>> import talvoro as tv\n"
    ">>> lam = tv.modular_lambda(tv.ComplexBall(0.0, 1.0))\n"
    ">>> round(lam.midpoint_real, 10)\n"
    "0.5")
TALVORO_MOD_TAU_FN(modular_discriminant, modular_discriminant, mod_one, "Delta(tau) = eta(tau)^24."
    " Raises ThetaError E-THETA-009 unless tau is certainly in the upper half-plane."
    "\n\nExample:\n\n"
    ">>> import talvoro as tv\n"
    ">>> d = tv.modular_discriminant(tv.ComplexBall(0.0, 1.0))\n"
    ">>> d.midpoint_real > 0\n"
    "True")
TALVORO_MOD_Z_TAU_FN(jacobi_theta, jacobi_theta,
                     "[theta_1, theta_2, theta_3, theta_4] at (z, tau), q = exp(pi i tau), w = exp(pi i z)."
                     " Raises ThetaError E-THETA-009 unless tau is certainly in the upper half-plane."
                     "\n\nExample:\n\n"
                     ">>> import talvoro as tv\n"
                     ">>> th = tv.jacobi_theta(tv.ComplexBall(0.0, 0.0), tv.ComplexBall(0.0, 1.0))\n"
                     ">>> th[0].contains_zero()\n"
                     "True")
TALVORO_MOD_TAU_FN(jacobi_theta_null, jacobi_theta_null, mod_results,
                   "[theta_1(0), theta_2(0), theta_3(0), theta_4(0)] at tau."
                   " Raises ThetaError E-THETA-009 unless tau is certainly in the upper half-plane."
                   "\n\nExample:\n\n"
                   ">>> import talvoro as tv\n"
                   ">>> t1, t2, t3, t4 = tv.jacobi_theta_null(tv.ComplexBall(0.0, 1.0))\n"
                   ">>> round(t3.midpoint_real, 10)\n"
                   "1.0864348112")
TALVORO_MOD_Z_TAU_FN(weierstrass_p, weierstrass_p, "Weierstrass p(z) for the lattice Z + tau Z."
    " Raises ThetaError E-THETA-009 unless tau is certainly in the upper half-plane."
    "\n\nExample:\n\n"
    ">>> import talvoro as tv\n"
    ">>> p = tv.weierstrass_p(tv.ComplexBall(0.5, 0.0), tv.ComplexBall(0.0, 1.0))\n"
    ">>> round(p.midpoint_real, 8)\n"
    "6.87518582")
TALVORO_MOD_Z_TAU_FN(weierstrass_p_prime, weierstrass_p_prime, "The derivative p'(z) for the lattice Z + tau Z."
    " Raises ThetaError E-THETA-009 unless tau is certainly in the upper half-plane."
    "\n\nExample:\n\n"
    ">>> import talvoro as tv\n"
    ">>> d = tv.weierstrass_p_prime(tv.ComplexBall(0.5, 0.0), tv.ComplexBall(0.0, 1.0))\n"
    ">>> d.contains_zero()\n"
    "True")
TALVORO_MOD_Z_TAU_FN(weierstrass_zeta, weierstrass_zeta, "Weierstrass zeta(z) for the lattice Z + tau Z."
    " Raises ThetaError E-THETA-009 unless tau is certainly in the upper half-plane."
    "\n\nExample:\n\n"
    ">>> import talvoro as tv\n"
    ">>> z = tv.weierstrass_zeta(tv.ComplexBall(0.5, 0.0), tv.ComplexBall(0.0, 1.0))\n"
    ">>> round(z.midpoint_real, 8)\n"
    "1.57079633")
TALVORO_MOD_Z_TAU_FN(weierstrass_sigma, weierstrass_sigma, "Weierstrass sigma(z) for the lattice Z + tau Z."
    " Raises ThetaError E-THETA-009 unless tau is certainly in the upper half-plane."
    "\n\nExample:\n\n"
    ">>> import talvoro as tv\n"
    ">>> s = tv.weierstrass_sigma(tv.ComplexBall(0.5, 0.0), tv.ComplexBall(0.0, 1.0))\n"
    ">>> round(s.midpoint_real, 8)\n"
    "0.47494938")
TALVORO_MOD_TAU_FN(weierstrass_invariants, weierstrass_invariants, mod_tuple,
                   "(g2, g3) with p'^2 = 4 p^3 - g2 p - g3."
                   " Raises ThetaError E-THETA-009 unless tau is certainly in the upper half-plane."
                   "\n\nExample:\n\n"
                   ">>> import talvoro as tv\n"
                   ">>> g2, g3 = tv.weierstrass_invariants(tv.ComplexBall(0.0, 1.0))\n"
                   ">>> g3.contains_zero()\n"
                   "True")
TALVORO_MOD_TAU_FN(weierstrass_roots, weierstrass_roots, mod_results, "[e1, e2, e3], the roots of 4x^3 - g2 x - g3."
    " Raises ThetaError E-THETA-009 unless tau is certainly in the upper half-plane."
    "\n\nExample:\n\n"
    ">>> import talvoro as tv\n"
    ">>> e1, e2, e3 = tv.weierstrass_roots(tv.ComplexBall(0.0, 1.0))\n"
    ">>> e2.contains_zero()\n"
    "True")

constexpr bind::Signature k_mod_eisenstein_series_sig{
    .name = "eisenstein_series",
    .doc = "eisenstein_series(tau, count, prec=..., accurate_to=None)\n--\n\n"
           "The normalised Eisenstein series E_4, E_6, ..., E_{2 count + 2} at tau (E_4 = 1 + 240q + ...)."
           " Raises ThetaError E-THETA-009 unless tau is certainly in the upper half-plane."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> E4, E6 = tv.eisenstein_series(tv.ComplexBall(0.0, 1.0), 2)\n"
           ">>> E6.contains_zero()\n"
           "True"};
// Written out by hand because of the extra count argument, but otherwise the same steps as the tau
// macro.
PyRef py_mod_eisenstein_series(Borrowed, const Args<k_mod_eisenstein_series_sig>& args) {
  std::uint64_t count = 0;
  // A bad count is reported before a bad prec or tau. No upper bound is applied here; the value
  // goes to the ball function as given. For count = 2 the last weight is 2*2 + 2 = 6, so the list
  // is [E_4, E_6].
  if (!args.get<"count">(count)) return {};
  std::uint32_t prec = 0;
  Precision request = Precision::fixed(kModDefaultPrecision);
  if (!theta_precision_args(args, prec, request)) return {};
  auto tau = complex_ball_from_py(args.given<"tau">(), prec);
  if (!tau) return {};
  return mod_list(bind::without_gil([&] { return eisenstein_series(*tau, count, request); }));
}

// In the unit's registration order.
bind::Function g_modular_functions[] = {
    bind::make_function<k_mod_dedekind_eta_sig, py_mod_dedekind_eta>(),
    bind::make_function<k_mod_j_invariant_sig, py_mod_j_invariant>(),
    bind::make_function<k_mod_modular_lambda_sig, py_mod_modular_lambda>(),
    bind::make_function<k_mod_modular_discriminant_sig, py_mod_modular_discriminant>(),
    bind::make_function<k_mod_eisenstein_series_sig, py_mod_eisenstein_series>(),
    bind::make_function<k_mod_jacobi_theta_sig, py_mod_jacobi_theta>(),
    bind::make_function<k_mod_jacobi_theta_null_sig, py_mod_jacobi_theta_null>(),
    bind::make_function<k_mod_weierstrass_p_sig, py_mod_weierstrass_p>(),
    bind::make_function<k_mod_weierstrass_p_prime_sig, py_mod_weierstrass_p_prime>(),
    bind::make_function<k_mod_weierstrass_zeta_sig, py_mod_weierstrass_zeta>(),
    bind::make_function<k_mod_weierstrass_sigma_sig, py_mod_weierstrass_sigma>(),
    bind::make_function<k_mod_weierstrass_invariants_sig, py_mod_weierstrass_invariants>(),
    bind::make_function<k_mod_weierstrass_roots_sig, py_mod_weierstrass_roots>(),
};

}  // namespace

// The table fixes the order in which names enter the module, not the order of definition:
// eisenstein_series is defined last but registered fifth. A function defined above without a row
// in the table would not be reachable from Python.
bool register_modular_functions(Borrowed module) {
  for (bind::Function& f : g_modular_functions) {
    // The entry is taken by reference from a static table because CPython function objects point
    // to their PyMethodDef instead of copying it, so it has to outlive them.
    PyRef fn = bind::new_module_function(f, module);
    // The null test comes first so that a failed creation is not handed on to add_to_module. The
    // loop stops at the first failure, and names added before it are not taken back here.
    if (!fn || !add_to_module(module, f.def.ml_name, std::move(fn))) return false;
  }
  return true;
}

}  // namespace talvoro::py
