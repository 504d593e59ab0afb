// Whether a closed form of a sum or a product is defined where it is read.
//
// Before a value is returned, and wherever a term or an antidifference is read at an integer,
// every part of it must have a value there: no negative power of 0 and no function at a pole.
// The test walks the expression and decides each part in which no symbol other than pi occurs
// (a part in the symbolic bounds is read at no point and is left alone):
//  - a negative power of a base that is 0: exactly when the base is an exact number (sums,
//    products and integer powers of integers and rationals), otherwise when every enclosure of
//    the base up to 1024 bits holds 0;
//  - gamma, digamma and trigamma at an integer <= 0, factorial at a negative integer,
//    pochhammer(x, n) = Γ(x + n)/Γ(x) where x + n is an integer <= 0 and x is not, and
//    binomial(a, b) = Γ(a + 1)/(Γ(b + 1)·Γ(a − b + 1)) where a is a negative integer and b is
//    no integer (where both gammas of a quotient are at poles the quotient has a finite
//    value): exactly for exact arguments, otherwise when every enclosure of the arguments up
//    to 1024 bits holds such a point;
//  - log, Ei, Ci and Chi at 0, li and EllipticK at 1, atanh at 1 and −1 for exact arguments (tan
//    has no pole at a rational point); at other constant arguments the constant-pole test of
//    limits (has_constant_pole), which sees tan(pi/2) and log(0) in disguise.
// The other functions have no pole at a finite point. A part whose enclosure cannot be formed
// at all is not taken as a pole.
#pragma once

#include <optional>

#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

struct UndefinedPart {
  std::optional<ExprId> node;  // the first undefined part found, children before parents
  bool undecided = false;      // that part is not proved undefined: no enclosure separates it from
                               // a pole or from a divisor 0 (a base of e^(−100000)), which
                               // leaves its value unestablished all the same
  bool stopped = false;        // a budget stop or a cancellation, parked on the thread
};

// The first undefined part of e, or none.
UndefinedPart sum_undefined_part(const ExprPool& pool, ExprId e);

// For an application of gamma, digamma, trigamma, factorial, binomial or pochhammer: the
// expressions u whose values at the integers <= 0 are the only places the application may be
// undefined (Γ(u) for gamma, u = x + 1 for factorial(x), a + 1 for binomial(a, b), x + n for
// pochhammer(x, n)); empty for any other node.
IdList sum_gamma_pole_arguments(const ExprPool& pool, ExprId node);

}  // namespace talvoro
