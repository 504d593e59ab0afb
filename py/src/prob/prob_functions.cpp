/*
 * Binds the probability core to Python: functions that build distributions from Expr parameters,
 * the methods of the resulting class, and module functions for expectations, affine combinations
 * and information measures. A computing call converts its arguments, checks that their pools agree
 * and that the expressions are not too deep, copies what the core needs, runs the core without the
 * interpreter lock, and turns the answer or error back into a Python object. A distribution holds
 * its core value beside a reference to the pool that gives its ids meaning. Publishing calls also
 * overwrite a thread-local list of rendered side conditions, read back later by a separate
 * function. A budget stop parked during the run takes precedence over the core's result.
 */
#include "prob/prob_functions.hpp"

#include <fmt/format.h>

#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bind/error.hpp"
#include "bind/extract.hpp"
#include "bind/gil.hpp"
#include "bind/guard.hpp"
#include "bind/type.hpp"
#include "budget/budget.hpp"
#include "derived_result.hpp"
#include "error_conversion.hpp"
#include "exceptions.hpp"
#include "handles.hpp"
#include "kernel/display.hpp"
#include "kernel/pool.hpp"
#include "pool_checks.hpp"
#include "prob/dists.hpp"
#include "prob/prob.hpp"

namespace talvoro::py {

namespace {

template <const bind::Signature& S>
using Args = bind::Args<S>;

// The value behind a Python Distribution: the core distribution and the ExprPool object that
// owns its parameters (kept alive as long as the distribution).
struct DistributionObject {
  // Copied before a core call, so that the core works on its own value and not on memory inside a
  // Python object while the interpreter lock is released.
  prob::Distribution dist;
  // A strong reference. The parameters in `dist` are ids that can be read only with their pool, so
  // the pair must stay together.
  PyRef pool;
};

// Filled through distribution_class(), which passes the class spec. dist_arg reads the cell
// directly to test an instance, so it calls distribution_class() first.
bind::TypeCell g_distribution_cell;

// ---------------------------------------------------------------- the side-condition channel

// The rendered conditions of the last publishing call on this thread.
thread_local std::vector<std::string> t_prob_condition_texts;

// Replaces the whole list and never appends: a publishing call that assumed nothing leaves an
// empty list, not the conditions of the call before it.
void store_prob_condition_texts(std::vector<std::string> texts) { t_prob_condition_texts = std::move(texts); }

// Takes the core's register (leaving it empty) and replaces the channel with its texts.
void publish_prob_side_conditions(const ExprPool& pool) {
  // The conditions become text here, while their pool is at hand; py_prob_side_conditions has no
  // pool to render them with. The list is built in a local vector first, so the channel changes in
  // one move once all the texts exist.
  std::vector<std::string> texts;
  for (const SideCondition& c : prob::take_prob_side_conditions()) texts.push_back(side_condition_text_lenient(pool, c));
  store_prob_condition_texts(std::move(texts));
}

// A parked budget stop is the report of an operation that stopped; every other failure is the
// probability error itself.
PyRef probability_error_to_pyerr(const prob::ProbError& err) {
  // The parked stop is looked up first. In the other order, a computation cut short by the budget
  // would surface as a ProbabilityError and hide the real reason.
  if (std::optional<PyRef> parked = budget_exceeded_to_pyerr()) return std::move(*parked);
  return core_error_to_pyerr(py_probability_error_type(), err);
}

// Runs a core operation without the interpreter lock, a stale parked stop of another engine
// cleared first.
template <class F>
decltype(auto) run_prob_core(F&& f) {
  // The clearing must come before f(). The callers look for a parked stop after the run and take
  // it for one of this run, so a leftover from an earlier operation would turn a good answer into
  // a BudgetExceededError. `f` must not touch Python objects, since the lock is not held while it
  // runs.
  return bind::without_gil([&]() -> decltype(auto) {
    take_pending_budget_error();
    return f();
  });
}

// Publishes (when asked) and turns the core's answer into an Expr of `pool`.
PyRef finish_answer(Borrowed pool_obj, const ExprPool& pool, const prob::ProbResult& r, bool publish) {
  // Publishing comes before the result is examined, so a call that raises replaces the channel
  // too. If this moved below the error return, the conditions of an older call would still be
  // there after a failure.
  if (publish) publish_prob_side_conditions(pool);
  if (!r) return bind::raise_instance(probability_error_to_pyerr(r.error()));
  // Reached when the core reports success. A parked stop still wins, because a value obtained
  // after the budget ran out is not to be handed over as an answer.
  if (std::optional<PyRef> parked = budget_exceeded_to_pyerr()) return bind::raise_instance(std::move(*parked));
  return wrap_expr(pool_obj, r->value);
}

// Makes no type check of its own: pass it a known Distribution, as the methods do with `self`.
// Arguments that come from the caller go through dist_arg.
DistributionObject& dist_state(Borrowed obj) { return bind::instance_value<DistributionObject>(obj.get()); }

// The argument as a Distribution, or the conversion error naming the class (prefixed with the
// argument's name when `param` is given).
DistributionObject* dist_arg(Borrowed obj, const char* param) {
  // The result points into the Python object and owns nothing, so it is usable only while that
  // object lives. Null means that a Python exception is pending.
  DistributionObject* out = nullptr;
  // Called so that the class exists before the cell is used below. The reference itself is needed
  // no further than the test for failure.
  PyRef cls = distribution_class();
  if (!cls) return nullptr;
  if (!bind::extract_instance(obj, g_distribution_cell, "Distribution", out)) {
    // The prefix amends the conversion error that is already pending, so it has to follow the
    // failed extraction.
    if (param != nullptr) bind::prefix_argument_error(param);
    return nullptr;
  }
  return out;
}

// Moves the core value into a new instance and takes a new reference to the pool object, so the
// distribution outlives the caller's parameters. If the class cannot be had, an empty PyRef is
// returned.
PyRef new_distribution(prob::Distribution d, Borrowed pool) {
  PyRef cls = distribution_class();
  if (!cls) return {};
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()), DistributionObject{std::move(d), pool.ref()});
}

// ---------------------------------------------------------------- constructors

using CoreCtor1 = prob::DistResult (*)(const ExprPool&, ExprId);
using CoreCtor2 = prob::DistResult (*)(const ExprPool&, ExprId, ExprId);

