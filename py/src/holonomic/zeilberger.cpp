// zeilberger and ZeilbergerCertificate.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bind/error.hpp"
#include "bind/extract.hpp"
#include "bind/gil.hpp"
#include "bind/guard.hpp"
#include "bind/type.hpp"
#include "budget/budget.hpp"
#include "error_conversion.hpp"
#include "exceptions.hpp"
#include "handles.hpp"
#include "holonomic/bindings.hpp"
#include "holonomic/boundary.hpp"
#include "holonomic/zeilberger.hpp"
#include "kernel/display.hpp"
#include "kernel/pool.hpp"
#include "pool_checks.hpp"
#include "simplify/derivation.hpp"

namespace talvoro::py {

// Lets Python run Zeilberger's algorithm on a term F(n, k) and inspect the outcome. A call
// validates its arguments, then does the search, the boundary term and the verdict for the chosen
// limits in one stretch without the interpreter lock, and moves the finished state into a
// certificate object. Getters read that state, while boundary_at decides the boundary for other
// limits from the stored relation and leaves the certificate unchanged. Budget stops are parked
// apart from return values, so they are cleared before core work and looked for after it, even
// when the work succeeded.
PyRef holonomic_error_to_pyerr(const HolonomicError& err) {
  if (std::optional<PyRef> parked = budget_exceeded_to_pyerr()) return std::move(*parked);
  return core_error_to_pyerr(py_holonomic_error_type(), err);
}

namespace {

template <const bind::Signature& S>
using Args = bind::Args<S>;

struct ZbState {
  // Stays empty while the state is assembled without the interpreter lock and is filled in just
  // before the instance is made. The ids in this struct belong to this pool.
  PyRef pool;
  // Holds for the range k_lo..k_hi stored below and for no other; boundary_at returns its answer
  // without writing it here.
  BoundaryDecision decision;
  // Shared and const, so boundary_at can hold its own share and read the relation while the
  // interpreter lock is released.
  std::shared_ptr<const ZeilbergerCertificate> relation;
  // The log is turned into text once, when the certificate is made, because the steps themselves
  // are cleared from the relation afterwards.
  std::string derivation;
  ExprId k_lo = 0, k_hi = 0, boundary_term = 0, term = 0, n = 0, k = 0;
};

bind::TypeCell g_zb_cert;

// Does not check the type of self; the getters, slots and methods of this class are its only
// callers.
ZbState& zb_state(Borrowed self) { return bind::instance_value<ZbState>(self.get()); }

// Gives a getter the C signature that PyGetSetDef wants. bind::guarded keeps exceptions from
// crossing the noexcept boundary, which would end the process.
template <PyRef (*Get)(Borrowed)>
PyObject* zb_getter(PyObject* self, void*) noexcept {
  return bind::guarded([&] { return Get(Borrowed(self)); });
}

PyRef zb_str(const std::string& s) { return bind::new_str(s.data(), static_cast<Py_ssize_t>(s.size())); }

// On failure the partly filled list is released and an empty PyRef returned with the exception
// set. An empty vector gives an empty list, not None.
PyRef zb_str_list(const std::vector<std::string>& items) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return {};
  for (const std::string& s : items) {
    PyRef item = zb_str(s);
    if (!item || PyList_Append(list.get(), item.get()) < 0) return {};
  }
  return list;
}

// A summation limit: an Expr of the certificate's pool, or an int within the signed 64-bit range
// (a larger int is refused like any other object).
bool zb_limit_arg(Borrowed pool, Borrowed arg, const char* label, ExprId& out) {
  // Python's bool is a subclass of int, so True and False take this branch as well.
  if (PyLong_Check(arg.get())) {
    // For an int that does not fit, the call sets the flag to 1 or -1 and returns -1 without
    // raising, so the flag has to be read rather than the value. 2**63 - 1 leaves it at 0; 2**63
    // sets it to 1.
    int overflow = 0;
    (void)PyLong_AsLongLongAndOverflow(arg.get(), &overflow);
    if (PyErr_Occurred()) return false;
    if (overflow != 0) {
      // The message uses the text of the type, so an oversized int for the first limit ends in
      // "got <class 'int'>".
      PyRef type_text = PyRef::steal(PyObject_Str(reinterpret_cast<PyObject*>(Py_TYPE(arg.get()))));
      if (!type_text) return false;
      // The character buffer belongs to type_text and is valid only while that object lives;
      // building the message copies it.
      const char* t = PyUnicode_AsUTF8(type_text.get());
      if (!t) return false;
      bind::raise_type_error(std::string(label) + " must be an talvoro Expr or an int, got " + t);
      return false;
    }
  }
  // Ints that fit and all other objects end up here, where the id is produced or the argument
  // refused.
  return expr_or_int_arg(pool, arg, label, out);
}

// The letter k is fixed text, whatever symbol the user sums over. Limits 0 and n give "k = 0..n".
std::string zb_range_text(const ExprPool& pool, ExprId lo, ExprId hi) {
  return "k = " + fmt_expr(pool, lo) + ".." + fmt_expr(pool, hi);
}

// "vanishes" / "nonzero" / "unknown" reasons; `long_form` adds " in exact arithmetic" to Nonzero.
std::string zb_reason(const BoundaryVerdict& v, bool long_form) {
  if (std::holds_alternative<BoundaryVanishes>(v)) return "the boundary difference was proved to vanish in exact arithmetic";
  // The witness is a value of n at which the boundary term is nonzero: with witness 3 the sentence
  // contains "b(3) != 0".
  if (const auto* nz = std::get_if<BoundaryNonzero>(&v))
    return "the boundary difference is not identically zero: b(" + std::to_string(nz->witness_n) + ") != 0" +
           (long_form ? " in exact arithmetic" : "");
  // Relies on BoundaryUnknown being the one alternative left after the two tests above; std::get
  // would throw for another one.
  return std::get<BoundaryUnknown>(v).reason;
}

// None is returned both for a vanishing and for an unknown boundary, so None alone does not mean
// that the right-hand side is zero. Read it together with the verdict.
PyRef zb_rhs(Borrowed pool, const BoundaryVerdict& v) {
  if (const auto* nz = std::get_if<BoundaryNonzero>(&v)) return wrap_expr(pool, nz->rhs);
  return PyRef::none();
}

// The optional bound becomes None when the decision carries none, so callers can tell "no bound"
// from a bound of 0.
PyRef zb_valid_from(const BoundaryDecision& d) {
  if (!d.valid_from) return PyRef::none();
  return bind::new_int(*d.valid_from);
}

PyRef zb_n(Borrowed self) { return wrap_expr(zb_state(self).pool, zb_state(self).n); }
PyRef zb_order(Borrowed self) { return bind::new_int(static_cast<long long>(zb_state(self).relation->order)); }
PyRef zb_coeffs(Borrowed self) { return wrap_expr_list(zb_state(self).pool, zb_state(self).relation->coeffs); }
PyRef zb_certificate(Borrowed self) { return wrap_expr(zb_state(self).pool, zb_state(self).relation->certificate); }
PyRef zb_boundary_term(Borrowed self) { return wrap_expr(zb_state(self).pool, zb_state(self).boundary_term); }
// Both expressions must exist before PyTuple_Pack, which takes references of its own to each; the
// local ones are released on return.
PyRef zb_limits(Borrowed self) {
  const ZbState& s = zb_state(self);
  PyRef a = wrap_expr(s.pool, s.k_lo), b = wrap_expr(s.pool, s.k_hi);
  if (!a || !b) return {};
  return PyRef::steal(PyTuple_Pack(2, a.get(), b.get()));
}
PyRef zb_boundary(Borrowed self) { return zb_str(std::string(boundary_verdict_text(zb_state(self).decision.verdict))); }
PyRef zb_boundary_rhs(Borrowed self) { return zb_rhs(zb_state(self).pool, zb_state(self).decision.verdict); }
// Asks for the long wording. boundary_at asks for the short one, so for a nonzero verdict the two
// sentences differ by " in exact arithmetic".
PyRef zb_boundary_reason(Borrowed self) { return zb_str(zb_reason(zb_state(self).decision.verdict, true)); }
PyRef zb_boundary_valid_from(Borrowed self) { return zb_valid_from(zb_state(self).decision); }
PyRef zb_poles(Borrowed self) { return wrap_expr_list(zb_state(self).pool, zb_state(self).decision.certificate_poles); }
// Worked out from the stored decision on each read, with the stored limits written into the range
// text, rather than kept as strings.
PyRef zb_side_conditions(Borrowed self) {
  const ZbState& s = zb_state(self);
  const ExprPool& pool = core_pool(s.pool);
  return zb_str_list(boundary_side_conditions(pool, s.decision, zb_range_text(pool, s.k_lo, s.k_hi)));
}
// A nonzero boundary still gives a recurrence, with b(n) as its right-hand side, so only the
// unknown verdict returns False.
PyRef zb_implies(Borrowed self) {
  return bind::new_bool(!std::holds_alternative<BoundaryUnknown>(zb_state(self).decision.verdict));
}
PyRef zb_minimal(Borrowed self) { return bind::new_bool(zb_state(self).relation->order_is_minimal); }
PyRef zb_derivation(Borrowed self) { return zb_str(zb_state(self).derivation); }
PyRef zb_probes(Borrowed self) { return PyRef::steal(PyLong_FromUnsignedLongLong(zb_state(self).relation->probes)); }

// Registered directly as the slot function, so it has to do its own guarding instead of going
// through zb_getter.
PyObject* zb_repr(PyObject* self) noexcept {
  return bind::guarded([&] {
    const ZbState& s = zb_state(Borrowed(self));
    const ExprPool& pool = core_pool(s.pool);
    std::string out = "ZeilbergerCertificate(order=" + std::to_string(s.relation->order);
    // The mark appears only when minimality was established. Order 1 then prints as "order=1
    // [minimal]"; without the mark nothing is said about lower orders.
    if (s.relation->order_is_minimal) out += " [minimal]";
    out += ", boundary=" + std::string(boundary_verdict_text(s.decision.verdict)) + ", coeffs=[";
    for (std::size_t i = 0; i < s.relation->coeffs.size(); ++i)
      out += (i ? ", " : "") + fmt_expr(pool, s.relation->coeffs[i]);
    out += "], certificate=" + fmt_expr(pool, s.relation->certificate) + ")";
    return zb_str(out);
  });
}

constexpr bind::Signature kBoundaryAtSig{
    .name = "boundary_at",
    .doc = "boundary_at($self, k_lo, k_hi)\n--\n\n"
           "Decides the boundary again over the range k = k_lo..k_hi (each an Expr of the certificate's pool or an "
           "int), without re-running the search. Returns a dict with the keys \"boundary\", \"rhs\", \"reason\", "
           "\"valid_from\", \"certificate_poles\" and \"side_conditions\".",
    .owner = "ZeilbergerCertificate"};
// Repeats only the boundary decision, using the stored term and relation, and returns a new
// dictionary. The certificate keeps its original limits and verdict.
PyRef zb_boundary_at(Borrowed self, const Args<kBoundaryAtSig>& args) {
  ZbState& s = zb_state(self);
  ExprId lo = 0, hi = 0;
  if (!zb_limit_arg(s.pool, args.given<"k_lo">(), "k_lo", lo) || !zb_limit_arg(s.pool, args.given<"k_hi">(), "k_hi", hi))
    return {};
  std::shared_ptr<ExprPool> pool = shared_core_pool(s.pool);
  // Its own shares of the pool and the relation, together with the copied ids, let the work below
  // run without reading the Python instance.
  std::shared_ptr<const ZeilbergerCertificate> relation = s.relation;
  const ExprId term = s.term, n = s.n, k = s.k;
  // Clears a stop left by earlier work, so that the check after the run reports only what this
  // call parked.
  take_pending_budget_error();
  auto [decision, sides] = bind::without_gil([&] {
    BoundaryDecision d = decide_boundary(*pool, *relation, term, n, k, std::make_pair(lo, hi));
    // Has to be computed before the decision is moved into the returned pair. The strings are made
    // here so that only the building of Python objects is left for the locked part.
    std::vector<std::string> c = boundary_side_conditions(*pool, d, zb_range_text(*pool, lo, hi));
    return std::make_pair(std::move(d), std::move(c));
  });
  // A parked stop wins over the decision, which is discarded even though the function returned it.
  if (std::optional<PyRef> parked = budget_exceeded_to_pyerr()) return bind::raise_instance(std::move(*parked));
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return {};
  PyRef verdict = zb_str(std::string(boundary_verdict_text(decision.verdict)));
  PyRef rhs = zb_rhs(s.pool, decision.verdict);
  PyRef reason = zb_str(zb_reason(decision.verdict, false));
  PyRef valid = zb_valid_from(decision);
  PyRef poles = wrap_expr_list(s.pool, decision.certificate_poles);
  PyRef conds = zb_str_list(sides);
  // A missing right-hand side or bound is the real object None, so a null among these six always
  // means that an exception is set.
  if (!verdict || !rhs || !reason || !valid || !poles || !conds) return {};
  // The array borrows its pointers from the owners above, which outlive the loop. The dictionary
  // takes its own references when the values are inserted.
  const std::pair<const char*, PyObject*> items[] = {{"boundary", verdict.get()},     {"rhs", rhs.get()},
                                                     {"reason", reason.get()},        {"valid_from", valid.get()},
                                                     {"certificate_poles", poles.get()}, {"side_conditions", conds.get()}};
  for (const auto& [key, value] : items)
    if (PyDict_SetItemString(dict.get(), key, value) < 0) return {};
  return dict;
}

// All setters are null, so the certificate is read-only from Python, and the final all-null row
// ends the table.
PyGetSetDef kZbGetSet[] = {
    {"n", &zb_getter<zb_n>, nullptr, "The index symbol ``n`` the coefficient polynomials are written in.", nullptr},
    {"order", &zb_getter<zb_order>, nullptr, "Recurrence order ``J``; ``len(coeffs) == order + 1``.", nullptr},
    {"coeffs", &zb_getter<zb_coeffs>, nullptr,
     "a_0(n), ..., a_J(n): primitive integer polynomials in n, the last with a positive leading coefficient.", nullptr},
    {"certificate", &zb_getter<zb_certificate>, nullptr, "The rational certificate R(n, k).", nullptr},
    {"boundary_term", &zb_getter<zb_boundary_term>, nullptr, "G(n, k) = R(n, k)\u00b7F(n, k), simplified.", nullptr},
    {"limits", &zb_getter<zb_limits>, nullptr, "The summation range (k_lo, k_hi) of the stored verdict.", nullptr},
    {"boundary", &zb_getter<zb_boundary>, nullptr, "\"vanishes\", \"nonzero\" or \"unknown\".", nullptr},
    {"boundary_rhs", &zb_getter<zb_boundary_rhs>, nullptr, "b(n) when the verdict is \"nonzero\", else None.", nullptr},
    {"boundary_reason", &zb_getter<zb_boundary_reason>, nullptr, "One sentence on the verdict.", nullptr},
    {"boundary_valid_from", &zb_getter<zb_boundary_valid_from>, nullptr,
     "The smallest n the verdict is claimed for, or None.", nullptr},
    {"certificate_poles", &zb_getter<zb_poles>, nullptr,
     "Interior points k (expressions in n) where the telescoping was not shown to hold.", nullptr},
    {"side_conditions", &zb_getter<zb_side_conditions>, nullptr,
     "The hypotheses the verdict rests on, as plain sentences. The list is never empty and mirrors "
     "DerivedResult.verification[\"side_conditions\"].",
     nullptr},
    {"implies_sum_recurrence", &zb_getter<zb_implies>, nullptr,
     "True exactly when the verdict is \"vanishes\" or \"nonzero\".", nullptr},
    {"order_is_minimal", &zb_getter<zb_minimal>, nullptr,
     "Every lower order was probed at all max_degree + 1 degrees without success.", nullptr},
    {"derivation", &zb_getter<zb_derivation>, nullptr, "The derivation log as text.", nullptr},
    {"probes", &zb_getter<zb_probes>, nullptr, "The number of (order, degree) cells the search visited.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

bind::Function g_zb_methods[] = {
    bind::make_function<kBoundaryAtSig, zb_boundary_at>(),
};

const PyType_Slot kZbSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<ZbState>)},
    {Py_tp_getset, kZbGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(&zb_repr)},
};

