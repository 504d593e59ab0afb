// telescope2d, telescope_md and their certificate classes.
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
#include "error_conversion.hpp"
#include "exceptions.hpp"
#include "handles.hpp"
#include "holonomic/bindings.hpp"
#include "holonomic/telescoping2d/boundary.hpp"
#include "holonomic/telescoping2d/search.hpp"
#include "kernel/display.hpp"
#include "kernel/pool.hpp"
#include "pool_checks.hpp"

namespace talvoro::py {

// Makes creative telescoping for double sums and for sums over a list of indices callable from
// Python. A call converts its arguments, checks that they share one pool and are not too deep,
// runs the search with the interpreter lock released, and moves the result into a certificate
// object. The certificate keeps a reference to the Python pool beside bare expression ids, which
// have meaning only in that pool. Its boundary_status method reuses the stored term, symbols and
// certificates on a box of limits. A budget stop travels apart from the return value: it is
// cleared before core work and, once parked, takes precedence over the ordinary error.
PyRef telescoping2d_error_to_pyerr(const Telescoping2dError& err) {
  if (std::optional<PyRef> parked = budget_exceeded_to_pyerr()) return std::move(*parked);
  return core_error_to_pyerr(py_holonomic_error_type(), err);
}

namespace {

template <const bind::Signature& S>
using Args = bind::Args<S>;

// Fits a getter to the C signature of PyGetSetDef. The getter is a template argument, so the
// closure pointer is not needed and the tables pass nullptr for it. The function is noexcept, so
// an exception that escaped it would end the process; that is why the body runs inside
// bind::guarded.
template <PyRef (*Get)(Borrowed)>
PyObject* ht_getter(PyObject* self, void*) noexcept {
  return bind::guarded([&] { return Get(Borrowed(self)); });
}

// The same adapter for slots that receive self alone, such as tp_repr, whose C signature has no
// closure argument.
template <PyRef (*F)(Borrowed)>
PyObject* ht_unary(PyObject* self) noexcept {
  return bind::guarded([&] { return F(Borrowed(self)); });
}

PyRef ht_str(const std::string& s) { return bind::new_str(s.data(), static_cast<Py_ssize_t>(s.size())); }

// The separator goes before each item except the first, so two ids give "a, b" and an empty list
// gives an empty string.
std::string ht_join(const ExprPool& pool, const IdList& ids) {
  std::string out;
  for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? ", " : "") + fmt_expr(pool, ids[i]);
  return out;
}

// The dictionary {"status", "implies_sum_recurrence", "side_conditions"} of a verdict.
PyRef ht_status_dict(const TelBoundaryVerdict& v, const std::string& side_condition) {
  // An empty PyRef returned from here means that a Python exception is set. The objects built so
  // far are released by their PyRef owners on each early return.
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return {};
  PyRef status = ht_str(std::string(tel_boundary_status_text(v)));
  // Both decided outcomes count as true: a nonzero boundary settles the question just as a
  // vanishing one does. Only the undecided alternative gives False.
  PyRef implies = bind::new_bool(!std::holds_alternative<TelBoundaryUndecided>(v));
  PyRef conds = PyRef::steal(PyList_New(0));
  PyRef cond = ht_str(side_condition);
  // PyList_Append and PyDict_SetItemString take references of their own, so the local owners still
  // release theirs at the end of the function.
  if (!status || !conds || !cond || PyList_Append(conds.get(), cond.get()) < 0) return {};
  if (PyDict_SetItemString(dict.get(), "status", status.get()) < 0 ||
      PyDict_SetItemString(dict.get(), "implies_sum_recurrence", implies.get()) < 0 ||
      PyDict_SetItemString(dict.get(), "side_conditions", conds.get()) < 0)
    return {};
  return dict;
}

// Runs the boundary analysis with the interpreter lock released; a budget stop parked by its
// scan is raised.
template <class F>
std::optional<TelBoundaryVerdict> ht_run_boundary(F&& f) {
  // Drops a budget error left over from earlier work. Without this, the check after the run could
  // blame this call for a stop that it did not cause.
  take_pending_budget_error();
  // The callable runs without the interpreter lock, so it must not touch Python objects. Callers
  // therefore hand it ids and a shared core pool.
  TelBoundaryVerdict v = bind::without_gil(std::forward<F>(f));
  // Checked once the lock is held again, because raising needs it. A parked stop discards the
  // verdict even though the analysis returned one.
  if (std::optional<PyRef> parked = budget_exceeded_to_pyerr()) {
    bind::raise_instance(std::move(*parked));
    // An empty optional tells the caller that the exception is already set and that it only has to
    // return an empty PyRef.
    return std::nullopt;
  }
  return v;
}

// ---------------------------------------------------------------- Telescoping2dCertificate

struct Tel2State {
  // Owned reference to the Python pool. It keeps the pool alive as long as the certificate, since
  // the ids below cannot be read without it.
  PyRef pool;
  IdList coeffs;
  std::uint64_t order = 0;
  // The term and its three symbols are kept beside the certificates so that boundary_status can
  // run again without asking the user for them.
  ExprId cert1 = 0, cert2 = 0, term = 0, n = 0, j = 0, k = 0;
};

bind::TypeCell g_tel2;

// Does not check the type of self. It may be used only on instances of this class, which holds for
// the getters, slots and methods registered below.
Tel2State& t2(Borrowed self) { return bind::instance_value<Tel2State>(self.get()); }

PyRef t2_order(Borrowed self) { return PyRef::steal(PyLong_FromUnsignedLongLong(t2(self).order)); }
// The state holds ids only, so the Python list is built from them on each read, and changing that
// list leaves the certificate as it was.
PyRef t2_coeffs(Borrowed self) { return wrap_expr_list(t2(self).pool, t2(self).coeffs); }
PyRef t2_cert1(Borrowed self) { return wrap_expr(t2(self).pool, t2(self).cert1); }
PyRef t2_cert2(Borrowed self) { return wrap_expr(t2(self).pool, t2(self).cert2); }

PyRef t2_repr(Borrowed self) {
  const Tel2State& s = t2(self);
  const ExprPool& pool = core_pool(s.pool);
  return ht_str("Telescoping2dCertificate(order=" + std::to_string(s.order) + ", coeffs=[" + ht_join(pool, s.coeffs) +
                "], cert1=" + fmt_expr(pool, s.cert1) + ", cert2=" + fmt_expr(pool, s.cert2) + ")");
}

// The text up to the "--" line follows CPython's convention for a text signature, which inspect
// and help() read, so it has to agree with the real parameters.
constexpr bind::Signature kT2BoundarySig{
    .name = "boundary_status",
    .doc = "boundary_status($self, j_lo, j_hi, k_lo, k_hi)\n--\n\n"
           "Decides whether the certificate gives the homogeneous recurrence for the double sum over the box "
           "j_lo..j_hi \u00d7 k_lo..k_hi: {\"status\": \"vanishes\" | \"nonzero\" | \"unknown\", "
           "\"implies_sum_recurrence\": bool, \"side_conditions\": [str]}. The bounds must be integer constants, not "
           "expressions in n \u2014 a real limitation; the standard workaround is a fixed bound safely larger than the "
           "true support.",
    .owner = "Telescoping2dCertificate"};
// Converts the four bounds to ids while the lock is held, runs the analysis without it, then words
// the verdict with the same bounds.
PyRef t2_boundary(Borrowed self, const Args<kT2BoundarySig>& args) {
  const Tel2State& s = t2(self);
  // The order is j_lo, j_hi, k_lo, k_hi. The call to the analysis and the two range texts below
  // index the array by these positions.
  ExprId b[4];
  // The chain stops at the first bound that cannot be converted, so the exception raised is about
  // that one and later bounds are not looked at.
  if (!expr_or_int_arg(s.pool, args.given<"j_lo">(), "j_lo", b[0]) ||
      !expr_or_int_arg(s.pool, args.given<"j_hi">(), "j_hi", b[1]) ||
      !expr_or_int_arg(s.pool, args.given<"k_lo">(), "k_lo", b[2]) ||
      !expr_or_int_arg(s.pool, args.given<"k_hi">(), "k_hi", b[3]))
    return {};
  // Shares ownership of the core pool for the stretch without the lock, when other Python threads
  // may run.
  std::shared_ptr<ExprPool> pool = shared_core_pool(s.pool);
  // Copies the ids into locals so that the callable does not read the Python instance while the
  // lock is released.
  const ExprId c1 = s.cert1, c2 = s.cert2, term = s.term, n = s.n, j = s.j, k = s.k;
  auto v = ht_run_boundary(
      [&] { return boundary_status_2d({c1, c2}, term, n, j, k, b[0], b[1], b[2], b[3], *pool); });
  if (!v) return {};
  // Bounds 0 and 5 give "j = 0..5". The texts are made after the run because only the wording of
  // the reason needs them.
  const std::string jr = "j = " + fmt_expr(*pool, b[0]) + ".." + fmt_expr(*pool, b[1]);
  const std::string kr = "k = " + fmt_expr(*pool, b[2]) + ".." + fmt_expr(*pool, b[3]);
  return ht_status_dict(*v, boundary_reason_2d(*v, jr, kr));
}

// The null setters make these attributes read-only, and the all-null row marks the end of the
// table for Python.
PyGetSetDef kT2GetSet[] = {
    {"order", &ht_getter<t2_order>, nullptr, "The order J of the recurrence.", nullptr},
    {"coeffs", &ht_getter<t2_coeffs>, nullptr, "a_0(n) .. a_J(n).", nullptr},
    {"cert1", &ht_getter<t2_cert1>, nullptr, "The certificate c_1(n, j, k) of the j-difference.", nullptr},
    {"cert2", &ht_getter<t2_cert2>, nullptr, "The certificate c_2(n, j, k) of the k-difference.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

bind::Function g_t2_methods[] = {bind::make_function<kT2BoundarySig, t2_boundary>()};

const PyType_Slot kT2Slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<Tel2State>)},
    {Py_tp_getset, kT2GetSet},
    {Py_tp_repr, reinterpret_cast<void*>(&ht_unary<t2_repr>)},
};

