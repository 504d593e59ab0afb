// Polynomial expansion: simplify_expanded multiplies products of sums and integer powers of sums
// out, then runs the default rules with the expansion rules switched on.
#pragma once

#include <absl/container/flat_hash_map.h>

#include "simplify/rules.hpp"

namespace talvoro {

// The expansion pre-pass where it applies, then run_rules with the seventeen default rules
// ending expand_pow, expand_mul (no facts, 100 iterations). The log is the pre-pass's
// "expand_polynomial" steps followed by the run's.
SimplifyResult simplify_expanded(ExprId expr, const ExprPool& pool);

// distribute_integer_powers (fresh memo), then simplify_expanded; the value only.
ExprId distribute_powers_then_simplify(ExprId expr, const ExprPool& pool);

}  // namespace talvoro