// basicsize covers the wrapper together with ZbState, since the instance stores the state inside
// the Python object.
const bind::ClassSpec kZbSpec{
    .name = "talvoro.ZeilbergerCertificate",
    .doc = "A verified creative-telescoping relation \u03a3_i a_i(n)\u00b7F(n+i, k) = G(n, k+1) \u2212 G(n, k), "
           "G = R\u00b7F, an identity in Q(n)(k), with the verdict on the sum over the stored limits. Made only by "
           "zeilberger; there is no constructor.",
    .basicsize = static_cast<int>(sizeof(bind::Instance<ZbState>)),
    .methods = g_zb_methods,
    .slots = kZbSlots,
};

constexpr bind::Signature kZeilbergerSig{
    .name = "zeilberger",
    .doc = "zeilberger(term, n, k, *, limits=None, max_order=4, max_degree=16, minimal=False)\n--\n\n"
           "zeilberger(term, n, k, *, limits=None, max_order=4, max_degree=16, minimal=False) -> ZeilbergerCertificate\n\n"
           "Zeilberger's creative telescoping for a proper hypergeometric term F(n, k): finds a_0(n), ..., a_J(n) and "
           "R(n, k) with \u03a3_i a_i(n)\u00b7F(n+i, k) = G(n, k+1) \u2212 G(n, k), G = R\u00b7F, verified exactly, "
           "searching (order, degree) cells cheapest first (order by order with minimal=True), then decides whether "
           "a recurrence for the sum over k = limits (default (0, n)) follows: \"vanishes\", \"nonzero\" (with b(n)) "
           "or \"unknown\". Raises HolonomicError (E-HOLO-001 to E-HOLO-004) or BudgetExceededError."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool()\n"
           ">>> n, k = pool.symbol(\"n\"), pool.symbol(\"k\")\n"
           ">>> c = tv.zeilberger(pool.func(\"binomial\", [n, k]), n, k)\n"
           ">>> c.order, c.coeffs\n"
           "(1, [-2, 1])"};