// basicsize has to cover the whole bind::Instance wrapper with the state inside it, because Python
// allocates that many bytes for each object.
const bind::ClassSpec kT2Spec{
    .name = "talvoro.experimental.Telescoping2dCertificate",
    .doc = "A proved double-sum creative-telescoping relation \u03a3_i a_i(n)\u00b7F(n+i, j, k) = \u0394_j(cert1\u00b7F) "
           "+ \u0394_k(cert2\u00b7F), an exact identity of rational functions of n, j, k. Whether a recurrence for the "
           "sum over a box follows is decided by boundary_status. Made only by telescope2d; there is no constructor.",
    .basicsize = static_cast<int>(sizeof(bind::Instance<Tel2State>)),
    .methods = g_t2_methods,
    .slots = kT2Slots,
};

// ---------------------------------------------------------------- TelescopingMdCertificate

struct TelMdState {
  PyRef pool;
  // certs[t] belongs to indices[t], and limits given to boundary_status follow the same positions.
  // coeffs is indexed by the shift i of n instead, so its length is unrelated to the number of
  // indices.
  IdList coeffs, certs, indices;
  std::uint64_t order = 0;
  ExprId term = 0, n = 0;
};

bind::TypeCell g_telmd;

TelMdState& tm(Borrowed self) { return bind::instance_value<TelMdState>(self.get()); }

