// q_zeilberger, QZeilbergerCertificate, QRootOfUnitySpecialization and cyclotomic_polynomial.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bind/error.hpp"
#include "bind/extract.hpp"
#include "bind/gil.hpp"
#include "bind/guard.hpp"
#include "bind/type.hpp"
#include "budget/budget.hpp"
#include "convert.hpp"
#include "error_conversion.hpp"
#include "exceptions.hpp"
#include "handles.hpp"
#include "holonomic/bindings.hpp"
#include "holonomic/qzeil/cyclotomic.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/pool.hpp"
#include "pool_checks.hpp"
#include "simplify/derivation.hpp"

namespace talvoro::py {

namespace {

// Exposes q-analogue telescoping to Python as a chain of objects. q_zeilberger runs the search and
// wraps its result as a certificate, and the certificate can compute a single sum or be
// specialised at a root of unity, which gives a third object with its own queries. The expression
// pool and the id of q are passed along this chain, because the ids stored in a result mean
// something only in the pool that made them. Long computations copy their owners, drop any older
// parked budget error and then release the interpreter lock. cyclotomic_polynomial stands apart
// and builds its polynomial directly in a given pool.
template <const bind::Signature& S>
using Args = bind::Args<S>;

// Turns a Get function into a PyGetSetDef callback. It is noexcept, so the work runs under
// bind::guarded to keep C++ exceptions from crossing into CPython. The unused second argument is
// the closure pointer of the table row.
template <PyRef (*Get)(Borrowed)>
PyObject* hz_getter(PyObject* self, void*) noexcept {
  return bind::guarded([&] { return Get(Borrowed(self)); });
}

// The same wrapper for slots that take only the object, such as Py_tp_repr; the two can't be
// merged because CPython calls them with different argument lists.
template <PyRef (*F)(Borrowed)>
PyObject* hz_unary(PyObject* self) noexcept {
  return bind::guarded([&] { return F(Borrowed(self)); });
}

PyRef hz_str(const std::string& s) { return bind::new_str(s.data(), static_cast<Py_ssize_t>(s.size())); }

// Returns a new list each time, in the order of items. On failure the result is an empty PyRef
// with the exception pending, and the partial list is released.
PyRef hz_str_list(const std::vector<std::string>& items) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return {};
  for (const std::string& s : items) {
    PyRef item = hz_str(s);
    if (!item || PyList_Append(list.get(), item.get()) < 0) return {};
  }
  return list;
}

}  // namespace

PyRef qholonomic_error_to_pyerr(const QHolonomicError& err) {
  // Because a parked stop takes precedence over err, the callers in this file that run core code
  // call take_pending_budget_error first. A new caller has to do the same, or an old stop may hide
  // its real error.
  if (std::optional<PyRef> parked = budget_exceeded_to_pyerr()) return std::move(*parked);
  return core_error_to_pyerr(py_holonomic_error_type(), err);
}