// Checks run in a fixed order: term and symbols, the shape of `limits`, the numeric options, the
// common pool, the limit values, then depth. With several bad arguments the earliest check decides
// the exception.
PyRef py_zeilberger(Borrowed, const Args<kZeilbergerSig>& args) {
  ExprView term, n, k;
  // These values repeat the defaults in the signature text, so a change must be made in both
  // places.
  std::uint64_t max_order = 4, max_degree = 16;
  bool minimal = false;
  if (!args.get<"term">(term) || !args.get<"n">(n) || !args.get<"k">(k)) return {};
  const Borrowed limits = args.given<"limits">();
  // Leaving `limits` out and passing None mean the same thing: the default range is used.
  const bool has_limits = limits && limits.get() != Py_None;
  // Only the shape is tested here. The two items are converted further down, when the pool they
  // must belong to has been settled. The later PyTuple_GET_ITEM calls depend on this test, as they
  // make no checks themselves.
  if (has_limits && (!PyTuple_Check(limits.get()) || PyTuple_GET_SIZE(limits.get()) != 2)) {
    bind::raise_type_error("expected a tuple (k_lo, k_hi) of exactly two items, got " + py_type_name(limits));
    Args<kZeilbergerSig>::prefix_error<"limits">();
    return {};
  }
  if (!args.get<"max_order">(max_order) || !args.get<"max_degree">(max_degree) || !args.get<"minimal">(minimal))
    return {};
  // Limits are not in this list; each is handed the pool of the term when it is converted below.
  if (!check_same_pool("zeilberger", {PoolArg("term", term), PoolArg("n", n), PoolArg("k", k)})) return {};
  const Borrowed pool_obj = term.pool_object();
  std::shared_ptr<ExprPool> pool = shared_core_pool(pool_obj);
  ExprId lo = 0, hi = 0;
  if (has_limits) {
    if (!zb_limit_arg(pool_obj, Borrowed(PyTuple_GET_ITEM(limits.get(), 0)), "limits[0]", lo) ||
        !zb_limit_arg(pool_obj, Borrowed(PyTuple_GET_ITEM(limits.get(), 1)), "limits[1]", hi))
      return {};
  } else {
    // Both ids come from the core pool, built around the user's own n, and from here on are
    // treated like limits that were passed in.
    std::tie(lo, hi) = default_limits(*pool, n.id);
  }
  // The limits are included because the boundary decision works on them too, not only on the term
  // and symbols.
  const ExprId ids[] = {term.id, n.id, k.id, lo, hi};
  if (auto refused = check_depth_all(*pool, ids)) return raise_depth_refusal(*refused);
  const ExprId t = term.id, nn = n.id, kk = k.id;
  // Filled by position with two values of the same type, so swapping them would compile. `minimal`
  // is passed to the search separately.
  const ZeilbergerOpts opts{max_order, max_degree};
  take_pending_budget_error();
  // Builds the entire state without the lock. s.pool must stay empty in here, because taking or
  // dropping a Python reference needs the lock.
  auto r = bind::without_gil([&]() -> std::expected<ZbState, HolonomicError> {
    auto cert = zeilberger(*pool, t, nn, kk, opts, minimal);
    if (!cert) return std::unexpected(cert.error());
    ZbState s;
    // The log must be rendered before the next line clears it. Clearing keeps the steps from
    // living on inside the stored relation beside their text.
    s.derivation = derivation_log_fmt(*pool, cert->derivation);
    cert->derivation.clear();
    // This and the boundary decision read the certificate, so both must come before it is moved
    // into the shared pointer.
    s.boundary_term = zeilberger_boundary_term(*pool, *cert, t);
    s.decision = decide_boundary(*pool, *cert, t, nn, kk, std::make_pair(lo, hi));
    s.relation = std::make_shared<const ZeilbergerCertificate>(std::move(*cert));
    s.k_lo = lo;
    s.k_hi = hi;
    s.term = t;
    s.n = nn;
    s.k = kk;
    return s;
  });
  if (!r) return bind::raise_instance(holonomic_error_to_pyerr(r.error()));
  // The search can succeed and a budget stop still be parked, for instance by the boundary work
  // after it. The finished state is then dropped and the stop is raised.
  if (std::optional<PyRef> parked = budget_exceeded_to_pyerr()) return bind::raise_instance(std::move(*parked));
  PyRef cls = zeilberger_certificate_class();
  if (!cls) return {};
  // The lock is held again, so the new reference can be taken. It must be set before the state
  // moves into the instance, as the getters need the pool to wrap ids.
  r->pool = PyRef::from_borrowed(pool_obj.get());
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()), std::move(*r));
}

}  // namespace

// Visible to other translation units, unlike the function it wraps, which stays in the unnamed
// namespace.
bind::Function py_zeilberger_def = bind::make_function<kZeilbergerSig, py_zeilberger>();

PyRef zeilberger_certificate_class() { return g_zb_cert.get(kZbSpec); }

}  // namespace talvoro::py
