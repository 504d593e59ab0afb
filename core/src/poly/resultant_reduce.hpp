// Structural steps of the multivariate resultant that need no dense work (resultant_reduce.cpp):
// the operands' powers of the eliminated variable x taken out, an operand free of x, an operand
// linear in x, and a sparse operand of large degree reduced modulo one of small degree whose
// leading coefficient in x is ±1. Each leaves a smaller resultant for the general routes of resultant.cpp, or
// settles the whole resultant, with a checkpoint between its steps and every product and power
// admitted first by its size (MultiPoly's size checks, which also weigh the wall time left).
//
// The identities, for p of degree n and q of degree d in x (leading coefficients in x
// lc(p), lc(q)) over any integral domain of coefficients:
//   Res(p, q) = (−1)^(n·d)·Res(q, p);
//   Res(c, q) = c^d and Res(p, c) = c^n for c free of x (1 when both are; 0 for a zero operand);
//   Res(x^k·p₁, q) = q(0)^k·Res(p₁, q) and Res(p, x^m·q₁) = ((−1)^n·p(0))^m·Res(p, q₁);
//   Res(p, c·x + e) = (−1)^n·Σ p_i·(−e)^i·c^(n − i);
//   Res(b, a) = lc(b)^(deg a − deg r)·Res(b, r) for r = a mod b when lc(b) is a unit (r ≠ 0;
//   Res(b, 0) = 0 for deg b ≥ 1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "poly/multipoly.hpp"

namespace talvoro {

// The outcome of one structural step.
struct ResultantStep {
  enum class Kind : std::uint8_t {
    Done,         // `value` is the resultant
    Reduced,      // Res(p, q) = factor·Res(p', q'), with (p', q') in `p`, `q`
    NotApplied,   // the step does not apply (or its exponents would leave 32 bits)
    Stopped,      // a stop or a refused size, its budget error parked in pending_budget_error_slot
  };
  Kind kind = Kind::NotApplied;
  MultiPolyTerms value;   // Done: the resultant; Reduced: the factor
  MultiPoly p, q;         // Reduced: the smaller problem
  // A power that multiplies `value` (Done or Reduced) when power_exponent > 0: left for the
  // caller to form once the rest of the resultant is known to fit, since it may be huge
  // (Res(x^(10^8)·q₁, 19 + …) holds 19^(10^8)) while the rest is refused or zero.
  MultiPolyTerms power_base;
  std::uint32_t power_exponent = 0;
};

// The degree and the least exponent of x (position `var`) over the terms; 0 for no terms.
std::uint32_t resultant_x_degree(const MultiPolyTerms& t, std::size_t var);
std::uint32_t resultant_x_valuation(const MultiPolyTerms& t, std::size_t var);

// Zero operands, operands free of x, and the powers of x in either operand; the powers these
// identities take (c^d, q(0)^k, p(0)^m) are left in the step's power, unformed.
ResultantStep resultant_trivial_step(const MultiPoly& p, const MultiPoly& q, std::size_t var);

// An operand linear in x, c·x + e: the other one's homogeneous value at (−e, c), each of its
// terms' powers formed on its own (Res(p, c·x + e) = (−1)^n·c^n·p(−e/c)).
ResultantStep resultant_linear_step(const MultiPoly& p, const MultiPoly& q, std::size_t var);

// An operand that is sparse in x and of degree at least twice that of the other, whose leading
// coefficient in x is ±1, reduced modulo that other one term by term (each power of x by
// repeated squaring modulo it).
ResultantStep resultant_monic_reduction_step(const MultiPoly& p, const MultiPoly& q, std::size_t var);

// a·b and a^n of the structural steps: nothing, with the budget error parked, when the size
// check refuses; NotApplied-style failures (an exponent beyond 32 bits) give nothing and park
// nothing. A large power is formed by repeated squaring, each product admitted against the wall
// time left before it is formed.
std::optional<MultiPolyTerms> resultant_checked_mul(const MultiPolyTerms& a, const MultiPolyTerms& b);
std::optional<MultiPolyTerms> resultant_checked_pow(const MultiPolyTerms& a, std::uint64_t n);

// Whether a^n may be formed: MultiPoly's size check of the power, its refusal parked (false).
bool resultant_power_fits(const MultiPolyTerms& a, std::uint64_t n);

}  // namespace talvoro
