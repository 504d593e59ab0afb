// The power pull-back: ∫ x^(w−1)·g(x^w) dx = (1/w)·G(x^w) for an algebraic g, the exponent w
// tried from 12 down to 2. The integrand is rewritten in u = x^w, g is integrated by the
// dispatcher, and the result is substituted back and checked at twelve sample points.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "kernel/expr.hpp"
#include "risch/tower_integrate.hpp"

namespace talvoro {

class ExprPool;

// Found (the step "alg_power_pullback" last) or Declined; a budget stop of the nested
// integration is the failure.
StrategyOutcome power_pullback(const ExprPool& pool, ExprId f, ExprId x);

// e = E[u := x^w]·x^k: (E, k), or nothing.
struct PowerSplit {
  ExprId e = 0;
  std::int64_t k = 0;
};
std::optional<PowerSplit> split_power_factor(const ExprPool& pool, ExprId e, ExprId x, ExprId u, std::int64_t w);
// (⌊a/b⌋, a − ⌊a/b⌋·b).
std::pair<std::int64_t, std::int64_t> floor_divmod(std::int64_t a, std::int64_t b);

}  // namespace talvoro