// The road of every constructor: conversion, pool check, depth guard, the core constructor.
PyRef construct_distribution(std::string_view label, std::span<const std::pair<std::string_view, ExprView>> params,
                             CoreCtor1 one, CoreCtor2 two) {
  // `params` holds one or two entries, and exactly one of `one` and `two` is non-null to match.
  // With a single parameter there is nothing to compare, so the pool check is skipped; with two it
  // must succeed before params[0] may speak for both.
  if (params.size() == 2 &&
      !check_same_pool(label, {PoolArg(params[0].first, params[0].second), PoolArg(params[1].first, params[1].second)}))
    return {};
  // After the check above, the pool of the first parameter is the pool of the second as well, so
  // it serves for the depth test, the core call and the new object.
  const Borrowed pool_obj = params[0].second.pool_object();
  // The shared_ptr gives this call its own share in the core pool for the time the interpreter
  // lock is released, when other Python threads may run.
  std::shared_ptr<ExprPool> shared = shared_core_pool(pool_obj);
  const ExprPool& pool = *shared;
  // Goes in constructor order, so the first parameter that is too deep is the one reported. A
  // depth of 2048 passes and 2049 is refused; the core is not entered after a refusal.
  for (const auto& [name, v] : params)
    if (auto refused = check_depth(pool, v.id)) return raise_depth_refusal(*refused);
  // With one parameter `b` is a filler: the call below then takes the `one` branch, which does not
  // read it.
  const ExprId a = params[0].second.id, b = params.size() == 2 ? params[1].second.id : 0;
  prob::DistResult r = run_prob_core([&] { return one != nullptr ? one(pool, a) : two(pool, a, b); });
  // A stop is tested before the result, whether the core succeeded or not. Nothing is published on
  // this path, so constructing a distribution leaves the side conditions of the last publishing
  // call in place.
  if (std::optional<PyRef> parked = budget_exceeded_to_pyerr()) return bind::raise_instance(std::move(*parked));
  if (!r) return bind::raise_instance(core_error_to_pyerr(py_probability_error_type(), r.error()));
  return new_distribution(std::move(*r), pool_obj);
}

// P1 and P2 serve twice: they find the arguments and they label them in a refusal. If sigma comes
// from another pool, Normal reports "[E-POOL-001] Normal(): sigma belongs to a different ExprPool
// than mu". Conversion runs left to right and stops at the first failure. The order also fixes
// which value reaches the core constructor first.
template <const bind::Signature& S, bind::Name P1, bind::Name P2, CoreCtor2 Ctor>
PyRef construct2(const Args<S>& args) {
  ExprView a, b;
  if (!args.template get<P1>(a) || !args.template get<P2>(b)) return {};
  const std::pair<std::string_view, ExprView> params[2] = {{P1.view(), a}, {P2.view(), b}};
  return construct_distribution(S.name, params, nullptr, Ctor);
}

// The one-parameter form passes its core constructor in the `one` slot and null in the other,
// which is how construct_distribution knows which to call.
template <const bind::Signature& S, bind::Name P1, CoreCtor1 Ctor>
PyRef construct1(const Args<S>& args) {
  ExprView a;
  if (!args.template get<P1>(a)) return {};
  const std::pair<std::string_view, ExprView> params[1] = {{P1.view(), a}};
  return construct_distribution(S.name, params, Ctor, nullptr);
}

// The head of the text, a call line followed by "--" and a blank line, is the form CPython
// recognises as a text signature, so the line must keep that shape and agree with the argument
// names used by the handler.
constexpr bind::Signature kNormalSig{
    .name = "Normal",
    .doc = "Normal(mu, sigma)\n--\n\n"
           "The normal law with mean `mu` and standard deviation `sigma`, on the whole real line.\n\n"
           "Parameters are `Expr` of one pool. A parameter proved to violate its constraint (sigma > 0) is refused with "
           "`ProbabilityError` E-PROB-001; a symbolic one is accepted and its constraint stays on `constraints()`. "
           "Distributions are made only by these constructors."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> d = tv.Normal(pool.integer(0), pool.integer(1))\n"
           ">>> d.mean(), d.variance()\n"
           "(0, 1)"};
// The names given here must match those in the signature's text, and their order is the order of
// the core constructor's parameters: mean first, then standard deviation, not variance.
PyRef py_normal(Borrowed, const Args<kNormalSig>& args) {
  return construct2<kNormalSig, "mu", "sigma", &prob::normal_distribution>(args);
}

// In the example mu = 0 and sigma = 1, so the mean is exp(0 + 1/2) = exp(1/2). The parameters
// describe log X, not X itself.
constexpr bind::Signature kLogNormalSig{
    .name = "LogNormal",
    .doc = "LogNormal(mu, sigma)\n--\n\n"
           "The log-normal law: log X is normal with mean `mu` and standard deviation `sigma`, so the mean is "
           "exp(mu + sigma**2/2). Lives on the positive half-line; sigma > 0 is enforced as for `Normal`."
           " A parameter proved to violate its constraint raises ProbabilityError E-PROB-001; a symbolic one"
" is accepted."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> d = tv.LogNormal(pool.integer(0), pool.integer(1))\n"
           ">>> d.mean()\n"
           "exp(1/2)"};
PyRef py_lognormal(Borrowed, const Args<kLogNormalSig>& args) {
  return construct2<kLogNormalSig, "mu", "sigma", &prob::lognormal_distribution>(args);
}

// For the example's interval from 0 to 2 the mean is (0 + 2)/2 = 1 and the variance (2 - 0)²/12 =
// 1/3.
constexpr bind::Signature kUniformSig{
    .name = "Uniform",
    .doc = "Uniform(a, b)\n--\n\n"
           "The uniform law on the interval from `a` to `b`; a < b is enforced (tested as the sign of b - a)."
           " A parameter proved to violate its constraint raises ProbabilityError E-PROB-001; a symbolic one"
" is accepted."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> d = tv.Uniform(pool.integer(0), pool.integer(2))\n"
           ">>> d.mean(), d.variance()\n"
           "(1, 1/3)"};
PyRef py_uniform(Borrowed, const Args<kUniformSig>& args) {
  return construct2<kUniformSig, "a", "b", &prob::uniform_distribution>(args);
}

// `lam` is a rate and not a mean: the example passes 3 and gets the mean 1/3.
constexpr bind::Signature kExponentialSig{
    .name = "Exponential",
    .doc = "Exponential(lam)\n--\n\n"
           "The exponential law with rate `lam` (mean 1/lam) on the positive half-line; lam > 0 is enforced."
           " A parameter proved to violate its constraint raises ProbabilityError E-PROB-001; a symbolic one"
" is accepted."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> d = tv.Exponential(pool.integer(3))\n"
           ">>> d.mean()\n"
           "1/3"};
PyRef py_exponential(Borrowed, const Args<kExponentialSig>& args) {
  return construct1<kExponentialSig, "lam", &prob::exponential_distribution>(args);
}

// The second parameter is a scale, so the variance is k·theta²: 2·3² = 18 in the example. Passing
// a rate of 3 by mistake would silently describe another law.
constexpr bind::Signature kGammaSig{
    .name = "Gamma",
    .doc = "Gamma(k, theta)\n--\n\n"
           "The gamma law with shape `k` and scale `theta` (mean k*theta; a shape-rate user passes 1/rate as theta) on "
           "the positive half-line; k > 0 and then theta > 0 are enforced."
           " A parameter proved to violate its constraint raises ProbabilityError E-PROB-001; a symbolic one"
" is accepted."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> d = tv.Gamma(pool.integer(2), pool.integer(3))\n"
           ">>> d.mean(), d.variance()\n"
           "(6, 18)"};
PyRef py_gamma_dist(Borrowed, const Args<kGammaSig>& args) {
  return construct2<kGammaSig, "k", "theta", &prob::gamma_distribution>(args);
}

// The mean is alpha/(alpha + beta), which is 2/(2 + 3) = 2/5 in the example.
constexpr bind::Signature kBetaSig{
    .name = "Beta",
    .doc = "Beta(alpha, beta)\n--\n\n"
           "The beta law on [0, 1]; alpha > 0 and then beta > 0 are enforced."
           " A parameter proved to violate its constraint raises ProbabilityError E-PROB-001; a symbolic one"
" is accepted."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> d = tv.Beta(pool.integer(2), pool.integer(3))\n"
           ">>> d.mean()\n"
           "2/5"};
