// sum_indefinite, sum_definite, product_indefinite, product_definite, verify_wz_pair, rsolve and
// solve_linear_recurrence_homogeneous.
//
// Every converter consults the budget error parked on the thread first: the engines park a stop
// there and then end with an error of their own area, and the stop is the precise report.
#include "sum/sum_bindings.hpp"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bind/error.hpp"
#include "bind/extract.hpp"
#include "bind/gil.hpp"
#include "bind/guard.hpp"
#include "budget/budget.hpp"
#include "derived_result.hpp"
#include "error_conversion.hpp"
#include "exceptions.hpp"
#include "handles.hpp"
#include "holonomic/zeilberger.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "logic/lean.hpp"
#include "pool_checks.hpp"
#include "simplify/engine.hpp"
#include "sum/gosper.hpp"
#include "sum/product.hpp"
#include "sum/rsolve.hpp"

namespace talvoro::py {

namespace {

// Args takes the signature as a reference template argument, which C++ allows only for objects
// with static storage. That is why each Signature below is a constexpr at namespace scope and not
// a local of the function it describes.
template <const bind::Signature& S>
using Args = bind::Args<S>;

// One fixed hint for every RsolveError. The other three converters ask the error itself through
// remediation().
constexpr std::string_view kRsolveRemediation =
    "use pool.func(name, [n + integer]) for shifts; keep coefficients rational and rhs polynomial in n";

// The parked budget error when there is one; otherwise the area's exception.
template <class E>
PyRef sb_error_to_pyerr(Borrowed cls, const E& err, std::optional<std::string_view> remediation) {
  // An engaged optional is already a finished exception object. It is returned as it is, and cls,
  // err and remediation then go unused.
  if (std::optional<PyRef> parked = budget_exceeded_to_pyerr()) return std::move(*parked);
  return build_core_exception(cls, err.message(), err.code(), remediation);
}

PyRef sum_error_to_pyerr(const SumError& e) { return sb_error_to_pyerr(py_sum_error_type(), e, e.remediation()); }
PyRef product_error_to_pyerr(const ProductError& e) {
  return sb_error_to_pyerr(py_product_error_type(), e, e.remediation());
}
PyRef rsolve_error_to_pyerr(const RsolveError& e) {
  return sb_error_to_pyerr(py_rsolve_error_type(), e, kRsolveRemediation);
}
PyRef linear_recurrence_error_to_pyerr(const LinearRecurrenceError& e) {
  return sb_error_to_pyerr(py_linear_recurrence_error_type(), e, e.remediation());
}

// Completes a record that the caller may already have given a source (gosper_source or
// product_source), so the source has to be set before this call. The same expression goes in as
// result and as value, and the record takes its own reference to the pool object, which the
// borrowed handle does not provide.
PyRef sb_result(Borrowed pool, ExprId value, DerivationLog log, DerivedRecord record) {
  record.result = value;
  record.value = value;
  record.log = std::move(log);
  record.pool = pool.ref();
  return finish_derived_result(new_derived_result(std::move(record)));
}

// ---------------------------------------------------------------- sums and products

constexpr bind::Signature kSumIndefiniteSig{.name = "sum_indefinite", .doc = "sum_indefinite(expr, k)\n--\n\n"};
// The order here is the pattern for the functions below: extract the arguments, compare their
// pools, refuse excessive depth, run the engine without the interpreter lock, then convert the
// error or the result with the lock held again. An empty PyRef means that a Python exception is
// pending.
PyRef py_sum_indefinite(Borrowed, const Args<kSumIndefiniteSig>& args) {
  ExprView e, k;
  if (!args.get<"expr">(e) || !args.get<"k">(k)) return {};
  if (!check_same_pool("sum_indefinite", {PoolArg("expr", e), PoolArg("k", k)})) return {};
  const Borrowed pool = e.pool_object();
  // The shared pointer keeps the core pool alive while the engine runs without the interpreter
  // lock, independently of the Python object that owns it.
  std::shared_ptr<ExprPool> core = shared_core_pool(pool);
  if (auto refused = check_depth(*core, e.id)) return raise_depth_refusal(*refused);
  // The lambda works on plain ids copied beforehand, so nothing inside without_gil has to touch a
  // Python object.
  const ExprId expr = e.id, index = k.id;
  auto r = bind::without_gil([&] { return sum_indefinite(*core, expr, index); });
  if (!r) return bind::raise_instance(sum_error_to_pyerr(r.error()));
  DerivedRecord record;
  // The second member holds the summation bounds. It stays nullopt here, while sum_definite stores
  // the pair (lo, hi) in the same place.
  record.gosper_source = GosperSource{{expr, index}, std::nullopt};
  return sb_result(pool, r->value, std::move(r->steps), std::move(record));
}

constexpr bind::Signature kSumDefiniteSig{.name = "sum_definite", .doc = "sum_definite(expr, k, lo, hi)\n--\n\n"};
// Same course as sum_indefinite, with two more steps: the depth check covers all four expressions,
// and both bounds pass through canonical_bound before the engine sees them.
PyRef py_sum_definite(Borrowed, const Args<kSumDefiniteSig>& args) {
  ExprView e, k, lo, hi;
  if (!args.get<"expr">(e) || !args.get<"k">(k) || !args.get<"lo">(lo) || !args.get<"hi">(hi)) return {};
  if (!check_same_pool("sum_definite", {PoolArg("expr", e), PoolArg("k", k), PoolArg("lo", lo), PoolArg("hi", hi)}))
    return {};
  const Borrowed pool = e.pool_object();
  std::shared_ptr<ExprPool> core = shared_core_pool(pool);
  // One array feeds the depth check, canonical_bound, the engine and the record, so they all work
  // on the same ids. The positions are 0 expr, 1 k, 2 lo and 3 hi.
  ExprId ids[] = {e.id, k.id, lo.id, hi.id};
  if (auto refused = check_depth_all(*core, ids)) return raise_depth_refusal(*refused);
  if (!canonical_bound(*core, ids[2]) || !canonical_bound(*core, ids[3])) return {};
  auto r = bind::without_gil([&] { return sum_definite(*core, ids[0], ids[1], ids[2], ids[3]); });
  if (!r) return bind::raise_instance(sum_error_to_pyerr(r.error()));
  DerivedRecord record;
  // The source is recorded only for an upper bound other than positive infinity. For a sum from 0
  // to infinity, gosper_source stays empty and the result carries just its value and log. The test
  // compares ids and looks at the upper bound alone.
  if (ids[3] != pos_infinity(*core))
    record.gosper_source = GosperSource{{ids[0], ids[1]}, std::array<ExprId, 2>{ids[2], ids[3]}};
  return sb_result(pool, r->value, std::move(r->steps), std::move(record));
}

constexpr bind::Signature kProductIndefiniteSig{.name = "product_indefinite",
                                                .doc = "product_indefinite(expr, k)\n--\n\n"};
// Follows sum_indefinite step by step with the product engine and its error type. The record is
// passed on empty, so an indefinite product carries no source entry.
PyRef py_product_indefinite(Borrowed, const Args<kProductIndefiniteSig>& args) {
  ExprView e, k;
  if (!args.get<"expr">(e) || !args.get<"k">(k)) return {};
  if (!check_same_pool("product_indefinite", {PoolArg("expr", e), PoolArg("k", k)})) return {};
  const Borrowed pool = e.pool_object();
  std::shared_ptr<ExprPool> core = shared_core_pool(pool);
  if (auto refused = check_depth(*core, e.id)) return raise_depth_refusal(*refused);
  const ExprId expr = e.id, index = k.id;
  auto r = bind::without_gil([&] { return product_indefinite(*core, expr, index); });
  if (!r) return bind::raise_instance(product_error_to_pyerr(r.error()));
  return sb_result(pool, r->value, std::move(r->steps), DerivedRecord{});
}

constexpr bind::Signature kProductDefiniteSig{.name = "product_definite",
                                              .doc = "product_definite(expr, k, lo, hi)\n--\n\n"};
PyRef py_product_definite(Borrowed, const Args<kProductDefiniteSig>& args) {
  ExprView e, k, lo, hi;
  if (!args.get<"expr">(e) || !args.get<"k">(k) || !args.get<"lo">(lo) || !args.get<"hi">(hi)) return {};
  if (!check_same_pool("product_definite",
                       {PoolArg("expr", e), PoolArg("k", k), PoolArg("lo", lo), PoolArg("hi", hi)}))
    return {};
  const Borrowed pool = e.pool_object();
  std::shared_ptr<ExprPool> core = shared_core_pool(pool);
  if (auto refused = check_depth(*core, e.id)) return raise_depth_refusal(*refused);
  // The bounds are locals of their own because canonical_bound has to accept each of them before
  // the engine runs. The engine call and product_source below read these same two variables.
  ExprId l = lo.id, h = hi.id;
  if (!canonical_bound(*core, l) || !canonical_bound(*core, h)) return {};
  const ExprId expr = e.id, index = k.id;
  auto r = bind::without_gil([&] { return product_definite(*core, expr, index, l, h); });
  if (!r) return bind::raise_instance(product_error_to_pyerr(r.error()));
  DerivedRecord record;
  // The order is fixed as expr, index, lower bound, upper bound. Unlike in gosper_source, the
  // bounds are not a separate optional part.
  record.product_source = std::array<ExprId, 4>{expr, index, l, h};
  return sb_result(pool, r->value, std::move(r->steps), std::move(record));
}

constexpr bind::Signature kVerifyWzSig{.name = "verify_wz_pair", .doc = "verify_wz_pair(f, g, n, k)\n--\n\n"
                                                                        "True when F(n+1, k) - F(n, k) = G(n, k+1) - "
                                                                        "G(n, k) was proved; False when it was not "
                                                                        "proved (which is not a proof that it fails)."};
// The engine answers with a plain bool and has no error channel, so a budget stop can be noticed
// only through the error parked on the thread. The call keeps the interpreter lock, which is why a
// plain reference to the pool is enough here.
PyRef py_verify_wz_pair(Borrowed, const Args<kVerifyWzSig>& args) {
  ExprView f, g, n, k;
  if (!args.get<"f">(f) || !args.get<"g">(g) || !args.get<"n">(n) || !args.get<"k">(k)) return {};
  if (!check_same_pool("verify_wz_pair", {PoolArg("f", f), PoolArg("g", g), PoolArg("n", n), PoolArg("k", k)}))
    return {};
  const ExprPool& pool = core_pool(f.pool_object());
  const ExprId ids[] = {f.id, g.id, n.id, k.id};
  if (auto refused = check_depth_all(pool, ids)) return raise_depth_refusal(*refused);
  // Discards a stop left over from an earlier call. Without this, the check after the engine would
  // report that old stop as if this verification had hit the budget.
  take_pending_budget_error();
  const bool ok = verify_wz_pair(pool, f.id, g.id, n.id, k.id);
  // This has to come before the bool is used: a verification cut short by the budget would
  // otherwise be returned as an ordinary False.
  if (std::optional<PyRef> parked = budget_exceeded_to_pyerr()) return bind::raise_instance(std::move(*parked));
  return bind::new_bool(ok);
}

// ---------------------------------------------------------------- recurrences

constexpr bind::Signature kRsolveSig{.name = "rsolve", .doc = "rsolve(equation, n, seq_name, initials=None)\n--\n\n"};
// Returns a bare expression and not a derived result, so no log or source goes with it. The
// equation and n are checked for a common pool first; the values of initials are checked one at a
// time as the dict is read.
PyRef py_rsolve(Borrowed, const Args<kRsolveSig>& args) {
  ExprView eq, n;
  std::string seq;
  if (!args.get<"equation">(eq) || !args.get<"n">(n) || !args.get<"seq_name">(seq)) return {};
  if (!check_same_pool("rsolve", {PoolArg("equation", eq), PoolArg("n", n)})) return {};
  const Borrowed pool = eq.pool_object();
  std::optional<std::map<std::int64_t, ExprId>> initials;
  if (args.has<"initials">()) {
    const Borrowed d = args.given<"initials">();
    if (!PyDict_Check(d.get())) return bind::raise_type_error("initials must be dict[int, Expr] or None");
    // Engaging the map before the loop keeps two cases apart: an empty dict reaches the engine as
    // an empty map, while an argument that was not given stays nullopt.
    initials.emplace();
    PyObject *key = nullptr, *value = nullptr;
    Py_ssize_t pos = 0;
    // PyDict_Next lends its key and value, so neither is released here. The std::map then orders
    // the entries by index, so {1: b, 0: a} reaches the engine as 0, 1 whatever the insertion
    // order was.
    while (PyDict_Next(d.get(), &pos, &key, &value)) {
      std::int64_t index = 0;
      if (!bind::FromPy<std::int64_t>::extract(Borrowed(key), index)) return {};
      ExprView v;
      if (!check_expr_in_pool(Borrowed(value), pool, "rsolve", "an initial value", v)) return {};
      (*initials)[index] = v.id;
    }
  }
  std::shared_ptr<ExprPool> core = shared_core_pool(pool);
  const ExprId equation = eq.id, var = n.id;
  // Simplification is part of the lambda, so it too runs without the interpreter lock. The return
  // type is spelled out because the two return statements yield different types, an expected and a
  // bare id.
  auto r = bind::without_gil([&]() -> std::expected<ExprId, RsolveError> {
    auto s = rsolve(*core, equation, var, seq, initials);
    if (!s) return s;
    return simplify(*s, *core).value;
  });
  if (!r) return bind::raise_instance(rsolve_error_to_pyerr(r.error()));
  return wrap_expr(pool, *r);
}

// The coefficient pairs (numerator, denominator) of solve_linear_recurrence_homogeneous; false
// with the exception pending (TypeErrors are prefixed with the argument's name by the caller).
bool sb_read_coefficient_pairs(Borrowed obj, std::vector<BigRat>& out) {
  // The outer sequence is unpacked into objects first and each pair is examined by hand, which
  // lets the messages name the position of the bad entry.
  std::vector<PyRef> items;
  if (!bind::FromPy<std::vector<PyRef>>::extract(obj, items)) return false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyObject* item = items[i].get();
    // Only a tuple of length two passes; a list such as [1, 2] is refused. The check also makes
    // the unchecked PyTuple_GET_ITEM calls below valid for positions 0 and 1.
    if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2) {
      bind::raise_type_error(fmt::format("coeffs[{}] must be a tuple (numerator, denominator) of two ints", i));
      return false;
    }
    std::int64_t num = 0, den = 0;
    if (!bind::FromPy<std::int64_t>::extract(Borrowed(PyTuple_GET_ITEM(item, 0)), num) ||
        !bind::FromPy<std::int64_t>::extract(Borrowed(PyTuple_GET_ITEM(item, 1)), den))
      return false;
    // Tested before the BigRat is built, so no fraction with denominator zero is ever constructed.
    // For coeffs = [(1, 2), (3, 0)] the message names coeffs[1], and the pair already stored in
    // out is dropped by the caller.
    if (den == 0) {
      bind::raise_error(PyExc_ZeroDivisionError, fmt::format("coeffs[{}] has a zero denominator", i));
      return false;
    }
    out.push_back(BigRat(BigInt::from_i64(num), BigInt::from_i64(den)));
  }
  return true;
}

