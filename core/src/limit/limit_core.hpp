// The entries of the limit engine that the Gruntz procedure and the two-variable limit call
// back. The engine (its method chain, sign oracles and numeric checks) defines them in this
// module.
#pragma once

#include <cstdint>
#include <expected>

#include "assume/assumptions.hpp"
#include "kernel/expr.hpp"
#include "limit/limit_error.hpp"

namespace talvoro {

class ExprPool;

// The limit of expr as var tends to point from `direction` (kLimitTwoSided, kLimitPlus,
// kLimitMinus). +∞ is the Symbol "∞", −∞ the product of −1 and it, as arguments and as
// results. Starts the thread's limit run when none is active and ends it when it started it.
std::expected<ExprId, LimitError> core_limit(const ExprPool& pool, ExprId expr, ExprId var, ExprId point,
                                             std::uint8_t direction);

// The sign of the expression under the assumptions in force, or nothing when unknown.
SignVerdict sign_hint(ExprId expr, const ExprPool& pool);

}  // namespace talvoro