namespace {

// ---------------------------------------------------------------- QZeilbergerCertificate

struct QzCertState {
  // Keeps the pool alive for as long as the certificate. The coefficients and the certificate
  // expression are only ids, and without their pool they could not be wrapped or printed.
  PyRef pool;
  // Shared and const, so that sum_term and specialize can hold their own reference while they run
  // unlocked.
  std::shared_ptr<const QZeilbergerCertificate> cert;
  // The log is rendered once, when the certificate is made, so reading the derivation property
  // only copies text.
  std::string derivation;
  // The id of the symbol the caller passed as q. It is needed again whenever a rational function
  // or polynomial in q is turned back into an expression.
  ExprId q = 0;
};

bind::TypeCell g_qz_cert;

QzCertState& qz_state(Borrowed self) { return bind::instance_value<QzCertState>(self.get()); }

PyRef qz_order(Borrowed self) { return bind::new_int(static_cast<long long>(qz_state(self).cert->order)); }
// Wraps the stored ids afresh on each access, together with the pool they belong to.
PyRef qz_coeffs(Borrowed self) { return wrap_expr_list(qz_state(self).pool, qz_state(self).cert->coeffs); }
PyRef qz_probes(Borrowed self) { return PyRef::steal(PyLong_FromUnsignedLongLong(qz_state(self).cert->probes)); }
PyRef qz_certificate(Borrowed self) { return wrap_expr(qz_state(self).pool, qz_state(self).cert->certificate); }

// The single test behind boundary, implies_sum_recurrence and the repr, so these three can't
// disagree about the verdict.
bool qz_vanishes(const QzCertState& s) { return std::holds_alternative<QBoundaryVanishes>(s.cert->boundary); }

PyRef qz_boundary(Borrowed self) { return hz_str(qz_vanishes(qz_state(self)) ? "vanishes" : "unknown"); }
PyRef qz_implies(Borrowed self) { return bind::new_bool(qz_vanishes(qz_state(self))); }
PyRef qz_reason(Borrowed self) {
  const QzCertState& s = qz_state(self);
  // The text is not stored but made on demand from the verdict and n_min, the lower limit for n
  // that the search was given.
  return hz_str(q_boundary_reason(s.cert->boundary, s.cert->n_min));
}
PyRef qz_support(Borrowed self) {
  const auto* v = std::get_if<QBoundaryVanishes>(&qz_state(self).cert->boundary);
  // None covers two cases: the verdict is not the vanishing one, or it is but carries no window.
  // The variant has to be tested first, since only QBoundaryVanishes is asked for a window here.
  if (v == nullptr || !v->window) return PyRef::from_borrowed(Py_None);
  PyRef a = hz_str(v->window->first), b = hz_str(v->window->second);
  if (!a || !b) return {};
  // PyTuple_Pack takes its own references, so a and b may be released on return.
  return PyRef::steal(PyTuple_Pack(2, a.get(), b.get()));
}
PyRef qz_side_conditions(Borrowed self) { return hz_str_list(q_boundary_side_conditions(qz_state(self).cert->boundary)); }
PyRef qz_derivation(Borrowed self) { return hz_str(qz_state(self).derivation); }
PyRef qz_minimal(Borrowed self) { return bind::new_bool(qz_state(self).cert->order_is_minimal); }

// Prints, for example, QZeilbergerCertificate(order=2 [minimal], boundary=vanishes, coeffs=[...]),
// where the minimal note appears only when the flag is set. Every coefficient is written in full,
// so the text can be long.
PyRef qz_repr(Borrowed self) {
  const QzCertState& s = qz_state(self);
  const ExprPool& pool = core_pool(s.pool);
  std::string out = "QZeilbergerCertificate(order=" + std::to_string(s.cert->order);
  if (s.cert->order_is_minimal) out += " [minimal]";
  out += ", boundary=";
  out += qz_vanishes(s) ? "vanishes" : "unknown";
  out += ", coeffs=[";
  for (std::size_t i = 0; i < s.cert->coeffs.size(); ++i) out += (i ? ", " : "") + fmt_expr(pool, s.cert->coeffs[i]);
  return hz_str(out + "])");
}

// ---------------------------------------------------------------- QRootOfUnitySpecialization

struct QzSpecState {
  // Taken over from the certificate, so that modulus, coefficient and sum_value can build
  // expressions even after the certificate itself is gone.
  PyRef pool;
  // Held by value: none of this class's methods releases the lock, so no second owner is needed as
  // it is for the certificate.
  QRootOfUnitySpecialization spec;
  ExprId q = 0;
};

bind::TypeCell g_qz_spec;

QzSpecState& sp_state(Borrowed self) { return bind::instance_value<QzSpecState>(self.get()); }
const QRootOfUnitySpecialization& sp(Borrowed self) { return sp_state(self).spec; }

// True when the highest coefficient is still non-zero after reduction, an empty polynomial
// standing for zero. Coefficients whose last entry is empty therefore give false even if earlier
// ones survive. The test for an empty vector must stay ahead of back(), which is undefined on one.
bool sp_leading_survives(const QRootOfUnitySpecialization& s) {
  return s.status == QRootOfUnitySpecialization::Status::Specializes && !s.coefficients.empty() &&
         !s.coefficients.back().empty();
}
// Compares counts only: if 5 summands are non-zero for generic q and 3 of them survive at the root
// of unity, the result is true. The status plays no part.
bool sp_shrinks(const QRootOfUnitySpecialization& s) { return s.effective_support.size() < s.nonzero_terms; }

PyRef sp_d(Borrowed self) { return bind::new_int(sp(self).d); }
PyRef sp_n(Borrowed self) { return bind::new_int(sp(self).n); }
PyRef sp_status(Borrowed self) { return hz_str(std::string(specialization_status_text(sp(self).status))); }
PyRef sp_specializes(Borrowed self) {
  return bind::new_bool(sp(self).status == QRootOfUnitySpecialization::Status::Specializes);
}
PyRef sp_reason(Borrowed self) { return hz_str(sp(self).reason); }
PyRef sp_vacuous(Borrowed self) { return bind::new_bool(specialization_is_vacuous(sp(self))); }
PyRef sp_leading(Borrowed self) { return bind::new_bool(sp_leading_survives(sp(self))); }
PyRef sp_regular(Borrowed self) { return bind::new_bool(sp(self).is_termwise_regular); }
PyRef sp_support_shrinks(Borrowed self) { return bind::new_bool(sp_shrinks(sp(self))); }
PyRef sp_window(Borrowed self) {
  const auto& w = sp(self).window;
  if (!w) return PyRef::from_borrowed(Py_None);
  // The format LL reads two long long values from a variable argument list, where nothing is
  // converted automatically, so the casts have to match the format.
  return PyRef::steal(Py_BuildValue("(LL)", static_cast<long long>(w->first), static_cast<long long>(w->second)));
}
PyRef sp_effective(Borrowed self) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return {};
  for (std::int64_t k : sp(self).effective_support) {
    PyRef item = bind::new_int(k);
    if (!item || PyList_Append(list.get(), item.get()) < 0) return {};
  }
  return list;
}
PyRef sp_side_conditions(Borrowed self) { return hz_str_list(specialization_side_conditions(sp(self))); }