constexpr bind::Signature kSolveHomSig{.name = "solve_linear_recurrence_homogeneous",
                                       .doc = "solve_linear_recurrence_homogeneous(n, coeffs, initials)\n--\n\n"};
PyRef py_solve_linear_recurrence_homogeneous(Borrowed, const Args<kSolveHomSig>& args) {
  ExprView n;
  if (!args.get<"n">(n)) return {};
  std::vector<BigRat> coeffs;
  if (!sb_read_coefficient_pairs(args.given<"coeffs">(), coeffs)) {
    // Only a TypeError gets the argument name put in front. Others, such as the ZeroDivisionError
    // of a zero denominator, which already names the entry, pass through unchanged.
    if (PyErr_ExceptionMatches(PyExc_TypeError)) Args<kSolveHomSig>::prefix_error<"coeffs">();
    return {};
  }
  std::vector<ExprHandle> initials;
  if (!args.get<"initials">(initials)) return {};
  if (!check_same_pool("solve_linear_recurrence_homogeneous",
                       {PoolArg("n", n), PoolArg("initials", std::span<const ExprHandle>(initials))}))
    return {};
  // The ids keep the order of the Python sequence, so the position of an initial value is its only
  // label.
  IdList ids;
  for (const ExprHandle& h : initials) ids.push_back(h.id);
  const ExprPool& pool = core_pool(n.pool_object());
  auto r = solve_constant_recurrence(pool, n.id, coeffs, ids);
  if (!r) return bind::raise_instance(linear_recurrence_error_to_pyerr(r.error()));
  return wrap_expr(n.pool_object(), *r);
}

}  // namespace