PyRef tm_order(Borrowed self) { return PyRef::steal(PyLong_FromUnsignedLongLong(tm(self).order)); }

PyRef tm_repr(Borrowed self) {
  const TelMdState& s = tm(self);
  const ExprPool& pool = core_pool(s.pool);
  return ht_str("TelescopingMdCertificate(order=" + std::to_string(s.order) + ", coeffs=[" + ht_join(pool, s.coeffs) +
                "], certs=[" + ht_join(pool, s.certs) + "])");
}

// On this class coeffs and certs are methods and need a call, whereas Telescoping2dCertificate
// offers its coeffs as an attribute.
constexpr bind::Signature kTmCoeffsSig{.name = "coeffs", .doc = "coeffs($self)\n--\n\na_0(n) .. a_J(n).",
                                       .owner = "TelescopingMdCertificate"};
PyRef tm_coeffs(Borrowed self, const Args<kTmCoeffsSig>&) { return wrap_expr_list(tm(self).pool, tm(self).coeffs); }

constexpr bind::Signature kTmCertsSig{
    .name = "certs", .doc = "certs($self)\n--\n\nc_1 .. c_m, in the order of the bound indices.",
    .owner = "TelescopingMdCertificate"};
PyRef tm_certs(Borrowed self, const Args<kTmCertsSig>&) { return wrap_expr_list(tm(self).pool, tm(self).certs); }

