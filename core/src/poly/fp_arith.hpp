// Arithmetic over the prime field F_p for sparse interpolation and the sparse gcd images.
//
// Every value is a machine word: residues lie in [0, p) for a prime p < 2^64 that the callers
// have validated (is_prime_u64). A modulus of 0 reaching any routine here is a broken
// invariant and the fatal assertion "F_p arithmetic: modulus 0".
//
// Dense polynomials over F_p are coefficient sequences, lowest degree first. A polynomial is
// trimmed when its trailing zeros are removed but at least one coefficient remains (the zero
// polynomial is [0]; an empty sequence also counts as zero). Every routine returning a
// polynomial returns a fresh trimmed sequence and leaves its inputs alone.
//
// Randomised routines draw from one caller-owned xorshift64 word (shifts 13, 7, 17) passed by
// reference, so that all draws of one interpolation form one stream; there is no process-wide
// random state.
//
// Long loops (the discrete logarithm, root searches, Gauss-Jordan elimination) call
// interp_checkpoint: a budget stop or a cancellation request is parked on the thread
// (pending_budget_error_slot) and the routine answers as if it had failed; the entry points of
// the interpolation report the parked stop in preference to their own error.
#pragma once

#include <cstdint>
#include <optional>
#include <source_location>
#include <utility>
#include <vector>

namespace talvoro {

using FpPoly = std::vector<std::uint64_t>;
// (coefficient, exponent) pairs.
using FpTermList = std::vector<std::pair<std::uint64_t, std::uint32_t>>;

std::uint64_t fp_mul(std::uint64_t a, std::uint64_t b, std::uint64_t p);
std::uint64_t fp_add(std::uint64_t a, std::uint64_t b, std::uint64_t p);
std::uint64_t fp_sub(std::uint64_t a, std::uint64_t b, std::uint64_t p);
std::uint64_t fp_pow(std::uint64_t base, std::uint64_t exponent, std::uint64_t p);
// The inverse by the extended Euclidean algorithm, in [0, p); 0 has none and gives 0.
std::uint64_t fp_inv(std::uint64_t a, std::uint64_t p);

// One xorshift64 step of the state.
std::uint64_t xorshift64(std::uint64_t& state);
// n values in [1, p): each repeats the step until the state modulo p is non-zero.
std::vector<std::uint64_t> random_nonzero_residues(std::uint64_t& state, std::size_t n, std::uint64_t p);
// n values in [0, p): one step each.
std::vector<std::uint64_t> random_residues(std::uint64_t& state, std::size_t n, std::uint64_t p);

// The smallest generator of F_p^* (1 for p = 2).
std::uint64_t primitive_root(std::uint64_t p);

// Degree of a polynomial, -1 for zero.
std::int64_t fp_poly_degree(const FpPoly& a);
FpPoly fp_poly_trim(FpPoly a);
FpPoly fp_poly_monic(const FpPoly& a, std::uint64_t p);
// (quotient, remainder); absent when b is zero.
std::optional<std::pair<FpPoly, FpPoly>> fp_poly_long_div(const FpPoly& a, const FpPoly& b, std::uint64_t p);
// a·b mod m; [0] for a zero modulus.
FpPoly fp_poly_mulmod(const FpPoly& a, const FpPoly& b, const FpPoly& m, std::uint64_t p);
// base^exponent mod m; [0] for a zero modulus, [1] for exponent 0.
FpPoly fp_poly_powmod(const FpPoly& base, std::uint64_t exponent, const FpPoly& m, std::uint64_t p);
// The monic gcd; [0] when both are zero.
FpPoly fp_poly_gcd(const FpPoly& a, const FpPoly& b, std::uint64_t p);
// Appends the roots of f in F_p to `roots` (a repeated factor gives a repeated root). False
// when 256 random splittings fail and p·deg f > 2500000 forbids the exhaustive search, or at
// a budget stop.
bool fp_poly_roots(const FpPoly& f, std::uint64_t p, std::uint64_t& state, std::vector<std::uint64_t>& roots);

// e in [0, p - 2] with g^e = y, by baby steps and giant steps; absent when y = 0, when there is
// none, when the table of about sqrt(p) entries is refused by the budget, or at a budget stop.
std::optional<std::uint64_t> discrete_log(std::uint64_t g, std::uint64_t y, std::uint64_t p);

// The solution of rows·c = rhs (an n×n system, consumed); absent when singular.
std::optional<std::vector<std::uint64_t>> fp_gauss_jordan(std::vector<std::vector<std::uint64_t>> rows,
                                                          std::vector<std::uint64_t> rhs, std::uint64_t p);

// The non-zero coefficients (c_k, k) of the polynomial of degree below n through the points
// (i + 1, values[i]); empty when the nodes coincide modulo p.
FpTermList fp_dense_interpolate(const std::vector<std::uint64_t>& values, std::uint64_t p);
// The same through (nodes[i], values[i]); empty when two nodes coincide modulo p or the sizes
// differ.
FpTermList fp_dense_interpolate_at(const std::vector<std::uint64_t>& nodes, const std::vector<std::uint64_t>& values,
                                   std::uint64_t p);

// A budget tick and a cancellation poll; false (with the stop parked on the thread) to stop.
// The stretch probe names it by its caller's place.
bool interp_checkpoint(std::source_location where = std::source_location::current());
// Whether `bytes` more may be allocated; false (with the refusal parked) otherwise.
bool interp_allocation(std::uint64_t bytes);

}  // namespace talvoro
