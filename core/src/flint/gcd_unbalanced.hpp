// Gcds of integer polynomials in one variable where one operand is long and sparse and the
// other short: gcd(x^(10^7) + 1, g) with g of degree 2000.
//
// FLINT's gcd works on the dense operands: every prime of its modular gcd reduces the whole long
// operand and divides it by the short one, seconds for a length of 10^7, in one call that polls
// nothing. The first step of Euclid's algorithm, the long operand l reduced modulo the short
// one s, is cheap modulo a word prime p when l has few terms: each term c·x^e becomes c·(x^e mod
// s) by repeated squaring, log2(e) products modulo s. The gcd of s and that remainder is the gcd
// of s and l modulo p.
//
// Coprime modulo one prime p that divides neither leading coefficient means coprime over Q: a
// common factor, taken primitive, keeps its degree modulo p and divides both images. Otherwise
// the gcd is formed by Chinese remaindering of the images of several primes (Brown's modular
// gcd: the images of least degree, scaled by gcd(lc l, lc s)), each prime a step with
// checkpoints, and the candidate is accepted only when it divides both operands exactly: s by
// division, l by its remainder, computed term by term like the images but over Z or Q, or, where
// l is at hand densely, by its quotient modulo primes lifted and checked by one exact product
// (the remainder over Q of a long l grows by log2 |lc| bits per degree). It then
// is the gcd, as its degree is at most that of every image and no image has a lower degree than
// the gcd.
//
// Exposes FLINT types: include it only from .cpp files that use FLINT.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include "budget/budget.hpp"
#include "flint/flint_int.hpp"
#include "flint/flint_poly.hpp"

namespace talvoro {

// A sparse polynomial in one variable: (exponent, non-zero coefficient), exponents ascending.
using SparseUniTerms = std::vector<std::pair<std::uint64_t, FlintInt>>;

// Seconds to reduce `terms` modulo a dense polynomial of degree `short_degree` over one word
// prime, as sparse_reduction_coprime and the images of gcd_unbalanced_checked do it.
double sparse_reduction_seconds(const SparseUniTerms& terms, std::uint64_t short_degree);

// Whether l / x^v(l) and s / x^v(s) (v the least exponent; s non-zero and dense, l non-zero)
// are coprime over Q, by one prime: true is a proof; false means a common factor modulo that
// prime, which an unlucky prime can show for coprime polynomials. Each term of l is a
// checkpoint; a stop is the budget's error, and so is a reduction whose estimated time
// (sparse_reduction_seconds) the wall time left cannot hold.
std::expected<bool, BudgetError> sparse_reduction_coprime(const SparseUniTerms& l, const FlintPoly& s);

// Whether the sparse l vanishes modulo h over Z (h of degree at least 1), for h of
// leading coefficient ±1: the terms' powers x^e mod h, each carried from the previous one by
// repeated squaring, summed with their coefficients. When h has a root off the unit circle,
// x^e mod h has coefficients of about e·log2|root| bits: past a cap of a few words, and for any
// other leading coefficient, the answer is nothing (not known). Each term is a checkpoint.
std::expected<std::optional<bool>, BudgetError> sparse_remainder_vanishes(const SparseUniTerms& l, const FlintPoly& h);

// The same over Q for any h of degree at least 1, with no cap: the coefficients of x^e mod h grow
// to about e·log2 of the largest modulus of h's roots (and the denominators to a power of
// lc(h) of that order), so every product is admitted first against the memory and the wall time
// left; a refusal or a stop is the budget's error.
std::expected<bool, BudgetError> sparse_remainder_vanishes_over_q(const SparseUniTerms& l, const FlintPoly& h);

// The primitive gcd, positive at its leading coefficient, of l / x^v(l) (sparse, non-zero) and
// s / x^v(s) (dense, non-zero), neither ever written densely beyond s: coprime after one prime,
// else the candidate of Brown's modular gcd on the reductions of l modulo s, proved to divide s
// by an exact division and l by its exact remainder (sparse_remainder_vanishes, then over Q).
// Nothing when no candidate is proved; a stop or a refused size is the budget's error.
std::expected<std::optional<FlintPoly>, BudgetError> sparse_dense_primitive_gcd(const SparseUniTerms& l,
                                                                                const FlintPoly& s);

// The primitive gcd, positive at its leading coefficient, of f / x^v(f) and g / x^v(g) (terms
// ascending, neither zero) when each is a binomial times a cofactor of low degree in the same
// variable, c·(h·x^n + l) with deg c < n, as in (y^a + 1)·(y + 2) against (y^b − 1)·(y + 2): the
// shape is read off the terms (the upper half is the lower half shifted by n and scaled by h/l).
// The binomials F = h·x^n + l and G are squarefree, their gcd B is a binomial in closed form
// (flint/binomial_gcd.hpp), and with P = F/B, Q = G/B coprime,
//   gcd(c_f·F, c_g·G) = B·gcd(c_f·gcd(c_g, P), c_g·gcd(c_f, Q)),
// where gcd(c_g, P) = gcd(c_g, F)/gcd(c_g, B) as F is squarefree: every gcd is of a cofactor and
// a binomial (sparse_dense_primitive_gcd) or of two polynomials of low degree, and nothing of
// the binomials' degree is written densely. Nothing when an operand has no such shape (or a
// cofactor of degree above 1024) or a gcd with a binomial is not proved; a stop or a refused
// estimate is the budget's error.
std::expected<std::optional<SparseUniTerms>, BudgetError> cofactor_binomial_primitive_gcd(const SparseUniTerms& f,
                                                                                         const SparseUniTerms& g);

// fmpz_poly_gcd(a, b) (positive leading coefficient, integer content included, gcd(0, 0) = 0).
// When one operand is long (65536 coefficients or more past its power of x) and sparse and the
// other short, by the reduction above; otherwise, and when that does not settle the gcd, by
// gcd_checked (flint/gcd_checked.hpp). A stop or a refused estimate is the budget's error.
std::expected<FlintPoly, BudgetError> gcd_unbalanced_checked(const FlintPoly& a, const FlintPoly& b);

}  // namespace talvoro