PyRef py_beta_dist(Borrowed, const Args<kBetaSig>& args) {
  return construct2<kBetaSig, "alpha", "beta", &prob::beta_distribution>(args);
}

// The variance is p(1 - p), so 1/3 · 2/3 = 2/9 in the example. At the accepted ends, p = 0 and p =
// 1, it is 0.
constexpr bind::Signature kBernoulliSig{
    .name = "Bernoulli",
    .doc = "Bernoulli(prob)\n--\n\n"
           "The Bernoulli law on {0, 1} with P(X = 1) = `prob`; 0 ≤ p ≤ 1 is enforced (0 and 1 are accepted)."
           " A parameter proved to violate its constraint raises ProbabilityError E-PROB-001; a symbolic one"
" is accepted."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> d = tv.Bernoulli(pool.rational(1, 3))\n"
           ">>> d.mean(), d.variance()\n"
           "(1/3, 2/9)"};
PyRef py_bernoulli(Borrowed, const Args<kBernoulliSig>& args) {
  return construct1<kBernoulliSig, "prob", &prob::bernoulli_distribution>(args);
}

constexpr bind::Signature kBinomialSig{
    .name = "Binomial",
    .doc = "Binomial(n, prob)\n--\n\n"
           "The binomial law on {0, …, n}. `n` must be a literal integer from 0 to 4294967295, because every query "
           "enumerates the support (a symbolic n is refused); 0 ≤ p ≤ 1 is enforced on `prob`."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> d = tv.Binomial(pool.integer(10), pool.rational(1, 2))\n"
           ">>> d.mean(), d.variance()\n"
           "(5, 5/2)"};
// `n` travels as an Expr like any other parameter, not as a Python int, so count_arg plays no part
// here and the demand for a literal is left to the core constructor.
PyRef py_binomial(Borrowed, const Args<kBinomialSig>& args) {
  return construct2<kBinomialSig, "n", "prob", &prob::binomial_distribution>(args);
}

// One parameter gives both moments: mean and variance of a Poisson law are equal, hence (4, 4) in
// the example.
constexpr bind::Signature kPoissonSig{
    .name = "Poisson",
    .doc = "Poisson(lam)\n--\n\n"
           "The Poisson law with mean `lam` on {0, 1, 2, …}; lam > 0 is enforced."
           " A parameter proved to violate its constraint raises ProbabilityError E-PROB-001; a symbolic one"
" is accepted."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> d = tv.Poisson(pool.integer(4))\n"
           ">>> d.mean(), d.variance()\n"
           "(4, 4)"};
PyRef py_poisson(Borrowed, const Args<kPoissonSig>& args) {
  return construct1<kPoissonSig, "lam", &prob::poisson_distribution>(args);
}

// ---------------------------------------------------------------- Distribution members

// A count argument: a Python int from 0 to 4294967295.
bool count_arg(Borrowed obj, const char* name, std::uint32_t& out) {
  // Subclasses of int pass, bool among them, so True counts as 1. An object that merely defines
  // __index__ is refused, and so is a float such as 2.0.
  if (!PyLong_Check(obj.get())) {
    bind::raise_conversion_error(obj, "u32");
    bind::prefix_argument_error(name);
    return false;
  }
  int overflow = 0;
  // The function returns -1 for the value -1, for an overflow and for an error. An overflow sets
  // the flag without raising, so only -1 together with a pending exception means failure; a plain
  // -1 goes on to the range test.
  const long long v = PyLong_AsLongLongAndOverflow(obj.get(), &overflow);
  if (v == -1 && PyErr_Occurred()) return false;
  // 4294967295 is accepted; 4294967296 and -1 raise OverflowError. The overflow flag is tested
  // too, because an int beyond 64 bits leaves -1 in `v`, which says nothing about its real size.
  if (overflow != 0 || v < 0 || v > static_cast<long long>(std::numeric_limits<std::uint32_t>::max())) {
    bind::raise_overflow_error("out of range integral type conversion attempted");
    return false;
  }
  // The range test above makes this narrowing exact. `out` is left untouched on each failing path.
  out = static_cast<std::uint32_t>(v);
  return true;
}

// A member that takes an Expr: pool check against the receiver (under `label`), depth guard,
// the core call without the interpreter lock, publication.
template <const bind::Signature& S, bind::Name Label, bind::Name P, class Core>
PyRef expr_member(Borrowed self, const Args<S>& args, Core core) {
  // The steps up to the core call may refuse, and a refusal there returns without reaching
  // finish_answer, so the published side conditions of the previous call survive a wrong argument.
  ExprView x;
  if (!args.template get<P>(x)) return {};
  DistributionObject& d = dist_state(self);
  // The receiver is listed first and so becomes the reference. For cdf, a foreign argument gives
  // "[E-POOL-001] Distribution.cdf(): x belongs to a different ExprPool than the receiver". Label
  // carries the class name, which the signature's own name lacks.
  if (!check_same_pool(Label.view(), {PoolArg("self.pool", d.pool.borrow()), PoolArg(P.view(), x)})) return {};
  if (!guard_expr_depth(d.pool.borrow(), x.id)) return {};
  std::shared_ptr<ExprPool> shared = shared_core_pool(d.pool.borrow());
  const ExprPool& pool = *shared;
  // The distribution and the id are copied while the lock is still held; the lambda then refers to
  // these locals and the core pool, and to no Python object.
  const prob::Distribution dist = d.dist;
  const ExprId id = x.id;
  prob::ProbResult r = run_prob_core([&] { return core(pool, dist, id); });
  return finish_answer(d.pool.borrow(), pool, r, true);
}

// A member without an Expr argument: the core call and publication.
template <class Core>
PyRef plain_member(Borrowed self, Core core) {
  // Makes no pool or depth check, since it sees no Expr. A caller that slips one in through its
  // lambda, as dist_entropy does with the base, has to check it beforehand.
  DistributionObject& d = dist_state(self);
  std::shared_ptr<ExprPool> shared = shared_core_pool(d.pool.borrow());
  const ExprPool& pool = *shared;
  const prob::Distribution dist = d.dist;
  prob::ProbResult r = run_prob_core([&] { return core(pool, dist); });
  return finish_answer(d.pool.borrow(), pool, r, true);
}

// Adapts a core function that takes a count to the two-argument shape plain_member calls. The
// lambda refers to `n` and `core` on this stack frame, which is sound because plain_member
// finishes the core call before it returns. A bad count is refused before the core runs, so
// nothing is published.
template <const bind::Signature& S, class Core>
PyRef count_member(Borrowed self, const Args<S>& args, Core core) {
  std::uint32_t n = 0;
  if (!count_arg(args.template given<"n">(), "n", n)) return {};
  return plain_member(self, [&](const ExprPool& pool, const prob::Distribution& d) { return core(pool, d, n); });
}

// The methods name their class in `.owner`; the constructors and the other module functions leave
// it unset.
constexpr bind::Signature kParamsSig{.name = "params",
                                     .doc = "params($self)\n--\n\nThe parameters as a list of Expr, in constructor order.",
                                     .owner = "Distribution"};
