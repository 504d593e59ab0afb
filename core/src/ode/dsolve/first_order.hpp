// The first-order classes of dsolve, each for y' = f(x, y): separable, linear, Bernoulli,
// exact (which reads the equation F(x, y, y') itself), homogeneous and Riccati. Every class
// recognises its shape (NotApplicable otherwise), integrates through quadrature, and hands its
// candidate to the finishers, which verify it by substitution.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "kernel/expr.hpp"
#include "ode/dsolve/records.hpp"

namespace talvoro {

class ExprPool;

ClassAttempt solve_separable(const ExprPool& pool, const DsolveProblem& problem, ExprId f, ConstantNamer& namer);
ClassAttempt solve_linear_first_order(const ExprPool& pool, const DsolveProblem& problem, ExprId f,
                                      ConstantNamer& namer);
ClassAttempt solve_bernoulli(const ExprPool& pool, const DsolveProblem& problem, ExprId f, ConstantNamer& namer);
ClassAttempt solve_exact(const ExprPool& pool, const DsolveProblem& problem, ConstantNamer& namer);
ClassAttempt solve_homogeneous(const ExprPool& pool, const DsolveProblem& problem, ExprId f, ConstantNamer& namer);
ClassAttempt solve_riccati(const ExprPool& pool, const DsolveProblem& problem, ExprId f, ConstantNamer& namer);

// e = x-part · y-part, the y-part holding the factors that involve y only.
std::optional<std::pair<ExprId, ExprId>> split_separable(const ExprPool& pool, ExprId e, ExprId x, ExprId y);

// term = coefficient · y^k with the coefficient free of y.
struct PowerTerm {
  ExprId coefficient = 0;
  std::int64_t k = 0;
};
std::optional<PowerTerm> split_power_term(const ExprPool& pool, ExprId term, ExprId y);

}  // namespace talvoro
