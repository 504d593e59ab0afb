// dsolve: one scalar ODE, solved symbolically and verified by substitution.
//
// The driver dispatches on the order (the number of derivative symbols): second order goes to
// the second-order solver, higher orders with coefficients free of x to the constant-coefficient
// solver, and first order through the Clairaut test and the classes separable, linear,
// Bernoulli, exact, homogeneous and Riccati. The first explicit verified answer is returned,
// else the first implicit one, else one error that lists every class's failure. Nothing is
// returned that has not passed verification; a budget or cancellation stop anywhere ends the
// call with DsolveError::Stopped.
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "assume/assumptions.hpp"
#include "ode/dsolve/records.hpp"

namespace talvoro {

class ExprPool;

// `assumptions` may be null (an empty context).
std::expected<DsolveResult, DsolveError> dsolve(const ExprPool& pool, const DsolveProblem& problem,
                                                const AssumptionContext* assumptions);

// The first-order chain's bookkeeping.
struct AttemptLog {
  std::vector<std::pair<std::string, DsolveError>> failures;
  std::optional<DsolveSolution> pending;  // the first implicit answer
};

// Final (a solution to return) or Continue (none).
std::optional<DsolveSolution> record_attempt(AttemptLog& log, std::string_view class_name, ClassAttempt attempt);
std::expected<std::vector<DsolveSolution>, DsolveError> finish_attempts(AttemptLog& log);

}  // namespace talvoro