PyRef dist_params(Borrowed self, const Args<kParamsSig>&) {
  DistributionObject& d = dist_state(self);
  // A new list is built on each call, so a caller that edits it does not change the distribution.
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return {};
  for (ExprId p : d.dist.params) {
    PyRef e = wrap_expr(d.pool.borrow(), p);
    // PyList_Append takes its own reference, unlike PyList_SetItem, so `e` may drop its reference
    // at the end of the turn. On failure the half-filled list is released and the pending
    // exception is passed on.
    if (!e || PyList_Append(list.get(), e.get()) < 0) return {};
  }
  return list;
}

constexpr bind::Signature kConstraintsSig{
    .name = "constraints",
    .doc = "constraints($self)\n--\n\n"
           "The parameter constraints as predicates (sigma > 0 for a normal law, a < b for a uniform one, n >= 0, "
           "p >= 0 and p <= 1 for a binomial one). A numeric constraint was enforced by the constructor and stands as a "
           "record; one over a symbolic parameter is the caller's to discharge.",
    .owner = "Distribution"};
PyRef dist_constraints(Borrowed self, const Args<kConstraintsSig>&) {
  DistributionObject& d = dist_state(self);
  // Runs with the interpreter lock held from start to end, so the core pool is used by plain
  // reference, without the shared_ptr that the computing members take. No side conditions are
  // published either.
  const ExprPool& pool = core_pool(d.pool.borrow());
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return {};
  for (ExprId c : prob::distribution_constraints(pool, d.dist)) {
    PyRef e = wrap_expr(d.pool.borrow(), c);
    if (!e || PyList_Append(list.get(), e.get()) < 0) return {};
  }
  return list;
}

constexpr bind::Signature kSupportSig{
    .name = "support",
    .doc = "support($self)\n--\n\n"
           "Where the mass lives, as (tag, payload): (\"real\", None), (\"positive\", None), (\"interval\", (lo, hi)), "
           "(\"integers_up_to\", n) or (\"non_negative_integers\", None).",
    .owner = "Distribution"};
PyRef dist_support(Borrowed self, const Args<kSupportSig>&) {
  DistributionObject& d = dist_state(self);
  // `kind` decides which other fields are read: lo and hi for an interval, n for an integer range.
  // The tags are what Python callers compare against, so renaming one breaks them.
  const prob::Support s = prob::distribution_support(core_pool(d.pool.borrow()), d.dist);
  switch (s.kind) {
    // The "O" format adds a reference to None for the tuple, so none has to be taken here.
    case prob::SupportKind::Real: return PyRef::steal(Py_BuildValue("(sO)", "real", Py_None));
    case prob::SupportKind::Positive: return PyRef::steal(Py_BuildValue("(sO)", "positive", Py_None));
    case prob::SupportKind::Interval: {
      // Both ends are wrapped before either is tested. The tuple takes its own references, and the
      // two local ones are dropped on return.
      PyRef lo = wrap_expr(d.pool.borrow(), s.lo), hi = wrap_expr(d.pool.borrow(), s.hi);
      if (!lo || !hi) return {};
      return PyRef::steal(Py_BuildValue("(s(OO))", "interval", lo.get(), hi.get()));
    }
    case prob::SupportKind::IntegerRange:
      // The cast is required: "k" reads an unsigned long from the variable arguments, where a
      // 32-bit value is not widened to it by itself. Any 32-bit n fits in an unsigned long.
      return PyRef::steal(Py_BuildValue("(sk)", "integers_up_to", static_cast<unsigned long>(s.n)));
    case prob::SupportKind::NonNegativeIntegers:
      return PyRef::steal(Py_BuildValue("(sO)", "non_negative_integers", Py_None));
  }
  return {};
}

constexpr bind::Signature kPdfSig{
    .name = "pdf",
    .doc = "pdf($self, x)\n--\n\n"
           "The density (the mass function of a discrete law) at `x`: 0 at an argument that lies provably outside the "
           "support and, for a discrete law, at a literal that is not an integer; otherwise the family's formula, "
           "which holds on the support only (it is not extended by zero, so a symbolic `x` gets the formula). Records "
           "no side conditions.",
    .owner = "Distribution"};
// Follows the steps of expr_member but cannot use it: the core returns a bare ExprId here instead
// of a result with an error, and nothing may be published.
PyRef dist_pdf(Borrowed self, const Args<kPdfSig>& args) {
  ExprView x;
  if (!args.get<"x">(x)) return {};
  DistributionObject& d = dist_state(self);
  if (!check_same_pool("Distribution.pdf", {PoolArg("self.pool", d.pool.borrow()), PoolArg("x", x)})) return {};
  if (!guard_expr_depth(d.pool.borrow(), x.id)) return {};
  std::shared_ptr<ExprPool> shared = shared_core_pool(d.pool.borrow());
  const ExprPool& pool = *shared;
  const prob::Distribution dist = d.dist;
  const ExprId id = x.id;
  const ExprId value = run_prob_core([&] { return prob::distribution_pdf_value(pool, dist, id); });
  // A bare id cannot say that the computation was cut short, so the parked stop is the only sign
  // of it and has to be tested before the value is wrapped.
  if (std::optional<PyRef> parked = budget_exceeded_to_pyerr()) return bind::raise_instance(std::move(*parked));
  return wrap_expr(d.pool.borrow(), value);
}

constexpr bind::Signature kCdfSig{
    .name = "cdf",
    .doc = "cdf($self, x)\n--\n\n"
           "The distribution function P(X ≤ x) in closed form, checked against quadrature of the density. 0 below and "
           "1 above the support; an argument that cannot be placed records its placement on `prob_side_conditions`. "
           "Raises E-PROB-004 for a Gamma law whose shape is not a positive integer literal, a Beta law whose "
           "parameters are not positive integer literals (those need the incomplete gamma and beta functions) and "
           "every discrete law (a step function).",
    .owner = "Distribution"};
// For a symbolic argument the answer and its hypotheses come apart: the formula is returned, and
// conditions such as "x > 0" are found only through prob_side_conditions().
PyRef dist_cdf(Borrowed self, const Args<kCdfSig>& args) {
  return expr_member<kCdfSig, "Distribution.cdf", "x">(self, args, &prob::distribution_cdf);
}

constexpr bind::Signature kQuantileSig{
    .name = "quantile",
    .doc = "quantile($self, p)\n--\n\n"
           "The inverse distribution function at `p`, checked by the round trip F(Q(p)) = p. Closes for Uniform and "
           "Exponential only (E-PROB-004 otherwise); p proved outside [0, 1] is E-PROB-001, and a symbolic p records "
           "p > 0 and 1 - p > 0.",
    .owner = "Distribution"};
// The argument `p` is a probability and the answer a point of the support, the reverse of cdf. For
// an exponential law with rate 3, p = 0 leads to the point 0.
PyRef dist_quantile(Borrowed self, const Args<kQuantileSig>& args) {
  return expr_member<kQuantileSig, "Distribution.quantile", "p">(self, args, &prob::distribution_quantile);
}

constexpr bind::Signature kMeanSig{.name = "mean",
                                   .doc = "mean($self)\n--\n\nE[X], checked against quadrature of x·p(x).",
                                   .owner = "Distribution"};
// The core function already has the (pool, distribution) shape that plain_member calls, so it is
// passed as it is.
PyRef dist_mean(Borrowed self, const Args<kMeanSig>&) { return plain_member(self, &prob::distribution_mean); }

