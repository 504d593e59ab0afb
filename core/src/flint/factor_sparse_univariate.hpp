// Factorisation over the integers of a univariate polynomial given by its terms, whose degree may
// be far beyond what can be written densely.
//
// Exposes FLINT types: include it only from .cpp files that use FLINT.
//
// f = c·x^k·h(x^g), g the gcd of the exponents after x^k is divided out. The binomials, the
// deflated polynomial h and the factors h_i(x^g) are handled without a dense copy of f wherever
// the mathematics gives the factors directly:
//   - a binomial a·x^n + b: its cyclotomic factors when a and |b| are n-th powers
//     (factor_binomial_strided), else irreducible when Capelli's criterion proves it, else
//     split through X^d − R^d when −b/a is a d-th power for d | n, or by Sophie Germain's
//     identity when −b/a = −4w^4 and 4 | n;
//   - h is written densely (degree deg f / g) and factored with checkpoints (FlintPoly::factor);
//   - a factor h_i of degree 1 gives the binomial h_i(x^g), as above; a cyclotomic factor
//     Φ_n gives Φ_n(x^g), the product of the cyclotomic polynomials Φ_k with k/gcd(k, g) = n;
//   - any other h_i(x^g) by Capelli's theorem over Q(α), α a root of h_i: irreducible when the
//     norm of α rules out every split, else one prime q of g (or 4) at a time, h_i(x^q) factored
//     densely (degree q·deg h_i) and each of its factors h_ij giving h_ij(x^(g/q)) in turn;
//   - only when that needs a dense polynomial beyond the limit is h_i(x^g) written densely.
// Every factor comes as Ψ(x^s): Φ_k(x) = Φ_r(x^(k/r)) for the radical r of k, so x^(2^31) + 1
// is one factor of two terms. Dense copies are admitted first by their memory and their time.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "flint/flint_int.hpp"
#include "flint/flint_poly.hpp"

namespace talvoro {

struct SparseUnivariateTerm {
  std::uint64_t exponent;
  FlintInt coefficient;
};

// The factor base(x^stride) with its multiplicity.
struct SparseUnivariateFactor {
  FlintPoly base;
  std::uint64_t stride;
  std::uint64_t multiplicity;
};

// content · x^k · ∏ factors: the content carries the sign of the leading coefficient, every
// factor is primitive, irreducible and of positive leading coefficient, and no two are equal.
struct SparseUnivariateFactorization {
  FlintInt content;
  std::uint64_t k = 0;
  std::vector<SparseUnivariateFactor> factors;
};

// The factorisation of the polynomial Σ coefficient·x^exponent (terms in any order, distinct
// exponents, not all coefficients zero). Nothing when a step is refused or stopped by the budget
// (the error parked on the thread, pending_budget_error_slot, and kept in the refused-allocation
// slot) or when FLINT fails (nothing parked), and nothing (nothing parked) when a dense
// polynomial of more than `dense_limit` coefficients would have to be written.
std::optional<SparseUnivariateFactorization> factor_sparse_univariate(std::vector<SparseUnivariateTerm> terms,
                                                                     std::uint64_t dense_limit = ~std::uint64_t{0});

}  // namespace talvoro
