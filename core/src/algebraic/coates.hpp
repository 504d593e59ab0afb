// The reduction loop of the Coates construction on a hyperelliptic curve y² = D: Cantor's
// reduction step applied to a Mumford pair (u, v), u | D − v², until deg u reaches the genus.
#pragma once

#include <cstdint>
#include <vector>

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

}  // namespace talvoro
