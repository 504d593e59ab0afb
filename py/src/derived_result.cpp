/*
 * Implements the Python class that pairs a computed value with the evidence for it. An instance
 * owns a DerivedRecord, whose expression ids have meaning only in the record's pool, and two text
 * caches filled on first use. to_dict and to_json export the certificate once and build the
 * verification and status records from it, while the separate properties export it anew. Pickling
 * numbers the record's expressions in a root table and stores indices beside the DAG bytes;
 * unpickling rebuilds the roots first and checks the indices against them. Long work runs without
 * the interpreter lock on a shared pool pointer.
 */
#include "derived_result.hpp"

#include "context_frames.hpp"

#include <initializer_list>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bind/error.hpp"
#include "bind/gil.hpp"
#include "bind/function.hpp"
#include "bind/guard.hpp"
#include "bind/type.hpp"
#include "budget/budget.hpp"
#include "error_conversion.hpp"
#include "exceptions.hpp"
#include "handles.hpp"
#include "integrate/verify.hpp"
#include "kernel/display.hpp"
#include "kernel/fatal.hpp"
#include "kernel/pool.hpp"
#include "kernel/pool_persist.hpp"
#include "pool_checks.hpp"
#include "quoting.hpp"

namespace talvoro::py {

namespace {

// The text of a result's value under the thread's budget, with the interpreter lock released so
// that another thread may cancel it: a value that shares subexpressions can be far longer as text
// than in its pool. nullopt, with the budget error raised, when a check stopped it.
std::optional<std::string> derived_value_text(const DerivedRecord& r) {
  // The shared pointer keeps the core pool alive by itself while other threads run, and the id is
  // copied, so the unlocked part touches no Python object.
  std::shared_ptr<ExprPool> pool = shared_core_pool(r.pool);
  const ExprId id = r.value;
  auto text = bind::without_gil([&] { return fmt_expr_checked(*pool, id); });
  if (!text) {
    bind::raise_instance(budget_error_to_pyerr(py_budget_exceeded_error_type(), text.error()));
    return std::nullopt;
  }
  return std::move(*text);
}

template <const bind::Signature& S>
using Args = bind::Args<S>;

// One step of the log as text, rendered once per record.
struct RenderedStep {
  std::string rule;
  std::string before;
  std::string after;
  std::vector<std::string> side_conditions;
};

struct DerivedResultState {
  DerivedRecord record;
  // Write-once caches. Every reader holds the interpreter lock and rendering never releases
  // it, so the first reader fills a cache before any other can look.
  std::optional<std::string> derivation_text;
  // step_dicts fills this through rendered_steps(). verification_record reads it when it is there
  // but does not fill it.
  std::optional<std::vector<RenderedStep>> rendered_steps;
};

// The class once complete (class attributes set), kept for the process.
PyObject* g_derived_result_class = nullptr;

DerivedResultState& state(Borrowed obj) { return bind::instance_value<DerivedResultState>(obj.get()); }

PyRef str_of(std::string_view s) { return bind::new_str(s.data(), static_cast<Py_ssize_t>(s.size())); }

// ---------------------------------------------------------------- texts

const std::vector<RenderedStep>& rendered_steps(DerivedResultState& s) {
  if (!s.rendered_steps) {
    const ExprPool& pool = core_pool(s.record.pool);
    // The steps are gathered in a local vector and stored only when complete, so an exception
    // half-way leaves the cache empty and the next reader starts again.
    std::vector<RenderedStep> steps;
    steps.reserve(s.record.log.size());
    for (const RewriteStep& step : s.record.log) {
      RenderedStep r{std::string(step.rule), render_expr_lenient(pool, step.before),
                     render_expr_lenient(pool, step.after), {}};
      for (const SideCondition& c : step.side_conditions)
        r.side_conditions.push_back(side_condition_text_lenient(pool, c));
      steps.push_back(std::move(r));
    }
    s.rendered_steps = std::move(steps);
  }
  return *s.rendered_steps;
}

// check_depth returns a refusal for an expression that is too deep. A single refusal, in a step or
// in one of its conditions, sends the whole log to the placeholder layout.
bool log_is_shallow(const ExprPool& pool, const DerivationLog& log) {
  for (const RewriteStep& step : log) {
    if (check_depth(pool, step.before) || check_depth(pool, step.after)) return false;
    for (const SideCondition& c : step.side_conditions)
      if (check_depth(pool, c.expr)) return false;
  }
  return true;
}

const std::string& derivation_text(DerivedResultState& s) {
  if (!s.derivation_text) {
    const ExprPool& pool = core_pool(s.record.pool);
    // An empty log counts as shallow, so this branch also supplies the text of a result without
    // steps, which the loop below would leave blank.
    if (log_is_shallow(pool, s.record.log)) {
      s.derivation_text = derivation_log_fmt(pool, s.record.log);
    } else {
      // The layout of derivation_log_fmt, with placeholders for what is too deep to display.
      std::string out;
      for (std::size_t i = 0; i < s.record.log.size(); ++i) {
        const RewriteStep& step = s.record.log[i];
        if (i > 0) out += '\n';
        // Steps are numbered from 1 and separated by newlines, with none after the last. The
        // conditions follow on the line of their step, each after two blanks and in brackets.
        out += fmt::format("step {}: {} applied to {} → {}", i + 1, step.rule,
                           render_expr_lenient(pool, step.before), render_expr_lenient(pool, step.after));
        for (const SideCondition& c : step.side_conditions) out += "  [" + side_condition_text_lenient(pool, c) + "]";
      }
      s.derivation_text = std::move(out);
    }
  }
  return *s.derivation_text;
}

// ---------------------------------------------------------------- evidence

// The Lean 4 certificate of the record (logic/certificate.hpp), exported anew on every call
// with the interpreter lock released. False with BudgetExceededError pending when a budget or
// cancellation check stopped the export.
bool certificate_text(const DerivedRecord& r, std::optional<std::string>& out) {
  std::shared_ptr<ExprPool> core = shared_core_pool(r.pool);
  const CertificateSources sources = certificate_sources(r);
  // The export reports a budget stop through this slot, not through its return value. An entry
  // left by earlier work has to go first, or it would be raised as if this export had been
  // stopped.
  pending_budget_error_slot().reset();
  out = bind::without_gil([&] { return result_certificate(*core, r.log, r.result, r.variable, sources); });
  // The slot has to be read before `out` is believed: an empty `out` means a withheld certificate
  // only when no stop is parked here.
  if (std::optional<PyRef> parked = budget_exceeded_to_pyerr()) {
    bind::raise_instance(std::move(*parked));
    return false;
  }
  return true;
}

enum class VerificationStatus { ExactlyVerified, NumericallyChecked, CertificateAvailable, Unverified };

// Dict builders: each returns an empty PyRef with the error pending on failure.
bool set_item(Borrowed dict, const char* key, PyRef value) {
  // An empty `value` counts as a failure whose error is already pending, so objects can be built
  // inside the call and a chain of calls ends at the first failure. The dict takes its own
  // reference, and `value` drops its own on return.
  return value && PyDict_SetItemString(dict.get(), key, value.get()) == 0;
}

PyRef list_of_strings(const std::vector<std::string>& items) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return {};
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyRef s = str_of(items[i]);
    if (!s) return {};
    // The list takes over the reference, hence release(). If a later item fails, the list is freed
    // with its remaining slots null, which list deallocation allows.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), s.release());
  }
  return list;
}