constexpr bind::Signature kTmBoundarySig{
    .name = "boundary_status",
    .doc = "boundary_status($self, limits)\n--\n\n"
           "Decides whether the certificate gives the homogeneous recurrence for the m-fold sum over the box given by "
           "`limits`, one (lo, hi) pair of integer constants per bound index in the order of `indices`: "
           "{\"status\", \"implies_sum_recurrence\", \"side_conditions\"}.",
    .owner = "TelescopingMdCertificate"};
// Checks the shape of `limits` before any analysis: first the number of pairs, then each item as a
// two-element tuple, then each bound as an integer or expression.
PyRef tm_boundary(Borrowed self, const Args<kTmBoundarySig>& args) {
  const TelMdState& s = tm(self);
  const Borrowed limits = args.given<"limits">();
  const Py_ssize_t len = bind::sequence_length_for_list(limits);
  if (len < 0) {
    Args<kTmBoundarySig>::prefix_error<"limits">();
    return {};
  }
  // Pairs are matched to indices by position, so the counts must agree. Three pairs for the
  // indices [j, k] give "expected 2 (lo, hi) limit pairs, one per bound index, got 3".
  const std::size_t m = s.indices.size();
  if (static_cast<std::size_t>(len) != m)
    return bind::raise_value_error(
        fmt::format("expected {} (lo, hi) limit pairs, one per bound index, got {}", m, static_cast<long long>(len)));
  std::vector<std::pair<ExprId, ExprId>> pairs(m);
  for (std::size_t t = 0; t < m; ++t) {
    // Returns a new reference, which `item` owns for this pass of the loop; the two tuple entries
    // read below are borrowed from it. Fetching can fail even after the length test, since
    // `limits` may be a user-defined sequence.
    PyRef item = PyRef::steal(PySequence_GetItem(limits.get(), static_cast<Py_ssize_t>(t)));
    if (!item) return {};
    // A list such as [0, 5] is refused, because only tuples and their subclasses pass. The test
    // must come before PyTuple_GET_ITEM, which checks neither type nor size.
    if (!PyTuple_Check(item.get()) || PyTuple_GET_SIZE(item.get()) != 2) {
      bind::raise_conversion_error(item.borrow(), "PyTuple");
      Args<kTmBoundarySig>::prefix_error<"limits">();
      return {};
    }
    // Labels name the exact position: for the second pair they are "limits[1][0]" and
    // "limits[1][1]".
    const std::string l0 = fmt::format("limits[{}][0]", t), l1 = fmt::format("limits[{}][1]", t);
    if (!expr_or_int_arg(s.pool, Borrowed(PyTuple_GET_ITEM(item.get(), 0)), l0, pairs[t].first) ||
        !expr_or_int_arg(s.pool, Borrowed(PyTuple_GET_ITEM(item.get(), 1)), l1, pairs[t].second))
      return {};
  }
  std::shared_ptr<ExprPool> pool = shared_core_pool(s.pool);
  // Copied out of the instance for the run without the lock, as in the two-index version; `pairs`
  // is already local.
  const IdList certs = s.certs, indices = s.indices;
  const ExprId term = s.term, n = s.n;
  auto v = ht_run_boundary([&] { return boundary_status_md(certs, term, n, indices, pairs, *pool); });
  if (!v) return {};
  // One text per index in the stored order, for example "j = 0..5", using the user's own symbol
  // rather than a fixed letter.
  std::vector<std::string> desc;
  for (std::size_t t = 0; t < m; ++t)
    desc.push_back(fmt_expr(*pool, indices[t]) + " = " + fmt_expr(*pool, pairs[t].first) + ".." +
                   fmt_expr(*pool, pairs[t].second));
  return ht_status_dict(*v, boundary_reason_md(*v, desc, m));
}

