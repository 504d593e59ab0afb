// Exact values of the circular and hyperbolic functions and of exp at rational multiples of π
// and of iπ, where they are short algebraic numbers.
//
// For q = k/d with d in {1, 2, 3, 4, 6}, cos(qπ) and sin(qπ) are 0, ±1, ±1/2, ±√2/2 or ±√3/2.
// With them sin, cos and tan at qπ, sinh, cosh and tanh at iqπ (sinh(iθ) = i·sin θ,
// cosh(iθ) = cos θ) and exp at c + iqπ (e^c·(cos qπ + i·sin qπ)) are written out. A series about
// a point where such a function minus its value vanishes (sinh z − i at iπ/2) then sees an
// exact 0 in the first coefficient of the divisor, and the expansion finds its true valuation.
#pragma once

#include <optional>

#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

// The exact value of the application f (a Func node) when it is one of the above; nothing
// otherwise (another argument, a pole such as tan(π/2)). The value is not simplified.
std::optional<ExprId> exact_value_at_rational_pi(const ExprPool& pool, ExprId f);
// Whether f is tan at qπ or tanh at iqπ with cos qπ = 0: a pole, which has no value to write
// out (and no real enclosure either, for tanh).
bool at_pole_of_rational_pi(const ExprPool& pool, ExprId f);
// e with every such application replaced by its value, bottom-up; e itself when there is none.
// The result is not simplified.
ExprId fold_exact_values(const ExprPool& pool, ExprId e);

}  // namespace talvoro
