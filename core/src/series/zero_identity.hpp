// Zero tests for the coefficients that expansions and limits divide by or read a leading term
// from, where a coefficient that is 0 in disguise (sin 2a − 2 sin a cos a, log(ab) − log a −
// log b, exp(a)·exp(−a) − 1) must not be taken for a non-zero number.
//
// coefficient_zero_test is the zero test of the matrix module (literals, structural rules, a
// rigorous ball probe for NonZero, the simplifier chain for Zero) followed by two proofs of its
// own for what that chain leaves Unknown:
//  - the trigonometric and log/exp rule sets with the default simplifier run on their result
//    (their rewrites leave sums such as log a − log a unmerged);
//  - the angle parametrisation below, applied to the expression and to its log/exp rewrite.
//
// The angle parametrisation. Every argument u of sin, cos, tan, cot, sec, csc, exp, sinh, cosh
// and tanh is read as a sum Σ q_j·m_j with rational q_j over atoms m_j (the constant part is
// the atom 1). For the circular functions each atom m gets the angle t = m/L, L the least
// common multiple of the denominators of its coefficients, so that every q·m is k·t with an
// integer k; cos(k t) and sin(k t) are the real and imaginary parts of (1 + iT)^2k/(1 + T²)^k
// with T = tan(t/2) a fresh variable, and sums of angles follow the addition formulas. For the
// exponential family each atom gets E = exp(m/L) and exp(Σ k_j t_j) = Π E_j^k_j, with sinh,
// cosh and tanh written through it. The result is a rational function of the new variables
// and of everything left opaque (other functions, the atoms themselves); when it cancels to
// the literal 0 the expression vanishes identically. The new variables are treated as
// independent, so the test is sound; it is complete for rational functions of circular and
// exponential functions of Q-linear forms in independent atoms (multiples up to 16 per atom,
// at most 6 atoms per family), which is where the disguised zeros above live.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <vector>

#include <absl/functional/function_ref.h>

#include "kernel/expr.hpp"
#include "kernel/number.hpp"
#include "matrix/zero_test.hpp"

