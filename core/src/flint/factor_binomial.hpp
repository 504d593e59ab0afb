// Factorisation of binomials a·x^(n+k) + b·x^k through cyclotomic polynomials.
//
// Exposes FLINT types (through FlintPoly): include it only from .cpp files that use FLINT.
//
// When a/g and |b|/g (g = gcd(a, b), negated when a < 0) are exact n-th powers u^n and v^n, the
// polynomial is g·x^k·(u^n·x^n ± v^n), and its irreducible factors over Z are x (multiplicity k)
// and the homogenised cyclotomic polynomials v^φ(d)·Φ_d(u·x/v): for every divisor d of n in the
// minus case, for the divisors of 2n that do not divide n in the plus case. FlintPoly::factor
// asks this first and runs the general factoriser only when it answers nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "flint/flint_poly.hpp"
#include "kernel/number.hpp"

namespace talvoro {

// The content g and the factors x^k, Φ_d(u·x, v) (factors in divisor order, not yet in the
// canonical order), or nothing when p is not such a binomial, when a factor would have degree
// above 2^24, when the budget refuses the memory of the scaled factors (the refusal is dropped,
// the general factoriser takes over), or when a checkpoint before a factor of degree 256 or more fails (the
// general factoriser's first checkpoint then fails too).
std::optional<FlintPolyFactorization> factor_binomial(const FlintPoly& p);

// The binomial a·x^(n+k) + b·x^k (a, b non-zero, n >= 1) factored with every cyclotomic factor
// kept in the strided form Ψ(x^s), so that a binomial of huge degree is never written densely:
// Φ_d(x) = Φ_m(x^(d/m)) for m the product of the distinct primes of d, and the homogenised
// v^φ(d)·Φ_d(u·x/v) is V^φ(m)·Φ_m(U·x^s/V) with s = d/m, U = u^s, V = v^s. Nothing under the
// same conditions as factor_binomial, except that only φ(m) (not φ(d)) is bounded by 2^24, and
// the memory of the coefficients is admitted first.
struct StridedBinomialFactor {
  FlintPoly base;        // Ψ, of degree φ(m)
  std::uint64_t stride;  // s: the factor is Ψ(x^s)
};
struct StridedBinomialFactorization {
  BigInt content;
  std::uint64_t k = 0;  // the multiplicity of the factor x
  std::vector<StridedBinomialFactor> factors;
};
std::optional<StridedBinomialFactorization> factor_binomial_strided(const BigInt& a, const BigInt& b, std::uint64_t n,
                                                                    std::uint64_t k);

// Whether a·x^n + b (a > 0, b ≠ 0, gcd(a, b) = 1, n ≥ 1) is proved irreducible over Z, by
// Capelli's theorem: x^n − c (c = −b/a) is irreducible over Q exactly when c is no p-th power in
// Q for a prime p dividing n and, when 4 divides n, c is not −4·w^4 for a rational w. Only the
// primes of n are needed (trial division up to √n); nothing is written densely. False when it
// is reducible, and for n of 2^40 or more (not tried).
bool binomial_is_irreducible(const BigInt& a, const BigInt& b, std::uint64_t n);

// Whether h(x^g) is proved irreducible over Z, for h irreducible and primitive of degree m ≥ 1
// with h(0) ≠ 0. For a root α of h and K = Q(α), h(x^g) is irreducible exactly when x^g − α is
// irreducible over K (both say [Q(β) : Q] = m·g for β^g = α), and by Capelli's theorem that
// holds unless α is a p-th power in K for a prime p | g, or α = −4γ^4 in K when 4 | g. Both
// would carry over to the norm N(α) = (−1)^m·h(0)/lc(h): N(α) = N(γ)^p, or N(α) = (−4)^m·N(γ)^4.
// So h(x^g) is irreducible when N(α) is no p-th power in Q for any prime p | g and, when 4 | g,
// N(α)/(−4)^m is no fourth power in Q: x^(2N) + x^N + 8 (N(α) = 8, h = t² + t + 8) for every N
// prime to 3. A sufficient test (false may still be irreducible); nothing is written densely,
// and g of 2^40 or more is not tried.
bool composed_is_irreducible(const FlintPoly& h, std::uint64_t g);

// a·x^n + b (a > 0, gcd(a, b) = 1) with 4 | n and b/(4a) = (u/v)^4 a fourth power, by Sophie
// Germain's identity X^4 + 4w^4 = (X² + 2wX + 2w²)(X² − 2wX + 2w²) for X = x^(n/4), w = u/v: the
// two factors v²·X² ± 2uv·X + 2u² of X made primitive, with the stride n/4, and whether both are proved
// irreducible as polynomials in x. Their roots θ = u(−1 ± i)/v lie in Q(i) with norm 2u²/v²;
// x^m − θ is irreducible over Q(i) (so the factor of degree 2m over Q) unless θ is a p-th power
// there for a prime p | m, which needs the norm to be a p-th power in Q (never for p = 2), or
// θ = −4β^4, which needs 2u²/v² = 16·N(β)^4 (never). Nothing when the identity does not apply.
struct GermainSplit {
  FlintPoly plus, minus;
  std::uint64_t stride;
  bool irreducible;
};
std::optional<GermainSplit> binomial_germain_split(const BigInt& a, const BigInt& b, std::uint64_t n);

// Φ_n(x^m) split into its irreducible factors Φ_k(x), each in the strided form Φ_r(x^(k/r)) of
// the radical r of k: the k dividing n·m with k/gcd(k, m) = n (a root of Φ_n(x^m) is a root of
// unity whose m-th power has order n). Nothing when some φ(r) passes 2^24, when n·m passes 64
// bits or either passes 2^40, when the memory or the time of the factors is refused, or at a
// checkpoint's stop (both parked on the thread).
std::optional<std::vector<StridedBinomialFactor>> cyclotomic_composed_factors(std::uint64_t n, std::uint64_t m);

// Before factors of `terms` terms in all are written out: each term is held several times over on
// its way to the caller (FLINT's polynomial, the sorted copy of the canonical order, the sparse
// result), about 160 bytes, and takes 0.1 µs (at 10⁵ terms) to 0.35 µs (at 6·10⁶ terms, where
// the pages of the copies are first touched), taken as 0.35 µs. From
// 2^16 terms on, the memory and the time are admitted; a refusal is parked on the thread
// (pending_budget_error_slot) and kept in the refused-allocation slot, and answers false.
bool admit_factor_terms(std::uint64_t terms);

// The integer r with r^n = z, for z >= 1 and n >= 1; nothing when z is not an n-th power.
std::optional<BigInt> exact_integer_root(const BigInt& z, std::uint64_t n);

}  // namespace talvoro
