/*
 * Takes an equation F = 0 from entry point to result, inside one stop scope that has the last word
 * on the outcome. The order picks the path: orders two and up hand over to a linear-equation
 * solver together with a context that collects side conditions and notes, while order one runs a
 * chain of attempts. In that chain the Clairaut test reads F directly, and then F is solved for y'
 * = f(x, y) so that the other classes can share f. Two pieces of state run through the chain: the
 * attempt log, and the constant namer, which is rolled back after an attempt that does not end the
 * chain.
 */
#include "ode/dsolve/dsolve.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "numeric/f64_rules.hpp"
#include "ode/dsolve/candidates.hpp"
#include "ode/dsolve/expr_ops.hpp"
#include "ode/dsolve/first_order.hpp"
#include "ode/dsolve/linear.hpp"
#include "ode/stop.hpp"

namespace talvoro {

// An engaged result ends the chain; an empty one means try the next class. A class that was not
// applicable leaves no trace in the log, so the final error names only classes that tried and
// failed.
std::optional<DsolveSolution> record_attempt(AttemptLog& log, std::string_view class_name, ClassAttempt attempt) {
  if (auto* solved = std::get_if<ClassSolved>(&attempt)) {
    if (solved->solution.form == SolutionForm::Explicit) return std::move(solved->solution);
    // Only the first implicit answer is kept, so chain order decides between several; an explicit
    // answer from a later class still wins over it.
    if (!log.pending) log.pending = std::move(solved->solution);
    return std::nullopt;
  }
  if (auto* failed = std::get_if<ClassFailed>(&attempt))
    log.failures.emplace_back(std::string(class_name), std::move(failed->error));
  return std::nullopt;
}

// Call once, after the last attempt: the pending answer is moved out of the log. A pending answer
// also hides every recorded failure.
std::expected<std::vector<DsolveSolution>, DsolveError> finish_attempts(AttemptLog& log) {
  if (log.pending) return std::vector<DsolveSolution>{std::move(*log.pending)};
  if (log.failures.empty()) return std::unexpected(DsolveError::unsupported("no implemented first-order class matched"));
  std::string joined;
  // The highest rating seen picks the prefix: with one failure rated 2 and another rated 3, the
  // text starts with the quadrature prefix. Other failures, including those not of kind
  // Unsupported, appear in the joined text but leave the rating alone.
  int rating = 0;
  for (const auto& [name, error] : log.failures) {
    if (!joined.empty()) joined += "; ";
    joined += name + ": " + error.message();
    if (error.kind() == DsolveError::Kind::Unsupported) {
      if (error.text().starts_with(kQuadraturePrefix)) rating = std::max(rating, 3);
      else if (error.text().starts_with(kNoParticularPrefix)) rating = std::max(rating, 2);
    }
  }
  std::string text = "no first-order class produced a verified solution (" + joined + ")";
  // In the joined text a class name precedes each message, so the prefix has to be put in front
  // again for a caller that tests it with starts_with, as the loop above does.
  if (rating == 3) text = std::string(kQuadraturePrefix) + text;
  else if (rating == 2) text = std::string(kNoParticularPrefix) + text;
  return std::unexpected(DsolveError::unsupported(std::move(text)));
}

namespace {

// Meant for use right after checkpoint() has returned false, when there is a noted stop to read.
std::unexpected<DsolveError> driver_stop() { return std::unexpected(DsolveError::stopped(ode_detail::noted_stop())); }

// The Clairaut test on F itself: F = s·y + G(x, y') with s = ±1 and G = −x·y' + H(y') gives the
// family y = C·x + H(C).
ClassAttempt clairaut_attempt(const ExprPool& pool, const DsolveProblem& problem, ConstantNamer& namer) {
  const ExprId x = problem.x;
  const ExprId y = problem.y;
  const ExprId p = problem.derivs[0];
  auto d = diff_for_dsolve(pool, problem.equation, y);
  if (!d) return ClassFailed{std::move(d.error())};
  // The y-derivative must reduce to the number 1 or -1. For F = y - x·y' - y'^2 it is 1; for 2·y -
  // x·y' it is 2 and the class does not apply.
  const std::optional<double> s = literal_to_f64(pool, expand_simplify(pool, *d));
  if (!s || (*s != 1.0 && *s != -1.0)) return ClassNotApplicable{};
  const ExprId g = subtract_expanded(pool, problem.equation, expand_simplify(pool, mul(pool, {*d, y})));
  if (involves(pool, g, y)) return ClassNotApplicable{};
  // Solves F = 0 for y, giving v = -G/s. In the example G = -x·y' - y'^2, so v = x·y' + y'^2, h =
  // y'^2 and the candidate is C^2 + C·x.
  const ExprId v = divide_expanded(pool, neg_node(pool, g), int_node(pool, *s == 1.0 ? 1 : -1));
  const ExprId h = subtract_expanded(pool, v, mul(pool, {x, p}));
  if (involves(pool, h, x) || involves(pool, h, y)) return ClassNotApplicable{};
  if (!involves(pool, v, p)) return ClassNotApplicable{};
  const ExprId c = fresh_constant(namer, pool);
  const ExprId candidate =
      expand_simplify(pool, add(pool, {substitute_simplified(pool, h, p, c), mul(pool, {c, x})}));
  return explicit_candidate(pool, problem, candidate, IdList{c}, "clairaut");
}

std::expected<DsolveResult, DsolveError> solve_first_order(const ExprPool& pool, const DsolveProblem& problem,
                                                           ConstantNamer& namer) {
  AttemptLog log;
  auto final_result = [](DsolveSolution s) {
    DsolveResult r;
    r.solutions.push_back(std::move(s));
    return r;
  };
  // The result has three states: empty to go on, a value holding an answer, or a value holding an
  // error. A stop is returned at once instead of being logged, since it says nothing about whether
  // the class fits.
  auto check_attempt = [&](std::string_view name, ClassAttempt a) -> std::optional<std::expected<DsolveResult, DsolveError>> {
    if (const auto* failed = std::get_if<ClassFailed>(&a); failed && failed->error.is_stop())
      return std::unexpected(failed->error);
    if (std::optional<DsolveSolution> s = record_attempt(log, name, std::move(a))) return final_result(std::move(*s));
    if (!ode_detail::checkpoint()) return driver_stop();
    return std::nullopt;
  };

  if (auto done = check_attempt("clairaut", clairaut_attempt(pool, problem, namer))) return std::move(*done);
  // Gives back the constant taken by the Clairaut attempt, so that the chain starts numbering
  // afresh.
  rollback_constants(namer, 1, 0);

  const ExprId p = problem.derivs[0];
  auto c = diff_for_dsolve(pool, problem.equation, p);
  if (!c) return std::unexpected(std::move(c.error()));
  // The coefficient of y' must be non-zero and free of y'. For y'^2 - y it is 2·y', which is
  // refused here.
  if (*c == p || occurs_below(pool, *c, p) || is_zero_expanded(pool, *c))
    return std::unexpected(DsolveError::unsupported("equation is not linear in y' (or independent of y')"));
  // Splits F into c·y' + m, so f = -m/c. For x·y' + y - x^2, c is x, m is y - x^2 and f is x -
  // y/x.
  const ExprId m = subtract_expanded(pool, problem.equation, expand_simplify(pool, mul(pool, {*c, p})));
  if (involves(pool, m, p)) return std::unexpected(DsolveError::unsupported("equation is not affine in y'"));
  const ExprId f = expand_simplify(pool, divide_expanded(pool, neg_node(pool, m), *c));

  using ClassFn = ClassAttempt (*)(const ExprPool&, const DsolveProblem&, ExprId, ConstantNamer&);
  struct Step {
    std::string_view name;
    ClassFn fn;  // null for the exact class, which reads the equation itself
  };
  // Order matters: the first class with an explicit answer ends the loop, even if a later one
  // would match too.
  constexpr std::array<Step, 6> kChain = {{{"separable", &solve_separable},
                                           {"linear", &solve_linear_first_order},
                                           {"bernoulli", &solve_bernoulli},
                                           {"exact", nullptr},
                                           {"homogeneous", &solve_homogeneous},
                                           {"riccati", &solve_riccati}}};
  for (const Step& step : kChain) {
    const std::uint64_t counter = namer.counter;
    const std::size_t count = namer.names.size();
    ClassAttempt a = step.fn ? step.fn(pool, problem, f, namer) : solve_exact(pool, problem, namer);
    if (auto done = check_attempt(step.name, std::move(a))) return std::move(*done);
    // Lets the next class reuse the same constant names. A pending implicit answer may share them
    // without a clash, because it is never returned together with another answer.
    rollback_constants(namer, counter, count);
  }
  auto finished = finish_attempts(log);
  if (!finished) return std::unexpected(std::move(finished.error()));
  DsolveResult r;
  r.solutions = std::move(*finished);
  return r;
}

std::expected<DsolveResult, DsolveError> dsolve_by_order(const ExprPool& pool, const DsolveProblem& problem,
                                                         const AssumptionContext* assumptions) {
  ConstantNamer namer = ConstantNamer::for_expr(pool, problem.equation);
  DsolveContext context;
  // Static, so the pointer stored in the context stays valid when the caller passes null.
  static const AssumptionContext kNoAssumptions;
  context.assumptions = assumptions != nullptr ? assumptions : &kNoAssumptions;
  const std::size_t n = problem.derivs.size();
  if (n == 0) return std::unexpected(DsolveError::unsupported("order 0 ODE"));
  // The solver call is the argument, so it has finished filling the context before the body moves
  // the side conditions and notes out.
  auto with_context = [&](std::expected<std::vector<DsolveSolution>, DsolveError> r)
      -> std::expected<DsolveResult, DsolveError> {
    if (!r) return std::unexpected(std::move(r.error()));
    DsolveResult out;
    out.solutions = std::move(*r);
    out.side_conditions = std::move(context.side_conditions);
    out.notes = std::move(context.notes);
    return out;
  };
  if (n == 2) return with_context(solve_second_order(pool, problem, namer, context));
  if (n >= 3) {
    auto lin = linear_coefficients(pool, problem);
    if (!lin) return std::unexpected(std::move(lin.error()));
    // One coefficient that depends on x is enough to refuse the equation; the right-hand side may
    // depend on x.
    for (ExprId ck : lin->coefficients)
      if (involves(pool, ck, problem.x))
        return std::unexpected(
            DsolveError::unsupported("higher-order non-constant-coefficient equations are not supported"));
    return with_context(solve_constant_coefficient(pool, problem, lin->coefficients, lin->rhs, namer, context));
  }
  return solve_first_order(pool, problem, namer);
}

}  // namespace

std::expected<DsolveResult, DsolveError> dsolve(const ExprPool& pool, const DsolveProblem& problem,
                                                const AssumptionContext* assumptions) {
  ode_detail::StopScope scope;
  auto r = dsolve_by_order(pool, problem, assumptions);
  // A stop noted during the call replaces the result, even when a solution was found.
  if (std::optional<BudgetError> stop = scope.finish()) return std::unexpected(DsolveError::stopped(*stop));
  return r;
}

}  // namespace talvoro
