// The Coates construction on a hyperelliptic curve y² = f(x) over Q: the running divisor in
// Mumford form, its composition with one rational point, and the reduction loop (Cantor's
// reduction step applied to a Mumford pair (u, v), u | f − v², until deg u reaches the genus).
//
// Mumford form: u monic and never zero, deg v < deg u, u divides v^2 − f. A new divisor is
// u = 1, v = 0. The construction that owns the divisor reduces it after every composition.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/number.hpp"
#include "poly/rat_uni_poly.hpp"

namespace talvoro {

struct CoatesState {
  RatUniPoly u;                 // first Mumford polynomial, monic after every step
  RatUniPoly v;                 // second Mumford polynomial
  RatUniPoly w;                 // accumulator (the numerator of the function), times every new u
  std::vector<RatUniPoly> vs;   // the v of every reduction step, each standing for y − v(x)
  RatUniPoly d;                 // the right-hand side of y² = D
  std::int64_t bound = 0;       // the degree to reduce u to (the genus)
  RatUniPoly denominator;       // the caller's; not touched here
};

// Repeats u ← (D − v²)/u made monic, v ← (−v) mod u (recording each replaced v and multiplying
// w by each new u) until deg u <= bound: true then. False when a step finds that u does not
// divide D − v², and when the loop does not end within deg u + 2 steps of its start or
// cancellation or the budget stops it (one poll and tick per step); the state is left as it
// was after the last completed step.
bool coates_cantor_reduce(CoatesState& state);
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
