// Partial fractions over a denominator x^k·(x^n + c) of huge degree, without dense polynomials.
#pragma once

#include <expected>
#include <optional>

#include "kernel/expr.hpp"
#include "poly/partial_fractions.hpp"

namespace talvoro {

class ExprPool;

// The decomposition of e over Q in the variable x when, in lowest terms, e = N/(d·x^k·(x^n + c))
// with x^n + c irreducible over Q (or without that factor), and e holds a power of x of degree
// 256 or more: the answer apart gives, formed term by term from the sparse N. Nothing when e has
// another shape, when x^n + c is reducible (its factors are dense) or the answer would have more
// than 2^22 terms; the dense decomposition takes over then. A budget stop is the error.
std::optional<std::expected<ExprId, ApartError>> apart_over_binomial(const ExprPool& pool, ExprId e, ExprId x);

}  // namespace talvoro