// The certificate is handed in instead of being exported here, so that envelope() can use one
// export for this record and for certificate_status_record.
PyRef verification_record(DerivedResultState& s, const std::optional<std::string>& certificate) {
  const DerivedRecord& r = s.record;
  // An integration result is first checked against its integrand by differentiation and
  // sampling (verdict 0: the symbolic residual simplifies to zero; 1: numeric samples agree;
  // 2: undecided, which falls through to the rule for results without a check).
  VerificationStatus status =
      certificate ? VerificationStatus::CertificateAvailable : VerificationStatus::Unverified;
  if (r.antiderivative_source) {
    const ExprPool& pool = core_pool(r.pool);
    // A verdict from this check outranks the certificate: Exact and Numeric replace the starting
    // status, and NotVerified keeps it. artifact_format still says "lean4" whenever a certificate
    // was passed in, whatever the status.
    switch (verify_antiderivative_sampled(pool, r.result, (*r.antiderivative_source)[0], (*r.antiderivative_source)[1])) {
      case AntiderivativeVerdict::Exact: status = VerificationStatus::ExactlyVerified; break;
      case AntiderivativeVerdict::Numeric: status = VerificationStatus::NumericallyChecked; break;
      case AntiderivativeVerdict::NotVerified: break;
    }
  }

  std::vector<std::string> conditions;
  // With no cache yet, the conditions alone are rendered, which spares the before and after texts
  // that this record does not use.
  if (s.rendered_steps) {
    for (const RenderedStep& step : *s.rendered_steps)
      conditions.insert(conditions.end(), step.side_conditions.begin(), step.side_conditions.end());
  } else {
    const ExprPool& pool = core_pool(r.pool);
    for (const RewriteStep& step : r.log)
      for (const SideCondition& c : step.side_conditions) conditions.push_back(side_condition_text_lenient(pool, c));
  }

  // These defaults describe the unverified case. A certificate changes the status and the evidence
  // but keeps "derivation_log" as the method.
  const char* status_text = "unverified";
  const char* evidence = "none";
  const char* method = "derivation_log";
  switch (status) {
    case VerificationStatus::ExactlyVerified:
      status_text = "exactly_verified";
      evidence = "antiderivative_derivative_identity";
      method = "in_kernel_symbolic_residual";
      break;
    case VerificationStatus::NumericallyChecked:
      status_text = "numerically_checked";
      evidence = "antiderivative_numeric_samples";
      method = "floating_point_samples";
      break;
    case VerificationStatus::CertificateAvailable:
      status_text = "certificate_available";
      evidence = "derivation_log";
      break;
    case VerificationStatus::Unverified: break;
  }
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict || !set_item(dict, "status", bind::new_str(status_text)) || !set_item(dict, "evidence", bind::new_str(evidence)) ||
      !set_item(dict, "externally_verified", bind::new_bool(false)) ||
      !set_item(dict, "artifact_format", certificate ? bind::new_str("lean4") : PyRef::none()) ||
      !set_item(dict, "side_conditions", list_of_strings(conditions)) || !set_item(dict, "method", bind::new_str(method)))
    return {};
  return dict;
}

