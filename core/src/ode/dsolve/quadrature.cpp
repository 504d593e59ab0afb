/*
 * Turns the integrals that the ODE solvers need into calls to the integration engine, and turns
 * the engine's failures into solver errors. A caller's integrands are all tried as given before
 * any is rewritten, and the first one that integrates ends the search. Budget stops travel
 * separately from integrals that merely fail to close: a stop ends the search at once and keeps
 * its identity through the error wrappers. A separate helper builds exponentials whose logarithmic
 * terms become plain powers.
 */
#include "ode/dsolve/quadrature.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "integrate/engine.hpp"
#include "integrate/integration_error.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "ode/dsolve/expr_ops.hpp"
#include "kernel/expr_predicates.hpp"
#include "ode/stop.hpp"
#include "simplify/engine.hpp"
#include "simplify/poly_expand.hpp"
#include "simplify/rulesets.hpp"

namespace talvoro {

namespace {

// A budget-marked decline of the integration engine as a stop. The stop that made the engine
// decline is sticky (cancellation, the step count, the wall clock), so a checkpoint meets it
// again and reports it exactly; the code of the decline is the fallback.
BudgetError quadrature_stop_of(const IntegrationError& e) {
  if (!ode_detail::checkpoint()) return ode_detail::noted_stop();
  const std::string_view code = e.code();
  // Any code other than the two tested here, including one not known, is reported as a step-count
  // stop.
  BudgetError stop = code == "E-BUDGET-001"   ? BudgetError(BudgetError::WallClock{})
                     : code == "E-BUDGET-003" ? BudgetError(BudgetError::Cancelled{})
                                              : BudgetError(BudgetError::Steps{});
  // Noting the fallback stop lets later stop_noted() checks see it, as they would a stop found by
  // the checkpoint.
  ode_detail::note_stop(stop);
  return stop;
}

bool quadrature_tried(const IdList& tried, ExprId e) { return std::find(tried.begin(), tried.end(), e) != tried.end(); }

}  // namespace

DsolveError quadrature_unsupported(std::string_view text) {
  return DsolveError::unsupported(std::string(kQuadraturePrefix) + std::string(text));
}

// A stop passes through untouched, since wrapping it as unsupported would make an exhausted budget
// look like an integral that cannot be done. Other errors are reworded to name the class, the
// quantity sought and the integrand.
DsolveError class_quadrature_failure(const ExprPool& pool, std::string_view class_name, std::string_view label,
                                     ExprId integrand, const DsolveError& error) {
  if (error.is_stop()) return error;
  std::string text(class_name);
  text += " needs ";
  text += label;
  text += " = ∫ `";
  text += expr_text(pool, integrand);
  text += "`: ";
  text += error.message();
  return quadrature_unsupported(text);
}

// The integrands are alternatives, so the result belongs to whichever closes first. If none does,
// the error carries the first failure's message, which comes from an integrand as the caller wrote
// it; an empty span gives "no candidate form".
std::expected<ExprId, DsolveError> quadrature(const ExprPool& pool, std::span<const ExprId> integrands, ExprId var) {
  IdList tried;
  std::optional<std::string> first_failure;
  // An empty optional means this form did not close and the next may be tried. A filled one ends
  // the search, holding either the simplified antiderivative or a stop.
  auto attempt = [&](ExprId f) -> std::optional<std::expected<ExprId, DsolveError>> {
    tried.push_back(f);
    if (!ode_detail::checkpoint()) return std::unexpected(DsolveError::stopped(ode_detail::noted_stop()));
    IntegrationOutcome r = core_integrate(pool, f, var);
    if (r) return expand_simplify(pool, r->value);
    if (r.error().is_budget_exhaustion()) return std::unexpected(DsolveError::stopped(quadrature_stop_of(r.error())));
    if (!first_failure) first_failure = r.error().message();
    return std::nullopt;
  };
  for (ExprId f : integrands) {
    if (quadrature_tried(tried, f)) continue;
    if (auto done = attempt(f)) return std::move(*done);
  }
  for (ExprId f : integrands) {
    for (ExprId form : integrand_forms(pool, f)) {
      // integrand_forms returns its input first, so this check keeps the engine from repeating
      // work already done in the first loop.
      if (quadrature_tried(tried, form)) continue;
      if (auto done = attempt(form)) return std::move(*done);
    }
  }
  // A stop noted along the way takes precedence, so that a search cut short is not reported as an
  // integral that did not close.
  if (ode_detail::stop_noted()) return std::unexpected(DsolveError::stopped(ode_detail::noted_stop()));
  return std::unexpected(DsolveError::unsupported("required integral did not close: " +
                                                  (first_failure ? *first_failure : std::string("no candidate form"))));
}

// The input stays first, followed by the distinct rewrites: powers distributed, logs and
// exponentials simplified, then both in turn. The trigonometric normal form is added only where a
// sine or cosine is present.
IdList integrand_forms(const ExprPool& pool, ExprId a) {
  IdList forms{a};
  auto push = [&](ExprId f) {
    if (std::find(forms.begin(), forms.end(), f) == forms.end()) forms.push_back(f);
  };
  absl::flat_hash_map<ExprId, ExprId> memo;
  const ExprId g = expand_simplify(pool, distribute_integer_powers(a, pool, memo));
  push(g);
  const ExprId o = expand_simplify(pool, simplify_log_exp(a, pool, {}).value);
  push(o);
  if (contains_sin_or_cos(pool, o)) push(expand_simplify(pool, simplify_trig_normal_form(o, pool).value));
  const ExprId l = expand_simplify(pool, simplify_log_exp(g, pool, {}).value);
  push(l);
  if (contains_sin_or_cos(pool, l)) push(expand_simplify(pool, simplify_trig_normal_form(l, pool).value));
  return forms;
}

namespace {

bool quadrature_is_log1(const ExprPool& pool, ExprId e) {
  return pool.kind(e) == NodeKind::Func && pool.func_name(e) == "log" && pool.arity(e) == 1;
}

bool quadrature_is_exact_number(const ExprPool& pool, ExprId e) {
  return pool.kind(e) == NodeKind::Integer || pool.kind(e) == NodeKind::Rational;
}

}  // namespace

// Uses e^(k·log u) = u^k term by term: for p = 2·log(x) + x the first term gives x^2, the second
// stays in the exponent, and the result is x^2·exp(x).
ExprId exp_folding_logs(const ExprPool& pool, ExprId p) {
  const ExprId s = expand_simplify(pool, p);
  IdList terms = pool.kind(s) == NodeKind::Add ? IdList(pool.args(s).begin(), pool.args(s).end()) : IdList{s};
  IdList factors;
  IdList rest;
  for (ExprId t : terms) {
    if (quadrature_is_log1(pool, t)) {
      factors.push_back(pow(pool, pool.args(t)[0], int_node(pool, 1)));
      continue;
    }
    if (pool.kind(t) == NodeKind::Mul) {
      std::optional<ExprId> log_factor;
      IdList numbers;
      bool shape = true;
      for (ExprId f : pool.args(t)) {
        // Only the first log is taken as the base. A second log, or a symbolic factor as in
        // x·log(x), clears shape, and the whole term stays in the exponent.
        if (quadrature_is_log1(pool, f) && !log_factor) log_factor = f;
        else if (quadrature_is_exact_number(pool, f)) numbers.push_back(f);
        else shape = false;
      }
      if (shape && log_factor) {
        const ExprId k = numbers.empty() ? int_node(pool, 1)
                         : numbers.size() == 1 ? expand_simplify(pool, numbers[0])
                                               : expand_simplify(pool, mul(pool, numbers));
        factors.push_back(pow(pool, pool.args(*log_factor)[0], k));
        continue;
      }
    }
    rest.push_back(t);
  }
  if (factors.empty()) return expand_simplify(pool, func1(pool, "exp", p));
  if (!rest.empty()) factors.push_back(func1(pool, "exp", add(pool, rest)));
  if (factors.size() == 1) return expand_simplify(pool, factors[0]);
  return expand_simplify(pool, mul(pool, factors));
}

}  // namespace talvoro