namespace talvoro {

class ExprPool;

// Zero only when proved, NonZero only with a witness (those of zero_test), Unknown otherwise.
// Function arguments that are sums proved 0 are replaced by 0 before a last round of the
// chain (exp(sin 2a − 2 sin a cos a) − 1).
ZeroTest coefficient_zero_test(const ExprPool& pool, ExprId e);

// The rational number that e is in disguise (2 sin²a + cos 2a is 1): e holds a symbol or a
// function, its values at two generic points agree with one rational of denominator at most
// 10⁶, and e minus that rational is proved 0. Nothing otherwise.
std::optional<BigRat> disguised_rational(const ExprPool& pool, ExprId e);

// The float values of e at two generic points of its symbols (every symbol bound to a value of
// a fixed irrational-looking sequence); nothing when e cannot be evaluated there in floating
// point (the imaginary unit, a function without a float value, a non-finite value). The screen
// in front of the proofs: a zero in disguise vanishes at both.
std::optional<std::array<double, 2>> generic_point_values(const ExprPool& pool, ExprId e);
// The same for several expressions at the same two points (each symbol bound alike in all).
std::optional<std::vector<std::array<double, 2>>> generic_point_values(const ExprPool& pool,
                                                                       std::span<const ExprId> es);
// Both values within 1e-9 of 0.
bool vanishes_at_generic_points(const std::array<double, 2>& values);

// The angle parametrisation followed by cancellation: true only when e is proved to vanish
// identically. A budget or cancellation stop on the way answers false.
bool zero_by_angle_parametrisation(const ExprPool& pool, ExprId e);

// e with identities of the elementary functions that the simplifier does not apply written out:
//  - a circular function of an inverse circular function, algebraically in the inner argument w:
//    sin(asin w) = cos(acos w) = tan(atan w) = w, cos(asin w) = sin(acos w) = √(1 − w²),
//    cos(atan w) = 1/√(1 + w²), sin(atan w) = w/√(1 + w²), tan(asin w) = w/√(1 − w²),
//    tan(acos w) = √(1 − w²)/w. These hold on the principal branches wherever both sides are
//    defined, on the cuts too: asin w = −i·log(iw + √(1 − w²)), so e^(i·asin w) = iw + √(1 − w²)
//    and its inverse is √(1 − w²) − iw, whose mean is cos(asin w); acos w = π/2 − asin w; and
//    off the cuts of atan (the imaginary axis beyond ±i) its real part lies in (−π/2, π/2), where
//    cos has a positive real part as 1/√(1 + w²) has, and the squares agree;
//  - sin, cos and tan of u + k·π/2 (k an integer) as ±sin u, ±cos u, tan u or −cot u;
//  - log(c·u) = log c + log u for a positive rational c (c·u has the argument of u);
//  - √(u²) = |u| for a real u;
//  - integer powers taken into products and powers, (u·v)^k = u^k·v^k and (u^q)^k = u^(q·k) for
//    an integer k, so that the squares of the roots written above cancel.
// e itself when there is nothing to rewrite, or on a budget or cancellation stop.
ExprId elementary_identities_written_out(const ExprPool& pool, ExprId e);
// Whether e written so proves 0 under the zero test: (1 + a²)·sin²(atan(1/a)) − 1.
bool zero_by_elementary_identities(const ExprPool& pool, ExprId e);

// The sign that a caller knows a quantity to have where an identity is to hold: +1 for a
// positive real, −1 for a negative real, 0 when it is not known.
using KnownSign = absl::FunctionRef<int(ExprId)>;

// e with its principal powers combined over their bases (√u read as u^(1/2)), by identities of
// the principal branch u^w = exp(w·Log u):
//  - (u^w)^k = u^(wk) and (u·v)^k = u^k·v^k for an integer k; ∛u^(3k) = u^k;
//  - u^r·u^s = u^(r + s) for rationals r and s;
//  - (u^s)^r = u^(sr) for −1 < s < 1, where |s·Arg u| < π and so Log(u^s) = s·Log u;
//  - (p·u)^r = p^r·u^r and (p^s)^r = p^(sr) for a positive real p, whose factor moves no
//    argument; and u^r = (−u)^r·e^(iπr) for a negative real u;
//  - |u| = u for a positive and −u for a negative real u.
// So (√x)² − x, √x·√x − x and (x^(1/3))³ − x become 0 for every x; √x·√(1/x) − 1 does only
// where x is known positive, since √(1/x) = −1/√x for x < 0. `sign` names the quantities known
// positive or negative (the positive rationals are known without it); on the side of a point
// those of that side. e itself on a budget or cancellation stop, or beyond 4096 nodes.
ExprId principal_powers_combined(const ExprPool& pool, ExprId e, KnownSign sign);
// The number e is when so combined, with the signs of positive rationals and symbols only
// (simplified, and multiplied out where that is needed): an identity wherever e is defined.
// Nothing when the result still holds a symbol but π and i, or e holds no root of a symbol.
std::optional<ExprId> number_by_principal_powers(const ExprPool& pool, ExprId e);
// Whether that number is 0.
bool zero_by_principal_powers(const ExprPool& pool, ExprId e);

// Integer powers of roots of numbers and of the imaginary unit, which the simplifier leaves
// standing (√2², (i·√2)², ((1 + i√7)/2)⁴), reduced by the identities of principal powers and
// the result expanded, until nothing more reduces: (z^ρ)^k = z^m·z^(ρk − m) with m = ⌊ρk⌋ for a
// non-zero rational z and a rational ρ (√z and, for a real z, ∛z read as ρ = 1/2 and 1/3),
// i^k by k mod 4, and (a·b)^k = a^k·b^k. Every step is an identity, so the result equals e;
// algebraic numbers at points such as i√2, e^(2πi/3) or (1 + i√7)/2 then show their
// cancellations; circular and hyperbolic functions and exp at rational multiples of π and iπ
// are first written as their exact values (e^(2πi/3) = −1/2 + i·√3/2). e itself when there is
// nothing to reduce, when a power is beyond 64 or e beyond 4096 nodes, or on a budget or
// cancellation stop.
ExprId reduce_root_powers(const ExprPool& pool, ExprId e);
// Whether reduce_root_powers proves e to be 0 (it reduces to the literal 0).
bool zero_by_root_reduction(const ExprPool& pool, ExprId e);

}  // namespace talvoro