PyRef sp_repr(Borrowed self) {
  const QRootOfUnitySpecialization& s = sp(self);
  std::string out = fmt::format("QRootOfUnitySpecialization(d={}, n={}, status={}", s.d, s.n, specialization_status_text(s.status));
  // The vacuous case is tested first because there the leading coefficient vanishes too, and one
  // note is enough. The remark about the support is independent and may follow either note.
  if (specialization_is_vacuous(s)) out += ", vacuous";
  else if (s.status == QRootOfUnitySpecialization::Status::Specializes && !sp_leading_survives(s))
    out += ", leading coefficient vanishes";
  if (sp_shrinks(s)) out += ", support shrinks";
  return hz_str(out + ")");
}

// Turns a polynomial into an expression in the certificate's q, inside the certificate's pool. The
// result can therefore be combined with the caller's other expressions without a pool mismatch.
PyRef sp_poly(Borrowed self, const RatUniPoly& p) {
  const QzSpecState& s = sp_state(self);
  return wrap_expr(s.pool, rat_poly_to_expr(core_pool(s.pool), s.q, p.span()));
}

constexpr bind::Signature kModulusSig{
    .name = "modulus",
    .doc = "modulus($self)\n--\n\nThe cyclotomic polynomial \u03a6_d as a polynomial in q.",
    .owner = "QRootOfUnitySpecialization"};
PyRef sp_modulus(Borrowed self, const Args<kModulusSig>&) { return sp_poly(self, sp(self).modulus); }

// The status and index checks of coefficient and sum_value; false with the exception pending.
bool sp_value_checks(Borrowed self, std::uint64_t i) {
  const QRootOfUnitySpecialization& s = sp(self);
  // The status is judged before the index, so an obstructed or unknown result raises ValueError
  // whatever i is, and the message carries the stored reason.
  if (s.status != QRootOfUnitySpecialization::Status::Specializes) {
    bind::raise_value_error(fmt::format("the specialisation is \"{}\", so no specialised value exists: {}",
                                        specialization_status_text(s.status), s.reason));
    return false;
  }
  const std::uint64_t order = s.sums.empty() ? 0 : s.sums.size() - 1;
  // The order is one less than the number of sums. Three sums mean order 2, so 0, 1 and 2 are
  // accepted and 3 raises IndexError.
  if (i > order) {
    bind::raise_error(PyExc_IndexError,
                      fmt::format("shift index {} is out of range for a recurrence of order {}", i, order));
    return false;
  }
  return true;
}

