// The rationalizing substitution and the substitution link of the algebraic integrator.
//
// rationalizing_substitution integrates rational functions of one root t^(1/n) of
// t = tan, cot, tanh or exp of a linear argument (sqrt(tan(x)), cbrt(exp(2x + 1))): t = u^n
// makes the integrand rational in u; the rational integrand is integrated by the dispatcher
// and, failing that or beside it, by a numeric ansatz over its partial-fraction shape; u is
// substituted back and the numeric gate verifies. integrate_by_substitutions runs it and then
// the generator substitution.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "integrate/gate.hpp"
#include "kernel/expr.hpp"
#include "risch/tower_integrate.hpp"

namespace talvoro {

class ExprPool;

struct RootOccurrence {
  std::uint64_t index = 0;
  ExprId radicand = 0;
};

StrategyOutcome rationalizing_substitution(const ExprPool& pool, ExprId f, ExprId x);
// Runs the rationalizing substitution, then the generator substitution, and combines them.
StrategyOutcome integrate_by_substitutions(const ExprPool& pool, ExprId f, ExprId x);

// Appends, pre-order, every rational power (index q) of a base depending on x, and every
// one-argument sqrt (2) and cbrt (3) of an argument depending on x; radicands are not searched.
void collect_root_radicands(const ExprPool& pool, ExprId e, ExprId x, std::vector<RootOccurrence>& out);
// The walk of collect_root_radicands; the arguments of functions other than a recorded root are
// searched only when `search_other_functions` is set (collect_radical_pairs searches none).
void collect_root_occurrences(const ExprPool& pool, ExprId e, ExprId x, bool search_other_functions,
                              std::vector<RootOccurrence>& out);
// e with g = u^n and every power g^k (k·n an integer) as u^(k·n); nothing when x occurs outside g.
std::optional<ExprId> substitute_root_power(const ExprPool& pool, ExprId e, ExprId x, ExprId g, std::uint64_t n,
                                            ExprId u);
// Whether a RootSum node is reachable through sums, products, powers and function arguments.
bool contains_root_sum(const ExprPool& pool, ExprId e);
// The verification grid of the substitutions: x = −6, then x + 0.0731 (accumulated in f64)
// while x < 6; 165 points.
std::vector<double> sample_grid();
// The sample record of both substitutions: the grid points with the validity test attached,
// and as intervals the runs of valid points of valid_sample_intervals that are proper.
GateSamples substitution_samples(const std::vector<double>& grid, const std::function<bool(double)>& valid);

}  // namespace talvoro
