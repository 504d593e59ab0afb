// Verification of scalar ODE solutions by substitution, and the sample evaluators it shares
// with the homogeneity test and the linear solvers.
//
// An explicit candidate y(x) is substituted with its derivatives into the equation; an
// implicit relation G(x, y) = 0 is checked through its slope field −G_x/G_y. Both first try to
// prove the residual zero by simplification; otherwise they sample it at fixed points (never
// random ones) and accept only when enough distinct samples agree and none disagrees or shows
// the candidate blowing up where the equation is regular. A refusal is CandidateFailed with a
// message saying what was sampled and what was seen.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include <absl/container/flat_hash_map.h>

#include "kernel/expr.hpp"
#include "numeric/complex_eval.hpp"
#include "ode/dsolve/records.hpp"

namespace talvoro {

class ExprPool;

using RealBindings = absl::flat_hash_map<ExprId, double>;

// The f64 value of expr with symbols bound by id ("pi" known when unbound); none when the
// expression holds something the evaluator cannot evaluate (an unbound symbol, an unknown
// function, a construct other than numbers, symbols, sums, products, powers and functions).
// Poles and overflow are values (infinite or NaN). A budget stop is noted and gives none.
std::optional<double> sample_eval_real(const ExprPool& pool, ExprId expr, const RealBindings& bindings);
// The same in complex f64 (the imaginary unit known when unbound); a pole or overflow gives a
// non-finite value, a point the evaluator refuses (a branch cut) none.
std::optional<Cplx> sample_eval_complex(const ExprPool& pool, ExprId expr, const ComplexBindings& bindings);

// A fresh map binding symbols[i] to values[(offset + i) mod n].
RealBindings sample_bindings(std::span<const ExprId> symbols, std::size_t offset, std::span<const double> values);

// The outcome of one numeric sweep.
struct SampleTally {
  std::uint64_t agreeing = 0;
  std::uint64_t disagreeing = 0;
  std::uint64_t blow_ups = 0;
  std::uint64_t skipped_singular = 0;
  std::uint64_t skipped_unknown = 0;
  bool unevaluable = false;
  std::string text() const;
};

struct ParameterSweepTally {
  std::uint64_t sets_agreeing = 0;
  std::uint64_t sets_unresolved = 0;
  SampleTally samples;
  std::string text() const;
};

// Success, Differentiation (or Stopped) from differentiating the candidate, or CandidateFailed.
std::expected<void, DsolveError> verify_explicit_solution(const ExprPool& pool, const DsolveProblem& problem,
                                                          ExprId y_expr, std::span<const ExprId> constants);
std::expected<void, DsolveError> verify_implicit_relation(const ExprPool& pool, const DsolveProblem& problem,
                                                          ExprId relation, std::span<const ExprId> constants);

// The free symbols of the expressions (skipping "pi" and the imaginary unit) other than x, y,
// the derivative symbols and the constants, sorted stably by their display text.
IdList verification_parameters(const ExprPool& pool, const DsolveProblem& problem, std::span<const ExprId> exprs,
                               std::span<const ExprId> constants);

// The fixed sample tables.
inline constexpr double kXSamples[5] = {0.11, 0.27, 0.43, 0.61, 0.79};
inline constexpr double kYSamples[5] = {0.37, 0.83, 1.4, 2.1, 3.3};
inline constexpr double kConstantSampleSets[3][5] = {
    {5.7, 4.3, 6.4, 5.1, 4.9}, {8.5, 7.8, 6.6, 9.2, 7.1}, {12.3, 10.0, 11.7, 10.5, 9.4}};
inline constexpr double kParameterSampleSets[6][5] = {
    {1.7, 0.6, 2.3, 1.1, 0.4},     {0.37, 1.9, 0.83, 2.7, 1.3},     {2.9, 0.45, 1.15, 0.71, 3.3},
    {-1.3, 0.9, -2.1, 1.6, -0.55}, {0.62, -1.45, 2.05, -0.78, 1.1}, {-2.4, -0.83, -1.35, -3.1, -0.6}};
inline constexpr double kRegularityProbeValues[4] = {1.0, 2.5, 0.5, -1.5};

}  // namespace talvoro