PyRef certificate_status_record(const DerivedRecord& r, const std::optional<std::string>& certificate) {
  const char* reason = "emitted";
  if (!certificate) {
    // The reason is asked for from the certificate sources and from whether the log is empty. The
    // steps themselves are examined further down, and only for one of the reasons.
    reason = certificate_withheld_reason(certificate_sources(r), r.log.empty()).data();
  }
  // For "withheld_uncertifiable_step" the blocking steps are those whose rule the Lean export
  // refuses (with `variable`), each as {"index", "rule", "before", "after"} in the plain display.
  PyRef blocking = PyRef::steal(PyList_New(0));
  if (!blocking) return {};
  if (!certificate && std::string_view(reason) == "withheld_uncertifiable_step") {
    // The search reads the log with the interpreter lock released, so the caller's reference to
    // the result has to last until it returns. The pool is held separately by this pointer.
    std::shared_ptr<ExprPool> core = shared_core_pool(r.pool);
    const std::vector<std::size_t> steps = bind::without_gil([&] { return lean_blocking_steps(*core, r.log, r.variable); });
    for (std::size_t i : steps) {
      const RewriteStep& step = r.log[i];
      // `index` counts from 0, whereas the derivation text numbers the same step i + 1.
      PyRef d = PyRef::steal(PyDict_New());
      if (!d || !set_item(d, "index", bind::new_uint(i)) || !set_item(d, "rule", str_of(step.rule)) ||
          !set_item(d, "before", str_of(render_expr_lenient(*core, step.before))) ||
          !set_item(d, "after", str_of(render_expr_lenient(*core, step.after))) ||
          PyList_Append(blocking.get(), d.get()) < 0)
        return {};
    }
  }
  PyRef dict = PyRef::steal(PyDict_New());
  // With a certificate the record reads certifiable true, reason "emitted" and an empty list. The
  // list can also be empty without one, when the reason is not about single steps.
  if (!dict || !set_item(dict, "certifiable", bind::new_bool(certificate.has_value())) ||
      !set_item(dict, "reason", bind::new_str(reason)) || !set_item(dict, "blocking_steps", std::move(blocking)))
    return {};
  return dict;
}

// ---------------------------------------------------------------- envelope

PyRef step_dicts(DerivedResultState& s, bool compact) {
  // The texts come from the cache, but the list and its dicts are new on each call, so a caller
  // may change them without affecting later reads.
  const std::vector<RenderedStep>& steps = rendered_steps(s);
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(steps.size())));
  if (!list) return {};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const RenderedStep& step = steps[i];
    PyRef d = PyRef::steal(PyDict_New());
    if (!d) return {};
    if (compact) {
      if (!set_item(d, "r", str_of(step.rule))) return {};
      // The key is left out for a step without conditions, so a reader of the compact form has to
      // take a missing "s" as an empty list.
      if (!step.side_conditions.empty() && !set_item(d, "s", list_of_strings(step.side_conditions))) return {};
    } else {
      if (!set_item(d, "rule", str_of(step.rule)) || !set_item(d, "before", str_of(step.before)) ||
          !set_item(d, "after", str_of(step.after)) ||
          !set_item(d, "side_conditions", list_of_strings(step.side_conditions)))
        return {};
    }
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), d.release());
  }
  return list;
}

// A new dict with `keys` copied from `full`, in order; a missing key is a broken invariant.
PyRef pruned(Borrowed full, std::initializer_list<std::pair<const char*, const char*>> keys) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return {};
  for (const auto& [key, invariant] : keys) {
    // `full` still owns the value while it is being copied, and the new dict then takes a
    // reference of its own, so the borrowed pointer needs no extra count.
    PyObject* v = PyDict_GetItemString(full.get(), key);  // borrowed
    if (v == nullptr) fatal(invariant);
    if (PyDict_SetItemString(dict.get(), key, v) < 0) return {};
  }
  return dict;
}

// to_dict and to_json differ in their signature object, which is a template parameter, and share
// this body. The mode is checked before the certificate is exported, so a wrong mode costs no
// export.
template <const bind::Signature& S>
PyRef envelope(Borrowed self, const Args<S>& args) {
  std::string_view mode = "full";
  if (!args.template get<"mode">(mode)) return {};
  if (mode != "full" && mode != "compact")
    return bind::raise_value_error("DerivedResult.to_dict/to_json: mode must be 'full' or 'compact', got " +
                                   quoted_text(mode));
  const bool compact = mode == "compact";
  DerivedResultState& s = state(self);
  const DerivedRecord& r = s.record;
  std::optional<std::string> certificate;
  // This one export feeds the verification, the certificate status and has_certificate, so the
  // three agree within one dictionary.
  if (!certificate_text(r, certificate)) return {};
  PyRef verification = verification_record(s, certificate);
  if (!verification) return {};
  PyRef status = certificate_status_record(r, certificate);
  if (!status) return {};

  const ExprPool& pool = core_pool(r.pool);
  // The depth is tested before the value is rendered. A value that is too deep raises here, while
  // the same expression inside a step merely turns into a placeholder.
  if (auto refused = check_depth(pool, r.value)) return raise_depth_refusal(*refused);
  const std::optional<std::string> text = derived_value_text(r);
  if (!text) return {};
  PyRef value_text = str_of(*text);

  // The pruning works on finished records, so compact mode does the same export and verification
  // work as full mode and saves only in the size of the output.
  if (compact) {
    verification = pruned(verification, {{"status", "verification always sets status"},
                                         {"externally_verified", "verification always sets externally_verified"}});
    if (!verification) return {};
    status = pruned(status, {{"certifiable", "certificate_status always sets certifiable"},
                             {"reason", "certificate_status always sets reason"}});
    if (!status) return {};
  }
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict || !set_item(dict, "kind", bind::new_str("talvoro.derived_result")) ||
      !set_item(dict, "schema_version", bind::new_uint(kResultSchemaVersion)) ||
      !set_item(dict, "steps_schema_version", bind::new_uint(kStepsSchemaVersion)) ||
      !set_item(dict, "value", std::move(value_text)) || !set_item(dict, "verification", std::move(verification)) ||
      !set_item(dict, "certificate_status", std::move(status)) || !set_item(dict, "steps", step_dicts(s, compact)) ||
      !set_item(dict, "has_certificate", bind::new_bool(certificate.has_value())))
    return {};
  return dict;
}

constexpr bind::Signature kToDictSig{
    .name = "to_dict",
    .doc = "to_dict($self, mode=\"full\")\n--\n\n"
           "The result as a versioned dictionary: kind \"talvoro.derived_result\", schema_version, "
           "steps_schema_version, the value as plain text, the verification record, the certificate status, the "
           "steps and has_certificate. mode \"full\" gives the whole records and every step's rule, before, after "
           "and side_conditions; mode \"compact\" keeps only status and externally_verified of the verification, "
           "certifiable and reason of the status, and per step its rule (\"r\") and, when there are any, its side "
           "conditions (\"s\"). Neither mode contains the certificate text.",
    .owner = "DerivedResult"};
