// Rational roots and irreducible factors of polynomials over Q, positive divisors and binomial
// coefficients: the exact helpers of the Newton–Puiseux expansion and of the residue
// computations of algebraic integration.
//
// Coefficient lists are dense, constant term first; zeros at the top are allowed and ignored.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "budget/budget.hpp"
#include "kernel/number.hpp"

namespace talvoro {

// The distinct rational roots, each once: 0 first when it is a root, then the others in the
// order of the rational root test (p over the divisors of the lowest non-zero coefficient, q over
// those of the leading one, +p/q before −p/q). Empty for the zero polynomial and for constants.
// The divisor enumeration ticks the thread's budget and polls cancellation.
std::expected<std::vector<BigRat>, BudgetTimeError> rational_roots(std::span<const BigRat> coeffs);

// The positive divisors of |n|: 1, |n|, then every further divisor d with d² <= |n| in ascending
// order followed by |n|/d when that differs (12 gives 1, 12, 2, 6, 3, 4); [1] for 0.
std::expected<std::vector<BigInt>, BudgetTimeError> positive_divisors(const BigInt& n);

// The binomial coefficient C(n, k), 0 when k > n.
BigInt binomial_integer(std::uint32_t n, std::uint32_t k);

struct MonicFactor {
  std::vector<BigRat> coeffs;  // last entry 1, no zeros at the top
  std::uint64_t degree = 0;
  friend bool operator==(const MonicFactor&, const MonicFactor&) = default;
};

// The distinct irreducible factors over Q of degree >= 1 other than x, made monic, in the
// canonical order of the integer factorisation; multiplicities dropped.
std::vector<MonicFactor> monic_irreducible_factors(std::span<const BigRat> coeffs);

}  // namespace talvoro
