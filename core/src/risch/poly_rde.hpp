// The polynomial Risch differential equation y' + k·b·y = c in one variable x (' = d/dx, the
// coefficients constants), k a non-zero integer and b, c polynomials, over Q and over a number
// field K. In the exponential case of the Risch algorithm it is the equation of the
// coefficient of t^k.
//
// With b and k non-zero the leading term of k·b·y is never cancelled by y', so a solution has
// degree deg c − deg b exactly; its coefficients follow from the top down, and the candidate is
// checked by substitution. The recurrence polls cancellation and ticks the budget once per
// coefficient: a stop is Undecided, never NoSolution.
#pragma once

#include <cstdint>

#include "poly/rat_uni_poly.hpp"
#include "risch/number_field.hpp"
#include "risch/rde_error.hpp"

namespace talvoro {

struct PolyRdeResult {
  RdeVerdict verdict;
  RatUniPoly y;  // when Solved
};
// b, c may carry zeros at the top. c = 0 gives y = 0 and b = 0 the antiderivative of c, for any
// k; k = 0 with b and c non-zero is the fatal "solve_poly_rde called with k=0: caller bug".
PolyRdeResult solve_poly_rde(std::int64_t k, const RatUniPoly& b, const RatUniPoly& c);

struct NfPolyRdeResult {
  RdeVerdict verdict;
  NfPoly y;  // when Solved
};
// The same over K; k = 0 is the fatal "solve_poly_rde_k called with k=0: caller bug".
NfPolyRdeResult solve_poly_rde_k(const NfCtx& field, std::int64_t k, const NfPoly& b, const NfPoly& c);

}  // namespace talvoro