constexpr bind::Signature kCoefficientSig{
    .name = "coefficient",
    .doc = "coefficient($self, i=0)\n--\n\nThe representative of a_i(\u03b6**n), a polynomial in q of degree below "
           "\u03c6(d). Raises ValueError unless the status is \"specializes\".",
    .owner = "QRootOfUnitySpecialization"};
PyRef sp_coefficient(Borrowed self, const Args<kCoefficientSig>& args) {
  std::uint64_t i = 0;
  if (!args.get<"i">(i)) return {};
  if (!sp_value_checks(self, i)) return {};
  // sp_value_checks bounds i by the length of sums, not of coefficients, so this access relies on
  // the two vectors having the same length.
  return sp_poly(self, sp(self).coefficients[i]);
}

constexpr bind::Signature kSumValueSig{
    .name = "sum_value",
    .doc = "sum_value($self, i=0)\n--\n\nThe representative of S_\u03b6(n+i), a polynomial in q of degree below "
           "\u03c6(d). Raises ValueError unless the status is \"specializes\".",
    .owner = "QRootOfUnitySpecialization"};
PyRef sp_sum_value(Borrowed self, const Args<kSumValueSig>& args) {
  std::uint64_t i = 0;
  if (!args.get<"i">(i)) return {};
  if (!sp_value_checks(self, i)) return {};
  return sp_poly(self, sp(self).sums[i]);
}

constexpr bind::Signature kSumValuationSig{
    .name = "sum_valuation",
    .doc = "sum_valuation($self, i=0)\n--\n\nThe \u03a6_d-adic valuation of the generic sum S(n+i), or None when it "
           "is identically zero; available whatever the status (a negative valuation is an obstruction).",
    .owner = "QRootOfUnitySpecialization"};
PyRef sp_sum_valuation(Borrowed self, const Args<kSumValuationSig>& args) {
  std::uint64_t i = 0;
  if (!args.get<"i">(i)) return {};
  // Skips sp_value_checks on purpose of the data it reads: valuations are there to explain an
  // obstruction as well, so the status must not bar access to them. The bound comes from
  // valuations itself.
  const auto& v = sp(self).valuations;
  if (i >= v.size()) return bind::raise_error(PyExc_IndexError, fmt::format("shift index {} is out of range", i));
  // An empty entry means that the generic sum is identically zero and has no finite valuation; it
  // is returned as None so that it can't be confused with the valuation 0.
  if (!v[i]) return PyRef::from_borrowed(Py_None);
  return bind::new_int(*v[i]);
}

// Read-only properties, closed by the row of nulls that CPython needs to find the end. Queries
// that take an index are methods in the next table instead.
PyGetSetDef kSpGetSet[] = {
    {"d", &hz_getter<sp_d>, nullptr, "The order of the root of unity.", nullptr},
    {"n", &hz_getter<sp_n>, nullptr, "The index the verdict is about.", nullptr},
    {"status", &hz_getter<sp_status>, nullptr, "\"specializes\", \"obstructed\" or \"unknown\".", nullptr},
    {"specializes", &hz_getter<sp_specializes>, nullptr, "True exactly for the status \"specializes\".", nullptr},
    {"reason", &hz_getter<sp_reason>, nullptr, "Empty for \"specializes\", otherwise why not.", nullptr},
    {"is_vacuous", &hz_getter<sp_vacuous>, nullptr,
     "The recurrence specialised, but every coefficient a_i(\u03b6**n) vanished: 0 = 0.", nullptr},
    {"leading_coefficient_survives", &hz_getter<sp_leading>, nullptr,
     "The status is \"specializes\" and a_J(\u03b6**n) is not zero.", nullptr},
    {"is_termwise_regular", &hz_getter<sp_regular>, nullptr,
     "Every summand in the windows is finite at \u03b6_d, so S_\u03b6 is also the sum of the specialised summands.",
     nullptr},
    {"support_shrinks", &hz_getter<sp_support_shrinks>, nullptr,
     "Some summands non-zero in Q(q) vanish at \u03b6_d (the q-Lucas phenomenon).", nullptr},
    {"window", &hz_getter<sp_window>, nullptr, "The proved support window (lo, hi) in k at n, or None.", nullptr},
    {"effective_support", &hz_getter<sp_effective>, nullptr, "The k in the window where the summand survives at \u03b6_d.",
     nullptr},
    {"side_conditions", &hz_getter<sp_side_conditions>, nullptr, "The hypotheses and caveats of the verdict.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

bind::Function g_sp_methods[] = {
    bind::make_function<kModulusSig, sp_modulus>(),
    bind::make_function<kCoefficientSig, sp_coefficient>(),
    bind::make_function<kSumValueSig, sp_sum_value>(),
    bind::make_function<kSumValuationSig, sp_sum_valuation>(),
};

const PyType_Slot kSpSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<QzSpecState>)},
    {Py_tp_getset, kSpGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(&hz_unary<sp_repr>)},
};

