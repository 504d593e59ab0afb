/*
 * Gives Python exact non-negativity certificates for polynomials: two search functions and the
 * class that wraps what they find. Both functions extract handles, require one pool, refuse a
 * target that is too deep, and then go through run_search, which runs the core search without the
 * interpreter lock and turns its outcome into an instance or an exception. An instance pairs the
 * core certificate with the Python pool object, so that its expression can later be built in that
 * pool. The thread's parked budget slot is shared state: it is emptied before a search and read
 * when the search fails.
 */
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bind/error.hpp"
#include "bind/gil.hpp"
#include "bind/guard.hpp"
#include "bind/type.hpp"
#include "budget/budget.hpp"
#include "cad/cad_bindings.hpp"
#include "cad/positivity.hpp"
#include "error_conversion.hpp"
#include "exceptions.hpp"
#include "handles.hpp"
#include "kernel/pool.hpp"
#include "pool_checks.hpp"

namespace talvoro::py {

namespace {

template <const bind::Signature& S>
using Args = bind::Args<S>;

// An SosError as Python sees it: a budget stop that the search parked on the thread is the more
// precise report and is raised as BudgetExceededError in its place.
PyRef sos_error_to_pyerr(const SosError& err) {
  // This reading is right only if the slot was emptied before the failing call, as run_search
  // does; a stop left over from an earlier call would otherwise take the place of err.
  if (std::optional<PyRef> parked = budget_exceeded_to_pyerr()) return std::move(*parked);
  return core_error_to_pyerr(py_sos_error_type(), err);
}

PyRef pos_str(const std::string& s) { return bind::new_str(s.data(), static_cast<Py_ssize_t>(s.size())); }

// ---------------------------------------------------------------- PositivityCertificate

struct CertificateState {
  // Owned reference to the Python pool object of the target. cert_expression builds in this pool
  // and wraps its result with it, so the pool has to live at least as long as the certificate.
  PyRef pool;
  // Dereferenced without a null check by cert_of and the methods, so an instance must be built
  // only from the handle of a successful search.
  CertificateHandle cert;
};

// Both new_certificate and positivity_certificate_class go through this cell with the same spec,
// so the exported class is the class of the returned instances.
bind::TypeCell g_certificate;

// The reference points into the Python instance and is valid only while self is alive and the
// caller holds it. Code that releases the lock copies the handle instead.
const PositivityCertificate& cert_of(Borrowed self) { return *bind::instance_value<CertificateState>(self.get()).cert; }

PyRef cert_kind(Borrowed self) { return bind::new_str(certificate_kind_name(cert_of(self))); }
PyRef cert_degree(Borrowed self) { return bind::new_int(certificate_degree(cert_of(self))); }
PyRef cert_num_squares(Borrowed self) {
  // PyLong_FromSize_t hands over a new reference, hence steal; on failure it gives null with the
  // Python error already set, which passes through as an empty PyRef.
  return PyRef::steal(PyLong_FromSize_t(certificate_num_squares(cert_of(self))));
}
PyRef cert_identity(Borrowed self) { return pos_str(certificate_identity_text(cert_of(self))); }
PyRef cert_claim(Borrowed self) { return pos_str(certificate_claim_text(cert_of(self))); }
PyRef cert_log(Borrowed self) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return {};
  for (const std::string& line : certificate_log(cert_of(self))) {
    PyRef item = pos_str(line);
    // PyList_Append takes its own reference, so item still drops its one at the end of each round.
    // An early return frees the partly filled list and leaves the Python error set.
    if (!item || PyList_Append(list.get(), item.get()) < 0) return {};
  }
  return list;
}
PyRef cert_expression(Borrowed self) {
  const CertificateState& s = bind::instance_value<CertificateState>(self.get());
  // The shared core pool and the certificate handle are copied into locals while the lock is still
  // held, so the lambda touches no Python object. The id it returns belongs to this pool and is
  // therefore wrapped with s.pool, after the lock is back.
  std::shared_ptr<ExprPool> core = shared_core_pool(s.pool);
  const CertificateHandle cert = s.cert;
  const ExprId id = bind::without_gil([&] { return certificate_expression(*cert, *core); });
  return wrap_expr(s.pool, id);
}

// Called by the interpreter through a noexcept slot, while the string building inside can throw,
// so the body runs within bind::guarded. The text has the form PositivityCertificate(kind=sos,
// degree=1, squares=1).
PyObject* cert_repr(PyObject* self) noexcept {
  return bind::guarded([&]() -> PyRef {
    const PositivityCertificate& c = cert_of(Borrowed(self));
    return pos_str("PositivityCertificate(kind=" + std::string(certificate_kind_name(c)) +
                   ", degree=" + std::to_string(certificate_degree(c)) +
                   ", squares=" + std::to_string(certificate_num_squares(c)) + ")");
  });
}

// CPython splits such a docstring at the "--" line and shows the part before it as the call
// signature, so the first line, the "--" line and the blank line after it must keep this exact
// shape.
constexpr bind::Signature kVerifySig{
    .name = "verify",
    .doc = "verify($self)\n--\n\n"
           "Re-runs the exact check: expands the identity and compares it with the target (times the multiplier, "
           "when there is one), and checks every weight non-negative and every constraint index. Always True for a "
           "certificate that was returned, since the searches refuse rather than return an unverified one; exposed "
           "so that a caller can check independently. Raises SosError E-SOS-005 when the check fails.",
    .owner = "PositivityCertificate"};

PyRef cert_verify(Borrowed self, const Args<kVerifySig>&) {
  const CertificateHandle cert = bind::instance_value<CertificateState>(self.get()).cert;
  // The core answers with the text of the failure, so an empty optional means that the check
  // passed.
  std::optional<std::string> failure = bind::without_gil([&] { return certificate_verify_failure(*cert); });
  if (!failure) return bind::new_bool(true);
  // A failed check is raised and never returned as False, so a caller that ignores the result
  // still notices it. The error is converted directly, without looking at the parked budget slot
  // as sos_error_to_pyerr does.
  return bind::raise_instance(
      core_error_to_pyerr(py_sos_error_type(), SosError(SosErrorKind::VerificationFailed, std::move(*failure))));
}

constexpr bind::Signature kToLeanSig{
    .name = "to_lean",
    .doc = "to_lean($self)\n--\n\n"
           "The Lean 4 rendering of the identity: a Mathlib file that restates it over ℝ, proves it by ring and "
           "derives the non-negativity of the target (positivity, or nlinarith with the constraints as hypotheses). "
           "None when it cannot be emitted soundly (a variable name that is not a Lean identifier, say); never a "
           "placeholder proof.",
    .owner = "PositivityCertificate"};

PyRef cert_to_lean(Borrowed self, const Args<kToLeanSig>&) {
  const CertificateHandle cert = bind::instance_value<CertificateState>(self.get()).cert;
  // An empty optional is a refusal to render, not an error, and becomes None below without an
  // exception.
  std::optional<std::string> text = bind::without_gil([&] { return export_certificate(*cert); });
  if (!text) return PyRef::none();
  return pos_str(*text);
}

// The null setter in each row makes the attribute read-only. CPython walks the table until it
// meets a null name, so the all-null row must stay last.
PyGetSetDef kCertificateGetSet[] = {
    {"kind", &bind::getter_slot<cert_kind>, nullptr,
     "The kind of certificate: \"sos\" (a sum of squares, possibly after a multiplier (x_1^2 + ... + x_n^2)^N), "
     "\"handelman\" (a non-negative combination of products of the constraints) or \"putinar\".",
     nullptr},
    {"degree", &bind::getter_slot<cert_degree>, nullptr,
     "The basis degree (unconstrained) or Handelman level actually used.", nullptr},
    {"num_squares", &bind::getter_slot<cert_num_squares>, nullptr, "Number of squares in the decomposition.", nullptr},
    {"identity", &bind::getter_slot<cert_identity>, nullptr,
     "The certificate identity as text, target on the left, e.g. p = 1*(x - y)^2 + 2*(y)^2 (the target times the "
     "multiplier on the left when there is one).",
     nullptr},
    {"claim", &bind::getter_slot<cert_claim>, nullptr,
     "The claim being certified, e.g. p >= 0 on {g_0 >= 0, g_1 >= 0}, or p >= 0 for all real values of the "
     "variables.",
     nullptr},
    {"log", &bind::getter_slot<cert_log>, nullptr, "How the search proceeded — the audit trail.", nullptr},
    {"expression", &bind::getter_slot<cert_expression>, nullptr,
     "The right-hand side of the identity as an Expr of the target's pool.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

bind::Function g_certificate_methods[] = {
    bind::make_function<kVerifySig, cert_verify>(),
    bind::make_function<kToLeanSig, cert_to_lean>(),
};

// The deallocator is instantiated for CertificateState, the same type from which the spec computes
// basicsize; a change of the state type has to reach both.
const PyType_Slot kCertificateSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<CertificateState>)},
    {Py_tp_repr, reinterpret_cast<void*>(&cert_repr)},
    {Py_tp_getset, kCertificateGetSet},
};

