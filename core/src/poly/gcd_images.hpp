// Images of a gcd modulo a word prime for the sparse modular gcd (gcd_sparse.cpp), with FLINT's
// arithmetic modulo one word (nmod_poly).
//
// The univariate image at a point is the monic gcd in the main variable x1 of the two operands
// with x2 … xn replaced by the point's values: FLINT's half-gcd, O(M(d)·log d) for degree d, where
// a Euclidean remainder sequence is quadratic (seconds at d = 50 000). An operand of tall degree
// in x1 is not written densely: it is reduced modulo the other, term by term, each power of x1 by
// repeated squaring modulo the short operand. A half-gcd of length n takes about
// 2.5·10⁻⁸·n·log2(n)² s on dense operands; the images of sparse operands have remainder sequences
// whose first steps drop the degree far (a step of x^30001 + … against y^10001 + … of four terms
// each leaves a remainder of low degree), so the first remainders are taken one division at a
// time while they do, and the half-gcd of what is left is estimated and admitted.
//
// The Kronecker image interpolates every coefficient in x1 of γ·(the monic gcd) as a polynomial
// in x2 … xn by Ben-Or and Tiwari's algorithm on one sequence of points: with the Kronecker
// weights K_2 = 1, K_(i+1) = K_i·(B_i + 1) (B_i the degree bound in x_i), the j-th point is
// x_i = ρ_i·ω^(j·K_i) for a primitive root ω of F_p and random shifts ρ_i, so that a term
// c·x^e takes the value c·ρ^e·β^j with β = ω^(Σ e_i·K_i), distinct for distinct exponents below
// the bounds as long as Π (B_i + 1) < p − 1. Each coefficient's values are a linear recurrent
// sequence whose minimal polynomial (Berlekamp-Massey) has the β of its terms as roots; their
// discrete logarithms give the exponents, a transposed Vandermonde system the coefficients. The
// points are taken until every coefficient's recurrence has held for a few points beyond twice
// its length (early termination), so the number of univariate gcds is about twice the terms of
// the largest coefficient, whatever the degrees in x2 … xn: a tall variable is never sampled
// densely. The image is checked at one more random point before it is returned.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "modular/modular.hpp"
#include "poly/fp_arith.hpp"

namespace talvoro {

// The monic gcd over F_p (p the operands' modulus) of f and g as polynomials in x1, with x2, x3, …
// set to the entries of `point` (0 for entries it lacks). An operand marked long is reduced
// modulo the other instead of being written densely; [0] when that other one vanishes at the
// point. Exponents of x1 in an operand not marked long must be small enough to be written densely.
// Each gcd is one FLINT call that polls nothing: past 8192 coefficients it is admitted first, and
// [0] is the answer when it is refused, the stop parked on the thread (pending_budget_error_slot).
FpPoly nmod_image_gcd(const MultiPolyFp& f, const MultiPolyFp& g, std::span<const std::uint64_t> point, bool long_f,
                      bool long_g);

// Π (bound + 1) over the tail's degree bounds: the range of the Kronecker exponents; nothing when
// it reaches 2^62.
std::optional<std::uint64_t> kronecker_span(std::span<const std::uint32_t> tail_bounds);

// Whether the prime p serves a Kronecker image of exponent range `span`: p − 1 > span, and no
// prime factor of p − 1 above 2^18, so that each discrete logarithm modulo p takes some ten
// thousand products at most (Pohlig and Hellman's reduction to the prime factors, FLINT's
// about q/17 products for a factor q).
bool kronecker_prime_suits(std::uint64_t p, std::uint64_t span);

struct KroneckerImageRequest {
  // f, g and γ over F_p (the same modulus), over x1 … xn with n ≥ 2.
  const MultiPolyFp* f = nullptr;
  const MultiPolyFp* g = nullptr;
  const MultiPolyFp* gamma = nullptr;
  // Degree bounds of γ·gcd in x2 … xn.
  std::vector<std::uint32_t> tail_bounds;
  // Operands of tall degree in x1, reduced modulo the other at each point.
  bool long_f = false, long_g = false;
  // The most terms a coefficient may have: past 2·max_terms + a few points the image fails.
  std::uint64_t max_terms = 0;
  std::uint64_t seed = 0;
};

enum class KroneckerImageFailure : std::uint8_t {
  // This prime and these points gave no image (an unlucky point, a recurrence that did not
  // close within the term bound, a check that failed): another prime may.
  Failed,
  // A budget stop or a cancellation, parked on the thread (pending_budget_error_slot).
  Stopped,
};

// The image of γ·(the monic gcd in x1) modulo the request's prime, as a polynomial over x1 … xn,
// and its degree in x1. Every point is a checkpoint.
std::expected<std::pair<MultiPolyFp, std::int64_t>, KroneckerImageFailure> kronecker_gcd_image(
    const KroneckerImageRequest& request);

}  // namespace talvoro
