// Cancellation of expressions to lowest terms.
//
// An expression built from sums, products and integer powers becomes one fraction of two
// MultiPoly without a common factor (a RationalFunction in the normal form of
// cancel_common_factor, poly/cancel.hpp) over a generator list: the caller's variables first,
// in their order and with repeats kept, then everything else the expression is a polynomial in
// (symbols, function applications, powers with non-integer exponents, piecewise expressions,
// predicates, quantifiers, BigO and RootSum nodes), each once, in the order a depth-first walk
// meets them. Two generators are the same only when their ids are equal.
#pragma once

#include <cstdint>
#include <expected>
#include <utility>

#include "kernel/expr.hpp"
#include "kernel/number.hpp"
#include "poly/conversion_error.hpp"
#include "poly/multipoly.hpp"
#include "poly/rational_function.hpp"

namespace talvoro {

class ExprPool;

// The fraction as one expression: the Integer 0 for a zero numerator, the numerator alone over
// the denominator 1, else mul(num, pow(den, -1)).
std::expected<ExprId, ConversionError> cancel(const ExprPool& pool, ExprId expr, const IdList& vars);
// Numerator and denominator as expressions (MultiPoly::to_expr over the generators).
std::expected<std::pair<ExprId, ExprId>, ConversionError> cancel_num_den(const ExprPool& pool, ExprId expr,
                                                                         const IdList& vars);
// The fraction in normal form with its generator list.
std::expected<std::pair<RationalFunction, IdList>, ConversionError> rational_function_from_expr(
    const ExprPool& pool, ExprId expr, const IdList& vars);

// Appends the generators of expr to `gens` (each once); never fails.
void collect_generators(const ExprPool& pool, ExprId expr, IdList& gens);
// The fraction of expr over the generators (which must hold all of expr's generators).
std::expected<RationalFunction, ConversionError> expr_to_rational_function(const ExprPool& pool, ExprId expr,
                                                                           const IdList& gens);
// An upper estimate, in bytes, of the largest polynomial that converting `expr` into a rational
// function expands on the way (its largest sub-expression once expanded): every node is
// bounded by its number of terms (sums add, products multiply, an integer power b^n has at
// most C(|n| + T − 1, T − 1) terms for T terms of b) and a bound on the sum of the magnitudes
// of its coefficients (sums add, products multiply, powers raise to |n|); other nodes are one
// term. A term takes its coefficient's bytes and one 4-byte exponent per generator of `expr`.
// Linear in the size of the DAG; never expands anything.
double expansion_size_estimate(const ExprPool& pool, ExprId expr);
// f^n for an f in lowest terms (as every conversion result is), formed as numer^n / denom^n
// (or the reverse for n < 0) after the size check of each power; 1 for n = 0; DegreeTooLarge
// for |n| >= 2^32, for a power the size check refuses, and when cancellation or the thread's
// budget stops the expansion (callers under a budget tell that apart by checking it again);
// DenominatorIsZero for a zero f with n < 0.
std::expected<RationalFunction, ConversionError> rational_function_pow(RationalFunction f, std::int64_t n,
                                                                       const IdList& gens);
// c/1 built directly (no cancellation).
RationalFunction rational_function_constant(std::int64_t c, const IdList& gens);
// The constant polynomial `value` over the generators (no terms for 0).
MultiPoly multipoly_from_integer(const BigInt& value, const IdList& gens);

}  // namespace talvoro