const bind::ClassSpec kSpSpec{
    .name = "talvoro.experimental.QRootOfUnitySpecialization",
    .doc = "The specialisation of a proved q-recurrence at a primitive d-th root of unity \u03b6_d for one n: "
           "\"specializes\" (the recurrence carries over, re-checked exactly in Q(\u03b6_d) = Q[q]/(\u03a6_d)), "
           "\"obstructed\" (a coefficient or a sum has a pole at \u03b6_d) or \"unknown\" (no proved recurrence for the "
           "sum). Made only by QZeilbergerCertificate.specialize_at_root_of_unity; there is no constructor.",
    .basicsize = static_cast<int>(sizeof(bind::Instance<QzSpecState>)),
    .methods = g_sp_methods,
    .slots = kSpSlots,
};

// ---------------------------------------------------------------- certificate methods

constexpr bind::Signature kSumTermSig{
    .name = "sum_term",
    .doc = "sum_term($self, n0)\n--\n\nS(n0), the sum of F(n0, k) over all integer k, as an exact rational function of "
           "q, evaluated from the q-Pochhammer definitions over the proved support window (not from the search's shift "
           "quotients). Raises HolonomicError E-HOLO-024 when the support was not established or the window is too wide.",
    .owner = "QZeilbergerCertificate"};
// Computes the sum for one n from the stored summand, then converts and simplifies it in the same
// unlocked stretch. The interpreter lock is needed again only to wrap the resulting id or to raise
// the error.
PyRef qz_sum_term(Borrowed self, const Args<kSumTermSig>& args) {
  std::int64_t n0 = 0;
  if (!args.get<"n0">(n0)) return {};
  QzCertState& s = qz_state(self);
  // The pool, the certificate and q are copied out of the object while the lock is held. The
  // lambda uses these copies and never s, which lives inside a Python object.
  std::shared_ptr<ExprPool> pool = shared_core_pool(s.pool);
  std::shared_ptr<const QZeilbergerCertificate> cert = s.cert;
  const ExprId q = s.q;
  take_pending_budget_error();  // a stale stop must not be taken for this call's
  auto r = bind::without_gil([&]() -> std::expected<ExprId, QHolonomicError> {
    auto v = q_sum_at(cert->term, n0, cert->n_min);
    if (!v) return std::unexpected(v.error());
    // The sum arrives as a fraction in one variable. It is rebuilt as an expression in the
    // certificate's own q and simplified there, so the id that is returned belongs to s.pool,
    // which is used to wrap it below.
    return simplify_id(*pool, QxFrac::to_expr(*pool, q, *v));
  });
  if (!r) return bind::raise_instance(qholonomic_error_to_pyerr(r.error()));
  return wrap_expr(s.pool, *r);
}

constexpr bind::Signature kSpecializeSig{
    .name = "specialize_at_root_of_unity",
    .doc = "specialize_at_root_of_unity($self, d, n)\n--\n\nDecides whether the proved Q(q) recurrence survives q = "
           "\u03b6_d, a primitive d-th root of unity (1 <= d <= 512; d = 1 is the limit q -> 1), at the index n, exactly "
           "by divisibility by \u03a6_d. Returns a QRootOfUnitySpecialization.",
    .owner = "QZeilbergerCertificate"};