// These definitions stand outside the unnamed namespace because the header declares them extern;
// the functions they wrap stay local to this unit.
bind::Function py_sum_indefinite_def = bind::make_function<kSumIndefiniteSig, py_sum_indefinite>();
bind::Function py_sum_definite_def = bind::make_function<kSumDefiniteSig, py_sum_definite>();
bind::Function py_product_indefinite_def = bind::make_function<kProductIndefiniteSig, py_product_indefinite>();
bind::Function py_product_definite_def = bind::make_function<kProductDefiniteSig, py_product_definite>();
bind::Function py_verify_wz_pair_def = bind::make_function<kVerifyWzSig, py_verify_wz_pair>();
bind::Function py_rsolve_def = bind::make_function<kRsolveSig, py_rsolve>();
bind::Function py_solve_linear_recurrence_homogeneous_def =
    bind::make_function<kSolveHomSig, py_solve_linear_recurrence_homogeneous>();

// The engines are lambdas without captures that reduce every failure to nullopt, so the error code
// and message do not reach the Lean export. They call the core engines directly, without the pool,
// depth and canonical_bound steps of the Python functions. Being noexcept, an exception escaping
// from here would end the process.
void install_summation_hooks() noexcept {
  LeanSummation engines;
  engines.indefinite = [](const ExprPool& pool, ExprId f, ExprId k) -> std::optional<ExprId> {
    auto r = sum_indefinite(pool, f, k);
    if (!r) return std::nullopt;
    return r->value;
  };
  engines.definite = [](const ExprPool& pool, ExprId f, ExprId k, ExprId lo, ExprId hi) -> std::optional<ExprId> {
    auto r = sum_definite(pool, f, k, lo, hi);
    if (!r) return std::nullopt;
    return r->value;
  };
  set_lean_summation(std::move(engines));
}

}  // namespace talvoro::py