PyRef derived_to_dict(Borrowed self, const Args<kToDictSig>& args) { return envelope(self, args); }

constexpr bind::Signature kToJsonSig{
    .name = "to_json",
    .doc = "to_json($self, mode=\"full\")\n--\n\n"
           "json.dumps of to_dict(mode=mode), through the interpreter's own json module with its default "
           "options.",
    .owner = "DerivedResult"};
PyRef derived_to_json(Borrowed self, const Args<kToJsonSig>& args) {
  PyRef dict = envelope(self, args);
  if (!dict) return {};
  PyRef json = PyRef::steal(PyImport_ImportModule("json"));
  if (!json) return {};
  PyRef dumps = PyRef::steal(PyObject_GetAttrString(json.get(), "dumps"));
  if (!dumps) return {};
  // The dictionary holds strings, ints, bools, None, lists and dicts, all of which json.dumps
  // writes without a custom encoder.
  return PyRef::steal(PyObject_CallOneArg(dumps.get(), dict.get()));
}

// ---------------------------------------------------------------- properties and slots

PyRef get_value(Borrowed self) {
  const DerivedRecord& r = state(self).record;
  // The Expr is given the record's own pool object, the one that derived_richcompare compares by
  // identity.
  return wrap_expr(r.pool, r.value);
}
PyRef get_derivation(Borrowed self) { return str_of(derivation_text(state(self))); }
PyRef get_steps(Borrowed self) { return step_dicts(state(self), false); }
PyRef get_certificate(Borrowed self) {
  std::optional<std::string> c;
  if (!certificate_text(state(self).record, c)) return {};
  return c ? str_of(*c) : PyRef::none();
}
// This property and certificate_status each export a certificate of their own, so reading both
// costs two exports where to_dict needs one.
PyRef get_verification(Borrowed self) {
  DerivedResultState& s = state(self);
  std::optional<std::string> c;
  if (!certificate_text(s.record, c)) return {};
  return verification_record(s, c);
}
PyRef get_certificate_status(Borrowed self) {
  const DerivedRecord& r = state(self).record;
  std::optional<std::string> c;
  if (!certificate_text(r, c)) return {};
  return certificate_status_record(r, c);
}

PyGetSetDef kDerivedGetSet[] = {
    {"value", &bind::getter_slot<get_value>, nullptr, "The value of the result, an Expr of the result's pool.", nullptr},
    {"derivation", &bind::getter_slot<get_derivation>, nullptr,
     "The derivation as text: one line per rewrite step, or \"(no steps)\".", nullptr},
    {"steps", &bind::getter_slot<get_steps>, nullptr,
     "The rewrite steps as a new list of dicts with the keys rule, before, after and side_conditions.", nullptr},
    {"certificate", &bind::getter_slot<get_certificate>, nullptr,
     "The Lean 4 certificate (.lean source) when the derivation log is certifiable without \"sorry\" and without "
     "false unwrapped equalities; None when the log is empty, when it records an integration whose equality "
     "would be false, when the limit pattern is not recognised, or when the proof would need an admission.",
     nullptr},
    {"verification", &bind::getter_slot<get_verification>, nullptr,
     "Machine-readable evidence metadata (a new dict: status, evidence, externally_verified, artifact_format, "
     "side_conditions, method). A generated Lean artifact is not a statement that Lean has checked it, and an "
     "indefinite integration result is \"exactly_verified\" only when its symbolic derivative residual "
     "simplifies to zero.",
     nullptr},
    {"certificate_status", &bind::getter_slot<get_certificate_status>, nullptr,
     "Why the result does or does not carry a certificate (a new dict: certifiable, reason, blocking_steps); the "
     "reason is \"emitted\" or one of \"withheld_tendsto_shape\", \"withheld_gosper_shape\", "
     "\"withheld_product_shape\", \"withheld_integration_shape\", \"withheld_uncertifiable_step\", "
     "\"withheld_no_derivation\".",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Serves as both str and repr. A value that is too deep or runs into the budget raises an
// exception here instead of showing a placeholder, so even repr can fail.
PyObject* derived_str(PyObject* self) noexcept {
  return bind::guarded([&]() -> PyRef {
    const DerivedRecord& r = state(Borrowed(self)).record;
    const ExprPool& pool = core_pool(r.pool);
    if (auto refused = check_depth(pool, r.value)) return raise_depth_refusal(*refused);
    const std::optional<std::string> text = derived_value_text(r);
    if (!text) return {};
    return str_of("DerivedResult(value=" + *text + ")");
  });
}

int derived_bool(PyObject* self) noexcept {
  return bind::guarded([&]() -> int {
    const DerivedRecord& r = state(Borrowed(self)).record;
    // The test looks at the value as it stands in the pool; nothing is simplified first.
    return is_literal_zero(core_pool(r.pool), r.value) ? 0 : 1;
  });
}

PyObject* derived_richcompare(PyObject* self, PyObject* other, int op) noexcept {
  return bind::guarded([&]() -> PyRef {
    if (op == Py_EQ) {
      const DerivedRecord& r = state(Borrowed(self)).record;
      bool equal = false;
      if (is_derived_result(Borrowed(other))) {
        const DerivedRecord& o = derived_record(Borrowed(other));
        // An id has meaning only within its pool, so the pools must be the same object before the
        // ids can be compared. The log and the evidence play no part: two results reached by
        // different steps are equal when their values are.
        equal = o.pool.get() == r.pool.get() && o.value == r.value;
      } else if (is_expr(Borrowed(other))) {
        const ExprView e = expr_view(Borrowed(other));
        equal = e.pool == r.pool.get() && e.id == r.value;
      }
      // An operand of another type gives False instead of NotImplemented, so Python does not go on
      // to ask that operand.
      return bind::new_bool(equal);
    }
    if (op == Py_NE) {
      // Asking the interpreter for == and negating the answer keeps the two operators opposite
      // without a second copy of the rules.
      PyRef eq = PyRef::steal(PyObject_RichCompare(self, other, Py_EQ));
      if (!eq) return {};
      const int truth = PyObject_IsTrue(eq.get());
      if (truth < 0) return {};
      return bind::new_bool(truth == 0);
    }
    // Ordering is declined, and Python raises a TypeError unless the other operand answers.
    return PyRef::from_borrowed(Py_NotImplemented);
  });
}

// ---------------------------------------------------------------- pickling
//
// A result pickles as its pool (a token, as for Expr), the DAG bytes of every expression the
// record names, and a state of plain Python values that says where each root goes:
//   (version, value, result, variable or None, steps, sources)
// with each expression written as its root index, each step as (rule, before, after,
// conditions), each condition as (kind, domain, expression), and each source as (tag, indices).

constexpr long kPickleVersion = 1;

// The tags of the certificate sources and the number of expressions each holds.
struct SourceTag {
  const char* tag;
  std::size_t count;
};
constexpr SourceTag kSourceTags[] = {
    {"antiderivative", 2}, {"definite_integral", 4}, {"tendsto", 3}, {"gosper", 2}, {"gosper_bounded", 4},
    {"product", 4},
};

// Rule names are static text in a live log; a name read back from a pickle is kept once for the
// process, so that every result unpickled with it shares the one copy.
std::string_view persistent_rule_name(std::string_view name) {
  static std::mutex lock;
  // A step holds its rule name as a view, so the characters must outlive the log. The nodes of a
  // std::set do not move when names are added, and nothing is removed here, so a view handed out
  // stays valid.
  static std::set<std::string, std::less<>> names;
  const std::lock_guard<std::mutex> guard(lock);
  // std::less<> allows the search by string_view, and a std::string is built only for a name not
  // yet in the set.
  auto it = names.find(name);
  if (it == names.end()) it = names.emplace(name).first;
  return *it;
}

// Collects the record's expressions as roots, each once, and hands out their indices.
class RootTable {
 public:
  long index(ExprId id) {
    // The next free index is offered and used only when the id is new. Asking for the ids 7, 9 and
    // 7 returns 0, 1 and 0 and leaves the roots {7, 9}.
    auto [it, added] = at_.try_emplace(id, static_cast<long>(roots_.size()));
    if (added) roots_.push_back(id);
    return it->second;
  }
  const std::vector<ExprId>& roots() const { return roots_; }

 private:
  absl::flat_hash_map<ExprId, long> at_;
  std::vector<ExprId> roots_;
};

PyRef int_of(long v) { return PyRef::steal(PyLong_FromLong(v)); }

template <std::size_t N>
PyRef source_entry(const char* tag, const std::array<ExprId, N>& ids, RootTable& roots) {
  PyRef t = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(N)));
  if (!t) return {};
  for (std::size_t i = 0; i < N; ++i) {
    PyRef v = int_of(roots.index(ids[i]));
    if (!v) return {};
    PyTuple_SET_ITEM(t.get(), static_cast<Py_ssize_t>(i), v.release());
  }
  // The N format takes over the tuple's reference without adding one, so it must be given a
  // released pointer.
  return PyRef::steal(Py_BuildValue("(sN)", tag, t.release()));
}