const bind::ClassSpec kCertificateSpec{
    .name = "talvoro.PositivityCertificate",
    .doc = "An exact, re-checkable proof that a polynomial is non-negative.\n\n"
           "Returned by sos_decompose and prove_nonneg. Its identity has been re-expanded and compared with the "
           "target exactly before it was returned; verify re-runs that check on demand, so a consumer never has to "
           "trust the search that produced it.",
    .basicsize = static_cast<int>(sizeof(bind::Instance<CertificateState>)),
    .methods = g_certificate_methods,
    .slots = kCertificateSlots,
};

// Takes its own reference to the borrowed pool, since the instance outlives the call that lent it.
// An empty result means that the class or the instance could not be made.
PyRef new_certificate(Borrowed pool, CertificateHandle cert) {
  PyRef cls = g_certificate.get(kCertificateSpec);
  if (!cls) return {};
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()),
                            CertificateState{PyRef::from_borrowed(pool.get()), std::move(cert)});
}

// ---------------------------------------------------------------- sos_decompose, prove_nonneg

constexpr bind::Signature kSosDecomposeSig{
    .name = "sos_decompose",
    .doc = "sos_decompose(expr, vars, *, basis_degree=None)\n--\n\n"
           "An exact sum-of-squares certificate p = Σ σ_j·q_j² (σ_j ≥ 0 rational, q_j rational polynomials in vars) "
           "of the polynomial expr, as a PositivityCertificate. The search tries, in order: a constant target, a "
           "negative sample point (refutation), the parity of the degree, the diagonally dominant Gram cone (one "
           "exact LP), the full positive-semidefinite Gram cone at basis_degree (default: half the degree; at most "
           "12), and Reznick multipliers (x_1^2 + ... + x_n^2)^N for N up to 4. Raises SosError: E-SOS-003 with a "
           "point where p is negative, E-SOS-002 when no certificate of these shapes was found (not a proof that "
           "none exists; the message ends with what the search actually did), E-SOS-001 for a non-polynomial, "
           "E-SOS-004 for no variables or basis_degree above 12. A budget or cancellation stop raises "
           "BudgetExceededError."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> c = tv.sos_decompose(x ** 2 - 2 * x + 1, [x])\n"
           ">>> c.kind, c.verify()\n"
           "('sos', True)"};

