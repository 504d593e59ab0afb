// The logarithmic part of ∫ B·y dx on y² = P, P squarefree of odd degree 2g + 1, when the
// residues sit at pairs of places (a, ±β), β² = P(a), with a rational and the residues ±ρ.
//
// For one pair write P(a) = d·s² (d squarefree, s > 0) and P₊ = (a, s·√d). A function
// g = V(x)·y + s·√d·U(x) with deg U ≤ k/2 and deg V ≤ (k − 2g − 1)/2 has poles of order at most
// k at the one place over ∞; when it vanishes to order k at P₊ its divisor is k·P₊ − k·∞. With
// w(t) = sqrt(P(a + t)/P(a)) (rational coefficients, w(0) = 1) that is the Padé condition
// U(a + t) + V(a + t)·w(t) = O(t^k), a linear system over Q. Its conjugate g^σ (√d ↦ −√d) has
// divisor k·P₋ − k·∞, so (ρ/k)·log(g/g^σ) has residues ρ at P₊ and −ρ at P₋ and no others.
// Written for real x: (ρ/2k)·log((g/g^σ)²) when d > 0, and with √d = i·r,
// −(2·c·s·r/k)·atan(s·r·U/(V·y)) where ρ = c·s·√d.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "algebraic/residue_divisor.hpp"
#include "budget/budget.hpp"
#include "kernel/expr.hpp"
#include "kernel/number.hpp"
#include "poly/rat_uni_poly.hpp"
#include "poly/ratfn.hpp"

namespace talvoro {

class ExprPool;

// g = V·y + s·√d·U with divisor k·(a, s·√d) − k·∞.
struct TragerPairFunction {
  std::uint64_t k = 0;
  BigInt d;
  BigRat s;
  RatUniPoly U;
  RatUniPoly V;
};

// The least k ≤ max_k (k ≥ 2g + 1) for which such a g exists; none when P is not of odd degree
// ≥ 3, P(a) = 0, or no k up to max_k has one. A stop of the budget is returned as itself.
std::expected<std::optional<TragerPairFunction>, BudgetError> trager_pair_function(const RatUniPoly& P,
                                                                                   const BigRat& a,
                                                                                   std::uint64_t max_k);

// The antiderivative of B·y (y the expression of sqrt(P)) from its certified residue divisor
// `div`: Hermite's algebraic part plus one logarithm per pair of places, returned only when its
// derivative agrees with B·sqrt(P) numerically. None outside the scope (even degree, a family of
// degree above 1, an unpaired place or a residue over ∞, a pair without such a function up to
// the bound) or when the check fails.
std::expected<std::optional<ExprId>, BudgetError> trager_pairs_log_part(const RatUniPoly& P, const RatFn& B,
                                                                       const ResidueDivisor& div, ExprId y, ExprId x,
                                                                       const ExprPool& pool);

}  // namespace talvoro