PyGetSetDef kTmGetSet[] = {
    {"order", &ht_getter<tm_order>, nullptr, "Recurrence order ``J``; ``len(coeffs()) == order + 1``.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

bind::Function g_tm_methods[] = {
    bind::make_function<kTmCoeffsSig, tm_coeffs>(),
    bind::make_function<kTmCertsSig, tm_certs>(),
    bind::make_function<kTmBoundarySig, tm_boundary>(),
};

// The state type given to instance_dealloc must be the one the instance holds, because its
// members, among them the pool reference, have to be destroyed as that type.
const PyType_Slot kTmSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<TelMdState>)},
    {Py_tp_getset, kTmGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(&ht_unary<tm_repr>)},
};

const bind::ClassSpec kTmSpec{
    .name = "talvoro.experimental.TelescopingMdCertificate",
    .doc = "A proved creative-telescoping relation for a sum over m bound indices, \u03a3_i a_i(n)\u00b7F(n+i, x) = "
           "\u03a3_t \u0394_t(c_t\u00b7F), an exact identity of rational functions. Made only by telescope_md; there is "
           "no constructor.",
    .basicsize = static_cast<int>(sizeof(bind::Instance<TelMdState>)),
    .methods = g_tm_methods,
    .slots = kTmSlots,
};

// ---------------------------------------------------------------- functions

constexpr bind::Signature kTelescope2dSig{
    .name = "telescope2d",
    .doc = "telescope2d(term, n, j, k, *, max_order=2, max_a_degree=2, max_cert_degree=3)\n--\n\n"
           "`talvoro.experimental.telescope2d` \u2014 creative telescoping for a double sum (the "
           "Apagodu\u2013Zeilberger method): for a proper hypergeometric F(n, j, k), polynomials a_i(n) and rational "
           "certificates with \u03a3_i a_i(n)\u00b7F(n+i, j, k) = \u0394_j(cert1\u00b7F) + \u0394_k(cert2\u00b7F), "
           "verified exactly. Returns a Telescoping2dCertificate; raises HolonomicError (E-HOLO-040 to E-HOLO-042) "
           "or BudgetExceededError."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool()\n"
           ">>> n, j, k = (pool.symbol(s) for s in \"njk\")\n"
           ">>> r = tv.telescope2d(pool.func(\"binomial\", [n, j]) * pool.func(\"binomial\", [n, k]), n, j, k)\n"
           ">>> r.order\n"
           "1"};
PyRef py_telescope2d(Borrowed, const Args<kTelescope2dSig>& args) {
  ExprView term, n, j, k;
  // These starting values repeat the defaults 2, 2 and 3 in the signature text; change both
  // together.
  Telescoping2dOpts opts{2, 2, 3};
  if (!args.get<"term">(term) || !args.get<"n">(n) || !args.get<"j">(j) || !args.get<"k">(k) ||
      !args.get<"max_order">(opts.max_order) || !args.get<"max_a_degree">(opts.max_a_degree) ||
      !args.get<"max_cert_degree">(opts.max_cert_degree))
    return {};
  // Must come before the ids are used: an id from another pool would denote a different expression
  // or none in this one.
  if (!check_same_pool("telescope2d", {PoolArg("term", term), PoolArg("n", n), PoolArg("j", j), PoolArg("k", k)}))
    return {};
  std::shared_ptr<ExprPool> pool = shared_core_pool(term.pool_object());
  // The ids are taken out of the Python views here, so the search without the lock works on plain
  // values.
  const ExprId ids[] = {term.id, n.id, j.id, k.id};
  if (auto refused = check_depth_all(*pool, ids)) return raise_depth_refusal(*refused);
  take_pending_budget_error();
  auto r = bind::without_gil([&] { return telescope2d_search_pair(ids[0], ids[1], ids[2], ids[3], *pool, opts); });
  // The converter prefers a parked budget error to the search's own error, so the user sees
  // BudgetExceededError when a limit was the cause.
  if (!r) return bind::raise_instance(telescoping2d_error_to_pyerr(r.error()));
  PyRef cls = telescoping2d_certificate_class();
  if (!cls) return {};
  // The state is filled by position: pool, coeffs, order, cert1, cert2, term, n, j, k. The last
  // six share one type, so a swapped pair would still compile. The pool gets a new reference
  // because the view only borrows it.
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()),
                            Tel2State{PyRef::from_borrowed(term.pool), std::move(r->coeffs), r->order, r->cert1, r->cert2,
                                      ids[0], ids[1], ids[2], ids[3]});
}

