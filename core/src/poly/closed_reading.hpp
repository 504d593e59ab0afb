// The reading of closed constants for the entry points that take a polynomial or a rational
// function written as an expression.
//
// A coefficient is a number however it is written: x − e^(iπ) − 2 is x − 1, and 1/(x² + cos i/cosh 1)
// is 1/(x² + 1), so that a decomposition, a residue, a gcd or the roots of such an input are those
// of the function with the plain coefficients. The reading itself (the enclosures of a constant at
// rising precision and the exact decision that it equals a rational number) sits in the series
// module, below this one; it registers itself here at start-up. A coefficient that is no rational
// number in disguise (π, √2) stays as it is written.
#pragma once

#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

// e with its closed constants read as the numbers they are; the reading that the series module
// registered, or e itself while none is registered. A budget stop during the reading leaves the
// parts not yet read as written and parks the stop for the caller's next checkpoint.
ExprId read_closed_constants(const ExprPool& pool, ExprId e);

using ClosedConstantReading = ExprId (*)(const ExprPool&, ExprId);
// Idempotent; the series module registers constants_as_numbers.
void set_closed_constant_reading(ClosedConstantReading reading) noexcept;

}  // namespace talvoro