constexpr bind::Signature kVarianceSig{.name = "variance",
                                       .doc = "variance($self)\n--\n\nVar[X], checked against quadrature of "
                                              "(x - E[X])²·p(x).",
                                       .owner = "Distribution"};
PyRef dist_variance(Borrowed self, const Args<kVarianceSig>&) { return plain_member(self, &prob::distribution_variance); }

constexpr bind::Signature kMomentSig{
    .name = "moment",
    .doc = "moment($self, n)\n--\n\n"
           "The raw moment E[X^n] for n from 0 to MAX_MOMENT_ORDER = 12 (E-PROB-002 above), checked against "
           "quadrature.",
    .owner = "Distribution"};
// Two limits apply in turn. An n of 13 passes count_arg and is refused by the core with
// E-PROB-002, whereas 4294967296 or -1 stops in count_arg with an OverflowError.
PyRef dist_moment(Borrowed self, const Args<kMomentSig>& args) {
  return count_member(self, args, &prob::distribution_moment);
}

constexpr bind::Signature kCumulantSig{
    .name = "cumulant",
    .doc = "cumulant($self, n)\n--\n\n"
           "The cumulant κ_n for n from 1 to MAX_CUMULANT_ORDER = 6 (E-PROB-002 for 0 and above 6), by the "
           "moment–cumulant recursion, checked against its expression in quadratured central moments. A log-normal "
           "law has none (E-PROB-006).",
    .owner = "Distribution"};
// Zero is a valid count for count_arg, so its refusal comes from the core as E-PROB-002 and,
// having passed through finish_answer, also replaces the published conditions.
PyRef dist_cumulant(Borrowed self, const Args<kCumulantSig>& args) {
  return count_member(self, args, &prob::distribution_cumulant);
}

// For n = 2 the quantity is E[X(X - 1)]; a Poisson law with mean 4 gives 4² = 16.
constexpr bind::Signature kFactorialMomentSig{
    .name = "factorial_moment",
    .doc = "factorial_moment($self, n)\n--\n\n"
           "E[X(X-1)…(X-n+1)] of a law on the non-negative integers (E-PROB-002 for a continuous law and for n above "
           "12), checked against its defining sum.",
    .owner = "Distribution"};
PyRef dist_factorial_moment(Borrowed self, const Args<kFactorialMomentSig>& args) {
  return count_member(self, args, &prob::distribution_factorial_moment);
}

constexpr bind::Signature kSkewnessSig{.name = "skewness",
                                       .doc = "skewness($self)\n--\n\nE[((X - μ)/σ)³], checked against quadrature.",
                                       .owner = "Distribution"};
PyRef dist_skewness(Borrowed self, const Args<kSkewnessSig>&) { return plain_member(self, &prob::distribution_skewness); }

// The 3 subtracted is the fourth standardised moment of a normal law, so the result measures the
// excess over it and may be negative.
constexpr bind::Signature kKurtosisSig{
    .name = "excess_kurtosis",
    .doc = "excess_kurtosis($self)\n--\n\nE[((X - μ)/σ)⁴] - 3 (0 for a normal law), checked against quadrature.",
    .owner = "Distribution"};
PyRef dist_excess_kurtosis(Borrowed self, const Args<kKurtosisSig>&) {
  return plain_member(self, &prob::distribution_excess_kurtosis);
}

constexpr bind::Signature kEntropySig{
    .name = "entropy",
    .doc = "entropy($self, base=None)\n--\n\n"
           "The differential entropy of a continuous law (it may be negative and is not clamped) or the Shannon "
           "entropy of a discrete one, in nats, or in the unit of `base` (2 for bits). A base proved ≤ 0 or equal to 1 "
           "is E-PROB-001; a symbolic base records base > 0 and base - 1 ≠ 0. The Poisson entropy has no closed form "
           "(E-PROB-004); a binomial law above n = 64 is E-PROB-002.",
    .owner = "Distribution"};
// The base is optional, so the checks expr_member would make are made here and only when a base
// was given. They precede plain_member, which would pass an expression of another pool or of
// excessive depth straight to the core.
PyRef dist_entropy(Borrowed self, const Args<kEntropySig>& args) {
  std::optional<ExprView> base;
  if (!args.get<"base">(base)) return {};
  DistributionObject& d = dist_state(self);
  if (base) {
    if (!check_same_pool("Distribution.entropy", {PoolArg("self.pool", d.pool.borrow()), PoolArg("base", *base)}))
      return {};
    if (!guard_expr_depth(d.pool.borrow(), base->id)) return {};
  }
  // Reduces the argument to its id, or to nothing when no base was given. The id alone is enough
  // for the core, because the pool check has tied it to the receiver's pool.
  const std::optional<ExprId> b = base ? std::optional<ExprId>(base->id) : std::nullopt;
  return plain_member(self, [&](const ExprPool& pool, const prob::Distribution& dist) {
    return prob::distribution_entropy(pool, dist, b);
  });
}

// A Bernoulli law with p = 1/3 has φ(t) = 2/3 + e^{it}/3, which is 1 at t = 0, as it must be for
// any law.
constexpr bind::Signature kCharfunSig{
    .name = "characteristic_function",
    .doc = "characteristic_function($self, t)\n--\n\n"
           "φ(t) = E[e^{itX}], complex-valued (it contains the imaginary unit I: evaluate it in complex mode), checked "
           "against ∫p(x)cos(tx)dx and ∫p(x)sin(tx)dx and, for Normal and Exponential, against the Fourier transform "
           "of the density at -t/(2π). LogNormal and Beta have no closed form (E-PROB-004).",
    .owner = "Distribution"};
PyRef dist_characteristic_function(Borrowed self, const Args<kCharfunSig>& args) {
  return expr_member<kCharfunSig, "Distribution.characteristic_function", "t">(
      self, args, &prob::distribution_characteristic_function);
}

// For an exponential law with rate 3, t = 2 lies in the strip and M(2) = 3/(3 - 2) = 3, while at t
// = 3 the integral diverges.
constexpr bind::Signature kMgfSig{
    .name = "moment_generating_function",
    .doc = "moment_generating_function($self, t)\n--\n\n"
           "M(t) = E[e^{tX}]. An argument proved outside the convergence strip (t < lambda for an exponential law, "
           "t < 1/theta for a gamma law) is E-PROB-006; one that cannot be placed records the strip on "
           "`prob_side_conditions`. A log-normal law has no M (E-PROB-006 for t > 0 or symbolic, E-PROB-004 for "
           "t ≤ 0); a beta law needs ₁F₁ (E-PROB-004).",
    .owner = "Distribution"};
PyRef dist_mgf(Borrowed self, const Args<kMgfSig>& args) {
  return expr_member<kMgfSig, "Distribution.moment_generating_function", "t">(self, args, &prob::distribution_mgf);
}

// It is the logarithm of the previous function: for the exponential law with rate 3 at t = 2,
// where M is 3, K is log 3.
constexpr bind::Signature kCgfSig{
    .name = "cumulant_generating_function",
    .doc = "cumulant_generating_function($self, t)\n--\n\n"
           "K(t) = log E[e^{tX}], with the refusals and strip of `moment_generating_function`; checked as exp(K) "
           "against E[e^{tX}].",
    .owner = "Distribution"};