// Roots are numbered as they are met: for each step its conditions, then before and after; later
// the sources, the value, the result and the variable. The order is free, because the reader goes
// by the stored indices alone.
PyRef pickle_state(const DerivedRecord& r, RootTable& roots) {
  PyRef steps = PyRef::steal(PyList_New(0));
  if (!steps) return {};
  for (const RewriteStep& step : r.log) {
    PyRef conds = PyRef::steal(PyList_New(0));
    if (!conds) return {};
    for (const SideCondition& c : step.side_conditions) {
      PyRef entry = PyRef::steal(Py_BuildValue("(iil)", static_cast<int>(c.kind), static_cast<int>(c.domain),
                                               roots.index(c.expr)));
      if (!entry || PyList_Append(conds.get(), entry.get()) < 0) return {};
    }
    PyRef conds_tuple = PyRef::steal(PyList_AsTuple(conds.get()));
    if (!conds_tuple) return {};
    const long before = roots.index(step.before), after = roots.index(step.after);
    // The rule is written with its length, since a string_view need not end in a NUL.
    PyRef entry = PyRef::steal(Py_BuildValue("(s#llN)", step.rule.data(), static_cast<Py_ssize_t>(step.rule.size()),
                                             before, after, conds_tuple.release()));
    if (!entry || PyList_Append(steps.get(), entry.get()) < 0) return {};
  }
  PyRef sources = PyRef::steal(PyList_New(0));
  if (!sources) return {};
  // An empty entry means that source_entry failed with its error pending, and the false returned
  // here passes that on.
  const auto add_source = [&](PyRef entry) { return entry && PyList_Append(sources.get(), entry.get()) == 0; };
  if (r.antiderivative_source && !add_source(source_entry("antiderivative", *r.antiderivative_source, roots)))
    return {};
  if (r.definite_integral_source &&
      !add_source(source_entry("definite_integral", *r.definite_integral_source, roots)))
    return {};
  if (r.tendsto_source && !add_source(source_entry("tendsto", *r.tendsto_source, roots))) return {};
  // A sum with bounds is written flat under its own tag, as ids[0], ids[1], bounds[0], bounds[1].
  // The tag tells the reader whether to expect two or four indices.
  if (r.gosper_source) {
    const GosperSource& g = *r.gosper_source;
    PyRef entry = g.bounds ? source_entry("gosper_bounded",
                                          std::array<ExprId, 4>{g.ids[0], g.ids[1], (*g.bounds)[0], (*g.bounds)[1]},
                                          roots)
                           : source_entry("gosper", g.ids, roots);
    if (!add_source(std::move(entry))) return {};
  }
  if (r.product_source && !add_source(source_entry("product", *r.product_source, roots))) return {};
  PyRef steps_tuple = PyRef::steal(PyList_AsTuple(steps.get()));
  PyRef sources_tuple = PyRef::steal(PyList_AsTuple(sources.get()));
  if (!steps_tuple || !sources_tuple) return {};
  const long value = roots.index(r.value), result = roots.index(r.result);
  PyRef variable = r.variable ? int_of(roots.index(*r.variable)) : PyRef::none();
  if (!variable) return {};
  // StateReader::read takes these six entries apart by position, so a change of layout needs the
  // same change there and a new version number.
  return PyRef::steal(Py_BuildValue("(lllNNN)", kPickleVersion, value, result, variable.release(),
                                    steps_tuple.release(), sources_tuple.release()));
}