// Passes d and n on as they were converted, without a range check here, unlike
// cyclotomic_polynomial. A refusal comes back as a QHolonomicError and is raised as a Python
// exception.
PyRef qz_specialize(Borrowed self, const Args<kSpecializeSig>& args) {
  std::uint32_t d = 0;
  std::int64_t n = 0;
  if (!args.get<"d">(d) || !args.get<"n">(n)) return {};
  QzCertState& s = qz_state(self);
  std::shared_ptr<ExprPool> pool = shared_core_pool(s.pool);
  std::shared_ptr<const QZeilbergerCertificate> cert = s.cert;
  take_pending_budget_error();
  // Works from the local shared pointer, which keeps the certificate alive even if another thread
  // drops the Python object in the meantime.
  auto r = bind::without_gil([&] { return specialize_at_root_of_unity(*cert, d, n); });
  if (!r) return bind::raise_instance(qholonomic_error_to_pyerr(r.error()));
  PyRef cls = q_root_of_unity_specialization_class();
  if (!cls) return {};
  // Handing on s.pool and s.q makes the new object independent of the certificate, and its
  // polynomials use the same q the caller gave to q_zeilberger.
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()), QzSpecState{s.pool, std::move(*r), s.q});
}

// coeffs and certificate wrap stored ids, while boundary_reason and side_conditions are worked out
// from the verdict on each access; none of these results is cached.
PyGetSetDef kQzGetSet[] = {
    {"order", &hz_getter<qz_order>, nullptr, "The order J of the recurrence.", nullptr},
    {"coeffs", &hz_getter<qz_coeffs>, nullptr, "a_0 .. a_J as expressions in q and q**n.", nullptr},
    {"probes", &hz_getter<qz_probes>, nullptr, "The number of (order, degree) probes the search made.", nullptr},
    {"certificate", &hz_getter<qz_certificate>, nullptr, "R, with G(n, k) = R\u00b7F(n, k).", nullptr},
    {"boundary", &hz_getter<qz_boundary>, nullptr, "\"vanishes\" or \"unknown\".", nullptr},
    {"implies_sum_recurrence", &hz_getter<qz_implies>, nullptr, "True exactly for \"vanishes\".", nullptr},
    {"boundary_reason", &hz_getter<qz_reason>, nullptr, "Why the verdict is what it is.", nullptr},
    {"support", &hz_getter<qz_support>, nullptr, "The support window (lo, hi) in k as texts in n, or None.", nullptr},
    {"side_conditions", &hz_getter<qz_side_conditions>, nullptr, "The hypotheses the certificate does not establish.",
     nullptr},
    {"derivation", &hz_getter<qz_derivation>, nullptr, "The derivation log as text.", nullptr},
    {"order_is_minimal", &hz_getter<qz_minimal>, nullptr,
     "Every lower order was probed at all max_degree + 1 degrees without success.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

bind::Function g_qz_methods[] = {
    bind::make_function<kSumTermSig, qz_sum_term>(),
    bind::make_function<kSpecializeSig, qz_specialize>(),
};

const PyType_Slot kQzSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<QzCertState>)},
    {Py_tp_getset, kQzGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(&hz_unary<qz_repr>)},
};

const bind::ClassSpec kQzSpec{
    .name = "talvoro.experimental.QZeilbergerCertificate",
    .doc = "A proved q-recurrence \u03a3_i a_i(q**n)\u00b7F(n+i, k) = G(n, k+1) \u2212 G(n, k), G = R\u00b7F, an "
           "identity in Q(q)(q**n)(q**k) with q transcendental, with the verdict on the sum over all integer k "
           "(\"vanishes\" or \"unknown\"). Made only by q_zeilberger; there is no constructor.",
    .basicsize = static_cast<int>(sizeof(bind::Instance<QzCertState>)),
    .methods = g_qz_methods,
    .slots = kQzSlots,
};

// ---------------------------------------------------------------- functions

