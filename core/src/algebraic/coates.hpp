// The running divisor of the Coates construction on a hyperelliptic curve y^2 = f(x) over Q, in
// Mumford form, and the composition of a divisor with one rational point.
//
// Mumford form: u monic and never zero, deg v < deg u, u divides v^2 − f. A new divisor is
// u = 1, v = 0. The construction that owns the divisor reduces it after every composition.
#pragma once

#include <memory>

#include "kernel/number.hpp"
#include "poly/rat_uni_poly.hpp"

namespace talvoro {

struct CoatesDivisor {
  RatUniPoly u = RatUniPoly::from_i64s({1});
  RatUniPoly v;
  std::shared_ptr<const RatUniPoly> f;  // the curve's polynomial, shared and read-only
};

// Adds the point (a, b) of the curve to D = (u, v): a Newton step when u(a) ≠ 0 (v + c·u takes
// the value b at a, c = (b − v(a))/u(a)), a tangent step when u(a) = 0 (c = −w(a)/(2b) with
// v^2 − f = w·u, so the new v agrees with the curve to one more order at a); then u' = u·(x − a)
// and v' = v + c·u. False, with D unchanged, when u(a) = 0 and b = 0, or when u does not divide
// v^2 − f. The point is not checked to lie on the curve: callers pass only points of it, and in
// the tangent case only when v(a) = b.
bool mumford_compose_point(CoatesDivisor& d, const BigRat& a, const BigRat& b);

}  // namespace talvoro