// The common end of both searches. The search callable runs without the interpreter lock, so it
// must use only core values and no Python object; it is called before this function returns, which
// is why callers may capture their locals by reference.
PyRef run_search(Borrowed pool_obj, const std::function<std::expected<CertificateHandle, SosError>()>& search) {
  // Has to come before the search: sos_error_to_pyerr prefers a parked stop to the search's own
  // error, so an old one would be reported for this call.
  pending_budget_error_slot().reset();
  auto r = bind::without_gil([&] { return search(); });
  if (!r) return bind::raise_instance(sos_error_to_pyerr(r.error()));
  return new_certificate(pool_obj, std::move(*r));
}

PyRef py_sos_decompose(Borrowed, const Args<kSosDecomposeSig>& args) {
  ExprView e;
  std::vector<ExprHandle> vars;
  std::optional<std::uint32_t> basis_degree;
  // The chain stops at the first argument that fails to convert, so one exception is pending when
  // the empty result is returned.
  if (!args.get<"expr">(e) || !args.get<"vars">(vars) || !args.get<"basis_degree">(basis_degree)) return {};
  // An ExprId carries no pool of its own, and the search gets one pool for the target and the
  // variables, so handles from different pools must be refused before their ids are used.
  if (!check_same_pool("sos_decompose", {PoolArg("expr", e), PoolArg("vars", std::span<const ExprHandle>(vars))}))
    return {};
  const IdList var_ids = handle_ids(vars);
  // The second option is the Handelman level. This function has no such parameter and passes 2,
  // the same number that prove_nonneg starts from.
  const SosOpts opts{basis_degree, 2};
  std::shared_ptr<ExprPool> core = shared_core_pool(e.pool_object());
  // Done while the lock is held, because the refusal is raised as a Python exception.
  if (auto refused = check_depth(*core, e.id)) return raise_depth_refusal(*refused);
  const ExprId target = e.id;
  return run_search(e.pool_object(), [&] { return search_sos_gram(*core, target, var_ids, opts); });
}

