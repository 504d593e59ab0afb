// Linear and polynomial readings of expressions for the transcendental solver.
//
// An expression is read as coefficient·s + rest in one symbol s, or as a polynomial of low
// degree with rational coefficients in a placeholder, structurally: nothing is expanded or
// simplified beyond what each operation states, and results are interned in the caller's pool.
// Exact constants are GMP rationals.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "kernel/expr.hpp"
#include "kernel/number.hpp"

namespace talvoro {

class ExprPool;

using CoeffMap = std::map<std::uint32_t, BigRat>;  // degree -> coefficient

// e = coefficient·x + rest with both free of x (by occurs_in_shallow); nothing for another shape.
std::optional<std::pair<ExprId, ExprId>> linear_decompose(const ExprPool& pool, ExprId e, ExprId x);
// The variant for a placeholder u, with small simplifications (a literal zero or one
// coefficient is not multiplied out) and powers of exponent 0 and 1; at most 256 levels.
std::optional<std::pair<ExprId, ExprId>> linear_coefficients(const ExprPool& pool, ExprId e, ExprId u,
                                                             std::uint32_t depth = 0);
bool is_independent_of(const ExprPool& pool, ExprId e, ExprId x);
// The k free of x with a = k·b.
std::optional<ExprId> constant_multiple_of(const ExprPool& pool, ExprId a, ExprId b, ExprId x);
// Adds s·P(e) to `map`, where P(e) is e read as a polynomial in u with rational coefficients;
// false when e is not one (degree above 64, a power above 4096, another symbol, a function).
bool accumulate_poly_coeffs(const ExprPool& pool, ExprId e, ExprId u, const BigRat& scale, std::uint32_t depth,
                            CoeffMap& map);
// C[i + j] += A[i]·B[j]; nothing when a degree passes 64. Zero coefficients stay.
std::optional<CoeffMap> poly_mul_capped(const CoeffMap& a, const CoeffMap& b);
// The Integer 0 terms removed, in place, the order of the rest kept.
void retain_nonzero_terms(const ExprPool& pool, IdList& terms);
// retain_nonzero_terms, then the Integer 0, the one term, or their sum.
ExprId sum_of_terms(const ExprPool& pool, IdList terms);
// The x with a·x + b = y: (y + (−1)·b)·a^(−1).
ExprId linear_solution(const ExprPool& pool, ExprId a, ExprId b, ExprId y);
// Numbers (a float by its finite nearest double) under sums and products.
std::optional<BigRat> constant_rational_value(const ExprPool& pool, ExprId e);

}  // namespace talvoro