PyRef dist_cgf(Borrowed self, const Args<kCgfSig>& args) {
  return expr_member<kCgfSig, "Distribution.cumulant_generating_function", "t">(self, args, &prob::distribution_cgf);
}

// For a Bernoulli law with p = 1/3, G(z) = 2/3 + z/3, so G(0) is the mass at 0 and G(1) is 1.
constexpr bind::Signature kPgfSig{
    .name = "probability_generating_function",
    .doc = "probability_generating_function($self, z)\n--\n\n"
           "G(z) = E[z^X] for Bernoulli, Binomial and Poisson; any other law is E-PROB-002.",
    .owner = "Distribution"};
PyRef dist_pgf(Borrowed self, const Args<kPgfSig>& args) {
  return expr_member<kPgfSig, "Distribution.probability_generating_function", "z">(self, args, &prob::distribution_pgf);
}

// CPython calls this directly through the getter table, hence the raw pointers and noexcept. An
// exception that left the function would end the process, so the whole body runs inside
// bind::guarded.
PyObject* dist_kind(PyObject* self, void*) noexcept {
  return bind::guarded([&] { return bind::new_str(prob::family_name(dist_state(Borrowed(self)).dist.kind)); });
}

// Builds the family name and the parameters in constructor order, so Normal over the integers 0
// and 1 reads "Normal(0, 1)". The text is for display: it does not name the pool, and symbols in
// it are plain names.
PyObject* dist_repr(PyObject* self) noexcept {
  return bind::guarded([&] {
    const DistributionObject& d = dist_state(Borrowed(self));
    const ExprPool& pool = core_pool(d.pool.borrow());
    std::string text(prob::family_name(d.dist.kind));
    text += "(";
    for (std::size_t i = 0; i < d.dist.params.size(); ++i) {
      // The separator goes before each parameter except the first, so a law with one parameter
      // gets no comma.
      if (i > 0) text += ", ";
      text += render_expr_lenient(pool, d.dist.params[i]);
    }
    text += ")";
    return bind::new_str(text);
  });
}

// With a null setter the attribute is read-only, and assigning to it raises AttributeError. The
// all-null entry ends the table; without it CPython would read past the array.
PyGetSetDef kDistributionGetSet[] = {
    {"kind", &dist_kind, nullptr, "The family name: \"Normal\", \"LogNormal\", \"Uniform\", …", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Ties each signature to its handler. A method left out of this table does not appear on the
// class, even when its signature and handler exist above.
bind::Function g_distribution_methods[] = {
    bind::make_function<kParamsSig, dist_params>(),
    bind::make_function<kConstraintsSig, dist_constraints>(),
    bind::make_function<kSupportSig, dist_support>(),
    bind::make_function<kPdfSig, dist_pdf>(),
    bind::make_function<kCdfSig, dist_cdf>(),
    bind::make_function<kQuantileSig, dist_quantile>(),
    bind::make_function<kMeanSig, dist_mean>(),
    bind::make_function<kVarianceSig, dist_variance>(),
    bind::make_function<kMomentSig, dist_moment>(),
    bind::make_function<kCumulantSig, dist_cumulant>(),
    bind::make_function<kFactorialMomentSig, dist_factorial_moment>(),
    bind::make_function<kSkewnessSig, dist_skewness>(),
    bind::make_function<kKurtosisSig, dist_excess_kurtosis>(),
    bind::make_function<kEntropySig, dist_entropy>(),
    bind::make_function<kCharfunSig, dist_characteristic_function>(),
    bind::make_function<kMgfSig, dist_mgf>(),
    bind::make_function<kCgfSig, dist_cgf>(),
    bind::make_function<kPgfSig, dist_pgf>(),
};

// The deallocator is instantiated for DistributionObject so that its destructor runs; that
// releases the parameters and the reference to the pool object. Plain freeing of the memory would
// leak both.
const PyType_Slot kDistributionSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&bind::instance_dealloc<DistributionObject>)},
    {Py_tp_getset, kDistributionGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(&dist_repr)},
};

// `.basicsize`, the deallocator and instance_value must all name the same DistributionObject type,
// since the instance memory is sized, read and destroyed through it. The size follows the struct
// by itself when a field is added.
const bind::ClassSpec kDistributionSpec{
    .name = "talvoro.experimental.Distribution",
    .doc = "A probability distribution of one of nine families, its parameters expressions of one ExprPool. Made only "
           "by the constructors Normal, LogNormal, Uniform, Exponential, Gamma, Beta, Bernoulli, Binomial and Poisson, "
           "which enforce the parameter constraints. Every closed form a method returns has been checked against a "
           "192-bit quadrature (or a sum) of its own defining integral; one the check cannot confirm raises E-PROB-005 "
           "instead of arriving with a caveat. The hypotheses a method had to assume are left on "
           "`prob_side_conditions()`. Core work runs with the interpreter lock released and honours `talvoro.Budget` "
           "and `request_cancel()` (BudgetExceededError).",
    .basicsize = static_cast<int>(sizeof(bind::Instance<DistributionObject>)),
    .methods = g_distribution_methods,
    .slots = kDistributionSlots,
};

// ---------------------------------------------------------------- module functions

constexpr bind::Signature kSideConditionsSig{
    .name = "prob_side_conditions",
    .doc = "prob_side_conditions()\n--\n\n"
           "experimental.prob_side_conditions() -> list[str]\n\n"
           "The hypotheses the last publishing probability call on this thread assumed, one rendered string per "
           "condition (\"x > 0\", \"b - 1 ≠ 0\", \"1 - b ∈ NonNegative\"). Every Distribution method that computes a "
           "closed form, `expectation` and the information measures replace it, also when they raise; `pdf`, the "
           "constructors, `expectation_affine` and `variance_affine_independent` leave it alone. An empty list means "
           "every branch taken was forced by the input. Repeated reads agree."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> lam = pool.symbol(\"lam\", tv.Domain.Positive)\n"
           ">>> tv.Exponential(lam).cdf(x)\n"
           "(1 + (-1 * exp((x * lam * -1))))\n"
           ">>> tv.prob_side_conditions()\n"
           "['x > 0', 'lam > 0']"};
// Copies the thread's texts into a new list and does not clear them, so repeated reads agree and
// edits to the list do not reach the channel. A thread that has published nothing gets an empty
// list.
PyRef py_prob_side_conditions(Borrowed, const Args<kSideConditionsSig>&) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return {};
  for (const std::string& t : t_prob_condition_texts) {
    // The size is passed in bytes, not characters: the texts may hold multi-byte signs such as ≠.
    PyRef s = bind::new_str(t.c_str(), static_cast<Py_ssize_t>(t.size()));
    if (!s || PyList_Append(list.get(), s.get()) < 0) return {};
  }
  return list;
}

// In the example E[X²] is the variance plus the squared mean, 1 + 0² = 1.
constexpr bind::Signature kExpectationSig{
    .name = "expectation",
    .doc = "expectation(f, var, dist)\n--\n\n"
           "E[f(X)] for f written in `var`, X ~ `dist`. A finite sum on Bernoulli and Binomial, raw moments for a "
           "polynomial f on Poisson, and on the continuous laws the standardising substitution with the payoff cut at "
           "its kinks (max(x - K, 0) is split at K, each side integrated with its own linear piece) and every term "
           "integrated by `integrate_definite`. Raises E-PROB-006 when the defining integral diverges (decided before "
           "any symbolic work), E-PROB-003 naming an integral the integrator did not close, E-PROB-005 when the "
           "assembled closed form fails the quadrature check. A kink that cannot be placed inside the support leaves "
           "its condition (K > 0 for a symbolic strike) on `prob_side_conditions`."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> tv.expectation(x ** 2, x, tv.Normal(pool.integer(0), pool.integer(1)))\n"
           "1"};