constexpr bind::Signature kDerivedReduceSig{
    .name = "__reduce__",
    .doc = "__reduce__($self)\n--\n\n"
           "Pickling support: the value, the derivation log, the variable and the certificate source, with "
           "every expression they name written once as DAG bytes, plus a reference to the pool object, which "
           "pickles as a token naming the pool. Unpickling re-interns the expressions into the pool that the "
           "token resolves to, so a result unpickled in the process it came from equals the original.",
    .owner = "DerivedResult"};
PyRef derived_reduce(Borrowed self, const Args<kDerivedReduceSig>&) {
  const DerivedRecord& r = state(self).record;
  RootTable roots;
  // This has to come before the bytes are written, because it fills the root table that
  // dag_to_bytes is then given.
  PyRef st = pickle_state(r, roots);
  if (!st) return {};
  std::shared_ptr<ExprPool> pool = shared_core_pool(r.pool);
  take_pending_budget_error();  // a stale stop must not be taken for this call's
  // The position of an id in this list is the index stored in the state, so the roots must be
  // written in just this order.
  const std::vector<ExprId>& ids = roots.roots();
  auto bytes = bind::without_gil([&] { return dag_to_bytes(*pool, std::span<const ExprId>(ids)); });
  if (!bytes) {
    // A failed write has two possible causes. A budget stop is found in the pending slot and
    // raised as such; otherwise the writer's own error is raised with the I/O error type.
    if (std::optional<PyRef> stop = budget_exceeded_to_pyerr()) return bind::raise_instance(std::move(*stop));
    return bind::raise_instance(core_error_to_pyerr(py_io_error_type(), bytes.error()));
  }
  PyRef data = PyRef::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes->data()),
                                                      static_cast<Py_ssize_t>(bytes->size())));
  if (!data) return {};
  PyRef module = PyRef::steal(PyImport_ImportModule("talvoro._pickle"));
  if (!module) return {};
  PyRef fn = PyRef::steal(PyObject_GetAttrString(module.get(), "_reduce_derived"));
  if (!fn) return {};
  return PyRef::steal(PyObject_CallFunctionObjArgs(fn.get(), r.pool.get(), data.get(), st.get(), nullptr));
}

// Reads the state written by pickle_state against the unpickled roots. Every failure is a
// ValueError naming what is malformed.
class StateReader {
 public:
  // The reader keeps a view of the roots, so the vector behind it has to outlive the reader.
  explicit StateReader(std::span<const ExprId> roots) : roots_(roots) {}

  // A failed read can leave `out` partly filled, so the caller has to drop the record, as
  // derived_result_from_dag does.
  bool read(Borrowed state, DerivedRecord& out) {
    if (!PyTuple_Check(state.get()) || PyTuple_GET_SIZE(state.get()) != 6) return fail("the state must be a 6-tuple");
    long version = 0;
    // The version is checked before the other entries, whose meaning by position is fixed only for
    // the version written by pickle_state.
    if (!small_int(item(state, 0), version) || version != kPickleVersion) return fail("unknown state version");
    if (!expr(item(state, 1), out.value) || !expr(item(state, 2), out.result)) return false;
    if (Borrowed v = item(state, 3); v.get() != Py_None) {
      ExprId id = 0;
      if (!expr(v, id)) return false;
      out.variable = id;
    }
    return steps(item(state, 4), out.log) && sources(item(state, 5), out);
  }

 private:
  static Borrowed item(Borrowed t, Py_ssize_t i) { return Borrowed(PyTuple_GET_ITEM(t.get(), i)); }

  static bool fail(std::string_view why) {
    bind::raise_value_error(fmt::format("malformed DerivedResult pickle: {}", why));
    return false;
  }

  static bool small_int(Borrowed obj, long& out) {
    // The exact type check refuses bool and other subclasses of int, so True is not taken for
    // index 1 and no overridden Python method gets to run.
    if (!PyLong_CheckExact(obj.get())) return false;
    int overflow = 0;
    // A number too large for a long is reported through the flag without an exception, so fail()
    // can raise its own error with nothing else pending.
    out = PyLong_AsLongAndOverflow(obj.get(), &overflow);
    return overflow == 0 && !(out == -1 && PyErr_Occurred());
  }

  static bool tuple_of(Borrowed obj, Py_ssize_t size) {
    // A negative size accepts a tuple of any length.
    return PyTuple_Check(obj.get()) && (size < 0 || PyTuple_GET_SIZE(obj.get()) == size);
  }

  bool expr(Borrowed obj, ExprId& out) const {
    long i = 0;
    // With three roots the indices 0, 1 and 2 are accepted. The range has to be tested before the
    // lookup below, which does no checking of its own.
    if (!small_int(obj, i) || i < 0 || static_cast<std::size_t>(i) >= roots_.size())
      return fail("an expression index is not one of the pickled roots");
    out = roots_[static_cast<std::size_t>(i)];
    return true;
  }

