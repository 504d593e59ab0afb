// Gcds of integer polynomials whose FLINT call is admitted first.
//
// fmpz_poly_gcd and fmpz_mpoly_gcd are single calls that poll nothing, and both work densely.
// The univariate gcd of length n with b-bit coefficients is a modular one: about b/60 word
// primes, each a half-gcd of the whole length and a reduction of every coefficient, and a
// Chinese remaindering that grows with the square of the number of primes (seconds at
// n = 10 000, b = 10 000). The multivariate gcd writes its operands densely in one variable after
// taking out their monomial content and deflating every variable by the gcd of its exponent
// differences (its univariate route, and the univariate images of its multivariate ones), so a
// sparse x^(10^9) + 1 asks for 10^9 coefficients; GMP and FLINT abort the process when such an
// allocation fails.
//
// Both checked gcds first try to prove the operands coprime modulo one word prime p that
// divides neither leading coefficient. A common factor over Q, taken primitive, has a leading
// coefficient that divides both leading coefficients, so its image modulo p keeps its degree
// and divides both images; coprime images therefore mean coprime polynomials over Q, and the
// gcd over Z is the gcd of the integer contents (times the common power of each variable, for
// the multivariate gcd). For two polynomials in one variable of which one is short, the long
// one is reduced modulo the short one term by term, each power of the variable by repeated
// squaring, without ever writing the long one densely: gcd(x^(10^9) + 1, x + 1) costs
// microseconds.
//
// When that test does not settle the gcd, the dense work is estimated before FLINT is called:
// its memory with check_allocation, its time against the wall time left with
// check_wall_estimate. A refusal is the BudgetError.
//
// Exposes FLINT types: include it only from .cpp files that use FLINT.
#pragma once

#include <expected>
#include <optional>

#include "budget/budget.hpp"
#include "flint/flint_mpoly.hpp"
#include "flint/flint_poly.hpp"

namespace talvoro {

// The degree of gcd(a, b) modulo one word prime dividing neither leading coefficient, for a and
// b of length at least 2, the images reduced on the work meter and their gcd in steps with
// checkpoints: 0 proves a and b coprime over Q. A stop or a refused allocation is the budget's
// error.
std::expected<slong, BudgetError> gcd_degree_modulo_a_prime(const fmpz_poly_struct* a, const fmpz_poly_struct* b);

// fmpz_poly_gcd(a, b): positive leading coefficient, integer content included, gcd(0, 0) = 0.
std::expected<FlintPoly, BudgetError> gcd_checked(const FlintPoly& a, const FlintPoly& b);

// fmpz_poly_div(a, b) for a non-zero b that divides a (a quotient by a gcd), admitted first: a
// short quotient q costs about len(q)·len(b) coefficient operations, a long one about a product
// of a's size.
std::expected<FlintPoly, BudgetError> divide_exact_checked(const FlintPoly& a, const FlintPoly& b);

// fmpz_mpoly_gcd(a, b) of two polynomials of one context: the gcd, or nothing inside the
// expected when FLINT reports failure.
std::expected<std::optional<FlintMPoly>, BudgetError> mpoly_gcd_checked(const FlintMPoly& a, const FlintMPoly& b);

}  // namespace talvoro