constexpr bind::Signature kProveNonnegSig{
    .name = "prove_nonneg",
    .doc = "prove_nonneg(expr, vars, *, constraints=None, basis_degree=None, level=2)\n--\n\n"
           "A PositivityCertificate that expr >= 0 wherever every constraint g_i >= 0: a Handelman combination "
           "p = Σ c_α·Π g_i^α_i with c_α ≥ 0 over the products of at most `level` constraints (1 to 8), found by one "
           "exact LP. With no constraints (None, absent or an empty list) it is the search of sos_decompose, and "
           "level is not read. Raises SosError: E-SOS-003 with a point that satisfies the constraints and makes p "
           "negative, E-SOS-002 when no combination at this level reproduces p (not a proof; raise level), "
           "E-SOS-001 for a non-polynomial target or constraint, E-SOS-004 for no variables or a level outside 1 to "
           "8. A budget or cancellation stop raises BudgetExceededError."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> c = tv.prove_nonneg(x * (1 - x), [x], constraints=[x, 1 - x])\n"
           ">>> c.verify()\n"
           "True"};

// Differs from py_sos_decompose in the optional constraints and the level: the constraints join
// the pool check, and the core entry point is certify_nonneg.
PyRef py_prove_nonneg(Borrowed, const Args<kProveNonnegSig>& args) {
  ExprView e;
  std::vector<ExprHandle> vars;
  std::vector<ExprHandle> constraints;
  std::optional<std::uint32_t> basis_degree;
  // Has to agree with level=2 in the signature text, which is what Python users are shown as the
  // default.
  std::uint32_t level = 2;
  if (!args.get<"expr">(e) || !args.get<"vars">(vars)) return {};
  // When constraints is not given the vector stays empty, and the pool check and the search then
  // work on an empty list.
  if (args.has<"constraints">() && !args.get<"constraints">(constraints)) return {};
  if (!args.get<"basis_degree">(basis_degree) || !args.get<"level">(level)) return {};
  if (!check_same_pool("prove_nonneg", {PoolArg("expr", e), PoolArg("vars", std::span<const ExprHandle>(vars)),
                                        PoolArg("constraints", std::span<const ExprHandle>(constraints))}))
    return {};
  std::shared_ptr<ExprPool> core = shared_core_pool(e.pool_object());
  if (auto refused = check_depth(*core, e.id)) return raise_depth_refusal(*refused);
  const IdList var_ids = handle_ids(vars), constraint_ids = handle_ids(constraints);
  const SosOpts opts{basis_degree, level};
  const ExprId target = e.id;
  // The core function takes the constraints before the variables, the reverse of the Python
  // signature. Both lists are IdList values, so the compiler would not notice a swap.
  return run_search(e.pool_object(),
                    [&] { return certify_nonneg(*core, target, constraint_ids, var_ids, opts); });
}

}  // namespace

PyRef positivity_certificate_class() { return g_certificate.get(kCertificateSpec); }

bind::Function py_sos_decompose_def = bind::make_function<kSosDecomposeSig, py_sos_decompose>();
bind::Function py_prove_nonneg_def = bind::make_function<kProveNonnegSig, py_prove_nonneg>();

}  // namespace talvoro::py
