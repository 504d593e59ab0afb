// Exact quotients of multivariate integer polynomials in steps that a checkpoint can stop.
// FLINT's exact division is one call: a quotient of 132 520 terms by a binomial took 180 ms.
//
// Exposes FLINT types: include it only from .cpp files that use FLINT.
#pragma once

#include <cstdint>

#include "flint/flint_mpoly.hpp"

namespace talvoro {

enum class MpolyDividesSteps : std::uint8_t { Exact, Inexact, Stopped };

// q = a / b when b (non-zero) divides a, in a lexicographic context. A large a is cut into
// slices of equal exponent in its leading variable that varies (the terms of a slice are
// consecutive in the lexicographic order), and the quotient is found slice by slice from the
// top, as in long division over the ring of the remaining variables: Q_k = (A_{k+s} −
// Σ_{j<s} B_j·Q_{k+s−j}) / B_s, each such division again in steps; what is left below the
// quotient's last slice must vanish. Small pieces are one FLINT call; a long product B_j·Q is
// taken by chunks of Q's terms, each subtracted in steps. Between slices and chunks the wall
// clock and cancellation are polled (counting no step of the budget): Stopped after a stop,
// which is parked (q is then unspecified). q may not alias a or b.
MpolyDividesSteps fmpz_mpoly_divides_steps(FlintMPoly& q, const FlintMPoly& a, const FlintMPoly& b);

// Whether b (non-zero) divides a, q = a / b then, in one FLINT call: its dense (array) division
// where a fills a small box of exponents, its heap division otherwise (the array method costs
// the box's cells). q may not alias a or b.
bool fmpz_mpoly_divides_one_call(FlintMPoly& q, const FlintMPoly& a, const FlintMPoly& b);

}  // namespace talvoro