constexpr bind::Signature kQZeilbergerSig{
    .name = "q_zeilberger",
    .doc = "q_zeilberger(term, q, n, k, *, max_order=3, max_degree=6, minimal=False, n_min=0)\n--\n\n"
           "q_zeilberger(term, q, n, k, *, max_order=3, max_degree=6, minimal=False, n_min=0)\n\n"
           "`talvoro.experimental.q_zeilberger` \u2014 the q-analogue of Zeilberger's creative telescoping. For a "
           "q-hypergeometric summand R(q**n, q**k)\u00b7z**k\u00b7w**n\u00b7q**(A\u00b7k\u00b2 + B\u00b7n\u00b7k + "
           "C\u00b7n\u00b2 + D\u00b7k + E\u00b7n)\u00b7\u03a0_j qpochhammer(u_j, d_j, v_j)**e_j (with the function heads "
           "\"qbinomial\" for the Gaussian binomial [N; K]_q and \"qpochhammer\" for (q**u; q**d)_v), finds "
           "a_0(q**n), ..., a_J(q**n) and R with \u03a3_i a_i\u00b7F(n+i, k) = G(n, k+1) \u2212 G(n, k), G = R\u00b7F, "
           "verified exactly, and decides whether the homogeneous recurrence holds for the sum over all integer k "
           "(for n >= n_min). q is treated as transcendental. Returns a QZeilbergerCertificate; raises "
           "HolonomicError (E-HOLO-020 to E-HOLO-024) or BudgetExceededError."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool()\n"
           ">>> q, n, k = pool.symbol(\"q\"), pool.symbol(\"n\"), pool.symbol(\"k\")\n"
           ">>> c = tv.q_zeilberger(pool.func(\"qbinomial\", [n, k]), q, n, k)\n"
           ">>> c.order\n"
           "2"};
// Checks the arguments, runs the search unlocked, and wraps what it finds. Each early return
// leaves a Python exception pending, and no certificate object is created unless the search
// succeeded.
PyRef py_q_zeilberger(Borrowed, const Args<kQZeilbergerSig>& args) {
  ExprView term, q, n, k;
  // These starting values repeat the defaults shown in the signature text, as do minimal and n_min
  // below, so a change to one needs a change to the other.
  std::uint64_t max_order = 3, max_degree = 6;
  bool minimal = false;
  std::int64_t n_min = 0;
  if (!args.get<"term">(term) || !args.get<"q">(q) || !args.get<"n">(n) || !args.get<"k">(k) ||
      !args.get<"max_order">(max_order) || !args.get<"max_degree">(max_degree) || !args.get<"minimal">(minimal) ||
      !args.get<"n_min">(n_min))
    return {};
  // Must come before any id is used: an ExprId is just a number and would name a different
  // expression, or none, in another pool.
  if (!check_same_pool("q_zeilberger", {PoolArg("term", term), PoolArg("q", q), PoolArg("n", n), PoolArg("k", k)}))
    return {};
  std::shared_ptr<ExprPool> pool = shared_core_pool(term.pool_object());
  const ExprId ids[] = {term.id, q.id, n.id, k.id};
  // All four arguments are checked for depth before the search starts, so an expression that is
  // too deep is refused while the lock is still held and a Python exception can be raised
  // directly.
  if (auto refused = check_depth_all(*pool, ids)) return raise_depth_refusal(*refused);
  // The fields are filled by position, and their order differs from the Python signature: n_min
  // comes before minimal here. Keep this in step with the struct when adding an option.
  const QZeilbergerOpts opts{max_order, max_degree, n_min, minimal};
  take_pending_budget_error();
  const ExprId t = term.id, qq = q.id, nn = n.id, kk = k.id;
  // The lambda returns the certificate together with its log text, so that both the search and the
  // formatting run without the lock.
  auto r = bind::without_gil([&]() -> std::expected<std::pair<QZeilbergerCertificate, std::string>, QHolonomicError> {
    auto c = q_zeilberger(t, qq, nn, kk, *pool, opts);
    if (!c) return std::unexpected(c.error());
    // Has to be rendered before the next line, which moves the certificate, and with it the
    // derivation, out of c.
    std::string text = derivation_log_fmt(*pool, c->derivation);
    return std::make_pair(std::move(*c), std::move(text));
  });
  if (!r) return bind::raise_instance(qholonomic_error_to_pyerr(r.error()));
  PyRef cls = q_zeilberger_certificate_class();
  if (!cls) return {};
  auto cert = std::make_shared<const QZeilbergerCertificate>(std::move(r->first));
  // The argument view only lends its pool, so from_borrowed takes a new reference for the
  // certificate to own. The id qq is stored beside it for the later conversions.
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()),
                            QzCertState{PyRef::from_borrowed(term.pool), std::move(cert), std::move(r->second), qq});
}

