// The gcd of two multivariate integer polynomials from their gcds modulo word primes, one
// prime between two checkpoints: FLINT's one call takes the same images and lifts them with no
// checkpoint between (a dense bivariate pair of degree 20 in x and 7 334 terms is 10 to 17 ms of
// it).
//
// Exposes FLINT types: include it only from .cpp files that use FLINT.
#pragma once

#include <expected>
#include <optional>

#include "budget/budget.hpp"
#include "flint/flint_mpoly.hpp"

namespace talvoro {

// gcd(a, b) with a positive leading coefficient, as fmpz_mpoly_gcd gives it. Each prime p
// (p ∤ γ, γ = gcd of the leading coefficients of the primitive parts) gives the monic gcd G_p
// and the cofactors A_p/G_p, B_p/G_p by Brown's algorithm modulo p (FLINT's other algorithms where
// it fails): its time follows the box of the deflated degrees, by which the caller admitted the
// call, where Zippel's and Hensel's, which FLINT prefers modulo a prime for sparse operands, took
// up to 200 times as long on quotients of binomials in a monomial; γ·G_p and the cofactors are lifted
// by Chinese remaindering until H (the lift of γ·G_p) and K_A, K_B (the cofactors' lifts) satisfy
// |H|₁·|K_A|∞ < M/2, |γ·A|∞ < M/2 and the same for B, M the product of the primes: then H·K_A = γ·A
// and H·K_B = γ·B hold over Z, the primitive part of H divides A and B, and as its leading
// monomial is that of a gcd modulo a prime that does not divide γ it is the gcd. Images whose
// leading monomial is above the others' come from unlucky primes and are dropped.
//
// Absent where it does not apply (a zero or constant operand, an order other than lex) or gives
// up (FLINT's modular gcd fails, or thousands of primes did not prove a candidate): the caller
// takes FLINT's call. A budget stop found between two primes is returned as its error.
std::expected<std::optional<FlintMPoly>, BudgetError> mpoly_gcd_by_primes(const FlintMPoly& a, const FlintMPoly& b);

}  // namespace talvoro
