// The exact range of a rational function of one real parameter over the parameter's domain.
//
// f = N/D in lowest terms, with N and D polynomials over Q in one symbol a of the domain Real,
// Integer (read as the real line, a superset), Positive, NonNegative or NonZero. Split at the
// poles (the real zeros of D), at the critical points (the real zeros of N'D − ND' that are not
// poles) and at 0 where the domain ends or is cut there, the domain falls into open segments on
// each of which f is continuous and strictly monotone; its image there is the open interval
// between its limits at the two ends: ±∞ at a pole (the side given by the sign of f' there),
// lc(N)/lc(D), 0 or ±∞ at ±∞ by the degrees, f at a critical point or at 0. The values at the
// critical points and at a closed end 0 are attained. The range is the hull of these, with an
// end open exactly when no attained value reaches it; values at rational points are exact, those
// at irrational critical points enclosed in balls after their isolating intervals are narrowed
// (closed ends rounded outward), so the range is exact up to that rounding, never smaller than
// the set of values. Whether f takes the value 0 in the domain is told too.
//
// Where f is undefined (a removable point cancelled in lowest terms, such as a = 1 in
// (a² − 1)/(a − 1)) the range may hold the value f would have there: a superset, still sound.
#pragma once

#include <optional>

#include "assume/real_range.hpp"
#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

struct OneParameterRange {
  RealRange range;
  bool nonzero = false;  // f ≠ 0 at every point of the domain
};

// The range of e when it is a rational function of exactly one free symbol (other than "pi") of
// a real domain, with rational coefficients and numerator and denominator of modest degree;
// nothing otherwise, or when a root isolation or a checkpoint stops (the stop parked).
std::optional<OneParameterRange> one_parameter_range(const ExprPool& pool, ExprId e);

// +1 or −1 when the exact range above lies on one side of 0 (an end at 0 counts only where it is
// open): the sign of e at every admissible value of its parameter where e is defined
// (r² − r + 1 ≥ 3/4 is positive, −1/(s² + s) for s > 0 negative); nothing otherwise.
std::optional<int> one_parameter_sign(const ExprPool& pool, ExprId e);

}  // namespace talvoro