constexpr bind::Signature kCyclotomicSig{
    .name = "cyclotomic_polynomial",
    .doc = "cyclotomic_polynomial(pool, d, var=None)\n--\n\n"
           "`talvoro.experimental.cyclotomic_polynomial(pool, d, var=None)` \u2014 the d-th cyclotomic polynomial "
           "\u03a6_d (1 <= d <= 512), monic with integer coefficients and of degree \u03c6(d), as a polynomial in "
           "`var` (by default the symbol q of domain Real) of `pool`."
           " An order d outside 1 … 512 raises ValueError."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> tv.cyclotomic_polynomial(pool, 6, x)\n"
           "(1 + (x * -1) + (1 * x^2))"};
PyRef py_cyclotomic_polynomial(Borrowed, const Args<kCyclotomicSig>& args) {
  // The pool is taken as a bare object and its type is checked by hand below, since every other
  // step depends on it. The error is then given the argument's name before returning.
  Borrowed pool_obj;
  std::uint32_t d = 0;
  std::optional<ExprView> var;
  if (!args.get<"pool">(pool_obj)) return {};
  if (!is_expr_pool(pool_obj)) {
    bind::raise_conversion_error(pool_obj, "ExprPool");
    bind::Args<kCyclotomicSig>::prefix_error<"pool">();
    return {};
  }
  if (!args.get<"d">(d) || !args.get<"var">(var)) return {};
  // An omitted var is passed along too, as an empty optional; a given one has to belong to the
  // pool argument, because its id is used in that pool below.
  if (!check_same_pool("cyclotomic_polynomial", {PoolArg("pool", pool_obj), PoolArg("var", var)})) return {};
  // Both limits are checked before the polynomial is built. Zero is refused here and the upper
  // limit on the next line, so 0 and, with the documented limit of 512, 513 both raise ValueError.
  if (d == 0) return bind::raise_value_error("the order of a root of unity must be at least 1");
  if (d > kMaxRootOfUnityOrder)
    return bind::raise_value_error(fmt::format("the order must be at most {}, got {}", kMaxRootOfUnityOrder, d));
  const ExprPool& pool = core_pool(pool_obj);
  // The default symbol is interned only when no var was given, so a call with its own variable
  // adds no q to the pool. Interning again with the same attributes gives back the same symbol.
  const ExprId v = var ? var->id : pool.intern_symbol("q", Domain::Real, true);
  // For d = 6 the polynomial is 1 - v + v^2, with coefficients 1, -1, 1. Its degree 2 is the count
  // of numbers from 1 to 6 that are coprime to 6, namely 1 and 5.
  return wrap_expr(pool_obj, rat_poly_to_expr(pool, v, cyclotomic_poly(d).span()));
}

}  // namespace

// These two definitions match the extern declarations in the header, so they stand outside the
// unnamed namespace that holds the functions they bind.
bind::Function py_q_zeilberger_def = bind::make_function<kQZeilbergerSig, py_q_zeilberger>();
bind::Function py_cyclotomic_polynomial_def = bind::make_function<kCyclotomicSig, py_cyclotomic_polynomial>();

// Either accessor can return an empty reference, so callers such as qz_specialize test the result
// before casting it to a type pointer.
PyRef q_zeilberger_certificate_class() { return g_qz_cert.get(kQzSpec); }
PyRef q_root_of_unity_specialization_class() { return g_qz_spec.get(kSpSpec); }

}  // namespace talvoro::py