  bool steps(Borrowed obj, DerivationLog& log) const {
    if (!tuple_of(obj, -1)) return fail("the steps must be a tuple");
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(obj.get()); ++i) {
      Borrowed s = item(obj, i);
      if (!tuple_of(s, 4) || !PyUnicode_Check(item(s, 0).get())) return fail("a step must be (rule, before, after, conditions)");
      Py_ssize_t n = 0;
      const char* rule = PyUnicode_AsUTF8AndSize(item(s, 0).get(), &n);
      if (rule == nullptr) return false;
      RewriteStep step;
      // The view points into the unpickled str, which may be freed while the log lives on, so it
      // is exchanged for the copy kept for the process.
      step.rule = persistent_rule_name(std::string_view(rule, static_cast<std::size_t>(n)));
      if (!expr(item(s, 1), step.before) || !expr(item(s, 2), step.after)) return false;
      Borrowed conds = item(s, 3);
      if (!tuple_of(conds, -1)) return fail("the conditions of a step must be a tuple");
      for (Py_ssize_t j = 0; j < PyTuple_GET_SIZE(conds.get()); ++j) {
        Borrowed c = item(conds, j);
        long kind = 0, domain = 0;
        SideCondition cond;
        // Both numbers are tested before the casts, so that no value outside the enums gets into
        // the log. The test takes FactKind::InDomain as the highest kind, so a kind placed after
        // it would be refused until this limit moves.
        if (!tuple_of(c, 3) || !small_int(item(c, 0), kind) || !small_int(item(c, 1), domain) || kind < 0 ||
            kind > static_cast<long>(FactKind::InDomain) || domain < 0 || domain >= kDomainCount)
          return fail("a side condition must be (kind, domain, expression) with a known kind and domain");
        cond.kind = static_cast<FactKind>(kind);
        cond.domain = static_cast<Domain>(domain);
        if (!expr(item(c, 2), cond.expr)) return false;
        step.side_conditions.push_back(cond);
      }
      log.push_back(std::move(step));
    }
    return true;
  }

  template <std::size_t N>
  bool ids(Borrowed t, std::array<ExprId, N>& out) const {
    // The expected length comes from the type of the array being filled, so it follows the
    // record's field without a separate table.
    if (!tuple_of(t, static_cast<Py_ssize_t>(N))) return fail("a certificate source has the wrong number of expressions");
    for (std::size_t i = 0; i < N; ++i)
      if (!expr(item(t, static_cast<Py_ssize_t>(i)), out[i])) return false;
    return true;
  }

  bool sources(Borrowed obj, DerivedRecord& r) const {
    if (!tuple_of(obj, -1) || PyTuple_GET_SIZE(obj.get()) > 1)
      return fail("the certificate sources must be a tuple of at most one entry");
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(obj.get()); ++i) {
      Borrowed s = item(obj, i);
      if (!tuple_of(s, 2) || !PyUnicode_Check(item(s, 0).get())) return fail("a source must be (tag, expressions)");
      const char* tag = PyUnicode_AsUTF8(item(s, 0).get());
      if (tag == nullptr) return false;
      const std::string_view t(tag);
      Borrowed list = item(s, 1);
      // In these branches emplace() creates the field and ids() then fills it in place. A bad
      // index leaves the field half-filled, which does no harm because the record is dropped on
      // failure.
      if (t == "antiderivative") {
        if (!ids(list, r.antiderivative_source.emplace())) return false;
      } else if (t == "definite_integral") {
        if (!ids(list, r.definite_integral_source.emplace())) return false;
      } else if (t == "tendsto") {
        if (!ids(list, r.tendsto_source.emplace())) return false;
      } else if (t == "gosper") {
        if (!ids(list, r.gosper_source.emplace().ids)) return false;
      } else if (t == "gosper_bounded") {
        std::array<ExprId, 4> four{};
        if (!ids(list, four)) return false;
        // Undoes the flat layout of pickle_state: the first two entries are the ids and the last
        // two the bounds.
        r.gosper_source = GosperSource{{four[0], four[1]}, std::array<ExprId, 2>{four[2], four[3]}};
      } else if (t == "product") {
        if (!ids(list, r.product_source.emplace())) return false;
      } else {
        return fail("unknown certificate source");
      }
    }
    return true;
  }

  std::span<const ExprId> roots_;
};

bind::Function kDerivedMethods[] = {
    bind::make_function<kToDictSig, derived_to_dict>(),
    bind::make_function<kToJsonSig, derived_to_json>(),
    bind::make_function<kDerivedReduceSig, derived_reduce>(),
};

// Comparison is defined without a hash slot, and for such a class the interpreter sets `__hash__`
// to None, which makes instances unhashable.
const PyType_Slot kDerivedSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<DerivedResultState>)},
    {Py_tp_str, reinterpret_cast<void*>(&derived_str)},
    {Py_tp_repr, reinterpret_cast<void*>(&derived_str)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&derived_richcompare)},
    {Py_nb_bool, reinterpret_cast<void*>(&derived_bool)},
    {Py_tp_getset, kDerivedGetSet},
};

const bind::ClassSpec kDerivedSpec{
    .name = "DerivedResult",
    .doc = "The result of a symbolic operation together with the evidence for it: the value, the derivation "
           "log of the rewrite steps that produced it, a verification record and a certificate status. Made by "
           "the operations that compute it; it cannot be constructed from Python and never changes. A result "
           "equals another result or an Expr with the same value in the same pool; it is not hashable.",
    .basicsize = static_cast<int>(sizeof(bind::Instance<DerivedResultState>)),
    .methods = kDerivedMethods,
    .slots = kDerivedSlots,
};

}  // namespace