PyRef py_expectation(Borrowed, const Args<kExpectationSig>& args) {
  ExprView f, var;
  // The two expressions are converted before the distribution, so when several arguments are wrong
  // the error names the leftmost.
  if (!args.get<"f">(f) || !args.get<"var">(var)) return {};
  DistributionObject* d = dist_arg(args.given<"dist">(), "dist");
  if (d == nullptr) return {};
  // The pool of `f` is the reference. A foreign distribution is reported as "[E-POOL-001]
  // expectation(): dist belongs to a different ExprPool than f".
  if (!check_same_pool("expectation", {PoolArg("f", f), PoolArg("var", var), PoolArg("dist", d->pool.borrow())}))
    return {};
  std::shared_ptr<ExprPool> shared = shared_core_pool(f.pool_object());
  const ExprPool& pool = *shared;
  // Only the two expressions are tested here; the parameters of the distribution went through the
  // same test when it was constructed. If both are too deep, `f` is reported.
  for (ExprId id : {f.id, var.id})
    if (auto refused = check_depth(pool, id)) return raise_depth_refusal(*refused);
  const prob::Distribution dist = d->dist;
  const ExprId fid = f.id, vid = var.id;
  // The locals are captured by reference and outlive the call. `f` and `var` enter as bare ids,
  // whose pool is held by `shared`.
  prob::ProbResult r = run_prob_core([&] { return prob::expectation(pool, fid, vid, dist); });
  return finish_answer(f.pool_object(), pool, r, true);
}

// The variates of the affine functions: pairs (variable, distribution) of one pool.
bool variates_arg(Borrowed obj, std::vector<prob::Variate>& out, std::vector<PyObject*>& pools) {
  // A negative length means failure with the exception already pending; the prefix adds the
  // argument's name to it. A length of 0 is accepted and leaves both outputs as they were.
  const Py_ssize_t n = bind::sequence_length_for_list(obj);
  if (n < 0) {
    bind::prefix_argument_error("variates");
    return false;
  }
  // The length is read once. If the sequence shrinks meanwhile, PySequence_GetItem fails and its
  // exception is passed on.
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyRef item = PyRef::steal(PySequence_GetItem(obj.get(), i));
    if (!item) return false;
    // A pair must be a tuple: a two-element list such as [x, d] is refused as a conversion error.
    if (!PyTuple_Check(item.get())) {
      bind::raise_conversion_error(item.borrow(), "PyTuple");
      bind::prefix_argument_error("variates");
      return false;
    }
    // The length has to be known before PyTuple_GET_ITEM is used below, as that macro checks no
    // bounds. A triple gives "expected tuple of length 2, but got tuple of length 3", without the
    // argument's name in front.
    if (PyTuple_GET_SIZE(item.get()) != 2) {
      bind::raise_value_error(fmt::format("expected tuple of length 2, but got tuple of length {}",
                                          PyTuple_GET_SIZE(item.get())));
      return false;
    }
    ExprView v;
    if (!bind::FromPy<ExprView>::extract(Borrowed(PyTuple_GET_ITEM(item.get(), 0)), v)) {
      bind::prefix_argument_error("variates");
      return false;
    }
    DistributionObject* d = dist_arg(Borrowed(PyTuple_GET_ITEM(item.get(), 1)), "variates");
    if (d == nullptr) return false;
    pools.push_back(v.pool);
    pools.push_back(d->pool.get());
    out.push_back(prob::Variate{v.id, d->dist});
  }
  return true;
}

using AffineCore = prob::ProbResult (*)(const ExprPool&, ExprId, std::span<const prob::Variate>);

// Shared by the two affine functions, which differ only in the core function and in the name shown
// in refusals. The pairs are converted in list order and the first bad one ends the call.
template <const bind::Signature& S>
PyRef affine_function(const Args<S>& args, AffineCore core) {
  ExprView e;
  if (!args.template get<"expr">(e)) return {};
  std::vector<prob::Variate> variates;
  std::vector<PyObject*> pools;
  if (!variates_arg(args.template given<"variates">(), variates, pools)) return {};
  const std::span<PyObject* const> pool_span(pools.data(), pools.size());
  // The pool of `expr` comes first and is the reference, so a mismatch anywhere in the list reads
  // "variates belongs to a different ExprPool than expr", without saying which pair it was. An
  // empty list reports no pool and takes no part.
  if (!check_same_pool(S.name, {PoolArg("expr", e), PoolArg("variates", pool_span)})) return {};
  std::shared_ptr<ExprPool> shared = shared_core_pool(e.pool_object());
  const ExprPool& pool = *shared;
  if (auto refused = check_depth(pool, e.id)) return raise_depth_refusal(*refused);
  const ExprId id = e.id;
  prob::ProbResult r = run_prob_core([&] { return core(pool, id, variates); });
  // The last argument is false, so unlike `expectation` these functions do not replace the
  // published conditions, whether they succeed or raise.
  return finish_answer(e.pool_object(), pool, r, false);
}

