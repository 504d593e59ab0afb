// What the expansion (series/series.cpp) and its tests of constants and coefficients
// (series/undefined_constants.cpp) share.
#pragma once

#include <absl/container/flat_hash_set.h>

#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

// --- series/undefined_constants.cpp
// Whether a constant is exactly 0 by its enclosure (a ball of radius 0 at 0).
bool encloses_exactly_zero(const ExprPool& pool, ExprId e);
// A number: no symbol but pi and the imaginary unit occurs in it.
bool series_constant_without_parameters(const ExprPool& pool, ExprId e);
// Whether e is 0: exactly, by its float value, or as a product with such a factor.
bool is_zero_value(const ExprPool& pool, ExprId e);
// Whether the coefficient e is an indeterminate form (0/0, 1/0, log 0 and the like).
bool indeterminate(const ExprPool& pool, ExprId e);

// --- series/series.cpp
// A result may be kept when nothing could have cut it short.
bool keepable();
// The coefficients known not to be indeterminate during the current expansion (see
// ExpansionCache): each list is tested by the loop, the routes and the series call in turn.
absl::flat_hash_set<ExprId>* known_determinate(const ExprPool& pool);
// e simplified, kept for the current expansion.
ExprId series_simplified(const ExprPool& pool, ExprId e);

}  // namespace talvoro