CertificateSources certificate_sources(const DerivedRecord& r) {
  CertificateSources s;
  s.antiderivative = r.antiderivative_source;
  s.definite_integral = r.definite_integral_source;
  s.tendsto = r.tendsto_source;
  // This is the one source that changes shape on the way to the export: the record holds its ids
  // by position, entry 0 being the summand and entry 1 the index. Without bounds in the record,
  // `g.bounds` keeps its default.
  if (r.gosper_source) {
    GosperCertificateSource g;
    g.summand = r.gosper_source->ids[0];
    g.index = r.gosper_source->ids[1];
    if (r.gosper_source->bounds) g.bounds = SumBounds{true, (*r.gosper_source->bounds)[0], (*r.gosper_source->bounds)[1]};
    s.gosper = g;
  }
  s.product = r.product_source;
  return s;
}

PyRef derived_result_class() {
  // The caller gets a reference of its own, while the global keeps the one it took when the class
  // was stored.
  if (g_derived_result_class != nullptr) return PyRef::from_borrowed(g_derived_result_class);
  PyRef cls = bind::create_class(kDerivedSpec);
  if (!cls) return {};
  const std::pair<const char*, std::uint32_t> attributes[] = {{"SCHEMA_VERSION", kResultSchemaVersion},
                                                         {"STEPS_SCHEMA_VERSION", kStepsSchemaVersion}};
  // The attributes are set before the class is stored in the global, so no caller can get hold of
  // a class that lacks them.
  for (const auto& [name, v] : attributes) {
    PyRef value = bind::new_uint(v);
    if (!value || PyObject_SetAttrString(cls.get(), name, value.get()) < 0) return {};
  }
  // Setting the attributes may run Python code, during which another thread can finish first;
  // the class stored first stays.
  if (g_derived_result_class == nullptr) g_derived_result_class = cls.release();
  return PyRef::from_borrowed(g_derived_result_class);
}

PyRef new_derived_result(DerivedRecord record) {
  PyRef cls = derived_result_class();
  if (!cls) return {};
  // Both caches start empty, so creating a result renders nothing.
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()),
                            DerivedResultState{std::move(record), std::nullopt, std::nullopt});
}

PyRef copy_derived_result(Borrowed obj) {
  PyRef cls = derived_result_class();
  if (!cls) return {};
  const DerivedResultState& src = state(obj);
  // The caches are copied with the record, so texts already rendered for the source are not
  // rendered again. The copy refers to the same pool object.
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()), DerivedResultState{src});
}

PyRef finish_derived_result(PyRef result) {
  // An empty result goes straight back, so its pending exception reaches the caller before any
  // Python code is run.
  if (!result || ACTIVE_CONTEXT_FRAMES.load(std::memory_order_relaxed) == 0) return result;
  PyRef module = PyRef::steal(PyImport_ImportModule("talvoro._context"));
  if (!module) return {};
  PyRef fn = PyRef::steal(PyObject_GetAttrString(module.get(), "postprocess"));
  if (!fn) return {};
  // What the hook returns takes the place of the result, and an exception raised in it becomes the
  // failure of the whole operation.
  return PyRef::steal(PyObject_CallOneArg(fn.get(), result.get()));
}

bool is_derived_result(Borrowed obj) noexcept {
  // No instance can exist before the class does, so a null global answers false. The match is on
  // the exact type, and a subclass would not count.
  return g_derived_result_class != nullptr && Py_IS_TYPE(obj.get(), reinterpret_cast<PyTypeObject*>(g_derived_result_class));
}

const DerivedRecord& derived_record(Borrowed obj) noexcept { return state(obj).record; }

std::string render_expr_lenient(const ExprPool& pool, ExprId id) {
  // The depth test comes before the display, and both refusals turn into text. That lets one
  // unprintable expression in a log leave the rest of the steps readable.
  if (auto refused = check_depth(pool, id))
    return fmt::format("<expression too deep to render: depth {}>", refused->depth);
  // A shared subexpression is written at each occurrence, so a small value can take gigabytes of
  // text: the display runs under the thread's budget, and a stop leaves its reason in place.
  auto text = fmt_expr_checked(pool, id);
  if (!text) return fmt::format("<expression not rendered: {}>", text.error().message());
  return std::move(*text);
}

std::string side_condition_text_lenient(const ExprPool& pool, const SideCondition& c) {
  return render_expr_lenient(pool, c.expr) + side_condition_suffix(c);
}

PyRef derived_result_from_dag(Borrowed pool_obj, Borrowed data, Borrowed st) {
  if (!PyBytes_Check(data.get())) return bind::raise_type_error("malformed DerivedResult pickle: expected bytes");
  // The span views the buffer of the bytes object itself. Such objects are immutable, and the
  // caller's reference has to keep this one alive while the lock is released below.
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(data.get())),
                                            static_cast<std::size_t>(PyBytes_GET_SIZE(data.get())));
  std::shared_ptr<ExprPool> pool = shared_core_pool(pool_obj);
  // An old budget stop has to be cleared here too, or a failure to read the bytes would be
  // reported as that stop.
  take_pending_budget_error();
  auto roots = bind::without_gil([&] { return dag_from_bytes(*pool, bytes); });
  if (!roots) {
    if (std::optional<PyRef> stop = budget_exceeded_to_pyerr()) return bind::raise_instance(std::move(*stop));
    return bind::raise_instance(core_error_to_pyerr(py_io_error_type(), roots.error()));
  }
  DerivedRecord record;
  // The state can be read only after the expressions are rebuilt, because its indices refer to the
  // roots just returned. The reader raises its own error, so an empty result is enough here.
  if (!StateReader(*roots).read(st, record)) return {};
  // The ids were interned into this pool, so the record has to hold this very object, and it takes
  // its own reference to it.
  record.pool = PyRef::from_borrowed(pool_obj.get());
  return new_derived_result(std::move(record));
}

}  // namespace talvoro::py
