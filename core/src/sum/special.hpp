// Closed forms of special sums: the even p-series of the Basel family,
// Σ_{k=1}^{∞} c·k^(−p) = c·ζ(p) = c·r·π^p for even 2 <= p <= 60, with r rational from B_p.
#pragma once

#include <cstdint>
#include <optional>

#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

// The closed form, or none when the sum is not one of them (only hi = ∞ and lo = 1 qualify).
std::optional<ExprId> special_sum(const ExprPool& pool, ExprId summand, ExprId k, ExprId lo, ExprId hi);
// The expression is the target or reaches it through sums, products, function arguments and
// both operands of powers (no other node kind is entered).
bool mentions_var(const ExprPool& pool, ExprId expr, ExprId target);
// p for an Integer literal −p with p > 0 that fits in 64 bits; none otherwise.
std::optional<std::uint64_t> negative_int_exponent(const ExprPool& pool, ExprId e);

}  // namespace talvoro
