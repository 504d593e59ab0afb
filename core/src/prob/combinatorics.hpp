// Exact integer combinatorics of the probability tables, computed by FLINT: factorials,
// binomial coefficients, falling factorials and Stirling numbers of the second kind.
#pragma once

#include <cstdint>
#include <optional>

#include "kernel/number.hpp"

namespace talvoro::prob {

// n!.
BigInt factorial_exact(std::uint64_t n);
// C(n, k); 0 when k > n.
BigInt binomial_exact(std::uint64_t n, std::uint64_t k);
// C(n, k) when its size is moderate (at most 2^20 bits) and the memory checks allow it.
std::optional<BigInt> binomial_coefficient_checked(std::uint64_t n, std::uint64_t k);
// a·(a − 1)·…·(a − m + 1); 0 when a < m, 1 when m = 0.
BigInt falling_factorial(std::uint64_t a, std::uint64_t m);
// S(n, k); 0 when k = 0 or k > n (S(0, 0) included).
BigInt stirling2(std::uint64_t n, std::uint64_t k);

}  // namespace talvoro::prob