// In the example the means are 2 for the Poisson variate and (0 + 4)/2 = 2 for the uniform one, so
// 3·2 + 2 + 1 = 9.
constexpr bind::Signature kExpectationAffineSig{
    .name = "expectation_affine",
    .doc = "expectation_affine(expr, variates)\n--\n\n"
           "E[a1·X1 + … + an·Xn + c] = Σ ai·E[Xi] + c, where `variates` is a list of (var, dist) pairs. Linearity "
           "holds under any joint law. A product of two variates or a non-affine use of one is E-PROB-002. Each mean is "
           "the verified one of `Distribution.mean`. Leaves `prob_side_conditions` alone."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> y = pool.symbol(\"y\")\n"
           ">>> vs = [(x, tv.Poisson(pool.integer(2))), (y, tv.Uniform(pool.integer(0), pool.integer(4)))]\n"
           ">>> tv.expectation_affine(3 * x + y + 1, vs)\n"
           "9"};
PyRef py_expectation_affine(Borrowed, const Args<kExpectationAffineSig>& args) {
  return affine_function<kExpectationAffineSig>(args, &prob::expectation_affine);
}

// In the example the variances are 2 and 1/2 · 1/2 = 1/4, and the coefficient 2 enters squared:
// 2²·2 + 1/4 = 33/4. A constant term would add nothing.
constexpr bind::Signature kVarianceAffineSig{
    .name = "variance_affine_independent",
    .doc = "variance_affine_independent(expr, variates)\n--\n\n"
           "Var[a1·X1 + … + an·Xn + c] = Σ ai²·Var[Xi], assuming the variates independent, which nothing can verify "
           "(a list of marginal laws does not record dependence). Refusals as for `expectation_affine`. Leaves "
           "`prob_side_conditions` alone."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> y = pool.symbol(\"y\")\n"
           ">>> vs = [(x, tv.Poisson(pool.integer(2))), (y, tv.Bernoulli(pool.rational(1, 2)))]\n"
           ">>> tv.variance_affine_independent(2 * x + y, vs)\n"
           "33/4"};
PyRef py_variance_affine_independent(Borrowed, const Args<kVarianceAffineSig>& args) {
  return affine_function<kVarianceAffineSig>(args, &prob::variance_affine_independent);
}

using PairCore = prob::ProbResult (*)(const ExprPool&, const prob::Distribution&, const prob::Distribution&,
                                      std::optional<ExprId>);

// Common road of the measures that take two laws and an optional base. A and B are the Python
// argument names, used to fetch the laws and to label them in conversion errors and pool refusals.
template <const bind::Signature& S, bind::Name A, bind::Name B>
PyRef pair_function(const Args<S>& args, PairCore core) {
  DistributionObject* p = dist_arg(args.template given<A>(), A.text);
  if (p == nullptr) return {};
  DistributionObject* q = dist_arg(args.template given<B>(), B.text);
  if (q == nullptr) return {};
  std::optional<ExprView> base;
  if (!args.template get<"base">(base)) return {};
  // The first law's pool is the reference. `base` is passed as an optional, and an absent one
  // reports no pool, so no separate case is needed, unlike in dist_entropy.
  if (!check_same_pool(S.name, {PoolArg(A.view(), p->pool.borrow()), PoolArg(B.view(), q->pool.borrow()),
                                PoolArg("base", base)}))
    return {};
  // Tested after the pool check, so the base's own pool object is the one shared by both laws.
  if (base && !guard_expr_depth(base->pool_object(), base->id)) return {};
  std::shared_ptr<ExprPool> shared = shared_core_pool(p->pool.borrow());
  const ExprPool& pool = *shared;
  // Both laws are copied before the lock is released. The same Python object may be passed twice;
  // the core then gets two equal values.
  const prob::Distribution P = p->dist, Q = q->dist;
  const std::optional<ExprId> b = base ? std::optional<ExprId>(base->id) : std::nullopt;
  prob::ProbResult r = run_prob_core([&] { return core(pool, P, Q, b); });
  return finish_answer(p->pool.borrow(), pool, r, true);
}

// For rates 1 and 2 the divergence is log(1/2) + 2/1 - 1 = 1 + log(1/2), about 0.307 nats. It is
// not symmetric, so swapping p and q changes the answer.
constexpr bind::Signature kKlSig{
    .name = "kl_divergence",
    .doc = "kl_divergence(p, q, base=None)\n--\n\n"
           "D(P‖Q) = ∫p log(p/q), in nats or the unit of `base`. Both laws must be of one family (E-PROB-002 "
           "otherwise; two binomial laws also need the same n). Supports decidably not nested give E-PROB-006 (the "
           "divergence is +∞); containment that cannot be decided is published on `prob_side_conditions`."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> tv.kl_divergence(tv.Exponential(pool.integer(1)), tv.Exponential(pool.integer(2)))\n"
           "(1 + log(1/2))"};
PyRef py_kl_divergence(Borrowed, const Args<kKlSig>& args) {
  return pair_function<kKlSig, "p", "q">(args, &prob::kl_divergence);
}

// In the example the entropy of the first law is 1 nat and the divergence 1 + log(1/2), which add
// up to 2 + log(1/2).
constexpr bind::Signature kCrossEntropySig{
    .name = "cross_entropy",
    .doc = "cross_entropy(p, q, base=None)\n--\n\n"
           "H(P, Q) = -∫p log q, assembled as H(P) + D(P‖Q) and checked against -E_P[log q]; refuses wherever "
           "`entropy` or `kl_divergence` refuses (a Poisson law P in particular)."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> tv.cross_entropy(tv.Exponential(pool.integer(1)), tv.Exponential(pool.integer(2)))\n"
           "(2 + log(1/2))"};
PyRef py_cross_entropy(Borrowed, const Args<kCrossEntropySig>& args) {
  return pair_function<kCrossEntropySig, "p", "q">(args, &prob::cross_entropy);
}

constexpr bind::Signature kMutualInformationSig{
    .name = "mutual_information_independent",
    .doc = "mutual_information_independent(x, y, base=None)\n--\n\n"
           "The mutual information of two variates assumed independent: 0. The base is validated as for `entropy`; "
           "its conditions and the undecided parameter constraints of both laws are published."
           "\n\nExample:\n\n"
           ">>> import talvoro as tv\n"
           ">>> pool = tv.ExprPool(); x = pool.symbol(\"x\")\n"
           ">>> X, Y = tv.Poisson(pool.integer(2)), tv.Exponential(pool.integer(1))\n"
           ">>> tv.mutual_information_independent(X, Y)\n"
           "0"};
// The arguments `x` and `y` are distributions here, not expressions. Though the answer is 0, the
// call takes the full road: laws of different pools are refused, a base is checked, and the
// published conditions are replaced.
PyRef py_mutual_information_independent(Borrowed, const Args<kMutualInformationSig>& args) {
  return pair_function<kMutualInformationSig, "x", "y">(args, &prob::mutual_information_core);
}

}  // namespace

// The one place where the cell meets its spec, so class creation goes through here for type tests
// and new instances alike. An empty result means failure, and the callers above return at once on
// it.
PyRef distribution_class() { return g_distribution_cell.get(kDistributionSpec); }

// The handlers and signatures live in the unnamed namespace, so other translation units reach them
// only through these objects. Each pairs a signature with the handler written for it; the handler
// takes Args of that same signature, so a mismatched pair does not fit.
bind::Function py_normal_def = bind::make_function<kNormalSig, py_normal>();
bind::Function py_lognormal_def = bind::make_function<kLogNormalSig, py_lognormal>();
bind::Function py_uniform_def = bind::make_function<kUniformSig, py_uniform>();
bind::Function py_exponential_def = bind::make_function<kExponentialSig, py_exponential>();
bind::Function py_gamma_dist_def = bind::make_function<kGammaSig, py_gamma_dist>();
bind::Function py_beta_dist_def = bind::make_function<kBetaSig, py_beta_dist>();
bind::Function py_bernoulli_def = bind::make_function<kBernoulliSig, py_bernoulli>();
bind::Function py_binomial_def = bind::make_function<kBinomialSig, py_binomial>();
bind::Function py_poisson_def = bind::make_function<kPoissonSig, py_poisson>();
// Reads the channel of the calling thread, so it has to be called on the thread that made the
// probability call.
bind::Function py_prob_side_conditions_def = bind::make_function<kSideConditionsSig, py_prob_side_conditions>();
bind::Function py_expectation_def = bind::make_function<kExpectationSig, py_expectation>();
bind::Function py_expectation_affine_def = bind::make_function<kExpectationAffineSig, py_expectation_affine>();
// Shares affine_function with the definition above, so a change to how pairs are read affects
// both.
bind::Function py_variance_affine_independent_def =
    bind::make_function<kVarianceAffineSig, py_variance_affine_independent>();
bind::Function py_kl_divergence_def = bind::make_function<kKlSig, py_kl_divergence>();
bind::Function py_cross_entropy_def = bind::make_function<kCrossEntropySig, py_cross_entropy>();
// The last of three definitions that run through pair_function; its argument names differ from the
// other two, which use p and q.
bind::Function py_mutual_information_independent_def =
    bind::make_function<kMutualInformationSig, py_mutual_information_independent>();

}  // namespace talvoro::py
