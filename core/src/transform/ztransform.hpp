// The unilateral Z transform Z{a[n]}(z) = Σ_{n≥0} a[n]·z^(−n) and its inverse, by table and
// recursion; neither sums a series.
//
// Forward: constants, n, n², bⁿ, sin and cos of ω·n, sums, constant factors, and the product
// theorems Z{bⁿ·x[n]}(z) = X(z/b) and Z{n·x[n]}(z) = −z·X′(z). It records no hypotheses (the
// regions of convergence are not stated) and never touches the transform register.
//
// Inverse: the exact transforms of sin(ω·n) and cos(ω·n) for a symbolic ω first; otherwise
// partial fractions of X/z, each term multiplied back by z and read off a table (aⁿ, n·aⁿ⁻¹,
// damped cosines and sines of complex-conjugate poles). Terms that would need the Kronecker
// delta, poles of higher order and real-root quadratics are refused. It clears the register,
// and records a ≠ 0 of a double pole and the decomposition's hypotheses on success.
//
// Both tick the budget and poll cancellation at every recursion step, every derivative and
// every partial-fraction term; a stop is parked on the thread and the call fails.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <utility>

#include "kernel/expr.hpp"
#include "transform/transform_error.hpp"

namespace talvoro {

class ExprPool;

std::expected<ExprId, ZTransformError> z_transform(const ExprPool& pool, ExprId a, ExprId n, ExprId z);
std::expected<ExprId, ZTransformError> inverse_z_transform(const ExprPool& pool, ExprId big_x, ExprId z, ExprId n);

// Building blocks.
// z·(z − b)^(−1), the transform of bⁿ (the difference written z + (−1·b)).
ExprId geometric_z(const ExprPool& pool, ExprId b, ExprId z);
// The degree of a monomial in z: z is 1, expressions free of z 0, z^k (Integer k ≥ 0) k,
// products add; nothing for everything else.
std::optional<std::uint64_t> z_monomial_degree(const ExprPool& pool, ExprId e, ExprId z);
// z_monomial_degree of a product or power, the largest over the terms of a sum, 0 for any other
// node free of z.
std::optional<std::uint64_t> z_degree(const ExprPool& pool, ExprId e, ExprId z);
// (p, q) with d = z² + p·z + q: one z² term whose coefficient simplifies to 1, z terms and
// z-free terms (p and q are the sums, not simplified).
std::optional<std::pair<ExprId, ExprId>> monic_quadratic_in(const ExprPool& pool, ExprId d, ExprId z);
// (P, Q) with N = P·z² + Q·z, every term of N a multiple of z² or z.
std::optional<std::pair<ExprId, ExprId>> quadratic_numerator(const ExprPool& pool, ExprId big_n, ExprId z);
// c with N = c·u·v and c free of z, operands compared after simplification.
std::optional<ExprId> match_factors(const ExprPool& pool, ExprId big_n, ExprId u, ExprId v, ExprId z);

}  // namespace talvoro