constexpr bind::Signature kTelescopeMdSig{
    .name = "telescope_md",
    .doc = "telescope_md(term, n, indices, *, max_order=2, max_a_degree=2, max_cert_degree=2)\n--\n\n"
           "`talvoro.experimental.telescope_md` \u2014 creative telescoping for a sum over m >= 1 bound indices: for a "
           "proper hypergeometric F(n, x_1, ..., x_m), polynomials a_i(n) and one rational certificate per index with "
           "\u03a3_i a_i(n)\u00b7F(n+i, x) = \u03a3_t \u0394_t(c_t\u00b7F), verified exactly. The order of `indices` "
           "fixes that of certs() and of the limits of boundary_status. Returns a TelescopingMdCertificate."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool()\n"
           ">>> n, j, k = (pool.symbol(s) for s in \"njk\")\n"
           ">>> F = pool.func(\"binomial\", [n, j]) * pool.func(\"binomial\", [n, k])\n"
           ">>> r = tv.telescope_md(F, n, [j, k])\n"
           ">>> r.order\n"
           "1"};
PyRef py_telescope_md(Borrowed, const Args<kTelescopeMdSig>& args) {
  ExprView term, n;
  std::vector<ExprHandle> indices;
  // The certificate degree defaults to 2 here, against 3 in telescope2d, so the same term can be
  // searched over different ranges by the two functions.
  Telescoping2dOpts opts{2, 2, 2};
  if (!args.get<"term">(term) || !args.get<"n">(n) || !args.get<"indices">(indices) ||
      !args.get<"max_order">(opts.max_order) || !args.get<"max_a_degree">(opts.max_a_degree) ||
      !args.get<"max_cert_degree">(opts.max_cert_degree))
    return {};
  if (!check_same_pool("telescope_md", {PoolArg("term", term), PoolArg("n", n), PoolArg("indices", indices)})) return {};
  std::shared_ptr<ExprPool> pool = shared_core_pool(term.pool_object());
  // Layout is the term, then n, then the indices in the user's order. With [j, k] there are four
  // entries, and one depth check covers them all.
  IdList ids{term.id, n.id};
  for (const ExprHandle& h : indices) ids.push_back(h.id);
  if (auto refused = check_depth_all(*pool, ids)) return raise_depth_refusal(*refused);
  // Skips the term and n, leaving the indices. The same list goes to the search and into the
  // certificate, which keeps the order of certs and limits aligned.
  const IdList idx(ids.begin() + 2, ids.end());
  take_pending_budget_error();
  auto r = bind::without_gil([&] { return telescope2d_search(ids[0], ids[1], idx, *pool, opts); });
  if (!r) return bind::raise_instance(telescoping2d_error_to_pyerr(r.error()));
  PyRef cls = telescoping_md_certificate_class();
  if (!cls) return {};
  // Positional again: pool, coeffs, certs, indices, order, term, n. The three id lists share a
  // type, so their order here is not checked by the compiler.
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()),
                            TelMdState{PyRef::from_borrowed(term.pool), std::move(r->coeffs), std::move(r->certs), idx,
                                       r->order, ids[0], ids[1]});
}

}  // namespace

// Defined outside the unnamed namespace so that other translation units can refer to it.
bind::Function py_telescope2d_def = bind::make_function<kTelescope2dSig, py_telescope2d>();
bind::Function py_telescope_md_def = bind::make_function<kTelescopeMdSig, py_telescope_md>();

// The search functions call this for the class of their results and treat an empty PyRef as an
// exception already set.
PyRef telescoping2d_certificate_class() { return g_tel2.get(kT2Spec); }
PyRef telescoping_md_certificate_class() { return g_telmd.get(kTmSpec); }

}  // namespace talvoro::py
