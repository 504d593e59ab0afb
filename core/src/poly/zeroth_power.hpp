// Zeroth powers in the conversions of expressions into polynomials.
#pragma once

#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

// Whether b^0 is the constant 1 for every value of the symbols: b has a value everywhere, so
// the power is 1 wherever it is evaluated (0^0 = 1, as for polynomials). True for numbers,
// finite symbols, sums and products of such, powers whose value exists at every point (a
// non-negative integer or positive rational exponent, or a positive base), and functions
// without a singular point (sin, exp, erf, abs, √, …) of such arguments. False where b may be
// undefined somewhere (1/y, log y, tan y, Γ(y), y^z), and at a budget stop (parked), after
// which the caller converts the base as it would and meets the stop there.
bool zeroth_power_is_one(const ExprPool& pool, ExprId base);

}  // namespace talvoro
