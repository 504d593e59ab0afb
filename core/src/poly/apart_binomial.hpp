// Partial fractions over a sparse denominator x^k·Q(x) of huge degree, without dense polynomials.
#pragma once

#include <expected>
#include <optional>

#include "kernel/expr.hpp"
#include "poly/partial_fractions.hpp"

namespace talvoro {

class ExprPool;

// The decomposition of e over Q in the variable x when, in lowest terms, e = N/(d·x^k·Q(x)) with
// Q(0) ≠ 0 and e holds a power of x of degree 256 or more: the answer apart gives, formed from
// the terms of N and Q without writing either densely. Q is factored from its terms (binomials
// through their cyclotomic and Capelli factors, products of binomials through their deflation),
// each irreducible factor coming as f = Ψ(x^s); the numerators over f, f², … are worked out in
// y = x^t, t = gcd(s, the gcd of Q's exponents), where f and Q are polynomials in y, one residue
// of N's exponents modulo t at a time, so that only polynomials of degree deg(f^m)/t in y are
// ever dense. Nothing (the dense decomposition takes over) when e has another shape, when Q has
// no such factorisation, when some f^m has degree above 16384 in its y, or when the polynomial
// part and the part over x^k would take more than 2^22 terms and steps. A budget stop, or a
// refusal of the memory of the answer, is the error.
std::optional<std::expected<ExprId, ApartError>> apart_over_binomial(const ExprPool& pool, ExprId e, ExprId x);

}  // namespace talvoro
